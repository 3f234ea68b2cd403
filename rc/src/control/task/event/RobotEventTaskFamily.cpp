/*
 * Binds the four request names to the task classes, so that TaskBeanFactory::createTaskByName can
 * build a rule task from the name in a request.
 */
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"
#include "control/task/event/RobotEventTasks.h"

namespace rc::control {

void registerRobotEventTasks() {
    TaskBeanFactory::registerTask<AddRobotEventTask>("addRobotEvent");
    TaskBeanFactory::registerTask<DeleteRobotEventTask>("deleteRobotEvent");
    TaskBeanFactory::registerTask<UpdateRobotEventTask>("updateRobotEvent");
    TaskBeanFactory::registerTask<GetRobotEventTask>("getRobotEvent");
}

}  // namespace rc::control
