// The argument rules of the spline, joint-spline and spiral moves as tables
// of calls without an interpreter, then the move functions (with the
// external-axis and fixed moves) called from programs in a real script
// host: the task each call leaves for the owner's line hook, and the
// interpreter's argument errors for values deep inside nested tables.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "MoveCell.h"
#include "ReaderRefusal.h"
#include "ScriptTestHost.h"
#include "TableValueArgs.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/EAxisConfig.h"
#include "control/filesystem/EAxisSchemeConfig.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/channels/scriptlib/ScriptFault.h"
#include "control/channels/scriptlib/SplineArgs.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveSpiralTask.h"
#include "control/task/motion/MoveTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace test::reader_tables;
using test::TableValueArgs;

// Holds the same six literals as kPose, as pose2() does with kPose2. The accepted-call checks
// compare the record with those constants exactly, so change a script value and its constant
// together.
Value pose() { return List({0.4, 0.1, 0.3, 3.1, 0.0, -1.2}); }
Value pose2() { return List({0.5, 0.2, 0.3, 3.1, 0.0, -1.2}); }
// One value short of the six that a pose or a joint row needs. The readers answer it differently:
// in a spline or sjoint point it is a parameter mismatch, while as a spiral centre it is an
// argument error at element 6, the first value that is absent.
Value five() { return List({0.1, 0.2, 0.3, 0.4, 0.5}); }
// A way-point's own triggers: output 3 set at the start, output 4 cleared at
// the finish, with event names.
Value pointTriggers(double startIo = 3) { return List({1, startIo, true, 0, 0, "s", 1, 4, false, 0, 0, "f"}); }
// The second form a spline way-point can take: a table of a pose and its triggers, where the plain
// form is the six numbers themselves. Both forms may be mixed in one point list.
Value pair(Value p, Value t) { return List({std::move(p), std::move(t)}); }
Value points() { return List({pose(), pose2()}); }
// Ten values, two groups of five: output 5 set with time 0.5, then output 250 given the value 7.
// This is the form for the op argument of a whole move. A way-point's own triggers have six values
// per group, the sixth being the event name, so these ten are refused inside a pair.
Value twoGroups() { return List({1, 5, true, 0.5, 0.01, 1, 250, 7, 0.0, -0.02}); }
Value joints() { return List({0.1, -0.2, 0.3, -0.4, 0.5, -0.6}); }
// One sjoint way-point in the order the reader takes it: the joint table, speed, acceleration and
// time. Only the speed can be chosen here because it is the one value that the speed ratio
// changes.
Value jointPoint(double vel = 0.5) { return List({joints(), vel, 1.5, 2.0}); }
// Makes n copies of one item. It serves to reach the size limits from both sides: 499 spline
// points pass and 500 are refused, 497 sjoint points pass and 498 are refused.
Value list(std::size_t n, const Value& item) { return Value(std::vector<Value>(n, item)); }

// The cell: name, rpy, xyz (and the tool's mass and centroid).
const CellNames kCell = test::cellOf({"gripper", {0, 0, 0.3}, {0, 0, 0.15}, 1.5, {0, 0, 0.05}},
                                     {"table", {0, 0, 1.57}, {0.5, 0, 0}});

// The surroundings a reader sees besides its arguments. The ratio multiplies spline and sjoint
// speeds but not the spiral speed; with realtime set, a call that would block is refused, and that
// includes a call that leaves the block argument out.
MoveScriptEnv env(double ratio = 1.0, bool realtime = false) { return test::moveEnv(kCell, ratio, realtime); }

// What a reader gave, whichever record it fills.
struct Built {
    // Each wrapper below fills only the member of its own reader, plus block. The others stay as
    // constructed, so a check must look only at the member that belongs to the reader named in its
    // table row.
    MoveCall move;
    SJointCall sjoint;
    std::shared_ptr<MoveSpiralTask> spiral;
    // Starts at the value that a call without a block argument is expected to give. Each wrapper
    // must therefore overwrite it with what its reader decided, or the default-blocking checks
    // would pass without testing anything.
    Task::BlockType block = Task::SelfFollowed;
};
using Read = std::function<Built(TableArgs&, const MoveScriptEnv&)>;
// The three wrappers give readers of different shapes one signature, so that a single table and a
// single test body can drive them all. This reader returns the whole record, block type included.
const Read spline = [](TableArgs& a, const MoveScriptEnv& e) {
    Built b;
    b.move = readSpline(a, e);
    b.block = b.move.block;
    return b;
};
const Read sjoint = [](TableArgs& a, const MoveScriptEnv& e) {
    Built b;
    // The task is reached through the returned record: the checks read the points from
    // b.sjoint.task->data after the reader has finished.
    b.sjoint = readSJoint(a, e);
    b.block = b.sjoint.block;
    return b;
};
const Read spiral = [](TableArgs& a, const MoveScriptEnv& e) {
    Built b;
    // This reader fills a task owned by its caller and returns only the block type, so the task
    // has to exist before the call. Holding it by shared_ptr keeps it alive in the Built that the
    // checks receive.
    b.spiral = std::make_shared<MoveSpiralTask>();
    b.block = readMoveSpiral(a, e, *b.spiral);
    return b;
};

// The eight leading spiral arguments: centre, target, 2 turns, 0.05 m
// along the axis, to a radius of 0.03 m, mode 0, 0.1 m/s, 0.5 m/s^2.
std::vector<Value> spiralArgs(std::vector<Value> more = {}) {
    // Values in `more` land from position 9 on: near joints 9, tool 10, work object 11, block 12,
    // triggers 13, acceleration flag 14. So spiralArgs({kNil, "nope"}) puts "nope" at 10, and kNil
    // is what holds place 9 open for an absent joint table.
    std::vector<Value> a{pose(), pose2(), 2, 0.05, 0.03, 0, 0.1, 0.5};
    for (Value& v : more) a.push_back(std::move(v));
    return a;
}

