// The legacy impedance law: the wrench and its integral worked by hand, the
// stiffness limit against the bandwidth formula on hand-built geometry, the
// high-pass filter against its closed-form response, the stability watch on
// undamped, growing and decaying oscillations, and the singularity torques
// taken from the last update.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "AllocCounter.h"
#include "control/motion/CartesianImpedanceControl_old.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using v::mbl::Matrix10;
using v::mbl::Matrix6;
using v::mbl::Vector3;
using v::mbl::Vector6;
using Legacy = CartesianImpedanceControl_old;

constexpr double kT = 0.004;
using v::mbl::PI;
using v::mbl::rad2deg;

Legacy::ImpedanceControlDefaultParam defaults() {
    Legacy::ImpedanceControlDefaultParam d;
    d.margin = Vector6{0.7, 0.7, 0.7, 0.7, 0.7, 0.25};
    d.la = Vector6{0.7, 0.7, 0.7, 2, 2, 2};
    d.frequencyMargin = Vector6{0.2, 0.2, 0.2, 0.2, 0.2, 0.2};
    d.stabilityLim = Vector6{0.002, 0.002, 0.002, 0.002, 0.002, 0.002};
    return d;
}

TEST(CartesianImpedanceControl_oldTest, WrenchFromStiffnessDampingAndAtRestIntegral) {
    Legacy law(kT);
    law.setDefaultParam(defaults());
    Legacy::ImpedanceControlParam p;
    p.stiffness = {1000, 1000, 0, 0, 0, 100};
    p.damping = {20, 20, 0, 0, 0, 10};
    p.integralGain = {0, 50, 0, 0, 0, 0};
    law.setControlParam(p);

    // Axes 0 and 1 share deviation and velocity; axis 1 also integrates.
    // Axis 5 (margin 0.25): -0.25 * 100 * 0.1 - 0.5 * 10 * 1 = -7.5.
    const double k = std::sqrt(0.7) * 20;
    struct Step {
        const char* name;
        double e, v;
        double integral;  // of axis 1 after the step
    };
    const Step steps[] = {
        {"builds at rest", 0.01, 0.005, 0.004 * 0.01},
        {"keeps building", 0.01, 0.005, 2 * 0.004 * 0.01},
        {"cleared at 0.01", 0.01, 0.01, 0.0},
        {"builds again from zero, moving backwards", 0.01, -0.005, 0.004 * 0.01},
        {"cleared at 0.02", 0.01, 0.02, 0.0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        law.update(Matrix6::Identity(), Vector6{s.e, s.e, 0, 0, 0, 0.1}, Vector6{s.v, s.v, 0, 0, 0, 1.0});
        law.execute();
        Vector6 w;
        law.getResult(w);
        const double spring = -0.7 * 1000 * s.e - k * s.v;
        EXPECT_NEAR(w[0], spring, 1e-12);
        EXPECT_NEAR(w[1], spring - 50 * s.integral, 1e-12);
        EXPECT_NEAR(w[5], -7.5, 1e-12);
        for (int i = 2; i < 5; ++i) EXPECT_EQ(w[i], 0.0);
    }
    // The worked number: -0.7 * 1000 * 0.01 - sqrt(0.7) * 20 * 0.005.
    law.update(Matrix6::Identity(), Vector6{0.01, 0, 0, 0, 0, 0}, Vector6{0.005, 0, 0, 0, 0, 0});
    law.execute();
    Vector6 w;
    law.getResult(w);
    EXPECT_NEAR(w[0], -7.083666002653407, 1e-12);
}

// Joint stiffness by the bandwidth formula: M * wn^2 with wn the natural
// frequency whose -3 dB bandwidth is 2 pi f 1000/28 at damping ratio z.
double jointStiffness(double M, double z, double f) {
    const double wb = 2 * PI * f * 1000 / 28;
    return wb * wb * M / (1 - 2 * z * z + std::sqrt(4 * z * z * z * z - 4 * z * z + 2));
}

TEST(CartesianImpedanceControl_oldTest, StiffnessLimitFollowsTheBandwidthFormula) {
    ASSERT_NEAR(jointStiffness(2, 0.7, 0.2), 3948.647361875579, 1e-9);

    // Every joint turns about the base z axis; column j's linear part is
    // (a_j, 0, 0). The tool offset c = (0.1, 0, 0) turned by rz = 90 degrees
    // is r = (0, 0.1, 0), and z x r = (-0.1, 0, 0): d_j = |a_j - 0.1|.
    // Without the turn z x r = (0, 0.1, 0): d_j = sqrt(a_j^2 + 0.01).
    struct Case {
        const char* name;
        std::array<double, 6> a;
        std::array<double, 6> M;
        Vector3 c;
        double rz;
        std::array<double, 6> d;  // worked out from the geometry above
        int limiting;             // the joint with the smallest K
        double rx = 0.0;
    };
    const std::array<double, 6> a{0.6, 0.5, 0.9, 0.3, 0.35, 0.4};
    const std::array<double, 6> M{2, 3, 1, 0.5, 0.4, 0.2};
    const Case cases[] = {
        {"tool offset turned into the base frame", a, M, Vector3{0.1, 0, 0}, PI / 2,
         {0.5, 0.4, 0.8, 0.2, 0.25, 0.3}, 2},
        {"tool offset not turned", a, M, Vector3{0.1, 0, 0}, 0.0,
         {std::sqrt(0.37), std::sqrt(0.26), std::sqrt(0.82), std::sqrt(0.1), std::sqrt(0.1325), std::sqrt(0.17)}, 2},
        // Roll first, then yaw (R = Rz * Ry * Rx): (0, 0.1, 0) turns to
        // (0, 0, 0.1), along every axis, so d_j = |a_j|; yaw first would give
        // (-0.1, 0, 0).
        {"tool offset turned by roll, then yaw", a, M, Vector3{0, 0.1, 0}, PI / 2, {0.6, 0.5, 0.9, 0.3, 0.35, 0.4},
         2, PI / 2},
        {"a wrist joint limits without the damping ratio's square", a, {2, 3, 1, 0.5, 0.4, 0.001},
         Vector3{0.1, 0, 0}, PI / 2, {0.5, 0.4, 0.8, 0.2, 0.25, 0.3}, 5},
        {"a joint whose axis passes through the point does not limit", {0, 0.5, 0.9, 0.3, 0.35, 0.4}, M,
         Vector3{0, 0, 0}, 0.3, {0, 0.5, 0.9, 0.3, 0.35, 0.4}, 2},
    };
    const std::array<double, 6> la{0.7, 0.7, 0.7, 2, 2, 2};

    Legacy law(kT);
    law.setDefaultParam(defaults());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix6 J;
        Matrix10 inertia;
        for (int j = 0; j < 6; ++j) {
            J(0, j) = c.a[static_cast<std::size_t>(j)];
            J(5, j) = 1.0;
            inertia(j, j) = c.M[static_cast<std::size_t>(j)];
        }
        // Off-diagonal inertia is not read.
        inertia(0, 1) = inertia(1, 0) = 0.7;

        const auto j = static_cast<std::size_t>(c.limiting);
        const double kJ = jointStiffness(c.M[j], la[j], 0.2);
        const double d2 = c.d[j] * c.d[j];
        const double expectedK = (c.limiting < 3 ? kJ * la[j] * la[j] : kJ) / d2;
        const double expectedD = 2 * la[j] * std::sqrt(kJ * c.M[j]) / d2;
        // The limiting joint's K is the smallest of the six.
        for (std::size_t n = 0; n < 6; ++n) {
            if (c.d[n] == 0.0) continue;
            const double kn = jointStiffness(c.M[n], la[n], 0.2);
            ASSERT_LE(expectedK, (n < 3 ? kn * la[n] * la[n] : kn) / (c.d[n] * c.d[n])) << "joint " << n;
        }
        const double kRot = jointStiffness(c.M[4], 2.0, 0.2);

        double kTrans = -1, kR = -1, dTrans = -1, dRot = -1;
        law.getKmax(J, inertia, c.c, Vector6{0.4, -0.2, 0.5, c.rx, 0, c.rz}, kTrans, kR, dTrans, dRot);
        EXPECT_NEAR(kTrans, expectedK, 1e-9 * expectedK);
        EXPECT_NEAR(dTrans, expectedD, 1e-9 * expectedD);
        EXPECT_NEAR(kR, kRot, 1e-9 * kRot);
        EXPECT_NEAR(dRot, 2 * 2.0 * std::sqrt(kRot * c.M[4]), 1e-9 * kRot);
    }
}

