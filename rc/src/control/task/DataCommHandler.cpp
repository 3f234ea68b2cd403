/*
 * Accepts the catalogue's data-communication kinds from any source and device, and works them off
 * on one thread.
 */
#include "control/task/DataCommHandler.h"

#include "control/task/catalogue/TaskCatalogue.h"

namespace rc {
namespace control {

DataCommHandler::DataCommHandler() {
    for (TaskKind kind : catalogueKindsOf(TaskHandler::kDataComm)) registerType(kind.main(), kind.sub);
    registerDevice(-1);
    registerSourceFrom(-1);
}

DataCommHandler::~DataCommHandler() { stopThread(); }

void DataCommHandler::start() {
    // Assigning over a joinable std::thread would terminate the process, so a repeated start does
    // nothing.
    if (!thread_.joinable()) thread_ = std::thread([this] { run_thread(); });
}

void DataCommHandler::run_thread() { runQueuedTasks(); }

}  // namespace control
}  // namespace rc
