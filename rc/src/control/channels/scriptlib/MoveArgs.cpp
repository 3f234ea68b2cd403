#include "control/channels/scriptlib/MoveArgs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "control/channels/scriptlib/ScriptFault.h"

namespace rc::control {

namespace text = script_text;
using move_step::FieldNumbers;

std::int64_t scriptInteger(double value) {
    // Integral and inside [-2^63, 2^63): what the interpreter converts.
    constexpr double kTwo63 = 9223372036854775808.0;
    if (!(value >= -kTwo63 && value < kTwo63)) return 0;
    if (std::floor(value) != value) return 0;
    return static_cast<std::int64_t>(value);
}

namespace {

// A position the call reaches: it passed at least that many arguments.
bool given(const ScriptArgs& args, int pos) { return args.count() >= pos; }

void needArguments(const ScriptArgs& args, int least) {
    if (args.count() < least) refuseCall(1, text::kTooFewParameters);
}

// The first `n` elements of the table at pos, each a number.
template <std::size_t N>
void readElements(ScriptArgs& args, int pos, std::size_t n, std::array<double, N>& out) {
    for (std::size_t i = 0; i < std::min(n, N); ++i)
        out[i] = args.elementNumber(pos, static_cast<std::int64_t>(i) + 1);
}

// An arc pose: a table of at least the joint count (and six) elements.
void readArcPose(ScriptArgs& args, int pos, int jointCount, MovePose& out) {
    const std::int64_t least = std::max<std::int64_t>(jointCount, MoveData::kPoseCount);
    if (args.checkTable(pos) < least) refuseCall(pos, text::kParameterMismatch);
    readElements(args, pos, MoveData::kPoseCount, out);
}

// A reference configuration is taken only from a table long enough for
// every joint (its first joint-count values); anything else at that
// position is passed over.
std::vector<double> readQNear(ScriptArgs& args, int pos, const MoveScriptEnv& env) {
    std::vector<double> q;
    if (!given(args, pos) || args.type(pos) != ScriptType::Table) return q;
    const std::int64_t joints = std::max(env.jointCount, 0);
    if (args.checkTable(pos) < joints) return q;
    for (std::int64_t i = 0; i < joints; ++i) q.push_back(args.elementNumber(pos, i + 1));
    return q;
}

using move_step::raiseRefusal;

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
    if (blocking && env.realtimeThread) refuseCall(number, text::kBlockingInRealtime);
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
    if (!(kind >= 0.0 && kind <= kMaxTriggerKind)) refuseCall(number, text::kOpParameterError);
    op.type = static_cast<std::int32_t>(kind);
    const double io = args.elementNumber(pos, base + 2);
    // A fractional io names no signal; taken as the interpreter converts it,
    // it became io 0 and the trigger silently did nothing.
    if (!(io >= kMinIo && io <= kMaxIo) || io != std::floor(io)) refuseCall(number, text::kOpParameterError);
    op.io = static_cast<std::uint32_t>(io);
    if (op.io >= kFirstIntegerIo && op.io < kFirstNumberIo)
        op.value = static_cast<double>(scriptInteger(args.elementNumber(pos, base + 3)));
    else if (op.io >= kFirstNumberIo && op.io < kFirstBooleanIoAgain)
        op.value = args.elementNumber(pos, base + 3);
    else
        op.value = args.elementBoolean(pos, base + 3) ? 1.0 : 0.0;
    op.time = args.elementNumber(pos, base + 4);
    op.dist = args.elementNumber(pos, base + 5);
    if (first && op.dist < 0.0) refuseCall(number, text::kOpParameterError);
    if (withEvent) op.event = args.elementString(pos, base + 6);
    return op;
}

// The arm moves' own rules.
const ArmMoveForm kArmForm{};

// The script functions' rules with a form's departures.
MoveRules rulesOf(const MoveScriptEnv& env, const ArmMoveForm& form) {
    MoveRules rules = move_step::scriptRules(env);
    rules.jointSpeedCeiling = form.maxSpeed;
    rules.refuseKindTwoTriggers = form.refuseKindTwo;
    return rules;
}

// The inserted arguments at `first`; the position of the block flag after them.
int readInserted(ScriptArgs& args, int first, const ArmMoveForm& form, MoveData& data) {
    const int block = first + form.inserted.count;
    if (form.inserted.read) form.inserted.read(args, first, block, data);
    return block;
}

// The first six elements of the table at pos.
std::vector<double> readSix(ScriptArgs& args, int pos) {
    std::array<double, MoveData::kPoseCount> v{};
    readElements(args, pos, v.size(), v);
    return std::vector<double>(v.begin(), v.end());
}

// The tail after the block flag at `block`: the triggers and def_acc into
// the move's values (and the record, whose fields the operation rewrites).
Tail readMoveTail(ScriptArgs& args, int block, MoveData& d, PlannedMoveArgs& m) {
    Tail tail = readOptionalTriggers(args, block + 1, block + 1, d);
    readDefinedAcc(args, tail, d);
    m.op = d.op;
    m.definedAcc = d.defined_acc;
    return tail;
}

// Hands the decoded move to the shared operation; its refusal becomes the
// call's error numbered by `numbers`.
void finishMove(PlannedMoveKind kind, const PlannedMoveArgs& m, const MoveScriptEnv& env, const ArmMoveForm& form,
                const FieldNumbers& numbers, MoveData& d) {
    move_step::finishPlannedMove(kind, m, rulesOf(env, form), numbers, d);
}

// Speed, acceleration and blend radius at pos, pos + 1 and pos + 2 (0 when
// the call stops before it).
void readSpeedFields(ScriptArgs& args, int pos, PlannedMoveArgs& m) {
    m.v = args.checkNumber(pos);
    m.a = args.checkNumber(pos + 1);
    m.r = given(args, pos + 2) ? args.checkNumber(pos + 2) : 0.0;
}

// A pose or joint target of six values at position 1.
std::vector<double> readTarget(ScriptArgs& args) {
    needArguments(args, 3);
    if (args.checkTable(1) < static_cast<std::int64_t>(MoveData::kPoseCount)) refuseCall(1, text::kTooFewParameters);
    return readSix(args, 1);
}

// Joint moves to a joint target.
enum class JointUnits { Percent, Absolute };
MoveCall readJointMove(ScriptArgs& args, const MoveScriptEnv& env, JointUnits units,
                       const ArmMoveForm& form = kArmForm) {
    MoveCall call;
    MoveData& d = call.data;
    PlannedMoveArgs m;
    m.target = readTarget(args);
    readSpeedFields(args, 2, m);
    const int block = readInserted(args, 5, form, d);
    call.block = readBlock(args, block, block, env);
    const Tail tail = readMoveTail(args, block, d, m);
    // movej takes the full percent whenever the call gives def_acc.
    if (units == JointUnits::Percent && tail.defAccTaken) m.a = MoveLimits::kMaxPercent;
    const PlannedMoveKind kind =
        units == JointUnits::Percent ? PlannedMoveKind::kPercentJoint : PlannedMoveKind::kAbsoluteJoint;
    finishMove(kind, m, env, form, FieldNumbers{0, 2, 3, 5, 0, 0, tail.next, tail.next}, d);
    return call;
}

// Joint moves to a pose, and linear moves.
MoveCall readPoseMove(ScriptArgs& args, const MoveScriptEnv& env, PlannedMoveKind kind,
                      const ArmMoveForm& form = kArmForm) {
    MoveCall call;
    MoveData& d = call.data;
    PlannedMoveArgs m;
    m.target = readTarget(args);
    readSpeedFields(args, 2, m);
    m.qNear = readQNear(args, 5, env);
    m.tool = move_step::readName(args, 6);
    m.wobj = move_step::readName(args, 7);
    const int block = readInserted(args, 8, form, d);
    call.block = readBlock(args, block, block, env);
    const Tail tail = readMoveTail(args, block, d, m);
    finishMove(kind, m, env, form, FieldNumbers{0, 2, 3, 5, 6, 7, tail.next, tail.next}, d);
    return call;
}

// The via pose (argument 1) and the target (argument 2) of a move through
// a via point.
void readViaAndTarget(ScriptArgs& args, const MoveScriptEnv& env, PlannedMoveArgs& m) {
    needArguments(args, 4);
    MovePose pose{};
    readArcPose(args, 1, env.jointCount, pose);
    m.via.assign(pose.begin(), pose.end());
    readArcPose(args, 2, env.jointCount, pose);
    m.target.assign(pose.begin(), pose.end());
}

// Arcs and full circles.
enum class ArcKind { Arc, Circle };
MoveCall readArcMove(ScriptArgs& args, const MoveScriptEnv& env, ArcKind kind, const ArmMoveForm& form = kArmForm) {
    MoveCall call;
    MoveData& d = call.data;
    PlannedMoveArgs m;
    m.circle = kind == ArcKind::Circle;
    readViaAndTarget(args, env, m);
    readSpeedFields(args, 3, m);
    int next = 6;
    if (!form.optionalArcMode || args.type(6) == ScriptType::Number) {
        // The mode byte: truncated toward zero, its low eight bits kept.
        const double mode = args.checkNumber(6);
        if (!std::isfinite(mode) || std::fabs(mode) >= 9.2e18) refuseCall(6, text::kParameterMismatch);
        m.mode = static_cast<std::int64_t>(mode);
        next = 7;
    }
    m.qNear = readQNear(args, next, env);
    m.tool = move_step::readName(args, next + 1);
    m.wobj = move_step::readName(args, next + 2);
    const int block = readInserted(args, next + 3, form, d);
    call.block = readBlock(args, block, block, env);
    Tail tail{block + 1};
    int taken = 0;
    d.defined_acc = false;
    if (given(args, block + 1)) {
        tail = readMoveTail(args, block, d, m);
        taken = (tail.opTaken ? 1 : 0) + (tail.defAccTaken ? 1 : 0);
        if (kind == ArcKind::Arc && given(args, tail.next) && args.convertsToNumber(tail.next)) {
            m.arcRad = args.checkNumber(tail.next);
            ++taken;
        }
    }
    finishMove(PlannedMoveKind::kArc, m, env, form,
               FieldNumbers{1, 2, 4, 6, next + 1, next + 2, block + 1 + taken, block + 1 + taken}, d);
    return call;
}

MoveCall readLinearMove(ScriptArgs& args, const MoveScriptEnv& env, const ArmMoveForm& form) {
    return readPoseMove(args, env, PlannedMoveKind::kLinear, form);
}

}  // namespace