// ---- Refusals ----

using Refusal = ReaderRefusal<Read>;

// Needs no state of its own: these tests run on argument tables alone, without the joint count or
// axis setup that the program tests further down depend on.
class SplineArgsRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(SplineArgsRefusal, RaisesTheCallsErrorNumberAndText) {
    // The row's last field, context, is used here as the realtime flag. Rows that omit it run
    // outside realtime, which is why only the blocking refusals end in true.
    expectRefused<TableValueArgs>(GetParam(), env(1.0, GetParam().context));
}

// The number after the arguments is the error number, not always the position of the bad value. A
// spline speed at 2 reports 3 and a radius at 4 reports 5, while an unknown tool reports its own
// place. The acceleration floor is checked after the optional arguments and reports the place
// after the last one: 7 with none given, 8 with triggers at 7, and 10 when radius, triggers and a
// false flag fill the places up to 9.
INSTANTIATE_TEST_SUITE_P(
    Calls, SplineArgsRefusal,
    ::testing::Values(
        // spline
        Refusal{"spline_two_arguments", spline, {points(), 0.1}, 1, kTooFew},
        Refusal{"spline_pose_of_five", spline, {List({pose(), five()}), 0.1, 1}, 1, kMismatch},
        Refusal{"spline_pose_of_seven", spline, {List({List({1, 2, 3, 4, 5, 6, 7})}), 0.1, 1}, 1, kMismatch},
        Refusal{"spline_pair_pose_of_five", spline, {List({pair(five(), pointTriggers())}), 0.1, 1}, 1, kMismatch},
        Refusal{"spline_pair_triggers_of_ten", spline, {List({pair(pose(), twoGroups())}), 0.1, 1}, 1, kMismatch},
        Refusal{"spline_pair_triggers_of_eighteen", spline,
                {List({pair(pose(), list(18, Value(0)))}), 0.1, 1, "", "", true}, 1, kMismatch},
        Refusal{"spline_pair_trigger_io_0", spline, {List({pair(pose(), pointTriggers(0))}), 0.1, 1, ""}, -1,
                kOpError},
        Refusal{"spline_pair_trigger_io_with_a_fraction", spline,
                {List({pair(pose(), pointTriggers(1.5))}), 0.1, 1, ""}, -1, kOpError},
        Refusal{"spline_speed_above_5", spline, {points(), 5.000001, 1}, 3, kMismatch},
        Refusal{"spline_speed_below_1e_5", spline, {points(), 0.000009, 1}, 3, kMismatch},
        Refusal{"spline_negative_radius", spline, {points(), 0.1, 1, -0.01}, 5, kMismatch},
        Refusal{"spline_tool_at_4", spline, {points(), 0.1, 1, "nope"}, 4, "Can not find tcp(nope)"},
        Refusal{"spline_tool_at_5_after_radius", spline, {points(), 0.1, 1, 0, "nope"}, 5, "Can not find tcp(nope)"},
        Refusal{"spline_wobj_at_5", spline, {points(), 0.1, 1, "", "nope"}, 5, "Can not find wobj(nope)"},
        Refusal{"spline_blocking_by_default_in_realtime", spline, {points(), 0.1, 1}, 6, kBlocking, true},
        Refusal{"spline_blocking_in_realtime_after_radius", spline, {points(), 0.1, 1, 0, "", "", true}, 7, kBlocking,
                true},
        Refusal{"spline_triggers_of_nine", spline,
                {points(), 0.1, 1, "", "", true, List({1, 3, true, 0, 0, 1, 4, true, 0})}, 7, kOpMismatch},
        Refusal{"spline_acc_floor", spline, {points(), 0.1, 0}, 7, kMismatch},
        Refusal{"spline_acc_floor_after_triggers", spline, {points(), 0.1, 0, "", "", true, twoGroups()}, 8,
                kMismatch},
        Refusal{"spline_acc_floor_after_radius_triggers_false", spline,
                {points(), 0.1, 0.000009, 0, "", "", true, twoGroups(), false}, 10, kMismatch},
        Refusal{"spline_more_points_than_the_table", spline, {list(500, pose()), 0.1, 1}, 1, kMismatch},
        // sjoint
        Refusal{"sjoint_no_argument", sjoint, {}, 1, kTooFew},
        Refusal{"sjoint_joints_of_five", sjoint, {List({jointPoint(), List({five(), 1, 1, 1})})}, 1, kMismatch},
        Refusal{"sjoint_blocking_by_default_in_realtime", sjoint, {List({jointPoint()})}, 2, kBlocking, true},
        Refusal{"sjoint_triggers_of_nine", sjoint,
                {List({jointPoint()}), false, List({1, 3, true, 0, 0, 1, 4, true, 0})}, 3, kOpMismatch},
        Refusal{"sjoint_trigger_kind_4", sjoint,
                {List({jointPoint()}), false, List({4, 3, true, 0, 0, 0, 3, true, 0, 0})}, 3, kOpError},
        Refusal{"sjoint_trigger_io_with_a_fraction", sjoint,
                {List({jointPoint()}), false, List({1, 1.5, true, 0, 0, 0, 3, true, 0, 0})}, 3, kOpError},
        Refusal{"sjoint_more_points_than_the_planner_takes", sjoint, {list(498, jointPoint())}, 1, kMismatch},
        // A spline without a point has no speed and nothing to move to.
        Refusal{"sjoint_no_points", sjoint, {List({})}, 1, kMismatch},
        // move_spiral
        Refusal{"spiral_seven_arguments", spiral, {pose(), pose2(), 2, 0.05, 0.03, 0, 0.1}, 1, kTooFew},
        Refusal{"spiral_target_of_seven_values", spiral,
                {pose(), List({1, 2, 3, 4, 5, 6, 7}), 2, 0.05, 0.03, 0, 0.1, 0.5}, 2, kMismatch},
        Refusal{"spiral_mode_1_short_target", spiral, {pose(), List({0.1, 0.2, 0.3}), 2, 0.05, 0.03, 1, 0.1, 0.5}, 7,
                kMismatch},
        Refusal{"spiral_speed_above_5", spiral, {pose(), pose2(), 2, 0.05, 0.03, 0, 5.1, 0.5}, 8, kMismatch},
        Refusal{"spiral_speed_0", spiral, {pose(), pose2(), 2, 0.05, 0.03, 0, 0, 0.5}, 8, kMismatch},
        Refusal{"spiral_tool_at_10", spiral, spiralArgs({kNil, "nope"}), 10, "Can not find tcp(nope)"},
        Refusal{"spiral_wobj_at_11", spiral, spiralArgs({kNil, "", "nope"}), 11, "Can not find wobj(nope)"},
        Refusal{"spiral_blocking_by_default_in_realtime", spiral, spiralArgs(), 12, kBlocking, true},
        Refusal{"spiral_triggers_of_nine_at_13", spiral,
                spiralArgs({kNil, "", "", true, List({1, 3, true, 0, 0, 1, 4, true, 0})}), 13, kOpMismatch},
        Refusal{"spiral_trigger_io_with_a_fraction_at_13", spiral,
                spiralArgs({kNil, "", "", true, List({1, 1.5, true, 0, 0, 1, 4, true, 0, 0})}), 13, kOpError},
        Refusal{"spiral_acc_floor", spiral, {pose(), pose2(), 2, 0.05, 0.03, 0, 0.1, 0}, 13, kMismatch},
        Refusal{"spiral_acc_floor_after_triggers_and_false", spiral,
                {pose(), pose2(), 2, 0.05, 0.03, 0, 0.1, 0, kNil, "", "", true, twoGroups(), false}, 15, kMismatch},
        Refusal{"spiral_mode_past_32_bits", spiral, {pose(), pose2(), 2, 0.05, 0.03, 1e10, 0.1, 0.5}, 6, kMismatch}),
    RefusalName());

