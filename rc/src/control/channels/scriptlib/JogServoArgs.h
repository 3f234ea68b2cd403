#pragma once
// The argument rules of the jog, speed and servo script functions: each
// reader takes the call's arguments and what the call depends on besides
// them (MoveScriptEnv) and fills a freshly made task of the function's class,
// block mode included, or throws the call's ScriptFault. A value of the
// wrong kind raises the interpreter's type error through ScriptArgs. The
// readers hold no state and submit nothing: the caller drops the task of a
// refused call, so nothing of it is left behind.
//
// Units pass through: radians, metres and seconds; the jog speed is a
// percent of the jog speed and is not scaled by the script speed ratio,
// while the speed and servo velocities are.
#include "control/channels/scriptlib/MoveArgs.h"

namespace rc::control {

class MoveJogTask;
class MoveSpeedTask;
class ServoMoveTask;

struct JogServoBounds {
    static constexpr double kMinJogPercent = 1.0;
    static constexpr double kMaxJogPercent = 100.0;
    // Axes a jog task carries: six joints, or x, y, z, rx, ry, rz.
    static constexpr int kJogAxes = 6;
    // Values of a speed or servo target the functions read.
    static constexpr int kTargetValues = 6;
};

// The gains every servo call writes when it gives none.
struct ServoGainDefaults {
    static constexpr double kKp = 200.0;
    static constexpr double kKd = 25.0;
    static constexpr double kKff = 10.0;   // the follower clamps it to 1
    static constexpr double kSmooth = 1.0;
};

// move_jog(type, dir, axis, speed, ref, use_step, step_j, step_l); never blocks.
void readMoveJog(ScriptArgs& args, const MoveScriptEnv& env, MoveJogTask& task);
// speedj(joint speeds, a, time) and speedl(tcp speeds, a, time); never block.
void readSpeedj(ScriptArgs& args, const MoveScriptEnv& env, MoveSpeedTask& task);
void readSpeedl(ScriptArgs& args, const MoveScriptEnv& env, MoveSpeedTask& task);
// servoj(q, v rad/s, a, [block], [kp], [kd], [kff], [smooth])
void readServoj(ScriptArgs& args, const MoveScriptEnv& env, ServoMoveTask& task);
// servoj_pose(pose, v rad/s, a, [q_near], [tool], [wobj], [block], [gains...])
void readServojPose(ScriptArgs& args, const MoveScriptEnv& env, ServoMoveTask& task);
// servol(pose, v m/s, a, [q_near], [tool], [wobj], [block], [gains...])
void readServol(ScriptArgs& args, const MoveScriptEnv& env, ServoMoveTask& task);
// servo_tcp(offset, v m/s, a, [tool], [block], [gains...])
void readServoTcp(ScriptArgs& args, const MoveScriptEnv& env, ServoMoveTask& task);

}  // namespace rc::control
