#include "control/channels/scriptlib/JogServoArgs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "control/channels/scriptlib/ScriptFault.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveSpeedTask.h"
#include "control/task/motion/ServoMoveTask.h"

namespace rc::control {

namespace text = script_text;

namespace {

[[noreturn]] void refuse(int number, const char* what) { throw ScriptFault(number, what); }

bool given(const ScriptArgs& args, int pos) { return args.count() >= pos; }

void needArguments(const ScriptArgs& args, int least) {
    if (args.count() < least) refuse(1, text::kTooFewParameters);
}

// Toward zero, held inside the field's range (a value past it would
// otherwise have no integer at all).
std::int32_t truncatedInt(double v) {
    if (std::isnan(v)) return 0;
    const double t = std::trunc(v);
    constexpr double kLow = std::numeric_limits<std::int32_t>::min();
    constexpr double kHigh = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(t, kLow, kHigh));
}

bool inside(double v, double low, double high) { return v >= low && v <= high; }

// The first n elements of the table at pos, each a number, into out (at
// most what out holds).
template <std::size_t N>
void readNumbers(ScriptArgs& args, int pos, std::int64_t n, std::array<double, N>& out, double factor = 1.0) {
    const std::int64_t taken = std::min<std::int64_t>(n, static_cast<std::int64_t>(N));
    for (std::int64_t i = 0; i < taken; ++i)
        out[static_cast<std::size_t>(i)] = args.elementNumber(pos, i + 1) * factor;
}

// A jog moves one of the task's axes that the arm has: a joint count
// position itself names no axis.
int jogAxisCount(const MoveScriptEnv& env) { return std::min(env.jointCount, JogServoBounds::kJogAxes); }

void readSpeed(ScriptArgs& args, const MoveScriptEnv& env, MoveSpeedTask& task, std::int64_t needed) {
    needArguments(args, 3);
    if (args.checkTable(1) < needed) refuse(1, text::kParameterMismatch);
    task.target_vel.fill(0.0);
    readNumbers(args, 1, std::min<std::int64_t>(needed, JogServoBounds::kTargetValues), task.target_vel,
                env.speedRatio);
    task.acc = args.checkNumber(2);
    task.time = args.checkNumber(3);
    task.block = Task::NonBlock;
}

// ---- servo calls ----

struct VelocityRange {
    double low;
    double high;
};
constexpr VelocityRange kAngular{MoveLimits::kMinJointSpeed, MoveLimits::kMaxJointSpeed};
constexpr VelocityRange kLinear{MoveLimits::kMinCartesian, MoveLimits::kMaxCartSpeed};

bool outsideTurn(double v) { return !inside(v, -MoveLimits::kJointLimit, MoveLimits::kJointLimit); }

enum class TargetCheck { AllValues, Angles, None };

// The target table, the velocity (checked as given, then scaled) and the
// acceleration: the three arguments every servo call starts with.
void readServoHead(ScriptArgs& args, const MoveScriptEnv& env, ServoMoveTask& task, TargetCheck check,
                   VelocityRange range) {
    needArguments(args, 3);
    if (args.checkTable(1) < JogServoBounds::kTargetValues) refuse(1, text::kTooFewParameters);
    task.pos.fill(0.0);
    readNumbers(args, 1, JogServoBounds::kTargetValues, task.pos);
    const std::size_t first = check == TargetCheck::Angles ? 3 : 0;
    if (check != TargetCheck::None)
        for (std::size_t i = first; i < static_cast<std::size_t>(JogServoBounds::kTargetValues); ++i)
            if (outsideTurn(task.pos[i])) refuse(2, text::kParameterMismatch);
    const double v = args.checkNumber(2);
    if (!inside(v, range.low, range.high)) refuse(3, text::kParameterMismatch);
    task.vel = v * env.speedRatio;
    task.acc = args.checkNumber(3);
}

// The block flag at pos when the call reaches it, else blocking; a fixed-rate
// script loop must not block.
void readServoBlock(ScriptArgs& args, int pos, int number, const MoveScriptEnv& env, ServoMoveTask& task) {
    const bool blocking = given(args, pos) ? args.checkBoolean(pos) : true;
    if (blocking && env.realtimeThread) refuse(number, text::kBlockingInRealtime);
    task.block = blocking ? Task::SelfFollowed : Task::NonBlock;
}

// kp, kd, kff, smooth from pos on: each takes the value at the cursor when
// it converts to a number (and moves the cursor on), else its default.
void readGains(ScriptArgs& args, int pos, ServoMoveTask& task) {
    int cursor = pos;
    auto next = [&](double fallback) {
        if (!given(args, cursor) || !args.convertsToNumber(cursor)) return fallback;
        return args.toNumber(cursor++);
    };
    task.kp = next(ServoGainDefaults::kKp);
    task.kd = next(ServoGainDefaults::kKd);
    task.kff = next(ServoGainDefaults::kKff);
    task.smooth = next(ServoGainDefaults::kSmooth);
}

// A reference configuration only from a table long enough for every joint;
// anything else there is passed over.
void readServoQNear(ScriptArgs& args, int pos, const MoveScriptEnv& env, ServoMoveTask& task) {
    task.use_q_near = false;
    if (!given(args, pos) || args.type(pos) != ScriptType::Table) return;
    const std::int64_t joints = std::max(env.jointCount, 0);
    if (args.checkTable(pos) < joints) return;
    task.q_near.fill(0.0);
    readNumbers(args, pos, std::min<std::int64_t>(joints, JogServoBounds::kTargetValues), task.q_near);
    task.use_q_near = true;
}

void readServoPoseCall(ScriptArgs& args, const MoveScriptEnv& env, ServoMoveTask& task, TargetCheck check,
                       VelocityRange range) {
    readServoHead(args, env, task, check, range);
    task.use_q_near = false;
    task.use_tcp = false;
    task.use_wobj = false;
    readServoQNear(args, 4, env, task);
    if (given(args, 5)) task.use_tcp = readNamedTool(args, 5, env, task.tool);
    if (given(args, 6)) task.use_wobj = readNamedWobj(args, 6, env, task.wobj);
    readServoBlock(args, 7, 7, env, task);
    readGains(args, 8, task);
}

}  // namespace