// ---- Values of the wrong kind ----

using WrongKind = ReaderWrongKind<Read>;

// Kept apart from the refusals because these errors are of another sort: they carry an argument
// position and an element index instead of the call's own number and text.
class SplineArgsWrongKind : public ::testing::TestWithParam<WrongKind> {};

TEST_P(SplineArgsWrongKind, RaisesTheArgumentErrorAtItsPosition) {
    // Runs outside realtime so that a default-blocking call cannot be refused for blocking, which
    // would hide the type error being tested.
    expectWrongKind<TableValueArgs>(GetParam(), env());
}

// The two last numbers are the argument position and the element inside its table, with 0 for the
// argument itself. The element counts in the innermost table: a number in place of a pair's pose
// gives 1, its place in the pair. A joint point of three values fails at 4, the missing one. The
// string "5" at place 4 of a spline is an argument error and is not looked up as a tool name,
// though "gripper" in that place is.
INSTANTIATE_TEST_SUITE_P(
    Calls, SplineArgsWrongKind,
    ::testing::Values(
        WrongKind{"spline_points_not_a_table", spline, {5, 0.1, 1}, 1, 0},
        WrongKind{"spline_point_a_number", spline, {List({pose(), 3}), 0.1, 1}, 1, 2},
        WrongKind{"spline_pair_pose_a_number", spline, {List({List({5, pointTriggers()})}), 0.1, 1}, 1, 1},
        WrongKind{"spline_radius_a_numeric_string", spline, {points(), 0.1, 1, "5"}, 4, 0},
        WrongKind{"spline_tool_a_boolean", spline, {points(), 0.1, 1, true}, 4, 0},
        WrongKind{"spline_speed_a_string", spline, {points(), "fast", 1}, 2, 0},
        WrongKind{"spline_block_a_number", spline, {points(), 0.1, 1, "", "", 1}, 6, 0},
        WrongKind{"sjoint_point_of_three", sjoint, {List({List({joints(), 1, 1})})}, 1, 4},
        WrongKind{"sjoint_speed_a_string", sjoint, {List({List({joints(), "1", 1, 1})})}, 1, 2},
        WrongKind{"sjoint_block_a_number", sjoint, {List({jointPoint()}), 1}, 2, 0},
        WrongKind{"sjoint_triggers_not_a_table", sjoint, {List({jointPoint()}), true, 5}, 3, 0},
        WrongKind{"spiral_centre_of_five", spiral, {five(), pose2(), 2, 0.05, 0.03, 0, 0.1, 0.5}, 1, 6},
        WrongKind{"spiral_target_value_a_string", spiral, {pose(), List({0.1, "x"}), 2, 0.05, 0.03, 0, 0.1, 0.5}, 2,
                  2},
        WrongKind{"spiral_mode_a_string", spiral, {pose(), pose2(), 2, 0.05, 0.03, "1", 0.1, 0.5}, 6, 0},
        WrongKind{"spiral_q_near_value_a_string", spiral, spiralArgs({List({0, 0, 0, 0, 0, "x"})}), 9, 6}),
    RefusalName());

// ---- Accepted calls ----

using Accepted = test::ReaderAccepted<Read, Built>;

// Each row carries its own check as a function, since the three readers fill different records and
// no common comparison would fit them.
class SplineArgsAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(SplineArgsAccepted, WritesTheTaskRecord) {
    // Unlike the refusals, these rows can set the speed ratio as well as realtime. Both follow the
    // check function in a row and may be left out.
    expectAccepted<TableValueArgs>(GetParam(), env(GetParam().ratio, GetParam().realtime));
}

// Compared with == against values read from the same literals, so no tolerance is needed. A reader
// that did arithmetic on a pose value could break these comparisons through rounding alone.
const MovePose kPose{0.4, 0.1, 0.3, 3.1, 0.0, -1.2};
const MovePose kPose2{0.5, 0.2, 0.3, 3.1, 0.0, -1.2};

