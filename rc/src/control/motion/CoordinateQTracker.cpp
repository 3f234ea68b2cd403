/*
 * Moves the commanded motion along with one queued object at a time. Each step runs one phase
 * function chosen by the track state. These functions read and mark queues that the owner has
 * already advanced in the same cycle, and the moving phases set a target speed before smoothing
 * it, advancing the frame and composing. The pick leaves a serial and a position behind, through
 * which later phases find the object again. A successful init must come first, since it settles
 * the circle and clears the last pick.
 */
#include "control/motion/CoordinateQTracker.h"

#include <cmath>
#include <utility>

#include "control/model/RobotState.h"
#include "control/motion/CoordinateQControl.h"
#include "mbl/Constants.h"
#include "mbl/Matrix.h"
#include "tpl/path/ArcNew.h"
#include "tpl/path/PathInputParams.h"
#include "common/CartesianAxes.h"

namespace rc::control {

QueueConveyorTracker::QueueConveyorTracker(CoordinateQControl& o, RobotModel* model, RobotState* state,
                                           const double& cycle)
    : CoordinateControl6(model, state, cycle), owner(o), circleInput(std::make_unique<v::tpl::PathInputParams>()) {}

QueueConveyorTracker::~QueueConveyorTracker() = default;

bool QueueConveyorTracker::circleOf(const ConveyorQConfigParam& c, v::tpl::ArcNew& arc, v::tpl::PathInputParams& in) {
    constexpr double kCentreGiven = 1.0;  // mm
    in.clear();
    const ConveyorQConfigParam::Pose* points[3] = {&c.convDirection1, &c.convDirection2, &c.convDirection3};
    // The input is indexed by axis first and point second, the transpose of the three poses.
    for (int k = 0; k < 3; ++k)
        for (int v = 0; v < v::common::kCartesianAxes; ++v) in.points[v][k] = (*points[k])[static_cast<std::size_t>(v)];
    in.pathType = v::tpl::PATH_FULL_CIRCLE;
    in.pointsType = 1;
    in.rpyType = 2;
    in.pointCount = 3;
    arc.setPathInputParams(in);
    const std::array<double, 3>& m = c.circleCenter;
    if (std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]) > kCentreGiven)
        arc.setCircleCenter(v::mbl::Vector3{m[0], m[1], m[2]});
    // The result is taken only once calParams has returned 0, because init reads the radius from
    // it.
    if (arc.calParams() != 0) return false;
    arc.getResult();
    return true;
}

int QueueConveyorTracker::init() {
    // Every refusal before anything changes: a refused start leaves the
    // phase, the tracked circle and the picked object where the last
    // tracking left them.
    const bool circle = config.enabled == 1 && config.convType == kCircle;
    if (config.enabled == 1)
        if (const int r = refuseNotFinite(); r != 0) return r;
    // Points that define no circle were kept by the configuration (with its
    // own record); the start is refused with the reason.
    if (circle && !circleOf(circleConveyor, *arcCandidate, *circleInput)) return refuseNoCircle();
    // Its speed is mm/s of arc already, its counts degrees on a circle.
    if (config.enabled == 1) {
        // The speed check needs mm of arc per degree: a radius of 500 mm gives about 8.73. It is
        // read from the candidate, as arcPath still holds the previous circle here.
        const double perCount = circle ? v::mbl::deg2rad * arcCandidate->m_result->radius : 1.0;
        if (const int r = refuseUnfollowable(1.0, perCount); r != 0) return r;
    }
    if (circle) {
        // Swapping keeps the old circle object as the next start's candidate, so neither pointer
        // is left empty and nothing is allocated.
        std::swap(arcPath, arcCandidate);
        radius = arcPath->m_result->radius;
    }
    if (startTracking(1.0)) targetSpeed = config.convSpeed;
    objPicked = false;
    holding = false;
    trackedSerial = 0;
    trackedPosition = 0.0;
    return 0;
}

int QueueConveyorTracker::reset() {
    CoordinateControl6::reset();
    catchUpSpeed = 0.0;
    return 0;
}

double QueueConveyorTracker::measuredSpeed() const {
    if (!config.usingEncoder) return config.convSpeed;
    // Travel of the latest queue step over the cycle time: 2 mm in 0.004 s is 500 mm/s.
    return owner.cycleTravel[owner.trackedConveyor()] / cycleTime;
}

int QueueConveyorTracker::stepState() {
    switch (getTrackState()) {
        case kWaitTrigger: return waitForObject();
        case kStarting:
        case kTracking: return rampUpAndTrackObject();
        case kStopping: return rampDownToRest();
        case kStopped: return stoppedWithObject();
        default: return freeze();  // 1 is never entered; 6 has ended
    }
}

