/*
 * Defines the process-wide link pointers; both start null, meaning nothing is registered.
 */
#include "control/task/power/PowerTaskLinks.h"

namespace rc::control {

std::atomic<PowerControllers*> PowerTaskLinks::s_controllers{nullptr};
std::atomic<PowerToolBoard*> PowerTaskLinks::s_tool_board{nullptr};

}  // namespace rc::control
