// Arc seam tracking on its own: the moving average, the peak searches, the
// bounded sample queues and the per-period lateral and vertical offsets of
// synthetic weave currents, checked against the correction formulas worked
// out here from the signal's levels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "AllocCounter.h"
#include "rtl/planner/ArcTracker.h"
#include "rtl/planner/AverageFilter.h"
#include "rtl/planner/BoundedQueue.h"

namespace {

using v::rtl::ArcTracker;
using v::rtl::AverageFilter;
using v::rtl::BoundedQueue;
using v::rtl::TrackSample;

// ---- moving average ----

struct AverageCase {
    const char* name;
    double window;
    double samples[5];
    int count;
    double expected;  // output after the last sample
};

class AverageFilterCases : public ::testing::TestWithParam<AverageCase> {};

TEST_P(AverageFilterCases, MeanOfTheNewestSamplesOfTheWindow) {
    const AverageCase& c = GetParam();
    AverageFilter f;
    double out = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i < c.count; ++i) f.averageFilter(c.window, c.samples[i], out);
    EXPECT_DOUBLE_EQ(out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AverageFilterCases,
    ::testing::Values(AverageCase{"WindowZeroPassesThrough", 0.0, {7.0, 9.0}, 2, 9.0},
                      AverageCase{"NegativeWindowPassesThrough", -3.0, {7.0}, 1, 7.0},
                      AverageCase{"TwoSamplesOfWindowThree", 3.0, {10.0, 20.0}, 2, 15.0},
                      AverageCase{"ThreeSamplesOfWindowThree", 3.0, {10.0, 20.0, 30.0}, 3, 20.0},
                      AverageCase{"FourthSampleDropsTheOldest", 3.0, {10.0, 20.0, 30.0, 40.0}, 4, 30.0},
                      AverageCase{"FractionalWindowTruncates", 2.9, {10.0, 20.0, 30.0}, 3, 25.0},
                      // A window below one sample still averages the newest
                      // sample rather than dividing by zero.
                      AverageCase{"WindowBelowOneKeepsTheNewest", 0.5, {10.0, 20.0}, 2, 20.0}),
    [](const ::testing::TestParamInfo<AverageCase>& i) { return std::string(i.param.name); });

TEST(AverageFilter, WindowIsCappedAtTheHistoryAndShrinksAtOnce) {
    AverageFilter f;
    double out = 0.0;
    // 600 samples 1..600 with a window of 1000: the mean of the newest 500,
    // (101 + 600) / 2.
    for (int i = 1; i <= 600; ++i) f.averageFilter(1000.0, i, out);
    EXPECT_DOUBLE_EQ(out, 350.5);
    EXPECT_EQ(f.count(), v::rtl::kAverageHistory);
    // A window of 2 now averages only the two newest: 600 and 601.
    f.averageFilter(2.0, 601.0, out);
    EXPECT_DOUBLE_EQ(out, 600.5);
    f.clear();
    f.averageFilter(3.0, 5.0, out);
    EXPECT_DOUBLE_EQ(out, 5.0);
}

// ---- searches ----

struct SearchCase {
    const char* name;
    double values[5];
    std::size_t n;
    std::size_t peak;
    long low;
};

class SearchCases : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchCases, FirstLargestAndFirstSmallest) {
    const SearchCase& c = GetParam();
    EXPECT_EQ(ArcTracker::findPeaks(c.values, c.n), c.peak);
    EXPECT_EQ(ArcTracker::argmin(c.values, c.n), c.low);
}

INSTANTIATE_TEST_SUITE_P(Cases, SearchCases,
                         ::testing::Values(SearchCase{"FirstOfTwoEqualPeaks", {1, 5, 5, 2}, 4, 1, 0},
                                           SearchCase{"SingleValue", {3}, 1, 0, 0},
                                           SearchCase{"Empty", {}, 0, 0, -1},
                                           SearchCase{"FirstOfTwoEqualLows", {4, 2, 9, 2}, 4, 2, 1}),
                         [](const ::testing::TestParamInfo<SearchCase>& i) { return std::string(i.param.name); });

