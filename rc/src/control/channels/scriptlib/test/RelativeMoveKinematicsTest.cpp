// The tool- and work-object-relative moves and the kinematics functions.
// First the relative moves' argument rules call by call through ValueArgs
// (what a good call writes into the move data, which error number and text
// a bad call raises); then the kinematics functions in a real script host,
// whose calculation tasks a handler of the test runs on the arm's solver.
// Expected poses and joints come from rotations and a DH chain written out
// here, not from the functions under test.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "MoveCell.h"
#include "ReaderRefusal.h"
#include "ScriptTestHost.h"
#include "ValueArgs.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/Safety5in1.h"
#include "control/filesystem/Workcell.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/scriptlib/MoveArgs.h"
#include "control/channels/scriptlib/ScriptFault.h"
#include "control/task/BaseHandler.h"
#include "control/task/RobotService.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/calc/CalKineTask.h"
#include "control/task/calc/PathOffsetCalTask.h"
#include "control/task/calc/PathPoseCalTask.h"
#include "control/task/motion/MoveTasks.h"
#include "kdl/Chain.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace test::reader_tables;
using test::ValueArgs;
using Reader = MoveCall (*)(ScriptArgs&, const MoveScriptEnv&);

// The arm's DH rows, the poses and the solver's joint limits below are built from this one
// constant, so the chain written out here and the solver's chain agree to the last bit.
constexpr double kPi = v::mbl::PI;

// The six numbers of a good relative move. kOffset further down repeats them as the move data must
// hold them, so the two have to be changed together.
Value offset() { return List({0.01, -0.02, 0.03, 0.1, -0.2, 0.3}); }
// One number short of a pose. The one-table moves answer it with the text for too few parameters,
// the two-pose moves with the text for a mismatch, numbered after the pose that is short.
Value five() { return List({0.1, 0.2, 0.3, 0.4, 0.5}); }
// p1 and p2 have the same quarter turn about z and lie 0.2 m apart along the outer y axis. Seen
// from p1 that step runs along its own x axis, so the tool form must give {0.2, 0, 0} and the
// work-object form {0, 0.2, 0}.
Value p1() { return List({0.1, 0, 0, 0, 0, kPi / 2}); }
Value p2() { return List({0.1, 0.2, 0, 0, 0, kPi / 2}); }
// Ten values, five for each trigger. The accepted cases read type 1 and io 3 from the first five
// as start_op, and io 250 and value 7 from the last five as finish_op.
Value twoGroups() { return List({1, 3, true, 0.5, 0.01, 1, 250, 7, 0.0, -0.02}); }

// The cell: one tool "gripper", one work object "table" (name, rpy, xyz;
// the tool's mass and centroid).
const CellNames kCell = test::cellOf({"gripper", {0, 0, 0.3}, {0, 0, 0.15}, 1.5, {0, 0, 0.05}},
                                     {"table", {0, 0, 1.57}, {0.5, 0, 0}});

// The ratio scales the speed the script asks for: 0.2 at a ratio of 0.5 reaches the move data as
// 0.1. With the real-time flag set, a call that would block is refused.
MoveScriptEnv env(double ratio = 1.0, bool realtime = false) { return test::moveEnv(kCell, ratio, realtime); }

// ---- relative moves: refusals ----

using Refusal = ReaderRefusal<Reader>;

// A case's context is a plain bool here, the real-time flag; cases that leave it out run with
// false.
class RelativeMoveRefusal : public ::testing::TestWithParam<Refusal> {};

// The speed ratio stays 1, so the limits of the speed cases apply to the number exactly as the
// case writes it.
TEST_P(RelativeMoveRefusal, RaisesTheCallsErrorNumberAndText) {
    expectRefused<ValueArgs>(GetParam(), env(1.0, GetParam().context));
}

// The error number is not always the argument's position. Speed and radius report one more:
// tcp_move's speed is argument 2 and gives 3. Names, the block flag and trigger tables report
// their own place. A refused acceleration reports the place after the last optional argument that
// was read: tcp_move gives 7 without triggers, 8 after a trigger table and 9 after a table and
// false; the two-pose forms give 9, 10 and 11.
INSTANTIATE_TEST_SUITE_P(
    Calls, RelativeMoveRefusal,
    ::testing::Values(
        // tcp_move, wobj_move
        Refusal{"tcp_two_arguments", readTcpMove, {offset(), 0.1}, 1, kTooFew},
        Refusal{"tcp_five_elements", readTcpMove, {five(), 0.1, 1}, 1, kTooFew},
        Refusal{"tcp_speed_below_floor", readTcpMove, {offset(), 0.000009, 1}, 3, kMismatch},
        Refusal{"tcp_speed_above_5", readTcpMove, {offset(), 5.0001, 1}, 3, kMismatch},
        Refusal{"tcp_negative_radius", readTcpMove, {offset(), 0.1, 1, -0.001}, 5, kMismatch},
        Refusal{"tcp_unknown_tool", readTcpMove, {offset(), 0.1, 1, 0, "nope"}, 5, "Can not find tcp(nope)"},
        Refusal{"wobj_unknown_wobj", readWobjMove, {offset(), 0.1, 1, 0, "nope"}, 5, "Can not find wobj(nope)"},
        Refusal{"wobj_a_tool_name", readWobjMove, {offset(), 0.1, 1, 0, "gripper"}, 5, "Can not find wobj(gripper)"},
        Refusal{"tcp_a_work_object_name", readTcpMove, {offset(), 0.1, 1, 0, "table"}, 5, "Can not find tcp(table)"},
        Refusal{"tcp_blocking_by_default_in_realtime", readTcpMove, {offset(), 0.1, 1}, 6, kBlocking, true},
        Refusal{"wobj_blocking_in_realtime", readWobjMove, {offset(), 0.1, 1, 0, kNil, true}, 6, kBlocking, true},
        Refusal{"tcp_trigger_table_short", readTcpMove, {offset(), 0.1, 1, 0, kNil, true, List({1, 2})}, 7,
                kOpMismatch},
        Refusal{"tcp_acc_0", readTcpMove, {offset(), 0.1, 0}, 7, kMismatch},
        Refusal{"tcp_acc_below_floor_after_triggers", readTcpMove,
                {offset(), 0.1, 0.000009, 0, kNil, true, twoGroups()}, 8, kMismatch},
        Refusal{"tcp_acc_0_after_triggers_and_false", readTcpMove,
                {offset(), 0.1, 0, 0, kNil, true, twoGroups(), false}, 9, kMismatch},
        Refusal{"wobj_acc_0_false_at_7", readWobjMove, {offset(), 0.1, 0, 0, kNil, true, false}, 8, kMismatch},
        // tcp_move_2p, wobj_move_2p
        Refusal{"tcp_2p_three_arguments", readTcpMove2p, {p1(), p2(), 0.1}, 1, kTooFew},
        Refusal{"tcp_2p_short_first_pose", readTcpMove2p, {five(), p2(), 0.1, 1}, 1, kMismatch},
        Refusal{"wobj_2p_short_second_pose", readWobjMove2p, {p1(), five(), 0.1, 1}, 2, kMismatch},
        Refusal{"tcp_2p_speed_above_5", readTcpMove2p, {p1(), p2(), 6, 1}, 4, kMismatch},
        Refusal{"tcp_2p_negative_radius", readTcpMove2p, {p1(), p2(), 0.1, 1, -1}, 6, kMismatch},
        Refusal{"tcp_2p_unknown_tool", readTcpMove2p, {p1(), p2(), 0.1, 1, 0, "nope"}, 6, "Can not find tcp(nope)"},
        Refusal{"wobj_2p_unknown_wobj", readWobjMove2p, {p1(), p2(), 0.1, 1, 0, "", "nope"}, 7,
                "Can not find wobj(nope)"},
        Refusal{"tcp_2p_blocking_in_realtime", readTcpMove2p, {p1(), p2(), 0.1, 1}, 8, kBlocking, true},
        Refusal{"tcp_2p_trigger_table_short", readTcpMove2p, {p1(), p2(), 0.1, 1, 0, "", "", true, List({1})}, 9,
                kOpMismatch},
        Refusal{"tcp_2p_acc_0", readTcpMove2p, {p1(), p2(), 0.1, 0}, 9, kMismatch},
        Refusal{"wobj_2p_acc_0", readWobjMove2p, {p1(), p2(), 0.1, 0}, 9, kMismatch},
        Refusal{"tcp_2p_acc_0_after_triggers", readTcpMove2p, {p1(), p2(), 0.1, 0, 0, "", "", true, twoGroups()},
                10, kMismatch},
        Refusal{"wobj_2p_acc_0_after_triggers_and_false", readWobjMove2p,
                {p1(), p2(), 0.1, 0, 0, "", "", true, twoGroups(), false}, 11, kMismatch}),
    RefusalName());

// ---- relative moves: values of the wrong kind ----

using WrongKind = ReaderWrongKind<Reader>;

// Kept apart from the refusals because these calls raise a TypeFault, which carries a position and
// an element instead of an error number and text.
class RelativeMoveWrongKind : public ::testing::TestWithParam<WrongKind> {};

// The default environment is enough here, as no case of this table depends on the speed ratio or
// the real-time flag.
TEST_P(RelativeMoveWrongKind, RaisesTheArgumentErrorAtItsPosition) {
    expectWrongKind<ValueArgs>(GetParam(), env());
}

// The last two numbers are the argument and the element in it, both counted from 1, with element 0
// for the argument itself: the "z" in third place gives 1, 3. Positions here are the true ones, so
// the two-pose speed is argument 3, although its range error carries the number 4. A numeric
// string such as "0.1" is not converted to a number.
INSTANTIATE_TEST_SUITE_P(
    Calls, RelativeMoveWrongKind,
    ::testing::Values(
        WrongKind{"tcp_offset_not_a_table", readTcpMove, {"o", 0.1, 1}, 1, 0},
        WrongKind{"tcp_offset_element_a_string", readTcpMove, {List({0, 0, "z", 0, 0, 0}), 0.1, 1}, 1, 3},
        WrongKind{"tcp_tool_a_number", readTcpMove, {offset(), 0.1, 1, 0, 5}, 5, 0},
        WrongKind{"wobj_block_a_number", readWobjMove, {offset(), 0.1, 1, 0, kNil, 1}, 6, 0},
        WrongKind{"tcp_2p_second_pose_element_a_string", readTcpMove2p,
                  {p1(), List({0, 0, 0, 0, 0, "r"}), 0.1, 1}, 2, 6},
        WrongKind{"tcp_2p_tool_a_number", readTcpMove2p, {p1(), p2(), 0.1, 1, 0, 3}, 6, 0},
        WrongKind{"wobj_2p_wobj_a_number", readWobjMove2p, {p1(), p2(), 0.1, 1, 0, kNil, 3}, 7, 0},
        WrongKind{"wobj_2p_speed_a_numeric_string", readWobjMove2p, {p1(), p2(), "0.1", 1}, 3, 0}),
    RefusalName());

