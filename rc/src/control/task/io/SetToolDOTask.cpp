/*
 * Fills and describes a tool-output request. Both reads of the text finish before the header or
 * any field is assigned, so a read that throws leaves the task unchanged.
 */
#include "control/task/io/SetToolDOTask.h"

#include <cstdio>

#include "control/task/io/IoRequest.h"

namespace rc::control {

std::string SetToolDOTask::getDescribe() {
    char text[64];
    std::snprintf(text, sizeof text, "SetToolDOTask:num:%u value:%d ", static_cast<unsigned>(num), value ? 1 : 0);
    return text;
}

void SetToolDOTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ioreq::Fields f = ioreq::readFields(text);
    applyRequestHeader(header);
    num = static_cast<std::uint8_t>(f.num);
    value = f.intValue != 0;
}

}  // namespace rc::control
