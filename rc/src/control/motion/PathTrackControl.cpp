/*
 * Bends a planned move to follow a seam: laser points or current samples become lateral and
 * vertical corrections, which controller stages smooth and inverse kinematics turns into offsets
 * beside the commanded position. Other threads post commands, parameters, paths and requests,
 * which the arm cycle picks up in takePosted. In execute the set-point and solver frames come
 * first, then a new move's geometry, the correction and the joint solution. lastCommand and
 * trackOffset carry the outcome into the next cycle and the next move. Poses are in metres and
 * radians, corrections in the path frame in millimetres and degrees.
 */
#include "control/motion/PathTrackControl.h"

#include <algorithm>
#include <cmath>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "control/base/GlobalValue.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "kdl/Solver6.h"
#include "mbl/Frame.h"
#include "mbl/Rotation.h"
#include "rtl/planner/ArcTracker.h"
#include "rtt/Clock.h"
#include "tpl/path/ArcNew.h"
#include "tpl/path/LineNew.h"
#include "mbl/Lengths.h"
#include "mbl/Constants.h"

namespace rc::control {

namespace {

using v::mbl::Frame;
using v::mbl::Matrix4;
using v::mbl::Vector3;
using v::mbl::Vector6;

using v::mbl::m2mm;
using v::common::kArmJoints;
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;
constexpr double kLeadFloor = 1e-6;  // mm: no ramp below this first lead

// frameOf and poseOf undo each other and are used here with metres and radians. Values in mm and
// degrees go through toSi first, or the angles would be read in the wrong unit.
Frame frameOf(const Vector6& pose) { return Frame::fromCartVector(pose, v::mbl::XYZ_FIXED); }
Vector6 poseOf(const Matrix4& m) { return Frame(m).toCartVector(v::mbl::XYZ_FIXED); }

// m and rad to mm and deg, and back.
Vector6 toMmDeg(const Vector6& si) {
    Vector6 out;
    for (int i = 0; i < kTranslationAxes; ++i) out[i] = si[i] * m2mm;
    for (int i = kFirstRotationAxis; i < kCartesianAxes; ++i) out[i] = si[i] * v::mbl::rad2deg;
    return out;
}
Vector6 toSi(const Vector6& mmDeg) {
    Vector6 out;
    for (int i = 0; i < kTranslationAxes; ++i) out[i] = mmDeg[i] / m2mm;
    for (int i = kFirstRotationAxis; i < kCartesianAxes; ++i) out[i] = mmDeg[i] / v::mbl::rad2deg;
    return out;
}

double monotonicMs() { return static_cast<double>(RTT::os::Clock::now()) / static_cast<double>(RTT::os::kNanosPerMilli); }

// The limit's sign does not matter, as std::clamp needs a lower bound not above the upper one: 7
// with a limit of -5 gives 5. A limit of 0 forces 0.
double clampMagnitude(double value, double limit) { return std::clamp(value, -std::fabs(limit), std::fabs(limit)); }

bool straightPath(int type) { return type == PathTrackControl::kPathLine || type == PathTrackControl::kPathLineTcp; }
bool circularPath(int type) { return type == PathTrackControl::kPathArc || type == PathTrackControl::kPathFullCircle; }

// Distance from the y axis of the positioner frame.
double radial(const Vector3& p) { return std::sqrt(p.x() * p.x() + p.z() * p.z()); }

// Whole periods in x, kept inside what an int holds (none for x <= 0 or
// not a number).
int periodCount(double x) {
    constexpr double kMaxPeriods = 1e9;
    // 2.9 periods count as 2. Larger values are cut before the cast, since converting a double
    // that an int cannot hold is undefined.
    if (!(x > 0.0)) return 0;
    return static_cast<int>(std::min(x, kMaxPeriods));
}

// Built afresh for each tracker step, so newly taken parameters count at once. Index 0 is the
// lateral direction and 1 the vertical one; the offset limits are already in mm and the period is
// in ms.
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
    s.holdShortPeriods = true;
    return s;
}

}  // namespace

PathTrackControl::PathTrackControl(RobotModel* model, RobotState* state, const double& cycle)
    : robotModel(model),
      robotState(state),
      cycleTime(cycle),
      pathParams(std::make_unique<v::tpl::PathInputParams>()),
      pendingPathParams(std::make_unique<v::common::SharedRecord<PendingPath, 3>>()),
      stages{{DirectionStages(cycle), DirectionStages(cycle)}},
      linePath(std::make_unique<v::tpl::LineNew>()),
      arcPath(std::make_unique<v::tpl::ArcNew>()),
      recordedCorrections(std::make_unique<v::common::mpmc_bounded_queue<RecordedCorrection>>(kRecordCapacity)),
      arcTracker(std::make_unique<v::rtl::ArcTracker>()) {
    // Without a kinematic chain there is no solver: prepareMoveGeometry then declines the move,
    // and IKSolverCycle writes no offsets.
    if (robotModel != nullptr && robotModel->chain != nullptr)
        solver = std::make_unique<v::kdl::Solver6>(*robotModel->chain, cycleTime);
}

PathTrackControl::~PathTrackControl() = default;

// ---- posted from any thread ----

void PathTrackControl::setCurTrajCmd(const v::tpl::CmdInputParams& cmd) {
    postedCmd.store(cmd.cmd, std::memory_order_release);
}

// Converts lengths from metres to mm and publishes the parameters as one record, so that the arm
// cycle takes them together. Direction index 0 is lateral, 1 vertical.
void PathTrackControl::setTrackParam(const v::tpl::PathTrackParam& in) {
    TrackParams p;
    p.track_type = in.trackType;
    p.motion_plane = in.sensorMode;
    p.active[0] = in.lateralOn;
    p.active[1] = in.verticalOn;
    for (int d = 0; d < 2; ++d) {
        p.kp[d] = in.compKp[d];
        p.kd[d] = in.compKd[d];
        p.max_displacement[d] = in.offsetLimit[d] * m2mm;
        p.max_displacement_vel[d] = in.compSpeedLimit[d] * m2mm;
        p.input_filter_coe[d] = in.reserved[d];
        p.sensitivity_coeff[d] = in.gain[d];
    }
    // The sample window is at least one cycle in ms: with a 0.004 s cycle, a window of 1 becomes
    // 4.
    p.data_freq = std::max(in.sampleWindow, cycleTime * m2mm);
    p.filter_bandwidth = in.sampleScale;
    p.length_adjust = in.trackLengthAdjust;
    p.laser_lead_length = in.sensorDistance * m2mm;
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
        // Writers with serials 5 and 6 may arrive in the order 6, 5; the late 5 then finds 6 in
        // the slot and leaves it alone.
        if (slot.serial > serial) return;
        slot.params = p;
        slot.serial = serial;
    });
}

// Stores the path without preparing it, since its geometry needs the tool and user frames of the
// set-point that starts the move. execute does that work later on the arm cycle.
void PathTrackControl::initPathParams(const v::tpl::PathInputParams& path) {
    const std::uint64_t serial = pathSerialPosted.fetch_add(1, std::memory_order_acq_rel) + 1;
    pendingPathParams->update([&](PendingPath& slot) {
        if (slot.serial > serial) return;
        slot.path = path;
        slot.serial = serial;
    });
}

