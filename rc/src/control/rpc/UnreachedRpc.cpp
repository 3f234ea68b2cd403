// The operations whose controller side is not reachable from the RPC
// service yet. Each answers as the operation does when it refuses: a task
// operation 8 without submitting anything, a getter its empty value (false,
// 0, an empty list or text, the default record), the void ones nothing.
#include "control/rpc/RPCRobotHandler.h"

namespace rc::rpc {

using rc::control::Task;

// clang-format off
void PRCRobotHandler::change_recipe() {}
int32_t PRCRobotHandler::add_eaxis_scheme(const int32_t, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::delete_eaxis_scheme(const int32_t, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_eaxiss_scheme_param(const int32_t, const EAxisSchemeParam&, const bool) { return Task::ParameterMismatch; }
// clang-format on

}  // namespace rc::rpc
