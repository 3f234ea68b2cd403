// The argument rules of the external-axis moves and of the fixed move, call
// by call: what a good call writes into the move record (the three scheme
// lists in scheme order, the arm part, block mode and triggers) and which
// error number and text a bad call raises, without an interpreter; and, in
// a real host, the copies of the scheme names within the script's budget.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "MoveCell.h"
#include "ReaderRefusal.h"
#include "ScriptTestHost.h"
#include "TableValueArgs.h"
#include "control/filesystem/Workcell.h"
#include "control/channels/scriptlib/EAxisMoveArgs.h"
#include "control/channels/scriptlib/ScriptFault.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace test::reader_tables;
using test::TableValueArgs;

// Every ordered comparison with NaN is false, so a plain check for a negative value lets it
// through; the rows using it show that finiteness is tested too.
const double kNotANumber = std::numeric_limits<double>::quiet_NaN();
const double kInfinite = std::numeric_limits<double>::infinity();

// Six joint values with alternating signs and different sizes, so that a swapped or dropped joint
// shows up in the record.
Value joints() { return List({0.1, -0.2, 0.3, -0.4, 0.5, -0.6}); }
// Position first, then rotation, both as three values.
Value pose() { return List({0.4, 0.1, 0.3, 3.1, 0.0, -1.2}); }
// Differs from pose() in the first two values, so that an exchange of via point and end point
// would be noticed.
Value via() { return List({0.45, 0.15, 0.3, 3.1, 0.0, -1.2}); }
// A scheme target takes three values; the record widens it to six by filling in zeros.
Value target() { return List({1.2, 0, 0}); }
// Set output 3 at the start, register 250 to 7 at the finish.
Value twoGroups() { return List({1, 3, true, 0.5, 0.01, 1, 250, 7, 0.0, -0.02}); }
// A start trigger of kind 2, which the plain joint moves refuse.
Value kindTwoStart() { return List({2, 3, true, 0, 0, 0, 4, true, 0, 0}); }
Value twoNames() { return List({"track", "turntable"}); }
// The second target has a fourth value, 9.0, which must not reach the record. In a list of targets
// extra values are dropped, whereas a single target of four values is refused.
Value twoTargets() { return List({List({1.0, 2.0, 3.0}), List({0.5, -0.25, 0.125, 9.0})}); }
// The second speed is 0, the lowest one accepted.
Value twoSpeeds() { return List({0.2, 0.0}); }

// The project configures these schemes and the axis "rail"; "gripper" and
// "table" are the cell's tool and work object.
EAxisScriptEnv env(double ratio = 1.0, bool realtime = false) {
    // Stands in for the project: every lookup the readers make goes to this object, so no project
    // has to be loaded.
    EAxisScriptEnv e;
    // Joint speeds are multiplied by this ratio; scheme speeds are not.
    e.move.speedRatio = ratio;
    // When set, a move that blocks is refused, since the caller counts as a realtime thread.
    e.move.realtimeThread = realtime;
    // name, rpy, xyz (and the tool's mass)
    e.move.cell = test::cellOf({"gripper", {0.1, 0, 0}, {0, 0, 0.15}, 1.5}, {"table", {}, {0.5, 0, 0}});
    // Names outside these four, such as "gantry", are unknown, which is what the rows about
    // unconfigured names rely on.
    e.schemeConfigured = [](const std::string& name) {
        return name == "track" || name == "turntable" || name == "positioner" || name == "lift";
    };
    // Single axes are looked up separately from schemes: "rail" can be jogged but is no scheme,
    // and "track" is a scheme but no axis.
    e.axisConfigured = [](const std::string& name) { return name == "rail"; };
    return e;
}

using Read = std::function<MoveCall(TableArgs&, const EAxisScriptEnv&)>;
// The jog reader returns a record of its own type. It is repacked as a move so that the shared
// tables and checks can be used for it: the name, direction and speed go to single_eaxis_name,
// axis and vel.
Read jog = [](TableArgs& a, const EAxisScriptEnv& e) {
    const JogEAxisCall c = readMoveJogEAxis(a, e);
    MoveCall call;
    call.data.single_eaxis_name = c.name;
    call.data.axis = c.direction;
    call.data.vel = c.vel;
    return call;
};
// The fixed move gets the move part of the environment alone, without the scheme lookup, and so
// cannot refuse a scheme name for not being configured.
Read fixed = [](TableArgs& a, const EAxisScriptEnv& e) { return readMoveFixed(a, e.move); };

// ---- Refusals ----

using Refusal = ReaderRefusal<Read>;

// Holds no state; it ties the refusal rows to the test below.
class EAxisArgsRefusal : public ::testing::TestWithParam<Refusal> {};

// Runs the row's reader and expects the row's error number and text.
TEST_P(EAxisArgsRefusal, RaisesTheCallsErrorNumberAndText) {
    // The row's last field, false unless given, serves as the realtime flag, which the rows about
    // blocking moves switch on.
    expectRefused<TableValueArgs>(GetParam(), env(1.0, GetParam().context));
}

