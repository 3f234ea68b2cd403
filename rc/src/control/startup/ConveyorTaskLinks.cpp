/*
 * Connects the conveyor tasks and move tasks to the two tracking controllers and the motion
 * controller, mostly by plain forwarding. The part with an order to it is the command fold, whose
 * state lives in the tracking controller: a successful start or an explicit call requests it,
 * completeFold settles it with the motion controller's config(), and foldOutstanding tells whether
 * it is back to idle.
 */
#include "control/startup/ConveyorTaskLinks.h"

#include "control/motion/CommandFold.h"
#include "control/motion/CoordinateControl6.h"
#include "control/motion/CoordinateQControl.h"
#include "control/motion/CoordinateQTracker.h"
#include "control/motion/MoveControlNew.h"

namespace rc::control {

// Returns the controller's code, where 0 means accepted. Only an accepted configuration requests a
// fold, and only a refusal writes to reason, so callers must judge by the code and not by the
// text; reason may be null.
int ConveyorTaskLinks::configure(const ConveyorConfigParam& config, std::string* reason) {
    const int r = coord_.configure(config);
    if (r == 0) coord_.commandFold().request();
    if (r != 0 && reason != nullptr) *reason = coord_.initRefusal();
    return r;
}

void ConveyorTaskLinks::requestFold() { coord_.commandFold().request(); }

bool ConveyorTaskLinks::completeFold() {
    // The tracking controller owns the fold and the motion controller does the work, so the two
    // are joined here through the callback.
    return settleFold(coord_.commandFold(), [this] { motion_.config(); });
}

// Any state but kIdle counts as outstanding, including a request that has not been picked up yet.
bool ConveyorTaskLinks::foldOutstanding() const { return coord_.commandFold().current() != CommandFold::kIdle; }

void ConveyorTaskLinks::listen(const std::shared_ptr<Task>& task) { coord_.coordinateTaskStateListen(task); }

bool ConveyorWaitLink::checkWaitCondition() { return coord_.checkWaitCondition(); }

// Does not request a fold, unlike the configure above; for queue conveyors startTracking does
// that.
bool QConveyorTaskLinks::configure(int index, const ConveyorQConfigParam& config, std::string* reason) {
    return coord_.setCoordinateConfigParam(index, config, reason);
}

int QConveyorTaskLinks::startTracking(const QueueTrackSetup& setup, std::string* reason) {
    const int r = coord_.startTracking(setup);
    if (r == 0) coord_.commandFold().request();
    // The refusal text is kept by the tracker inside the controller, so it is fetched from there.
    if (r != 0 && reason != nullptr) *reason = coord_.tracker().initRefusal();
    return r;
}

void QConveyorTaskLinks::requestFold() { coord_.commandFold().request(); }

bool QConveyorTaskLinks::completeFold() {
    return settleFold(coord_.commandFold(), [this] { motion_.config(); });
}

bool QConveyorTaskLinks::foldOutstanding() const { return coord_.commandFold().current() != CommandFold::kIdle; }

void QConveyorTaskLinks::setIkErrorOption(bool on) { motion_.setIKErrorOption(on); }

void QConveyorTaskLinks::listen(const std::shared_ptr<Task>& task) { coord_.coordinateTaskStateListen(task); }

bool QConveyorTaskLinks::dropObj(std::int32_t convIndex, std::int32_t objIndex, std::string* reason) {
    return coord_.dropObj(convIndex, objIndex, reason);
}

bool QConveyorTaskLinks::checkPopObj(std::int32_t convIndex) { return coord_.checkPopObj(convIndex); }

std::array<double, v::common::kCartesianAxes> QConveyorTaskLinks::teachPose(
    std::int32_t convIndex, std::int32_t zeroBias, const std::array<double, v::common::kCartesianAxes>& userFrame,
    const std::array<double, v::common::kCartesianAxes>& pose) {
    // zeroBias is first turned into the travel of that conveyor, and the pose is then made
    // relative using this travel. Both steps must use the same convIndex.
    return coord_.getRelativePose(convIndex, userFrame, pose, coord_.travelSince(convIndex, zeroBias));
}

bool QConveyorWaitLink::checkWaitCondition() { return coord_.checkWaitCondition(); }

bool QConveyorWaitLink::checkConveyorOverLimit() { return coord_.checkConveyorOverLimit(); }

}  // namespace rc::control
