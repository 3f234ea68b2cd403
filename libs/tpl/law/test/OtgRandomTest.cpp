// The type-A online law from any consistent start state: every answer is
// sampled through the interpolator of the law it reports at 1 ms and judged
// by OnlineLawCheck.h (start state, target at rest, speed, acceleration and
// jerk limits, no jumps), and its duration is held between a lower bound
// and the stop-then-double-S bound computed there.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "AllocCounter.h"
#include "MotionRequests.h"
#include "OnlineLawCheck.h"
#include "tpl/law/OTGAInterruptInterp.h"
#include "tpl/law/OTGAPlanner.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::tpl;
using tpltest::OnlineCheck;
using tpltest::Planned;
using tpltest::plan;
using tpltest::request;

// Durations are compared with this relative margin: the double-S part may
// lower its acceleration on a grid of 5e-12 of amax.
constexpr double kDurationMargin = 1e-9;

::testing::AssertionResult durationWithinBounds(double T, SingleMotionInput const& in) {
    const double lower = tpltest::lowerBoundTime(in), upper = tpltest::brakeThenDoubleSTime(in);
    if (T >= lower * (1 - kDurationMargin) - 1e-12 && T <= upper * (1 + kDurationMargin) + 1e-12)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "duration " << T << " outside [" << lower << ", " << upper << "]";
}

TEST(OtgaRandomTest, EveryConsistentRequestGetsAValidPlanWithinTheBounds) {
    tpltest::OnlineRequestSource source(11);
    OTGAPlanner planner;
    int typeA = 0, interrupted = 0;
    for (int i = 0; i < 2500; ++i) {
        const SingleMotionInput in = source.next();
        SCOPED_TRACE(::testing::Message() << "request " << i << ": p0 " << in.p0 << " v0 " << in.v0 << " a0 "
                                          << in.a0 << " p1 " << in.p1 << " limits " << in.vmax << " "
                                          << in.amax << " " << in.jmax);
        const Planned r = plan(planner, in);
        const OnlineCheck c = tpltest::checkOnlinePlan(r, in);
        ASSERT_TRUE(c.valid) << c.why << " (result " << r.result << ", error " << r.error << ")";
        ASSERT_TRUE(durationWithinBounds(c.duration, in));
        (r.type == OTGA ? typeA : interrupted)++;
    }
    // Both laws are in use: the decision tree keeps its profiles (most of
    // these starts, with distances down to 1e-4, need a turn-back).
    EXPECT_GT(typeA, 150);
    EXPECT_GT(interrupted, 150);
}

// Shortest distance in which a double-S reaches the speed |v1| from rest
// (textbook: a triangle while v1 j < amax^2, else a trapezoid).
double distanceToReach(double v1, double amax, double jmax) {
    const double v = std::fabs(v1), Tj = std::sqrt(v / jmax);
    return Tj < amax / jmax ? Tj * v : (v / amax + amax / jmax) * v / 2;
}

TEST(OtgaRandomTest, EndSpeedRequestsArePlannedOrRefusedForCause) {
    // The same starts with an end speed: a plan must be valid; a refusal is
    // allowed only when, after the fastest stop, the target lies against
    // the end speed or too close to reach it from rest.
    tpltest::OnlineRequestSource source(5);
    std::mt19937 gen(9);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    OTGAPlanner planner;
    int planned = 0, refused = 0;
    for (int i = 0; i < 1000; ++i) {
        SingleMotionInput in = source.next();
        in.v1 = u(gen) * in.vmax;
        SCOPED_TRACE(::testing::Message() << "request " << i << ": p0 " << in.p0 << " v0 " << in.v0 << " a0 "
                                          << in.a0 << " p1 " << in.p1 << " v1 " << in.v1);
        const Planned r = plan(planner, in);
        if (r.error == otga_error::kEndSpeedUnreachable) {
            ++refused;
            tpltest::JerkPiece b[3];
            const int n = tpltest::brakePieces(in.v0, in.a0, in.amax, in.jmax, b);
            const double rest = tpltest::integrateTo(b, n, {in.p0, in.v0, in.a0}, tpltest::pieceTime(b, n)).p;
            const double h = in.p1 - rest;
            EXPECT_TRUE(h * in.v1 < 0 || std::fabs(h) < distanceToReach(in.v1, in.amax, in.jmax) * (1 + 1e-9));
            continue;
        }
        const OnlineCheck c = tpltest::checkOnlinePlan(r, in);
        ASSERT_TRUE(c.valid) << c.why << " (result " << r.result << ", error " << r.error << ")";
        ++planned;
    }
    EXPECT_GT(planned, 300);
    EXPECT_GT(refused, 10);
}

