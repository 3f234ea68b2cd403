/*
 * Computes a torque band per joint from the commanded motion and the measured torques, and writes
 * it into the shared robot state. Each execute runs modelTorque, then the check on enabling, then
 * the band conditions with their delay, and only when all of these pass does bandJoint set the
 * bounds. Every other path but a failed check goes through init, which zeroes the bounds and moves
 * the expected torque onto the measured one. The expected torque and the bias integral carry over
 * from step to step, so bandJoint relies on the values that the previous step or reset left.
 */
#include "control/motion/JointTorqueLimitInterface.h"

#include <algorithm>
#include <cmath>

#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/base/values/RobotStates.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "kdl/ChainDySolver.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "common/ArmJoints.h"
#include "common/CyclePeriods.h"

namespace rc::control {

namespace {
constexpr int kArmAxes = v::common::kArmJoints;  // the Jacobian's joints
using v::common::kArmCycle;
}  // namespace

JointTorqueLimitInterface::JointTorqueLimitInterface(RobotModel* model, RobotState* state)
    : robotModel(model), robotState(state) {
    // Without a chain the solvers stay null; execute tests for that before anything dereferences
    // them.
    if (robotModel != nullptr && robotModel->chain != nullptr) {
        dynamicsSolver = std::make_unique<v::kdl::ChainDySolver>(*robotModel->chain, kArmCycle);
        modelDynamics = std::make_unique<v::kdl::LinkDynamicsRepeat>();
        kinematicsSolver = std::make_unique<v::kdl::Solver6>(*robotModel->chain, kArmCycle);
    }
    enableEdge.mode = EdgeTrigger<bool>::kRising;
    enableEdge.rise_confirmations = 1;
    enableEdge.fall_confirmations = 1;
    // Starting from false makes a robot that is already enabled at the first step count as newly
    // enabled, so the model check runs then too.
    enableEdge.last = false;
}

JointTorqueLimitInterface::~JointTorqueLimitInterface() = default;

// The bound on every joint loop here: a count of zero or less serves no joint, and one above
// kJointSlots is cut so that the arrays are not overrun.
std::size_t JointTorqueLimitInterface::servedJoints() const {
    const int configured = GlobalValue::s_joint_count.load(std::memory_order_relaxed);
    if (configured <= 0) return 0;
    return std::min(static_cast<std::size_t>(configured), kJointSlots);
}

void JointTorqueLimitInterface::resetJoint(std::size_t j) {
    biasIntegral[j] = 0.0;
    // With expected equal to measured, the first integration step in bandJoint adds nothing as
    // long as the measured torque has not moved.
    expectedTorque[j] = robotState->jointTorque[j];
    robotState->torqueBandUpper[j] = 0.0;
    robotState->torqueBandLower[j] = 0.0;
}

void JointTorqueLimitInterface::init() {
    if (robotState == nullptr) return;
    for (std::size_t j = 0; j < servedJoints(); ++j) resetJoint(j);
}

// tau is filled whether or not the solver succeeds; the result tells only whether it returned 0.
// Entries beyond the served joints are zero.
bool JointTorqueLimitInterface::modelTorque(JointVector& tau) {
    const RobotState& s = *robotState;
    const std::size_t joints = servedJoints();
    v::kdl::Vector10 q, qd, qdd;
    for (std::size_t j = 0; j < joints; ++j) {
        const int k = static_cast<int>(j);
        q[k] = s.commandPosition[j] + s.offsetPosition[j];
        qd[k] = s.commandVelocity[j] + s.offsetVelocity[j];
        qdd[k] = kAccelerationScale * (s.commandAcceleration[j] + s.offsetAcceleration[j]);
    }
    v::kdl::Vector10 load;
    if (GlobalValue::s_data_robot.forceControlActive) {
        // The contact force the sensor reports beyond the reference one is
        // load the model must carry, not a collision.
        v::kdl::Vector6 qDeg;
        // The Jacobian call takes degrees, while the state and the dynamics inputs are in radians.
        for (int k = 0; k < kArmAxes; ++k) qDeg[k] = q[k] * v::mbl::rad2deg;
        v::kdl::Matrix6 J;
        kinematicsSolver->jac(qDeg, J);
        for (int c = 0; c < kArmAxes; ++c) {
            double sum = 0.0;
            for (int r = 0; r < kArmAxes; ++r) {
                const auto rr = static_cast<std::size_t>(r);
                // Summing over the rows of one column applies the transposed Jacobian, which turns
                // a wrench into joint torques: 10 N on an entry of 0.3 m adds 3 N m, passed on as
                // a load of -3.
                sum += J(r, c) * (s.tcpForce[rr] - s.refFlangeForce[rr]);
            }
            load[c] = -sum;
        }
    }
    v::kdl::Vector3 gravity;
    if (const auto frames = robotModel->coordinate.read()) {
        for (int i = 0; i < 3; ++i) gravity[i] = frames->gravity[static_cast<std::size_t>(i)];
    }
    v::kdl::Vector10 out;
    v::kdl::Vector6 endWrench, baseWrench;
    const int result = modelDynamics->LinkDynamics(*dynamicsSolver, q, qd, qdd, gravity, load, out, endWrench, baseWrench);
    tau.fill(0.0);
    for (std::size_t j = 0; j < joints; ++j) tau[j] = out[static_cast<int>(j)];
    return result == 0;
}

bool JointTorqueLimitInterface::checkModelOnEnable(const JointVector& tauModel) {
    const bool enabled = GlobalValue::s_state_robot.load(std::memory_order_relaxed) == robot_state::kEnable;
    // The edge is fed on every step and ahead of the hardware test, so an enable with simulated
    // drives is used up and cannot trigger the check later.
    if (enableEdge(enabled) != EdgeTrigger<bool>::kRise) return true;
    // Simulated drives report the current they are commanded, not the
    // arm's dynamics: there the measured torques say nothing of the model,
    // and the check would pause a correct arm on enable.
    if (!GlobalValue::s_use_hardware.load(std::memory_order_relaxed)) return true;
    for (std::size_t j = 0; j < servedJoints(); ++j) {
        // A rated torque of 100 N m allows a difference of 50 N m either way.
        const double tolerance = kModelCheckShare * robotModel->joints[j].ratedTorque;
        if (std::fabs(robotState->jointTorque[j] - tauModel[j]) > tolerance) {
            char title[LanguageTable::kTextBufferSize];
            char detail[LanguageTable::kTextBufferSize];
            const RCError error(0, kErrorCategory, kErrorNumber,
                                LanguageTable::translateInto("Robot dynamics model invalid", title),
                                LanguageTable::translateInto("Robot dynamics abnormal value detected, check tcp "
                                                             "dynamics parameters and install parameters",
                                                             detail),
                                RCError::PAUSE, true, false, "", 0, false);
            (void)error;
            return false;
        }
        // A joint that passes starts the enabled phase without bias from earlier. Joints ahead of
        // a failing one have already been restarted when the check returns.
        biasIntegral[j] = 0.0;
        expectedTorque[j] = robotState->jointTorque[j];
    }
    return true;
}

bool JointTorqueLimitInterface::bandConditionsHold() const {
    const double collisionLevel = static_cast<double>(GlobalValue::s_collision_level.load(std::memory_order_relaxed));
    // Force control must be off here, so the contact load in modelTorque matters to the enable
    // check rather than to the band.
    return !GlobalValue::s_data_robot.forceControlActive && collisionLevel > kCollisionOff &&
           GlobalValue::s_state_robot.load(std::memory_order_relaxed) == robot_state::kEnable &&
           GlobalValue::s_state_safety.load(std::memory_order_relaxed) == kSafetyReduced;
}

void JointTorqueLimitInterface::bandJoint(std::size_t j, double tauModel) {
    const double factor = robotModel->torqueBandFactor[j];
    // A reset rather than a plain return, so that bounds written under an earlier, larger factor
    // do not stay in force.
    if (factor < kMinBandFactor) {
        resetJoint(j);
        return;
    }
    RobotState& s = *robotState;
    if (GlobalValue::s_state_robot.load(std::memory_order_relaxed) == robot_state::kEnable) {
        // Integrates against the expected torque of the previous step, so it must come before the
        // update below. With model 20, measured 25 and expected 20, a 4 ms step adds 0.02 to the
        // integral and lifts expected to about 20.006; it settles at 25.
        biasIntegral[j] += kArmCycle * (s.jointTorque[j] - expectedTorque[j]);
        expectedTorque[j] = tauModel + kBiasGain * biasIntegral[j];
    } else {
        // The robot state is loaded anew and may have left enable since bandConditionsHold read
        // it; the bias is then dropped.
        biasIntegral[j] = 0.0;
        expectedTorque[j] = s.jointTorque[j];
    }
    const double level = static_cast<double>(GlobalValue::s_collision_level.load(std::memory_order_relaxed));
    const double rated = robotModel->joints[j].ratedTorque;
    const double limit = robotModel->joints[j].maxTorque;
    // The factor is the floor of the width. With factor 2 and rated torque 100, level 3 gives
    // max(2, 3) * 100 / 10 = 30 N m, and level 5 gives 20 N m.
    const double halfWidth = std::max(factor, kBandLevels - level) * rated / kBandDivisor;
    // The joint's own torque limit cuts the band: expected 90, half-width 30 and limit 100 give 60
    // to 100.
    s.torqueBandLower[j] = std::max(expectedTorque[j] - halfWidth, -limit);
    s.torqueBandUpper[j] = std::min(expectedTorque[j] + halfWidth, limit);
}

void JointTorqueLimitInterface::execute() {
    if (robotState == nullptr || robotModel == nullptr) return;
    const std::size_t joints = servedJoints();
    if (!dynamicsSolver || !kinematicsSolver) {
        // No chain, no model torque: nothing to confine the drives to.
        init();
        return;
    }
    JointVector tauModel{};
    (void)modelTorque(tauModel);
    // Ends the step before the timer and the bounds are touched. The edge has passed by the next
    // step, so the check does not repeat until the robot is enabled anew.
    if (!checkModelOnEnable(tauModel)) return;

    if (!bandConditionsHold()) {
        // Restarts the delay after any failure. Since the timer is initially at kBandDelay,
        // conditions that hold from the very first step get their band at once.
        limitValidTimer = kArmCycle;
        init();
        return;
    }
    if (limitValidTimer < kBandDelay) {
        limitValidTimer += kArmCycle;
        // Resetting throughout the delay keeps the band off and lets the expected torque follow
        // the measured one, so the band starts without stored bias.
        init();
        return;
    }
    for (std::size_t j = 0; j < joints; ++j) bandJoint(j, tauModel[j]);
}

}  // namespace rc::control
