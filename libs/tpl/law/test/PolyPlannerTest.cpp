/*
 * Plans single-axis quintic moves and checks the resulting coefficient block, either against
 * hand-worked values or by evaluating the polynomial at its end time. The tests that examine a
 * plan go through one helper, which sets the request, executes, and reads back the output and
 * error in that order. The remaining tests drive the planner directly to look at its interpolation
 * input, its law type and its heap use.
 */
#include <gtest/gtest.h>

#include "AllocCounter.h"
#include "MotionRequests.h"
#include "tpl/law/PolyPlanner.h"

namespace {

using namespace v::tpl;

// The three zeros fill the velocity, acceleration and jerk limits, so the boundary states and T
// alone shape the move.
SingleMotionInput polyInput(double p0, double v0, double a0, double p1, double v1, double a1, double T) {
    return tpltest::request(p0, v0, a0, p1, v1, 0, 0, 0, T, a1);
}

// EXPECT is used because gtest's ASSERT macros cannot appear in a function that returns a value.
// The error starts at -1 so that a getter that writes nothing fails the check.
SingleMotionOutput plan(const SingleMotionInput& in) {
    PolyPlanner p;
    p.setSingleMotionParam(in, 0);
    EXPECT_EQ(p.execute(), 0);
    SingleMotionOutput o;
    p.getSingleMotionOutput(&o);
    int err = -1;
    p.getSinglePlannerError(&err);
    EXPECT_EQ(err, 0);
    return o;
}

TEST(PolyPlannerTest, UnitRestToRestIsTheMinimumJerkQuintic) {
    // p(t) = 10 t^3 - 15 t^4 + 6 t^5 is the textbook rest-to-rest quintic.
    const SingleMotionOutput o = plan(polyInput(0, 0, 0, 1, 0, 0, 1));
    const double expected[8] = {0, 0, 0, 10, -15, 6, 1, 0};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(o.params[i], expected[i], 1e-12) << i;
    EXPECT_EQ(o.type, POLY);
    EXPECT_EQ(o.remain_time, 1.0);
}

TEST(PolyPlannerTest, EndStatesAreMet) {
    struct Case {
        double p0, v0, a0, p1, v1, a1, T;
    };
    const Case cases[] = {
        {0, 0, 0, 100, 0, 0, 2},   {5, 20, 0, -40, 0, 0, 0.5}, {0, 10, 300, 50, 30, -100, 0.8},
        {-3, -5, -50, -3, 5, 50, 1.5}, {1000, 0, 0, 1000, 0, 0, 0.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p0 << " " << c.v0 << " " << c.a0 << " -> " << c.p1 << " " << c.v1
                                        << " " << c.a1 << " in " << c.T);
        const SingleMotionOutput o = plan(polyInput(c.p0, c.v0, c.a0, c.p1, c.v1, c.a1, c.T));
        const double* k = o.params;
        const double t = c.T;
        const double p = k[0] + t * (k[1] + t * (k[2] + t * (k[3] + t * (k[4] + t * k[5]))));
        // Term-by-term derivative of the position above in the same nested form: k1 + 2 k2 t + 3
        // k3 t^2 + 4 k4 t^3 + 5 k5 t^4.
        const double v = k[1] + t * (2 * k[2] + t * (3 * k[3] + t * (4 * k[4] + t * 5 * k[5])));
        const double a = 2 * k[2] + t * (6 * k[3] + t * (12 * k[4] + t * 20 * k[5]));
        EXPECT_NEAR(p, c.p1, 1e-9);
        EXPECT_NEAR(v, c.v1, 1e-9);
        EXPECT_NEAR(a, c.a1, 1e-8);
        EXPECT_EQ(k[0], c.p0);
        EXPECT_EQ(k[1], c.v0);
        // The second derivative at t = 0 is 2 k2, so the slot holds half the start acceleration:
        // 300 is stored as 150.
        EXPECT_EQ(k[2], c.a0 / 2);
        EXPECT_EQ(k[6], c.T);
        EXPECT_EQ(o.remain_time, c.T);
    }
}

TEST(PolyPlannerTest, ZeroDurationIsPlannedOverOneMillisecond) {
    const SingleMotionOutput o = plan(polyInput(0, 0, 0, 1, 0, 0, 0));
    EXPECT_EQ(o.params[6], 0.001);
    EXPECT_EQ(o.remain_time, 0.001);
    // Rest to rest over T scales the unit quintic: c3 = 10/T^3 and so on.
    EXPECT_NEAR(o.params[3], 1e10, 1e-2);
    // With T = 0.001 this is -15 / 1e-12; the wide absolute tolerances here are still about 1e-12
    // of the coefficients.
    EXPECT_NEAR(o.params[4], -1.5e13, 10);
    EXPECT_NEAR(o.params[5], 6e15, 1e4);
}

TEST(PolyPlannerTest, InterpolationInputAndLawType) {
    PolyPlanner p;
    MotionPlannerType t = AUTO_OR_NONE;
    p.getSinglePlannerType(&t);
    EXPECT_EQ(t, POLY);
    p.setSingleMotionParam(polyInput(1, 2, 3, 4, 5, 6, 1), 3);
    p.execute();
    p.reset();  // keeps the plan
    SingleInterpInput ip;
    p.getSingleInterpParam(&ip);
    EXPECT_EQ(ip.p0, 1);
    EXPECT_EQ(ip.v0, 2);
    EXPECT_EQ(ip.a0, 3);
    EXPECT_EQ(ip.p1, 4);
    EXPECT_EQ(ip.v1, 5);
    EXPECT_EQ(ip.a1, 6);
}

TEST(PolyPlannerTest, PlanningAllocatesNothing) {
    PolyPlanner p;
    // Opened after the planner is built, so the count covers planning but not construction.
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 20; ++i) {
        p.setSingleMotionParam(polyInput(0, 0, 0, i, 0, 0, 0.5 + i), 0);
        p.execute();
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