// The number is not always the place of the bad value. Unknown names, negative speeds and values
// that are not finite are checked together after the scheme arguments and carry the number of the
// block argument: 4 for move_eaxis, 8 for movej2_eaxis, 11 for movel_eaxis. The acceleration floor
// comes last and counts the tail: 9 when movej2_eaxis has none, 11 after a block flag, triggers
// and a false flag. List lengths are compared before names are looked up, so four unknown names
// fail at 1.
INSTANTIATE_TEST_SUITE_P(
    Calls, EAxisArgsRefusal,
    ::testing::Values(
        // move_eaxis: the scheme arguments at 1 to 3, the block flag at 4
        Refusal{"eaxis_two_arguments", readMoveEAxis, {"track", target()}, 1, kTooFew},
        Refusal{"eaxis_target_of_two", readMoveEAxis, {"track", List({1.2, 0}), 0.5}, 2, kTooFew},
        Refusal{"eaxis_target_of_four", readMoveEAxis, {"track", List({1.2, 0, 0, 0}), 0.5}, 2, kTooFew},
        Refusal{"eaxis_four_unknown_names_before_lookup", readMoveEAxis,
                {List({"a", "b", "c", "d"}), List({target(), target(), target(), target()}),
                 List({0.1, 0.1, 0.1, 0.1})},
                1, kMismatch},
        Refusal{"eaxis_one_target_for_two_names", readMoveEAxis, {twoNames(), List({target()}), twoSpeeds()}, 2,
                kMismatch},
        Refusal{"eaxis_three_speeds_for_two_names", readMoveEAxis, {twoNames(), twoTargets(), List({1, 1, 1})}, 3,
                kMismatch},
        Refusal{"eaxis_name_not_configured", readMoveEAxis, {"gantry", target(), 0.5}, 4, kMismatch},
        Refusal{"eaxis_second_listed_name_not_configured", readMoveEAxis,
                {List({"track", "gantry"}), twoTargets(), twoSpeeds()}, 4, kMismatch},
        Refusal{"eaxis_negative_speed", readMoveEAxis, {"track", target(), -0.1}, 4, kMismatch},
        Refusal{"eaxis_negative_second_speed", readMoveEAxis, {twoNames(), twoTargets(), List({0.1, -0.1})}, 4,
                kMismatch},
        Refusal{"eaxis_no_scheme_argument", readMoveEAxis, {0.5, target(), 0.5}, 1, kMismatch},
        // A target or speed no axis can take never reaches the planner.
        Refusal{"eaxis_target_not_finite", readMoveEAxis, {"track", List({1.2, kNotANumber, 0}), 0.5}, 4, kMismatch},
        Refusal{"eaxis_listed_target_infinite", readMoveEAxis,
                {twoNames(), List({target(), List({kInfinite, 0, 0})}), twoSpeeds()}, 4, kMismatch},
        Refusal{"eaxis_speed_infinite", readMoveEAxis, {"track", target(), kInfinite}, 4, kMismatch},
        Refusal{"movej2_scheme_target_not_finite", readMovej2EAxis,
                {joints(), 0.1, 1, 0, "track", List({kNotANumber, 0, 0}), 0.5}, 8, kMismatch},
        Refusal{"eaxis_blocking_by_default_in_realtime", readMoveEAxis, {"track", target(), 0.5}, 4, kBlocking,
                true},
        Refusal{"eaxis_blocking_in_realtime", readMoveEAxis, {"track", target(), 0.5, true}, 4, kBlocking, true},
        Refusal{"eaxis_trigger_table_of_nine", readMoveEAxis,
                {"track", target(), 0.5, true, List({1, 3, true, 0, 0, 1, 4, true, 0})}, 5, kOpMismatch},
        Refusal{"eaxis_trigger_io_with_a_fraction", readMoveEAxis,
                {"track", target(), 0.5, true, List({1, 1.5, true, 0, 0, 1, 4, true, 0, 0})}, 5, kOpError},
        Refusal{"eaxis_trigger_io_0", readMoveEAxis,
                {"track", target(), 0.5, true, List({1, 0, true, 0, 0, 1, 4, true, 0, 0})}, 5, kOpError},
        // movej2_eaxis: joints, v, a, r, then the schemes at 5 to 7, block at 8
        Refusal{"movej2_five_arguments", readMovej2EAxis, {joints(), 0.1, 1, 0, "track"}, 1, kTooFew},
        Refusal{"movej2_joint_past_a_turn", readMovej2EAxis, {List({0, 6.3, 0, 0, 0, 0}), 0.1, 1, 0, "track",
                                                               target(), 0.5},
                2, kMismatch},
        Refusal{"movej2_speed_4_rad_s", readMovej2EAxis, {joints(), 4.0, 1, 0, "track", target(), 0.5}, 3,
                kMismatch},
        Refusal{"movej2_speed_above_its_ceiling", readMovej2EAxis, {joints(), 3.9269926, 1, 0, "track", target(), 0.5},
                3, kMismatch},
        Refusal{"movej2_speed_below_0_01_deg", readMovej2EAxis, {joints(), 0.0001745, 1, 0, "track", target(), 0.5},
                3, kMismatch},
        Refusal{"movej2_negative_radius", readMovej2EAxis, {joints(), 0.1, 1, -0.01, "track", target(), 0.5}, 5,
                kMismatch},
        Refusal{"movej2_negative_scheme_speed", readMovej2EAxis, {joints(), 0.1, 1, 0, "track", target(), -0.1}, 8,
                kMismatch},
        Refusal{"movej2_blocking_in_realtime", readMovej2EAxis, {joints(), 0.1, 1, 0, "track", target(), 0.5}, 8,
                kBlocking, true},
        Refusal{"movej2_acc_floor", readMovej2EAxis, {joints(), 0.1, 0.0001, 0, "track", target(), 0.5}, 9,
                kMismatch},
        Refusal{"movej2_acc_floor_after_triggers_and_false", readMovej2EAxis,
                {joints(), 0.1, 0, 0, "track", target(), 0.5, true, twoGroups(), false}, 11, kMismatch},
        // movej_pose2_eaxis: pose, v, a, r, q_near, tool, wobj, schemes at 8 to 10, block at 11
        Refusal{"movej_pose2_rotation_7", readMovejPose2EAxis,
                {List({0.4, 0.1, 0.3, 0, 7, 0}), 0.1, 1, 0, kNil, "", "", "track", target(), 0.5}, 2, kMismatch},
        Refusal{"movej_pose2_speed_above_its_ceiling", readMovejPose2EAxis,
                {pose(), 3.93, 1, 0, kNil, "", "", "track", target(), 0.5}, 3, kMismatch},
        Refusal{"movej_pose2_tool_not_in_the_cell", readMovejPose2EAxis,
                {pose(), 0.1, 1, 0, kNil, "nope", "", "track", target(), 0.5}, 6, "Can not find tcp(nope)"},
        Refusal{"movej_pose2_wobj_not_in_the_cell", readMovejPose2EAxis,
                {pose(), 0.1, 1, 0, kNil, "", "nope", "track", target(), 0.5}, 7, "Can not find wobj(nope)"},
        Refusal{"movej_pose2_name_not_configured", readMovejPose2EAxis,
                {pose(), 0.1, 1, 0, kNil, "", "", "gantry", target(), 0.5}, 11, kMismatch},
        // movel_eaxis: as movej_pose2_eaxis with the Cartesian speed
        Refusal{"movel_five_arguments", readMovelEAxis, {pose(), 0.1, 1, 0, kNil}, 1, kTooFew},
        Refusal{"movel_speed_above_5", readMovelEAxis, {pose(), 5.1, 1, 0, kNil, "", "", "track", target(), 0.5}, 3,
                kMismatch},
        Refusal{"movel_negative_radius", readMovelEAxis, {pose(), 0.1, 1, -1, kNil, "", "", "track", target(), 0.5},
                5, kMismatch},
        Refusal{"movel_negative_scheme_speed", readMovelEAxis,
                {pose(), 0.1, 1, 0, kNil, "", "", "track", target(), -0.1}, 11, kMismatch},
        Refusal{"movel_acc_floor", readMovelEAxis, {pose(), 0.1, 0, 0, kNil, "", "", "track", target(), 0.5}, 12,
                kMismatch},
        Refusal{"movel_target_of_four_at_9", readMovelEAxis,
                {pose(), 0.1, 1, 0, kNil, "", "", "track", List({1, 2, 3, 4}), 0.5}, 9, kTooFew},
        // movec_eaxis: the mode at 6 only when a number stands there
        Refusal{"movec_six_arguments", readMovecEAxis, {via(), pose(), 0.1, 1, 0, 0}, 1, kTooFew},
        Refusal{"movec_via_of_five", readMovecEAxis,
                {List({1, 2, 3, 4, 5}), pose(), 0.1, 1, 0, 0, kNil, "", "", "track", target(), 0.5}, 1, kMismatch},
        Refusal{"movec_speed_above_5", readMovecEAxis,
                {via(), pose(), 5.5, 1, 0, 0, kNil, "", "", "track", target(), 0.5}, 4, kMismatch},
        Refusal{"movec_negative_radius", readMovecEAxis,
                {via(), pose(), 0.1, 1, -0.1, 0, kNil, "", "", "track", target(), 0.5}, 6, kMismatch},
        Refusal{"movec_with_mode_name_not_configured", readMovecEAxis,
                {via(), pose(), 0.1, 1, 0, 1, kNil, "", "", "gantry", target(), 0.5}, 13, kMismatch},
        Refusal{"movec_without_mode_name_not_configured", readMovecEAxis,
                {via(), pose(), 0.1, 1, 0, joints(), "", "", "gantry", target(), 0.5}, 12, kMismatch},
        Refusal{"movec_without_mode_tool_at_7", readMovecEAxis,
                {via(), pose(), 0.1, 1, 0, joints(), "nope", "", "track", target(), 0.5}, 7,
                "Can not find tcp(nope)"},
        // move_circle_eaxis: the mode always at 6
        Refusal{"circle_name_not_configured", readMoveCircleEAxis,
                {via(), pose(), 0.1, 1, 0, 0, kNil, "", "", "gantry", target(), 0.5}, 13, kMismatch},
        Refusal{"circle_acc_floor", readMoveCircleEAxis,
                {via(), pose(), 0.1, 0, 0, 0, kNil, "", "", "track", target(), 0.5}, 14, kMismatch},
        // move_jog_eaxis
        Refusal{"jog_two_arguments", jog, {"rail", 1}, 1, kTooFew},
        Refusal{"jog_axis_not_configured", jog, {"gantry", 1, 0.2}, 2, kMismatch},
        Refusal{"jog_negative_speed", jog, {"rail", 1, -0.2}, 4, kMismatch},
        Refusal{"jog_speed_infinite", jog, {"rail", 1, kInfinite}, 4, kMismatch},
        // move_fixed
        Refusal{"fixed_three_arguments", fixed, {"", "", 0}, 1, kTooFew},
        Refusal{"fixed_tool_not_in_the_cell", fixed, {"nope", "", 0, 0}, 1, "Can not find tcp(nope)"},
        Refusal{"fixed_wobj_not_in_the_cell_numbered_1", fixed, {"", "nope", 0, 0}, 1, "Can not find wobj(nope)"},
        Refusal{"fixed_target_of_four", fixed, {"", "", 0, 0, "track", List({1, 2, 3, 4}), 0.1, true}, 6, kTooFew},
        Refusal{"fixed_four_names", fixed,
                {"", "", 0, 0, List({"a", "b", "c", "d"}), List({}), List({}), true}, 5, kMismatch},
        Refusal{"fixed_three_speeds_for_two_names", fixed,
                {"", "", 0, 0, twoNames(), twoTargets(), List({1, 1, 1}), true}, 7, kMismatch},
        Refusal{"fixed_one_target_for_two_names", fixed,
                {"", "", 0, 0, twoNames(), List({target()}), twoSpeeds(), true}, 6, kMismatch},
        Refusal{"fixed_fifth_a_boolean", fixed, {"", "", 0, 0, true}, 5, kMismatch},
        Refusal{"fixed_blocking_in_realtime", fixed, {"", "", 0, 0, "track", target(), 0.1, true}, 8, kBlocking,
                true},
        Refusal{"fixed_short_form_trigger_io_501", fixed,
                {"", "", 0, 0, List({1, 501, true, 0, 0, 1, 4, true, 0, 0})}, 5, kOpError},
        Refusal{"fixed_short_form_trigger_io_with_a_fraction", fixed,
                {"", "", 0, 0, List({1, 2.5, true, 0, 0, 1, 4, true, 0, 0})}, 5, kOpError},
        Refusal{"movel_trigger_io_with_a_fraction_after_the_schemes", readMovelEAxis,
                {pose(), 0.1, 1, 0, kNil, "", "", "track", target(), 0.5, true,
                 List({1, 3, true, 0, 0, 1, 4.5, true, 0, 0})},
                12, kOpError},
        Refusal{"fixed_trigger_table_of_nine_at_9", fixed,
                {"", "", 0, 0, List({}), kNil, kNil, false, List({1, 3, true, 0, 0, 1, 4, true, 0})}, 9,
                kOpMismatch},
        Refusal{"fixed_timer_past_32_bits", fixed, {"", "", 0, 3e9}, 4, kMismatch},
        // The fixed move compares no name and bounds no speed, but a value
        // that is not finite would reach the planner: refused as the lists'.
        Refusal{"fixed_target_not_finite", fixed, {"", "", 0, 0, "track", List({0.3, kInfinite, 0}), 0.1, true}, 5,
                kMismatch},
        Refusal{"fixed_listed_speed_not_finite", fixed,
                {"", "", 0, 0, twoNames(), twoTargets(), List({0.2, -kInfinite}), true}, 5, kMismatch}),
    RefusalName());

