// The dual-encoder torque observer of one joint: the twist and torque it
// derives from the two encoders, the still band, the re-alignment while the
// robot is not enabled, the adaptive bias and its convergence onto the model
// torque. Expected values are the stiffness polynomials evaluated by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "AllocCounter.h"
#include "control/cycle/DualEncoderObserver.h"

namespace rc::control {
namespace {

constexpr double kDt = 0.004;
constexpr double kBand = 0.1 * 3.14159265358979323846 / 180.0;  // rad/s

// One joint's slots of the live state.
struct JointSlots {
    double motorPos = 0.0, auxPos = 0.0, motorVel = 0.0, auxVel = 0.0, modelTorque = 0.0;
};

// K_neg(t) = 2e-4 t^3 - 0.05 t^2 + 12 t + 9000, K_pos(t) = -1e-4 t^3 + 0.02 t^2 + 8 t + 11000.
DualEncoderObserverParam configured() {
    DualEncoderObserverParam p;
    const double neg[4] = {2e-4, -0.05, 12.0, 9000.0};
    const double pos[4] = {-1e-4, 0.02, 8.0, 11000.0};
    for (int i = 0; i < 4; ++i) {
        p.negCoeff[i] = neg[i];
        p.posCoeff[i] = pos[i];
    }
    p.velCoeff = 0.002;
    return p;
}
double kNeg(double t) { return 2e-4 * t * t * t - 0.05 * t * t + 12.0 * t + 9000.0; }
double kPos(double t) { return -1e-4 * t * t * t + 0.02 * t * t + 8.0 * t + 11000.0; }

class DualEncoderObserverTest : public ::testing::Test {
protected:
    JointSlots s;
    DualEncoderObserver observer{kDt, &s.motorPos, &s.auxPos, &s.motorVel, &s.auxVel, &s.modelTorque};
};

TEST_F(DualEncoderObserverTest, NotEnabledItTracksTheModelAndReAlignsTheSecondEncoder) {
    observer.setDualEncoderObserverParam(configured());
    s.motorPos = 1.25;
    s.auxPos = 0.75;  // an arbitrary count origin of the second encoder
    s.modelTorque = 40.0;
    ASSERT_EQ(observer.init(), 0);
    EXPECT_DOUBLE_EQ(observer.getObservedTorq(), 40.0);
    EXPECT_DOUBLE_EQ(observer.getEncoderOffset(), 1.25 + 40.0 / kNeg(40.0) - 0.75);
    EXPECT_EQ(observer.getDiffBias(), 0.0);

    // Enabled at standstill with unchanged encoders: the twist is the one the
    // model torque explains, the torque holds.
    ASSERT_EQ(observer.execute(), 0);
    EXPECT_NEAR(observer.getObservedEncoderDiff(), 40.0 / kNeg(40.0), 1e-15);
    EXPECT_DOUBLE_EQ(observer.getObservedTorq(), 40.0);
}

TEST_F(DualEncoderObserverTest, EnabledTheTorqueIsTheStiffnessOfTheMotionDirectionTimesTheTwist) {
    struct Case {
        const char* name;
        double motorVel;
        double expected;  // as a function of the twist below
    };
    const double t = -25.0, twist = 0.0031, held = 17.0;
    const Case cases[] = {
        {"moving negative", -0.05, kNeg(t) * (twist + 0.002 * -0.05)},
        {"moving positive", 0.05, kPos(t) * (twist + 0.002 * 0.05)},
        {"inside the band, negative", -0.99 * kBand, held},
        {"inside the band, positive", 0.99 * kBand, held},
        {"standing", 0.0, held},
        {"just outside the band", 1.01 * kBand, kPos(t) * (twist + 0.002 * 1.01 * kBand)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JointSlots j;
        DualEncoderObserver o{kDt, &j.motorPos, &j.auxPos, &j.motorVel, &j.auxVel, &j.modelTorque};
        o.setDualEncoderObserverParam(configured());
        // Tracking leaves the observed torque at `held` and an offset that
        // maps the second encoder onto the motor plus held / K_neg(held).
        j.modelTorque = held;
        j.motorPos = 0.0;
        j.auxPos = 0.0;
        ASSERT_EQ(o.init(), 0);
        const double offset = held / kNeg(held);
        // Now the second encoder shows the twist under test.
        j.motorPos = 2.0;
        j.auxPos = 2.0 + twist - offset;
        j.motorVel = c.motorVel;
        j.modelTorque = t;
        ASSERT_EQ(o.execute(), 0);
        EXPECT_NEAR(o.getObservedEncoderDiff(), twist + 0.002 * c.motorVel, 1e-12);
        EXPECT_NEAR(o.getObservedTorq(), c.expected, 1e-9);
    }
}

TEST_F(DualEncoderObserverTest, TheBiasMovesTowardsTheModelWhileMovingAndIsDroppedAtStandstill) {
    observer.setDualEncoderObserverParam(configured());
    s.modelTorque = 30.0;
    ASSERT_EQ(observer.init(), 0);
    const double offset = observer.getEncoderOffset();
    // Moving with a twist that reads 10 N m too little.
    s.motorPos = 0.5;
    s.motorVel = 0.2;
    const double twist = (30.0 - 10.0) / kPos(30.0) - 0.002 * 0.2;
    s.auxPos = 0.5 + twist - offset;
    ASSERT_EQ(observer.execute(), 0);
    ASSERT_NEAR(observer.getObservedTorq(), 20.0, 1e-9);
    ASSERT_EQ(observer.adaptive(), 0);
    const double step = 2.0 * 3.14159265358979323846 * 0.05 / kPos(30.0) * (30.0 - 20.0) * kDt;
    EXPECT_NEAR(observer.getDiffBias(), step, 1e-15);

    // Standing still: the torque holds, the bias is dropped.
    s.motorVel = 0.5 * kBand;
    ASSERT_EQ(observer.execute(), 0);
    ASSERT_EQ(observer.adaptive(), 0);
    EXPECT_EQ(observer.getDiffBias(), 0.0);
    EXPECT_NEAR(observer.getObservedTorq(), 20.0, 1e-9);
}

TEST_F(DualEncoderObserverTest, TheBiasConvergesOnTheModelTorqueWithItsCornerFrequency) {
    // Constant stiffness: the error decays as exp(-2 pi 0.05 t).
    DualEncoderObserverParam p;
    p.negCoeff[3] = 10000.0;
    p.posCoeff[3] = 10000.0;
    observer.setDualEncoderObserverParam(p);
    s.modelTorque = 50.0;
    ASSERT_EQ(observer.init(), 0);
    const double offset = observer.getEncoderOffset();
    s.motorVel = -0.3;
    s.motorPos = 0.0;
    s.auxPos = 35.0 / 10000.0 - offset;  // reads 35 N m
    const double seconds = 10.0;
    for (int k = 0; k < static_cast<int>(seconds / kDt); ++k) {
        observer.execute();
        observer.adaptive();
    }
    observer.execute();
    const double expectedError = 15.0 * std::exp(-2.0 * 3.14159265358979323846 * 0.05 * seconds);
    EXPECT_NEAR(50.0 - observer.getObservedTorq(), expectedError, 0.01 * expectedError);
}

TEST_F(DualEncoderObserverTest, UnconfiguredItKeepsTheOffsetAndObservesNothingWhileMoving) {
    // All coefficients zero (never configured).
    s.motorPos = 0.2;
    s.auxPos = 0.3;
    s.modelTorque = 12.0;
    ASSERT_EQ(observer.init(), 0);
    EXPECT_EQ(observer.getEncoderOffset(), 0.0);
    EXPECT_DOUBLE_EQ(observer.getObservedTorq(), 12.0);
    // The second encoder moved while disabled: still no re-alignment.
    s.auxPos = 1.3;
    ASSERT_EQ(observer.init(), 0);
    EXPECT_EQ(observer.getEncoderOffset(), 0.0);

    s.motorVel = 0.4;
    ASSERT_EQ(observer.execute(), 0);
    ASSERT_EQ(observer.adaptive(), 0);
    EXPECT_EQ(observer.getObservedTorq(), 0.0);
    EXPECT_EQ(observer.getDiffBias(), 0.0);
    EXPECT_DOUBLE_EQ(observer.getObservedEncoderDiff(), 1.3 - 0.2);
}

TEST_F(DualEncoderObserverTest, AStiffnessThatVanishesAtTheModelTorqueIsNeverDividedBy) {
    // K(t) = -100 t + 4000 is zero at t = 40 N m although its constant term
    // is set.
    DualEncoderObserverParam p;
    p.negCoeff[2] = -100.0;
    p.negCoeff[3] = 4000.0;
    p.posCoeff[2] = -100.0;
    p.posCoeff[3] = 4000.0;
    observer.setDualEncoderObserverParam(p);
    s.modelTorque = 10.0;
    ASSERT_EQ(observer.init(), 0);
    const double offset = observer.getEncoderOffset();
    EXPECT_DOUBLE_EQ(offset, 10.0 / 3000.0);
    s.modelTorque = 40.0;
    ASSERT_EQ(observer.init(), 0);
    EXPECT_EQ(observer.getEncoderOffset(), offset);
    EXPECT_DOUBLE_EQ(observer.getObservedTorq(), 40.0);

    s.motorVel = 0.1;
    ASSERT_EQ(observer.execute(), 0);
    ASSERT_EQ(observer.adaptive(), 0);
    EXPECT_TRUE(std::isfinite(observer.getDiffBias()));
    EXPECT_EQ(observer.getDiffBias(), 0.0);
    EXPECT_EQ(observer.getObservedTorq(), 0.0);  // zero stiffness, zero torque
}

TEST_F(DualEncoderObserverTest, StepsAllocateNothing) {
    observer.setDualEncoderObserverParam(configured());
    s.motorVel = 0.3;
    brix::test::ThreadAllocScope scope;
    for (int k = 0; k < 100; ++k) {
        observer.init();
        observer.execute();
        observer.adaptive();
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace rc::control
