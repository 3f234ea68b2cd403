#include <gtest/gtest.h>

#include <cmath>

#include "AllocCounter.h"
#include "tpl/law/StopCat1.h"
#include "tpl/law/TimeLog.h"
#include "tpl/law/TrajPID.h"

namespace {

using namespace v::tpl;

StopCat1Input stopInput(double p, double v, double a, double D = 0, double J = 0) {
    StopCat1Input in;
    in.position = p;
    in.velocity = v;
    in.acceleration = a;
    in.deceleration = D;
    in.jerk = J;
    in.cycle = 0.004;
    return in;
}

struct RunResult {
    StopCat1Output last;
    double firstAcc = 0, minAcc = 0, maxAcc = 0;
    int steps = 0;
};

RunResult runToRest(StopCat1& s) {
    RunResult r;
    StopCat1Output o;
    while (s.excute() == 1 && r.steps < 100000) {
        s.getResult(o);
        if (r.steps == 0) r.firstAcc = o.acceleration;
        r.minAcc = std::fmin(r.minAcc, o.acceleration);
        r.maxAcc = std::fmax(r.maxAcc, o.acceleration);
        ++r.steps;
        if (o.state == 3) break;
        EXPECT_EQ(o.state, 2);
    }
    s.getResult(r.last);
    return r;
}

TEST(StopCat1Test, LimitsFromTheStartState) {
    // First step: a0 - dir*J*cycle reveals J; the plateau reveals D.
    // Default D = v0^2/10 + 2|a0| clamped to [100, 3000] with J = 50 D
    // (5000 at the floor, 150000 at the cap); explicit limits floored.
    struct Case {
        double v0, D, J, expectD, expectJ;
    };
    const Case cases[] = {
        {100, 0, 0, 1000, 50000},
        {200, 0, 0, 3000, 150000},
        {20, 0, 0, 100, 5000},
        {100, 50, 1000, 100, 5000},
        {100, 400, 20000, 400, 20000},
    };
    for (const auto& c : cases) {
        StopCat1 s;
        ASSERT_EQ(s.init(stopInput(5, c.v0, 0, c.D, c.J)), 1);
        const RunResult r = runToRest(s);
        EXPECT_NEAR(r.firstAcc, -c.expectJ * 0.004, 1e-9) << c.v0;
        EXPECT_NEAR(r.minAcc, -c.expectD, 1e-9) << c.v0;
        EXPECT_EQ(r.last.state, 3);
        EXPECT_EQ(r.last.velocity, 0);
        EXPECT_EQ(r.last.acceleration, 0);
        // Continuous stop distance v0/2 (D/J + v0/D). The explicit steps use
        // the acceleration and velocity at the end of each cycle, which loses
        // about half a cycle of travel each: about v0 * cycle in all.
        const double dist = c.v0 / 2 * (c.expectD / c.expectJ + c.v0 / c.expectD);
        EXPECT_LE(r.last.position - 5, dist + 1e-9) << c.v0;
        EXPECT_GE(r.last.position - 5, dist - 1.5 * c.v0 * 0.004) << c.v0;
        // Ends within a cycle of the planned end time te = D/J + v0/D.
        EXPECT_NEAR(r.steps * 0.004, c.expectD / c.expectJ + c.v0 / c.expectD, 0.0081) << c.v0;
    }
}

TEST(StopCat1Test, AtRestStopsOnTheFirstStep) {
    StopCat1 s;
    ASSERT_EQ(s.init(stopInput(7, 0, 0)), 1);
    EXPECT_EQ(s.excute(), 1);
    StopCat1Output o;
    EXPECT_EQ(s.getResult(o), 1);
    EXPECT_EQ(o.state, 3);
    EXPECT_EQ(o.position, 7);
    EXPECT_EQ(o.velocity, 0);
    EXPECT_EQ(s.excute(), 0);
}

TEST(StopCat1Test, NegativeVelocityBrakesUpwards) {
    StopCat1 s;
    ASSERT_EQ(s.init(stopInput(0, -100, 0)), 1);
    const RunResult r = runToRest(s);
    EXPECT_NEAR(r.maxAcc, 1000, 1e-9);
    EXPECT_GE(r.minAcc, 0);
    EXPECT_NEAR(r.last.position, -6, 0.4);
}

TEST(StopCat1Test, AccelerationAgainstMotionShortensTheRamp) {
    // v0 = 100, a0 = -1000 with D = 1000, J = 50000: t1 = -0.02 + 0.02 = 0,
    // the ramp starts in its constant-deceleration phase.
    StopCat1 s;
    ASSERT_EQ(s.init(stopInput(0, 100, -1000, 1000, 50000)), 1);
    const RunResult r = runToRest(s);
    EXPECT_NEAR(r.firstAcc, -1000, 1e-9);
    // Continuous: 0.1 s at -1000 less the final jerk phase's saving.
    EXPECT_LT(r.steps, 30);
    EXPECT_EQ(r.last.state, 3);
    // With acceleration along the motion the stop takes longer.
    StopCat1 s2;
    ASSERT_EQ(s2.init(stopInput(0, 100, 500, 1000, 50000)), 1);
    const RunResult r2 = runToRest(s2);
    EXPECT_NEAR(r2.firstAcc, 500 - 50000 * 0.004, 1e-9);
    EXPECT_GT(r2.steps, r.steps);
}

TEST(StopCat1Test, StateMachine) {
    StopCat1 s;
    StopCat1Output o, la;
    EXPECT_EQ(s.excute(), -1);
    EXPECT_EQ(s.lookAheadExecute(3, la), -1);
    ASSERT_EQ(s.init(stopInput(0, 100, 0)), 1);
    EXPECT_EQ(s.init(stopInput(0, 5, 0)), -1);  // the first ramp stays
    s.getResult(o);
    EXPECT_EQ(o.state, 1);
    EXPECT_EQ(s.lookAheadExecute(0, la), 0);
    EXPECT_EQ(la.state, 1);
    const RunResult r = runToRest(s);
    EXPECT_EQ(r.last.state, 3);
    EXPECT_EQ(s.excute(), 0);
    s.getResult(o);
    EXPECT_EQ(o.position, r.last.position);
    EXPECT_EQ(o.velocity, 0);
    s.reset();
    s.getResult(o);
    EXPECT_EQ(o.state, 0);
    EXPECT_EQ(o.position, 0);
    EXPECT_EQ(s.init(stopInput(0, 5, 0)), 1);
}

TEST(TimeLogTest, EveryReadingIsZero) {
    TimeLog* log = TimeLog::getInstance();
    ASSERT_EQ(log, TimeLog::getInstance());
    log->init();
    for (int i = 0; i <= 13; ++i) {
        const auto idx = static_cast<TimeLog::TimeIndex>(i);
        log->start(idx);
        log->stop(idx);
        EXPECT_EQ(log->getTime(idx), 0.0);
    }
}

TEST(TrajPIDTest, FollowsDecreasesAtLimitedRate) {
    TrajPID pid;
    pid.reset();
    pid.setParams(150, 0.2, 0.05);
    double value = 0;
    double prev = 0;
    for (int k = 0; k < 400; ++k) {
        pid.execute(0.5, value);
        // Rate at most 1 per unit time: at most 0.05 per step.
        EXPECT_LE(std::fabs(value - prev), 0.05 + 0.02 + 1e-12) << k;
        prev = value;
    }
    EXPECT_EQ(value, 0.5);  // within 0.02: reported as the target exactly
}

TEST(TrajPIDTest, HoldsAnIncreaseFiftySettledCalls) {
    TrajPID pid;
    pid.reset();
    pid.setParams(150, 0.2, 0.05);
    double value = 0;
    for (int k = 0; k < 400; ++k) pid.execute(0.5, value);
    ASSERT_EQ(value, 0.5);
    int calls = 0;
    while (value == 0.5 && calls < 1000) {
        pid.execute(0.8, value);
        ++calls;
    }
    // 50 settled calls are counted, the 51st takes the new target.
    EXPECT_EQ(calls, 51);
    EXPECT_GT(value, 0.5);
}

TEST(StopAndFilterTest, NoAllocation) {
    StopCat1 s;
    TrajPID pid;
    pid.setParams(150, 0.2, 0.05);
    brix::test::ThreadAllocScope scope;
    s.init(stopInput(0, 100, 0));
    StopCat1Output o;
    for (int k = 0; k < 50; ++k) {
        s.excute();
        s.getResult(o);
        double v = 0;
        pid.execute(0.3, v);
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
