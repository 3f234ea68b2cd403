/*
 * Turns a robot state or a planner record into one labelled text line. Each writing function opens
 * a Line on the caller's string, sends labels and values through it in a fixed order, and lets the
 * Line's destructor cut the string to the length written. Helpers shared by several lines (heads,
 * blend and conveyor items, law items) take the Line by reference, so they write on at its current
 * position. The head functions call the same helper as the full lines, which keeps a head
 * identical to the start of its line. The returning forms wrap the writing ones.
 */
#include "control/info/DiagnosisText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "control/info/DiagnosisNumber.h"
#include "control/model/PlannerDiagnosis.h"
#include "control/model/RobotState.h"
#include "rtl/planner/TrajLogInfo.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace rc::control {
namespace {

using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;
using v::mbl::rad2deg;
using v::mbl::m2mm;
// Entries of a joint list the robot-state line writes: seven joints, and six
// for the per-drive electrical values.
constexpr std::size_t kJointItems = v::common::kRecordJoints;
constexpr std::size_t kDriveItems = 6;
// The online planner line always covers the six arm axes.
constexpr int kArmAxes = v::common::kArmJoints;
// Only the first path points and encoder values of a record are written.
constexpr std::uint32_t kPathPointsWritten = v::rtl::kLogPoints;
constexpr int kEncoderValuesWritten = 10;
// External axes sit at the motion-input slots 11 to 19.
constexpr int kFirstEAxisSlot = v::common::kFirstExternalAxis;
// With the first slot at 11, nine slots end at 11 + 9 - 1 = 19.
constexpr int kEAxisSlots = 9;
// Interpolation records of eleven floats, one per segment; the seventh is
// not written.
constexpr int kInterpValues = 11;
// Zero-based, so index 6 is the seventh float.
constexpr int kInterpSkipped = 6;
constexpr int kSegments = v::rtl::kLogMotionOutputs;
// Path type whose line writes all four segments (the others write one).
constexpr int kAllSegmentsPathType = 3;
// A double-S block: ten values, written with its total time first.
constexpr int kDoubleSValues = 10;

// A text line built item by item in the printf conversions, straight into
// the caller's room: each item checks once that the room holds its widest
// form and writes there, so building a line appends nothing piece by piece
// and, once the room has grown to the longest line, allocates nothing.
class Line {
public:
    // Whatever the text held is overwritten from its first character, not extended. The string is
    // held by reference: it must outlive the Line, and nobody else may read or resize it while the
    // Line exists.
    explicit Line(std::string& room) : room_(room) {
        // The room's whole buffer is written into; its size is set to the
        // line's at the end.
        room_.resize(room_.capacity());
        at_ = room_.data();
        end_ = at_ + room_.size();
    }
    // Cuts the string to the characters written. Until this runs, the string still has the whole
    // buffer's size, with leftovers behind the line. Shrinking keeps the capacity, which is what
    // the next line on the same string reuses.
    ~Line() { room_.resize(static_cast<std::size_t>(at_ - room_.data())); }
    // A copy would hold its own write position on the same string, and both destructors would set
    // that string's length.
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // Labels are views, so a literal's length is known where it is written
    // (inlined there, the copy is a few moves, not a call).
    [[gnu::always_inline]] void label(std::string_view label) {
        // Checked for exactly the label's size: no terminator is written, and a value that follows
        // checks for its own room.
        ensure(label.size());
        std::memcpy(at_, label.data(), label.size());
        at_ += label.size();
    }
    // A planner line's item: the line's prefix, then the item's name.
    [[gnu::always_inline]] void label(std::string_view prefix, std::string_view name) {
        label(prefix);
        label(name);
    }
    // The room asked for is the widest number plus one, 321 characters, so that end() can add the
    // blank without a check of its own.
    void f(double v, bool blank = true) {
        ensure(DiagnosisNumber::kMaxChars + 1);
        at_ = DiagnosisNumber::writeFixed(at_, v);
        end(blank);
    }
    void d(int v, bool blank = true) { ld(v, blank); }
    void u(unsigned v, bool blank = true) {
        ensure(DiagnosisNumber::kMaxChars + 1);
        at_ = DiagnosisNumber::writeUnsigned(at_, v);
        end(blank);
    }
    void ld(std::int64_t v, bool blank = true) {
        ensure(DiagnosisNumber::kMaxChars + 1);
        at_ = DiagnosisNumber::writeSigned(at_, v);
        end(blank);
    }
    void lld(std::int64_t v, bool blank = true) { ld(v, blank); }
    // For a value that is already text. Its blank is written in every case, so the next label may
    // start without one.
    void text(std::string_view v) {
        label(v);
        ensure(1);
        *at_++ = ' ';
    }
    // A counter or flag kept in a law's double block.
    void slot(double v) { d(static_cast<int>(v)); }