// A counter rather than a flag: the arm cycle compares it with the count it handled last, so
// several requests between two cycles lead to one clear and nothing has to be acknowledged.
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
    // The serial is compared first, so that a cycle without news does not copy the record. If the
    // read yields nothing, the taken serial stays behind and the next cycle tries again.
    if (paramSerialPosted.load(std::memory_order_acquire) != paramSerialTaken) {
        if (auto posted = postedParams.read(); posted && posted->serial != paramSerialTaken) {
            trackParam = posted->params;
            paramSerialTaken = posted->serial;
        }
    }
    // The arm cycle needs a copy of its own, because prepareMoveGeometry rewrites way points in
    // place.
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
    // Resets come last: a reset also puts the command back to run and drops a path taken in this
    // same call.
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
    // The next seam point seen sets a new first lead, and the ramp-in of execLaserTracking starts
    // over.
    firstLead = 0.0;
    trackingStarted = false;
    pointPassed = false;
}

// Turns a record with its pose in metres and radians and its time in slot 6 into a sample in mm
// and degrees. The sample is filled in either case; the result is true when at least one converted
// value exceeds kSampleFloor, so an all-zero record gives false.
bool PathTrackControl::sampleFromSearchRecord(const std::array<double, 7>& record, v::tpl::PathTrackData& sample) {
    bool carries = false;
    for (int i = 0; i < v::tpl::kTrackSampleValues; ++i) {
        sample.values[i] = record[static_cast<std::size_t>(i)] * (i < kTranslationAxes ? m2mm : v::mbl::rad2deg);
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
        // Laser points and positioner angles are two queues paired by position, so the first
        // sample of a move with a scheme discards the points queued without an angle. Scheme
        // numbers count from 1 with three axes per scheme: scheme 2, axis 1 reads index 3 * 1 + 1
        // = 4.
        if (schemeNo != 0) {
            if (!axisListStarted) {
                axisListStarted = true;
                laserSamples.clear();
            }
            // The scheme axis where it is when the sensor sees the point.
            const double axis = robotState != nullptr
                                    ? robotState->eaxisPosition[static_cast<std::size_t>(3 * (schemeNo - 1) + schemeAxis)]
                                    : 0.0;
            // No angle is queued when the point queue is full, because the point itself finds no
            // room and the pairs would slip.
            if (laserSamples.size() < laserSamples.kCapacity) (void)axisSamples.push(axis);
        }
        SeamPoint point;
        std::copy(std::begin(sample.values), std::end(sample.values), point.begin());
        (void)laserSamples.push(point);
    } else if (trackParam.track_type == v::tpl::TRACK_ARC) {
        // Only a stamp that goes back is a wrapped clock. A repeated one is
        // two writes within one millisecond: moved 1e9 ms on, it would hold
        // every later sample behind it for the rest of the move.
        const double stamp = sample.time < lastStamp ? sample.time + kStampShift : sample.time;
        (void)arcSamples.push(CurrentSample{sample.values[0], stamp});
    }
    lastStamp = sample.time;
}

// A path posted before this call is taken here and then no longer pending, so a move's path has to
// be posted afterwards to be prepared.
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
        // Command and offset are added up before the offsets are zeroed, so their sum, where the
        // arm is sent, does not jump.
        for (std::size_t j = 0; j < RobotState::kJointSlots; ++j) s.commandPosition[j] += s.offsetPosition[j];
        Vector6 command;
        Vector6 offset;
        bool offsetApplied = false;
        for (int i = 0; i < kCartesianAxes; ++i) {
            command[i] = s.cartCommandPose[static_cast<std::size_t>(i)];
            offset[i] = s.cartOffsetPose[static_cast<std::size_t>(i)];
            offsetApplied = offsetApplied || offset[i] != 0.0;
        }
        // Without an offset the commanded pose stays as it is, bit for bit
        // (a round trip through a frame may change its angles' form).
        if (offsetApplied) {
            const Vector6 folded = poseOf(frameOf(command).homogeneous * frameOf(offset).homogeneous);
            for (int i = 0; i < kCartesianAxes; ++i) s.cartCommandPose[static_cast<std::size_t>(i)] = folded[i];
        }
        s.offsetPosition.fill(0.0);
        s.offsetVelocity.fill(0.0);
        s.offsetAcceleration.fill(0.0);
        s.cartOffsetPose.fill(0.0);
        s.cartOffsetVelocity.fill(0.0);
        s.cartOffsetAcceleration.fill(0.0);
        // lastCommand holds the flange pose in slots 0 to 5, the joints in 6 to 11 and the joint
        // velocities in 12 to 17. The velocities start from zero for the differences IKSolverCycle
        // forms.
        for (std::size_t i = 0; i < 6; ++i) {
            lastCommand[i] = s.cartCommandPose[i];
            lastCommand[6 + i] = s.commandPosition[i];
            lastCommand[12 + i] = 0.0;
        }
    }
    trackOffset = Vector6();
    laserCarriedOffset = Vector6();
    arcBaseOffset = {};
    solveFailed = false;
    for (auto& row : arcTracker->deviationHistory)
        for (double& d : row) d = 0.0;
    arcTracker->resetOffsets();
    controllerPos[0] = controllerPos[1] = 0.0;
    trackingOn = false;
    trackingStarted = false;
    pathParamsPending = false;
    stopRampsArmed = false;
    axisListStarted = false;
    // Scheme 0 means none: updatePathTrackData queues no positioner angles until a fixed move has
    // found its scheme.
    schemeNo = 0;
    schemeAxis = 0;
    axisAtSample = 0.0;
    // The posted command is overwritten as well; otherwise the next takePosted would bring the
    // earlier one back.
    trajCmd = v::tpl::CMD_RUN;
    postedCmd.store(v::tpl::CMD_RUN, std::memory_order_release);
}

int PathTrackControl::execute(const v::rtl::TrajPlanResult& plan) {
    takePosted();
    // The set-point first: a new move's geometry and carried offset are
    // taken in the frames of the set-point that starts it.
    planResult = plan;
    // Set on every cycle, as the tool-point conversions that follow have to use the frames of the
    // current set-point.
    if (solver) solver->setToolAndUserFrame_standard_unit(planResult.tool_frame, planResult.wobj_frame,
                                                          planResult.base_frame);
    if (pathParamsPending) {
        pathParamsPending = false;
        initPathCompensation();
    }
    if (trajCmd == v::tpl::CMD_RESUME) redecideOnResume();
    (void)execPathCompensation();
    IKSolverCycle();
    // The result is 0 in every case; a failed inverse solution shows in solveFailed instead.
    return 0;
}

// Decides anew what is tracked when a move resumes. On arcs and circles that is the height under
// current tracking; on straight paths it is any active direction, unless the move measures the
// lag. Other path types leave trackingOn false.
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
    // The allowance is in seconds and the clock in ms: a lag_time of 0.2 sets the clock 200 ms
    // ahead of now.
    arcTracker->lastProcessedTime = monotonicMs() + trackParam.lag_time * m2mm;
    // The correction starts again from where it stands, at rest.
    for (int d = 0; d < 2; ++d) resetDirectionStages(d, 0.0);
}

// While this is true, sensor targets are not followed and both directions ramp to rest. Run and
// resume are not holds.
bool PathTrackControl::commandHolds() const {
    return trajCmd == v::tpl::CMD_PAUSE || trajCmd == v::tpl::CMD_STOP || trajCmd == v::tpl::CMD_PROTECTIVE_PAUSE;
}

