/*
 * Turns a digital-output request into a task and decides whether the output may be switched.
 * fromString fills type, num and value from the text, and checkValid then accepts or refuses by
 * index range. For a standard output it also asks givenToFunction, which relies on the controller
 * type and output assignment held in GlobalValue.
 */
#include "control/task/io/SetIOTask.h"

#include <cstdio>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"
#include "control/task/io/IoRequest.h"

namespace rc::control {

namespace {
constexpr std::size_t kDetailSize = 256;
}

SetIOTask::SetIOTask() { log = false; }

SetIOTask::SetIOTask(const SetIOTask& other) : TaskCopy(other), type(other.type), num(other.num), value(other.value) {}

std::string SetIOTask::getDescribe() {
    char text[96];
    // The byte fields print as signed numbers, so 200 appears as -56.
    std::snprintf(text, sizeof text, "SetIOTask:value:type:%d num:%d value:%d", static_cast<std::int8_t>(type),
                  static_cast<std::int8_t>(num), value ? 1 : 0);
    return text;
}

void SetIOTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ioreq::Fields f = ioreq::readFields(text);
    applyRequestHeader(header);
    // Only the low byte of the integers counts.
    type = static_cast<std::uint8_t>(f.type);
    num = static_cast<std::uint8_t>(f.num);
    value = f.intValue != 0;
}

bool SetIOTask::givenToFunction(std::int64_t index) {
    const int generation = GlobalValue::s_controller_type.load(std::memory_order_relaxed);
    if (generation != 1 && generation != 2) return false;
    if (index < kFunctionOutputBase || index >= kStandardOutputs) return false;
    // The assignment table starts at the first assignable output: index 9 reads entry 1.
    return GlobalValue::s_io_out_config[static_cast<std::size_t>(index) - kFunctionOutputBase] != 0;
}

bool SetIOTask::checkValid() {
    if (type == kToolOutput) return num < kToolOutputs;
    if (type != kStandardOutput) return true;
    if (num >= kStandardOutputs) return false;
    if (givenToFunction(num)) {
        const std::string title = Globalization::T("Set digital output fail");
        const std::string reason = Globalization::T("IO is configured with output function");
        char detail[kDetailSize];
        // The message counts outputs from 1, so num 8 is reported as 9.
        std::snprintf(detail, sizeof detail, "%s(%i)", reason.c_str(), num + 1);
        RCError(0, kErrCategory, kErrFunctionOutput, title.c_str(), detail, RCError::NONE, true, false, "", 0, false);
        return false;
    }
    return true;
}

}  // namespace rc::control