    // A joint list in degrees, as stored, or as integers.
    template <typename Array>
    void degrees(std::string_view name, const Array& values, std::size_t count = kJointItems) {
        // The count is not checked against the list, so a list shorter than `count` would be read
        // past its end. A stored 0.5 comes out as "28.647890 ".
        label(name);
        for (std::size_t k = 0; k < count; ++k) f(values[k] * rad2deg);
    }
    template <typename Array>
    void floats(std::string_view name, const Array& values, std::size_t count) {
        label(name);
        for (std::size_t k = 0; k < count; ++k) f(values[k]);
    }
    template <typename Array>
    void integers(std::string_view name, const Array& values, std::size_t count = kJointItems) {
        label(name);
        // The conversion to int drops a fraction, should the list hold floating values.
        for (std::size_t k = 0; k < count; ++k) d(static_cast<int>(values[k]));
    }
    // A Cartesian six-vector in mm and degrees.
    void pose(std::string_view name, const PoseVector& p) {
        // The first values are lengths and the rest rotations, so a stored 0.25 is written as
        // 250.000000 in a translation slot but as 14.323945 in a rotation slot.
        label(name);
        for (std::size_t k = 0; k < kTranslationAxes; ++k) f(p[k] * m2mm);
        for (std::size_t k = kFirstRotationAxis; k < kCartesianAxes; ++k) f(p[k] * rad2deg);
    }

private:
    // Room for `n` more characters, the room doubled when it lacks them.
    void ensure(std::size_t n) {
        // The usual case ends here: one comparison and no allocation. What follows runs only while
        // the text is still growing to its longest line.
        if (static_cast<std::size_t>(end_ - at_) >= n) return;
        // Taken before the resize, since a resize may move the buffer and leave at_ pointing into
        // the old one.
        const std::size_t used = static_cast<std::size_t>(at_ - room_.data());
        // Doubling alone may not be enough for a small text: with size 100, 90 characters used and
        // 321 wanted, it gives 200, so 90 + 321 = 411 is taken. The characters already written lie
        // below the old size and are kept.
        room_.resize(std::max(2 * room_.size(), used + n));
        // The string may have reserved more than was asked for; claiming it now delays the next
        // growth.
        room_.resize(room_.capacity());
        at_ = room_.data() + used;
        end_ = room_.data() + room_.size();
    }
    // Writes without a check, so it may only follow an ensure() that counted one character beyond
    // the number.
    void end(bool blank) {
        if (blank) *at_++ = ' ';
    }

