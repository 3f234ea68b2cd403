#include "control/channels/scriptlib/JogServoArgs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "control/channels/scriptlib/ScriptFault.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MotionOperations.h"
#include "control/task/motion/MoveSpeedTask.h"
#include "control/task/motion/ServoMoveTask.h"

namespace rc::control {

namespace text = script_text;

namespace {

bool given(const ScriptArgs& args, int pos) { return args.count() >= pos; }

void needArguments(const ScriptArgs& args, int least) {
    if (args.count() < least) refuseCall(1, text::kTooFewParameters);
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

// The speeds (the first `needed` of the table), the acceleration and the
// duration through the shared speed-move operation under the script
// functions' rules: a speed that is not finite is refused with 1.
void readSpeed(ScriptArgs& args, const MoveScriptEnv& env, MoveSpeedTask& task, std::int32_t type,
               std::int64_t needed) {
    needArguments(args, 3);
    if (args.checkTable(1) < needed) refuseCall(1, text::kParameterMismatch);
    std::vector<double> speeds;
    for (std::int64_t i = 1; i <= needed; ++i) speeds.push_back(args.elementNumber(1, i));
    const double acc = args.checkNumber(2);
    const double time = args.checkNumber(3);
    task.block = Task::NonBlock;
    const OperationRefusal r =
        fillSpeedMove(type, speeds, acc, time, SpeedMoveRules::forScript(env.speedRatio, env.jointCount), task);
    if (!r.reason.empty()) move_step::raiseRefusal(r, 1);
}

// ---- servo calls ----

// The target table (its first six values), the velocity and the
// acceleration: the three arguments every servo call starts with.
void readServoHead(ScriptArgs& args, ServoArgs& servo) {
    needArguments(args, 3);
    if (args.checkTable(1) < JogServoBounds::kTargetValues) refuseCall(1, text::kTooFewParameters);
    for (std::int64_t i = 1; i <= JogServoBounds::kTargetValues; ++i) servo.target.push_back(args.elementNumber(1, i));
    servo.v = args.checkNumber(2);
    servo.a = args.checkNumber(3);
}

// The block flag at pos when the call reaches it, else blocking; a fixed-rate
// script loop must not block.
void readServoBlock(ScriptArgs& args, int pos, int number, const MoveScriptEnv& env, ServoMoveTask& task) {
    const bool blocking = given(args, pos) ? args.checkBoolean(pos) : true;
    if (blocking && env.realtimeThread) refuseCall(number, text::kBlockingInRealtime);
    task.block = blocking ? Task::SelfFollowed : Task::NonBlock;
}

// kp, kd, kff, smooth from pos on: each takes the value at the cursor when
// it converts to a number (and moves the cursor on), else its default.
void readGains(ScriptArgs& args, int pos, ServoArgs& servo) {
    int cursor = pos;
    auto next = [&](double fallback) {
        if (!given(args, cursor) || !args.convertsToNumber(cursor)) return fallback;
        return args.toNumber(cursor++);
    };
    servo.kp = next(ServoGainDefaults::kKp);
    servo.kd = next(ServoGainDefaults::kKd);
    servo.kff = next(ServoGainDefaults::kKff);
    servo.smooth = next(ServoGainDefaults::kSmooth);
}

// A reference configuration only from a table long enough for every joint
// (its first joint-count values); anything else there is passed over.
std::vector<double> readServoQNear(ScriptArgs& args, int pos, const MoveScriptEnv& env) {
    std::vector<double> q;
    if (!given(args, pos) || args.type(pos) != ScriptType::Table) return q;
    const std::int64_t joints = std::max(env.jointCount, 0);
    if (args.checkTable(pos) < joints) return q;
    for (std::int64_t i = 1; i <= joints; ++i) q.push_back(args.elementNumber(pos, i));
    return q;
}

// The values by the functions' argument names, which a refusal's reason
// gives the program: the target is servoj's q, servo_tcp's pose_offset and
// the others' pose; the gains are named as the task names them.
ServoNames argumentNames(std::int32_t type) {
    ServoNames names;
    names.target = type == ServoMoveTask::kServoJ ? "q" : type == ServoMoveTask::kServoTcp ? "pose_offset" : "pose";
    return names;
}

// The decoded set-point through the shared servo operation under the script
// functions' rules: a target out of its range is refused with 2, a speed
// with 3, a tool or work object with its position, a gain with its place
// from `gainsPos` on. A gain the call left out keeps its default, which
// passes, and every gain after a left-out one is left out too (readGains),
// so a refused gain is always the one given at that place.
void finishServo(std::int32_t type, const ServoArgs& servo, const MoveScriptEnv& env, int toolPos, int wobjPos,
                 int gainsPos, ServoMoveTask& task) {
    ServoRules rules = ServoRules::forScript(env.speedRatio, env.jointCount, env.cell);
    rules.names = argumentNames(type);
    const OperationRefusal r = fillServo(type, servo, rules, task);
    if (r.reason.empty()) return;
    const bool gain = r.argument >= kServoKp && r.argument <= kServoSmooth;
    const int number = r.argument == kServoTarget  ? 2
                       : r.argument == kServoSpeed ? 3
                       : r.argument == kServoTool  ? toolPos
                       : r.argument == kServoWobj  ? wobjPos
                       : gain                      ? gainsPos + (r.argument - kServoKp)
                                                   : 0;
    move_step::raiseRefusal(r, number);
}

void readServoPoseCall(ScriptArgs& args, const MoveScriptEnv& env, ServoMoveTask& task, std::int32_t type) {
    ServoArgs servo;
    readServoHead(args, servo);
    servo.qNear = readServoQNear(args, 4, env);
    servo.tool = move_step::readName(args, 5);
    servo.wobj = move_step::readName(args, 6);
    readServoBlock(args, 7, 7, env, task);
    readGains(args, 8, servo);
    finishServo(type, servo, env, 5, 6, 8, task);
}

}  // namespace

void readMoveJog(ScriptArgs& args, const MoveScriptEnv& env, MoveJogTask& task) {
    needArguments(args, 8);
    JogArgs jogArgs;
    jogArgs.type = truncatedInt(args.checkNumber(1));
    jogArgs.direction = truncatedInt(args.checkNumber(2));
    const double axis = std::trunc(args.checkNumber(3));
    // Inside the task's axes before it is an integer; the operation holds the range.
    jogArgs.axis = axis >= 0.0 && axis < JogServoBounds::kJogAxes ? static_cast<std::int32_t>(axis) : -1;
    jogArgs.speed = args.checkNumber(4);
    jogArgs.coordinate = truncatedInt(args.checkNumber(5));
    jogArgs.useStep = args.checkBoolean(6);
    jogArgs.stepJoint = args.checkNumber(7);
    jogArgs.stepCart = args.checkNumber(8);
    task.block = Task::NonBlock;
    const OperationRefusal r = fillJog(jogArgs, JogRules::forScript(env.jointCount), task);
    if (!r.reason.empty()) move_step::raiseRefusal(r, r.argument == kJogAxis ? 4 : 5);
}

void readSpeedj(ScriptArgs& args, const MoveScriptEnv& env, MoveSpeedTask& task) {
    readSpeed(args, env, task, MoveSpeedTask::kJointSpeed, std::max(env.jointCount, 0));
}

void readSpeedl(ScriptArgs& args, const MoveScriptEnv& env, MoveSpeedTask& task) {
    readSpeed(args, env, task, MoveSpeedTask::kCartesianSpeed, JogServoBounds::kTargetValues);
}

void readServoj(ScriptArgs& args, const MoveScriptEnv& env, ServoMoveTask& task) {
    ServoArgs servo;
    readServoHead(args, servo);
    readServoBlock(args, 4, 4, env, task);
    readGains(args, 5, servo);
    finishServo(ServoMoveTask::kServoJ, servo, env, 0, 0, 5, task);
}

void readServojPose(ScriptArgs& args, const MoveScriptEnv& env, ServoMoveTask& task) {
    readServoPoseCall(args, env, task, ServoMoveTask::kServoJPos);
}

void readServol(ScriptArgs& args, const MoveScriptEnv& env, ServoMoveTask& task) {
    readServoPoseCall(args, env, task, ServoMoveTask::kServoL);
}

void readServoTcp(ScriptArgs& args, const MoveScriptEnv& env, ServoMoveTask& task) {
    ServoArgs servo;
    readServoHead(args, servo);
    servo.tool = move_step::readName(args, 4);
    readServoBlock(args, 5, 5, env, task);
    readGains(args, 6, servo);
    finishServo(ServoMoveTask::kServoTcp, servo, env, 4, 0, 6, task);
}

}  // namespace rc::control