// Named starts, one per branch. Expected durations, where given, are the
// stop-then-double-S time or the rest-to-rest time of OnlineLawCheck.h;
// NaN leaves the duration to the bounds.
struct NamedStart {
    const char* name;
    SingleMotionInput in;
    MotionPlannerType law;
    double duration;
};

constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
constexpr double V = 200, A = 1000, J = 10000;  // A^2/J = 100 <= V: amax reachable

const NamedStart kStarts[] = {
    {"from rest, target ahead", request(0, 0, 0, 500, 0, V, A, J), OTGA,
     tpltest::restToRestTime(500, V, A, J)},
    {"from rest, target behind", request(10, 0, 0, -490, 0, V, A, J), OTGA,
     tpltest::restToRestTime(500, V, A, J)},
    {"already at the target", request(7, 0, 0, 7, 0, V, A, J), OTGA, 0.0},
    {"at the target but moving", request(7, 50, 0, 7, 0, V, A, J), OTGA_INTERRUPT, kNoValue},
    {"turn-back: moving away", request(0, 120, 0, -50, 0, V, A, J), OTGA_INTERRUPT, kNoValue},
    {"turn-back: speeding up away from the target", request(0, -50, -300, 400, 0, V, A, J), OTGA_INTERRUPT,
     kNoValue},
    {"turn-back: the ramp alone passes the target", request(0, 0, 1300, 3, 0, 400, 1500, 15000),
     OTGA_INTERRUPT, kNoValue},
    {"speeding up towards the target", request(0, 50, 300, 400, 0, V, A, J), OTGA, kNoValue},
    {"speeding up towards a target behind", request(0, -50, -300, -400, 0, V, A, J), OTGA, kNoValue},
    {"braking start, target ahead", request(0, 100, -300, 400, 0, V, A, J), OTGA_INTERRUPT, kNoValue},
    {"braking start, target just ahead", request(0, 5, -1000, 2, 0, V, A, J), OTGA_INTERRUPT, kNoValue},
    {"braking start, target behind", request(0, 100, -300, -40, 0, V, A, J), OTGA_INTERRUPT, kNoValue},
    {"cruising at the speed limit", request(0, V, 0, 1000, 0, V, A, J), OTGA, kNoValue},
    {"accelerating into the speed limit", request(0, V - 5, 300, 1000, 0, V, A, J), OTGA, kNoValue},
};

TEST(OtgaRandomTest, NamedStartsReachTheTargetWithinTheLimits) {
    for (const NamedStart& c : kStarts) {
        SCOPED_TRACE(c.name);
        OTGAPlanner planner;
        const Planned r = plan(planner, c.in);
        const OnlineCheck check = tpltest::checkOnlinePlan(r, c.in);
        ASSERT_TRUE(check.valid) << check.why << " (result " << r.result << ", error " << r.error << ")";
        EXPECT_EQ(r.type, c.law);
        EXPECT_TRUE(durationWithinBounds(check.duration, c.in));
        if (!std::isnan(c.duration)) { EXPECT_NEAR(check.duration, c.duration, 1e-9 * (1 + c.duration)); }
    }
}

TEST(OtgaRandomTest, TurnBackStopsThenRunsBackFromRest) {
    // Moving away at 120 with no acceleration: the fastest stop brakes at
    // amax (120 > A^2/J = 100): ramp 0.1 s, hold (120 - 100)/1000 = 0.02 s,
    // ramp back 0.1 s, and the rest-to-rest part covers what is left.
    const SingleMotionInput in = request(0, 120, 0, -50, 0, V, A, J);
    OTGAPlanner planner;
    const Planned r = plan(planner, in);
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.type, OTGA_INTERRUPT);
    const double* P = r.out.params;
    EXPECT_NEAR(P[OTGA_LEAD_T], 0.1, 1e-12);
    EXPECT_EQ(P[OTGA_LEAD_J], -J);
    EXPECT_NEAR(P[OTGA_HOLD_T], 0.02, 1e-12);
    EXPECT_NEAR(P[OTGA_RETURN_T], 0.1, 1e-12);
    EXPECT_EQ(P[OTGA_RETURN_J], J);
    // The braking acceleration is symmetric in time, so the speed falls
    // point-symmetrically through 60 at 0.11 s: the stop covers 120 * 0.22 / 2.
    const double stopAt = 120 * 0.22 / 2;
    EXPECT_EQ(r.interp.jmax, -J);
    EXPECT_NEAR(r.out.remain_time, 0.22 + tpltest::restToRestTime(stopAt + 50, V, A, J), 1e-9);
}

