#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "AllocCounter.h"
#include "rtl/observer/AdaptiveKinematicError.h"
#include "rtl/observer/Convergence.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::rtl::AdaptiveKinematicError;
using v::rtl::AdaptiveKinematicErrorInputs;
using v::rtl::Convergence;
using v::rtl::ConvergenceInputs;
using Estimate = v::rtl::RLSF::Vector;

using v::mbl::PI;
using v::mbl::deg2rad;
constexpr double kCycle = 0.004;

// ------------------------------------------------------------ Convergence

ConvergenceInputs jointMove(double position, double velocityDegPerS) {
    ConvergenceInputs in;
    in.position = position;
    in.commandPosition = position;
    in.commandVelocity = velocityDegPerS * deg2rad;
    in.moveKind = Convergence::kJointMove;
    return in;
}

struct DecisionCase {
    const char* name;
    int delay;
    int moveKind;
    double jointVelDeg;       // commanded joint velocity
    double jointAccDeg;       // commanded joint acceleration, deg/s^2
    double tcpSpeed;          // mm/s at cycle 1
    double tcpSpeedRise;      // mm/s added every cycle
    int firstConvergedCycle;  // 1-based; 0: never within the run
};

// Default set-up of init(): band 0.5 .. 20 deg/s, 20 steady cycles, tolerance 1e-6.
TEST(ConvergenceTest, DecidesOnSteadyMotionOnly) {
    const DecisionCase cases[] = {
        // countJoint reaches 21 (> 20) on the 21st steady cycle.
        {"joint move at 5 deg/s", 0, 0, 5.0, 0.0, 0.0, 0.0, 21},
        {"joint move at 5 deg/s backwards", 3, 0, -5.0, 0.0, 0.0, 0.0, 21},
        {"joint move at 0.4 deg/s, below the band", 0, 0, 0.4, 0.0, 0.0, 0.0, 0},
        {"joint move at 25 deg/s, above the band", 0, 0, 25.0, 0.0, 0.0, 0.0, 0},
        {"joint move still accelerating", 0, 0, 5.0, 1.0, 0.0, 0.0, 0},
        // The first delay + 1 cycles compare the TCP speed with the empty
        // ring, so counting starts on cycle delay + 2.
        {"Cartesian move at constant TCP speed, delay 0", 0, 1, 5.0, 0.0, 100.0, 0.0, 22},
        {"Cartesian move at constant TCP speed, delay 4", 4, 1, 5.0, 0.0, 100.0, 0.0, 26},
        {"Cartesian move with a rising TCP speed", 2, 1, 5.0, 0.0, 100.0, 0.01, 0},
        {"Cartesian move with the joint outside the band", 0, 1, 0.4, 0.0, 100.0, 0.0, 0},
        {"Cartesian move standing", 0, 1, 5.0, 0.0, 0.0, 0.0, 0},
        {"other move kind decides nothing", 0, 7, 5.0, 0.0, 100.0, 0.0, 0},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Convergence conv(c.delay, kCycle);
        conv.init(0.0);
        int first = 0;
        double p = 0.0;
        for (int k = 1; k <= 60; ++k) {
            ConvergenceInputs in = jointMove(p, c.jointVelDeg);
            in.moveKind = c.moveKind;
            in.commandAcceleration = c.jointAccDeg * deg2rad;
            in.tcpSpeed = c.tcpSpeed + c.tcpSpeedRise * (k - 1);
            conv.setAdaptiveInputs(in);
            conv.execute();
            if (conv.isConverged() && first == 0) first = k;
            // Once converged, steady motion keeps it so.
            if (first != 0) {
                EXPECT_TRUE(conv.isConverged()) << "cycle " << k;
            }
            p += in.commandVelocity * kCycle;
        }
        EXPECT_EQ(first, c.firstConvergedCycle);
    }
}

