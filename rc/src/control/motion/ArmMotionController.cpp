#include "control/motion/ArmMotionController.h"

#include <algorithm>
#include <cmath>

#include "busdevice/control/AxisControl.h"
#include "busdevice/control/BusControl.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/model/JointRange.h"
#include "control/model/RobotModel.h"
#include "control/model/ForceSensor.h"
#include "control/model/RobotState.h"
#include "control/motion/AdaptiveAdmittanceControl.h"
#include "control/motion/JointTorqueLimitInterface.h"
#include "control/motion/MoveControlNew.h"
#include "kdl/ChainDySolver.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "mbl/Filter.h"
#include "mbl/Frame.h"
#include "rtt/Port.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "common/CyclePeriods.h"

namespace rc::control {

namespace {

constexpr int kArmAxes = v::common::kArmJoints;  // the solver's joints and the hand-guiding law's
using v::common::kArmCycle;
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;
using v::mbl::mm2m;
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

// Cartesian hand guiding's error record.
constexpr std::uint32_t kHandGuidingCategory = 3;
constexpr std::uint32_t kHandGuidingNumber = 7;
constexpr const char* kHandGuidingTitle = "Handing move error";
constexpr const char* kSingularDetail = "Force control encountered singularity";
constexpr const char* kMainAxisDetail = "Force control ik main axis error";
constexpr const char* kIkDetail = "Force control ik error";
constexpr const char* kUnstableDetail = "Cart hand teach unstable";
// The legacy step: a 10 degree wall zone inside each joint limit with its
// spring and damping shares of the rated torque (per deg, per deg/s), the
// teach damping's share (per deg/s), the steepness of the limit brake
// (-tanh(5 W) T), the share of the joint speed limit the velocity command
// may reach, and the share of the Cartesian speed limit above which the
// over-speed damping acts.
constexpr double kLegacyWallZone = 10.0;  // deg
constexpr double kLegacyWallSpringShare = 1.0 / 50.0;
constexpr double kLegacyWallDampShare = 1.0 / 100.0;
constexpr double kLegacyTeachDampShare = 1.0 / 100.0;
constexpr double kLimitBrakeSteepness = 10.0;  // per deg/s, of 2 / (exp(-k W) + 1) - 1
constexpr double kLegacySpeedShare = 0.25;
constexpr double kOverSpeedShare = 0.5;
constexpr double kStabilityBand = 5.0;  // Hz
// Below this a rotation counts as none, and an axis is not normalised.
constexpr double kNullRotation = 1e-10;
constexpr double kMinCartesianScale = 0.1;
constexpr double kBlendFeedbackShare = 0.1;  // of the velocity command a blending joint keeps or loses
constexpr std::uint32_t kDriveWordMask = 0xFFFF;

const char* translated(const char* text) {
    const std::string& t = LanguageTable::find(text);
    return t.empty() ? text : t.c_str();
}

using v::mbl::Frame;
using v::mbl::Vector3;
using v::mbl::Vector6;

Vector6 toVector(const std::array<double, kCartesianAxes>& a) {
    Vector6 v;
    for (int i = 0; i < kCartesianAxes; ++i) v[i] = a[static_cast<std::size_t>(i)];
    return v;
}
// m, rad -> mm, deg and back, as the plain solver calls take them.
Vector6 toMmDeg(const Vector6& si) {
    Vector6 v;
    for (int i = 0; i < kCartesianAxes; ++i) v[i] = si[i] * (i < kTranslationAxes ? 1000.0 : v::mbl::rad2deg);
    return v;
}
Vector6 toSi(const Vector6& mmDeg) {
    Vector6 v;
    for (int i = 0; i < kCartesianAxes; ++i) v[i] = mmDeg[i] * (i < kTranslationAxes ? mm2m : v::mbl::deg2rad);
    return v;
}
Frame frameOf(const Vector6& pose) { return Frame::fromCartVector(pose, v::mbl::XYZ_FIXED); }
Frame compose(const Frame& a, const Frame& b) { return Frame(a.homogeneous * b.homogeneous); }

// Rotation vector (angle times unit axis) of a rotation; zero for none.
Vector3 rotationVector(const v::mbl::Rotation& r) {
    Vector3 axis;
    double angle = 0.0;
    r.toAngleAxis(axis, angle);
    Vector3 out;
    if (std::fabs(angle) < kNullRotation) return out;
    for (int i = 0; i < 3; ++i) out[i] = axis[i] * angle;
    return out;
}
v::mbl::Rotation rotationOf(const Vector3& w) {
    const double n = w.norm();
    Vector3 axis = w;
    if (n > kNullRotation) axis = w * (1.0 / n);
    return v::mbl::Rotation::fromAngleAxis(axis, n);
}

// x bounded to [lower, upper]; an empty interval (lower above upper, from a
// negative setting) gives lower rather than undefined behaviour.
double bound(double x, double lower, double upper) { return std::max(lower, std::min(x, upper)); }

}  // namespace

// One filter per joint and signal, built with the controller.
struct ArmMotionController::Filters {
    Filters() {
        for (std::size_t j = 0; j < kJointSlots; ++j) {
            position[j] = std::make_unique<v::mbl::Filter>(kArmCycle);
            velocity[j] = std::make_unique<v::mbl::Filter>(kArmCycle);
            torque[j] = std::make_unique<v::mbl::Filter>(kArmCycle);
        }
    }
    std::array<std::unique_ptr<v::mbl::Filter>, kJointSlots> position;  // deg
    std::array<std::unique_ptr<v::mbl::Filter>, kJointSlots> velocity;  // deg/s
    std::array<std::unique_ptr<v::mbl::Filter>, kJointSlots> torque;    // N m
};

// The hand-guiding record on its way from the task's thread to the arm
// cycle: the newest record wins, neither side waits.
struct ArmMotionController::ImpedanceSlot {
    RTT::internal::LatestValue<ImpedanceControlParam> pending;
    ImpedanceControlParam scratch{};  // the arm cycle's copy, read into in place
};

ArmMotionController::ArmMotionController(RobotModel* model, RobotState* state)
    : robotModel(model),
      robotState(state),
      torqueLimit(std::make_unique<JointTorqueLimitInterface>(model, state)),
      admittance(std::make_unique<AdaptiveAdmittanceControl>(kArmCycle)),
      filters(std::make_unique<Filters>()),
      impedanceControl(std::make_unique<CartesianImpedanceControl>(kArmCycle)),
      impedanceControlOld(std::make_unique<CartesianImpedanceControl_old>(kArmCycle)),
      impedanceSlot(std::make_unique<ImpedanceSlot>()) {
    if (robotModel != nullptr && robotModel->chain != nullptr) {
        solver = std::make_unique<v::kdl::Solver6>(*robotModel->chain, kArmCycle);
        dynamicsSolver = std::make_unique<v::kdl::ChainDySolver>(*robotModel->chain, kArmCycle);
        positionDynamics = std::make_unique<v::kdl::LinkDynamicsRepeat>();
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
        case kCartesianImpedanceMode:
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
    takeImpedanceParam();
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
        if (requested != kPositionControlMode && served(requested)) {
            // Every start of Cartesian guiding holds the pose it starts at,
            // also without new parameters since the last one.
            if (requested == kCartesianImpedanceMode) {
                firstImpedanceCycle = true;
                mainAxisBlend = 0;
            }
            activeMode.store(requested);
        }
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
        if (requested == kCartesianImpedanceMode) firstImpedanceCycle = true;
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
        case kCartesianImpedanceMode:
            resetSideControllers();
            if (GlobalValue::s_robot_servo_CSP_control.load(std::memory_order_relaxed)) {
                impedanceMode();
            } else {
                impedanceMode_old();
            }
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
        positionDynamics->LinkDynamics(*dynamicsSolver, q, qd, qdd, gravity, noLoad, tau, endWrench, baseWrench);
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
        // A joint Cartesian hand guiding left in velocity mode is braked by
        // its drive's own velocity loop: a zero velocity command, and the
        // position it is at.
        if (s.motionModeCommand[i] == kCyclicVelocity) {
            s.commandVelocity[i] = s.feedForwardVelocity[i] = 0.0;
            s.commandAcceleration[i] = s.feedForwardAcceleration[i] = 0.0;
            s.commandPosition[i] = s.feedForwardPosition[i] = s.jointPosition[i];
            continue;
        }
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
            stopIntegral[i] += kArmCycle * (-v);
            const double tau =
                s.dynamicTorque[i] + (-v) * rated * kStopDampShare + stopIntegral[i] * rated * kStopSpringShare;
            s.commandTorque[i] = std::clamp(tau, -limit, limit);
        }
        // At rest the joint keeps the torque it was last given.
    }
    writeCartesianCommand();
    if (moving) return false;
    // The planner re-bases on these commands on the slow cycle's thread,
    // whose planning step may be running now; the hand-over keeps them
    // until it has.
    if (MoveControlNew* move = GlobalValue::s_move_control.load(std::memory_order_acquire)) move->requestConfig();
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
    zeroForceIntegral[i] += kArmCycle * (-v);
    const double tau = s.dynamicTorque[i] + (-v) * rated * kStopDampShare + zeroForceIntegral[i] * spring;
    s.commandTorque[i] = std::clamp(tau, -limit, limit);
}

