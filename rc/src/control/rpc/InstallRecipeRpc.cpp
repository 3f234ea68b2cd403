// The board-configuration operations over RPC: the analog output mode of the
// standard I/O board.
//
// A failed argument check answers 8 and builds nothing; otherwise the task is
// submitted through the common task call, blocking or not as the caller
// asks. Channels are 1-based at the interface, 0-based in the task.
#include <cstdint>
#include <memory>

#include "control/base/GlobalValue.h"
#include "control/rpc/RPCRobotHandler.h"
#include "control/task/io/SetDigitalOutputModeTask.h"

namespace rc::rpc {

using rc::control::GlobalValue;
using rc::control::SetAnalogOutputModeTask;
using rc::control::Task;

namespace {

// Only the later controller generations have settable analog output modes.
bool hasAnalogOutputModes() {
    const int type = GlobalValue::s_controller_type.load();
    return type == 1 || type == 2;
}

}  // namespace

int32_t PRCRobotHandler::set_analog_output_mode(const int16_t num, const int32_t mode, const bool block) {
    if (!hasAnalogOutputModes()) return Task::ParameterMismatch;
    if (num < 1 || num > SetAnalogOutputModeTask::kChannels) return Task::ParameterMismatch;
    auto task = std::make_shared<SetAnalogOutputModeTask>();
    task->num = num - 1;
    task->fun = mode;
    return callAndExtractTaskRet(task, block);
}

}  // namespace rc::rpc
