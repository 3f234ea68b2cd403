/*
 * Checks the single-axis motion laws from planning through interpolation. Most tests build a
 * request, run it through a planner, and hand the resulting profile and interpolation input to the
 * matching interpolator. The sampled states are then compared with a separate jerk integration or
 * with numbers worked by hand. Interpolators are driven in two ways: cyclically, where execute
 * moves an elapsed time on by the cycle set with the parameters, and directly, where calcInterp
 * evaluates a given time. The last tests run several laws side by side in one composed
 * interpolator and count heap allocations.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "AllocCounter.h"
#include "MotionRequests.h"
#include "ProfileIntegrator.h"
#include "tpl/law/BlendTimeInterp.h"
#include "tpl/law/BlendTimePlanner.h"
#include "tpl/law/ConstVeloInterp.h"
#include "tpl/law/CubicInterp.h"
#include "tpl/law/CubicPlanner.h"
#include "tpl/law/DecelerateSingleInterp.h"
#include "tpl/law/DecelerateSinglePlanner.h"
#include "tpl/law/DoubleSInterp.h"
#include "tpl/law/DoubleSPlanner.h"
#include "tpl/law/InterpCompose.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::tpl;
using tpltest::JerkPiece;
using tpltest::KinState;
using tpltest::Planned;
using tpltest::plan;
using tpltest::request;

// Evaluates a plan at one time with a 4 ms cycle. The reset comes first, so one interpolator can
// serve many times and plans, but any elapsed time it had gathered is lost. A caller that passes
// no err gets no sign of a failed evaluation.
template <class Interp>
SingleInterpOutput sampleAt(Interp& ip, const Planned& pl, double t, int* err = nullptr) {
    ip.reset();
    ip.setSingleInterpParam(pl.interp, pl.out, 0.004, 0);
    SingleInterpOutput o;
    int e = 0;
    ip.calcInterp(t, &o, &e);
    if (err != nullptr) *err = e;
    return o;
}

// ---------------------------------------------------------------- double-S

TEST(DoubleSPlannerTest, LongMoveMatchesHandDerivedProfile) {
    // Rest to rest over 100 with vmax 100, amax 200, jmax 1000: amax is reached,
    // Tj = 0.2, Ta = Td = 0.2 + 100/200 = 0.7, Tv = 100/100 - 0.7 = 0.3.
    DoubleSPlanner p;
    const Planned r = plan(p, request(10, 0, 0, 110, 0, 100, 200, 1000));
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.error, 0);
    const double* P = r.out.params;
    const double expected[10] = {0, 0.2, 0.7, 0.3, 0.2, 0.7, 1.7, 100, 200, -200};
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(P[i], expected[i], 1e-9) << i;
    EXPECT_NEAR(r.out.remain_time, 1.7, 1e-9);
    EXPECT_EQ(r.out.type, DOUBLE_S);
    JerkPiece pieces[7];
    tpltest::doubleSPieces(r.out, 1000, pieces);
    // The time 10.0 lies far beyond the 1.7 s profile; the integration stops after the last piece,
    // so this yields the end state. The distance adds up as 35 accelerating, 30 cruising and 35
    // braking.
    const KinState end = tpltest::integrateTo(pieces, 7, {10, 0, 0}, 10.0);
    EXPECT_NEAR(end.p, 110, 1e-9);
    EXPECT_NEAR(end.v, 0, 1e-9);
}

TEST(DoubleSPlannerTest, RequestChecksAndCodes) {
    // vmax 100, amax 200, jmax 1000 throughout unless the case changes them.
    struct Case {
        const char* name;
        SingleMotionInput in;
        int code;
    };
    // Boundaries are tested from both sides. At a held speed, an end of 5 - 5e-8 is inside the
    // 1e-7 band and counts as no distance, while 5 - 2e-7 is outside it and counts as backwards.
    const Case cases[] = {
        {"start a hair above vmax", request(0, 100.0005, 0, 50, 0, 100, 200, 1000), 0},
        {"start 0.002 above vmax", request(0, 100.002, 0, 50, 0, 100, 200, 1000), 0x10204110},
        {"backwards", request(0, 0, 0, -1, 0, 100, 200, 1000), 0x10204110},
        {"negative end speed", request(0, 0, 0, 10, -1, 100, 200, 1000), 0x10204110},
        {"no jerk", request(0, 0, 0, 10, 0, 100, 200, 0), 0x10204110},
        // 0 -> 10 needs Tj* = 0.1 < 0.2 = amax/jmax, so at least 0.1 * 10 = 1.0.
        {"too short, triangular", request(0, 0, 0, 0.5, 10, 100, 200, 1000), 0x10204120},
        // 0 -> 100 needs (100/200 + 0.2) * 100 / 2 = 35.
        {"too short, trapezoidal", request(0, 0, 0, 20, 100, 100, 200, 1000), 0x10204121},
        {"just long enough", request(0, 0, 0, 35, 100, 100, 200, 1000), 0},
        {"zero motion", request(5, 0, 0, 5, 0, 100, 200, 1000), 0x10104130},
        {"no distance at a held speed", request(5, 50, 0, 5, 50, 100, 200, 1000), 0x10104130},
        // This law decides its boundaries within 1e-7.
        {"a hair backwards at a held speed", request(5, 50, 0, 5 - 5e-8, 50, 100, 200, 1000), 0x10104130},
        {"backwards beyond the band", request(5, 50, 0, 5 - 2e-7, 50, 100, 200, 1000), 0x10204110},
        {"no distance for a speed change", request(5, 0, 0, 5, 10, 100, 200, 1000), 0x10204120},
        {"short by less than the band", request(0, 0, 0, 35 - 5e-8, 100, 100, 200, 1000), 0},
        {"short beyond the band", request(0, 0, 0, 35 - 2e-7, 100, 100, 200, 1000), 0x10204121},
        // 0 -> 10 needs 10 * sqrt(10/1000) = 1; the one-part profile then
        // finds (h^2 jmax - 10^2 * 10) jmax = -0.1 and has no solution.
        {"triangular, short by less than the band", request(0, 0, 0, 1 - 5e-8, 10, 100, 200, 1000), 0x10204126},
    };
    for (const auto& c : cases) {
        // A new planner for each case keeps records of an earlier plan out of the checks below.
        DoubleSPlanner p;
        const Planned r = plan(p, c.in);
        EXPECT_EQ(r.result, c.code) << c.name;
        // The code must arrive twice, as the return value and through the error getter.
        EXPECT_EQ(r.error, c.code) << c.name;
        if (c.code == 0x10204110) {
            // Slots 7 to 9 carry the speed and acceleration limits in a good plan. This refusal
            // leaves them at zero too, whereas the zero-motion result still fills them in.
            for (int i = 1; i <= 9; ++i) EXPECT_EQ(r.out.params[i], 0) << c.name << " " << i;
        }
    }
}

TEST(DoubleSPlannerTest, PlansWithinTheBandReachTheEndState) {
    // Requests 5e-8 short of a boundary are planned; the profile must still
    // arrive at the end position and velocity.
    struct Case {
        const char* name;
        SingleMotionInput in;
    };
    const Case cases[] = {
        {"trapezoidal change", request(0, 0, 0, 35 - 5e-8, 100, 100, 200, 1000)},
        // 20 -> 100 needs (80/200 + 0.2) * 120 / 2 = 36.
        {"trapezoidal change from a speed", request(0, 20, 0, 36 - 5e-8, 100, 100, 200, 1000)},
    };
    for (const auto& c : cases) {
        DoubleSPlanner p;
        const Planned r = plan(p, c.in);
        ASSERT_EQ(r.result, 0) << c.name;
        JerkPiece pieces[7];
        tpltest::doubleSPieces(r.out, 1000, pieces);
        // The tolerance of 1e-6 is wider than the 5e-8 the request falls short by, so a profile
        // that covers the full 35 still passes.
        const KinState end = tpltest::integrateTo(pieces, 7, {c.in.p0, c.in.v0, 0}, 10.0);
        EXPECT_NEAR(end.p, c.in.p1, 1e-6) << c.name;
        EXPECT_NEAR(end.v, c.in.v1, 1e-6) << c.name;
        EXPECT_NEAR(end.a, 0, 1e-6) << c.name;
    }
}

TEST(DoubleSPlannerTest, EndVelocityWithin1e6OfTheLimitGetsNoBrakingRamp) {
    // Rest up to vmax 100 over 100 (amax 200, jmax 1000): Ta = 0.2 + 100/200.
    // ve = 100 - dv; a change of at least 1e-6 brakes in a triangle of
    // Tj2 = sqrt(dv/jmax), a smaller one not at all.
    struct Case {
        double dv;
        double Tj2;
    };
    // The two middle rows sit on either side of the 1e-6 threshold. For dv = 1.5e-6 the ramp is
    // sqrt(1.5e-6 / 1000), about 3.9e-5 s.
    const Case cases[] = {{5e-7, 0}, {9.9e-7, 0}, {1.5e-6, std::sqrt(1.5e-9)}, {2e-6, std::sqrt(2e-9)}};
    for (const auto& c : cases) {
        DoubleSPlanner p;
        const Planned r = plan(p, request(0, 0, 0, 100, 100 - c.dv, 100, 200, 1000));
        ASSERT_EQ(r.result, 0) << c.dv;
        // The braking triangle has two equal jerk ramps and no constant part between them.
        const double Td = 2 * c.Tj2;
        EXPECT_NEAR(r.out.params[DS_TA], 0.7, 1e-12) << c.dv;
        EXPECT_NEAR(r.out.params[DS_TJ2], c.Tj2, 1e-10) << c.dv;
        EXPECT_NEAR(r.out.params[DS_TD], Td, 1e-10) << c.dv;
        // Cruise time is the distance left over, divided by vmax: (100 - 0.7 * 100 / 2 - Td * (100
        // + ve) / 2) / 100. Without braking this is 0.65.
        EXPECT_NEAR(r.out.params[DS_TV], 1.0 - 0.35 - Td / 2 * (1 + (100 - c.dv) / 100), 1e-10) << c.dv;
        EXPECT_NEAR(r.out.params[DS_T], 0.7 + r.out.params[DS_TV] + Td, 1e-12) << c.dv;
        // The interpolator still receives the requested end speed, even in the rows where the
        // profile itself finishes at 100.
        EXPECT_EQ(r.interp.v1, 100 - c.dv) << c.dv;
    }
}

TEST(DoubleSPlannerTest, StartAboveLimitPlansWithTheStartSpeed) {
    DoubleSPlanner p;
    const Planned r = plan(p, request(0, 100.0005, 0, 50, 0, 100, 200, 1000));
    ASSERT_EQ(r.result, 0);
    // The limit is raised to the start speed instead of slowing down to 100 first, which is why no
    // acceleration part remains.
    EXPECT_NEAR(r.out.params[DS_VLIM], 100.0005, 1e-9);
    EXPECT_EQ(r.out.params[DS_TA], 0);
}

TEST(DoubleSPlannerTest, EndSpeedAboveLimitIsClampedForTheInterpolator) {
    DoubleSPlanner p;
    const Planned r = plan(p, request(0, 0, 0, 100, 100.0005, 100, 200, 1000));
    ASSERT_EQ(r.result, 0);
    // Unlike a start speed above the limit, which raises the limit, an end speed within the
    // tolerance is cut back to vmax.
    EXPECT_EQ(r.interp.v1, 100);
    // Accelerates to vmax and stays there: Ta = 0.7, no deceleration part.
    EXPECT_NEAR(r.out.params[DS_TD], 0, 1e-12);
    // Accelerating covers 0.7 * 100 / 2 = 35, so 65 remain at speed 100, or 0.65 s.
    EXPECT_NEAR(r.out.params[DS_TV], 100.0 / 100 - 0.35, 1e-9);
}

TEST(DoubleSPlannerTest, ZeroMotionHoldsThePosition) {
    DoubleSPlanner p;
    const Planned r = plan(p, request(5, 0, 0, 5, 0, 100, 200, 1000));
    // Zero motion is reported through a nonzero code, yet the plan stays usable: the limits are
    // filled in and all times are zero.
    EXPECT_EQ(r.error, 0x10104130);
    EXPECT_EQ(r.out.remain_time, 0);
    EXPECT_EQ(r.out.params[DS_VLIM], 100);
    EXPECT_EQ(r.out.params[DS_ALIM_A], 200);
    EXPECT_EQ(r.out.params[DS_ALIM_D], -200);
    for (int i = 0; i <= DS_T; ++i) EXPECT_EQ(r.out.params[i], 0) << i;
    // Interpolated anyway, the axis stays where it is.
    DoubleSInterp ip;
    ip.setSingleInterpParam(r.interp, r.out, 0.004, 0);
    // Several cycles are run because a profile of zero length must hold its position on later
    // calls as well as on the first.
    for (int k = 0; k < 3; ++k) ip.execute();
    SingleInterpOutput o;
    ip.getSingleInterpOutput(&o);
    EXPECT_EQ(o.position, 5);
    EXPECT_EQ(o.velocity, 0);
}

TEST(DoubleSPlannerTest, CruiseAtTheLimitWithoutRamps) {
    // Start and end at vmax: nothing to accelerate or brake, Tv = h / v0.
    DoubleSPlanner p;
    const Planned r = plan(p, request(0, 50, 0, 2, 50, 50, 200, 1000));
    ASSERT_EQ(r.result, 0);
    const double* P = r.out.params;
    // Two units at speed 50 take 0.04 s, and this cruise is the whole profile.
    EXPECT_NEAR(P[DS_TV], 2.0 / 50, 1e-12);
    EXPECT_EQ(P[DS_TA], 0);
    EXPECT_EQ(P[DS_TD], 0);
    EXPECT_NEAR(r.out.remain_time, 0.04, 1e-12);
}

TEST(DoubleSPlannerTest, ResetKeepsTheLawType) {
    DoubleSPlanner p;
    MotionPlannerType t = AUTO_OR_NONE;
    p.getSinglePlannerType(&t);
    EXPECT_EQ(t, DOUBLE_S);
    plan(p, request(0, 0, 0, 100, 0, 100, 200, 1000));
    // The reset clears the planned times, here a total of 1.7 s, but the type must survive because
    // it names the law and not the last plan.
    p.reset();
    SingleMotionOutput o;
    p.getSingleMotionOutput(&o);
    EXPECT_EQ(o.type, DOUBLE_S);
    EXPECT_EQ(o.params[DS_T], 0);
}

// ------------------------------------------------------ decelerate-single

struct StopCase {
    const char* name;
    // Both states are given in the axis' own direction, so a mirrored row differs from its twin in
    // the signs of v0 and a0 alone.
    double v0, a0, amax, jmax;
    // Hand-derived: case, direction, and the jerk pieces in the direction of
    // motion starting from (|v0|, signed acceleration along the motion).
    int stopCase;
    // True for the rows that start with a negative speed. The pieces are written along the motion,
    // so expected position change, velocity and acceleration are multiplied by -1 for these rows.
    bool negative;
    // Equals the sum of the piece durations; the first row gives 0.05 + 0.2 + 0.30625 + 0.2 =
    // 0.75625.
    double tStop;
    // A stop from case 1 uses up to four pieces: remove the acceleration, ramp up the braking,
    // hold it, release it. Case 2 starts out braking and needs no first step. Unused pieces have
    // zero duration, which the integration passes through without changing the state.
    JerkPiece pieces[4];
};

// vmax 100 for all; the pieces come from the stop relations worked by hand.
const StopCase kStops[] = {
    // v0 100, a0 50, j 1000: tFirst 0.05, vMid = 100 + 2500/2000 = 101.25,
    // sqrt(j vMid) = 318.2 > 200 -> f = 200, tRamp 0.2, tPeak = 101.25/200 - 0.2.
    {"accelerating, trapezoid", 100, 50, 200, 1000, 1, false, 0.75625,
     {{0.05, -1000}, {0.2, -1000}, {0.30625, 0}, {0.2, 1000}}},
    {"accelerating, mirrored", -100, -50, 200, 1000, 1, true, 0.75625,
     {{0.05, -1000}, {0.2, -1000}, {0.30625, 0}, {0.2, 1000}}},
    // v0 10, a0 0: sqrt(1000 * 10) = 100 <= 200: triangle of 0.1 + 0.1.
    {"cruising, triangle", 10, 0, 200, 1000, 1, false, 0.2, {{0, -1000}, {0.1, -1000}, {0, 0}, {0.1, 1000}}},
    // v0 100, a0 -50: f = sqrt((200000 + 2500)/2) > 200 -> 200,
    // tPeak = (100 - (80000 - 2500)/2000)/200, tFirst = (200 - 50)/1000.
    {"braking, trapezoid", 100, -50, 200, 1000, 2, false, 0.15 + 0.30625 + 0.2,
     {{0.15, -1000}, {0.30625, 0}, {0.2, 1000}, {0, 0}}},
    {"braking, mirrored", -100, 50, 200, 1000, 2, true, 0.15 + 0.30625 + 0.2,
     {{0.15, -1000}, {0.30625, 0}, {0.2, 1000}, {0, 0}}},
    // Braking at 300 beyond amax 200: the peak is never below the braking
    // already present, f = 300 (sqrt(145000) > 300), no ramp-up,
    // tPeak = (100 - (180000 - 90000)/2000)/300 = 55/300, ramp 0.3.
    {"braking harder than amax", 100, -300, 200, 1000, 2, false, 55.0 / 300 + 0.3,
     {{0, -1000}, {55.0 / 300, 0}, {0.3, 1000}, {0, 0}}},
    // v0 1, a0 -100: 100^2/2000 = 5 > 1 -> jerk 100^2/(2*1) = 5000, ramp 0.02.
    {"speed runs out first", 1, -100, 200, 1000, 2, false, 0.02, {{0.02, 5000}, {0, 0}, {0, 0}, {0, 0}}},
};

TEST(DecelerateSingleTest, PlannedCasesMatchHandDerivedTimes) {
    for (const auto& c : kStops) {
        DecelerateSinglePlanner p;
        // The end position of 0 has no influence on the expected stop, which follows from the
        // start speed, the start acceleration and the limits.
        const Planned r = plan(p, request(20, c.v0, c.a0, 0, 0, 100, c.amax, c.jmax));
        EXPECT_EQ(r.result, 0) << c.name;
        EXPECT_EQ(r.error, 0) << c.name;
        const double* P = r.out.params;
        EXPECT_EQ(P[DEC_CASE], c.stopCase) << c.name;
        EXPECT_EQ(P[DEC_NEGATIVE] != 0, c.negative) << c.name;
        EXPECT_EQ(P[DEC_STOPPED], 0) << c.name;
        // The stop time is kept in the parameter block. Because remain_time stays 0 for this law,
        // the duration has to be read from this slot.
        EXPECT_NEAR(P[DEC_T_STOP], c.tStop, 1e-12) << c.name;
        EXPECT_EQ(r.out.type, DECELERATE_SINGLE);
        EXPECT_EQ(r.out.remain_time, 0) << c.name;  // the law leaves it alone
        // The interpolation input carries the request as mirrored.
        EXPECT_EQ(r.interp.v0, std::fabs(c.v0)) << c.name;
        // Taking the magnitude drops whether the axis was speeding up or braking: a start at 100
        // with +50 and one with -50 both carry 50 here. DEC_CASE is what tells them apart, with 1
        // for the first and 2 for the second.
        EXPECT_EQ(r.interp.a0, std::fabs(c.a0)) << c.name;
    }
}

TEST(DecelerateSingleTest, MirroredRequestIsRewritten) {
    DecelerateSinglePlanner p;
    SingleMotionInput in = request(20, -100, -50, 0, 0, 100, 200, 1000);
    // The argument is changed in place, so a caller that needs the signed request must keep its
    // own copy. The case and the direction flag are already set after this call, without execute.
    p.initCond(in);
    EXPECT_EQ(in.v0, 100);
    EXPECT_EQ(in.a0, 50);
    SingleMotionOutput o;
    p.getSingleMotionOutput(&o);
    EXPECT_EQ(o.params[DEC_CASE], 1);
    EXPECT_EQ(o.params[DEC_NEGATIVE], 1);
}

TEST(DecelerateSingleTest, InterpolationFollowsTheJerkPieces) {
    for (const auto& c : kStops) {
        DecelerateSinglePlanner p;
        const Planned r = plan(p, request(20, c.v0, c.a0, 0, 0, 100, c.amax, c.jmax));
        const double sign = c.negative ? -1.0 : 1.0;
        // Start state along the motion: braking starts carry -|a0|.
        const KinState start{0, std::fabs(c.v0), c.stopCase == 2 ? -std::fabs(c.a0) : std::fabs(c.a0)};
        DecelerateSingleInterp ip;
        // The loop ends 2e-6 before the stop because the samples inside must not be completed yet.
        // The step of 0.0173 gives 44 samples on the first row, but just two, at 0.001 and 0.0183,
        // on the 0.02 s row.
        for (double t = 0.001; t < c.tStop - 2e-6; t += 0.0173) {
            const KinState ref = tpltest::integrateTo(c.pieces, 4, start, t);
            int err = -1;
            const SingleInterpOutput o = sampleAt(ip, r, t, &err);
            EXPECT_EQ(err, 0);
            // The reference starts at position 0 and runs along the motion, so the start position
            // 20 is added and the direction applied here.
            EXPECT_NEAR(o.position, 20 + sign * ref.p, 1e-9) << c.name << " t=" << t;
            EXPECT_NEAR(o.velocity, sign * ref.v, 1e-9) << c.name << " t=" << t;
            EXPECT_NEAR(o.acceleration, sign * ref.a, 1e-9) << c.name << " t=" << t;
            EXPECT_FALSE(o.completed);
            EXPECT_GE(o.phase, 1);
            EXPECT_LE(o.phase, 4);
        }
        // From the stop time on: at rest where the last piece ends.
        const KinState end = tpltest::integrateTo(c.pieces, 4, start, 10);
        // The hand-written pieces must themselves come to rest before their end position is used
        // as a reference. For the triangle row, 10 falls to 0 over 0.2 s and covers 1 unit, which
        // puts the stop at 21.
        EXPECT_NEAR(end.v, 0, 1e-9) << c.name;
        EXPECT_NEAR(end.a, 0, 1e-9) << c.name;
        // The stop time itself already counts as completed, and half a second later the axis must
        // not have moved.
        for (double t : {c.tStop, c.tStop + 0.5}) {
            const SingleInterpOutput o = sampleAt(ip, r, t);
            EXPECT_TRUE(o.completed) << c.name;
            EXPECT_EQ(o.phase, 14);
            EXPECT_EQ(o.velocity, 0);
            EXPECT_EQ(o.acceleration, 0);
            EXPECT_NEAR(o.position, 20 + sign * end.p, 1e-9) << c.name;
        }
    }
}

TEST(DecelerateSingleTest, CyclesEndAtRestAndStayThere) {
    DecelerateSinglePlanner p;
    const Planned r = plan(p, request(20, -100, -50, 0, 0, 100, 200, 1000));
    DecelerateSingleInterp ip;
    ip.setSingleInterpParam(r.interp, r.out, 0.004, 0);
    SingleInterpOutput o, last;
    double prev = 20;
    // 400 cycles of 4 ms make 1.6 s, about twice the stop time of 0.75625 s, so the loop covers
    // both the braking and the standstill after it.
    for (int k = 0; k < 400; ++k) {
        // The same parameters are loaded again before every cycle. This must not restart the
        // elapsed time; otherwise each execute would evaluate 0.004 s and the stop would never
        // complete.
        ip.setSingleInterpParam(r.interp, r.out, 0.004, 0);
        ip.execute();
        ip.getSingleInterpOutput(&o);
        EXPECT_LE(o.position, prev + 1e-12);  // moves only in its own (negative) direction
        prev = o.position;
    }
    int err = -1;
    ip.getSingleInterpError(&err);
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(o.completed);
    EXPECT_EQ(o.velocity, 0);
    last = o;
    // One more cycle after completion must give exactly the same position, so the comparison has
    // no tolerance.
    ip.execute();
    ip.getSingleInterpOutput(&o);
    EXPECT_EQ(o.position, last.position);
    EXPECT_EQ(o.velocity, 0);
}

TEST(DecelerateSingleTest, RestAndUnusableLimitsHoldTheStart) {
    struct Case {
        const char* name;
        SingleMotionInput in;
    };
    // None of these requests is reported as an error. A plan that holds the start position is
    // recognised by DEC_STOPPED being 1, whatever the reason, and the start speed of 50 does not
    // show up in the output.
    const Case cases[] = {
        {"at rest", request(7, 0.0005, -0.0005, 0, 0, 100, 200, 1000)},
        {"negative vmax", request(7, 50, 0, 0, 0, -1, 200, 1000)},
        {"negative amax", request(7, 50, 0, 0, 0, 100, -1, 1000)},
        {"jerk below 1", request(7, 50, 0, 0, 0, 100, 200, 0.5)},
        {"nothing to brake with", request(7, 50, 0, 0, 0, 100, 0, 1000)},
    };
    for (const auto& c : cases) {
        DecelerateSinglePlanner p;
        const Planned r = plan(p, c.in);
        EXPECT_EQ(r.result, 0) << c.name;
        EXPECT_EQ(r.error, 0) << c.name;
        EXPECT_EQ(r.out.params[DEC_STOPPED], 1) << c.name;
        // A held plan has no times at all, from the first ramp to the stop time.
        for (int i = DEC_T_FIRST; i <= DEC_T_STOP; ++i) EXPECT_EQ(r.out.params[i], 0) << c.name;
        DecelerateSingleInterp ip;
        // Time 0 is included because a held plan is completed from its first evaluation, not after
        // a cycle.
        for (double t : {0.0, 0.004, 1.0}) {
            int err = -1;
            const SingleInterpOutput o = sampleAt(ip, r, t, &err);
            EXPECT_EQ(err, 0);
            EXPECT_EQ(o.position, 7) << c.name;
            EXPECT_EQ(o.velocity, 0);
            EXPECT_TRUE(o.completed);
            EXPECT_EQ(o.phase, 14);
        }
    }
}

TEST(DecelerateSingleTest, PooledPlannerForgetsTheLastPlan) {
    // The law's reset keeps the records: the next plan must still be whole.
    DecelerateSinglePlanner p;
    // This plan is a case 2 stop of 0.65625 s, so values left over from it would show in the case
    // 1 plan that follows.
    plan(p, request(0, 100, -50, 0, 0, 100, 200, 1000));
    const Planned r = plan(p, request(0, 10, 0, 0, 0, 100, 200, 1000));
    EXPECT_EQ(r.out.params[DEC_CASE], 1);
    EXPECT_EQ(r.out.params[DEC_NEGATIVE], 0);
    // sqrt(1000 * 10) = 100 stays below amax 200, so the stop is two ramps of 100 / 1000 = 0.1 s.
    EXPECT_NEAR(r.out.params[DEC_T_STOP], 0.2, 1e-12);
    const Planned rest = plan(p, request(0, 0, 0, 0, 0, 100, 200, 1000));
    EXPECT_EQ(rest.out.params[DEC_STOPPED], 1);
    // A held plan must also clear the 0.2 s left by the plan before it, since nothing is reset in
    // between.
    EXPECT_EQ(rest.out.params[DEC_T_STOP], 0);
}

TEST(DecelerateSingleTest, InterpolationErrors) {
    DecelerateSinglePlanner p;
    const Planned r = plan(p, request(20, -100, -50, 0, 0, 100, 200, 1000));
    DecelerateSingleInterp ip;
    int err = 0;
    // A time before the start is an error, but the output is still filled with the start state.
    // The interpolation input holds the mirrored values 100 and 50, so the direction must be
    // applied again to report -100 and -50.
    SingleInterpOutput o = sampleAt(ip, r, -0.01, &err);
    EXPECT_EQ(err, 0x10204712);
    EXPECT_EQ(o.phase, 0);
    EXPECT_FALSE(o.completed);
    // The true start state, in the axis' own direction.
    EXPECT_EQ(o.position, 20);
    EXPECT_EQ(o.velocity, -100);
    EXPECT_EQ(o.acceleration, -50);

    Planned broken = r;
    // Three is neither of the two stop cases. The output then looks like a finished stop, with
    // completed set and phase 14, so the error code is what reveals the failure.
    broken.out.params[DEC_CASE] = 3;
    o = sampleAt(ip, broken, 0.1, &err);
    EXPECT_EQ(err, 0x10204720);
    EXPECT_TRUE(o.completed);
    EXPECT_EQ(o.phase, 14);
    EXPECT_EQ(o.position, 0);
}

TEST(DecelerateSingleTest, LookAheadDoesNotAdvance) {
    DecelerateSinglePlanner p;
    const Planned r = plan(p, request(0, 100, 0, 0, 0, 100, 200, 1000));
    DecelerateSingleInterp ip;
    ip.setSingleInterpParam(r.interp, r.out, 0.004, 0);
    for (int k = 0; k < 10; ++k) ip.execute();
    SingleInterpOutput ahead, now;
    int err = -1;
    ip.lookAheadExecute(5, &ahead, &err);
    EXPECT_EQ(err, 0);
    // Ten cycles have passed and five more are looked at: 15 * 0.004 = 0.06. The look-ahead result
    // is already stored when sampleAt resets this interpolator.
    EXPECT_NEAR(ahead.position, sampleAt(ip, r, 0.06).position, 1e-12);
    double t = 0;
    DecelerateSingleInterp other;
    other.setSingleInterpParam(r.interp, r.out, 0.004, 0);
    for (int k = 0; k < 10; ++k) other.execute();
    other.getSingleInterpPassedTime(&t);
    EXPECT_NEAR(t, 0.04, 1e-12);
    other.getSingleInterpOutput(&now);
    EXPECT_NEAR(now.position, sampleAt(ip, r, 0.04).position, 1e-12);
}

// ------------------------------------------------------------------ cubic

TEST(CubicLawTest, CoefficientsAndShortDuration) {
    struct Case {
        double p0, v0, p1, v1, T;
        double c2, c3, duration;
    };
    // c2 = 3h/T^2 - 2v0/T - v1/T, c3 = -2h/T^3 + (v0 + v1)/T^2, by hand.
    const Case cases[] = {
        {0, 0, 10, 0, 1, 30, -20, 1},
        {5, 2, 9, 4, 2, 3 * 4.0 / 4 - 2.0 - 2.0, -2 * 4.0 / 8 + 6.0 / 4, 2},
        {0, 0, 1, 0, 0, 3 / 1e-6, -2 / 1e-9, 0.001},  // T = 0 is planned over 0.001 s
    };
    // The second row by numbers: h = 4 and T = 2 give c2 = 3 - 2 - 2 = -1 and c3 = -1 + 1.5 = 0.5.
    // At the end, 5 + 4 - 4 + 4 = 9 and the speed is 2 - 4 + 6 = 4.
    for (const auto& c : cases) {
        CubicPlanner p;
        // A cubic has four coefficients, which both positions and both speeds use up. The
        // accelerations 0.5 and 0.25 therefore do not enter the profile and are just passed on to
        // the interpolation input.
        SingleMotionInput in = request(c.p0, c.v0, 0.5, c.p1, c.v1, 0, 0, 0, c.T);
        in.a1 = 0.25;
        const Planned r = plan(p, in);
        EXPECT_EQ(r.result, 0);
        const double* P = r.out.params;
        EXPECT_EQ(P[CUBIC_C0], c.p0);
        EXPECT_EQ(P[CUBIC_C1], c.v0);
        // The tolerance is relative because the coefficients of the table reach from 0.5 to 2e9.
        EXPECT_NEAR(P[CUBIC_C2], c.c2, 1e-9 * std::fabs(c.c2) + 1e-12);
        EXPECT_NEAR(P[CUBIC_C3], c.c3, 1e-9 * std::fabs(c.c3) + 1e-12);
        EXPECT_EQ(P[CUBIC_T_START], 0);
        EXPECT_EQ(P[CUBIC_DURATION], c.duration);
        EXPECT_EQ(r.out.type, CUBIC);
        EXPECT_EQ(r.interp.a0, 0.5);
        EXPECT_EQ(r.interp.a1, 0.25);
        // The polynomial meets both ends.
        CubicInterp ip;
        // Sampled at the planned duration and not at the requested T, which is 0 in the last row.
        const SingleInterpOutput end = sampleAt(ip, r, c.duration);
        EXPECT_NEAR(end.position, c.p1, 1e-9);
        // Looser than the position check: in the 0.001 s row the end speed is the difference of
        // two terms of 6000 each.
        EXPECT_NEAR(end.velocity, c.v1, 1e-6);
    }
}

TEST(CubicLawTest, CompletedOneCycleBeforeTheEnd) {
    CubicPlanner p;
    const Planned r = plan(p, request(0, 0, 0, 10, 0, 0, 0, 0, 0.098));
    CubicInterp ip;
    ip.setSingleInterpParam(r.interp, r.out, 0.004, 0);
    SingleInterpOutput o;
    // The duration of 0.098 is deliberately not a multiple of the 4 ms cycle, so no cycle lands on
    // the end.
    for (int k = 1; k <= 24; ++k) {
        ip.execute();
        ip.getSingleInterpOutput(&o);
        // Cycle 24 is at 0.096; the next step, 0.100, would pass 0.098.
        EXPECT_EQ(o.completed, k == 24) << k;
        EXPECT_EQ(o.phase, k == 24 ? 14 : 0) << k;
    }
    const double s = 0.096;
    // The state reported together with completed is still short of the target, at about 9.988
    // instead of 10.
    EXPECT_NEAR(o.position, 10 * (3 * s * s / (0.098 * 0.098) - 2 * s * s * s / (0.098 * 0.098 * 0.098)), 1e-9);
    // Unclamped beyond the end, and no error recorded.
    ip.execute();
    // This cycle evaluates 0.104 s. The cubic has turned back by then and gives about 9.88, so
    // completed is the signal to stop calling.
    ip.execute();
    ip.getSingleInterpOutput(&o);
    EXPECT_GT(std::fabs(o.position - 10), 1e-6);
    int err = -1;
    ip.getSingleInterpError(&err);
    EXPECT_EQ(err, 0);
    // No look-ahead for this law.
    SingleInterpOutput ahead;
    // The call below returns 0 although it computes nothing, so this marker is what shows that the
    // output was left alone.
    ahead.position = 99;
    EXPECT_EQ(ip.lookAheadExecute(3, &ahead, &err), 0);
    EXPECT_EQ(ahead.position, 99);
}

TEST(CubicLawTest, EvaluatedFromTheProfileStartTime) {
    // Hand-worked cubic from (2, 1) to (5, 0) over 2 s, started 0.5 s into
    // the motion: c2 = 3*3/4 - 2*1/2 = 1.25, c3 = -2*3/8 + 1/4 = -0.5.
    SingleMotionOutput prof;
    prof.type = CUBIC;
    prof.params[CUBIC_C0] = 2;
    prof.params[CUBIC_C1] = 1;
    prof.params[CUBIC_C2] = 1.25;
    prof.params[CUBIC_C3] = -0.5;
    // The coefficients count from this time: an evaluation at 1.5 uses tau = 1 and gives 2 + 1 +
    // 1.25 - 0.5 = 3.75.
    prof.params[CUBIC_T_START] = 0.5;
    prof.params[CUBIC_DURATION] = 2;
    struct Case {
        const char* name;
        double t;
        double p, v, a;
        // Set as soon as tau plus one cycle is greater than the duration of 2: a tau of 1.9962
        // sets it, and 1.996 does not.
        bool completed;
    };
    const Case cases[] = {
        {"at the start time", 0.5, 2, 1, 2.5, false},
        {"one second in", 1.5, 2 + 1 + 1.25 - 0.5, 1 + 2.5 - 1.5, 2.5 - 3, false},
        // tau + cycle = 2 exactly: the next step lands on the end, not past it.
        {"one cycle before the end", 2.496, 2 + 1.996 + 1.25 * 1.996 * 1.996 - 0.5 * 1.996 * 1.996 * 1.996,
         1 + 2.5 * 1.996 - 1.5 * 1.996 * 1.996, 2.5 - 3 * 1.996, false},
        {"next step would pass the end", 2.4962, 2 + 1.9962 + 1.25 * 1.9962 * 1.9962 - 0.5 * 1.9962 * 1.9962 * 1.9962,
         1 + 2.5 * 1.9962 - 1.5 * 1.9962 * 1.9962, 2.5 - 3 * 1.9962, true},
        {"at the end", 2.5, 5, 0, 2.5 - 6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CubicInterp ip;
        // An empty interpolation input is enough because this law takes its whole state from the
        // coefficients.
        ip.setSingleInterpParam(SingleInterpInput{}, prof, 0.004, 0);
        SingleInterpOutput o;
        int err = -1;
        EXPECT_EQ(ip.calcInterp(c.t, &o, &err), 0);
        EXPECT_NEAR(o.position, c.p, 1e-12);
        EXPECT_NEAR(o.velocity, c.v, 1e-12);
        // The speed ends at 0 but the acceleration does not: 2 c2 + 6 c3 tau = 2.5 - 6 = -3.5 at
        // tau = 2.
        EXPECT_NEAR(o.acceleration, c.a, 1e-12);
        EXPECT_EQ(o.completed, c.completed);
        EXPECT_EQ(o.phase, c.completed ? 14 : 0);
    }
}

// --------------------------------------------------------- constant velocity

TEST(ConstVeloInterpTest, ExecuteEvaluatesOneCycleWithoutAdvancing) {
    SingleInterpInput in;
    in.p0 = 3;
    in.v0 = 25;
    SingleMotionOutput prof;
    prof.type = CONST_VELO;
    ConstVeloInterp ip;
    ip.setSingleInterpParam(in, prof, 0.004, 0);
    SingleInterpOutput a, b;
    ip.execute();
    ip.getSingleInterpOutput(&a);
    // The second call must repeat the first result of 3 + 25 * 0.004 = 3.1. This law does not add
    // up elapsed time, so the caller has to move the start position on.
    ip.execute();
    ip.getSingleInterpOutput(&b);
    EXPECT_DOUBLE_EQ(a.position, 3.1);
    EXPECT_EQ(b.position, a.position);
    EXPECT_EQ(b.velocity, 25);
    EXPECT_EQ(b.acceleration, 0);
    EXPECT_FALSE(b.completed);
    EXPECT_EQ(b.phase, 0);
    double t = -1;
    ip.getSingleInterpPassedTime(&t);
    EXPECT_EQ(t, 0);
    SingleInterpOutput ahead;
    ahead.phase = 5;
    int err = -1;
    ip.lookAheadExecute(4, &ahead, &err);
    // Four cycles ahead are counted from the start position, although execute has already run
    // twice.
    EXPECT_DOUBLE_EQ(ahead.position, 3 + 25 * 0.016);
    EXPECT_EQ(ahead.phase, 5);  // never touched
    EXPECT_EQ(err, 0);
}

// ------------------------------------------------------------- blend time

SingleMotionInput blendRequest(double p0, double v0, double a0, double p1, double v1, double a1, double T) {
    // All blend moves share vmax 500, amax 1000 and jmax 10000 and differ in their boundary states
    // and the fixed duration T.
    return request(p0, v0, a0, p1, v1, 500, 1000, 10000, T, a1);
}

// Rebuilds the motion from the planned durations and jerks, beginning at the interpolation input's
// start state. The nine pieces are a start ramp, seven inner phases and an end ramp; inner phases
// 2, 4 and 6 hold the acceleration and so have no jerk. Since the numbers come from the plan,
// agreement proves the interpolation and not the plan itself.
KinState blendReference(const Planned& r, double t) {
    const double* P = r.out.params;
    const JerkPiece pieces[9] = {{P[BT_TS], P[BT_JS]}, {P[1], P[BT_J1]}, {P[2], 0},         {P[3], P[BT_J3]},
                                 {P[4], 0},            {P[5], P[BT_J5]}, {P[6], 0},         {P[7], P[BT_J7]},
                                 {P[BT_TE], P[BT_JE]}};
    return tpltest::integrateTo(pieces, 9, {r.interp.p0, r.interp.v0, r.interp.a0}, t);
}

TEST(BlendTimeInterpTest, FollowsPlannedProfilesToTheEndState) {
    struct Case {
        const char* name;
        SingleMotionInput in;
    };
    const Case cases[] = {
        {"opposite speeds (cubic fallback)", blendRequest(0, 50, 0, 30, -50, 0, 1.2)},
        {"rest to rest", blendRequest(0, 0, 0, 100, 0, 0, 1.0)},
        {"backwards", blendRequest(0, 0, 0, -100, 0, 0, 1.0)},
        {"with start and end ramps", blendRequest(0, 100, 400, 150, 100, -300, 1.5)},
    };
    for (const auto& c : cases) {
        BlendTimePlanner p;
        const Planned r = plan(p, c.in);
        ASSERT_EQ(r.result, 0) << c.name;
        const double T = r.out.params[BT_TALL];
        EXPECT_NEAR(T, c.in.T, 1e-9) << c.name;
        BlendTimeInterp ip;
        // The uneven step spreads the samples over the phases without following the cycle, and
        // each must be reported as unfinished.
        for (double t = 0.003; t < T; t += 0.0371) {
            const KinState ref = blendReference(r, t);
            int err = -1;
            const SingleInterpOutput o = sampleAt(ip, r, t, &err);
            EXPECT_EQ(err, 0);
            EXPECT_NEAR(o.position, ref.p, 1e-9) << c.name << " t=" << t;
            EXPECT_NEAR(o.velocity, ref.v, 1e-9) << c.name << " t=" << t;
            EXPECT_NEAR(o.acceleration, ref.a, 1e-9) << c.name << " t=" << t;
            EXPECT_FALSE(o.completed);
            EXPECT_GE(o.phase, 1);
            EXPECT_LE(o.phase, 9);
        }
        const SingleInterpOutput end = sampleAt(ip, r, T);
        EXPECT_TRUE(end.completed) << c.name;
        // The end is compared with the request and not with the rebuilt reference, so this also
        // checks that the planner met its target.
        EXPECT_NEAR(end.position, c.in.p1, 1e-6) << c.name;
        EXPECT_NEAR(end.velocity, c.in.v1, 1e-6) << c.name;
        EXPECT_NEAR(end.acceleration, c.in.a1, 1e-6) << c.name;
    }
}

TEST(BlendTimeInterpTest, PhaseBoundaryBelongsToTheEarlierPhase) {
    // Fallback profile: T1 = T3 = T5 = T7 = 0.2, T2 = T6 = 0, T4 = 0.4.
    BlendTimePlanner p;
    const Planned r = plan(p, blendRequest(0, 50, 0, 30, -50, 0, 1.2));
    ASSERT_EQ(r.result, 0);
    BlendTimeInterp ip;
    // Phase numbers run one ahead of the T indices because phase 1 is the start ramp, which is
    // empty here. T1 is therefore phase 2, and since T2 is empty as well, phase 4 follows it
    // directly.
    EXPECT_EQ(sampleAt(ip, r, 0.2).phase, 2);
    EXPECT_EQ(sampleAt(ip, r, 0.2 + 5e-7).phase, 2);
    EXPECT_EQ(sampleAt(ip, r, 0.2 + 2e-6).phase, 4);
    // The inner phases up to T4 end at 0.2 + 0.2 + 0.4 = 0.8, which still belongs to T4 and so to
    // phase 5.
    EXPECT_EQ(sampleAt(ip, r, 0.8).phase, 5);
    // 5e-7 into the next phase is still evaluated with phase 2's jerk.
    const double t = 0.2 + 5e-7;
    const double j1 = r.out.params[BT_J1];
    const SingleInterpOutput o = sampleAt(ip, r, t);
    // The start acceleration is 0 and the start ramp is empty, so the acceleration is simply jerk
    // times time for as long as phase 2 applies.
    EXPECT_NEAR(o.acceleration, j1 * t, 1e-12);
}

TEST(BlendTimeInterpTest, EmptyEarlyAndLateEvaluations) {
    // A hand-made profile with only an end ramp: 0.1 s at jerk 100 from rest.
    SingleInterpInput in;
    in.p1 = 1000;  // not used while the profile has a duration
    SingleMotionOutput prof;
    prof.type = BLEND_TIME;
    prof.params[BT_TE] = 0.1;
    prof.params[BT_JE] = 100;
    prof.params[BT_TALL] = 0.1;
    BlendTimeInterp ip;
    ip.setSingleInterpParam(in, prof, 0.004, 0);
    SingleInterpOutput o;
    int err = 0;
    // Beyond the end: end state (p 1/60, v 0.5, a 10) runs on with a = 10.
    EXPECT_EQ(ip.calcInterp(0.2, &o, &err), 0);
    // The end state is carried on for another 0.1 s at constant acceleration: 1/60 + 0.05 + 0.05.
    // The position is not held at the end.
    EXPECT_NEAR(o.position, 100 * 0.001 / 6 + 0.5 * 0.1 + 10 * 0.01 / 2, 1e-12);
    EXPECT_NEAR(o.velocity, 1.5, 1e-12);
    EXPECT_NEAR(o.acceleration, 10, 1e-12);
    EXPECT_TRUE(o.completed);
    EXPECT_EQ(o.phase, 14);
    // This close to the end the move already counts as completed while phase 9 is still reported,
    // so the flag and phase 14 do not always come together.
    ip.calcInterp(0.1 - 5e-8, &o, &err);
    EXPECT_TRUE(o.completed);
    EXPECT_EQ(o.phase, 9);
    ip.calcInterp(0.1 - 1e-5, &o, &err);
    EXPECT_FALSE(o.completed);

    struct Early {
        double t;
        int code;
    };
    // Times before the start and times at the start have separate codes, and 5e-13 still counts as
    // the start. This law's first usable evaluation therefore lies after time 0.
    for (const Early e : {Early{-0.01, 0x10204b12}, Early{0.0, 0x10204b13}, Early{5e-13, 0x10204b13}}) {
        in.p0 = 4;
        in.v0 = 2;
        ip.setSingleInterpParam(in, prof, 0.004, 0);
        // The failed call returns -1 but fills the output with the start state and sets completed,
        // so completed alone does not mean that the target was reached.
        EXPECT_EQ(ip.calcInterp(e.t, &o, &err), -1);
        EXPECT_EQ(err, e.code);
        EXPECT_EQ(o.position, 4);
        EXPECT_EQ(o.velocity, 2);
        EXPECT_TRUE(o.completed);
        EXPECT_EQ(o.phase, 0);
    }

    // Total time 0: the end state, completed, at every call.
    SingleMotionOutput empty;
    empty.type = BLEND_TIME;
    in.p1 = 12;
    // The end values differ from the start state 4 and 2 set above, so the checks can tell which
    // end of the move is reported.
    in.v1 = 3;
    in.a1 = 1;
    ip.setSingleInterpParam(in, empty, 0.004, 0);
    for (int k = 0; k < 3; ++k) {
        ip.execute();
        ip.getSingleInterpOutput(&o);
        EXPECT_EQ(o.position, 12);
        EXPECT_EQ(o.velocity, 3);
        EXPECT_EQ(o.acceleration, 1);
        EXPECT_TRUE(o.completed);
    }
}

TEST(BlendTimeInterpTest, CallsThatNeverEnterAPhase) {
    // Start (4, 2, 0.5), end (12, 3, 1); the rows that enter no phase report
    // the start state, completed.
    SingleInterpInput in;
    in.p0 = 4;
    in.v0 = 2;
    in.a0 = 0.5;
    in.p1 = 12;
    in.v1 = 3;
    in.a1 = 1;
    enum Call { CALC, EXECUTE, LOOK_AHEAD };
    struct Case {
        const char* name;
        double duration;  // of the end ramp; the total is always 0.5
        double cycle;
        Call call;
        double t;  // evaluation time, or cycles ahead
        int result, err;
    };
    // The first row succeeds even though no phase can be entered. Without a cycle time, execute
    // stays at time 0 and gets the code for an evaluation at the start; three cycles back is
    // -0.012 s and gets the code for a time before it.
    const Case cases[] = {
        {"total set, every phase empty", 0, 0.004, CALC, 0.1, 0, 0},
        {"execute without a cycle", 0.5, 0, EXECUTE, 0, -1, 0x10204b13},
        {"look-ahead before the start", 0.5, 0.004, LOOK_AHEAD, -3, -1, 0x10204b12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SingleMotionOutput prof;
        prof.type = BLEND_TIME;
        prof.params[BT_TE] = c.duration;
        prof.params[BT_JE] = 100;
        prof.params[BT_TALL] = 0.5;
        BlendTimeInterp ip;
        ip.setSingleInterpParam(in, prof, c.cycle, 0);
        SingleInterpOutput o;
        // The phase and the error start with values that no row expects, so a field that is not
        // written fails its check.
        o.phase = 7;
        int err = 99;
        int result = 0;
        switch (c.call) {
            case CALC:
                result = ip.calcInterp(c.t, &o, &err);
                break;
            case EXECUTE:
                result = ip.execute();
                // execute returns just the result, so state and error are fetched through the
                // getters; the other two calls write them through the pointers.
                ip.getSingleInterpOutput(&o);
                ip.getSingleInterpError(&err);
                break;
            case LOOK_AHEAD:
                result = ip.lookAheadExecute(static_cast<int>(c.t), &o, &err);
                break;
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(o.position, 4);
        EXPECT_EQ(o.velocity, 2);
        EXPECT_EQ(o.acceleration, 0.5);
        EXPECT_TRUE(o.completed);
        EXPECT_EQ(o.phase, 0);
    }
}

TEST(BlendTimeInterpTest, ExecuteAndLookAheadShareTheTimeBase) {
    BlendTimePlanner p;
    const Planned r = plan(p, blendRequest(0, 0, 0, 100, 0, 0, 1.0));
    BlendTimeInterp ip;
    ip.setSingleInterpParam(r.interp, r.out, 0.004, 0);
    for (int k = 0; k < 25; ++k) ip.execute();
    SingleInterpOutput now, ahead;
    ip.getSingleInterpOutput(&now);
    EXPECT_NEAR(now.position, blendReference(r, 0.1).p, 1e-9);
    int err = -1;
    ip.lookAheadExecute(25, &ahead, &err);
    EXPECT_EQ(err, 0);
    // 25 cycles done plus 25 ahead make 50 * 0.004 = 0.2 s.
    EXPECT_NEAR(ahead.position, blendReference(r, 0.2).p, 1e-9);
    double t = 0;
    ip.getSingleInterpPassedTime(&t);
    // Read after the look-ahead, the elapsed time is still 25 * 0.004, so looking ahead did not
    // move it.
    EXPECT_NEAR(t, 0.1, 1e-12);
}

// ------------------------------------------------------------ composition

TEST(SingleAxisLawTest, InterpComposeServesEveryLaw) {
    // One axis per law of this file; each must follow its lone interpolator.
    MotionOutputParams outs;
    InterpInputParams ins;
    outs.axis_count = 4;
    DecelerateSinglePlanner dec;
    CubicPlanner cub;
    BlendTimePlanner bt;
    const Planned pd = plan(dec, request(0, 100, 0, 0, 0, 100, 200, 1000));
    const Planned pc = plan(cub, request(0, 0, 0, 10, 0, 0, 0, 0, 1));
    const Planned pb = plan(bt, blendRequest(0, 0, 0, 100, 0, 0, 1.0));
    const Planned* planned[3] = {&pd, &pc, &pb};
    for (int i = 0; i < 3; ++i) {
        // Profile and interpolation input are matched by index, so both must go into the same axis
        // slot.
        outs.output[i] = planned[i]->out;
        ins.input[i] = planned[i]->interp;
    }
    // Constant velocity needs no planner here: the type in the output and a start position and
    // speed in the input are enough.
    outs.output[3].type = CONST_VELO;
    ins.input[3].p0 = 1;
    ins.input[3].v0 = 10;

    InterpCompose ic(20);
    ic.setInterpParams(ins, outs, 0.004, kNoLeadAxis, SYN_INDEPENDENT);
    const int types[4] = {DECELERATE_SINGLE, CUBIC, BLEND_TIME, CONST_VELO};
    for (int i = 0; i < 4; ++i) {
        // ASSERT ends the test on a null pointer, which the next line would otherwise dereference.
        ASSERT_NE(ic.activeInterp(i), nullptr) << i;
        EXPECT_EQ(ic.activeInterp(i)->getSingleInterpType(), types[i]);
    }
    // Twenty cycles bring the timed laws to 20 * 0.004 = 0.08 s, the time at which the lone
    // interpolators are sampled below.
    for (int k = 0; k < 20; ++k) ic.execute();
    SingleInterpOutput o;
    DecelerateSingleInterp d;
    CubicInterp c;
    BlendTimeInterp b;
    ic.getMotionPlannerInterpOut(0u, &o);
    EXPECT_NEAR(o.position, sampleAt(d, pd, 0.08).position, 1e-12);
    ic.getMotionPlannerInterpOut(1u, &o);
    EXPECT_NEAR(o.position, sampleAt(c, pc, 0.08).position, 1e-12);
    ic.getMotionPlannerInterpOut(2u, &o);
    EXPECT_NEAR(o.position, sampleAt(b, pb, 0.08).position, 1e-12);
    ic.getMotionPlannerInterpOut(3u, &o);
    // After twenty cycles this axis is still one cycle from its start, 1 + 10 * 0.004, because the
    // law does not accumulate time.
    EXPECT_NEAR(o.position, 1.04, 1e-12);

    // The cubic law has no look-ahead: its entry stays untouched.
    InterpOutputParams ahead;
    ahead.output[1].position = 77;
    ic.lookAheadExecute(5, &ahead);
    EXPECT_EQ(ahead.output[1].position, 77);
    // Five cycles beyond the 0.08 s already run is 0.1 s.
    EXPECT_NEAR(ahead.output[0].position, sampleAt(d, pd, 0.1).position, 1e-12);
}

TEST(SingleAxisLawTest, PlanningAndInterpolationAllocateNothing) {
    DoubleSPlanner ds;
    DecelerateSinglePlanner dec;
    CubicPlanner cub;
    DecelerateSingleInterp di;
    CubicInterp ci;
    ConstVeloInterp cv;
    BlendTimeInterp bi;
    SingleMotionOutput btProfile;
    // A hand-made profile with a single 0.2 s phase saves running a blend planner in this test.
    btProfile.params[BT_T1] = 0.2;
    btProfile.params[BT_J1] = 100;
    btProfile.params[BT_TALL] = 0.2;
    SingleInterpOutput o;
    int err = 0;
    // All planners and interpolators exist before counting starts, so what their construction
    // allocates is left out.
    brix::test::ThreadAllocScope scope;
    for (int k = 0; k < 3; ++k) {
        // Planned for its allocations alone; no double-S interpolator is in the list below.
        const Planned a = plan(ds, request(0, 0, 0, 100, 0, 100, 200, 1000));
        const Planned b = plan(dec, request(0, -100, 30, 0, 0, 100, 200, 1000));
        const Planned c = plan(cub, request(0, 0, 0, 10, 0, 0, 0, 0, 1));
        di.setSingleInterpParam(b.interp, b.out, 0.004, 0);
        ci.setSingleInterpParam(c.interp, c.out, 0.004, 0);
        // The constant-velocity and blend interpolators borrow the cubic's input, which is enough
        // here because no state is compared.
        cv.setSingleInterpParam(c.interp, c.out, 0.004, 0);
        bi.setSingleInterpParam(c.interp, btProfile, 0.004, 0);
        AbstractInterp* all[4] = {&di, &ci, &cv, &bi};
        for (AbstractInterp* ip : all) {
            for (int i = 0; i < 50; ++i) {
                ip->execute();
                ip->lookAheadExecute(3, &o, &err);
                // The times run from 0 to 0.49 s. For the 0.2 s blend profile this includes the
                // error at time 0 and evaluations past the end, so those paths must not allocate
                // either.
                ip->calcInterp(0.01 * i, &o, &err);
            }
        }
        (void)a;
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