// Type 0 in a group means that no trigger is set there. All three groups are looked at, so a
// reader that filled the wrong one would be caught.
void expectEmpty(const Op& op) {
    EXPECT_EQ(op.start_op.type, 0);
    EXPECT_EQ(op.finish_op.type, 0);
    EXPECT_EQ(op.pause_op.type, 0);
}

// The groups of pointTriggers(io).
void expectPointGroups(const Op& op, std::uint32_t startIo = 3) {
    // The booleans of the script table arrive as numbers: true is 1.0 and false is 0.0. The pause
    // group must stay empty because a way-point gives only a start and a finish group.
    EXPECT_EQ(op.start_op.type, 1);
    EXPECT_EQ(op.start_op.io, startIo);
    EXPECT_EQ(op.start_op.value, 1.0);
    EXPECT_EQ(op.start_op.event, "s");
    EXPECT_EQ(op.finish_op.io, 4u);
    EXPECT_EQ(op.finish_op.value, 0.0);
    EXPECT_EQ(op.finish_op.event, "f");
    EXPECT_EQ(op.pause_op.type, 0);
}

// The groups of twoGroups().
void expectTwoGroups(const Op& op) {
    // Shows that a numeric output value is kept as it is: 7 stays 7.0 and is not reduced to on or
    // off. The event is empty because the five-value groups have no place for a name.
    EXPECT_EQ(op.start_op.io, 5u);
    EXPECT_EQ(op.start_op.time, 0.5);
    EXPECT_EQ(op.finish_op.io, 250u);
    EXPECT_EQ(op.finish_op.value, 7.0);
    EXPECT_EQ(op.finish_op.event, "");
}