TEST(CartesianImpedanceControl_oldTest, HighPassFilterResponse) {
    // a = RC / (RC + dt), RC = 1 / (2 pi fc); at 5 Hz and 4 ms the worked
    // value 0.8883647882953404.
    const double a = 0.8883647882953404;
    Legacy law(kT);
    Vector6 y;
    for (int n = 0; n < 300; ++n) {
        // Axis 0: unit step, y_n = a^(n+1). Axis 1: ramp of 0.001 per step,
        // settling at a * 0.001 / (1 - a). Axis 2: constant 0.
        law.highPassFilter(5.0, Vector6{1.0, 0.001 * (n + 1), 0, 0, 0, 0}, kT, y);
        ASSERT_NEAR(y[0], std::pow(a, n + 1), 1e-12) << "step " << n;
        if (n == 0) { EXPECT_NEAR(y[1], a * 0.001, 1e-15); }
        ASSERT_EQ(y[2], 0.0);
    }
    EXPECT_NEAR(y[1], a * 0.001 / (1 - a), 1e-12);

    // Another cut-off in a fresh filter.
    Legacy other(kT);
    const double rc = 1 / (2 * PI * 1.0);
    other.highPassFilter(1.0, Vector6{0, 0, 0, 2.0, 0, 0}, 0.01, y);
    EXPECT_NEAR(y[3], 2.0 * rc / (rc + 0.01), 1e-12);
}

