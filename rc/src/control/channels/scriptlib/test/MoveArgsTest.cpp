// The argument rules of the move script functions, call by call: what a
// good call writes into the move data record, and which error number and
// text a bad call raises (positions and numbers as the functions define
// them), without an interpreter (ValueArgs stands in for the Lua stack).
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MoveCell.h"
#include "ReaderRefusal.h"
#include "ValueArgs.h"
#include "control/filesystem/Workcell.h"
#include "control/channels/scriptlib/MoveArgs.h"
#include "control/channels/scriptlib/ScriptFault.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace test::reader_tables;
using test::ValueArgs;
using Reader = MoveCall (*)(ScriptArgs&, const MoveScriptEnv&);

// The largest joint angle a joint move accepts, in either direction: exactly this value passes and
// 6.3 is refused.
constexpr double kTwoPi = 6.283185307179586;
// movej2 and movej_pose2 take speeds in radians per second, but their limits are round numbers in
// degrees: 0.01 and 500. The cases at the limits multiply by this factor to land exactly on them.
constexpr double kDeg = v::mbl::deg2rad;
// One character more than the 31 the task holds. The cell knows the name, so the refusal it causes
// is about its length and not about a failed lookup. It has to stay above kCell, because globals
// in one file are initialised in the order they are written.
const std::string kLongName(32, 'n');

// Six different values with alternating signs, so a swapped, shifted or negated joint shows in the
// comparison.
Value joints() { return List({0.1, -0.2, 0.3, -0.4, 0.5, -0.6}); }
// Position first, then rotation. The values have to match kPose further down, which the accepted
// cases compare with.
Value pose() { return List({0.4, 0.1, 0.3, 3.1, 0.0, -1.2}); }
// Differs from pose() in the first two values, so a mix-up of via point and target is noticed.
// kVia holds the same numbers.
Value via() { return List({0.45, 0.15, 0.3, 3.1, 0.0, -1.2}); }
// One entry short of both a joint target and a pose. As a target it is refused, but as the
// optional near joints it is ignored.
Value five() { return List({0.1, 0.2, 0.3, 0.4, 0.5}); }
// Two trigger groups of five: set output 3 to true at the start, register
// 250 to 7 at the finish.
Value twoGroups() { return List({1, 3, true, 0.5, 0.01, 1, 250, 7, 0.0, -0.02}); }
// Trigger groups are one flat list, not a table of tables; the reader tells the group size from
// the number of entries.
Value groupsWith(std::vector<Value> items) { return List(std::move(items)); }

// The cell: the tool "gripper", also found as kLongName, and the work
// object "table" (name, rpy, xyz; the tool's mass and centroid).
const CellNames kCell = test::cellOf({"gripper", {0.1, 0.2, 0.3}, {0.01, 0.02, 0.15}, 1.5, {0, 0, 0.05}},
                                     {"table", {0, 0, 1.57}, {0.5, 0, 0.1}}, {kLongName});

// By default the speed ratio is 1, so a stored speed equals the given one, and the context is not
// realtime, so blocking calls are allowed.
MoveScriptEnv env(double ratio = 1.0, bool realtime = false) { return test::moveEnv(kCell, ratio, realtime); }

// ---- Refusals ----

using Refusal = ReaderRefusal<Reader>;

// Instantiated twice below: once for each call's ordinary faults, once for numbers that are not
// finite.
class MoveArgsRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(MoveArgsRefusal, RaisesTheCallsErrorNumberAndText) {
    // The case's context is passed as the realtime flag, which is what makes a blocking call a
    // fault. The ratio stays at 1.
    expectRefused<ValueArgs>(GetParam(), env(1.0, GetParam().context));
}

// Three groups of six: start, finish and pause. Kind 2 lies within the accepted kinds, 0 to 3, yet
// the start and finish groups may not use it without def_acc; the pause group may. The fault's
// number is one past the last optional argument read: 7 after the table at 6, 8 if a boolean
// follows it.
const Value t18Kind2Start =
    groupsWith({2, 3, true, 0, 0, "", 0, 4, true, 0, 0, "", 0, 5, true, 0, 0, ""});

