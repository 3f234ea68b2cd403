/*
 * Passes the pendant's mode to the safety control in a single run, with no wait for confirmation
 * and no check of the value.
 */
#include "control/task/mode/SwitchPdModeTask.h"

#include <cstdio>

#include "busdevice/control/safety/SafetyControl.h"
#include "control/task/mode/ModeTaskSupport.h"

namespace rc::control {

namespace {
constexpr std::size_t kDescribeSize = 64;
}

std::string SwitchPdModeTask::getDescribe() {
    char text[kDescribeSize];
    std::snprintf(text, sizeof text, "SwitchPdModeTask:mode:%d ", static_cast<int>(mode));
    return text;
}

void SwitchPdModeTask::fromString(const std::string& text) {
    // Both parses precede the first write, so a throw leaves the task as it was.
    const RequestHeader header = parseRequestHeader(text);
    const int value = ModeTaskSupport::integerMode(text);
    applyRequestHeader(header);
    mode = value;
}

void SwitchPdModeTask::run(void*) {
    if (v::busdevice::SafetyControl* safety = ModeTaskSupport::safetyControl()) safety->setPdCurrentMode(mode);
    setToEnd(Finished);
}

}  // namespace rc::control
