/*
 * Tests TCPCalib4, which finds the tool centre point from four poses that touch one point with
 * different flange orientations. The poses are made backwards: touches() starts from a known TCP
 * and point, works out where the flange must be and adds the active tool bias, so the solver has
 * to undo the bias and return the TCP. A run sets the bias and the given orientation, calls
 * execute() and reads getResult(). Noisy poses have no exact answer, so independentFit() computes
 * the expected one by another route.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "TeachGeometry.h"
#include "rtl/blend/Coordinate.h"
#include "rtl/calibration/TCPCalib4.h"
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
using v::rtl::TCPCalib4;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Inverse of a rigid pose: the transposed rotation, and the position turned back and negated. It
// holds only while r is a pure rotation. A pose with no turn at (0, 0, 0.1) gives (0, 0, -0.1).
Pose inverse(const Pose& f) {
    const M3 rt = teach::transpose(f.r);
    return Pose{rt, teach::scale(teach::apply(rt, f.p), -1.0)};
}

// Flange orientations (rx, ry, rz in degrees) of touches that spread well.
const std::array<std::array<double, 3>, 4> kSpreadTilts = {
    {{0, 0, 0}, {30, 0, 10}, {0, -35, 20}, {-25, 20, -40}}};

// The poses the robot reports (active tool bias applied) while the TCP
// `tcp` of the flange touches `point` with the given flange orientations.
CalibPoses touches(const V3& tcp, const CalibPose& bias, const V3& point,
                   const std::array<std::array<double, 3>, 4>& tiltsDeg) {
    CalibPoses out;
    for (const auto& t : tiltsDeg) {
        const M3 rf = teach::rpy(t[0] * v::mbl::deg2rad, t[1] * v::mbl::deg2rad, t[2] * v::mbl::deg2rad);
        // The TCP reaches the point when rf * tcp + p = point, so p = point - rf * tcp. For no
        // tilt, tcp (0, 0, 0.2) and point (0.5, 0.1, 0.3) the flange is at (0.5, 0.1, 0.1).
        const Pose flange{rf, teach::sub(point, teach::apply(rf, tcp))};
        // The bias is applied on the right, in the flange frame. The solver must be given the same
        // bias, or it takes the biased frame for the flange.
        out.push_back(teach::taughtOf(teach::compose(flange, teach::poseOf(bias))));
    }
    return out;
}

TEST(TCPCalib4Test, RecoversToolCentrePointFromExactTouches) {
    struct Case {
        const char* name;
        V3 tcp;
        CalibPose bias;
        V3 point;
        std::array<double, 3> given;
    };
    // Lengths are in metres and angles in radians, unlike the tilts, which are in degrees. The
    // bias and the given orientation vary independently of the TCP.
    const Case cases[] = {
        {"straight tool, no bias", {{0, 0, 0.2}}, {}, {{0.5, 0.1, 0.3}}, {0, 0, 0}},
        {"offset tool, no bias", {{0.05, -0.03, 0.15}}, {}, {{0.4, -0.2, 0.1}}, {0.1, 0.2, 0.3}},
        {"taught with a tilted bias tool",
         {{0.02, 0.01, 0.25}},
         {0.01, 0.02, 0.1, 0.3, -0.2, 0.5},
         {{0.6, 0.0, 0.4}},
         {0, 0.5 * v::mbl::PI, 0}},
        {"point below the base plane",
         {{-0.1, 0.0, 0.05}},
         {0, 0, 0.08, 0, 0, 1.0},
         {{0.3, 0.3, -0.2}},
         {-1.0, 0.0, 2.0}},
    };
    for (const auto& c : cases) {
        TCPCalib4 calib;
        calib.init();
        calib.settoolbias(c.bias);
        // Four touches of one point say nothing about the tool's orientation, so it comes from the
        // caller. It is set after init() and before execute().
        calib.givenOrientation = c.given;
        ASSERT_EQ(
            calib.execute(touches(c.tcp, c.bias, c.point, kSpreadTilts), v::rtl::ORI_X_THEN_Y), 0)
            << c.name;
        // The position is computed and gets a tolerance. The three angles must be the given ones
        // unchanged, so they are compared exactly.
        const CalibResult r = calib.getResult();
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.pose[i], c.tcp.x[i], 1e-9) << c.name << " " << i;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(r.pose[3 + i], c.given[i]) << c.name << " angle " << i;
        // Exact touches meet in one point.
        EXPECT_NEAR(r.maxError, 0.0, 1e-9) << c.name;
        EXPECT_NEAR(r.minError, 0.0, 1e-9) << c.name;
        EXPECT_NEAR(r.meanError, 0.0, 1e-9) << c.name;
    }
}

// Least squares by the normal equations and Cramer's rule, and the spread of
// the touched points: an independent route to what the solver must report.
struct Expected {
    V3 tcp;
    double maxError, minError, meanError;
};

// Expects four poses with enough spread, since the determinant it divides by is zero when the TCP
// is not determined.
Expected independentFit(const CalibPoses& poses, const CalibPose& bias) {
    Pose flange[4];
    const Pose binv = inverse(teach::poseOf(bias));
    // Taking the bias off on the right turns the reported pose back into the flange pose, the
    // reverse of the step in touches().
    for (int i = 0; i < 4; ++i) flange[i] = teach::compose(teach::poseOf(poses[i]), binv);
    double n[3][3] = {}, rhs[3] = {};
    // Touches k and k + 1 share one point, so (R[k+1] - R[k]) * tcp = p[k] - p[k+1]. Three
    // neighbouring pairs give nine equations for three unknowns. With noise the choice of pairs
    // matters: other pairs would weight the errors differently and give a slightly different TCP.
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i) {
            double row[3];
            for (int j = 0; j < 3; ++j) row[j] = flange[k + 1].r.a[i][j] - flange[k].r.a[i][j];
            const double b = flange[k].p.x[i] - flange[k + 1].p.x[i];
            for (int j = 0; j < 3; ++j) {
                // Adds each equation straight into the normal equations, A^T A in n and A^T b in
                // rhs, so the nine rows are never stored.
                rhs[j] += row[j] * b;
                for (int l = 0; l < 3; ++l) n[j][l] += row[j] * row[l];
            }
        }
    }
    const M3 nm{
        {{n[0][0], n[0][1], n[0][2]}, {n[1][0], n[1][1], n[1][2]}, {n[2][0], n[2][1], n[2][2]}}};
    const double d = teach::det(nm);
    Expected e{};
    for (int k = 0; k < 3; ++k) {
        // Cramer's rule: component k is the determinant with column k replaced by rhs, divided by
        // the full one. The copy is made anew for each k so that an earlier replacement does not
        // remain.
        M3 mk = nm;
        for (int i = 0; i < 3; ++i) mk.a[i][k] = rhs[i];
        e.tcp.x[k] = teach::det(mk) / d;
    }
    // Where each flange pose puts the fitted TCP, and the mean of those four points. The errors
    // are distances from this mean, not from the point really touched, which a solver cannot know.
    V3 w[4], c{};
    for (int i = 0; i < 4; ++i) {
        w[i] = teach::add(teach::apply(flange[i].r, e.tcp), flange[i].p);
        c = teach::add(c, teach::scale(w[i], 0.25));
    }
    e.maxError = 0;
    // Starts above any real distance, so the first touch replaces it.
    e.minError = 1e300;
    e.meanError = 0;
    for (int i = 0; i < 4; ++i) {
        const V3 dv = teach::sub(w[i], c);
        const double dist = std::sqrt(dv.x[0] * dv.x[0] + dv.x[1] * dv.x[1] + dv.x[2] * dv.x[2]);
        e.maxError = std::max(e.maxError, dist);
        e.minError = std::min(e.minError, dist);
        e.meanError += dist / 4;
    }
    return e;
}

TEST(TCPCalib4Test, NoisyTouchesGiveLeastSquaresPointAndTheirSpread) {
    const V3 tcp{{0.03, -0.02, 0.18}};
    const CalibPose bias{0.0, 0.0, 0.1, 0.0, 0.0, 0.7};
    CalibPoses poses = touches(tcp, bias, V3{{0.5, 0.2, 0.2}}, kSpreadTilts);
    // An operator touches within about half a millimetre.
    teach::Noise noise(7);
    // Only the positions are disturbed; the orientations stay exact. The solver and
    // independentFit() then get the same noisy poses, so their answers must agree to 1e-9 although
    // both miss the true TCP.
    for (auto& p : poses) {
        for (int i = 0; i < 3; ++i) p[i] += noise.next(0.0005);
    }
    TCPCalib4 calib;
    calib.init();
    calib.settoolbias(bias);
    ASSERT_EQ(calib.execute(poses, v::rtl::ORI_X_THEN_Y), 0);
    const CalibResult r = calib.getResult();
    const Expected e = independentFit(poses, bias);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.pose[i], e.tcp.x[i], 1e-9) << i;
    EXPECT_NEAR(r.maxError, e.maxError, 1e-9);
    EXPECT_NEAR(r.minError, e.minError, 1e-9);
    EXPECT_NEAR(r.meanError, e.meanError, 1e-9);
    // Guards against a comparison of zeros: the noise must really show in the reported spread.
    EXPECT_GT(r.maxError, 0.0);
    // With rotations of 30 degrees and more between touches, half a
    // millimetre of touch noise moves the TCP by a few millimetres at most.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.pose[i], tcp.x[i], 0.005) << i;
}

TEST(TCPCalib4Test, PosesThatDoNotDetermineTheTcpAreRefusedWithZeroResult) {
    const V3 tcp{{0.0, 0.05, 0.2}};
    const V3 point{{0.5, 0.0, 0.3}};
    const CalibPose noBias{};
    const CalibPoses good = touches(tcp, noBias, point, kSpreadTilts);
    // Returns a copy of the good poses with one element replaced, so each bad value is the only
    // difference from input that succeeds.
    auto withValue = [&](int pose, int index, double value) {
        CalibPoses p = good;
        p[pose][index] = value;
        return p;
    };
    struct Case {
        const char* name;
        CalibPoses poses;
        CalibPose bias;
        std::array<double, 3> given;
    };
    const Case cases[] = {
        // Turning about one axis through the touched point leaves the TCP
        // free along that axis.
        {"turns about one axis only",
         touches(tcp, noBias, point, {{{0, 0, 0}, {0, 0, 30}, {0, 0, 60}, {0, 0, 100}}}),
         noBias,
         {}},
        {"the same pose four times",
         touches(tcp, noBias, point, {{{10, 0, 0}, {10, 0, 0}, {10, 0, 0}, {10, 0, 0}}}),
         noBias,
         {}},
        {"three poses", CalibPoses(good.begin(), good.begin() + 3), noBias, {}},
        {"no poses", CalibPoses{}, noBias, {}},
        {"position not a number", withValue(2, 1, kNaN), noBias, {}},
        {"angle not a number", withValue(1, 4, kNaN), noBias, {}},
        {"infinite position", withValue(3, 0, std::numeric_limits<double>::infinity()), noBias, {}},
        {"tool bias not a number", good, {0, 0, kNaN, 0, 0, 0}, {}},
        {"given orientation not a number", good, noBias, {0, kNaN, 0}},
    };
    for (const auto& c : cases) {
        TCPCalib4 calib;
        // init() runs before the good calculation but not between it and the refused one.
        // execute() itself therefore has to clear the old result.
        calib.init();
        // A previous good calculation must not survive a refused one.
        ASSERT_EQ(calib.execute(good, v::rtl::ORI_X_THEN_Y), 0) << c.name;
        calib.settoolbias(c.bias);
        calib.givenOrientation = c.given;
        EXPECT_EQ(calib.execute(c.poses, v::rtl::ORI_X_THEN_Y), TCPCalib4::kUndetermined) << c.name;
        const CalibResult r = calib.getResult();
        // All six elements must be exactly zero, the angles included: a given orientation holding
        // NaN must not be copied into the result.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(r.pose[i], 0.0) << c.name << " " << i;
        EXPECT_EQ(r.maxError, 0.0) << c.name;
        EXPECT_EQ(r.minError, 0.0) << c.name;
        EXPECT_EQ(r.meanError, 0.0) << c.name;
    }
}

// The bias is set on a new object without init(), which must work too. init() then has to drop
// both the result and the bias.
TEST(TCPCalib4Test, InitClearsResultAndToolBias) {
    const CalibPose bias{0.01, 0.0, 0.05, 0.2, 0.0, 0.0};
    const V3 tcp{{0.0, 0.0, 0.1}};
    TCPCalib4 calib;
    calib.settoolbias(bias);
    ASSERT_EQ(
        calib.execute(touches(tcp, bias, V3{{0.4, 0, 0.2}}, kSpreadTilts), v::rtl::ORI_X_THEN_Y),
        0);
    calib.init();
    const CalibResult r = calib.getResult();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.pose[i], 0.0) << i;
    // The bias is gone: poses taught with no tool now give the flange TCP.
    ASSERT_EQ(calib.execute(touches(tcp, CalibPose{}, V3{{0.4, 0, 0.2}}, kSpreadTilts),
                            v::rtl::ORI_X_THEN_Y),
              0);
    // With the old bias still in place, the solver would return the bias applied to the TCP, about
    // 1 cm off in x.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(calib.getResult().pose[i], tcp.x[i], 1e-9) << i;
}

TEST(TCPCalib4Test, ToolBiasFromTheActiveToolWithItsOwnCorrection) {
    // The calling task passes the current tool's effective pose: its frame
    // refined by its bias. The robot reported the taught poses through that
    // same composed frame.
    v::rtl::Coordinate current;
    current.pose = {0.0, 0.0, 0.15, 0.0, 0.3, 0.0};
    // Both pose and bias contain a rotation, so composing them in the wrong order gives a
    // different frame and the test fails.
    current.bias = {0.002, -0.001, 0.01, 0.05, 0.0, 0.1};
    current.biasActive = true;
    const Pose composed =
        teach::compose(teach::poseOf(current.pose), teach::poseOf(current.bias));
    // The taught poses use the frame composed by the helpers, while the solver gets
    // getCombineBias(). The TCP comes out right only if the two agree.
    const CalibPose reportedTool = teach::taughtOf(composed);
    const V3 tcp{{0.01, 0.02, 0.22}};
    TCPCalib4 calib;
    calib.init();
    calib.settoolbias(current.getCombineBias());
    ASSERT_EQ(calib.execute(touches(tcp, reportedTool, V3{{0.5, 0.1, 0.2}}, kSpreadTilts),
                            v::rtl::ORI_X_THEN_Y),
              0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(calib.getResult().pose[i], tcp.x[i], 1e-9) << i;
    EXPECT_NEAR(calib.getResult().maxError, 0.0, 1e-9);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
