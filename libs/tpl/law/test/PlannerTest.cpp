/*
 * Checks the single-axis laws of AbstractPlanner: the double-S plan, the stop profile that begins
 * in the middle of a motion, the helpers that find a reachable velocity, and the state the base
 * class keeps between calls. The laws are static functions that turn a request into a profile and
 * an interpolation input and return a code. Profiles are checked against durations derived by
 * hand, and by integrating their constant-jerk pieces, which shows where the axis really ends.
 * Many cases use amax 200 and jmax 1000, where a speed change of 40 just reaches amax and takes
 * 0.4 s.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "AllocCounter.h"
#include "MotionRequests.h"
#include "ProfileIntegrator.h"
#include "tpl/law/AbstractPlanner.h"

namespace {

using namespace v::tpl;
using tpltest::JerkPiece;
using tpltest::KinState;
using tpltest::request;

// A planner only to exercise the base's bookkeeping.
class TestPlanner : public AbstractPlanner {
public:
    // The law type is set once at construction and has to survive reset, which
    // ResetKeepsLawTypeAndIdentity relies on.
    TestPlanner() { type_ = DOUBLE_S; }
    // Runs the static law on the members of the base, so the setter before it and the getters
    // after it work on the same state. The code is stored as well as returned, because
    // getSinglePlannerError reads it later.
    int execute() override {
        error_ = typeDoubleS(input_, &output_, &interp_);
        return error_;
    }
};

TEST(DoubleSLawTest, ClosedFormDurations) {
    // Durations derived by hand from the double-S relations:
    //  long move 100 at vmax 100, amax 200, jmax 1000: amax reached,
    //    Tj = 0.2, Ta = Td = 0.2 + 100/200 = 0.7, Tv = 100/100 - 0.7 = 0.3;
    //  vmax 20: amax not reached, Tj = sqrt(20/1000), Ta = 2 Tj,
    //    Tv = 100/20 - Ta;
    //  v0 = 20 -> v1 = 0, vmax 60: Ta = 0.2 + 40/200 = 0.4, Td = 0.2 + 0.3 = 0.5,
    //    Tv = 100/60 - 0.2*(1 + 1/3) - 0.25.
    struct Case {
        // Whether amax is reached depends on the speed change: 100 and 40 reach it and give Tj =
        // 0.2, while 20 does not and gives Tj = sqrt(20/1000), about 0.141.
        double v0, v1, vmax, Tj1, Ta, Tv, Tj2, Td;
    };
    const double tj20 = std::sqrt(0.02);
    const Case cases[] = {
        {0, 0, 100, 0.2, 0.7, 0.3, 0.2, 0.7},
        {0, 0, 20, tj20, 2 * tj20, 5.0 - 2 * tj20, tj20, 2 * tj20},
        {20, 0, 60, 0.2, 0.4, 100.0 / 60 - 0.2 * (4.0 / 3) - 0.25, 0.2, 0.5},
    };
    for (const auto& c : cases) {
        SingleMotionOutput out;
        SingleInterpInput ip;
        // Starting at 10 separates the length 100 from the target 110. A plan that took p1 for the
        // length would get Tv = 110/100 - 0.7 = 0.4 in the first case instead of 0.3.
        ASSERT_EQ(AbstractPlanner::typeDoubleS(request(10, c.v0, 0, 110, c.v1, c.vmax, 200, 1000), &out, &ip), 0);
        const double* P = out.params;
        EXPECT_NEAR(P[DS_T0], 0, 1e-12);
        EXPECT_NEAR(P[DS_TJ1], c.Tj1, 1e-12);
        EXPECT_NEAR(P[DS_TA], c.Ta, 1e-12);
        EXPECT_NEAR(P[DS_TV], c.Tv, 1e-12);
        EXPECT_NEAR(P[DS_TJ2], c.Tj2, 1e-12);
        EXPECT_NEAR(P[DS_TD], c.Td, 1e-12);
        EXPECT_NEAR(P[DS_T], c.Ta + c.Tv + c.Td, 1e-12);
        EXPECT_NEAR(P[DS_VLIM], c.vmax, 1e-9);
        // This plan starts at time 0, so all of it remains. In the stop profile part of the
        // duration already lies behind.
        EXPECT_NEAR(out.remain_time, P[DS_T], 1e-15);
        EXPECT_EQ(out.type, DOUBLE_S);
        EXPECT_EQ(ip.p0, 10);
        EXPECT_EQ(ip.p1, 110);
        EXPECT_EQ(ip.jmax, 1000);
        EXPECT_EQ(ip.amax, 200);
    }
}

// Every accepted plan, integrated from its jerk pieces, must end at p1 with
// velocity ve and respect the limits.
TEST(DoubleSLawTest, IntegratedProfilesReachTheTarget) {
    struct Case {
        double v0, h, v1, vmax, amax, jmax;
    };
    // Several rows sit near a border. Between rest and 100 the axis needs a length of 35, so 36
    // and 40 leave little to cruise. Lengths of 1, 0.5 and 0.01 are too short for full amax. The
    // last row starts above vmax, but within the accepted tolerance.
    const Case cases[] = {
        {0, 100, 0, 100, 200, 1000},   {0, 1, 0, 100, 200, 1000},   {0, 0.01, 0, 100, 200, 1000},
        {10, 50, 30, 100, 200, 1000},  {30, 50, 10, 100, 200, 1000}, {100, 36, 0, 100, 200, 1000},
        {0, 40, 100, 100, 200, 1000},  {50, 0.5, 50, 100, 200, 1000}, {5, 3, 5, 250, 1500, 8000},
        {0, 720, 0, 180, 360, 3600},   {100.0005, 50, 0, 100, 200, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "v0=" << c.v0 << " h=" << c.h << " v1=" << c.v1);
        SingleMotionOutput out;
        SingleInterpInput ip;
        ASSERT_EQ(AbstractPlanner::typeDoubleS(request(0, c.v0, 0, c.h, c.v1, c.vmax, c.amax, c.jmax), &out, &ip), 0);
        JerkPiece pieces[7];
        tpltest::doubleSPieces(out, c.jmax, pieces);
        // A phase that shrinks to nothing may come out slightly negative through rounding, hence
        // the bound just below zero.
        for (const auto& pc : pieces) EXPECT_GE(pc.duration, -1e-12);
        const double T = out.params[DS_T];
        const KinState end = tpltest::integrateTo(pieces, 7, {0, c.v0, 0}, T);
        EXPECT_NEAR(end.p, c.h, 1e-9 * std::fmax(1.0, c.h));
        // Each row has v1 at or below vmax, so the cap has no effect here and the expected speed
        // is v1 itself.
        EXPECT_NEAR(end.v, std::fmin(c.v1, std::fmax(c.vmax, c.v0)), 1e-8);
        EXPECT_NEAR(end.a, 0, 1e-8);
        // Limits and monotonicity on a fine grid.
        double vpeak = 0;
        // The end state alone would not show a fault on the way. The samples catch an acceleration
        // above amax, a reversal of direction and a speed above the larger of vmax and v0.
        for (int i = 0; i <= 2000; ++i) {
            const KinState s = tpltest::integrateTo(pieces, 7, {0, c.v0, 0}, T * i / 2000.0);
            EXPECT_LE(std::fabs(s.a), c.amax * (1 + 1e-9));
            EXPECT_GE(s.v, -1e-9);
            vpeak = std::fmax(vpeak, s.v);
        }
        EXPECT_LE(vpeak, std::fmax(c.vmax, c.v0) + 1e-9);
        // At DS_TA the acceleration phase is over: the acceleration has to be back at zero, and
        // the speed has to be the stored DS_VLIM whether or not vmax was reached.
        const KinState top = tpltest::integrateTo(pieces, 7, {0, c.v0, 0}, out.params[DS_TA]);
        EXPECT_NEAR(out.params[DS_VLIM], top.v, 1e-9);
        EXPECT_NEAR(top.a, 0, 1e-9);
    }
}

// Going from rest to rest with amax just reached takes 2 * 8 = 16, so a length of 1 needs a lower
// acceleration. With jerk ramps alone the length is 2 * a^3 / jmax^2, so the largest value that
// fits is cbrt(5e5), about 79.4.
TEST(DoubleSLawTest, ShortRestToRestReducesAcceleration) {
    SingleMotionOutput out;
    SingleInterpInput ip;
    ASSERT_EQ(AbstractPlanner::typeDoubleS(request(0, 0, 0, 1, 0, 100, 200, 1000), &out, &ip), 0);
    const double* P = out.params;
    const double a = P[DS_ALIM_A];
    EXPECT_LT(a, 200);
    // Each phase has to hold two jerk ramps of a / jmax. A shorter phase would make them overlap,
    // and the profile would no longer be a double-S.
    EXPECT_GE(P[DS_TA], 2 * a / 1000 - 1e-12);
    EXPECT_GE(P[DS_TD], 2 * a / 1000 - 1e-12);
    EXPECT_EQ(P[DS_TV], 0);
    EXPECT_LT(P[DS_VLIM], 100);
}

TEST(DoubleSLawTest, EqualSpeedsOverTinyDistanceCruise) {
    SingleMotionOutput out;
    SingleInterpInput ip;
    // At amax 200 the two ramps take at least 0.4 s each, while crossing 0.5 at speed 50 takes
    // 0.01 s. The plan can fit only by giving up nearly all acceleration.
    ASSERT_EQ(AbstractPlanner::typeDoubleS(request(0, 50, 0, 0.5, 50, 100, 200, 1000), &out, &ip), 0);
    // The acceleration is reduced to almost nothing: the axis crosses at
    // about v0 (the reduction stops at the first acceleration that fits).
    EXPECT_NEAR(out.params[DS_T], 0.5 / 50, 1e-4);
    EXPECT_NEAR(out.params[DS_VLIM], 50, 0.01);
    EXPECT_LT(out.params[DS_ALIM_A], 200 * 0.02);
}

TEST(DoubleSLawTest, InvalidAndDegenerateInputs) {
    namespace e = motion_law_error;
    struct Case {
        const char* name;
        SingleMotionInput in;
        int code;
    };
    // Both speeds may exceed vmax by less than 0.001, as StartSpeedSlightlyAboveLimitIsTolerated
    // shows, so an excess of 0.002 is refused. The two too-short codes tell whether the speed
    // change would have reached amax.
    const Case cases[] = {
        {"backwards", request(1, 0, 0, 0, 0, 100, 200, 1000), e::kInvalidInput},
        {"negative v0", request(0, -1, 0, 10, 0, 100, 200, 1000), e::kInvalidInput},
        {"negative v1", request(0, 0, 0, 10, -1, 100, 200, 1000), e::kInvalidInput},
        {"v0 over by 0.002", request(0, 100.002, 0, 100, 0, 100, 200, 1000), e::kInvalidInput},
        {"v1 over by 0.002", request(0, 0, 0, 100, 100.002, 100, 200, 1000), e::kInvalidInput},
        {"zero jerk", request(0, 0, 0, 10, 0, 100, 200, 0), e::kInvalidInput},
        {"zero acc", request(0, 0, 0, 10, 0, 100, 0, 1000), e::kInvalidInput},
        {"zero vmax", request(0, 0, 0, 10, 0, 0, 200, 1000), e::kInvalidInput},
        // 0 -> 10 needs 10 * sqrt(0.01) = 1 (triangular acceleration).
        {"too short triangular", request(0, 0, 0, 0.99, 10, 100, 200, 1000), e::kTooShortTriangular},
        // 0 -> 100 needs (0.5 + 0.2) * 50 = 35 (trapezoidal acceleration).
        {"too short trapezoidal", request(0, 0, 0, 34.9, 100, 100, 200, 1000), e::kTooShortTrapezoidal},
        // The law's own band is 5e-12: 5e-8 beyond a boundary is beyond it.
        {"backwards by 5e-8", request(5, 50, 0, 5 - 5e-8, 50, 100, 200, 1000), e::kInvalidInput},
        {"short by 5e-8", request(0, 0, 0, 35 - 5e-8, 100, 100, 200, 1000), e::kTooShortTrapezoidal},
    };
    for (const auto& c : cases) {
        SingleMotionOutput out;
        SingleInterpInput ip;
        EXPECT_EQ(AbstractPlanner::typeDoubleS(c.in, &out, &ip), c.code) << c.name;
        // A refused input has to leave entries 1 to 9 at zero. The too-short codes are not held to
        // this.
        if (c.code == e::kInvalidInput) {
            for (int i = 1; i <= 9; ++i) {
                EXPECT_EQ(out.params[i], 0.0) << c.name;
            }
        }
    }
    SingleMotionOutput out;
    SingleInterpInput ip;
    const SingleMotionInput ok = request(0, 0, 0, 10, 0, 100, 200, 1000);
    // Both outputs are required: with either pointer null the law returns kMissingOutput, even for
    // a request it would accept.
    EXPECT_EQ(AbstractPlanner::typeDoubleS(ok, nullptr, &ip), e::kMissingOutput);
    EXPECT_EQ(AbstractPlanner::typeDoubleS(ok, &out, nullptr), e::kMissingOutput);
    // Just feasible trapezoidal change is planned.
    EXPECT_EQ(AbstractPlanner::typeDoubleS(request(0, 0, 0, 35.0, 100, 100, 200, 1000), &out, &ip), 0);
}

TEST(DoubleSLawTest, AnyEndVelocityBelowTheLimitGetsABrakingRamp) {
    // Rest up to vmax 100 over 100 (amax 200, jmax 1000): Ta = 0.2 + 100/200,
    // then a triangular braking part to ve = 100 - dv of Tj2 = sqrt(dv/jmax).
    for (double dv : {5e-7, 9e-7, 2e-6}) {
        SingleMotionOutput out;
        SingleInterpInput ip;
        ASSERT_EQ(AbstractPlanner::typeDoubleS(request(0, 0, 0, 100, 100 - dv, 100, 200, 1000), &out, &ip), 0);
        // For dv = 5e-7 this is about 2.2e-5 s, far above the tolerance of 1e-12. A plan that
        // treated ve as equal to vmax and dropped the braking ramp would fail here.
        const double Tj2 = std::sqrt(dv / 1000);
        const double Td = 2 * Tj2;
        EXPECT_NEAR(out.params[DS_TA], 0.7, 1e-12) << dv;
        EXPECT_NEAR(out.params[DS_TJ2], Tj2, 1e-12) << dv;
        EXPECT_NEAR(out.params[DS_TD], Td, 1e-12) << dv;
        // 1.0 is the time for the whole length at vmax. The start from rest takes off half of Ta,
        // 0.35, and the braking part takes off Td times its mean speed over vmax.
        EXPECT_NEAR(out.params[DS_TV], 1.0 - 0.35 - Td / 2 * (1 + (100 - dv) / 100), 1e-12) << dv;
    }
}

TEST(DoubleSLawTest, ZeroLengthFillsProfileButKeepsLawAndInterp) {
    SingleMotionOutput out;
    SingleInterpInput ip;
    // 77 and the 3 below are markers. DS_T0 has to be overwritten because the profile is filled
    // in, while the interpolation input and the law type stay as they came in.
    ip.p1 = 77;
    out.params[DS_T0] = 3;
    EXPECT_EQ(AbstractPlanner::typeDoubleS(request(5, 0, 0, 5, 0, 100, 200, 1000), &out, &ip),
              motion_law_error::kZeroLength);
    const double* P = out.params;
    EXPECT_EQ(P[DS_T0], 0);
    for (int i = DS_TJ1; i <= DS_T; ++i) EXPECT_EQ(P[i], 0.0);
    // The limits are recorded even though nothing moves, the deceleration limit with a negative
    // sign.
    EXPECT_EQ(P[DS_VLIM], 100);
    EXPECT_EQ(P[DS_ALIM_A], 200);
    EXPECT_EQ(P[DS_ALIM_D], -200);
    EXPECT_EQ(out.remain_time, 0);
    EXPECT_EQ(out.type, AUTO_OR_NONE);
    EXPECT_EQ(ip.p1, 77);
}

TEST(DoubleSLawTest, StartSpeedSlightlyAboveLimitIsTolerated) {
    SingleMotionOutput out;
    SingleInterpInput ip;
    // The start speed is a given state, so within the tolerance it becomes the cruising speed:
    // there is no acceleration phase, and DS_VLIM is 100.0005 instead of vmax. An end speed above
    // vmax is cut back to vmax instead, as the second plan shows.
    ASSERT_EQ(AbstractPlanner::typeDoubleS(request(0, 100.0005, 0, 100, 0, 100, 200, 1000), &out, &ip), 0);
    EXPECT_EQ(out.params[DS_TA], 0);
    EXPECT_NEAR(out.params[DS_VLIM], 100.0005, 1e-12);
    // v1 over vmax by less than 0.001 is planned with ve = vm.
    ASSERT_EQ(AbstractPlanner::typeDoubleS(request(0, 0, 0, 100, 100.0005, 100, 200, 1000), &out, &ip), 0);
    EXPECT_EQ(ip.v1, 100);
    EXPECT_EQ(out.params[DS_TD], 0);
}

TEST(StopProfileTest, StartsInsideAPastAccelerationPart) {
    struct Case {
        double v0, a0, v1;
    };
    // With a0 = 150 the ramp counts as begun 0.15 s earlier at 100 - 150 * 0.15 / 2 = 88.75, and
    // the speed still climbs to 111.25 before the braking starts. With a0 = -150 the ramp began at
    // 111.25 and the speed just falls.
    const Case cases[] = {{100, 150, 0}, {100, 0, 0}, {100, -150, 0}, {80, 50, 20}, {100, -150, 30}};
    const double jmax = 1000, amax = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "v0=" << c.v0 << " a0=" << c.a0 << " v1=" << c.v1);
        SingleMotionInput in = request(10, c.v0, 0, 1000, c.v1, 150, amax, jmax);
        in.a0 = c.a0;
        SingleMotionOutput out;
        SingleInterpInput ip;
        ASSERT_EQ(AbstractPlanner::type4SStopOTG(in, 1.0, &out, &ip), 0);
        const double* P = out.params;
        const double t0 = P[DS_T0];
        // An acceleration under way has to be taken back before braking, which takes as long as
        // its build-up: for a0 = 150, 0.15 s up and 0.15 s down give DS_TA = 0.3. A start at rest
        // or in braking has no such phase.
        if (c.a0 > 0) {
            EXPECT_NEAR(t0, c.a0 / jmax, 1e-15);
            EXPECT_NEAR(P[DS_TA], 2 * t0, 1e-15);
        } else {
            EXPECT_EQ(P[DS_TA], 0);
            EXPECT_NEAR(t0, -c.a0 / jmax, 1e-15);
        }
        // DS_T counts from the virtual start, so the part up to t0 already lies behind and is not
        // left to run.
        EXPECT_NEAR(out.remain_time, P[DS_T] - t0, 1e-15);
        EXPECT_EQ(ip.t0, t0);
        EXPECT_EQ(out.type, DOUBLE_S);
        // Integrate from the virtual start: at t0 the axis is where it stands
        // now, and at T it has reached the end state handed to the interpolator.
        JerkPiece pieces[7];
        // The pieces use the jerk handed to the interpolator, since a stop may raise it above the
        // requested one, as in TooShortStopRaisesLimits.
        tpltest::doubleSPieces(out, ip.jmax, pieces);
        const KinState start{ip.p0, ip.v0, 0};
        const KinState now = tpltest::integrateTo(pieces, 7, start, t0);
        EXPECT_NEAR(now.p, 10, 1e-9);
        EXPECT_NEAR(now.v, c.v0, 1e-9);
        EXPECT_NEAR(now.a, c.a0, 1e-9);
        const KinState end = tpltest::integrateTo(pieces, 7, start, P[DS_T]);
        // ip.p1 is the point where the stop ends, far short of the requested 1000.
        EXPECT_NEAR(end.p, ip.p1, 1e-9);
        EXPECT_NEAR(end.v, c.v1, 1e-9);
        EXPECT_NEAR(end.a, 0, 1e-9);
        EXPECT_NEAR(ip.v1, c.v1, 0);
    }
}

TEST(StopProfileTest, ErrorsAndOffsetDivisor) {
    SingleMotionOutput out;
    SingleInterpInput ip;
    // The end speed 120 lies above the start speed 100 but within vmax 150, so it is refused as a
    // stop target. 160 breaks both rules and gets kInvalidInput, so the check against vmax comes
    // first.
    SingleMotionInput in = request(0, 100, 0, 1000, 120, 150, 200, 1000);
    EXPECT_EQ(AbstractPlanner::type4SStopOTG(in, 1.0, &out, &ip), motion_law_error::kStopTargetTooFast);
    in.v1 = 160;  // above vmax
    EXPECT_EQ(AbstractPlanner::type4SStopOTG(in, 1.0, &out, &ip), motion_law_error::kInvalidInput);
    in.v1 = 0;
    in.p1 = -1;
    EXPECT_EQ(AbstractPlanner::type4SStopOTG(in, 1.0, &out, &ip), motion_law_error::kInvalidInput);
    // At rest the limit checks are skipped.
    SingleMotionInput rest = request(0, 0, 0, 0, 0, 0, 0, 1000);
    EXPECT_EQ(AbstractPlanner::type4SStopOTG(rest, 1.0, &out, &ip), 0);
    in = request(0, 100, 0, 1000, 0, 150, 200, 1000);
    in.a0 = 100;
    // The second argument divides the time offset: 0.1 / 4 = 0.025 s. A divisor below 1 has no
    // effect, so 0.5 leaves 0.1 s instead of doubling it.
    ASSERT_EQ(AbstractPlanner::type4SStopOTG(in, 4.0, &out, &ip), 0);
    EXPECT_NEAR(out.params[DS_T0], 0.1 / 4, 1e-15);
    EXPECT_NEAR(ip.t0, 0.025, 1e-15);
    ASSERT_EQ(AbstractPlanner::type4SStopOTG(in, 0.5, &out, &ip), 0);
    EXPECT_NEAR(out.params[DS_T0], 0.1, 1e-15);
}

TEST(StopProfileTest, RestWithUnusableLimitsPlansNothingFinite) {
    // At rest the limits are not checked; a negative jerk limit and an end
    // velocity below the current one must still give an empty, finite stop
    // rather than durations of NaN.
    SingleMotionOutput out;
    SingleInterpInput ip;
    // The speed drop is 0 - (-1) = 1, and sqrt(1 / -90) for the jerk time is where the NaN would
    // come from.
    const SingleMotionInput rest = request(0, 0, 0, 10, -1, 100, 200, -90);
    ASSERT_EQ(AbstractPlanner::type4SStopOTG(rest, 1.0, &out, &ip), 0);
    for (int i = DS_T0; i <= DS_ALIM_D; ++i) {
        EXPECT_TRUE(std::isfinite(out.params[i])) << i;
    }
    EXPECT_EQ(out.params[DS_T], 0.0);
    EXPECT_EQ(out.remain_time, 0.0);
    EXPECT_TRUE(std::isfinite(ip.p1));
}

TEST(StopProfileTest, TooShortStopRaisesLimits) {
    // A stop from 100 needs 35 at amax 200, jmax 1000; with 1 left the limits
    // are raised to a triangular stop that covers exactly 1.
    SingleMotionOutput out;
    SingleInterpInput ip;
    SingleMotionInput in = request(0, 100, 0, 1, 0, 150, 200, 1000);
    // A triangular stop over a length L needs a jerk of v0^3 / L^2 = 1e6, and the expected value
    // is 0.1 percent above that. The result is still 0, so the raised jerk shows in ip and not in
    // the code.
    ASSERT_EQ(AbstractPlanner::type4SStopOTG(in, 1.0, &out, &ip), 0);
    EXPECT_NEAR(ip.jmax, 1.001e6, 1e-6);
    // With the slightly higher jerk the stop covers about 0.9995, hence the wide tolerance.
    EXPECT_NEAR(ip.p1, 1.0, 0.01);
}

TEST(ReachableVelocityTest, Acceleration) {
    // Triangular acceleration 0 -> 20 at jmax 1000 covers 20*sqrt(0.02);
    // trapezoidal 0 -> 100 at amax 200 covers 50*(0.5 + 0.2) = 35.
    struct Case {
        double L, v0, v1, expect, tol;
    };
    // A reachable target comes back exactly, hence the zero tolerance: 0 -> 60 takes 30 * (0.3 +
    // 0.2) = 15 of the 35. With no length, or with a target below the start speed, the start speed
    // is returned.
    const Case cases[] = {
        {20 * std::sqrt(0.02), 0, 100, 20, 1e-6},
        {35, 0, 150, 100, 2e-7},
        {35, 0, 60, 60, 0},
        {0, 5, 60, 5, 0},
        {10, 70, 60, 70, 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(AbstractPlanner::v1AccCal4S(c.L, c.v0, c.v1, 200, 1000), c.expect, c.tol)
            << c.L << " " << c.v0 << " " << c.v1;
}

TEST(ReachableVelocityTest, Deceleration) {
    // 100 -> 50 (trapezoidal, w = 60) covers 75*(0.25 + 0.2) = 33.75.
    EXPECT_EQ(AbstractPlanner::v1DecCal4S(40, 100, 50, 200, 1000), 50);
    // A full stop from 100 takes 50 * (0.5 + 0.2) = 35, just the given length, so the boundary
    // counts as reachable. Without length, or with a target above v0, the function returns v0.
    EXPECT_EQ(AbstractPlanner::v1DecCal4S(35, 100, 0, 200, 1000), 0);
    EXPECT_EQ(AbstractPlanner::v1DecCal4S(0, 100, 0, 200, 1000), 100);
    EXPECT_EQ(AbstractPlanner::v1DecCal4S(30, 100, 120, 200, 1000), 100);
    // With 30 only a triangular deceleration fits: (100 + x)^2 (100 - x) = 30^2 * 1000.
    const double x = AbstractPlanner::v1DecCal4S(30, 100, 50, 200, 1000);
    // Slowing to 60, the end of the triangular range, takes 80 * 0.4 = 32. With 30 available the
    // result stays above that, at about 68.2, and the wanted 50 is not reached.
    EXPECT_GT(x, 60);
    EXPECT_LT(x, 100);
    EXPECT_NEAR((100 + x) * (100 + x) * (100 - x), 900000, 1e-3);
    // A running deceleration shortens the stop: from v0 = 80 with a0 = -100
    // the ramp began 0.1 earlier at 85; the stop from 85 (w = 45) needs
    // 42.5*(0.2 + 0.425) and 0.1*85 - 1000*0.001/6 of it lie behind.
    const double need = 42.5 * 0.625 - (8.5 - 1.0 / 6);
    // need is about 18.23, against 40 * (0.4 + 0.2) = 24 for a stop from 80 without the running
    // deceleration. The extra 1e-6 keeps rounding from deciding the case; with 0.5 less some speed
    // has to remain.
    EXPECT_EQ(AbstractPlanner::v1DecCal4S_acc(need + 1e-6, 80, 0, -100, 200, 1000), 0);
    EXPECT_GT(AbstractPlanner::v1DecCal4S_acc(need - 0.5, 80, 0, -100, 200, 1000), 0);
}

TEST(ReachableVelocityTest, ClampingAndImpossibleStop) {
    // chk4Traj takes these by reference and raises them when a stop does not fit, so they are set
    // anew after such a call. The velocity returned is then still 0, and ok = false is what
    // reports the raised limits.
    double amax = 200, jmax = 1000;
    bool ok = false;
    EXPECT_EQ(AbstractPlanner::chk4Traj(1, 100, 0, amax, jmax, ok), 0);
    EXPECT_FALSE(ok);
    // A triangular stop from 100 over a length of 1 peaks at 100^2 / 1 = 10000.
    EXPECT_DOUBLE_EQ(amax, 10000);
    EXPECT_DOUBLE_EQ(jmax, 1.001e6);

    amax = 200, jmax = 1000;
    EXPECT_EQ(AbstractPlanner::chk4Traj(10, 50, 50 + 5e-8, amax, jmax, ok), 50 + 5e-8);
    EXPECT_TRUE(ok);
    // Not enough room to reach 150: clamped to the reachable 100 (within the
    // 1e-7 safety margins).
    EXPECT_NEAR(AbstractPlanner::chk4Traj(35, 0, 150, amax, jmax, ok), 100, 2e-5);
    EXPECT_TRUE(ok);
    // When speeding up, lowering the target is enough, so the limits stay as given and ok remains
    // true.
    EXPECT_EQ(amax, 200);

    // The acceleration variant keeps the larger jerk.
    amax = 200, jmax = 5e6;
    // The stop would need a jerk of 1.001e6. The given 5e6 is already higher and must not be
    // lowered, while amax is still raised from 200.
    EXPECT_EQ(AbstractPlanner::chk4Traj_acc(1, 100, 0, 0, amax, jmax, ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_DOUBLE_EQ(jmax, 5e6);
    EXPECT_DOUBLE_EQ(amax, 10000);
}

TEST(ReachableVelocityTest, VelocityFromRemainingLength) {
    // vm is the highest speed from which the axis can still stop within L. Up to L = 8 it follows
    // cbrt(L^2 * jmax), so L = 1 gives 10.
    struct Case {
        double L, vm;
    };
    // amax 200, jmax 1000: L = amax^3/jmax^2 = 8 is the triangular limit
    // (vm = amax^2/jmax = 40); a stop from 100 needs 35.
    const Case cases[] = {{8, 40}, {35, 100}, {1, std::cbrt(1000.0)}};
    for (const auto& c : cases) {
        // Starting from -1 shows that vm is really written, since the return value 0 alone would
        // not.
        double vm = -1;
        EXPECT_EQ(AbstractPlanner::checkVmBasedResidueTrajLength(c.L, 200, 1000, vm), 0);
        EXPECT_NEAR(vm, c.vm, 1e-9) << c.L;
    }
}

TEST(PlannerBaseTest, ResetKeepsLawTypeAndIdentity) {
    TestPlanner p;
    MotionPlannerType t = AUTO_OR_NONE;
    p.getSinglePlannerType(&t);
    EXPECT_EQ(t, DOUBLE_S);
    p.setSingleMotionParam(request(0, 0, 0, 100, 0, 100, 200, 1000), 3);
    EXPECT_EQ(p.execute(), 0);
    SingleMotionOutput out;
    p.getSingleMotionOutput(&out);
    EXPECT_EQ(out.type, DOUBLE_S);
    // 0.7 + 0.3 + 0.7, the durations of the long move in ClosedFormDurations.
    EXPECT_NEAR(out.params[DS_T], 1.7, 1e-12);
    SingleInterpInput ip;
    p.getSingleInterpParam(&ip);
    EXPECT_EQ(ip.p1, 100);
    // Clears the profile numbers, the interpolation input and the error. The law type has to be in
    // the output again without another execute.
    p.reset();
    p.getSingleMotionOutput(&out);
    EXPECT_EQ(out.type, DOUBLE_S);
    EXPECT_EQ(out.params[DS_T], 0);
    p.getSingleInterpParam(&ip);
    EXPECT_EQ(ip.p1, 0);
    int e = 1;
    p.getSinglePlannerError(&e);
    EXPECT_EQ(e, 0);
    // The same object has to plan again after a reset. The target lies before the start, so this
    // request also shows that the returned code and the stored one agree.
    p.setSingleMotionParam(request(1, 0, 0, 0, 0, 100, 200, 1000), 0);
    EXPECT_EQ(p.execute(), motion_law_error::kInvalidInput);
    p.getSinglePlannerError(&e);
    EXPECT_EQ(e, motion_law_error::kInvalidInput);
}

TEST(PlannerBaseTest, PlanningAllocatesNothing) {
    TestPlanner p;
    SingleMotionOutput out;
    SingleInterpInput ip;
    SingleMotionInput stop = request(0, 100, 0, 1000, 0, 150, 200, 1000);
    stop.a0 = 50;
    // Opened once the planner, the outputs and the stop request exist, so the count covers the
    // planning calls alone.
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 10; ++i) {
        p.reset();
        // Lengths from 1 to 10 all lie below the 16 that a move with full amax takes, so each
        // round goes through the reduction of the acceleration.
        p.setSingleMotionParam(request(0, 0, 0, 1 + i, 0, 100, 200, 1000), 0);
        p.execute();
        AbstractPlanner::type4SStopOTG(stop, 1.0, &out, &ip);
        AbstractPlanner::v1DecCal4S(30, 100, 50, 200, 1000);
        AbstractPlanner::v1AccCal4S(2, 0, 100, 200, 1000);
        double vm;
        AbstractPlanner::checkVmBasedResidueTrajLength(35, 200, 1000, vm);
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
