#pragma once
// The last controller the 4 ms arm cycle runs on the joint commands before
// they go to the drives. It owns the arm's control mode: position control,
// in which the planner's set-points pass through and every arm drive runs in
// cyclic synchronous position, and the brake-test mode, in which one joint
// runs in cyclic synchronous torque on the torque command the brake test
// writes. It also owns the way back from a torque mode: a damped stop that
// waits until the arm stands still and then re-bases the position planner
// on the measured joints.
//
// Modes are asked for through requestedMode and taken over by execute. A
// mode this controller does not serve (the hand-guiding, Cartesian impedance
// and zero-force modes) is never taken: the arm stays in the mode it is in.
//
// Ownership: one instance for the process, built by start-up with the robot
// model and the live state (neither owned) once the kinematic chain exists;
// it owns its solver. Threading: init, execute and stopTorqueControl run on
// the arm cycle's thread only and allocate nothing; tasks write the request
// and the brake-test joint from their own threads through the single atomic
// words of the bases, before they wait for activeMode.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "control/task/motion/BrakeTestLinks.h"
#include "control/task/motion/MotionController.h"

namespace v::kdl {
class Solver6;
}

namespace rc::control {

class RobotModel;
class RobotState;

class ArmMotionController : public MotionController, public BrakeTestMotionControl {
public:
    static constexpr std::size_t kJointSlots = 10;

    // Modes of requestedMode and activeMode.
    enum ControlMode : std::int32_t {
        kPositionControlMode = 0,
        kModelTorqueMode = 1,
        kDualEncoderTorqueMode = 2,
        kJointHandTeachMode = 3,
        kCartesianImpedanceMode = 4,
        kZeroForceMode = 5,
        kBrakeTestControlMode = 6,
    };

    // CiA 402 modes of operation written per joint.
    static constexpr std::uint8_t kCyclicPosition = 8;
    static constexpr std::uint8_t kCyclicTorque = 10;

    // The damped torque-mode stop.
    static constexpr double kCycle = 0.004;            // s
    static constexpr double kRestSpeed = 0.5;          // deg/s; at or below it a joint counts as at rest
    static constexpr double kStopDampShare = 1.0 / 400.0;   // of the rated torque per deg/s
    static constexpr double kStopSpringShare = 1.0 / 25.0;  // of the rated torque per integrated deg
    // Drive control record written during the stop: control type and its
    // first two gains (the damping and spring shares of the rated torque).
    static constexpr std::uint16_t kStopControlType = 2;

    ArmMotionController(RobotModel* model, RobotState* state);
    ~ArmMotionController() override;
    ArmMotionController(const ArmMotionController&) = delete;
    ArmMotionController& operator=(const ArmMotionController&) = delete;

    // Position control, nothing integrated. Used where the position planner
    // has just been re-based.
    void init() override;
    // One 4 ms step.
    void execute();
    // One step of the damped stop of the joints under torque control; true
    // when every joint is at rest and the position planner has been re-based
    // on the commanded joints (the measured ones for those it stopped).
    bool stopTorqueControl();
    // The joint (0-based) the brake-test mode puts under torque control.
    void setTargetBrakeTestAxis(int axis) override;

    // BrakeTestMotionControl.
    int currentMode() const override { return activeMode.load(std::memory_order_acquire); }
    void requestMode(int mode) override { requestedMode.store(mode, std::memory_order_release); }

    // True for the modes execute takes over.
    static bool served(std::int32_t mode);

    std::uint32_t targetBrakeTestAxis() const { return brakeTestAxis.load(std::memory_order_relaxed); }
    const std::array<double, kJointSlots>& stopIntegralValues() const { return stopIntegral; }

private:
    std::size_t servedJoints() const;
    void positionControl();
    void brakeTest();
    // Commanded flange pose and velocity from the commanded joints.
    void writeCartesianCommand();

    RobotModel* robotModel;
    RobotState* robotState;
    std::unique_ptr<v::kdl::Solver6> solver;
    std::array<double, kJointSlots> stopIntegral{};  // deg
    std::atomic<std::uint32_t> brakeTestAxis{0};
};

}  // namespace rc::control
