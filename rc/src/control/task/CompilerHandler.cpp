#include "control/task/CompilerHandler.h"

#include <chrono>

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

void RobotCompilerHandler::run_thread() {
    while (!stop_.load(std::memory_order_acquire)) {
        std::shared_ptr<Task> task;
        if (!takeTask(task)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        detail::runWorkerTask(*task);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace control
}  // namespace rc