// ---- Values of the wrong kind: the interpreter's argument error ----

using WrongKind = ReaderWrongKind<Read>;

// These rows expect the interpreter's argument error, which names an argument and, for a list, the
// entry inside it.
class EAxisArgsWrongKind : public ::testing::TestWithParam<WrongKind> {};

// Where a kind is wrong depends on the call: a joint table at 6 is an error for move_circle_eaxis,
// which reads its mode there in every case, while movec_eaxis takes the same table as its near
// joints.
TEST_P(EAxisArgsWrongKind, RaisesTheArgumentErrorAtItsPosition) {
    // Ratio and realtime flag keep their defaults, as a value of the wrong kind is refused
    // whatever they are.
    expectWrongKind<TableValueArgs>(GetParam(), env());
}

// The last two numbers are the argument and the entry within its table, 0 when the argument itself
// is wrong. A string as third target value gives 2 and 3. A listed target with just two values
// also gives 2 and 3, because the third value is missing. Nil does not stand for an omitted radius
// in movel_eaxis, and the long form of the fixed move requires its block flag at 8 even when the
// scheme table is empty.
INSTANTIATE_TEST_SUITE_P(
    Calls, EAxisArgsWrongKind,
    ::testing::Values(
        WrongKind{"eaxis_target_not_a_table", readMoveEAxis, {"track", 1.2, 0.5}, 2, 0},
        WrongKind{"eaxis_target_value_a_string", readMoveEAxis, {"track", List({1.2, 0, "0"}), 0.5}, 2, 3},
        WrongKind{"eaxis_speed_a_table", readMoveEAxis, {"track", target(), List({0.5})}, 3, 0},
        WrongKind{"eaxis_listed_name_a_number", readMoveEAxis, {List({"track", 2}), twoTargets(), twoSpeeds()}, 1,
                  2},
        WrongKind{"eaxis_listed_target_not_a_table", readMoveEAxis, {twoNames(), List({target(), 1.0}), twoSpeeds()},
                  2, 2},
        WrongKind{"eaxis_listed_target_of_two_values", readMoveEAxis,
                  {twoNames(), List({target(), List({1, 2})}), twoSpeeds()}, 2, 3},
        WrongKind{"eaxis_listed_speed_a_string", readMoveEAxis, {twoNames(), twoTargets(), List({0.1, "x"})}, 3, 2},
        WrongKind{"eaxis_block_a_number", readMoveEAxis, {"track", target(), 0.5, 1}, 4, 0},
        WrongKind{"movel_radius_given_as_nil", readMovelEAxis, {pose(), 0.1, 1, kNil, kNil, "", "", "track",
                                                                target(), 0.5},
                  4, 0},
        WrongKind{"movel_tool_a_number", readMovelEAxis, {pose(), 0.1, 1, 0, kNil, 3, "", "track", target(), 0.5}, 6,
                  0},
        WrongKind{"circle_mode_a_table", readMoveCircleEAxis,
                  {via(), pose(), 0.1, 1, 0, joints(), kNil, "", "", "track", target(), 0.5}, 6, 0},
        WrongKind{"jog_name_a_number", jog, {1, 1, 0.2}, 1, 0},
        WrongKind{"jog_direction_a_string", jog, {"rail", "1", 0.2}, 2, 0},
        WrongKind{"fixed_tool_a_number", fixed, {1, "", 0, 0}, 1, 0},
        WrongKind{"fixed_fifth_a_number", fixed, {"", "", 0, 0, 5, target(), 0.1, true}, 5, 0},
        WrongKind{"fixed_block_omitted", fixed, {"", "", 0, 0, "track", target(), 0.1}, 8, 0},
        WrongKind{"fixed_block_omitted_without_schemes", fixed, {"", "", 0, 0, List({}), kNil, kNil}, 8, 0},
        WrongKind{"fixed_listed_target_not_a_table", fixed,
                  {"", "", 0, 0, twoNames(), List({"x", target()}), twoSpeeds(), true}, 6, 1}),
    RefusalName());

