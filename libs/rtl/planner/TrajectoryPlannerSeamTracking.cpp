// Seam tracking of the trajectory planner: the sensor samples the motion
// controller hands in, the arc-tracking and laser-tracking steps that turn
// them into target offsets for path compensation, and the lag measurement.
// Runs on the planning thread; the steps allocate nothing.
#include <algorithm>
#include <cmath>

#include "mbl/Frame.h"
#include "rtl/planner/PlannerShared.h"
#include "rtl/planner/PlannerUnits.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "rtt/Clock.h"

namespace v {
namespace rtl {

namespace {

using v::mbl::Frame;
using v::mbl::Vector6;

// A sample time not after the previous one is taken as a wrapped clock.
constexpr double kClockWrapMs = 1e9;
// Below this a time or length counts as zero.
constexpr double kTinyTime = 1e-6;
constexpr double kTinyLength = 1e-6;
// Without weaving the period is this many planning cycles.
constexpr double kStraightPeriodCycles = 30.0;
// The expected current peak: a quarter weave cycle plus half the left dwell.
constexpr double kPeakCycleFraction = 0.25;
constexpr double kPeakDwellFraction = 0.5;

// Pose (mm, deg) of `f` in the frame `pathFrame` (position in m).
Vector6 relativeTo(const v::mbl::Matrix4& pathFrame, const Frame& f) {
    const Frame local(Frame(pathFrame).Inverse().homogeneous * f.homogeneous);
    return poseToPlanner(local.toCartVector(v::mbl::XYZ_FIXED));
}

double limitMagnitude(double v, double limit) {
    const double l = std::fabs(limit);
    return v > l ? l : (v < -l ? -l : v);
}

bool allFinite(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

bool paramsFinite(const v::tpl::PathTrackParam& p) {
    const double scalars[] = {p.sampleWindow, p.sampleScale,  p.sensorDistance, p.refCurrent,
                              p.periodOffset, p.clockOffset,  p.lagStartTime,   p.gainDivisor,
                              p.deadband,     p.reserved[0],  p.reserved[1]};
    return allFinite(scalars, static_cast<int>(sizeof(scalars) / sizeof(scalars[0]))) && allFinite(p.compKp, 2) &&
           allFinite(p.compKd, 2) && allFinite(p.offsetLimit, 2) && allFinite(p.compSpeedLimit, 2) &&
           allFinite(p.gain, 2);
}

}  // namespace

v::tpl::PathTrackParam TrajectoryPlanner::defaultTrackParam() {
    v::tpl::PathTrackParam p;
    p.trackType = v::tpl::TRACK_LASER;
    p.sampleWindow = 16.0;
    p.sampleScale = 1.0;
    p.refCurrent = 200.0;
    p.periodOffset = 2.0;
    p.clockOffset = 0.165;
    p.lagStartTime = 2.0;
    p.gain[v::tpl::kTrackLateral] = 0.5;
    p.gain[v::tpl::kTrackVertical] = 0.5;
    p.gainDivisor = 12.0;
    p.deadband = 2.0;
    p.option = 1;
    return p;
}

// The sensor samples are stamped on the process's clock (the simulated
// time in a simulation): the period clock they are compared with must be
// the same one, or a simulation running ahead of or behind the wall would
// count its samples in the wrong periods.
double TrajectoryPlanner::monotonicClockMs() {
    return static_cast<double>(RTT::os::Clock::now()) / static_cast<double>(RTT::os::kNanosPerMilli);
}

double TrajectoryPlanner::trackPeriodMs() const {
    const v::tpl::WeldInputParams& w = pathInput.weld;
    if (weaveOn && w.frequency > 0.0) {
        const double T = (1.0 / w.frequency + w.dwell[0] + w.dwell[1]) * kMetreToMillimetre;
        if (std::isfinite(T) && T > 0.0) return T;
    }
    // No usable weave: the period of a straight weld.
    return kStraightPeriodCycles * cycleTime * kMetreToMillimetre;
}

void TrajectoryPlanner::setTrackParam(const v::tpl::PathTrackParam& param) {
    if (!paramsFinite(param)) {
        ++droppedTrackSamples;
        return;
    }
    lateralSwitchedOff = trackParam.lateralOn && !param.lateralOn;
    verticalSwitchedOff = trackParam.verticalOn && !param.verticalOn;
    trackParam = param;
    for (int k = 0; k < v::tpl::kTrackComponents; ++k) {
        trackParam.offsetLimit[k] = lengthToPlanner(param.offsetLimit[k]);
        trackParam.compSpeedLimit[k] = lengthToPlanner(param.compSpeedLimit[k]);
    }
    trackParam.sampleWindow = std::max(param.sampleWindow, kMetreToMillimetre * cycleTime);
    trackParam.sensorDistance = lengthToPlanner(param.sensorDistance);
    seamTrackingOn = (param.trackType == v::tpl::TRACK_LASER || param.trackType == v::tpl::TRACK_ARC) &&
                     (param.lateralOn || param.verticalOn);
}

void TrajectoryPlanner::updatePathTrackData(const v::tpl::PathTrackData& data) {
    const bool laser = trackParam.trackType == v::tpl::TRACK_LASER;
    const bool arc = trackParam.trackType == v::tpl::TRACK_ARC;
    // A sample that is not a number never reaches the path; a repeated
    // sample (same time) would stall the queue behind a wrapped time.
    const int used = laser ? v::tpl::kTrackSampleValues : 1;
    if (!std::isfinite(data.time) || !allFinite(data.values, used) ||
        (lastSampleTime != 0.0 && data.time == lastSampleTime)) {
        ++droppedTrackSamples;
        return;
    }
    lastSample = data;
    const double t = data.time > lastSampleTime ? data.time : data.time + kClockWrapMs;
    if (laser) {
        SeamPoint point;
        for (int c = 0; c < v::tpl::kTrackSampleValues; ++c) point.values[c] = data.values[c];
        if (laserPoints.pushOverwrite(point)) ++droppedTrackSamples;
        if (std::fabs(lastSampleTime) > kTinyTime) laserTimes.pushOverwrite(t);
    } else if (arc) {
        if (arcTracker.pushSample(data.values[0], t)) ++droppedTrackSamples;
    }
    lastSampleTime = data.time;
}

void TrajectoryPlanner::clearTrackPosList() {
    laserPoints.clear();
    laserTimes.clear();
    arcTracker.clear();
    lastSampleTime = 0.0;
    lateralSwitchedOff = false;
    verticalSwitchedOff = false;
    trackingStarted = false;
    for (int b = 0; b < BLOCK_COUNT; ++b) transferFunctions[static_cast<std::size_t>(b)].init(0.0, 0.0);
}

void TrajectoryPlanner::getArcTrackLagTime(double (&out)[2]) const {
    out[0] = arcTrackLagTime[0];
    out[1] = arcTrackLagTime[1];
}

namespace {

ArcTracker::Settings trackerSettings(const v::tpl::PathTrackParam& p, bool weaving, double periodMs, bool lateralOn,
                                     bool verticalOn) {
    ArcTracker::Settings s;
    s.weaving = weaving;
    s.periodMs = periodMs;
    s.lateralOn = lateralOn;
    s.verticalOn = verticalOn;
    s.deadband = p.deadband;
    s.gainDivisor = p.gainDivisor;
    s.gain[0] = p.gain[0];
    s.gain[1] = p.gain[1];
    s.refCurrent = p.refCurrent;
    s.invertVertical = p.invertVertical;
    s.offsetLimit[0] = p.offsetLimit[0];
    s.offsetLimit[1] = p.offsetLimit[1];
    return s;
}

}  // namespace

int TrajectoryPlanner::execArcTracking(Vector6& offset, Vector6& increment, bool& newPeriod) {
    const ArcTracker::Settings s =
        trackerSettings(trackParam, weaveOn, trackPeriodMs(), compLateralOn, compVerticalOn);
    double target[2] = {};
    double step[2] = {};
    const int r = arcTracker.step(s, trackOffset, trackingStarted, target, step, newPeriod);
    if (r != 0) return r;
    for (int k = 0; k < v::tpl::kTrackComponents; ++k) {
        offset[1 + k] = target[k];
        increment[1 + k] = step[k];
    }
    return 0;
}

void TrajectoryPlanner::calTrackLagTime() {
    const v::tpl::WeldInputParams& w = pathInput.weld;
    if (!weaveOn || !(w.frequency > 0.0)) return;
    const ArcTracker::Settings s = trackerSettings(trackParam, true, trackPeriodMs(), false, false);
    const double expected = kMetreToMillimetre * (kPeakCycleFraction / w.frequency + kPeakDwellFraction * w.dwell[0]);
    arcTracker.lagStep(s, expected, trackingStarted, arcTrackLagTime[0]);
}

void TrajectoryPlanner::closeLagMeasurement() {
    if (compensationOn || !weaveOn || !trackParam.lagMeasure) return;
    trackParam.lagMeasure = false;
    const double P = trackPeriodMs();
    if (arcTrackLagTime[0] < 0.0) arcTrackLagTime[0] += P;
    arcTrackLagTime[1] = arcTrackLagTime[0] > 0.5 * P ? arcTrackLagTime[0] - 0.5 * P : arcTrackLagTime[0] + 0.5 * P;
}

int TrajectoryPlanner::execLaserTracking(const Vector6& pose, const v::mbl::Matrix4& pathFrame, Vector6& target,
                                         Vector6& error, Vector6& targetCopy, bool& consumed) {
    const Frame userInverse = plan::frameOfPlannerPose(trajCoordinate[TRAJ_FRAME_USER]).Inverse();
    // A seam point (base frame, mm and deg) in the move's user frame (m, rad).
    auto seamInUser = [&userInverse](const SeamPoint& point) {
        Vector6 p;
        for (int c = 0; c < v::tpl::kTrackSampleValues; ++c) p[c] = point.values[c];
        const Frame user(userInverse.homogeneous * plan::frameOfPlannerPose(p).homogeneous);
        return user.toCartVector(v::mbl::XYZ_FIXED);
    };
    auto targetOnPath = [&] { return relativeTo(pathFrame, Frame::fromCartVector(laserTarget, v::mbl::XYZ_FIXED)); };

    // 1.
    const bool wasStarted = trackingStarted;
    if (!trackingStarted) {
        if (!laserPoints.empty()) {
            laserTarget = seamInUser(laserPoints.front());
            laserPoints.popFront();
            consumed = true;
        } else if (!offsetStopStarted) {
            // Aim at the planned pose itself (in the user frame) until a
            // seam point arrives.
            const Frame planned(pathFrame * plan::frameOfPlannerPose(pose).homogeneous);
            laserTarget = planned.toCartVector(v::mbl::XYZ_FIXED);
            return 1;
        }
    }

    // 2.
    target = targetOnPath();
    if (!wasStarted && !offsetStopStarted) {
        trackingStarted = true;
        laserStartX = target[0];
    }

    // 3. The tool as the last set-point's joints place it.
    v::tpl::StateNew tool = cmdStatePrev;
    weaveLeadFromJoints(tool);
    Vector6 toolPose;
    for (int c = 0; c < kPoseSize; ++c) toolPose[c] = tool.q[c];
    const Vector6 actual = relativeTo(pathFrame, plan::frameOfPlannerPose(toolPose));

    // 4.
    targetCopy = target;

    // 5.
    if (!plan::pauseLike(cmdInput.cmd)) {
        if (!laserFollowing && trackingStarted) {
            double b = 1.0;
            if (std::fabs(laserStartX) > kTinyLength) {
                b = std::fabs(laserStartX - target[0]) / std::fabs(laserStartX);
                b = std::min(1.0, std::max(0.0, b));
            }
            target[1] *= b;
            target[2] *= b;
        }
        offsetStopStarted = false;
        if (pose[0] > target[0] && !laserPoints.empty()) {
            laserFollowing = true;
            laserTarget = seamInUser(laserPoints.front());
            laserPoints.popFront();
            target = targetOnPath();
            targetCopy = target;
            consumed = true;
        }
        if (trackParam.lateralOn) target[1] = limitMagnitude(target[1], trackParam.offsetLimit[v::tpl::kTrackLateral]);
        if (trackParam.verticalOn)
            target[2] = limitMagnitude(target[2], trackParam.offsetLimit[v::tpl::kTrackVertical]);
        error[1] = target[1] - actual[1];
        error[2] = target[2] - actual[2];
    }
    return 0;
}

}  // namespace rtl
}  // namespace v
