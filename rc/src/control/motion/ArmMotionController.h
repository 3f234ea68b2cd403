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
//     joint limits, its torque braked as the joint nears its kept speed or
//     its position limits (speedBrake);
//   5 zero force: every joint floats, held by a spring once it is pushed
//     more than 5 degrees from the position the stopped motion resumes at;
//   4 Cartesian impedance hand guiding: the tool follows the hand in the
//     Cartesian directions the parameters leave free and holds the pose it
//     had when the mode started in the others, through the inverse
//     kinematics of that target on a chosen set of main axes, each drive
//     in cyclic synchronous velocity (GlobalValue::s_robot_servo_CSP_control),
//     its velocity commands held to each joint's kept speed, acceleration
//     limit and position limits in force (JointMotionLimit::holdRates);
//     on other drives a torque law: the legacy impedance controller's
//     wrench from the deviation from the held pose, through the flange
//     Jacobian's transpose, with the joint walls and limit brake, braked
//     as mode 3 is;
//   6 brake test: one joint in torque, the others in position.
// It also owns the way back from any torque mode: a damped stop that waits
// until every joint is at or below 0.5 deg/s and then re-bases the position
// planner on the measured joints.
//
// Modes are asked for through requestedMode and taken over by execute: from
// position control after one more position cycle, between two torque modes
// in the next cycle without a stop, back to position control through the
// stop. Values outside the table are never taken: the arm stays in the
// mode it is in.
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

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "control/base/values/Vectors.h"
#include "control/motion/CartesianImpedanceControl.h"
#include "control/motion/CartesianImpedanceControl_old.h"
#include "control/motion/JointMotionLimit.h"
#include "control/task/motion/BrakeTestLinks.h"
#include "control/task/motion/MotionController.h"

namespace v::kdl {
class ChainDySolver;
class LinkDynamicsRepeat;
class Solver6;
}  // namespace v::kdl

namespace rc::control {

class AdaptiveAdmittanceControl;

// What the hand-guiding task hands over for Cartesian impedance hand
// guiding, whole. Lengths in m, angles in rad; frames and poses are xyz
// plus RPY (R = Rz Ry Rx).
struct ImpedanceControlParam {
    CartesianImpedanceControl::ImpedanceControlParam controlParam;
    CartesianImpedanceControl::ImpedanceControlLimit limitParam;
    JointVector jointValues{};  // carried along, read by no step
    CartesianImpedanceControl_old::ImpedanceControlDefaultParam defaultParam;
    using Pose = std::array<double, v::common::kCartesianAxes>;
    Pose toolFrame{};      // TCP on the flange
    Pose userFrame{};      // its axes are the Cartesian directions
    Pose baseFrame{};      // robot base
    Pose referencePose{};  // flange in the base frame; the first step replaces it
    JointVector jointPositions{};  // rad, where the gains are derived
};
class JointTorqueLimitInterface;
struct JointRange;
class RobotModel;
class RobotState;

class ArmMotionController : public MotionController, public BrakeTestMotionControl {
public:
    static constexpr std::size_t kJointSlots = v::common::kJointSlots;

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
    static constexpr std::uint8_t kCyclicVelocity = 9;
    static constexpr std::uint8_t kCyclicTorque = 10;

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
    // The torque hand-guiding laws (mode 3, mode 4 on torque drives) brake
    // a joint that a push drives towards its kept speed: beyond this share
    // of the speed it may have (see speedBrake) the law's torque gives way
    // to the whole torque limit against the motion.
    static constexpr double kSpeedBrakeShare = 0.8;
    // Past a bound a speed of this share of the kept speed, either way,
    // draws the whole torque limit against it.
    static constexpr double kBoundBrakeShare = 0.5;
    static constexpr double kTeachTemperature = 50.0;      // degree C at scale 0
    static constexpr double kTeachTemperatureSpan = 25.0;  // degree C less at scale 1

