#include "control/motion/ArmMotionController.h"

#include <algorithm>
#include <cmath>

#include "busdevice/control/AxisControl.h"
#include "busdevice/control/BusControl.h"
#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/AdaptiveAdmittanceControl.h"
#include "control/motion/JointTorqueLimitInterface.h"
#include "control/motion/MoveControlNew.h"
#include "kdl/ChainDySolver.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "mbl/Filter.h"

namespace rc::control {

namespace {

constexpr int kArmAxes = 6;  // the solver's joints and the hand-guiding law's
constexpr int kPositionAxes = 3;
constexpr double kMmToMetre = 0.001;
constexpr double kPercent = 100.0;
constexpr double kTeachScaleShare = 0.5;
constexpr int kStreamControl = 1;  // s_robot_control_mode: a stream or servo move drives the arm

// Gains of the drive control record (0-based).
constexpr std::size_t kDampGain = 0;
constexpr std::size_t kSpringGain = 1;
constexpr std::size_t kThirdGain = 2;

v::busdevice::AxisControl* armAxis(std::size_t joint) {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    if (bus == nullptr || joint >= bus->axis_controls.size()) return nullptr;
    return bus->axis_controls[joint];
}

// x bounded to [lower, upper]; an empty interval (lower above upper, from a
// negative setting) gives lower rather than undefined behaviour.
double bound(double x, double lower, double upper) { return std::max(lower, std::min(x, upper)); }

}  // namespace

// One filter per joint and signal, built with the controller.
struct ArmMotionController::Filters {
    Filters() {
        for (std::size_t j = 0; j < kJointSlots; ++j) {
            position[j] = std::make_unique<v::mbl::Filter>(kCycle);
            velocity[j] = std::make_unique<v::mbl::Filter>(kCycle);
            torque[j] = std::make_unique<v::mbl::Filter>(kCycle);
        }
    }
    std::array<std::unique_ptr<v::mbl::Filter>, kJointSlots> position;  // deg
    std::array<std::unique_ptr<v::mbl::Filter>, kJointSlots> velocity;  // deg/s
    std::array<std::unique_ptr<v::mbl::Filter>, kJointSlots> torque;    // N m
};

ArmMotionController::ArmMotionController(RobotModel* model, RobotState* state)
    : robotModel(model),
      robotState(state),
      torqueLimit(std::make_unique<JointTorqueLimitInterface>(model, state)),
      admittance(std::make_unique<AdaptiveAdmittanceControl>(kCycle)),
      filters(std::make_unique<Filters>()) {
    if (robotModel != nullptr && robotModel->chain != nullptr) {
        solver = std::make_unique<v::kdl::Solver6>(*robotModel->chain, kCycle);
        dynamicsSolver = std::make_unique<v::kdl::ChainDySolver>(*robotModel->chain, kCycle);
    }
    requestedMode.store(kPositionControlMode);
    activeMode.store(kPositionControlMode);
}

ArmMotionController::~ArmMotionController() = default;

bool ArmMotionController::served(std::int32_t mode) {
    switch (mode) {
        case kPositionControlMode:
        case kModelTorqueMode:
        case kDualEncoderTorqueMode:
        case kJointHandTeachMode:
        case kZeroForceMode:
        case kBrakeTestControlMode:
            return true;
        default:
            return false;
    }
}

double ArmMotionController::teachScale(std::size_t joint) {
    const HandTeachParam& teach = GlobalValue::s_handteach_param;
    const double advanced = joint < teach.joint_teach_scale_advanced.size()
                                ? static_cast<double>(teach.joint_teach_scale_advanced[joint])
                                : 0.0;
    return (static_cast<double>(teach.joint_teach_scale) + advanced) / kPercent * kTeachScaleShare;
}

std::size_t ArmMotionController::servedJoints() const {
    const int configured = GlobalValue::s_joint_count.load(std::memory_order_relaxed);
    if (configured <= 0) return 0;
    return std::min(static_cast<std::size_t>(configured), kJointSlots);
}

void ArmMotionController::setTargetBrakeTestAxis(int axis) {
    // A joint outside the slots is kept as "none": execute then puts no
    // joint under torque control.
    brakeTestAxis.store(axis < 0 ? static_cast<std::uint32_t>(kJointSlots) : static_cast<std::uint32_t>(axis),
                        std::memory_order_relaxed);
}

void ArmMotionController::init() {
    requestedMode.store(kPositionControlMode);
    activeMode.store(kPositionControlMode);
    initPending.store(true, std::memory_order_release);
}

void ArmMotionController::initCycle() {
    requestedMode.store(kPositionControlMode);
    activeMode.store(kPositionControlMode);
    initPending.store(false, std::memory_order_relaxed);
    resetWorkingState();
}

void ArmMotionController::resetWorkingState() {
    if (robotState != nullptr) robotState->commandTorque = robotState->jointTorque;
    stopIntegral.fill(0.0);
    zeroForceIntegral.fill(0.0);
    jointReleased.fill(false);
    for (std::size_t j = 0; j < kJointSlots; ++j) {
        filters->position[j]->init(0.0);
        filters->velocity[j]->init(0.0);
        filters->torque[j]->init(0.0);
    }
}

void ArmMotionController::execute() {
    if (robotState == nullptr || robotModel == nullptr) return;
    if (initPending.exchange(false, std::memory_order_acq_rel)) resetWorkingState();
    const std::int32_t active = activeMode.load(std::memory_order_acquire);
    const std::int32_t requested = requestedMode.load(std::memory_order_acquire);
    if (active != kJointHandTeachMode && active != kCartesianImpedanceMode) primeFilters();
    if (active != kZeroForceMode) {
        zeroForceIntegral.fill(0.0);
        jointReleased.fill(false);
    }
    // Only the served modes are ever made active, so anything else here
    // has nothing to run.
    if (!served(active)) return;

    if (active == kPositionControlMode) {
        positionControl();
        // The new mode runs from the next cycle; position control has run in
        // this one.
        if (requested != kPositionControlMode && served(requested)) activeMode.store(requested);
        return;
    }
    if (requested == kPositionControlMode) {
        if (stopTorqueControl()) activeMode.store(kPositionControlMode);
        return;
    }
    if (requested != active && served(requested)) {
        // A change between two torque modes takes effect in the next cycle,
        // without a stop; this cycle's commands stay as the last one left
        // them.
        activeMode.store(requested);
        return;
    }
    // A request for a mode not served here leaves the present one running.
    runMode(active);
}

void ArmMotionController::runMode(std::int32_t mode) {
    switch (mode) {
        case kModelTorqueMode:
            torqueFromModel(robotState->dynamicTorque);
            break;
        case kDualEncoderTorqueMode:
            torqueFromModel(robotState->observedTorque);
            break;
        case kJointHandTeachMode:
            resetSideControllers();
            handTeachMode();
            break;
        case kZeroForceMode:
            zeroForceMode();
            resetSideControllers();
            break;
        case kBrakeTestControlMode:
            resetSideControllers();
            brakeTest();
            break;
        default:
            break;
    }
}

void ArmMotionController::resetSideControllers() {
    torqueLimit->init();
    admittance->init();
}

void ArmMotionController::setDriveModes(std::uint8_t mode) {
    const std::size_t joints = servedJoints();
    for (std::size_t j = 0; j < joints; ++j) robotState->motionModeCommand[j] = mode;
}

void ArmMotionController::positionControl() {
    // The set-points reach the drives with the offsets of the tracking and
    // force controllers; the drives get the torque that motion takes as its
    // feed-forward.
    RobotState& s = *robotState;
    v::kdl::Vector10 q, qd, qdd;
    for (std::size_t j = 0; j < kJointSlots; ++j) {
        const int k = static_cast<int>(j);
        q[k] = s.commandPosition[j] + s.offsetPosition[j];
        qd[k] = s.commandVelocity[j] + s.offsetVelocity[j];
        qdd[k] = s.commandAcceleration[j] + s.offsetAcceleration[j];
    }
    if (dynamicsSolver) {
        v::kdl::Vector3 gravity;
        if (const auto frames = robotModel->coordinate.read()) {
            for (int i = 0; i < 3; ++i) gravity[i] = frames->gravity[static_cast<std::size_t>(i)];
        }
        const v::kdl::Vector10 noLoad;
        v::kdl::Vector10 tau;
        v::kdl::Vector6 endWrench, baseWrench;
        dynamicsSolver->LinkDynamics(q, qd, qdd, gravity, noLoad, tau, endWrench, baseWrench);
        for (std::size_t j = 0; j < kJointSlots; ++j) {
            if (!streamedTorque(j)) s.commandTorque[j] = tau[static_cast<int>(j)];
        }
    }
    for (std::size_t j = 0; j < kJointSlots; ++j) {
        const int k = static_cast<int>(j);
        s.feedForwardPosition[j] = q[k];
        s.feedForwardVelocity[j] = qd[k];
        s.feedForwardAcceleration[j] = qdd[k];
    }
    torqueLimit->execute();
    admittance->init();
    const std::size_t joints = servedJoints();
    for (std::size_t j = 0; j < joints; ++j) {
        if (!streamedTorque(j)) s.motionModeCommand[j] = kCyclicPosition;
    }
}

bool ArmMotionController::streamedTorque(std::size_t joint) const {
    // A real-time stream in its joint-torque mode has just written this
    // tick's torque and put the drive in torque mode; position control must
    // not take either back before the bus output sends them.
    return GlobalValue::s_robot_control_mode.load(std::memory_order_relaxed) == kStreamControl &&
           robotState->motionModeCommand[joint] == kCyclicTorque;
}

void ArmMotionController::torqueFromModel(const JointVector& torque) {
    robotState->commandTorque = torque;
    resetSideControllers();
    setDriveModes(kCyclicTorque);
}

void ArmMotionController::brakeTest() {
    setDriveModes(kCyclicPosition);
    const std::uint32_t axis = brakeTestAxis.load(std::memory_order_relaxed);
    if (axis < servedJoints()) robotState->motionModeCommand[axis] = kCyclicTorque;
}

void ArmMotionController::primeFilters() {
    const RobotState& s = *robotState;
    for (std::size_t j = 0; j < servedJoints(); ++j) {
        filters->position[j]->init(v::mbl::rad2deg * s.auxPosition[j]);
        filters->velocity[j]->init(v::mbl::rad2deg * s.auxVelocity[j]);
        filters->torque[j]->init(s.jointTorque[j]);
    }
}

bool ArmMotionController::stopTorqueControl() {
    RobotState& s = *robotState;
    const std::size_t joints = servedJoints();
    bool moving = false;
    for (std::size_t i = 0; i < joints; ++i) {
        const double v = v::mbl::rad2deg * s.jointVelocity[i];
        if (std::fabs(v) > kRestSpeed) moving = true;
        // A joint the mode left in position control (the brake test's other
        // joints) stays there: its torque command is no one's, and a drive
        // switched to torque on it would let the joint drop.
        if (s.motionModeCommand[i] != kCyclicTorque) continue;
        const double rated = robotModel->joints[i].ratedTorque;
        const double limit = std::fabs(robotModel->joints[i].maxTorque);
        if (v::busdevice::AxisControl* axis = armAxis(i)) axis->setDigitalOutputs(0);
        v::busdevice::NCAxis::CtrlParam& control = robotModel->jointControl[i];
        control.mode = kStopControlType;
        control.gain[kDampGain] = rated * kStopDampShare;
        control.gain[kSpringGain] = rated * kStopSpringShare;

        s.commandVelocity[i] = s.feedForwardVelocity[i] = 0.0;
        s.commandAcceleration[i] = s.feedForwardAcceleration[i] = 0.0;
        s.commandPosition[i] = s.feedForwardPosition[i] = s.jointPosition[i];

        if (std::fabs(v) > kRestSpeed) {
            stopIntegral[i] += kCycle * (-v);
            const double tau =
                s.dynamicTorque[i] + (-v) * rated * kStopDampShare + stopIntegral[i] * rated * kStopSpringShare;
            s.commandTorque[i] = std::clamp(tau, -limit, limit);
        }
        // At rest the joint keeps the torque it was last given.
    }
    writeCartesianCommand();
    if (moving) return false;
    if (MoveControlNew* move = GlobalValue::s_move_control.load(std::memory_order_acquire)) (void)move->config();
    stopIntegral.fill(0.0);
    return true;
}

void ArmMotionController::zeroForceMode() {
    for (std::size_t i = 0; i < servedJoints(); ++i) zeroForceJoint(i);
    writeCartesianCommand();
}

void ArmMotionController::zeroForceJoint(std::size_t i) {
    RobotState& s = *robotState;
    const double rated = robotModel->joints[i].ratedTorque;
    const double limit = std::fabs(robotModel->joints[i].maxTorque);
    s.motionModeCommand[i] = kCyclicTorque;
    v::busdevice::NCAxis::CtrlParam& control = robotModel->jointControl[i];
    control.mode = kZeroForceControlType;
    control.gain[kDampGain] = control.gain[kSpringGain] = control.gain[kThirdGain] = 0.0;

    const double positionDeg = v::mbl::rad2deg * s.jointPosition[i];
    s.commandPosition[i] = s.feedForwardPosition[i] = v::mbl::deg2rad * positionDeg;
    s.commandVelocity[i] = s.feedForwardVelocity[i] = 0.0;
    s.commandAcceleration[i] = s.feedForwardAcceleration[i] = 0.0;

    const double recoveryDeg = v::mbl::rad2deg * GlobalValue::s_move_recovery_pos[i];
    if (!jointReleased[i] && std::fabs(positionDeg - recoveryDeg) > kReleaseAngle) {
        // The spring anchors where the joint was let go, not where the
        // motion would resume.
        jointReleased[i] = true;
        zeroForceIntegral[i] = 0.0;
    }
    double spring = 0.0;
    if (jointReleased[i]) {
        spring = rated * kZeroForceSpringShare;
    } else {
        zeroForceIntegral[i] = 0.0;
    }
    const double v = v::mbl::rad2deg * s.jointVelocity[i];
    zeroForceIntegral[i] += kCycle * (-v);
    const double tau = s.dynamicTorque[i] + (-v) * rated * kStopDampShare + zeroForceIntegral[i] * spring;
    s.commandTorque[i] = std::clamp(tau, -limit, limit);
}

void ArmMotionController::handTeachMode() {
    setDriveModes(kCyclicTorque);
    const std::size_t joints = std::min(servedJoints(), static_cast<std::size_t>(kArmAxes));
    for (std::size_t i = 0; i < joints; ++i) handTeachJoint(i);
    writeCartesianCommand();
}

void ArmMotionController::handTeachJoint(std::size_t i) {
    RobotState& s = *robotState;
    const HandteachControlParam& p = handteachParam;
    const double P = v::mbl::rad2deg * s.auxPosition[i];
    const double W = v::mbl::rad2deg * s.auxVelocity[i];
    const double margin = v::mbl::rad2deg * robotModel->jointLimitMargin;
    const double upperWall = v::mbl::rad2deg * robotModel->jointPosMax[i] - margin;
    const double lowerWall = v::mbl::rad2deg * robotModel->jointPosMin[i] + margin;
    const double T = robotModel->joints[i].ratedTorque;
    const double limit = std::fabs(robotModel->joints[i].maxTorque);
    const double scale = teachScale(i);

    bool atWall = false;
    double wallTorque = 0.0;
    if (P > upperWall || P < lowerWall) {
        atWall = true;
        const double e = (P > upperWall ? upperWall : lowerWall) - P;
        wallTorque = e * T * kWallSpringShare + T * kWallDampShare * (-W);
    }
    const double damping = -(1.0 - scale) * (1.0 - scale) * p.joint_damp[i] * T * kHandDampShare * W;
    if (v::busdevice::AxisControl* axis = armAxis(i))
        axis->setManualTemperture(kTeachTemperature - kTeachTemperatureSpan * scale * scale);

    double filteredPosition = 0.0;
    filters->position[i]->secondLowPassFilter(p.joint_vel_filt_band[i], p.joint_vel_filt_damp[i], P,
                                              filteredPosition);
    s.commandPosition[i] = s.feedForwardPosition[i] = v::mbl::deg2rad * filteredPosition;

    double filteredVelocity = 0.0;
    filters->velocity[i]->secondLowPassFilter(p.joint_vel_filt_band[i], p.joint_vel_filt_damp[i], W,
                                              filteredVelocity);
    const double speedBound = scale * p.ff_vel_band[i];
    s.commandVelocity[i] = atWall ? 0.0 : bound(v::mbl::deg2rad * filteredVelocity, -speedBound, speedBound);
    s.feedForwardVelocity[i] = s.commandVelocity[i];
    s.commandAcceleration[i] = s.feedForwardAcceleration[i] = 0.0;

    const double tau = wallTorque + s.dynamicTorque[i] + damping;
    const double measured = s.jointTorque[i];
    // Away from the wall the difference to the measured torque is amplified
    // so that the hand feels less of the drive's own resistance; at the wall
    // only the wall law acts.
    const double x = atWall ? tau : (tau - measured) * std::max(p.anti_ext_coe[i], 1.0) + measured;
    double filteredTorque = 0.0;
    filters->torque[i]->secondLowPassFilter(p.joint_torq_filt_band[i], p.joint_torq_filt_damp[i], x,
                                            filteredTorque);
    s.commandTorque[i] = std::clamp(filteredTorque, -limit, limit);
}

std::uint8_t ArmMotionController::checkSingularity(double scale) const {
    const RobotState& s = *robotState;
    if (std::hypot(s.flangePose[0], s.flangePose[1]) < kShoulderDistance * scale) return kShoulderSingularity;
    if (std::fabs(s.jointPosition[2]) < kElbowAngle * scale) return kElbowSingularity;
    const double wrist = std::fabs(s.jointPosition[4]);
    const double r = wrist - v::mbl::PI * std::trunc(wrist / v::mbl::PI);
    if (r < kWristAngle * scale || r > (v::mbl::PI - kWristAngle) * scale) return kWristSingularity;
    return kNoSingularity;
}

void ArmMotionController::writeCartesianCommand() {
    if (!solver) return;
    RobotState& s = *robotState;
    v::kdl::Vector6 q, qd;
    for (int i = 0; i < kArmAxes; ++i) {
        const auto j = static_cast<std::size_t>(i);
        q[i] = s.commandPosition[j] * v::mbl::rad2deg;
        qd[i] = s.commandVelocity[j] * v::mbl::rad2deg;
    }
    v::kdl::Vector6 pose, vel;
    solver->fk(q, pose);
    solver->fkvelo_Euler(q, qd, vel);
    for (int i = 0; i < kArmAxes; ++i) {
        const auto c = static_cast<std::size_t>(i);
        const double toSi = i < kPositionAxes ? kMmToMetre : v::mbl::deg2rad;
        s.cartCommandPose[c] = pose[i] * toSi;
        s.cartCommandVelocity[c] = vel[i] * toSi;
    }
    s.cartCommandAcceleration.fill(0.0);
}

}  // namespace rc::control
