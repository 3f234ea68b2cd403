#include "control/program/ProgramHostHooks.h"

namespace rc::control {

std::atomic<ProgramHostHooks::StateFun> ProgramHostHooks::s_pre_open{nullptr};

}  // namespace rc::control