    // Cartesian impedance hand guiding: the joint filters' cut-off, the
    // cycles a change of main axes blends over, the largest change of a
    // velocity command per cycle, and the drive word of a joint under
    // position feedback.
    static constexpr double kImpedanceFilterBand = 5.0;  // Hz
    static constexpr std::int32_t kMainAxisBlendCycles = 14;
    static constexpr double kVelocityStepLimit = 0.1;    // rad/s per cycle
    static constexpr double kFeedbackWord = 100.0;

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
    // Keeps the Cartesian hand-guiding record for the next mode-4 start.
    // Called from the task's thread; the record is handed to the arm cycle
    // whole and takes effect at the start of its next execute (there the
    // gains of both impedance controllers are derived and the first cycle
    // is armed).
    void setImpedanceControlParam(const ImpedanceControlParam& p);
    // The task's setting completed with the robot's impedance defaults
    // (motion parameters "impedance_control_para" and
    // "impedance_control_para_old"), handed on as above. Joint torque
    // limits 1 to 6 become the zone push gains, 7 to 10 the first carried
    // joint values (the rest 0).
    bool setCartesianHandTeach(const CartesianHandTeachSetting& setting) override;
    // The record setCartesianHandTeach hands on.
    static ImpedanceControlParam impedanceRecord(const CartesianHandTeachSetting& setting, const RobotModel* model);
    std::uint8_t nearSingularity(double scale) const override { return checkSingularity(scale); }
    // One step of Cartesian impedance hand guiding on velocity-mode drives.
    // A singular pose, no usable main-axis set or a failed inverse
    // kinematics stops the torque modes for this cycle and raises "Handing
    // move error"; the mode stays 4.
    void impedanceMode();
    // The same on torque-mode drives. An oscillation the legacy
    // controller calls unstable raises "Handing move error" (stop event)
    // and leaves the torque commands as they were.
    void impedanceMode_old();
    // Joint i's torque command of a torque hand-guiding law, braked. A
    // torque drive follows its torque, not a speed: a push the law gives
    // way to accelerates the joint with nothing to hold it (at teach scale
    // 1, or with no damping set, the law adds none). With v the measured
    // speed and x the position (rad/s, rad), k the kept speed
    // (RobotModel::keptJointSpeed) and a the speed it may have towards the
    // bound of `range` (the position limits in force,
    // JointRange::limitsInForce) it moves to, a = min(k, sqrt(2 A d)) with
    // d the way left and A the acceleration limit (not counted where it is
    // 0), the share
    //   r = clamp((|v| - kSpeedBrakeShare a) / ((1 - kSpeedBrakeShare) k), 0, 1)
    // blends `torque` (held to [-L, L], L the torque limit) into the limit
    // against the motion: (1 - r) torque - r sign(v) L.
    // So the joint is braked by its whole torque from the kept speed on and
    // slows down on its way to a bound; a joint whose speed limit the model
    // leaves at 0 is not braked. Past a bound by e, with w = k 4 ms (one
    // cycle's travel at the kept speed), p = min(e / w, 1) and
    // b = clamp(v / (kBoundBrakeShare k), -1, 1), the command is
    //   (1 - p) ((1 - |b|) torque - b L) + p L back into the range:
    // a steady push below L comes to rest between the bound and w past it,
    // braked either way. Without a speed limit it is L back in, whatever
    // the joint does.
    double speedBrake(std::size_t i, const JointRange& range, double x, double v, double torque) const;
    // The bound of the velocity command of a joint in that mode: a quarter
    // of the joint's configured speed limit (rad/s).
    double legacySpeedBound(std::size_t joint) const;
    // The Cartesian teach scale c(k) of direction k:
    // (cartesian_teach_scale + cartesian_teach_scale_advanced[k]) / 100 x
    // 0.5, the percentage held to [0, 100].
    static double cartesianTeachScale(std::size_t direction);
    // The record in force and the hand-guiding state, for the tests.
    const ImpedanceControlParam& impedanceControlParam() const { return impedanceParam; }
    const CartesianImpedanceControl_old& legacyImpedance() const { return *impedanceControlOld; }
    std::int32_t mainAxisBlendCycle() const { return mainAxisBlend; }
    // The joint target of the last Cartesian hand-guiding step (rad).
    const std::array<double, v::common::kArmJoints>& impedanceJointTarget() const { return previousTarget; }
    const bool (&mainAxesInForce() const)[v::common::kArmJoints] { return currentMainAxes; }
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
    struct ImpedanceSlot;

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
    void handTeachJoint(std::size_t i, const JointRange& range);
    void zeroForceJoint(std::size_t i);
    // Commanded flange pose and velocity from the commanded joints; no
    // commanded acceleration.
    void writeCartesianCommand();
    // Takes a handed-over hand-guiding record: gains of both impedance
    // controllers, first cycle armed.
    void takeImpedanceParam();
    void applyImpedanceParam(const ImpedanceControlParam& p);
    // Main-axis selection and its blend counter; false after a failure.
    bool selectMainAxes(const v::mbl::Matrix6& J1, const v::mbl::Matrix6& J2, int freeCount);
    // The joint target (rad) of this cycle's held-direction pose; false
    // when the inverse kinematics fails.
    bool impedanceTarget(const v::mbl::Vector6& qf, const v::mbl::Vector6& userInBase,
                         const bool (&freeMask)[v::common::kCartesianAxes], v::mbl::Vector6& qt);
    // The speed ratio r of the measured motion against the joint and
    // Cartesian bounds.
    double speedRatio(const v::mbl::Matrix6& J1, const v::mbl::Vector6& qd) const;
    // Joint i's drive settings of this cycle; returns its velocity command
    // (rad/s) before the joints' limits hold it.
    double impedanceJoint(std::size_t i, double target, double qfDeg, double qdfDeg, double ratio);
    void failImpedance(const char* detail, std::int32_t event);
    // The per-joint part of the legacy step: drive settings, commands and
    // the joint term (walls, limit brake, teach damping) in N m.
    double legacyJointTerm(std::size_t i, const JointRange& range, v::mbl::Vector6& qf, v::mbl::Vector6& qdf);
    void setDriveModes(std::uint8_t mode);

