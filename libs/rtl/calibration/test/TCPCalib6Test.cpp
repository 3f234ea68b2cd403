/*
 * Tests TCPCalib6, which takes six poses: four touches of one point for the tool centre point,
 * then two moves of the TCP that show the tool's axes. teachSix() builds such poses from a known
 * tool, and the tests check that execute() recovers its position and orientation for each OriType.
 * Refusals come in two kinds, kUndetermined for the touches and kOriRejected for the directions,
 * and neither may leave an orientation in the result.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "TeachGeometry.h"
#include "rtl/calibration/TCPCalib6.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::mbl::deg2rad;
using teach::M3;
using teach::Pose;
using teach::V3;
using v::rtl::CalibPose;
using v::rtl::CalibPoses;
using v::rtl::CalibResult;
using v::rtl::OriType;
using v::rtl::TCPCalib6;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Per OriType: the tool axis the first taught direction runs along, and the
// axis towards whose positive side the second direction turns.
constexpr int kAxesOf[6][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};

// The angles go to teach::rpy and are in radians.
struct Tool {
    V3 tcp;             // flange frame
    double rx, ry, rz;  // tool orientation relative to the flange
};

// Filled by position in braces further down, so the order of the fields matters. By default the
// second move is not square to the first: it runs 0.04 across and 0.02 onward, so the solver has
// to take out the part along the first axis.
struct Moves {
    double along = 0.05;   // first direction, along the first axis
    double across = 0.04;  // second direction, along the second axis ...
    double onward = 0.02;  // ... plus this much further along the first
};

// Four touches of one point, then from the last touch two moves of the TCP
// along tool axes without turning the flange, as the robot reports them
// with the active tool bias.
CalibPoses teachSix(const Tool& tool, const CalibPose& bias, int o, const Moves& m) {
    const std::array<std::array<double, 3>, 4> tilts = {
        {{0, 0, 0}, {25, 10, 0}, {-10, 30, 15}, {15, -20, -35}}};
    const V3 point{{0.55, -0.1, 0.25}};
    const Pose b = teach::poseOf(bias);
    CalibPoses out;
    // Declared outside the loop because the orientation of the last touch is needed afterwards:
    // both moves keep the flange turned exactly that way.
    M3 rf{};
    for (const auto& t : tilts) {
        rf = teach::rpy(t[0] * v::mbl::deg2rad, t[1] * v::mbl::deg2rad, t[2] * v::mbl::deg2rad);
        out.push_back(teach::taughtOf(
            teach::compose(Pose{rf, teach::sub(point, teach::apply(rf, tool.tcp))}, b)));
    }
    // The tool's axes in the base frame: flange rotation first, then the tool's own. Column 0, 1
    // or 2 is the tool's x, y or z axis.
    const M3 world = teach::mul(rf, teach::rpy(tool.rx, tool.ry, tool.rz));
    // A choice outside 0 to 5 falls back to x and y, so kAxesOf is not read past its ends.
    const V3 first = teach::column(world, o >= 0 && o < 6 ? kAxesOf[o][0] : 0);
    const V3 second = teach::column(world, o >= 0 && o < 6 ? kAxesOf[o][1] : 1);
    // Measured from the touched point, q4 lies 0.05 along the first axis by default. q5 adds 0.04
    // across and 0.02 onward, so it ends at 0.07 along and 0.04 across.
    const V3 q4 = teach::add(point, teach::scale(first, m.along));
    const V3 q5 =
        teach::add(q4, teach::add(teach::scale(second, m.across), teach::scale(first, m.onward)));
    // Same relation as for the touches, with the TCP now at q instead of at the point. Only the
    // flange position changes.
    for (const V3& q : {q4, q5}) {
        out.push_back(teach::taughtOf(
            teach::compose(Pose{rf, teach::sub(q, teach::apply(rf, tool.tcp))}, b)));
    }
    return out;
}

// Compares rotation matrices and not angles, because different angle triples can describe one
// rotation, above all near a pitch of 90 degrees. The determinant check rules out a mirrored
// frame.
void expectRotation(const M3& want, const CalibPose& got, const std::string& what) {
    const M3 have = teach::rpy(got[3], got[4], got[5]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(have.a[i][j], want.a[i][j], 1e-9) << what << " (" << i << "," << j << ")";
    EXPECT_NEAR(teach::det(have), 1.0, 1e-12) << what;
}

TEST(TCPCalib6Test, RecoversTcpAndToolOrientationForEveryAxisChoice) {
    struct Case {
        const char* name;
        Tool tool;
        CalibPose bias;
    };
    const Case cases[] = {
        {"straight tool", {{{0, 0, 0.2}}, 0, 0, 0}, {}},
        {"bent torch", {{{0.04, 0.0, 0.3}}, 0, 35 * v::mbl::deg2rad, 0}, {}},
        {"skewed gripper, taught with a bias tool",
         {{{-0.02, 0.03, 0.12}}, 0.4, -0.3, 1.2},
         {0.0, 0.01, 0.08, 0.1, 0.2, -0.3}},
    };
    for (const auto& c : cases) {
        // The moves follow the axes that belong to o, so the same tool must come out for each
        // choice. A swapped axis or a wrong sign in one of them fails with that OriType named in
        // the message.
        for (int o = 0; o < 6; ++o) {
            const std::string what = std::string(c.name) + " OriType " + std::to_string(o);
            TCPCalib6 calib;
            calib.init();
            calib.settoolbias(c.bias);
            ASSERT_EQ(calib.execute(teachSix(c.tool, c.bias, o, Moves{}), static_cast<OriType>(o)),
                      0)
                << what;
            const CalibResult r = calib.getResult();
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(r.pose[i], c.tool.tcp.x[i], 1e-9) << what << " " << i;
            expectRotation(teach::rpy(c.tool.rx, c.tool.ry, c.tool.rz), r.pose, what);
            EXPECT_NEAR(r.maxError, 0.0, 1e-9) << what;
            EXPECT_NEAR(r.meanError, 0.0, 1e-9) << what;
        }
    }
}

TEST(TCPCalib6Test, ToolPointingSidewaysGivesExactGimbalAngles) {
    // Tool pitched by +-90 degrees, or within 1e-9 rad of it: the pitch is
    // exactly +-pi/2, the yaw 0 and the roll takes up the turn.
    struct Case {
        const char* name;
        double pitch;
        double expectedPitch;
    };
    // The second and third cases are half the 1e-9 limit away from the pole, so they must snap to
    // it and not merely come close.
    const Case cases[] = {
        {"exactly +90 degrees", v::mbl::PI / 2, v::mbl::PI / 2},
        {"5e-10 rad short of +90 degrees", v::mbl::PI / 2 - 5e-10, v::mbl::PI / 2},
        {"5e-10 rad short of -90 degrees", -v::mbl::PI / 2 + 5e-10, -v::mbl::PI / 2},
    };
    for (const auto& c : cases) {
        const Tool tool{{{0.1, 0, 0.1}}, 0.3, c.pitch, 0.0};
        TCPCalib6 calib;
        calib.init();
        ASSERT_EQ(calib.execute(teachSix(tool, CalibPose{}, v::rtl::ORI_Z_THEN_X, Moves{}),
                                v::rtl::ORI_Z_THEN_X),
                  0)
            << c.name;
        const CalibResult r = calib.getResult();
        // Exact comparisons: a pitch of pi/2 - 5e-10 would be within the usual tolerance but is
        // not accepted here.
        EXPECT_EQ(r.pose[4], c.expectedPitch) << c.name;
        EXPECT_EQ(r.pose[5], 0.0) << c.name;
        // The snapped pitch moves the rotation by at most 5e-10, which stays inside the 1e-9
        // tolerance. With yaw 0 the roll has to carry the full 0.3.
        expectRotation(teach::rpy(0.3, c.pitch, 0.0), r.pose, c.name);
    }
}

TEST(TCPCalib6Test, RefusedInputGivesTheSolverStatus) {
    const Tool tool{{{0.0, 0.02, 0.15}}, 0.0, 0.2, 0.0};
    const CalibPoses good = teachSix(tool, CalibPose{}, 0, Moves{});
    auto withValue = [&](int pose, int index, double value) {
        CalibPoses p = good;
        p[pose][index] = value;
        return p;
    };
    // Only the four touches are replaced below; the two direction poses stay those of the good
    // set.
    CalibPoses flat = good;
    // Touches turning about the vertical axis through the point only.
    {
        const std::array<double, 4> yaw = {0, 40, 80, 120};
        for (int i = 0; i < 4; ++i) {
            const M3 rf = teach::rpy(0, 0, yaw[i] * v::mbl::deg2rad);
            const V3 point{{0.5, 0, 0.2}};
            flat[i] = teach::taughtOf(Pose{rf, teach::sub(point, teach::apply(rf, tool.tcp))});
        }
    }
    struct Case {
        const char* name;
        CalibPoses poses;
        int o;
        int status;
    };
    // Faults in the moves or in the OriType give kOriRejected; faults in the touches or a missing
    // pose give kUndetermined. Moves straight on or back have no part across the first axis, so
    // they define no second axis however long they are. A NaN in pose 5 hits a direction, and one
    // in pose 1 hits a touch.
    const Case cases[] = {
        {"first move 0.5 mm", teachSix(tool, {}, 0, Moves{0.0005, 0.04, 0.0}), 0,
         TCPCalib6::kOriRejected},
        {"second move 0.5 mm", teachSix(tool, {}, 0, Moves{0.05, 0.0005, 0.0}), 0,
         TCPCalib6::kOriRejected},
        {"second move straight on", teachSix(tool, {}, 0, Moves{0.05, 0.0, 0.03}), 0,
         TCPCalib6::kOriRejected},
        {"second move straight back", teachSix(tool, {}, 0, Moves{0.05, 0.0, -0.03}), 0,
         TCPCalib6::kOriRejected},
        {"OriType 6", good, 6, TCPCalib6::kOriRejected},
        {"OriType -1", good, -1, TCPCalib6::kOriRejected},
        {"direction pose not a number", withValue(5, 1, kNaN), 0, TCPCalib6::kOriRejected},
        {"touch pose not a number", withValue(1, 0, kNaN), 0, TCPCalib6::kUndetermined},
        {"five poses", CalibPoses(good.begin(), good.begin() + 5), 0, TCPCalib6::kUndetermined},
        {"touches about one axis", flat, 0, TCPCalib6::kUndetermined},
    };
    for (const auto& c : cases) {
        TCPCalib6 calib;
        calib.init();
        // The cast lets 6 and -1 reach execute() as OriType values, so the solver has to check the
        // range itself.
        EXPECT_EQ(calib.execute(c.poses, static_cast<OriType>(c.o)), c.status) << c.name;
        const CalibResult r = calib.getResult();
        // Never a calibrated orientation from refused input.
        for (int i = 3; i < 6; ++i) EXPECT_EQ(r.pose[i], 0.0) << c.name << " " << i;
        // The position must be zero only when the touches failed. After kOriRejected the test
        // makes no demand on it, so a caller has to go by the status.
        if (c.status == TCPCalib6::kUndetermined) {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(r.pose[i], 0.0) << c.name << " " << i;
        }
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
