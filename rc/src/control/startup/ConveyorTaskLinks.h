#pragma once
// The conveyor task's port onto the encoder conveyor tracking controller and
// the motion command controller, and the move tasks' way to the tracking
// controller's wait condition.
//
// Ownership: built and registered by MotionWiring next to the tracking
// controller, unregistered before it goes; neither controller is owned.
// Threading: called from the slow cycle only.
#include "common/CartesianAxes.h"
#include "control/task/frame/ConveyorTrackLinks.h"
#include "control/task/frame/QConveyorLinks.h"
#include "control/task/motion/MoveTaskController.h"

namespace rc::control {

class CoordinateControl6;
class CoordinateQControl;
class MoveControlNew;

class ConveyorTaskLinks : public ConveyorTrackPort {
public:
    ConveyorTaskLinks(CoordinateControl6& coord, MoveControlNew& motion) : coord_(coord), motion_(motion) {}

    int configure(const ConveyorConfigParam& config, std::string* reason) override;
    void requestFold() override;
    bool completeFold() override;
    bool foldOutstanding() const override;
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

// The queue conveyor tasks' port onto the queue conveyor controller and the
// motion command controller; the same ownership, slow cycle (dropObj: any
// thread, it posts).
class QConveyorTaskLinks : public QConveyorPort {
public:
    QConveyorTaskLinks(CoordinateQControl& coord, MoveControlNew& motion) : coord_(coord), motion_(motion) {}

    bool configure(int index, const ConveyorQConfigParam& config, std::string* reason) override;
    int startTracking(const QueueTrackSetup& setup, std::string* reason) override;
    void requestFold() override;
    bool completeFold() override;
    bool foldOutstanding() const override;
    void setIkErrorOption(bool on) override;
    void listen(const std::shared_ptr<Task>& task) override;
    bool dropObj(std::int32_t convIndex, std::int32_t objIndex, std::string* reason) override;
    bool checkPopObj(std::int32_t convIndex) override;
    std::array<double, v::common::kCartesianAxes> teachPose(
        std::int32_t convIndex, std::int32_t zeroBias, const std::array<double, v::common::kCartesianAxes>& userFrame,
        const std::array<double, v::common::kCartesianAxes>& pose) override;

private:
    CoordinateQControl& coord_;
    MoveControlNew& motion_;
};

// The move tasks' wait condition: queue tracking not armed or stopped, or
// the tracked object past its limit.
class QConveyorWaitLink : public MoveWaitCondition {
public:
    explicit QConveyorWaitLink(CoordinateQControl& coord) : coord_(coord) {}
    bool checkWaitCondition() override;
    bool checkConveyorOverLimit() override;

private:
    CoordinateQControl& coord_;
};

}  // namespace rc::control