    RobotModel* robotModel;
    RobotState* robotState;
    std::unique_ptr<v::kdl::Solver6> solver;
    std::unique_ptr<v::kdl::ChainDySolver> dynamicsSolver;
    // Position control's model torques: at rest their inputs repeat.
    std::unique_ptr<v::kdl::LinkDynamicsRepeat> positionDynamics;
    std::unique_ptr<JointTorqueLimitInterface> torqueLimit;
    std::unique_ptr<AdaptiveAdmittanceControl> admittance;
    std::unique_ptr<Filters> filters;
    std::unique_ptr<CartesianImpedanceControl> impedanceControl;
    std::unique_ptr<CartesianImpedanceControl_old> impedanceControlOld;
    std::unique_ptr<ImpedanceSlot> impedanceSlot;
    ImpedanceControlParam impedanceParam{};
    // Cartesian hand guiding: joint target of the previous cycle (rad), the
    // first cycle after new parameters, the main-axis sets in force and
    // chosen last, the velocity commands before and after the rate limit
    // (rad/s), and the blend cycle (0, or 1 to 14 while a new set blends in).
    std::array<double, v::common::kArmJoints> previousTarget{};
    bool firstImpedanceCycle = true;
    bool currentMainAxes[v::common::kArmJoints] = {};
    bool selectedMainAxes[v::common::kArmJoints] = {};
    std::array<double, v::common::kArmJoints> lastVelocity{};
    std::array<double, v::common::kArmJoints> lastLimitedVelocity{};
    std::int32_t mainAxisBlend = 0;
    JointMotionLimit jointLimit;
    std::array<double, kJointSlots> stopIntegral{};       // deg
    std::array<double, kJointSlots> zeroForceIntegral{};  // deg
    std::array<bool, kJointSlots> jointReleased{};
    std::atomic<std::uint32_t> brakeTestAxis{0};
    std::atomic<bool> initPending{false};
};

}  // namespace rc::control