// The speed range applies to the value in the call, before the ratio. With ratio 2 a spline speed
// of 5 is accepted and stored as 10, although 5.000001 in the call is refused at ratio 1. The
// lower bound, 0.00001, is inclusive too. Moving the check after the scaling would break the ratio
// row.
INSTANTIATE_TEST_SUITE_P(
    Calls, SplineArgsAccepted,
    ::testing::Values(
        Accepted{"spline_three_arguments", spline, {points(), 0.2, 1.5},
                 [](const Built& b) {
                     const MoveData& d = b.move.data;
                     EXPECT_EQ(d.pose_data, (std::vector<MovePose>{kPose, kPose2}));
                     // There is one entry per pose even when no point has triggers, so that
                     // point_ops[i] and pose_data[i] describe the same way-point.
                     ASSERT_EQ(d.point_ops.size(), 2u);
                     expectEmpty(d.point_ops[0]);
                     EXPECT_EQ(d.vel, 0.2);
                     EXPECT_EQ(d.acc, 1.5);
                     EXPECT_EQ(d.rad, 0.0);
                     EXPECT_FALSE(d.use_tcp);
                     EXPECT_FALSE(d.use_wobj);
                     EXPECT_FALSE(d.defined_acc);
                     EXPECT_EQ(b.block, Task::SelfFollowed);
                 }},
        Accepted{"spline_three_arguments_leave_pair_triggers_unread", spline,
                 {List({pair(pose(), pointTriggers(0)), pose2()}), 0.2, 1},
                 [](const Built& b) {
                     // Output 0 in the pair would be an OP parameter error if the triggers were
                     // read, as a refusal row with a fourth argument shows. With only three
                     // arguments the call passes and every group stays empty.
                     const MoveData& d = b.move.data;
                     EXPECT_EQ(d.pose_data, (std::vector<MovePose>{kPose, kPose2}));
                     ASSERT_EQ(d.point_ops.size(), 2u);
                     expectEmpty(d.point_ops[0]);
                     expectEmpty(d.op);
                 }},
        Accepted{"spline_pairs_without_op_leave_the_last_pairs_groups", spline,
                 {List({pair(pose(), pointTriggers(6)), pose2(), pair(pose(), pointTriggers(9))}), 0.2, 1, ""},
                 [](const Built& b) {
                     // The empty string at 4 is enough to have the pair triggers read. The plain
                     // point in the middle keeps an empty entry at index 1, so the later groups do
                     // not shift. With no op argument, the groups of the move as a whole end up as
                     // those of the last pair, output 9.
                     const MoveData& d = b.move.data;
                     ASSERT_EQ(d.point_ops.size(), 3u);
                     expectPointGroups(d.point_ops[0], 6);
                     expectEmpty(d.point_ops[1]);
                     expectPointGroups(d.point_ops[2], 9);
                     expectPointGroups(d.op, 9);
                 }},
        Accepted{"spline_op_argument_replaces_the_move_groups", spline,
                 {List({pair(pose(), pointTriggers())}), 0.2, 1, "", "", false, twoGroups(), true},
                 [](const Built& b) {
                     // The op argument wins over the groups left by the last pair, but only for
                     // the move as a whole: the way-point keeps its own. The row runs in realtime,
                     // where the false at place 6 is what lets the call through.
                     const MoveData& d = b.move.data;
                     expectPointGroups(d.point_ops[0]);
                     expectTwoGroups(d.op);
                     EXPECT_TRUE(d.defined_acc);
                     EXPECT_EQ(b.block, Task::NonBlock);
                 },
                 1.0, true},
        Accepted{"spline_values_converted_like_tonumber", spline,
                 {List({List({"0.5", 0.1, true, 3.1, kNil, "x"})}), 0.2, 1},
                 [](const Built& b) {
                     // Inside a pose, a numeric string converts to its number, and what cannot
                     // convert becomes 0 without an error: "0.5" gives 0.5, while true, nil and
                     // "x" each give 0.
                     EXPECT_EQ(b.move.data.pose_data[0], (MovePose{0.5, 0.1, 0.0, 3.1, 0.0, 0.0}));
                 }},
        Accepted{"spline_speed_bounds_and_ratio", spline, {points(), 5, 1},
                 [](const Built& b) { EXPECT_EQ(b.move.data.vel, 10.0); }, 2.0},
        Accepted{"spline_lowest_speed", spline, {points(), 0.00001, 1},
                 [](const Built& b) { EXPECT_EQ(b.move.data.vel, 0.00001); }},
        Accepted{"spline_radius_tool_wobj", spline, {points(), 0.2, 1, 0.02, "gripper", "table"},
                 [](const Built& b) {
                     // The number at place 4 is the radius and pushes every later argument one
                     // place on, so the tool is at 5 and the work object at 6.
                     const MoveData& d = b.move.data;
                     EXPECT_EQ(d.rad, 0.02);
                     EXPECT_TRUE(d.use_tcp);
                     EXPECT_STREQ(d.tcp.name, "gripper");
                     // The order of the halves changes on the way. The cell lists the angles first
                     // and then the position, while bias holds the position in 0 to 2 and the
                     // angles in 3 to 5. The tool's {0, 0, 0.3} and {0, 0, 0.15} thus become {0,
                     // 0, 0.15, 0, 0, 0.3}.
                     EXPECT_EQ(d.tcp.bias, (std::array<double, 6>{0, 0, 0.15, 0, 0, 0.3}));
                     EXPECT_EQ(d.tcp.mass, 1.5);
                     EXPECT_TRUE(d.use_wobj);
                     EXPECT_EQ(d.wobj.bias, (std::array<double, 6>{0.5, 0, 0, 0, 0, 1.57}));
                 }},
        Accepted{"spline_string_at_4_is_the_tool", spline, {points(), 0.2, 1, "gripper"},
                 [](const Built& b) {
                     // The type of argument 4 decides the layout: a string there is the tool, and
                     // the radius keeps its 0.
                     EXPECT_EQ(b.move.data.rad, 0.0);
                     EXPECT_TRUE(b.move.data.use_tcp);
                 }},
        Accepted{"spline_def_acc_in_the_op_place", spline, {points(), 0.2, 0, "", "", true, true},
                 [](const Built& b) {
                     // A boolean at 7, where a trigger table could stand, is taken as the
                     // acceleration flag. That lets a program give the flag without triggers, and
                     // it lifts the floor that refuses an acceleration of 0.
                     EXPECT_TRUE(b.move.data.defined_acc);
                     EXPECT_EQ(b.move.data.acc, 0.0);  // no floor, and not replaced
                     expectEmpty(b.move.data.op);
                 }},
        Accepted{"spline_kind_2_accepted", spline,
                 {points(), 0.2, 1, "", "", true, List({2, 3, true, 0, 0, 2, 4, true, 0, 0})},
                 [](const Built& b) {
                     // The kind is stored unchanged. It is checked against a range elsewhere: kind
                     // 4 is an OP parameter error in the sjoint refusals.
                     EXPECT_EQ(b.move.data.op.start_op.type, 2);
                     EXPECT_EQ(b.move.data.op.finish_op.type, 2);
                 }},
        Accepted{"spline_no_points", spline, {List({}), 0.2, 1},
                 [](const Built& b) {
                     // An empty point list is valid for spline, whereas sjoint refuses it with a
                     // mismatch at argument 1. Some program rows below rely on this by passing {}
                     // so that a different check is the one to fail.
                     EXPECT_TRUE(b.move.data.pose_data.empty());
                     EXPECT_TRUE(b.move.data.point_ops.empty());
                 }},
        Accepted{"spline_as_many_points_as_the_table_holds", spline, {list(499, pose2()), 0.2, 1},
                 [](const Built& b) {
                     // 499 is the largest accepted count. Looking at index 498 shows that the last
                     // point was really written and that the size alone was not simply reserved.
                     ASSERT_EQ(b.move.data.pose_data.size(), 499u);
                     EXPECT_EQ(b.move.data.pose_data[498], kPose2);
                     EXPECT_EQ(b.move.data.point_ops.size(), 499u);
                 }},
        // sjoint
        Accepted{"sjoint_points_scaled_speeds", sjoint, {List({jointPoint(0.5), List({joints(), -1, -2, -3})})},
                 [](const Built& b) {
                     // With ratio 2 only the speeds change: 0.5 becomes 1.0 and -1 becomes -2.0,
                     // while acceleration and time are stored as given.
                     const auto& p = b.sjoint.task->data.points;
                     ASSERT_EQ(p.size(), 2u);
                     // The record has room for seven joints; a script row of six leaves the
                     // seventh at 0.
                     EXPECT_EQ(p[0].pos, (std::array<double, 7>{0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.0}));
                     EXPECT_EQ(p[0].vel, 1.0);
                     EXPECT_EQ(p[0].acc, 1.5);
                     EXPECT_EQ(p[0].time, 2.0);
                     EXPECT_EQ(p[1].vel, -2.0);  // no range limit here
                     EXPECT_EQ(p[1].acc, -2.0);
                     EXPECT_EQ(p[1].time, -3.0);
                     EXPECT_EQ(b.block, Task::SelfFollowed);
                     expectEmpty(b.sjoint.task->data.op);
                 },
                 2.0},
        Accepted{"sjoint_non_blocking_with_triggers", sjoint, {List({jointPoint()}), false, twoGroups()},
                 [](const Built& b) {
                     // An explicit false makes the call acceptable in realtime, and with the block
                     // argument at 2 the triggers take place 3.
                     EXPECT_EQ(b.block, Task::NonBlock);
                     expectTwoGroups(b.sjoint.task->data.op);
                 },
                 1.0, true},
        Accepted{"sjoint_as_many_points_as_the_planner_takes", sjoint, {list(497, jointPoint(0.25))},
                 [](const Built& b) {
                     // One point more is refused at argument 1, so this row and its refusal fix
                     // the limit from both sides.
                     ASSERT_EQ(b.sjoint.task->data.points.size(), 497u);
                     EXPECT_EQ(b.sjoint.task->data.points[496].vel, 0.25);
                 }},
        // move_spiral
        Accepted{"spiral_eight_arguments", spiral, spiralArgs(),
                 [](const Built& b) {
                     // Runs with ratio 2 so that the speed check can tell a spiral from the two
                     // spline readers, which do scale.
                     const MoveSpiralTask& s = *b.spiral;
                     EXPECT_EQ(s.center_pose, kPose);
                     EXPECT_EQ(s.target_pose, kPose2);
                     EXPECT_EQ(s.rev, 2.0);
                     EXPECT_EQ(s.axis_length, 0.05);
                     EXPECT_EQ(s.target_radius, 0.03);
                     EXPECT_EQ(s.mode, 0);
                     EXPECT_EQ(s.vel, 0.1);  // not scaled by the ratio
                     EXPECT_EQ(s.acc, 0.5);
                     EXPECT_FALSE(s.use_q_near);
                     EXPECT_FALSE(s.use_tcp);
                     EXPECT_FALSE(s.use_wobj);
                     EXPECT_FALSE(s.defined_acc);
                     EXPECT_EQ(b.block, Task::SelfFollowed);
                 },
                 2.0},
        Accepted{"spiral_mode_0_short_target", spiral, {pose(), List({0.1, 0.2, 0.3}), 2, 0.05, 0.03, 0, 0.1, 0.5},
                 [](const Built& b) { EXPECT_EQ(b.spiral->target_pose, (MovePose{0.1, 0.2, 0.3, 0, 0, 0})); }},
        Accepted{"spiral_mode_truncated_toward_zero", spiral, {pose(), pose2(), 2, 0.05, 0.03, -1.7, 0.1, 0.5},
                 [](const Built& b) { EXPECT_EQ(b.spiral->mode, -1); }},
        Accepted{"spiral_speed_bounds", spiral, {pose(), pose2(), 2, 0.05, 0.03, 1, 5, 0.5},
                 [](const Built& b) {
                     // The upper speed bound is inclusive here as well. Mode 1 needs the full
                     // six-value target: with three values it is refused with number 7, while mode
                     // 0 accepts them and fills the remaining three with zeros.
                     EXPECT_EQ(b.spiral->vel, 5.0);
                     EXPECT_EQ(b.spiral->mode, 1);
                 }},
        Accepted{"spiral_short_q_near_ignored", spiral, spiralArgs({List({0, 0, 0})}),
                 [](const Built& b) { EXPECT_FALSE(b.spiral->use_q_near); }},
        Accepted{"spiral_everything", spiral,
                 spiralArgs({joints(), "gripper", "table", false, List({2, 3, true, 0, 0, 1, 4, true, 0, 0}), true}),
                 [](const Built& b) {
                     // Fills all fourteen places at once, so an argument read from a neighbouring
                     // place would show up in one of these checks. The false at 12 is needed
                     // because the row runs in realtime.
                     const MoveSpiralTask& s = *b.spiral;
                     EXPECT_TRUE(s.use_q_near);
                     EXPECT_EQ(s.q_near, (std::array<double, 6>{0.1, -0.2, 0.3, -0.4, 0.5, -0.6}));
                     EXPECT_TRUE(s.use_tcp);
                     EXPECT_STREQ(s.tool.name, "gripper");
                     EXPECT_EQ(s.tool.centroid[2], 0.05);
                     EXPECT_TRUE(s.use_wobj);
                     EXPECT_STREQ(s.wobj.name, "table");
                     EXPECT_EQ(b.block, Task::NonBlock);
                     EXPECT_EQ(s.op.start_op.type, 2);
                     EXPECT_TRUE(s.defined_acc);
                 },
                 1.0, true},
        Accepted{"spiral_def_acc_at_13_acc_0", spiral,
                 {pose(), pose2(), 2, 0.05, 0.03, 0, 0.1, 0, kNil, "", "", true, true},
                 [](const Built& b) {
                     // As with spline, a boolean in the trigger place, here 13, is the
                     // acceleration flag, and an acceleration of 0 then passes. The same call
                     // without it is refused with number 13.
                     EXPECT_TRUE(b.spiral->defined_acc);
                     EXPECT_EQ(b.spiral->acc, 0.0);
                 }}),
    RefusalName());