// Index of the first sample at which checkStability reports true, -1 if
// none; the signal goes to one axis, every other axis stays at rest.
int firstTrip(Legacy& law, int axis, const std::vector<double>& signal) {
    for (std::size_t n = 0; n < signal.size(); ++n) {
        Vector6 e;
        e[axis] = signal[n];
        if (law.checkStability(e)) return static_cast<int>(n);
    }
    return -1;
}

std::vector<double> oscillation(double amplitude, double growthPerSample, int samples) {
    // 25 samples per period (10 Hz at 4 ms). One period is tabulated so the
    // undamped signal repeats exactly.
    double period[25];
    for (int k = 0; k < 25; ++k) period[k] = std::sin(2 * PI * k / 25);
    std::vector<double> s;
    double envelope = amplitude;
    for (int n = 0; n < samples; ++n) {
        s.push_back(envelope * period[n % 25]);
        envelope *= growthPerSample;
    }
    return s;
}

std::vector<double> withCalm(std::vector<double> head, int calm, std::vector<double> tail) {
    head.insert(head.end(), static_cast<std::size_t>(calm), 0.0);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST(CartesianImpedanceControl_oldTest, StabilityWatchTripsOnOscillationsThatDoNotDecay) {
    struct Case {
        const char* name;
        int axis;
        std::vector<double> signal;
        int trip;  // -1: never; -2: somewhere within the signal
    };
    const Case cases[] = {
        {"undamped oscillation", 2, oscillation(0.01, 1.0, 100), -2},
        {"growing oscillation", 4, oscillation(0.003, 1.02, 150), -2},
        {"decaying oscillation", 2, oscillation(0.01, std::exp(-1.0 / 50), 600), -1},
        {"slowly decaying oscillation", 0, oscillation(0.01, std::exp(-1.0 / 400), 300), -1},
        {"four equal alternating peaks", 1, {1, -1, 1, -1}, 3},
        {"peaks 1.0, 0.9, 0.8, 0.7 decay", 1, {1.0, -0.9, 0.8, -0.7}, -1},
        // The second half-wave grows to 1.3, above the fourth's 1.2: decaying.
        // Had its first sample (1.0) stayed its peak, this would trip.
        {"a half-wave's growth counts as its peak", 3, {0.5, -1, -1.3, 1.2, -1.2}, -1},
        {"24 calm cycles keep the sequence", 5, withCalm({1}, 24, {-1, 1, -1}), 27},
        {"25 calm cycles start a new sequence", 5, withCalm({1}, 25, {-1, 1, -1}), -1},
        {"the new sequence trips on its own fourth peak", 5, withCalm({1}, 25, {-1, 1, -1, 1}), 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Legacy law(kT);
        law.setDefaultParam(defaults());
        const int trip = firstTrip(law, c.axis, c.signal);
        if (c.trip == -2)
            EXPECT_GE(trip, 3);
        else
            EXPECT_EQ(trip, c.trip);
    }
}

TEST(CartesianImpedanceControl_oldTest, StabilityWatchSkipsFreeAxesAndStopsAtAFillingOne) {
    Legacy law(kT);
    law.setDefaultParam(defaults());
    Legacy::ImpedanceControlParam p;
    p.freeDirection = {0, 0, 1, 0, 0, 0};
    law.setControlParam(p);
    EXPECT_EQ(firstTrip(law, 2, oscillation(0.01, 1.0, 200)), -1) << "a free axis is not watched";
    EXPECT_EQ(firstTrip(law, 2, {1, -1, 1, -1, 1}), -1);

    // Axis 3 holds three peaks; axis 0 then starts and grows its own
    // sequence. While axis 0 is still filling, axis 3's fourth peak is not
    // looked at; the cycle after, it is.
    Legacy watch(kT);
    watch.setDefaultParam(defaults());
    EXPECT_EQ(firstTrip(watch, 3, {1, -1, 1}), -1);
    EXPECT_FALSE(watch.checkStability(Vector6{0.5, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(watch.checkStability(Vector6{0.6, 0, 0, -1, 0, 0}));
    EXPECT_TRUE(watch.checkStability(Vector6{0.6, 0, 0, -1, 0, 0}));
}

TEST(CartesianImpedanceControl_oldTest, InitClearsTheRunningStateAndKeepsTheParameters) {
    Legacy law(kT);
    law.setDefaultParam(defaults());
    Legacy::ImpedanceControlParam p;
    p.stiffness = {1000, 0, 0, 0, 0, 0};
    p.integralGain = {50, 0, 0, 0, 0, 0};
    law.setControlParam(p);
    const Vector6 e{0.01, 0, 0, 0, 0, 0};
    for (int n = 0; n < 3; ++n) {
        law.update(Matrix6::Identity(), e, Vector6{});
        law.execute();
    }
    Vector6 y;
    law.highPassFilter(5.0, Vector6{1, 0, 0, 0, 0, 0}, kT, y);
    EXPECT_EQ(firstTrip(law, 1, {1, -1, 1}), -1);

    law.init();
    Vector6 w;
    law.getResult(w);
    EXPECT_EQ(w[0], 0.0);
    law.update(Matrix6::Identity(), e, Vector6{});
    law.execute();
    law.getResult(w);
    EXPECT_NEAR(w[0], -0.7 * 1000 * 0.01 - 50 * 0.004 * 0.01, 1e-12) << "the integral starts again from zero";
    law.highPassFilter(5.0, Vector6{1, 0, 0, 0, 0, 0}, kT, y);
    EXPECT_NEAR(y[0], 0.8883647882953404, 1e-12) << "the filter starts again from rest";
    EXPECT_EQ(firstTrip(law, 1, {-1}), -1) << "the old peaks are gone";
    EXPECT_EQ(law.getControlParam().stiffness[0], 1000.0);
}

TEST(CartesianImpedanceControl_oldTest, SingularityTorquesUseTheLastJacobianAndTheDamping) {
    Legacy law(kT);
    Legacy::ImpedanceControlLimit limit;
    limit.shoulderRadius = 0.2;
    limit.shoulderGain = 10.0;
    limit.elbowRange = 0.1;
    limit.wristRange = 0.1;
    limit.jointAvoidGain = {1, 1, 4, 1, 3, 1};
    law.setLimitParam(limit);
    Legacy::ImpedanceControlParam p;
    p.damping = {6, 8, 100, 100, 100, 100};
    law.setControlParam(p);

    const Vector6 position{0.1, 0, 0.4, 0, 0, 0};
    const Vector6 velocity{0.5, -0.25, 0, 0, 0, 0};
    const Vector6 q{0, 0, 0.05, 0, 3.1, 0};
    const Vector6 qd{0, 0, 0.01, 0, 0, 0};
    const double elbow = 2 - 4.0 / 50 * 0.01 * rad2deg;
    const double wrist = 3 * (PI - 0.1 - 3.1) / 0.1;

    Vector6 torque;
    law.singularityAvoid(q, qd, position, velocity, torque);
    const Vector6 beforeUpdate{0, 0, elbow, 0, wrist, 0};
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(torque[j], beforeUpdate[j], 1e-12) << "no Jacobian yet, joint " << j + 1;

    // Cartesian push (5 - 6 * 0.5, 0 + 8 * 0.25) = (2, 2) through J^T.
    Matrix6 J = Matrix6::Identity();
    J(0, 1) = 2.0;
    J(1, 3) = -1.0;
    law.update(J, Vector6{}, Vector6{});
    law.singularityAvoid(q, qd, position, velocity, torque);
    const Vector6 expected{2, 6, elbow, -2, wrist, 0};
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(torque[j], expected[j], 1e-12) << "joint " << j + 1;
}

TEST(CartesianImpedanceControl_oldTest, CycleOperationsAllocateNothing) {
    Legacy law(kT);
    law.setDefaultParam(defaults());
    Legacy::ImpedanceControlLimit limit;
    limit.shoulderRadius = 0.2;
    limit.elbowRange = 0.1;
    limit.wristRange = 0.1;
    law.setLimitParam(limit);
    Vector6 h, w, torque;
    brix::test::ThreadAllocScope scope;
    for (int n = 0; n < 50; ++n) {
        const Vector6 e{0.01 * std::sin(n * 0.7), 0.003, 0, 0, 0, 0.05 * std::cos(n * 0.3)};
        law.highPassFilter(5.0, e, kT, h);
        law.checkStability(h);
        law.update(Matrix6::Identity(), e, Vector6{0.001, 0, 0, 0, 0, 0});
        law.execute();
        law.getResult(w);
        law.singularityAvoid(Vector6{0, 0, 0.05, 0, 0.05, 0}, Vector6{}, Vector6{0.05, 0.05, 0, 0, 0, 0}, Vector6{},
                             torque);
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
