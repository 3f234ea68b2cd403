#include "control/motion/PathTrackControl.h"

#include <algorithm>
#include <cmath>

#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "kdl/Solver6.h"
#include "mbl/Frame.h"
#include "rtl/planner/ArcTracker.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

using v::mbl::Frame;
using v::mbl::Matrix4;
using v::mbl::Vector3;
using v::mbl::Vector6;

constexpr double kMmPerM = 1000.0;
constexpr double kDegPerRad = PathTrackControl::kRadToDeg;
constexpr double kLeadFloor = 1e-6;  // mm: no ramp below this first lead

Frame frameOf(const Vector6& pose) { return Frame::fromCartVector(pose, v::mbl::XYZ_FIXED); }
Vector6 poseOf(const Matrix4& m) { return Frame(m).toCartVector(v::mbl::XYZ_FIXED); }

// m and rad to mm and deg, and back.
Vector6 toMmDeg(const Vector6& si) {
    Vector6 out;
    for (int i = 0; i < 3; ++i) out[i] = si[i] * kMmPerM;
    for (int i = 3; i < 6; ++i) out[i] = si[i] * kDegPerRad;
    return out;
}
Vector6 toSi(const Vector6& mmDeg) {
    Vector6 out;
    for (int i = 0; i < 3; ++i) out[i] = mmDeg[i] / kMmPerM;
    for (int i = 3; i < 6; ++i) out[i] = mmDeg[i] / kDegPerRad;
    return out;
}

double monotonicMs() { return static_cast<double>(RTT::os::Clock::now()) / static_cast<double>(RTT::os::kNanosPerMilli); }

double clampMagnitude(double value, double limit) { return std::clamp(value, -std::fabs(limit), std::fabs(limit)); }

bool straightPath(int type) { return type == PathTrackControl::kPathLine || type == PathTrackControl::kPathLineTcp; }
bool circularPath(int type) { return type == PathTrackControl::kPathArc || type == PathTrackControl::kPathFullCircle; }

// Distance from the y axis of the positioner frame.
double radial(const Vector3& p) { return std::sqrt(p.x() * p.x() + p.z() * p.z()); }

// Whole periods in x, kept inside what an int holds (none for x <= 0 or
// not a number).
int periodCount(double x) {
    constexpr double kMaxPeriods = 1e9;
    if (!(x > 0.0)) return 0;
    return static_cast<int>(std::min(x, kMaxPeriods));
}

v::rtl::ArcTracker::Settings arcSettingsOf(const PathTrackControl::TrackParams& p, bool weaving, double periodMs) {
    v::rtl::ArcTracker::Settings s;
    s.weaving = weaving;
    s.periodMs = periodMs;
    s.lateralOn = p.active[0];
    s.verticalOn = p.active[1];
    s.deadband = p.current_diff_value;
    s.gainDivisor = p.current_diff_constant;
    s.gain[0] = p.sensitivity_coeff[0];
    s.gain[1] = p.sensitivity_coeff[1];
    s.refCurrent = p.ref_current;
    s.invertVertical = p.vertical_sign_inverted;
    s.offsetLimit[0] = p.max_displacement[0];
    s.offsetLimit[1] = p.max_displacement[1];
    s.confirmCount = p.confirm_count;
    return s;
}

}  // namespace

PathTrackControl::PathTrackControl(RobotModel* model, RobotState* state, const double& cycle)
    : robotModel(model),
      robotState(state),
      cycleTime(cycle),
      pathParams(std::make_unique<v::tpl::PathInputParams>()),
      pendingPathParams(std::make_unique<v::common::SharedRecord<PendingPath, 3>>()),
      arcTracker(std::make_unique<v::rtl::ArcTracker>()) {
    if (robotModel != nullptr && robotModel->chain != nullptr)
        solver = std::make_unique<v::kdl::Solver6>(*robotModel->chain, cycleTime);
}

PathTrackControl::~PathTrackControl() = default;

// ---- posted from any thread ----

void PathTrackControl::setCurTrajCmd(const v::tpl::CmdInputParams& cmd) {
    postedCmd.store(cmd.cmd, std::memory_order_release);
}

