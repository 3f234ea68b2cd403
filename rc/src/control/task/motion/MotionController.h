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

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "control/model/RobotMotionPara.h"

namespace rc::control {

// What the Cartesian hand-teaching task hands over for Cartesian impedance
// hand guiding; the controller adds its own impedance defaults from the
// robot's motion parameters. Lengths m, angles rad, torques N m; frames and
// poses are x, y, z plus RPY (R = Rz Ry Rx).
struct CartesianHandTeachSetting {
    static constexpr std::size_t kJointSlots = v::common::kJointSlots;
    // The singularity zones the controller keeps away from, and the push
    // of the shoulder zone (the tool force limit less its tolerance).
    double shoulderRadius = 0.0;
    double elbowRange = 0.0;
    double wristRange = 0.0;
    double shoulderGain = 0.0;
    std::array<std::int32_t, v::common::kCartesianAxes> freeDirection{};  // 1 free, 0 held; x, y, z, rx, ry, rz
    std::array<double, kJointSlots> jointTorqueLimit{};                   // joint 1 first
    std::array<double, v::common::kCartesianAxes> toolFrame{};            // TCP on the flange
    std::array<double, v::common::kCartesianAxes> userFrame{};            // its axes are the Cartesian directions
    std::array<double, v::common::kCartesianAxes> baseFrame{};            // robot base
    std::array<double, v::common::kCartesianAxes> referencePose{};        // the measured flange pose
    std::array<double, kJointSlots> jointPositions{};  // measured
};

class MotionController {
public:
    // Values of requestedMode and activeMode used by the teaching task.
    enum Mode : std::int32_t {
        kPositionControl = 0,  // no torque mode
        kJointHandTeach = 3,
        kCartesianHandTeach = 4,
    };

    virtual ~MotionController() = default;

    // Restarts the controller: position control, nothing integrated.
    virtual void init() = 0;

    // Keeps the joint hand-guiding parameters for the next hand guiding.
    void setHandteachControlParam(const HandteachControlParam& param) { handteachParam = param; }
    const HandteachControlParam& handteachControlParam() const { return handteachParam; }

    // Keeps the Cartesian hand-guiding setting for the next start of mode
    // 4; false (nothing kept) for a controller that has no such mode.
    virtual bool setCartesianHandTeach(const CartesianHandTeachSetting& /*setting*/) { return false; }
    // The first singularity the measured pose is near, thresholds scaled
    // by `scale`: 0 none, 1 shoulder, 2 elbow, 3 wrist.
    virtual std::uint8_t nearSingularity(double /*scale*/) const { return 0; }

    // The mode wanted by the tasks and the arm cycle; the controller makes it
    // active.
    std::atomic<std::int32_t> requestedMode{kPositionControl};
    // The mode the controller runs; 0 when no torque mode is in force.
    std::atomic<std::int32_t> activeMode{kPositionControl};

protected:
    HandteachControlParam handteachParam{};
};

}  // namespace rc::control
