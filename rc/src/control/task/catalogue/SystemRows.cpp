#include "control/task/catalogue/FamilyRows.h"

#include "control/task/system/ShutDownTask.h"

namespace rc::control {

namespace {

using H = TaskHandler;

constexpr TaskRow kSystemRows[] = {
    madeRow<ShutDownTask>("shutdown", "ShutDownTask", H::kSerialControl),
    madeRow<RestartTask>("restart", "RestartTask", H::kSerialControl),
};

}  // namespace

TaskRows systemRows() { return rowsOf(kSystemRows); }

}  // namespace rc::control
