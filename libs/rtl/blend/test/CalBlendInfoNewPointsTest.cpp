/*
 * Checks the points where blends join a move on both sides, the tail point after its start and the
 * head point before its end, as calHeadTrajBlendPath finds them in one call. The start radius
 * comes back in blendSpec and the end radius in blendRadius, each cut to what the move allows.
 * Error codes are tested by running calPathCoeffs and then calBlendPoints with different masks. A
 * separate test compares calVeloTrans, which carries a pose and its rates into another frame, with
 * rotation matrices and finite differences.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "BlendCalcFixture.h"
#include "HandRotation.h"
#include "tpl/path/JointNew.h"
#include "tpl/path/LineNew.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using blendcalc::Limits;
using blendcalc::radii;
using blendcalc::Segment;
using blendcalc::twoPoints;
using v::mbl::Vector3;
using v::mbl::Vector6;
using v::tpl::BlendInputParams;
using v::tpl::CalBlendInfoNew;
using v::tpl::JointNew;
using v::tpl::LineNew;

constexpr double kTol = 1e-9;

struct LineCase {
    std::string name;
    double length;
    double startRadius, endRadius;
    double startDistance, endDistance;  // 0: that side's end point
};

class BothPointsLine : public ::testing::TestWithParam<LineCase> {};

// For BothSides the tail point lies 3 mm along the line, at (1, 4.4, 4.8) with 50 * 3 / 10 = 15
// deg about z and external axis 1 at 106. The head point lies at 10 - 4.99 = 5.01 mm.
TEST_P(BothPointsLine, StartAndEndSidePoints) {
    const LineCase& c = GetParam();
    const Vector3 from{1.0, 2.0, 3.0};
    const Vector3 u{0.0, 0.8, 0.6};
    const Vector3 to = from + c.length * u;
    auto in = twoPoints(v::tpl::PATH_LINE, {from[0], from[1], from[2], 0, 0, 0}, {to[0], to[1], to[2], 0, 0, 50});
    // Set before the Segment is built, since the path and the calculation both take this record.
    in.eaxisPoints[1][0] = 100.0;
    in.eaxisPoints[1][1] = 120.0;
    Segment<LineNew> seg(in);
    auto& calc = *seg.calc;
    calc.calHeadTrajBlendPath(in, radii(c.startRadius, c.endRadius));
    EXPECT_EQ(calc.errorCode, 0);
    EXPECT_FALSE(calc.blendOut.failed);

    const double tailAt = c.startDistance;
    const double headAt = c.length - c.endDistance;
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(calc.blendOut.tailPose[i], from[i] + tailAt * u[i], kTol) << i;
        EXPECT_NEAR(calc.blendOut.headPose[i], from[i] + headAt * u[i], kTol) << i;
        // A side without a blend has a zero tangent, not the direction of the line.
        EXPECT_NEAR(calc.blendOut.tailTangent[i], c.startDistance > 0 ? u[i] : 0.0, kTol) << i;
        EXPECT_NEAR(calc.blendOut.headTangent[i], c.endDistance > 0 ? u[i] : 0.0, kTol) << i;
    }
    EXPECT_NEAR(calc.blendOut.tailPose[5], 50.0 * tailAt / c.length, kTol);
    EXPECT_NEAR(calc.blendOut.headPose[5], 50.0 * headAt / c.length, kTol);
    EXPECT_NEAR(calc.blendOut.tailJoint[1], 100.0 + 20.0 * tailAt / c.length, kTol);
    // The radii are compared only on a side that blends; what they hold otherwise is left open.
    if (c.startDistance > 0) {
        EXPECT_NEAR(calc.blendIn.blendSpec, c.startDistance, kTol);
    }
    if (c.endDistance > 0) {
        EXPECT_NEAR(calc.blendIn.blendRadius, c.endDistance, kTol);
    }
    // Without an end-side blend the end point, with the external axes' end
    // values.
    EXPECT_NEAR(calc.blendOut.headJoint[1], 100.0 + 20.0 * headAt / c.length, kTol);
    // Rates per mm of path: the direction, 50 deg about z over the line,
    // 20 of external axis 1 over the line.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(calc.pathRateCoeffs[i], u[i], kTol) << i;
    EXPECT_NEAR(calc.pathRateCoeffs[5], 50.0 / c.length, kTol);
    EXPECT_NEAR(calc.pathRateCoeffs[11], 20.0 / c.length, kTol);
}

// Each side gets at most half the line less 0.01, so the two points cannot pass each other: 8 on a
// 10 mm line becomes 4.99. A start radius of 0.01 counts as no blend, just like 0.
INSTANTIATE_TEST_SUITE_P(Cases, BothPointsLine,
                         ::testing::Values(LineCase{"BothSides", 10.0, 3.0, 8.0, 3.0, 4.99},
                                           LineCase{"NoBlendEitherSide", 10.0, 0.0, 0.0, 0.0, 0.0},
                                           LineCase{"EndSideOnly", 40.0, 0.01, 12.0, 0.0, 12.0}),
                         [](const auto& info) { return info.param.name; });

TEST(BothPoints, JointMoveUsesAtMostHalfOnEachSide) {
    const std::vector<double> from{5.0, 10.0, -20.0, 0.0, 30.0, 0.0};
    const std::vector<double> to{15.0, 5.0, -17.5, 0.0, 31.0, 0.0};
    Segment<JointNew> seg(twoPoints(v::tpl::PATH_JOINT, from, to));
    auto& calc = *seg.calc;
    // calHeadTrajBlendPath takes no motion limits, so motionIn is filled beforehand, with the
    // travel of each joint as a magnitude in p1.
    calc.motionIn = blendcalc::restToRest(Limits{20.0, 80.0, 500.0});
    for (int i = 0; i < 6; ++i) calc.motionIn.input[i].p1 = std::abs(to[i] - from[i]);
    calc.calHeadTrajBlendPath(seg.path->m_pathInput, radii(0.7, 0.2));
    ASSERT_EQ(calc.errorCode, 0);
    // 0.7 is cut to one half, 0.2 stays. Joint 0 therefore has its tail point at 10 deg and its
    // head point at 13 deg.
    EXPECT_NEAR(calc.blendIn.blendSpec, 0.5, kTol);
    EXPECT_NEAR(calc.blendIn.blendRadius, 0.2, kTol);
    for (int i = 0; i < 6; ++i) {
        const double delta = to[i] - from[i];
        EXPECT_NEAR(calc.blendOut.tailPose[i], from[i] + 0.5 * delta, kTol) << i;
        EXPECT_NEAR(calc.blendOut.headPose[i], to[i] - 0.2 * delta, kTol) << i;
        // What is left after the tail point.
        EXPECT_NEAR(calc.motionIn.input[i].p1, 0.5 * std::abs(delta), kTol) << i;
        // Travel per degree of the lead: -5 / 10 = -0.5 for joint 1, and 0 for a joint that stands
        // still.
        EXPECT_NEAR(calc.pathRateCoeffs[i], delta / 10.0, kTol) << i;
    }
    // No lead axis was set by the test; joint 0 has the longest travel, 10 deg.
    EXPECT_EQ(calc.leadAxis, 0u);
    // The blend path calculation starts and ends the lead at rest.
    EXPECT_EQ(calc.motionIn.input[0].v0, 0.0);
    EXPECT_EQ(calc.motionIn.input[0].v1, 0.0);
}

struct FailureCase {
    std::string name;
    v::tpl::PathType type;
    std::vector<double> to;
    double startRadius, endRadius;
    // An int, so that a row can also hold a value outside the known calculations, such as 5.
    int mask;
    int32_t code;
};

class BothPointsFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(BothPointsFailure, Codes) {
    const FailureCase& c = GetParam();
    auto in = twoPoints(c.type, {0, 0, 0, 0, 0, 0}, c.to);
    Segment<LineNew> seg(in);
    auto& calc = *seg.calc;
    calc.pathIn = in;
    calc.blendIn = radii(c.startRadius, c.endRadius);
    // This step has to succeed, so that a code found afterwards can only come from calBlendPoints.
    calc.calPathCoeffs(CalBlendInfoNew::BLEND_PATH);
    ASSERT_EQ(calc.errorCode, 0);
    calc.calBlendPoints(static_cast<CalBlendInfoNew::ErrorMask>(c.mask));
    EXPECT_EQ(calc.errorCode, c.code);
}

// Half of 0.015 mm is 0.0075, less than the 0.01 taken off for the cap, so no length is left to
// blend. The rows differ in the mask alone: 0 gives 0xD00113, 2 gives 0xD02113, and 5 leaves the
// code at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BothPointsFailure,
    ::testing::Values(FailureCase{"StartSideTooShort", v::tpl::PATH_LINE, {0.015, 0, 0}, 1.0, 0.0, 0, 0xD00113},
                      FailureCase{"MaskOutsideStoresNothing", v::tpl::PATH_LINE, {0.015, 0, 0}, 1.0, 0.0, 5, 0},
                      FailureCase{"TailMaskDigit", v::tpl::PATH_LINE, {0.015, 0, 0}, 1.0, 0.0, 2, 0xD02113}),
    [](const auto& info) { return info.param.name; });

TEST(BothPoints, ToolFrameLineEndSideIsCarriedIntoTheHeadTcpFrame) {
    auto in = twoPoints(v::tpl::PATH_LINE_TCP, {0, 0, 0, 0, 0, 0}, {100, 0, 0, 0, 0, 20});
    Segment<LineNew> seg(in);
    auto& calc = *seg.calc;
    const Vector6 tcp{100.0, 200.0, 300.0, 30.0, -10.0, 90.0};
    calc.setHeadTcpPos(tcp);
    calc.calHeadTrajBlendPath(in, radii(0.0, 25.0));
    ASSERT_EQ(calc.errorCode, 0);
    // Hand-built frames: tcp x (75 mm along x, rz 15 deg).
    const hand::M3 H = hand::rpyRot(Vector3{30.0, -10.0, 90.0});
    const hand::M3 P = hand::rpyRot(Vector3{0.0, 0.0, 15.0});
    // The TCP rotation stands on the left because the line is given in the TCP frame. That frame
    // is tilted, so the angles cannot simply be added.
    const Vector3 rpy = hand::rpyOf(hand::mul(H, P));
    // H applied to (75, 0, 0) is 75 times the first column of H.
    const Vector3 pos{100.0 + H.a[0][0] * 75.0, 200.0 + H.a[1][0] * 75.0, 300.0 + H.a[2][0] * 75.0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(calc.blendOut.headPose[i], pos[i], 1e-9) << i;
        EXPECT_NEAR(calc.blendOut.headPose[3 + i], rpy[i], 1e-9) << i;
    }
}

TEST(VeloTrans, StateCarriedIntoTheFrameOfTheReference) {
    auto calc = std::make_unique<CalBlendInfoNew>(6);
    // The calculation works in radians, the hand helpers in degrees: k multiplies what they return
    // and divides what they are given.
    const double k = v::mbl::deg2rad;
    const Vector6 ref{0.1, -0.2, 0.3, 20 * k, 10 * k, -30 * k};
    Vector6 pose{0.05, 0.02, -0.01, 5 * k, -15 * k, 40 * k};
    Vector6 vel{0.2, -0.1, 0.3, 0.1, -0.2, 0.3};
    Vector6 acc;
    // calVeloTrans overwrites pose and vel, and the expected values need the state before the
    // call.
    const Vector6 pose0 = pose, vel0 = vel;
    calc->calVeloTrans(ref, pose, vel, acc);

    const hand::M3 R = hand::rpyRot(Vector3{20, 10, -30});
    const hand::M3 P = hand::rpyRot(Vector3{5, -15, 40});
    const hand::M3 M = hand::mul(R, P);
    const Vector3 rpy = hand::rpyOf(M) * k;
    for (int i = 0; i < 3; ++i) {
        double p = ref[i];
        for (int j = 0; j < 3; ++j) p += R.a[i][j] * pose0[j];
        EXPECT_NEAR(pose[i], p, 1e-12) << i;
        EXPECT_NEAR(pose[3 + i], rpy[i], 1e-12) << i;
        // Linear velocity turned by the rotation of the product.
        double lin = 0.0;
        for (int j = 0; j < 3; ++j) lin += M.a[i][j] * vel0[j];
        EXPECT_NEAR(vel[i], lin, 1e-12) << i;
    }
    // Angular part: the global angular velocity of the RPY rates at pose,
    // turned by M, as RPY rates at the new pose (finite differences).
    const double h = 1e-6;
    // Orientation after a time t if the RPY rates stayed constant.
    auto rotAt = [&](double t) {
        return hand::rpyRot(Vector3{pose0[3] + t * vel0[3], pose0[4] + t * vel0[4], pose0[5] + t * vel0[5]} / k);
    };
    const hand::M3 a = rotAt(h), b = rotAt(-h), rt = hand::transposed(rotAt(0));
    hand::M3 w{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) w.a[i][j] = (a.a[i][j] - b.a[i][j]) / (2 * h);
    // The derivative of a rotation times its transpose is skew, and its entries give the angular
    // velocity. RPY rates are no vector that could be turned by M directly, hence the way through
    // omega.
    const hand::M3 s = hand::mul(w, rt);
    const Vector3 omega{s.a[2][1], s.a[0][2], s.a[1][0]};
    Vector3 turned;
    for (int i = 0; i < 3; ++i) turned[i] = M.a[i][0] * omega[0] + M.a[i][1] * omega[1] + M.a[i][2] * omega[2];
    // The speed of turning, used as a divisor below, so the test needs angular rates other than
    // zero.
    const double n = turned.norm();
    const hand::M3 Mn = hand::rpyRot(rpy / k);
    // The small turn of n * h radians multiplies from the left because its axis is given in fixed
    // axes; on the right it would act about the axes of the pose.
    const Vector3 fwd = hand::rpyOf(hand::mul(hand::aboutAxis(turned / n, n * h / k), Mn)) * k;
    const Vector3 bwd = hand::rpyOf(hand::mul(hand::aboutAxis(turned / n, -n * h / k), Mn)) * k;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(vel[3 + i], (fwd[i] - bwd[i]) / (2 * h), 1e-6) << i;
}

TEST(BothPoints, CalculationAllocatesNothing) {
    auto lineIn = twoPoints(v::tpl::PATH_LINE_TCP, {0, 0, 0, 0, 0, 0}, {100, 0, 0, 10, 20, 30});
    Segment<LineNew> line(lineIn);
    Segment<JointNew> joint(twoPoints(v::tpl::PATH_JOINT, {0, 0, 0, 0, 0, 0}, {10, 20, 30, 0, 0, 0}));
    joint.calc->motionIn = blendcalc::restToRest(Limits{20.0, 80.0, 500.0});
    const auto jointIn = joint.path->m_pathInput;
    const BlendInputParams lineBlend = radii(10.0, 20.0);
    const BlendInputParams jointBlend = radii(0.3, 0.3);
    // Paths, limits and radii are ready by now, so only the two calculations are counted.
    brix::test::ThreadAllocScope scope;
    line.calc->calHeadTrajBlendPath(lineIn, lineBlend);
    joint.calc->calHeadTrajBlendPath(jointIn, jointBlend);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(line.calc->errorCode, 0);
    EXPECT_EQ(joint.calc->errorCode, 0);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