// Pops the oldest seam point and returns it in metres and radians, relative to the model's
// combined bias. The queue must not be empty, which the callers check.
Vector6 PathTrackControl::takeNextPoint() {
    const SeamPoint& queued = laserSamples.front();
    Vector6 point;
    for (int i = 0; i < kCartesianAxes; ++i) point[i] = queued[static_cast<std::size_t>(i)];
    laserSamples.pop();
    point = toSi(point);
    Vector6 bias;
    // Without a model or a readable record the bias stays zero and the point keeps its place.
    if (robotModel != nullptr) {
        if (const auto record = robotModel->coordinate.read()) {
            const std::array<double, kCartesianAxes> b = record->baseCoordinate().getCombineBias();
            for (int i = 0; i < kCartesianAxes; ++i) bias[i] = b[static_cast<std::size_t>(i)];
        }
    }
    return poseOf(frameOf(bias).Inverse().homogeneous * frameOf(point).homogeneous);
}

// On moves other than fixed ones the path frame's origin is the planned tool point, so x of the
// result is the lead along the path in mm: a point 0.02 m ahead gives 20.
Vector6 PathTrackControl::inPathFrame(const Matrix4& pathFrame, const Vector6& pose) {
    return toMmDeg(poseOf(Frame(pathFrame).Inverse().homogeneous * frameOf(pose).homogeneous));
}

// lastCommand keeps the flange, so it is carried to the tool point before it is compared with a
// seam point.
Vector6 PathTrackControl::lastCommandInPath(const Matrix4& pathFrame) {
    Vector6 tcp;
    for (int i = 0; i < kCartesianAxes; ++i) tcp[i] = lastCommand[static_cast<std::size_t>(i)];
    if (solver) solver->flangeBaseToUserToolFrame_Euler_standard_unit(tcp);
    return inPathFrame(pathFrame, tcp);
}

// Finds the lateral and vertical target in mm from the current seam point, and the increment still
// missing from the last command. laserPoint outlives the cycle and is replaced once the tool has
// passed it. Returns kNoSeamPoint, with the targets untouched, while no point has arrived.
int PathTrackControl::execLaserTracking(const Vector6& tcpInPath, const Matrix4& pathFrame, Vector6& target,
                                        Vector6& increment, Vector6& seamInPath, bool& newPoint) {
    const bool fixedMove = pathParams->pathType == kPathFixed;
    if (!trackingStarted) {
        if (laserSamples.empty()) {
            // Armed stop ramps mean that the move is or was just held; tracking then goes on with
            // the last laserPoint even when the queue is empty.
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
    // The lead at which the first point is seen is kept as the length of the ramp-in.
    if (!trackingStarted && !stopRampsArmed) {
        trackingStarted = true;
        firstLead = seam[0];
    }
    const Vector6 last = lastCommandInPath(pathFrame);
    seamInPath = target;
    // On a hold rampDirectionsToRest moves the directions, not these targets. Returning here also
    // leaves the queue as it is.
    if (commandHolds()) return 0;

    // Ramp-in: from nothing where the first point was seen to the full
    // correction where the tool point reaches it.
    if (!pointPassed && trackingStarted) {
        // A point first seen 40 mm ahead and now 10 mm ahead gives f = 30 / 40 = 0.75, so a
        // lateral target of 2 mm counts as 1.5. A first lead near zero takes the full correction,
        // which also avoids dividing by it.
        const double f = std::fabs(firstLead) <= kLeadFloor
                             ? 1.0
                             : std::clamp(std::fabs(firstLead - seam[0]) / std::fabs(firstLead), 0.0, 1.0);
        target[1] *= f;
        target[2] *= f;
    }
    stopRampsArmed = false;
    // The point lies behind the planned tool point, so the next one is taken, at most one per
    // cycle here. With an empty queue the old point stays in use.
    if (seam[0] < tcpInPath[0] && !laserSamples.empty()) {
        pointPassed = true;
        laserPoint = takeNextPoint();
        seam = inPathFrame(pathFrame, laserPoint);
        target = seam;
        seamInPath = seam;
        newPoint = true;
    }
    // The limits come after the ramp and after any change of point, so that the target handed on
    // for an active direction is inside max_displacement.
    if (trackParam.active[0]) target[1] = clampMagnitude(target[1], trackParam.max_displacement[0]);
    if (trackParam.active[1]) target[2] = clampMagnitude(target[2], trackParam.max_displacement[1]);
    // Measured from the last commanded tool point, not the planned one, so that a correction
    // already made does not count again.
    increment[1] = target[1] - last[1];
    increment[2] = target[2] - last[2];
    return 0;
}

double PathTrackControl::schemeAxisPosition() const {
    const auto& scheme = planResult.eaxis_states[schemeNo - 1];
    return scheme.pos[schemeAxis];
}

// Serves moves in which the arm holds its place and the positioner turns the seam past it. Lateral
// is the offset along the turning axis, vertical the change in distance from that axis.
// fixedLateralRef must be current, which plannedToolPointInPath sees to earlier in the cycle.
// Without a valid scheme, target and increment stay as passed in.
void PathTrackControl::laserFixedMove(Vector6& target, Vector6& increment) {
    if (schemeNo <= 0 || schemeNo > v::rtl::kEAxisSchemeSlots || schemeAxis < 0 || schemeAxis > 2) return;
    const Frame positioner(positionerFrame);
    const Frame toPositioner = positioner.Inverse();
    Vector3 p = Frame(toPositioner.homogeneous * frameOf(laserPoint).homogeneous).position;
    using v::mbl::PI_2;
    // The left side is the angle the point still had to turn to the frame's z axis when it was
    // seen, the right side how far the axis has turned since. A point at 80 degrees had 10 to go,
    // so after a turn of 12 it has passed.
    if (std::fabs(PI_2 - std::atan2(p.z(), p.x())) < std::fabs(schemeAxisPosition() - axisAtSample) &&
        !laserSamples.empty()) {
        pointPassed = true;
        laserPoint = takeNextPoint();
        // Each point goes with the axis angle of its own sample; with the old angle the next turn
        // would be measured from the wrong start.
        if (!axisSamples.empty()) {
            axisAtSample = axisSamples.front();
            axisSamples.pop();
        }
        p = Frame(toPositioner.homogeneous * frameOf(laserPoint).homogeneous).position;
    }
    // Set before the hold check, so that a held cycle does not make the next one pop another
    // point.
    trackingStarted = true;
    if (commandHolds()) return;
    stopRampsArmed = false;

    Vector6 lastTcp;
    for (int i = 0; i < kCartesianAxes; ++i) lastTcp[i] = lastCommand[static_cast<std::size_t>(i)];
    if (solver) solver->flangeBaseToUserToolFrame_Euler_standard_unit(lastTcp);
    const Vector3 startPos{startPose[0], startPose[1], startPose[2]};
    const Vector3 lastPos{lastTcp[0], lastTcp[1], lastTcp[2]};
    const Frame atStart(positioner.rotation, startPos);
    const Frame atLast(positioner.rotation, lastPos);
    const Vector3 fixedRef{fixedLateralRef[0], fixedLateralRef[1], fixedLateralRef[2]};
    if (trackParam.active[0]) {
        // The seam and the last tool point are both seen in a frame with the positioner's axes
        // standing at the start point, which makes their y values comparable.
        const Vector3 seam = Frame(atStart.Inverse().homogeneous * frameOf(laserPoint).homogeneous).position;
        target[1] = clampMagnitude(m2mm * seam.y(), trackParam.max_displacement[0]);
        const Vector3 reached = Frame(atStart.Inverse().homogeneous * atLast.homogeneous).position - fixedRef;
        increment[1] = target[1] - m2mm * reached.y();
    }
    if (trackParam.active[1]) {
        // A seam point 0.103 m from the axis, with the start at 0.100 m, asks for 3 mm outward
        // whatever its angle.
        const double startRadius = radial(toPositioner * startPos);
        target[2] = clampMagnitude(m2mm * (radial(p) - startRadius), trackParam.max_displacement[1]);
        const Vector3 reached = toPositioner * lastPos - fixedRef;
        increment[2] = target[2] - m2mm * (radial(reached) - startRadius);
    }
}

}  // namespace rc::control

namespace rc::control {

// ---- arc tracking ----

double PathTrackControl::arcClockMs() const { return arcTracker->lastProcessedTime; }
double PathTrackControl::weaveOriginMs() const { return arcTracker->periodStartTime; }
int PathTrackControl::weaveIndex() const { return arcTracker->periodIndex; }
int PathTrackControl::measuredLagPeriods() const { return arcTracker->lagCount; }

// 2 Hz with two dwells of 0.1 s gives (0.5 + 0.1 + 0.1) * 1000 = 700 ms. Without weaving, or when
// the sum is not a usable number, a fixed count of cycles stands in, as beginArcPeriods divides by
// the result.
double PathTrackControl::weavePeriodMs() const {
    const v::tpl::WeldInputParams& w = pathParams->weld;
    if (weaving) {
        const double T = (1.0 / w.frequency + w.dwell[0] + w.dwell[1]) * m2mm;
        if (std::isfinite(T) && T > 0.0) return T;
    }
    return kStraightPeriodCycles * cycleTime * m2mm;
}

void PathTrackControl::beginArcPeriods(double nowMs) {
    const double T = weavePeriodMs();
    v::rtl::ArcTracker& a = *arcTracker;
    a.resetOffsets();
    controllerPos[0] = controllerPos[1] = 0.0;
    // A start time of 2.5 s at 700 ms per period is 3.57, which gives 3 whole periods.
    const int startPeriods = periodCount(trackParam.track_start_time * m2mm / T);
    if (trackParam.measure_lag && weaving) {
        // The lag is measured on the signal as it comes: no lag allowance.
        a.lagCount = 0;
        a.lagDone = false;
        a.lastProcessedTime = 0.0;
        trackingStarted = false;
        // Zeros are published at once, so that a reader does not take an earlier move's lag for
        // this one's.
        measuredLag = {0.0, 0.0};
        publishMeasuredLag();
        a.periodStartTime = nowMs;
        a.periodIndex = periodCount(startPeriods + trackParam.queue_coeff_K);
        return;
    }
    // Samples before the first tracked period only warm the filter again.
    trackingStarted = false;
    a.periodStartTime = nowMs + trackParam.lag_time * m2mm;
    a.periodIndex = startPeriods + periodCount(trackParam.queue_coeff_K);
    // The sensor clock restarts with the move, as on resume; a clock left
    // behind by an earlier move would never reach this move's samples.
    a.lastProcessedTime = a.periodStartTime;
}

// Steps by the nominal cycle instead of reading the clock again; beginArcPeriods or a resume sets
// where it starts.
void PathTrackControl::advanceArcClock() { arcTracker->lastProcessedTime += cycleTime * m2mm; }

void PathTrackControl::setControllerPosition(double lateral, double vertical) {
    controllerPos[0] = lateral;
    controllerPos[1] = vertical;
}

void PathTrackControl::moveQueuedCurrents() {
    // Every queued current goes over at once: a sensor faster than the
    // cycle would otherwise build up a backlog that grows without end.
    while (!arcSamples.empty()) {
        // This is a reference into the queue, so it has to be used before the pop.
        const CurrentSample& c = arcSamples.front();
        (void)arcTracker->pushSample(c.current, c.stamp);
        arcSamples.pop();
    }
}

// The queued currents go over first, so that the step sees the newest ones. When the tracker
// reports a non-zero result, target and increment stay untouched and the caller gets no correction
// for this cycle. A finished period makes sensorTargets mark an entry for recording.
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
    const double expectedPeak = m2mm * (0.25 / w.frequency + 0.5 * w.dwell[0]);
    (void)arcTracker->lagStep(s, expectedPeak, trackingStarted, measuredLag[0]);
    publishMeasuredLag();
}

void PathTrackControl::publishMeasuredLag() {
    const double lag[2] = {measuredLag[0], measuredLag[1]};
    publishArcTrackLagTime(lag);
}

// The second lag lies half a period from the first and stays within one period: with T = 700, a
// lag of 500 gives 150 and one of 200 gives 550. A negative lag is first moved up by T, so -50
// becomes 650 and the second 300. Repeating this on the same values changes nothing.
void PathTrackControl::deriveShiftedLag() {
    if (!trackParam.measure_lag || !weaving) return;
    const double T = weavePeriodMs();
    if (measuredLag[0] < 0.0) measuredLag[0] += T;
    measuredLag[1] = measuredLag[0] > 0.5 * T ? measuredLag[0] - 0.5 * T : measuredLag[0] + 0.5 * T;
    publishMeasuredLag();
}

}  // namespace rc::control