TEST(ConvergenceTest, StaysAtInitUntilAStepOrACorrectionTouchesIt) {
    // Each case: init at 0.5, one action, then whether the state is still
    // exactly init's for the position asked about.
    struct Case {
        const char* name;
        void (*act)(v::rtl::Convergence&);
        double asked;
        bool atInit;
    };
    const Case cases[] = {
        {"init alone", [](v::rtl::Convergence&) {}, 0.5, true},
        {"another position", [](v::rtl::Convergence&) {}, 0.5000000001, false},
        {"settings only",
         [](v::rtl::Convergence& m) {
             m.setlimitconfig(1.0, 9.0);
             m.setcalscaleconfig(0.1, 1.2);
             m.setmovejconfig(5, 1e-3);
             m.setmovelconfig(5, 1e-3);
         },
         0.5, true},
        {"a step", [](v::rtl::Convergence& m) { m.execute(); }, 0.5, false},
        {"a correction", [](v::rtl::Convergence& m) { m.setoffset(0.0); }, 0.5, false},
        {"a scale update", [](v::rtl::Convergence& m) { (void)m.calscale(Estimate{}, Estimate{}); }, 0.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        v::rtl::Convergence monitor(3, 0.004);
        EXPECT_FALSE(monitor.atInit(0.0)) << "never initialised";
        monitor.init(0.5);
        c.act(monitor);
        EXPECT_EQ(monitor.atInit(c.asked), c.atInit);
    }
    v::rtl::Convergence zero(3, 0.004);
    zero.init(0.0);
    EXPECT_FALSE(zero.atInit(-0.0)) << "minus zero fills the ring with other bits";
}

TEST(ConvergenceTest, DelayIsLimitedAsAnUnsignedNumber) {
    const struct {
        const char* name;
        int given;
        int used;
    } cases[] = {
        {"none", 0, 0}, {"three", 3, 3}, {"the longest", 10, 10}, {"one too many", 11, 10}, {"negative", -1, 10},
    };
    for (const auto& c : cases) EXPECT_EQ(Convergence(c.given, kCycle).getDelay(), c.used) << c.name;
}

// The tracking error compares the command of delay cycles ago with this
// cycle's measurement; the correction set beside a command comes back with
// it delay cycles later. Before the ring has turned once, the prefill is
// returned.
TEST(ConvergenceTest, DelaysCommandAndCorrectionByTheRing) {
    for (int delay : {0, 1, 3, 10}) {
        SCOPED_TRACE(delay);
        Convergence conv(delay, kCycle);
        const double prefill = 0.25;
        conv.init(prefill);
        const auto command = [](int k) { return 0.01 * k; };
        const auto measured = [](int k) { return -0.003 * k; };
        const auto correction = [](int k) { return 1e-4 * k; };
        for (int k = 0; k < 30; ++k) {
            ConvergenceInputs in = jointMove(measured(k), 5.0);
            in.commandPosition = command(k);
            conv.setAdaptiveInputs(in);
            conv.execute();
            double err = 0.0, applied = 0.0, delayed = 0.0;
            bool converged = true;
            conv.getresult(err, applied, delayed, converged);
            const int back = k - delay;
            const double expectedCommand = back >= 0 ? command(back) : prefill;
            EXPECT_DOUBLE_EQ(delayed, expectedCommand) << k;
            EXPECT_DOUBLE_EQ(err, expectedCommand - measured(k)) << k;
            // Corrections are set after getresult, so with no delay the
            // value read is the previous cycle's.
            const int from = delay == 0 ? k - 1 : back;
            EXPECT_DOUBLE_EQ(applied, from >= 0 ? correction(from) : 0.0) << k;
            conv.setoffset(correction(k));
        }
    }
}

TEST(ConvergenceTest, ScaleStepsTowardsTheRatioAndStaysInUnitRange) {
    Estimate a, b, none;
    a[0] = 0.003;
    a[1] = 0.004;  // |a| = 0.005
    b[0] = 0.0006;
    b[1] = 0.0008;  // |b| = 0.001
    const struct {
        const char* name;
        int calls;
        double step;
        double ratio;
        const Estimate* residual;
        double expected;
    } cases[] = {
        // 0.005 * 1.2 = 0.006 > s * 0.005 + 0.001 while s < 1.
        {"rises by the step", 3, 0.1, 1.2, &b, 0.3},
        // 0.005 * 2 = 0.01 > s * 0.005 + 0.001 up to s = 1.8: held at one.
        {"never above one", 30, 0.1, 2.0, &b, 1.0},
        // 0.005 * 0.5 = 0.0025 > s * 0.005 only while s < 0.5.
        {"settles around the ratio", 40, 0.1, 0.5, &none, 0.5},
        {"never below zero", 5, 0.1, 0.1, &b, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Convergence conv(0, kCycle);
        conv.init(0.0);
        conv.setcalscaleconfig(c.step, c.ratio);
        double s = 0.0;
        for (int k = 0; k < c.calls; ++k) s = conv.calscale(a, *c.residual);
        // Around the ratio the scale alternates between two neighbours.
        EXPECT_NEAR(s, c.expected, c.ratio == 0.5 ? 0.1 + 1e-12 : 1e-12);
        EXPECT_GE(s, 0.0);
        EXPECT_LE(s, 1.0);
    }
}

TEST(ConvergenceTest, ScaleCollapsesWhenTheMotionIsNoLongerSteady) {
    Convergence conv(0, kCycle);
    conv.init(0.0);
    conv.setcalscaleconfig(0.2, 2.0);
    Estimate a;
    a[0] = 0.001;
    double p = 0.0;
    for (int k = 0; k < 30; ++k) {
        conv.setAdaptiveInputs(jointMove(p, 5.0));
        conv.execute();
        p += 5.0 * deg2rad * kCycle;
    }
    ASSERT_TRUE(conv.isConverged());
    conv.calscale(a, Estimate());
    conv.calscale(a, Estimate());
    EXPECT_NEAR(conv.getScale(), 0.4, 1e-12);
    conv.setAdaptiveInputs(jointMove(p, 0.0));
    conv.execute();
    EXPECT_FALSE(conv.isConverged());
    EXPECT_EQ(conv.getScale(), 0.0);
}

// --------------------------------------------------- AdaptiveKinematicError

// Frequency response at w of the peaking filter built from the identifier's
// coefficients (gain in dB, quality), evaluated directly from its transfer
// function.
std::complex<double> peakingResponse(double w, double gainDb, double quality) {
    const double A = std::pow(10.0, gainDb / 20.0);
    const double alpha = std::sin(w) / (2.0 * quality);
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num = (1.0 + alpha * A) - 2.0 * std::cos(w) * z1 + (1.0 - alpha * A) * z2;
    const std::complex<double> den = (1.0 + alpha / A) - 2.0 * std::cos(w) * z1 + (1.0 - alpha / A) * z2;
    return num / den;
}

// One joint at constant speed with a periodic transmission error
// a sin(g q) + b cos(g q).
struct Joint {
    double harmonic = 1.0;
    double ratio = 100.0;
    double speed = 5.0 * deg2rad;  // rad/s
    double a = 0.0008;
    double b = -0.0005;
    double g() const { return harmonic * ratio; }
    double position(int k) const { return speed * kCycle * k; }
    double error(double q) const { return a * std::sin(g() * q) + b * std::cos(g() * q); }
    // The amplitudes the identifier should settle on: the error's part at
    // the harmonic, i.e. what the peaking filter takes out of it.
    void expectedEstimate(double gainDb, double quality, double& sinCoef, double& cosCoef) const {
        const double w = g() * speed * kCycle;
        // a sin + b cos = Re{(b - j a) e^{j theta}}.
        const std::complex<double> E = (1.0 - peakingResponse(w, gainDb, quality)) * std::complex<double>(b, -a);
        sinCoef = -E.imag();
        cosCoef = E.real();
    }
};

AdaptiveKinematicErrorInputs sample(const Joint& j, int k, bool enable) {
    AdaptiveKinematicErrorInputs in;
    in.position = j.position(k);
    in.error = j.error(in.position);
    in.harmonic = j.harmonic;
    in.ratio = j.ratio;
    in.enable = enable;
    return in;
}

// Runs cycles [from, to) of the joint through the identifier.
void run(AdaptiveKinematicError& id, const Joint& j, int from, int to, bool enable = true) {
    for (int k = from; k < to; ++k) {
        id.setAdaptiveInputs(sample(j, k, enable));
        id.execute();
    }
}

TEST(AdaptiveKinematicErrorTest, RecoversAmplitudesAndPhaseOfAPeriodicError) {
    const struct {
        const char* name;
        Joint joint;
        double gainDb;
        double quality;
    } cases[] = {
        {"default filter", Joint{}, -10.0, 20.0},
        {"second harmonic, other phase", Joint{2.0, 80.0, 4.0 * deg2rad, -0.0003, 0.0009}, -10.0, 20.0},
        {"deeper filter", Joint{1.0, 120.0, 3.0 * deg2rad, 0.0004, 0.0004}, -20.0, 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdaptiveKinematicError id;
        id.init();
        id.setconfig(20, c.gainDb, c.quality, 0.002);
        run(id, c.joint, 0, 1, false);
        run(id, c.joint, 1, 12000);
        ASSERT_TRUE(id.isLearning());
        double s = 0.0, co = 0.0;
        c.joint.expectedEstimate(c.gainDb, c.quality, s, co);
        Estimate theta;
        id.getTheta(theta);
        const double amp = std::hypot(s, co);
        EXPECT_NEAR(theta[0], s, 0.01 * amp);
        EXPECT_NEAR(theta[1], co, 0.01 * amp);
        for (int i = 2; i < 8; ++i) EXPECT_EQ(theta[i], 0.0);
        // Fully faded in: the correction is the fitted harmonic.
        EXPECT_EQ(id.getRampCount(), 20);
        const double q = 0.3;
        const double g = c.joint.g();
        EXPECT_NEAR(id.calCalibratedResult(q), s * std::sin(g * q) + co * std::cos(g * q), 0.01 * amp);
    }
}

TEST(AdaptiveKinematicErrorTest, LearnsNothingInTheFirstHarmonicPeriod) {
    const Joint j;
    AdaptiveKinematicError id;
    id.init();
    run(id, j, 0, 1, false);
    // One harmonic period: 360 deg / (g * speed * cycle in deg).
    const int period = static_cast<int>(2.0 * PI / (j.g() * j.speed * kCycle));
    run(id, j, 1, period - 2);
    EXPECT_FALSE(id.isLearning());
    Estimate theta;
    id.getTheta(theta);
    EXPECT_EQ(theta[0], 0.0);
    EXPECT_EQ(theta[1], 0.0);
    EXPECT_EQ(id.calCalibratedResult(0.1), 0.0);
    // The filter's output grows during its first period, so the second half
    // shows the larger residual and learning starts.
    run(id, j, period - 2, period + 3);
    EXPECT_TRUE(id.isLearning());
}

TEST(AdaptiveKinematicErrorTest, FadesOutQuadraticallyWhenLearningStops) {
    const Joint j;
    AdaptiveKinematicError id;
    id.init();
    run(id, j, 0, 1, false);
    run(id, j, 1, 6000);
    ASSERT_EQ(id.getRampCount(), 20);
    Estimate before;
    id.getTheta(before);
    const double q = 0.7;
    const double full = before[0] * std::sin(j.g() * q) + before[1] * std::cos(j.g() * q);
    ASSERT_GT(std::fabs(full), 1e-4);
    for (int k = 1; k <= 22; ++k) {
        run(id, j, 6000 + k, 6001 + k, false);
        const int left = std::max(20 - k, 0);
        EXPECT_EQ(id.getRampCount(), left);
        const double w = static_cast<double>(left) / 20.0;
        EXPECT_NEAR(id.calCalibratedResult(q), w * w * full, 1e-15) << k;
        EXPECT_FALSE(id.isLearning());
    }
    Estimate after;
    id.getTheta(after);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(after[i], before[i]);
}

TEST(AdaptiveKinematicErrorTest, CorrectionNeverExceedsTheLimit) {
    // A 0.005 rad error at the harmonic is learned as about 0.0045 rad
    // (what the filter takes out) and applied as 0.002 at most.
    Joint j;
    j.a = 0.005;
    j.b = 0.0;
    AdaptiveKinematicError id;
    id.init();
    run(id, j, 0, 1, false);
    run(id, j, 1, 8000);
    Estimate theta;
    id.getTheta(theta);
    ASSERT_GT(std::hypot(theta[0], theta[1]), 0.004);
    const double peak = (PI / 2.0 - std::atan2(theta[1], theta[0])) / j.g();
    EXPECT_DOUBLE_EQ(id.calCalibratedResult(peak), 0.002);
    EXPECT_DOUBLE_EQ(id.calCalibratedResult(peak + PI / j.g()), -0.002);
    double largest = 0.0;
    for (int k = 0; k < 1000; ++k) largest = std::max(largest, std::fabs(id.calCalibratedResult(k * 0.001)));
    EXPECT_LE(largest, 0.002);
    // A limit given with the wrong sign still bounds both ways.
    id.setconfig(20, -10.0, 20.0, -0.002);
    EXPECT_DOUBLE_EQ(id.calCalibratedResult(peak), 0.002);
    EXPECT_DOUBLE_EQ(id.calCalibratedResult(peak + PI / j.g()), -0.002);
}

TEST(AdaptiveKinematicErrorTest, BadSamplesAndSettingsNeverPoisonTheCorrection) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Joint j;
    const struct {
        const char* name;
        int rampSteps;
        double quality;
        bool nanSamples;
    } cases[] = {
        {"no ramp", 0, 20.0, false},
        {"negative ramp", -5, 20.0, false},
        {"no filter quality", 20, 0.0, false},
        {"samples that are not numbers", 20, 20.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdaptiveKinematicError id;
        id.init();
        id.setconfig(c.rampSteps, -10.0, c.quality, 0.002);
        run(id, j, 0, 1, false);
        for (int k = 1; k < 4000; ++k) {
            AdaptiveKinematicErrorInputs in = sample(j, k, true);
            if (c.nanSamples && k % 500 == 250) in.error = nan;
            if (c.nanSamples && k % 500 == 260) in.position = nan;
            id.setAdaptiveInputs(in);
            id.execute();
            ASSERT_TRUE(std::isfinite(id.calCalibratedResult(in.position))) << k;
        }
        Estimate theta;
        id.getTheta(theta);
        EXPECT_TRUE(std::isfinite(theta[0]) && std::isfinite(theta[1]));
        EXPECT_EQ(id.calCalibratedResult(nan), 0.0);
    }
    // After a bad sample the identifier starts over with a clean filter and
    // still finds the error.
    AdaptiveKinematicError id;
    id.init();
    run(id, j, 0, 1, false);
    run(id, j, 1, 3000);
    AdaptiveKinematicErrorInputs bad = sample(j, 3000, true);
    bad.error = nan;
    id.setAdaptiveInputs(bad);
    id.execute();
    EXPECT_FALSE(id.isLearning());
    run(id, j, 3001, 12000);
    double s = 0.0, co = 0.0;
    j.expectedEstimate(-10.0, 20.0, s, co);
    Estimate theta;
    id.getTheta(theta);
    EXPECT_NEAR(theta[0], s, 0.01 * std::hypot(s, co));
    EXPECT_NEAR(theta[1], co, 0.01 * std::hypot(s, co));
}

// ------------------------------------------------ both, as the arm cycle runs them

// One joint with a transmission error and a drive that follows the
// set-point `lag` cycles late. Per cycle, as in the 4 ms arm cycle: the
// gate, the identifier of the error before correction, the identifier of
// the error left after it, then the correction written with the set-point.
struct ArmCycleJoint {
    Joint joint;
    int lag = 2;
    Convergence conv{2, kCycle};
    AdaptiveKinematicError id[10];
    std::vector<double> setPoints;
    std::vector<double> trackingErrors;
    std::vector<double> corrections;
    std::vector<bool> convergedAt;

    ArmCycleJoint() {
        conv.init(0.0);
        conv.setmovejconfig(20, 1e-6);
        conv.setmovelconfig(20, 1e-6);
        conv.setlimitconfig(0.5, 20.0);
        conv.setcalscaleconfig(0.01, 1.2);
        for (AdaptiveKinematicError& e : id) {
            e.init();
            e.setconfig(20, -10.0, 20.0, 0.002);
        }
    }

    void step(int k, double velocity) {
        const double command = k <= 0 ? 0.0 : joint.position(k);
        // What the joint reaches: the set-point of lag cycles ago less the
        // transmission error at that command.
        const int back = k - lag;
        const double reached = back >= 0 ? setPoints[back] - joint.error(back <= 0 ? 0.0 : joint.position(back)) : 0.0;
        ConvergenceInputs in;
        in.position = reached;
        in.commandPosition = command;
        in.commandVelocity = velocity;
        in.moveKind = Convergence::kJointMove;
        conv.setAdaptiveInputs(in);
        conv.execute();
        double err = 0.0, applied = 0.0, delayed = 0.0;
        bool converged = false;
        conv.getresult(err, applied, delayed, converged);
        AdaptiveKinematicErrorInputs ki;
        ki.error = err + applied;
        ki.position = delayed;
        ki.harmonic = joint.harmonic;
        ki.ratio = joint.ratio;
        ki.enable = converged;
        id[0].setAdaptiveInputs(ki);
        id[0].execute();
        ki.error = err;
        id[1].setAdaptiveInputs(ki);
        id[1].execute();

        Estimate a, b;
        id[0].getTheta(a);
        id[1].getTheta(b);
        const double scale = conv.calscale(a, b);
        const double correction = id[0].calCalibratedResult(command) * scale;
        conv.setoffset(correction);
        setPoints.push_back(command + correction);
        trackingErrors.push_back(err);
        corrections.push_back(correction);
        convergedAt.push_back(converged);
    }
};

double largestAbs(const std::vector<double>& v, size_t from) {
    double m = 0.0;
    for (size_t i = from; i < v.size(); ++i) m = std::max(m, std::fabs(v[i]));
    return m;
}

TEST(KinematicErrorCompensationTest, AppliesTheCorrectionOnlyOnceConvergedAndShrinksTheError) {
    ArmCycleJoint arm;
    const int cycles = 20000;
    // The drive's lag delays the joint's error too: the tracking error holds
    // the error at the command of lag cycles ago.
    for (int k = 0; k < cycles; ++k) arm.step(k, k == 0 ? 0.0 : arm.joint.speed);

    // Nothing is applied before the gate opens (21 steady cycles).
    int firstConverged = -1;
    for (int k = 0; k < cycles && firstConverged < 0; ++k)
        if (arm.convergedAt[k]) firstConverged = k;
    EXPECT_EQ(firstConverged, 21);
    for (int k = 0; k <= firstConverged; ++k) EXPECT_EQ(arm.corrections[k], 0.0) << k;

    // Uncompensated the tracking error swings with the full amplitude;
    // fully compensated, only what the filter leaves at the harmonic stays.
    const double amplitude = std::hypot(arm.joint.a, arm.joint.b);
    const int period = static_cast<int>(2.0 * PI / (arm.joint.g() * arm.joint.speed * kCycle));
    std::vector<double> early(arm.trackingErrors.begin() + firstConverged + 2,
                              arm.trackingErrors.begin() + firstConverged + 2 + period);
    EXPECT_NEAR(largestAbs(early, 0), amplitude, 0.02 * amplitude);
    const double w = arm.joint.g() * arm.joint.speed * kCycle;
    const double left = std::abs(peakingResponse(w, -10.0, 20.0)) * amplitude;
    const double late = largestAbs(arm.trackingErrors, cycles - period);
    EXPECT_NEAR(late, left, 0.05 * amplitude);
    EXPECT_LT(late, 0.2 * amplitude);
    EXPECT_DOUBLE_EQ(arm.conv.getScale(), 1.0);
}

TEST(KinematicErrorCompensationTest, StepsAllocateNothing) {
    ArmCycleJoint arm;
    arm.setPoints.reserve(4000);
    arm.trackingErrors.reserve(4000);
    arm.corrections.reserve(4000);
    arm.convergedAt.reserve(4000);
    brix::test::ThreadAllocScope scope;
    for (int k = 0; k < 4000; ++k) arm.step(k, k == 0 ? 0.0 : arm.joint.speed);
    for (AdaptiveKinematicError& e : arm.id) e.init();
    arm.conv.init(0.0);
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
