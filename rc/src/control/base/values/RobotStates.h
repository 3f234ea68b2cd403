#pragma once
// The robot states that GlobalValue::s_state_robot holds and the tasks and
// cycles that change or test it name.
namespace rc::control::robot_state {

constexpr int kPoweroff = 4;
// While boards or drives are updated or re-programmed: the cycles ignore the
// bus's errors and a power-on is refused.
constexpr int kUpdate = 7;

}  // namespace rc::control::robot_state