// ---- relative moves: accepted calls ----

using Accepted = test::ReaderAccepted<Reader, MoveCall>;

// A case carries its own check as a function, because what is worth looking at in the move data
// differs from call to call.
class RelativeMoveAccepted : public ::testing::TestWithParam<Accepted> {};

// Ratio and thread come from the case, so a row can show that the speed is scaled or that a
// non-blocking call passes on the real-time thread.
TEST_P(RelativeMoveAccepted, WritesTheMoveData) {
    expectAccepted<ValueArgs>(GetParam(), env(GetParam().ratio, GetParam().realtime));
}

// For offsets computed from two poses: sine and cosine of a quarter turn leave rounding in the
// last digits, so an exact comparison would fail. Offsets taken straight from the script are
// compared exactly instead.
void expectPose(const MovePose& got, const MovePose& want) {
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << "element " << i + 1;
}

// What a call with just its required arguments leaves behind: it blocks, has no radius, names no
// tool or work object and has no triggers. Target, speed and acceleration are left to the case,
// since they come from the required arguments.
void expectPlain(const MoveCall& c) {
    EXPECT_EQ(c.block, Task::SelfFollowed);
    EXPECT_EQ(c.data.rad, 0.0);
    EXPECT_FALSE(c.data.defined_acc);
    EXPECT_FALSE(c.data.use_tcp);
    EXPECT_FALSE(c.data.use_wobj);
    EXPECT_FALSE(c.data.use_q_near);
    EXPECT_FALSE(c.data.circle);
    EXPECT_EQ(c.data.op.start_op.type, 0);
    EXPECT_EQ(c.data.op.finish_op.type, 0);
}

// The cell gives rotation before position, the move data position before rotation: {0, 0, 0.3} and
// {0, 0, 0.15} must arrive as {0, 0, 0.15, 0, 0, 0.3}. A swap of the two halves would show here.
void expectGripper(const MoveData& d) {
    EXPECT_TRUE(d.use_tcp);
    EXPECT_STREQ(d.tcp.name, "gripper");
    EXPECT_EQ(d.tcp.bias, (std::array<double, 6>{0, 0, 0.15, 0, 0, 0.3}));
    EXPECT_EQ(d.tcp.mass, 1.5);
}

// The same reordering as for the tool: rotation {0, 0, 1.57} and position {0.5, 0, 0} become {0.5,
// 0, 0, 0, 0, 1.57}.
void expectTable(const MoveData& d) {
    EXPECT_TRUE(d.use_wobj);
    EXPECT_STREQ(d.wobj.name, "table");
    EXPECT_EQ(d.wobj.bias, (std::array<double, 6>{0.5, 0, 0, 0, 0, 1.57}));
}

// Must hold the same numbers as offset(), which writes them as a script table.
const MovePose kOffset{0.01, -0.02, 0.03, 0.1, -0.2, 0.3};

// An entry may end with a speed ratio and the real-time flag; without them the call is read at
// ratio 1 on an ordinary thread. An entry that wants the flag has to write the ratio too, hence
// the "1.0, true" endings.
INSTANTIATE_TEST_SUITE_P(
    Calls, RelativeMoveAccepted,
    ::testing::Values(
        Accepted{"tcp_three_arguments", readTcpMove, {offset(), 0.1, 1.2},
                 [](const MoveCall& c) {
                     // Exact comparisons hold because at ratio 1 the three arguments go into the
                     // move data unchanged.
                     expectPlain(c);
                     EXPECT_EQ(c.data.target_pose, kOffset);
                     EXPECT_EQ(c.data.vel, 0.1);
                     EXPECT_EQ(c.data.acc, 1.2);
                 }},
        Accepted{"tcp_speed_times_ratio", readTcpMove, {offset(), 0.2, 1},
                 [](const MoveCall& c) { EXPECT_DOUBLE_EQ(c.data.vel, 0.1); }, 0.5},
        Accepted{"tcp_offset_unbounded_and_first_six_taken", readTcpMove,
                 {List({2, -3, 4, 10, -10, 20, 99}), 5, 1},
                 [](const MoveCall& c) {
                     // The seventh number, 99, is dropped, and neither metres nor radians of the
                     // offset are limited. The speed of 5 is the upper limit itself and still
                     // passes, while 5.0001 is refused in the table above.
                     EXPECT_EQ(c.data.target_pose, (MovePose{2, -3, 4, 10, -10, 20}));
                     EXPECT_EQ(c.data.vel, 5.0);
                 }},
        Accepted{"tcp_boolean_at_the_tool_is_no_block_flag", readTcpMove, {offset(), 0.1, 1, 0.02, true},
                 [](const MoveCall& c) {
                     // Argument 5 is the tool's place. A boolean there names no tool, and it does
                     // not move up to become the block flag either, so the flag counts as absent
                     // and the call blocks. The next case gives false in the same place, where a
                     // mix-up would turn the move into a non-blocking one.
                     EXPECT_FALSE(c.data.use_tcp);
                     EXPECT_EQ(c.block, Task::SelfFollowed);
                     EXPECT_EQ(c.data.rad, 0.02);
                 }},
        Accepted{"tcp_false_at_the_tool_still_blocks", readTcpMove, {offset(), 0.1, 1, 0, false},
                 [](const MoveCall& c) { EXPECT_EQ(c.block, Task::SelfFollowed); }},
        Accepted{"tcp_nil_tool_non_blocking", readTcpMove, {offset(), 0.1, 1, 0, kNil, false},
                 [](const MoveCall& c) {
                     // The nil holds the tool's place, so that false lands at argument 6 and is
                     // read as the block flag.
                     EXPECT_FALSE(c.data.use_tcp);
                     EXPECT_EQ(c.block, Task::NonBlock);
                 }},
        Accepted{"tcp_table_at_the_tool_is_passed_over", readTcpMove, {offset(), 0.1, 1, 0, List({1}), false},
                 [](const MoveCall& c) {
                     // A table at the tool's place is skipped like nil, whereas a number there is
                     // a type error. The case runs on the real-time thread and passes because the
                     // flag after the table asks for no blocking.
                     EXPECT_FALSE(c.data.use_tcp);
                     EXPECT_EQ(c.block, Task::NonBlock);
                 },
                 1.0, true},
        Accepted{"tcp_empty_tool_name_is_none", readTcpMove, {offset(), 0.1, 1, 0, ""},
                 [](const MoveCall& c) { EXPECT_FALSE(c.data.use_tcp); }},
        Accepted{"tcp_named_tool", readTcpMove, {offset(), 0.1, 1, 0, "gripper"},
                 [](const MoveCall& c) {
                     // A single named frame: the tool is filled in and the work object stays
                     // unset.
                     expectGripper(c.data);
                     EXPECT_FALSE(c.data.use_wobj);
                 }},
        Accepted{"wobj_named_work_object", readWobjMove, {offset(), 0.1, 1, 0, "table"},
                 [](const MoveCall& c) {
                     // The fifth argument of wobj_move is looked up among the work objects, so the
                     // name fills wobj and leaves the tool unset.
                     expectTable(c.data);
                     EXPECT_FALSE(c.data.use_tcp);
                     EXPECT_EQ(c.data.target_pose, kOffset);
                 }},
        Accepted{"tcp_triggers_then_configured_acc", readTcpMove,
                 {offset(), 0.1, 0, 0, kNil, true, twoGroups(), true},
                 [](const MoveCall& c) {
                     // An acceleration of 0 is accepted only because of the true after the trigger
                     // table, which sets defined_acc. The refusal table has the same call with
                     // false, and it ends with number 9.
                     EXPECT_TRUE(c.data.defined_acc);
                     EXPECT_EQ(c.data.acc, 0.0);
                     EXPECT_EQ(c.data.op.start_op.type, 1);
                     // io comes from the second value of a group: 3 in the first group, 250 in the
                     // second.
                     EXPECT_EQ(c.data.op.start_op.io, 3u);
                     EXPECT_EQ(c.data.op.finish_op.io, 250u);
                     EXPECT_EQ(c.data.op.finish_op.value, 7.0);
                 }},
        Accepted{"wobj_configured_acc_without_triggers", readWobjMove, {offset(), 0.1, 0, 0, kNil, true, true},
                 [](const MoveCall& c) {
                     // With no trigger table, a boolean at argument 7 is read as the acceleration
                     // flag itself, and the triggers keep their empty type 0.
                     EXPECT_TRUE(c.data.defined_acc);
                     EXPECT_EQ(c.data.op.start_op.type, 0);
                 }},
        Accepted{"tcp_2p_offset_in_the_first_poses_frame", readTcpMove2p, {p1(), p2(), 0.1, 1},
                 [](const MoveCall& c) {
                     // The target is p1's inverse times p2. The outer step (0, 0.2, 0) turned back
                     // by p1's 90 degrees about z becomes (0.2, 0, 0), and equal orientations
                     // leave no rotation.
                     expectPlain(c);
                     expectPose(c.data.target_pose, {0.2, 0, 0, 0, 0, 0});
                 }},
        Accepted{"wobj_2p_offset_along_the_outer_axes", readWobjMove2p, {p1(), p2(), 0.1, 1},
                 [](const MoveCall& c) {
                     // The same two poses, but the step is not turned into p1's frame and stays
                     // (0, 0.2, 0).
                     expectPlain(c);
                     expectPose(c.data.target_pose, {0, 0.2, 0, 0, 0, 0});
                 }},
        Accepted{"tcp_2p_same_pose_no_offset", readTcpMove2p,
                 {List({0.3, 0.1, 0.2, 0.4, -0.3, 1.1}), List({0.3, 0.1, 0.2, 0.4, -0.3, 1.1}), 0.1, 1},
                 [](const MoveCall& c) { expectPose(c.data.target_pose, {0, 0, 0, 0, 0, 0}); }},
        Accepted{"tcp_2p_tool_and_work_object", readTcpMove2p, {p1(), p2(), 0.1, 1, 0.01, "gripper", "table"},
                 [](const MoveCall& c) {
                     // The two-pose forms take both names, tool at 6 and work object at 7, so one
                     // call can fill both frames.
                     expectGripper(c.data);
                     expectTable(c.data);
                     EXPECT_EQ(c.data.rad, 0.01);
                 }},
        Accepted{"wobj_2p_boolean_at_the_tool_then_work_object", readWobjMove2p,
                 {p1(), p2(), 0.1, 1, 0, true, "table", false},
                 [](const MoveCall& c) {
                     // The boolean at 6 is skipped as a tool name and does not shift what follows:
                     // "table" is still read at 7 and the block flag at 8.
                     EXPECT_FALSE(c.data.use_tcp);
                     expectTable(c.data);
                     EXPECT_EQ(c.block, Task::NonBlock);
                 }},
        Accepted{"tcp_2p_non_blocking_in_realtime_with_triggers", readTcpMove2p,
                 {p1(), p2(), 0.1, 1, 0, kNil, kNil, false, twoGroups()},
                 [](const MoveCall& c) {
                     // Two nils keep the places of the names, so false is the block flag and the
                     // trigger table sits at 9. Without that false the real-time thread would
                     // refuse the call with number 8.
                     EXPECT_EQ(c.block, Task::NonBlock);
                     EXPECT_EQ(c.data.op.start_op.io, 3u);
                     EXPECT_FALSE(c.data.defined_acc);
                 },
                 1.0, true}),
    RefusalName());