int QueueConveyorTracker::waitForObject() {
    objPicked = false;
    const std::size_t c = owner.trackedConveyor();
    if (conveyorInputNamed(owner.convConfig[c].digitalInputChannel)) {
        CircleQueue<ConveyorObj>& q = owner.objQueues[c];
        // The scan runs from the head, so the oldest ready object wins; missed or finished ones
        // still waiting to be popped are stepped over.
        for (std::size_t k = 0; k < q.size(); ++k) {
            ConveyorObj& obj = q.at(k);
            if (obj.status != ConveyorObj::kReady) continue;
            obj.status = ConveyorObj::kTracked;
            trackedSerial = obj.serial;
            trackedPosition = obj.position;
            holding = true;
            objPicked = true;
            trackState.store(kStarting, std::memory_order_relaxed);
            return compose();
        }
    }
    // Reached only when nothing was picked, so a pick takes precedence over a command seen in the
    // same cycle. The phase skips the ramp down because no tracking motion has begun.
    const std::int32_t command = stateCommand.load(std::memory_order_relaxed);
    if (command == kPause || command == kStop) trackState.store(kStopped, std::memory_order_relaxed);
    return freeze();
}

int QueueConveyorTracker::rampUpAndTrackObject() {
    const ConveyorQConfigParam& conveyor = owner.convConfig[owner.trackedConveyor()];
    const double past = followTrackedPosition() - conveyor.queueTrackDistance;  // mm past the window start
    if (objPicked) {
        // Runs once, in the step after the pick, when the queue has already moved the object on by
        // another cycle. With 8 mm past the start and a 0.004 s cycle this gives 200 mm/s, which
        // over ten cycles covers the 8 mm.
        catchUpSpeed = past / cycleTime / kCatchUpSteps;
        objPicked = false;
    }
    const double base = config.usingEncoder ? conveyorSpeed : config.convSpeed;
    if (rampUpCount < kCatchUpSteps) {
        targetSpeed = catchUpSpeed + base;
    } else {
        catchUpSpeed = 0.0;
        targetSpeed = base;
    }
    smoothSpeed(rampUpWindow);
    advanceFrame();
    // Cleared in every tracking step, so a ramp down starts counting from zero whenever it is
    // entered.
    rampDownCount = 0;
    phaseAfterRampUp(past, conveyor.limitDistance);
    return compose();
}

int QueueConveyorTracker::rampDownToRest() {
    targetSpeed = 0.0;
    smoothSpeed(rampDownWindow);
    advanceFrame();
    const PoseVector& v = robotState->cartCommandVelocity;
    const double linear = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);  // m/s
    // Tested before the increment: with a window of 50 it first holds on the 102nd step, when the
    // count is 101.
    const bool rampDone = rampDownCount > 2 * rampDownWindow;
    ++rampDownCount;
    if (rampDone && linear < kRestSpeed) {
        trackState.store(kStopped, std::memory_order_relaxed);
        return freeze();
    }
    return compose();
}

int QueueConveyorTracker::stoppedWithObject() {
    int r = 0;
    // Clearing the flag keeps the limit action from being repeated while this phase lasts.
    if (overLimit) {
        r = limitActionOnce();
        overLimit = false;
    }
    // Only a status still at tracked is changed; the status listen can then pop the object once it
    // is at the head.
    if (ConveyorObj* obj = trackedObj(); obj && obj->status == ConveyorObj::kTracked)
        obj->status = ConveyorObj::kFinished;
    if (stateCommand.load(std::memory_order_relaxed) == kStop) trackState.store(kEnded, std::memory_order_relaxed);
    // The frame is frozen even when the limit action failed, and that action's code is the one
    // returned.
    const int f = freeze();
    return r != 0 ? r : f;
}

void QueueConveyorTracker::advanceFrame() {
    // The radius test also guards the division below.
    if (config.convType != kCircle || radius <= 0.0) return CoordinateControl6::advanceFrame();
    const double s = trackSpeed * cycleTime;  // mm of arc
    moveAlongCircle(s, s / radius);
}

// The pointer refers to a ring slot that is reused after a pop, so it is looked up afresh in each
// step and must not be kept. The holding flag, not a serial of 0, tells that nothing is picked.
ConveyorObj* QueueConveyorTracker::trackedObj() {
    if (!holding) return nullptr;
    CircleQueue<ConveyorObj>& q = owner.objQueues[owner.trackedConveyor()];
    for (std::size_t k = 0; k < q.size(); ++k)
        if (q.at(k).serial == trackedSerial) return &q.at(k);
    return nullptr;
}

double QueueConveyorTracker::followTrackedPosition() {
    if (const ConveyorObj* obj = trackedObj()) {
        trackedPosition = obj->position;
    } else {
        // An object last seen at 120 mm on a belt running 2 mm a cycle goes on to 122, then 124,
        // so the limit distance still applies to it.
        trackedPosition += owner.cycleTravel[owner.trackedConveyor()];
    }
    return trackedPosition;
}

}  // namespace rc::control