// ---- bounded queue ----

TEST(BoundedQueue, FullQueueRefusesOrOverwritesTheOldest) {
    BoundedQueue<int> q(3);
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(q.push(i));
    EXPECT_FALSE(q.push(4));
    EXPECT_EQ(q.size(), 3u);
    EXPECT_EQ(q.front(), 1);
    EXPECT_TRUE(q.pushOverwrite(5));
    EXPECT_EQ(q.front(), 2);
    EXPECT_EQ(q.back(), 5);
    q.popFront(2);
    EXPECT_EQ(q.front(), 5);
    q.popFront(7);
    EXPECT_TRUE(q.empty());
    BoundedQueue<int> copy(2);
    for (int i = 0; i < 3; ++i) q.push(10 + i);
    copy.assignFrom(q);
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy[0], 10);
    EXPECT_EQ(copy[1], 11);
}

// ---- arc tracking ----

// A weave of 200 ms sampled every 4 ms: 50 samples per period, local index
// m = 0..49 at time 200 k + 4 (m + 1). Each period holds three plateaus of
// the current, long enough for the 5-sample average to settle on each:
// `first` for m < 10, `second` for 10 <= m < 30, `third` from m = 30 on.
constexpr double kPeriod = 200.0;
constexpr double kSampleStep = 4.0;
constexpr int kPerPeriod = 50;
constexpr int kWindow = 5;

struct WeaveSignal {
    double first;
    double second;
    double third;
    double at(int m) const { return m < 10 ? first : (m < 30 ? second : third); }
};

struct WeaveCase {
    const char* name;
    WeaveSignal signal;
    double refCurrent;
    double deadband;
    bool invertVertical;
};

ArcTracker::Settings weaveSettings(const WeaveCase& c) {
    ArcTracker::Settings s;
    s.weaving = true;
    s.periodMs = kPeriod;
    s.lateralOn = true;
    s.verticalOn = true;
    s.deadband = c.deadband;
    s.gainDivisor = 12.0;
    s.gain[0] = 0.5;
    s.gain[1] = 0.25;
    s.refCurrent = c.refCurrent;
    s.invertVertical = c.invertVertical;
    s.offsetLimit[0] = 100.0;
    s.offsetLimit[1] = 100.0;
    return s;
}

// Runs the tracker as the planner does (one sample and one step per 4 ms
// cycle, the time cursor advanced by the cycle) until `periods` periods are
// complete; returns the last output.
struct WeaveRun {
    double offset[2] = {};
    double increment[2] = {};
    int periods = 0;
};

WeaveRun runWeave(ArcTracker& t, const ArcTracker::Settings& s, const WeaveSignal& sig, int periods,
             const double (&applied)[2], bool& started, int& sampleIndex) {
    WeaveRun r;
    while (r.periods < periods) {
        ++sampleIndex;
        const double time = kSampleStep * sampleIndex;
        const int m = (sampleIndex - 1) % kPerPeriod;
        t.pushSample(sig.at(m), time);
        bool newPeriod = false;
        const int result = t.step(s, applied, started, r.offset, r.increment, newPeriod);
        EXPECT_EQ(result, 0) << "sample " << sampleIndex;
        if (newPeriod) ++r.periods;
        t.lastProcessedTime += kSampleStep;
    }
    return r;
}

// The corrections of a settled period, from the plateau levels: the
// averaged current is the plateau level once five samples of it came in.
// Lateral: the largest plateau is h when it lies in the first half of the
// period (the current half a period later, on the third plateau, is g);
// in the second half it is g and the current half a period before it (on
// the first plateau) is h. Vertical: the lowest averaged sample of the
// period is the fifth of the first plateau (m = 4) when the first plateau
// is the lowest; it is averaged with the sample before it, (4 first + one
// sample of the previous period's third plateau) / 5, and the one after it.
struct Expected {
    double lateral;
    double vertical;
};

