#pragma once
// The last controller the 4 ms arm cycle runs on the joint commands before
// they go to the drives. It owns the arm's control mode:
//   0 position control: the planner's set-points plus offsets in cyclic
//     synchronous position, with the inverse-dynamics torque of that motion
//     as the torque command, and the reduced-mode joint torque band (a
//     joint a real-time stream drives by torque keeps that stream's torque
//     and drive mode);
//   1 model torque and 2 dual-encoder torque: every drive in cyclic
//     synchronous torque on the model's or the dual-encoder observer's torque;
//   3 joint hand guiding: gravity and friction compensated, damped by the
//     teach scale, speed-bounded, pushed back by a virtual wall near the
//     joint limits;
//   5 zero force: every joint floats, held by a spring once it is pushed
//     more than 5 degrees from the position the stopped motion resumes at;
//   6 brake test: one joint in torque, the others in position.
// It also owns the way back from any torque mode: a damped stop that waits
// until every joint is at or below 0.5 deg/s and then re-bases the position
// planner on the measured joints.
//
// Modes are asked for through requestedMode and taken over by execute: from
// position control after one more position cycle, between two torque modes
// in the next cycle without a stop, back to position control through the
// stop. The Cartesian impedance hand guiding (mode 4) and values outside the
// table are never taken: the arm stays in the mode it is in.
//
// Units: the live state and the model in rad, rad/s and N m; the solver and
// the hand-guiding laws in degrees; each conversion where it happens.
//
// Ownership: one instance for the process, built by start-up with the robot
// model and the live state (neither owned) once the kinematic chain exists;
// it owns its solvers, the torque band, the admittance controller it resets
// and its filters. Threading: init, execute and the mode steps run on the
// arm cycle's thread only and allocate nothing; tasks write the request,
// the brake-test joint and the hand-guiding record from their own threads
// before they request the mode that uses them, and poll activeMode.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "control/base/values/Vectors.h"
#include "control/task/motion/BrakeTestLinks.h"
#include "control/task/motion/MotionController.h"

namespace v::kdl {
class ChainDySolver;
class Solver6;
}  // namespace v::kdl

namespace rc::control {

class AdaptiveAdmittanceControl;
class JointTorqueLimitInterface;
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

    // checkSingularity's codes.
    enum Singularity : std::uint8_t {
        kNoSingularity = 0,
        kShoulderSingularity = 1,
        kElbowSingularity = 2,
        kWristSingularity = 3,
    };

    // CiA 402 modes of operation written per joint.
    static constexpr std::uint8_t kCyclicPosition = 8;
    static constexpr std::uint8_t kCyclicTorque = 10;

    static constexpr double kCycle = 0.004;  // s

    // The damped torque-mode stop.
    static constexpr double kRestSpeed = 0.5;                 // deg/s; at or below it a joint counts as at rest
    static constexpr double kStopDampShare = 1.0 / 400.0;     // of the rated torque per deg/s
    static constexpr double kStopSpringShare = 1.0 / 25.0;    // of the rated torque per integrated deg
    // Drive control record written during the stop: control type and its
    // first two gains (the damping and spring shares of the rated torque).
    static constexpr std::uint16_t kStopControlType = 2;

    // Zero-force mode: the drive control type (all gains 0), how far a joint
    // may be pushed from its recovery position before the spring holds it,
    // and the spring (the stop's damping share applies as well).
    static constexpr std::uint16_t kZeroForceControlType = 5;
    static constexpr double kReleaseAngle = 5.0;              // deg
    static constexpr double kZeroForceSpringShare = 1.0 / 25.0;  // of the rated torque per integrated deg

    // Joint hand guiding: the virtual wall's spring and damping shares of
    // the rated torque (per deg, per deg/s), the viscous damping's share
    // (per deg/s, times joint_damp), and the friction-model temperature
    // 50 - 25 s^2 degrees C at teach scale s.
    static constexpr double kWallSpringShare = 1.0 / 10.0;
    static constexpr double kWallDampShare = 1.0 / 100.0;
    static constexpr double kHandDampShare = 1.0 / 100.0;
    static constexpr double kTeachTemperature = 50.0;      // degree C at scale 0
    static constexpr double kTeachTemperatureSpan = 25.0;  // degree C less at scale 1

