// The argument rules of the jog, speed and servo script functions, call by
// call: what a good call writes into its task, and which error number and
// text a bad call raises, without an interpreter (ValueArgs stands in for
// the Lua stack). Limits are the functions' own: a jog of 1 to 100 percent
// on an axis the arm has, servo joint targets within one turn, servo joint
// speeds of 0.01 to 500 deg/s (given in rad/s), line speeds of 1e-5 to 5 m/s.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MoveCell.h"
#include "ReaderRefusal.h"
#include "ValueArgs.h"
#include "control/filesystem/Workcell.h"
#include "control/channels/scriptlib/JogServoArgs.h"
#include "control/channels/scriptlib/ScriptFault.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveSpeedTask.h"
#include "control/task/motion/ServoMoveTask.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace test::reader_tables;
using test::ValueArgs;

// One refusal case gives its speed as 500.01 * kDeg, about 8.72682 rad/s, so that it lies just
// past the upper limit.
constexpr double kDeg = v::mbl::deg2rad;
// The script servo speeds as a refusal prints them, by hand: 0.01 deg/s =
// 1.745329e-4 rad/s to 500 deg/s = 8.726646 rad/s; 1e-5 to 5 m/s. 500.01
// deg/s is 8.726820 rad/s.
const std::string kScriptJointSpeeds = "0.000174533..8.72665 rad/s";
const std::string kCartesianSpeeds = "1e-05..5 m/s";
// A tool the cell holds whose name does not fit the task's name field.
const std::string kLongName(32, 'n');

// Signs alternate and the magnitudes differ, so a swapped joint or a lost sign shows up in the
// comparison. kJoints further down holds the same six numbers as the expected result; change both
// together.
Value joints() { return List({0.1, -0.2, 0.3, -0.4, 0.5, -0.6}); }
// Must agree with kPose, the expected result. Its angles lie within one turn, so servoj_pose,
// which checks them, accepts it too.
Value pose() { return List({0.4, 0.1, 0.3, 3.1, 0.0, -1.2}); }
// One value short of a joint list or a pose. As the first argument it is refused, but as
// servoj_pose's q_near it is passed over without an error.
Value five() { return List({0.1, 0.2, 0.3, 0.4, 0.5}); }
// move_jog's eight arguments with one replaced.
std::vector<Value> jog(int at, Value v) {
    // In order: type, direction, axis, speed in percent, coordinate, use_step, joint step, line
    // step. This base call breaks no rule, so the replaced argument alone causes the error a case
    // expects.
    std::vector<Value> a{2, 1, 0, 50, 0, false, 0.01, 0.001};
    // `at` counts from 1 as script arguments do, so jog(4, 0.5) writes a[3], the speed. The index
    // is not checked: `at` has to stay within 1 to 8, and 0 would wrap to a huge index.
    a[static_cast<std::size_t>(at - 1)] = std::move(v);
    return a;
}

// The state of the arm a case runs in. `ratio` scales commanded speeds, `realtime` makes a
// blocking servo call an error, and `joints` sets how many values a joint list needs. A case that
// writes {0.5} changes the ratio and keeps the other two defaults.
struct Env {
    double ratio = 1.0;
    bool realtime = false;
    int joints = 6;
};

// The cell: the tool "gripper", also found as kLongName, and the work
// object "table" (name, rpy, xyz; the tool's mass and centroid).
const CellNames kCell = test::cellOf({"gripper", {0.1, 0.2, 0.3}, {0.01, 0.02, 0.15}, 1.5, {0, 0, 0.05}},
                                     {"table", {0, 0, 1.57}, {0.5, 0, 0.1}}, {kLongName});

// Joins the shared cell with the settings of one case, so every reader in these tests sees the
// same tool and work object names.
MoveScriptEnv env(const Env& o) { return test::moveEnv(kCell, o.ratio, o.realtime, o.joints); }

