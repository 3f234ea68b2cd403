#include "control/task/catalogue/FamilyRows.h"

#include "control/task/io/GetIoTask.h"
#include "control/task/io/SetAnalogOutputTask.h"
#include "control/task/io/SetDigitalOutputModeTask.h"
#include "control/task/io/SetDigitalOutputPulseParamTask.h"
#include "control/task/io/SetIOTask.h"

namespace rc::control {

namespace {

using H = TaskHandler;

constexpr TaskRow kIoRows[] = {
    madeRow<SetIOTask>("setIO", "SetIOTask", H::kBusCycle),
    madeRow<GetIoTask>("getIO", "GetIoTask", H::kBusCycle),
    madeRow<SetDigitalOutputModeTask>("setDigitalOutputMode", "SetDigitalOutputModeTask", H::kNone),
    madeRow<SetAnalogOutputTask>("setAnalogOutput", "SetAnalogOutputTask", H::kBusCycle),
    madeRow<SetAnalogOutputModeTask>("setAnalogOutputMode", "SetAnalogOutputModeTask", H::kBusController),
    madeRow<SetAnalogInputModeTask>("setAnalogInputMode", "SetAnalogInputModeTask", H::kBusController),
    madeRow<SetDigitalOutputPulseParamTask>("setDigitalOutputPulseParam",
            "SetDigitalOutputPulseParamTask", H::kBusController),
};

}  // namespace

TaskRows ioRows() { return rowsOf(kIoRows); }

}  // namespace rc::control