Expected expectedCorrections(const WeaveCase& c, const ArcTracker::Settings& s) {
    const WeaveSignal& w = c.signal;
    const double K = std::fabs(c.deadband);
    Expected e{0.0, 0.0};
    double h = 0.0;
    double g = 0.0;
    if (w.second > w.third) {
        h = w.second;
        g = w.third;
    } else {
        g = w.third;
        h = w.first;
    }
    const double L = std::fabs(h - g);
    if (h > g + K) e.lateral = -(L / s.gainDivisor * s.gain[0]);
    if (h < g - K) e.lateral = L / s.gainDivisor * s.gain[0];
    const double before = (4.0 * w.first + w.third) / 5.0;
    const double m = (w.first + before + w.first) / 3.0;
    const double sign = c.invertVertical ? -1.0 : 1.0;
    const double Lv = std::fabs(m - c.refCurrent);
    if (m > c.refCurrent + K) e.vertical = sign * Lv / s.gainDivisor * s.gain[1];
    if (m < c.refCurrent - K) e.vertical = -sign * Lv / s.gainDivisor * s.gain[1];
    return e;
}

class ArcTrackingWeave : public ::testing::TestWithParam<WeaveCase> {};

TEST_P(ArcTrackingWeave, SettledPeriodGivesTheFormulaOffsets) {
    const WeaveCase& c = GetParam();
    const ArcTracker::Settings s = weaveSettings(c);
    ArcTracker t;
    bool started = false;
    int sampleIndex = 0;
    const double applied[2] = {0.0, 0.0};
    // The first period fills the filter; the second is settled.
    runWeave(t, s, c.signal, 1, applied, started, sampleIndex);
    const WeaveRun r = runWeave(t, s, c.signal, 1, applied, started, sampleIndex);
    const Expected e = expectedCorrections(c, s);
    EXPECT_NEAR(r.offset[0], e.lateral, 1e-12);
    EXPECT_NEAR(r.offset[1], e.vertical, 1e-12);
    EXPECT_NEAR(r.increment[0], e.lateral, 1e-12);
    EXPECT_NEAR(r.increment[1], e.vertical, 1e-12);
    // The evaluated samples left the period list: what is left is the one
    // sample of the next period taken with the completing cycle.
    EXPECT_EQ(t.periodSamples.size(), 1u);
    EXPECT_EQ(t.periodIndex, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArcTrackingWeave,
    ::testing::Values(
        // Seam to the near side: higher current early in the weave, torch
        // too close (mean current above the reference).
        WeaveCase{"PeakEarlyTorchLow", {150.0, 240.0, 200.0}, 150.0, 2.0, false},
        // Peak late in the weave: the search runs backwards, sign flips.
        WeaveCase{"PeakLateTorchHigh", {150.0, 190.0, 230.0}, 180.0, 2.0, false},
        WeaveCase{"InvertedHeightSign", {150.0, 190.0, 230.0}, 180.0, 2.0, true},
        WeaveCase{"NegativeDeadbandCountsByMagnitude", {150.0, 240.0, 200.0}, 150.0, -2.0, false}),
    [](const ::testing::TestParamInfo<WeaveCase>& i) { return std::string(i.param.name); });

// A difference inside the deadband gives a fresh lateral correction of 0
// (the target returns to the applied offset); a period whose peak sits at
// n / 2 makes no comparison and the last target holds.
struct HoldCase {
    const char* name;
    double first, second, third;
    int perPeriod;  // samples per period
    double expectedLateral;
};

class ArcTrackingHold : public ::testing::TestWithParam<HoldCase> {};

TEST_P(ArcTrackingHold, LateralTargetAfterTheFirstPeriod) {
    const HoldCase& c = GetParam();
    ArcTracker::Settings s;
    s.weaving = true;
    s.periodMs = kSampleStep * c.perPeriod;
    s.lateralOn = true;
    s.deadband = 2.0;
    s.gainDivisor = 12.0;
    s.gain[0] = 0.5;
    s.offsetLimit[0] = 100.0;
    s.offsetLimit[1] = 100.0;
    ArcTracker t;
    // The target of an earlier period: 0.2 applied + 0.5 correction.
    t.prevTrackOffset[0] = 0.2;
    t.trackCorrection[0] = 0.5;
    const double applied[2] = {0.2, 0.0};
    bool started = false;
    double offset[2] = {};
    double increment[2] = {};
    bool done = false;
    for (int i = 1; i < 4 * c.perPeriod && !done; ++i) {
        const int m = (i - 1) % c.perPeriod;
        // Level by thirds of the period; for 8 samples one spike at m = 4.
        double level = c.first;
        if (c.perPeriod == 8) {
            level = m == 4 ? c.second : c.first;
        } else if (m >= c.perPeriod / 5) {
            level = m < 3 * c.perPeriod / 5 ? c.second : c.third;
        }
        t.pushSample(level, kSampleStep * i);
        bool newPeriod = false;
        t.step(s, applied, started, offset, increment, newPeriod);
        done = newPeriod;
        t.lastProcessedTime += kSampleStep;
    }
    ASSERT_TRUE(done);
    EXPECT_NEAR(offset[0], c.expectedLateral, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArcTrackingHold,
    ::testing::Values(HoldCase{"InsideDeadbandReturnsToApplied", 90.0, 101.0, 100.0, 50, 0.2},
                      HoldCase{"PeakAtHalfHoldsTheTarget", 100.0, 300.0, 100.0, 8, 0.7},
                      HoldCase{"NonPositiveCurrentHoldsTheTarget", -40.0, -10.0, -30.0, 50, 0.7}),
    [](const ::testing::TestParamInfo<HoldCase>& i) { return std::string(i.param.name); });

TEST(ArcTracking, SamplesOfPeriodsNotStartedAreDroppedAllAtOnce) {
    ArcTracker::Settings s;
    s.weaving = true;
    s.periodMs = kPeriod;
    ArcTracker t;
    t.periodIndex = 2;
    t.periodStartTime = 1000.0;  // tracking starts at 1400 ms
    // Twenty samples of a fast sensor arrive before the first cycle.
    for (int i = 0; i < 20; ++i) t.pushSample(100.0, 1300.0 + 10.0 * i);
    bool started = false;
    double offset[2] = {9, 9};
    double increment[2] = {9, 9};
    bool newPeriod = true;
    EXPECT_EQ(t.step(s, {0.0, 0.0}, started, offset, increment, newPeriod), 0);
    EXPECT_TRUE(started);
    EXPECT_FALSE(newPeriod);
    // 1300 ... 1400 dropped (11 samples), 1410 starts the time base.
    EXPECT_DOUBLE_EQ(t.lastProcessedTime, 1410.0);
    EXPECT_EQ(t.periodSamples.size(), 1u);
    EXPECT_EQ(t.arcSamples.size(), 8u);
    // Nothing measured yet: the targets are the zero offsets.
    EXPECT_EQ(offset[0], 0.0);
    EXPECT_EQ(offset[1], 0.0);
}

TEST(ArcTracking, BeforeAnySampleTheStepReportsNotStarted) {
    ArcTracker::Settings s;
    ArcTracker t;
    bool started = false;
    double offset[2] = {3, 4};
    double increment[2] = {5, 6};
    bool newPeriod = true;
    EXPECT_EQ(t.step(s, {0.0, 0.0}, started, offset, increment, newPeriod), 1);
    EXPECT_FALSE(newPeriod);
    EXPECT_EQ(offset[0], 3.0);
    EXPECT_EQ(increment[1], 6.0);
}

TEST(ArcTracking, TargetsAreLimitedByMagnitude) {
    // A huge height error against a 0.3 mm limit: the target stops at the
    // limit with its sign.
    WeaveCase c{"", {100.0, 400.0, 200.0}, 1000.0, 2.0, false};
    ArcTracker::Settings s = weaveSettings(c);
    s.offsetLimit[0] = 0.3;
    s.offsetLimit[1] = -0.3;
    ArcTracker t;
    bool started = false;
    int index = 0;
    const WeaveRun r = runWeave(t, s, c.signal, 2, {0.0, 0.0}, started, index);
    EXPECT_DOUBLE_EQ(r.offset[0], -0.3);
    EXPECT_DOUBLE_EQ(r.offset[1], -0.3);
}

TEST(ArcTracking, StraightWeldCorrectsHeightFromTheThirdPeriod) {
    ArcTracker::Settings s;
    s.weaving = false;
    s.periodMs = 120.0;
    s.verticalOn = true;
    s.lateralOn = true;
    s.deadband = 2.0;
    s.gainDivisor = 12.0;
    s.gain[0] = 0.5;
    s.gain[1] = 0.5;
    s.refCurrent = 200.0;
    s.offsetLimit[0] = 10.0;
    s.offsetLimit[1] = 10.0;
    ArcTracker t;
    bool started = false;
    double offset[2] = {};
    double increment[2] = {};
    int periods = 0;
    double afterSecond = -1.0;
    for (int i = 1; periods < 3; ++i) {
        t.pushSample(212.0, kSampleStep * i);
        bool newPeriod = false;
        t.step(s, {0.0, 0.0}, started, offset, increment, newPeriod);
        if (newPeriod && ++periods == 2) afterSecond = offset[1];
        t.lastProcessedTime += kSampleStep;
    }
    EXPECT_EQ(afterSecond, 0.0);
    // Constant 212 A: the 30-sample mean is 212, 12 A over the reference:
    // 12 / 12 x 0.5 = 0.5 mm; no lateral correction without weaving.
    EXPECT_NEAR(offset[1], 0.5, 1e-12);
    EXPECT_EQ(offset[0], 0.0);
}

TEST(ArcTracking, FullSampleQueueDropsTheOldest) {
    ArcTracker t;
    const std::size_t cap = ArcTracker::kSampleCapacity;
    for (std::size_t i = 0; i < cap; ++i) EXPECT_FALSE(t.pushSample(1.0, static_cast<double>(i + 1)));
    EXPECT_TRUE(t.pushSample(2.0, static_cast<double>(cap + 1)));
    EXPECT_EQ(t.arcSamples.size(), cap);
    EXPECT_EQ(t.arcSamples.front().time, 2.0);
    EXPECT_EQ(t.arcSamples.back().value, 2.0);
    EXPECT_EQ(t.droppedSamples, 1u);
    t.clear();
    EXPECT_TRUE(t.arcSamples.empty());
    EXPECT_EQ(t.droppedSamples, 0u);
}

TEST(ArcTracking, LagIsThePeakTimeAfterTheExpectedPeakAveraged) {
    // Weave of 200 ms; the current peaks 60 ms into every period for the
    // first measured period and 80 ms for the second; expected peak 50 ms.
    ArcTracker::Settings s;
    s.weaving = true;
    s.periodMs = kPeriod;
    ArcTracker t;
    bool started = false;
    double lag = 0.0;
    int measured = 0;
    for (int i = 1; measured < 2; ++i) {
        const double time = kSampleStep * i;
        const int period = (i - 1) / kPerPeriod;
        const double local = time - period * kPeriod;
        const double peakAt = period == 0 ? 60.0 : 80.0;
        // A plateau of 300 A from the peak on for eight samples: the 5-sample
        // average first reaches 300 four samples after the plateau starts.
        const double level = (local >= peakAt && local < peakAt + 8 * kSampleStep) ? 300.0 : 100.0;
        t.pushSample(level, time);
        if (t.lagStep(s, 50.0, started, lag)) ++measured;
        t.lastProcessedTime += kSampleStep;
    }
    const double first = 60.0 + (kWindow - 1) * kSampleStep - 50.0;
    const double second = 80.0 + (kWindow - 1) * kSampleStep - 50.0;
    EXPECT_NEAR(lag, (first + second) / 2.0, 1e-9);
    EXPECT_EQ(t.lagCount, 2);
    EXPECT_TRUE(t.lagDone);
}

TEST(ArcTracking, StepsAllocateNothing) {
    WeaveCase c{"", {150.0, 240.0, 200.0}, 150.0, 2.0, false};
    const ArcTracker::Settings s = weaveSettings(c);
    ArcTracker t;
    bool started = false;
    int index = 0;
    brix::test::ThreadAllocScope scope;
    runWeave(t, s, c.signal, 3, {0.0, 0.0}, started, index);
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
