#include "rtl/planner/ArcTracker.h"

#include <cmath>

namespace v {
namespace rtl {

namespace {

constexpr int kLateral = 0;
constexpr int kVertical = 1;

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
    for (std::size_t i = 0; i < n && i < kSampleCapacity; ++i) values_[i] = periodSamples[i].value;
}

int ArcTracker::step(const Settings& s, const double (&applied)[2], bool& started, double (&offset)[2],
                     double (&increment)[2], bool& newPeriod) {
    newPeriod = false;
    const double window = s.weaving ? kWeaveWindow : kStraightWindow;
    if (!consume(s, window, started)) return 1;

    const double T = s.periodMs;
    if (lastProcessedTime > (periodIndex + 1) * T + periodStartTime) {
        ++periodIndex;
        newPeriod = true;
        const std::size_t j = samplesUpTo(periodIndex * T + periodStartTime);
        evaluatePeriod(s, applied, j);
        periodSamples.popFront(j);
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
        if (s.lateralOn) measured[kLateral] = lateralCorrection(s, j, fresh[kLateral]);
        if (s.verticalOn) measured[kVertical] = verticalCorrection(s, j, fresh[kVertical]);
    } else if (s.verticalOn && periodIndex >= kFirstStraightPeriod && j > 0) {
        measured[kVertical] = compareWithReference(s, periodSamples[j - 1].value, fresh[kVertical]);
    }
    for (int k = 0; k < 2; ++k) {
        // Without a fresh measurement the target of the last period stays.
        trackCorrection[k] = measured[k] ? fresh[k] : trackCorrection[k] + (prevTrackOffset[k] - applied[k]);
    }
}

bool ArcTracker::lateralCorrection(const Settings& s, std::size_t j, double& correction) const {
    if (j == 0 || !(std::fabs(s.gainDivisor) > 0.0)) return false;
    const std::size_t n = j;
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
    const double L = std::fabs(h - g);
    const double K = std::fabs(s.deadband);
    const double step = L / s.gainDivisor * s.gain[kLateral];
    if (h > g + K) {
        correction = -step;
    } else if (h < g - K) {
        correction = step;
    } else {
        correction = 0.0;
    }
    return true;
}

bool ArcTracker::verticalCorrection(const Settings& s, std::size_t j, double& correction) const {
    double m = 0.0;
    if (j >= 2) {
        const std::size_t low = static_cast<std::size_t>(argmin(values_, j));
        double sum = periodSamples[low].value;
        int count = 1;
        if (low > 0) {
            sum += periodSamples[low - 1].value;
            ++count;
        }
        if (low + 1 < periodSamples.size()) {
            sum += periodSamples[low + 1].value;
            ++count;
        }
        m = sum / count;
    } else if (periodSamples.size() >= 2) {
        m = 0.5 * (periodSamples[0].value + periodSamples[1].value);
    } else if (periodSamples.size() == 1) {
        m = periodSamples[0].value;
    } else {
        return false;
    }
    return compareWithReference(s, m, correction);
}

bool ArcTracker::compareWithReference(const Settings& s, double m, double& correction) const {
    if (!(std::fabs(s.gainDivisor) > 0.0)) return false;
    const double K = std::fabs(s.deadband);
    const double L = std::fabs(m - s.refCurrent);
    const double sign = s.invertVertical ? -1.0 : 1.0;
    const double step = L / s.gainDivisor * s.gain[kVertical];
    if (m > s.refCurrent + K) {
        correction = sign * step;
        return true;
    }
    if (m < s.refCurrent - K) {
        correction = -sign * step;
        return true;
    }
    return false;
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
        lag = std::fabs(lag) < kLagUnset ? measured : (lag * lagCount + measured) / (lagCount + 1);
        ++lagCount;
        lagDone = true;
    }
    periodSamples.popFront(j);
    return lagDone;
}

}  // namespace rtl
}  // namespace v
