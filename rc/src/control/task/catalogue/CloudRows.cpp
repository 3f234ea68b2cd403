#include "control/task/catalogue/FamilyRows.h"

#include "control/task/cloud/CloudTasks.h"

namespace rc::control {

namespace {

using H = TaskHandler;

constexpr TaskRow kCloudRows[] = {
    madeRow<CloudCheckUpdateTask>("cloudCheckUpdate", "CloudCheckUpdateTask", H::kCloud),
    madeRow<CloudSoftwareUpdateTask>("cloudSoftwareUpdate", "CloudSoftwareUpdateTask", H::kCloud),
    madeRow<CloudBackupProjectTask>("cloudBackupProject", "CloudBackupProjectTask", H::kCloud),
    madeRow<CloudRequireProjectListTask>("cloudRequireProjectList", "CloudRequireProjectListTask", H::kCloud),
    madeRow<CloudRecoverProjectTask>("cloudRecoverProject", "CloudRecoverProjectTask", H::kCloud),
    madeRow<CloudSetIPTask>("cloudSetIP", "CloudSetIPTask", H::kFile),
    madeRow<CloudGetInfoTask>("cloudGetInfo", "CloudGetInfoTask", H::kFile),
};

}  // namespace

TaskRows cloudRows() { return rowsOf(kCloudRows); }

}  // namespace rc::control