// ---- a real host: frames and an arm written out here ----

using Pose = std::array<double, 6>;
using Q = std::array<double, 6>;
using namespace std::chrono_literals;

// A 4x4 homogeneous transform that starts as the identity. rot, trans and inverse rely on this:
// they write just the cells they change, and the bottom row stays 0, 0, 0, 1.
struct M4 {
    double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

// The product a b maps a point through b first and then through a, so chains of frames read from
// the outermost frame to the innermost.
M4 mul(const M4& a, const M4& b) {
    M4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // The result starts as the identity; without this reset the diagonal cells would come
            // out one too large.
            r.m[i][j] = 0;
            for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
        }
    return r;
}

// Axis 0, 1 or 2 stands for x, y or z, and i and j are the two axes that follow it in cyclic
// order. For y that gives i = 2 and j = 0, which puts -sin in row z, column x and +sin in row x,
// column z, so one formula gives the right signs for the three axes.
M4 rot(int axis, double t) {
    M4 r;
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    r.m[i][i] = std::cos(t), r.m[i][j] = -std::sin(t), r.m[j][i] = std::sin(t), r.m[j][j] = std::cos(t);
    return r;
}

// A pure shift: the rotation part stays the identity.
M4 trans(double x, double y, double z) {
    M4 r;
    r.m[0][3] = x, r.m[1][3] = y, r.m[2][3] = z;
    return r;
}

// x, y, z, then Rz(rz) Ry(ry) Rx(rx).
M4 frame(const Pose& p) {
    // The factor on the right acts first, so the rotation about x comes before those about y and
    // z, and the shift comes last. Changing the order would give another orientation for the same
    // three angles.
    return mul(trans(p[0], p[1], p[2]), mul(rot(2, p[5]), mul(rot(1, p[4]), rot(0, p[3]))));
}

// Holds for rigid transforms only, where the inverse of the rotation is its transpose. A matrix
// with scale or shear would give a wrong result without any sign of it.
M4 inverse(const M4& a) {
    M4 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[j][i];
    // The new shift is -R^T p and reads the rotation already transposed into r, so this loop has
    // to follow the one above.
    for (int i = 0; i < 3; ++i) r.m[i][3] = -(r.m[i][0] * a.m[0][3] + r.m[i][1] * a.m[1][3] + r.m[i][2] * a.m[2][3]);
    return r;
}

// The largest gap over the twelve cells that carry rotation and position. Frames are compared this
// way and not by their angles, because different angle triples, such as pi and -pi about one axis,
// can describe the same orientation.
double difference(const M4& a, const M4& b) {
    double worst = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) worst = std::max(worst, std::fabs(a.m[i][j] - b.m[i][j]));
    return worst;
}

// Modified DH rows a, alpha, d, theta of a six-axis collaborative arm.
constexpr double kDh[6][4] = {{0.0, 0.0, 0.1625, 0.0},     {0.0, -kPi / 2, 0.1333, -kPi / 2},
                              {0.425, 0.0, 0.0, 0.0},       {0.3922, 0.0, 0.0, -kPi / 2},
                              {0.0, kPi / 2, 0.0997, 0.0},  {0.0, -kPi / 2, 0.0996, 0.0}};

// Link frame RotX(alpha) TransX(a) RotZ(theta + q) TransZ(d).
M4 flange(const Q& q) {
    // Multiplies the link frames from the base outwards. In a row, entry 0 is the shift along x, 1
    // the twist, 2 the shift along z and 3 the angle added to the joint's own; mixing up the
    // columns would still compile.
    M4 f;
    for (int k = 0; k < 6; ++k) {
        const double* r = kDh[k];
        f = mul(f, mul(mul(rot(0, r[1]), trans(r[0], 0, 0)),
                       mul(rot(2, r[3] + q[static_cast<std::size_t>(k)]), trans(0, 0, r[2]))));
    }
    return f;
}

// The solver's arm is built from the same rows as flange(), and it has to use the modified DH
// convention too, or the two would describe different arms. Joints may turn between -2 pi and 2
// pi, so the chain itself does not rule out the postures used below.
v::kdl::Chain buildChain() {
    v::kdl::Chain c;
    for (const auto& r : kDh)
        c.addSegment(v::kdl::Segment(r[0], r[1], r[2], r[3], 0.0, r[0], r[1], r[2], r[3], 0.0,
                                     v::kdl::Segment::DHModified,
                                     v::kdl::Joint(v::kdl::Joint::Revolute, -2 * kPi, 2 * kPi)));
    return c;
}

// What the program keeps with keep(table): the table's numbers (booleans as 1
// and 0).
test::ScriptRecord<std::vector<double>> g_kept;

// The script calls this through a plain C function pointer, so it has no place for state of its
// own and writes to the global g_kept. An argument that is not a table is still recorded, as an
// empty list, which keeps the number of records equal to the number of calls. An inner table
// counts as 0, so for a list of poses only the outer length tells something.
int keep(lua_State* L) {
    std::vector<double> v;
    if (lua_type(L, 1) == LUA_TTABLE) {
        const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, 1));
        for (lua_Integer i = 1; i <= n; ++i) {
            lua_rawgeti(L, 1, i);
            // Booleans are tested first because lua_tonumber gives 0 for them, which would make
            // true and false look alike.
            v.push_back(lua_isboolean(L, -1) ? (lua_toboolean(L, -1) != 0 ? 1.0 : 0.0) : lua_tonumber(L, -1));
            lua_pop(L, 1);
        }
    }
    g_kept.add(std::move(v));
    return 0;
}

std::vector<std::vector<double>> kept() { return g_kept.all(); }

// Seventeen significant digits bring a double back unchanged from its text, so the script computes
// with the same values as the expectations here. The numbers must be finite, since Lua would read
// "inf" as a variable name. An empty range gives "{}".
std::string luaList(const double* v, std::size_t n) {
    std::string out = "{";
    char number[40];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(number, sizeof number, "%.17g", v[i]);
        out += (i ? "," : "") + std::string(number);
    }
    return out + "}";
}
std::string luaList(const Pose& p) { return luaList(p.data(), p.size()); }

// Missing entries become 0 and surplus ones are dropped. A short result could therefore pass as a
// pose, which is why the tests assert a size of 6 before they call this.
Pose poseOf(const std::vector<double>& v) {
    Pose p{};
    for (std::size_t i = 0; i < p.size() && i < v.size(); ++i) p[i] = v[i];
    return p;
}

// The kinematics task's handler: runs each task as the slow cycle would.
class CalcQueue : public test::TaskCatcher {
public:
    CalcQueue() : TaskCatcher({{11, 4}, {11, 72}, {11, 48}, {11, 83}, {11, 73}, {11, 51}}) {}
};

// The tasks are held by shared pointer, so a test can still read their fields after the script has
// ended. solved counts every calculation task that was run, with or without a solution: the
// unreachable pose also counts as 1.
struct Outcome : test::ScriptOutcome {
    std::vector<std::shared_ptr<Task>> left;  // what the pending slot held
    int solved = 0;                            // calculation tasks run
    std::vector<std::shared_ptr<Task>> ran;    // those tasks
};

// Poses are x, y, z and then the angles about x, y and z, as frame() reads them. kTool and kWobj
// have the same rotation and differ in position; SetUp stores them in the cell as kin_probe and
// kin_fixture.
const Pose kTool{0.01, 0.02, 0.15, 0.1, -0.2, 0.5};
const Pose kWobj{0.3, 0.2, 0.1, 0.1, -0.2, 0.5};
// The active tool and user frames are put into the robot model. They are what an empty name must
// give in the pose and force functions, and they differ from the named frames so that a wrong
// choice changes the result.
const Pose kActiveTool{0.0, 0.0, 0.12, 0.0, 0.0, 0.7};
const Pose kActiveUser{0.2, -0.1, 0.05, 0.0, 0.3, -0.4};
// The base of the robot state. It enters the expected forward kinematics even in the case without
// tool and work object.
const Pose kBase{0.1, -0.05, 0.2, 0.02, -0.03, 0.3};
// Six joint angles in radians, used as the first round-trip posture and as the first point of the
// reachability test. kQ writes the same numbers as script text.
const Q kPosture{0.3, -1.2, 1.4, -1.6, -1.5, 0.4};

using rc::control::test::drainErrors;

// The process-wide model and state pointers are aimed at objects this fixture owns, and the cell
// gets two frames of its own. TearDown has to undo both, otherwise later tests would follow
// pointers to destroyed objects or find the frames already there.
class KinematicsHostTest : public test::ScriptLibraryTest {
protected:

