#include "control/task/safety/SafetyWriteRom5in1Task.h"

#include "control/task/TaskLog.h"

namespace rc::control {

std::atomic<bool> SafetyWriteRom5in1Task::s_said_document{false};

bool SafetyWriteRom5in1Task::takeRunRecord() {
    tasklog::notAvailableOnce(s_said_document, "Safety5in1 document (5-in-1 safety configuration to write)");
    return false;
}

}  // namespace rc::control
