/*
 * Tests the single-axis interpolators directly: double-S, its OTGA and stop variants, polynomial
 * and PID tracking. The double-S tests plan a move, rebuild it as jerk pieces, and use the
 * integrated pieces as an independent reference for samples and inverse queries. An interpolator
 * is loaded with setSingleInterpParam; execute then advances it by one cycle, whereas calcInterp
 * evaluates a given time and lookAheadExecute a number of cycles ahead. The remaining tests cover
 * the states at and beyond the profile ends, resets, and allocation in the cycle calls.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "AllocCounter.h"
#include "ProfileIntegrator.h"
#include "tpl/law/AbstractPlanner.h"
#include "tpl/law/DoubleSInterp.h"
#include "tpl/law/OTGAInterp.h"
#include "tpl/law/OTGStopInterp.h"
#include "tpl/law/PIDInterp.h"
#include "tpl/law/PolyInterp.h"

namespace {

using namespace v::tpl;
using tpltest::JerkPiece;
using tpltest::KinState;

struct Planned {
    SingleMotionOutput out;
    SingleInterpInput ip;
};

// Uses EXPECT_EQ because a function that returns a value cannot contain an ASSERT. If planning
// fails, the test is marked as failed but the caller still receives the result.
Planned plan(double p0, double v0, double p1, double v1, double vmax = 100, double amax = 200,
             double jmax = 1000) {
    SingleMotionInput in;
    in.p0 = p0;
    in.v0 = v0;
    in.p1 = p1;
    in.v1 = v1;
    in.vmax = vmax;
    in.amax = amax;
    in.jmax = jmax;
    Planned r;
    EXPECT_EQ(AbstractPlanner::typeDoubleS(in, &r.out, &r.ip), 0);
    return r;
}

// Maps a time to the phase number the interpolator should report: 7 to 13 for the seven segments
// in order and 14 past the end. With segment ends at 0.2, 0.5, 0.7, 1.0, 1.2, 1.5 and 1.7, the
// time 0.6 gives 9.
int expectedPhase(const SingleMotionOutput& o, double tau) {
    const double* P = o.params;
    const double ends[7] = {P[DS_TJ1], P[DS_TA] - P[DS_TJ1], P[DS_TA], P[DS_TA] + P[DS_TV],
                            P[DS_T] - P[DS_TD] + P[DS_TJ2], P[DS_T] - P[DS_TJ2], P[DS_T]};
    // A time within 1e-6 of a boundary counts to the earlier segment, so T itself is still 13. A
    // segment of zero length, such as a missing cruise, is not picked, because the one before it
    // ends at the same time and matches first.
    for (int i = 0; i < 7; ++i)
        if (tau < ends[i] || std::fabs(tau - ends[i]) < 1e-6) return 7 + i;
    return 14;
}

TEST(DoubleSInterpTest, SamplesMatchTheIntegratedJerkProfile) {
    struct Case {
        double p0, v0, p1, v1;
    };
    const Case cases[] = {{0, 0, 100, 0}, {-5, 10, 45, 30}, {0, 30, 50, 10}, {3, 0, 4, 0}, {0, 0, 100, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p0 << " " << c.v0 << " " << c.p1 << " " << c.v1);
        const Planned pl = plan(c.p0, c.v0, c.p1, c.v1);
        JerkPiece pieces[7];
        // The jerk passed here has to equal the default jmax of plan, or the reference would
        // describe a different motion.
        tpltest::doubleSPieces(pl.out, 1000, pieces);
        DoubleSInterp interp;
        const double T = pl.out.params[DS_T];
        // k stays below ceil(T / 0.004), so the sampled times lie before the end of the profile
        // and completed must be false for each of them.
        const int n = static_cast<int>(std::ceil(T / 0.004));
        for (int k = 1; k < n; ++k) {
            // Reloading in every cycle must not restart the profile. The elapsed time checked
            // after the loop is still the sum of the n - 1 cycles.
            interp.setSingleInterpParam(pl.ip, pl.out, 0.004, 2);
            ASSERT_EQ(interp.execute(), 0);
            SingleInterpOutput s;
            interp.getSingleInterpOutput(&s);
            const KinState ref = tpltest::integrateTo(pieces, 7, {c.p0, c.v0, 0}, k * 0.004);
            EXPECT_NEAR(s.position, ref.p, 1e-9) << k;
            EXPECT_NEAR(s.velocity, ref.v, 1e-9) << k;
            EXPECT_NEAR(s.acceleration, ref.a, 1e-9) << k;
            EXPECT_EQ(s.phase, expectedPhase(pl.out, k * 0.004)) << k;
            EXPECT_FALSE(s.completed) << k;
            // The six-argument evaluation gives the same state.
            double p, v, a;
            bool done;
            EXPECT_EQ(interp.calcInterp(k * 0.004, p, v, a, done, 1.0), 0);
            EXPECT_NEAR(p, ref.p, 1e-9);
            EXPECT_NEAR(v, ref.v, 1e-9);
            EXPECT_NEAR(a, ref.a, 1e-9);
            // The last argument scales the speed: velocity by the factor and acceleration by its
            // square, so 0.5 gives 0.5 and 0.25. The time handed in is not scaled.
            EXPECT_EQ(interp.calcInterp(k * 0.004, p, v, a, done, 0.5), 0);
            EXPECT_NEAR(v, 0.5 * ref.v, 1e-9);
            EXPECT_NEAR(a, 0.25 * ref.a, 1e-9);
        }
        double passed = 0;
        interp.getSingleInterpPassedTime(&passed);
        EXPECT_NEAR(passed, (n - 1) * 0.004, 1e-12);
    }
}

TEST(DoubleSInterpTest, EndStates) {
    DoubleSInterp interp;
    SingleInterpOutput s;
    int err = 0;
    // Rest at the end: exactly at T and two cycles later.
    const Planned rest = plan(0, 0, 100, 0);
    const double T = rest.out.params[DS_T];
    interp.setSingleInterpParam(rest.ip, rest.out, 0.004, 0);
    // The boundary belongs to the profile: at T the phase is still 13 although completed is
    // already set. Only later times report 14.
    EXPECT_EQ(interp.calcInterp(T, &s, &err), 0);
    EXPECT_EQ(s.position, 100);
    EXPECT_EQ(s.velocity, 0);
    EXPECT_EQ(s.acceleration, 0);
    EXPECT_TRUE(s.completed);
    EXPECT_EQ(s.phase, 13);
    EXPECT_EQ(interp.calcInterp(T + 0.008, &s, &err), 0);
    EXPECT_EQ(s.position, 100);
    EXPECT_EQ(s.phase, 14);
    EXPECT_TRUE(s.completed);

    // Moving end: at most one cycle of travel at the end velocity.
    const Planned mov = plan(0, 0, 100, 50);
    const double Tm = mov.out.params[DS_T];
    interp.setSingleInterpParam(mov.ip, mov.out, 0.004, 0);
    // The query is 0.01 s past the end, two and a half cycles, but travel is held to one: 100 +
    // 0.004 * 50 = 100.2, not 100.5.
    EXPECT_EQ(interp.calcInterp(Tm + 0.01, &s, &err), 0);
    EXPECT_NEAR(s.position, 100 + 0.004 * 50, 1e-9);
    EXPECT_NEAR(s.velocity, 50, 1e-9);
    EXPECT_EQ(s.acceleration, 0);
    EXPECT_TRUE(s.completed);
    EXPECT_EQ(s.phase, 14);

    // Time 0 with t0 = 0 is the end state with its own code.
    EXPECT_EQ(interp.calcInterp(0.0, &s, &err), -1);
    EXPECT_EQ(err, interp_error::kDoubleSNoDuration);
    EXPECT_EQ(s.position, 100);
    EXPECT_EQ(s.velocity, 50);
    EXPECT_TRUE(s.completed);
    EXPECT_EQ(s.phase, 0);
    // Before the start: the position is left alone.
    s.position = 12345;
    EXPECT_EQ(interp.calcInterp(-0.1, &s, &err), 1);
    EXPECT_EQ(err, interp_error::kDoubleSBeforeStart);
    EXPECT_EQ(s.position, 12345);
    EXPECT_EQ(s.velocity, 0);
    EXPECT_TRUE(s.completed);
}

TEST(DoubleSInterpTest, NegativeVelocityMeansPastTheEnd) {
    // A profile whose deceleration overshoots (vlim too low for its Td)
    // produces a negative velocity late in the last phase.
    Planned pl = plan(0, 0, 100, 0);
    // Td and T grow by the same amount, so the deceleration still starts at T - Td and only lasts
    // longer.
    pl.out.params[DS_TD] += 0.1;
    pl.out.params[DS_T] += 0.1;
    DoubleSInterp interp;
    interp.setSingleInterpParam(pl.ip, pl.out, 0.004, 0);
    SingleInterpOutput s;
    int err = 0;
    ASSERT_EQ(interp.calcInterp(pl.out.params[DS_T] - 0.001, &s, &err), 0);
    EXPECT_EQ(s.position, 100);
    EXPECT_EQ(s.velocity, 0);
    EXPECT_EQ(s.acceleration, 0);
}

TEST(DoubleSInterpTest, InverseFindsTheTimeOfEveryPosition) {
    struct Case {
        double p0, v0, p1, v1;
    };
    // These moves run forward without reversing, so a position inside the range belongs to a
    // single time.
    const Case cases[] = {{0, 0, 100, 0}, {-5, 10, 45, 30}, {0, 30, 50, 10}, {0, 0, 100, 50}, {2, 0, 3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p0 << " " << c.v0 << " " << c.p1 << " " << c.v1);
        const Planned pl = plan(c.p0, c.v0, c.p1, c.v1);
        JerkPiece pieces[7];
        tpltest::doubleSPieces(pl.out, 1000, pieces);
        DoubleSInterp interp;
        interp.setSingleInterpParam(pl.ip, pl.out, 0.004, 0);
        const double T = pl.out.params[DS_T];
        // Both ends are left out, so the positions lie strictly inside the range that can be
        // inverted.
        for (int i = 1; i < 200; ++i) {
            const double t = T * i / 200.0;
            const KinState ref = tpltest::integrateTo(pieces, 7, {c.p0, c.v0, 0}, t);
            double back = -1;
            ASSERT_EQ(interp.calcInvInterp(ref.p, &back), 0) << t;
            // Compare in position: near a standstill the time is ill-conditioned.
            const KinState again = tpltest::integrateTo(pieces, 7, {c.p0, c.v0, 0}, back);
            EXPECT_NEAR(again.p, ref.p, 1e-9) << t;
            // A position error turns into a time error divided by the velocity. Above a velocity
            // of 1 the time error is no larger than the position error, so the time can be
            // compared directly.
            if (ref.v > 1) {
                EXPECT_NEAR(back, t, 1e-8) << t;
            }
        }
        // The 5 is there to show that a position outside the range does not leave the output
        // untouched but sets it to 0.
        double t = 5;
        EXPECT_EQ(interp.calcInvInterp(c.p0 - 0.01, &t), -1);
        EXPECT_EQ(t, 0);
        t = 5;
        EXPECT_EQ(interp.calcInvInterp(c.p1 + 0.01, &t), -1);
        EXPECT_EQ(t, 0);
        EXPECT_EQ(interp.calcInvInterp(c.p0, &t), 0);
        EXPECT_NEAR(t, 0, 1e-12);
    }
}

TEST(DoubleSInterpTest, LookAheadDoesNotAdvance) {
    const Planned pl = plan(0, 0, 100, 0);
    OTGAInterp interp;  // same evaluation as the double-S law
    EXPECT_EQ(interp.getSingleInterpType(), OTGA);
    interp.setSingleInterpParam(pl.ip, pl.out, 0.004, 0);
    for (int i = 0; i < 10; ++i) interp.execute();
    SingleInterpOutput now, ahead, direct;
    interp.getSingleInterpOutput(&now);
    int err = 0;
    // Ten cycles done plus 25 ahead is cycle 35, at 0.14 s.
    EXPECT_EQ(interp.lookAheadExecute(25, &ahead, &err), 0);
    EXPECT_EQ(interp.calcInterp(35 * 0.004, &direct, &err), 0);
    EXPECT_EQ(ahead.position, direct.position);
    SingleInterpOutput after;
    interp.getSingleInterpOutput(&after);
    EXPECT_EQ(after.position, now.position);
    double passed = 0;
    interp.getSingleInterpPassedTime(&passed);
    EXPECT_NEAR(passed, 0.04, 1e-12);
    // The time offset shifts execute and look-ahead alike.
    interp.setTimeOffset(0.1);
    // With zero cycles ahead, the 0.04 s already passed plus the offset of 0.1 s gives 0.14 s, the
    // same time as above.
    EXPECT_EQ(interp.lookAheadExecute(0, &ahead, &err), 0);
    EXPECT_EQ(interp.calcInterp(0.14, &direct, &err), 0);
    EXPECT_EQ(ahead.position, direct.position);
    // reset clears the offset as well as the elapsed time, so an offset that is still wanted must
    // be set again afterwards.
    interp.reset();
    EXPECT_EQ(interp.getTimeOffset(), 0);
    interp.getSingleInterpPassedTime(&passed);
    EXPECT_EQ(passed, 0);
}

TEST(DoubleSInterpTest, StopProfileResumesWhereTheAxisStands) {
    SingleMotionInput in;
    in.p0 = 10;
    in.v0 = 100;
    // The axis is still accelerating when the stop is planned, so the profile has to take over
    // position, velocity and acceleration without a jump. The checks at the first instant compare
    // all three.
    in.a0 = 150;
    in.p1 = 1000;
    in.vmax = 150;
    in.amax = 200;
    in.jmax = 1000;
    SingleMotionOutput out;
    SingleInterpInput ip;
    ASSERT_EQ(AbstractPlanner::type4SStopOTG(in, 1.0, &out, &ip), 0);
    OTGStopInterp interp;
    interp.setSingleInterpParam(ip, out, 0.004, 0);
    SingleInterpOutput s;
    int err = 0;
    // Time 1e-9 after "now" (t0 is added inside).
    ASSERT_EQ(interp.calcInterp(1e-9, &s, &err), 0);
    EXPECT_NEAR(s.position, 10, 1e-6);
    EXPECT_NEAR(s.velocity, 100, 1e-6);
    EXPECT_NEAR(s.acceleration, 150, 1e-5);
    ASSERT_EQ(interp.calcInterp(out.remain_time + 0.004, &s, &err), 0);
    // The end position is the one the planner wrote into the interpolator input, not the target of
    // 1000 in the request.
    EXPECT_EQ(s.position, ip.p1);
    EXPECT_EQ(s.velocity, 0);
    EXPECT_TRUE(s.completed);
}

TEST(PolyInterpTest, QuinticRestToRest) {
    // p(t) = 10 (10 s^3 - 15 s^4 + 6 s^5), T = 1.
    SingleMotionOutput prof;
    prof.type = POLY;
    // Entries 0 to 5 are the coefficients by power of time and entry 6 is the duration. The factor
    // 10 is multiplied in, so 10 * 10, 10 * -15 and 10 * 6 give 100, -150 and 60.
    prof.params[3] = 100;
    prof.params[4] = -150;
    prof.params[5] = 60;
    prof.params[6] = 1.0;
    SingleInterpInput ip;
    ip.p1 = 10;
    PolyInterp interp;
    interp.setSingleInterpParam(ip, prof, 0.004, 0);
    SingleInterpOutput s;
    // 125 cycles of 0.004 s reach the middle, 0.5 s. The velocity there is 10 * (30 * 0.25 - 60 *
    // 0.125 + 30 * 0.0625) = 18.75.
    for (int k = 1; k <= 125; ++k) interp.execute();
    interp.getSingleInterpOutput(&s);
    EXPECT_NEAR(s.position, 5, 1e-9);
    EXPECT_NEAR(s.velocity, 18.75, 1e-9);
    EXPECT_NEAR(s.acceleration, 0, 1e-9);
    EXPECT_FALSE(s.completed);
    // Cycle 260 is at 1.04 s, past the duration of 1 s, so the exact end position and zero
    // velocity are expected.
    for (int k = 126; k <= 260; ++k) interp.execute();
    interp.getSingleInterpOutput(&s);
    EXPECT_TRUE(s.completed);
    EXPECT_EQ(s.position, 10);
    EXPECT_EQ(s.velocity, 0);
    int err = 0;
    double t = 3;
    EXPECT_EQ(interp.calcInvInterp(5, &t), 0);
    EXPECT_EQ(interp.calcInterp(0.5, nullptr, &err), -1);
}

TEST(PolyInterpTest, LookAheadFreezesUntilZeroCycleQuery) {
    SingleMotionOutput prof;
    prof.type = POLY;
    prof.params[1] = 10;  // constant velocity 10 for 0.1 s
    prof.params[6] = 0.1;
    SingleInterpInput ip;
    ip.p1 = 1;
    ip.v1 = 10;
    PolyInterp interp;
    interp.setSingleInterpParam(ip, prof, 0.004, 0);
    interp.execute();
    SingleInterpOutput la;
    int err = 0;
    // From 0.004 s, 100 cycles ahead is 0.404 s, well past the 0.1 s duration, so look-ahead
    // reaches the end and from then on holds its sample.
    interp.lookAheadExecute(100, &la, &err);
    EXPECT_TRUE(la.completed);
    const double frozen = la.position;
    // Two cycles ahead would be 0.012 s, inside the profile, yet the held end sample is returned.
    interp.lookAheadExecute(2, &la, &err);
    EXPECT_TRUE(la.completed);
    EXPECT_EQ(la.position, frozen);
    // A query for zero cycles releases the hold and gives the present sample, 10 * 0.004 = 0.04.
    // The next query works normally again: 10 * 0.012 = 0.12.
    interp.lookAheadExecute(0, &la, &err);
    EXPECT_FALSE(la.completed);
    EXPECT_NEAR(la.position, 0.04, 1e-12);
    interp.lookAheadExecute(2, &la, &err);
    EXPECT_NEAR(la.position, 0.12, 1e-12);
    // Moving end: extrapolated past the end with the end acceleration (0).
    for (int k = 0; k < 30; ++k) interp.execute();
    SingleInterpOutput s;
    interp.getSingleInterpOutput(&s);
    EXPECT_TRUE(s.completed);
    EXPECT_EQ(s.velocity, 10);
}

TEST(PIDInterpTest, FirstCallSaturatesTowardTheTargetAndResetKeepsPosition) {
    PIDInterp interp;
    SingleInterpInput ip;
    ip.p0 = 10;
    ip.p1 = 10;
    // The limit is a quarter of a1. Even with start and target equal, the first call uses it in
    // full: velocity 100 * 0.004 = 0.4 and travel 0.4 * 0.004 = 0.0016.
    ip.a1 = 400;  // acceleration limit 100
    interp.setSingleInterpParam(ip, SingleMotionOutput(), 0.004, 0);
    EXPECT_EQ(interp.execute(), 0);
    SingleInterpOutput s;
    interp.getSingleInterpOutput(&s);
    EXPECT_NEAR(s.acceleration, 100, 1e-12);
    EXPECT_NEAR(s.velocity, 0.4, 1e-12);
    EXPECT_NEAR(s.position, 10 + 0.0016, 1e-12);
    EXPECT_TRUE(s.completed);
    // Track a target 50 away: the position converges.
    ip.p1 = 60;
    ip.a1 = 40000;
    // A new target is loaded without a reset, so tracking goes on from the current position. The
    // 2000 cycles leave 8 s to settle.
    interp.setSingleInterpParam(ip, SingleMotionOutput(), 0.004, 0);
    for (int k = 0; k < 2000; ++k) interp.execute();
    interp.getSingleInterpOutput(&s);
    EXPECT_NEAR(s.position, 60, 0.5);
    EXPECT_TRUE(s.completed);
    // reset leaves the last sample readable; the jump back to p0 = 10 shows only after the next
    // execute. With a limit of 10000 that first step covers at most 0.16, well inside the bound of
    // 1.0.
    interp.reset();
    SingleInterpOutput kept;
    interp.getSingleInterpOutput(&kept);
    EXPECT_EQ(kept.position, s.position);
    interp.execute();
    interp.getSingleInterpOutput(&s);
    // Restarted from the input's start position.
    EXPECT_LT(std::fabs(s.position - 10), 1.0);
    int err = 5;
    SingleInterpOutput la;
    EXPECT_EQ(interp.lookAheadExecute(3, &la, &err), 0);
}

TEST(InterpAllocationTest, CycleCallsAllocateNothing) {
    const Planned pl = plan(0, 0, 100, 0);
    DoubleSInterp ds;
    PolyInterp poly;
    PIDInterp pid;
    SingleMotionOutput prof;
    // Gives the polynomial a duration of 1 s. The same profile object is also passed to the PID
    // interpolator, which takes its target and limit from the input instead.
    prof.params[6] = 1;
    SingleInterpInput ip;
    ip.p1 = 5;
    ip.a1 = 400;
    // The interpolators are constructed before counting starts. Reloading, stepping, looking ahead
    // and the inverse query are inside the scope, as they are repeated in each cycle of the loop.
    brix::test::ThreadAllocScope scope;
    SingleInterpOutput la;
    int err;
    double t;
    for (int k = 0; k < 100; ++k) {
        ds.setSingleInterpParam(pl.ip, pl.out, 0.004, 0);
        ds.execute();
        ds.lookAheadExecute(5, &la, &err);
        ds.calcInvInterp(50, &t);
        poly.setSingleInterpParam(ip, prof, 0.004, 1);
        poly.execute();
        poly.lookAheadExecute(3, &la, &err);
        pid.setSingleInterpParam(ip, prof, 0.004, 2);
        pid.execute();
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