void ArmMotionController::handTeachMode() {
    setDriveModes(kCyclicTorque);
    const std::size_t joints = std::min(servedJoints(), static_cast<std::size_t>(kArmAxes));
    const JointRange range = JointRange::limitsInForce(*robotModel);
    for (std::size_t i = 0; i < joints; ++i) handTeachJoint(i, range);
    writeCartesianCommand();
}

double ArmMotionController::speedBrake(std::size_t i, const JointRange& range, double x, double v,
                                       double torque) const {
    const double limit = std::fabs(robotModel->joints[i].maxTorque);
    const double held = std::clamp(torque, -limit, limit);
    const double kept = robotModel->keptJointSpeed(i);
    const bool speedKept = robotModel->jointSpeedLimit[i] > 0.0 && kept > 0.0;
    const double past = x > range.high[i] ? x - range.high[i] : (x < range.low[i] ? range.low[i] - x : 0.0);
    if (past > 0.0) {
        // The push-back grows with the way past the bound, so that a steady
        // push comes to rest where the two balance, within one cycle's
        // travel, instead of the joint being thrown back in and pushed out
        // again cycle after cycle; it is not let go while the joint turns
        // back (that lets a push above half the limit creep on). Motion
        // either way is braked, so the joint does not ring about the
        // balance.
        const double back = x > range.high[i] ? -limit : limit;
        if (!speedKept) return back;
        const double share = std::min(past / (kept * kArmCycle), 1.0);
        const double r = std::clamp(v / (kBoundBrakeShare * kept), -1.0, 1.0);
        const double braked = (1.0 - std::fabs(r)) * held - r * limit;
        return std::clamp((1.0 - share) * braked + share * back, -limit, limit);
    }
    if (!speedKept || v == 0.0) return held;
    const double way = v > 0.0 ? range.high[i] - x : x - range.low[i];
    double allowed = kept;
    const double acc = robotModel->jointAccLimit[i];
    if (acc > 0.0) allowed = std::min(allowed, std::sqrt(2.0 * acc * way));
    const double r = std::clamp((std::fabs(v) - kSpeedBrakeShare * allowed) / ((1.0 - kSpeedBrakeShare) * kept), 0.0,
                                1.0);
    if (!(r > 0.0)) return held;
    const double against = v > 0.0 ? -limit : limit;
    return std::clamp((1.0 - r) * held + r * against, -limit, limit);
}