// ---- Accepted calls ----

using Accepted = test::ReaderAccepted<Read, MoveCall>;

// Holds no state; each accepted row brings its own check as a function on the finished move.
class EAxisArgsAccepted : public ::testing::TestWithParam<Accepted> {};

// Reads the row's arguments and passes the resulting call to the row's check. Ratio and realtime
// flag come from the end of the row and are mostly left at their defaults.
TEST_P(EAxisArgsAccepted, WritesTheMoveRecord) {
    expectAccepted<TableValueArgs>(GetParam(), env(GetParam().ratio, GetParam().realtime));
}

// All six values are zero, the state of a pose that no argument has written.
const MovePose kZero{};

// One name, one target, one speed, in that place.
void expectOneScheme(const MoveData& d, const char* name, MovePose target, double speed) {
    // Comparing whole vectors checks the length as well as the value, so an extra entry left over
    // in one of the three lists fails too.
    ASSERT_EQ(d.eaxis_scheme_name, std::vector<std::string>{name});
    ASSERT_EQ(d.eaxis_pos, std::vector<MovePose>{target});
    ASSERT_EQ(d.eaxis_vel, std::vector<double>{speed});
}

// The two schemes of twoNames(), twoTargets(), twoSpeeds(): extra target
// values past the third are not taken.
void expectTwoSchemes(const MoveData& d) {
    EXPECT_EQ(d.eaxis_scheme_name, (std::vector<std::string>{"track", "turntable"}));
    // Entry i of each list belongs to scheme i. The targets keep three values and zeros fill the
    // other three, so {0.5, -0.25, 0.125, 9.0} becomes {0.5, -0.25, 0.125, 0, 0, 0}.
    EXPECT_EQ(d.eaxis_pos, (std::vector<MovePose>{{1.0, 2.0, 3.0, 0, 0, 0}, {0.5, -0.25, 0.125, 0, 0, 0}}));
    EXPECT_EQ(d.eaxis_vel, (std::vector<double>{0.2, 0.0}));
}

