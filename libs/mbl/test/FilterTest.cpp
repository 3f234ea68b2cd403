#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "mbl/Constants.h"
#include "mbl/Filter.h"

namespace {

using namespace v::mbl;

constexpr double kDt = 0.004;

TEST(FilterTest, WindowFiltersRejectOutOfRangeLengthsWithoutTouchingTheHistory) {
    Filter f(kDt);
    f.init(5.0);
    double out = -1;
    for (unsigned n : {0u, 11u}) {
        f.maxValueFilter(n, 100.0, out);
        EXPECT_EQ(out, 0.0);
        f.minValueFilter(n, -100.0, out);
        EXPECT_EQ(out, 0.0);
        f.middleValueFilter(n, 100.0, out);
        EXPECT_EQ(out, 0.0);
    }
    // The rejected samples never entered the window.
    f.maxValueFilter(10, 1.0, out);
    EXPECT_EQ(out, 5.0);
    f.maxValueFilter(1, 3.0, out);
    EXPECT_EQ(out, 3.0);
}

// A preset to the level the slots already hold may skip its stores; it
// must never skip them once any step has written a slot since. After
// init(level), whatever ran before, every slot a step can read holds
// level: the window probes (max and min over the ten newest, the average
// over all hundred) give level back. 2.5 keeps every sum exact.
TEST(FilterTest, PresetAgainAfterAnyStepHoldsThePresetLevelInEverySlot) {
    constexpr double kLevel = 2.5;
    constexpr double kOther = kLevel + 7.0;
    struct Case {
        const char* name;
        void (*step)(Filter&);
    };
    const Case cases[] = {
        {"nothing between", [](Filter&) {}},
        {"preset to another level", [](Filter& f) { f.init(kOther); }},
        {"first-order low pass", [](Filter& f) { double o; f.lowPassFilter(5.0, kOther, o); }},
        {"second-order low pass", [](Filter& f) { double o; f.secondLowPassFilter(5.0, 0.7, kOther, o); }},
        {"median", [](Filter& f) { double o; f.middleValueFilter(3, kOther, o); }},
        {"maximum", [](Filter& f) { double o; f.maxValueFilter(3, kOther, o); }},
        {"minimum", [](Filter& f) { double o; f.minValueFilter(3, kOther, o); }},
        {"moving average", [](Filter& f) { double o; f.averageFilter(50, kOther, o); }},
        {"Kalman", [](Filter& f) { double o; f.kalmanFilter(0.1, 0.2, 1.0, kOther, o); }},
    };
    for (const Case& c : cases) {
        Filter f(kDt);
        f.init(kLevel);
        c.step(f);
        f.init(kLevel);
        double out = 0.0;
        Filter probe = f;
        probe.maxValueFilter(10, kLevel - 100.0, out);
        EXPECT_EQ(out, kLevel) << c.name << ": maximum of the history";
        probe = f;
        probe.minValueFilter(10, kLevel + 100.0, out);
        EXPECT_EQ(out, kLevel) << c.name << ": minimum of the history";
        probe = f;
        probe.averageFilter(100, kLevel, out);
        EXPECT_EQ(out, kLevel) << c.name << ": moving average";
    }
    // The level is compared as stored: -0.0 is another preset than 0.0
    // (a low pass of -0.0 from -0.0 stays -0.0, from 0.0 it gives 0.0).
    Filter f(kDt);
    f.init(0.0);
    f.init(-0.0);
    double out = 1.0;
    f.lowPassFilter(5.0, -0.0, out);
    EXPECT_TRUE(std::signbit(out));
}

TEST(FilterTest, MaxAndMinCoverTheNewestSamples) {
    Filter f(kDt);
    f.init(0.0);
    double out;
    const double samples[] = {4, -2, 9, 1, 3};
    for (double s : samples) f.maxValueFilter(3, s, out);
    EXPECT_EQ(out, 9.0);  // newest three: 9, 1, 3
    Filter g(kDt);
    g.init(0.0);
    for (double s : samples) g.minValueFilter(2, s, out);
    EXPECT_EQ(out, 1.0);
}

TEST(FilterTest, MedianOfTheNewestSamples) {
    struct Case { unsigned n; double expected; };
    // Samples 7, 1, 9, 4, 6, -3 (newest last).
    const Case cases[] = {{1, -3}, {2, 1.5}, {3, 4}, {4, 5}, {5, 4}, {6, 5}, {7, 4}};
    for (const Case& c : cases) {
        Filter f(kDt);
        f.init(0.0);
        double out = 0;
        for (double s : {7.0, 1.0, 9.0, 4.0, 6.0, -3.0}) f.middleValueFilter(c.n, s, out);
        EXPECT_EQ(out, c.expected) << c.n;
    }
}

TEST(FilterTest, MovingAverage) {
    Filter f(kDt);
    f.init(5.0);
    double out;
    f.averageFilter(4, 9, out);
    EXPECT_EQ(out, 6.0);
    f.averageFilter(100, 9, out);
    EXPECT_DOUBLE_EQ(out, (9.0 * 2 + 5.0 * 98) / 100);
    for (double bad : {100.5, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        out = 7;
        f.averageFilter(bad, 1000, out);
        EXPECT_EQ(out, 0.0) << bad;
    }
    f.averageFilter(3, 9, out);
    EXPECT_EQ(out, 9.0);  // the rejected samples were not stored
}

TEST(FilterTest, FirstOrderLowPass) {
    Filter f(kDt);
    f.init(2.0);
    double out;
    f.lowPassFilter(0.0, 10.0, out);
    EXPECT_EQ(out, 2.0);
    f.lowPassFilter(1e9, 10.0, out);
    EXPECT_EQ(out, 10.0);
    // Step response of y[k] = c y[k-1] + (1 - c) x after k steps: 1 - c^k.
    Filter g(kDt);
    g.init(0.0);
    const double c = std::exp(-2 * PI * 5.0 * kDt);
    for (int k = 1; k <= 20; ++k) g.lowPassFilter(5.0, 1.0, out);
    EXPECT_NEAR(out, 1 - std::pow(c, 20), 1e-14);
}

TEST(FilterTest, SecondOrderLowPassHasUnitGainAndTheDesignedPoles) {
    Filter f(kDt);
    f.init(0.0);
    const double fc = 10, zeta = 0.7;
    double y[3] = {};
    for (int k = 0; k < 3; ++k) f.secondLowPassFilter(fc, zeta, 1.0, y[k]);
    // Poles of z^2 + a1 z + a2 at exp((-zeta w +- i w sqrt(1 - zeta^2)) dt).
    const double w = 2 * PI * fc;
    const double a1 = -2 * std::exp(-zeta * w * kDt) * std::cos(w * kDt * std::sqrt(1 - zeta * zeta));
    const double a2 = std::exp(-2 * zeta * w * kDt);
    EXPECT_NEAR(y[0], 1 + a1 + a2, 1e-15);
    EXPECT_NEAR(y[2], (1 + a1 + a2) - a1 * y[1] - a2 * y[0], 1e-15);
    double out = 0;
    for (int k = 0; k < 2000; ++k) f.secondLowPassFilter(fc, zeta, 1.0, out);
    EXPECT_NEAR(out, 1.0, 1e-12);
}

// A lag stepped with a setting it had a step before, then with another:
// each step takes the coefficients of its own cut-off and damping, from the
// lag's history whatever setting wrote it.
TEST(FilterTest, EachLowPassStepTakesTheCoefficientsOfItsOwnSetting) {
    struct Step {
        double fc, zeta;
    };
    const Step steps[] = {{10.0, 0.7}, {10.0, 0.7}, {10.0, 2.0}, {5.0, 2.0}, {5.0, 0.7}, {10.0, 0.7}};
    const double x = 1.0;
    Filter first(kDt), second(kDt);
    first.init(0.0);
    second.init(0.0);
    double y1 = 0.0, h0 = 0.0, h1 = 0.0;  // the previous outputs
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.fc) + " Hz, damping " + std::to_string(s.zeta));
        const double c = std::exp(-2 * PI * s.fc * kDt);
        const double expected1 = c * y1 + (1 - c) * x;
        first.lowPassFilter(s.fc, x, y1);
        EXPECT_NEAR(y1, expected1, 1e-15);
        const double w = 2 * PI * s.fc;
        const double spread = s.zeta < 1 ? std::cos(w * kDt * std::sqrt(1 - s.zeta * s.zeta))
                                         : std::cosh(w * kDt * std::sqrt(s.zeta * s.zeta - 1));
        const double a1 = -2 * std::exp(-s.zeta * w * kDt) * spread;
        const double a2 = std::exp(-2 * s.zeta * w * kDt);
        const double expected2 = (1 + a1 + a2) * x - a1 * h0 - a2 * h1;
        double y2 = 0.0;
        second.secondLowPassFilter(s.fc, s.zeta, x, y2);
        EXPECT_NEAR(y2, expected2, 1e-15);
        h1 = h0;
        h0 = y2;
    }
}

