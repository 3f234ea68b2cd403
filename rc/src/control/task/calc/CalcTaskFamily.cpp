#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"
#include "control/task/calc/ArcInfoCalTask.h"
#include "control/task/calc/CalKineTask.h"

namespace rc::control {

void registerCalcTasks() {
    TaskBeanFactory::registerTask<CalKineTask>("calKine");
    TaskBeanFactory::registerTask<ArcInfoCalTask>("arcinfocal");
}

}  // namespace rc::control
