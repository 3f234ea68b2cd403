#include "control/task/safety/SafetyRestoreConfigurationTask.h"

#include <exception>

#include "control/base/GlobalValue.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/Safety.h"
#include "control/filesystem/System.h"
#include "control/task/TaskLog.h"

namespace rc::control {

namespace {

bool exists(const std::string& path) { return FileOperation::fileIsExist(path) == 0; }

}  // namespace

std::atomic<bool> SafetyRestoreConfigurationTask::s_said_document{false};

const char* SafetyRestoreConfigurationTask::fileName(int generation) {
    switch (generation) {
        case kOlderBoard:
            return kOlderBoardFile;
        case kFiveInOneBoard:
        case kFiveInOneEscBoard:
            return kFiveInOneFile;
        default:
            return nullptr;
    }
}

std::string SafetyRestoreConfigurationTask::sourcePath(const std::string& name) {
    auto fs = FileSystem::getInstance();
    const std::string model = fs->getSNSetting()->getConfigName();
    std::string folder;
    if (DocumentFolders::configFolder(model, folder) && exists(folder + "/config/" + name)) {
        return folder + "/config/" + name;
    }
    if (DocumentFolders::safetyTemplateFolder(model, folder) && exists(folder + "/" + name)) {
        return folder + "/" + name;
    }
    // Not checked for existence: a missing default template fails the copy.
    return DocumentFolders::safetyTemplateFolder(kDefaultTemplate, folder) ? folder + "/" + name : std::string();
}

void SafetyRestoreConfigurationTask::run(void*) {
    const int generation = GlobalValue::s_controller_type.load();
    const char* name = fileName(generation);
    if (name == nullptr) {
        setToEnd(Error);
        return;
    }
    auto fs = FileSystem::getInstance();
    std::string project;
    std::string target;
    if (!DocumentFolders::projectFolder(fs->getSystemSetting()->getProject(), project) ||
        !FileOperation::confinePath(project, name, target)) {
        setToEnd(Error);
        return;
    }
    if (FileOperation::copyFile(sourcePath(name), target, true) != 0) {
        setToEnd(Error);
        return;
    }
    if (generation == kOlderBoard) {
        try {
            fs->getSafety()->readFromFile(target.c_str());
        } catch (const std::exception&) {
            // The read has raised its file error.
            setToEnd(Error);
            return;
        }
    } else {
        tasklog::notAvailableOnce(s_said_document, "Safety5in1 document (reload of the restored safety_2.json)");
    }
    setToEnd(Finished);
}

}  // namespace rc::control
