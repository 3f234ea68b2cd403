#include "control/channels/scriptlib/MoveArgs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "control/filesystem/Workcell.h"
#include "control/channels/scriptlib/ScriptFault.h"
#include "control/task/motion/RelativeMoveBias.h"

namespace rc::control {

namespace text = script_text;

std::int64_t scriptInteger(double value) {
    // Integral and inside [-2^63, 2^63): what the interpreter converts.
    constexpr double kTwo63 = 9223372036854775808.0;
    if (!(value >= -kTwo63 && value < kTwo63)) return 0;
    if (std::floor(value) != value) return 0;
    return static_cast<std::int64_t>(value);
}

namespace {

[[noreturn]] void refuse(int number, const char* what) { throw ScriptFault(number, what); }

// A position the call reaches: it passed at least that many arguments.
bool given(const ScriptArgs& args, int pos) { return args.count() >= pos; }

void needArguments(const ScriptArgs& args, int least) {
    if (args.count() < least) refuse(1, text::kTooFewParameters);
}

// The first `n` elements of the table at pos, each a number.
template <std::size_t N>
void readElements(ScriptArgs& args, int pos, std::size_t n, std::array<double, N>& out) {
    for (std::size_t i = 0; i < std::min(n, N); ++i)
        out[i] = args.elementNumber(pos, static_cast<std::int64_t>(i) + 1);
}

bool outsideTurn(double v) { return !(v >= -MoveArgBounds::kJointLimit && v <= MoveArgBounds::kJointLimit); }

// A joint target of six angles, each within one turn either way.
void readJointTarget(ScriptArgs& args, MoveData& data) {
    needArguments(args, 3);
    if (args.checkTable(1) < static_cast<std::int64_t>(MoveData::kPoseCount)) refuse(1, text::kTooFewParameters);
    std::array<double, MoveData::kPoseCount> q{};
    readElements(args, 1, q.size(), q);
    std::copy(q.begin(), q.end(), data.target_pos.begin());
    for (double v : q)
        if (outsideTurn(v)) refuse(2, text::kParameterMismatch);
}

// A pose target x, y, z, rx, ry, rz; the joint moves to a pose hold the
// rotations within one turn either way.
enum class Rotations { Checked, Free };
void readPoseTarget(ScriptArgs& args, MoveData& data, Rotations rotations) {
    needArguments(args, 3);
    if (args.checkTable(1) < static_cast<std::int64_t>(MoveData::kPoseCount)) refuse(1, text::kTooFewParameters);
    readElements(args, 1, MoveData::kPoseCount, data.target_pose);
    if (rotations == Rotations::Checked)
        for (std::size_t i = 3; i < MoveData::kPoseCount; ++i)
            if (outsideTurn(data.target_pose[i])) refuse(2, text::kParameterMismatch);
}

// An arc pose: a table of at least the joint count (and six) elements.
void readArcPose(ScriptArgs& args, int pos, int jointCount, MovePose& out) {
    const std::int64_t least = std::max<std::int64_t>(jointCount, MoveData::kPoseCount);
    if (args.checkTable(pos) < least) refuse(pos, text::kParameterMismatch);
    readElements(args, pos, MoveData::kPoseCount, out);
}

struct SpeedRange {
    double low;
    double high;
};
constexpr SpeedRange kPercentSpeed{MoveArgBounds::kMinPercent, MoveArgBounds::kMaxPercent};
constexpr SpeedRange kJointSpeed{MoveArgBounds::kMinJointSpeed, MoveArgBounds::kMaxJointSpeed};
constexpr SpeedRange kCartSpeed{MoveArgBounds::kMinCartesian, MoveArgBounds::kMaxCartSpeed};

// The speed, checked as given, then scaled by the script speed ratio (the
// product is the task's own check at submission).
double readSpeed(ScriptArgs& args, int pos, SpeedRange range, int number, const MoveScriptEnv& env) {
    const double v = args.checkNumber(pos);
    if (!(v >= range.low && v <= range.high)) refuse(number, text::kParameterMismatch);
    return v * env.speedRatio;
}

// The blend radius at pos, 0 when the call stops before it.
double readRadius(ScriptArgs& args, int pos, int number) {
    const double r = given(args, pos) ? args.checkNumber(pos) : 0.0;
    if (r < 0.0) refuse(number, text::kParameterMismatch);
    return r;
}

// A reference configuration is taken only from a table long enough for
// every joint; anything else at that position is passed over.
void readQNear(ScriptArgs& args, int pos, const MoveScriptEnv& env, MoveData& data) {
    data.use_q_near = false;
    if (!given(args, pos) || args.type(pos) != ScriptType::Table) return;
    const std::int64_t joints = std::max(env.jointCount, 0);
    if (args.checkTable(pos) < joints) return;
    readElements(args, pos, static_cast<std::size_t>(joints), data.q_near);
    data.use_q_near = true;
}

[[noreturn]] void refuseName(int pos, const char* prefix, const std::string& name) {
    throw ScriptFault(pos, prefix + name + ")", ScriptFault::Text::Untranslated);
}

void readTool(ScriptArgs& args, int pos, const MoveScriptEnv& env, MoveData& data) {
    data.use_tcp = readNamedTool(args, pos, env, data.tcp);
}

void readWobj(ScriptArgs& args, int pos, const MoveScriptEnv& env, MoveData& data) {
    data.use_wobj = readNamedWobj(args, pos, env, data.wobj);
}

// Blocking (the hook waits for the end or the blend window) unless the call
// says false; a fixed-rate script loop must not block.
Task::BlockType readBlock(ScriptArgs& args, int pos, int number, const MoveScriptEnv& env) {
    const bool blocking = given(args, pos) ? args.checkBoolean(pos) : true;
    if (blocking && env.realtimeThread) refuse(number, text::kBlockingInRealtime);
    return blocking ? Task::SelfFollowed : Task::NonBlock;
}

// What the optional tail of a call took, and the position after it.
struct Tail {
    int next;
    bool opTaken = false;
    bool defAccTaken = false;
};

// The trigger table at pos when the call reaches it and it is a table.
Tail readOptionalTriggers(ScriptArgs& args, int pos, int number, MoveData& data) {
    Tail tail{pos};
    if (given(args, pos) && args.type(pos) == ScriptType::Table) {
        data.op = readTriggerTable(args, pos, number);
        tail.opTaken = true;
        tail.next = pos + 1;
    }
    return tail;
}

// def_acc at the tail's position when a boolean stands there.
void readDefinedAcc(ScriptArgs& args, Tail& tail, MoveData& data) {
    data.defined_acc = false;
    if (given(args, tail.next) && args.type(tail.next) == ScriptType::Boolean) {
        data.defined_acc = args.checkBoolean(tail.next);
        tail.defAccTaken = true;
        ++tail.next;
    }
}

// Triggers of kind 2 are refused at the start and the finish of a joint move.
void refuseKindTwo(const MoveData& data, int number) {
    constexpr std::int32_t kRefusedKind = 2;
    if (data.op.start_op.type == kRefusedKind || data.op.finish_op.type == kRefusedKind)
        refuse(number, text::kParameterMismatch);
}

// Trigger fields.
constexpr double kMaxTriggerKind = 3.0;
constexpr double kMinIo = 1.0;
constexpr double kMaxIo = 500.0;
constexpr std::uint32_t kFirstIntegerIo = 201;
constexpr std::uint32_t kFirstNumberIo = 301;
constexpr std::uint32_t kFirstBooleanIoAgain = 401;

SingleOp readTriggerGroup(ScriptArgs& args, int pos, std::int64_t base, bool withEvent, bool first, int number) {
    SingleOp op;
    const double kind = args.elementNumber(pos, base + 1);
    if (!(kind >= 0.0 && kind <= kMaxTriggerKind)) refuse(number, text::kOpParameterError);
    op.type = static_cast<std::int32_t>(kind);
    const double io = args.elementNumber(pos, base + 2);
    // A fractional io names no signal; taken as the interpreter converts it,
    // it became io 0 and the trigger silently did nothing.
    if (!(io >= kMinIo && io <= kMaxIo) || io != std::floor(io)) refuse(number, text::kOpParameterError);
    op.io = static_cast<std::uint32_t>(io);
    if (op.io >= kFirstIntegerIo && op.io < kFirstNumberIo)
        op.value = static_cast<double>(scriptInteger(args.elementNumber(pos, base + 3)));
    else if (op.io >= kFirstNumberIo && op.io < kFirstBooleanIoAgain)
        op.value = args.elementNumber(pos, base + 3);
    else
        op.value = args.elementBoolean(pos, base + 3) ? 1.0 : 0.0;
    op.time = args.elementNumber(pos, base + 4);
    op.dist = args.elementNumber(pos, base + 5);
    if (first && op.dist < 0.0) refuse(number, text::kOpParameterError);
    if (withEvent) op.event = args.elementString(pos, base + 6);
    return op;
}

// The arm moves' own rules.
const ArmMoveForm kArmForm{};

SpeedRange rangeOf(SpeedRange range, const ArmMoveForm& form) {
    if (form.maxSpeed > 0.0) range.high = form.maxSpeed;
    return range;
}

// The inserted arguments at `first`; the position of the block flag after them.
int readInserted(ScriptArgs& args, int first, const ArmMoveForm& form, MoveData& data) {
    const int block = first + form.inserted.count;
    if (form.inserted.read) form.inserted.read(args, first, block, data);
    return block;
}

// Joint moves to a joint target.
enum class JointUnits { Percent, Absolute };
MoveCall readJointMove(ScriptArgs& args, const MoveScriptEnv& env, JointUnits units,
                       const ArmMoveForm& form = kArmForm) {
    MoveCall call;
    MoveData& d = call.data;
    readJointTarget(args, d);
    d.vel = readSpeed(args, 2, rangeOf(units == JointUnits::Percent ? kPercentSpeed : kJointSpeed, form), 3, env);
    d.acc = args.checkNumber(3);
    d.rad = readRadius(args, 4, 5);
    const int block = readInserted(args, 5, form, d);
    call.block = readBlock(args, block, block, env);
    Tail tail = readOptionalTriggers(args, block + 1, block + 1, d);
    readDefinedAcc(args, tail, d);
    if (units == JointUnits::Percent) {
        if (tail.defAccTaken) d.acc = MoveArgBounds::kDefinedAccPercent;
    } else if (!d.defined_acc && d.acc < MoveArgBounds::kMinJointAcc) {
        refuse(tail.next, text::kParameterMismatch);
    }
    if (form.refuseKindTwo) refuseKindTwo(d, tail.next);
    return call;
}

// Joint moves to a pose.
MoveCall readPoseJointMove(ScriptArgs& args, const MoveScriptEnv& env, JointUnits units,
                           const ArmMoveForm& form = kArmForm) {
    MoveCall call;
    MoveData& d = call.data;
    readPoseTarget(args, d, Rotations::Checked);
    d.vel = readSpeed(args, 2, rangeOf(units == JointUnits::Percent ? kPercentSpeed : kJointSpeed, form), 3, env);
    d.acc = args.checkNumber(3);
    d.rad = readRadius(args, 4, 5);
    readQNear(args, 5, env, d);
    readTool(args, 6, env, d);
    readWobj(args, 7, env, d);
    const int block = readInserted(args, 8, form, d);
    call.block = readBlock(args, block, block, env);
    Tail tail = readOptionalTriggers(args, block + 1, block + 1, d);
    readDefinedAcc(args, tail, d);
    if (units == JointUnits::Percent) {
        if (d.defined_acc)
            d.acc = MoveArgBounds::kDefinedAccPercent;
        else if (!(d.acc > 0.0 && d.acc <= MoveArgBounds::kMaxPercent))
            refuse(tail.next, text::kParameterMismatch);
    } else if (!d.defined_acc && d.acc < MoveArgBounds::kMinJointAcc) {
        refuse(tail.next, text::kParameterMismatch);
    }
    if (form.refuseKindTwo) refuseKindTwo(d, tail.next);
    return call;
}

// The Cartesian acceleration floor, unless the configured one is used.
void checkCartesianAcc(const MoveData& d, int number) {
    if (!d.defined_acc && d.acc < MoveArgBounds::kMinCartesian) refuse(number, text::kParameterMismatch);
}

// Arcs and full circles.
enum class ArcKind { Arc, Circle };
MoveCall readArcMove(ScriptArgs& args, const MoveScriptEnv& env, ArcKind kind, const ArmMoveForm& form = kArmForm) {
    MoveCall call;
    MoveData& d = call.data;
    d.circle = kind == ArcKind::Circle;
    needArguments(args, 4);
    readArcPose(args, 1, env.jointCount, d.cross_pose);
    readArcPose(args, 2, env.jointCount, d.target_pose);
    d.vel = readSpeed(args, 3, rangeOf(kCartSpeed, form), 4, env);
    d.acc = args.checkNumber(4);
    d.rad = readRadius(args, 5, 6);
    int next = 6;
    if (!form.optionalArcMode || args.type(6) == ScriptType::Number) {
        // The mode byte: truncated toward zero, its low eight bits kept.
        const double mode = args.checkNumber(6);
        if (!std::isfinite(mode) || std::fabs(mode) >= 9.2e18) refuse(6, text::kParameterMismatch);
        d.mode = static_cast<std::int8_t>(static_cast<std::uint8_t>(static_cast<std::int64_t>(mode) & 0xFF));
        next = 7;
    }
    readQNear(args, next, env, d);
    readTool(args, next + 1, env, d);
    readWobj(args, next + 2, env, d);
    const int block = readInserted(args, next + 3, form, d);
    call.block = readBlock(args, block, block, env);
    Tail tail{block + 1};
    int taken = 0;
    d.defined_acc = false;
    if (given(args, block + 1)) {
        tail = readOptionalTriggers(args, block + 1, block + 1, d);
        readDefinedAcc(args, tail, d);
        taken = (tail.opTaken ? 1 : 0) + (tail.defAccTaken ? 1 : 0);
        if (kind == ArcKind::Arc && given(args, tail.next) && args.convertsToNumber(tail.next)) {
            d.arc_rad = args.checkNumber(tail.next);
            ++taken;
        }
    }
    checkCartesianAcc(d, block + 1 + taken);
    return call;
}

// Linear moves.
MoveCall readLinearMove(ScriptArgs& args, const MoveScriptEnv& env, const ArmMoveForm& form) {
    MoveCall call;
    MoveData& d = call.data;
    readPoseTarget(args, d, Rotations::Free);
    d.vel = readSpeed(args, 2, rangeOf(kCartSpeed, form), 3, env);
    d.acc = args.checkNumber(3);
    d.rad = readRadius(args, 4, 5);
    readQNear(args, 5, env, d);
    readTool(args, 6, env, d);
    readWobj(args, 7, env, d);
    const int block = readInserted(args, 8, form, d);
    call.block = readBlock(args, block, block, env);
    Tail tail = readOptionalTriggers(args, block + 1, block + 1, d);
    readDefinedAcc(args, tail, d);
    checkCartesianAcc(d, block + 1 + (tail.opTaken ? 1 : 0) + (tail.defAccTaken ? 1 : 0));
    return call;
}

}  // namespace

Op readTriggerTable(ScriptArgs& args, int pos, int number) {
    constexpr std::int64_t kShortest = 10;
    constexpr std::int64_t kThreeGroups = 18;
    constexpr std::int64_t kLongestWithoutEvents = 11;
    const std::int64_t length = args.checkTable(pos);
    if (length < kShortest) refuse(number, text::kOpParameterMismatch);
    const int groups = length == kThreeGroups ? 3 : 2;
    const bool withEvent = length > kLongestWithoutEvents;
    const std::int64_t size = withEvent ? 6 : 5;
    Op op;
    SingleOp* slots[] = {&op.start_op, &op.finish_op, &op.pause_op};
    for (int g = 0; g < groups; ++g)
        *slots[g] = readTriggerGroup(args, pos, g * size, withEvent, g == 0, number);
    return op;
}

MoveCall readMovej(ScriptArgs& args, const MoveScriptEnv& env) {
    return readJointMove(args, env, JointUnits::Percent);
}

MoveCall readMovej2(ScriptArgs& args, const MoveScriptEnv& env) {
    return readJointMove(args, env, JointUnits::Absolute);
}

MoveCall readMovejPose(ScriptArgs& args, const MoveScriptEnv& env) {
    return readPoseJointMove(args, env, JointUnits::Percent);
}

MoveCall readMovejPose2(ScriptArgs& args, const MoveScriptEnv& env) {
    return readPoseJointMove(args, env, JointUnits::Absolute);
}

MoveCall readMovel(ScriptArgs& args, const MoveScriptEnv& env) { return readLinearMove(args, env, kArmForm); }

MoveCall readMovec(ScriptArgs& args, const MoveScriptEnv& env) { return readArcMove(args, env, ArcKind::Arc); }

MoveCall readMoveCircle(ScriptArgs& args, const MoveScriptEnv& env) {
    return readArcMove(args, env, ArcKind::Circle);
}

MoveCall readMovej2Form(ScriptArgs& args, const MoveScriptEnv& env, const ArmMoveForm& form) {
    return readJointMove(args, env, JointUnits::Absolute, form);
}

MoveCall readMovejPose2Form(ScriptArgs& args, const MoveScriptEnv& env, const ArmMoveForm& form) {
    return readPoseJointMove(args, env, JointUnits::Absolute, form);
}

MoveCall readMovelForm(ScriptArgs& args, const MoveScriptEnv& env, const ArmMoveForm& form) {
    return readLinearMove(args, env, form);
}

MoveCall readMovecForm(ScriptArgs& args, const MoveScriptEnv& env, const ArmMoveForm& form) {
    return readArcMove(args, env, ArcKind::Arc, form);
}

MoveCall readMoveCircleForm(ScriptArgs& args, const MoveScriptEnv& env, const ArmMoveForm& form) {
    return readArcMove(args, env, ArcKind::Circle, form);
}

namespace move_step {

void readTool(ScriptArgs& args, int pos, int number, const MoveScriptEnv& env, MoveData& data) {
    try {
        rc::control::readTool(args, pos, env, data);
    } catch (ScriptFault& f) {
        f.number = number;
        throw;
    }
}

void readWobj(ScriptArgs& args, int pos, int number, const MoveScriptEnv& env, MoveData& data) {
    try {
        rc::control::readWobj(args, pos, env, data);
    } catch (ScriptFault& f) {
        f.number = number;
        throw;
    }
}

Task::BlockType readBlock(ScriptArgs& args, int pos, int number, const MoveScriptEnv& env) {
    return rc::control::readBlock(args, pos, number, env);
}

bool readOptionalTriggers(ScriptArgs& args, int pos, int number, MoveData& data) {
    return rc::control::readOptionalTriggers(args, pos, number, data).opTaken;
}

bool readDefinedAcc(ScriptArgs& args, int pos, MoveData& data) {
    Tail tail{pos};
    rc::control::readDefinedAcc(args, tail, data);
    return tail.defAccTaken;
}

}  // namespace move_step

// A cell name that does not fit the record's name field is refused rather
// than cut to another name.
bool readNamedTool(ScriptArgs& args, int pos, const MoveScriptEnv& env, Tool& out) {
    if (!given(args, pos)) return false;
    const std::string name = args.checkString(pos);
    if (name.empty()) return false;
    const std::shared_ptr<WorkcellTcp> tcp = env.cell.tool ? env.cell.tool(name) : nullptr;
    if (!tcp) refuseName(pos, text::kToolNotFound, name);
    if (!out.setName(name)) refuse(pos, text::kParameterMismatch);
    out.bias = {tcp->xyz[0], tcp->xyz[1], tcp->xyz[2], tcp->rpy[0], tcp->rpy[1], tcp->rpy[2]};
    out.mass = tcp->mass;
    out.centroid = {tcp->centroid[0], tcp->centroid[1], tcp->centroid[2]};
    return true;
}

bool readNamedWobj(ScriptArgs& args, int pos, const MoveScriptEnv& env, Wobj& out) {
    if (!given(args, pos)) return false;
    const std::string name = args.checkString(pos);
    if (name.empty()) return false;
    const std::shared_ptr<WorkcellUser> user = env.cell.wobj ? env.cell.wobj(name) : nullptr;
    if (!user) refuseName(pos, text::kWobjNotFound, name);
    if (!out.setName(name)) refuse(pos, text::kParameterMismatch);
    out.bias = {user->xyz[0], user->xyz[1], user->xyz[2], user->rpy[0], user->rpy[1], user->rpy[2]};
    return true;
}

// ---- tool- and work-object-relative moves ----

namespace {

// The name positions of the relative moves are read only when the
// interpreter sees a string there (a number then fails the string check);
// nil, booleans and tables are passed over and leave the flag false.
bool namedAt(const ScriptArgs& args, int pos) {
    const ScriptType t = args.type(pos);
    return t == ScriptType::String || t == ScriptType::Number;
}

enum class RelativeFrame { Tool, WorkObject };

MoveCall readOffsetMove(ScriptArgs& args, const MoveScriptEnv& env, RelativeFrame frame) {
    MoveCall call;
    MoveData& d = call.data;
    readPoseTarget(args, d, Rotations::Free);
    d.vel = readSpeed(args, 2, kCartSpeed, 3, env);
    d.acc = args.checkNumber(3);
    d.rad = readRadius(args, 4, 5);
    if (namedAt(args, 5)) {
        if (frame == RelativeFrame::Tool)
            readTool(args, 5, env, d);
        else
            readWobj(args, 5, env, d);
    }
    call.block = readBlock(args, 6, 6, env);
    Tail tail = readOptionalTriggers(args, 7, 7, d);
    readDefinedAcc(args, tail, d);
    checkCartesianAcc(d, 7 + (tail.opTaken ? 1 : 0) + (tail.defAccTaken ? 1 : 0));
    return call;
}

using BiasFunction = void (*)(BiasPose, BiasPose, BiasPose&);

MoveCall readTwoPoseMove(ScriptArgs& args, const MoveScriptEnv& env, BiasFunction bias) {
    MoveCall call;
    MoveData& d = call.data;
    needArguments(args, 4);
    BiasPose p1{};
    BiasPose p2{};
    readArcPose(args, 1, env.jointCount, p1);
    readArcPose(args, 2, env.jointCount, p2);
    bias(p1, p2, d.target_pose);
    d.vel = readSpeed(args, 3, kCartSpeed, 4, env);
    d.acc = args.checkNumber(4);
    d.rad = readRadius(args, 5, 6);
    if (namedAt(args, 6)) readTool(args, 6, env, d);
    if (namedAt(args, 7)) readWobj(args, 7, env, d);
    call.block = readBlock(args, 8, 8, env);
    Tail tail = readOptionalTriggers(args, 9, 9, d);
    readDefinedAcc(args, tail, d);
    checkCartesianAcc(d, 9 + (tail.opTaken ? 1 : 0) + (tail.defAccTaken ? 1 : 0));
    return call;
}

}  // namespace

MoveCall readTcpMove(ScriptArgs& args, const MoveScriptEnv& env) {
    return readOffsetMove(args, env, RelativeFrame::Tool);
}

MoveCall readWobjMove(ScriptArgs& args, const MoveScriptEnv& env) {
    return readOffsetMove(args, env, RelativeFrame::WorkObject);
}

MoveCall readTcpMove2p(ScriptArgs& args, const MoveScriptEnv& env) {
    return readTwoPoseMove(args, env, calculateTcpBias);
}

MoveCall readWobjMove2p(ScriptArgs& args, const MoveScriptEnv& env) {
    return readTwoPoseMove(args, env, calculateWobjBias);
}

}  // namespace rc::control
