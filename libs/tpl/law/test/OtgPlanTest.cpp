// Online position law: every plan is checked by integrating its jerk pieces
// independently from the virtual start it reports.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "AllocCounter.h"
#include "ProfileIntegrator.h"
#include "RowName.h"
#include "tpl/law/OTG.h"

namespace {

using v::tpl::InterpInitParams;
using v::tpl::MotionOutputs;
using v::tpl::OTGCalOutput;
using v::tpl::OTGPlan;

struct Move {
    double p0, p1, v0, v1, vmax, a0, amax, jmax;
};

// Seven pieces of the double-S form; the jerk sign follows the init block,
// which is negated for mirrored plans.
int pieces(const MotionOutputs& pr, double jerk, tpltest::JerkPiece out[7]) {
    out[0] = {pr.Tj1, jerk};
    out[1] = {pr.Ta - 2 * pr.Tj1, 0};
    out[2] = {pr.Tj1, -jerk};
    out[3] = {pr.Tv, 0};
    out[4] = {pr.Tj2, -jerk};
    out[5] = {pr.Td - 2 * pr.Tj2, 0};
    out[6] = {pr.Tj2, jerk};
    return 7;
}

tpltest::KinState stateAt(const MotionOutputs& pr, const InterpInitParams& init, double t) {
    tpltest::JerkPiece pc[7];
    pieces(pr, init.jmax, pc);
    tpltest::KinState s0;
    s0.p = init.p0;
    s0.v = init.v0;
    return tpltest::integrateTo(pc, 7, s0, t);
}

// The plan passes through the current state at t0 and ends at rest
// acceleration on the target, within the limits.
void expectConsistent(const Move& m, const MotionOutputs& pr, const InterpInitParams& init) {
    const double tolP = 1e-6 * std::max(1.0, std::fabs(m.p1 - m.p0));
    for (double d : {pr.Tj1, pr.Ta - 2 * pr.Tj1, pr.Tv, pr.Tj2, pr.Td - 2 * pr.Tj2}) EXPECT_GE(d, -1e-9);
    EXPECT_NEAR(pr.T, pr.Ta + pr.Tv + pr.Td, 1e-12);
    const tpltest::KinState now = stateAt(pr, init, pr.t0);
    EXPECT_NEAR(now.p, m.p0, tolP);
    EXPECT_NEAR(now.v, m.v0, 1e-6 * m.vmax);
    EXPECT_NEAR(now.a, m.a0, 1e-6 * m.amax);
    const tpltest::KinState end = stateAt(pr, init, pr.T);
    EXPECT_NEAR(end.p, m.p1, tolP);
    EXPECT_NEAR(end.v, m.v1, 1e-6 * m.vmax);
    EXPECT_NEAR(end.a, 0.0, 1e-6 * m.amax);
    EXPECT_NEAR(init.p1, m.p1, 1e-12);
    EXPECT_NEAR(init.v1, m.v1, 1e-12);
    EXPECT_LE(std::fabs(pr.vlim), m.vmax + 1e-6);
    EXPECT_LE(std::fabs(pr.alim_a), m.amax + 1e-6);
    EXPECT_LE(std::fabs(pr.alim_d), m.amax + 1e-6);
}

TEST(OtgPlan, RestToRestLongMoveCruisesAtVmax) {
    // amax^2/jmax = 50 < vmax: both parts are trapezoids, Ta = Td =
    // amax/jmax + vmax/amax = 0.3 s, each covers vmax*Ta/2 = 15.
    OTGPlan plan;
    InterpInitParams init;
    MotionOutputs pr;
    int c = -1;
    const Move m{0, 1000, 0, 0, 100, 0, 500, 5000};
    ASSERT_EQ(plan.Type4OTG(m.p0, m.p1, m.v0, m.v1, m.vmax, m.a0, m.amax, m.jmax, 1e-7, c, init, pr), 1);
    EXPECT_EQ(plan.status, 0);
    EXPECT_EQ(c, v::tpl::ds4PosTrapZeroNegTrapCase);
    EXPECT_DOUBLE_EQ(pr.t0, 0.0);
    EXPECT_NEAR(pr.Ta, 0.3, 1e-12);
    EXPECT_NEAR(pr.Td, 0.3, 1e-12);
    EXPECT_NEAR(pr.Tv, 9.7, 1e-9);
    EXPECT_NEAR(pr.vlim, 100.0, 1e-12);
    expectConsistent(m, pr, init);
}

struct CaseRow {
    const char* name;
    Move m;
    int expectedCase;
};

class OtgPlanCases : public ::testing::TestWithParam<CaseRow> {};

TEST_P(OtgPlanCases, ChoosesTheShapeAndReachesTheTarget) {
    const CaseRow& row = GetParam();
    const Move& m = row.m;
    OTGPlan plan;
    InterpInitParams init;
    MotionOutputs pr;
    int c = -1;
    ASSERT_EQ(plan.Type4OTG(m.p0, m.p1, m.v0, m.v1, m.vmax, m.a0, m.amax, m.jmax, 1e-7, c, init, pr), 1);
    EXPECT_EQ(c, row.expectedCase);
    EXPECT_NEAR(pr.t0, std::fabs(m.a0) / m.jmax, 1e-12);
    expectConsistent(m, pr, init);
}

// Limits amax = 500, jmax = 5000 (ramp 0.1 s, ramp velocity 50).
INSTANTIATE_TEST_SUITE_P(
    Shapes, OtgPlanCases,
    ::testing::Values(
        // Long rest-to-rest move, low vmax: triangle acceleration and
        // deceleration to vmax = 40 < 50, then cruise.
        CaseRow{"TriCruiseTri", {0, 1000, 0, 0, 40, 0, 500, 5000}, 11},
        CaseRow{"TrapCruiseTri", {0, 1000, 0, 60, 100, 0, 500, 5000}, 9},
        CaseRow{"TriCruiseTrap", {0, 1000, 80, 0, 100, 0, 500, 5000}, 10},
        // Short rest-to-rest: both parts triangles below amax.
        CaseRow{"TriTri", {0, 5, 0, 0, 1000, 0, 500, 5000}, 3},
        CaseRow{"TrapTrap", {0, 300, 0, 0, 1000, 0, 500, 5000}, 0},
        // Starting fast with a long stop: acceleration triangle, braking
        // trapezoid.
        CaseRow{"TriTrap", {0, 60, 200, 0, 1000, 0, 500, 5000}, 2},
        // Accelerating to a high end velocity over a short way.
        CaseRow{"TrapTri", {0, 60, 0, 190, 1000, 0, 500, 5000}, 1},
        // Too short to reach 190 forwards (45.6 needed): backs up first.
        CaseRow{"BacksUpForAFastEnd", {0, 40, 0, 190, 1000, 0, 500, 5000}, 2},
        // Current acceleration is used (virtual start t0 = a0/jmax).
        CaseRow{"AcceleratingStart", {10, 500, 20, 0, 100, 300, 500, 5000}, 8},
        // Negative acceleration: planned mirrored.
        CaseRow{"NegativeAcceleration", {0, -500, -20, 0, 100, -300, 500, 5000}, 8},
        // Backward move from rest: mirrored as well.
        CaseRow{"BackwardFromRest", {0, -1000, 0, 0, 100, 0, 500, 5000}, 8}),
    tpltest::RowName());

// Random states within the limits: every successful plan must be consistent,
// every fallback must only bring the acceleration to zero.
TEST(OtgPlan, RandomStatesPlanConsistently) {
    std::mt19937 gen(20261217);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    OTGPlan plan;
    int planned = 0;
    for (int i = 0; i < 3000; ++i) {
        Move m;
        m.vmax = 50 + 200 * std::fabs(u(gen));
        m.amax = 100 + 900 * std::fabs(u(gen));
        m.jmax = 1000 + 9000 * std::fabs(u(gen));
        m.v0 = m.vmax * u(gen);
        m.v1 = m.vmax * u(gen);
        m.a0 = m.amax * u(gen);
        m.p0 = 100 * u(gen);
        m.p1 = m.p0 + 500 * u(gen) * std::fabs(u(gen));
        InterpInitParams init;
        MotionOutputs pr;
        int c = -1;
        const int rc = plan.Type4OTG(m.p0, m.p1, m.v0, m.v1, m.vmax, m.a0, m.amax, m.jmax, 1e-7, c, init, pr);
        SCOPED_TRACE(::testing::Message() << "move " << i << " rc " << rc << " case " << c << " p0 " << m.p0
                                          << " p1 " << m.p1 << " v0 " << m.v0 << " v1 " << m.v1 << " vmax "
                                          << m.vmax << " a0 " << m.a0 << " amax " << m.amax << " jmax " << m.jmax);
        if (rc == 1) {
            ++planned;
            expectConsistent(m, pr, init);
        } else if (rc == -10 || rc == -11) {
            EXPECT_EQ(plan.status, 0);
            const tpltest::KinState now = stateAt(pr, init, pr.t0);
            EXPECT_NEAR(now.p, m.p0, 1e-6 * std::max(1.0, std::fabs(m.p0)));
            EXPECT_NEAR(now.v, m.v0, 1e-6 * m.vmax);
            EXPECT_NEAR(now.a, m.a0, 1e-6 * m.amax);
            const tpltest::KinState end = stateAt(pr, init, pr.T);
            EXPECT_NEAR(end.a, 0.0, 1e-6 * m.amax);
            EXPECT_NEAR(end.p, init.p1, 1e-6 * std::max(1.0, std::fabs(init.p1)));
        } else {
            // Only the documented failure: a velocity reversal between
            // same-signed end velocities.
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(plan.status, 2);
        }
    }
    // Random states often ask for the side opposite to the running
    // acceleration, which the law answers with its fallback by design.
    EXPECT_GT(planned, 600);
}

TEST(OtgPlan, TargetTooCloseFallsBackToZeroAcceleration) {
    // Moving at 100 and still accelerating: no way to stop within 1.
    OTGPlan plan;
    InterpInitParams init;
    MotionOutputs pr;
    int c = -1;
    const double a0 = 400, v0 = 100, j = 5000;
    const int rc = plan.Type4OTG(0, 1, v0, 0, 200, a0, 500, j, 1e-7, c, init, pr);
    ASSERT_TRUE(rc == -10 || rc == -11) << rc;
    EXPECT_EQ(plan.status, 0);
    const double t0 = a0 / j;
    EXPECT_DOUBLE_EQ(pr.t0, t0);
    EXPECT_DOUBLE_EQ(pr.Tj1, t0);
    EXPECT_DOUBLE_EQ(pr.Ta, 2 * t0);
    EXPECT_DOUBLE_EQ(pr.T, 2 * t0);
    EXPECT_EQ(pr.Tv + pr.Tj2 + pr.Td, 0.0);
    EXPECT_DOUBLE_EQ(pr.vlim, v0 + a0 * a0 / (2 * j));
    EXPECT_DOUBLE_EQ(pr.alim_a, a0);
    EXPECT_EQ(pr.alim_d, 0.0);
    // Ramp a0 -> 0 in t0 from the current state.
    EXPECT_NEAR(init.p1, v0 * t0 + a0 * t0 * t0 / 2 - j * t0 * t0 * t0 / 6, 1e-12);
    EXPECT_NEAR(init.v0, v0 - a0 * a0 / (2 * j), 1e-12);
}

struct BadInput {
    double tol, jmax, v0, a0;
    int expected;
};

TEST(OtgPlan, InvalidInputIsRefusedWithStatusOne) {
    const BadInput rows[] = {{1e-13, 5000, 0, 0, -1},
                             {1e-7, 1e-8, 0, 0, -2},
                             {1e-7, 5000, 100.00001, 0, -3},
                             {1e-7, 5000, 0, -500.00001, -4}};
    for (const BadInput& b : rows) {
        OTGPlan plan;
        InterpInitParams init;
        init.p0 = 42;
        MotionOutputs pr;
        int c = -7;
        EXPECT_EQ(plan.Type4OTG(0, 10, b.v0, 0, 100, b.a0, 500, b.jmax, b.tol, c, init, pr), b.expected);
        EXPECT_EQ(plan.status, 1);
        EXPECT_EQ(c, -7);
        EXPECT_EQ(init.p0, 42);
    }
}

TEST(OtgPlan, DirectionFollowsAccelerationOrShortestVelocityChange) {
    OTGPlan plan;
    EXPECT_EQ(plan.sgn4otg(0, 10, 0, 0, 0, 0.0, 5000, 1e-7), -2);
    EXPECT_EQ(plan.sgn4otg(0, -10, 0, 0, 5, 500, 5000, 1e-7), 1);
    EXPECT_EQ(plan.sgn4otg(0, 10, 0, 0, -5, 500, 5000, 1e-7), -1);
    // v 100 -> 0 with amax^2/jmax = 50 < 100: trapezoid, dmin = (100/500 +
    // 0.1) * 100/2 = 15.
    EXPECT_EQ(plan.sgn4otg(0, 15 + 1e-9, 100, 0, 0, 500, 5000, 1e-7), 1);
    EXPECT_EQ(plan.sgn4otg(0, 14.9, 100, 0, 0, 500, 5000, 1e-7), 0);
    // v 20 -> 0: triangle, dmin = sqrt(20/5000) * 20.
    const double dmin = std::sqrt(20.0 / 5000.0) * 20.0;
    EXPECT_EQ(plan.sgn4otg(0, dmin + 1e-9, 20, 0, 0, 500, 5000, 1e-7), 1);
    EXPECT_EQ(plan.sgn4otg(0, dmin - 1e-6, 20, 0, 0, 500, 5000, 1e-7), 0);
}

TEST(OtgPlan, RootSearchReportsBadBrackets) {
    OTGPlan plan;
    // Case 0 with v0 = v1 = 0: e grows with the hold; both ends far short.
    EXPECT_EQ(plan.abkSearch(0, 0.0, 0.01, 1e-9, 0, 1e6, 0, 0, 0, 500, 5000), -2.0);
    EXPECT_EQ(plan.abkSearch(0, 1.0, 0.5, 1e-9, 0, 100, 0, 0, 0, 500, 5000), -1.0);
    EXPECT_EQ(plan.abkSearch(0, 0.0, 1.0, -1.0, 0, 100, 0, 0, 0, 500, 5000), -1.0);
    // Rest-to-rest over 300 with hold x at amax: both parts trapezoids.
    const double x = plan.abkSearch(0, 0.0, 10.0, 1e-9, 0, 300, 0, 0, 0, 500, 5000);
    ASSERT_GT(x, 0.0);
    // Peak velocity 500 x + 50, accelerating for Ta = x + 0.2: distance
    // 2 * vlim * Ta / 2 = 300.
    const double vlim = 500 * x + 50, Ta = x + 0.2;
    EXPECT_NEAR(vlim * Ta, 300.0, 1e-9);
}

TEST(OtgPlan, CaseBracketEndsMeetTheShapeLimits) {
    OTGPlan plan;
    const double v0 = 10, vmax = 300, a0 = 100, amax = 500, j = 5000;
    OTGCalOutput out;
    double lo, hi;
    // Case 3 from a start that must gain velocity: its lower end is where
    // the acceleration triangle alone reaches v1 (no braking left).
    const double v1 = 40;
    plan.pLimList(v0, v1, vmax, a0, amax, j, 3, lo, hi);
    plan.ds4PosTriNegTri(lo, 0, 1, v0, v1, a0, amax, j, out);
    EXPECT_NEAR(out.vlim, v1, 1e-9);
    EXPECT_NEAR(out.alim_d, 0.0, 1e-6);
    // Case 0: its upper end reaches vmax.
    plan.pLimList(v0, 0, vmax, a0, amax, j, 0, lo, hi);
    plan.ds4PosTrapNegTrap(hi, 0, 1, v0, 0, a0, amax, j, out);
    EXPECT_NEAR(out.vlim, vmax, 1e-9);
    // Case 2: lower end gives a braking part that just reaches -amax.
    plan.pLimList(v0, 0, vmax, a0, amax, j, 2, lo, hi);
    plan.ds4PosTriNegTrap(lo, 0, 1, v0, 0, a0, amax, j, out);
    EXPECT_NEAR(out.Td, 2 * amax / j, 1e-9);
    // Case 1: upper end (smallest braking peak) has no hold at +amax.
    plan.pLimList(v0, 30, vmax, a0, amax, j, 1, lo, hi);
    ASSERT_LT(hi, 0.0);
    plan.ds4PosTrapNegTri(hi, 0, 1, v0, 30, a0, amax, j, out);
    EXPECT_NEAR(out.Ta, 2 * amax / j, 1e-9);
    EXPECT_EQ(plan.cvt2s(plan.getPhaseData(), 0, 1, v0, 30, a0, 0.0, out), 1);
}

// Where the target lies behind the shortest profile with a negative end
// velocity, the estimate must sit at the minimum of the covered distance.
TEST(OtgPlan, DistanceMinimumEstimateIsStationary) {
    OTGPlan plan;
    struct Row {
        int c;
        double v0, v1, a0;
    };
    const double amax = 500, j = 5000;
    const Row rows[] = {{1, -30, -80, 50}, {2, -200, -300, 20}, {3, -60, -70, 30}, {3, -34, -259, 7.7}};
    for (const Row& r : rows) {
        const double x = plan.pErrMin(r.v0, r.v1, r.a0, amax, j, r.c);
        SCOPED_TRACE(::testing::Message() << "case " << r.c << " x " << x);
        ASSERT_NE(x, 0.0);
        const double h = 1e-4 * std::max(1.0, std::fabs(x));
        const double e0 = plan.pFunList(x, 0, 0, r.v0, r.v1, r.a0, amax, j, r.c);
        const double ep = plan.pFunList(x + h, 0, 0, r.v0, r.v1, r.a0, amax, j, r.c);
        const double em = plan.pFunList(x - h, 0, 0, r.v0, r.v1, r.a0, amax, j, r.c);
        EXPECT_LE(e0, ep);
        EXPECT_LE(e0, em);
        EXPECT_NEAR((ep - em) / (2 * h), 0.0, 1e-5 * (std::fabs(ep) + std::fabs(em) + 1.0) / h);
    }
    EXPECT_EQ(plan.pErrMin(10, 5, 0, amax, j, 1), 0.0);
    EXPECT_EQ(plan.pFunList(1, 0, 1, 0, 0, 0, amax, j, 8), -10.0);
}

TEST(OtgPlan, TargetBehindWithNegativeEndVelocityIsSplitAtTheMinimum) {
    // Accelerating forwards while moving backwards, to end faster backwards
    // slightly behind: the covered distance first shrinks, then grows again.
    const Move m{-20.3, -29.0, -54.8, -49.4, 247, 385.9, 836, 5417};
    OTGPlan plan;
    int c = -1, found = -9;
    double x = 0;
    ASSERT_EQ(plan.DTree4pos(m.p0, m.p1, m.v0, m.v1, m.vmax, m.a0, m.amax, m.jmax, 1e-7, c, found, x), 1);
    EXPECT_EQ(found, 2);
    EXPECT_EQ(c, 3);
    EXPECT_NEAR(x, plan.pErrMin(m.v0, m.v1, m.a0, m.amax, m.jmax, 3), 1e-12);
    InterpInitParams init;
    MotionOutputs pr;
    ASSERT_EQ(plan.Type4OTG(m.p0, m.p1, m.v0, m.v1, m.vmax, m.a0, m.amax, m.jmax, 1e-7, c, init, pr), 1);
    expectConsistent(m, pr, init);
    // The faster of the two profiles that reach the target: the peak lies
    // below the minimum's.
    EXPECT_LT(pr.alim_a, x);
}

TEST(OtgPlan, PlanningAllocatesNothing) {
    OTGPlan plan;
    InterpInitParams init;
    MotionOutputs pr;
    int c = -1;
    brix::test::ThreadAllocScope scope;
    plan.Type4OTG(0, 1000, 0, 0, 100, 0, 500, 5000, 1e-7, c, init, pr);
    plan.Type4OTG(0, 60, 200, 0, 1000, 0, 500, 5000, 1e-7, c, init, pr);
    plan.Type4OTG(0, 1, 100, 0, 200, 400, 500, 5000, 1e-7, c, init, pr);
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
