/*
 * Checks one shaping channel against impulse trains and mode responses that are computed outside
 * it. The cases of ShaperTrains.h become parameters through paramOf, go to setShaperParam, and
 * shaping is then called once per simulated cycle with the raw input and the start value. A
 * channel carries state from call to call (sample history, last output, zero-frequency flag), so a
 * test builds a new channel per case or calls reset where it needs an empty history. Further tests
 * cover refused parameters, types without a shaper, copies and heap use during the cycle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AllocCounter.h"
#include "ShaperTrains.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace shaper_test;

// Shaping a step is the sum of the impulses' delayed, scaled steps: input
// at `low` (also the start value) for a few cycles, then at `high`.
TEST(TrajMotionInputShaperTest, ShapedStepIsSumOfDelayedScaledSteps) {
    const double low = 2.0, high = 5.0;
    const int stepAt = 7;
    for (const ShaperCase& c : shaperCases()) {
        SCOPED_TRACE(c.name);
        TrajMotionInputShaper shaper;
        double delay = 0.0;
        ASSERT_TRUE(shaper.setShaperParam(paramOf(c.type, c.w1, c.w2, c.z1, c.z2, c.ts), delay));
        // The amplitudes are read from the shaper's own table while the delays come from the
        // expected train, so this test judges the summing of delayed samples and not the table
        // itself.
        const Train train = tableOf(shaper.getShaper(), impulsesOf(c.type));
        std::vector<int> n;
        // Delays are rounded to the nearest sample: 0.1005 s at 4 ms is 25.1 periods and becomes
        // 25.
        for (const Impulse& i : c.expected) n.push_back(static_cast<int>(std::floor(i.t / c.ts + 0.5)));
        const int last = n.back();
        for (int i = 0; i < stepAt + last + 20; ++i) {
            const double u = i < stepAt ? low : high;
            double expected = low;
            for (std::size_t k = 0; k < n.size(); ++k) {
                // Impulse k adds its share of the jump from the cycle in which the step is n[k]
                // samples old. The first delay is 0, so the output already moves in cycle stepAt,
                // by the first amplitude times 3.
                if (i - stepAt >= n[k]) expected += (high - low) * train[k].a;
            }
            const double y = shaper.shaping(u, low);
            ASSERT_NEAR(y, expected, 1e-12) << "cycle " << i;
            EXPECT_EQ(shaper.getOutput(), y);
            // Once the last impulse has passed, the amplitudes have added up to 1 and the output
            // has to equal the new input, with no offset left.
            if (i >= stepAt + last) {
                ASSERT_NEAR(y, high, 1e-12);
            }
        }
    }
}

// Second-order mode x'' + 2*zeta*w*x' + w^2*x = w^2*y, integrated with RK4
// under a zero-order hold of the input; returns the largest |x - final|
// from `settleFrom` (s) to the end of the input.
double residualOfMode(const std::vector<double>& input, double ts, double w, double zeta, double settleFrom,
                      double finalValue) {
    // Twenty substeps per sample: at 4 ms the integration step is 0.2 ms, and for the 41.3 rad/s
    // mode w*h is about 0.008.
    constexpr int kSub = 20;
    const double h = ts / kSub;
    // The mode starts at rest on the first input sample, which is an equilibrium, so whatever
    // moves later is caused by the input. The input must not be empty.
    double x = input.front(), v = 0.0, worst = 0.0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const double y = input[i];
        // y stays fixed through all substeps of a sample; this is the zero-order hold, so the
        // stages differ just in position and speed.
        auto acc = [&](double xx, double vv) { return w * w * (y - xx) - 2.0 * zeta * w * vv; };
        for (int s = 0; s < kSub; ++s) {
            const double k1x = v, k1v = acc(x, v);
            const double k2x = v + 0.5 * h * k1v, k2v = acc(x + 0.5 * h * k1x, v + 0.5 * h * k1v);
            const double k3x = v + 0.5 * h * k2v, k3v = acc(x + 0.5 * h * k2x, v + 0.5 * h * k2v);
            const double k4x = v + h * k3v, k4v = acc(x + h * k3x, v + h * k3v);
            x += h / 6.0 * (k1x + 2 * k2x + 2 * k3x + k4x);
            v += h / 6.0 * (k1v + 2 * k2v + 2 * k3v + k4v);
        }
        // By now x has been carried to the end of sample i, hence the time (i + 1) * ts. The
        // deviation is looked at on sample ends, not between them.
        if ((i + 1) * ts >= settleFrom) worst = std::max(worst, std::fabs(x - finalValue));
    }
    return worst;
}

// Sends a unit step through a simulated vibrating mode, once raw and once shaped, and compares the
// swing that remains after the train has ended. It judges the shaper by its physical effect,
// independent of the amplitude formulas.
TEST(TrajMotionInputShaperTest, ShapedStepLeavesNoResidualVibration) {
    struct Case {
        const char* name;
        int type;
        double w1, w2, z1, z2, ts;
        // Impulse times fall on whole samples.
        bool onGrid;
    };
    // Damped half periods of 0.2 s and 0.07 s: whole sample counts at 1 ms.
    const double z1 = 0.05, z2 = 0.1;
    // The damped half period is PI / (w * sqrt(1 - z^2)); solved for w with 0.2 s and z = 0.05
    // this gives about 15.73 rad/s.
    const double w1 = v::mbl::PI / 0.2 / std::sqrt(1.0 - z1 * z1);
    const double w2 = v::mbl::PI / 0.07 / std::sqrt(1.0 - z2 * z2);
    const Case cases[] = {
        {"Zvd", Param::kZvd, w1, 0.0, z1, 0.0, 0.001, true},
        {"ZvdDouble", Param::kZvdDouble, w1, w2, z1, z2, 0.001, true},
        {"ZvDouble", Param::kZvDouble, w1, w2, z1, z2, 0.001, true},
        // Undamped modes of 4 and 6 Hz: spacing 0.1 s.
        {"SimulZvDouble", Param::kSimulZvDouble, 8.0 * v::mbl::PI, 12.0 * v::mbl::PI, 0.0, 0.0, 0.001, true},
        // 5 Hz at 4 ms: 25 samples to the half period.
        {"ZvdFiveHertz", Param::kZvd, 10.0 * v::mbl::PI, 0.0, 0.0, 0.0, 0.004, true},
        {"ZvdDoubleEqualFiveHertzModes", Param::kZvdDouble, 10.0 * v::mbl::PI, 10.0 * v::mbl::PI, 0.0, 0.0, 0.004, true},
        {"ZvDoubleOffGrid", Param::kZvDouble, 13.7, 41.3, 0.03, 0.07, 0.004, false},
        {"ZvdDoubleOffGrid", Param::kZvdDouble, 17.1, 29.9, 0.02, 0.04, 0.004, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrajMotionInputShaper shaper;
        double delay = 0.0;
        ASSERT_TRUE(shaper.setShaperParam(paramOf(c.type, c.w1, c.w2, c.z1, c.z2, c.ts), delay));
        // Three seconds are simulated beyond the shaper's delay. The 5 Hz ZVD train lasts 0.2 s,
        // which makes about 800 cycles of 4 ms.
        const int cycles = static_cast<int>((delay + 3.0) / c.ts);
        std::vector<double> raw(cycles, 1.0), shaped(cycles);
        // The step happens at sample 1. Sample 0 lets the mode start at rest at zero and fills the
        // channel's history with zeros.
        raw[0] = 0.0;
        for (int i = 0; i < cycles; ++i) shaped[i] = shaper.shaping(raw[i], 0.0);
        // One cycle accounts for the step at sample 1, the other is margin and also covers a last
        // impulse that was rounded up by half a sample.
        const double settle = delay + 2 * c.ts;
        // A plain ZVD train is built for the first mode alone, so only that mode is expected to
        // stay quiet; the other types here have to cancel both.
        const int modes = c.type == Param::kZvd ? 1 : 2;
        for (int m = 0; m < modes; ++m) {
            SCOPED_TRACE(m);
            const double w = m == 0 ? c.w1 : c.w2;
            const double z = m == 0 ? c.z1 : c.z2;
            // Off the grid every impulse moves by at most ts/2, a phase
            // error of w*ts/2; with positive amplitudes summing to 1 the
            // residual amplitude stays below that.
            const double tolerance = c.onGrid ? 1e-9 : w * c.ts / 2.0;
            const double unshaped = residualOfMode(raw, c.ts, w, z, settle, 1.0);
            const double left = residualOfMode(shaped, c.ts, w, z, settle, 1.0);
            EXPECT_LT(left, tolerance) << "unshaped " << unshaped;
            // Comparing with the raw step guards against a mode that has died out by itself: the
            // shaped swing must be below half of the unshaped one as well as below the tolerance.
            EXPECT_LT(left, 0.5 * unshaped) << "unshaped " << unshaped;
        }
    }
}

// Looks at the two ways a channel begins, straight after configuration and after reset: in both,
// the samples before the first input count as the start value handed to shaping.
TEST(TrajMotionInputShaperTest, StepBehaviourAfterReset) {
    for (const ShaperCase& c : shaperCases()) {
        SCOPED_TRACE(c.name);
        TrajMotionInputShaper shaper;
        double delay = 0.0;
        ASSERT_TRUE(shaper.setShaperParam(paramOf(c.type, c.w1, c.w2, c.z1, c.z2, c.ts), delay));
        const double a0 = shaper.getShaper().getAmplitude(0);
        // First step with u != u0 mixes the two by the first amplitude.
        EXPECT_NEAR(shaper.shaping(3.0, -1.0), a0 * 3.0 + (1.0 - a0) * -1.0, 1e-12);
        // A constant input equal to the start value passes unchanged.
        shaper.reset();
        // Without the reset the 3.0 and -1.0 of the call above would still be in the window and
        // would show up in the output.
        for (int i = 0; i < 300; ++i) ASSERT_NEAR(shaper.shaping(-7.5, -7.5), -7.5, 1e-12) << i;
    }
}

// The flag's rule depends on the type, as the table shows: ZVD looks at the first frequency alone,
// the double ZVD needs both to be zero, and the two ZV forms for two modes need just one. Values
// such as 5e-10 and -1e-10 count as zero.
TEST(TrajMotionInputShaperTest, ZeroFrequencyFlagFollowsEachTypesRule) {
    struct Case {
        const char* name;
        int type;
        double w1, w2;
        bool zero;
    };
    const Case cases[] = {
        {"ZvdZero", Param::kZvd, 0.0, 5.0, true},
        {"ZvdTiny", Param::kZvd, 5e-10, 0.0, true},
        {"ZvdSecondIgnored", Param::kZvd, 5.0, 0.0, false},
        {"ZvdDoubleOneZero", Param::kZvdDouble, 0.0, 5.0, false},
        {"ZvdDoubleBothZero", Param::kZvdDouble, 0.0, -1e-10, true},
        {"ZvDoubleFirstZero", Param::kZvDouble, 0.0, 5.0, true},
        {"ZvDoubleSecondZero", Param::kZvDouble, 5.0, 0.0, true},
        {"SimulSecondZero", Param::kSimulZvDouble, 5.0, 0.0, true},
        {"SimulNone", Param::kSimulZvDouble, 5.0, 9.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrajMotionInputShaper shaper;
        double delay = 0.0;
        // The return value is not checked, because a zero frequency can make the setter refuse the
        // shaper; the flag has to be raised all the same.
        shaper.setShaperParam(paramOf(c.type, c.w1, c.w2, 0.1, 0.1, 0.004), delay);
        // Both variables start with the opposite of the expected answer, so conditon has to write
        // them for the checks to pass.
        bool first = true, zero = !c.zero;
        shaper.conditon(first, zero);
        EXPECT_FALSE(first);
        EXPECT_EQ(zero, c.zero);
        // A later setter never clears it; reset does.
        shaper.setShaperParam(paramOf(c.type, 5.0, 9.0, 0.1, 0.1, 0.004), delay);
        shaper.conditon(first, zero);
        EXPECT_EQ(zero, c.zero);
        shaper.reset();
        shaper.conditon(first, zero);
        EXPECT_FALSE(zero);
    }
}

// Parameters that admit no shaper are refused: the channel passes its
// input through undelayed instead of dividing by zero or building NaN or
// unbounded tables.
TEST(TrajMotionInputShaperTest, RefusedParametersPassTheInputThrough) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        int type;
        double w1, w2, z1, z2, ts;
    };
    // Each row spoils one set of parameters for a train. The damping 1 - 1e-15 is below 1 and yet
    // useless: sqrt(1 - z^2) is about 4.5e-8, which stretches the half period at 10 rad/s to some
    // 7 million seconds, so the length of the window has to be limited too.
    const Case cases[] = {
        {"ZvdZeroFrequency", Param::kZvd, 0.0, 0.0, 0.1, 0.0, 0.004},
        {"ZvdNegativeFrequency", Param::kZvd, -10.0, 0.0, 0.1, 0.0, 0.004},
        {"ZvdNanFrequency", Param::kZvd, nan, 0.0, 0.1, 0.0, 0.004},
        {"ZvdCriticalDamping", Param::kZvd, 10.0, 0.0, 1.0, 0.0, 0.004},
        {"ZvdOverDamped", Param::kZvd, 10.0, 0.0, 1.5, 0.0, 0.004},
        {"ZvdNegativeDamping", Param::kZvd, 10.0, 0.0, -0.1, 0.0, 0.004},
        {"ZvdZeroSampleTime", Param::kZvd, 10.0, 0.0, 0.1, 0.0, 0.0},
        {"ZvdNegativeSampleTime", Param::kZvd, 10.0, 0.0, 0.1, 0.0, -0.004},
        // 1e-3 rad/s: a window of about 785000 samples.
        {"ZvdUnboundedWindow", Param::kZvd, 1e-3, 0.0, 0.1, 0.0, 0.004},
        {"ZvdDampingNearOne", Param::kZvd, 10.0, 0.0, 1.0 - 1e-15, 0.0, 0.004},
        {"ZvdDoubleSecondZero", Param::kZvdDouble, 10.0, 0.0, 0.1, 0.1, 0.004},
        {"ZvdDoubleSecondOverDamped", Param::kZvdDouble, 10.0, 20.0, 0.1, 1.0, 0.004},
        {"ZvDoubleFirstZero", Param::kZvDouble, 0.0, 20.0, 0.1, 0.1, 0.004},
        {"ZvDoubleNegative", Param::kZvDouble, 10.0, -20.0, 0.1, 0.1, 0.004},
        {"ZvDoubleCriticalDamping", Param::kZvDouble, 10.0, 20.0, 1.0, 0.1, 0.004},
        {"SimulFirstZero", Param::kSimulZvDouble, 0.0, 20.0, 0.0, 0.0, 0.004},
        {"SimulNegative", Param::kSimulZvDouble, -10.0, 20.0, 0.0, 0.0, 0.004},
        {"SimulZeroSampleTime", Param::kSimulZvDouble, 10.0, 20.0, 0.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrajMotionInputShaper shaper;
        double delay = -1.0;
        // A good configuration first: the refusal must replace it.
        ASSERT_TRUE(shaper.setShaperParam(paramOf(c.type, 10.0, 20.0, 0.1, 0.1, 0.004), delay));
        // One sample is shaped with the good configuration, so the channel holds history and a
        // real train when the refusal arrives.
        double inputs[] = {1.0, 4.0, -2.0, 8.0};
        shaper.shaping(inputs[0], 0.0);
        delay = -1.0;
        EXPECT_FALSE(shaper.setShaperParam(paramOf(c.type, c.w1, c.w2, c.z1, c.z2, c.ts), delay));
        // A refusal sets the delay to exactly 0 and overwrites the -1, so a caller that adds up
        // delays gets a usable number.
        EXPECT_EQ(delay, 0.0);
        const TrajMotionShaper& s = shaper.getShaper();
        // The refused channel holds a train of one impulse, amplitude 1 at delay 0. The ordinary
        // summing then returns the input, and no special case is needed in the cycle.
        EXPECT_EQ(s.getAmplitude(0), 1.0);
        for (int k = 1; k < TrajMotionShaper::kMaxImpulses; ++k) {
            EXPECT_EQ(s.getAmplitude(k), 0.0);
            EXPECT_EQ(s.getDelaySamples(k), 0.0);
        }
        // The sample time kept must be finite and positive even where the row passed 0 or -0.004.
        EXPECT_TRUE(std::isfinite(s.getSampleTime()));
        EXPECT_GT(s.getSampleTime(), 0.0);
        shaper.reset();
        // Exact equality is possible because the sample is multiplied by 1 and the other
        // amplitudes are 0. The start value 0.0 must not leak in.
        for (double u : inputs) EXPECT_EQ(shaper.shaping(u, 0.0), u);
    }
}

// A type outside the four shapers is handled unlike a refusal: the setter returns true, stores the
// parameters, leaves the caller's delay alone and builds no train, so the first amplitude is 0 and
// not 1.
TEST(TrajMotionInputShaperTest, TypesOutsideTheShapersPassThrough) {
    for (int type : {0, -1, 5, 1000}) {
        SCOPED_TRACE(type);
        TrajMotionInputShaper shaper;
        double delay = 0.25;
        EXPECT_TRUE(shaper.setShaperParam(paramOf(type, 10.0, 20.0, 0.1, 0.1, 0.004), delay));
        EXPECT_EQ(delay, 0.25);
        EXPECT_EQ(shaper.getParam().type, type);
        EXPECT_EQ(shaper.getShaper().getAmplitude(0), 0.0);
        EXPECT_EQ(shaper.shaping(3.5, 1.0), 3.5);
        // The bypass hands the input back without recording it, so the stored output stays at 0
        // and no history is built.
        EXPECT_EQ(shaper.getOutput(), 0.0);
        EXPECT_EQ(shaper.getShaper().historyLength(), 0u);
    }
}

TEST(TrajMotionInputShaperTest, SetShaperParamDispatchesByType) {
    TrajMotionInputShaper shaper;
    Param p = paramOf(Param::kZvDouble, 10.0, 25.0, 0.05, 0.02, 0.002);
    // The third mode takes no part in the train, but the whole parameter set has to be stored and
    // returned unchanged.
    p.frequency[2] = 7.0;
    p.damping[2] = 0.3;
    double delay = 0.0;
    ASSERT_TRUE(shaper.setShaperParam(p, delay));
    EXPECT_EQ(shaper.getParam().frequency[2], 7.0);
    EXPECT_EQ(shaper.getParam().damping[2], 0.3);
    EXPECT_EQ(shaper.getParam().sampleTime, 0.002);
    // Two ZV trains of two impulses each convolve to four. The last one falls at the sum of both
    // damped half periods, about 0.3146 + 0.1257 = 0.440 s, which is the delay reported.
    const Train expected = convolve(textbookZv(10.0, 0.05), textbookZv(25.0, 0.02));
    EXPECT_NEAR(delay, expected.back().t, 1e-12);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(shaper.getShaper().getAmplitude(k), expected[k].a, 1e-12);
    // ZVD of mode 1 ignores mode 2.
    ASSERT_TRUE(shaper.setShaperParam(paramOf(Param::kZvd, 10.0, 0.0, 0.05, 0.0, 0.002), delay));
    EXPECT_NEAR(delay, textbookZvd(10.0, 0.05).back().t, 1e-12);
}

// Fixes what a copy takes over: the parameters, the tables and the last output, but not the
// samples. A copy therefore starts again from the start value of its first call.
TEST(TrajMotionInputShaperTest, CopiesShapeWithTheCopiedParameters) {
    TrajMotionInputShaper source;
    double delay = 0.0;
    ASSERT_TRUE(source.setShaperParam(paramOf(Param::kZvdDouble, 9.0, 23.0, 0.03, 0.12, 0.004), delay));
    // Five zeros and five ones leave the source with a mixed history, so a copy that wrongly took
    // it over would differ from the fresh channel.
    for (int i = 0; i < 10; ++i) source.shaping(i < 5 ? 0.0 : 1.0, 0.0);

    TrajMotionInputShaper fresh;
    ASSERT_TRUE(fresh.setShaperParam(source.getParam(), delay));

    TrajMotionInputShaper copied(source);
    TrajMotionInputShaper assigned;
    assigned = source;
    for (TrajMotionInputShaper* s : {&copied, &assigned}) {
        EXPECT_EQ(s->getOutput(), source.getOutput());
        EXPECT_EQ(s->getParam().type, Param::kZvdDouble);
        // Its own shaper: empty history, same tables.
        EXPECT_EQ(s->getShaper().historyLength(), 0u);
        EXPECT_NE(&s->getShaper(), &source.getShaper());
    }
    for (int i = 0; i < 200; ++i) {
        const double u = std::sin(0.1 * i);
        const double want = fresh.shaping(u, 0.5);
        // The comparison is exact, because equal tables fed with equal samples go through the same
        // arithmetic.
        ASSERT_EQ(copied.shaping(u, 0.5), want) << i;
        ASSERT_EQ(assigned.shaping(u, 0.5), want) << i;
    }
    // Self-assignment changes nothing.
    const TrajMotionShaper* before = &assigned.getShaper();
    const double out = assigned.getOutput();
    TrajMotionInputShaper& self = assigned;
    assigned = self;
    EXPECT_EQ(&assigned.getShaper(), before);
    EXPECT_EQ(assigned.getOutput(), out);
    EXPECT_EQ(assigned.getShaper().historyLength(), before->historyLength());
}

// The cycle steps allocate nothing, also for windows longer than the room
// reserved at construction and across a reset and refill.
TEST(TrajMotionInputShaperTest, ShapingAllocatesNothing) {
    struct Case {
        const char* name;
        Param param;
    };
    const Case cases[] = {
        {"ZvDouble", paramOf(Param::kZvDouble, 10.0, 25.0, 0.05, 0.02, 0.004)},
        // About 3000 samples: beyond the reserved 1000.
        {"ZvdLongWindow", paramOf(Param::kZvd, 2.0 * v::mbl::PI / 12.0, 0.0, 0.0, 0.0, 0.004)},
        {"ZvdDouble", paramOf(Param::kZvdDouble, 3.0, 5.0, 0.05, 0.02, 0.004)},
        {"Simul", paramOf(Param::kSimulZvDouble, 1.0, 2.0, 0.0, 0.0, 0.004)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TrajMotionInputShaper> channels(6);
        double delay = 0.0;
        for (auto& ch : channels) ASSERT_TRUE(ch.setShaperParam(c.param, delay));
        double sum = 0.0;
        // Counting starts after the channels are built and configured, so memory taken by the
        // constructor and the setters is not held against the cycle.
        brix::test::ThreadAllocScope scope;
        for (int round = 0; round < 2; ++round) {
            for (auto& ch : channels) ch.reset();
            // 4000 cycles exceed the longest window of the table, 12 s at 4 ms or about 3000
            // samples, so each round runs both the filling and the steady state.
            for (int i = 0; i < 4000; ++i) {
                for (std::size_t k = 0; k < channels.size(); ++k) sum += channels[k].shaping(i * 0.001 + k, 0.0);
            }
        }
        EXPECT_EQ(scope.count(), 0u);
        // NaN or infinity in a single output would carry through to the sum, so one check covers
        // all cycles.
        EXPECT_TRUE(std::isfinite(sum));
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