// A pure scheme move must leave the arm part of the record at its defaults; a stray pose, joint
// target or speed would describe an arm motion the script never asked for.
void expectArmUntouched(const MoveData& d) {
    EXPECT_EQ(d.target_pose, kZero);
    EXPECT_EQ(d.target_pos, MoveJoints{});
    EXPECT_EQ(d.vel, 0.0);
    EXPECT_EQ(d.acc, 0.0);
    // With both flags unset, the tool and work object fields of the record are not meant to be
    // used.
    EXPECT_FALSE(d.use_tcp);
    EXPECT_FALSE(d.use_wobj);
    EXPECT_TRUE(d.q_eaxis_near.empty());
    EXPECT_EQ(d.eaxis_motion_type, 0);
}

// A trigger table consists of groups of five values, the first for the start and the second for
// the finish. The group starts with kind, number and value, so twoGroups() gives 1, 3, true and
// then 1, 250, 7.
void expectTwoGroups(const Op& op) {
    EXPECT_EQ(op.start_op.type, 1);
    EXPECT_EQ(op.start_op.io, 3u);
    // The boolean true from the script is stored as the number 1.0, in the same field that holds
    // the register's 7.
    EXPECT_EQ(op.start_op.value, 1.0);
    EXPECT_EQ(op.finish_op.io, 250u);
    EXPECT_EQ(op.finish_op.value, 7.0);
    // A table of two groups leaves the pause trigger untouched, at type 0.
    EXPECT_EQ(op.pause_op.type, 0);
}

