/*
 * Checks how CalBlendInfoNew finds the point where a move is left for a blend, a given distance
 * before its end, on lines and on joint moves. The tests build a Segment, which holds a path and
 * its calculator, and set options such as the lead axis, the kept posture or the TCP before
 * preCalHeadTrajInfo runs. Results are read from errorCode, blendIn and blendOut and compared with
 * values worked out by hand. One test drives the single steps itself to see how the mask decides
 * which code is stored, another counts allocations.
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

using blendcalc::jointTo;
using blendcalc::kJoint;
using blendcalc::kJointDelta;
using blendcalc::kJointFrom;
using blendcalc::kPath;
using blendcalc::radii;
using blendcalc::Limits;
using blendcalc::Segment;
using blendcalc::twoPoints;
using v::mbl::Vector3;
using v::tpl::BlendInputParams;
using v::tpl::CalBlendInfoNew;
using v::tpl::JointNew;
using v::tpl::LineNew;
using v::tpl::VeloScaleInputParams;

constexpr double kTol = 1e-9;

// One row of the line test. The requested value goes in as the end radius; the distance is what
// must be left of it after the cap at half the line.
struct HeadLineCase {
    std::string name;
    double length;
    double requested;
    double distance;  // expected blend distance
    int32_t code;     // expected errorCode
    bool reachesSpeed;  // long enough for the path law to reach its limit
};

class HeadLine : public ::testing::TestWithParam<HeadLineCase> {};

// The direction is a unit vector, so the head point is from + s * u with s = length - distance.
// For Middle s is 80: the point is (58, 84, 30) and the z angle 40 * 80 / 100 = 32 deg.
TEST_P(HeadLine, PointLiesTheBlendDistanceBeforeTheEnd) {
    const HeadLineCase& c = GetParam();
    // Direction (3, 4, 0) / 5, orientation turning 40 deg about z.
    const Vector3 from{10.0, 20.0, 30.0};
    const Vector3 u{0.6, 0.8, 0.0};
    const Vector3 to = from + c.length * u;
    Segment<LineNew> seg(twoPoints(v::tpl::PATH_LINE, {from[0], from[1], from[2], 0, 0, 0},
                                   {to[0], to[1], to[2], 0, 0, 40}));
    auto& calc = *seg.calc;
    calc.preCalHeadTrajInfo(seg.path->m_pathInput, radii(0.0, c.requested), VeloScaleInputParams(),
                            blendcalc::restToRest(kPath));

    EXPECT_EQ(calc.errorCode, c.code);
    EXPECT_EQ(calc.blendOut.failed, c.code != 0);
    // A request too small to blend still fills the outputs, with the end point itself and a zero
    // tangent, so they are checked here.
    if (c.code == 0xD01114) {
        EXPECT_EQ(calc.blendOut.blendPointDistance, 0.0);
        // No blend: the end point with the goal orientation.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(calc.blendOut.headPose[i], to[i], kTol);
        EXPECT_NEAR(calc.blendOut.headPose[5], 40.0, kTol);
        EXPECT_EQ(calc.blendOut.headTangent, v::mbl::Vector6());
        return;
    }
    // The capped radius is written back to blendIn even when the line then proves too short, which
    // is why this check comes before the return: the 0.9 mm line gives 0.44 together with
    // 0xD01113.
    EXPECT_NEAR(calc.blendIn.blendRadius, c.distance, kTol);
    if (c.code != 0) return;
    EXPECT_NEAR(calc.blendOut.blendPointDistance, c.distance, kTol);
    const double s = c.length - c.distance;
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(calc.blendOut.headPose[i], from[i] + s * u[i], 1e-9) << i;
        EXPECT_NEAR(calc.blendOut.headTangent[i], u[i], kTol) << i;
    }
    EXPECT_NEAR(calc.blendOut.headPose[5], 40.0 * s / c.length, 1e-9);
    EXPECT_EQ(calc.blendOut.headNormal, v::mbl::Vector6());
    // A long line reaches its speed limit: the path speed at the point.
    if (!c.reachesSpeed) return;
    EXPECT_NEAR(calc.blendOut.blendVelLow[0], kPath.vmax, 1e-6);
    EXPECT_EQ(calc.blendOut.leadAxis, 0u);
    EXPECT_EQ(calc.blendOut.timeScale, 1.0);
}

// The cap is half the length less 0.01: 30 mm gives 15 - 0.01 = 14.99, 0.9 mm gives 0.44. The
// first is enough for a blend, the second is not. A request of 0.01 already counts as no blend.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeadLine,
    ::testing::Values(HeadLineCase{"Middle", 100.0, 20.0, 20.0, 0, true},
                      HeadLineCase{"ClampedToHalfTheLine", 30.0, 20.0, 14.99, 0, false},
                      HeadLineCase{"TooShortToBlend", 0.9, 5.0, 0.44, 0xD01113, false},
                      HeadLineCase{"NoBlendRequested", 100.0, 0.01, 0.0, 0xD01114, false}),
    [](const auto& info) { return info.param.name; });

TEST(HeadLineMotion, OrientationRatesAreTheBaseFrameRatesOfThePlan) {
    // A general orientation change: the rates at the head point must be the
    // time derivative of the planned base-frame RPY at the path speed.
    const Vector3 a{10.0, -20.0, 30.0};
    const Vector3 b{25.0, 5.0, 60.0};
    Segment<LineNew> seg(twoPoints(v::tpl::PATH_LINE, {0, 0, 0, a[0], a[1], a[2]}, {200, 0, 0, b[0], b[1], b[2]}));
    auto& calc = *seg.calc;
    calc.preCalHeadTrajInfo(seg.path->m_pathInput, radii(0.0, 50.0), VeloScaleInputParams(), blendcalc::pathLeads());
    ASSERT_EQ(calc.errorCode, 0);

    // The turn from a to b seen from the start frame, as RPY angles. It is applied in part further
    // down, s / L = 0.75 at the head point; interpolating directly between a and b would give
    // other orientations on the way.
    const Vector3 delta = hand::rpyOf(hand::mul(hand::transposed(hand::rpyRot(a)), hand::rpyRot(b)));
    // The head point lies at 200 - 50 = 150 mm. h is a step in mm along the path, not in time, so
    // the quotient below still has to be multiplied by the speed v.
    const double L = 200.0, s = 150.0, v = kPath.vmax, h = 1e-4;
    const Vector3 expectPose = hand::rpyAlong(a, delta, s / L);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(calc.blendOut.headPose[3 + i], expectPose[i], 1e-6) << i;
    const Vector3 ahead = hand::rpyAlong(a, delta, (s + h) / L);
    const Vector3 behind = hand::rpyAlong(a, delta, (s - h) / L);
    for (int i = 0; i < 3; ++i) {
        // Degrees per mm times mm/s gives deg/s. Slots 1 to 3 hold the orientation rates, behind
        // the path speed in slot 0. The tolerance is wide because the quotient divides rounding
        // errors by 2h = 2e-4.
        EXPECT_NEAR(calc.blendOut.blendVelLow[1 + i], (ahead[i] - behind[i]) / (2 * h) * v, 1e-4) << i;
    }
}

TEST(HeadLineMotion, SlowOrientationLawScalesThePathLaw) {
    // The orientation needs 2.3 s, the path 0.8 s: the path law is slowed by
    // k = 0.8 / 2.3 (vmax x k, amax x k^2, jmax x k^3) and leads.
    Segment<LineNew> seg(twoPoints(v::tpl::PATH_LINE, {0, 0, 0, 0, 0, 0}, {100, 0, 0, 0, 0, 40}));
    auto& calc = *seg.calc;
    const Limits ori{20.0, 100.0, 1000.0};
    calc.preCalHeadTrajInfo(seg.path->m_pathInput, radii(0.0, 20.0), VeloScaleInputParams(), blendcalc::pathLeads(kPath, ori));
    ASSERT_EQ(calc.errorCode, 0);

    // The 40 deg take 40 / 20 + 20 / 100 + 100 / 1000 = 2.3 s. The slower law sets the duration,
    // and k, about 0.348, stretches the path law to the same time.
    const double k = blendcalc::restToRestTime(100.0, kPath) / blendcalc::restToRestTime(40.0, ori);
    EXPECT_NEAR(calc.blendOut.timeScale, k, 1e-9);
    EXPECT_EQ(calc.blendOut.leadAxis, 0u);
    // Each further time derivative brings in one more factor k, while the distance stays the same.
    // The limits are changed inside motionIn, so they are read after the call.
    EXPECT_NEAR(calc.motionIn.input[0].vmax, kPath.vmax * k, 1e-9);
    EXPECT_NEAR(calc.motionIn.input[0].amax, kPath.amax * k * k, 1e-9);
    EXPECT_NEAR(calc.motionIn.input[0].jmax, kPath.jmax * k * k * k, 1e-9);
    EXPECT_NEAR(calc.blendOut.blendVelLow[0], kPath.vmax * k, 1e-6);
    // Pure z rotation: 40 deg over 100 mm.
    EXPECT_NEAR(calc.blendOut.blendVelLow[3], 0.4 * kPath.vmax * k, 1e-6);
}

TEST(HeadLineMotion, SpeedRatioAndCartesianLimitCapThePathSpeed) {
    struct Case {
        const char* name;
        double ratio;
        double cartLimit;
        double expected;
    };
    // The ratio turns 200 mm/s into 160. A limit of 1e6 does not bind, whereas 150 lies below 160
    // and wins. The second row also fixes the order: capping before scaling would give 150 * 0.8 =
    // 120.
    const Case cases[] = {{"RatioScales", 0.8, 1e6, 160.0}, {"LimitCaps", 0.8, 150.0, 150.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Segment<LineNew> seg(twoPoints(v::tpl::PATH_LINE, {0, 0, 0}, {500, 0, 0}));
        auto& calc = *seg.calc;
        calc.cartMax[0] = c.cartLimit;
        VeloScaleInputParams scale;
        scale.userScale = c.ratio;
        calc.preCalHeadTrajInfo(seg.path->m_pathInput, radii(0.0, 20.0), scale, blendcalc::restToRest(kPath));
        ASSERT_EQ(calc.errorCode, 0);
        EXPECT_NEAR(calc.blendOut.blendVelLow[0], c.expected, 1e-6);
    }
}

// The goal differs from the start in one angle, 10 against 40, so an orientation that still
// followed the plan would show at the 80 mm point. With the posture kept, the angles stay at their
// start values with rates of exactly 0, while the position moves on.
TEST(HeadLine, PostureKeptAtTheStartOrientation) {
    Segment<LineNew> seg(twoPoints(v::tpl::PATH_LINE, {0, 0, 0, 10, 20, 30}, {100, 0, 0, 40, 20, 30}));
    auto& calc = *seg.calc;
    calc.setPostureOpt(true);
    calc.preCalHeadTrajInfo(seg.path->m_pathInput, radii(0.0, 20.0), VeloScaleInputParams(),
                            blendcalc::restToRest(kPath));
    ASSERT_EQ(calc.errorCode, 0);
    const double start[3] = {10.0, 20.0, 30.0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(calc.blendOut.headPose[3 + i], start[i], 1e-9) << i;
        EXPECT_EQ(calc.blendOut.blendVelLow[1 + i], 0.0) << i;
    }
    EXPECT_NEAR(calc.blendOut.headPose[0], 80.0, kTol);
}

TEST(HeadLine, ToolFrameLineIsCarriedIntoTheHeadTcpFrame) {
    Segment<LineNew> seg(twoPoints(v::tpl::PATH_LINE_TCP, {0, 0, 0, 0, 0, 0}, {100, 0, 0, 0, 0, 0}));
    auto& calc = *seg.calc;
    const v::mbl::Vector6 tcp{100.0, 200.0, 300.0, 0.0, 0.0, 90.0};
    // The line is given relative to this frame, so it has to be set before the calculation runs.
    calc.setHeadTcpPos(tcp);
    calc.preCalHeadTrajInfo(seg.path->m_pathInput, radii(0.0, 20.0), VeloScaleInputParams(),
                            blendcalc::restToRest(kPath));
    ASSERT_EQ(calc.errorCode, 0);
    // 80 mm along x of a frame turned 90 deg about z: along +y of the base.
    const double expect[6] = {100.0, 280.0, 300.0, 0.0, 0.0, 90.0};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(calc.blendOut.headPose[i], expect[i], 1e-9) << i;
    // A direction is only rotated; adding the TCP offset as well would spoil the unit vector.
    EXPECT_NEAR(calc.blendOut.headTangent[0], 0.0, 1e-12);
    EXPECT_NEAR(calc.blendOut.headTangent[1], 1.0, 1e-12);
}

TEST(HeadJoint, SamplesEndAtTheHeadPointEvenlySpacedInTime) {
    Segment<JointNew> seg(twoPoints(v::tpl::PATH_JOINT, kJointFrom, jointTo()), kJoint.jmax);
    auto& calc = *seg.calc;
    calc.setLeadAxis(0);
    // For a joint move the blend distance is a share of the move, not a length: at 0.02 each joint
    // has done 98% of its travel at the head point.
    const double d = 0.02;
    calc.preCalHeadTrajInfo(seg.path->m_pathInput, radii(0.0, d), VeloScaleInputParams(),
                            blendcalc::restToRest(kJoint));
    ASSERT_EQ(calc.errorCode, 0);
    EXPECT_FALSE(calc.blendOut.failed);
    EXPECT_NEAR(calc.blendOut.blendPointDistance, d, kTol);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(calc.blendOut.headPose[i], kJointFrom[i] + kJointDelta[i] * (1.0 - d), 1e-12) << i;

    // The lead has 10 x d = 0.2 deg left: within the last jerk phase (0.16 s)
    // of a law that cruises, the mirror image of its first jerk phase.
    const double tau = blendcalc::timeForDistance(10.0 * d, kJoint.jmax);
    EXPECT_NEAR(calc.blendOut.remainLeadTime, tau, 1e-9);
    const double cycle = calc.cycleTime;
    const v::tpl::preJoints& p = calc.headSamples;
    // Index 4 is the head point, index 0 lies four cycles earlier. Sample n has tau + (4 - n) *
    // cycle left until the stop, and st.distance is the lead's travel still to go. This holds only
    // while that time stays within the jerk phase, so d has to remain small.
    for (int n = 0; n < 5; ++n) {
        const auto st = blendcalc::firstJerkPhase(tau + (4 - n) * cycle, kJoint.jmax);
        for (int i = 0; i < 6; ++i) {
            // Each joint follows the lead's law, scaled by its own signed travel over the lead's
            // 10 deg.
            const double ratio = kJointDelta[i] / 10.0;
            EXPECT_NEAR(p.jointPoints[i][n], kJointFrom[i] + ratio * (10.0 - st.distance), 1e-9) << n << "/" << i;
        }
        if (n >= 3) {
            for (int i = 0; i < 6; ++i) {
                const double ratio = kJointDelta[i] / 10.0;
                EXPECT_NEAR(n == 3 ? p.jointVelPrev[i] : p.jointVel[i], ratio * st.speed, 1e-7) << n << "/" << i;
            }
        }
        if (n == 4) {
            // The mirrored law speeds up where the real move slows down, hence the minus sign; the
            // speed needs none.
            for (int i = 0; i < 6; ++i) EXPECT_NEAR(p.jointAcc[i], -kJointDelta[i] / 10.0 * st.accel, 1e-6) << i;
            EXPECT_NEAR(calc.blendOut.blendVelLow[0], st.speed, 1e-7);
        }
    }
}

TEST(HeadJoint, JointSpaceCornerTakesItsGivenPoint) {
    // The corner hands in the head point (half way) and its external
    // values; the last sample lands on it.
    Segment<JointNew> seg(twoPoints(v::tpl::PATH_JOINT2, kJointFrom, jointTo()), kJoint.jmax);
    auto& calc = *seg.calc;
    v::mbl::Vector10 a, b;
    for (int i = 0; i < 6; ++i) a[i] = kJointFrom[i] + 0.5 * kJointDelta[i];
    b[4] = 12.5;
    // Handed over before the calculation, which takes this point instead of going back 0.6 of the
    // move, to 0.4. The distance is still reported as 0.6: the cap at one half of an ordinary
    // joint move does not apply.
    calc.setBlendPointValue(a, b);
    calc.setLeadAxis(0);
    calc.preCalHeadTrajInfo(seg.path->m_pathInput, radii(0.0, 0.6), VeloScaleInputParams(),
                            blendcalc::restToRest(kJoint));
    ASSERT_EQ(calc.errorCode, 0);
    EXPECT_NEAR(calc.blendOut.blendPointDistance, 0.6, kTol);
    // The lead has done half of its 10 deg. Braking starts at 10 - 4.1 = 5.9 deg, so 0.9 deg at 20
    // deg/s, or 0.045 s, comes before the 0.41 s: 0.455 s in all.
    EXPECT_NEAR(calc.pointParams[0], 5.0, 1e-12);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(calc.blendOut.headPose[i], a[i]) << i;
        EXPECT_NEAR(calc.headSamples.jointPoints[i][4], a[i], 1e-9) << i;
    }
    EXPECT_EQ(calc.blendOut.headJoint[4], 12.5);
    // Cruising at 20 deg/s: 0.9 deg of cruise and the 4.1 deg deceleration
    // (0.41 s) still to come.
    EXPECT_NEAR(calc.blendOut.remainLeadTime, (5.9 - 5.0) / 20.0 + 0.41, 1e-9);
    EXPECT_NEAR(calc.blendOut.blendVelLow[0], 20.0, 1e-9);
}

struct FailureCase {
    std::string name;
    v::tpl::PathType type;
    std::vector<double> to;
    double requested;
    int32_t code;
    bool pointDropped;  // the blend distance is given up as 0
};

class HeadFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(HeadFailure, StopsWithTheCodeAndFails) {
    const FailureCase& c = GetParam();
    Segment<JointNew> seg(twoPoints(c.type, kJointFrom, c.to), kJoint.jmax);
    auto& calc = *seg.calc;
    calc.preCalHeadTrajInfo(seg.path->m_pathInput, radii(0.0, c.requested), VeloScaleInputParams(),
                            blendcalc::restToRest(kJoint));
    EXPECT_EQ(calc.errorCode, c.code);
    EXPECT_TRUE(calc.blendOut.failed);
    if (c.pointDropped) {
        EXPECT_EQ(calc.blendOut.blendPointDistance, 0.0);
    }
}

// Each row has its own code. NoJointTravel uses the start as its goal. JointSpaceCornerTooShort
// runs without setBlendPointValue, unlike the corner test above. For LeadTravelTooShort the blend
// distance is left unchecked.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeadFailure,
    ::testing::Values(FailureCase{"NoJointTravel", v::tpl::PATH_JOINT, kJointFrom, 0.3, 0xD01132, true},
                      FailureCase{"NoBlendOnAJointMove", v::tpl::PATH_JOINT, jointTo(), 0.01, 0xD01134, true},
                      FailureCase{"JointSpaceCornerTooShort", v::tpl::PATH_JOINT2, jointTo(), 0.3, 0xD01123, true},
                      FailureCase{"LeadTravelTooShort", v::tpl::PATH_JOINT,
                                  {5.05, 10.0, -20.0, 0.0, 30.0, 0.0}, 0.3, 0xD01133, false}),
    [](const auto& info) { return info.param.name; });

// The request of 0.8 is cut to exactly one half, without the 0.01 that is taken off on lines.
TEST(HeadJoint, HalfTheMoveAtMost) {
    Segment<JointNew> seg(twoPoints(v::tpl::PATH_JOINT, kJointFrom, jointTo()), kJoint.jmax);
    auto& calc = *seg.calc;
    calc.setLeadAxis(0);
    calc.preCalHeadTrajInfo(seg.path->m_pathInput, radii(0.0, 0.8), VeloScaleInputParams(),
                            blendcalc::restToRest(kJoint));
    ASSERT_EQ(calc.errorCode, 0);
    EXPECT_NEAR(calc.blendOut.blendPointDistance, 0.5, kTol);
    EXPECT_NEAR(calc.blendIn.blendRadius, 0.5, kTol);
    EXPECT_NEAR(calc.blendOut.headPose[0], kJointFrom[0] + 5.0, 1e-12);
}

TEST(HeadSteps, MaskOutsideTheFourCalculationsStoresNoCode) {
    Segment<LineNew> seg(twoPoints(v::tpl::PATH_LINE, {0, 0, 0}, {0.9, 0, 0}));
    auto& calc = *seg.calc;
    // With the steps called one by one, the inputs are written to the members by hand, and
    // calPathCoeffs runs before the point step.
    calc.pathIn = seg.path->m_pathInput;
    calc.blendIn = radii(0.0, 5.0);
    calc.calPathCoeffs(CalBlendInfoNew::HEAD_BLEND);
    ASSERT_EQ(calc.errorCode, 0);
    // The line and the request are those of TooShortToBlend, but mask 7 stores no code. The second
    // call, with HEAD_BLEND, shows that the failure was there. It has to come second, or its code
    // would already be in errorCode here.
    calc.preCalHeadBlendPoints(static_cast<CalBlendInfoNew::ErrorMask>(7));
    EXPECT_EQ(calc.errorCode, 0);
    calc.preCalHeadBlendPoints(CalBlendInfoNew::HEAD_BLEND);
    EXPECT_EQ(calc.errorCode, 0xD01113);
}

TEST(HeadSteps, CalculationAllocatesNothing) {
    Segment<LineNew> line(twoPoints(v::tpl::PATH_LINE, {0, 0, 0, 0, 0, 0}, {100, 0, 0, 10, 20, 30}));
    Segment<JointNew> joint(twoPoints(v::tpl::PATH_JOINT, kJointFrom, jointTo()), kJoint.jmax);
    const auto linePath = line.path->m_pathInput;
    const auto jointPath = joint.path->m_pathInput;
    const auto lineMotion = blendcalc::restToRest(kPath);
    const auto jointMotion = blendcalc::restToRest(kJoint);
    const BlendInputParams blend = radii(0.0, 0.3);
    const VeloScaleInputParams scale;
    // The segments and the copies of their inputs are made before the scope opens, so that their
    // memory is not counted. The codes are checked as well, because a calculation that stopped
    // early could allocate nothing and still be wrong.
    brix::test::ThreadAllocScope scope;
    line.calc->preCalHeadTrajInfo(linePath, radii(0.0, 20.0), scale, lineMotion);
    joint.calc->preCalHeadTrajInfo(jointPath, blend, scale, jointMotion);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(line.calc->errorCode, 0);
    EXPECT_EQ(joint.calc->errorCode, 0);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
