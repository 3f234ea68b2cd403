// The momentum observer on a two-link arm whose joint torques come from the
// hand-written Lagrange equations minus a known external torque: the
// estimate must settle on that torque, with the step response of a
// second-order filter of damping 0.707; bad inputs and solver failures leave
// the estimate alone; a step allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "AllocCounter.h"
#include "PlanarArm.h"
#include "rtl/observer/MomentumObserver.h"

namespace v::rtl {
namespace {

using planar::PlanarArm;

constexpr double kDt = 0.004;

struct Motion {
    std::array<double, 2> q, qd, qdd;
};

// Joint motion as a function of time.
using Trajectory = Motion (*)(double t);

Motion atRest(double) { return {{0.4, -0.7}, {0.0, 0.0}, {0.0, 0.0}}; }
Motion constantSpeed(double t) { return {{0.2 + 0.5 * t, -0.3 - 0.8 * t}, {0.5, -0.8}, {0.0, 0.0}}; }
Motion swinging(double t) {
    const double w1 = 1.3, w2 = 2.1;
    return {{0.3 + 0.6 * std::sin(w1 * t), -0.5 + 0.4 * std::sin(w2 * t)},
            {0.6 * w1 * std::cos(w1 * t), 0.4 * w2 * std::cos(w2 * t)},
            {-0.6 * w1 * w1 * std::sin(w1 * t), -0.4 * w2 * w2 * std::sin(w2 * t)}};
}

MomentumObserverInputs inputsAt(const PlanarArm& arm, const Motion& m, const std::array<double, 2>& external,
                                double cutoff) {
    MomentumObserverInputs in;
    in.cutoffFrequency = cutoff;
    in.gravity = {0.0, -arm.g0, 0.0};
    const std::array<double, 2> model = arm.torque(m.q, m.qd, m.qdd);
    for (std::size_t j = 0; j < 2; ++j) {
        in.joints[j].position = m.q[j];
        in.joints[j].velocity = m.qd[j];
        in.joints[j].acceleration = m.qdd[j];
        // The drives deliver what the motion needs beyond what the
        // environment pushes.
        in.joints[j].torque = model[j] - external[j];
    }
    return in;
}

v::kdl::Vector10 positionOf(const Motion& m) {
    v::kdl::Vector10 q;
    q[0] = m.q[0];
    q[1] = m.q[1];
    return q;
}

class MomentumObserverTest : public ::testing::Test {
protected:
    PlanarArm arm;
    v::kdl::Chain chain = arm.loadedChain();
    v::kdl::ChainDySolver solver{chain, kDt};
    MomentumObserver observer{solver};
};

TEST_F(MomentumObserverTest, SettlesOnTheExternalTorque) {
    struct Case {
        const char* name;
        Trajectory motion;
        std::array<double, 2> external;
        double tolerance;  // N m, discretisation of the inertia derivative
    } const cases[] = {
        {"at rest, push on joint 1", atRest, {6.0, 0.0}, 1e-6},
        {"at rest, push on joint 2", atRest, {0.0, -3.5}, 1e-6},
        {"constant speed", constantSpeed, {-2.0, 1.5}, 0.05},
        {"swinging", swinging, {4.0, 2.5}, 0.1},
        {"swinging, no contact", swinging, {0.0, 0.0}, 0.1},
    };
    const double cutoff = 5.0;  // Hz
    const int ticks = static_cast<int>(3.0 / kDt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MomentumObserver fresh{solver};
        ASSERT_EQ(fresh.init(positionOf(c.motion(0.0)), 2, kDt), 0);
        // The integrator starts from rest: a moving arm's first momentum is
        // a transient that has died out long before the end.
        for (int k = 1; k <= ticks; ++k) {
            fresh.setInput(inputsAt(arm, c.motion(k * kDt), c.external, cutoff));
            ASSERT_EQ(fresh.execute(), 0);
        }
        const v::kdl::Vector10 est = fresh.getExtForce();
        EXPECT_NEAR(est[0], c.external[0], c.tolerance);
        EXPECT_NEAR(est[1], c.external[1], c.tolerance);
        for (int j = 2; j < 10; ++j) EXPECT_EQ(est[j], 0.0);
    }
}

TEST_F(MomentumObserverTest, StepResponseIsThatOfASecondOrderFilterWithDamping0707) {
    // A step of external torque at rest: overshoot exp(-pi z / sqrt(1 - z^2))
    // and the first peak at pi / (w sqrt(1 - z^2)).
    const double f = 2.0, w = 2.0 * v::mbl::PI * f, z = MomentumObserver::kDamping;
    const double overshoot = std::exp(-v::mbl::PI * z / std::sqrt(1.0 - z * z));
    const double peakTime = v::mbl::PI / (w * std::sqrt(1.0 - z * z));
    const double push = 5.0;
    ASSERT_EQ(observer.init(positionOf(atRest(0)), 2, kDt), 0);
    double peak = 0.0, tPeak = 0.0;
    for (int k = 1; k <= static_cast<int>(2.0 / kDt); ++k) {
        observer.setInput(inputsAt(arm, atRest(0), {push, 0.0}, f));
        ASSERT_EQ(observer.execute(), 0);
        const double e = observer.getExtForce()[0];
        if (e > peak) {
            peak = e;
            tPeak = k * kDt;
        }
    }
    EXPECT_NEAR(peak / push - 1.0, overshoot, 0.01);
    EXPECT_NEAR(tPeak, peakTime, 0.01);
}

TEST_F(MomentumObserverTest, RefusedInputsLeaveTheEstimateAsItWas) {
    struct Case {
        const char* name;
        double cutoff;
    } const cases[] = {
        {"zero cut-off", 0.0},
        {"negative cut-off", -3.0},
        {"cut-off not a number", std::numeric_limits<double>::quiet_NaN()},
        {"infinite cut-off", std::numeric_limits<double>::infinity()},
    };
    ASSERT_EQ(observer.init(positionOf(atRest(0)), 2, kDt), 0);
    for (int k = 0; k < 50; ++k) {
        observer.setInput(inputsAt(arm, atRest(0), {3.0, -1.0}, 5.0));
        ASSERT_EQ(observer.execute(), 0);
    }
    const v::kdl::Vector10 before = observer.getExtForce();
    ASSERT_NE(before[0], 0.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        observer.setInput(inputsAt(arm, atRest(0), {3.0, -1.0}, c.cutoff));
        EXPECT_EQ(observer.execute(), MomentumObserver::kInvalidInput);
        EXPECT_EQ(observer.getExtForce(), before);
    }
}

TEST_F(MomentumObserverTest, NeverInitialisedRefusesToStep) {
    observer.setInput(inputsAt(arm, atRest(0), {3.0, 0.0}, 5.0));
    EXPECT_EQ(observer.execute(), MomentumObserver::kInvalidInput);
    EXPECT_EQ(observer.getExtForce(), v::kdl::Vector10());
}

TEST_F(MomentumObserverTest, ResetClearsTheEstimateAndInitRestartsIt) {
    ASSERT_EQ(observer.init(positionOf(atRest(0)), 2, kDt), 0);
    for (int k = 0; k < 100; ++k) {
        observer.setInput(inputsAt(arm, atRest(0), {3.0, -1.0}, 5.0));
        ASSERT_EQ(observer.execute(), 0);
    }
    ASSERT_NE(observer.getExtForce()[1], 0.0);
    observer.reset();
    EXPECT_EQ(observer.getExtForce(), v::kdl::Vector10());
    // After a reset the same contact is found again from zero.
    for (int k = 0; k < static_cast<int>(3.0 / kDt); ++k) {
        observer.setInput(inputsAt(arm, atRest(0), {3.0, -1.0}, 5.0));
        ASSERT_EQ(observer.execute(), 0);
    }
    EXPECT_NEAR(observer.getExtForce()[0], 3.0, 1e-6);
    EXPECT_NEAR(observer.getExtForce()[1], -1.0, 1e-6);
}

TEST_F(MomentumObserverTest, ASolverFailureEndsTheStepWithoutAnEstimate) {
    // Eleven segments are more than the solver takes.
    v::kdl::Chain longChain;
    for (int k = 0; k < 11; ++k) longChain.addSegment(v::kdl::Segment());
    v::kdl::ChainDySolver longSolver{longChain, kDt};
    MomentumObserver failing{longSolver};
    EXPECT_NE(failing.init(v::kdl::Vector10(), 10, kDt), 0);
    failing.setInput(inputsAt(arm, atRest(0), {3.0, 0.0}, 5.0));
    EXPECT_NE(failing.execute(), 0);
    EXPECT_EQ(failing.getExtForce(), v::kdl::Vector10());
}

TEST_F(MomentumObserverTest, AStepAllocatesNothing) {
    ASSERT_EQ(observer.init(positionOf(atRest(0)), 2, kDt), 0);
    const MomentumObserverInputs in = inputsAt(arm, swinging(0.1), {1.0, 1.0}, 5.0);
    brix::test::ThreadAllocScope scope;
    for (int k = 0; k < 100; ++k) {
        observer.setInput(in);
        observer.execute();
        (void)observer.getExtForce();
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace v::rtl
