/*
 * Checks the impulse tables, delays and sample history of TrajMotionShaper directly, without the
 * channel around it. A setter builds the table and reports the length of the train through its
 * last argument; zvd and zvDouble then sum delayed samples from a history that the first call
 * fills with the start value. This history can outlive a setter call, so the last two tests fix
 * when it is kept, when it is emptied and what a train longer than the history gives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ShaperTrains.h"

namespace {

using namespace shaper_test;

// Calls the setter that belongs to the case's type. ZVD gets just the first mode; a type not
// listed falls into the default branch and is treated as the simultaneous shaper.
bool setByType(TrajMotionShaper& s, const ShaperCase& c, double& delay) {
    switch (c.type) {
        case Param::kZvd: return s.setZvdParameter(c.w1, c.z1, c.ts, delay);
        case Param::kZvdDouble: return s.setZvdDouble_parameter(c.w1, c.w2, c.z1, c.z2, c.ts, delay);
        case Param::kZvDouble: return s.setZvDouble_parameter(c.w1, c.w2, c.z1, c.z2, c.ts, delay);
        default: return s.setSimulZvDouble_parameter(c.w1, c.w2, c.z1, c.z2, c.ts, delay);
    }
}

TEST(TrajMotionShaperTest, ImpulseTablesMatchTextbookForms) {
    for (const ShaperCase& c : shaperCases()) {
        SCOPED_TRACE(c.name);
        TrajMotionShaper s;
        double delay = -1.0;
        ASSERT_TRUE(setByType(s, c, delay));
        const int m = impulsesOf(c.type);
        // The loop below indexes the expected train up to m, so a different size has to end the
        // test here.
        ASSERT_EQ(static_cast<int>(c.expected.size()), m);
        const Train got = tableOf(s, m);
        double sum = 0.0;
        for (int k = 0; k < m; ++k) {
            SCOPED_TRACE(k);
            EXPECT_NEAR(got[k].t, c.expected[k].t, 1e-12);
            // For two different modes the simultaneous train's amplitudes are not compared with
            // the expected ones; the next test checks that train by cancellation and symmetry
            // instead.
            if (c.type != Param::kSimulZvDouble || c.w1 == c.w2) {
                EXPECT_NEAR(got[k].a, c.expected[k].a, 1e-12);
            }
            EXPECT_EQ(s.getDelaySamples(k), std::floor(c.expected[k].t / c.ts + 0.5));
            sum += got[k].a;
        }
        EXPECT_NEAR(sum, 1.0, 1e-12);
        EXPECT_DOUBLE_EQ(got[0].t, 0.0);
        EXPECT_NEAR(delay, c.expected.back().t, 1e-12);
        EXPECT_DOUBLE_EQ(s.getSampleTime(), c.ts);
        // Unused slots stay empty.
        for (int k = m; k < TrajMotionShaper::kMaxImpulses; ++k) EXPECT_EQ(s.getAmplitude(k), 0.0);
    }
}

// The single-mode trains are ZV/ZVD, so they cancel their (undamped) mode;
// the simultaneous shaper must cancel both of its modes and be symmetric.
TEST(TrajMotionShaperTest, UndampedTrainsCancelTheirModes) {
    for (const ShaperCase& c : shaperCases()) {
        // The simultaneous shaper is included whatever damping its case lists; the other types
        // take part only if both dampings are zero.
        const bool undamped = c.type == Param::kSimulZvDouble || (c.z1 == 0.0 && c.z2 == 0.0);
        if (!undamped) continue;
        SCOPED_TRACE(c.name);
        TrajMotionShaper s;
        double delay = 0.0;
        ASSERT_TRUE(setByType(s, c, delay));
        const Train got = tableOf(s, impulsesOf(c.type));
        EXPECT_NEAR(residualAt(got, c.w1), 0.0, 1e-12);
        if (c.type != Param::kZvd) {
            EXPECT_NEAR(residualAt(got, c.w2), 0.0, 1e-12);
        }
        if (c.type == Param::kSimulZvDouble) {
            EXPECT_NEAR(got[0].a, got[2].a, 1e-15);
        }
    }
}

// A lightly damped 5 Hz mode at 4 ms, worked out by hand: K = 0.72925,
// amplitudes 0.33441, 0.48774, 0.17784, half damped period 0.100504 s.
TEST(TrajMotionShaperTest, DampedFiveHertzZvdByHand) {
    TrajMotionShaper s;
    double delay = 0.0;
    // K = exp(-0.1 * PI / sqrt(0.99)) = exp(-0.31574). The amplitudes are 1, 2K and K^2 over (1 +
    // K)^2 = 2.9903, and 0.100504 s is 25.1 samples, rounded to 25.
    ASSERT_TRUE(s.setZvdParameter(10.0 * v::mbl::PI, 0.1, 0.004, delay));
    const double amplitude[] = {0.33441, 0.48774, 0.17784};
    const double time[] = {0.0, 0.100504, 0.201008};
    const double samples[] = {0.0, 25.0, 50.0};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(s.getAmplitude(k), amplitude[k], 1e-5);
        EXPECT_NEAR(s.getImpulseTime(k), time[k], 1e-6);
        EXPECT_EQ(s.getDelaySamples(k), samples[k]);
    }
    EXPECT_NEAR(delay, 0.201008, 1e-6);
    // The second amplitude is 2K times the first, so this quotient gives K back.
    EXPECT_NEAR(s.getAmplitude(1) / (2.0 * s.getAmplitude(0)), 0.72925, 1e-5);
    EXPECT_EQ(s.getLastWindowZvd(), 50.0);
}

TEST(TrajMotionShaperTest, ConstructedStateIsEmpty) {
    TrajMotionShaper s;
    EXPECT_EQ(s.getSampleTime(), 0.004);
    EXPECT_EQ(s.historyLength(), 0u);
    EXPECT_EQ(s.getLastWindowZvd(), 0.0);
    EXPECT_EQ(s.getLastWindowDouble(), 0.0);
    for (int k = 0; k < TrajMotionShaper::kMaxImpulses; ++k) {
        EXPECT_EQ(s.getAmplitude(k), 0.0);
        EXPECT_EQ(s.getImpulseTime(k), 0.0);
        EXPECT_EQ(s.getDelaySamples(k), 0.0);
    }
    // Preset to true so that condition has to write both.
    bool first = true, zero = true;
    s.condition(first, zero);
    EXPECT_FALSE(first);
    EXPECT_FALSE(zero);
}

TEST(TrajMotionShaperTest, WindowKeptOrEmptiedBySetters) {
    const double ts = 0.004;
    TrajMotionShaper s;
    double delay = 0.0, y = 0.0;
    ASSERT_TRUE(s.setZvdParameter(10.0, 0.0, ts, delay));
    // One slot more than the last delay, because the current sample is stored too: 2 PI / 10 /
    // 0.004 = 157.08 gives 157 + 1 = 158.
    const std::size_t window = static_cast<std::size_t>(std::floor(2.0 * v::mbl::PI / 10.0 / ts + 0.5)) + 1;
    for (int i = 0; i < 5; ++i) s.zvd(1.0, 1.0, y);
    // Five calls suffice for the full 158 samples, since the first call fills the whole window at
    // once.
    ASSERT_EQ(s.historyLength(), window);

    // Same window count: the history stays, no restart from the start value.
    ASSERT_TRUE(s.setZvdParameter(10.001, 0.0, ts, delay));
    EXPECT_EQ(s.historyLength(), window);
    // The start value 100 is a marker: it would show in the output if the history had been
    // restarted.
    s.zvd(1.0, 100.0, y);
    EXPECT_NEAR(y, 1.0, 1e-12);

    // Another family's setter with its own first window keeps it too,
    // although the type changed.
    ASSERT_TRUE(s.setZvDouble_parameter(10.0, 30.0, 0.0, 0.0, ts, delay));
    EXPECT_EQ(s.historyLength(), window);
    EXPECT_EQ(s.getLastWindowDouble(), s.getDelaySamples(3));

    // A changed window count of the family empties it.
    ASSERT_TRUE(s.setZvdParameter(5.0, 0.0, ts, delay));
    EXPECT_EQ(s.historyLength(), 0u);
    s.zvd(1.0, 100.0, y);
    const double a0 = s.getAmplitude(0);
    EXPECT_NEAR(y, a0 * 1.0 + (1.0 - a0) * 100.0, 1e-12);
    EXPECT_EQ(s.historyLength(), static_cast<std::size_t>(s.getDelaySamples(2)) + 1);
}

// A window built for a shorter train keeps its length; impulses beyond it
// add nothing.
TEST(TrajMotionShaperTest, ImpulsesBeyondAShortWindowAddNothing) {
    const double ts = 0.004;
    TrajMotionShaper s;
    double delay = 0.0, y = 0.0;
    // 40 rad/s gives a last delay of 39 samples and a window of 40. The train set next, for 10
    // rad/s, has its second impulse at sample 79 already.
    ASSERT_TRUE(s.setZvdParameter(40.0, 0.0, ts, delay));
    s.zvd(2.0, 2.0, y);
    const std::size_t shortWindow = s.historyLength();
    ASSERT_TRUE(s.setZvDouble_parameter(10.0, 10.0, 0.0, 0.0, ts, delay));
    ASSERT_EQ(s.historyLength(), shortWindow);
    const double n1 = s.getDelaySamples(1);
    ASSERT_GT(n1, static_cast<double>(shortWindow - 1));
    s.zvDouble(2.0, 2.0, y);
    // Only the impulse at delay 0 lies inside the window, so the output is a quarter of the input,
    // 0.5, and not 2.
    EXPECT_NEAR(y, s.getAmplitude(0) * 2.0, 1e-12);
    EXPECT_EQ(s.historyLength(), shortWindow);
}

}  // namespace