TEST(FilterTest, OverdampedSecondOrderLowPassHasItsTwoRealPoles) {
    // Above critical damping the sampled lag has two real poles
    // p1,2 = exp((-zeta +- sqrt(zeta^2 - 1)) w dt), so its denominator is
    // z^2 - (p1 + p2) z + p1 p2; its step response rises without overshoot.
    struct Case {
        const char* what;
        double fc, zeta;
    };
    const Case cases[] = {
        {"critical damping", 10.0, 1.0},
        {"twice critical", 10.0, 2.0},
        {"the hand-guiding default", 10.0, 10.0},
        {"slow and heavily damped", 2.0, 30.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Filter f(kDt);
        f.init(0.0);
        const double w = 2 * PI * c.fc;
        const double root = std::sqrt(c.zeta * c.zeta - 1.0);
        const double p1 = std::exp((-c.zeta + root) * w * kDt);
        const double p2 = std::exp((-c.zeta - root) * w * kDt);
        const double a1 = -(p1 + p2), a2 = p1 * p2;
        double y[3] = {};
        for (int k = 0; k < 3; ++k) f.secondLowPassFilter(c.fc, c.zeta, 1.0, y[k]);
        EXPECT_NEAR(y[0], 1 + a1 + a2, 1e-14);
        EXPECT_NEAR(y[1], (1 + a1 + a2) - a1 * y[0], 1e-14);
        EXPECT_NEAR(y[2], (1 + a1 + a2) - a1 * y[1] - a2 * y[0], 1e-14);
        double previous = y[2], out = 0.0;
        for (int k = 0; k < 200000; ++k) {
            f.secondLowPassFilter(c.fc, c.zeta, 1.0, out);
            ASSERT_TRUE(std::isfinite(out)) << "step " << k;
            ASSERT_LE(previous, out + 1e-15) << "step " << k;
            ASSERT_LE(out, 1.0 + 1e-12) << "step " << k;
            previous = out;
        }
        EXPECT_NEAR(out, 1.0, 1e-9);
    }
}

TEST(FilterTest, NotchPassesTheSample) {
    Filter f(kDt);
    double out;
    f.notchFilter(50, 3.25, out);
    EXPECT_EQ(out, 3.25);
}

TEST(FilterTest, KalmanFirstStep) {
    Filter f(kDt);
    const double Q = 0.2, R = 0.6, u = 1.5, z = 2.5;
    double out;
    f.kalmanFilter(Q, R, u, z, out);
    // Prediction u, gain Q / (R + Q).
    const double gain = Q / (R + Q);
    EXPECT_DOUBLE_EQ(out, u + gain * (z - u));
    // Second step: the prediction follows the change of the control input.
    const double p1 = (1 - gain) * Q;
    const double gain2 = (Q + p1) / (R + Q + p1);
    const double x1 = out;
    f.kalmanFilter(Q, R, 2.0, 3.0, out);
    const double predicted = x1 + 0.5;
    EXPECT_DOUBLE_EQ(out, predicted + gain2 * (3.0 - predicted));
}

TEST(FilterTest, SelfTuningKalmanWeights) {
    Filter f(kDt);
    f.autokalmanFilter_initialpara(0.0);
    const double expected[] = {0.615858, 0.526011, 0.532295, 0.536875};
    for (double e : expected) {
        double out;
        f.autokalmanFilter(0.0, 1.0, out);
        EXPECT_NEAR(out, e, 5e-7);
    }
}

// As for the filters: after init(in, out), whatever ran before, every
// input slot holds in (a delay of n samples gives slot n-1 back) and every
// output slot holds out (a difference equation with K = 0 and den = the
// k-th unit vector gives -y[k]).
TEST(TransferFunctionTest, PresetAgainAfterAnyStepHoldsThePresetLevels) {
    constexpr double kIn = 1.5;
    constexpr double kOut = -0.75;
    constexpr double kOther = 9.0;
    struct Case {
        const char* name;
        void (*step)(TransferFunction&);
    };
    const Case cases[] = {
        {"nothing between", [](TransferFunction&) {}},
        {"preset to other levels", [](TransferFunction& t) { t.init(kOther, kOther); }},
        {"difference equation", [](TransferFunction& t) { double o; t.generalTf(1.0, Vector10(), Vector10(), kOther, o); }},
        {"integral", [](TransferFunction& t) { double o; t.integral(kOther, o); }},
        {"limited integral", [](TransferFunction& t) { double o; t.integral_limit_output(kOther, 100.0, -100.0, o); }},
        {"trapezoid integral", [](TransferFunction& t) { double o; t.trapIntegral(kOther, o); }},
        {"difference", [](TransferFunction& t) { double o; t.diff(kOther, o); }},
        {"inverse trapezoid difference", [](TransferFunction& t) { double o; t.invTrapDiff(0.5, kOther, o); }},
        {"delay", [](TransferFunction& t) { double o; t.delay(3, kOther, o); }},
        {"first-order lag", [](TransferFunction& t) { double o; t.firstOrderTrans(5.0, kOther, o); }},
        {"second-order lag", [](TransferFunction& t) { double o; t.secondOrderTrans(0.7, 5.0, kOther, o); }},
    };
    for (const Case& c : cases) {
        TransferFunction tf(kDt);
        tf.init(kIn, kOut);
        c.step(tf);
        tf.init(kIn, kOut);
        for (unsigned n = 1; n <= 10; ++n) {
            TransferFunction probe = tf;
            double out = 0.0;
            probe.delay(n, 0.0, out);
            EXPECT_EQ(out, kIn) << c.name << ": input slot " << n - 1;
        }
        for (int k = 0; k < 10; ++k) {
            TransferFunction probe = tf;
            Vector10 den;
            den[k] = 1.0;
            double out = 0.0;
            probe.generalTf(0.0, Vector10(), den, 0.0, out);
            EXPECT_EQ(-out, kOut) << c.name << ": output slot " << k;
        }
    }
}

// The difference is the general difference equation with num[0] = -1 and
// the gain 1 / dt, to the bit: through outputs of zero (either sign),
// differences that overflow, and infinities and NaN in the history.
TEST(TransferFunctionTest, DifferenceIsTheGeneralEquationToTheBit) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double xs[] = {1.0,    1.0,     -0.0,  0.0, 0.0,  -0.0, 2.5,  1e308, -1e308, 3.0, inf, 4.0,
                         -inf,   5.0,     nan,   6.0, 7.0,  8.0,  9.0,  10.0,  11.0,   12.0, 13.0, 14.0,
                         15.0,   16.0,    -2.0,  -2.0, 1e-310, 0.0, -1e-310, 5e-324};
    for (double dt : {kDt, 0.0, -kDt}) {
        SCOPED_TRACE(dt);
        TransferFunction diff(dt), general(dt);
        diff.init(0.5, -0.0);
        general.init(0.5, -0.0);
        Vector10 num, den;
        num[0] = -1.0;
        int n = 0;
        for (double x : xs) {
            double got = 0.0, want = 0.0;
            diff.diff(x, got);
            general.generalTf(1.0 / dt, num, den, x, want);
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "sample " << n << ": " << got << " vs " << want;
            ++n;
        }
    }
}

