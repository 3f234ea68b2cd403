#include "control/task/io/GetIoTask.h"

#include <cstdio>

#include "control/model/DataBlock.h"
#include "control/task/TaskReplyWriter.h"
#include "control/task/io/IoRequest.h"
#include "control/task/io/SetIOTask.h"

namespace rc::control {

std::string GetIoTask::getDescribe() {
    char text[96];
    std::snprintf(text, sizeof text, "GetIoTask:type:%d num:%d value:%d", static_cast<std::int8_t>(type),
                  static_cast<std::int8_t>(num), value);
    return text;
}

void GetIoTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ioreq::Fields f = ioreq::readFields(text);
    applyRequestHeader(header);
    type = static_cast<std::uint8_t>(f.type);
    num = static_cast<std::uint8_t>(f.num);
}

std::string GetIoTask::toString() {
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    reply.w.Key("value");
    reply.w.Uint(value);
    return reply.finish();
}

bool GetIoTask::readBack(const DataBlock& record) {
    if (type == SetIOTask::kStandardOutput && num < record.digitalOutputs.size()) {
        value = record.digitalOutputs[num] != 0 ? 1 : 0;
        return true;
    }
    if (type == SetIOTask::kToolOutput && num < record.toolDigitalOutputs.size()) {
        value = record.toolDigitalOutputs[num] != 0 ? 1 : 0;
        return true;
    }
    return false;
}

bool GetIoTask::checkValid() {
    if (type == SetIOTask::kStandardOutput) return num < SetIOTask::kStandardOutputs;
    if (type == SetIOTask::kToolOutput) return num < SetIOTask::kToolOutputs;
    return true;
}

}  // namespace rc::control