void PathTrackControl::setTrackParam(const v::tpl::PathTrackParam& in) {
    TrackParams p;
    p.track_type = in.trackType;
    p.motion_plane = in.sensorMode;
    p.active[0] = in.lateralOn;
    p.active[1] = in.verticalOn;
    for (int d = 0; d < 2; ++d) {
        p.kp[d] = in.compKp[d];
        p.kd[d] = in.compKd[d];
        p.max_displacement[d] = in.offsetLimit[d] * kMmPerM;
        p.max_displacement_vel[d] = in.compSpeedLimit[d] * kMmPerM;
        p.input_filter_coe[d] = in.reserved[d];
        p.sensitivity_coeff[d] = in.gain[d];
    }
    p.data_freq = std::max(in.sampleWindow, cycleTime * kMmPerM);
    p.filter_bandwidth = in.sampleScale;
    p.length_adjust = in.trackLengthAdjust;
    p.laser_lead_length = in.sensorDistance * kMmPerM;
    p.ref_current = in.refCurrent;
    p.queue_coeff_K = in.periodOffset;
    p.lag_time = in.clockOffset;
    p.track_start_time = in.lagStartTime;
    p.current_diff_constant = in.gainDivisor;
    p.current_diff_value = in.deadband;
    p.vertical_sign_inverted = in.invertVertical;
    p.measure_lag = in.lagMeasure;
    p.arc_frame_rotated = in.arcFrameTurn;
    p.confirm_count = in.option;
    const std::uint64_t serial = paramSerialPosted.fetch_add(1, std::memory_order_acq_rel) + 1;
    // Several writers: the slot keeps the newest serial, whatever the order
    // in which they publish.
    postedParams.update([&](PostedParams& slot) {
        if (slot.serial > serial) return;
        slot.params = p;
        slot.serial = serial;
    });
}

void PathTrackControl::initPathParams(const v::tpl::PathInputParams& path) {
    const std::uint64_t serial = pathSerialPosted.fetch_add(1, std::memory_order_acq_rel) + 1;
    pendingPathParams->update([&](PendingPath& slot) {
        if (slot.serial > serial) return;
        slot.path = path;
        slot.serial = serial;
    });
}

void PathTrackControl::clearTrackPosList() { clearRequests.fetch_add(1, std::memory_order_acq_rel); }

void PathTrackControl::requestReset() { resetRequests.fetch_add(1, std::memory_order_acq_rel); }

void PathTrackControl::publishArcTrackLagTime(const double (&lag)[2]) {
    arcLagTime[0].store(lag[0], std::memory_order_relaxed);
    arcLagTime[1].store(lag[1], std::memory_order_relaxed);
}

void PathTrackControl::getArcTrackLagTime(double (&out)[2]) const {
    out[0] = arcLagTime[0].load(std::memory_order_relaxed);
    out[1] = arcLagTime[1].load(std::memory_order_relaxed);
}

// ---- the arm cycle's thread ----

void PathTrackControl::takePosted() {
    trajCmd = postedCmd.load(std::memory_order_acquire);
    if (paramSerialPosted.load(std::memory_order_acquire) != paramSerialTaken) {
        if (auto posted = postedParams.read(); posted && posted->serial != paramSerialTaken) {
            trackParam = posted->params;
            paramSerialTaken = posted->serial;
        }
    }
    if (pathSerialPosted.load(std::memory_order_acquire) != pathSerialTaken) {
        if (auto posted = pendingPathParams->read(); posted && posted->serial != pathSerialTaken) {
            *pathParams = posted->path;
            pathSerialTaken = posted->serial;
            pathParamsPending = true;
        }
    }
    const std::uint32_t clears = clearRequests.load(std::memory_order_acquire);
    if (clears != clearTaken) {
        clearTaken = clears;
        clearLists();
    }
    const std::uint32_t resets = resetRequests.load(std::memory_order_acquire);
    if (resets != resetTaken) {
        resetTaken = resets;
        reset();
    }
}

void PathTrackControl::clearLists() {
    laserSamples.clear();
    axisSamples.clear();
    arcSamples.clear();
    lastStamp = 0.0;
    // The queued currents, the period clock, the deviation history and the
    // current filter.
    arcTracker->clear();
    firstLead = 0.0;
    trackingStarted = false;
    pointPassed = false;
}