    void SetUp() override {
        g_kept.clear();
        // Saved before the first assertion: gtest calls TearDown even when SetUp stops at a fatal
        // failure, and TearDown writes these values back.
        savedModel_ = GlobalValue::s_robot_model.load();
        savedState_ = GlobalValue::s_robot_state.load();
        savedJoints_ = GlobalValue::s_joint_count.load();
        model_ = std::make_unique<RobotModel>();
        // The model only points at the chain; the fixture keeps it alive.
        model_->chain = &chain_;
        RobotModel::CoordinateRecord record;
        record.tool.coordinate.pose = kActiveTool;
        record.userCoordinate().pose = kActiveUser;
        // Tool and user frame go out together in one record, so the model holds both before any
        // script asks for them.
        ASSERT_TRUE(model_->coordinate.publish(record));
        state_ = std::make_unique<RobotState>();
        state_->baseFrameCombined = kBase;
        // The globals are set only once the model and the state have been filled in.
        GlobalValue::s_robot_model = model_.get();
        GlobalValue::s_robot_state = state_.get();
        GlobalValue::s_joint_count = 6;
        // Clears joints, offsets and forces an earlier test may have left, since empty tables in a
        // call fall back on this block.
        StatusSnapshot::s_data_block = DataBlock();
        auto cell = FileSystem::getInstance()->getWorkcell();
        // The cell wants rotation and position as separate arrays, so the last three numbers of a
        // pose go into the first array and the first three into the second.
        double toolRpy[3] = {kTool[3], kTool[4], kTool[5]}, toolXyz[3] = {kTool[0], kTool[1], kTool[2]};
        double userRpy[3] = {kWobj[3], kWobj[4], kWobj[5]}, userXyz[3] = {kWobj[0], kWobj[1], kWobj[2]};
        double centroid[3] = {}, inertia[6] = {};
        // The mass of 0.5 given here comes back in the path tests as the tool mass the tasks
        // carry.
        ASSERT_EQ(0, cell->addTcp("kin_probe", toolRpy, toolXyz, 0.5, centroid, inertia));
        ASSERT_EQ(0, cell->addCoordUser("kin_fixture", userRpy, userXyz));
        queue_ = std::make_shared<CalcQueue>();
        ASSERT_TRUE(test::serveTasks(dispatcher_, {queue_}));
        // Comes last, so that errors reported during the setup are not counted by tests that
        // expect an exact number of records.
        drainErrors();
    }

    // Serving stops first, before the frames and the globals that tasks depend on are taken away.
    void TearDown() override {
        test::stopServing(dispatcher_);
        auto cell = FileSystem::getInstance()->getWorkcell();
        cell->deleteCoordTcp("kin_probe");
        cell->deleteCoordUser("kin_fixture");
        GlobalValue::s_robot_model = savedModel_;
        GlobalValue::s_robot_state = savedState_;
        GlobalValue::s_joint_count = savedJoints_;
        // The controller type is set to 0 rather than to a saved value; the home position test
        // changes it several times.
        GlobalValue::s_controller_type.store(0);
        StatusSnapshot::s_data_block = DataBlock();
        drainErrors();
    }


    // Runs the program on a thread of its own; the test's thread runs every
    // calculation task the handler is given meanwhile.
    // `startLine` sets the main context's start-line marker (a program
    // running forward to a chosen line).
    Outcome run(const std::string& program, const std::string& startLine = std::string()) {
        // The functions below hold references to out and prepared, so they may be used only while
        // runScript is running, which ends before this function returns.
        Outcome out;
        bool prepared = false;
        test::ScriptRunSetup setup;
        // The hook gets events of script threads too, so the marker is set only for a context
        // whose main_state is not 0. prepared limits this to the first such event; writing it at
        // each event would bring the marker back after the host had cleared it.
        setup.hook = [&](lua_State*, lua_Debug*, compiler::rsi_media* media) {
            if (media->main_state != 0 && !prepared) {
                media->start_line_code = startLine;
                prepared = true;
            }
        };
        setup.left = &out.left;
        setup.functions = {{"keep", keep}};
        setup.alongside = [&](compiler::RobotCompiler& host, const std::atomic<bool>& done) {
            test::pollScript(host, done, 20s, false, [&] {
                std::shared_ptr<Task> t;
                // Returning false tells the polling that nothing was waiting this time.
                if (!queue_->take(t)) return false;
                t->run(nullptr);
                // A task that has ended itself, for example with an error, keeps that end. One
                // that simply returned is ended here as finished, so the script call waiting for
                // it can go on.
                if (!t->isEnded()) t->setToEnd(Task::Finished);
                ++out.solved;
                out.ran.push_back(t);
                return true;
            });
        };
        test::runScript(program, setup, out);
        return out;
    }

    // The snapshot as the status publisher leaves it.
    static void publish(const Q& joints, const Pose& toolOffset, const Pose& wobjOffset) {
        // Values are narrowed to float as they are stored, so a test that compares with them must
        // narrow its own numbers the same way: 0.1 as a float is off by about 1.5e-9, more than
        // the 1e-9 allowed for frames.
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        DataBlock& b = StatusSnapshot::s_data_block;
        for (std::size_t j = 0; j < 6; ++j) b.joints[j].position = static_cast<float>(joints[j]);
        for (std::size_t i = 0; i < 6; ++i) {
            b.toolOffset[i] = static_cast<float>(toolOffset[i]);
            b.activeWobjOffset[i] = static_cast<float>(wobjOffset[i]);
        }
    }

    // Declared before model_, which points at it: members are destroyed in reverse order, so the
    // chain outlives the model.
    v::kdl::Chain chain_ = buildChain();
    std::unique_ptr<RobotModel> model_;
    std::unique_ptr<RobotState> state_;
    // Values found in the globals at SetUp; the fixture does not own what these two pointers refer
    // to.
    RobotModel* savedModel_ = nullptr;
    RobotState* savedState_ = nullptr;
    int savedJoints_ = 6;
    std::shared_ptr<TaskDispatcher> dispatcher_;
    std::shared_ptr<CalcQueue> queue_;
};

// ---- refusals in the host ----

using HostRefusal = test::ProgramRefusal;

// Combines the host fixture with a table parameter, so each row gets a fresh model, state and
// queue.
class KinematicsRefusal : public KinematicsHostTest, public ::testing::WithParamInterface<HostRefusal> {};

TEST_P(KinematicsRefusal, EndsTheProgramWithTheCallsError) {
    const HostRefusal& c = GetParam();
    // The call stands on the program's second line, which is why the expected texts begin with
    // "doString:2:". The keep calls around it show how far the program came.
    const Outcome out = run(std::string("keep({1})\n") + c.call + "\nkeep({2})");
    test::expectRunRefused(out, c);
    EXPECT_TRUE(out.left.empty());
    // Only the first keep may have run. Two records would mean the program went on after the
    // refused call.
    EXPECT_EQ(kept().size(), 1u);
}

// Script text for a well-formed pose and for the joints of kPosture, used where a row is about
// some other argument of the call.
const std::string kSix = "{0.4, 0.1, 0.3, 3.1, 0, -1.2}";
const std::string kQ = "{0.3, -1.2, 1.4, -1.6, -1.5, 0.4}";

