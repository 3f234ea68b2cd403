#include "control/task/io/GetIoTask.h"

#include <cstdio>

#include "control/task/io/SetIOTask.h"

namespace rc::control {

std::string GetIoTask::getDescribe() {
    char text[96];
    std::snprintf(text, sizeof text, "GetIoTask:type:%d num:%d value:%d", static_cast<std::int8_t>(type),
                  static_cast<std::int8_t>(num), value);
    return text;
}

bool GetIoTask::checkValid() {
    if (type == SetIOTask::kStandardOutput) return num < SetIOTask::kStandardOutputs;
    if (type == SetIOTask::kToolOutput) return num < SetIOTask::kToolOutputs;
    return true;
}

}  // namespace rc::control