void ArmMotionController::handTeachJoint(std::size_t i, const JointRange& range) {
    RobotState& s = *robotState;
    const HandteachControlParam& p = handteachParam;
    const double P = v::mbl::rad2deg * s.auxPosition[i];
    const double W = v::mbl::rad2deg * s.auxVelocity[i];
    const double margin = v::mbl::rad2deg * robotModel->jointLimitMargin;
    const double upperWall = v::mbl::rad2deg * range.high[i] - margin;
    const double lowerWall = v::mbl::rad2deg * range.low[i] + margin;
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
    // The brake acts past the filter: a torque filter slow enough for the
    // hand would come late for a joint that has already run away.
    s.commandTorque[i] =
        speedBrake(i, range, s.auxPosition[i], s.auxVelocity[i], std::clamp(filteredTorque, -limit, limit));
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
    for (int i = 0; i < kCartesianAxes; ++i) {
        const auto c = static_cast<std::size_t>(i);
        const double toSi = i < kTranslationAxes ? mm2m : v::mbl::deg2rad;
        s.cartCommandPose[c] = pose[i] * toSi;
        s.cartCommandVelocity[c] = vel[i] * toSi;
    }
    s.cartCommandAcceleration.fill(0.0);
}

double ArmMotionController::cartesianTeachScale(std::size_t direction) {
    const HandTeachParam& teach = GlobalValue::s_handteach_param;
    const std::int64_t advanced = direction < teach.cartesian_teach_scale_advanced.size()
                                      ? teach.cartesian_teach_scale_advanced[direction]
                                      : 0;
    // A negative sum would wrap as an unsigned percentage into a scale of
    // millions (and a damping far below zero); above 100 % the damping of
    // a free direction would turn negative.
    const std::int64_t percent = std::clamp<std::int64_t>(teach.cartesian_teach_scale + advanced, 0, 100);
    return static_cast<double>(percent) / kPercent * kTeachScaleShare;
}

void ArmMotionController::setImpedanceControlParam(const ImpedanceControlParam& p) {
    impedanceSlot->pending.write(p);
}

ImpedanceControlParam ArmMotionController::impedanceRecord(const CartesianHandTeachSetting& setting,
                                                           const RobotModel* model) {
    ImpedanceControlParam p;
    if (model != nullptr) {
        const RobotMotionPara::ImpedanceControlPara& c = model->motionPara.impedance_control_para;
        CartesianImpedanceControl::ImpedanceControlParam& d = p.controlParam;
        d.cartDd = toVector(c.cart_Dd);
        d.jKd = toVector(c.j_Kd);
        d.maxCartVel = toVector(c.max_cart_vel);
        d.maxJointVel = toVector(c.max_joint_vel);
        d.perKd = toVector(c.per_kd);
        d.ffVelBand = toVector(c.ff_vel_band);
        d.indexCoe = toVector(c.index_coe);
        const RobotMotionPara::ImpedanceControlParaOld& o = model->motionPara.impedance_control_para_old;
        CartesianImpedanceControl_old::ImpedanceControlDefaultParam& e = p.defaultParam;
        e.margin = toVector(o.margin);
        e.la = toVector(o.la);
        e.frequencyMargin = toVector(o.frequency_margin);
        e.stabilityLim = toVector(o.stability_lim);
        e.freeDamp = toVector(o.free_damp);
        e.stiffKi = toVector(o.stiff_ki);
    }
    CartesianImpedanceControl::ImpedanceControlLimit& l = p.limitParam;
    l.shoulderRadius = setting.shoulderRadius;
    l.elbowRange = setting.elbowRange;
    l.wristRange = setting.wristRange;
    l.shoulderGain = setting.shoulderGain;
    l.freeDirection = setting.freeDirection;
    constexpr std::size_t kGains = std::tuple_size<decltype(l.jointAvoidGain)>::value;
    for (std::size_t j = 0; j < setting.jointTorqueLimit.size(); ++j) {
        if (j < kGains) l.jointAvoidGain[j] = setting.jointTorqueLimit[j];
        else p.jointValues[j - kGains] = setting.jointTorqueLimit[j];
    }
    p.toolFrame = setting.toolFrame;
    p.userFrame = setting.userFrame;
    p.baseFrame = setting.baseFrame;
    p.referencePose = setting.referencePose;
    p.jointPositions = setting.jointPositions;
    return p;
}