// The number is not simply the argument's position. A joint table that is too short gives 1, a
// joint out of range 2. An acceleration fault takes the place after the last optional argument
// read: for movel 9 with nothing there, 10 after a trigger table or after false, 11 after both.
// movec goes from 11 to 14, since its table, its boolean and its arc angle each add one, while
// move_circle stays at 11 with a number there because it does not read an angle.
INSTANTIATE_TEST_SUITE_P(
    Calls, MoveArgsRefusal,
    ::testing::Values(
        // movej
        Refusal{"movej_two_arguments", readMovej, {joints(), 50}, 1, kTooFew},
        Refusal{"movej_five_joints", readMovej, {five(), 50, 50}, 1, kTooFew},
        Refusal{"movej_joint_past_a_turn", readMovej, {List({0, 0, 6.3, 0, 0, 0}), 50, 50}, 2, kMismatch},
        Refusal{"movej_sixth_joint_below_a_turn", readMovej, {List({0, 0, 0, 0, 0, -6.3}), 50, 50}, 2, kMismatch},
        Refusal{"movej_speed_below_0_01", readMovej, {joints(), 0.009, 50}, 3, kMismatch},
        Refusal{"movej_speed_above_100", readMovej, {joints(), 100.01, 50}, 3, kMismatch},
        Refusal{"movej_negative_radius", readMovej, {joints(), 50, 50, -0.1}, 5, kMismatch},
        Refusal{"movej_blocking_by_default_in_realtime", readMovej, {joints(), 50, 50}, 5, kBlocking, true},
        Refusal{"movej_blocking_in_realtime", readMovej, {joints(), 50, 50, 0, true}, 5, kBlocking, true},
        Refusal{"movej_triggers_nine_entries", readMovej,
                {joints(), 50, 50, 0, true, List({1, 3, true, 0, 0, 1, 4, true, 0})}, 6, kOpMismatch},
        Refusal{"movej_trigger_kind_4", readMovej,
                {joints(), 50, 50, 0, true, List({4, 3, true, 0, 0, 0, 3, true, 0, 0})}, 6, kOpError},
        Refusal{"movej_trigger_kind_negative", readMovej,
                {joints(), 50, 50, 0, true, List({0, 3, true, 0, 0, -1, 3, true, 0, 0})}, 6, kOpError},
        Refusal{"movej_trigger_io_0", readMovej,
                {joints(), 50, 50, 0, true, List({1, 0, true, 0, 0, 0, 3, true, 0, 0})}, 6, kOpError},
        Refusal{"movej_trigger_io_fractional", readMovej,
                {joints(), 50, 50, 0, true, List({1, 1.5, true, 0, 0, 0, 3, true, 0, 0})}, 6, kOpError},
        Refusal{"movel_trigger_io_fractional_in_the_pause_group", readMovel,
                {pose(), 0.1, 1, 0, kNil, "", "", true,
                 List({1, 3, true, 0, 0, "a", 1, 4, true, 0, 0, "b", 1, 250.5, 2, 0, 0, "c"})},
                9, kOpError},
        Refusal{"movej_trigger_io_501", readMovej,
                {joints(), 50, 50, 0, true, List({1, 3, true, 0, 0, 1, 501, true, 0, 0})}, 6, kOpError},
        Refusal{"movej_trigger_io_with_a_fraction", readMovej,
                {joints(), 50, 50, 0, true, List({1, 1.5, true, 0, 0, 0, 3, true, 0, 0})}, 6, kOpError},
        Refusal{"movej_finish_trigger_io_with_a_fraction", readMovej,
                {joints(), 50, 50, 0, true, List({1, 3, true, 0, 0, 1, 200.5, true, 0, 0})}, 6, kOpError},
        Refusal{"movej_first_trigger_negative_distance", readMovej,
                {joints(), 50, 50, 0, true, List({1, 3, true, 0, -0.01, 1, 3, true, 0, 0})}, 6, kOpError},
        Refusal{"movej_kind_2_start_without_boolean", readMovej,
                {joints(), 50, 50, 0, true, List({2, 3, true, 0, 0, 0, 3, true, 0, 0})}, 7, kMismatch},
        Refusal{"movej_kind_2_finish_after_boolean", readMovej,
                {joints(), 50, 50, 0, true, List({0, 3, true, 0, 0, 2, 3, true, 0, 0}), false}, 8, kMismatch},
        Refusal{"movej_kind_2_start_of_three_groups", readMovej, {joints(), 50, 50, 0, true, t18Kind2Start}, 7,
                kMismatch},
        // movej2
        Refusal{"movej2_speed_above_500_deg", readMovej2, {joints(), 9, 1}, 3, kMismatch},
        Refusal{"movej2_speed_below_0_01_deg", readMovej2, {joints(), 0.0001, 1}, 3, kMismatch},
        Refusal{"movej2_acc_floor", readMovej2, {joints(), 0.1, 0}, 6, kMismatch},
        Refusal{"movej2_acc_floor_after_triggers", readMovej2, {joints(), 0.1, 0, 0, true, twoGroups()}, 7,
                kMismatch},
        Refusal{"movej2_acc_floor_after_false", readMovej2, {joints(), 0.1, 0, 0, true, false}, 7, kMismatch},
        // movej_pose
        Refusal{"movej_pose_rotation_7", readMovejPose, {List({0.4, 0.1, 0.3, 0, 0, 7}), 50, 50}, 2, kMismatch},
        Refusal{"movej_pose_short_pose", readMovejPose, {five(), 50, 50}, 1, kTooFew},
        Refusal{"movej_pose_speed_0", readMovejPose, {pose(), 0, 50}, 3, kMismatch},
        Refusal{"movej_pose_negative_radius", readMovejPose, {pose(), 50, 50, -1}, 5, kMismatch},
        Refusal{"movej_pose_unknown_tool", readMovejPose, {pose(), 50, 50, 0, kNil, "nope"}, 6,
                "Can not find tcp(nope)"},
        Refusal{"movej_pose_unknown_wobj", readMovejPose, {pose(), 50, 50, 0, kNil, "", "nope"}, 7,
                "Can not find wobj(nope)"},
        Refusal{"movej_pose_tool_name_too_long", readMovejPose, {pose(), 50, 50, 0, kNil, kLongName}, 6,
                "tool name of 32 bytes is longer than the 31 the task holds"},
        Refusal{"movej_pose_blocking_in_realtime", readMovejPose, {pose(), 50, 50, 0, kNil, "", "", true}, 8,
                kBlocking, true},
        Refusal{"movej_pose_trigger_table_short", readMovejPose,
                {pose(), 50, 50, 0, kNil, "", "", true, List({1, 2, 3})}, 9, kOpMismatch},
        Refusal{"movej_pose_acc_0", readMovejPose, {pose(), 50, 0}, 9, kMismatch},
        Refusal{"movej_pose_acc_120", readMovejPose, {pose(), 50, 120}, 9, kMismatch},
        Refusal{"movej_pose_acc_120_after_triggers", readMovejPose,
                {pose(), 50, 120, 0, kNil, "", "", true, twoGroups()}, 10, kMismatch},
        Refusal{"movej_pose_kind_2_after_table_and_false", readMovejPose,
                {pose(), 50, 50, 0, kNil, "", "", true, List({2, 3, true, 0, 0, 0, 3, true, 0, 0}), false}, 11,
                kMismatch},
        // movej_pose2
        Refusal{"movej_pose2_speed_above_500_deg", readMovejPose2, {pose(), 9, 1}, 3, kMismatch},
        Refusal{"movej_pose2_acc_floor", readMovejPose2, {pose(), 0.1, 0.0001}, 9, kMismatch},
        // movel
        Refusal{"movel_two_arguments", readMovel, {pose(), 0.1}, 1, kTooFew},
        Refusal{"movel_five_elements", readMovel, {five(), 0.1, 1}, 1, kTooFew},
        Refusal{"movel_speed_0", readMovel, {pose(), 0, 1}, 3, kMismatch},
        Refusal{"movel_speed_above_5", readMovel, {pose(), 5.0001, 1}, 3, kMismatch},
        Refusal{"movel_negative_radius", readMovel, {pose(), 0.1, 1, -0.001}, 5, kMismatch},
        Refusal{"movel_unknown_tool", readMovel, {pose(), 0.1, 1, 0, kNil, "nope"}, 6, "Can not find tcp(nope)"},
        Refusal{"movel_unknown_wobj", readMovel, {pose(), 0.1, 1, 0, kNil, "", "x"}, 7, "Can not find wobj(x)"},
        Refusal{"movel_blocking_in_realtime", readMovel, {pose(), 0.1, 1}, 8, kBlocking, true},
        Refusal{"movel_trigger_io_0", readMovel,
                {pose(), 0.1, 1, 0, kNil, "", "", true, List({1, 0, true, 0, 0, 0, 3, true, 0, 0})}, 9, kOpError},
        Refusal{"movel_acc_0", readMovel, {pose(), 0.1, 0}, 9, kMismatch},
        Refusal{"movel_acc_0_after_triggers", readMovel, {pose(), 0.1, 0, 0, kNil, "", "", true, twoGroups()}, 10,
                kMismatch},
        Refusal{"movel_acc_0_after_triggers_and_false", readMovel,
                {pose(), 0.1, 0, 0, kNil, "", "", true, twoGroups(), false}, 11, kMismatch},
        Refusal{"movel_acc_0_after_false", readMovel, {pose(), 0.1, 0, 0, kNil, "", "", true, false}, 10, kMismatch},
        // movec, move_circle
        Refusal{"movec_three_arguments", readMovec, {via(), pose(), 0.1}, 1, kTooFew},
        Refusal{"movec_short_via", readMovec, {five(), pose(), 0.1, 1, 0, 0}, 1, kMismatch},
        Refusal{"movec_short_target", readMovec, {via(), five(), 0.1, 1, 0, 0}, 2, kMismatch},
        Refusal{"movec_speed_above_5", readMovec, {via(), pose(), 6, 1, 0, 0}, 4, kMismatch},
        Refusal{"movec_negative_radius", readMovec, {via(), pose(), 0.1, 1, -1, 0}, 6, kMismatch},
        Refusal{"movec_unknown_tool", readMovec, {via(), pose(), 0.1, 1, 0, 0, kNil, "nope"}, 8,
                "Can not find tcp(nope)"},
        Refusal{"movec_unknown_wobj", readMovec, {via(), pose(), 0.1, 1, 0, 0, kNil, "", "nope"}, 9,
                "Can not find wobj(nope)"},
        Refusal{"movec_blocking_in_realtime", readMovec, {via(), pose(), 0.1, 1, 0, 0, kNil, "", ""}, 10,
                kBlocking, true},
        Refusal{"movec_trigger_table_short", readMovec,
                {via(), pose(), 0.1, 1, 0, 0, kNil, "", "", true, List({1})}, 11, kOpMismatch},
        Refusal{"movec_acc_0", readMovec, {via(), pose(), 0.1, 0, 0, 0}, 11, kMismatch},
        Refusal{"movec_acc_0_false_at_11", readMovec, {via(), pose(), 0.1, 0, 0, 0, kNil, "", "", true, false}, 12,
                kMismatch},
        Refusal{"movec_acc_0_arc_angle_at_11", readMovec, {via(), pose(), 0.1, 0, 0, 0, kNil, "", "", true, 0.5},
                12, kMismatch},
        Refusal{"movec_acc_0_table_false_angle", readMovec,
                {via(), pose(), 0.1, 0, 0, 0, kNil, "", "", true, twoGroups(), false, 0.5}, 14, kMismatch},
        Refusal{"move_circle_acc_0_never_reads_an_angle", readMoveCircle,
                {via(), pose(), 0.1, 0, 0, 0, kNil, "", "", true, 0.5}, 11, kMismatch}),
    RefusalName());