bool PathTrackControl::sampleFromSearchRecord(const std::array<double, 7>& record, v::tpl::PathTrackData& sample) {
    bool carries = false;
    for (int i = 0; i < v::tpl::kTrackSampleValues; ++i) {
        sample.values[i] = record[static_cast<std::size_t>(i)] * (i < 3 ? kMmPerM : kDegPerRad);
        if (std::fabs(sample.values[i]) > kSampleFloor) carries = true;
    }
    sample.time = record[6];
    return carries;
}

void PathTrackControl::updatePathTrackData(const v::tpl::PathTrackData& sample) {
    std::copy(std::begin(sample.values), std::end(sample.values), std::begin(lastSample.values));
    lastSample.stamp = sample.time;
    lastSample.valid = true;

    if (trackParam.track_type == v::tpl::TRACK_LASER) {
        if (schemeNo != 0) {
            if (!axisListStarted) {
                axisListStarted = true;
                laserSamples.clear();
            }
            // The scheme axis where it is when the sensor sees the point.
            const double axis = robotState != nullptr
                                    ? robotState->eaxisPosition[static_cast<std::size_t>(3 * (schemeNo - 1) + schemeAxis)]
                                    : 0.0;
            if (laserSamples.size() < laserSamples.kCapacity) (void)axisSamples.push(axis);
        }
        SeamPoint point;
        std::copy(std::begin(sample.values), std::end(sample.values), point.begin());
        (void)laserSamples.push(point);
    } else if (trackParam.track_type == v::tpl::TRACK_ARC) {
        const double stamp = sample.time > lastStamp ? sample.time : sample.time + kStampShift;
        (void)arcSamples.push(CurrentSample{sample.values[0], stamp});
    }
    lastStamp = sample.time;
}

void PathTrackControl::init() {
    takePosted();
    foldOffsetsAndClear();
}

void PathTrackControl::reset() {
    deriveShiftedLag();
    foldOffsetsAndClear();
}

void PathTrackControl::foldOffsetsAndClear() {
    if (robotState != nullptr) {
        RobotState& s = *robotState;
        for (std::size_t j = 0; j < RobotState::kJointSlots; ++j) s.commandPosition[j] += s.offsetPosition[j];
        Vector6 command;
        Vector6 offset;
        bool offsetApplied = false;
        for (int i = 0; i < 6; ++i) {
            command[i] = s.cartCommandPose[static_cast<std::size_t>(i)];
            offset[i] = s.cartOffsetPose[static_cast<std::size_t>(i)];
            offsetApplied = offsetApplied || offset[i] != 0.0;
        }
        // Without an offset the commanded pose stays as it is, bit for bit
        // (a round trip through a frame may change its angles' form).
        if (offsetApplied) {
            const Vector6 folded = poseOf(frameOf(command).homogeneous * frameOf(offset).homogeneous);
            for (int i = 0; i < 6; ++i) s.cartCommandPose[static_cast<std::size_t>(i)] = folded[i];
        }
        s.offsetPosition.fill(0.0);
        s.offsetVelocity.fill(0.0);
        s.offsetAcceleration.fill(0.0);
        s.cartOffsetPose.fill(0.0);
        s.cartOffsetVelocity.fill(0.0);
        s.cartOffsetAcceleration.fill(0.0);
        for (std::size_t i = 0; i < 6; ++i) {
            lastCommand[i] = s.cartCommandPose[i];
            lastCommand[6 + i] = s.commandPosition[i];
            lastCommand[12 + i] = 0.0;
        }
    }
    trackOffset = Vector6();
    for (auto& row : arcTracker->deviationHistory)
        for (double& d : row) d = 0.0;
    arcTracker->resetOffsets();
    controllerPos[0] = controllerPos[1] = 0.0;
    trackingOn = false;
    trackingStarted = false;
    pathParamsPending = false;
    stopRampsArmed = false;
    axisListStarted = false;
    schemeNo = 0;
    schemeAxis = 0;
    axisAtSample = 0.0;
    trajCmd = v::tpl::CMD_RUN;
    postedCmd.store(v::tpl::CMD_RUN, std::memory_order_release);
}

