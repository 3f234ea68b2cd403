#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskFamilies.h"
#include "control/task/cloud/CloudTasks.h"

namespace rc::control {

void registerCloudTasks() {
    TaskBeanFactory::registerTask<CloudCheckUpdateTask>("cloudCheckUpdate");
    TaskBeanFactory::registerTask<CloudSoftwareUpdateTask>("cloudSoftwareUpdate");
    TaskBeanFactory::registerTask<CloudBackupProjectTask>("cloudBackupProject");
    TaskBeanFactory::registerTask<CloudRequireProjectListTask>("cloudRequireProjectList");
    TaskBeanFactory::registerTask<CloudRecoverProjectTask>("cloudRecoverProject");
    TaskBeanFactory::registerTask<CloudSetIPTask>("cloudSetIP");
    TaskBeanFactory::registerTask<CloudGetInfoTask>("cloudGetInfo");
}

}  // namespace rc::control