// Each function's reader on a fresh task of its class.
using Call = std::function<void(ScriptArgs&, const MoveScriptEnv&)>;
// Hides the task class behind one signature, so that jog, speed and servo readers can stand in the
// same table. The task is dropped after the call, which suits the error cases; tests that check
// written fields call the reader directly with a task of their own.
template <class T>
Call on(void (*reader)(ScriptArgs&, const MoveScriptEnv&, T&)) {
    return [reader](ScriptArgs& a, const MoveScriptEnv& e) {
        // Made anew for each call, so nothing an earlier case wrote can affect this one.
        T task;
        reader(a, e, task);
    };
}
const Call kJog = on<MoveJogTask>(readMoveJog);
// speedj and speedl fill the same task class; its `type` tells them apart, 1 for speedj and 0 for
// speedl.
const Call kSpeedj = on<MoveSpeedTask>(readSpeedj);
const Call kSpeedl = on<MoveSpeedTask>(readSpeedl);
// The four servo readers share one task class too, with `type` 1 for servoj, 2 for servoj_pose, 3
// for servol and 4 for servo_tcp.
const Call kServoj = on<ServoMoveTask>(readServoj);
const Call kServojPose = on<ServoMoveTask>(readServojPose);
const Call kServol = on<ServoMoveTask>(readServol);
const Call kServoTcp = on<ServoMoveTask>(readServoTcp);

// ---- Refusals ----

using Refusal = ReaderRefusal<Call, Env>;

class JogServoRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(JogServoRefusal, RaisesTheCallsErrorNumberAndText) {
    // The environment is built from the case's own context, which is the default Env when the case
    // names none.
    expectRefused<ValueArgs>(GetParam(), env(GetParam().context));
}

// Used to show that a blocking servo call is refused here, whether the flag is given as true or
// left out.
const Env kRealtime{1.0, true, 6};
// Shows two separate limits: a speedj list must then hold seven values, while jog axis 6 is still
// refused although the arm has a seventh joint.
const Env kSevenJoints{1.0, false, 7};