int PathTrackControl::execute(const v::rtl::TrajPlanResult& plan) {
    takePosted();
    if (pathParamsPending) {
        pathParamsPending = false;
        // The path geometry and the decision to track this move come with
        // path compensation; what the sensor steps need of the move is
        // taken here.
        weaving = pathParams->weld.weaveType != 0 && pathParams->weld.frequency > 0.0;
        if (trackParam.track_type == v::tpl::TRACK_ARC) beginArcPeriods(monotonicMs());
    }
    if (trajCmd == v::tpl::CMD_RESUME) redecideOnResume();
    planResult = plan;
    if (solver) solver->setToolAndUserFrame_standard_unit(planResult.tool_frame, planResult.wobj_frame,
                                                          planResult.base_frame);
    return 0;
}

void PathTrackControl::redecideOnResume() {
    const int type = pathParams->pathType;
    const bool arc = trackParam.track_type == v::tpl::TRACK_ARC;
    trackingOn = false;
    if (circularPath(type)) {
        if (arc && trackParam.active[1]) {
            trackingOn = true;
            trackParam.active[0] = false;
        }
    } else if (straightPath(type)) {
        trackingOn = (trackParam.active[0] || trackParam.active[1]) && !(arc && trackParam.measure_lag);
    }
    arcTracker->lastProcessedTime = monotonicMs() + trackParam.lag_time * kMmPerM;
}

bool PathTrackControl::commandHolds() const {
    return trajCmd == v::tpl::CMD_PAUSE || trajCmd == v::tpl::CMD_STOP || trajCmd == v::tpl::CMD_PROTECTIVE_PAUSE;
}

Vector6 PathTrackControl::takeNextPoint() {
    const SeamPoint& queued = laserSamples.front();
    Vector6 point;
    for (int i = 0; i < 6; ++i) point[i] = queued[static_cast<std::size_t>(i)];
    laserSamples.pop();
    point = toSi(point);
    Vector6 bias;
    if (robotModel != nullptr) {
        if (const auto record = robotModel->coordinate.read()) {
            const std::array<double, 6> b = record->baseCoordinate().getCombineBias();
            for (int i = 0; i < 6; ++i) bias[i] = b[static_cast<std::size_t>(i)];
        }
    }
    return poseOf(frameOf(bias).Inverse().homogeneous * frameOf(point).homogeneous);
}

Vector6 PathTrackControl::inPathFrame(const Matrix4& pathFrame, const Vector6& pose) {
    return toMmDeg(poseOf(Frame(pathFrame).Inverse().homogeneous * frameOf(pose).homogeneous));
}

Vector6 PathTrackControl::lastCommandInPath(const Matrix4& pathFrame) {
    Vector6 tcp;
    for (int i = 0; i < 6; ++i) tcp[i] = lastCommand[static_cast<std::size_t>(i)];
    if (solver) solver->flangeBaseToUserToolFrame_Euler_standard_unit(tcp);
    return inPathFrame(pathFrame, tcp);
}

