#include "control/task/BaseHandler.h"

#include <chrono>
#include <thread>

namespace rc {
namespace control {

BaseHandler::BaseHandler() = default;

// Tasks still queued are dropped with the ring, without being ended.
BaseHandler::~BaseHandler() = default;

namespace {
bool passes(const std::set<int32_t>& filter, int32_t value) {
    if (filter.empty()) return false;
    return filter.count(-1) != 0 || filter.count(value) != 0;
}

void registerFilterValue(std::set<int32_t>& filter, int value) {
    filter.erase(-1);
    filter.insert(value);
}
}  // namespace

bool BaseHandler::takes(Task& task) const {
    if (!passes(source_from_set, task.source.load())) return false;
    if (!passes(device_set, task.device.load())) return false;
    for (const auto& entry : register_task_list) {
        if (task.getMainTaskType() == entry.first && task.getSubtaskType() == entry.second) return true;
    }
    return false;
}

bool BaseHandler::addTask(std::shared_ptr<Task> task) {
    if (!task || !takes(*task)) return false;
    // State 1 is stored before the enqueue publishes the cell, so the
    // consumer never finds a queued task in an earlier state.
    task->setTaskState(Task::Running);
    if (!task_queue.enqueue(std::move(task))) return false;
    work_signal_.post();
    return true;
}

void BaseHandler::registerSourceFrom(int source) { registerFilterValue(source_from_set, source); }

void BaseHandler::registerDevice(int device) { registerFilterValue(device_set, device); }

bool BaseHandler::takeTask(std::shared_ptr<Task>& out) {
    while (!task_queue.is_empty()) {
        if (task_queue.dequeue(out)) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

}  // namespace control
}  // namespace rc