// A number that is not finite where the call's rule is a range or a pose is
// refused at the call, with the number the call gives that value's fault,
// instead of reaching the task and being dropped at its submission.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity fails an upper limit by itself, but NaN compares false with everything, so a rule
// written as "too small or too large" would let it through. That is why both are tried.
const double kInf = std::numeric_limits<double>::infinity();

// Each number matches the one a finite fault of the same value gives: 5 for a radius, as for -0.1,
// and 6 for movej2's acceleration, as for 0. movel accepts a rotation of 7 radians, so its pose
// has no such range, but NaN in it is still refused with 2. movec reports the via point as 1 and
// the target as 2.
INSTANTIATE_TEST_SUITE_P(
    NotFinite, MoveArgsRefusal,
    ::testing::Values(
        Refusal{"movej_radius_nan", readMovej, {joints(), 50, 50, kNaN}, 5, kMismatch},
        Refusal{"movej2_acc_nan", readMovej2, {joints(), 0.1, kNaN}, 6, kMismatch},
        Refusal{"movej_pose2_acc_infinite", readMovejPose2, {pose(), 0.1, kInf}, 9, kMismatch},
        Refusal{"movel_pose_value_nan", readMovel, {List({kNaN, 0.1, 0.3, 3.1, 0.0, -1.2}), 0.1, 1}, 2, kMismatch},
        Refusal{"movel_radius_infinite", readMovel, {pose(), 0.1, 1, kInf}, 5, kMismatch},
        Refusal{"movec_via_nan", readMovec, {List({0.45, kNaN, 0.3, 3.1, 0.0, -1.2}), pose(), 0.1, 1, 0, 0}, 1,
                kMismatch},
        Refusal{"movec_target_infinite", readMovec, {via(), List({0.4, 0.1, kInf, 3.1, 0.0, -1.2}), 0.1, 1, 0, 0},
                2, kMismatch},
        Refusal{"tcp_move_offset_nan", readTcpMove, {List({0, 0, kNaN, 0, 0, 0}), 0.1, 1}, 2, kMismatch},
        Refusal{"wobj_move_2p_p1_nan", readWobjMove2p, {List({kNaN, 0, 0, 0, 0, 0}), pose(), 0.1, 1}, 1,
                kMismatch}),
    RefusalName());

