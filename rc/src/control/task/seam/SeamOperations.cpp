/*
 * Checks laser settings and laser samples before they go further, so that bad input is refused
 * with nothing built or queued. setLaserTrackParams lays the checked values over a default record
 * inside a new task, and that record reaches the tracking target only when the task runs.
 * writeLaserSample passes its six values straight to the ring through pushLaserSample, and one
 * process-wide flag marks the first of a row of drops.
 */
#include "control/task/seam/SeamOperations.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "control/base/GlobalValue.h"

namespace rc::control {

namespace {

bool finitePair(const TrackPair& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

void copyPair(const TrackPair& from, double (&to)[2]) {
    to[v::tpl::kTrackLateral] = from[0];
    to[v::tpl::kTrackVertical] = from[1];
}

// The plane truncated toward zero; a finite value past an int32 takes the
// nearer end of its range.
std::int32_t wholePlane(double plane) {
    // Both limits are compared as doubles before the cast, because casting a double outside the
    // int32 range is undefined. A NaN would pass both tests, so the caller must refuse it first.
    const double t = std::trunc(plane);
    if (t <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    if (t >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    return static_cast<std::int32_t>(t);
}

}  // namespace

Built<SetLaserTrackParametersTask> setLaserTrackParams(const LaserTrackValues& values, const LaserTrackRules& rules) {
    using B = Built<SetLaserTrackParametersTask>;
    if (!std::isfinite(values.plane)) return B::refused(kLaserPlane, seam_text::kNotFinite);
    // Truncation comes before the range test: 6.9 becomes 6 and -0.5 becomes 0, both accepted,
    // while 7.0 is refused when the plane is checked.
    const std::int32_t plane = wholePlane(values.plane);
    if (rules.planeChecked && (plane < 0 || plane > kMaxTrackPlane))
        return B::refused(kLaserPlane, seam_text::kPlaneOutOfRange);
    if (!std::isfinite(values.dataFreq)) return B::refused(kLaserDataFreq, seam_text::kNotFinite);
    if (!std::isfinite(values.leadLength)) return B::refused(kLaserLeadLength, seam_text::kNotFinite);
    const std::pair<const TrackPair*, int> pairs[] = {{&values.kp, kLaserKp},
                                                      {&values.kd, kLaserKd},
                                                      {&values.offset, kLaserOffset},
                                                      {&values.offsetSpeed, kLaserOffsetSpeed},
                                                      {&values.filter, kLaserFilter}};
    // The checks follow the argument numbers, so of several bad fields the lowest number is the
    // one reported.
    for (const auto& [pair, argument] : pairs)
        if (!finitePair(*pair)) return B::refused(argument, seam_text::kNotFinite);

    auto task = std::make_shared<SetLaserTrackParametersTask>();
    v::tpl::PathTrackParam& p = task->track_param;
    // The defaults must go in first; fields not assigned below keep them.
    p = defaultSeamTrackParam();
    p.trackType = values.replay ? v::tpl::TRACK_REPLAY : v::tpl::TRACK_LASER;
    p.sensorMode = plane;
    p.sampleWindow = values.dataFreq;
    p.sensorDistance = values.leadLength;
    p.lateralOn = values.active[0];
    p.verticalOn = values.active[1];
    copyPair(values.kp, p.compKp);
    copyPair(values.kd, p.compKd);
    copyPair(values.offset, p.offsetLimit);
    copyPair(values.offsetSpeed, p.compSpeedLimit);
    copyPair(values.filter, p.reserved);
    p.trackLengthAdjust = values.lengthCorrection;
    return {std::move(task), {}};
}

std::size_t laserSampleLength(int jointCount) {
    // A negative joint count becomes 0 before the cast, which would otherwise give a huge length.
    // Four joints still need six values, seven need seven.
    return std::max<std::size_t>(kLaserSampleValues, static_cast<std::size_t>(std::max(0, jointCount)));
}

LaserSampleWrite writeLaserSample(const LaserSample& sample, int jointCount) {
    LaserSampleWrite out;
    if (sample.given < laserSampleLength(jointCount)) {
        out.refused = true;
        out.refusal = {1, seam_text::kTooFewSampleValues};
        return out;
    }
    if (!std::all_of(sample.values.begin(), sample.values.end(), [](double v) { return std::isfinite(v); })) {
        out.refused = true;
        out.refusal = {1, seam_text::kSampleNotFinite};
        return out;
    }
    // Shared by all callers. exchange returns the old value, so of two threads dropping at once
    // only one sees false and reports it; a queued sample re-arms the flag.
    static std::atomic<bool> dropSaid{false};
    out.queued = pushLaserSample(sample.values);
    if (out.queued)
        dropSaid.store(false, std::memory_order_relaxed);
    else
        out.firstDrop = !dropSaid.exchange(true, std::memory_order_relaxed);
    return out;
}

std::string laserRingFullReason() {
    return "the laser sample ring is full: the tracker has not yet taken its " +
           std::to_string(GlobalValue::s_path_search_data.capacity()) + " samples";
}

}  // namespace rc::control