    std::string& room_;
    // The next character to write. It stays between the start of room_ and end_, and both pointers
    // must be set again after any resize of room_.
    char* at_ = nullptr;
    char* end_ = nullptr;
};

// The per-axis lists of the trajectory line, in order.
struct AxisItem {
    std::string_view label;
    std::string_view eaxisLabel;
    // A member pointer names the quantity, so one loop can read the same field from each axis's
    // input.
    double v::tpl::SingleMotionInput::*value;
};
// The order of the rows is the order of the items in the line. The table drives both the plain and
// the external-axis lists, so a row added or moved here changes both.
constexpr AxisItem kAxisItems[] = {
    {" TrajPlanner_cur_pos: ", " TrajPlanner_eaxis_cur_pos: ", &v::tpl::SingleMotionInput::p0},
    {" TrajPlanner_cur_vel: ", " TrajPlanner_eaxis_cur_vel: ", &v::tpl::SingleMotionInput::v0},
    {" TrajPlanner_cur_acc: ", " TrajPlanner_eaxis_cur_acc: ", &v::tpl::SingleMotionInput::a0},
    {" TrajPlanner_tar_pos: ", " TrajPlanner_eaxis_tar_pos: ", &v::tpl::SingleMotionInput::p1},
    {" TrajPlanner_tar_vel: ", " TrajPlanner_eaxis_tar_vel: ", &v::tpl::SingleMotionInput::v1},
    {" TrajPlanner_tar_acc: ", " TrajPlanner_eaxis_tar_acc: ", &v::tpl::SingleMotionInput::a1},
    {" TrajPlanner_max_vel: ", " TrajPlanner_eaxis_max_vel: ", &v::tpl::SingleMotionInput::vmax},
    {" TrajPlanner_max_acc: ", " TrajPlanner_eaxis_max_acc: ", &v::tpl::SingleMotionInput::amax},
    {" TrajPlanner_max_jerk: ", " TrajPlanner_eaxis_max_jerk: ", &v::tpl::SingleMotionInput::jmax},
};

// The online line's per-axis lists (the first six of the trajectory's, by
// start values and limits).
struct OnlineItem {
    std::string_view label;
    double v::tpl::SingleMotionInput::*value;
};
// The target values p1, v1 and a1 have no row here, unlike in the trajectory table.
constexpr OnlineItem kOnlineItems[] = {
    {"OnlinePlanner_cur_pos: ", &v::tpl::SingleMotionInput::p0},
    {"OnlinePlanner_cur_vel: ", &v::tpl::SingleMotionInput::v0},
    {"OnlinePlanner_cur_acc: ", &v::tpl::SingleMotionInput::a0},
    {"OnlinePlanner_max_vel: ", &v::tpl::SingleMotionInput::vmax},
    {"OnlinePlanner_max_acc: ", &v::tpl::SingleMotionInput::amax},
    {"OnlinePlanner_max_jerk: ", &v::tpl::SingleMotionInput::jmax},
};

// The four Cartesian speed limits: the TCP's and the three posture ones.
void cartesianSpeedLimits(Line& l, const PlannerDiagnosis& log) {
    l.f(log.tcp_speed_limit);
    for (double v : log.posture_limits) l.f(v);
}

// The count comes from the record and bounds a loop over motion_input. A count of -1 becomes 0,
// which leaves the labels with no values behind them.
int clampedAxes(int count) { return std::clamp(count, 0, v::tpl::kMaxAxes); }

// The conveyor mode is a signed byte in the line.
int conveyorMode(const v::rtl::ConveyInputParams& c) { return static_cast<std::int8_t>(c.mode & 0xFFu); }

// A double-S block starting at `first`: total time, the six phase times,
// then the three limits.
void doubleS(Line& l, const double* p) {
    // The pointer is to the block's first value, not to the law's, so a block embedded further
    // along in a law can be written by the same code.
    l.f(p[v::tpl::DS_T]);
    for (int k = v::tpl::DS_T0; k <= v::tpl::DS_TD; ++k) l.f(p[k]);
    // Runs to the end of the block: ten values less the total time and six phase times leave the
    // three limits.
    for (int k = v::tpl::DS_VLIM; k < kDoubleSValues; ++k) l.f(p[k]);
}

// Both ends are included: 10 to 13 writes four values. A `from` above `to` writes nothing.
void range(Line& l, const double* p, int from, int to) {
    for (int k = from; k <= to; ++k) l.f(p[k]);
}

// One segment's law item; PID, constant velocity and automatic choice write
// none.
void lawItem(Line& l, unsigned segment, const v::tpl::SingleMotionOutput& law) {
    const double* p = law.params;
    // Called only from the cases that write a law, so a segment of another kind gets no motion_out
    // label either.
    auto head = [&l, segment](std::string_view tag) {
        l.label(" TrajPlanner_motion_out: ");
        // No blank after the number because each tag brings its own: segment 0 with a double-S
        // reads " TrajPlanner_motion_out: 0 ds ".
        l.u(segment, false);
        l.label(tag);
    };
    switch (law.type) {
    case v::tpl::DOUBLE_S:
    case v::tpl::OTGA:
    case v::tpl::OTG_STOP:
        head(" ds ");
        doubleS(l, p);
        break;
    case v::tpl::OTGB: {
        // f0..f16, counter at 17, flags at 18 and 19, double-S from 20.
        head(" otgb ");
        // The order written is not the order stored: flag 19 comes before flag 18, and both
        // precede the floats.
        l.slot(p[19]);
        l.slot(p[18]);
        // Even slots first, then odd ones. A plain range would put the values in the wrong places
        // for a reader that goes by position.
        for (int k : {0, 2, 4, 6, 8, 1, 3, 5, 7, 9}) l.f(p[k]);
        range(l, p, 10, 13);
        // Split in two because the counter from slot 17 is written between slots 13 and 14.
        l.slot(p[17]);
        range(l, p, 14, 16);
        l.label(" ds ");
        // The embedded block takes slots 20 to 29, so the law's parameters must reach at least
        // that far.
        doubleS(l, p + 20);
        break;
    }
    case v::tpl::OTGA_INTERRUPT:
        // The double-S block, then e0..e2 at 10 to 12.
        head(" otgaint ");
        l.f(p[10]);
        l.f(p[11]);
        // The following " ds " starts with a blank, so this value leaves its own out. The OTGB
        // case keeps both and so has two blanks there.
        l.f(p[12], false);
        l.label(" ds ");
        doubleS(l, p);
        break;
    case v::tpl::POLY:
        head(" poly ");
        // Slots 7 and 6 lead, in that order, before 0 to 5. The cubic case below also puts its
        // last two first, but in rising order, 4 then 5.
        l.f(p[7]);
        l.f(p[6]);
        range(l, p, 0, 5);
        break;
    case v::tpl::CUBIC:
        head(" cubic ");
        l.f(p[4]);
        l.f(p[5]);
        range(l, p, 0, 3);
        break;
    case v::tpl::DECELERATE_SINGLE:
        // f0..f12, counter at 13, flags at 14 and 15.
        head(" dec ");
        // The counter moves to the front while the two flags stay at the end, as stored.
        l.slot(p[13]);
        range(l, p, 0, 12);
        l.slot(p[14]);
        l.slot(p[15]);
        break;
    case v::tpl::BLEND_TIME:
        // f0..f18, flag at 19.
        head(" blend ");
        // Twenty values in the order 19, 9, 0 to 8, 10, 12 to 18, 11. Slot 11 is held back to the
        // end, hence the gap between the two ranges.
        l.slot(p[19]);
        l.f(p[9]);
        range(l, p, 0, 8);
        l.f(p[10]);
        range(l, p, 12, 18);
        l.f(p[11]);
        break;
    default:
        break;
    }
}

void segments(Line& l, const PlannerDiagnosis& log) {
    // For the other path types only segment 0 is written, whatever the remaining records hold.
    const int count = log.plan_info.path_type == kAllSegmentsPathType ? kSegments : 1;
    for (int s = 0; s < count; ++s) {
        const unsigned segment = static_cast<unsigned>(s);
        l.label(" TrajPlanner_interp_params: ");
        l.u(segment);
        // The records lie one after another in a flat array: segment 2 starts at 22, and its
        // skipped value is the one at 28.
        const double* interp = log.planner_values + s * kInterpValues;
        for (int k = 0; k < kInterpValues; ++k) {
            if (k != kInterpSkipped) l.f(interp[k]);
        }
        lawItem(l, segment, log.motion_out[s]);
    }
}

void pathPoints(Line& l, std::string_view label, const v::rtl::trajPlanLogInfo& plan) {
    l.label(label);
    // The nr_points item gives the record's full count, so it can be larger than the number of
    // points that follow this label.
    const std::uint32_t points = std::min(plan.nr_points, kPathPointsWritten);
    for (std::uint32_t p = 0; p < points; ++p) {
        for (double v : plan.path_points[p]) l.f(v);
    }
}

void robotHead(Line& l, const RobotState& s) {
    l.label("RobotStatic: time:");
    l.ld(s.cycleTime[0]);
    // The next label in the full line, " expected_joint_pos: ", starts with the blank left out
    // here.
    l.ld(s.cycleTime[1], false);
}

void planHead(Line& l, std::string_view prefix, const PlannerDiagnosis& log) {
    l.label(prefix, "traj_time: ");
    l.ld(log.traj_time.sec);
    l.ld(log.traj_time.usec);
}

// The items every planner line starts with.
void planStart(Line& l, std::string_view prefix, const PlannerDiagnosis& log) {
    planHead(l, prefix, log);
    l.label(prefix, "log_module: ");
    l.text(log.logModule());
    l.label(prefix, "traj_plan_state: ");
    l.d(log.traj_plan_state);
    l.label(prefix, "traj_state_status: ");
    l.d(log.traj_state_status);
}

// The blend items after the blend flag, from the radius on.
void blendItems(Line& l, std::string_view prefix, const v::tpl::BlendInputParams& blend) {
    // The blend flag is left to the callers, because the two lines that use these items differ in
    // its label and in the blank after it.
    l.label(prefix, "blend_radius: ");
    l.f(blend.blendRadius);
    // The ratio has no label of its own; it is the second value under blend_radius.
    l.f(blend.blendRatio);
    l.label(prefix, "blend_type: ");
    l.d(blend.blendType);
    l.label(prefix, "blend_segment: ");
    l.d(blend.blendLevel);
    l.label(prefix, "blend_const_velo: ");
    l.d(blend.speedFlag ? 1 : 0);
}

// The conveyor items; the last one without its blank where it ends the line.
void conveyorItems(Line& l, std::string_view prefix, const v::rtl::ConveyInputParams& conv, bool lastBlank) {
    l.label(prefix, "convey_param:mode: ");
    // Only the low byte counts, read as signed: 0xFF is written as -1.
    l.d(conveyorMode(conv));
    l.label(prefix, "conv_base: ");
    for (std::size_t k = 0; k < kCartesianAxes; ++k) l.f(conv.conv_base[k]);
    l.label(prefix, "conv_type: ");
    l.d(conv.conv_type);
    l.label(prefix, "conv_speed: ");
    l.f(conv.conv_speed);
    l.label(prefix, "encoder_coff: ");
    l.f(conv.encoder_coff);
    l.label(prefix, "limit_distance: ");
    l.f(conv.limit_distance);
    l.label(prefix, "b_using_encoder: ");
    l.d(conv.b_using_encoder ? 1 : 0);
    l.label(prefix, "wait_delay_time: ");
    l.f(conv.wait_delay_time);
    l.label(prefix, "wait_delay_distance: ");
    l.f(conv.wait_delay_distance);
    l.label(prefix, "b_encoder_coff_define: ");
    l.d(conv.b_encoder_coff_define ? 1 : 0);
    l.label(prefix, "digital_input_channel: ");
    l.u(conv.digital_input_channel, lastBlank);
}

}  // namespace