TEST(OtgaRandomTest, InverseLookupFindsATimeAtThatPosition) {
    // A stop may pass positions twice; the lookup answers with a time at
    // which the law is at the position asked for, in every section the
    // position range of the request covers.
    for (const NamedStart& c : kStarts) {
        SCOPED_TRACE(c.name);
        OTGAPlanner planner;
        const Planned r = plan(planner, c.in);
        if (r.type != OTGA_INTERRUPT) continue;
        OTGAInterruptInterp interp;
        interp.setSingleInterpParam(r.interp, r.out, 0.001, 0);
        SingleInterpOutput s;
        int err = 0;
        const double T = r.out.remain_time;
        const double lo = std::fmin(c.in.p0, c.in.p1), hi = std::fmax(c.in.p0, c.in.p1);
        int found = 0;
        for (int k = 1; k < 60; ++k) {
            interp.calcInterp(T * k / 60, &s, &err);
            const double p = s.position;
            if (p <= lo || p >= hi) continue;
            double t = -1;
            ASSERT_EQ(interp.calcInvInterp(p, &t), 0) << k;
            SingleInterpOutput at;
            interp.calcInterp(t, &at, &err);
            // Closed-form cubic roots lose digits towards the end of the law,
            // where the last section meets the target as a triple root.
            EXPECT_NEAR(at.position, p, 2e-5) << k;
            ++found;
        }
        if (hi - lo > 1) { EXPECT_GT(found, 10); }
    }
}

TEST(OtgaRandomTest, UnreachableEndSpeedAndInconsistentStartAreErrors) {
    struct Case {
        const char* name;
        SingleMotionInput in;
        int result, error;
    };
    const Case cases[] = {
        // From rest 0 -> 150 needs (150/A + A/J) 150/2 = 18.75 at least; the
        // braking start leaves less, and a speed of -10 at the end of a
        // target ahead cannot be reached without passing it.
        {"end speed needs more room", request(0, 10, -200, 1, 150, V, A, J), otga_error::kEndSpeedUnreachable,
         otga_error::kEndSpeedUnreachable},
        // 190 + 300^2/(2 J) = 194.5 <= V, but 190 + 500^2/(2 J) = 202.5 > V.
        {"speed limit passed before the acceleration is off", request(0, 190, 500, 1000, 0, V, A, J), -6,
         otga_error::kStartBeyondLimits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OTGAPlanner planner;
        const Planned r = plan(planner, c.in);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.error, c.error);
    }
    OTGAPlanner planner;
    const Planned ok = plan(planner, request(0, 190, 300, 1000, 0, V, A, J));
    EXPECT_TRUE(tpltest::checkOnlinePlan(ok, request(0, 190, 300, 1000, 0, V, A, J)).valid);
}

TEST(OtgaRandomTest, PlanningAndInterpolationDoNotAllocate) {
    OTGAPlanner planner;
    OTGAInterruptInterp interp;
    SingleInterpOutput s;
    int err = 0;
    std::size_t allocations = 0;
    for (const NamedStart& c : kStarts) {
        brix::test::ThreadAllocScope scope;
        planner.reset();
        planner.setSingleMotionParam(c.in, 0);
        planner.execute();
        SingleMotionOutput out;
        SingleInterpInput ip;
        planner.getSingleMotionOutput(&out);
        planner.getSingleInterpParam(&ip);
        interp.setSingleInterpParam(ip, out, 0.001, 0);
        for (int k = 0; k < 50; ++k) interp.calcInterp(k * 0.01, &s, &err);
        double t;
        interp.calcInvInterp(c.in.p1, &t);
        allocations += scope.count();
    }
    EXPECT_EQ(allocations, 0u);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