// The number after the arguments is the expected error number. Jog values, servo targets and servo
// speeds report their place plus one: the jog axis, argument 3, gives 4, and servoj's speed,
// argument 2, gives 3. Tool and work object names, the block flag and the gains report their own
// place, so servoj's kp at 5 gives 5. A wrong count or list length gives 1. The angle 6.3 is
// chosen because a full turn is about 6.2832.
INSTANTIATE_TEST_SUITE_P(
    Calls, JogServoRefusal,
    ::testing::Values(
        Refusal{"jog_seven_arguments", kJog, {2, 1, 0, 50, 0, false, 0.01}, 1, kTooFew},
        Refusal{"jog_axis_below_0", kJog, jog(3, -1), 4, kMismatch},
        Refusal{"jog_axis_the_joint_count", kJog, jog(3, 6), 4, kMismatch},
        Refusal{"jog_axis_past_the_joint_count", kJog, jog(3, 7), 4, kMismatch},
        Refusal{"jog_axis_past_the_six_task_axes", kJog, jog(3, 6), 4, kMismatch, kSevenJoints},
        Refusal{"jog_speed_0_5", kJog, jog(4, 0.5), 5, kMismatch},
        Refusal{"jog_speed_100_5", kJog, jog(4, 100.5), 5, kMismatch},
        Refusal{"speedj_two_arguments", kSpeedj, {joints(), 1.0}, 1, kTooFew},
        Refusal{"speedj_five_speeds", kSpeedj, {five(), 1.0, 0.0}, 1, kMismatch},
        Refusal{"speedj_six_speeds_on_seven_joints", kSpeedj, {joints(), 1.0, 0.0}, 1, kMismatch, kSevenJoints},
        Refusal{"speedl_five_speeds", kSpeedl, {five(), 1.0, 0.0}, 1, kMismatch},
        Refusal{"servoj_two_arguments", kServoj, {joints(), 1.0}, 1, kTooFew},
        Refusal{"servoj_five_joints", kServoj, {five(), 1.0, 1.0}, 1, kTooFew},
        Refusal{"servoj_joint_6_3", kServoj, {List({0, 0, 6.3, 0, 0, 0}), 1.0, 1.0}, 2,
                "q value 3 (6.3) is beyond -2 pi..2 pi"},
        Refusal{"servoj_sixth_joint_below_a_turn", kServoj, {List({0, 0, 0, 0, 0, -6.3}), 1.0, 1.0}, 2,
                "q value 6 (-6.3) is beyond -2 pi..2 pi"},
        Refusal{"servoj_speed_0_0001", kServoj, {joints(), 0.0001, 1.0}, 3, "v 0.0001 is outside " + kScriptJointSpeeds},
        Refusal{"servoj_speed_above_500_deg", kServoj, {joints(), 500.01 * kDeg, 1.0}, 3,
                "v 8.72682 is outside " + kScriptJointSpeeds},
        // The gains by the functions' own names, under the number of the
        // place the call gave them at: the gains follow the block flag
        // (servoj's 4, servo_tcp's 5, servoj_pose's and servol's 7), kp
        // first, kd after it.
        Refusal{"servoj_kp_0", kServoj, {joints(), 1.0, 1.0, false, 0}, 5,
                "kp is not above 0: the arm would not follow the target"},
        Refusal{"servo_tcp_kd_below_0", kServoTcp, {pose(), 0.1, 1.0, "", false, 200, -1}, 7,
                "kd is not above 0: the arm would not settle on the target"},
        Refusal{"servoj_pose_kp_below_0", kServojPose, {pose(), 1.0, 1.0, kNil, "", "", false, -1}, 8,
                "kp is not above 0: the arm would not follow the target"},
        Refusal{"servol_kd_0", kServol, {pose(), 0.1, 1.0, kNil, "", "", false, 200, 0}, 9,
                "kd is not above 0: the arm would not settle on the target"},
        Refusal{"servoj_blocking_by_default_in_realtime", kServoj, {joints(), 1.0, 1.0}, 4, kBlocking, kRealtime},
        Refusal{"servoj_blocking_in_realtime", kServoj, {joints(), 1.0, 1.0, true}, 4, kBlocking, kRealtime},
        Refusal{"servoj_pose_five_values", kServojPose, {five(), 1.0, 1.0}, 1, kTooFew},
        Refusal{"servoj_pose_angle_6_3", kServojPose, {List({0, 0, 0, 0, 6.3, 0}), 1.0, 1.0}, 2,
                "pose value 5 (6.3) is beyond -2 pi..2 pi"},
        Refusal{"servoj_pose_speed_above_500_deg", kServojPose, {pose(), 8.8, 1.0}, 3, "v 8.8 is outside " + kScriptJointSpeeds},
        Refusal{"servoj_pose_unknown_tool", kServojPose, {pose(), 1.0, 1.0, kNil, "nope"}, 5,
                "Can not find tcp(nope)"},
        Refusal{"servoj_pose_unknown_wobj", kServojPose, {pose(), 1.0, 1.0, kNil, "", "nope"}, 6,
                "Can not find wobj(nope)"},
        Refusal{"servoj_pose_tool_name_too_long", kServojPose, {pose(), 1.0, 1.0, kNil, kLongName}, 5,
                "tool name of 32 bytes is longer than the 31 the task holds"},
        Refusal{"servol_speed_above_5", kServol, {pose(), 5.01, 1.0}, 3, "v 5.01 is outside " + kCartesianSpeeds},
        Refusal{"servol_speed_below_1e_5", kServol, {pose(), 0.000009, 1.0}, 3, "v 9e-06 is outside " + kCartesianSpeeds},
        Refusal{"servol_blocking_in_realtime", kServol, {pose(), 0.1, 1.0}, 7, kBlocking, kRealtime},
        Refusal{"servol_blocking_after_names_in_realtime", kServol, {pose(), 0.1, 1.0, kNil, "", "", true}, 7,
                kBlocking, kRealtime},
        Refusal{"servo_tcp_two_arguments", kServoTcp, {pose(), 0.1}, 1, kTooFew},
        Refusal{"servo_tcp_speed_6", kServoTcp, {pose(), 6.0, 1.0}, 3, "v 6 is outside " + kCartesianSpeeds},
        Refusal{"servo_tcp_unknown_tool", kServoTcp, {pose(), 0.1, 1.0, "nope"}, 4, "Can not find tcp(nope)"},
        Refusal{"servo_tcp_blocking_in_realtime", kServoTcp, {pose(), 0.1, 1.0, ""}, 5, kBlocking, kRealtime}),
    RefusalName());

