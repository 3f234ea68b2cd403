#include "control/task/io/SetDigitalOutputPulseParamTask.h"

#include "control/base/GlobalValue.h"
#include "control/model/StatusSnapshot.h"

namespace rc::control {

void SetDigitalOutputPulseParamTask::run(void*) {
    auto& modes = GlobalValue::s_data_robot.digitalOutputModes;
    if (num < 0 || num >= static_cast<std::int32_t>(modes.size())) {
        setToEnd(ParameterMismatch);
        return;
    }
    // The arm cycle's thread owns the record; one whole element.
    relaxedStore(modes[static_cast<std::size_t>(num)], mode);
    setToEnd(Finished);
}

}  // namespace rc::control