    // checkSingularity's thresholds at scale 1: the flange's distance from
    // the base axis (m), |joint 3| and joint 5's distance from 0 or pi (rad).
    static constexpr double kShoulderDistance = 0.2;
    static constexpr double kElbowAngle = 0.5;
    static constexpr double kWristAngle = 0.5;

    ArmMotionController(RobotModel* model, RobotState* state);
    ~ArmMotionController() override;
    ArmMotionController(const ArmMotionController&) = delete;
    ArmMotionController& operator=(const ArmMotionController&) = delete;

    // Position control, nothing integrated, the torque commands set to the
    // measured torques, the hand-guiding filters at 0. Used where the
    // position planner has just been re-based. initCycle is the arm cycle's
    // form and takes effect at once. init is the tasks' form (the enable and
    // power-on tasks, the hand-guiding task on a safety stop), called from
    // their own threads: the modes are 0 at once, the rest is done by the
    // next execute, so that no task thread writes what the arm cycle is
    // working on.
    void initCycle();
    void init() override;
    // One 4 ms step.
    void execute();
    // One step of the damped stop of the joints under torque control; true
    // when every joint is at rest and the position planner has been re-based
    // on the commanded joints (the measured ones for those it stopped).
    bool stopTorqueControl();
    // One step of joint hand guiding and of zero-force mode.
    void handTeachMode();
    void zeroForceMode();
    // The first singularity the measured pose is near, thresholds scaled by
    // `scale`: shoulder, elbow, wrist, in this order; kNoSingularity if none.
    std::uint8_t checkSingularity(double scale) const;
    // The joint (0-based) the brake-test mode puts under torque control.
    void setTargetBrakeTestAxis(int axis) override;

    // BrakeTestMotionControl.
    int currentMode() const override { return activeMode.load(std::memory_order_acquire); }
    void requestMode(int mode) override { requestedMode.store(mode, std::memory_order_release); }

    // True for the modes execute takes over.
    static bool served(std::int32_t mode);
    // Joint i's teach scale from the project's hand-teach settings:
    // (joint_teach_scale + joint_teach_scale_advanced[i]) / 100 x 0.5.
    static double teachScale(std::size_t joint);

    std::uint32_t targetBrakeTestAxis() const { return brakeTestAxis.load(std::memory_order_relaxed); }
    const std::array<double, kJointSlots>& stopIntegralValues() const { return stopIntegral; }
    const std::array<double, kJointSlots>& zeroForceIntegralValues() const { return zeroForceIntegral; }
    const std::array<bool, kJointSlots>& releasedJoints() const { return jointReleased; }
    const JointTorqueLimitInterface& torqueBand() const { return *torqueLimit; }

private:
    struct Filters;

    std::size_t servedJoints() const;
    // The mode step of `mode` once the request matches it.
    void runMode(std::int32_t mode);
    void positionControl();
    // True for a joint whose torque a real-time stream commands this tick.
    bool streamedTorque(std::size_t joint) const;
    void torqueFromModel(const JointVector& torque);
    void brakeTest();
    void resetSideControllers();
    // Everything of initCycle but the modes.
    void resetWorkingState();
    // Hand-guiding filters at the present auxiliary positions, velocities
    // (degrees) and measured torques.
    void primeFilters();
    void handTeachJoint(std::size_t i);
    void zeroForceJoint(std::size_t i);
    // Commanded flange pose and velocity from the commanded joints; no
    // commanded acceleration.
    void writeCartesianCommand();
    void setDriveModes(std::uint8_t mode);

    RobotModel* robotModel;
    RobotState* robotState;
    std::unique_ptr<v::kdl::Solver6> solver;
    std::unique_ptr<v::kdl::ChainDySolver> dynamicsSolver;
    std::unique_ptr<JointTorqueLimitInterface> torqueLimit;
    std::unique_ptr<AdaptiveAdmittanceControl> admittance;
    std::unique_ptr<Filters> filters;
    std::array<double, kJointSlots> stopIntegral{};       // deg
    std::array<double, kJointSlots> zeroForceIntegral{};  // deg
    std::array<bool, kJointSlots> jointReleased{};
    std::atomic<std::uint32_t> brakeTestAxis{0};
    std::atomic<bool> initPending{false};
};

}  // namespace rc::control
