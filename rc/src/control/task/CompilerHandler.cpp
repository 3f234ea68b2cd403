#include "control/task/CompilerHandler.h"

namespace rc {
namespace control {

RobotCompilerHandler::RobotCompilerHandler() {
    registerSubTypes<4, 1>();
    registerDevice(-1);
    registerSourceFrom(-1);
}

RobotCompilerHandler::~RobotCompilerHandler() { stopThread(); }

void RobotCompilerHandler::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run_thread(); });
}

void RobotCompilerHandler::run_thread() { runQueuedTasks(); }

}  // namespace control
}  // namespace rc