// The difference leaves out its zero terms only while every slot but the
// newest input is known to be finite. After a step of another kind that
// puts an infinity or a NaN into a slot, after presets to such levels and
// back to finite ones, with zeros of either sign in the slots and gains
// that overflow, its outputs and every slot it leaves are the general
// equation's, to the bit.
TEST(TransferFunctionTest, DifferenceAfterOtherStepsIsTheGeneralEquationToTheBit) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        void (*before)(TransferFunction&);
    };
    const Case cases[] = {
        {"nothing before", [](TransferFunction&) {}},
        {"integral of an infinity", [](TransferFunction& t) { double o; t.integral(std::numeric_limits<double>::infinity(), o); }},
        {"integral of a NaN", [](TransferFunction& t) { double o; t.integral(std::nan(""), o); }},
        {"limited integral up to an infinite bound", [](TransferFunction& t) {
             const double i = std::numeric_limits<double>::infinity();
             double o;
             t.integral_limit_output(i, i, -i, o);
         }},
        {"general step of a NaN", [](TransferFunction& t) { double o; t.generalTf(1.0, Vector10(), Vector10(), std::nan(""), o); }},
        {"delayed infinity, then a finite input", [](TransferFunction& t) {
             double o;
             t.delay(1, -std::numeric_limits<double>::infinity(), o);
             t.delay(1, 1.0, o);
         }},
        {"preset to a NaN input", [](TransferFunction& t) { t.init(std::nan(""), 0.0); }},
        {"preset to an infinite output", [](TransferFunction& t) { t.init(0.0, -std::numeric_limits<double>::infinity()); }},
        {"a NaN, then a preset to finite levels", [](TransferFunction& t) {
             double o;
             t.integral(std::nan(""), o);
             t.init(2.0, -1.0);
         }},
        {"preset to -0 inputs and +0 outputs", [](TransferFunction& t) { t.init(-0.0, 0.0); }},
        {"preset to -0 in every slot", [](TransferFunction& t) { t.init(-0.0, -0.0); }},
        {"preset to +0 inputs and -0 outputs", [](TransferFunction& t) { t.init(0.0, -0.0); }},
    };
    // Zeros of both signs next to each other give sums of -0 and +0.
    const double xs[] = {0.0, -0.0, -0.0, 0.0, 1.0, 1.0, -0.0, 0.0, 2.5, 1e308, -1e308, -2.0, -2.0,
                         1e-310, -0.0, 5e-324, 0.0, -0.0, 3.0, inf, 4.0, nan, 5.0};
    Vector10 num, den;
    num[0] = -1.0;
    // The table reaches a -0 difference, which the zero terms keep.
    int negativeZeros = 0;
    for (double dt : {kDt, -kDt, 0.0, 1e-320, nan}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", dt " + std::to_string(dt));
            TransferFunction diff(dt), general(dt);
            c.before(diff);
            c.before(general);
            int n = 0;
            for (double x : xs) {
                double got = 0.0, want = 0.0;
                diff.diff(x, got);
                general.generalTf(1.0 / dt, num, den, x, want);
                EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "sample " << n << ": " << got << " vs " << want;
                negativeZeros += want == 0.0 && std::signbit(want) ? 1 : 0;
                ++n;
                // Every slot after the step: a delay of k samples reads input
                // slot k-1; K = 0 with den the unit vector k reads -output k.
                for (unsigned k = 1; k <= 10; ++k) {
                    TransferFunction a = diff, b = general;
                    double ya = 0.0, yb = 0.0;
                    a.delay(k, 0.0, ya);
                    b.delay(k, 0.0, yb);
                    EXPECT_EQ(std::memcmp(&ya, &yb, sizeof ya), 0) << "input slot " << k - 1 << " after " << n;
                }
                for (int k = 0; k < 10; ++k) {
                    TransferFunction a = diff, b = general;
                    Vector10 unit;
                    unit[k] = 1.0;
                    double ya = 0.0, yb = 0.0;
                    a.generalTf(0.0, Vector10(), unit, 0.0, ya);
                    b.generalTf(0.0, Vector10(), unit, 0.0, yb);
                    EXPECT_EQ(std::memcmp(&ya, &yb, sizeof ya), 0) << "output slot " << k << " after " << n;
                }
            }
        }
    }
    EXPECT_GT(negativeZeros, 0);
}