void DiagnosisText::robotStaticHead(const RobotState& s, std::string& head) {
    Line l(head);
    robotHead(l, s);
}

void DiagnosisText::robotStatic(const RobotState& s, std::string& line) {
    Line l(line);
    robotHead(l, s);
    // Only this label brings a leading blank, since the head ends without one; the later ones rely
    // on the blank after the preceding value.
    l.degrees(" expected_joint_pos: ", s.commandPosition);
    l.degrees("actual_joint_pos: ", s.jointPosition);
    l.degrees("auxiliary_joint_pos: ", s.auxPosition);
    l.degrees("expected_joint_vel: ", s.commandVelocity);
    l.degrees("actual_joint_vel: ", s.jointVelocity);
    l.degrees("auxiliary_joint_vel: ", s.auxVelocity);
    l.degrees("expected_joint_acc: ", s.commandAcceleration);
    l.degrees("actual_joint_acc: ", s.jointAcceleration);
    l.degrees("auxiliary_joint_acc: ", s.auxAcceleration);
    l.degrees("expected_joint_pos_bias: ", s.offsetPosition);
    l.degrees("expected_joint_vel_bias: ", s.offsetVelocity);
    l.degrees("expected_joint_acc_bias: ", s.offsetAcceleration);
    l.floats("main_current: ", s.jointCurrent, kDriveItems);
    l.floats("DyTorque: ", s.dynamicTorque, kJointItems);
    l.floats("expected_joint_torq: ", s.commandTorque, kJointItems);
    l.floats("actual_joint_torq: ", s.jointTorque, kJointItems);
    l.floats("ExtTorque: ", s.extraTorque, kJointItems);
    l.integers("expected_joint_mode: ", s.motionModeCommand);
    l.integers("actual_joint_mode: ", s.motionMode);
    l.integers("actual_joint_status: ", s.axisStatus);
    l.floats("actual_joint_voltage: ", s.jointVoltage, kDriveItems);
    l.floats("actual_joint_temperature: ", s.jointTemperature, kDriveItems);
    l.pose("expected_cartesian_pos: ", s.cartCommandPose);
    l.pose("actual_cartesian_pos: ", s.flangePose);
    l.pose("expected_cartesian_vel: ", s.cartCommandVelocity);
    l.pose("actual_cartesian_vel: ", s.flangeVelocity);
    l.pose("expected_cartesian_acc: ", s.cartCommandAcceleration);
    l.pose("actual_cartesian_acc: ", s.flangeAcceleration);
    l.pose("expected_cartesian_pos_bias: ", s.cartOffsetPose);
    l.pose("expected_cartesian_vel_bias: ", s.cartOffsetVelocity);
    l.pose("expected_cartesian_acc_bias: ", s.cartOffsetAcceleration);
    l.floats("ref_base_force: ", s.refBaseForce, kCartesianAxes);
    l.floats("actual_base_force: ", s.baseForce, kCartesianAxes);
    l.floats("base_force_value: ", s.baseForceSensorValue, kCartesianAxes);
    l.floats("ref_flange_force: ", s.refFlangeForce, kCartesianAxes);
    l.floats("actual_flange_force: ", s.tcpForce, kCartesianAxes);
    l.floats("end_force_value: ", s.endForceSensorValue, kCartesianAxes);
    l.pose("actual_elbow_pos: ", s.elbowPose);
    l.pose("actual_elbow_vel: ", s.elbowVelocity);
    l.pose("actual_elbow_acc: ", s.elbowAcceleration);
    l.floats("actual_elbow_force: ", s.elbowForce, kCartesianAxes);
    l.label("robot_bcollision: ");
    l.d(s.collisionDetected ? 1 : 0);
    // The state keeps no collision counter: the item stays for the readers
    // of the line and reads 0.
    l.label("robot_collision_num: ");
    l.d(0);
    l.label("robot_control_mode: ");
    l.d(s.robotControlMode);
    l.label("vibration_control_finish: ");
    l.d(s.vibrationControlFinished ? 1 : 0);
}