Op readTriggerTable(ScriptArgs& args, int pos, int number) {
    constexpr std::int64_t kShortest = 10;
    constexpr std::int64_t kThreeGroups = 18;
    constexpr std::int64_t kLongestWithoutEvents = 11;
    const std::int64_t length = args.checkTable(pos);
    if (length < kShortest) refuseCall(number, text::kOpParameterMismatch);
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
    return readPoseMove(args, env, PlannedMoveKind::kPercentJointPose);
}

MoveCall readMovejPose2(ScriptArgs& args, const MoveScriptEnv& env) {
    return readPoseMove(args, env, PlannedMoveKind::kAbsoluteJointPose);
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
    return readPoseMove(args, env, PlannedMoveKind::kAbsoluteJointPose, form);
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

int FieldNumbers::of(int argument) const {
    switch (argument) {
        case kMoveVia: return via;
        case kMoveTarget: return target;
        case kMoveSpeed: return speed;
        case kMoveRadius: return radius;
        case kMoveTool: return tool;
        case kMoveWobj: return wobj;
        case kMoveAcc: return acc;
        case kMovePoints: return points;
        default: return triggers;
    }
}

// A name the cell lacks keeps its text untranslated, as the system always
// gave it.
void raiseRefusal(const OperationRefusal& r, int number) {
    const bool plain = r.reason == text::kParameterMismatch;
    refuseCall(number, r.reason, plain ? ScriptFault::Text::Translated : ScriptFault::Text::Untranslated);
}

MoveRules scriptRules(const MoveScriptEnv& env) {
    return MoveRules::forScript(env.speedRatio, env.jointCount, env.cell);
}

std::string readName(ScriptArgs& args, int pos) { return given(args, pos) ? args.checkString(pos) : std::string(); }

void finishPlannedMove(PlannedMoveKind kind, const PlannedMoveArgs& m, const MoveRules& rules,
                       const FieldNumbers& numbers, MoveData& d) {
    const OperationRefusal r = fillPlannedMove(kind, m, rules, d);
    if (!r.reason.empty()) raiseRefusal(r, numbers.of(r.argument));
}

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

bool readNamedTool(ScriptArgs& args, int pos, const MoveScriptEnv& env, Tool& out) {
    if (!given(args, pos)) return false;
    bool used = false;
    const OperationRefusal r = toolByName(env.cell, args.checkString(pos), pos, out, used);
    if (!r.reason.empty()) raiseRefusal(r, pos);
    return used;
}

bool readNamedWobj(ScriptArgs& args, int pos, const MoveScriptEnv& env, Wobj& out) {
    if (!given(args, pos)) return false;
    bool used = false;
    const OperationRefusal r = wobjByName(env.cell, args.checkString(pos), pos, out, used);
    if (!r.reason.empty()) raiseRefusal(r, pos);
    return used;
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

MoveCall readOffsetMove(ScriptArgs& args, const MoveScriptEnv& env, RelativeFrame frame) {
    MoveCall call;
    MoveData& d = call.data;
    PlannedMoveArgs m;
    m.target = readTarget(args);
    readSpeedFields(args, 2, m);
    if (namedAt(args, 5)) (frame == RelativeFrame::kTool ? m.tool : m.wobj) = args.checkString(5);
    call.block = readBlock(args, 6, 6, env);
    const Tail tail = readMoveTail(args, 6, d, m);
    const OperationRefusal r = fillRelativeMove(frame, false, m, move_step::scriptRules(env), d);
    if (!r.reason.empty()) raiseRefusal(r, FieldNumbers{0, 2, 3, 5, 5, 5, tail.next, tail.next}.of(r.argument));
    return call;
}

MoveCall readTwoPoseMove(ScriptArgs& args, const MoveScriptEnv& env, RelativeFrame frame) {
    MoveCall call;
    MoveData& d = call.data;
    PlannedMoveArgs m;
    readViaAndTarget(args, env, m);
    readSpeedFields(args, 3, m);
    if (namedAt(args, 6)) m.tool = args.checkString(6);
    if (namedAt(args, 7)) m.wobj = args.checkString(7);
    call.block = readBlock(args, 8, 8, env);
    const Tail tail = readMoveTail(args, 8, d, m);
    const OperationRefusal r = fillRelativeMove(frame, true, m, move_step::scriptRules(env), d);
    if (!r.reason.empty()) raiseRefusal(r, FieldNumbers{1, 2, 4, 6, 6, 7, tail.next, tail.next}.of(r.argument));
    return call;
}

}  // namespace

MoveCall readTcpMove(ScriptArgs& args, const MoveScriptEnv& env) {
    return readOffsetMove(args, env, RelativeFrame::kTool);
}

MoveCall readWobjMove(ScriptArgs& args, const MoveScriptEnv& env) {
    return readOffsetMove(args, env, RelativeFrame::kWorkObject);
}

MoveCall readTcpMove2p(ScriptArgs& args, const MoveScriptEnv& env) {
    return readTwoPoseMove(args, env, RelativeFrame::kTool);
}

MoveCall readWobjMove2p(ScriptArgs& args, const MoveScriptEnv& env) {
    return readTwoPoseMove(args, env, RelativeFrame::kWorkObject);
}

}  // namespace rc::control
