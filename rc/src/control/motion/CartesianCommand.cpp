/*
 * Runs the commanded arm joints through the solver's forward kinematics and stores the resulting
 * flange pose, velocity and acceleration in the same state. The result is a snapshot, so the joint
 * commands must be final for the cycle before the call.
 */
#include "control/motion/CartesianCommand.h"

#include <cstddef>

#include "control/model/RobotState.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace rc::control {

namespace {
constexpr int kArmAxes = v::common::kArmJoints;  // the solver's joints
using v::common::kCartesianAxes;
using v::common::kTranslationAxes;
using v::mbl::mm2m;
}  // namespace

void cartesianCommandFromJoints(v::kdl::Solver6& solver, RobotState& s) {
    v::kdl::Vector6 q, qd, qdd;
    for (int i = 0; i < kArmAxes; ++i) {
        const auto j = static_cast<std::size_t>(i);
        q[i] = s.commandPosition[j] * v::mbl::rad2deg;
        qd[i] = s.commandVelocity[j] * v::mbl::rad2deg;
        qdd[i] = s.commandAcceleration[j] * v::mbl::rad2deg;
    }
    v::kdl::Vector6 pose, vel, acc;
    solver.fk(q, pose);
    solver.fkvelo_Euler(q, qd, vel);
    solver.fkacc_Euler(q, qd, qdd, acc);
    for (int i = 0; i < kCartesianAxes; ++i) {
        const auto c = static_cast<std::size_t>(i);
        // Pose, velocity and acceleration share one factor per component: 500 mm becomes 0.5 m in
        // the first three, 90 deg becomes 1.571 rad in the others.
        const double scale = i < kTranslationAxes ? mm2m : v::mbl::deg2rad;
        s.cartCommandPose[c] = pose[i] * scale;
        s.cartCommandVelocity[c] = vel[i] * scale;
        s.cartCommandAcceleration[c] = acc[i] * scale;
    }
}

}  // namespace rc::control
