/*
 * Turns the script arguments of three multi-point moves into move data or tasks, throwing on the
 * first argument it refuses. Each reader checks the argument count first, then copies the nested
 * tables through views opened on them, then walks the optional tail, where an argument's type can
 * decide what it means. The collected values go to a shared motion operation, which applies the
 * remaining rules. Helpers share no state, but the spline's point reader updates the move data in
 * list order, so points must be read from first to last.
 */
#include "control/channels/scriptlib/SplineArgs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "control/motion/MoveControlNew.h"
#include "control/channels/scriptlib/ScriptFault.h"
#include "control/task/motion/MoveSpiralTask.h"

namespace rc::control {

namespace text = script_text;

const std::size_t SplineArgBounds::kMaxPoints = kMaxSplinePoints;
const std::size_t SplineArgBounds::kMaxJointPoints = MoveControlNew::kMaxRecordedPoints;

namespace {

// Tells only that the call reaches this position; the value may still be of another type, so
// callers test that separately.
bool given(const ScriptArgs& args, int pos) { return args.count() >= pos; }

void needArguments(const ScriptArgs& args, int least) {
    if (args.count() < least) refuseCall(1, text::kTooFewParameters);
}

std::int64_t jointCount(const MoveScriptEnv& env) { return std::max(env.jointCount, 0); }

// The length of the point list at pos, at most `most`.
std::size_t pointCount(TableArgs& args, int pos, std::size_t most) {
    // An empty list passes here. The length stays signed until it is checked, since a negative one
    // cast to size_t would turn huge.
    const std::int64_t n = args.checkTable(pos);
    // A negative length (a metatable's) is no list either.
    if (n < 0 || n > static_cast<std::int64_t>(most)) refuseCall(pos, text::kParameterMismatch);
    return static_cast<std::size_t>(n);
}

// The first values of a point's table, converted as the interpreter's
// tonumber does (a numeric string counts, anything else is 0).
template <std::size_t N>
void readConverted(TableArgs& values, std::int64_t n, std::array<double, N>& out) {
    // Entries of `out` past the values read keep what they held. With n = 7 and N = 6, six values
    // are read and the seventh is ignored.
    const std::size_t used = std::min(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), N);
    for (std::size_t j = 0; j < used; ++j) out[j] = values.toNumber(static_cast<int>(j) + 1);
}

// A pose at pos of `point` whose length must be the joint count.
void readSplinePose(TableArgs& point, int pos, const MoveScriptEnv& env, MovePose& out) {
    // `pos` is an index inside the point, so the refusal names 1, the script argument that holds
    // the whole list.
    if (point.checkTable(pos) != jointCount(env)) refuseCall(1, text::kParameterMismatch);
    const std::unique_ptr<TableArgs> pose = point.open(pos);
    readConverted(*pose, jointCount(env), out);
}

// Point k of the spline list: its pose and the trigger record it carries.
// The move's own start and finish groups are the working record, so after
// the list they hold the last pair's groups.
void readSplinePoint(TableArgs& points, int k, bool readTriggers, const MoveScriptEnv& env, MoveData& d) {
    const std::unique_ptr<TableArgs> point = points.open(k);
    MovePose& pose = d.pose_data[static_cast<std::size_t>(k - 1)];
    // Length alone picks the form: 2 means a pair, and anything else must equal the joint count.
    if (point->count() == 2) {
        readSplinePose(*point, 1, env, pose);
        // Checked even when the triggers are not read, so a pair needs its 12 entries in a
        // three-argument call too.
        if (point->checkTable(2) != SplineArgBounds::kPointTriggerEntries) refuseCall(1, text::kParameterMismatch);
        if (readTriggers) {
            const Op groups = readTriggerTable(*point, 2, SplineArgBounds::kPointTriggerNumber);
            d.op.start_op = groups.start_op;
            d.op.finish_op = groups.finish_op;
        }
        // Both forms push exactly one record, keeping point_ops in step with pose_data. When
        // triggers are not read, this is the untouched default.
        d.point_ops.push_back(d.op);
        return;
    }
    if (point->count() != jointCount(env)) refuseCall(1, text::kParameterMismatch);
    readConverted(*point, jointCount(env), pose);
    // A bare pose gets an empty record, while d.op keeps the groups of an earlier pair.
    d.point_ops.push_back(Op{});
}

// Truncated toward zero; a value without a 32-bit integer is refused.
std::int32_t integerField(double v, int number) {
    const double t = std::trunc(v);
    // Written as a negated range test so that NaN, which fails both comparisons, is refused before
    // the cast, where it would be undefined. 2147483647.9 truncates to 2147483647 and passes;
    // 2147483648 does not.
    if (!(t >= static_cast<double>(std::numeric_limits<std::int32_t>::min()) &&
          t <= static_cast<double>(std::numeric_limits<std::int32_t>::max())))
        refuseCall(number, text::kParameterMismatch);
    return static_cast<std::int32_t>(t);
}

}  // namespace