bool ArmMotionController::setCartesianHandTeach(const CartesianHandTeachSetting& setting) {
    setImpedanceControlParam(impedanceRecord(setting, robotModel));
    return true;
}

void ArmMotionController::takeImpedanceParam() {
    ImpedanceControlParam& p = impedanceSlot->scratch;
    if (impedanceSlot->pending.read(p, false) != RTT::NewData) return;
    applyImpedanceParam(p);
}

void ArmMotionController::applyImpedanceParam(const ImpedanceControlParam& p) {
    mainAxisBlend = 0;
    firstImpedanceCycle = true;
    impedanceParam = p;
    impedanceControl->setLimitParam(p.limitParam);
    impedanceControl->setControlParam(p.controlParam);

    CartesianImpedanceControl_old::ImpedanceControlLimit zones;
    zones.shoulderRadius = p.limitParam.shoulderRadius;
    zones.elbowRange = p.limitParam.elbowRange;
    zones.wristRange = p.limitParam.wristRange;
    zones.shoulderGain = p.limitParam.shoulderGain;
    zones.jointAvoidGain = p.limitParam.jointAvoidGain;
    impedanceControlOld->setLimitParam(zones);
    impedanceControlOld->setDefaultParam(p.defaultParam);

    double kTrans = 0.0, kRot = 0.0, dTrans = 0.0, dRot = 0.0;
    if (solver && dynamicsSolver) {
        v::kdl::Vector6 q;
        v::kdl::Vector10 q10;
        for (int i = 0; i < 10; ++i) {
            const double qi = p.jointPositions[static_cast<std::size_t>(i)];
            q10[i] = qi;
            if (i < kArmAxes) q[i] = qi * v::mbl::rad2deg;
        }
        v::mbl::Matrix6 J;
        v::mbl::Matrix10 M;
        solver->jac(q, J);
        dynamicsSolver->getLinkInertiaMat(q10, M);
        Vector3 c;
        for (int i = 0; i < kTranslationAxes; ++i) c[i] = p.toolFrame[static_cast<std::size_t>(i)];
        impedanceControlOld->getKmax(J, M, c, toVector(p.referencePose), kTrans, kRot, dTrans, dRot);
    }
    CartesianImpedanceControl_old::ImpedanceControlParam law;
    for (std::size_t k = 0; k < kCartesianAxes; ++k) {
        const int kk = static_cast<int>(k);
        const bool rotational = k >= kTranslationAxes;
        law.stiffness[k] = rotational ? kRot : kTrans;
        law.integralGain[k] = p.defaultParam.stiffKi[kk];
        law.damping[k] = rotational ? dRot : dTrans;
        law.freeDirection[k] = p.limitParam.freeDirection[k];
        if (p.limitParam.freeDirection[k] == CartesianImpedanceControl::kFreeDirection) {
            // A free direction has no spring and a damping that the teach
            // scale lowers from 10 to 5.5 times free_damp.
            law.stiffness[k] = 0.0;
            law.integralGain[k] = 0.0;
            law.damping[k] = p.defaultParam.freeDamp[kk] * (10.0 - 9.0 * cartesianTeachScale(k));
        }
    }
    impedanceControlOld->setControlParam(law);
}

void ArmMotionController::failImpedance(const char* detail, std::int32_t event) {
    (void)stopTorqueControl();
    // The stop has set the velocity commands to 0: the limits and the law's
    // own step count from there, not from the commands before the stop.
    jointLimit.reset();
    lastVelocity.fill(0.0);
    lastLimitedVelocity.fill(0.0);
    const RCError error(0, kHandGuidingCategory, kHandGuidingNumber, translated(kHandGuidingTitle),
                        translated(detail), static_cast<RCError::RcEvent>(event), true, false, "", 0, false);
    (void)error;
}