// ---- From programs, in a real host ----

struct Outcome : test::ScriptOutcome {
    // The shared pointers keep the tasks alive after the run has ended, so the tests can inspect
    // them at leisure.
    std::vector<std::shared_ptr<Task>> left;  // what the pending slot held after each call
};

// These tests change process-wide state, the joint count and the axis configuration held by the
// FileSystem singleton, so they must not run alongside other tests in the same process that use
// either.
class MoveFunctionsFromPrograms : public test::ScriptLibraryTest {
protected:
    void SetUp() override {
        // exchange sets six joints and hands back the former count in one step, for TearDown to
        // restore. Six matches the joint rows used in the programs.
        joints_ = GlobalValue::s_joint_count.exchange(6);
        EAxisScheme::EAxisSchemeParam param;
        // A default parameter set is enough, since the tests only need the name to be found.
        // "gantry" is deliberately never added: the refusal rows use it as the unknown scheme and
        // the unknown axis.
        FileSystem::getInstance()->getEAxisSchemeConfig()->addEAxisSchemeParam("track", param);
        // Cleared first so that "rail" is the only axis configured, whatever ran before.
        FileSystem::getInstance()->getEAxisConfig()->clearEAxisParam();
        FileSystem::getInstance()->getEAxisConfig()->addEAxisParam("rail", EAxisConfig::EAxisParam{});
    }
    void TearDown() override {
        FileSystem::getInstance()->getEAxisSchemeConfig()->deleteEAxisSchemeParam("track");
        FileSystem::getInstance()->getEAxisConfig()->clearEAxisParam();
        GlobalValue::s_joint_count.store(joints_);
    }