// After the call come the run's result, the error number and the text. Rows with 1 and 0 are the
// interpreter's argument errors; rows with -1 are errors the functions raise themselves. Element
// 2.4 means the fourth number of the second pose, missing from {0, 0, 0}. The path_offset_cal rows
// fix its forms: 7 arguments are too few, 9 miss the tenth, and 11 and 12 miss what follows, so
// the complete calls have 8, 10 or 13.
INSTANTIATE_TEST_SUITE_P(
    Calls, KinematicsRefusal,
    ::testing::Values(
        HostRefusal{"tcp_move_tool_a_number", "tcp_move({0,0,0,0,0,0}, 0.1, 1, 0, 5)", 1, 0,
                    "bad argument #5 to 'tcp_move' (string expected, got number)"},
        HostRefusal{"wobj_move_unknown_work_object", "wobj_move({0,0,0,0,0,0}, 0.1, 1, 0, 'nope')", -1, 5,
                    "doString:2: Can not find wobj(nope)"},
        HostRefusal{"tcp_move_2p_short_first_pose", "tcp_move_2p({0,0,0,0,0}, {0,0,0,0,0,0}, 0.1, 1)", -1, 1,
                    "doString:2: Parameter mismatch"},
        HostRefusal{"ikine_q_near_of_five", "cal_ikine(" + kSix + ", {0,0,0,0,0}, {}, {})", -1, 1,
                    "doString:2: Parameter mismatch"},
        HostRefusal{"ikine_pose_of_seven", "cal_ikine({0.4,0.1,0.3,3.1,0,-1.2,0}, {}, {}, {})", -1, 1,
                    "Parameter mismatch"},
        HostRefusal{"ikine_tool_of_five", "cal_ikine(" + kSix + ", {}, {0,0,0,0,0}, {})", -1, 1, "Parameter mismatch"},
        HostRefusal{"ikine_wobj_of_seven", "cal_ikine(" + kSix + ", {}, {}, {0,0,0,0,0,0,0})", -1, 1,
                    "Parameter mismatch"},
        HostRefusal{"ikine_without_wobj", "cal_ikine(" + kSix + ", {}, {})", 1, 0,
                    "bad argument #4 to 'cal_ikine' (table expected, got no value)"},
        HostRefusal{"ikine_pose_element_a_string", "cal_ikine({0.4,0.1,'z',3.1,0,-1.2}, {}, {}, {})", 1, 0,
                    "bad argument #1 to 'cal_ikine'"},
        HostRefusal{"fkine_joints_of_seven", "cal_fkine({0,0,0,0,0,0,0}, {}, {})", -1, 1, "Parameter mismatch"},
        HostRefusal{"fkine_wobj_of_five", "cal_fkine(" + kQ + ", {}, {0,0,0,0,0})", -1, 1, "Parameter mismatch"},
        HostRefusal{"fkine_tool_a_string", "cal_fkine(" + kQ + ", 'tool', {})", 1, 0, "bad argument #2 to 'cal_fkine'"},
        // The mend: no solution is an error, not the reference joints.
        HostRefusal{"ikine_out_of_reach", "cal_ikine({5, 0, 0, 0, 0, 0}, {}, {}, {})", -1, 0,
                    "doString:2: Kinematics calculation error"},
        HostRefusal{"pose_coord_one_argument", "get_tcp_pose_coord('')", -1, 1, "doString:2: Too few parameters"},
        HostRefusal{"pose_coord_unknown_tool", "get_tcp_pose_coord('nope', '')", -1, 1,
                    "doString:2: Can not find tool(nope)"},
        HostRefusal{"pose_coord_unknown_wobj", "get_tcp_pose_coord('kin_probe', 'nope')", -1, 2,
                    "doString:2: Can not find wobj(nope)"},
        HostRefusal{"pose_coord_tool_a_number", "get_tcp_pose_coord(1, '')", 1, 0,
                    "bad argument #1 to 'get_tcp_pose_coord' (string expected, got number)"},
        HostRefusal{"arc_two_points", "arc_info_cal(1, {" + kSix + ", " + kSix + "})", -1, 2,
                    "doString:2: Parameter mismatch"},
        HostRefusal{"arc_four_points", "arc_info_cal(2, {" + kSix + ", " + kSix + ", " + kSix + ", " + kSix + "})",
                    -1, 2, "doString:2: Parameter mismatch"},
        HostRefusal{"arc_one_argument", "arc_info_cal(1)", -1, 1, "doString:2: Too few parameters"},
        HostRefusal{"arc_short_pose", "arc_info_cal(1, {" + kSix + ", {0, 0, 0}, " + kSix + "})", 1, 0,
                    "bad argument #2 to 'arc_info_cal' (number expected at element 2.4, got nil)"},
        HostRefusal{"arc_type_a_string", "arc_info_cal('arc', {" + kSix + ", " + kSix + ", " + kSix + "})", 1, 0,
                    "bad argument #1 to 'arc_info_cal' (number expected"},
        HostRefusal{"reach_base_of_five", "reach_check({0,0,0,0,0}, {0,0,0,0,0,0}, {0,0,0,0,0,0}, " + kQ + ", {})",
                    -1, 1, "doString:2: Parameter mismatch"},
        HostRefusal{"reach_wobj_of_seven",
                    "reach_check({0,0,0,0,0,0}, {0,0,0,0,0,0}, {0,0,0,0,0,0,0}, " + kQ + ", {})", -1, 3,
                    "doString:2: Parameter mismatch"},
        HostRefusal{"reach_joints_of_five", "reach_check({0,0,0,0,0,0}, {0,0,0,0,0,0}, {0,0,0,0,0,0}, {0,0,0,0,0}, {})",
                    -1, 4, "doString:2: Parameter mismatch"},
        HostRefusal{"reach_point_not_a_table",
                    "reach_check({0,0,0,0,0,0}, {0,0,0,0,0,0}, {0,0,0,0,0,0}, " + kQ + ", {" + kSix + ", 5})", 1, 0,
                    "bad argument #5 to 'reach_check' (table expected at element 2, got number)"},
        HostRefusal{"reach_from_a_script_thread",
                    "threadCreate(function() reach_check({0,0,0,0,0,0}, {0,0,0,0,0,0}, {0,0,0,0,0,0}, " + kQ +
                        ", {}) end) sleep_ms(2000)",
                    -1, 0, "Move must in main"},
        HostRefusal{"path_pose_five_arguments", "path_pose_cal(0, {}, {0, 0, 1}, '', 0.5)", -1, 1,
                    "doString:2: Too few parameters"},
        HostRefusal{"path_pose_unknown_tool_with_a_seventh", "path_pose_cal(0, {}, {0, 0, 1}, 'nope', 0.5, 0, 0)", -1, 4,
                    "doString:2: Can not find tcp(nope)"},
        HostRefusal{"path_pose_tool_a_number_with_a_seventh", "path_pose_cal(0, {}, {0, 0, 1}, 4, 0.5, 0, 0)", 1, 0,
                    "bad argument #4 to 'path_pose_cal' (string expected, got number)"},
        HostRefusal{"path_pose_short_normal", "path_pose_cal(0, {}, {0, 0}, '', 0.5, 0)", 1, 0,
                    "bad argument #3 to 'path_pose_cal' (number expected at element 3"},
        HostRefusal{"path_pose_point_not_a_table", "path_pose_cal(0, {1}, {0, 0, 1}, '', 0.5, 0)", 1, 0,
                    "bad argument #2 to 'path_pose_cal' (table expected at element 1, got number)"},
        HostRefusal{"waypoints_three_arguments", "path_waypoint_cal(0, {}, 0)", -1, 1, "doString:2: Too few parameters"},
        HostRefusal{"waypoints_line_of_three", "path_waypoint_cal(0, {" + kSix + ", " + kSix + ", " + kSix + "}, 0, {})",
                    -1, 2, "doString:2: Parameter mismatch"},
        HostRefusal{"waypoints_circle_of_two", "path_waypoint_cal(2, {" + kSix + ", " + kSix + "}, 0, {})", -1, 2,
                    "doString:2: Parameter mismatch"},
        HostRefusal{"waypoints_distance_a_string", "path_waypoint_cal(0, {" + kSix + ", " + kSix + "}, 0, {0.1, 'x'})",
                    1, 0, "bad argument #4 to 'path_waypoint_cal' (number expected at element 2"},
        // Tables of a length the script states: refused before any room is
        // made for their elements (the largest path the planner takes).
        HostRefusal{"waypoints_poses_of_raw_length_2_50", "path_waypoint_cal(5, " + test::luaSparseTable() + ", 0, {})",
                    1, 0,
                    "bad argument #2 to 'path_waypoint_cal' (at most 500 elements expected, got 1125899906842624)"},
        HostRefusal{"waypoints_endless_distances",
                    "path_waypoint_cal(0, {" + kSix + ", " + kSix + "}, 0, " + test::kLuaEndlessLength + ")", 1, 0,
                    "bad argument #4 to 'path_waypoint_cal' (at most 500 elements expected, got 9223372036854775807)"},
        HostRefusal{"waypoints_501_distances",
                    "local d = {} for i = 1, 501 do d[i] = 0 end path_waypoint_cal(0, {" + kSix + ", " + kSix +
                        "}, 0, d)",
                    1, 0, "bad argument #4 to 'path_waypoint_cal' (at most 500 elements expected, got 501)"},
        HostRefusal{"path_pose_points_of_raw_length_2_50",
                    "path_pose_cal(0, " + test::luaSparseTable() + ", {0, 0, 1}, '', 0.5, 0)", 1, 0,
                    "bad argument #2 to 'path_pose_cal' (at most 500 elements expected, got 1125899906842624)"},
        HostRefusal{"offset_points_of_raw_length_2_50",
                    "path_offset_cal(0, " + test::luaSparseTable() + ", '', '', {0, 0}, {0, 0}, {0, 0}, 0)", 1, 0,
                    "bad argument #2 to 'path_offset_cal' (at most 500 elements expected, got 1125899906842624)"},
        HostRefusal{"offset_endless_path_types",
                    "path_offset_cal(6, {}, '', '', {0, 0}, {0, 0}, {0, 0}, 0, {}, 0, " +
                        std::string(test::kLuaEndlessLength) + ", {0, 0, 1}, false)",
                    1, 0,
                    "bad argument #11 to 'path_offset_cal' (at most 500 elements expected, got 9223372036854775807)"},
        HostRefusal{"offset_seven_arguments", "path_offset_cal(0, {}, '', '', {0, 0}, {0, 0}, {0, 0})", -1, 1,
                    "doString:2: Too few parameters"},
        HostRefusal{"offset_unknown_wobj", "path_offset_cal(0, {}, 'nope', '', {0, 0}, {0, 0}, {0, 0}, 0, {}, 0)", -1, 3,
                    "doString:2: Can not find wobj(nope)"},
        HostRefusal{"offset_unknown_tool", "path_offset_cal(0, {}, '', 'nope', {0, 0}, {0, 0}, {0, 0}, 0, {}, 0)", -1, 4,
                    "doString:2: Can not find tcp(nope)"},
        HostRefusal{"offset_three_weld_rotations",
                    "path_offset_cal(0, {}, '', '', {0, 0}, {0, 0}, {0, 0}, 0, {0, 0, 0}, 0)", -1, 9,
                    "doString:2: Parameter mismatch"},
        HostRefusal{"offset_nine_arguments", "path_offset_cal(0, {}, '', 'nope', {0, 0}, {0, 0}, {0, 0}, 0, {})", 1, 0,
                    "bad argument #10 to 'path_offset_cal' (number expected, got no value)"},
        HostRefusal{"offset_eleven_arguments",
                    "path_offset_cal(6, {}, '', '', {0, 0}, {0, 0}, {0, 0}, 0, {}, 0, {0})", 1, 0,
                    "bad argument #12 to 'path_offset_cal' (table expected, got no value)"},
        HostRefusal{"offset_twelve_arguments",
                    "path_offset_cal(6, {}, '', '', {0, 0}, {0, 0}, {0, 0}, 0, {}, 0, {0}, {0, 0, 1})", 1, 0,
                    "bad argument #13 to 'path_offset_cal' (boolean expected, got no value)"},
        HostRefusal{"offset_short_pair", "path_offset_cal(0, {}, '', '', {0}, {0, 0}, {0, 0}, 0)", 1, 0,
                    "bad argument #5 to 'path_offset_cal' (number expected at element 2"},
        HostRefusal{"force_without_tool", "get_tcp_force_tool()", -1, 1, "doString:2: Too few parameters"},
        HostRefusal{"force_unknown_tool", "get_tcp_force_tool('nope')", -1, 1, "doString:2: Can not find tcp(nope)"}),
    RefusalName());