// A plain test under the same suite name. The parameterised cases are registered with the prefixes
// Calls/ and NotFinite/, so the two do not collide.
TEST(MoveArgsRefusal, NamesOutsideTheCellAreKeptUntranslated) {
    // The five values before the name are valid, so the unknown tool is the fault that ends the
    // call.
    ValueArgs args({pose(), 0.1, 1, 0, kNil, "nope"});
    try {
        readMovel(args, env());
        // FAIL returns from the test and does not throw, so the handler below cannot swallow it;
        // the second half is then skipped.
        FAIL() << "accepted";
    } catch (const ScriptFault& f) {
        // This message contains the name the program wrote, unlike the fixed mismatch text that
        // the speed of 0 raises below.
        EXPECT_EQ(f.kind, ScriptFault::Text::Untranslated);
    }
    // The speed is checked at the call like the tool name, but its text is a fixed one, so this
    // fault is marked for translation.
    ValueArgs speed({pose(), 0.0, 1});
    try {
        readMovel(speed, env());
        FAIL() << "accepted";
    } catch (const ScriptFault& f) {
        EXPECT_EQ(f.kind, ScriptFault::Text::Translated);
    }
}

// ---- Values of the wrong kind: the interpreter's argument error ----

using WrongKind = ReaderWrongKind<Reader>;

// These faults differ from the refusals above: they concern the type of a value, before any range
// is looked at.
class MoveArgsWrongKind : public ::testing::TestWithParam<WrongKind> {};

TEST_P(MoveArgsWrongKind, RaisesTheArgumentErrorAtItsPosition) {
    expectWrongKind<ValueArgs>(GetParam(), env());
}

