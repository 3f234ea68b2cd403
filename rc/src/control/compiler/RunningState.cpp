#include "control/compiler/RunningState.h"

namespace rc {
namespace compiler {

namespace {
thread_local RunningState* t_current = nullptr;
}

RunningState* RunningState::current() { return t_current; }

RunningState::Scope::Scope(RunningState& record) : record_(record) {
    record_.outer = t_current;
    t_current = &record_;
}

RunningState::Scope::~Scope() { t_current = record_.outer; }

}  // namespace compiler
}  // namespace rc
