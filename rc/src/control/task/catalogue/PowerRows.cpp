#include "control/task/catalogue/FamilyRows.h"

#include "control/task/power/CombinedPowerTasks.h"
#include "control/task/power/DisableTask.h"
#include "control/task/power/EnableTask.h"
#include "control/task/power/PowerOffTask.h"
#include "control/task/power/PowerOffbySdoTask.h"
#include "control/task/power/PowerOnByPDOTask.h"
#include "control/task/power/PowerOnTask.h"
#include "control/task/power/RestoreFactorySettingsTask.h"

namespace rc::control {

namespace {

using H = TaskHandler;

constexpr TaskRow kPowerRows[] = {
    madeRow<PowerOnTask>("powerOn", "PowerOnTask", H::kBusController),
    madeRow<PowerOffTask>("powerOff", "PowerOffTask", H::kArmCycle),
    madeRow<EnableTask>("enable", "EnableTask", H::kArmCycle),
    madeRow<DisableTask>("disable", "DisableTask", H::kArmCycle),
    reservedRow("reset", "ResetTask", {TaskFamily::kPower, 5}, H::kSlowCycle),
    madeRow<PowerOnByPDOTask>("powerOnByPDO", "PowerOnByPDOTask", H::kArmCycle),
    madeRow<RestoreFactorySettingsTask>("restoreFactorySettings", "RestoreFactorySettingsTask", H::kFile),
    madeRow<PowerOffbySdoTask>("powerOffBySdo", "PowerOffbySdoTask", H::kBusController),
    madeRow<PowerOnAndEnableTask>("powerOnAndEnable", "PowerOnAndEnableTask", H::kFile),
    madeRow<PowerOffAndDisableTask>("powerOffAndDisable", "PowerOffAndDisableTask", H::kFile),
};

}  // namespace

TaskRows powerRows() { return rowsOf(kPowerRows); }

}  // namespace rc::control