    static Outcome run(const std::string& program) {
        Outcome out;
        test::ScriptRunSetup setup;
        // The setup keeps a plain pointer into `out`, so it must be set before runScript, and
        // `out` has to outlive the run. Without it the left-task checks would see an empty list.
        setup.left = &out.left;
        setup.source = test::ScriptRunSetup::kHostsOwnSource;
        test::runScript(program, setup, out);
        return out;
    }

    // Returns the one task a program left, provided that it succeeded, left exactly one and left
    // it as a T. Otherwise it records a failure and returns null. Callers must still test the
    // pointer with ASSERT_NE, because a failure recorded in here does not stop the calling test.
    template <class T>
    static std::shared_ptr<T> only(const Outcome& out) {
        EXPECT_EQ(out.result, 0) << out.number << " " << out.text;
        // ADD_FAILURE with a return is used because ASSERT macros only work in functions returning
        // void. Leaving here also keeps front() from being called on an empty vector.
        if (out.left.size() != 1) {
            ADD_FAILURE() << out.left.size() << " tasks left";
            return nullptr;
        }
        // The cast gives null for a task of another class, which turns a call that left the wrong
        // kind of move into a test failure.
        auto task = std::dynamic_pointer_cast<T>(out.left.front());
        EXPECT_NE(task, nullptr);
        return task;
    }

    int joints_ = 0;
};

// The check on the returned id happens inside the program: if it is not a number, the Lua assert
// ends the run with an error, and only() then reports the non-zero result.
TEST_F(MoveFunctionsFromPrograms, SplineLeavesItsTaskWithTheIdItReturns) {
    const Outcome out = run(
        "local id = spline({{0.4, 0.1, 0.3, 3.1, 0, -1.2},"
        " {{0.5, 0.2, 0.3, 3.1, 0, -1.2}, {1, 3, true, 0, 0, 's', 1, 4, false, 0, 0, 'f'}}},"
        " 0.2, 1, 0.01, '', '', false)\n"
        "assert(math.type(id) == 'float' or math.type(id) == 'integer')\n"
        "g_id = id");
    const auto task = only<MoveSPLineTask>(out);
    ASSERT_NE(task, nullptr);
    const MoveData& d = task->getData();
    EXPECT_EQ(d.pose_data, (std::vector<MovePose>{kPose, kPose2}));
    ASSERT_EQ(d.point_ops.size(), 2u);
    expectEmpty(d.point_ops[0]);
    expectPointGroups(d.point_ops[1]);
    EXPECT_EQ(d.rad, 0.01);
    EXPECT_EQ(task->block.load(), Task::NonBlock);
}

// Uses the full 499 points in pair form, so the interpreter has to walk that many nested tables in
// one call. The empty string at 4 matters, since without a fourth argument the triggers would not
// be read. The outputs i % 200 + 1 stay within 1 to 200.
TEST_F(MoveFunctionsFromPrograms, ALongPointListBuiltInTheProgramKeepsEveryPoint) {
    const Outcome out = run(
        "local p = {}\n"
        "for i = 1, 499 do\n"
        "  p[i] = {{i / 1000, 0, 0.3, 3.1, 0, 0}, {1, i % 200 + 1, true, 0, 0, '', 0, 1, false, 0, 0, ''}}\n"
        "end\n"
        "spline(p, 0.1, 1, '', '', false)");
    const auto task = only<MoveSPLineTask>(out);
    ASSERT_NE(task, nullptr);
    const MoveData& d = task->getData();
    ASSERT_EQ(d.pose_data.size(), 499u);
    // Lua counts from 1 and the vector from 0, so index 0 holds i = 1, which is 0.001, and index
    // 498 holds i = 499. The values come from a division in the script, hence the comparison with
    // a small tolerance.
    EXPECT_DOUBLE_EQ(d.pose_data[0][0], 0.001);
    EXPECT_DOUBLE_EQ(d.pose_data[498][0], 0.499);
    EXPECT_EQ(d.point_ops[498].start_op.io, 100u);  // 499 % 200 + 1
}

TEST_F(MoveFunctionsFromPrograms, SjointAndSpiralLeaveTheirTasks) {
    // The outer braces are the point list, the next the point, and the innermost its joint row.
    // The block argument follows directly at 2.
    const Outcome joint = run("sjoint({{{0.1, -0.2, 0.3, -0.4, 0.5, -0.6}, 0.5, 1.5, 2}}, false)");
    const auto sj = only<MoveSJointTask>(joint);
    ASSERT_NE(sj, nullptr);
    ASSERT_EQ(sj->getData().points.size(), 1u);
    EXPECT_EQ(sj->getData().points[0].pos[5], -0.6);
    EXPECT_EQ(sj->block.load(), Task::NonBlock);

    // The nil at 9 stands for the absent near joints; without it the tool name would slide into
    // their place.
    const Outcome turn = run("move_spiral({0.4, 0.1, 0.3, 3.1, 0, -1.2}, {0.5, 0.2, 0.3, 3.1, 0, -1.2}, 2, 0.05, 0.03,"
                             " 0, 0.1, 0.5, nil, '', '', false)");
    const auto sp = only<MoveSpiralTask>(turn);
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->center_pose, kPose);
    EXPECT_EQ(sp->rev, 2.0);
}