int PathTrackControl::execLaserTracking(const Vector6& tcpInPath, const Matrix4& pathFrame, Vector6& target,
                                        Vector6& increment, Vector6& seamInPath, bool& newPoint) {
    const bool fixedMove = pathParams->pathType == kPathFixed;
    if (!trackingStarted) {
        if (laserSamples.empty()) {
            if (!stopRampsArmed) {
                laserPoint = toSi(tcpInPath);
                return kNoSeamPoint;
            }
        } else {
            laserPoint = takeNextPoint();
            newPoint = true;
            if (fixedMove && !axisSamples.empty()) {
                axisAtSample = axisSamples.front();
                axisSamples.pop();
            }
        }
    }
    if (fixedMove) {
        laserFixedMove(target, increment);
        return 0;
    }

    Vector6 seam = inPathFrame(pathFrame, laserPoint);
    target = seam;
    if (!trackingStarted && !stopRampsArmed) {
        trackingStarted = true;
        firstLead = seam[0];
    }
    const Vector6 last = lastCommandInPath(pathFrame);
    seamInPath = target;
    if (commandHolds()) return 0;

    // Ramp-in: from nothing where the first point was seen to the full
    // correction where the tool point reaches it.
    if (!pointPassed && trackingStarted) {
        const double f = std::fabs(firstLead) <= kLeadFloor
                             ? 1.0
                             : std::clamp(std::fabs(firstLead - seam[0]) / std::fabs(firstLead), 0.0, 1.0);
        target[1] *= f;
        target[2] *= f;
    }
    stopRampsArmed = false;
    if (seam[0] < tcpInPath[0] && !laserSamples.empty()) {
        pointPassed = true;
        laserPoint = takeNextPoint();
        seam = inPathFrame(pathFrame, laserPoint);
        target = seam;
        seamInPath = seam;
        newPoint = true;
    }
    if (trackParam.active[0]) target[1] = clampMagnitude(target[1], trackParam.max_displacement[0]);
    if (trackParam.active[1]) target[2] = clampMagnitude(target[2], trackParam.max_displacement[1]);
    increment[1] = target[1] - last[1];
    increment[2] = target[2] - last[2];
    return 0;
}

double PathTrackControl::schemeAxisPosition() const {
    const auto& scheme = planResult.eaxis_states[schemeNo - 1];
    return scheme.pos[schemeAxis];
}

void PathTrackControl::laserFixedMove(Vector6& target, Vector6& increment) {
    if (schemeNo <= 0 || schemeNo > v::rtl::kEAxisSchemeSlots || schemeAxis < 0 || schemeAxis > 2) return;
    const Frame positioner(positionerFrame);
    const Frame toPositioner = positioner.Inverse();
    Vector3 p = Frame(toPositioner.homogeneous * frameOf(laserPoint).homogeneous).position;
    constexpr double kQuarterTurn = 1.5707963267948966;
    if (std::fabs(kQuarterTurn - std::atan2(p.z(), p.x())) < std::fabs(schemeAxisPosition() - axisAtSample) &&
        !laserSamples.empty()) {
        pointPassed = true;
        laserPoint = takeNextPoint();
        if (!axisSamples.empty()) {
            axisAtSample = axisSamples.front();
            axisSamples.pop();
        }
        p = Frame(toPositioner.homogeneous * frameOf(laserPoint).homogeneous).position;
    }
    trackingStarted = true;
    if (commandHolds()) return;
    stopRampsArmed = false;

    Vector6 lastTcp;
    for (int i = 0; i < 6; ++i) lastTcp[i] = lastCommand[static_cast<std::size_t>(i)];
    if (solver) solver->flangeBaseToUserToolFrame_Euler_standard_unit(lastTcp);
    const Vector3 startPos{startPose[0], startPose[1], startPose[2]};
    const Vector3 lastPos{lastTcp[0], lastTcp[1], lastTcp[2]};
    const Frame atStart(positioner.rotation, startPos);
    const Frame atLast(positioner.rotation, lastPos);
    const Vector3 fixedRef{fixedLateralRef[0], fixedLateralRef[1], fixedLateralRef[2]};
    if (trackParam.active[0]) {
        const Vector3 seam = Frame(atStart.Inverse().homogeneous * frameOf(laserPoint).homogeneous).position;
        target[1] = clampMagnitude(kMmPerM * seam.y(), trackParam.max_displacement[0]);
        const Vector3 reached = Frame(atStart.Inverse().homogeneous * atLast.homogeneous).position - fixedRef;
        increment[1] = target[1] - kMmPerM * reached.y();
    }
    if (trackParam.active[1]) {
        const double startRadius = radial(toPositioner * startPos);
        target[2] = clampMagnitude(kMmPerM * (radial(p) - startRadius), trackParam.max_displacement[1]);
        const Vector3 reached = toPositioner * lastPos - fixedRef;
        increment[2] = target[2] - kMmPerM * (radial(reached) - startRadius);
    }
}

}  // namespace rc::control