bool ArmMotionController::selectMainAxes(const v::mbl::Matrix6& J1, const v::mbl::Matrix6& J2, int freeCount) {
    if (mainAxisBlend > 0 && ++mainAxisBlend > kMainAxisBlendCycles) {
        std::copy(std::begin(selectedMainAxes), std::end(selectedMainAxes), std::begin(currentMainAxes));
        mainAxisBlend = 0;
    }
    if (firstImpedanceCycle || mainAxisBlend == 0) {
        std::fill(std::begin(selectedMainAxes), std::end(selectedMainAxes), false);
        if (!impedanceControl->execute(J1, J2, freeCount, currentMainAxes, firstImpedanceCycle, selectedMainAxes))
            return false;
        if (firstImpedanceCycle)
            std::copy(std::begin(selectedMainAxes), std::end(selectedMainAxes), std::begin(currentMainAxes));
    }
    if (mainAxisBlend == 0 &&
        !std::equal(std::begin(currentMainAxes), std::end(currentMainAxes), std::begin(selectedMainAxes)))
        mainAxisBlend = 1;
    return true;
}

bool ArmMotionController::impedanceTarget(const Vector6& qf, const Vector6& userInBase,
                                          const bool (&freeMask)[kCartesianAxes], Vector6& qt) {
    const ImpedanceControlParam& p = impedanceParam;
    Vector6 flange;
    solver->fk(qf, flange);
    if (firstImpedanceCycle) {
        const Vector6 si = toSi(flange);
        for (std::size_t k = 0; k < kCartesianAxes; ++k) impedanceParam.referencePose[k] = si[static_cast<int>(k)];
    }
    // Reference and present TCP in the user frame.
    Vector6 refPose = toMmDeg(toVector(p.referencePose));
    solver->flangeBaseToUserToolFrame_Euler(refPose);
    Vector6 curPose = flange;
    solver->flangeBaseToUserToolFrame_Euler(curPose);
    const Frame cur = frameOf(toSi(curPose));
    const Frame ref = frameOf(toSi(refPose));

    // The error from the present pose to the held one, in user-frame axes
    // with the free directions taken out.
    const Frame E = compose(cur.Inverse(), ref);
    const v::mbl::Matrix3 Rc = cur.rotation.matrix;
    const v::mbl::Matrix3 RcT = Rc.transpose();
    Vector3 dp = Rc * E.position;
    Vector3 dw = Rc * rotationVector(E.rotation);
    for (int k = 0; k < kTranslationAxes; ++k) {
        if (freeMask[k]) dp[k] = 0.0;
        if (freeMask[kFirstRotationAxis + k]) dw[k] = 0.0;
    }
    const Frame held(rotationOf(RcT * dw), RcT * dp);
    const Vector6 target = toMmDeg(compose(cur, held).toCartVector(v::mbl::XYZ_FIXED));

    const Vector6 tool = toVector(p.toolFrame);
    Vector6 q1;
    if (solver->ik(qf, target, true, userInBase, tool, freeMask, selectedMainAxes, q1) != 0) return false;
    if (mainAxisBlend > 0) {
        Vector6 q2;
        if (solver->ik(qf, target, true, userInBase, tool, freeMask, currentMainAxes, q2) != 0) return false;
        const double b = static_cast<double>(mainAxisBlend) / kMainAxisBlendCycles;
        for (int i = 0; i < kArmAxes; ++i) qt[i] = v::mbl::deg2rad * (q2[i] + (q1[i] - q2[i]) * b);
    } else {
        for (int i = 0; i < kArmAxes; ++i) qt[i] = v::mbl::deg2rad * q1[i];
    }
    return true;
}

double ArmMotionController::speedRatio(const v::mbl::Matrix6& J1, const Vector6& qd) const {
    const CartesianImpedanceControl::ImpedanceControlParam& c = impedanceParam.controlParam;
    double r = 0.0;
    for (int i = 0; i < kArmAxes; ++i) r = std::max(r, std::fabs(qd[i]) / c.maxJointVel[i]);
    const Vector6 v = J1 * qd;
    for (int k = 0; k < kCartesianAxes; ++k) {
        if (impedanceParam.limitParam.freeDirection[static_cast<std::size_t>(k)] !=
            CartesianImpedanceControl::kFreeDirection)
            continue;
        const double bound = std::max(cartesianTeachScale(static_cast<std::size_t>(k)), kMinCartesianScale) *
                             c.maxCartVel[k];
        r = std::max(r, std::fabs(v[k]) / bound);
    }
    return r;
}

