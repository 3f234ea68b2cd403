#include "control/startup/ConveyorTaskPort.h"

#include "control/motion/CoordinateControl6.h"
#include "control/motion/MoveControlNew.h"

namespace rc::control {

int ConveyorTaskPort::configure(const ConveyorConfigParam& config) {
    coord_.configParam() = config;
    return coord_.init();
}

void ConveyorTaskPort::reset() { coord_.reset(); }

void ConveyorTaskPort::resyncMotion() { motion_.config(); }

void ConveyorTaskPort::listen(const std::shared_ptr<Task>& task) { coord_.coordinateTaskStateListen(task); }

bool ConveyorWaitLink::checkWaitCondition() { return coord_.checkWaitCondition(); }

}  // namespace rc::control