void DiagnosisText::trajPlannerHead(const PlannerDiagnosis& log, std::string& head) {
    Line l(head);
    // The prefix, leading blank included, must match the one trajPlanner() passes to planStart(),
    // or the head would no longer equal the start of the line.
    planHead(l, " TrajPlanner_", log);
}

void DiagnosisText::onlinePlannerHead(const PlannerDiagnosis& log, std::string& head) {
    Line l(head);
    planHead(l, "OnlinePlanner_", log);
}

void DiagnosisText::trajPlanner(const PlannerDiagnosis& log, std::string& line) {
    const v::rtl::trajPlanLogInfo& plan = log.plan_info;
    const v::tpl::BlendInputParams& blend = log.blend_input;
    const v::rtl::ConveyInputParams& conv = log.convey_param;
    Line l(line);
    planStart(l, " TrajPlanner_", log);
    l.label(" TrajPlanner_cmd_in: ");
    l.d(log.cmd_in);
    l.label(" TrajPlanner_line: ");
    // These items leave out the value's blank because the next label starts with one. Items
    // written with the default blank, such as cmd_in, are followed by two.
    l.d(log.line, false);
    l.label(" TrajPlanner_traj_blend_state: ");
    l.d(log.traj_blend_state, false);
    l.label(" TrajPlanner_traj_no_blend_sub_state: ");
    l.d(log.traj_no_blend_sub_state, false);
    l.label(" TrajPlanner_traj_plan_info: ");
    l.u(plan.id);
    l.label(" TrajPlanner_id: ");
    // The same id as in the item before, repeated under a second label.
    l.u(plan.id);
    l.label(" TrajPlanner_path_params: path_type: ");
    l.d(plan.path_type);
    l.label(" TrajPlanner_points_type: ");
    l.d(plan.points_type);
    l.label(" TrajPlanner_rpy_type: ");
    l.d(plan.rpy_type);
    l.label(" TrajPlanner_nr_points: ");
    l.u(plan.nr_points);
    pathPoints(l, " TrajPlanner_path_points: ", plan);
    l.floats(" TrajPlanner_path_tangents: ", plan.path_tangents, v::rtl::kLogPathVectors);
    // This label has no blank after its colon, so the first value follows directly. The conveyor
    // line's label does have one.
    l.floats(" TrajPlanner_path_normals:", plan.path_normals, v::rtl::kLogPathVectors);
    l.label(" TrajPlanner_b_blend: ");
    l.d(blend.blendEnabled ? 1 : 0, false);
    blendItems(l, " TrajPlanner_", blend);
    l.label(" TrajPlanner_ui_velo_scale: ");
    l.f(log.velo_scale.userScale);
    l.label(" TrajPlanner_cur_velo_scale: ");
    l.f(log.velo_scale.appliedScale);
    const int axes = clampedAxes(log.axis_count);
    for (const AxisItem& item : kAxisItems) {
        // Values are grouped by quantity, not by axis: with six axes, six start positions come
        // first, then six start velocities, and so on through nine lists.
        l.label(item.label);
        for (int a = 0; a < axes; ++a) l.f(log.motion_input[a].*item.value);
    }
    // With the flag at zero the external-axis labels are left out too, not written empty.
    if (log.eaxis_flag != 0) {
        for (const AxisItem& item : kAxisItems) {
            l.label(item.eaxisLabel);
            // All nine slots are written whatever axis_count says, which gives 81 values over the
            // nine lists. An axis_count above 11 would repeat the first of them from the plain
            // lists.
            for (int a = kFirstEAxisSlot; a < kFirstEAxisSlot + kEAxisSlots; ++a)
                l.f(log.motion_input[a].*item.value);
        }
    }
    segments(l, log);
    l.floats(" TrajPlanner_timelog: ", log.timelog, v::rtl::kLogTimes);
    conveyorItems(l, " TrajPlanner_", conv, true);
    l.label(" TrajPlanner_receive_next_traj_delay_count: ");
    l.d(log.receive_next_traj_delay_count, false);
}