MoveCall readSpline(TableArgs& args, const MoveScriptEnv& env) {
    needArguments(args, 3);
    MoveCall call;
    MoveData& d = call.data;
    const std::size_t n = pointCount(args, 1, SplineArgBounds::kMaxPoints);
    d.pose_data.assign(n, MovePose{});
    d.point_ops.reserve(n);
    {
        const std::unique_ptr<TableArgs> points = args.open(1);
        // Way-point triggers count only when the call has a fourth argument, whatever that
        // argument is.
        const bool readTriggers = args.count() > 3;
        for (std::size_t k = 1; k <= n; ++k) readSplinePoint(*points, static_cast<int>(k), readTriggers, env, d);
    }
    PlannedMoveArgs m;
    m.points = d.pose_data;
    m.pointOps = d.point_ops;
    m.v = args.checkNumber(2);
    m.a = args.checkNumber(3);
    int t = 4;
    // The radius is optional and shifts all that follows: with it, tool, wobj, block and triggers
    // sit at 5, 6, 7 and 8; without it, at 4, 5, 6 and 7.
    if (given(args, 4) && args.convertsToNumber(4)) {
        m.r = args.checkNumber(4);
        t = 5;
    }
    m.tool = move_step::readName(args, t);
    m.wobj = move_step::readName(args, t + 1);
    call.block = move_step::readBlock(args, t + 2, t + 2, env);
    int p = t + 3;
    if (given(args, p) && args.type(p) == ScriptType::Table) {
        // Replaces the whole record, including groups left there by the way-points.
        d.op = readTriggerTable(args, p, p);
        ++p;
    }
    if (move_step::readDefinedAcc(args, p, d)) ++p;
    // The move's own triggers: the table's, else the last way point's groups.
    m.op = d.op;
    m.definedAcc = d.defined_acc;
    move_step::FieldNumbers numbers;
    numbers.points = 1;
    numbers.speed = 3;
    numbers.radius = 5;
    numbers.tool = t;
    numbers.wobj = t + 1;
    numbers.acc = p;
    move_step::finishPlannedMove(PlannedMoveKind::kSpline, m, move_step::scriptRules(env), numbers, d);
    return call;
}