// A row gives a name, a reader, the arguments and a check, then optionally the speed ratio and the
// realtime flag. The scheme speed row passes a ratio of 2 and still expects 0.5, and the row that
// stops blocking shows that a non-blocking move is accepted in a realtime thread.
INSTANTIATE_TEST_SUITE_P(
    Calls, EAxisArgsAccepted,
    ::testing::Values(
        Accepted{"eaxis_one_scheme", readMoveEAxis, {"track", target(), 0.5},
                 [](const MoveCall& c) {
                     expectOneScheme(c.data, "track", {1.2, 0, 0, 0, 0, 0}, 0.5);
                     // Without a block argument the move blocks, which is why the same call is
                     // refused in a realtime thread.
                     EXPECT_EQ(c.block, Task::SelfFollowed);
                     EXPECT_FALSE(c.data.defined_acc);
                     EXPECT_EQ(c.data.op.start_op.type, 0);
                     // The scheme speed went to eaxis_vel; the arm's own vel has to stay 0.
                     expectArmUntouched(c.data);
                 }},
        Accepted{"eaxis_speed_not_scaled_by_the_ratio", readMoveEAxis, {"track", target(), 0.5},
                 [](const MoveCall& c) { EXPECT_EQ(c.data.eaxis_vel, std::vector<double>{0.5}); }, 2.0},
        Accepted{"eaxis_speed_0_accepted", readMoveEAxis, {"lift", List({-0.3, 0.1, 2}), 0},
                 [](const MoveCall& c) { expectOneScheme(c.data, "lift", {-0.3, 0.1, 2, 0, 0, 0}, 0.0); }},
        Accepted{"eaxis_three_empty_tables", readMoveEAxis, {List({}), List({}), List({})},
                 [](const MoveCall& c) {
                     // Zero schemes is a valid count. The three lists are equally long, namely
                     // empty, so nothing is compared or looked up.
                     EXPECT_TRUE(c.data.eaxis_scheme_name.empty());
                     EXPECT_TRUE(c.data.eaxis_pos.empty());
                     EXPECT_TRUE(c.data.eaxis_vel.empty());
                 }},
        Accepted{"eaxis_two_schemes_in_their_order", readMoveEAxis, {twoNames(), twoTargets(), twoSpeeds()},
                 [](const MoveCall& c) { expectTwoSchemes(c.data); }},
        Accepted{"eaxis_three_schemes", readMoveEAxis,
                 {List({"positioner", "track", "lift"}), List({target(), List({0, 1, 0}), List({0, 0, 1})}),
                  List({3, 2, 1})},
                 [](const MoveCall& c) {
                     // Three schemes is the most these rows accept, as four are refused. The order
                     // is the script's and is not sorted by name.
                     EXPECT_EQ(c.data.eaxis_scheme_name, (std::vector<std::string>{"positioner", "track", "lift"}));
                     EXPECT_EQ(c.data.eaxis_pos[1], (MovePose{0, 1, 0, 0, 0, 0}));
                     EXPECT_EQ(c.data.eaxis_vel, (std::vector<double>{3, 2, 1}));
                 }},
        Accepted{"eaxis_tail_non_blocking_in_realtime_kind_2_def_acc", readMoveEAxis,
                 {"track", target(), 0.5, false, kindTwoStart(), true},
                 [](const MoveCall& c) {
                     // The tail is read in the order block flag, triggers, acceleration flag:
                     // false gives NonBlock, the table a start trigger of kind 2, and the final
                     // true sets defined_acc.
                     EXPECT_EQ(c.block, Task::NonBlock);
                     EXPECT_EQ(c.data.op.start_op.type, 2);
                     EXPECT_TRUE(c.data.defined_acc);
                 },
                 1.0, true},
        Accepted{"eaxis_def_acc_without_triggers", readMoveEAxis, {"track", target(), 0.5, true, true},
                 [](const MoveCall& c) { EXPECT_TRUE(c.data.defined_acc); }},
        Accepted{"movej2_joint_part_and_schemes", readMovej2EAxis,
                 {joints(), 3.9269925, 0.5, 0.02, twoNames(), twoTargets(), twoSpeeds(), false, kindTwoStart(),
                  true},
                 [](const MoveCall& c) {
                     // The script gives six joints and the record has room for seven; the last one
                     // stays 0.
                     EXPECT_EQ(c.data.target_pos, (MoveJoints{0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.0}));
                     // The ceiling applies to the speed as the script gives it, before the ratio:
                     // 3.9269925 passes and is then doubled to 7.853985, while 3.9269926 is
                     // refused even with a ratio of 1.
                     EXPECT_DOUBLE_EQ(c.data.vel, 2 * 3.9269925);
                     // The acceleration is taken as given; the ratio of 2 does not touch it.
                     EXPECT_EQ(c.data.acc, 0.5);
                     EXPECT_EQ(c.data.rad, 0.02);
                     expectTwoSchemes(c.data);
                     EXPECT_EQ(c.block, Task::NonBlock);
                     // The combined joint and scheme move accepts trigger kind 2, unlike the plain
                     // joint moves.
                     EXPECT_EQ(c.data.op.start_op.type, 2);
                     EXPECT_TRUE(c.data.defined_acc);
                 },
                 2.0},
        Accepted{"movej2_acc_0_with_def_acc", readMovej2EAxis,
                 {joints(), 0.1, 0, 0, "track", target(), 0.5, true, true},
                 [](const MoveCall& c) {
                     // The boolean right after the block flag is read as the acceleration flag
                     // because no trigger table stands there. With that flag set, acceleration 0
                     // is accepted; without it the floor would refuse the call.
                     EXPECT_TRUE(c.data.defined_acc);
                     EXPECT_EQ(c.data.acc, 0.0);
                     EXPECT_EQ(c.block, Task::SelfFollowed);
                 }},
        Accepted{"movej_pose2_tool_wobj_q_near", readMovejPose2EAxis,
                 {pose(), 0.5, 1, 0, joints(), "gripper", "table", "turntable", List({1.5707963, 0, 0}), 0.3},
                 [](const MoveCall& c) {
                     EXPECT_EQ(c.data.target_pose, (MovePose{0.4, 0.1, 0.3, 3.1, 0.0, -1.2}));
                     // Six near joints switch the field on. The next row gives a table of two,
                     // which is passed over without an error and leaves use_q_near unset.
                     EXPECT_TRUE(c.data.use_q_near);
                     EXPECT_EQ(c.data.q_near[5], -0.6);
                     EXPECT_TRUE(c.data.use_tcp);
                     // The name in the record is a character array, so its text is compared and
                     // not its address.
                     EXPECT_STREQ(c.data.tcp.name, "gripper");
                     // The cell lists a tool's rotation before its position, but the record's bias
                     // starts with the position: index 2 is the z offset of 0.15 and not a
                     // rotation.
                     EXPECT_EQ(c.data.tcp.bias[2], 0.15);
                     EXPECT_TRUE(c.data.use_wobj);
                     // Again the position comes first: 0.5 is the x offset of the work object
                     // "table".
                     EXPECT_EQ(c.data.wobj.bias[0], 0.5);
                     expectOneScheme(c.data, "turntable", {1.5707963, 0, 0, 0, 0, 0}, 0.3);
                     EXPECT_FALSE(c.data.defined_acc);
                 }},
        Accepted{"movej_pose2_short_q_near_passed_over", readMovejPose2EAxis,
                 {pose(), 0.5, 1, 0, List({0, 0}), "", "", "track", target(), 0.3},
                 [](const MoveCall& c) { EXPECT_FALSE(c.data.use_q_near); }},
        Accepted{"movel_triggers_and_def_acc_after_the_schemes", readMovelEAxis,
                 {pose(), 0.2, 0, 0.01, kNil, "", "", twoNames(), twoTargets(), twoSpeeds(), true, twoGroups(),
                  true},
                 [](const MoveCall& c) {
                     // The ratio is 1 here, so the Cartesian speed arrives unchanged.
                     EXPECT_EQ(c.data.vel, 0.2);
                     EXPECT_EQ(c.data.rad, 0.01);
                     expectTwoSchemes(c.data);
                     // The schemes take arguments 8 to 10 and the block flag 11, so the trigger
                     // table is read at 12 and the acceleration flag at 13. That flag is also what
                     // lets this row pass with acceleration 0.
                     expectTwoGroups(c.data.op);
                     EXPECT_TRUE(c.data.defined_acc);
                 }},
        Accepted{"movec_with_mode_schemes_from_10_angle_after", readMovecEAxis,
                 {via(), pose(), 0.1, 1, 0, 1, kNil, "", "", "track", target(), 0.5, true, twoGroups(), false, 0.75},
                 [](const MoveCall& c) {
                     // The first pose of the call is the via point and goes to cross_pose, not to
                     // the target.
                     EXPECT_EQ(c.data.cross_pose, (MovePose{0.45, 0.15, 0.3, 3.1, 0.0, -1.2}));
                     // A number at 6 is the mode, which moves everything after it one place on:
                     // near joints at 7, tool at 8, work object at 9 and the schemes from 10.
                     EXPECT_EQ(c.data.mode, 1);
                     EXPECT_FALSE(c.data.circle);
                     expectOneScheme(c.data, "track", {1.2, 0, 0, 0, 0, 0}, 0.5);
                     expectTwoGroups(c.data.op);
                     // The arc angle is the last of the tail: block flag at 13, triggers at 14,
                     // acceleration flag at 15 and the angle at 16.
                     EXPECT_EQ(c.data.arc_rad, 0.75);
                 }},
        Accepted{"movec_table_at_6_is_q_near", readMovecEAxis,
                 {via(), pose(), 0.1, 1, 0, joints(), "gripper", "", "track", target(), 0.5, false, 0.25},
                 [](const MoveCall& c) {
                     // A table at 6 means that no mode was given, so it stays 0 and the table is
                     // taken as the near joints. The tool is then at 7, the schemes at 9 to 11 and
                     // the block flag at 12.
                     EXPECT_EQ(c.data.mode, 0);
                     EXPECT_TRUE(c.data.use_q_near);
                     EXPECT_EQ(c.data.q_near[0], 0.1);
                     EXPECT_TRUE(c.data.use_tcp);
                     expectOneScheme(c.data, "track", {1.2, 0, 0, 0, 0, 0}, 0.5);
                     EXPECT_EQ(c.block, Task::NonBlock);
                     // The angle may follow the block flag directly. It is a number, so it is
                     // mistaken neither for a trigger table nor for the acceleration flag.
                     EXPECT_EQ(c.data.arc_rad, 0.25);
                 }},
        Accepted{"circle_schemes_from_10", readMoveCircleEAxis,
                 {via(), pose(), 0.1, 1, 0, 2, kNil, "", "table", twoNames(), twoTargets(), twoSpeeds()},
                 [](const MoveCall& c) {
                     // The circle flag is what separates this record from that of movec_eaxis,
                     // which leaves it unset for the same kind of arguments.
                     EXPECT_TRUE(c.data.circle);
                     EXPECT_EQ(c.data.mode, 2);
                     // The tool name before it is empty and the near joints are nil, so the work
                     // object at 9 has to be recognized by position alone.
                     EXPECT_TRUE(c.data.use_wobj);
                     expectTwoSchemes(c.data);
                     EXPECT_EQ(c.block, Task::SelfFollowed);
                 }},
        // move_jog_eaxis: the jog goes positive only for direction 1
        Accepted{"jog_negative", jog, {"rail", -1, 0.2},
                 [](const MoveCall& c) {
                     EXPECT_EQ(c.data.single_eaxis_name, "rail");
                     // The direction is passed on as a number with its sign and is not reduced to
                     // a flag by the reader.
                     EXPECT_EQ(c.data.axis, -1);
                     EXPECT_EQ(c.data.vel, 0.2);
                 }},
        Accepted{"jog_direction_0_speed_0", jog, {"rail", 0, 0},
                 [](const MoveCall& c) {
                     // Direction 0 and speed 0 are both accepted. The direction is truncated
                     // toward zero, so 1.9 counts as 1 and -0.9 as 0. A direction of 1e12 does not
                     // fit in 32 bits, and the row further down makes sure it does not turn into 1
                     // by accident.
                     EXPECT_EQ(c.data.axis, 0);
                     EXPECT_EQ(c.data.vel, 0.0);
                 }},
        Accepted{"jog_direction_truncated_toward_zero", jog, {"rail", 1.9, 0.1},
                 [](const MoveCall& c) { EXPECT_EQ(c.data.axis, 1); }},
        Accepted{"jog_direction_minus_0_9_is_0", jog, {"rail", -0.9, 0.1},
                 [](const MoveCall& c) { EXPECT_EQ(c.data.axis, 0); }},
        Accepted{"jog_huge_direction_still_not_1", jog, {"rail", 1e12, 0.1},
                 [](const MoveCall& c) { EXPECT_NE(c.data.axis, 1); }},
        // move_fixed
        Accepted{"fixed_four_arguments", fixed, {"", "", 2.9, 1500.7},
                 [](const MoveCall& c) {
                     // With four arguments there is no block flag to read, and the move does not
                     // block; defined_acc is set as well. The long form below, with its flag at 8,
                     // leaves defined_acc unset unless asked.
                     EXPECT_EQ(c.block, Task::NonBlock);
                     EXPECT_EQ(c.data.axis, 2);
                     // The timer is cut to a whole number, 1500.7 to 1500. It has to fit in 32
                     // bits, and 3e9 is refused for that reason.
                     EXPECT_EQ(c.data.timer, 1500);
                     EXPECT_TRUE(c.data.defined_acc);
                     EXPECT_FALSE(c.data.use_tcp);
                     EXPECT_FALSE(c.data.use_wobj);
                     EXPECT_TRUE(c.data.eaxis_scheme_name.empty());
                 }},
        Accepted{"fixed_negative_values_truncated_toward_zero", fixed, {"", "", -1.5, -20.9},
                 [](const MoveCall& c) {
                     // Negative values are accepted and cut toward zero, not down: -1.5 gives -1
                     // and -20.9 gives -20.
                     EXPECT_EQ(c.data.axis, -1);
                     EXPECT_EQ(c.data.timer, -20);
                 }},
        Accepted{"fixed_one_scheme_with_tool_and_wobj", fixed,
                 {"gripper", "table", 1, 1000, "track", List({0.3, 0, 0}), 0.1, true},
                 [](const MoveCall& c) {
                     // The tool and work object are the first two arguments here, ahead of the
                     // axis and the timer, and are looked up in the cell as in the other moves.
                     EXPECT_TRUE(c.data.use_tcp);
                     EXPECT_TRUE(c.data.use_wobj);
                     expectOneScheme(c.data, "track", {0.3, 0, 0, 0, 0, 0}, 0.1);
                     // The true at 8 is the block flag, so this form waits where the four-argument
                     // form does not.
                     EXPECT_EQ(c.block, Task::SelfFollowed);
                     EXPECT_FALSE(c.data.defined_acc);
                 }},
        Accepted{"fixed_unconfigured_name_keeps_its_target_in_place", fixed,
                 {"", "", 1, 1000, "gantry", List({0.3, 0, 0}), -0.1, false},
                 [](const MoveCall& c) {
                     // Neither the unknown name nor the negative speed is refused: this reader has
                     // no scheme lookup and sets no lower bound on the speed. Both stay in the
                     // record, so that the target keeps its place beside its name.
                     expectOneScheme(c.data, "gantry", {0.3, 0, 0, 0, 0, 0}, -0.1);
                     EXPECT_EQ(c.block, Task::NonBlock);
                 }},
        Accepted{"fixed_empty_scheme_name_kept", fixed, {"", "", 1, 1000, "", List({0.3, 0, 0}), 0.1, false},
                 [](const MoveCall& c) { expectOneScheme(c.data, "", {0.3, 0, 0, 0, 0, 0}, 0.1); }},
        Accepted{"fixed_scheme_list_kind_2_def_acc_at_10", fixed,
                 {"", "", 0, 0, twoNames(), twoTargets(), twoSpeeds(), false, kindTwoStart(), true},
                 [](const MoveCall& c) {
                     // Positions 5 to 7 hold the schemes, 8 the block flag, 9 the triggers and 10
                     // the acceleration flag.
                     expectTwoSchemes(c.data);
                     EXPECT_EQ(c.data.op.start_op.type, 2);
                     EXPECT_TRUE(c.data.defined_acc);
                 }},
        Accepted{"fixed_empty_table_skips_6_and_7", fixed, {"", "", 0, 0, List({}), "x", 3, true, false},
                 [](const MoveCall& c) {
                     // An empty table at 5 means no schemes, and arguments 6 and 7 are then not
                     // read at all: "x" and 3 would be of the wrong kind otherwise. Reading goes
                     // on with the block flag at 8, and the false at 9 is the acceleration flag.
                     EXPECT_TRUE(c.data.eaxis_scheme_name.empty());
                     EXPECT_EQ(c.block, Task::SelfFollowed);
                     EXPECT_FALSE(c.data.defined_acc);
                 }},
        Accepted{"fixed_short_form", fixed, {"", "", 0, 250, twoGroups()},
                 [](const MoveCall& c) {
                     // A table of trigger values at 5 selects the short form, without schemes or a
                     // block flag. The move does not block, so it passes although this row sets
                     // the realtime flag.
                     expectTwoGroups(c.data.op);
                     EXPECT_EQ(c.block, Task::NonBlock);
                     EXPECT_TRUE(c.data.defined_acc);
                     EXPECT_TRUE(c.data.eaxis_scheme_name.empty());
                 },
                 1.0, true}),
    RefusalName());