TEST(TransferFunctionTest, GeneralDifferenceEquation) {
    // y = K x + sum(num[i] K u[i] - den[i] y[i]) with coefficients on two lags.
    TransferFunction tf(kDt);
    Vector10 num, den;
    num[0] = 0.5;
    num[1] = -0.25;
    den[0] = -0.3;
    den[1] = 0.1;
    const double K = 2.0;
    const double xs[] = {1.0, -2.0, 4.0, 0.5, 3.0};
    double u1 = 0, u2 = 0, y1 = 0, y2 = 0;
    for (double x : xs) {
        double out;
        tf.generalTf(K, num, den, x, out);
        const double y = K * x + 0.5 * K * u1 - 0.25 * K * u2 + 0.3 * y1 - 0.1 * y2;
        EXPECT_NEAR(out, y, 1e-14);
        u2 = u1;
        u1 = x;
        y2 = y1;
        y1 = y;
    }
}

TEST(TransferFunctionTest, Integrals) {
    TransferFunction trap(kDt);
    double out;
    const double expected[] = {0.002, 0.006, 0.010, 0.014};
    for (double e : expected) {
        trap.trapIntegral(1.0, out);
        EXPECT_NEAR(out, e, 1e-15);
    }

    TransferFunction rect(0.5);
    rect.integral(2.0, out);
    rect.integral(4.0, out);
    EXPECT_EQ(out, 3.0);

    TransferFunction lim(1.0);
    lim.integral_limit_output(5.0, 3.0, -1.0, out);
    EXPECT_EQ(out, 3.0);
    // Stored at the limit, so a negative input moves away from it at once.
    lim.integral_limit_output(-0.5, 3.0, -1.0, out);
    EXPECT_EQ(out, 2.5);
    lim.integral_limit_output(-10.0, 3.0, -1.0, out);
    EXPECT_EQ(out, -1.0);
    lim.integral_limit_output(std::numeric_limits<double>::quiet_NaN(), 3.0, -1.0, out);
    EXPECT_EQ(out, 0.0);
    lim.integral_limit_output(1.0, 3.0, -1.0, out);
    EXPECT_EQ(out, 1.0);
}

