/*
 * Defines the pre-open callback slot, empty until one is stored.
 */
#include "control/program/ProgramHostLinks.h"

namespace rc::control {

std::atomic<ProgramHostLinks::StateFun> ProgramHostLinks::s_pre_open{nullptr};

}  // namespace rc::control