// ---- The request form of the same move ----

// A scheme move from a program and the same move sent as a request ("req"
// with the three lists) give the task the same scheme lists.
struct SameMove {
    const char* name;
    std::vector<Value> args;
    // The request as JSON text; its three lists have to describe the same move as args.
    const char* request;
};

class EAxisArgsAgreeWithTheRequest : public ::testing::TestWithParam<SameMove> {};

// Feeds the same move through both entrances, the script reader and the task's request parser, and
// compares the results. A change to how one of them fills in or cuts a target fails here.
TEST_P(EAxisArgsAgreeWithTheRequest, SchemeListsMatch) {
    const SameMove& c = GetParam();
    TableValueArgs args(c.args);
    const MoveCall call = readMoveEAxis(args, env());
    auto sent = std::make_shared<MoveEAxisTask>();
    sent->fromString(c.request);
    // A reference into the task, valid because sent keeps the task alive until the end of the
    // test.
    const MoveData& d = sent->getData();
    // The scheme lists alone are compared; block mode, triggers and acceleration flag are outside
    // this test.
    EXPECT_EQ(call.data.eaxis_scheme_name, d.eaxis_scheme_name);
    EXPECT_EQ(call.data.eaxis_pos, d.eaxis_pos);
    EXPECT_EQ(call.data.eaxis_vel, d.eaxis_vel);
}

