#include "control/task/catalogue/FamilyRows.h"

#include "control/task/safety/CancelSafetySetParameterTask.h"
#include "control/task/safety/SafetyEnterConfigModeTask.h"
#include "control/task/safety/SafetyExitConfigModeTask.h"
#include "control/task/safety/SafetyRestoreConfigurationTask.h"
#include "control/task/safety/SafetyWriteRom5in1Task.h"
#include "control/task/safety/SafetyWriteRomRt5in1Task.h"
#include "control/task/safety/SafetyWriteRomRtTask.h"
#include "control/task/safety/SafetyWriteRomTask.h"
#include "control/task/safety/SetSafetyParameterTagTask.h"
#include "control/task/safety/SetSafetyParameterTasks.h"

namespace rc::control {

namespace {

using H = TaskHandler;

// The cycle tasks have names too, though the file tasks build their own:
// one made by name writes its prototype's default record.
constexpr TaskRow kSafetyRows[] = {
    madeRow<SafetyEnterConfigModeTask>("safetyEnterConfigMode", "SafetyEnterConfigModeTask", H::kSlowCycle),
    madeRow<SafetyExitConfigModeTask>("safetyExitConfigMode", "SafetyExitConfigModeTask", H::kSlowCycle),
    madeRow<SafetyWriteRomTask>("safetyWriteRom", "SafetyWriteRomTask", H::kFile),
    madeRow<SafetyWriteRomRtTask>("safetyWriteRomRt", "SafetyWriteRomRtTask", H::kSlowCycle),
    madeRow<SetSafetyParameterTask>("setSafetyParameter", "SetSafetyParameterTask", H::kBusController),
    madeRow<SetSafetyParameterTagTask>("setSafetyParameterTag", "SetSafetyParameterTagTask", H::kSlowCycle),
    madeRow<CancelSafetySetParameterTask>("cancelSafetySetParameter", "CancelSafetySetParameterTask", H::kSlowCycle),
    madeRow<SafetyRestoreConfigurationTask>("safetyRestoreConfiguration", "SafetyRestoreConfigurationTask", H::kFile),
    madeRow<SafetyWriteRom5in1Task>("safetyWriteRom5in1", "SafetyWriteRom5in1Task", H::kFile),
    madeRow<SafetyWriteRomRt5in1Task>("safetyWriteRomRt5in1", "SafetyWriteRomRt5in1Task", H::kSlowCycle),
    madeRow<SetSafetyParameter5in1Task>("setSafetyParameter5in1", "SetSafetyParameter5in1Task", H::kBusController),
};

}  // namespace

TaskRows safetyRows() { return rowsOf(kSafetyRows); }

}  // namespace rc::control