// ---- Values of the wrong kind: the interpreter's argument error ----

using WrongKind = ReaderWrongKind<Call>;

class JogServoWrongKind : public ::testing::TestWithParam<WrongKind> {};

TEST_P(JogServoWrongKind, RaisesTheArgumentErrorAtItsPosition) {
    // env({}) is the default state: ratio 1, not realtime, six joints. None of it should matter,
    // since the value's kind is what fails.
    expectWrongKind<ValueArgs>(GetParam(), env({}));
}

// The last two numbers are the argument's position and, for a bad value inside a list, its
// element, with 0 for the argument itself. In {0, 0, "1", 0, 0, 0} the text is element 3 of
// argument 1. An explicit nil as servoj's block flag is an error, although leaving the flag out
// selects blocking.
INSTANTIATE_TEST_SUITE_P(
    Calls, JogServoWrongKind,
    ::testing::Values(WrongKind{"jog_type_a_string", kJog, jog(1, "2"), 1, 0},
                      WrongKind{"jog_use_step_a_number", kJog, jog(6, 1), 6, 0},
                      WrongKind{"jog_step_l_a_boolean", kJog, jog(8, true), 8, 0},
                      WrongKind{"speedl_speeds_not_a_table", kSpeedl, {0.1, 1.0, 0.0}, 1, 0},
                      WrongKind{"speedj_speed_a_string", kSpeedj, {List({0, 0, "1", 0, 0, 0}), 1.0, 0.0}, 1, 3},
                      WrongKind{"speedj_time_a_boolean", kSpeedj, {joints(), 1.0, true}, 3, 0},
                      WrongKind{"servoj_block_nil", kServoj, {joints(), 1.0, 1.0, kNil}, 4, 0},
                      WrongKind{"servoj_pose_tool_a_number", kServojPose, {pose(), 1.0, 1.0, kNil, 3}, 5, 0},
                      WrongKind{"servol_block_a_number", kServol, {pose(), 0.1, 1.0, kNil, "", "", 1}, 7, 0},
                      WrongKind{"servo_tcp_acc_a_string", kServoTcp, {pose(), 0.1, "1"}, 3, 0}),
    RefusalName());

// ---- Accepted calls ----

