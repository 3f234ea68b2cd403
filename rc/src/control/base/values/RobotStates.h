#pragma once
// The robot states that GlobalValue::s_state_robot holds and the tasks and
// cycles that change or test it name.
namespace rc::control::robot_state {

constexpr int kStart = 0;       // before the bus and its axes exist
constexpr int kInitialize = 1;  // the start-up's wait for the devices
constexpr int kLogout = 2;
constexpr int kLogin = 3;
constexpr int kPoweroff = 4;
constexpr int kDisable = 5;     // powered, the drives not holding the arm
constexpr int kEnable = 6;      // the drives hold the arm
// While boards or drives are updated or re-programmed: the cycles ignore the
// bus's errors and a power-on is refused.
constexpr int kUpdate = 7;

}  // namespace rc::control::robot_state
