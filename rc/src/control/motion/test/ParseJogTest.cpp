// Jog, speed and external-axis jog packages. Expected values come from the
// task's fields and the model's settings with the test's own unit factors;
// the step Cartesian targets from frame products written out here.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ParseFixture.h"
#include "control/base/GlobalValue.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveSpeedTask.h"
#include "mbl/Frame.h"
#include "rtl/blend/OnlineMovePlanner.h"
#include "rtl/planner/test/PlannerTestArm.h"
#include "mbl/Lengths.h"

namespace {

using namespace parsetest;
using rc::control::MoveJogEAxisTask;
using rc::control::MoveJogTask;
using rc::control::MoveSpeedTask;
using v::mbl::Frame;
using v::mbl::Vector6;

using v::mbl::m2mm;
// Absolute tolerance applied after conversion to mm or degrees. The largest values compared are in
// the thousands at most, so rounding stays far below it while a wrong factor or index does not.
constexpr double kTol = 1e-9;

// The controller of ParseFixture over the closed-form arm, so that the step
// Cartesian jog has kinematics.
class ParseJogTest : public ParseFixture {
protected:
    // The members of the base fixture exist before this body runs, so the model can be pointed at
    // the chain and adjusted here, and the controller is then built again over the adjusted model.
    ParseJogTest() : chain(plannertest::buildArm()) {
        model.chain = &chain;
        model.motionPara.position_default_velo = 0.25;
        // The three posture factors differ from each other, so an expected limit computed with the
        // wrong one would not match.
        model.motionPara.posture_velo_factor = 0.5;
        model.motionPara.posture_acc_factor = 0.25;
        model.motionPara.posture_jerk_factor = 0.125;
        model.motionPara.vibration_control_para.mode = 1;
        // Built only after the model's fields are set, so anything the constructor reads from the
        // model is already in place.
        control = std::make_unique<rc::control::MoveControl6New>(&model, &state, 0.004, 0.016);
        // The last completed set-point gets a different value for each component and non-zero
        // speeds and accelerations. Swapped indices therefore show, and so does the difference
        // between a start at rest (jogs) and a start in motion (speed moves).
        auto& last = control->out_point.motion;
        const double joints[6] = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
        const double flange[6] = {0.45, -0.12, 0.63, 0.3, -0.2, 1.1};
        for (int i = 0; i < 6; ++i) {
            last.joint_pos(i) = joints[i];
            last.joint_vel(i) = 0.01 * (i + 1);
            last.joint_acc(i) = -0.02 * (i + 1);
            last.flange_pos(i) = flange[i];
            last.flange_vel(i) = 0.001 * (i + 1);
            last.flange_acc(i) = -0.003 * (i + 1);
            // The set-point under assembly differs from the last completed one.
            control->cur_point.motion.joint_pos(i) = joints[i] + 0.05;
        }
        // Non-zero, so the planner hand-over test can tell a plain copy (0.07) from a value scaled
        // to mm (70).
        last.tool_frame(0) = 0.07;
        // Discards whatever was queued during set-up, so a later check for an empty or
        // single-entry error queue counts only what the parse under test reported.
        drainErrors();
    }

    // Reaches the members that only the derived planner offers, such as moveInTcp. The
    // controller's planner must really be of this type, because the result of the cast is
    // dereferenced directly.
    v::rtl::OnlineMovePlanner& online() {
        return *dynamic_cast<v::rtl::OnlineMovePlanner*>(control->online_planner);
    }

    // Type 1 is a Cartesian jog and 2 a joint jog. The axis counts from 0; frames are 0 world, 1
    // base, 2 tool, 3 user. Both step sizes are filled in every time: 0.05 rad serves joints and
    // rotations, 0.01 m serves translations.
    static std::shared_ptr<MoveJogTask> jog(int type, bool step, int axis, int direction, int frame = 1) {
        auto t = std::make_shared<MoveJogTask>();
        t->jog_type = type;
        t->use_step = step;
        t->axis_num = axis;
        t->jog_direction = direction;
        t->jog_coordinate = frame;
        t->step_jointValue = 0.05;
        t->step_cartvalue = 0.01;
        t->vel = 12345.0;  // not read
        return t;
    }

    // Marks what a continuous jog must leave alone.
    void markPackage() {
        package.motion_params.axis_count = 17;
        package.motion_params.input[7].vmax = 42.0;
        package.path_params.pointCount = 9;
        package.path_params.pointsType = 3;
        package.path_params.rpyType = 5;
        package.blend_params.blendEnabled = true;
        package.eaxis_schemes[1].dof = 2;
    }

