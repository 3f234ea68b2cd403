#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "AllocCounter.h"
#include "rtl/observer/AdaptiveStiffness.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::rtl::AdaptiveStiffness;
using v::rtl::AdaptiveStiffnessInputs;
using v::rtl::AdaptiveStiffnessLimit;
using Vector3 = v::mbl::Vector3;

constexpr double kCycle = 0.004;

class AdaptiveStiffnessTest : public ::testing::Test {
protected:
    // k1 (rad/N m), k3 (rad/(N m)^3), kv (s).
    const Vector3 coefficients{2e-5, 1e-9, 0.002};
    const AdaptiveStiffnessLimit limits{0.5, 2.0, 0.001, 2.0, 5.0};
    AdaptiveStiffness st;

    AdaptiveStiffnessTest() { st.init(coefficients, limits); }

    // The curve written out: k1 (t - t0) + k3 (t^3 - t0^3).
    static double curve(const Vector3& k, double t0, double t) {
        return k[0] * (t - t0) + k[1] * (t * t * t - t0 * t0 * t0);
    }
    double scale() const {
        double s = -1.0;
        st.getParamsScale(s);
        return s;
    }
};

TEST_F(AdaptiveStiffnessTest, RecoversAKnownScale) {
    const double truth = 1.3;
    const double t0 = 20.0;
    st.setDytorInit(t0);
    std::mt19937 gen(5);
    std::normal_distribution<double> noise(0.0, 1e-5);  // rad
    for (int k = 0; k < 20000; ++k) {
        const double t = k * kCycle;
        const double torque = 50.0 + 100.0 * std::sin(0.8 * t);
        const double velocity = 0.5 * std::sin(1.3 * t);
        AdaptiveStiffnessInputs in;
        in.jointVelocity = velocity;
        in.auxPosition = 0.3 * std::sin(0.2 * t);
        in.jointPosition = in.auxPosition + truth * curve(coefficients, t0, torque) +
                           coefficients[2] * velocity + noise(gen);
        in.modelTorque = torque;
        st.setAdaptiveInputs(in);
        st.execute();
    }
    EXPECT_NEAR(st.getTheta()[0], truth, 0.01);
    EXPECT_NEAR(scale(), st.getTheta()[0], limits.scaleStepMax);
    EXPECT_NEAR(st.getOffset(120.0), scale() * curve(coefficients, t0, 120.0), 1e-15);
}

TEST_F(AdaptiveStiffnessTest, AppliedScaleFollowsAtTheStepLimit) {
    // A curve of 0.1 rad at 100 N m against P = 1000: the first step moves
    // the estimate from 1 towards 1.5 by 1000 * 0.1 * 0.05 / (0.9999 + 10).
    const Vector3 k{1e-3, 0.0, 0.0};
    const AdaptiveStiffnessLimit lim{0.5, 2.0, 0.01, 2.0, 5.0};
    st.init(k, lim);
    st.setParamsScale(1.0);
    AdaptiveStiffnessInputs in;
    in.modelTorque = 100.0;
    in.jointPosition = 1.5 * 0.1;
    for (int step = 1; step <= 10; ++step) {
        st.setAdaptiveInputs(in);
        st.execute();
        if (step == 1) {
            EXPECT_NEAR(st.getTheta()[0], 1.0 + 5.0 / 10.9999, 1e-12);
        }
        EXPECT_NEAR(scale(), 1.0 + 0.01 * step, 1e-12) << step;
    }
}

