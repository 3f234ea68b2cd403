/*
 * Plans cubic splines through way-points and checks the coefficient table against the conditions
 * it was asked to meet. The plan helper hands over the end velocities and accelerations, then the
 * points, then runs the planner; evalInterval turns table rows back into motion states for the
 * checks. A parameterised test covers several kinds of request, another compares the result with a
 * known cubic, and the rest deal with refused input, reset and allocation. For n way-points the
 * table holds n + 2 knots, which is where the index shifts in the checks come from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "tpl/law/CubicSplineNew.h"

namespace {

using namespace v::tpl;
namespace err = cubic_spline_error;

// Position, velocity and acceleration of interval k of a coefficient table
// at time t.
struct State {
    double p, v, a;
};
// Coefficients are local to their interval: s counts from the interval's own first knot, not from
// time zero. At that knot s is 0 and the state reduces to coeffA, coeffB and 2 * coeffC, which the
// start-state checks read directly. t is not limited to the interval, so a shared knot can be
// evaluated from both sides.
State evalInterval(const SplineMotionOutputs& o, int k, double t) {
    const double s = t - o.knotTime[k];
    return {o.coeffA[k] + s * (o.coeffB[k] + s * (o.coeffC[k] + s * o.coeffD[k])),
            o.coeffB[k] + s * (2.0 * o.coeffC[k] + 3.0 * s * o.coeffD[k]),
            2.0 * o.coeffC[k] + 6.0 * s * o.coeffD[k]};
}

struct Request {
    std::vector<double> q, t;
    double v0, a0, v1, a1;
};

// Returns the first non-zero code. execute runs only once setMotion has accepted the points, so
// the return value alone does not tell which of the two calls refused the request.
int plan(CubicSplineNew& s, const Request& r) {
    SingleMotionInput in;
    in.v0 = r.v0;
    in.a0 = r.a0;
    in.v1 = r.v1;
    in.a1 = r.a1;
    s.setSingleMotionParam(in, 0);
    const int rc = s.setMotion(r.q.data(), r.t.data(), static_cast<unsigned>(r.q.size()));
    if (rc != 0) return rc;
    return s.execute();
}

// Builds a repeatable request whose time steps vary between 0.2 and 0.35 s. The first times are
// 0.3, 0.5 and about 0.844, since the step after k = 0 is exactly 0.2 and the next is 0.2 + 0.15 *
// |sin(1.3)|.
Request sampled(int n, double v0, double a0, double v1, double a1) {
    Request r{{}, {}, v0, a0, v1, a1};
    double t = 0.3;
    for (int k = 0; k < n; ++k) {
        r.t.push_back(t);
        r.q.push_back(20.0 * std::sin(0.9 * t) + 3.0 * t);
        // Uneven intervals.
        t += 0.2 + 0.15 * std::fabs(std::sin(1.3 * k));
    }
    return r;
}

struct LawCase {
    const char* name;
    Request request;
};

class CubicSplineLaw : public ::testing::TestWithParam<LawCase> {};

TEST_P(CubicSplineLaw, HitsItsPointsIsC2AndMeetsTheEndStates) {
    const Request& r = GetParam().request;
    auto s = std::make_unique<CubicSplineNew>();
    ASSERT_EQ(plan(*s, r), 0);
    int code = -1;
    s->getSinglePlannerError(&code);
    EXPECT_EQ(code, 0);
    const SplineMotionOutputs& o = s->getSplineOutputs();
    const int n = static_cast<int>(r.q.size());
    // Four end conditions need the two extra knots. N knots give N - 1 cubics with 4(N - 1)
    // coefficients, and C2 joints at the N - 2 inner knots take 3(N - 2) of them, leaving N + 2 =
    // n + 4: one for each way-point and four for v0, a0, v1 and a1.
    const int N = n + 2;
    ASSERT_EQ(s->nKnots, N);
    // Knot layout: the way-points with two inserted knots in the middle of
    // the first and last interval.
    EXPECT_EQ(o.knotTime[0], r.t[0]);
    EXPECT_DOUBLE_EQ(o.knotTime[1], 0.5 * (r.t[0] + r.t[1]));
    // An inner way-point k sits one place later in the table because of the knot inserted before
    // it. With times 0, 1 and 2.5 the knots are 0, 0.5, 1, 1.75 and 2.5, so way-point 1 is knot 2.
    for (int k = 1; k + 1 < n; ++k) EXPECT_EQ(o.knotTime[k + 1], r.t[k]);
    EXPECT_DOUBLE_EQ(o.knotTime[N - 2], 0.5 * (r.t[n - 2] + r.t[n - 1]));
    EXPECT_EQ(o.knotTime[N - 1], r.t[n - 1]);

    // Start state.
    EXPECT_NEAR(o.coeffA[0], r.q[0], 1e-12);
    EXPECT_NEAR(o.coeffB[0], r.v0, 1e-9);
    EXPECT_NEAR(2.0 * o.coeffC[0], r.a0, 1e-9);
    // Every way-point, and continuity of position, velocity and
    // acceleration where the intervals meet.
    std::vector<double> atKnot(N);
    atKnot[0] = r.q[0];
    for (int k = 1; k + 1 < n; ++k) atKnot[k + 1] = r.q[k];
    // N knots bound N - 1 intervals, so k stops at N - 3, the last interval that still has a
    // successor to compare with.
    for (int k = 0; k + 2 < N; ++k) {
        const State end = evalInterval(o, k, o.knotTime[k + 1]);
        const State next = evalInterval(o, k + 1, o.knotTime[k + 1]);
        // The tolerance grows with the size of the state, because rounding in the 500-point and
        // high-acceleration cases scales with the values being compared.
        const double scale = 1e-8 * (1.0 + std::fabs(end.a) + std::fabs(end.v) + std::fabs(end.p));
        EXPECT_NEAR(end.p, next.p, scale) << "position at knot " << k + 1;
        EXPECT_NEAR(end.v, next.v, scale) << "velocity at knot " << k + 1;
        EXPECT_NEAR(end.a, next.a, scale) << "acceleration at knot " << k + 1;
        // Knots 1 and N - 2 are the inserted ones. The request gives no position for them, so
        // atKnot holds just its initial 0 there and must not be compared.
        if (k + 1 != 1 && k + 1 != N - 2) {
            EXPECT_NEAR(next.p, atKnot[k + 1], 1e-9) << "way-point at knot " << k + 1;
        }
    }
    // End state.
    const State last = evalInterval(o, N - 2, o.knotTime[N - 1]);
    EXPECT_NEAR(last.p, r.q.back(), 1e-8);
    EXPECT_NEAR(last.v, r.v1, 1e-7);
    EXPECT_NEAR(last.a, r.a1, 1e-6);
}

// The name of a case becomes the suffix of its test name, so it has to be unique and limited to
// characters that GoogleTest accepts, without spaces.
INSTANTIATE_TEST_SUITE_P(
    Requests, CubicSplineLaw,
    ::testing::Values(
        LawCase{"ThreePointsAtRest", {{0.0, 10.0, 4.0}, {0.0, 1.0, 2.5}, 0.0, 0.0, 0.0, 0.0}},
        LawCase{"ThreePointsMoving", {{5.0, -2.0, 7.0}, {1.0, 1.4, 2.2}, 3.0, -20.0, -1.5, 8.0}},
        LawCase{"FourPoints", {{0.0, 1.0, 3.0, 2.0}, {0.0, 0.5, 0.9, 1.6}, 1.0, 0.5, -2.0, 0.0}},
        LawCase{"FivePoints", sampled(5, 2.0, 1.0, -1.0, 3.0)},
        LawCase{"TenPoints", sampled(10, 0.0, 0.0, 0.0, 0.0)},
        LawCase{"FiveHundredPoints", sampled(500, 4.0, -2.0, 1.0, 0.5)}),
    [](const ::testing::TestParamInfo<LawCase>& i) { return std::string(i.param.name); });

TEST(CubicSplineLawExact, ReproducesACubicThatMeetsAllConditions) {
    // p(t) = 2 - t + 3 t^2 - 0.5 t^3 satisfies every interpolation and end
    // condition, so the unique C2 spline is p itself.
    auto p = [](double t) { return 2.0 - t + 3.0 * t * t - 0.5 * t * t * t; };
    auto dp = [](double t) { return -1.0 + 6.0 * t - 1.5 * t * t; };
    auto ddp = [](double t) { return 6.0 - 3.0 * t; };
    for (int n : {3, 4, 7}) {
        SCOPED_TRACE(n);
        Request r{{}, {}, 0, 0, 0, 0};
        for (int k = 0; k < n; ++k) {
            // Steps alternate between 0.8 and 0.6 s: the times start 0.2, 1.0, 1.6, 2.4.
            const double t = 0.2 + 0.7 * k + 0.1 * (k % 2);
            r.t.push_back(t);
            r.q.push_back(p(t));
        }
        // The end conditions must come from the same cubic, or p would no longer be the solution.
        // At t = 0.2 they are v0 = -1 + 1.2 - 0.06 = 0.14 and a0 = 6 - 0.6 = 5.4.
        r.v0 = dp(r.t.front());
        r.a0 = ddp(r.t.front());
        r.v1 = dp(r.t.back());
        r.a1 = ddp(r.t.back());
        CubicSplineNew s;
        ASSERT_EQ(plan(s, r), 0);
        const SplineMotionOutputs& o = *s.splineOut;
        // Sampling inside the intervals, including those next to the inserted knots, catches a
        // wrong coefficient that a check at the knots alone could miss.
        for (int k = 0; k + 1 < s.nKnots; ++k)
            for (double f : {0.0, 0.37, 0.81}) {
                const double t = o.knotTime[k] + f * (o.knotTime[k + 1] - o.knotTime[k]);
                const State st = evalInterval(o, k, t);
                EXPECT_NEAR(st.p, p(t), 1e-9) << "interval " << k;
                EXPECT_NEAR(st.v, dp(t), 1e-9) << "interval " << k;
                EXPECT_NEAR(st.a, ddp(t), 1e-9) << "interval " << k;
            }
    }
}

TEST(CubicSplineLawErrors, RefusedRequestsKeepThePreviousKnots) {
    CubicSplineNew s;
    const Request good{{0.0, 2.0, 1.0}, {0.0, 1.0, 2.0}, 0, 0, 0, 0};
    ASSERT_EQ(plan(s, good), 0);
    // Kept from the accepted plan. The cases below share this planner, so a refused request that
    // wrote to the knots would show up here or in a later case.
    const double knot2 = s.knotPoints[2];
    std::vector<double> many(501, 1.0), times(501);
    for (int k = 0; k < 501; ++k) times[k] = k;
    struct Case {
        const char* name;
        unsigned count;
        bool via;
        int32_t code;
    };
    // The counts lie just outside the range used successfully elsewhere in these tests, 3 to 500
    // points. The two ways of supplying points report different codes for the same counts.
    for (const Case& c : {Case{"TwoPoints", 2, false, err::kBadPointCount},
                          Case{"FiveHundredOne", 501, false, err::kBadPointCount},
                          Case{"ViaTwoPoints", 2, true, err::kBadViaPointCount},
                          Case{"ViaFiveHundredOne", 501, true, err::kBadViaPointCount}}) {
        SCOPED_TRACE(c.name);
        int rc = 0;
        if (c.via) {
            auto q = std::make_unique<CubicSplineNew::PointVector>();
            auto t = std::make_unique<CubicSplineNew::PointVector>();
            rc = s.setViaPoints(*q, *t, c.count);
        } else {
            rc = s.setMotion(many.data(), times.data(), c.count);
        }
        EXPECT_EQ(rc, c.code);
        int code = 0;
        s.getSinglePlannerError(&code);
        EXPECT_EQ(code, c.code);
        // Three way-points plus the two inserted knots of the accepted plan.
        EXPECT_EQ(s.nKnots, 5);
        EXPECT_EQ(s.knotPoints[2], knot2);
    }
}

TEST(CubicSplineLawErrors, CoincidentOrMissingKnotTimes) {
    struct Case {
        const char* name;
        Request request;
    };
    // The NaN case needs care in the interval check: a comparison with NaN is false, so a
    // condition of the form "length < limit" would let it through.
    const Case cases[] = {
        {"EqualTimes", {{0.0, 1.0, 2.0, 3.0}, {0.0, 1.0, 1.0, 2.0}, 0, 0, 0, 0}},
        {"EqualFirstTimes", {{0.0, 1.0, 2.0}, {0.0, 0.0, 1.0}, 0, 0, 0, 0}},
        // Two points 1.5e-6 s apart put the inserted knot closer than 1e-6.
        {"InsertedKnotTooClose", {{0.0, 1.0, 2.0}, {0.0, 1.5e-6, 1.0}, 0, 0, 0, 0}},
        {"DecreasingTimes", {{0.0, 1.0, 2.0}, {0.0, 2.0, 1.0}, 0, 0, 0, 0}},
        {"NotANumber", {{0.0, 1.0, 2.0}, {0.0, std::nan(""), 1.0}, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CubicSplineNew s;
        EXPECT_EQ(plan(s, c.request), err::kShortInterval);
        int code = 0;
        s.getSinglePlannerError(&code);
        EXPECT_EQ(code, err::kShortInterval);
    }
    // A planner that was never given points reports the same code as one with coincident times.
    CubicSplineNew fresh;
    EXPECT_EQ(fresh.execute(), err::kShortInterval);
}

TEST(CubicSplineLawErrors, ResetClearsKnotsAndTable) {
    CubicSplineNew s;
    ASSERT_EQ(plan(s, sampled(6, 1, 0, 0, 0)), 0);
    s.reset();
    EXPECT_EQ(s.nKnots, 0);
    // The scan covers the whole capacity, not just the 8 knots that six points produce, so
    // leftovers beyond the used part would also be found.
    for (int k = 0; k < CubicSplineNew::kMaxKnots; ++k) ASSERT_EQ(s.knotPoints[k], 0.0);
    for (int k = 0; k < SplineMotionOutputs::kMaxKnots; ++k) {
        ASSERT_EQ(s.splineOut->knotTime[k], 0.0);
        ASSERT_EQ(s.splineOut->coeffA[k], 0.0);
        ASSERT_EQ(s.splineOut->coeffD[k], 0.0);
    }
}

TEST(CubicSplineLawCycle, PlanningAllocatesNothing) {
    CubicSplineNew s;
    const Request r = sampled(500, 1.0, 0.0, -1.0, 0.0);
    // The planner and the request vectors are built before the scope opens, so their own
    // allocations are not counted; setting parameters, loading 500 points and solving are.
    brix::test::ThreadAllocScope scope;
    SingleMotionInput in;
    in.v0 = r.v0;
    in.v1 = r.v1;
    s.setSingleMotionParam(in, 0);
    ASSERT_EQ(s.setMotion(r.q.data(), r.t.data(), 500u), 0);
    ASSERT_EQ(s.execute(), 0);
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
