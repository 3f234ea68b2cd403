#include "control/task/power/PowerTaskLinks.h"

namespace rc::control {

std::atomic<PowerControllers*> PowerTaskLinks::s_controllers{nullptr};

}  // namespace rc::control
