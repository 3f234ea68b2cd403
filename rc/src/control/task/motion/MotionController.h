#pragma once
// What the hand-guided teaching task needs of the torque-mode motion
// controller: the mode request and the mode in force, the hand-guiding
// parameters, and a restart after a safety stop. The controller runs in the
// arm cycle and lives with the force, impedance and tracking controllers
// above this folder; it derives from this class and is published once as
// GlobalValue::s_motion_controller at start-up. Until then the pointer is
// null and a teaching task ends as an error instead of waiting for a mode
// nobody serves.
//
// Threading: requestedMode and activeMode are single 32-bit words shared
// between the slow cycle (the teaching task writes the request, reads the
// mode) and the arm cycle (the controller takes the request over and writes
// the mode), without a lock. setHandteachControlParam and init are called
// from the slow cycle's thread.
#include <atomic>
#include <cstdint>

#include "control/model/RobotMotionPara.h"

namespace rc::control {

class MotionController {
public:
    // Values of requestedMode and activeMode used by the teaching task.
    enum Mode : std::int32_t {
        kPositionControl = 0,  // no torque mode
        kJointHandTeach = 3,
    };

    virtual ~MotionController() = default;

    // Restarts the controller: position control, nothing integrated.
    virtual void init() = 0;

    // Keeps the joint hand-guiding parameters for the next hand guiding.
    void setHandteachControlParam(const HandteachControlParam& param) { handteachParam = param; }
    const HandteachControlParam& handteachControlParam() const { return handteachParam; }

    // The mode wanted by the tasks and the arm cycle; the controller makes it
    // active.
    std::atomic<std::int32_t> requestedMode{kPositionControl};
    // The mode the controller runs; 0 when no torque mode is in force.
    std::atomic<std::int32_t> activeMode{kPositionControl};

protected:
    HandteachControlParam handteachParam{};
};

}  // namespace rc::control