SJointCall readSJoint(TableArgs& args, const MoveScriptEnv& env) {
    needArguments(args, 1);
    MoveSJointTask::DataType data;
    const std::size_t n = pointCount(args, 1, SplineArgBounds::kMaxJointPoints);
    data.points.resize(n);
    {
        const std::unique_ptr<TableArgs> points = args.open(1);
        for (std::size_t k = 0; k < n; ++k) {
            const std::unique_ptr<TableArgs> point = points->open(static_cast<int>(k) + 1);
            MoveSJointTask::JointData& joint = data.points[k];
            if (point->checkTable(1) != jointCount(env)) refuseCall(1, text::kParameterMismatch);
            {
                const std::unique_ptr<TableArgs> joints = point->open(1);
                readConverted(*joints, jointCount(env), joint.pos);
            }
            // Only the velocity is scaled: 50 at a ratio of 0.5 is stored as 25, while
            // acceleration and time stay as given.
            joint.vel = point->checkNumber(2) * env.speedRatio;
            joint.acc = point->checkNumber(3);
            joint.time = point->checkNumber(4);
        }
    }
    // Built before the tail is read, so a refused list is reported ahead of a bad block mode or
    // trigger table. The triggers are then set on the finished task.
    Built<MoveSJointTask> built = sjoint(data);
    if (!built.ok()) refuseCall(built.refusal.argument, built.refusal.reason);
    SJointCall call;
    call.task = std::move(built.task);
    call.block = move_step::readBlock(args, 2, 2, env);
    if (given(args, 3)) call.task->data.op = readTriggerTable(args, 3, 3);
    return call;
}

Task::BlockType readMoveSpiral(TableArgs& args, const MoveScriptEnv& env, MoveSpiralTask& task) {
    needArguments(args, 8);
    const std::int64_t joints = jointCount(env);
    const auto poseValues = static_cast<std::int64_t>(MoveData::kPoseCount);
    SpiralArgs s;
    args.checkTable(1);
    for (std::int64_t i = 1; i <= joints; ++i) {
        // Reads every element up to the joint count but keeps only a pose's worth: with 7 joints
        // and six pose values, the seventh is read and dropped.
        const double v = args.elementNumber(1, i);
        if (i <= poseValues) s.centre.push_back(v);
    }
    // One value past a pose is enough for the operation to refuse the table.
    const std::int64_t m = std::min(args.checkTable(2), poseValues + 1);
    for (std::int64_t i = 1; i <= m; ++i) s.target.push_back(args.elementNumber(2, i));
    s.rev = args.checkNumber(3);
    s.length = args.checkNumber(4);
    s.radius = args.checkNumber(5);
    s.mode = integerField(args.checkNumber(6), 6);
    s.v = args.checkNumber(7);
    s.a = args.checkNumber(8);
    // A near position that is no table, or is shorter than the joint count, is passed over without
    // a refusal and leaves qNear empty.
    if (given(args, 9) && args.type(9) == ScriptType::Table && args.checkTable(9) >= joints) {
        for (std::int64_t i = 1; i <= std::min(joints, poseValues); ++i) s.qNear.push_back(args.elementNumber(9, i));
    }
    s.tool = move_step::readName(args, 10);
    s.wobj = move_step::readName(args, 11);
    const Task::BlockType block = move_step::readBlock(args, 12, 12, env);

    // Scratch record: the shared tail readers write into a MoveData, from which the triggers and
    // the acceleration setting are copied.
    MoveData tail;
    int p = 13;
    if (move_step::readOptionalTriggers(args, p, p, tail)) {
        s.op = tail.op;
        ++p;
    }
    if (move_step::readDefinedAcc(args, p, tail)) ++p;
    s.definedAcc = tail.defined_acc;
    // An empty reason means success. `task` is handed over only here, after every argument has
    // been read.
    const OperationRefusal r = fillSpiral(s, SpiralRules::forScript(env.jointCount, env.cell), task);
    if (r.reason.empty()) return block;
    // This function's own numbers: the mode's refusal is 7, the speed's 8,
    // the acceleration's the position after the optional tail.
    switch (r.argument) {
        case kSpiralMode:
            move_step::raiseRefusal(r, 7);
        case kSpiralSpeed:
            move_step::raiseRefusal(r, 8);
        case kSpiralAcc:
            // p is 13 with neither optional tail argument, 14 with one and 15 with both.
            move_step::raiseRefusal(r, p);
        default:
            move_step::raiseRefusal(r, r.argument);
    }
}

}  // namespace rc::control
