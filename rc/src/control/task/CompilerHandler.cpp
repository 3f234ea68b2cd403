/*
 * Accepts the catalogue's compiler kinds from any source and device, and runs them on one thread.
 */
#include "control/task/CompilerHandler.h"

#include "control/task/catalogue/TaskCatalogue.h"

namespace rc {
namespace control {

RobotCompilerHandler::RobotCompilerHandler() {
    for (TaskKind kind : catalogueKindsOf(TaskHandler::kCompiler)) registerType(kind.main(), kind.sub);
    registerDevice(-1);
    registerSourceFrom(-1);
}

// Stops the thread here, before the base is destroyed, because it runs a member of this class.
RobotCompilerHandler::~RobotCompilerHandler() { stopThread(); }

void RobotCompilerHandler::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run_thread(); });
}

void RobotCompilerHandler::run_thread() { runQueuedTasks(); }

}  // namespace control
}  // namespace rc
