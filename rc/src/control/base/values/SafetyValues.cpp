/*
 * Gives the process-wide safety values their start-up state: no stop requested, and each stop's
 * completion flag already true.
 */
#include "control/base/values/SafetyValues.h"

namespace rc::control {

std::atomic<int> SafetyValues::s_state_safety{0};
std::atomic<int> SafetyValues::s_collision_level{0};
std::atomic<int> SafetyValues::s_collision_reaction{0};
std::atomic<bool> SafetyValues::s_safety_stop0{false};
std::atomic<bool> SafetyValues::s_safety_stop1{false};
std::atomic<bool> SafetyValues::s_safety_stop2{false};
std::atomic<bool> SafetyValues::s_safety_zfstop{false};
// Request and completion rest at opposite values. BusController::stopTheMove clears the completion
// flag before it raises the request, so a finished state left from earlier is not taken for the
// new stop's.
std::atomic<bool> SafetyValues::s_safety_stop0_finish{true};
std::atomic<bool> SafetyValues::s_safety_stop1_finish{true};
std::atomic<bool> SafetyValues::s_safety_stop2_finish{true};
std::atomic<bool> SafetyValues::s_safety_zfstop_finish{true};
std::atomic<bool> SafetyValues::s_ss2_pause{false};
std::atomic<bool> SafetyValues::s_collision_auto_reset{false};
// collision detection
std::atomic<double> SafetyValues::s_collision_th_scale[2] = {{1.0}, {0.6}};

}  // namespace rc::control