void DiagnosisText::onlinePlanner(const PlannerDiagnosis& log, std::string& line) {
    Line l(line);
    planStart(l, "OnlinePlanner_", log);
    l.label("OnlinePlanner_id: ");
    l.u(log.plan_info.id);
    l.label("OnlinePlanner_path_param: path_type: ");
    l.d(log.plan_info.path_type);
    for (const OnlineItem& item : kOnlineItems) {
        l.label(item.label);
        // Six axes regardless of axis_count, so this line's lists have a fixed length.
        for (int a = 0; a < kArmAxes; ++a) l.f(log.motion_input[a].*item.value);
    }
    l.label("OnlinePlanner_joint_vel_limit: ");
    for (int a = 0; a < kArmAxes; ++a) l.f(log.joint_speed_limit[a]);
    l.label("OnlinePlanner_cart_vel_limit: ");
    cartesianSpeedLimits(l, log);
    l.label("OnlinePlanner_duration: ");
    // The duration is taken from the first axis's input alone.
    l.f(log.motion_input[0].T, false);
}

void DiagnosisText::conveyorPlanner(const PlannerDiagnosis& log, std::string& line) {
    const v::rtl::trajPlanLogInfo& plan = log.plan_info;
    const v::tpl::BlendInputParams& blend = log.blend_input;
    const v::rtl::ConveyInputParams& conv = log.convey_param;
    Line l(line);
    planStart(l, "ConveyorPlanner_", log);
    l.label("ConveyorPlanner_traj_plan_info: ");
    l.u(plan.id);
    l.label("ConveyorPlanner_id: ");
    l.u(plan.id);
    l.label("ConveyorPlanner_path_param: path_type: ");
    l.d(plan.path_type);
    l.label("ConveyorPlanner_points_type: ");
    l.d(plan.points_type);
    l.label("ConveyorPlanner_rpy_type: ");
    l.d(plan.rpy_type);
    l.floats("ConveyorPlanner_path_tangents: ", plan.path_tangents, v::rtl::kLogPathVectors);
    l.floats("ConveyorPlanner_path_normals: ", plan.path_normals, v::rtl::kLogPathVectors);
    l.label("ConveyorPlanner_nr_points: ");
    // The count is written, but unlike the trajectory line this one carries no path points.
    l.u(plan.nr_points);
    l.label("ConveyorPlanner_encoder_value: ");
    for (int k = 0; k < kEncoderValuesWritten; ++k) l.lld(log.conveyor_encoder[k]);
    l.label("ConveyorPlanner_arc_constrain_mode:b_blend: ");
    l.d(blend.blendEnabled ? 1 : 0);
    blendItems(l, "ConveyorPlanner_", blend);
    conveyorItems(l, "ConveyorPlanner_", conv, false);
}

