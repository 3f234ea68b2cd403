/*
 * Fills an analog output task from its request and checks channel and set-point against the limits
 * in the class.
 */
#include "control/task/io/SetAnalogOutputTask.h"

#include <cstdio>

#include "control/task/io/IoRequest.h"

namespace rc::control {

std::string SetAnalogOutputTask::getDescribe() {
    char text[128];
    std::snprintf(text, sizeof text, "SetAnalogOutputTask:type:%d num:%d value:%f ", type, num, value);
    return text;
}

void SetAnalogOutputTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ioreq::Fields f = ioreq::readFields(text);
    applyRequestHeader(header);
    type = f.type;
    num = f.num;
    value = f.doubleValue;
}

bool SetAnalogOutputTask::checkValid() {
    // As unsigned, -1 becomes 4294967295, so one comparison refuses both negative and too large
    // channels.
    if (static_cast<unsigned>(num) >= kChannels) return false;
    // A NaN set-point fails both comparisons and is refused.
    if (type == kVoltage) return value >= kMinVoltage && value <= kMaxVoltage;
    // A request without a value reads as 0.0, which this range refuses although the voltage range
    // takes it.
    if (type == kCurrent) return value >= kMinCurrent && value <= kMaxCurrent;
    return true;
}

}  // namespace rc::control
