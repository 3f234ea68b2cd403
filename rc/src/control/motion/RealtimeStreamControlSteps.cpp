// The streaming controller's steps after the handlers: the limit checks,
// the commands of each mode, the stops and the singularity test.
#include <algorithm>
#include <cmath>

#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/CartesianCommand.h"
#include "control/motion/RealtimeStreamControl.h"
#include "control/task/motion/RealtimeControlTask.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace rc::control {

namespace {

constexpr double kStepCycle = RealtimeControlInterface::kCycleTime;
constexpr int kArmAxes = v::common::kArmJoints;  // the solver's joints; the Cartesian modes command only these
using v::mbl::m2mm;
using v::common::kCartesianAxes;
using v::common::kTranslationAxes;
constexpr int kRampAtRest = 3;  // the stop ramp's output state once at rest

// Written so that a set-point that is not a number fails too.
bool beyond(double magnitude, double limit) { return !(magnitude <= limit); }
bool below(double value, double limit) { return !(value >= limit); }

double norm3(const RealtimeStreamControl::Channels& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

bool positionModes(int mode) {
    return mode == RealtimeControlTask::kJointPosition || mode == RealtimeControlTask::kJointVelocity ||
           mode == RealtimeControlTask::kCartesianPose || mode == RealtimeControlTask::kCartesianVelocity;
}

}  // namespace

// ---------------------------------------------------------------- limits

int RealtimeStreamControl::jointLimits(bool positions) {
    const RobotModel& m = *model_;
    const std::size_t n = jointChannels();
    if (positions) {
        for (std::size_t j = 0; j < n; ++j) {
            const double q = jointPosSet_[j];
            if (beyond(q, m.jointPosMax[j]) || below(q, m.jointPosMin[j])) return raise(kJointPositionLimit);
        }
    }
    for (std::size_t j = 0; j < n; ++j)
        if (beyond(std::fabs(jointVelSet_[j]), m.jointSpeedLimit[j])) return raise(kJointSpeedLimit);
    for (std::size_t j = 0; j < n; ++j)
        if (beyond(std::fabs(jointAccSet_[j]), m.jointAccLimit[j])) return raise(kJointAccLimit);
    for (std::size_t j = 0; j < n; ++j)
        if (beyond(std::fabs(jointJerkSet_[j]), m.jointJerkLimit[j])) return raise(kJointJerkLimit);
    return 0;
}

int RealtimeStreamControl::cartesianLimits() {
    const RobotModel& m = *model_;
    if (beyond(norm3(cartVelSet_), m.tcpSpeedLimit)) return raise(kCartesianSpeedLimit);
    if (beyond(norm3(cartAccSet_), m.tcpAccLimit)) return raise(kCartesianAccLimit);
    if (beyond(norm3(cartJerkSet_), m.tcpJerkLimit)) return raise(kCartesianJerkLimit);
    return 0;
}

int RealtimeStreamControl::rateLimiter() {
    if (model_ == nullptr) return 0;
    switch (mode_) {
        case RealtimeControlTask::kJointPosition:
            return jointLimits(true);
        case RealtimeControlTask::kJointVelocity:
            return jointLimits(false);
        case RealtimeControlTask::kJointTorque:
            for (std::size_t j = 0; j < jointChannels(); ++j)
                if (beyond(std::fabs(jointTorqSet_[j]), model_->jointTorqueLimit[j])) return raise(kJointTorqueLimit);
            return 0;
        case RealtimeControlTask::kCartesianPose:
        case RealtimeControlTask::kCartesianVelocity:
            return cartesianLimits();
        case RealtimeControlTask::kCartesianForce:
            return beyond(norm3(forceSet_), model_->tcpForceLimit) ? raise(kToolForceLimit) : 0;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------- commands

// The commanded flange pose, velocity and acceleration of the commanded arm
// joints, so the Cartesian command never lags the joints.
void RealtimeStreamControl::cartesianFromJoints() {
    if (!solver_ || jointChannels() < static_cast<std::size_t>(kArmAxes)) return;
    cartesianCommandFromJoints(*solver_, *state_);
}

void RealtimeStreamControl::torqueCommand() {
    RobotState& s = *state_;
    for (std::size_t j = 0; j < jointChannels(); ++j) {
        s.commandTorque[j] = s.dynamicTorque[j] + jointTorqSet_[j];
        if (s.motionMode[j] != kCyclicTorqueMode) s.motionModeCommand[j] = kCyclicTorqueMode;
    }
    holdActual();
}

// Every joint (all slots) held where it is, at rest, and the flange with it.
void RealtimeStreamControl::holdActual() {
    RobotState& s = *state_;
    s.commandPosition = s.jointPosition;
    s.commandVelocity.fill(0.0);
    s.commandAcceleration.fill(0.0);
    s.cartCommandPose = s.flangePose;
    s.cartCommandVelocity.fill(0.0);
    s.cartCommandAcceleration.fill(0.0);
}

// The stream is the flange in the robot base frame: the solver's frames are
// zero. An inverse-kinematics error leaves this step's Cartesian command
// written and the joints unchanged; a singular arm keeps both.
int RealtimeStreamControl::cartesianCommand() {
    if (!solver_) return raise(kIkPosition);
    RobotState& s = *state_;
    const v::kdl::Vector6 zero;
    solver_->setToolAndUserFrame_standard_unit(zero, zero, zero);
    v::kdl::Vector6 pose, vel, acc;
    for (int i = 0; i < kCartesianAxes; ++i) {
        const auto c = static_cast<std::size_t>(i);
        pose[i] = cartPosSet_[c];
        vel[i] = cartVelSet_[c];
        acc[i] = cartAccSet_[c];
    }
    solver_->userToolToFlangeBaseFrame_Euler_standard_unit(pose, vel, acc);
    v::kdl::Vector6 qRef;
    for (int i = 0; i < kArmAxes; ++i) {
        const auto c = static_cast<std::size_t>(i);
        s.cartCommandPose[c] = pose[i];
        s.cartCommandVelocity[c] = vel[i];
        s.cartCommandAcceleration[c] = acc[i];
        const double scale = i < kTranslationAxes ? m2mm : v::mbl::rad2deg;
        pose[i] *= scale;
        vel[i] *= scale;
        acc[i] *= scale;
        qRef[i] = s.commandPosition[c] * v::mbl::rad2deg;
    }
    v::kdl::Vector6 q, qd, qdd;
    if (solver_->ik(qRef, pose, true, q, false) != 0) return raise(kIkPosition);
    if (solver_->ikvelo_Euler(vel, q, qd) != 0) return raise(kIkVelocity);
    if (solver_->ikacc_Euler(acc, q, qd, qdd) != 0) return raise(kIkAcceleration);
    for (int i = 0; i < kArmAxes; ++i) {
        const auto j = static_cast<std::size_t>(i);
        s.commandPosition[j] = q[i] * v::mbl::deg2rad;
        s.commandVelocity[j] = qd[i] * v::mbl::deg2rad;
        s.commandAcceleration[j] = qdd[i] * v::mbl::deg2rad;
        if (s.motionMode[j] != kCyclicPositionMode) s.motionModeCommand[j] = kCyclicPositionMode;
    }
    if (checkSingular() != 0) return raise(kSingular);
    return 0;
}

int RealtimeStreamControl::commandHandle() {
    if (state_ == nullptr) return 0;
    RobotState& s = *state_;
    switch (mode_) {
        case RealtimeControlTask::kJointPosition:
        case RealtimeControlTask::kJointVelocity:
            for (std::size_t j = 0; j < jointChannels(); ++j) {
                s.commandPosition[j] = jointPosSet_[j];
                s.commandVelocity[j] = jointVelSet_[j];
                s.commandAcceleration[j] = jointAccSet_[j];
                if (s.motionMode[j] != kCyclicPositionMode) s.motionModeCommand[j] = kCyclicPositionMode;
            }
            cartesianFromJoints();
            return 0;
        case RealtimeControlTask::kJointTorque:
            torqueCommand();
            return 0;
        case RealtimeControlTask::kCartesianPose:
        case RealtimeControlTask::kCartesianVelocity:
            return cartesianCommand();
        default:
            // The force stream is filtered and checked, but nothing here
            // turns a wrench into motion.
            return 0;
    }
}

int RealtimeStreamControl::checkSingular() {
    if (!solver_ || state_ == nullptr) return 0;
    v::kdl::Vector6 q;
    for (int i = 0; i < kArmAxes; ++i) q[i] = state_->commandPosition[static_cast<std::size_t>(i)];
    return solver_->checkSingular_SU(q);
}

// ---------------------------------------------------------------- stops

// Each joint runs its own jerk-limited ramp from its commanded motion to
// rest; the ramps choose their own limits from the start state.
void RealtimeStreamControl::rampStop() {
    RobotState& s = *state_;
    const std::size_t n = jointChannels();
    if (!stopRampsPrimed_) {
        for (std::size_t j = 0; j < n; ++j) {
            v::tpl::StopCat1Input in;
            in.position = s.commandPosition[j] * v::mbl::rad2deg;
            in.velocity = s.commandVelocity[j] * v::mbl::rad2deg;
            in.acceleration = s.commandAcceleration[j] * v::mbl::rad2deg;
            in.deceleration = 0.0;
            in.jerk = 0.0;
            in.cycle = kStepCycle;
            stopRamps_[j].reset();
            stopRamps_[j].init(in);
        }
        stopRampsPrimed_ = true;
    }
    for (std::size_t j = 0; j < n; ++j) {
        v::tpl::StopCat1Output out;
        stopRamps_[j].excute();
        stopRamps_[j].getResult(out);
        s.commandPosition[j] = out.position * v::mbl::deg2rad;
        s.commandVelocity[j] = out.velocity * v::mbl::deg2rad;
        s.commandAcceleration[j] = out.acceleration * v::mbl::deg2rad;
        if (out.state != kRampAtRest) stopFinished_ = false;
    }
    cartesianFromJoints();
}

// The torque and force streams hold the measured position and damp the
// joints that still move with a torque against their speed; a drive back in
// cyclic position mode counts as at rest.
void RealtimeStreamControl::dampStop() {
    RobotState& s = *state_;
    holdActual();
    for (std::size_t j = 0; j < jointChannels(); ++j) {
        const double w = s.jointVelocity[j] * v::mbl::rad2deg;
        if (std::fabs(w) > kDampRestSpeed) {
            dampIntegral_[j] += (0.0 - w) * kStepCycle;
            const double rated = model_ != nullptr ? model_->joints[j].ratedTorque : 0.0;
            const double peak = model_ != nullptr ? std::fabs(model_->joints[j].maxTorque) : 0.0;
            const double tau =
                s.dynamicTorque[j] - rated * kDampVelocityShare * w + rated * kDampIntegralShare * dampIntegral_[j];
            s.commandTorque[j] = std::clamp(tau, -peak, peak);
            if (s.motionMode[j] != kCyclicPositionMode) stopFinished_ = false;
        } else if (s.motionMode[j] != kCyclicPositionMode) {
            s.motionModeCommand[j] = kCyclicPositionMode;
            stopFinished_ = false;
        }
    }
}

int RealtimeStreamControl::stopControlHandle() {
    stopFinished_ = true;
    if (state_ == nullptr) return 0;
    if (positionModes(mode_)) {
        rampStop();
    } else {
        dampStop();
    }
    return 0;
}

}  // namespace rc::control