TEST(TransferFunctionTest, Derivatives) {
    TransferFunction d(0.5);
    d.init(1.0, 0.0);
    double out;
    d.diff(2.0, out);
    EXPECT_EQ(out, 2.0);
    d.diff(1.0, out);
    EXPECT_EQ(out, -2.0);

    // alpha = 1: trapezoid derivative y = 2 (x - u0) / dt - y0.
    TransferFunction t(0.5);
    t.invTrapDiff(1.0, 1.0, out);
    EXPECT_EQ(out, 4.0);
    t.invTrapDiff(1.0, 1.5, out);
    EXPECT_EQ(out, 2.0 * 0.5 / 0.5 - 4.0);
    // alpha = 0: backward difference.
    TransferFunction b(0.5);
    b.invTrapDiff(0.0, 1.0, out);
    EXPECT_EQ(out, 2.0);
}

TEST(TransferFunctionTest, Lags) {
    TransferFunction f(kDt);
    const double c = std::exp(-2 * PI * 3.0 * kDt);
    double out;
    f.firstOrderTrans(3.0, 1.0, out);
    EXPECT_NEAR(out, 1 - c, 1e-15);
    f.firstOrderTrans(3.0, 1.0, out);
    EXPECT_NEAR(out, 1 - c * c, 1e-15);

    // A damping ratio of 2 is clamped to 1.
    TransferFunction s1(kDt), s2(kDt);
    double o1, o2;
    for (int k = 0; k < 5; ++k) {
        s1.secondOrderTrans(2.0, 8.0, 1.0, o1);
        s2.secondOrderTrans(1.0, 8.0, 1.0, o2);
        EXPECT_EQ(o1, o2);
    }
    // Zero frequency: input has no effect, y = 2 y[0] - y[1].
    TransferFunction z(kDt);
    z.init(0.0, 0.0);
    z.secondOrderTrans(0.5, 0.0, 100.0, out);
    EXPECT_EQ(out, 0.0);
    TransferFunction ramp(kDt);
    Vector10 none;
    ramp.generalTf(1.0, none, none, 1.0, out);  // output history 1, 0
    ramp.secondOrderTrans(0.5, -3.0, 100.0, out);
    EXPECT_EQ(out, 2.0);
    ramp.secondOrderTrans(0.5, 0.0, 100.0, out);
    EXPECT_EQ(out, 3.0);
    // Negative and NaN damping become 0 (undamped), not NaN.
    TransferFunction n(kDt);
    n.secondOrderTrans(std::numeric_limits<double>::quiet_NaN(), 5.0, 1.0, out);
    EXPECT_TRUE(std::isfinite(out));
}

