#include "control/task/catalogue/FamilyRows.h"

#include "control/task/frame/QConvTasks.h"

namespace rc::control {

namespace {

using H = TaskHandler;

constexpr TaskRow kConveyorRows[] = {
    madeRow<QConvTask>("qConvTask", "QConvTask", H::kSlowCycle),
    madeRow<QConvConfigTask>("qConvConfigTask", "QConvConfigTask", H::kSlowCycle),
    madeRow<QConvDropObjTask>("qConvDropObjTask", "QConvDropObjTask", H::kArmCycle),
    madeRow<QConvTeachTask>("qConvTeachTask", "QConvTeachTask", H::kSlowCycle),
    madeRow<QConvCheckPopObjTask>(nullptr, "QConvCheckPopObjTask", H::kNone),
};

}  // namespace

TaskRows conveyorRows() { return rowsOf(kConveyorRows); }

}  // namespace rc::control
