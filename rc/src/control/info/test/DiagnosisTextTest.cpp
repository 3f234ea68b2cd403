// The diagnosis lines byte for byte: the robot-state, trajectory, online and
// conveyor lines of fixed records are composed here from the label tables of
// the line format (labels, counts, conversions, where a blank follows) and
// compared whole; then the cases where counts, kinds and flags change what a
// line holds.
#include "control/info/DiagnosisText.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "control/model/PlannerDiagnosis.h"
#include "control/model/RobotState.h"
#include "rtl/planner/TrajLogInfo.h"

namespace rc::control {
namespace {

using v::rtl::TrajLogInfo;

// Expected numbers go through the same "%f" as the line, so a value is compared as text with six
// decimals: f(0.5) gives "0.500000". The longest result, f(-DBL_MAX), takes a sign, 309 digits,
// the point and six decimals, 317 characters, and so fits the buffer with its terminator.
std::string f(double v) {
    // Room for the widest "%f" (309 digits before the point).
    char b[400];
    std::snprintf(b, sizeof b, "%f", v);
    return b;
}

// `count` copies of `value` each followed by a blank.
std::string repeat(const std::string& value, int count) {
    // The last copy has its blank too, so repeat("0", 3) is "0 0 0 " and a count of zero gives an
    // empty string. An item's text can therefore be joined straight to the next label.
    std::string s;
    for (int k = 0; k < count; ++k) s += value + " ";
    return s;
}

// Values v(0)..v(count - 1), each "%f" and a blank.
template <typename F>
std::string values(int count, F v) {
    // Whatever v returns is converted to double by f's parameter. A lambda that returns an int
    // therefore works, and -k at k = 0 is the integer 0, which reads "0.000000" and not
    // "-0.000000".
    std::string s;
    for (int k = 0; k < count; ++k) s += f(v(k)) + " ";
    return s;
}

// The search goes on one character after each hit, so overlapping matches count as well: "aa" is
// found twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The text between the end of `from` and the start of `to`.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
    // Takes the first `from` in the text and then the first `to` after it, so a label has to be
    // spelled fully enough not to match inside an earlier, longer one.
    const std::size_t a = text.find(from);
    // A missing label comes back as a marker naming it. The comparison then fails with that name
    // in its message, even where the expected text is empty.
    if (a == std::string::npos) return "<no " + from + ">";
    const std::size_t b = text.find(to, a + from.size());
    if (b == std::string::npos) return "<no " + to + ">";
    return text.substr(a + from.size(), b - a - from.size());
}

// ---------------------------------------------------------------- robot state

// The robot-state line's items in order with their value counts.
struct Item {
    // Holds the label's own blanks. Just the first label starts with one, because the header
    // before it ends in a digit; the later labels are set off by the blank after the preceding
    // value.
    const char* label;
    // How many values follow the label, each with a blank after it. Arrays may be longer in the
    // state than on the line: main_current takes six values although jointCurrent has a seventh.
    int count;
    const char* zero;  // how a zero value reads
};
// The order here is the order of the line, since the whole-line tests join the entries as they
// stand. Modes, status and the last four items are integers and read "0", the others "0.000000". A
// label added to or moved in the line has to change here in the same place.
constexpr Item kRobotItems[] = {
    {" expected_joint_pos: ", 7, "0.000000"},      {"actual_joint_pos: ", 7, "0.000000"},
    {"auxiliary_joint_pos: ", 7, "0.000000"},      {"expected_joint_vel: ", 7, "0.000000"},
    {"actual_joint_vel: ", 7, "0.000000"},         {"auxiliary_joint_vel: ", 7, "0.000000"},
    {"expected_joint_acc: ", 7, "0.000000"},       {"actual_joint_acc: ", 7, "0.000000"},
    {"auxiliary_joint_acc: ", 7, "0.000000"},      {"expected_joint_pos_bias: ", 7, "0.000000"},
    {"expected_joint_vel_bias: ", 7, "0.000000"},  {"expected_joint_acc_bias: ", 7, "0.000000"},
    {"main_current: ", 6, "0.000000"},             {"DyTorque: ", 7, "0.000000"},
    {"expected_joint_torq: ", 7, "0.000000"},      {"actual_joint_torq: ", 7, "0.000000"},
    {"ExtTorque: ", 7, "0.000000"},                {"expected_joint_mode: ", 7, "0"},
    {"actual_joint_mode: ", 7, "0"},               {"actual_joint_status: ", 7, "0"},
    {"actual_joint_voltage: ", 6, "0.000000"},     {"actual_joint_temperature: ", 6, "0.000000"},
    {"expected_cartesian_pos: ", 6, "0.000000"},   {"actual_cartesian_pos: ", 6, "0.000000"},
    {"expected_cartesian_vel: ", 6, "0.000000"},   {"actual_cartesian_vel: ", 6, "0.000000"},
    {"expected_cartesian_acc: ", 6, "0.000000"},   {"actual_cartesian_acc: ", 6, "0.000000"},
    {"expected_cartesian_pos_bias: ", 6, "0.000000"}, {"expected_cartesian_vel_bias: ", 6, "0.000000"},
    {"expected_cartesian_acc_bias: ", 6, "0.000000"}, {"ref_base_force: ", 6, "0.000000"},
    {"actual_base_force: ", 6, "0.000000"},        {"base_force_value: ", 6, "0.000000"},
    {"ref_flange_force: ", 6, "0.000000"},         {"actual_flange_force: ", 6, "0.000000"},
    {"end_force_value: ", 6, "0.000000"},          {"actual_elbow_pos: ", 6, "0.000000"},
    {"actual_elbow_vel: ", 6, "0.000000"},         {"actual_elbow_acc: ", 6, "0.000000"},
    {"actual_elbow_force: ", 6, "0.000000"},       {"robot_bcollision: ", 1, "0"},
    {"robot_collision_num: ", 1, "0"},             {"robot_control_mode: ", 1, "0"},
    {"vibration_control_finish: ", 1, "0"},
};

// A state whose every value is zero (the voltage extremes included).
RobotState zeroState() {
    // Two members are filled by hand; everything else the line writes has to come out of the
    // default constructor as zero, or the whole-line comparison fails.
    RobotState s;
    s.peakVoltage.fill(0.0);
    s.valleyVoltage.fill(0.0);
    return s;
}

// The sole robot-state check that covers every label, count and blank at once; the value tests
// below look at chosen stretches of the line. An item added, dropped or reordered shows up here.
TEST(DiagnosisTextTest, AZeroRobotStateGivesTheWholeLineOfLabelsAndZeros) {
    std::string expected = "RobotStatic: time:0 0";
    for (const Item& item : kRobotItems) expected += item.label + repeat(item.zero, item.count);
    EXPECT_EQ(DiagnosisText::robotStatic(zeroState()), expected);
}

// Sets a few members to telling values and leaves the rest zero. Each checked stretch then shows
// both the converted value and its place, as the zeros around it must still be there.
TEST(DiagnosisTextTest, RobotStateValuesAreConvertedAndWrittenInTheirFormats) {
    RobotState s = zeroState();
    // Two plain integers with one blank between. The second is not padded to nine digits: in the
    // zero state the pair reads "0 0".
    s.cycleTime = {1234, 567890123};
    // Joint positions are held in radians and written in degrees: pi / 2 * 180 / pi = 90.
    s.commandPosition[0] = M_PI / 2;    // 90 degrees
    s.jointPosition[6] = -M_PI;         // the seventh joint is written
    s.jointPosition[7] = 1.0;           // the eighth is not
    s.jointCurrent[5] = 1.5;            // sixth current written, as stored
    s.jointCurrent[6] = 9.0;            // seventh not
    // 255 is the largest unsigned byte. Read as a signed byte it would be written as -1, and
    // written as a character it would not be a number at all.
    s.motionModeCommand[1] = 255;       // unsigned byte
    // The bit pattern with just the top bit set is the smallest 32-bit signed value, so the line
    // must read -2147483648; an unsigned conversion would give 2147483648.
    s.axisStatus[2] = static_cast<std::int32_t>(0x80000000u);
    // The first three values are scaled by 1000 and the last three turned from radians to degrees:
    // 0.5 becomes 500, 0.001 becomes 1 and -pi / 4 becomes -45. A value handled by the wrong half
    // would stand out.
    s.flangePose = {0.5, -0.25, 0.001, M_PI, 0.0, -M_PI / 4};
    // Six different values, so a swapped pair would show. They appear under actual_flange_force as
    // stored, without scaling.
    s.tcpForce = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
    s.baseForceSensorValue = {0.0, 0.0, 0.0, 0.0, 0.0, -7.25};
    s.collisionDetected = true;
    s.robotControlMode = -3;
    s.vibrationControlFinished = true;
    const std::string line = DiagnosisText::robotStatic(s);

    // rfind with position 0 can match at the very start alone, so this asks whether the line
    // begins with the text.
    EXPECT_EQ(line.rfind("RobotStatic: time:1234 567890123 expected_joint_pos: 90.000000 0.000000 ", 0), 0u) << line;
    EXPECT_EQ(between(line, "actual_joint_pos: ", "auxiliary_joint_pos: "), repeat("0.000000", 6) + "-180.000000 ");
    EXPECT_EQ(between(line, "main_current: ", "DyTorque: "), repeat("0.000000", 5) + "1.500000 ");
    EXPECT_EQ(between(line, "expected_joint_mode: ", "actual_joint_mode: "), "0 255 " + repeat("0", 5));
    EXPECT_EQ(between(line, "actual_joint_status: ", "actual_joint_voltage: "), "0 0 -2147483648 " + repeat("0", 4));
    EXPECT_EQ(between(line, "actual_cartesian_pos: ", "expected_cartesian_vel: "),
              "500.000000 -250.000000 1.000000 180.000000 0.000000 -45.000000 ");
    EXPECT_EQ(between(line, "actual_flange_force: ", "end_force_value: "),
              "1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 ");
    EXPECT_EQ(between(line, "base_force_value: ", "ref_flange_force: "), repeat("0.000000", 5) + "-7.250000 ");
    const std::string tail = "robot_bcollision: 1 robot_collision_num: 0 robot_control_mode: -3 vibration_control_finish: 1 ";
    // The sizes are unsigned: with a line shorter than the tail, the subtraction below would wrap
    // to a huge position and substr would throw. The assertion ends the test before that.
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
}

TEST(DiagnosisTextTest, TheWidestValuesAreWrittenWholeAndTheNextLineStartsAfresh) {
    // Forty-six fields of 300 digits and more make a line longer than the
    // room a line is built in at first.
    RobotState wide = zeroState();
    // The seven wide arrays are written as stored. An angle would not do here, since DBL_MAX times
    // 180 / pi overflows to infinity and would no longer give a long number.
    wide.jointCurrent.fill(-DBL_MAX);
    wide.dynamicTorque.fill(DBL_MAX);
    wide.commandTorque.fill(1e300);
    wide.jointTorque.fill(-1e300);
    wide.extraTorque.fill(DBL_MAX / 3);
    wide.jointVoltage.fill(-DBL_MAX / 7);
    wide.jointTemperature.fill(1.5e308);
    const std::string line = DiagnosisText::robotStatic(wide);
    // The 46 wide values and their blanks alone make 14476 characters, before a label or a zero is
    // counted, so a line cut at some smaller fixed size fails here.
    EXPECT_GT(line.size(), 14000u);
    EXPECT_EQ(between(line, "main_current: ", "DyTorque: "), repeat(f(-DBL_MAX), 6));
    EXPECT_EQ(between(line, "DyTorque: ", "expected_joint_torq: "), repeat(f(DBL_MAX), 7));
    EXPECT_EQ(between(line, "expected_joint_torq: ", "actual_joint_torq: "), repeat(f(1e300), 7));
    EXPECT_EQ(between(line, "actual_joint_torq: ", "ExtTorque: "), repeat(f(-1e300), 7));
    EXPECT_EQ(between(line, "ExtTorque: ", "expected_joint_mode: "), repeat(f(DBL_MAX / 3), 7));
    EXPECT_EQ(between(line, "actual_joint_voltage: ", "actual_joint_temperature: "), repeat(f(-DBL_MAX / 7), 6));
    EXPECT_EQ(between(line, "actual_joint_temperature: ", "expected_cartesian_pos: "), repeat(f(1.5e308), 6));

    // The zero line is composed again after the wide one. It is much shorter, so anything kept
    // from the long line would show in it or behind it.
    std::string zero = "RobotStatic: time:0 0";
    for (const Item& item : kRobotItems) zero += item.label + repeat(item.zero, item.count);
    EXPECT_EQ(DiagnosisText::robotStatic(zeroState()), zero);
}

// ---------------------------------------------------------------- trajectory

// A trajectory record whose values tell their places apart.
std::unique_ptr<TrajLogInfo> trajRecord() {
    // Each caller owns a fresh record and may change it. The literals in the expected trajectory,
    // online and conveyor lines repeat the numbers set here, so a changed value has to be changed
    // there too.
    auto r = std::make_unique<TrajLogInfo>();
    r->traj_time = {1700000000, 250};
    r->log_module = "TrajectoryPlanner";
    r->traj_plan_state = 2;
    r->traj_state_status = 3;
    r->cmd_in = 4;
    r->line = 5;
    r->traj_blend_state = 6;
    r->traj_no_blend_sub_state = 7;
    // Above the largest 32-bit signed value, 2147483647: written as signed it would read
    // -294967296.
    r->plan_info.id = 4000000000u;
    // Any type but 3 puts a single segment on the trajectory line, which keeps the whole-line
    // comparison to segment 0.
    r->plan_info.path_type = 1;
    r->plan_info.points_type = 2;
    r->plan_info.rpy_type = 3;
    r->plan_info.nr_points = 1;
    for (int c = 0; c < 10; ++c) r->plan_info.path_points[0][c] = c + 0.5;
    for (int k = 0; k < 12; ++k) {
        r->plan_info.path_tangents[k] = k;
        r->plan_info.path_normals[k] = -k;
    }
    r->blend_input.blendEnabled = true;
    r->blend_input.blendRadius = 12.5;
    r->blend_input.blendRatio = 0.25;
    r->blend_input.blendType = 12;
    r->blend_input.blendLevel = 2;
    r->blend_input.speedFlag = true;
    r->velo_scale.userScale = 0.5;
    r->velo_scale.appliedScale = 0.75;
    // Fewer than the 20 axes filled below. A list that ignores the count therefore shows extra
    // numbers, while the online line's six axes and the external-axis block can be seen not to
    // depend on it.
    r->axis_count = 2;
    // The whole part names the axis and the fraction the field: 3.4 is p1 of axis 3 and 1.2 is v0
    // of axis 1. A mixed-up field or index can be read straight from a failing line.
    for (int a = 0; a < 20; ++a) {
        v::tpl::SingleMotionInput& in = r->motion_input.input[a];
        in.p0 = a + 0.1;
        in.v0 = a + 0.2;
        in.a0 = a + 0.3;
        in.p1 = a + 0.4;
        in.v1 = a + 0.5;
        in.a1 = a + 0.6;
        in.vmax = a + 0.7;
        in.amax = a + 0.8;
        in.jmax = a + 0.9;
        in.T = a + 0.125;
    }
    // Four segments of eleven values, segment s starting at index 11 * s. Segment 0 holds 100 to
    // 110, and its seventh value, 106, is not written.
    for (int k = 0; k < 44; ++k) r->planner_values[k] = 100 + k;
    r->motion_out[0].type = v::tpl::CUBIC;
    for (int k = 0; k < 30; ++k) r->motion_out[0].params[k] = k;
    for (int k = 0; k < 16; ++k) r->timelog[k] = k * 0.5;
    r->convey_param.mode = 0xFF;  // a signed byte: -1
    for (int k = 0; k < 6; ++k) r->convey_param.conv_base[k] = k + 1;
    r->convey_param.conv_type = 2;
    r->convey_param.conv_speed = 100.0;
    r->convey_param.encoder_coff = 0.001;
    r->convey_param.limit_distance = 500.0;
    r->convey_param.b_using_encoder = true;
    r->convey_param.wait_delay_time = 1.5;
    r->convey_param.wait_delay_distance = 2.5;
    r->convey_param.b_encoder_coff_define = true;
    r->convey_param.digital_input_channel = 7;
    r->receive_next_traj_delay_count = 9;
    // Below the 32-bit range, so a conversion through int would change the numbers. Twenty are
    // filled, and the conveyor line writes the first ten.
    for (int k = 0; k < 20; ++k) r->conveyor_encoder[k] = -5000000000LL + k;
    for (int k = 0; k < 10; ++k) r->limit.jointLimit.jointSpeedLimit[k] = 180.0 + k;
    r->limit.tcpSpeedLimit = 1500.0;
    r->limit.postureLimits[0] = 10.0;
    r->limit.postureLimits[1] = 20.0;
    r->limit.postureLimits[2] = 30.0;
    return r;
}

// The per-axis values of one motion-input field for axes [from, to).
template <typename Member>
std::string axisValues(const TrajLogInfo& r, Member m, int from, int to) {
    // Takes a pointer to member, so one helper serves all the fields. For &In::p0 and axes [0, 2)
    // it gives "0.100000 1.100000 "; equal bounds give an empty string, and `to` must not pass the
    // record's 20 axes.
    std::string s;
    for (int a = from; a < to; ++a) s += f(r.motion_input.input[a].*m) + " ";
    return s;
}

// Each item here starts with a blank and most end with one, so two blanks usually stand between
// items. The ones without a closing blank are part of the format and are spelled out one by one
// below.
TEST(DiagnosisTextTest, ATrajectoryRecordGivesItsWholeLine) {
    const auto r = trajRecord();
    using In = v::tpl::SingleMotionInput;
    std::string e;
    e += " TrajPlanner_traj_time: 1700000000 250 ";
    e += " TrajPlanner_log_module: TrajectoryPlanner ";
    e += " TrajPlanner_traj_plan_state: 2 ";
    e += " TrajPlanner_traj_state_status: 3 ";
    e += " TrajPlanner_cmd_in: 4 ";
    e += " TrajPlanner_line: 5";
    e += " TrajPlanner_traj_blend_state: 6";
    e += " TrajPlanner_traj_no_blend_sub_state: 7";
    // The same id is written twice, under this label and the next.
    e += " TrajPlanner_traj_plan_info: 4000000000 ";
    e += " TrajPlanner_id: 4000000000 ";
    e += " TrajPlanner_path_params: path_type: 1 ";
    e += " TrajPlanner_points_type: 2 ";
    e += " TrajPlanner_rpy_type: 3 ";
    e += " TrajPlanner_nr_points: 1 ";
    e += " TrajPlanner_path_points: " + values(10, [](int c) { return c + 0.5; });
    e += " TrajPlanner_path_tangents: " + values(12, [](int k) { return k; });
    // This label has no blank after its colon, so the first value touches it: "normals:0.000000
    // -1.000000".
    e += " TrajPlanner_path_normals:" + values(12, [](int k) { return -k; });
    e += " TrajPlanner_b_blend: 1";
    // One label with two values, the radius and then the ratio. The next items take blendType,
    // blendLevel (as blend_segment) and speedFlag (as blend_const_velo).
    e += " TrajPlanner_blend_radius: 12.500000 0.250000 ";
    e += " TrajPlanner_blend_type: 12 ";
    e += " TrajPlanner_blend_segment: 2 ";
    e += " TrajPlanner_blend_const_velo: 1 ";
    e += " TrajPlanner_ui_velo_scale: 0.500000 ";
    e += " TrajPlanner_cur_velo_scale: 0.750000 ";
    e += " TrajPlanner_cur_pos: " + axisValues(*r, &In::p0, 0, 2);
    e += " TrajPlanner_cur_vel: " + axisValues(*r, &In::v0, 0, 2);
    e += " TrajPlanner_cur_acc: " + axisValues(*r, &In::a0, 0, 2);
    e += " TrajPlanner_tar_pos: " + axisValues(*r, &In::p1, 0, 2);
    e += " TrajPlanner_tar_vel: " + axisValues(*r, &In::v1, 0, 2);
    e += " TrajPlanner_tar_acc: " + axisValues(*r, &In::a1, 0, 2);
    e += " TrajPlanner_max_vel: " + axisValues(*r, &In::vmax, 0, 2);
    e += " TrajPlanner_max_acc: " + axisValues(*r, &In::amax, 0, 2);
    e += " TrajPlanner_max_jerk: " + axisValues(*r, &In::jmax, 0, 2);
    // Segment 0 only (path type 1): values 1-6 and 8-11 of its record.
    e += " TrajPlanner_interp_params: 0 100.000000 101.000000 102.000000 103.000000 104.000000 105.000000 "
         "107.000000 108.000000 109.000000 110.000000 ";
    // The cubic law writes params 4 and 5 ahead of 0 to 3; kLawCases holds the order for the other
    // kinds.
    e += " TrajPlanner_motion_out: 0 cubic 4.000000 5.000000 0.000000 1.000000 2.000000 3.000000 ";
    e += " TrajPlanner_timelog: " + values(16, [](int k) { return k * 0.5; });
    e += " TrajPlanner_convey_param:mode: -1 ";
    e += " TrajPlanner_conv_base: 1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 ";
    e += " TrajPlanner_conv_type: 2 ";
    e += " TrajPlanner_conv_speed: 100.000000 ";
    e += " TrajPlanner_encoder_coff: 0.001000 ";
    e += " TrajPlanner_limit_distance: 500.000000 ";
    e += " TrajPlanner_b_using_encoder: 1 ";
    e += " TrajPlanner_wait_delay_time: 1.500000 ";
    e += " TrajPlanner_wait_delay_distance: 2.500000 ";
    e += " TrajPlanner_b_encoder_coff_define: 1 ";
    e += " TrajPlanner_digital_input_channel: 7 ";
    // The line ends right after the number, with neither a blank nor a line break.
    e += " TrajPlanner_receive_next_traj_delay_count: 9";
    EXPECT_EQ(DiagnosisText::trajPlanner(*r), e);
}

TEST(DiagnosisTextTest, PathPointsAreCappedAtTenAndAnEmptyListLeavesItsLabelAlone) {
    auto r = trajRecord();
    // Each cell holds its running index, point 3 and coordinate 4 giving 34. The expected list is
    // then simply 0, 1, 2 and so on, and it proves that points are written one after another with
    // all ten coordinates.
    for (int p = 0; p < 10; ++p)
        for (int c = 0; c < 10; ++c) r->plan_info.path_points[p][c] = p * 10 + c;
    const char* from = " TrajPlanner_path_points: ";
    const char* to = " TrajPlanner_path_tangents: ";
    r->plan_info.nr_points = 25;
    EXPECT_EQ(between(DiagnosisText::trajPlanner(*r), from, to), values(100, [](int k) { return k; }));
    // As a signed number this would be -1, which is below ten and would leave the list empty.
    // Unsigned it is far above ten and gets the cap.
    r->plan_info.nr_points = 0xFFFFFFFFu;  // compared unsigned
    EXPECT_EQ(between(DiagnosisText::trajPlanner(*r), from, to), values(100, [](int k) { return k; }));
    r->plan_info.nr_points = 3;
    EXPECT_EQ(between(DiagnosisText::trajPlanner(*r), from, to), values(30, [](int k) { return k; }));
    r->plan_info.nr_points = 0;
    // With no values, the label's closing blank meets the next label's leading one, hence the two
    // blanks in the searched text.
    EXPECT_NE(DiagnosisText::trajPlanner(*r).find(" TrajPlanner_path_points:  TrajPlanner_path_tangents: "),
              std::string::npos);
}

TEST(DiagnosisTextTest, AJointCountOutsideTheAxesLeavesOrCapsThePerAxisLists) {
    auto r = trajRecord();
    // Listed in the order of the line, because the loop below joins each label to its neighbour.
    // The last entry is not a per-axis list; it is what follows max_jerk while the external-axis
    // block is off.
    const char* labels[] = {" TrajPlanner_cur_pos: ", " TrajPlanner_cur_vel: ", " TrajPlanner_cur_acc: ",
                            " TrajPlanner_tar_pos: ", " TrajPlanner_tar_vel: ", " TrajPlanner_tar_acc: ",
                            " TrajPlanner_max_vel: ", " TrajPlanner_max_acc: ", " TrajPlanner_max_jerk: ",
                            " TrajPlanner_interp_params: "};
    // Zero and a negative count must give the same line: every label stays and no value follows
    // it.
    for (int count : {0, -4}) {
        r->axis_count = count;
        const std::string line = DiagnosisText::trajPlanner(*r);
        for (int k = 0; k < 9; ++k) {
            const std::string joined = std::string(labels[k]) + labels[k + 1];
            EXPECT_NE(line.find(joined), std::string::npos) << count << ": " << joined;
        }
    }
    // More than the record's 20 axes: the 20 it has.
    r->axis_count = 1000;
    EXPECT_EQ(between(DiagnosisText::trajPlanner(*r), labels[0], labels[1]),
              axisValues(*r, &v::tpl::SingleMotionInput::p0, 0, 20));
}

TEST(DiagnosisTextTest, TheExternalAxisBlockFollowsItsFlagWithAxesElevenToNineteen) {
    auto r = trajRecord();
    // With the flag at zero not even the labels of the block may appear, so the search is for a
    // word they all contain.
    r->eaxis_flag = 0;
    EXPECT_EQ(DiagnosisText::trajPlanner(*r).find("eaxis"), std::string::npos);
    r->eaxis_flag = 1;
    const std::string line = DiagnosisText::trajPlanner(*r);
    using In = v::tpl::SingleMotionInput;
    // Indices 10 to 18, nine axes; index 19 is filled in the record but must not appear. The
    // positions run from 10.100000 to 18.100000, although axis_count is 2.
    const std::string expected =
        " TrajPlanner_eaxis_cur_pos: " + axisValues(*r, &In::p0, 10, 19) + " TrajPlanner_eaxis_cur_vel: " +
        axisValues(*r, &In::v0, 10, 19) + " TrajPlanner_eaxis_cur_acc: " + axisValues(*r, &In::a0, 10, 19) +
        " TrajPlanner_eaxis_tar_pos: " + axisValues(*r, &In::p1, 10, 19) + " TrajPlanner_eaxis_tar_vel: " +
        axisValues(*r, &In::v1, 10, 19) + " TrajPlanner_eaxis_tar_acc: " + axisValues(*r, &In::a1, 10, 19) +
        " TrajPlanner_eaxis_max_vel: " + axisValues(*r, &In::vmax, 10, 19) + " TrajPlanner_eaxis_max_acc: " +
        axisValues(*r, &In::amax, 10, 19) + " TrajPlanner_eaxis_max_jerk: " + axisValues(*r, &In::jmax, 10, 19) +
        " TrajPlanner_interp_params: 0 ";
    // Searching for the block together with its neighbours also fixes its place: right after the
    // two max_jerk values and right before the first segment.
    EXPECT_NE(line.find(" TrajPlanner_max_jerk: " + axisValues(*r, &In::jmax, 0, 2) + expected), std::string::npos)
        << line;
}

TEST(DiagnosisTextTest, PathTypeThreeWritesFourSegmentsAnyOtherOne) {
    auto r = trajRecord();
    // PID writes no law item, so the segments of the line differ in their interpolation values
    // alone.
    for (auto& law : r->motion_out) law.type = v::tpl::PID;
    // Values on both sides of 3 and a negative one, so that a comparison such as "3 or more" would
    // be caught by type 4.
    for (int type : {0, 1, 2, 4, -1}) {
        r->plan_info.path_type = type;
        const std::string line = DiagnosisText::trajPlanner(*r);
        EXPECT_EQ(occurrences(line, " TrajPlanner_interp_params: "), 1u) << type;
        EXPECT_NE(line.find(" TrajPlanner_interp_params: 0 "), std::string::npos);
    }
    r->plan_info.path_type = 3;
    const std::string line = DiagnosisText::trajPlanner(*r);
    EXPECT_EQ(occurrences(line, " TrajPlanner_interp_params: "), 4u);
    // Segment s reads record s: its first value is 100 + 11 s.
    for (int s = 0; s < 4; ++s) {
        // The segment's number comes first and then its first value, so segment 2 must read "2
        // 122.000000 ". This ties each number to its own eleven values.
        const std::string item = " TrajPlanner_interp_params: " + std::to_string(s) + " " + f(100 + 11 * s) + " ";
        EXPECT_NE(line.find(item), std::string::npos) << item;
    }
}

// Each law kind's item, its record holding params[k] = k (counters and flags
// written as integers).
struct LawCase {
    const char* name;
    v::tpl::MotionPlannerType kind;
    const char* item;  // empty: no law item
};
// Since params[k] = k, the numbers in an item are the indices read, in order: "ds 6 0 1" means
// params[6] comes first. The first three kinds share one item. OTGB has its own part from params 0
// to 19 and then a ds part from 20 to 29, with two blanks before it; the OTGA interrupt puts
// params 10 to 12 before the ds of 0 to 9.
const LawCase kLawCases[] = {
    {"double-S", v::tpl::DOUBLE_S,
     " TrajPlanner_motion_out: 0 ds 6.000000 0.000000 1.000000 2.000000 3.000000 4.000000 5.000000 7.000000 "
     "8.000000 9.000000 "},
    {"OTGA", v::tpl::OTGA,
     " TrajPlanner_motion_out: 0 ds 6.000000 0.000000 1.000000 2.000000 3.000000 4.000000 5.000000 7.000000 "
     "8.000000 9.000000 "},
    {"OTG stop", v::tpl::OTG_STOP,
     " TrajPlanner_motion_out: 0 ds 6.000000 0.000000 1.000000 2.000000 3.000000 4.000000 5.000000 7.000000 "
     "8.000000 9.000000 "},
    {"OTGB", v::tpl::OTGB,
     " TrajPlanner_motion_out: 0 otgb 19 18 0.000000 2.000000 4.000000 6.000000 8.000000 1.000000 3.000000 "
     "5.000000 7.000000 9.000000 10.000000 11.000000 12.000000 13.000000 17 14.000000 15.000000 16.000000  ds "
     "26.000000 20.000000 21.000000 22.000000 23.000000 24.000000 25.000000 27.000000 28.000000 29.000000 "},
    {"OTGA interrupt", v::tpl::OTGA_INTERRUPT,
     " TrajPlanner_motion_out: 0 otgaint 10.000000 11.000000 12.000000 ds 6.000000 0.000000 1.000000 2.000000 "
     "3.000000 4.000000 5.000000 7.000000 8.000000 9.000000 "},
    {"quintic", v::tpl::POLY,
     " TrajPlanner_motion_out: 0 poly 7.000000 6.000000 0.000000 1.000000 2.000000 3.000000 4.000000 5.000000 "},
    {"cubic", v::tpl::CUBIC,
     " TrajPlanner_motion_out: 0 cubic 4.000000 5.000000 0.000000 1.000000 2.000000 3.000000 "},
    {"deceleration", v::tpl::DECELERATE_SINGLE,
     " TrajPlanner_motion_out: 0 dec 13 0.000000 1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 7.000000 "
     "8.000000 9.000000 10.000000 11.000000 12.000000 14 15 "},
    {"blend time", v::tpl::BLEND_TIME,
     " TrajPlanner_motion_out: 0 blend 19 9.000000 0.000000 1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 "
     "7.000000 8.000000 10.000000 12.000000 13.000000 14.000000 15.000000 16.000000 17.000000 18.000000 "
     "11.000000 "},
    {"PID", v::tpl::PID, ""},
    {"constant velocity", v::tpl::CONST_VELO, ""},
    {"automatic choice", v::tpl::AUTO_OR_NONE, ""},
};

TEST(DiagnosisTextTest, EachLawKindWritesItsItemInItsOrder) {
    auto r = trajRecord();
    // The text right before the law item. It jumps from 105 to 107 because the seventh value of a
    // segment is left out.
    const std::string interp = " TrajPlanner_interp_params: 0 " +
                               values(6, [](int k) { return 100 + k; }) +
                               values(4, [](int k) { return 107 + k; });
    for (const LawCase& c : kLawCases) {
        // Just the type changes from case to case; every kind reads the same thirty parameters, so
        // a difference between lines comes from the kind alone.
        r->motion_out[0].type = c.kind;
        const std::string line = DiagnosisText::trajPlanner(*r);
        // Compares everything between the segment's values and the time log, so text beyond the
        // item fails as well. For the kinds without an item the two must follow each other
        // directly.
        EXPECT_EQ(between(line, interp, " TrajPlanner_timelog: "), c.item) << c.name;
    }
}

// ---------------------------------------------------------------- online and conveyor

// The online line of trajRecord(), composed from its format.
std::string expectedOnlineLine(const TrajLogInfo& rec) {
    const TrajLogInfo* r = &rec;
    using In = v::tpl::SingleMotionInput;
    std::string e;
    // This and the other literals are the values trajRecord() sets; the record passed in supplies
    // just the per-axis lists. It therefore has to be an unchanged trajRecord(). Unlike the
    // trajectory line, items here have no leading blank.
    e += "OnlinePlanner_traj_time: 1700000000 250 ";
    e += "OnlinePlanner_log_module: TrajectoryPlanner ";
    e += "OnlinePlanner_traj_plan_state: 2 ";
    e += "OnlinePlanner_traj_state_status: 3 ";
    e += "OnlinePlanner_id: 4000000000 ";
    e += "OnlinePlanner_path_param: path_type: 1 ";
    // Six axes whatever the record's joint count (2 here).
    e += "OnlinePlanner_cur_pos: " + axisValues(*r, &In::p0, 0, 6);
    e += "OnlinePlanner_cur_vel: " + axisValues(*r, &In::v0, 0, 6);
    e += "OnlinePlanner_cur_acc: " + axisValues(*r, &In::a0, 0, 6);
    e += "OnlinePlanner_max_vel: " + axisValues(*r, &In::vmax, 0, 6);
    e += "OnlinePlanner_max_acc: " + axisValues(*r, &In::amax, 0, 6);
    e += "OnlinePlanner_max_jerk: " + axisValues(*r, &In::jmax, 0, 6);
    e += "OnlinePlanner_joint_vel_limit: " + values(6, [](int k) { return 180.0 + k; });
    // Four limits under one label: tcpSpeedLimit and then the three postureLimits.
    e += "OnlinePlanner_cart_vel_limit: 1500.000000 10.000000 20.000000 30.000000 ";
    // The duration is T of axis 0, 0 + 0.125, and the line ends without a blank.
    e += "OnlinePlanner_duration: 0.125000";
    return e;
}

std::string expectedZeroRobotLine() {
    std::string zero = "RobotStatic: time:0 0";
    for (const Item& item : kRobotItems) zero += item.label + repeat(item.zero, item.count);
    return zero;
}

TEST(DiagnosisTextTest, AnOnlineRecordGivesItsWholeLineEndingWithTheDuration) {
    const auto r = trajRecord();
    EXPECT_EQ(DiagnosisText::onlinePlanner(*r), expectedOnlineLine(*r));
}

TEST(DiagnosisTextTest, OneRoomReusedForLinesOfEveryKindAndLengthHoldsEachLineWhole) {
    // The recorder builds every line in one room: each must replace what the
    // room held, longer or shorter, and grow it when a line outgrows it.
    RobotState wide = zeroState();
    wide.jointTemperature.fill(-DBL_MAX);
    wide.dynamicTorque.fill(1.5e308);
    wide.commandTorque.fill(DBL_MAX);
    wide.jointTorque.fill(-1e300);
    const auto r = trajRecord();
    // The overload that fills a given string takes this type, built from the trajectory record.
    // Its line must equal the one composed from the record itself.
    const PlannerDiagnosis record(*r);
    std::string room;
    // The caller owns the string and passes it again for each line. The order of calls matters: a
    // zero line, a shorter one, one too long for the room so far, and then short ones again.
    DiagnosisText::robotStatic(zeroState(), room);
    EXPECT_EQ(room, expectedZeroRobotLine());
    DiagnosisText::onlinePlanner(record, room);
    EXPECT_EQ(room, expectedOnlineLine(*r));
    DiagnosisText::robotStatic(wide, room);
    // The 27 wide values with their blanks make 8516 characters by themselves, so the line has to
    // pass this size if none of them is cut.
    EXPECT_GT(room.size(), 8192u);
    EXPECT_EQ(between(room, "DyTorque: ", "expected_joint_torq: "), repeat(f(1.5e308), 7));
    EXPECT_EQ(between(room, "expected_joint_torq: ", "actual_joint_torq: "), repeat(f(DBL_MAX), 7));
    EXPECT_EQ(between(room, "actual_joint_torq: ", "ExtTorque: "), repeat(f(-1e300), 7));
    EXPECT_EQ(between(room, "actual_joint_temperature: ", "expected_cartesian_pos: "), repeat(f(-DBL_MAX), 6));
    // The line must begin at the start of the string; had it been appended, the online line from
    // the call before would still stand in front.
    EXPECT_EQ(room.rfind("RobotStatic: time:0 0 expected_joint_pos: ", 0), 0u);
    // Read right after the longest line, when the string has reached its largest size in this
    // test.
    const std::size_t grown = room.capacity();
    DiagnosisText::onlinePlanner(record, room);
    EXPECT_EQ(room, expectedOnlineLine(*r));
    DiagnosisText::robotStatic(zeroState(), room);
    EXPECT_EQ(room, expectedZeroRobotLine());
    // A grown room is kept: the next lines allocate nothing.
    EXPECT_EQ(room.capacity(), grown);
}

TEST(DiagnosisTextTest, AConveyorRecordGivesItsWholeLine) {
    const auto r = trajRecord();
    std::string e;
    e += "ConveyorPlanner_traj_time: 1700000000 250 ";
    e += "ConveyorPlanner_log_module: TrajectoryPlanner ";
    e += "ConveyorPlanner_traj_plan_state: 2 ";
    e += "ConveyorPlanner_traj_state_status: 3 ";
    e += "ConveyorPlanner_traj_plan_info: 4000000000 ";
    e += "ConveyorPlanner_id: 4000000000 ";
    e += "ConveyorPlanner_path_param: path_type: 1 ";
    e += "ConveyorPlanner_points_type: 2 ";
    e += "ConveyorPlanner_rpy_type: 3 ";
    // On this line the tangents and normals come before the number of points, and the points
    // themselves are not written.
    e += "ConveyorPlanner_path_tangents: " + values(12, [](int k) { return k; });
    // Here a blank does follow the colon, unlike the normals on the trajectory line.
    e += "ConveyorPlanner_path_normals: " + values(12, [](int k) { return -k; });
    e += "ConveyorPlanner_nr_points: 1 ";
    e += "ConveyorPlanner_encoder_value: ";
    // Written as 64-bit integers from -5000000000 to -4999999991, the first ten of the twenty in
    // the record.
    for (int k = 0; k < 10; ++k) e += std::to_string(-5000000000LL + k) + " ";
    e += "ConveyorPlanner_arc_constrain_mode:b_blend: 1 ";
    e += "ConveyorPlanner_blend_radius: 12.500000 0.250000 ";
    e += "ConveyorPlanner_blend_type: 12 ";
    e += "ConveyorPlanner_blend_segment: 2 ";
    e += "ConveyorPlanner_blend_const_velo: 1 ";
    e += "ConveyorPlanner_convey_param:mode: -1 ";
    e += "ConveyorPlanner_conv_base: 1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 ";
    e += "ConveyorPlanner_conv_type: 2 ";
    e += "ConveyorPlanner_conv_speed: 100.000000 ";
    e += "ConveyorPlanner_encoder_coff: 0.001000 ";
    e += "ConveyorPlanner_limit_distance: 500.000000 ";
    e += "ConveyorPlanner_b_using_encoder: 1 ";
    e += "ConveyorPlanner_wait_delay_time: 1.500000 ";
    e += "ConveyorPlanner_wait_delay_distance: 2.500000 ";
    e += "ConveyorPlanner_b_encoder_coff_define: 1 ";
    // The last item has no blank after it, although on the trajectory line the same item has one.
    e += "ConveyorPlanner_digital_input_channel: 7";
    EXPECT_EQ(DiagnosisText::conveyorPlanner(*r), e);
}

}  // namespace
}  // namespace rc::control