void ArmMotionController::impedanceMode() {
    if (!solver) return;
    RobotState& s = *robotState;
    if (checkSingularity(1.0) != kNoSingularity) {
        failImpedance(kSingularDetail, RCError::STOP);
        return;
    }
    const ImpedanceControlParam& p = impedanceParam;
    const Vector6 tool = toVector(p.toolFrame);
    solver->setToolAndUserFrame(toMmDeg(tool), toMmDeg(toVector(p.userFrame)), toMmDeg(toVector(p.baseFrame)));
    const Vector6 userInBase =
        compose(frameOf(toVector(p.baseFrame)).Inverse(), frameOf(toVector(p.userFrame))).toCartVector(v::mbl::XYZ_FIXED);

    Vector6 qf, qdf;
    for (int i = 0; i < kArmAxes; ++i) {
        const auto j = static_cast<std::size_t>(i);
        filters->position[j]->lowPassFilter(kImpedanceFilterBand, v::mbl::rad2deg * s.auxPosition[j], qf[i]);
        filters->velocity[j]->lowPassFilter(kImpedanceFilterBand, v::mbl::rad2deg * s.auxVelocity[j], qdf[i]);
    }
    v::mbl::Matrix6 J1, J2;
    solver->jac(qf, userInBase, tool, J1);
    solver->jac(qf, userInBase, toVector(GlobalValue::s_forceteach_param.teach_point), J2);

    int freeCount = 0;
    bool freeMask[kCartesianAxes];
    for (std::size_t k = 0; k < kCartesianAxes; ++k) {
        const std::int32_t flag = p.limitParam.freeDirection[k];
        if (flag == CartesianImpedanceControl::kFreeDirection) ++freeCount;
        freeMask[k] = flag != 0;
    }
    if (!selectMainAxes(J1, J2, freeCount)) {
        failImpedance(kMainAxisDetail, RCError::PAUSE);
        return;
    }
    Vector6 qt;
    if (!impedanceTarget(qf, userInBase, freeMask, qt)) {
        failImpedance(kIkDetail, RCError::PAUSE);
        return;
    }
    if (firstImpedanceCycle) {
        firstImpedanceCycle = false;
        lastVelocity.fill(0.0);
        lastLimitedVelocity.fill(0.0);
        jointLimit.reset();
        for (int i = 0; i < kArmAxes; ++i) previousTarget[static_cast<std::size_t>(i)] = qt[i];
    }
    Vector6 qd;
    for (int i = 0; i < kArmAxes; ++i) qd[i] = qdf[i] * v::mbl::deg2rad;
    const double r = speedRatio(J1, qd);
    double ratio = r;
    if (r > 1.0) {
        for (int i = 0; i < kArmAxes; ++i) {
            const double prev = previousTarget[static_cast<std::size_t>(i)];
            qt[i] = prev + (qt[i] - prev) / r;
        }
        ratio = 1.0;
    }
    const std::size_t joints = std::min(servedJoints(), static_cast<std::size_t>(kArmAxes));
    JointMotionLimit::Joints rate{}, at{};
    for (std::size_t j = 0; j < rate.size(); ++j) {
        rate[j] = s.commandVelocity[j];
        at[j] = s.jointPosition[j];
    }
    for (std::size_t i = 0; i < joints; ++i) {
        const int k = static_cast<int>(i);
        rate[i] = impedanceJoint(i, qt[k], qf[k], qdf[k], ratio);
    }
    // The ratio keeps the measured motion within the law's own bounds; what
    // the drives are told to do is held to the joints' limits, all joints
    // cut alike so that the held directions stay held.
    jointLimit.holdRates(*robotModel, s, at, rate, kArmCycle);
    for (std::size_t i = 0; i < joints; ++i) s.commandVelocity[i] = lastLimitedVelocity[i] = rate[i];
    writeCartesianCommand();
}

double ArmMotionController::impedanceJoint(std::size_t i, double target, double qfDeg, double qdfDeg, double ratio) {
    RobotState& s = *robotState;
    const int k = static_cast<int>(i);
    const CartesianImpedanceControl::ImpedanceControlParam& c = impedanceParam.controlParam;
    s.motionModeCommand[i] = kCyclicVelocity;
    s.commandPosition[i] = target;
    double u = (target - previousTarget[i]) / kArmCycle;
    // The first cycle of a main-axis change repeats the last velocity: the
    // two solutions it blends between may lie apart.
    if (mainAxisBlend == 1) u = lastVelocity[i];
    lastVelocity[i] = u;
    previousTarget[i] = target;
    s.commandAcceleration[i] = 0.0;
    s.commandTorque[i] = s.dynamicTorque[i];

    const double teach = static_cast<double>(std::clamp(GlobalValue::s_handteach_param.cartesian_teach_scale, 0, 100));
    const double band = teach * c.ffVelBand[k] / kPercent;
    s.feedForwardVelocity[i] = bound(qdfDeg * v::mbl::deg2rad, -band, band);
    s.feedForwardAcceleration[i] = 0.0;
    s.feedForwardPosition[i] = qfDeg * v::mbl::deg2rad;

    const double g = std::trunc(std::pow(ratio, c.indexCoe[k]) * kPercent);
    const double e = target - qfDeg * v::mbl::deg2rad;
    const double gain = c.jKd[k];
    const double b = static_cast<double>(mainAxisBlend) / kMainAxisBlendCycles;
    const bool selected = selectedMainAxes[i];
    const bool current = currentMainAxes[i];
    double word = kFeedbackWord;
    if (!selected && !current) {
        u += e * gain;
    } else if (current && !selected) {
        // Leaving the main axes: position feedback fades in.
        u = (e * gain * b + u) * (1.0 - kBlendFeedbackShare + kBlendFeedbackShare * b);
        word = std::trunc(g + (kFeedbackWord - g) * b);
    } else if (selected && !current) {
        // Joining them: position feedback fades out.
        const double w0 = std::trunc(g * c.perKd[k]);
        u = (e * (1.0 - b) * gain + u) * (1.0 - kBlendFeedbackShare * b);
        word = std::trunc((w0 - kFeedbackWord) * b + kFeedbackWord);
    } else {
        u *= 1.0 - kBlendFeedbackShare;
        word = std::trunc(g * c.perKd[k]);
    }
    if (v::busdevice::AxisControl* axis = armAxis(i))
        axis->setDigitalOutputs(static_cast<unsigned short>(static_cast<std::uint32_t>(static_cast<std::int64_t>(word)) &
                                                            kDriveWordMask));
    const double last = lastLimitedVelocity[i];
    // The drive follows the velocity command; its position set-point is
    // where it is.
    s.commandPosition[i] = s.jointPosition[i];
    return bound(u, last - kVelocityStepLimit, last + kVelocityStepLimit);
}