// The accepting side of the limit: 500 distances must pass, while the table above refuses 501.
TEST_F(KinematicsHostTest, PathWaypointsTakeAsManyDistancesAsTheLongestPath) {
    // A line 0.6 m along x: the waypoint at distance d lies d along it.
    const Outcome out = run(
        "local d = {} for i = 1, 500 do d[i] = i / 1000 end\n"
        "local w = path_waypoint_cal(0, {{0, 0, 0.3, 3.1, 0, -1.2}, {0.6, 0, 0.3, 3.1, 0, -1.2}}, 0, d)\n"
        "keep({#w}) keep({w[1][1], w[1][2], w[1][3]}) keep({w[500][1], w[500][2], w[500][3]})");
    ASSERT_EQ(out.result, 0) << out.text;
    const std::vector<std::vector<double>> got = kept();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], std::vector<double>{500});
    // Distance i is i / 1000, and the line starts at x = 0, so the first way-point lies at x =
    // 0.001 and the last at 0.5, with y and z unchanged.
    const double first[] = {0.001, 0, 0.3}, last[] = {0.5, 0, 0.3};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(got[1][k], first[k], 1e-9) << k;
        EXPECT_NEAR(got[2][k], last[k], 1e-9) << k;
    }
}

TEST_F(KinematicsHostTest, AnUnreachablePoseRaisesTheTasksErrorRecordToo) {
    const Outcome out = run("cal_ikine({5, 0, 0, 0, 0, 0}, {}, {}, {})");
    EXPECT_EQ(out.result, -1);
    // One task was run, so the arguments were accepted and it was the solver that found no
    // solution: 5 m is far beyond an arm whose two long links measure 0.425 and 0.3922 m.
    EXPECT_EQ(out.solved, 1);
    const std::vector<RCError> errors = drainErrors();
    // Exactly one record: the failure must not be reported a second time when the script call
    // raises its own error.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(std::string(errors[0].message).find("Kinematics calculation error"), std::string::npos);
}

// ---- relative moves in the host ----

TEST_F(KinematicsHostTest, RelativeMovesLeaveTheirTaskWithTheOffsetAndReturnItsId) {
    // Two moves take the offset as given and two compute it from a pair of poses, so both ways are
    // seen to reach the task. The third argument pair of names in the second call is empty, which
    // selects no frame.
    const Outcome out = run(
        "keep({tcp_move({0.01, 0, 0, 0, 0, 0.1}, 0.1, 1)})\n"
        "keep({tcp_move_2p({0.1, 0, 0, 0, 0, math.pi / 2}, {0.1, 0.2, 0, 0, 0, math.pi / 2}, 0.2, 1, 0, '', '', false)})\n"
        "keep({wobj_move_2p({0.1, 0, 0, 0, 0, math.pi / 2}, {0.1, 0.2, 0, 0, 0, math.pi / 2}, 0.2, 1)})\n"
        "keep({wobj_move({0, 0, 0.05, 0, 0, 0}, 0.1, 1, 0, 'kin_fixture')})");
    ASSERT_EQ(out.result, 0) << out.text;
    // The move tasks are found in the pending slot in the order of the calls, which is what lets
    // the loop pair them with the expectations and the returned ids by index.
    ASSERT_EQ(out.left.size(), 4u);
    const std::vector<std::vector<double>> ids = kept();
    ASSERT_EQ(ids.size(), 4u);
    struct Expect {
        bool tool;  // MoveTcpTask, else MoveWobjTask
        Pose offset;
        Task::BlockType block;
        bool useWobj;
    } const expected[] = {
        {true, {0.01, 0, 0, 0, 0, 0.1}, Task::SelfFollowed, false},
        {true, {0.2, 0, 0, 0, 0, 0}, Task::NonBlock, false},
        {false, {0, 0.2, 0, 0, 0, 0}, Task::SelfFollowed, false},
        {false, {0, 0, 0.05, 0, 0, 0}, Task::SelfFollowed, true},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const std::shared_ptr<Task>& t = out.left[i];
        const MoveData* d = nullptr;
        if (expected[i].tool) {
            // The task's type is the only thing that tells a tool-relative from a
            // work-object-relative move, as both carry the same kind of move data.
            auto* m = dynamic_cast<MoveTcpTask*>(t.get());
            ASSERT_NE(m, nullptr);
            d = &m->data;
        } else {
            auto* m = dynamic_cast<MoveWobjTask*>(t.get());
            ASSERT_NE(m, nullptr);
            d = &m->data;
        }
        for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(d->target_pose[k], expected[i].offset[k], 1e-12) << k;
        EXPECT_EQ(t->block.load(), expected[i].block);
        EXPECT_EQ(d->use_wobj, expected[i].useWobj);
        ASSERT_EQ(ids[i].size(), 1u);
        // The id has passed through the script as a number and was kept as a double, so it is
        // turned back before the comparison.
        EXPECT_EQ(static_cast<unsigned>(ids[i][0]), t->getId());
    }
    EXPECT_STREQ(dynamic_cast<MoveWobjTask*>(out.left[3].get())->data.wobj.name, "kin_fixture");
}

// ---- forward and inverse kinematics ----

// Forward against the DH chain written out here (W^-1 B F T with the base
// of the robot state), then inverse from a nearby reference back to the
// posture; with empty tables the snapshot's joints and offsets stand in.
TEST_F(KinematicsHostTest, ForwardAndInverseRoundTripAgainstTheChain) {
    // tool and wobj are the frames the result must reflect; fromSnapshot decides whether they
    // reach the functions as arguments or through the status snapshot with empty tables in the
    // call.
    struct Case {
        const char* name;
        Q q;
        Pose tool, wobj;
        bool fromSnapshot;
    } const cases[] = {
        {"explicit frames", kPosture, kTool, kWobj, false},
        {"no frames", {-0.5, -1.0, 1.0, -1.2, 1.3, -0.7}, Pose{}, Pose{}, false},
        {"snapshot frames and joints", {0.1, -0.9, 1.1, -1.9, -1.2, 0.8}, kTool, kWobj, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_kept.clear();
        Q reference = c.q;
        // An arm like this reaches a pose in several postures. A reference 0.03 rad away from the
        // wanted joints makes the wanted posture the nearest one, so the inverse has to return it
        // and not another valid solution.
        for (double& v : reference) v += 0.03;
        std::string program;
        if (c.fromSnapshot) {
            // Single precision in the snapshot: the expected frames use the
            // same values; the joints given stay double.
            publish(c.q, c.tool, c.wobj);
            // The forward call still gets its joints, but the inverse call gets four-part input
            // with empty tables, so the snapshot must supply the reference joints as well as both
            // frames.
            program = "local p = cal_fkine(" + luaList(c.q.data(), 6) + ", {}, {}) keep(p)\n"
                      "keep(cal_ikine(p, {}, {}, {}))";
        } else {
            program = "local p = cal_fkine(" + luaList(c.q.data(), 6) + ", " + luaList(c.tool) + ", " +
                      luaList(c.wobj) + ") keep(p)\n" + "keep(cal_ikine(p, " + luaList(reference.data(), 6) +
                      ", " + luaList(c.tool) + ", " + luaList(c.wobj) + "))";
        }
        const Outcome out = run(program);
        ASSERT_EQ(out.result, 0) << out.text;
        // One task for the forward and one for the inverse call; both have to go through the
        // handler.
        EXPECT_EQ(out.solved, 2);
        const auto results = kept();
        ASSERT_EQ(results.size(), 2u);
        ASSERT_EQ(results[0].size(), 6u);
        ASSERT_EQ(results[1].size(), 6u);
        const Q& q = c.q;
        Pose tool = c.tool, wobj = c.wobj;
        if (c.fromSnapshot) {
            // Repeats the narrowing done in publish(), so that the expected frame is built from
            // the same numbers the functions read.
            for (double& v : tool) v = static_cast<float>(v);
            for (double& v : wobj) v = static_cast<float>(v);
        }
        // Read from left to right: from the work object to the world, to the arm's base, through
        // the joints to the flange, and on to the tool tip.
        const M4 expected = mul(mul(inverse(frame(wobj)), frame(kBase)), mul(flange(q), frame(tool)));
        EXPECT_LT(difference(frame(poseOf(results[0])), expected), 1e-9);
        // Joints are compared directly, not as a frame, since another posture with the same pose
        // would be a wrong answer here.
        for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(results[1][j], q[j], 1e-6) << "joint " << j + 1;
    }
    EXPECT_TRUE(drainErrors().empty());
}

// ---- the current pose in chosen frames ----

// W^-1 F T of the flange world pose F: the work object given in the world,
// the tool on the flange; the empty names take the model's active frames,
// "base" the robot state's base.
TEST_F(KinematicsHostTest, PoseCoordExpressesTheFlangeInTheChosenToolAndWorkObject) {
    const Pose flangeWorld{0.35, -0.2, 0.45, 2.9, 0.1, -0.6};
    {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        for (std::size_t i = 0; i < 6; ++i)
            StatusSnapshot::s_data_block.flangePoseWorld[i] = static_cast<float>(flangeWorld[i]);
    }
    // A copy narrowed to float, matching what the snapshot now holds.
    Pose f = flangeWorld;
    for (double& v : f) v = static_cast<float>(v);
    // The cell's "base" frame; its own pose is not the one used.
    auto cell = FileSystem::getInstance()->getWorkcell();
    double baseRpy[3] = {0.0, 0.0, 1.0}, baseXyz[3] = {0.5, 0.0, 0.0};
    // The frame is added only if the cell lacks it and is deleted at the end only if it was added,
    // so a "base" that already belongs to the cell survives the test.
    const bool addedBase = !cell->findCoordUser("base");
    if (addedBase) { ASSERT_EQ(0, cell->addFrame("base", "world", baseRpy, baseXyz)); }
    struct Case {
        const char* call;
        Pose tool, wobj;
    } const cases[] = {
        {"get_tcp_pose_coord('kin_probe', 'kin_fixture')", kTool, kWobj},
        {"get_tcp_pose_coord('', '')", kActiveTool, kActiveUser},
        {"get_tcp_pose_coord('', 'base')", kActiveTool, kBase},
        {"get_tcp_pose_coord('kin_probe', '')", kTool, kActiveUser},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        g_kept.clear();
        const Outcome out = run(std::string("keep(") + c.call + ")");
        ASSERT_EQ(out.result, 0) << out.text;
        const auto results = kept();
        ASSERT_EQ(results.size(), 1u);
        ASSERT_EQ(results[0].size(), 6u);
        // The snapshot already gives the flange in the world, so the robot's base is not applied
        // again; kBase appears only where "base" is chosen as the work object.
        const M4 expected = mul(mul(inverse(frame(c.wobj)), frame(f)), frame(c.tool));
        EXPECT_LT(difference(frame(poseOf(results[0])), expected), 1e-9);
    }
    if (addedBase) cell->deleteFrame("base");
}

// ---- the force at a chosen tool ----

// The tool frame T = (R, p) on the flange; the force seen at the tool is
// f' = R^T f, m' = R^T m + (-R^T p) x (R^T f), written out here.
TEST_F(KinematicsHostTest, ForceToolCarriesTheTcpForceToTheTool) {
    const Pose force{12.0, -3.0, 25.0, 0.4, 1.5, -0.8};
    {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        for (std::size_t i = 0; i < 6; ++i) StatusSnapshot::s_data_block.tcpForce[i] = static_cast<float>(force[i]);
    }
    // Works out the expected force from the frame definition. With the active tool, p = (0, 0,
    // 0.12) and a turn about z only, q becomes (0, 0, -0.12), so the moment about x gains 0.12
    // times the turned force along y.
    auto expectedAt = [&](const Pose& tool) {
        const M4 t = frame(tool);
        double r[3][3], p[3];
        for (int i = 0; i < 3; ++i) {
            p[i] = t.m[i][3];
            for (int j = 0; j < 3; ++j) r[i][j] = t.m[i][j];
        }
        double f[3] = {}, m[3] = {}, q[3] = {};
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) {
                // The index order r[k][i] applies the transpose, which takes a vector from flange
                // axes to tool axes; r[i][k] would turn it the other way.
                f[i] += r[k][i] * static_cast<float>(force[static_cast<std::size_t>(k)]);
                m[i] += r[k][i] * static_cast<float>(force[static_cast<std::size_t>(k) + 3]);
                q[i] -= r[k][i] * p[k];
            }
        // The moment gets the cross product of q and the force that has already been turned, so
        // both factors are in tool axes.
        return Pose{f[0], f[1], f[2], m[0] + q[1] * f[2] - q[2] * f[1], m[1] + q[2] * f[0] - q[0] * f[2],
                    m[2] + q[0] * f[1] - q[1] * f[0]};
    };
    struct Case {
        const char* call;
        Pose tool;
    } const cases[] = {
        {"get_tcp_force_tool('kin_probe')", kTool},
        {"get_tcp_force_tool('')", kActiveTool},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        g_kept.clear();
        const Outcome out = run(std::string("keep(") + c.call + ")");
        ASSERT_EQ(out.result, 0) << out.text;
        const auto results = kept();
        ASSERT_EQ(results.size(), 1u);
        ASSERT_EQ(results[0].size(), 6u);
        const Pose want = expectedAt(c.tool);
        for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(results[0][i], want[i], 1e-9) << i;
    }
}