// In the row with two schemes the script's second target carries the extra 9.0 while the request
// lists three values. The two agree because the script reader drops the fourth value.
INSTANTIATE_TEST_SUITE_P(
    Calls, EAxisArgsAgreeWithTheRequest,
    ::testing::Values(
        SameMove{"one_scheme", {"track", target(), 0.5},
                 R"({"task":"moveEAxis","id":1,"req":{"eaxis_scheme_name":["track"],"eaxis_pos":[[1.2,0,0]],)"
                 R"("eaxis_vel":[0.5]}})"},
        SameMove{"two_schemes", {twoNames(), twoTargets(), twoSpeeds()},
                 R"({"task":"moveEAxis","id":2,"req":{"eaxis_scheme_name":["track","turntable"],)"
                 R"("eaxis_pos":[[1,2,3],[0.5,-0.25,0.125]],"eaxis_vel":[0.2,0]}})"},
        SameMove{"no_scheme", {List({}), List({}), List({})},
                 R"({"task":"moveEAxis","id":3,"req":{"eaxis_scheme_name":[],"eaxis_pos":[],"eaxis_vel":[]}})"}),
    RefusalName());

// ---- In a real host ----

class EAxisHostTest : public test::ScriptLibraryTest {};

// Names that are all one text cost the script a reference each, while the
// move keeps a copy of each: three of 6 MiB pass a 16 MiB budget, two fit
// (and are refused afterwards as no configured scheme).
TEST_F(EAxisHostTest, SchemeNamesAreCopiedWithinTheScriptsBudget) {
    constexpr int kMib = 16;
    // The setting is an object that has to live as long as the runs below, since they depend on
    // the budget it sets.
    const test::ScriptBudgetSetting budget(kMib);
    // The full text includes the limit in bytes, computed from the same constant as the setting,
    // so the two cannot drift apart.
    const std::string bound = "bad argument #1 to 'move_eaxis' (at most " +
                              std::to_string(kMib * test::ScriptBudgetSetting::kMib) + " bytes of values expected)";
    struct Case {
        const char* names;
        const char* targets;
        const char* speeds;
        // Tells the two refusals apart; both programs fail, and the point is where.
        bool refusedByBudget;
    } const cases[] = {
        {"{s, s, s}", "{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}", "{1, 1, 1}", true},
        {"{s, s}", "{{1, 1, 1}, {1, 1, 1}}", "{1, 1}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names);
        // The string is made once and the table holds references to it, so the script itself stays
        // small. The copies are what count: three times 6 MiB is 18 MiB and exceeds 16, while two
        // times 6 is 12 and fits.
        const test::ScriptOutcome out = test::runScript(std::string("local s = string.rep('x', 6 * 1024 * 1024)\n") +
                                                        "move_eaxis(" + c.names + ", " + c.targets + ", " + c.speeds +
                                                        ", {0.1, 0, 0.3, 3.1, 0, -1.2}, 0.5)\n");
        EXPECT_NE(out.result, 0);
        // Compares in both directions: the budget text must be there when the budget refuses, and
        // must be absent when it does not.
        EXPECT_EQ(out.text.find(bound) != std::string::npos, c.refusedByBudget) << out.text;
        // The mismatch shows that the two names were copied and the call went on to its ordinary
        // checks, so the budget did not stop it.
        if (!c.refusedByBudget) { EXPECT_NE(out.text.find(kMismatch), std::string::npos) << out.text; }
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
