/*
 * Keeps a per-thread stack of records, linked through outer, so a nested run uncovers the previous
 * one on leaving.
 */
#include "control/compiler/RunningState.h"

namespace rc {
namespace compiler {

thread_local RunningState* RunningState::t_current = nullptr;

RunningState::Scope::Scope(RunningState& record) : record_(record) {
    record_.outer = t_current;
    t_current = &record_;
}

RunningState::Scope::~Scope() { t_current = record_.outer; }

}  // namespace compiler
}  // namespace rc