TEST(TransferFunctionTest, DelayByWholeSamples) {
    for (unsigned n : {0u, 1u, 3u, 10u, 12u}) {
        TransferFunction d(kDt);
        d.init(-1.0, 0.0);
        const unsigned lag = n > 10 ? 10 : n;
        for (int k = 0; k < 15; ++k) {
            double out;
            d.delay(n, k, out);
            const double expected = k >= static_cast<int>(lag) ? k - static_cast<double>(lag) : -1.0;
            EXPECT_EQ(out, expected) << "n " << n << " k " << k;
        }
    }
}

TEST(DerivateTest, BackwardDifference) {
    derivate d;
    d.init(0.5);
    double out;
    d.excute(1.0, out);
    EXPECT_EQ(out, 2.0);
    d.excute(0.0, out);
    EXPECT_EQ(out, -2.0);
    d.init(0.0);
    d.excute(7.0, out);
    EXPECT_EQ(out, 0.0);
}

TEST(SortTest, BubbleSortAndRank3) {
    Vector10 v{5, 3, 9, 1, 7, 0, 0, 0, 0, 0};
    BubbleSort(v, 1);
    EXPECT_EQ(v, (Vector10{5, 3, 9, 1, 7}));
    BubbleSort(v, 5);
    EXPECT_EQ(v, (Vector10{1, 3, 5, 7, 9}));
    Vector20 w;
    for (int i = 0; i < 20; ++i) w[i] = 20 - i;
    BubbleSort(w, 25);  // limited to the vector
    for (int i = 0; i < 20; ++i) EXPECT_EQ(w[i], i + 1);
    BubbleSort(w, 0);
    BubbleSort(w, -3);

    const Vector3 perms[] = {{3, 1, 2}, {1, 2, 3}, {2, 3, 1}, {3, 2, 1}, {2, 1, 3}, {1, 3, 2}};
    for (Vector3 p : perms) {
        rank3(p);
        EXPECT_EQ(p, (Vector3{1, 2, 3}));
    }
}

}  // namespace
