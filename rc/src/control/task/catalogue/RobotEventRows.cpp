#include "control/task/catalogue/FamilyRows.h"

#include "control/task/event/RobotEventTasks.h"

namespace rc::control {

namespace {

using H = TaskHandler;

constexpr TaskRow kRobotEventRows[] = {
    madeRow<AddRobotEventTask>("addRobotEvent", "AddRobotEventTask", H::kFile),
    madeRow<DeleteRobotEventTask>("deleteRobotEvent", "DeleteRobotEventTask", H::kFile),
    madeRow<UpdateRobotEventTask>("updateRobotEvent", "UpdateRobotEventTask", H::kFile),
    madeRow<GetRobotEventTask>("getRobotEvent", "GetRobotEventTask", H::kFile),
};

}  // namespace

TaskRows robotEventRows() { return rowsOf(kRobotEventRows); }

}  // namespace rc::control