TEST(JogServoArgs, JogTakesEveryFieldTruncatedAndNeverBlocks) {
    struct Case {
        const char* name;
        std::vector<Value> args;
        std::int32_t type, dir, axis;
        double speed;
        std::int32_t ref;
        bool useStep;
        double stepJ, stepL;
    };
    // Fractions are cut toward zero: 1.9 becomes 1, -1.7 becomes -1 and 2.9 becomes 2. The cut
    // comes before the range check, so an axis of -0.9 is accepted as 0 while -1 is refused. The
    // speed keeps its fraction, as 37.5 shows, and a coordinate of -1.5 is taken as -1 without a
    // refusal.
    const std::vector<Case> cases = {
        {"joint_step_on_the_last_axis", {2, 1, 5, 100, 0, true, 0.01, 0.002}, 2, 1, 5, 100.0, 0, true, 0.01, 0.002},
        {"cartesian_fractions_toward_zero", {1.9, -1.7, 2.9, 1, 2.6, false, 0, 0}, 1, -1, 2, 1.0, 2, false, 0, 0},
        {"negative_fractions_toward_zero", {-0.5, 0.9, -0.9, 37.5, -1.5, false, 0, 0}, 0, 0, 0, 37.5, -1, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MoveJogTask task;
        // Starts from the other value, so the NonBlock check at the end proves that the reader
        // wrote the field.
        task.block = Task::SelfFollowed;
        ValueArgs args(c.args);
        // Realtime is on and the ratio is 0.5 on purpose: the jog must be accepted there and keep
        // its speed in percent unscaled.
        readMoveJog(args, env({0.5, true, 6}), task);
        EXPECT_EQ(task.jog_type, c.type);
        EXPECT_EQ(task.jog_direction, c.dir);
        EXPECT_EQ(task.axis_num, c.axis);
        EXPECT_DOUBLE_EQ(task.vel, c.speed);  // not scaled by the ratio 0.5
        EXPECT_EQ(task.jog_coordinate, c.ref);
        EXPECT_EQ(task.use_step, c.useStep);
        EXPECT_DOUBLE_EQ(task.step_jointValue, c.stepJ);
        EXPECT_DOUBLE_EQ(task.step_cartvalue, c.stepL);
        EXPECT_EQ(task.block.load(), Task::NonBlock);
    }
}

TEST(JogServoArgs, SpeedsAreScaledByTheRatioAndNeverBlock) {
    struct Case {
        const char* name;
        void (*reader)(ScriptArgs&, const MoveScriptEnv&, MoveSpeedTask&);
        std::vector<Value> args;
        double ratio;
        std::int32_t type;
        std::array<double, 7> vel;
        double acc, time;
    };
    // The ratio applies to the speeds alone: at 0.5 the speedl values 0.1 and 0.2 become 0.05 and
    // 0.1, while acc 0.5 and time 2.0 stay. speedj takes as many values as the arm has joints, so
    // the seventh value of the long list is dropped. A time of -1 passes through unchanged.
    const std::vector<Case> cases = {
        {"speedl_at_half_ratio", readSpeedl, {List({0.1, 0, 0, 0, 0, 0.2}), 0.5, 2.0}, 0.5, 0,
         {0.05, 0, 0, 0, 0, 0.1, 0}, 0.5, 2.0},
        {"speedj_reads_the_joint_count_only", readSpeedj, {List({1, 2, 3, 4, 5, 6, 7}), 1.5, -1.0}, 1.0, 1,
         {1, 2, 3, 4, 5, 6, 0}, 1.5, -1.0},
        {"speedj_ignores_a_block_flag", readSpeedj, {List({0.2, 0.2, 0.2, 0.2, 0.2, 0.2}), 0, 0, true}, 0.25, 1,
         {0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MoveSpeedTask task;
        // Fills every slot with a value no case expects. The seventh slot must come back as 0, so
        // a reader that left it alone on a six-joint arm would fail.
        task.target_vel.fill(9.0);
        // Again the opposite of the expected result, so an untouched field cannot pass.
        task.block = Task::SelfFollowed;
        ValueArgs args(c.args);
        c.reader(args, env({c.ratio, true, 6}), task);
        EXPECT_EQ(task.type, c.type);
        for (std::size_t i = 0; i < c.vel.size(); ++i) EXPECT_DOUBLE_EQ(task.target_vel[i], c.vel[i]) << i;
        EXPECT_DOUBLE_EQ(task.acc, c.acc);
        EXPECT_DOUBLE_EQ(task.time, c.time);
        EXPECT_EQ(task.block.load(), Task::NonBlock);
    }
}

// What the task must hold after an accepted servo call. The defaults describe a call that stops
// after its three required arguments: no near joints, no tool, no work object, blocking, script
// gains. A case spells out the fields up to the last one that differs.
struct ServoExpect {
    std::int32_t type;
    std::array<double, 6> pos;
    double vel;
    bool useQNear = false;
    std::array<double, 6> qNear{};
    // An empty name in the call counts as none too: the case that passes "" for the tool expects
    // nullptr here.
    const char* tool = nullptr;  // nullptr: none
    const char* wobj = nullptr;
    Task::BlockType block = Task::SelfFollowed;
    // These are the script's defaults, and kff and smooth differ from the task's own 1 and 100. A
    // reader that skipped the gains would therefore leave values that fail the comparison.
    std::array<double, 4> gains{200, 25, 10, 1};  // kp, kd, kff, smooth
};

struct Accepted {
    const char* name;
    // A plain reader instead of a Call, because the test has to look at the task afterwards and a
    // Call discards it.
    void (*reader)(ScriptArgs&, const MoveScriptEnv&, ServoMoveTask&);
    std::vector<Value> args;
    Env env;
    ServoExpect want;
};

class ServoAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(ServoAccepted, WritesTheServoTask) {
    const Accepted& c = GetParam();
    ServoMoveTask task;  // the task's own gains are 200, 25, 1, 100
    ValueArgs args(c.args);
    c.reader(args, env(c.env), task);
    const ServoExpect& w = c.want;
    EXPECT_EQ(task.type, w.type);
    for (std::size_t i = 0; i < w.pos.size(); ++i) EXPECT_DOUBLE_EQ(task.pos[i], w.pos[i]) << i;
    EXPECT_DOUBLE_EQ(task.vel, w.vel);
    // Each case passes 1.0 as its third argument, including those at ratio 0.5, so this also shows
    // that the acceleration is not scaled.
    EXPECT_DOUBLE_EQ(task.acc, 1.0);
    EXPECT_EQ(task.use_q_near, w.useQNear);
    // Without a usable q_near the flag alone counts; what the array then holds is left open.
    if (w.useQNear) {
        for (std::size_t i = 0; i < w.qNear.size(); ++i) EXPECT_DOUBLE_EQ(task.q_near[i], w.qNear[i]) << i;
    }
    EXPECT_EQ(task.use_tcp, w.tool != nullptr);
    if (w.tool) {
        EXPECT_STREQ(task.tool.name, w.tool);
        // Position first, then angles, the reverse of the order kCell gives them in: xyz {0.01,
        // 0.02, 0.15} is followed by rpy {0.1, 0.2, 0.3}. The values are only copied, so an exact
        // comparison is right.
        const std::array<double, 6> bias{0.01, 0.02, 0.15, 0.1, 0.2, 0.3};
        EXPECT_EQ(task.tool.bias, bias);
        EXPECT_DOUBLE_EQ(task.tool.mass, 1.5);
        EXPECT_DOUBLE_EQ(task.tool.centroid[2], 0.05);
    }
    EXPECT_EQ(task.use_wobj, w.wobj != nullptr);
    if (w.wobj) {
        EXPECT_STREQ(task.wobj.name, w.wobj);
        // Reordered like the tool: xyz {0.5, 0, 0.1} of "table", then rpy {0, 0, 1.57}.
        const std::array<double, 6> bias{0.5, 0, 0.1, 0, 0, 1.57};
        EXPECT_EQ(task.wobj.bias, bias);
    }
    EXPECT_EQ(task.block.load(), w.block);
    EXPECT_DOUBLE_EQ(task.kp, w.gains[0]);
    EXPECT_DOUBLE_EQ(task.kd, w.gains[1]);
    EXPECT_DOUBLE_EQ(task.kff, w.gains[2]);
    EXPECT_DOUBLE_EQ(task.smooth, w.gains[3]);
}

// Expected counterpart of joints(), used both as a target and as q_near.
const std::array<double, 6> kJoints{0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
const std::array<double, 6> kPose{0.4, 0.1, 0.3, 3.1, 0.0, -1.2};
constexpr Task::BlockType kNonBlock = Task::NonBlock;

// At ratio 0.5 a speed of 1.0 is stored as 0.5 and servo_tcp's 0.1 as 0.05. Range rules differ by
// function: servoj_pose refuses an angle of 6.3, servol lets 7 pass, and servo_tcp's offset has no
// limit. Gains fill in order from the first one given, so a single 100 sets kp and leaves 25, 10
// and 1. Unlike the speedj list, they also accept numbers written as text.
INSTANTIATE_TEST_SUITE_P(
    Calls, ServoAccepted,
    ::testing::Values(
        Accepted{"servoj_defaults_block_with_the_script_gains", readServoj, {joints(), 1.0, 1.0}, {0.5},
                 {1, kJoints, 0.5}},
        Accepted{"servoj_speed_limits_inclusive_low", readServoj, {joints(), 0.00017453292519943296, 1.0}, {},
                 {1, kJoints, 0.00017453292519943296}},
        Accepted{"servoj_speed_limits_inclusive_high", readServoj, {joints(), 8.726646259971648, 1.0}, {},
                 {1, kJoints, 8.726646259971648}},
        Accepted{"servoj_joints_at_a_full_turn", readServoj,
                 {List({6.283185307179586, -6.283185307179586, 0, 0, 0, 0}), 1.0, 1.0}, {},
                 {1, {6.283185307179586, -6.283185307179586, 0, 0, 0, 0}, 1.0}},
        // Position 5 holds no number: every gain keeps its default and the
        // 30 behind it is never read.
        Accepted{"servoj_gain_cursor_stays_at_a_nil", readServoj, {joints(), 1.0, 1.0, false, kNil, 30}, {},
                 {1, kJoints, 1.0, false, {}, nullptr, nullptr, kNonBlock, {200, 25, 10, 1}}},
        Accepted{"servoj_two_gains", readServoj, {joints(), 1.0, 1.0, false, 300, 40}, {},
                 {1, kJoints, 1.0, false, {}, nullptr, nullptr, kNonBlock, {300, 40, 10, 1}}},
        Accepted{"servoj_gains_from_numeric_strings", readServoj, {joints(), 1.0, 1.0, true, "150", "20", "0.5", 50},
                 {}, {1, kJoints, 1.0, false, {}, nullptr, nullptr, Task::SelfFollowed, {150, 20, 0.5, 50}}},
        Accepted{"servoj_pose_position_not_range_checked", readServojPose,
                 {List({10, -10, 0.3, 0.1, 0.2, 0.3}), 1.0, 1.0}, {}, {2, {10, -10, 0.3, 0.1, 0.2, 0.3}, 1.0}},
        // A nil at 4 clears q_near; the tool at 5 still resolves and the
        // call blocks by default.
        Accepted{"servoj_pose_nil_q_near_then_tool", readServojPose, {pose(), 1.0, 1.0, kNil, "gripper"}, {},
                 {2, kPose, 1.0, false, {}, "gripper"}},
        Accepted{"servoj_pose_short_q_near_passed_over", readServojPose, {pose(), 1.0, 1.0, five()}, {},
                 {2, kPose, 1.0}},
        Accepted{"servoj_pose_everything", readServojPose,
                 {pose(), 1.0, 1.0, joints(), "", "table", false, 120, 30, 0.5, 20}, {0.5},
                 {2, kPose, 0.5, true, kJoints, nullptr, "table", kNonBlock, {120, 30, 0.5, 20}}},
        Accepted{"servol_angle_7_passes", readServol, {List({0.4, 0.1, 0.3, 7, 0, 0}), 0.1, 1.0}, {},
                 {3, {0.4, 0.1, 0.3, 7, 0, 0}, 0.1}},
        Accepted{"servol_non_blocking_in_realtime", readServol, {pose(), 0.1, 1.0, kNil, "gripper", "table", false},
                 kRealtime, {3, kPose, 0.1, false, {}, "gripper", "table", kNonBlock}},
        Accepted{"servo_tcp_tool_and_one_gain", readServoTcp, {pose(), 0.1, 1.0, "gripper", false, 100}, {0.5},
                 {4, kPose, 0.05, false, {}, "gripper", nullptr, kNonBlock, {100, 25, 10, 1}}},
        Accepted{"servo_tcp_no_range_on_the_offset", readServoTcp, {List({9, 9, 9, 9, 9, 9}), 5.0, 1.0}, {},
                 {4, {9, 9, 9, 9, 9, 9}, 5.0}}),
    RefusalName());

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
