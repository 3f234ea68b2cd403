/*
 * Passes the calls of the conveyor tasks on to a tracking controller and to the motion command
 * controller, in one pair of classes for each kind of tracking. A fold takes two steps:
 * requestFold raises the request, and completeFold returns false until the controller reports the
 * fold, then configures motion and releases it.
 */
#include "control/startup/ConveyorTaskPort.h"

#include "control/motion/CoordinateControl6.h"
#include "control/motion/CoordinateQControl.h"
#include "control/motion/MoveControlNew.h"

namespace rc::control {

int ConveyorTaskPort::configure(const ConveyorConfigParam& config) {
    // init takes no arguments, so the parameters must be in the controller before it runs.
    coord_.configParam() = config;
    return coord_.init();
}

void ConveyorTaskPort::requestFold() { coord_.commandFold().request(); }

bool ConveyorTaskPort::completeFold() {
    CommandFold& fold = coord_.commandFold();
    if (!fold.folded()) return false;
    // Motion is configured while the fold is still held; the other order would release the fold
    // with motion not yet configured.
    motion_.config();
    fold.release();
    return true;
}

void ConveyorTaskPort::resyncMotion() { motion_.config(); }

void ConveyorTaskPort::listen(const std::shared_ptr<Task>& task) { coord_.coordinateTaskStateListen(task); }

bool ConveyorWaitLink::checkWaitCondition() { return coord_.checkWaitCondition(); }

bool QConveyorTaskPort::configure(int index, const ConveyorQConfigParam& config) {
    return coord_.setCoordinateConfigParam(index, config);
}

int QConveyorTaskPort::startTracking(const QueueTrackSetup& setup) { return coord_.startTracking(setup); }

void QConveyorTaskPort::requestFold() { coord_.commandFold().request(); }

bool QConveyorTaskPort::completeFold() {
    CommandFold& fold = coord_.commandFold();
    // Nothing has been changed at this point, so the caller can simply ask again.
    if (!fold.folded()) return false;
    motion_.config();
    fold.release();
    return true;
}

void QConveyorTaskPort::resyncMotion() { motion_.config(); }

void QConveyorTaskPort::setIkErrorOption(bool on) { motion_.setIKErrorOption(on); }

void QConveyorTaskPort::listen(const std::shared_ptr<Task>& task) { coord_.coordinateTaskStateListen(task); }

bool QConveyorTaskPort::dropObj(std::int32_t convIndex, std::int32_t objIndex) {
    return coord_.dropObj(convIndex, objIndex);
}

bool QConveyorTaskPort::checkPopObj(std::int32_t convIndex) { return coord_.checkPopObj(convIndex); }

std::array<double, 6> QConveyorTaskPort::teachPose(std::int32_t convIndex, std::int32_t zeroBias,
                                                   const std::array<double, 6>& userFrame,
                                                   const std::array<double, 6>& pose) {
    // The travel since zeroBias is worked out first and goes into the relative pose; both calls
    // must use the same convIndex.
    return coord_.getRelativePose(convIndex, userFrame, pose, coord_.travelSince(convIndex, zeroBias));
}

bool QConveyorWaitLink::checkWaitCondition() { return coord_.checkWaitCondition(); }

bool QConveyorWaitLink::checkConveyorOverLimit() { return coord_.checkConveyorOverLimit(); }

}  // namespace rc::control