TEST_F(AdaptiveStiffnessTest, SetParamsScaleLimitsAndAlignsTheEstimate) {
    struct Case {
        const char* name;
        double in;
        double applied;
    };
    const Case cases[] = {
        {"inside", 1.2, 1.2},
        {"above scaleMax", 3.0, 2.0},
        {"below scaleMin", 0.1, 0.5},
        {"on scaleMin", 0.5, 0.5},
    };
    for (const Case& c : cases) {
        st.setParamsScale(c.in);
        EXPECT_EQ(scale(), c.applied) << c.name;
        EXPECT_EQ(st.getTheta()[0], c.applied) << c.name;
    }
    st.setParamsScale(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(scale(), 0.5) << "a damaged value is ignored";
    // init restarts the estimate but keeps the applied scale.
    st.setParamsScale(1.4);
    st.init(coefficients, limits);
    EXPECT_EQ(scale(), 1.4);
    EXPECT_EQ(st.getTheta()[0], 1.0);
    EXPECT_EQ(st.getAdaptiveStiffnessLimitParams().scaleStepMax, limits.scaleStepMax);
}

TEST_F(AdaptiveStiffnessTest, OffsetOfTheScaledCurve) {
    st.setDytorInit(20.0);
    st.setParamsScale(1.2);
    struct Case {
        const char* name;
        double torque;
        double offset;
    };
    const Case cases[] = {
        {"at the reference torque", 20.0, 0.0},
        // 2e-5 * 60 + 1e-9 * (80^3 - 20^3) = 1.704e-3
        {"above it", 80.0, 1.2 * 1.704e-3},
        // 2e-5 * -60 + 1e-9 * (-40^3 - 20^3) = -1.272e-3
        {"below it", -40.0, 1.2 * -1.272e-3},
    };
    for (const Case& c : cases) EXPECT_NEAR(st.getOffset(c.torque), c.offset, 1e-15) << c.name;
}

TEST_F(AdaptiveStiffnessTest, StepsThatChangeNothing) {
    struct Case {
        const char* name;
        Vector3 k;
        double position;
        double torque;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"no curve configured", {0.0, 0.0, 0.001}, 0.01, 100.0},
        {"non-finite position", {2e-5, 1e-9, 0.0}, nan, 100.0},
        {"non-finite torque", {2e-5, 1e-9, 0.0}, 0.01, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        st.init(c.k, limits);
        st.setParamsScale(1.1);
        AdaptiveStiffnessInputs in;
        in.jointPosition = c.position;
        in.modelTorque = c.torque;
        for (int i = 0; i < 10; ++i) {
            st.setAdaptiveInputs(in);
            st.execute();
        }
        EXPECT_EQ(st.getTheta()[0], 1.1);
        EXPECT_EQ(scale(), 1.1);
    }
    st.init(Vector3{0.0, 0.0, 0.0}, limits);
    EXPECT_EQ(st.getOffset(150.0), 0.0);
}

TEST_F(AdaptiveStiffnessTest, IdentificationGate) {
    st.setDytorInit(10.0);
    // torqueChangeLimit 5 N m, velLimit 2 deg/s = 0.0349 rad/s.
    struct Case {
        const char* name;
        double gravity;
        double velocity;
        bool step;
    };
    const Case cases[] = {
        {"load changed and moving", 16.0, 0.05, true},
        {"load changed downwards", 4.0, -0.05, true},
        {"load unchanged", 14.0, 0.05, false},
        {"too slow", 16.0, 0.03, false},
        {"on the speed limit", 16.0, 2.0 * 0.017453292519943295, false},
    };
    for (const Case& c : cases) EXPECT_EQ(st.shouldIdentify(c.gravity, c.velocity), c.step) << c.name;
}

TEST_F(AdaptiveStiffnessTest, CovarianceStaysBoundedUnderForgetting) {
    // A curve value of 1e-8 barely excites the scale: forgetting alone
    // would grow P from 1000 by 0.9999^-80000, to about 3e6.
    AdaptiveStiffnessInputs in;
    in.modelTorque = 1e-3;
    st.init(Vector3{1e-5, 0.0, 0.0}, limits);
    for (int k = 0; k < 80000; ++k) {
        st.setAdaptiveInputs(in);
        st.execute();
    }
    EXPECT_GT(st.getCovariance()(0, 0), 0.5 * AdaptiveStiffness::kCovarianceCeiling);
    EXPECT_LE(st.getCovariance()(0, 0), AdaptiveStiffness::kCovarianceCeiling / AdaptiveStiffness::kForgetting);
}

TEST_F(AdaptiveStiffnessTest, CycleCallsAllocateNothing) {
    AdaptiveStiffnessInputs in;
    in.modelTorque = 60.0;
    in.jointPosition = 1e-3;
    brix::test::ThreadAllocScope scope;
    st.init(coefficients, limits);
    st.setParamsScale(1.0);
    for (int k = 0; k < 100; ++k) {
        st.setAdaptiveInputs(in);
        st.execute();
        (void)st.getOffset(50.0);
        (void)scale();
        (void)st.shouldIdentify(30.0, 1.0);
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
