#include "control/task/TaskRefusal.h"

#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"
#include "control/task/Task.h"
#include "control/task/TaskLog.h"

namespace rc::control {

namespace {

void raiseRefusal(const std::string& reason, const std::string& what) {
    const std::string title = Globalization::T("Task refused");
    std::string detail = reason;
    if (!what.empty()) detail += " (" + what + ")";
    if (detail.size() > TaskRefusal::kDetailLimit) detail.resize(TaskRefusal::kDetailLimit);
    const RCError record(0, TaskRefusal::kCategory, TaskRefusal::kNumber, title.c_str(), detail.c_str(), RCError::NONE,
                         true, false, "", 0, false);
    (void)record;
}

}  // namespace

void TaskRefusal::refuse(Task& task, const std::string& reason) {
    if (!task.getErrorCode().empty()) return;
    const std::string text = reason.empty() ? Globalization::T("Refused") : Globalization::T(reason);
    task.setErrorCode(text);
    // The controller's own tasks (an error's pause or stop reaction finding
    // nothing to stop) have no user to tell, and the SRCI link reads the
    // task's end itself (its PLC's clear and reset each send a stop that
    // mostly finds nothing to stop, and every record would reach the PLC):
    // their refusal is the log's.
    const int source = task.source.load();
    if (source == Task::Internal || source == Task::Srci) {
        tasklog::debug("refused {}: {}", task.getDescribe(), text);
        return;
    }
    raiseRefusal(text, task.getDescribe());
}

void TaskRefusal::recordFailure(Task& task) {
    const std::string text = task.getErrorCode();
    if (!text.empty()) raiseRefusal(text, task.getDescribe());
}

void TaskRefusal::refuseCommand(const std::string& command, const std::string& reason) {
    raiseRefusal(Globalization::T(reason), command);
}

}  // namespace rc::control