// ---- arc information ----

TEST_F(KinematicsHostTest, ArcInfoAnswersTheTasksResultWhateverItsEnd) {
    // Three points at 0, 90 and 180 degrees on a circle of radius 0.1 m about the origin.
    const std::string half = "{{0.1, 0, 0, 0, 0, 0}, {0, 0.1, 0, 0, 0, 0}, {-0.1, 0, 0, 0, 0, 0}}";
    const Outcome out = run("keep(arc_info_cal(1, " + half + "))\n"
                            "keep(arc_info_cal(1.7, " + half + "))\n"
                            "keep(arc_info_cal(3, " + half + "))");
    ASSERT_EQ(out.result, 0) << out.text;
    // Type 3 is counted as well: the script function lets it through, and it is the task that
    // turns it down.
    EXPECT_EQ(out.solved, 3);
    const auto results = kept();
    ASSERT_EQ(results.size(), 3u);
    // A half circle of 0.1 m about the origin; 1.7 is taken as 1.
    for (std::size_t k = 0; k < 2; ++k) {
        ASSERT_EQ(results[k].size(), 5u);
        // Arc length first, pi times 0.1 or about 0.314, then the radius 0.1 and the centre at the
        // origin.
        const double want[5] = {kPi * 0.1, 0.1, 0, 0, 0};
        for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(results[k][i], want[i], 1e-9) << k << " " << i;
    }
    // Type 3: the first point's position, and the task's error record.
    EXPECT_EQ(results[2], (std::vector<double>{0, 0, 0.1, 0, 0}));
    EXPECT_EQ(drainErrors().size(), 1u);
}

// ---- path poses ----

// A line along x with the work plane's normal up: a work angle of 90
// degrees and no travel angle put the tool z-axis straight down at both
// poses, which keep their positions. Six arguments never look at the tool
// name; a seventh makes the task carry the named tool.
TEST_F(KinematicsHostTest, PathPoseTurnsTheTaughtPosesOntoTheTorchAndCarriesTheTool) {
    const std::string points = "{{0.4, 0, 0.2, 3.0, 0.1, 0.2}, {0.5, 0, 0.2, 2.9, -0.1, 0.3}}";
    // Each call returns both poses and the script keeps one of them, hence two equal calls for the
    // first two records. In the third call the trailing nil is enough to count as a seventh
    // argument, so its tool name is looked up; 'nope' in the calls before it raises no error.
    const Outcome out = run("keep(path_pose_cal(0, " + points + ", {0, 0, 1}, 'nope', math.pi / 2, 0)[1])\n" +
                            "keep(path_pose_cal(0, " + points + ", {0, 0, 1}, 'nope', math.pi / 2, 0)[2])\n" +
                            "keep(path_pose_cal(0, " + points + ", {0, 0, 1}, 'kin_probe', math.pi / 2, 0, nil)[1])\n" +
                            "keep(path_pose_cal(2, " + points + ", {0, 0, 1}, '', 0, 0))");
    ASSERT_EQ(out.result, 0) << out.text;
    ASSERT_EQ(out.ran.size(), 4u);
    const auto results = kept();
    ASSERT_EQ(results.size(), 4u);
    const Pose taught[2] = {{0.4, 0, 0.2, 3.0, 0.1, 0.2}, {0.5, 0, 0.2, 2.9, -0.1, 0.3}};
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(results[k].size(), 6u);
        const M4 f = frame(poseOf(results[k]));
        // Records 0 and 2 hold the first pose of their call and record 1 the second.
        const Pose& p = taught[k == 1 ? 1 : 0];
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(f.m[i][3], p[static_cast<std::size_t>(i)], 1e-12);
            // The third column of the rotation is the tool's z axis in the outer frame. (0, 0, -1)
            // is straight down, whatever the turn about that axis, which the test leaves open.
            EXPECT_NEAR(f.m[i][2], i == 2 ? -1.0 : 0.0, 1e-9);
        }
    }
    // An invalid type answers the taught poses (keep sees the outer table's
    // two entries) and the task's error record tells why.
    EXPECT_EQ(results[3].size(), 2u);
    // ran follows the order of the calls: entry 0 had six arguments, entry 2 had seven.
    auto* plain = dynamic_cast<PathPoseCalTask*>(out.ran[0].get());
    auto* named = dynamic_cast<PathPoseCalTask*>(out.ran[2].get());
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(named, nullptr);
    EXPECT_FALSE(plain->use_tcp);
    EXPECT_TRUE(named->use_tcp);
    EXPECT_STREQ(named->tcp_name.data(), "kin_probe");
    // An exact match, as the frame stored in the cell reaches the task without any calculation.
    EXPECT_EQ(named->tcp_bias, kTool);
    EXPECT_EQ(named->tcp_mass, 0.5);
    // Only the call with type 2 leaves a record, so the three valid calls raised nothing.
    EXPECT_EQ(drainErrors().size(), 1u);
}

// ---- way-points ----

// Along a line of 0.2 m in x: the poses at 0 and 0.15 m, keeping the first
// pose's orientation in mode 1. Type 5 passes the script's check and the
// task answers the taught poses.
TEST_F(KinematicsHostTest, WaypointsAreThePosesAtTheDistancesAlongThePath) {
    const std::string line = "{{0.4, 0, 0.2, 3.0, 0.1, 0.2}, {0.6, 0, 0.2, 2.0, 0.3, 0.1}}";
    // The mode 1.9 is cut to 1 and not rounded to 2.
    const Outcome out = run("local w = path_waypoint_cal(0, " + line + ", 1.9, {0, 0.15}) keep(w[1]) keep(w[2])\n" +
                            "keep(path_waypoint_cal(5, " + line + ", 0, {0.1}))");
    ASSERT_EQ(out.result, 0) << out.text;
    const auto results = kept();
    ASSERT_EQ(results.size(), 3u);
    const Pose first{0.4, 0, 0.2, 3.0, 0.1, 0.2};
    const double xs[2] = {0.4, 0.55};
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(results[k].size(), 6u);
        const M4 got = frame(poseOf(results[k]));
        M4 want = frame(first);
        // Only x moves, 0.4 + 0.15 = 0.55. The rest of the first pose stays, so an orientation
        // blended towards the second taught pose would fail.
        want.m[0][3] = xs[k];
        EXPECT_LT(difference(got, want), 1e-9);
    }
    // keep sees the outer table: the two taught poses came back, not a single way-point for the
    // one distance given.
    EXPECT_EQ(results[2].size(), 2u);
    EXPECT_EQ(drainErrors().size(), 1u);
}

// ---- offset passes ----