namespace rc::control {

// ---- arc tracking ----

double PathTrackControl::arcClockMs() const { return arcTracker->lastProcessedTime; }
double PathTrackControl::weaveOriginMs() const { return arcTracker->periodStartTime; }
int PathTrackControl::weaveIndex() const { return arcTracker->periodIndex; }
int PathTrackControl::measuredLagPeriods() const { return arcTracker->lagCount; }

double PathTrackControl::weavePeriodMs() const {
    const v::tpl::WeldInputParams& w = pathParams->weld;
    if (weaving) {
        const double T = (1.0 / w.frequency + w.dwell[0] + w.dwell[1]) * kMmPerM;
        if (std::isfinite(T) && T > 0.0) return T;
    }
    return kStraightPeriodCycles * cycleTime * kMmPerM;
}

void PathTrackControl::beginArcPeriods(double nowMs) {
    const double T = weavePeriodMs();
    v::rtl::ArcTracker& a = *arcTracker;
    a.resetOffsets();
    controllerPos[0] = controllerPos[1] = 0.0;
    const int startPeriods = periodCount(trackParam.track_start_time * kMmPerM / T);
    if (trackParam.measure_lag && weaving) {
        // The lag is measured on the signal as it comes: no lag allowance.
        a.lagCount = 0;
        a.lagDone = false;
        a.lastProcessedTime = 0.0;
        trackingStarted = false;
        measuredLag = {0.0, 0.0};
        a.periodStartTime = nowMs;
        a.periodIndex = periodCount(startPeriods + trackParam.queue_coeff_K);
        return;
    }
    // Samples before the first tracked period only warm the filter again.
    trackingStarted = false;
    a.periodStartTime = nowMs + trackParam.lag_time * kMmPerM;
    a.periodIndex = startPeriods + periodCount(trackParam.queue_coeff_K);
    // The sensor clock restarts with the move, as on resume; a clock left
    // behind by an earlier move would never reach this move's samples.
    a.lastProcessedTime = a.periodStartTime;
}

void PathTrackControl::advanceArcClock() { arcTracker->lastProcessedTime += cycleTime * kMmPerM; }

void PathTrackControl::setControllerPosition(double lateral, double vertical) {
    controllerPos[0] = lateral;
    controllerPos[1] = vertical;
}

void PathTrackControl::moveQueuedCurrents() {
    // Every queued current goes over at once: a sensor faster than the
    // cycle would otherwise build up a backlog that grows without end.
    while (!arcSamples.empty()) {
        const CurrentSample& c = arcSamples.front();
        (void)arcTracker->pushSample(c.current, c.stamp);
        arcSamples.pop();
    }
}

int PathTrackControl::execArcTracking(Vector6& target, Vector6& increment, bool& periodDone) {
    moveQueuedCurrents();
    const v::rtl::ArcTracker::Settings s = arcSettingsOf(trackParam, weaving, weavePeriodMs());
    double offset[2] = {0.0, 0.0};
    double step[2] = {0.0, 0.0};
    periodDone = false;
    if (arcTracker->step(s, controllerPos, trackingStarted, offset, step, periodDone) != 0) return kArcNotStarted;
    target[1] = offset[0];
    target[2] = offset[1];
    increment[1] = step[0];
    increment[2] = step[1];
    return 0;
}

void PathTrackControl::calTrackLagTime() {
    if (!weaving) return;
    moveQueuedCurrents();
    const v::rtl::ArcTracker::Settings s = arcSettingsOf(trackParam, weaving, weavePeriodMs());
    const v::tpl::WeldInputParams& w = pathParams->weld;
    // The current peaks a quarter weave cycle and half the first dwell
    // into the period.
    const double expectedPeak = kMmPerM * (0.25 / w.frequency + 0.5 * w.dwell[0]);
    (void)arcTracker->lagStep(s, expectedPeak, trackingStarted, measuredLag[0]);
}

void PathTrackControl::deriveShiftedLag() {
    if (!trackParam.measure_lag || !weaving) return;
    const double T = weavePeriodMs();
    if (measuredLag[0] < 0.0) measuredLag[0] += T;
    measuredLag[1] = measuredLag[0] > 0.5 * T ? measuredLag[0] - 0.5 * T : measuredLag[0] + 0.5 * T;
}

}  // namespace rc::control