namespace rc::control {

// ---- path compensation ----

namespace {

// A line shorter than this (its direction's length, or mm for a
// tool-relative move) has no tangent of its own.
constexpr double kTangentFloor = 0.001;
// The negated tool z axis closer to the tangent than 5 degrees is no
// reference for the lateral axis.
constexpr double kCosFiveDegrees = 0.99619469809174553;
// Tool x wins when both axes are equally aligned to within this margin, so that rounding does not
// switch the lateral reference from cycle to cycle.
constexpr double kAxisChoiceMargin = 1e-6;
constexpr double PI_2 = 1.5707963267948966;
// Way-point tables that a tool-relative line keeps relative to its start.
constexpr int kRelativeTables = 10;

Vector3 positionOf(const Vector6& p) { return Vector3{p[0], p[1], p[2]}; }
Vector3 columnOf(const Matrix4& m, int c) { return Vector3{m(0, c), m(1, c), m(2, c)}; }
void setColumn(Matrix4& m, int c, const Vector3& v) {
    for (int r = 0; r < 3; ++r) m(r, c) = v[r];
}
// The absolute cosine between two vectors: 1 for parallel and for opposite ones. A zero vector
// gives 0 instead of a division by zero.
double alignment(const Vector3& a, const Vector3& b) {
    const double n = a.norm() * b.norm();
    return n > 0.0 ? std::fabs(a.dot(b)) / n : 0.0;
}

// Way point k of a path (flange in the base frame, mm and deg) carried to
// the tool point in the user frame, written back.
void wayPointToUserTool(v::kdl::Solver6& solver, v::tpl::PathInputParams& path, int k) {
    // A way point may pass here once per path taken; a second pass would convert the converted
    // values again.
    Vector6 p;
    for (int c = 0; c < kCartesianAxes; ++c) p[c] = path.points[c][k];
    p = toSi(p);
    solver.flangeBaseToUserToolFrame_Euler_standard_unit(p);
    p = toMmDeg(p);
    for (int c = 0; c < kCartesianAxes; ++c) path.points[c][k] = p[c];
}

// The linear and the angular half of a rate in a frame's axes, in mm and
// deg.
Vector6 rateInFrame(const v::mbl::Matrix3& Rt, const Vector6& rate) {
    // Rates are only turned into the frame's axes; its origin plays no part, unlike for a pose.
    const Vector3 lin = Rt * Vector3{rate[0], rate[1], rate[2]};
    const Vector3 ang = Rt * Vector3{rate[3], rate[4], rate[5]};
    Vector6 out;
    for (int k = 0; k < kTranslationAxes; ++k) {
        out[k] = lin[k] * m2mm;
        out[kFirstRotationAxis + k] = ang[k] * v::mbl::rad2deg;
    }
    return out;
}

}  // namespace

// Starts one direction at rest at the carried offset, in mm. The stages have to be set together: a
// leftover in one of them would push the first step that follows.
void PathTrackControl::resetDirectionStages(int d, double carried) {
    DirectionStages& s = stages[static_cast<std::size_t>(d)];
    s.pd.init(0.0, 0.0);
    s.velocity.init(0.0, 0.0);
    // A carried offset is where the target-rate term and the position start.
    s.targetRate.init(carried, carried);
    s.position.init(0.0, carried);
    velocityExcess[static_cast<std::size_t>(d)] = 0.0;
    axisState[static_cast<std::size_t>(d)] = AxisState{carried, 0.0, 0.0};
}

// Runs once for each path taken. A declined move leaves trackOffset as it is, so the last
// correction stays in force relative to the planned tool point.
void PathTrackControl::initPathCompensation() {
    // The frequency test also guards the divisions by it in weavePeriodMs and calTrackLagTime.
    weaving = pathParams->weld.weaveType != 0 && pathParams->weld.frequency > 0.0;
    schemeNo = 0;
    trackingOn = false;
    if (!prepareMoveGeometry()) return;
    trackingOn = true;
    // Needs the line or arc that prepareMoveGeometry has just worked out, together with the
    // preceding move's trackOffset.
    carryOffsetIntoMove();
    // The arc corrections of the new move start from nothing.
    arcTracker->resetOffsets();
    controllerPos[0] = controllerPos[1] = 0.0;
    if (trackParam.track_type == v::tpl::TRACK_ARC) beginArcPeriods(monotonicMs());
}

bool PathTrackControl::prepareMoveGeometry() {
    v::tpl::PathInputParams& path = *pathParams;
    const int type = path.pathType;
    const bool arc = trackParam.track_type == v::tpl::TRACK_ARC;
    const bool laser = trackParam.track_type == v::tpl::TRACK_LASER;
    // A fixed move is taken aside first because its way point holds joint angles, not a pose.
    if (solver && type == kPathFixed) return prepareFixedMove();
    // Replay is not this tracker's; nor is any other kind of path.
    if (!solver || !(arc || laser) || !(straightPath(type) || circularPath(type))) return false;

    // Every way point the geometry uses is taken to the tool point in the
    // user frame, so that the line or arc is the tool point's.
    wayPointToUserTool(*solver, path, 0);
    // The start is kept before a tool-relative line zeroes its first column further down;
    // calCurPlanState builds that line's end from it.
    for (int c = 0; c < kCartesianAxes; ++c) startPose[c] = path.points[c][0];
    startPose = toSi(startPose);

    if (circularPath(type)) {
        wayPointToUserTool(*solver, path, 1);
        wayPointToUserTool(*solver, path, 2);
        arcPath->reset();
        arcPath->setPathInputParams(path);
        if (arcPath->calParams() != 0) return false;
        arcResult = *static_cast<v::tpl::ArcOutputParams*>(arcPath->getResult());
        // Only the height is tracked on an arc.
        if (!arc || !trackParam.active[1]) return false;
        // This changes the taken parameters themselves, so lateral stays off until another
        // parameter set is taken.
        trackParam.active[0] = false;
        return true;
    }
    // The second way point of such a line is given relative to the start, so the start becomes the
    // origin and the second point is not converted.
    if (type == kPathLineTcp) {
        for (int c = 0; c < kRelativeTables; ++c) path.points[c][0] = 0.0;
    } else {
        wayPointToUserTool(*solver, path, 1);
    }
    linePath->reset();
    linePath->setPathInputParams(path);
    (void)linePath->calParams();  // too short: no direction, the tool's x is used
    lineResult = *static_cast<v::tpl::LineOutputParams*>(linePath->getResult());
    // Lag measurement leaves the move untracked: returning false sends execPathCompensation into
    // the branch that only measures.
    if (arc && trackParam.measure_lag) {
        if (weaving) beginArcPeriods(monotonicMs());
        return false;
    }
    return trackParam.active[0] || trackParam.active[1];
}

bool PathTrackControl::prepareFixedMove() {
    const v::tpl::PathInputParams& path = *pathParams;
    const int trackType = trackParam.track_type;
    if (trackType == v::tpl::TRACK_REPLAY) return false;
    // With the arm in place, only moving external axes bring new seam under the tool, so a laser
    // has nothing to follow without them.
    if (trackType == v::tpl::TRACK_LASER && !path.eaxisMove) return false;
    // The way point holds the arm's joints: the tool point stands where they
    // put it.
    Vector6 q;
    for (int j = 0; j < kArmJoints; ++j) q[j] = path.points[j][0] / v::mbl::rad2deg;
    Vector6 flange;
    (void)solver->fk_standard_unit(q, flange);
    solver->flangeBaseToUserToolFrame_Euler_standard_unit(flange);
    startPose = flange;
    // A weave plane this tracker cannot build leaves the move untracked.
    if (trackType != v::tpl::TRACK_LASER && (path.weld.motionPlane < 0 || path.weld.motionPlane > kCustomPlane))
        return false;
    findPositionerScheme();
    // This is true even when no scheme matched; laserFixedMove then changes nothing.
    return true;
}

void PathTrackControl::findPositionerScheme() {
    const v::tpl::PathInputParams& path = *pathParams;
    const EAxisSchemeView& schemes = cycleEAxisSchemeLists();
    // Bounded by the planner's slot count as well, since schemeAxisPosition indexes the
    // set-point's scheme table with the number found here.
    const int count = std::min(static_cast<int>(schemes.configuredCount), v::rtl::kEAxisSchemeSlots);
    for (int i = 0; i < count; ++i) {
        EAxisScheme* scheme = schemes.configured[static_cast<std::size_t>(i)];
        if (scheme == nullptr || !scheme->getEAxisSchemeValidState()) continue;
        const EAxisScheme::EAxisSchemeParam& param = scheme->getEAxisSchemeParam();
        if (param.type != EAxisScheme::kRotaryScheme || param.install != 0 || i != path.positionerScheme) continue;
        schemeNo = i + 1;
        const int dof = std::clamp(scheme->getEAxisSchemeDof(), 0, EAxisScheme::kSlots);
        std::array<double, 3> travel{};
        std::array<double, 3> first{};
        for (int a = 0; a < dof; ++a) {
            const double* table = path.eaxisPoints[3 * i + a];
            // The axis with the longest travel between the first two way points is the one
            // followed: travels of 0, 90 and 10 degrees select axis 1. Ties go to the lower index.
            travel[static_cast<std::size_t>(a)] = std::fabs(table[1] - table[0]);
            first[static_cast<std::size_t>(a)] = table[0] / v::mbl::rad2deg;
        }
        schemeAxis = (travel[2] > travel[0] && travel[2] > travel[1]) ? 2 : (travel[1] > travel[0] ? 1 : 0);
        std::array<double, kCartesianAxes> end{};
        (void)scheme->getTargetEAxisEndPose(first, end);
        Vector6 endPose;
        for (int c = 0; c < kCartesianAxes; ++c) endPose[c] = end[static_cast<std::size_t>(c)];
        // The turntable's end pose at the first way point is carried into the user frame, because
        // startPose is given there.
        positionerFrame = positionerFrameOf(frameOf(planResult.wobj_frame).Inverse().homogeneous *
                                                frameOf(endPose).homogeneous,
                                            positionOf(startPose));
        return;
    }
}

Matrix4 PathTrackControl::positionerFrameOf(const Matrix4& endInUser, const Vector3& start) {
    const Vector3 origin = columnOf(endInUser, 3);
    // The turntable turns about its end's z axis; y is that axis negated and
    // the start point lies on the frame's positive z side.
    const Vector3 n = (columnOf(endInUser, 2) * -1.0).normalized();
    // With the end's z axis up, n is (0, 0, -1). A start at (0.3, 0, 0.1) from the origin gives x
    // = (0, -1, 0) and z = (1, 0, 0), so z points straight out towards the start and the height
    // drops out. The start must not lie on the turning axis, or x would have no direction.
    const Vector3 d = (start - origin).normalized();
    const Vector3 x = n.cross(d).normalized();
    const Vector3 z = x.cross(n);
    Matrix4 m = Matrix4::Identity();
    setColumn(m, 0, x);
    setColumn(m, 1, n);
    setColumn(m, 2, z);
    setColumn(m, 3, origin);
    return m;
}

Matrix4 PathTrackControl::weavePlaneFrame(const v::mbl::Matrix3& tool, const v::mbl::Matrix3& user,
                                          const v::tpl::WeldInputParams& weld) {
    Matrix4 m = Matrix4::Identity();
    const int plane = weld.motionPlane;
    const bool second = weld.travelAxisSelect != 0;
    // The custom vector becomes the y axis and x stands square to it and to the tool's z axis, so
    // the vector must not be parallel to that axis.
    if (plane == kCustomPlane) {
        const Vector3 v = Vector3{weld.customVector[0], weld.customVector[1], weld.customVector[2]}.normalized();
        const Vector3 x = v.cross(Vector3(tool.col(2))).normalized();
        setColumn(m, 0, x);
        setColumn(m, 1, v);
        setColumn(m, 2, x.cross(v).normalized());
        return m;
    }
    // Other numbers give an unturned frame. The check has to precede the table lookup, which a
    // negative plane would index out of range.
    if (plane < 0 || plane > kCustomPlane) return m;
    const v::mbl::Matrix3& axes = plane < 3 ? tool : user;
    // Normal axis and the two candidates for the first axis, per plane.
    static constexpr int kPlaneAxes[3][3] = {{2, 0, 1}, {1, 0, 2}, {0, 1, 2}};
    // Planes 0 to 2 use the tool's axes and later ones the user frame's, and the remainder picks
    // the row: plane 1 has the tool's y as normal and its x, or with the second choice its z, as
    // candidate axis.
    const int* k = kPlaneAxes[plane % 3];
    const Vector3 n = axes.col(k[0]);
    const Vector3 a = axes.col(second ? k[2] : k[1]);
    // The chosen axis ends up as the frame's y: for normal z and candidate x, a cross n is (0, -1,
    // 0), and n cross that is (1, 0, 0).
    const Vector3 x = a.cross(n).normalized();
    setColumn(m, 0, x);
    setColumn(m, 1, n.cross(x).normalized());
    setColumn(m, 2, n);
    return m;
}

void PathTrackControl::carryOffsetIntoMove() {
    const bool carried = positionOf(trackOffset).norm() > kOffsetFloor;
    if (!carried) {
        for (int d = 0; d < 2; ++d) resetDirectionStages(d, 0.0);
        laserCarriedOffset = Vector6();
        arcBaseOffset = {};
        return;
    }
    // Where the last command left the tool point, in the new move's path
    // frame: the correction goes on from there instead of jumping back.
    Vector6 tcpInPath;
    Matrix4 frame;
    plannedToolPointInPath(tcpInPath, frame);
    const Vector6 last = lastCommandInPath(frame);
    if (trackParam.track_type == v::tpl::TRACK_LASER) {
        // The laser's stages hold whole offsets in the path frame, so they start at the last
        // lateral and vertical values; the part along the path is kept aside for
        // composeCorrection.
        laserCarriedOffset = last;
        for (int i = 0; i < kCartesianAxes; ++i) laserPoint[i] = lastCommand[static_cast<std::size_t>(i)];
        if (solver) solver->flangeBaseToUserToolFrame_Euler_standard_unit(laserPoint);
        resetDirectionStages(kLateral, last[1]);
        resetDirectionStages(kVertical, last[2]);
    } else {
        // Current tracking counts its corrections from zero in each move, so the carried offset
        // becomes a base in metres that composeCorrection adds: 3 mm is stored as 0.003.
        for (int i = 0; i < kTranslationAxes; ++i) arcBaseOffset[static_cast<std::size_t>(i)] = last[i] / m2mm;
        for (int d = 0; d < 2; ++d) resetDirectionStages(d, 0.0);
    }
}

void PathTrackControl::plannedToolPointInPath(Vector6& tcpInPath, Matrix4& frame) {
    Vector6 pose = planResult.flange_pos;
    Vector6 vel = planResult.flange_vel;
    Vector6 acc = planResult.flange_acc;
    if (solver) solver->flangeBaseToUserToolFrame_Euler_standard_unit(pose, vel, acc);
    // composeCorrection reads tcp_pos, so this method has to run before it in the same cycle.
    planResult.tcp_pos = pose;
    planResult.tcp_vel = vel;
    planResult.tcp_acc = acc;
    frame = Matrix4::Identity();
    const int type = pathParams->pathType;
    if (straightPath(type)) {
        setColumn(frame, 0, lineResult.direction);
    } else if (circularPath(type)) {
        // The arc was calculated from way points in mm, so the position is scaled before the arc
        // is asked for its tangent and normal.
        const Vector3 at = positionOf(pose) * m2mm;
        const Vector3 x = arcPath->pathTangent(at, 1);
        const Vector3 y = arcPath->pathNormal(at);
        setColumn(frame, 0, x);
        setColumn(frame, 1, y);
        setColumn(frame, 2, x.cross(y));
    }
    calCurPlanState(pose, vel, acc, frame);
    tcpInPath = pose;
}

// Completes the path frame, then rewrites pose, velocity and acceleration in its axes. They come
// in as metres and radians in the user frame and leave as mm and degrees, so the same variables
// must not be passed twice.
void PathTrackControl::calCurPlanState(Vector6& pose, Vector6& velocity, Vector6& acceleration,
                                       Matrix4& pathFrame) {
    const Frame tcp = frameOf(pose);
    const Vector3 toolX = tcp.rotation.matrix.col(0);
    const Vector3 toolY = tcp.rotation.matrix.col(1);
    const Vector3 toolZ = tcp.rotation.matrix.col(2);
    const int type = pathParams->pathType;
    if (straightPath(type)) {
        Vector3 t = columnOf(pathFrame, 0);
        bool degenerate = t.norm() < kTangentFloor;
        // The direction of a tool-relative line is built in the user frame here: the start pose
        // times the relative end, less the start.
        if (type == kPathLineTcp) {
            Vector6 second;
            for (int c = 0; c < kCartesianAxes; ++c) second[c] = pathParams->points[c][1];
            const Vector3 end = Frame(frameOf(startPose).homogeneous * frameOf(toSi(second)).homogeneous).position;
            t = end - positionOf(startPose);
            degenerate = t.norm() * m2mm < kTangentFloor;
        }
        // A move too short to have a direction, such as a pure turn of the tool, takes the tool's
        // x axis as its tangent.
        if (degenerate) t = toolX;
        t = t.normalized();
        Vector3 b = toolZ * -1.0;
        // A reference nearly parallel to the tangent would leave the cross product below close to
        // zero length and its direction to rounding, hence the change to another tool axis.
        if (alignment(b, t) > kCosFiveDegrees)
            b = alignment(toolX, t) > alignment(toolY, t) - kAxisChoiceMargin ? toolX : toolY;
        // For a tangent (1, 0, 0) and a tool pointing down, b is (0, 0, 1), y becomes (0, 1, 0)
        // and z (0, 0, 1), which points away from the work.
        const Vector3 y = b.cross(t).normalized();
        const Vector3 z = t.cross(y).normalized();
        setColumn(pathFrame, 0, t);
        setColumn(pathFrame, 1, y);
        setColumn(pathFrame, 2, z);
    } else if (type == kPathFixed) {
        fixedMoveFrame(tcp, pathFrame);
    } else if (circularPath(type)) {
        const bool keep = trackParam.track_type == v::tpl::TRACK_ARC && trackParam.arc_frame_rotated;
        // The vertical axis points away from the work, as the tool's
        // negated approach axis does.
        if (!keep && columnOf(pathFrame, 2).dot(toolZ * -1.0) < 0.0) {
            // Both axes are reversed together, which keeps the frame right-handed.
            setColumn(pathFrame, 1, columnOf(pathFrame, 1) * -1.0);
            setColumn(pathFrame, 2, columnOf(pathFrame, 2) * -1.0);
        }
    }
    // With the origin on the planned tool point, the pose computed below has a zero position. A
    // fixed move keeps the origin that fixedMoveFrame gave it.
    if (type != kPathFixed)
        for (int r = 0; r < 3; ++r) pathFrame(r, 3) = tcp.position[r];
    for (int c = 0; c < 3; ++c) pathFrame(3, c) = 0.0;
    pathFrame(3, 3) = 1.0;

    const Frame frame(pathFrame);
    pose = toMmDeg(poseOf(frame.Inverse().homogeneous * tcp.homogeneous));
    const v::mbl::Matrix3 Rt = frame.rotation.matrix.transpose();
    velocity = rateInFrame(Rt, velocity);
    acceleration = rateInFrame(Rt, acceleration);
}

void PathTrackControl::fixedMoveFrame(const Frame& tcp, Matrix4& pathFrame) {
    // Cleared first, so that a laser move's reference does not linger in a move tracked by
    // current.
    fixedLateralRef = {};
    if (trackParam.track_type == v::tpl::TRACK_LASER) {
        // The positioner's frame standing at the start: the laser's targets
        // are measured from where the planned tool point lies in it.
        pathFrame = positionerFrame;
        setColumn(pathFrame, 3, positionOf(startPose));
        const Vector3 ref = Frame(Frame(pathFrame).Inverse().homogeneous * tcp.homogeneous).position;
        for (int r = 0; r < kTranslationAxes; ++r) fixedLateralRef[static_cast<std::size_t>(r)] = ref[r];
        return;
    }
    const v::mbl::Matrix3 user = frameOf(planResult.wobj_frame).rotation.matrix;
    pathFrame = weavePlaneFrame(tcp.rotation.matrix, user, pathParams->weld);
    setColumn(pathFrame, 3, tcp.position);
}

// Asks the sensor in use for this cycle's targets and errors in mm. False means that there is
// nothing to follow, and the caller then keeps the offset composed last.
bool PathTrackControl::sensorTargets(const Vector6& tcpInPath, const Matrix4& pathFrame, double (&target)[2],
                                     double (&error)[2], double& along) {
    Vector6 t;
    Vector6 inc;
    // The planner's replay compares its own passed length with the key.
    double key = planResult.ik_aux;
    if (circularPath(pathParams->pathType) && arcResult.radius > 0.0) key /= arcResult.radius * v::mbl::rad2deg;
    // Cleared on every call, so that a correction is recorded once, in the cycle that brought the
    // new point or finished the period.
    recordDue = false;
    if (trackParam.track_type == v::tpl::TRACK_LASER) {
        Vector6 seam;
        bool newPoint = false;
        if (execLaserTracking(tcpInPath, pathFrame, t, inc, seam, newPoint) != 0) return false;
        // A fixed move has no along-path offset to carry.
        along = pathParams->pathType == kPathFixed ? 0.0 : laserCarriedOffset[0];
        recordDue = newPoint;
        // Before a point has been passed, where the point lies on the path.
        dueEntry = pointPassed ? RecordedCorrection{key, t[1], t[2]} : RecordedCorrection{seam[0], seam[1], seam[2]};
    } else if (trackParam.track_type == v::tpl::TRACK_ARC) {
        bool periodDone = false;
        if (execArcTracking(t, inc, periodDone) != 0) return false;
        along = tcpInPath[0];
        recordDue = periodDone;
        dueEntry = RecordedCorrection{key, t[1], t[2]};
    } else {
        return false;
    }
    for (int d = 0; d < 2; ++d) {
        target[d] = t[1 + d];
        error[d] = inc[1 + d];
    }
    return true;
}

// Lateral 2 and vertical -1 are queued as -2 and 1. The queue is bounded and its result is
// dropped: when it is full the entry is lost rather than the arm cycle kept waiting.
void PathTrackControl::recordCorrection(const RecordedCorrection& entry) {
    // The planner's path axes are this tracker's turned half a turn about
    // the tangent.
    (void)recordedCorrections->enqueue(RecordedCorrection{entry.key, -entry.lateral, -entry.vertical});
}

bool PathTrackControl::takeRecordedCorrection(RecordedCorrection& out) { return recordedCorrections->dequeue(out); }

// Turns the set-point and the sensor's targets into trackOffset, which is where the outcome lies;
// the result is false on every path.
bool PathTrackControl::execPathCompensation() {
    const bool arc = trackParam.track_type == v::tpl::TRACK_ARC;
    if (!trackingOn) {
        if (arc && trackParam.measure_lag && weaving) {
            calTrackLagTime();
            advanceArcClock();
            if (trajCmd == v::tpl::CMD_STOP) clearLists();
        }
        return false;
    }
    Vector6 tcpInPath;
    Matrix4 frame;
    plannedToolPointInPath(tcpInPath, frame);
    double target[2] = {0.0, 0.0};
    double error[2] = {0.0, 0.0};
    double along = 0.0;
    if (!sensorTargets(tcpInPath, frame, target, error, along)) return false;
    if (recordDue) recordCorrection(dueEntry);
    // A hold replaces the controllers by stop ramps, but the correction is composed either way, so
    // that the offset runs out along the ramp.
    if (commandHolds()) {
        rampDirectionsToRest();
    } else {
        stopRampsArmed = false;
        for (int d = 0; d < 2; ++d)
            if (trackParam.active[d]) directionControllerStep(d, error[d], target[d]);
    }
    composeCorrection(frame, tcpInPath, along);
    advanceArcClock();
    return false;
}

// Runs one direction: a PD term and a target-rate term give an acceleration, which is limited and
// integrated to a velocity, then limited again and integrated to a position in mm. axisState keeps
// the outcome for composeCorrection and for a later stop ramp.
void PathTrackControl::directionControllerStep(int d, double error, double target) {
    const std::size_t k = static_cast<std::size_t>(d);
    DirectionStages& s = stages[k];
    const double T = cycleTime;
    const double kp = trackParam.kp[d];
    const double kd = trackParam.kd[d];
    // A value that is not finite must not enter the integrators, where it would stay. No error and
    // an unchanged position stand in for it.
    const double e = std::isfinite(error) ? error : 0.0;
    const double g = std::isfinite(target) ? target : axisState[k].position;
    v::mbl::Vector10 num;
    const v::mbl::Vector10 den;
    // kp * e + kd * (e - previous e) / T is factored into one gain, pdSum / T, and a coefficient
    // for the previous error. With kp = 2, kd = 0.012 and T = 0.004, pdSum is 0.02, the gain 5 and
    // the coefficient -0.6. With both gains zero the ratio would be 0 / 0, so 0 is used.
    const double pdSum = kp * T + kd;
    num[0] = pdSum != 0.0 ? -kd / pdSum : 0.0;
    double pd = 0.0;
    s.pd.generalTf(pdSum / T, num, den, e, pd);
    num[0] = -1.0;
    double rate = 0.0;
    // The error contains the target, so the derivative term jumps when the target does; this term
    // takes kTargetRateShare of that jump out again.
    s.targetRate.generalTf(-kTargetRateShare * kd / T, num, den, g, rate);
    const double amax = robotModel != nullptr ? std::fabs(robotModel->tcpAccLimit * m2mm) : 0.0;
    // The excess is added after the limit, so that the pull out of saturation works at full
    // acceleration too.
    const double acc = std::clamp(pd + rate, -amax, amax) + kAntiWindupGain * velocityExcess[k];
    double v = 0.0;
    s.velocity.integral(acc, v);
    const double limited = clampMagnitude(v, trackParam.max_displacement_vel[d]);
    // A velocity of 12 against a limit of 10 leaves -2, which slows the integrator in the next
    // cycle; within the limit the excess is 0.
    velocityExcess[k] = limited - v;
    double position = 0.0;
    s.position.integral(limited, position);
    axisState[k] = AxisState{position, limited, acc};
    controllerPos[d] = position;
}

void PathTrackControl::rampDirectionsToRest() {
    // The ramps are built once, in the first cycle of a hold, from the motion reached by then.
    // Building them on each cycle would start the braking over and over.
    if (!stopRampsArmed) {
        stopRampsArmed = true;
        const double dec = robotModel != nullptr ? robotModel->tcpAccLimit * m2mm : 0.0;
        const double jerk = robotModel != nullptr ? robotModel->tcpJerkLimit * m2mm : 0.0;
        for (std::size_t d = 0; d < 2; ++d) {
            const AxisState& a = axisState[d];
            stopRamps[d].reset();
            (void)stopRamps[d].init(v::tpl::StopCat1Input{a.position, a.velocity, a.acceleration, dec, jerk, cycleTime});
        }
    }
    for (std::size_t d = 0; d < 2; ++d) {
        v::tpl::StopCat1Output out;
        (void)stopRamps[d].excute();
        (void)stopRamps[d].getResult(out);
        axisState[d] = AxisState{out.position, out.velocity, out.acceleration};
    }
}

void PathTrackControl::composeCorrection(const Matrix4& pathFrame, const Vector6& tcpInPath, double along) {
    const bool holding = commandHolds();
    // A direction that is neither active nor held keeps its planned value; the others take the
    // controller's or the ramp's position.
    Vector6 local = tcpInPath;
    local[0] = along;
    for (int d = 0; d < 2; ++d)
        if (trackParam.active[d] || holding) local[1 + d] = axisState[static_cast<std::size_t>(d)].position;
    Matrix4 offset = frameOf(toSi(local)).homogeneous;
    const bool arc = trackParam.track_type == v::tpl::TRACK_ARC;
    if (arc && circularPath(pathParams->pathType) && trackParam.arc_frame_rotated) {
        // The height correction then acts along the radius.
        Frame turn(v::mbl::Rotation::RotX(PI_2));
        turn.merge();
        // The quarter turn about the tangent takes z to minus y, so a height of 3 mm becomes -3 mm
        // along the path normal.
        offset = turn.homogeneous * offset;
    }
    if (arc)
        for (int r = 0; r < kTranslationAxes; ++r) offset(r, 3) += arcBaseOffset[static_cast<std::size_t>(r)];
    else if (pathParams->pathType == kPathFixed)
        for (int r = 0; r < kTranslationAxes; ++r) offset(r, 3) += fixedLateralRef[static_cast<std::size_t>(r)];
    const Frame planned = frameOf(planResult.tcp_pos);
    const Vector3 corrected = Frame(pathFrame * offset).position;
    // Only the position is corrected: the tool keeps its planned attitude.
    const Frame correctedTcp(planned.rotation, corrected);
    // Stored relative to the planned tool frame, so that IKSolverCycle can apply it to whatever
    // set-point comes, also in cycles that compose nothing new.
    trackOffset = poseOf(planned.Inverse().homogeneous * correctedTcp.homogeneous);
}

void PathTrackControl::IKSolverCycle() {
    if (robotState == nullptr) return;
    RobotState& s = *robotState;
    // Even without a correction the planned command is noted, since the next solved cycle forms
    // its velocity and acceleration as differences from it.
    if (!solver || positionOf(trackOffset).norm() <= kOffsetFloor) {
        for (std::size_t i = 0; i < 6; ++i) {
            lastCommand[i] = planResult.flange_pos[static_cast<int>(i)];
            lastCommand[6 + i] = s.commandPosition[i];
            lastCommand[12 + i] = s.commandVelocity[i];
        }
        return;
    }
    // The offset is defined at the tool point, so the flange is carried there, shifted and carried
    // back before the joints are solved.
    Vector6 tcp = planResult.flange_pos;
    solver->flangeBaseToUserToolFrame_Euler_standard_unit(tcp);
    Vector6 flange = poseOf(frameOf(tcp).homogeneous * frameOf(trackOffset).homogeneous);
    solver->userToolToFlangeBaseFrame_Euler_standard_unit(flange);
    Vector6 reference;
    for (int j = 0; j < kArmJoints; ++j) reference[j] = s.commandPosition[static_cast<std::size_t>(j)];
    Vector6 q;
    solveFailed = solver->ik_standard_unit(reference, flange, true, q, false) != 0;
    // A failed solution's joints are not valid: the offsets of the last
    // solved cycle stay in force.
    if (solveFailed) return;
    Vector6 qd;
    Vector6 qdd;
    for (int j = 0; j < kArmJoints; ++j) {
        const std::size_t k = static_cast<std::size_t>(j);
        // A step of 0.0004 rad in 0.004 s is 0.1 rad/s; the velocities kept in slots 12 to 17 give
        // the acceleration in the same way.
        qd[j] = (q[j] - lastCommand[6 + k]) / cycleTime;
        qdd[j] = (qd[j] - lastCommand[12 + k]) / cycleTime;
        // Offsets are corrected minus commanded values, so that command plus offset is the
        // corrected one, as foldOffsetsAndClear relies on.
        s.offsetPosition[k] = q[j] - s.commandPosition[k];
        s.offsetVelocity[k] = qd[j] - s.commandVelocity[k];
        s.offsetAcceleration[k] = qdd[j] - s.commandAcceleration[k];
    }
    Vector6 vel;
    Vector6 acc;
    (void)solver->fkvelo_Euler_standard_unit(q, qd, vel);
    (void)solver->fkacc_Euler_standard_unit(q, qd, qdd, acc);
    Vector6 command;
    for (int i = 0; i < kCartesianAxes; ++i) command[i] = s.cartCommandPose[static_cast<std::size_t>(i)];
    // The command's inverse stands on the left, so that command times offset gives back the
    // corrected flange pose, the order in which foldOffsetsAndClear multiplies.
    const Vector6 poseOffset = poseOf(frameOf(command).Inverse().homogeneous * frameOf(flange).homogeneous);
    for (std::size_t i = 0; i < 6; ++i) {
        const int c = static_cast<int>(i);
        s.cartOffsetPose[i] = poseOffset[c];
        s.cartOffsetVelocity[i] = vel[c] - s.cartCommandVelocity[i];
        s.cartOffsetAcceleration[i] = acc[c] - s.cartCommandAcceleration[i];
        // Overwritten only now, after the differences above have used the old values. The next
        // cycle, and a move that carries the offset on, start from here.
        lastCommand[i] = flange[c];
        lastCommand[6 + i] = q[c];
        lastCommand[12 + i] = qd[c];
    }
}

}  // namespace rc::control