    // The model keeps a pointer to this chain, so it has to be a member that lives through the
    // whole test and not a local of the constructor.
    v::kdl::Chain chain;
};

// Only direction 1 is positive; 0, -1 and 2 all count as negative, which the case tables below
// exercise.
double sign(int direction) { return direction == 1 ? 1.0 : -1.0; }

// A continuous joint jog has no target: the direction travels in the sign of vmax, and a joint
// with vmax 0 stands still. The start is the last completed position, taken as at rest.
TEST_F(ParseJogTest, ContinuousJointJogDrivesOneJointAtItsDefaultSpeed) {
    struct Case {
        const char* name;
        int axis, direction;
    };
    const std::vector<Case> cases = {
        {"first joint, positive", 0, 1},
        {"third joint, negative", 2, -1},
        {"sixth joint, direction 0 is negative", 5, 0},
        {"fourth joint, direction 2 is negative", 3, 2},
    };
    const auto& j = model.motionPara.joint_para;
    for (const Case& c : cases) {
        markPackage();
        // Switched on beforehand, so that finding it off after the parse proves a joint jog resets
        // what an earlier tool-frame jog may have left.
        online().setMoveInTcp(true);
        const int before = package.id;
        ASSERT_EQ(0, control->parseMoveJog(jog(2, false, c.axis, c.direction), package)) << c.name;
        EXPECT_EQ(before + 1, package.id) << c.name;
        // The joint speed move further down expects this same path type, and the continuous
        // Cartesian jog shares its type with the Cartesian speed move.
        EXPECT_EQ(19, static_cast<int>(package.path_params.pathType)) << c.name;
        EXPECT_FALSE(online().moveInTcp) << c.name;
        for (int k = 0; k < 6; ++k) {
            const auto& in = package.motion_params.input[k];
            // The start comes from the completed set-point, not the one under assembly, which is
            // 0.05 rad ahead. For the first joint 0.1 rad gives 5.7296 deg; the other source would
            // give 8.5944.
            EXPECT_NEAR(control->out_point.motion.joint_pos(k) * v::mbl::rad2deg, in.p0, kTol) << c.name << k;
            // The last set-point has a joint speed of 0.01 * (k + 1), so a zero here is written by
            // the parse and not copied.
            EXPECT_EQ(0.0, in.v0) << c.name << k;
            EXPECT_EQ(0.0, in.a0) << c.name << k;
            // For the third joint with direction -1 this is minus its default speed in deg/s, and
            // 0 for the other five.
            const double vmax = k == c.axis ? sign(c.direction) * j.joint_default_velo[k] * v::mbl::rad2deg : 0.0;
            EXPECT_NEAR(vmax, in.vmax, kTol) << c.name << k;
            // Acceleration and jerk limits are filled for the standing joints too; only vmax tells
            // them apart from the jogged one.
            EXPECT_NEAR(j.joint_default_acc[k] * v::mbl::rad2deg, in.amax, kTol) << c.name << k;
            EXPECT_NEAR(j.joint_default_jerk[k] * v::mbl::rad2deg, in.jmax, kTol) << c.name << k;
        }
        // Zero stands for no time limit, as in the speed move without one.
        EXPECT_EQ(0.0, package.motion_params.input[0].T) << c.name;
        // Neither motion nor path header is cleared or rewritten.
        EXPECT_EQ(17, package.motion_params.axis_count) << c.name;
        EXPECT_EQ(42.0, package.motion_params.input[7].vmax) << c.name;
        EXPECT_EQ(9, package.path_params.pointCount) << c.name;
        EXPECT_EQ(3, package.path_params.pointsType) << c.name;
        EXPECT_TRUE(package.blend_params.blendEnabled) << c.name;
        EXPECT_EQ(0, package.eaxis_schemes[1].dof) << c.name << ": scheme records cleared";
        EXPECT_EQ(0, package.eaxis_scheme_count) << c.name;
        EXPECT_TRUE(control->jog_active) << c.name;
    }
}

TEST_F(ParseJogTest, ContinuousCartesianJogDrivesOneComponentInItsFrame) {
    struct Case {
        const char* name;
        int axis, direction, frame;
        bool inTool;
    };
    const std::vector<Case> cases = {
        {"x in the base frame", 0, 1, 1, false},
        {"z in the tool frame", 2, -1, 2, true},
        {"rx in the world frame", 3, 1, 0, false},
        {"rz in the user frame, negative", 5, 0, 3, false},
    };
    const auto& p = model.motionPara;
    // The angular limits are derived from the linear defaults: the number in m/s^2 times the
    // posture factor is read as rad/s^2 and then turned into degrees. Jerk follows the same
    // pattern with its own factor.
    const double angularAcc = p.position_default_acc * p.posture_acc_factor * v::mbl::rad2deg;
    const double angularJerk = p.position_default_jerk * p.posture_jerk_factor * v::mbl::rad2deg;
    for (const Case& c : cases) {
        markPackage();
        ASSERT_EQ(0, control->parseMoveJog(jog(1, false, c.axis, c.direction, c.frame), package)) << c.name;
        EXPECT_EQ(18, static_cast<int>(package.path_params.pathType)) << c.name;
        // Only the tool frame turns this on. The case after it uses the world frame, so the table
        // also shows the switch being turned off again.
        EXPECT_EQ(c.inTool, online().moveInTcp) << c.name;
        EXPECT_EQ(1, package.path_params.pointCount) << c.name;
        for (int k = 0; k < 6; ++k) {
            // Components 0 to 2 are lengths and go to mm; 3 to 5 are angles and go to degrees.
            const double u = k < 3 ? m2mm : v::mbl::rad2deg;
            const double f = control->out_point.motion.flange_pos(k) * u;
            // The single path point is the start pose itself, one component per row, and equals p0
            // of the matching motion input.
            EXPECT_NEAR(f, package.path_params.row(k)[0], kTol) << c.name << k;
            const auto& in = package.motion_params.input[k];
            EXPECT_NEAR(f, in.p0, kTol) << c.name << k;
            EXPECT_EQ(0.0, in.v0) << c.name << k;
            // Unlike acceleration and jerk, the angular speed takes no posture factor: the linear
            // default is used for all six components and only the unit changes.
            const double vmax = k == c.axis ? sign(c.direction) * p.position_default_velo * u : 0.0;
            EXPECT_NEAR(vmax, in.vmax, kTol) << c.name << k;
            EXPECT_NEAR(k < 3 ? p.position_default_acc * m2mm : angularAcc, in.amax, kTol) << c.name << k;
            EXPECT_NEAR(k < 3 ? p.position_default_jerk * m2mm : angularJerk, in.jmax, kTol) << c.name << k;
        }
        EXPECT_EQ(17, package.motion_params.axis_count) << c.name << ": motion is not cleared";
        EXPECT_EQ(3, package.path_params.pointsType) << c.name << ": points type is not written";
    }
    // 0.25 m/s taken as rad/s on an angle component.
    ASSERT_EQ(0, control->parseMoveJog(jog(1, false, 3, 1, 1), package));
    // 0.25 * 57.29578 = 14.3239 deg/s. Had the posture speed factor of 0.5 been applied, the
    // result would be 7.1620.
    EXPECT_NEAR(14.3239, package.motion_params.input[3].vmax, 1e-4);
}

// A step joint jog becomes an ordinary two-point joint move, so the direction lies in the target
// and the limits stay positive. It also clears the path and motion blocks that a continuous jog
// leaves alone.
TEST_F(ParseJogTest, StepJointJogAddsTheStepToTheSetPointUnderAssembly) {
    struct Case {
        const char* name;
        int axis, direction;
    };
    const std::vector<Case> cases = {
        {"second joint forward", 1, 1},
        {"third joint back", 2, -1},
        {"sixth joint, direction 0", 5, 0},
    };
    const auto& j = model.motionPara.joint_para;
    for (const Case& c : cases) {
        markPackage();
        package.path_params.row(0)[4] = 99.0;
        ASSERT_EQ(0, control->parseMoveJog(jog(2, true, c.axis, c.direction), package)) << c.name;
        const auto& path = package.path_params;
        EXPECT_EQ(v::tpl::PATH_JOINT2, path.pathType) << c.name;
        EXPECT_EQ(1, path.pointsType) << c.name;
        EXPECT_EQ(2, path.pointCount) << c.name;
        // Column 4 lies beyond the two points in use, so the 99 put there could only vanish
        // through a clear of the path.
        EXPECT_EQ(0.0, path.row(0)[4]) << c.name << ": the path is cleared";
        for (int k = 0; k < 6; ++k) {
            const double step = k == c.axis ? sign(c.direction) * 0.05 : 0.0;
            EXPECT_NEAR(control->out_point.motion.joint_pos(k) * v::mbl::rad2deg, path.row(k)[0], kTol) << c.name << k;
            // Start and target come from different set-points. For the second joint forward the
            // start is -0.2 rad (-11.4592 deg) and the target -0.15 + 0.05 = -0.1 rad (-5.7296
            // deg). Joints that are not jogged also get a target 0.05 rad from their start, since
            // the set-point under assembly is that far ahead.
            EXPECT_NEAR((control->cur_point.motion.joint_pos(k) + step) * v::mbl::rad2deg, path.row(k)[1], kTol)
                << c.name << k;
            const auto& in = package.motion_params.input[k];
            // Every joint gets its full default speed, unsigned, because in a step jog any of them
            // may have to travel to reach the set-point under assembly.
            EXPECT_NEAR(j.joint_default_velo[k] * v::mbl::rad2deg, in.vmax, kTol) << c.name << k;
            EXPECT_NEAR(j.joint_default_acc[k] * v::mbl::rad2deg, in.amax, kTol) << c.name << k;
            EXPECT_NEAR(j.joint_default_jerk[k] * v::mbl::rad2deg, in.jmax, kTol) << c.name << k;
        }
        // Replaces the 17 from markPackage, whereas the continuous jog keeps that value.
        EXPECT_EQ(6, package.motion_params.axis_count) << c.name;
        EXPECT_EQ(0.0, package.motion_params.input[7].vmax) << c.name << ": motion is cleared";
        EXPECT_FALSE(package.blend_params.blendEnabled) << c.name;
        EXPECT_EQ(0.0, package.blend_params.blendRadius) << c.name;
    }
}

// Frames of the step Cartesian jog, m and rad.
Frame frameOf(const Vector6& v) { return Frame::fromCartVector(v, v::mbl::XYZ_FIXED); }
// The poses of tools, user frames and the base are held as plain arrays, so they are copied into a
// vector before the common conversion.
Frame frameOf(const std::array<double, 6>& a) {
    Vector6 v;
    for (int i = 0; i < 6; ++i) v[i] = a[i];
    return frameOf(v);
}
// Chains two frames: b is given in a, and the result is b seen from wherever a is given. The order
// matters, since a step multiplied on the right follows the moved frame's own axes and one on the
// left follows the fixed axes.
Frame product(const Frame& a, const Frame& b) { return Frame(v::mbl::Matrix4(a.homogeneous * b.homogeneous)); }

// The expected target is built in three moves: find the TCP in the world from base, flange and
// tool; shift or turn it by one step along the jog frame's axes; then express the result in the
// frame the case names.
TEST_F(ParseJogTest, StepCartesianJogMovesTheTcpOneStepAlongTheJogFrame) {
    const std::array<double, 6> tool = {0.01, -0.02, 0.15, 0.1, 0.2, -0.3};
    const std::array<double, 6> user = {0.3, 0.2, -0.1, 0.0, 0.0, 0.7};
    const std::array<double, 6> base = {0.05, -0.04, 0.2, 0.0, 0.1, 0.4};
    // Tool, user frame and base all carry both an offset and a rotation, so leaving one out or
    // chaining them in the wrong order changes the expected numbers.
    model.coordinate.update([&](auto& r) { r.tool.coordinate.pose = tool; });
    model.coordinate.update([&](auto& r) { r.coordinates[0].pose = user; });
    state.baseFrame = base;

    const Frame b = frameOf(base);
    const Frame u = frameOf(user);
    const Frame tcpInBase = product(frameOf(control->out_point.motion.flange_pos), frameOf(tool));
    const Frame tcpWorld = product(b, tcpInBase);
    struct Case {
        const char* name;
        int frame, axis, direction;
        Frame reference;  // the jog frame in the world; the step is along its axes
        Frame user;       // the frame the target is given in
        bool toolAxes;    // the step is along the tool's own axes
    };
    // A tool jog gives its target in the user frame, just as a user jog does; base and world jogs
    // give it in their own frame. The tool rows carry an identity reference because their branch
    // does not read it.
    const std::vector<Case> cases = {
        {"tool frame, +10 mm in x", 2, 0, 1, Frame(), u, true},
        {"tool frame, about y", 2, 4, -1, Frame(), u, true},
        {"base frame, +10 mm in x", 1, 0, 1, b, b, false},
        {"base frame, -10 mm in z", 1, 2, -1, b, b, false},
        {"world frame, +10 mm in y", 0, 1, 1, Frame(), Frame(), false},
        {"world frame, about z", 0, 5, 1, Frame(), Frame(), false},
        {"user frame, +10 mm in x", 3, 0, 1, u, u, false},
        {"user frame, about x", 3, 3, 0, u, u, false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(0, control->parseMoveJog(jog(1, true, c.axis, c.direction, c.frame), package)) << c.name;
        Vector6 d;
        // One signed step: for "about y" with direction -1 it is d[4] = -0.05 rad, for "+10 mm in
        // x" d[0] = 0.01 m.
        d[c.axis] = sign(c.direction) * (c.axis < 3 ? 0.01 : 0.05);
        Frame target;
        if (c.toolAxes) {
            // Multiplied on the right, so the step is taken along the axes the tool has at this
            // moment.
            target = product(tcpWorld, frameOf(d));
        } else {
            // Along (or about) the reference axes, about the TCP point.
            const Frame tcpInRef = product(c.reference.Inverse(), tcpWorld);
            // Rotation and translation are handled apart. Turning the whole TCP frame about the
            // reference axes would also swing its position around the reference origin, while the
            // jog must turn the tool about the TCP point.
            Vector6 rotOnly = d;
            for (int i = 0; i < 3; ++i) rotOnly[i] = 0.0;
            // Multiplied on the left, so the turn is about the reference axes. Only the
            // orientation of this product is used; its position is overwritten below.
            Frame moved = product(frameOf(rotOnly), Frame(tcpInRef.rotation));
            Vector6 p = tcpInRef.toCartVector(v::mbl::XYZ_FIXED);
            Vector6 m = moved.toCartVector(v::mbl::XYZ_FIXED);
            // The position is the old TCP point plus the step, which is zero for a rotation jog,
            // so there the point stays where it was.
            for (int i = 0; i < 3; ++i) m[i] = p[i] + d[i];
            target = product(c.reference, frameOf(m));
        }
        // Up to here the target is in the world; the inverse brings it into the frame the package
        // gives it in. For the world cases that frame is the identity and nothing changes.
        const Vector6 expected = product(c.user.Inverse(), target).toCartVector(v::mbl::XYZ_FIXED);
        const auto& path = package.path_params;
        EXPECT_EQ(v::tpl::PATH_LINE, path.pathType) << c.name;
        EXPECT_EQ(2, path.rpyType) << c.name;
        EXPECT_EQ(2, path.pointCount) << c.name;
        for (int k = 0; k < 6; ++k) {
            const double unit = k < 3 ? m2mm : v::mbl::rad2deg;
            // Column 0 holds the flange pose as the set-point has it, while column 1 holds the TCP
            // target in the case's frame. The two columns must not be compared or subtracted as if
            // they shared a frame.
            EXPECT_NEAR(control->out_point.motion.flange_pos(k) * unit, path.row(k)[0], 1e-9) << c.name << k;
            // Looser than the start pose, because the target passes through several matrix
            // products and an angle extraction on its way.
            EXPECT_NEAR(expected[k] * unit, path.row(k)[1], 1e-6) << c.name << k;
        }
    }
    // The limits: one path axis and three orientation axes.
    const auto& p = model.motionPara;
    // Read once after the loop, from the last case; none of the expected limits depends on the
    // frame or axis.
    const auto& in = package.motion_params.input;
    EXPECT_EQ(4, package.motion_params.axis_count);
    EXPECT_NEAR(p.position_default_velo * m2mm, in[0].vmax, kTol);
    EXPECT_NEAR(p.position_default_acc * m2mm, in[0].amax, kTol);
    EXPECT_NEAR(p.position_default_jerk * m2mm, in[0].jmax, kTol);
    for (int k = 1; k < 4; ++k) {
        // Here the orientation limits are scaled with the length factor, not to degrees as in the
        // continuous jog: 0.5 * 0.25 * 1000 = 125, next to 250 for the path axis.
        EXPECT_NEAR(p.posture_velo_factor * p.position_default_velo * m2mm, in[k].vmax, kTol) << k;
        EXPECT_NEAR(p.posture_acc_factor * p.position_default_acc * m2mm, in[k].amax, kTol) << k;
        EXPECT_NEAR(p.posture_jerk_factor * p.position_default_jerk * m2mm, in[k].jmax, kTol) << k;
    }
    EXPECT_FALSE(package.blend_params.blendEnabled);
}

// The planner continues from its feedback result, so each of the four kinds of jog has to load it
// with the full last state, converted to mm and degrees.
TEST_F(ParseJogTest, EveryJogHandsTheLastSetPointToTheOnlinePlanner) {
    for (bool step : {false, true}) {
        for (int type : {1, 2}) {
            // Reset for each combination, along with the filter option and the jog flag, so that a
            // value left by the previous parse cannot satisfy the checks.
            control->online_planner->feedbackResult = v::rtl::TrajPlanResult();
            control->online_planner->setVibrationControlOption(false, v::rtl::VIBRATION_TRAJECTORY);
            control->jog_active = false;
            ASSERT_EQ(0, control->parseMoveJog(jog(type, step, 1, 1), package)) << type << step;
            const auto& fb = control->online_planner->feedbackResult;
            const auto& last = control->out_point.motion;
            for (int k = 0; k < 6; ++k) {
                EXPECT_NEAR(last.joint_pos(k) * v::mbl::rad2deg, fb.joint_pos(k), kTol) << k;
                EXPECT_NEAR(last.joint_vel(k) * v::mbl::rad2deg, fb.joint_vel(k), kTol) << k;
                EXPECT_NEAR(last.joint_acc(k) * v::mbl::rad2deg, fb.joint_acc(k), kTol) << k;
                const double u = k < 3 ? m2mm : v::mbl::rad2deg;
                EXPECT_NEAR(last.flange_pos(k) * u, fb.flange_pos(k), kTol) << k;
                EXPECT_NEAR(last.flange_vel(k) * u, fb.flange_vel(k), kTol) << k;
            }
            EXPECT_EQ(0.07, fb.tool_frame(0)) << "frames are copied as they are";
            EXPECT_TRUE(control->online_planner->vibrationControlOption);
            EXPECT_TRUE(control->jog_active);
        }
    }
}

// A refusal is not free of effects: the package id still advances and the scheme records are
// cleared. Path type, axis count and the jog flag stay as they were.
TEST_F(ParseJogTest, UnknownJogKindsAndAxesAreRefused) {
    struct Case {
        const char* name;
        int type, axis, frame;
        bool step;
    };
    const std::vector<Case> cases = {
        {"jog type 0", 0, 0, 1, false},
        {"jog type 3", 3, 1, 1, true},
        {"joint 7", 2, 6, 1, false},
        {"negative axis", 1, -1, 1, false},
        {"step in frame 4", 1, 0, 4, true},
    };
    for (const Case& c : cases) {
        markPackage();
        package.path_params.pathType = v::tpl::PATH_ARC;
        control->jog_active = false;
        const int before = package.id;
        // These refusals return a plain -1 with no error record, unlike the bad numbers of a speed
        // move, which return a code and leave one.
        EXPECT_EQ(-1, control->parseMoveJog(jog(c.type, c.step, c.axis, 1, c.frame), package)) << c.name;
        EXPECT_EQ(before + 1, package.id) << c.name;
        EXPECT_EQ(0, package.eaxis_schemes[1].dof) << c.name << ": scheme records cleared";
        EXPECT_EQ(v::tpl::PATH_ARC, package.path_params.pathType) << c.name;
        EXPECT_EQ(17, package.motion_params.axis_count) << c.name;
        EXPECT_FALSE(control->jog_active) << c.name;
        EXPECT_TRUE(drainErrors().empty()) << c.name << ": no error record";
    }
}

// ---- speed moves ----

std::shared_ptr<MoveSpeedTask> speedTask(int type, double acc, double time) {
    // Type 1 takes the targets as joint speeds in rad/s, type 0 as Cartesian ones in m/s and
    // rad/s. Time is in milliseconds. Seven targets are set, of which the tests compare the first
    // six.
    auto t = std::make_shared<MoveSpeedTask>();
    t->type = type;
    t->acc = acc;
    t->time = time;
    t->target_vel = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 9.0};
    return t;
}

// A speed move takes over from a moving arm, so position, speed and acceleration all come from the
// last set-point, where a continuous jog starts with zeros. The signed target speeds go into vmax.
TEST_F(ParseJogTest, SpeedMoveFillsStartStateTargetsAndLimits) {
    struct Case {
        const char* name;
        int type;
        double acc, time;
        int pathType;
        bool inTool;
    };
    const std::vector<Case> cases = {
        {"joint speeds, 2.5 s", 1, 0.5, 2500.0, 19, false},
        {"Cartesian speed, no time limit", 0, 0.5, 0.0, 18, true},
        {"Cartesian speed, negative time", 0, 2.0, -10.0, 18, true},
    };
    const auto& p = model.motionPara;
    for (const Case& c : cases) {
        markPackage();
        // Turned on first, so that the check below can see the parse turn it off.
        online().setVibrationControlOption(true, v::rtl::VIBRATION_TRAJECTORY);
        control->jog_active = false;
        const int before = package.id;
        ASSERT_EQ(0, control->parseMoveSpeed(speedTask(c.type, c.acc, c.time), package)) << c.name;
        EXPECT_EQ(before + 1, package.id) << c.name;
        EXPECT_EQ(c.pathType, static_cast<int>(package.path_params.pathType)) << c.name;
        EXPECT_EQ(c.inTool, online().moveInTcp) << c.name;
        const auto& last = control->out_point.motion;
        for (int k = 0; k < 6; ++k) {
            const auto& in = package.motion_params.input[k];
            // The targets do not depend on the helper's arguments, so a throwaway task supplies
            // the same list as the one parsed.
            const double target = speedTask(0, 0, 0)->target_vel[k];
            if (c.type == 1) {
                EXPECT_NEAR(last.joint_pos(k) * v::mbl::rad2deg, in.p0, kTol) << c.name << k;
                EXPECT_NEAR(last.joint_vel(k) * v::mbl::rad2deg, in.v0, kTol) << c.name << k;
                EXPECT_NEAR(last.joint_acc(k) * v::mbl::rad2deg, in.a0, kTol) << c.name << k;
                EXPECT_NEAR(target * v::mbl::rad2deg, in.vmax, kTol) << c.name << k;
                // One acceleration from the task applies to all six joints, while the jerk still
                // comes from each joint's own default.
                EXPECT_NEAR(c.acc * v::mbl::rad2deg, in.amax, kTol) << c.name << k;
                EXPECT_NEAR(p.joint_para.joint_default_jerk[k] * v::mbl::rad2deg, in.jmax, kTol) << c.name << k;
            } else {
                const double u = k < 3 ? m2mm : v::mbl::rad2deg;
                EXPECT_NEAR(last.flange_pos(k) * u, in.p0, kTol) << c.name << k;
                EXPECT_NEAR(last.flange_vel(k) * u, in.v0, kTol) << c.name << k;
                EXPECT_NEAR(last.flange_acc(k) * u, in.a0, kTol) << c.name << k;
                // The same list is read by component: 0.1 becomes 100 mm/s for x, and -0.4 becomes
                // -22.9183 deg/s for the first angle.
                EXPECT_NEAR(target * u, in.vmax, kTol) << c.name << k;
                EXPECT_NEAR(c.acc * u, in.amax, kTol) << c.name << k;
                // The angular jerk uses posture_jerk_factor2, not the posture_jerk_factor of the
                // continuous jog. The acceleration above takes no posture factor at all, only the
                // unit conversion.
                const double jerk = k < 3 ? p.position_default_jerk * m2mm
                                          : p.position_default_jerk * p.posture_jerk_factor2 * v::mbl::rad2deg;
                EXPECT_NEAR(jerk, in.jmax, kTol) << c.name << k;
            }
        }
        // Milliseconds to seconds: 2500 gives 2.5. A negative time is passed through unchanged, so
        // -10 arrives as -0.01.
        EXPECT_DOUBLE_EQ(c.time / 1000.0, package.motion_params.input[0].T) << c.name;
        EXPECT_EQ(17, package.motion_params.axis_count) << c.name << ": left as the previous parse left it";
        EXPECT_EQ(42.0, package.motion_params.input[7].vmax) << c.name;
        EXPECT_FALSE(online().vibrationControlOption) << c.name << ": speed moves run unfiltered";
        // A speed move is not a jog and must not raise the flag that jogs set.
        EXPECT_FALSE(control->jog_active) << c.name;
        EXPECT_EQ(0, package.eaxis_scheme_count) << c.name;
        EXPECT_EQ(0, package.eaxis_schemes[1].dof) << c.name;
    }
    // The Part's example: 0.5 gives 500 mm/s^2 and 28.6478897565 deg/s^2.
    ASSERT_EQ(0, control->parseMoveSpeed(speedTask(0, 0.5, 0.0), package));
    EXPECT_NEAR(500.0, package.motion_params.input[0].amax, 1e-9);
    EXPECT_NEAR(28.6478897565, package.motion_params.input[4].amax, 1e-9);
}

// Two kinds of refusal: an unknown type returns -1 silently, while an unusable number returns
// kSingleMoveCode with one error record. Either way the path type is left untouched.
TEST_F(ParseJogTest, SpeedMoveRefusals) {
    struct Case {
        const char* name;
        int type;
        double acc;
        double vel0;
        int expected;
    };
    // Comparisons with a NaN are false, so a plain "acc <= 0" does not catch it; these two cases
    // pin down that it is refused all the same.
    const double nan = std::nan("");
    const std::vector<Case> cases = {
        {"kind 2", 2, 0.5, 0.1, -1},
        {"kind -1", -1, 0.5, 0.1, -1},
        {"no acceleration", 1, 0.0, 0.1, kSingleMoveCode},
        {"negative acceleration", 0, -1.0, 0.1, kSingleMoveCode},
        {"acceleration not a number", 0, nan, 0.1, kSingleMoveCode},
        {"speed not a number", 1, 0.5, nan, kSingleMoveCode},
    };
    for (const Case& c : cases) {
        markPackage();
        package.path_params.pathType = v::tpl::PATH_ARC;
        auto t = speedTask(c.type, c.acc, 0.0);
        t->target_vel[0] = c.vel0;
        const int before = package.id;
        EXPECT_EQ(c.expected, control->parseMoveSpeed(t, package)) << c.name;
        EXPECT_EQ(before + 1, package.id) << c.name;
        EXPECT_EQ(0, package.eaxis_schemes[1].dof) << c.name << ": scheme records cleared";
        EXPECT_EQ(v::tpl::PATH_ARC, package.path_params.pathType) << c.name;
        const auto errors = drainErrors();
        // The expected number of records follows from the return code: none for -1, exactly one
        // for the reported code.
        EXPECT_EQ(c.expected == -1 ? 0u : 1u, errors.size()) << c.name;
    }
}

// ---- external-axis jog ----

TEST_F(ParseJogTest, ExternalAxisJogWithoutSchemesHoldsTheArm) {
    // With no scheme configured the parse still succeeds and yields a package that holds the arm:
    // each joint at its last position with all limits zero.
    for (bool link : {false, true}) {
        markPackage();
        // A non-zero filler, so the zero limits expected below must have been written by this
        // parse.
        for (int k = 0; k < 6; ++k) package.motion_params.input[k].amax = 77.0;
        control->jog_active = false;
        auto t = std::make_shared<MoveJogEAxisTask>();
        t->name = "rail_1";  // no such axis: nothing jogs, and no error
        t->jog_direction = 1;
        t->b_link = link;
        const int before = package.id;
        ASSERT_EQ(0, control->parseMoveJogEAxis(t, package)) << link;
        EXPECT_EQ(before + 1, package.id);
        EXPECT_EQ(22, static_cast<int>(package.path_params.pathType));
        EXPECT_FALSE(online().moveInTcp);
        // The link flag is passed on even though no axis of that name was found.
        EXPECT_EQ(link ? 1 : 0, package.eaxis_jog_axis);
        for (int k = 0; k < 6; ++k) {
            const auto& in = package.motion_params.input[k];
            EXPECT_NEAR(control->out_point.motion.joint_pos(k) * v::mbl::rad2deg, in.p0, kTol) << k;
            EXPECT_EQ(0.0, in.vmax) << k;
            EXPECT_EQ(0.0, in.amax) << k;
            EXPECT_EQ(0.0, in.jmax) << k;
        }
        EXPECT_EQ(0.0, package.motion_params.input[0].T);
        EXPECT_EQ(0, package.eaxis_scheme_count);
        EXPECT_EQ(0, package.online_eaxis_scheme_count);
        EXPECT_TRUE(online().vibrationControlOption);
        EXPECT_TRUE(control->jog_active);
        // The external-axis jog hands the last set-point to the planner like the other jogs do;
        // one joint is checked as a sample, 0.3 rad or 17.1887 deg.
        EXPECT_NEAR(control->out_point.motion.joint_pos(2) * v::mbl::rad2deg, control->online_planner->feedbackResult.joint_pos(2),
                    kTol);
        EXPECT_TRUE(drainErrors().empty());
    }
}

}  // namespace
