#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "AllocCounter.h"
#include "rtl/observer/AdaptiveMass.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::rtl::AdaptiveMass;
using v::rtl::AdaptiveMassInputs;
using Vector3 = v::mbl::Vector3;

// Torque residuals of a payload that differs from the configured one: the
// regressors of mass and first moments times their changes, plus a
// per-joint offset against the direction of motion.
struct Payload {
    double baseMass = 2.0;
    Vector3 baseCentre{0.0, 0.0, 0.05};
    double mass = 2.5;
    Vector3 centre{0.01, -0.02, 0.06};
    double offset[6] = {0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
    std::mt19937 gen{9};
    std::uniform_real_distribution<double> u{-1.0, 1.0};
    std::normal_distribution<double> noise{0.0, 0.01};

    // Changes of mass and of mass times centre.
    double change(int k) const {
        return k == 0 ? mass - baseMass : mass * centre[k - 1] - baseMass * baseCentre[k - 1];
    }
    AdaptiveMassInputs sample() {
        AdaptiveMassInputs in;
        for (int i = 0; i < 6; ++i) {
            in.commandVelocity[i] = u(gen) > 0.0 ? 10.0 : -10.0;
            in.massRegressor[i] = 9.81 * u(gen);
            in.momentXRegressor[i] = 9.81 * u(gen);
            in.momentYRegressor[i] = 9.81 * u(gen);
            in.momentZRegressor[i] = 9.81 * u(gen);
            in.modelTorque[i] = 30.0 * u(gen);
            const double residual = in.massRegressor[i] * change(0) + in.momentXRegressor[i] * change(1) +
                                    in.momentYRegressor[i] * change(2) + in.momentZRegressor[i] * change(3) +
                                    (in.commandVelocity[i] > 0.0 ? -offset[i] : offset[i]);
            in.measuredTorque[i] = in.modelTorque[i] + residual + noise(gen);
        }
        return in;
    }
};

class AdaptiveMassTest : public ::testing::Test {
protected:
    Payload payload;
    AdaptiveMass am;

