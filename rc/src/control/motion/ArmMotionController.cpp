#include "control/motion/ArmMotionController.h"

#include <algorithm>
#include <cmath>

#include "busdevice/control/AxisControl.h"
#include "busdevice/control/BusControl.h"
#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/CartesianCommand.h"
#include "control/motion/MoveControlNew.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"

namespace rc::control {

namespace {

// Gains of the drive control record the stop writes (0-based).
constexpr std::size_t kDampGain = 0;
constexpr std::size_t kSpringGain = 1;

v::busdevice::AxisControl* armAxis(std::size_t joint) {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    if (bus == nullptr || joint >= bus->axis_controls.size()) return nullptr;
    return bus->axis_controls[joint];
}

}  // namespace

ArmMotionController::ArmMotionController(RobotModel* model, RobotState* state)
    : robotModel(model), robotState(state) {
    if (robotModel != nullptr && robotModel->chain != nullptr)
        solver = std::make_unique<v::kdl::Solver6>(*robotModel->chain, kCycle);
    requestedMode.store(kPositionControlMode);
    activeMode.store(kPositionControlMode);
}

ArmMotionController::~ArmMotionController() = default;

bool ArmMotionController::served(std::int32_t mode) {
    return mode == kPositionControlMode || mode == kBrakeTestControlMode;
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
    stopIntegral.fill(0.0);
    // The commanded torques stay as they are: position control here writes
    // none, so a copy of the measured torques would stay on the drives as
    // their torque feed-forward. A torque mode takes over from the torques
    // its task commands before it asks for the mode.
}

void ArmMotionController::execute() {
    if (robotState == nullptr || robotModel == nullptr) return;
    const std::int32_t active = activeMode.load(std::memory_order_acquire);
    const std::int32_t requested = requestedMode.load(std::memory_order_acquire);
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
    if (requested != active) {
        // A change between two torque modes takes effect at once, without a
        // stop; a mode not served here is not taken.
        if (served(requested)) activeMode.store(requested);
        return;
    }
    brakeTest();
}

void ArmMotionController::positionControl() {
    // The planner's set-points and feed-forward reach the drives as the arm
    // cycle wrote them; every arm drive follows them in position mode.
    const std::size_t joints = servedJoints();
    for (std::size_t j = 0; j < joints; ++j) robotState->motionModeCommand[j] = kCyclicPosition;
}

void ArmMotionController::brakeTest() {
    const std::size_t joints = servedJoints();
    for (std::size_t j = 0; j < joints; ++j) robotState->motionModeCommand[j] = kCyclicPosition;
    const std::uint32_t axis = brakeTestAxis.load(std::memory_order_relaxed);
    if (axis < joints) robotState->motionModeCommand[axis] = kCyclicTorque;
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

void ArmMotionController::writeCartesianCommand() {
    if (solver) cartesianCommandFromJoints(*solver, *robotState);
}

}  // namespace rc::control
