#pragma once
// The commanded flange pose, velocity and acceleration written from the
// commanded arm joints of the live state, for the controllers that command
// the joints directly (the category-1 stop ramp, the real-time stream): the
// Cartesian command then never lags the joints.
//
// Runs on the arm cycle's thread; allocates nothing. The solver is the
// caller's (joints in degrees, lengths in mm); the state takes metres and
// radians.
namespace v::kdl {
class Solver6;
}

namespace rc::control {

class RobotState;

void cartesianCommandFromJoints(v::kdl::Solver6& solver, RobotState& state);

}  // namespace rc::control