    AdaptiveMassTest() { am.init(payload.baseMass, payload.baseCentre); }
};

TEST_F(AdaptiveMassTest, RecoversMassCentreAndOffsets) {
    for (int k = 0; k < 3000; ++k) {
        am.setAdaptiveInputs(payload.sample());
        am.execute();
    }
    double mass = 0.0;
    Vector3 centre;
    ASSERT_TRUE(am.getresult(mass, centre));
    // Noise 0.01 N m over 3000 samples of regressors of about 5.7 N m rms.
    EXPECT_NEAR(mass, payload.mass, 1e-3);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(centre[k], payload.centre[k], 1e-3) << k;
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(am.getTheta()[4 + i], payload.offset[i], 2e-3) << i;
    for (int i = 10; i < 16; ++i) EXPECT_EQ(am.getTheta()[i], 0.0) << i;
}

TEST_F(AdaptiveMassTest, ResultRightAfterInit) {
    struct Case {
        const char* name;
        double mass;
        Vector3 centre;
        bool ok;
        double outMass;
        Vector3 outCentre;
    };
    const Case cases[] = {
        {"configured load", 3.0, {0.1, 0.2, 0.3}, true, 3.0, {0.1, 0.2, 0.3}},
        {"no load", 0.0, {0.1, 0.2, 0.3}, false, 0.0, {0.0, 0.0, 0.0}},
        {"negative load", -1.0, {0.1, 0.2, 0.3}, false, 0.0, {0.0, 0.0, 0.0}},
        {"non-finite load", std::numeric_limits<double>::quiet_NaN(), {0.1, 0.2, 0.3}, false, 0.0, {0.0, 0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        am.init(c.mass, c.centre);
        for (int taken = 0; taken < 2; ++taken) {
            // First before the cycle took the request over, then after a
            // step on data that fits the configured load exactly.
            double mass = -1.0;
            Vector3 centre{9.0, 9.0, 9.0};
            EXPECT_EQ(am.getresult(mass, centre), c.ok);
            EXPECT_NEAR(mass, c.outMass, 1e-12);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(centre[k], c.outCentre[k], 1e-12);
            AdaptiveMassInputs fits;
            for (int i = 0; i < 6; ++i) {
                fits.commandVelocity[i] = 1.0;
                fits.massRegressor[i] = 9.81;
                fits.measuredTorque[i] = 5.0;
                fits.modelTorque[i] = 5.0;
            }
            am.setAdaptiveInputs(fits);
            am.execute();
        }
    }
}

TEST_F(AdaptiveMassTest, SteadyMotionGate) {
    struct Case {
        const char* name;
        double velocity[6];
        double acceleration[6];
        bool steady;
    };
    const Case cases[] = {
        {"all moving steadily", {1, -2, 3, -4, 5, 0.01}, {0, 0, 1e-4, -1e-4, 0, 0}, true},
        {"one joint too slow", {1, -2, 3, -4, 5, 0.009}, {0, 0, 0, 0, 0, 0}, false},
        {"one joint standing", {1, -2, 0, -4, 5, 6}, {0, 0, 0, 0, 0, 0}, false},
        {"one joint accelerating", {1, -2, 3, -4, 5, 6}, {0, 2e-4, 0, 0, 0, 0}, false},
        {"non-finite speed", {1, -2, 3, std::numeric_limits<double>::quiet_NaN(), 5, 6}, {0, 0, 0, 0, 0, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AdaptiveMass::isSteadyMotion(c.velocity, c.acceleration), c.steady) << c.name;
}

TEST_F(AdaptiveMassTest, NonFiniteSamplesAreLeftOut) {
    for (int k = 0; k < 3000; ++k) {
        AdaptiveMassInputs in = payload.sample();
        if (k % 50 == 3) in.measuredTorque[k % 6] = std::numeric_limits<double>::quiet_NaN();
        if (k % 50 == 5) in.momentYRegressor[2] = std::numeric_limits<double>::infinity();
        am.setAdaptiveInputs(in);
        am.execute();
    }
    double mass = 0.0;
    Vector3 centre;
    ASSERT_TRUE(am.getresult(mass, centre));
    EXPECT_NEAR(mass, payload.mass, 1e-3);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(centre[k], payload.centre[k], 1e-3) << k;
}

TEST_F(AdaptiveMassTest, TaskThreadSeesItsOwnInitWhileTheCycleSteps) {
    // Residuals that fit any configured load keep the estimate at zero, so
    // every result must be exactly the load the task configured last,
    // whether or not the cycle has taken it over.
    std::atomic<bool> done{false};
    std::thread cycle([&] {
        AdaptiveMassInputs fits;
        for (int i = 0; i < 6; ++i) {
            fits.commandVelocity[i] = 1.0;
            fits.massRegressor[i] = 9.81;
        }
        while (!done.load()) {
            am.setAdaptiveInputs(fits);
            am.execute();
        }
    });
    int wrong = 0;
    for (int k = 1; k <= 20000; ++k) {
        const double m = 0.5 + (k % 97) * 0.01;
        am.init(m, Vector3{m, 2.0 * m, 3.0 * m});
        double mass = 0.0;
        Vector3 centre;
        am.getresult(mass, centre);
        // Loads of two different requests differ by 0.01 at least.
        const double tol = 1e-12;
        if (std::fabs(mass - m) > tol || std::fabs(centre[0] - m) > tol || std::fabs(centre[1] - 2.0 * m) > tol ||
            std::fabs(centre[2] - 3.0 * m) > tol)
            ++wrong;
    }
    done = true;
    cycle.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(AdaptiveMassTest, CycleCallsAllocateNothing) {
    const AdaptiveMassInputs in = payload.sample();
    brix::test::ThreadAllocScope scope;
    am.init(1.0, Vector3{0.0, 0.0, 0.1});
    double mass = 0.0;
    Vector3 centre;
    for (int k = 0; k < 100; ++k) {
        am.setAdaptiveInputs(in);
        am.execute();
        am.getresult(mass, centre);
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