// The last two numbers are the argument's position and the entry inside its table, 0 if the
// argument itself is wrong. Numeric strings are refused although Lua could convert them. The
// output decides the type of a trigger's third entry: 150 wants a boolean, 250 a number. Fifteen
// entries count as groups of six, so the sixth has to be the event text, and the 5 found there is
// reported as entry 6. Optional arguments cannot be skipped: a boolean where movej_pose expects
// the tool name is an error at 6.
INSTANTIATE_TEST_SUITE_P(
    Calls, MoveArgsWrongKind,
    ::testing::Values(
        WrongKind{"movej_target_not_a_table", readMovej, {"q", 50, 50}, 1, 0},
        WrongKind{"movej_joint_a_string", readMovej, {List({0, 0, "a", 0, 0, 0}), 50, 50}, 1, 3},
        WrongKind{"movej_speed_a_numeric_string", readMovej, {joints(), "50", 50}, 2, 0},
        WrongKind{"movej_block_a_number", readMovej, {joints(), 50, 50, 0, 1}, 5, 0},
        WrongKind{"movej_io_150_wants_a_boolean", readMovej,
                  {joints(), 50, 50, 0, true, List({1, 150, 1, 0, 0, 0, 3, true, 0, 0})}, 6, 3},
        WrongKind{"movej_io_250_wants_a_number", readMovej,
                  {joints(), 50, 50, 0, true, List({1, 250, true, 0, 0, 0, 3, true, 0, 0})}, 6, 3},
        WrongKind{"movej_fifteen_entries_read_as_groups_of_six", readMovej,
                  {joints(), 50, 50, 0, true, List({1, 3, true, 0, 0, 5, 1, 4, true, 0, 0, "e", 0, 0, 0})}, 6, 6},
        WrongKind{"movej_pose_tool_a_number", readMovejPose, {pose(), 50, 50, 0, kNil, 3}, 6, 0},
        WrongKind{"movej_pose_block_without_names", readMovejPose, {pose(), 50, 50, 0, kNil, true}, 6, 0},
        WrongKind{"movel_wobj_a_boolean", readMovel, {pose(), 0.1, 1, 0, kNil, "", false}, 7, 0},
        WrongKind{"movel_q_near_element_a_string", readMovel, {pose(), 0.1, 1, 0, List({0, 0, 0, 0, 0, "x"})}, 5,
                  6},
        WrongKind{"movec_without_mode", readMovec, {via(), pose(), 0.1, 1}, 6, 0},
        WrongKind{"movec_mode_a_boolean", readMovec, {via(), pose(), 0.1, 1, 0, true}, 6, 0},
        WrongKind{"movec_arc_angle_a_numeric_string", readMovec,
                  {via(), pose(), 0.1, 1, 0, 0, kNil, "", "", true, "0.5"}, 11, 0}),
    RefusalName());

// ---- Accepted calls: the move data they write ----

using Accepted = test::ReaderAccepted<Reader, MoveCall>;

class MoveArgsAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(MoveArgsAccepted, WritesTheMoveData) {
    // Ratio and realtime flag come from the case. Speed limits apply to the speed as written,
    // before the ratio: move_circle with 4 at ratio 1.5 is accepted and stored as 6, although
    // movec refuses a written 6.
    expectAccepted<ValueArgs>(GetParam(), env(GetParam().ratio, GetParam().realtime));
}

// Type 0 marks a trigger as unused. The other fields of such a trigger are not compared.
void expectNoTriggers(const MoveData& d) {
    EXPECT_EQ(d.op.start_op.type, 0);
    EXPECT_EQ(d.op.finish_op.type, 0);
    EXPECT_EQ(d.op.pause_op.type, 0);
}

// What a call with the three required arguments leaves behind. An absent block argument means
// SelfFollowed, a blocking move, which is why the same short call is refused in the realtime
// context.
void expectPlainCall(const MoveCall& c) {
    EXPECT_EQ(c.block, Task::SelfFollowed);
    EXPECT_EQ(c.data.rad, 0.0);
    EXPECT_FALSE(c.data.defined_acc);
    EXPECT_FALSE(c.data.use_tcp);
    EXPECT_FALSE(c.data.use_wobj);
    EXPECT_FALSE(c.data.use_q_near);
    expectNoTriggers(c.data);
}

void expectGripper(const MoveData& d) {
    EXPECT_TRUE(d.use_tcp);
    EXPECT_STREQ(d.tcp.name, "gripper");
    // The cell lists rotation before position, while the record stores position first, so the two
    // triples change places: {0.1, 0.2, 0.3} and {0.01, 0.02, 0.15} become 0.01, 0.02, 0.15, 0.1,
    // 0.2, 0.3.
    const std::array<double, 6> bias{0.01, 0.02, 0.15, 0.1, 0.2, 0.3};
    EXPECT_EQ(d.tcp.bias, bias);
    EXPECT_EQ(d.tcp.mass, 1.5);
    EXPECT_EQ(d.tcp.centroid, (std::array<double, 3>{0.0, 0.0, 0.05}));
}

void expectTable(const MoveData& d) {
    EXPECT_TRUE(d.use_wobj);
    EXPECT_STREQ(d.wobj.name, "table");
    // The same exchange as for the tool: rotation {0, 0, 1.57} and position {0.5, 0, 0.1} are
    // stored with the position in front.
    EXPECT_EQ(d.wobj.bias, (std::array<double, 6>{0.5, 0.0, 0.1, 0.0, 0.0, 1.57}));
}

// The same numbers as pose(). They are compared exactly, which works because the readers store a
// pose without calculating on it. Change both together.
const MovePose kPose{0.4, 0.1, 0.3, 3.1, 0.0, -1.2};
// Goes with via() in the same way.
const MovePose kVia{0.45, 0.15, 0.3, 3.1, 0.0, -1.2};

