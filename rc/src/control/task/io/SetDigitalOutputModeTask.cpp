#include "control/task/io/SetDigitalOutputModeTask.h"

#include "control/task/io/IoRequest.h"

namespace rc::control {

void SetDigitalOutputModeTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ioreq::Fields f = ioreq::readFields(text);
    applyRequestHeader(header);
    type = f.type;
}

}  // namespace rc::control
