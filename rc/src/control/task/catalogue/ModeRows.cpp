#include "control/task/catalogue/FamilyRows.h"

#include "control/task/mode/SwitchControlModeTask.h"
#include "control/task/mode/SwitchModeTask.h"
#include "control/task/mode/SwitchPdModeTask.h"
#include "control/task/mode/SwitchSimulationTask.h"

namespace rc::control {

namespace {

using H = TaskHandler;

constexpr TaskRow kModeRows[] = {
    madeRow<SwitchModeTask>("switchMode", "SwitchModeTask", H::kArmCycle, nullptr, 2),
    madeRow<SwitchControlModeTask>("switchControlMode", "SwitchControlModeTask", H::kArmCycle, nullptr, 2),
    madeRow<SwitchSimulationTask>("switchSimulation", "SwitchSimulationTask", H::kArmCycle),
    madeRow<SwitchPdModeTask>("switchPdMode", "SwitchPdModeTask", H::kArmCycle),
};

}  // namespace

TaskRows modeRows() { return rowsOf(kModeRows); }

}  // namespace rc::control