TEST_F(MoveFunctionsFromPrograms, SchemeAndFixedMovesLeaveTheirTasks) {
    // Names, positions and speeds are parallel lists with one entry per scheme. The refusal rows
    // also use a flat form, with a plain name, one target and one speed.
    const Outcome eaxis = run("move_eaxis({'track'}, {{1.2, 0, 0}}, {0.5}, false)");
    const auto e = only<MoveEAxisTask>(eaxis);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getData().eaxis_scheme_name, std::vector<std::string>{"track"});
    // The target gives three values and the stored pose has six, the rest being 0. Fewer than
    // three is an error: {1, 2} fails at element 1.3.
    EXPECT_EQ(e->getData().eaxis_pos, (std::vector<MovePose>{{1.2, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(e->getData().eaxis_vel, std::vector<double>{0.5});

    const Outcome fixedMove = run("move_fixed('', '', 1, 2000, {1, 3, true, 0, 0, 0, 4, true, 0, 0})");
    const auto f = only<MoveFixedTask>(fixedMove);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getData().timer, 2000);
    EXPECT_EQ(f->getData().op.start_op.io, 3u);
    EXPECT_TRUE(f->getData().defined_acc);
}

// A script thread that runs `call`; the program waits (at most about two
// seconds) for the thread to get past it.
std::string inScriptThread(const std::string& call) {
    // g_past is a global so that both threads see it, and it is set only once the call has
    // returned. If the call raises an error it stays unset, and the loop of 2000 waits of 1 ms
    // keeps the main program running meanwhile, so the thread's error can end it.
    return "threadCreate(function() " + call +
           " g_past = true end)\nfor i = 1, 2000 do if g_past then break end sleep_ms(1) end";
}

// Jogging is the exception among these moves: it is accepted from a script thread, where spline,
// move_eaxis and move_fixed end the program with "Move must in main". It is non-blocking although
// the call gives no block argument.
TEST_F(MoveFunctionsFromPrograms, AnExternalAxisJogsFromAScriptThreadWithoutBlocking) {
    const Outcome out = run(inScriptThread("move_jog_eaxis('rail', -1, 0.2)"));
    const auto jog = only<MoveJogEAxisTask>(out);
    ASSERT_NE(jog, nullptr);
    EXPECT_EQ(jog->name, "rail");
    EXPECT_EQ(jog->jog_direction, -1);
    EXPECT_EQ(jog->vel, 0.2);
    EXPECT_FALSE(jog->b_link);
    EXPECT_EQ(jog->block.load(), Task::NonBlock);
}

// The call is the whole program.
using test::ProgramRefusal;

// Takes the parameter through WithParamInterface because the fixture already derives from a gtest
// Test; TestWithParam would bring in a second Test base.
class MoveFunctionsRefuseFromPrograms : public MoveFunctionsFromPrograms,
                                        public ::testing::WithParamInterface<ProgramRefusal> {};

TEST_P(MoveFunctionsRefuseFromPrograms, EndTheProgramAndLeaveNothing) {
    const ProgramRefusal& c = GetParam();
    const Outcome out = run(c.call);
    test::expectRunRefused(out, c);
    // A refused call must not leave a half-filled task behind, since whatever is in the slot would
    // be there for the owner's line hook to take up.
    EXPECT_TRUE(out.left.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, MoveFunctionsRefuseFromPrograms,
    ::testing::Values(
        ProgramRefusal{"sjoint_speed_deep_inside", "sjoint({{{0, 0, 0, 0, 0, 0}, 'x', 1, 1}})", 1, 0,
                       "bad argument #1 to 'sjoint' (number expected at element 1.2, got string)"},
        ProgramRefusal{"spline_pair_pose_deep_inside", "spline({{5, {}}}, 0.1, 1)", 1, 0,
                       "bad argument #1 to 'spline' (table expected at element 1.1, got number)"},
        ProgramRefusal{"eaxis_target_not_a_table", "move_eaxis({'track'}, {5}, {0.1})", 1, 0,
                       "bad argument #2 to 'move_eaxis' (table expected at element 1, got number)"},
        ProgramRefusal{"eaxis_target_value_missing", "move_eaxis({'track'}, {{1, 2}}, {0.1})", 1, 0,
                       "bad argument #2 to 'move_eaxis' (number expected at element 1.3, got nil)"},
        ProgramRefusal{"eaxis_unconfigured_scheme", "move_eaxis('gantry', {1, 0, 0}, 0.1, false)", -1, 4,
                       "Parameter mismatch"},
        ProgramRefusal{"spline_speed", "spline({}, 6, 1)", -1, 3, "Parameter mismatch"},
        // A point list whose metatable states a negative length.
        ProgramRefusal{"spline_negative_length", "spline(setmetatable({}, {__len = function() return -1 end}), 0.1, 1)",
                       -1, 1, "Parameter mismatch"},
        ProgramRefusal{"sjoint_negative_length", "sjoint(setmetatable({}, {__len = function() return -1 end}))", -1, 1,
                       "Parameter mismatch"},
        ProgramRefusal{"spline_point_trigger_io_with_a_fraction",
                       "spline({{{0, 0, 0, 0, 0, 0}, {1, 1.5, true, 0, 0, '', 0, 1, false, 0, 0, ''}}}, 0.1, 1, '')", -1,
                       -1, "OP parameter error"},
        ProgramRefusal{"spiral_too_few", "move_spiral({}, {}, 1, 1, 1, 0, 0.1)", -1, 1, "Too few parameters"},
        ProgramRefusal{"fixed_too_few", "move_fixed('', '', 1)", -1, 1, "Too few parameters"},
        ProgramRefusal{"fixed_fifth_a_number", "move_fixed('', '', 1, 1, 5)", 1, 0,
                       "bad argument #5 to 'move_fixed' (string expected, got number)"},
        ProgramRefusal{"jog_unknown_axis", "move_jog_eaxis('gantry', 1, 0.1)", -1, 2, "Parameter mismatch"},
        ProgramRefusal{"scheme_move_from_a_script_thread", inScriptThread("move_eaxis('track', {1, 0, 0}, 0.1, false)"),
                       -1, 0, "Move must in main"},
        ProgramRefusal{"spline_from_a_script_thread", inScriptThread("spline({}, 0.1, 1, '', '', false)"), -1, 0,
                       "Move must in main"},
        ProgramRefusal{"fixed_move_from_a_script_thread", inScriptThread("move_fixed('', '', 0, 0)"), -1, 0,
                       "Move must in main"}),
    RefusalName());

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
