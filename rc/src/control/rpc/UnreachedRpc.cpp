// The operations whose controller side is not reachable from the RPC
// service yet. Each answers as the operation does when it refuses: a task
// operation 8 without submitting anything, a getter its empty value (false,
// 0, an empty list or text, the default record), the void ones nothing.
#include "control/rpc/RPCRobotHandler.h"

namespace rc::rpc {

using rc::control::Task;

// clang-format off
void PRCRobotHandler::change_recipe() {}
// clang-format on

}  // namespace rc::rpc