double ArmMotionController::legacySpeedBound(std::size_t joint) const {
    // Both sides in rad/s: the bound in degrees per second against a
    // command in rad/s would let the command reach 57 times the share.
    return kLegacySpeedShare * std::fabs(robotModel->jointSpeedLimit[joint]);
}

double ArmMotionController::legacyJointTerm(std::size_t i, const JointRange& range, Vector6& qf, Vector6& qdf) {
    RobotState& s = *robotState;
    const int k = static_cast<int>(i);
    const double Q = v::mbl::rad2deg * s.jointPosition[i];
    const double W = v::mbl::rad2deg * s.jointVelocity[i];
    const double upper = v::mbl::rad2deg * range.high[i];
    const double lower = v::mbl::rad2deg * range.low[i];
    const double T = robotModel->joints[i].ratedTorque;
    const double scale = teachScale(i);

    const double outside = (Q > upper || Q < lower) ? 1.0 : 0.0;
    double wall = 0.0;
    if (Q > upper - kLegacyWallZone) {
        wall = (upper - kLegacyWallZone - Q) * T * kLegacyWallSpringShare + (-W) * T * kLegacyWallDampShare;
    } else if (Q < lower + kLegacyWallZone) {
        wall = (lower + kLegacyWallZone - Q) * T * kLegacyWallSpringShare + (-W) * T * kLegacyWallDampShare;
    }
    if (v::busdevice::AxisControl* axis = armAxis(i))
        axis->setManualTemperture(kTeachTemperature - kTeachTemperatureSpan * scale * scale);
    robotModel->jointControl[i].gain[kSpringGain] = 0.0;

    filters->velocity[i]->lowPassFilter(kImpedanceFilterBand, W, qdf[k]);
    const double speedBound = legacySpeedBound(i);
    s.commandVelocity[i] = s.feedForwardVelocity[i] = bound(v::mbl::deg2rad * qdf[k], -speedBound, speedBound);
    filters->position[i]->lowPassFilter(kImpedanceFilterBand, Q, qf[k]);
    s.commandAcceleration[i] = s.feedForwardAcceleration[i] = 0.0;
    s.commandPosition[i] = s.feedForwardPosition[i] = v::mbl::deg2rad * qf[k];

    const double brake = -(2.0 / (std::exp(-kLimitBrakeSteepness * W) + 1.0) - 1.0) * T * outside;
    return brake + wall - (1.0 - scale) * (1.0 - scale) * T * kLegacyTeachDampShare * qdf[k];
}

