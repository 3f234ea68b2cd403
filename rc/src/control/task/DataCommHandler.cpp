#include "control/task/DataCommHandler.h"

namespace rc {
namespace control {

DataCommHandler::DataCommHandler() {
    registerSubTypes<14, 1, 2, 3, 4, 5, 6>();
    registerSubTypes<12, 7, 8>();
    registerSubTypes<14, 7, 8, 9>();
    registerDevice(-1);
    registerSourceFrom(-1);
}

DataCommHandler::~DataCommHandler() { stopThread(); }

void DataCommHandler::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run_thread(); });
}

void DataCommHandler::run_thread() { runQueuedTasks(); }

}  // namespace control
}  // namespace rc