std::string DiagnosisText::robotStatic(const RobotState& state) {
    std::string line;
    // The Line lives inside this call, so the text has its final length by the time it is
    // returned.
    robotStatic(state, line);
    return line;
}
std::string DiagnosisText::trajPlanner(const PlannerDiagnosis& log) {
    std::string line;
    trajPlanner(log, line);
    return line;
}
std::string DiagnosisText::onlinePlanner(const PlannerDiagnosis& log) {
    std::string line;
    onlinePlanner(log, line);
    return line;
}
std::string DiagnosisText::conveyorPlanner(const PlannerDiagnosis& log) {
    std::string line;
    conveyorPlanner(log, line);
    return line;
}
// A whole record is first turned into a temporary PlannerDiagnosis, so both kinds of record pass
// through the same formatting code.
std::string DiagnosisText::trajPlanner(const v::rtl::TrajLogInfo& log) { return trajPlanner(PlannerDiagnosis(log)); }
std::string DiagnosisText::onlinePlanner(const v::rtl::TrajLogInfo& log) { return onlinePlanner(PlannerDiagnosis(log)); }
std::string DiagnosisText::conveyorPlanner(const v::rtl::TrajLogInfo& log) {
    return conveyorPlanner(PlannerDiagnosis(log));
}

}  // namespace rc::control
