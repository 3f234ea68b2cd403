#pragma once
// The conveyor task's port onto the encoder conveyor tracking controller and
// the motion command controller, and the move tasks' way to the tracking
// controller's wait condition.
//
// Ownership: built and registered by MotionWiring next to the tracking
// controller, unregistered before it goes; neither controller is owned.
// Threading: called from the slow cycle only.
#include "control/task/frame/ConveyorTrackLinks.h"
#include "control/task/motion/MoveTaskController.h"

namespace rc::control {

class CoordinateControl6;
class MoveControlNew;

class ConveyorTaskPort : public ConveyorTrackPort {
public:
    ConveyorTaskPort(CoordinateControl6& coord, MoveControlNew& motion) : coord_(coord), motion_(motion) {}

    int configure(const ConveyorConfigParam& config) override;
    void reset() override;
    void resyncMotion() override;
    void listen(const std::shared_ptr<Task>& task) override;

private:
    CoordinateControl6& coord_;
    MoveControlNew& motion_;
};

// The move tasks' wait condition: tracking not configured or stopped.
class ConveyorWaitLink : public MoveWaitCondition {
public:
    explicit ConveyorWaitLink(CoordinateControl6& coord) : coord_(coord) {}
    bool checkWaitCondition() override;

private:
    CoordinateControl6& coord_;
};

}  // namespace rc::control
