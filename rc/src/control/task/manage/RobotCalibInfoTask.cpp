#include "control/task/manage/RobotCalibInfoTask.h"

#include <ctime>
#include <mutex>

#include "control/filesystem/ComponentsVersion.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/System.h"

namespace rc::control {

namespace {

constexpr std::time_t kSecondsPerMinute = 60;

CalibrationInfo* recordOf(ComponentsVersion& doc, std::int32_t type) {
    switch (type) {
        case updateRobotCalibInfoTask::kDynamic: return &doc.dynamicInfo;
        case updateRobotCalibInfoTask::kKinematic: return &doc.kinematicInfo;
        case updateRobotCalibInfoTask::kVibration: return &doc.vibrationInfo;
        default: return nullptr;
    }
}

void saveComponentsVersion(FileSystem& fs, ComponentsVersion& doc) {
    if (!doc.getPath().empty()) {
        (void)doc.saveToFile();
        return;
    }
    std::string config;
    if (auto sn = fs.getSNSetting()) config = sn->getConfigName();
    const std::string path = fs.getUtilPath() + "/" + config + "/config/components_version.json";
    (void)doc.saveToFile(path.c_str());
}

}  // namespace

void updateRobotCalibInfoTask::run(void*) {
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    const std::shared_ptr<ComponentsVersion> doc = fs->getComponentsVersion();
    if (doc) {
        std::string sn;
        if (auto setting = fs->getSystemSetting()) sn = setting->controller_sn;
        const std::string minutes = std::to_string(std::time(nullptr) / kSecondsPerMinute);
        {
            std::lock_guard<std::mutex> lock(doc->mtx);
            if (CalibrationInfo* record = recordOf(*doc, type)) {
                record->controllerSn = sn;
                record->time = minutes;
                record->version = info;
            }
        }
        saveComponentsVersion(*fs, *doc);
    }
    setToEnd(Task::Finished);
}

}  // namespace rc::control