void readMoveJog(ScriptArgs& args, const MoveScriptEnv& env, MoveJogTask& task) {
    needArguments(args, 8);
    task.jog_type = truncatedInt(args.checkNumber(1));
    task.jog_direction = truncatedInt(args.checkNumber(2));
    const double axis = std::trunc(args.checkNumber(3));
    if (!(axis >= 0.0 && axis < jogAxisCount(env))) refuse(4, text::kParameterMismatch);
    task.axis_num = static_cast<std::int32_t>(axis);
    const double speed = args.checkNumber(4);
    if (!inside(speed, JogServoBounds::kMinJogPercent, JogServoBounds::kMaxJogPercent))
        refuse(5, text::kParameterMismatch);
    task.vel = speed;
    task.jog_coordinate = truncatedInt(args.checkNumber(5));
    task.use_step = args.checkBoolean(6);
    task.step_jointValue = args.checkNumber(7);
    task.step_cartvalue = args.checkNumber(8);
    task.block = Task::NonBlock;
}

void readSpeedj(ScriptArgs& args, const MoveScriptEnv& env, MoveSpeedTask& task) {
    task.type = MoveSpeedTask::kJointSpeed;
    readSpeed(args, env, task, std::max(env.jointCount, 0));
}

void readSpeedl(ScriptArgs& args, const MoveScriptEnv& env, MoveSpeedTask& task) {
    task.type = MoveSpeedTask::kCartesianSpeed;
    readSpeed(args, env, task, JogServoBounds::kTargetValues);
}

void readServoj(ScriptArgs& args, const MoveScriptEnv& env, ServoMoveTask& task) {
    task.type = ServoMoveTask::kServoJ;
    readServoHead(args, env, task, TargetCheck::AllValues, kAngular);
    task.use_q_near = false;
    task.use_tcp = false;
    task.use_wobj = false;
    readServoBlock(args, 4, 4, env, task);
    readGains(args, 5, task);
}

void readServojPose(ScriptArgs& args, const MoveScriptEnv& env, ServoMoveTask& task) {
    task.type = ServoMoveTask::kServoJPos;
    readServoPoseCall(args, env, task, TargetCheck::Angles, kAngular);
}

void readServol(ScriptArgs& args, const MoveScriptEnv& env, ServoMoveTask& task) {
    task.type = ServoMoveTask::kServoL;
    readServoPoseCall(args, env, task, TargetCheck::None, kLinear);
}

void readServoTcp(ScriptArgs& args, const MoveScriptEnv& env, ServoMoveTask& task) {
    task.type = ServoMoveTask::kServoTcp;
    readServoHead(args, env, task, TargetCheck::None, kLinear);
    task.use_q_near = false;
    task.use_tcp = false;
    task.use_wobj = false;
    if (given(args, 4)) task.use_tcp = readNamedTool(args, 4, env, task.tool);
    readServoBlock(args, 5, 5, env, task);
    readGains(args, 6, task);
}

}  // namespace rc::control