void ArmMotionController::impedanceMode_old() {
    if (!solver || !dynamicsSolver) return;
    RobotState& s = *robotState;
    const ImpedanceControlParam& p = impedanceParam;
    setDriveModes(kCyclicTorque);
    const std::size_t joints = std::min(servedJoints(), static_cast<std::size_t>(kArmAxes));
    const JointRange range = JointRange::limitsInForce(*robotModel);
    Vector6 qf, qdf, jointTerm;
    for (std::size_t i = 0; i < joints; ++i) jointTerm[static_cast<int>(i)] = legacyJointTerm(i, range, qf, qdf);

    // TCP velocity, linear and angular, in the base frame.
    Vector6 eulerVel;
    solver->fkvelo_Euler(qf, qdf, eulerVel);
    eulerVel = toSi(eulerVel);
    const Vector6 Pm = toVector(s.flangePose);
    Vector6 vg;
    dynamicsSolver->EulerToGlobal(eulerVel, Pm, vg);

    // Reference and present TCP in the user frame; the error between them.
    const Frame userFromBase = compose(frameOf(toVector(p.userFrame)).Inverse(), frameOf(toVector(p.baseFrame)));
    const Frame tool = frameOf(toVector(p.toolFrame));
    const Vector6 ref = compose(compose(userFromBase, frameOf(toVector(p.referencePose))), tool)
                            .toCartVector(v::mbl::XYZ_FIXED);
    const Vector6 cur = compose(compose(userFromBase, frameOf(Pm)), tool).toCartVector(v::mbl::XYZ_FIXED);
    Vector6 e = cur - ref;

    // Over-speed damping, against the flange's linear velocity.
    const double vmax = std::fabs(robotModel->tcpSpeedLimit);
    const double fmax = std::fabs(robotModel->tcpForceLimit);
    Vector3 linear, angular;
    for (int k = 0; k < kTranslationAxes; ++k) {
        linear[k] = vg[k];
        angular[k] = vg[kFirstRotationAxis + k];
    }
    Vector3 fd;
    // Without a configured speed limit there is nothing to damp against
    // (and no finite gain).
    if (vmax > 0.0 && linear.norm() > kOverSpeedShare * vmax) fd = linear * (-(fmax / vmax));

    // The TCP point's velocity in user-frame axes.
    const Frame measured = frameOf(Pm);
    Vector3 toolOffset;
    for (int k = 0; k < kTranslationAxes; ++k) toolOffset[k] = p.toolFrame[static_cast<std::size_t>(k)];
    const Vector3 r = measured.rotation.matrix * toolOffset;
    const Vector3 pointLinear = linear + Vector3{angular[1] * r[2] - angular[2] * r[1],
                                                 angular[2] * r[0] - angular[0] * r[2],
                                                 angular[0] * r[1] - angular[1] * r[0]};
    const v::mbl::Matrix3 toUser = userFromBase.rotation.matrix;
    const Vector3 userLinear = toUser * pointLinear;
    const Vector3 userAngular = toUser * angular;
    Vector6 velocity;
    for (int k = 0; k < kTranslationAxes; ++k) {
        velocity[k] = userLinear[k];
        velocity[kFirstRotationAxis + k] = userAngular[k];
    }

    v::kdl::Vector6 qDeg;
    for (int i = 0; i < kArmAxes; ++i) qDeg[i] = v::mbl::rad2deg * s.jointPosition[static_cast<std::size_t>(i)];
    v::mbl::Matrix6 J;
    solver->jac(qDeg, J);

    for (int k = kFirstRotationAxis; k < kCartesianAxes; ++k) {
        const double a = std::fabs(e[k]);
        if (2.0 * v::mbl::PI - a < a) e[k] = e[k] >= 0.0 ? -(2.0 * v::mbl::PI - a) : 2.0 * v::mbl::PI - a;
    }
    Vector6 eg;
    dynamicsSolver->EulerToGlobal(e, cur, eg);

    Vector6 h;
    impedanceControlOld->highPassFilter(kStabilityBand, eg, kArmCycle, h);
    if (impedanceControlOld->checkStability(h)) {
        const RCError error(0, kHandGuidingCategory, kHandGuidingNumber, translated(kHandGuidingTitle),
                            translated(kUnstableDetail), RCError::STOP, true, false, "", 0, false);
        (void)error;
        return;
    }
    impedanceControlOld->update(J, eg, velocity);
    impedanceControlOld->execute();
    Vector6 w;
    impedanceControlOld->getResult(w);

    // The wrench at the flange, in base-frame axes.
    v::mbl::Matrix4 shift = v::mbl::Matrix4::Identity();
    const Vector3 rUser = toUser * r;
    for (int k = 0; k < 3; ++k) shift(k, 3) = rUser[k];
    v::mbl::Matrix6 X;
    ForceJacobian(shift, X);
    w = X * w;
    const v::mbl::Matrix3 toBase = toUser.transpose();
    Vector3 force, moment;
    for (int k = 0; k < kTranslationAxes; ++k) {
        force[k] = w[k];
        moment[k] = w[kFirstRotationAxis + k];
    }
    force = toBase * force + fd;
    moment = toBase * moment;
    const double n = force.norm();
    if (n > fmax && n > 0.0) force = force * (fmax / n);
    for (int k = 0; k < kTranslationAxes; ++k) {
        w[k] = force[k];
        w[kFirstRotationAxis + k] = moment[k];
    }

    Vector6 tau = J.transpose() * w;
    Vector6 q, qd, cartVel, avoid;
    for (int i = 0; i < kArmAxes; ++i) {
        const auto j = static_cast<std::size_t>(i);
        q[i] = s.jointPosition[j];
        qd[i] = s.jointVelocity[j];
        cartVel[i] = s.flangeVelocity[j];
    }
    impedanceControlOld->singularityAvoid(q, qd, Pm, cartVel, avoid);
    for (std::size_t i = 0; i < joints; ++i) {
        const int k = static_cast<int>(i);
        s.commandTorque[i] = speedBrake(i, range, s.jointPosition[i], s.jointVelocity[i],
                                        tau[k] + s.dynamicTorque[i] + avoid[k] + jointTerm[k]);
    }
    writeCartesianCommand();
}

}  // namespace rc::control
