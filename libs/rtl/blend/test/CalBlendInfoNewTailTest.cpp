/*
 * Checks how CalBlendInfoNew works out the point where a blend leaves the start of a segment: its
 * distance, pose, tangent, entry speed and the joint samples leading up to it. The tests build a
 * Segment, which pairs a planned path with a calculator, run preCalTailTrajInfo or
 * preCalTailTrajLeadAxis on it, and read the public result fields. Expected values come from hand
 * formulas in the fixture and in HandRotation, so the calculator is not compared with itself. A
 * result is meaningful only once errorCode has been checked, because a refused blend still leaves
 * some fields filled.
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
using blendcalc::Segment;
using blendcalc::twoPoints;
using v::mbl::Vector3;
using v::tpl::BlendInputParams;
using v::tpl::CalBlendInfoNew;
using v::tpl::JointNew;
using v::tpl::LineNew;
using v::tpl::VeloScaleInputParams;

// Absolute tolerance for results that follow from plain arithmetic. Comparisons that rest on
// finite differences use wider ones, such as 1e-4 and 1e-6.
constexpr double kTol = 1e-9;

// One line move: its length, the blend distance asked for, the distance the calculator should
// settle on, and the code it should store, 0 meaning success.
struct TailLineCase {
    std::string name;
    double length;
    double requested;
    double distance;
    int32_t code;
};

class TailLine : public ::testing::TestWithParam<TailLineCase> {};

// The blend distance is the requested one, limited by the line's length, and the tail point lies
// that far from the start along the unit direction.
TEST_P(TailLine, PointLiesTheBlendDistanceFromTheStart) {
    const TailLineCase& c = GetParam();
    const Vector3 from{10.0, 20.0, 30.0};
    // A unit vector, since 0.36 + 0.64 = 1, so c.length is the exact line length and also scales
    // the distances below. The zero x component and the negative z catch swapped axes and lost
    // signs.
    const Vector3 u{0.0, 0.6, -0.8};
    const Vector3 to = from + c.length * u;
    Segment<LineNew> seg(twoPoints(v::tpl::PATH_LINE, {from[0], from[1], from[2], 0, 0, 0},
                                   {to[0], to[1], to[2], 0, 0, 0}));
    auto& calc = *seg.calc;
    calc.preCalTailTrajInfo(seg.path->m_pathInput, radii(c.requested, 0.0), VeloScaleInputParams(), blendcalc::pathLeads(),
                            true, 100.0);
    EXPECT_EQ(calc.errorCode, c.code);
    // The failed flag must agree with the code in both directions: set for a refused blend and
    // clear for an accepted one.
    EXPECT_EQ(calc.blendOut.failed, c.code != 0);
    if (c.code == 0xD02114) {
        // No blend: the start point itself.
        EXPECT_EQ(calc.blendOut.blendPointDistance, 0.0);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(calc.blendOut.tailPose[i], from[i], kTol);
        EXPECT_EQ(calc.blendOut.tailTangent, v::mbl::Vector6());
        return;
    }
    // These two hold for 0xD02113 as well: the limited distance of 0.44 is stored before the blend
    // is refused as too short, so the early return comes after them.
    EXPECT_NEAR(calc.blendIn.blendSpec, c.distance, kTol);
    EXPECT_NEAR(calc.pointParams[2], c.distance, kTol);
    if (c.code != 0) return;
    EXPECT_NEAR(calc.blendOut.blendPointDistance, c.distance, kTol);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(calc.blendOut.tailPose[i], from[i] + c.distance * u[i], kTol) << i;
        EXPECT_NEAR(calc.blendOut.tailTangent[i], u[i], kTol) << i;
    }
    // The lead length left over is what lies behind the tail point on the way to the goal, for
    // example 100 - 20 = 80.
    EXPECT_NEAR(calc.blendOut.remainLeadLength, c.length - c.distance, kTol);
    // Entry speed given: 100 mm/s along the line.
    EXPECT_NEAR(calc.blendOut.blendVelLow[0], 100.0, kTol);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(calc.tailTcpVelo[i], 100.0 * u[i], kTol) << i;
}

// The limit is half the line less 0.01: a length of 2.0 gives 1.0 - 0.01 = 0.99, and 0.9 gives
// 0.45 - 0.01 = 0.44, which is refused. A request of 0.01 counts as no blend even on a long line
// and has its own code.
INSTANTIATE_TEST_SUITE_P(Cases, TailLine,
                         ::testing::Values(TailLineCase{"Middle", 100.0, 20.0, 20.0, 0},
                                           TailLineCase{"ClampedToHalfTheLine", 2.0, 5.0, 0.99, 0},
                                           TailLineCase{"TooShortToBlend", 0.9, 5.0, 0.44, 0xD02113},
                                           TailLineCase{"NoBlendRequested", 100.0, 0.01, 0.0, 0xD02114}),
                         [](const auto& info) { return info.param.name; });

// The entry speed comes from one of two sources. With speedGiven set, it is the size of the speed
// times the user scale; otherwise it is the smallest of stopping speed, vmax and the speed handed
// in.
TEST(TailLineMotion, EntrySpeed) {
    struct Case {
        const char* name;
        double length;
        double requested;
        bool speedGiven;
        double speed;
        double ratio;
        double expected;
    };
    // Without a given speed: the speed from which the path stops in what is
    // left (closed form), capped by vmax and by the speed handed in.
    const double stop15 = blendcalc::stoppingSpeed(15.0, kPath.amax, kPath.jmax);
    // In the first row the sign is dropped and the ratio applied: 150 * 0.5 = 75. In the second,
    // 20 - 5 leaves 15 to stop in, which is the distance stop15 was computed for. The last two
    // rows leave 80, enough for the other caps to decide.
    const Case cases[] = {
        {"GivenTimesRatio", 100.0, 20.0, true, -150.0, 0.5, 75.0},
        {"StopsInTheRest", 20.0, 5.0, false, 500.0, 1.0, stop15},
        {"CappedByVmax", 100.0, 20.0, false, 500.0, 1.0, kPath.vmax},
        {"CappedBySpeed", 100.0, 20.0, false, 120.0, 1.0, 120.0},
    };
    // If the stopping speed reached vmax, the second row would expect a value that the vmax cap
    // hides, and the case would no longer test the stopping law.
    ASSERT_LT(stop15, kPath.vmax);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Segment<LineNew> seg(twoPoints(v::tpl::PATH_LINE, {0, 0, 0}, {c.length, 0, 0}));
        auto& calc = *seg.calc;
        VeloScaleInputParams scale;
        scale.userScale = c.ratio;
        calc.preCalTailTrajInfo(seg.path->m_pathInput, radii(c.requested, 0.0), scale, blendcalc::pathLeads(), c.speedGiven,
                                c.speed);
        ASSERT_EQ(calc.errorCode, 0);
        EXPECT_NEAR(calc.blendOut.blendVelLow[0], c.expected, 1e-9);
    }
}

// An external axis moves in proportion to the path, so its speed limit turns into a path speed
// limit: 40 divided by 0.5 per mm gives 80, below the 150 asked for.
TEST(TailLineMotion, ExternalAxisLimitCapsTheEntrySpeed) {
    auto in = twoPoints(v::tpl::PATH_LINE, {0, 0, 0}, {100, 0, 0});
    in.eaxisPoints[2][0] = 10.0;
    in.eaxisPoints[2][1] = 60.0;  // 0.5 per mm of path
    Segment<LineNew> seg(in);
    auto& calc = *seg.calc;
    calc.eAxisMax.eAxisMaxVel[2] = 40.0;
    calc.preCalTailTrajInfo(in, radii(20.0, 0.0), VeloScaleInputParams(), blendcalc::pathLeads(), true, 150.0);
    ASSERT_EQ(calc.errorCode, 0);
    EXPECT_NEAR(calc.blendOut.blendVelLow[0], 80.0, kTol);
    // At the reduced path speed the axis runs exactly at its limit, 80 * 0.5 = 40. Its position at
    // the tail point is 10 + 0.5 * 20 = 20.
    EXPECT_NEAR(calc.blendOut.blendVelHigh[2], 40.0, kTol);
    EXPECT_NEAR(calc.blendOut.tailJoint[2], 10.0 + 0.5 * 20.0, kTol);
}

TEST(TailLineMotion, RatesFollowTheRestOfTheSegmentPlannedFromTheTailPoint) {
    // The blend hands over into the orientation plan from the tail point to
    // the goal: the rates are that plan's, at the path speed whose dominant
    // orientation component matches the entry state's.
    struct Case {
        const char* name;
        Vector3 a, b;
    };
    const Case cases[] = {{"General", {10.0, -20.0, 30.0}, {25.0, 5.0, 60.0}},
                          {"AboutZOnly", {0.0, 0.0, 10.0}, {0.0, 0.0, 70.0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Segment<LineNew> seg(
            twoPoints(v::tpl::PATH_LINE, {0, 0, 0, c.a[0], c.a[1], c.a[2]}, {200, 0, 0, c.b[0], c.b[1], c.b[2]}));
        auto& calc = *seg.calc;
        calc.preCalTailTrajInfo(seg.path->m_pathInput, radii(50.0, 0.0), VeloScaleInputParams(), blendcalc::pathLeads(), true,
                                120.0);
        ASSERT_EQ(calc.errorCode, 0);
        // The step h is a fraction of the plan, not a length. Derivatives taken with it are per
        // whole plan and must be divided by the plan's length before a path speed is applied.
        const double L = 200.0, d = 50.0, v = 120.0, h = 1e-5;
        // The whole turn as RPY in the start frame. The old plan scales this vector by the
        // fraction travelled, here 50 / 200 = 0.25, and applies it after the start rotation.
        const Vector3 delta = hand::rpyOf(hand::mul(hand::transposed(hand::rpyRot(c.a)), hand::rpyRot(c.b)));
        const Vector3 tail = hand::rpyAlong(c.a, delta, d / L);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(calc.blendOut.tailPose[3 + i], tail[i], 1e-6) << i;

        // Entry state: the old plan's angular velocity at d, in the tail frame.
        const hand::M3 tailRot = hand::rpyRot(tail);
        const Vector3 wOld = hand::inFrame(tailRot, hand::angularRate(
                                                  [&](double f) {
                                                      return hand::mul(hand::rpyRot(c.a), hand::rpyRot(f * delta));
                                                  },
                                                  d / L, h) / L * v);
        // The new plan: increments f x rest from the tail point, rest being
        // the change to the goal in the tail frame.
        const Vector3 rest = hand::rpyOf(hand::mul(hand::transposed(tailRot), hand::rpyRot(c.b)));
        // Picks the component with the largest remaining change. Matching the speed on it keeps
        // the divisor rest[m] as far from zero as possible; on a tie the lower index stays.
        int m = 0;
        for (int i = 1; i < 3; ++i)
            if (std::abs(rest[i]) > std::abs(rest[m])) m = i;
        // Path speed at which the new plan turns as fast as the old one in component m. For the
        // turn about z, 45 degrees remain over 150 mm, or 0.3 per mm, and the old rate is 36, so s
        // is 36 / 0.3 = 120.
        const double s = wOld[m] / (rest[m] / (L - d));
        EXPECT_NEAR(calc.blendOut.blendVelLow[0], s, 1e-4);
        const Vector3 ahead = hand::rpyAlong(tail, rest, h);
        const Vector3 behind = hand::rpyAlong(tail, rest, -h);
        for (int i = 0; i < 3; ++i) {
            // A central difference over 2h gives the RPY change per whole remaining plan; dividing
            // by L - d makes it per mm, and s makes it a rate in time.
            EXPECT_NEAR(calc.blendOut.blendVelLow[1 + i], (ahead[i] - behind[i]) / (2 * h) / (L - d) * s, 1e-4) << i;
            EXPECT_EQ(calc.tailTcpVelo[3 + i], calc.blendOut.blendVelLow[1 + i]) << i;
        }
        if (std::string(c.name) == "AboutZOnly") {
            // One rotation axis: the rest of the plan is the old plan itself.
            EXPECT_NEAR(calc.blendOut.blendVelLow[0], v, 1e-6);
            EXPECT_NEAR(calc.blendOut.blendVelLow[3], 60.0 / L * v, 1e-6);
        }
    }
}

// The five joint samples are states of the lead law at the tail point and at the four cycles
// before it, scaled to each joint by its share of the lead's travel.
TEST(TailJoint, SamplesEndAtTheTailPointEvenlySpacedInTime) {
    Segment<JointNew> seg(twoPoints(v::tpl::PATH_JOINT, kJointFrom, jointTo()), kJoint.jmax);
    auto& calc = *seg.calc;
    // Joint 0 is the lead, with 10 degrees of travel. For joint moves the blend distance is a
    // fraction of the move, so 0.02 means 0.2 degrees of the lead.
    calc.setLeadAxis(0);
    const double d = 0.02;
    calc.preCalTailTrajInfo(seg.path->m_pathInput, radii(d, 0.0), VeloScaleInputParams(),
                            blendcalc::restToRest(kJoint), false, 0.0);
    ASSERT_EQ(calc.errorCode, 0);
    EXPECT_FALSE(calc.blendOut.failed);
    EXPECT_NEAR(calc.blendOut.blendPointDistance, d, kTol);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(calc.blendOut.tailPose[i], kJointFrom[i] + kJointDelta[i] * d, 1e-12) << i;

    // 0.2 deg from the start: within the law's first jerk phase.
    const double tau = blendcalc::timeForDistance(10.0 * d, kJoint.jmax);
    // The two lead values look in opposite directions: the time is that needed from the start to
    // the tail point, the length is what is still ahead, 10 - 0.2 = 9.8.
    EXPECT_NEAR(calc.blendOut.remainLeadTime, tau, 1e-9);
    EXPECT_NEAR(calc.blendOut.remainLeadLength, 10.0 - 10.0 * d, 1e-9);
    const auto& p = calc.tailSamples;
    for (int n = 0; n < 5; ++n) {
        // Index 4 is the tail point and index 0 lies four cycle times earlier, so the samples run
        // forward in time.
        const auto st = blendcalc::firstJerkPhase(tau - (4 - n) * calc.cycleTime, kJoint.jmax);
        for (int i = 0; i < 6; ++i) {
            const double ratio = kJointDelta[i] / 10.0;
            EXPECT_NEAR(p.jointPoints[i][n], kJointFrom[i] + ratio * st.distance, 1e-9) << n << "/" << i;
            // jointVelPrev belongs to the sample one cycle before the tail point, while jointVel
            // and jointAcc belong to the tail point itself.
            if (n == 3) {
                EXPECT_NEAR(p.jointVelPrev[i], ratio * st.speed, 1e-7) << i;
            }
            if (n == 4) {
                EXPECT_NEAR(p.jointVel[i], ratio * st.speed, 1e-7) << i;
                EXPECT_NEAR(p.jointAcc[i], ratio * st.accel, 1e-6) << i;
            }
        }
        if (n == 4) {
            EXPECT_NEAR(calc.blendOut.blendVelLow[0], st.speed, 1e-7);
            EXPECT_NEAR(calc.blendOut.blendAccLow[0], st.accel, 1e-6);
        }
    }
}

TEST(TailJoint, LeadAxisOnlyChoosesTheLongestJointAndClearsFailed) {
    Segment<JointNew> seg(twoPoints(v::tpl::PATH_JOINT, kJointFrom, jointTo()), kJoint.jmax);
    auto& calc = *seg.calc;
    // Set beforehand so that the check below shows the call clearing it, not just leaving the
    // start value.
    calc.blendOut.failed = true;
    calc.preCalTailTrajLeadAxis(seg.path->m_pathInput, radii(0.8, 0.0), VeloScaleInputParams(),
                                blendcalc::restToRest(kJoint));
    ASSERT_EQ(calc.errorCode, 0);
    EXPECT_FALSE(calc.blendOut.failed);
    EXPECT_EQ(calc.blendOut.leadAxis, 0u);
    EXPECT_TRUE(calc.leadAxisFixed);
    // A move of 0.8 uses half of it.
    EXPECT_NEAR(calc.blendIn.blendSpec, 0.5, kTol);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(calc.blendOut.axisRatioLow[i], kJointDelta[i] / 10.0, kTol) << i;
}

TEST(TailJoint, JointLimitsCapTheLeadLaw) {
    // Joint 1 moves half as far as the lead: its 4 deg/s limit allows the
    // lead 8 deg/s; limits of 10 or less count as not configured.
    Segment<JointNew> seg(twoPoints(v::tpl::PATH_JOINT, kJointFrom, jointTo()), kJoint.jmax);
    auto& calc = *seg.calc;
    // At 4.0 this limit falls under the threshold of 10 and must be ignored; if it counted, vmax
    // would drop to 4 / 0.5 = 8.
    calc.jointMax.maxVel[1] = 4.0;
    calc.jointMax.maxVel[2] = 12.0;  // 0.25 of the lead: allows 48
    calc.jointMax.maxAcc[2] = 15.0;  // allows 60
    calc.setLeadAxis(0);
    calc.preCalTailTrajLeadAxis(seg.path->m_pathInput, radii(0.3, 0.0), VeloScaleInputParams(),
                                blendcalc::restToRest(kJoint));
    ASSERT_EQ(calc.errorCode, 0);
    // The speed limit of joint 2 allows the lead 12 / 0.25 = 48, which does not cut kJoint.vmax.
    // Its acceleration limit does cut: 15 / 0.25 = 60.
    EXPECT_NEAR(calc.motionIn.input[0].vmax, kJoint.vmax, kTol);
    EXPECT_NEAR(calc.motionIn.input[0].amax, 60.0, kTol);
}

struct FailureCase {
    std::string name;
    v::tpl::PathType type;
    std::vector<double> to;
    double requested;
    int32_t code;
};

// Runs the full calculation on moves it has to refuse, and expects the failed flag and a zero
// distance next to the specific code.
class TailFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TailFailure, StopsWithTheCodeAndFails) {
    const FailureCase& c = GetParam();
    // The path object is a JointNew whatever c.type says. That mismatch is what the arc case
    // needs: the type announces an arc, but the object is no arc path.
    Segment<JointNew> seg(twoPoints(c.type, kJointFrom, c.to), kJoint.jmax);
    auto& calc = *seg.calc;
    calc.preCalTailTrajInfo(seg.path->m_pathInput, radii(c.requested, 0.0), VeloScaleInputParams(),
                            blendcalc::restToRest(kJoint), false, 0.0);
    EXPECT_EQ(calc.errorCode, c.code);
    EXPECT_TRUE(calc.blendOut.failed);
    EXPECT_EQ(calc.blendOut.blendPointDistance, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TailFailure,
    ::testing::Values(FailureCase{"NoJointTravel", v::tpl::PATH_JOINT, kJointFrom, 0.3, 0xD02132},
                      FailureCase{"NoBlendOnAJointMove", v::tpl::PATH_JOINT, jointTo(), 0.01, 0xD02134},
                      FailureCase{"ArcWithoutAnArcPathObject", v::tpl::PATH_ARC, jointTo(), 0.3, 0xD02121}),
    [](const auto& info) { return info.param.name; });

// The mask selects which code a failing step stores. The same state, a line of 0.9 that is too
// short to blend, is tried with a value outside the enum and then with a real one.
TEST(TailSteps, MaskOutsideTheFourCalculationsStoresNoCode) {
    Segment<LineNew> seg(twoPoints(v::tpl::PATH_LINE, {0, 0, 0}, {0.9, 0, 0}));
    auto& calc = *seg.calc;
    // Calling the steps one by one skips preCalTailTrajInfo, so its inputs are put in place by
    // hand, and calPathCoeffs has to run before the blend points are computed from the length.
    calc.pathIn = seg.path->m_pathInput;
    calc.blendIn = radii(5.0, 0.0);
    calc.calPathCoeffs(CalBlendInfoNew::TAIL_BLEND);
    ASSERT_EQ(calc.errorCode, 0);
    calc.preCalTailBlendPoints(static_cast<CalBlendInfoNew::ErrorMask>(4));
    EXPECT_EQ(calc.errorCode, 0);
    // Shows that the state really does fail, so the 0 above came from the mask and not from a
    // successful step.
    calc.preCalTailBlendPoints(CalBlendInfoNew::TAIL_LEAD_AXIS);
    EXPECT_EQ(calc.errorCode, 0xD03113);
}

TEST(TailSteps, CalculationAllocatesNothing) {
    Segment<LineNew> line(twoPoints(v::tpl::PATH_LINE, {0, 0, 0, 0, 0, 0}, {100, 0, 0, 10, 20, 30}));
    Segment<JointNew> joint(twoPoints(v::tpl::PATH_JOINT, kJointFrom, jointTo()), kJoint.jmax);
    // Paths, limits and blend inputs are all prepared before the counting scope opens, so
    // allocations made while building them are not counted.
    const auto linePath = line.path->m_pathInput;
    const auto jointPath = joint.path->m_pathInput;
    const auto lm = blendcalc::pathLeads();
    const auto jm = blendcalc::restToRest(kJoint);
    const BlendInputParams lineBlend = radii(20.0, 0.0);
    const BlendInputParams jointBlend = radii(0.3, 0.0);
    const VeloScaleInputParams scale;
    brix::test::ThreadAllocScope scope;
    line.calc->preCalTailTrajInfo(linePath, lineBlend, scale, lm, false, 150.0);
    joint.calc->preCalTailTrajInfo(jointPath, jointBlend, scale, jm, false, 0.0);
    EXPECT_EQ(scope.count(), 0u);
    // A calculation that stopped early could pass the count without running its later steps; these
    // codes rule that out.
    EXPECT_EQ(line.calc->errorCode, 0);
    EXPECT_EQ(joint.calc->errorCode, 0);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
