/*
 * Tests the time-based blend planner on two levels: single solvers called directly with speeds,
 * limits, time and distance, and whole requests passed through reset, setSingleMotionParam and
 * execute. Published profiles are compared with hand-computed entries, and integrateBlend replays
 * several of them to see that they end at the requested position and velocity. The last test
 * repeats planning and solver calls while counting allocations.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "AllocCounter.h"
#include "MotionRequests.h"
#include "ProfileIntegrator.h"
#include "tpl/law/BlendTimePlanner.h"

namespace {

using namespace v::tpl;
using tpltest::JerkPiece;
using tpltest::KinState;

// The start acceleration is passed as 0; tests that need a ramp at either end set a0 or a1 on the
// returned request.
SingleMotionInput blendInput(double p0, double v0, double p1, double v1, double T, double vmax = 500,
                             double amax = 1000, double jmax = 10000) {
    return tpltest::request(p0, v0, 0, p1, v1, vmax, amax, jmax, T);
}

// Integrates the published nine-piece jerk sequence of a law-10 profile.
KinState integrateBlend(const SingleMotionOutput& o, KinState start) {
    const double* P = o.params;
    // The first and last pieces lie outside the seven-phase core, which runs from entry 1 to entry
    // 7. Entries 2, 4 and 6 carry no jerk, so acceleration stays constant there.
    const JerkPiece pieces[9] = {
        {P[BT_TS], P[BT_JS]}, {P[1], P[BT_J1]}, {P[2], 0},          {P[3], P[BT_J3]}, {P[4], 0},
        {P[5], P[BT_J5]},     {P[6], 0},        {P[7], P[BT_J7]}, {P[BT_TE], P[BT_JE]}};
    KinState s = start;
    for (const auto& pc : pieces) {
        s = tpltest::advance(s, pc.jerk, pc.duration);
        // Clearing the acceleration keeps a rounding rest of the first transition from growing
        // into a velocity error over the cruise. It also means the replay does not show whether
        // that transition really ended at 0.
        if (&pc == &pieces[3]) s.a = 0;  // phase 4 cruises at acceleration 0
    }
    return s;
}

TEST(BlendTimeSolverTest, RepresentativeSolverExample) {
    BlendTimePlanner bp;
    double J = 10000;
    // The distance fits a cruise at 120: 85 * 0.16733 = 14.223 for the rise, 120 * 0.61267 =
    // 73.520 for the cruise and 60 * 0.22 = 13.2 for the braking add up to 100.943.
    ASSERT_EQ(bp.speedType4TriTrap(50, 0, 500, 1000, J, 1, 100.9433798), 0);
    SingleMotionOutput o;
    bp.getSingleMotionOutput(&o);
    const double* P = o.params;
    // vc = 120: T1 = sqrt(70/10000); second transition 120 -> 0 at amax.
    EXPECT_NEAR(P[BT_VC], 120, 1e-5);
    EXPECT_NEAR(P[1], std::sqrt(0.007), 1e-7);
    EXPECT_NEAR(P[3], std::sqrt(0.007), 1e-7);
    EXPECT_EQ(P[2], 0);
    EXPECT_NEAR(P[4], 1 - 2 * std::sqrt(0.007) - 0.22, 1e-6);
    EXPECT_NEAR(P[5], 0.1, 1e-9);
    EXPECT_NEAR(P[6], 0.02, 1e-6);
    EXPECT_NEAR(P[7], 0.1, 1e-9);
    EXPECT_EQ(P[BT_J1], 10000);
    EXPECT_NEAR(P[BT_A2], 10000 * std::sqrt(0.007), 1e-3);
    EXPECT_EQ(P[BT_J5], -10000);
    EXPECT_EQ(P[BT_A6], -1000);
    const KinState end = integrateBlend(o, {0, 50, 0});
    EXPECT_NEAR(end.p, 100.9433798, 1e-5);
    EXPECT_NEAR(end.v, 0, 1e-6);

    BlendTimePlanner low;
    // The solvers take J by reference and may change it, so it is set again before the next call.
    J = 10000;
    // The same move needs a cruise at 120, so a velocity limit of 110 must make the solver refuse
    // it.
    EXPECT_EQ(low.speedType4TriTrap(50, 0, 110, 1000, J, 1, 100.9433798), -1);
    int err = 0;
    low.getSinglePlannerError(&err);
    EXPECT_EQ(err, 0x10204b2d);
}

TEST(BlendTimeSolverTest, SpeedTypeOneSolvers) {
    // v0 = v1 = 100, a = 1000, T = 2, D = 15: through standstill.
    BlendTimePlanner bp;
    double J = 10000;
    ASSERT_EQ(bp.speedType1TrapTrap(100, 100, 500, 1000, J, 2, 15), 0);
    // The jerk is raised from 10000 to 20000 and handed back through J. Each ramp between 100 and
    // 0 then takes three pieces of 0.05 and covers 50 * 0.15 = 7.5, together the distance of 15,
    // which leaves 2 - 0.3 = 1.7 at standstill.
    EXPECT_NEAR(J, 20000, 1e-9);
    SingleMotionOutput o;
    bp.getSingleMotionOutput(&o);
    for (int i : {1, 2, 3, 5, 6, 7}) EXPECT_NEAR(o.params[i], 0.05, 1e-12) << i;
    EXPECT_NEAR(o.params[4], 1.7, 1e-12);
    EXPECT_NEAR(o.params[BT_J1], -20000, 1e-9);
    EXPECT_NEAR(o.params[BT_A2], -1000, 1e-9);
    EXPECT_NEAR(o.params[BT_J5], 20000, 1e-9);
    EXPECT_NEAR(o.params[BT_A6], 1000, 1e-9);

    J = 10000;
    ASSERT_EQ(bp.speedType1TriTri(100, 100, 500, 1000, J, 2, 15), 0);
    bp.getSingleMotionOutput(&o);
    // x = 15/200 = 0.075, J = 100/x^2; the shape is TrapTrap, so relaxed.
    EXPECT_NEAR(o.params[BT_J1], -100 / (0.075 * 0.075), 1e-6);
    for (int i : {1, 3, 5, 7}) EXPECT_NEAR(o.params[i], 0.075, 1e-12) << i;
    // The peak is about 1333, above the amax of 1000 passed in, and the solver still accepts it.
    EXPECT_NEAR(o.params[BT_A2], -100 / 0.075, 1e-6);

    J = 10000;
    EXPECT_EQ(bp.speedType3TriTri(10, 20, 500, 1000, J, 1, 15), -1);
    int err = 0;
    bp.getSinglePlannerError(&err);
    EXPECT_EQ(err, 0x10104b2b);
}

TEST(BlendTimeSolverTest, RelaxedTimingTable) {
    BlendTimePlanner bp;
    struct Case {
        double v0, v1, vc, T, tau1, tau2;
        double J1, J2, T1, T5, T4;
    };
    // The first row changes no speed, so both transitions vanish and the cruise fills the whole
    // second despite nonzero tau values. In the second each jerk piece is half its tau: 100 /
    // 0.1^2 = 10000 and 100 / 0.2^2 = 2500, with 1 - 0.2 - 0.4 = 0.4 left to cruise. J2 is
    // expected positive although that transition slows down.
    const Case cases[] = {
        {10, 10, 10, 1, 0.2, 0.3, 0, 0, 0, 0, 1},
        {0, 0, 100, 1, 0.2, 0.4, 10000, 2500, 0.1, 0.2, 0.4},
    };
    for (const auto& c : cases) {
        double J1, J2, T1, T2, T3, T4, T5, T6, T7;
        EXPECT_EQ(bp.calcJmBasedOnTime(c.v0, c.v1, c.vc, c.T, c.tau1, c.tau2, J1, J2, T1, T2, T3, T4, T5, T6, T7), 0);
        EXPECT_NEAR(J1, c.J1, 1e-9);
        EXPECT_NEAR(J2, c.J2, 1e-9);
        EXPECT_NEAR(T1, c.T1, 1e-12);
        EXPECT_NEAR(T3, c.T1, 1e-12);
        EXPECT_NEAR(T5, c.T5, 1e-12);
        EXPECT_NEAR(T7, c.T5, 1e-12);
        EXPECT_NEAR(T4, c.T4, 1e-12);
        EXPECT_EQ(T2 + T6, 0);
    }
}

TEST(BlendTimePlannerTest, EarlyChecks) {
    struct Case {
        const char* name;
        SingleMotionInput in;
        int result, error;
    };
    SingleMotionInput noAcc = blendInput(0, 0, 100, 0, 1);
    noAcc.amax = 0;
    // The first three requests return the error code itself from execute, the last two return -1
    // and give the code only through getSinglePlannerError. The last one asks for 600 in one
    // second at a velocity limit of 500.
    const Case cases[] = {
        {"nothing to plan", blendInput(0, 0, 0.0005, 0, 1), 0x10104b3d, 0x10104b3d},
        {"same point moving", blendInput(0, 10, 0.0005, 10, 1), 0x10204b3b, 0x10204b3b},
        {"no acceleration", noAcc, 0x10204b3c, 0x10204b3c},
        {"no time", blendInput(0, 0, 100, 0, 0.0004), -1, 0x10204b34},
        {"too far", blendInput(0, 0, 600, 0, 1), -1, 0x10204b36},
    };
    for (const auto& c : cases) {
        // A new planner for each row keeps an earlier error from satisfying a later check.
        BlendTimePlanner bp;
        bp.reset();
        bp.setSingleMotionParam(c.in, 1);
        EXPECT_EQ(bp.execute(), c.result) << c.name;
        int err = 0;
        bp.getSinglePlannerError(&err);
        EXPECT_EQ(err, c.error) << c.name;
    }
}

TEST(BlendTimePlannerTest, OppositeVelocitiesUseTheCubicFallback) {
    BlendTimePlanner bp;
    bp.reset();
    bp.setSingleMotionParam(blendInput(0, 50, 30, -50, 1.2), 1);
    ASSERT_EQ(bp.execute(), 0);
    EXPECT_EQ(bp.getSpeedType(), BlendTimePlanner::SPEED_OPPOSITE_FALLBACK);
    SingleMotionOutput o;
    bp.getSingleMotionOutput(&o);
    const double* P = o.params;
    // The fallback splits T into sixths: four jerk pieces of 0.2 and a cruise of 0.4. With vc =
    // 37.5 the distances are 17.5 + 15 - 2.5 = 30, and the jerks follow as -12.5 / 0.04 = -312.5
    // and -87.5 / 0.04 = -2187.5.
    for (int i : {1, 3, 5, 7}) EXPECT_NEAR(P[i], 0.2, 1e-12);
    EXPECT_EQ(P[2] + P[6], 0);
    EXPECT_NEAR(P[4], 0.4, 1e-12);
    EXPECT_NEAR(P[BT_VC], 37.5, 1e-12);
    EXPECT_NEAR(P[BT_J1], -312.5, 1e-9);
    EXPECT_NEAR(P[BT_A2], -62.5, 1e-9);
    EXPECT_NEAR(P[BT_J5], -2187.5, 1e-9);
    EXPECT_NEAR(P[BT_A6], -437.5, 1e-9);
    EXPECT_NEAR(P[BT_TALL], 1.2, 1e-12);
    const KinState end = integrateBlend(o, {0, 50, 0});
    EXPECT_NEAR(end.p, 30, 1e-9);
    EXPECT_NEAR(end.v, -50, 1e-9);

    BlendTimePlanner axis0;
    axis0.reset();
    // The identical move, set with 0 instead of 1 as the second argument, must be refused rather
    // than use the fallback.
    axis0.setSingleMotionParam(blendInput(0, 50, 30, -50, 1.2), 0);
    EXPECT_EQ(axis0.execute(), -1);
    int err = 0;
    axis0.getSinglePlannerError(&err);
    EXPECT_EQ(err, 0x10204b3a);
}

TEST(BlendTimePlannerTest, ThroughStandstillPicksTheSoftestCandidateAndMirrors) {
    for (double sign : {1.0, -1.0}) {
        BlendTimePlanner bp;
        bp.reset();
        // Starting at 10 instead of 0 shows that mirroring flips the displacement and the
        // velocities but not the start position.
        bp.setSingleMotionParam(blendInput(10, sign * 100, 10 + sign * 15, sign * 100, 2), 1);
        ASSERT_EQ(bp.execute(), 0) << sign;
        EXPECT_EQ(bp.getSpeedType(), BlendTimePlanner::SPEED_THROUGH_STANDSTILL);
        SingleMotionOutput o;
        bp.getSingleMotionOutput(&o);
        EXPECT_EQ(o.type, BLEND_TIME);
        EXPECT_EQ(o.remain_time, 2);
        EXPECT_NEAR(o.params[BT_TALL], 2, 1e-12);
        // This is the triangular candidate with a jerk of about 17778, chosen over the trapezoidal
        // one with 20000 that is read back below.
        EXPECT_NEAR(o.params[BT_J1], -sign * 100 / (0.075 * 0.075), 1e-6);
        EXPECT_NEAR(o.params[1], 0.075, 1e-12);
        EXPECT_NEAR(o.params[4], 1.7, 1e-12);
        for (int i = 19; i < 30; ++i) EXPECT_EQ(o.params[i], 0.0);
        SingleMotionOutput trapTrap;
        bool valid = false;
        // Candidates stay readable after execute and carry the sign of the real motion, not that
        // of a mirrored calculation.
        bp.getCandidate(BlendTimePlanner::TRAP_TRAP, &trapTrap, &valid);
        EXPECT_TRUE(valid);
        EXPECT_NEAR(trapTrap.params[BT_J1], -sign * 20000, 1e-6);
        const KinState end = integrateBlend(o, {10, sign * 100, 0});
        EXPECT_NEAR(end.p, 10 + sign * 15, 1e-9);
        EXPECT_NEAR(end.v, sign * 100, 1e-9);
    }
}

TEST(BlendTimePlannerTest, ProfilesMeetTimeAndDistance) {
    struct Case {
        double v0, a0, D, v1, a1, T;
    };
    // Rest to rest both ways, speed changes, ramps at either end.
    const Case cases[] = {
        {0, 0, 50, 0, 0, 1},      {0, 0, -50, 0, 0, 1},   {50, 0, 100.9433798, 0, 0, 1},
        {100, 0, 150, 200, 0, 1}, {200, 0, 150, 100, 0, 1}, {100, 0, 80, 100, 0, 1},
        {100, 300, 120, 50, 0, 1}, {100, 0, 120, 50, -200, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v0 << " " << c.a0 << " " << c.D << " " << c.v1 << " " << c.a1);
        BlendTimePlanner bp;
        bp.reset();
        SingleMotionInput in = blendInput(5, c.v0, 5 + c.D, c.v1, c.T);
        // Both accelerations are set before the request is handed over, so the planner sees the
        // ramps at either end.
        in.a0 = c.a0;
        in.a1 = c.a1;
        bp.setSingleMotionParam(in, 1);
        ASSERT_EQ(bp.execute(), 0);
        SingleMotionOutput o;
        bp.getSingleMotionOutput(&o);
        // The replay would accept durations of any sum, so the nine pieces are added up separately
        // and must fill T. The core phases are also checked for negative durations, which could
        // otherwise cancel out in the sum.
        double total = o.params[BT_TS] + o.params[BT_TE];
        for (int i = 1; i <= 7; ++i) {
            EXPECT_GE(o.params[i], -1e-12) << i;
            total += o.params[i];
        }
        EXPECT_NEAR(total, c.T, 1e-6);
        const KinState end = integrateBlend(o, {5, c.v0, c.a0});
        EXPECT_NEAR(end.p, 5 + c.D, 2e-5);
        EXPECT_NEAR(end.v, c.v1, 1e-5);
        EXPECT_NEAR(end.a, c.a1, 1e-5);
    }
}

TEST(BlendTimePlannerTest, SmallAccelerationsCountAsZero) {
    BlendTimePlanner bp;
    bp.reset();
    SingleMotionInput in = blendInput(0, 0, 50, 0, 1);
    // An acceleration of 5 against an amax of 1000 must produce no leading ramp, and the stored
    // request must read back with a0 = 0, so later users start from the same state as the plan.
    in.a0 = 5;
    bp.setSingleMotionParam(in, 1);
    ASSERT_EQ(bp.execute(), 0);
    SingleMotionOutput o;
    bp.getSingleMotionOutput(&o);
    EXPECT_EQ(o.params[BT_TS], 0);
    SingleInterpInput ip;
    bp.getSingleInterpParam(&ip);
    EXPECT_EQ(ip.a0, 0);
    EXPECT_EQ(ip.p1, 50);
}

TEST(BlendTimePlannerTest, PlanningAllocatesNothingOnEverySpeedType) {
    struct Case {
        double v0, D, v1;
        BlendTimePlanner::SpeedType type;
    };
    // T = 1 s, vmax 500, amax 1000, jmax 10000. Type 1 needs D at most the two
    // stop ramps; types 2-4 put the mean speed D/T below, between and above v0, v1.
    const Case cases[] = {
        {50, 5, 50, BlendTimePlanner::SPEED_THROUGH_STANDSTILL},
        {100, 80, 100, BlendTimePlanner::SPEED_BELOW_BOTH},
        {100, 150, 200, BlendTimePlanner::SPEED_BETWEEN},
        {100, 130, 100, BlendTimePlanner::SPEED_ABOVE_BOTH},
        {200, 150, 100, BlendTimePlanner::SPEED_BETWEEN},
    };
    // One planner serves all rows and rounds, so the test also covers planning again after a reset
    // with state left by another speed type.
    BlendTimePlanner bp;
    for (const auto& c : cases) {
        double J = 10000;
        BlendTimePlanner::SpeedType type = BlendTimePlanner::SPEED_NONE;
        // In the first row each stop ramp from 50 covers 50 * sqrt(0.005), about 3.54. Two of them
        // exceed the distance of 5, hence the standstill type.
        bp.speedTypeDecisionTree(c.v0, c.v1, 500, 1000, 1, c.D, J, type);
        EXPECT_EQ(type, c.type) << c.v0 << " " << c.D << " " << c.v1;
    }
    using Solver = int (BlendTimePlanner::*)(double, double, double, double, double&, double, double);
    const Solver solvers[] = {
        &BlendTimePlanner::speedType2TrapTrap, &BlendTimePlanner::speedType2TriTrap,
        &BlendTimePlanner::speedType2TrapTri,  &BlendTimePlanner::speedType2TriTri,
        &BlendTimePlanner::speedType3TrapTrap, &BlendTimePlanner::speedType3TriTrap,
        &BlendTimePlanner::speedType3TrapTri,  &BlendTimePlanner::speedType3TriTri,
        &BlendTimePlanner::speedType4TrapTrap, &BlendTimePlanner::speedType4TriTrap,
        &BlendTimePlanner::speedType4TrapTri,  &BlendTimePlanner::speedType4TriTri,
    };
    int planned = 0;
    // The scope opens after the tables are built, and the loop counts successes instead of
    // asserting them, so the measured work is the planner's and the request helper's.
    brix::test::ThreadAllocScope scope;
    for (int round = 0; round < 3; ++round) {
        for (const auto& c : cases) {
            bp.reset();
            bp.setSingleMotionParam(blendInput(0, c.v0, c.D, c.v1, 1), 1);
            planned += bp.execute() == 0 ? 1 : 0;
            // Every quadratic, quartic and quintic solver, whether or not its
            // shape fits the case.
            for (Solver s : solvers) {
                // A new J for each call keeps one solver's adjusted jerk from becoming the next
                // one's input. The results are ignored because many shapes do not fit the row.
                double J = 10000;
                (bp.*s)(c.v0, c.v1, 500, 1000, J, 1, c.D);
            }
        }
    }
    EXPECT_EQ(scope.count(), 0u);
    // Three rounds of five rows must all succeed; otherwise an early exit could pass the
    // allocation check without planning anything.
    EXPECT_EQ(planned, 15);
}

}  // namespace
