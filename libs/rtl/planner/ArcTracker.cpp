/*
 * Turns a stream of welding current samples into a lateral and a vertical target offset for the
 * torch. pushSample queues raw samples; step has consume gate and filter them into periodSamples,
 * and once a period has ended, evaluatePeriod derives the deviations, confirm checks them against
 * earlier periods, and the resulting correction is added to the offset applied at the previous
 * period's end. lagStep works on the same queues and periodIndex, so a period taken by one is gone
 * for the other.
 */
#include "rtl/planner/ArcTracker.h"

#include <algorithm>
#include <cmath>

namespace v {
namespace rtl {

namespace {

constexpr int kLateral = 0;
constexpr int kVertical = 1;

// The limit counts by magnitude, so 5 with a limit of -3 gives 3. NaN fails both comparisons and
// comes back unchanged, which is why step tests the result with isfinite.
double limitMagnitude(double v, double limit) {
    const double l = std::fabs(limit);
    return v > l ? l : (v < -l ? -l : v);
}

}  // namespace

ArcTracker::ArcTracker() = default;

bool ArcTracker::pushSample(double current, double timeMs) {
    const bool dropped = arcSamples.pushOverwrite(TrackSample{current, timeMs});
    if (dropped) ++droppedSamples;
    return dropped;
}

std::size_t ArcTracker::findPeaks(const double* v, std::size_t n) {
    std::size_t peak = 0;
    if (n < 2) return peak;
    for (std::size_t i = 1; i < n; ++i)
        if (v[i] > v[peak]) peak = i;
    return peak;
}

long ArcTracker::argmin(const double* v, std::size_t n) {
    if (n == 0) return -1;
    std::size_t low = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (v[i] < v[low]) low = i;
    return static_cast<long>(low);
}

void ArcTracker::clear() {
    arcSamples.clear();
    periodSamples.clear();
    currentFilter.clear();
    periodIndex = 0;
    periodStartTime = 0.0;
    lastProcessedTime = 0.0;
    lagCount = 0;
    lagDone = false;
    droppedSamples = 0;
    // A zero lies under kConfirmFloor and ends the walk in confirm, so the first period after a
    // clear is judged on its own.
    for (auto& row : deviationHistory)
        for (double& d : row) d = 0.0;
}

void ArcTracker::resetOffsets() {
    for (int k = 0; k < 2; ++k) {
        prevTrackOffset[k] = 0.0;
        trackCorrection[k] = 0.0;
    }
}

bool ArcTracker::consume(const Settings& s, double window, bool& started) {
    const double T = s.periodMs;
    double filtered = 0.0;
    if (!started) {
        // Samples of periods that have not begun only prime the filter. All
        // of them go in one step, so that a sensor faster than the cycle
        // does not build up a backlog before tracking starts.
        while (!arcSamples.empty()) {
            const TrackSample first = arcSamples.front();
            // With T = 120, periodStartTime 1000 and periodIndex 2, samples up to 1000 are
            // dropped, those up to 1240 prime the filter, and the first later one starts tracking.
            // It stays queued for the loop below to take.
            if (first.time > periodIndex * T + periodStartTime) {
                lastProcessedTime = first.time;
                started = true;
                break;
            }
            if (first.time > periodStartTime) currentFilter.averageFilter(window, first.value, filtered);
            arcSamples.popFront();
        }
        if (!started) return false;
    }
    // Relies on samples being queued in time order. After the start, consume only reads
    // lastProcessedTime, so its value on entry decides how far a cycle takes samples.
    while (!arcSamples.empty() && arcSamples.front().time <= lastProcessedTime) {
        const TrackSample next = arcSamples.front();
        filtered = next.value;
        if (s.weaving || s.verticalOn) currentFilter.averageFilter(window, next.value, filtered);
        if (periodSamples.pushOverwrite(TrackSample{filtered, next.time})) ++droppedSamples;
        arcSamples.popFront();
    }
    return true;
}

std::size_t ArcTracker::samplesUpTo(double endMs) const {
    std::size_t j = 0;
    while (j < periodSamples.size() && periodSamples[j].time <= endMs) ++j;
    return j;
}

void ArcTracker::periodValues(std::size_t n) {
    // Only the first n entries are refreshed; those behind them may stem from earlier periods and
    // must not be read.
    for (std::size_t i = 0; i < n && i < kSampleCapacity; ++i) values_[i] = periodSamples[i].value;
}

int ArcTracker::step(const Settings& s, const double (&applied)[2], bool& started, double (&offset)[2],
                     double (&increment)[2], bool& newPeriod) {
    newPeriod = false;
    const double window = s.weaving ? kWeaveWindow : kStraightWindow;
    if (!consume(s, window, started)) return 1;

    const double T = s.periodMs;
    if (lastProcessedTime > (periodIndex + 1) * T + periodStartTime) {
        // Counted up first, so that periodIndex * T + periodStartTime is now the end of the period
        // just completed. At most one period is closed per call.
        ++periodIndex;
        newPeriod = true;
        if (s.holdShortPeriods && periodSamples.size() < 2) {
            // Keeps the target while its base moves to the applied offset: with a previous offset
            // of 1.0, correction 0.4 and applied 1.3, the correction becomes 0.1, and 1.3 + 0.1 is
            // again 1.4.
            for (int k = 0; k < 2; ++k) trackCorrection[k] += prevTrackOffset[k] - applied[k];
            periodSamples.clear();
        } else {
            const std::size_t j = samplesUpTo(periodIndex * T + periodStartTime);
            evaluatePeriod(s, applied, j);
            periodSamples.popFront(j);
        }
        // Must follow the evaluation, which still needs the offsets of the previous period.
        for (int k = 0; k < 2; ++k) prevTrackOffset[k] = applied[k];
    }

    for (int k = 0; k < 2; ++k) {
        double target = limitMagnitude(prevTrackOffset[k] + trackCorrection[k], s.offsetLimit[k]);
        if (!std::isfinite(target)) {
            // Never hand a broken number to the path: hold the applied offset.
            trackCorrection[k] = 0.0;
            target = limitMagnitude(applied[k], s.offsetLimit[k]);
        }
        offset[k] = target;
        increment[k] = target - applied[k];
    }
    return 0;
}

void ArcTracker::evaluatePeriod(const Settings& s, const double (&applied)[2], std::size_t j) {
    periodValues(j);
    double fresh[2] = {0.0, 0.0};
    bool measured[2] = {false, false};
    if (s.weaving) {
        double difference = 0.0;
        double current = 0.0;
        if (s.lateralOn && lateralDeviation(s, j, difference))
            measured[kLateral] = lateralCorrection(s, difference, fresh[kLateral]);
        if (s.verticalOn && verticalDeviation(j, current))
            measured[kVertical] = compareWithReference(s, current, fresh[kVertical]);
    } else if (s.verticalOn && periodIndex >= kFirstStraightPeriod && j > 0) {
        // periodIndex has already been counted up, so the first period that can correct is the
        // third one, which ran with index 2. Only its last filtered value is used.
        measured[kVertical] = compareWithReference(s, periodSamples[j - 1].value, fresh[kVertical]);
    }
    for (int k = 0; k < 2; ++k) {
        // Without a fresh measurement the target of the last period stays.
        trackCorrection[k] = measured[k] ? fresh[k] : trackCorrection[k] + (prevTrackOffset[k] - applied[k]);
    }
}

bool ArcTracker::lateralDeviation(const Settings& s, std::size_t j, double& difference) const {
    if (j == 0) return false;
    const std::size_t n = j;
    // The peak is paired with the mean of the two samples around the point half a period away.
    // With T = 120, samples every 4 ms and a peak at 24 ms, these are the ones at 84 and 88 ms. A
    // peak at the middle index, or one without such a partner, gives no measurement.
    const std::size_t p = findPeaks(values_, n);
    const double tp = periodSamples[p].time;
    const double halfPeriod = 0.5 * s.periodMs;
    double h = 0.0;
    double g = 0.0;
    if (p < n / 2) {
        std::size_t i = p + 1;
        while (i < j && !(periodSamples[i].time - tp > halfPeriod)) ++i;
        if (i >= j) return false;
        h = values_[p];
        g = 0.5 * (values_[i - 1] + values_[i]);
    } else if (p > n / 2) {
        std::size_t i = p;
        bool found = false;
        while (i > 0) {
            --i;
            if (tp - periodSamples[i].time > halfPeriod) {
                found = true;
                break;
            }
        }
        if (!found) return false;
        g = values_[p];
        h = 0.5 * (values_[i] + values_[i + 1]);
    } else {
        return false;
    }
    if (!(h > 0.0 && g > 0.0)) return false;
    difference = h - g;
    return true;
}

bool ArcTracker::lateralCorrection(const Settings& s, double difference, double& correction) {
    if (!(std::fabs(s.gainDivisor) > 0.0)) return false;
    const int side = sideOf(difference, 0.0, s.deadband);
    double agreed = difference;
    // Inside the band, or against the earlier periods: the lateral target
    // stops where the torch is.
    correction = 0.0;
    // confirm stands first because it must enter the deviation into the history even when that
    // lies inside the band.
    if (!confirm(s, kLateral, 0.0, agreed) || side == 0) return true;
    const double step = std::fabs(agreed) / s.gainDivisor * s.gain[kLateral];
    correction = side > 0 ? -step : step;
    return true;
}

bool ArcTracker::verticalDeviation(std::size_t j, double& current) const {
    if (j >= 2) {
        const std::size_t low = static_cast<std::size_t>(argmin(values_, j));
        double sum = periodSamples[low].value;
        int count = 1;
        if (low > 0) {
            sum += periodSamples[low - 1].value;
            ++count;
        }
        // Tests against all queued samples, not j, so the right neighbour may already belong to
        // the next period.
        if (low + 1 < periodSamples.size()) {
            sum += periodSamples[low + 1].value;
            ++count;
        }
        current = sum / count;
    } else if (periodSamples.size() >= 2) {
        current = 0.5 * (periodSamples[0].value + periodSamples[1].value);
    } else if (periodSamples.size() == 1) {
        current = periodSamples[0].value;
    } else {
        return false;
    }
    return true;
}

bool ArcTracker::compareWithReference(const Settings& s, double m, double& correction) {
    if (!(std::fabs(s.gainDivisor) > 0.0)) return false;
    const int side = sideOf(m, s.refCurrent, s.deadband);
    double agreed = m;
    // False keeps the last vertical target, while lateralCorrection answers the same case with a
    // correction of 0, which stops at the applied offset.
    if (!confirm(s, kVertical, s.refCurrent, agreed) || side == 0) return false;
    const double sign = s.invertVertical ? -1.0 : 1.0;
    const double step = std::fabs(agreed - s.refCurrent) / s.gainDivisor * s.gain[kVertical];
    correction = side > 0 ? sign * step : -sign * step;
    return true;
}

int ArcTracker::sideOf(double value, double centre, double halfWidth) {
    const double band = std::fabs(halfWidth);
    // The borders count as inside, and so does NaN, which fails both tests.
    if (value > centre + band) return 1;
    if (value < centre - band) return -1;
    return 0;
}

bool ArcTracker::confirm(const Settings& s, int row, double centre, double& x) {
    double* history = deviationHistory[row];
    for (int c = kConfirmHistory - 1; c > 0; --c) history[c] = history[c - 1];
    history[0] = x;
    const int side = sideOf(x, centre, s.deadband);
    if (side == 0 || s.confirmCount <= 1) return true;
    const int walk = std::min(s.confirmCount, kConfirmHistory) - 1;
    double mean = x;
    for (int k = 1; k <= walk; ++k) {
        const double older = history[k];
        if (!(std::fabs(older) > kConfirmFloor)) break;
        // An older value inside the band disagrees too. x then stays as it came in, and it remains
        // in the history.
        if (sideOf(older, centre, s.deadband) != side) return false;
        // k values are already in the mean: a newest 12 followed by 9 and 6 gives 10.5 and then 9.
        mean = (k * mean + older) / (k + 1);
    }
    x = mean;
    return true;
}

bool ArcTracker::lagStep(const Settings& s, double expectedPeakMs, bool& started, double& lag) {
    if (!s.weaving || !consume(s, kWeaveWindow, started)) return false;
    const double T = s.periodMs;
    if (!(lastProcessedTime > (periodIndex + 1) * T + periodStartTime)) return false;
    const double periodStart = periodIndex * T + periodStartTime;
    ++periodIndex;
    lagDone = false;
    const std::size_t j = samplesUpTo(periodIndex * T + periodStartTime);
    if (j > 0) {
        periodValues(j);
        const double measured = periodSamples[findPeaks(values_, j)].time - periodStart - expectedPeakMs;
        // Running mean: a lag of 10 from two periods and a new 16 give (20 + 16) / 3 = 12.
        lag = std::fabs(lag) < kLagUnset ? measured : (lag * lagCount + measured) / (lagCount + 1);
        ++lagCount;
        lagDone = true;
    }
    periodSamples.popFront(j);
    return lagDone;
}

}  // namespace rtl
}  // namespace v