INSTANTIATE_TEST_SUITE_P(
    Calls, MoveArgsAccepted,
    ::testing::Values(
        Accepted{"movej_three_arguments", readMovej, {joints(), 50, 30},
                 [](const MoveCall& c) {
                     expectPlainCall(c);
                     // The record has seven joint slots and the script gives six, so the last one
                     // has to read 0.
                     EXPECT_EQ(c.data.target_pos, (MoveJoints{0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.0}));
                     EXPECT_EQ(c.data.vel, 50.0);
                     EXPECT_EQ(c.data.acc, 30.0);
                 }},
        Accepted{"movej_speed_ratio_2", readMovej, {joints(), 80, 30},
                 [](const MoveCall& c) { EXPECT_EQ(c.data.vel, 160.0); }, 2.0},
        Accepted{"movej_seven_entries_first_six_used", readMovej, {List({1, 2, 3, 4, 5, 6, 7}), 100, 30},
                 [](const MoveCall& c) {
                     // The seventh entry is neither stored nor checked: 7 is more than a full
                     // turn, yet the call is accepted and the slot stays 0.
                     EXPECT_EQ(c.data.target_pos, (MoveJoints{1, 2, 3, 4, 5, 6, 0}));
                     EXPECT_EQ(c.data.vel, 100.0);
                 }},
        Accepted{"movej_joints_at_a_full_turn", readMovej, {List({kTwoPi, -kTwoPi, 0, 0, 0, 0}), 0.01, 30},
                 [](const MoveCall& c) {
                     // The limits are inclusive, here for both a positive and a negative full
                     // turn, and in the next check for the lowest speed, 0.01.
                     EXPECT_EQ(c.data.target_pos[0], kTwoPi);
                     EXPECT_EQ(c.data.vel, 0.01);
                 }},
        Accepted{"movej_non_blocking_in_realtime", readMovej, {joints(), 50, 30, 0.02, false},
                 [](const MoveCall& c) {
                     // false as the fifth argument makes the move non-blocking, and that is what
                     // lets the call through in the realtime context.
                     EXPECT_EQ(c.block, Task::NonBlock);
                     EXPECT_EQ(c.data.rad, 0.02);
                 },
                 1.0, true},
        Accepted{"movej_def_acc_false_sets_acc_100", readMovej, {joints(), 50, 30, 0, true, false},
                 [](const MoveCall& c) {
                     EXPECT_FALSE(c.data.defined_acc);
                     // The given 30 is replaced as soon as the boolean is present, even when it is
                     // false. Without the boolean, as in the three-argument case, 30 is kept.
                     EXPECT_EQ(c.data.acc, 100.0);
                 }},
        Accepted{"movej_def_acc_after_triggers", readMovej, {joints(), 50, 30, 0, true, twoGroups(), true},
                 [](const MoveCall& c) {
                     // With a trigger table at 6 the boolean is read from 7; without one it is
                     // read from 6.
                     EXPECT_TRUE(c.data.defined_acc);
                     EXPECT_EQ(c.data.acc, 100.0);
                     const SingleOp& s = c.data.op.start_op;
                     EXPECT_EQ(s.type, 1);
                     EXPECT_EQ(s.io, 3u);
                     // Outputs that take a boolean are stored as a number, true as 1 and false as
                     // 0. Each group is kind, output, value, time, distance.
                     EXPECT_EQ(s.value, 1.0);
                     EXPECT_EQ(s.time, 0.5);
                     EXPECT_EQ(s.dist, 0.01);
                     const SingleOp& f = c.data.op.finish_op;
                     EXPECT_EQ(f.type, 1);
                     EXPECT_EQ(f.io, 250u);
                     EXPECT_EQ(f.value, 7.0);
                     EXPECT_EQ(f.dist, -0.02);  // only the first group's distance is bounded
                     // Ten entries make two groups of five, which fill start and finish and leave
                     // pause unused.
                     EXPECT_EQ(c.data.op.pause_op.type, 0);
                 }},
        Accepted{"movej_twelve_entries_carry_events", readMovej,
                 {joints(), 50, 30, 0, true, List({1, 310, 2.5, 0, 0, "start", 3, 420, false, 0.1, 0.2, "end"})},
                 [](const MoveCall& c) {
                     EXPECT_EQ(c.data.op.start_op.io, 310u);
                     // Output 310 takes a number, so 2.5 is stored unchanged, while 420 in the
                     // second group takes a boolean and its false becomes 0.
                     EXPECT_EQ(c.data.op.start_op.value, 2.5);
                     EXPECT_EQ(c.data.op.start_op.event, "start");
                     EXPECT_EQ(c.data.op.finish_op.type, 3);
                     EXPECT_EQ(c.data.op.finish_op.value, 0.0);
                     EXPECT_EQ(c.data.op.finish_op.event, "end");
                     // The table stands at 6, where the boolean could also be. It is told apart by
                     // its type, so it does not count as def_acc.
                     EXPECT_FALSE(c.data.defined_acc);
                 }},
        Accepted{"movej_eighteen_entries_fill_the_pause_trigger", readMovej,
                 {joints(), 50, 30, 0, true,
                  List({1, 3, true, 0, 0, "", 0, 4, true, 0, 0, "", 2.5, 5, true, 0.3, 0, "p"})},
                 [](const MoveCall& c) {
                     EXPECT_EQ(c.data.op.pause_op.type, 2);  // 2.5 passes the range test, stored truncated
                     // The third group starts at entry 13: kind 2.5, output 5, true, time 0.3,
                     // distance 0, event "p". The empty texts in the first two groups are still
                     // needed to fill their sixth place.
                     EXPECT_EQ(c.data.op.pause_op.io, 5u);
                     EXPECT_EQ(c.data.op.pause_op.time, 0.3);
                     EXPECT_EQ(c.data.op.pause_op.event, "p");
                 }},
        Accepted{"movej2_rad_per_second", readMovej2, {joints(), 500 * kDeg, 1.2, 0.01},
                 [](const MoveCall& c) {
                     // Exactly 500 degrees per second is still allowed. The refused speed of 9 is
                     // about 516.
                     EXPECT_EQ(c.data.vel, 500 * kDeg);
                     EXPECT_EQ(c.data.acc, 1.2);
                     EXPECT_EQ(c.data.rad, 0.01);
                 }},
        Accepted{"movej2_lowest_speed_and_acc", readMovej2, {joints(), 0.01 * kDeg, 0.01 * kDeg},
                 [](const MoveCall& c) { EXPECT_EQ(c.data.vel, 0.01 * kDeg); }},
        Accepted{"movej2_def_acc_keeps_acc", readMovej2, {joints(), 0.1, 0, 0, true, true},
                 [](const MoveCall& c) {
                     EXPECT_TRUE(c.data.defined_acc);
                     // An acceleration of 0 is below the floor and is refused without def_acc.
                     // With it the floor is not applied, and the 0 is stored as given, not
                     // replaced by 100 as movej does.
                     EXPECT_EQ(c.data.acc, 0.0);
                 }},
        Accepted{"movej_pose_three_arguments", readMovejPose, {pose(), 50, 30},
                 [](const MoveCall& c) {
                     expectPlainCall(c);
                     EXPECT_EQ(c.data.target_pose, kPose);
                     // Without the boolean the given value stays, as for movej.
                     EXPECT_EQ(c.data.acc, 30.0);
                 }},
        Accepted{"movej_pose_rotation_6_28", readMovejPose, {List({0.4, 0.1, 0.3, 0, 0, 6.28}), 50, 50},
                 [](const MoveCall& c) { EXPECT_EQ(c.data.target_pose[5], 6.28); }},
        Accepted{"movej_pose_empty_q_near_ignored", readMovejPose, {pose(), 50, 50, 0, List({})},
                 [](const MoveCall& c) { EXPECT_FALSE(c.data.use_q_near); }},
        Accepted{"movej_pose_everything", readMovejPose,
                 {pose(), 50, 30, 0.05, List({0.1, 0.2, 0.3, 0.4, 0.5, 0.6}), "gripper", "table", false, twoGroups(),
                  true},
                 [](const MoveCall& c) {
                     EXPECT_TRUE(c.data.use_q_near);
                     // All six entries are needed for the near joints to be used; an empty table
                     // is ignored without an error. The seventh slot is 0, as in a joint target.
                     EXPECT_EQ(c.data.q_near, (MoveJoints{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.0}));
                     expectGripper(c.data);
                     expectTable(c.data);
                     EXPECT_EQ(c.block, Task::NonBlock);
                     EXPECT_EQ(c.data.rad, 0.05);
                     EXPECT_TRUE(c.data.defined_acc);
                     // With both the trigger table at 9 and the boolean at 10 present, the given
                     // 30 gives way to 100, as in movej.
                     EXPECT_EQ(c.data.acc, 100.0);
                     EXPECT_EQ(c.data.op.finish_op.io, 250u);
                 }},
        Accepted{"movej_pose_nil_q_near_empty_names_non_blocking", readMovejPose,
                 {pose(), 50, 30, 0, kNil, "", "", false},
                 [](const MoveCall& c) {
                     EXPECT_EQ(c.block, Task::NonBlock);
                     // An empty name means no tool or work object and is not looked up, so nil and
                     // two empty strings can hold the places up to the block argument.
                     EXPECT_FALSE(c.data.use_tcp);
                     EXPECT_FALSE(c.data.use_wobj);
                     EXPECT_FALSE(c.data.use_q_near);
                     EXPECT_EQ(c.data.acc, 30.0);
                 }},
        Accepted{"movej_pose2_def_acc_keeps_acc", readMovejPose2,
                 {pose(), 1.0, 0, 0, kNil, "", "", true, true},
                 [](const MoveCall& c) {
                     EXPECT_TRUE(c.data.defined_acc);
                     EXPECT_EQ(c.data.acc, 0.0);
                     // 1.0 at a ratio of 0.5. The acceleration above is not scaled.
                     EXPECT_EQ(c.data.vel, 0.5);
                 },
                 0.5},
        Accepted{"movel_three_arguments", readMovel, {pose(), 0.25, 1.2},
                 [](const MoveCall& c) {
                     expectPlainCall(c);
                     EXPECT_EQ(c.data.target_pose, kPose);
                     EXPECT_EQ(c.data.vel, 0.25);
                     EXPECT_EQ(c.data.acc, 1.2);
                 }},
        Accepted{"movel_speed_5_at_ratio_one_half", readMovel, {pose(), 5, 1},
                 [](const MoveCall& c) { EXPECT_EQ(c.data.vel, 2.5); }, 0.5},
        Accepted{"movel_unconverted_rotation_past_a_turn", readMovel, {List({0.4, 0.1, 0.3, 0, 0, 7}), 0.00001, 1},
                 [](const MoveCall& c) { EXPECT_EQ(c.data.target_pose[5], 7.0); }},
        Accepted{"movel_def_acc_at_9_allows_acc_0", readMovel, {pose(), 0.1, 0, 0, kNil, "", "", true, true},
                 [](const MoveCall& c) {
                     // With no trigger table, the boolean is read directly at 9. It also lifts the
                     // rule that refuses an acceleration of 0.
                     EXPECT_TRUE(c.data.defined_acc);
                     EXPECT_EQ(c.data.acc, 0.0);  // never changed by def_acc
                 }},
        Accepted{"movel_short_q_near_ignored", readMovel, {pose(), 0.1, 1, 0, five()},
                 [](const MoveCall& c) { EXPECT_FALSE(c.data.use_q_near); }},
        Accepted{"movel_tool_and_wobj", readMovel,
                 {pose(), 0.1, 1, 0.002, List({0, 0, 0, 0, 0, 1.5}), "gripper", "table", false},
                 [](const MoveCall& c) {
                     expectGripper(c.data);
                     expectTable(c.data);
                     EXPECT_TRUE(c.data.use_q_near);
                     // Near joints belong to linear moves too, and zeros in the first five places
                     // do not make the table count as missing.
                     EXPECT_EQ(c.data.q_near[5], 1.5);
                     EXPECT_EQ(c.block, Task::NonBlock);
                 }},
        Accepted{"movec_plain", readMovec, {via(), pose(), 0.2, 1.5, 0.01, 2.9},
                 [](const MoveCall& c) {
                     EXPECT_EQ(c.data.cross_pose, kVia);
                     EXPECT_EQ(c.data.target_pose, kPose);
                     EXPECT_FALSE(c.data.circle);
                     // The mode is cut to a whole number, 2.9 to 2, and then to a signed byte. The
                     // two cases after this one show it: 258 is 256 + 2 and leaves 2, and -1.7
                     // becomes -1.
                     EXPECT_EQ(c.data.mode, 2);
                     EXPECT_EQ(c.data.vel, 0.2);
                     EXPECT_EQ(c.data.rad, 0.01);
                     EXPECT_EQ(c.data.arc_rad, 0.0);
                     EXPECT_EQ(c.block, Task::SelfFollowed);
                 }},
        Accepted{"movec_mode_keeps_its_low_byte", readMovec, {via(), pose(), 0.2, 1.5, 0, 258},
                 [](const MoveCall& c) { EXPECT_EQ(c.data.mode, 2); }},
        Accepted{"movec_negative_mode_byte", readMovec, {via(), pose(), 0.2, 1.5, 0, -1.7},
                 [](const MoveCall& c) { EXPECT_EQ(c.data.mode, -1); }},
        Accepted{"movec_nil_at_11_hides_the_angle", readMovec,
                 {via(), pose(), 0.2, 1.5, 0, 0, kNil, "", "", true, kNil, 0.5},
                 [](const MoveCall& c) {
                     // nil at 11 ends the search for optional arguments, so the 0.5 at 12 is not
                     // taken as the angle.
                     EXPECT_FALSE(c.data.defined_acc);
                     EXPECT_EQ(c.data.arc_rad, 0.0);
                 }},
        Accepted{"movec_def_acc_then_angle", readMovec,
                 {via(), pose(), 0.2, 1.5, 0, 0, kNil, "", "", true, true, 0.5},
                 [](const MoveCall& c) {
                     // true at 11 is read as def_acc, which moves the angle to 12.
                     EXPECT_TRUE(c.data.defined_acc);
                     EXPECT_EQ(c.data.arc_rad, 0.5);
                 }},
        Accepted{"movec_angle_at_11", readMovec, {via(), pose(), 0.2, 1.5, 0, 0, kNil, "", "", true, 0.5},
                 [](const MoveCall& c) {
                     // A number at 11 is the angle itself. The type decides which of the optional
                     // arguments is present.
                     EXPECT_FALSE(c.data.defined_acc);
                     EXPECT_EQ(c.data.arc_rad, 0.5);
                 }},
        Accepted{"movec_everything", readMovec,
                 {via(), pose(), 0.2, 1.5, 0, 1, List({0, 0, 0, 0, 0, 0}), "gripper", "table", false, twoGroups(),
                  false, 3.0},
                 [](const MoveCall& c) {
                     expectGripper(c.data);
                     expectTable(c.data);
                     EXPECT_TRUE(c.data.use_q_near);
                     EXPECT_EQ(c.block, Task::NonBlock);
                     EXPECT_EQ(c.data.op.start_op.io, 3u);
                     // With all of them present the order is table at 11, boolean at 12 and angle
                     // at 13. The false is still read, which is why the 3.0 after it is found.
                     EXPECT_FALSE(c.data.defined_acc);
                     EXPECT_EQ(c.data.arc_rad, 3.0);
                 }},
        Accepted{"move_circle_never_reads_an_angle", readMoveCircle,
                 {via(), pose(), 0.2, 1.5, 0, 0, kNil, "", "", true, true, 0.5},
                 [](const MoveCall& c) {
                     EXPECT_TRUE(c.data.circle);
                     EXPECT_TRUE(c.data.defined_acc);
                     // The same arguments as in the movec case with def_acc and an angle, where
                     // 0.5 is stored. Here the boolean is taken and the number after it is ignored
                     // without an error.
                     EXPECT_EQ(c.data.arc_rad, 0.0);
                 }},
        Accepted{"move_circle_speed_ratio", readMoveCircle, {via(), pose(), 4, 1.5, 0, 0},
                 [](const MoveCall& c) { EXPECT_EQ(c.data.vel, 6.0); }, 1.5}),
    RefusalName());

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
