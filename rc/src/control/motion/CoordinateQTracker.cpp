#include "control/motion/CoordinateQTracker.h"

#include <cmath>

#include "control/model/RobotState.h"
#include "control/motion/CoordinateQControl.h"

namespace rc::control {

QueueConveyorTracker::QueueConveyorTracker(CoordinateQControl& o, RobotModel* model, RobotState* state,
                                           const double& cycle)
    : CoordinateControl6(model, state, cycle), owner(o) {}

int QueueConveyorTracker::init() {
    elapsedTime = 0.0;
    conveyorFrame = config.convBase;
    if (config.enabled == 1) {
        trackState.store(kWaitTrigger, std::memory_order_relaxed);
        rampUpWindow = windowOf(config.rampUpTime);
        rampDownWindow = windowOf(config.rampDownTime);
        rampUpCount = 0;
        rampDownCount = 0;
        conveyorTravel = 0.0;
        trackedTravel = 0.0;
        overLimit = false;
        targetSpeed = config.convSpeed;
        directionSign = 1.0;
        speedStage1.fill(0.0);
        speedStage2.fill(0.0);
        trackSpeed = 0.0;
    }
    objPicked = false;
    holding = false;
    trackedSerial = 0;
    trackedPosition = 0.0;
    return reset();
}

int QueueConveyorTracker::reset() {
    CoordinateControl6::reset();
    catchUpSpeed = 0.0;
    return 0;
}

double QueueConveyorTracker::measuredSpeed() const {
    if (!config.usingEncoder) return config.convSpeed;
    return owner.cycleTravel[static_cast<std::size_t>(owner.trackIndex)] / cycleTime;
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
    const std::size_t c = static_cast<std::size_t>(owner.trackIndex);
    if (owner.convConfig[c].digitalInputChannel >= 0) {
        CircleQueue<ConveyorObj>& q = owner.objQueues[c];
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
    const std::int32_t command = stateCommand.load(std::memory_order_relaxed);
    if (command == kPause || command == kStop) trackState.store(kStopped, std::memory_order_relaxed);
    return freeze();
}

int QueueConveyorTracker::rampUpAndTrackObject() {
    const ConveyorQConfigParam& conveyor = owner.convConfig[static_cast<std::size_t>(owner.trackIndex)];
    const double past = followTrackedPosition() - conveyor.queueTrackDistance;  // mm past the window start
    if (objPicked) {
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
    const std::uint32_t before = rampUpCount++;
    std::int32_t next = before > 2 * rampUpWindow ? kTracking : kStarting;
    rampDownCount = 0;
    const std::int32_t command = stateCommand.load(std::memory_order_relaxed);
    if (command == kPause || command == kStop) {
        next = kStopping;
    } else if (past > conveyor.limitDistance) {
        overLimit = true;
        next = next == kTracking ? kStopping : kTracking;
    }
    trackState.store(next, std::memory_order_relaxed);
    return compose();
}

int QueueConveyorTracker::rampDownToRest() {
    targetSpeed = 0.0;
    smoothSpeed(rampDownWindow);
    advanceFrame();
    const PoseVector& v = robotState->cartCommandVelocity;
    const double linear = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);  // m/s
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
    if (overLimit) {
        r = limitActionOnce();
        overLimit = false;
    }
    if (ConveyorObj* obj = trackedObj(); obj && obj->status == ConveyorObj::kTracked)
        obj->status = ConveyorObj::kFinished;
    if (stateCommand.load(std::memory_order_relaxed) == kStop) trackState.store(kEnded, std::memory_order_relaxed);
    const int f = freeze();
    return r != 0 ? r : f;
}

ConveyorObj* QueueConveyorTracker::trackedObj() {
    if (!holding) return nullptr;
    CircleQueue<ConveyorObj>& q = owner.objQueues[static_cast<std::size_t>(owner.trackIndex)];
    for (std::size_t k = 0; k < q.size(); ++k)
        if (q.at(k).serial == trackedSerial) return &q.at(k);
    return nullptr;
}

double QueueConveyorTracker::followTrackedPosition() {
    if (const ConveyorObj* obj = trackedObj()) {
        trackedPosition = obj->position;
    } else {
        trackedPosition += owner.cycleTravel[static_cast<std::size_t>(owner.trackIndex)];
    }
    return trackedPosition;
}

}  // namespace rc::control