// A line of 0.1 m along x taught with the torch down, shortened by 0.01 and
// 0.02 m; with eight arguments the names are not looked at. The long form
// carries the chain's fields and the named work object and tool (the pass
// itself is the task's, tested with it).
TEST_F(KinematicsHostTest, PathOffsetTakesItsFormsFromTheArgumentCount) {
    const std::string line = "{{0, 0, 0.1, math.pi, 0, 0.2}, {0.1, 0, 0.1, math.pi, 0, 0.3}}";
    // Three points make two segments, matching the two path types the long call passes.
    const std::string corner = "{{0, 0, 0, math.pi, 0, 0}, {0.1, 0, 0, math.pi, 0, 0.3}, {0.1, 0.1, 0, math.pi, 0, 0.6}}";
    const Outcome out = run(
        "local p = path_offset_cal(0, " + line + ", 'nope', 'nope', {0, 0}, {0.01, 0.02}, {0, 0}, 0) keep(p[1]) keep(p[2])\n" +
        "local c = path_offset_cal(6, " + corner + ", 'kin_fixture', 'kin_probe', {0.01, 0}, {0, 0}, {0, 0}, 0, {0.1}, 0.002," +
        " {0, 0.7}, {0, 0, 1}, false) keep(c[2])");
    ASSERT_EQ(out.result, 0) << out.text;
    const auto results = kept();
    ASSERT_EQ(results.size(), 3u);
    // The ends move towards each other: the start from 0 to 0.01 and the end from 0.1 to 0.08,
    // while y and z stay as taught.
    EXPECT_NEAR(results[0][0], 0.01, 1e-12);
    EXPECT_NEAR(results[1][0], 0.08, 1e-12);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_NEAR(results[k][1], 0.0, 1e-12);
        EXPECT_NEAR(results[k][2], 0.1, 1e-12);
    }
    ASSERT_EQ(out.ran.size(), 2u);
    auto* plain = dynamic_cast<PathOffsetCalTask*>(out.ran[0].get());
    auto* chain = dynamic_cast<PathOffsetCalTask*>(out.ran[1].get());
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(chain, nullptr);
    // The short call passed 'nope' for both names and was accepted, so neither was looked up and
    // the task carries no frame.
    EXPECT_FALSE(plain->use_wobj);
    EXPECT_FALSE(plain->use_tcp);
    EXPECT_TRUE(chain->use_wobj);
    EXPECT_STREQ(chain->wobj_name.data(), "kin_fixture");
    EXPECT_EQ(chain->wobj_bias, kWobj);
    EXPECT_TRUE(chain->use_tcp);
    EXPECT_EQ(chain->tcp_bias, kTool);
    EXPECT_EQ(chain->tcp_load[0], 0.5);
    EXPECT_EQ(chain->weld_rotation, (PathOffsetCalTask::Pair{0.1, 0.0}));  // the missing one 0
    EXPECT_EQ(chain->tool_z_offset, 0.002);
    EXPECT_EQ(chain->path_type_list, (std::vector<std::int32_t>{0, 0}));  // 0.7 truncated
    EXPECT_EQ(chain->plane_normals, (std::array<double, 3>{0, 0, 1}));
    EXPECT_FALSE(chain->average_height);
    // The handler does not overwrite the end of a task that ended by itself, so this also shows
    // that the pass did not end with an error.
    EXPECT_EQ(chain->getTaskState(), Task::Finished);
    EXPECT_EQ(results[2].size(), 6u);
}

// ---- reachability ----

// Points made by the chain written out here from three nearby postures:
// reached one after the other from a nearby reference, with the call's base,
// tool and work object. Without frames, a flange straight above the base
// axis puts the wrist centre inside the shoulder offset, which the closed
// form reports as out of the workspace (kind 4); the points after it are not
// solved. A posture beyond a joint limit in force fails with kind 0.
TEST_F(KinematicsHostTest, ReachCheckSolvesThePointsInOrderAndNamesTheFirstThatFails) {
    // Wide limits for the whole joint array first, so that the first run cannot fail on a limit;
    // one of them is narrowed later for the second run.
    for (std::size_t j = 0; j < RobotModel::kMaxJoints; ++j) {
        model_->jointPosMax[j] = 2 * kPi;
        model_->jointPosMin[j] = -2 * kPi;
    }
    // The three postures lie 0.05 rad apart in each joint, so a point is close to the solution of
    // the one before it.
    const Q q1 = kPosture;
    const Q q2{0.35, -1.15, 1.35, -1.55, -1.45, 0.45};
    const Q q3{0.4, -1.1, 1.3, -1.5, -1.4, 0.5};
    // x, y, z, rx, ry, rz (R = Rz Ry Rx) of a frame whose pitch is well inside +-90 degrees.
    auto poseOfFrame = [](const M4& m) {
        // The inverse of frame() for one matrix. The pitch is taken from the first column; near
        // +-90 degrees the other two angles could no longer be told apart.
        Pose p{m.m[0][3], m.m[1][3], m.m[2][3], 0, 0, 0};
        p[4] = std::atan2(-m.m[2][0], std::hypot(m.m[0][0], m.m[1][0]));
        p[3] = std::atan2(m.m[2][1], m.m[2][2]);
        p[5] = std::atan2(m.m[1][0], m.m[0][0]);
        // Building the frame again from the angles checks this conversion, so that an error in it
        // is not mistaken for one in reach_check.
        EXPECT_LT(difference(frame(p), m), 1e-12);
        return p;
    };
    // The pose of the tool tip in the work object for given joints. The base is passed to
    // reach_check as an argument, and it has to be the same kBase.
    auto tcpIn = [&](const Q& q) {
        return luaList(poseOfFrame(mul(mul(inverse(frame(kWobj)), frame(kBase)), mul(flange(q), frame(kTool)))));
    };
    // For the call with zero frames: the flange pose in the arm's own base, without kBase.
    auto bare = [&](const Q& q) { return luaList(poseOfFrame(flange(q))); };
    Q reference = q1;
    // Starts 0.02 rad below the first posture, close enough for the solver to choose that posture
    // among the possible ones.
    for (double& v : reference) v -= 0.02;
    const std::string ref = luaList(reference.data(), 6);
    const std::string frames = luaList(kBase) + ", " + luaList(kTool) + ", " + luaList(kWobj) + ", " + ref;
    const std::string none = "{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, " + ref;
    const std::string program =
        "keep(reach_check(" + frames + ", {" + tcpIn(q1) + ", " + tcpIn(q2) + ", " + tcpIn(q3) + "}))\n" +
        "keep(reach_check(" + none + ", {" + bare(q1) + ", {0, 0, 0.5, math.pi, 0, 0}, " + bare(q2) + "}))\n" +
        "keep(reach_check(" + frames + ", {}))";
    Outcome out = run(program);
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(out.solved, 3);
    // A result is success, the number of the failing point counted from 1, and the kind of
    // failure. In the second call the first point is solved and the second fails with kind 4. The
    // empty list of the third call succeeds, and it still takes a task.
    EXPECT_EQ(kept(), (std::vector<std::vector<double>>{{1, 0, 0}, {0, 2, 4}, {1, 0, 0}}));

    // Without this the next comparison would also see the three records of the first run.
    g_kept.clear();
    // The limit becomes 0.45 - 0.01 = 0.44: q1 with 0.4 passes and q2 with 0.45 does not. q3 with
    // 0.5 would fail too, but only the first failure is reported.
    model_->jointPosMax[5] = q2[5] - 0.01;  // q1 stays inside, q2 does not
    out = run("keep(reach_check(" + frames + ", {" + tcpIn(q1) + ", " + tcpIn(q2) + ", " + tcpIn(q3) + "}))");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(kept(), (std::vector<std::vector<double>>{{0, 2, 0}}));
    // An unreachable point is an answer of reach_check, not an error: the runs with failing points
    // leave no record behind.
    EXPECT_TRUE(drainErrors().empty());
}

// ---- running forward to a start line ----

// While the program runs forward to its start line the functions that hand
// over a task read nothing, submit nothing and return nothing; the ones
// that compute in place still answer.
TEST_F(KinematicsHostTest, RunningForwardToTheStartLineTheTaskFunctionsDoNothing) {
    // select('#', ...) counts the returned values, so 0 means none at all, where a returned nil
    // would count as 1. The arguments are missing or of the wrong kind in most of these calls; had
    // they been read, the program would have ended with an error.
    const Outcome out = run(
        "keep({select('#', cal_fkine({}, {}, {}))})\n"
        "keep({select('#', cal_ikine(1, 2, 3, 4))})\n"
        "keep({select('#', arc_info_cal())})\n"
        "keep({select('#', path_pose_cal())})\n"
        "keep({select('#', path_waypoint_cal())})\n"
        "keep({select('#', path_offset_cal())})\n"
        "keep({select('#', reach_check())})\n"
        "keep({select('#', tcp_move_2p())})\n"
        "keep({select('#', get_home_position())})",
        "B");
    ASSERT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(out.solved, 0);
    // No move was handed over either, although the program calls tcp_move_2p.
    EXPECT_TRUE(out.left.empty());
    EXPECT_EQ(kept(), (std::vector<std::vector<double>>{{0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {1}}));
}

// ---- home position ----

TEST_F(KinematicsHostTest, HomePositionFollowsTheControllerGeneration) {
    const std::shared_ptr<ProjectSetting> setting = FileSystem::getInstance()->getProjectSetting();
    ASSERT_NE(setting, nullptr);
    // The file system object is shared by the tests of the process, so the stored point is kept
    // and written back.
    const std::vector<double> saved = setting->getInitPoint();
    setting->setInitPoint({0.1, -1.2, 1.3, -0.4, 1.5, -0.6, 0.7});
    GlobalValue::s_controller_type.store(0);
    Outcome out = run("keep(get_home_position())");
    ASSERT_EQ(out.result, 0) << out.text;
    // Seven stored values, six joints.
    EXPECT_EQ(kept().back(), (std::vector<double>{0.1, -1.2, 1.3, -0.4, 1.5, -0.6}));
    GlobalValue::s_controller_type.store(9);
    out = run("keep(get_home_position())");
    ASSERT_EQ(out.result, 0) << out.text;
    // Type 9 gets an empty table although the stored point is still set, so the function does not
    // fall back on it for a type it does not know.
    EXPECT_TRUE(kept().back().empty());
    setting->setInitPoint(saved);

    // Generations 1 and 2: the safety configuration's home position, seven
    // entries cut to the six joints.
    const std::shared_ptr<Safety5in1> safety = FileSystem::getInstance()->getSafety5in1();
    ASSERT_NE(safety, nullptr);
    const auto savedSafety = safety->getSafetyConfig();
    // Only the home position of the copy is changed, so the rest of the safety configuration stays
    // as it was while the scripts run.
    auto config = savedSafety;
    // The numbers differ from those of the project setting, so the result shows which of the two
    // sources was read.
    config.home_joint_position = {0.2, -1.1, 1.2, -0.3, 1.4, -0.5, 0.6};
    safety->setSafetyConfig(config);
    for (int generation : {1, 2}) {
        SCOPED_TRACE(generation);
        GlobalValue::s_controller_type.store(generation);
        out = run("keep(get_home_position())");
        ASSERT_EQ(out.result, 0) << out.text;
        EXPECT_EQ(kept().back(), (std::vector<double>{0.2, -1.1, 1.2, -0.3, 1.4, -0.5}));
    }
    // Puts the whole saved configuration back, as it is shared beyond this test.
    safety->setSafetyConfig(savedSafety);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
