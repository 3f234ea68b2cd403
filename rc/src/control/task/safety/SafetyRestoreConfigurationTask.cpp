/*
 * Picks the safety file name by controller generation, finds the best source for it, copies that
 * over the project's file and has the matching document read the copy. The steps run from harmless
 * to lasting: names and paths are settled before the copy, and the document is read only after it.
 * A step that fails sets Error and returns, so the later ones do not run.
 */
#include "control/task/safety/SafetyRestoreConfigurationTask.h"

#include <exception>

#include "control/base/GlobalValue.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/Safety.h"
#include "control/filesystem/Safety5in1.h"
#include "control/base/RCError.h"
#include "control/filesystem/System.h"

namespace rc::control {

namespace {

// fileIsExist answers 0 for a file that is there, hence the comparison.
bool exists(const std::string& path) { return FileOperation::fileIsExist(path) == 0; }

}  // namespace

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
    // The folder is filled by the left-hand call, so the && order matters: exists() must not see
    // it before that call succeeded. The same variable serves all three attempts.
    if (DocumentFolders::configFolder(model, folder) && exists(folder + "/config/" + name)) {
        return folder + "/config/" + name;
    }
    if (DocumentFolders::safetyTemplateFolder(model, folder) && exists(folder + "/" + name)) {
        return folder + "/" + name;
    }
    // The default template, when it is there; without it nothing is restored.
    if (DocumentFolders::safetyTemplateFolder(kDefaultTemplate, folder) && exists(folder + "/" + name)) {
        return folder + "/" + name;
    }
    // run() takes the empty path as "no source" and raises the missing-template record.
    return std::string();
}

void SafetyRestoreConfigurationTask::run(void*) {
    const int generation = GlobalValue::s_controller_type.load();
    const char* name = fileName(generation);
    // Tested before the name is used, because sourcePath takes a std::string and building one from
    // a null pointer is undefined.
    if (name == nullptr) {
        setToEnd(Error);
        return;
    }
    auto fs = FileSystem::getInstance();
    std::string project;
    std::string target;
    // The target is confined to the project folder, so the folder must be resolved first; the ||
    // guarantees that order.
    if (!DocumentFolders::projectFolder(fs->getSystemSetting()->getProject(), project) ||
        !FileOperation::confinePath(project, name, target)) {
        setToEnd(Error);
        return;
    }
    const std::string source = sourcePath(name);
    if (source.empty()) {
        const std::string message = Globalization::T("Copy file error");
        const std::string detail = Globalization::T("Safety template missing") + ": " + name;
        setErrorCode(RCError(0, kFileErrorCategory, kTemplateMissingNumber, message.c_str(), detail.c_str(),
                             RCError::NONE, true, false, "", 0, false)
                         .reason());
        setToEnd(Error);
        return;
    }
    std::string why;
    // The reason text goes into the task, since the document has not been touched yet and has
    // nothing to report.
    if (FileOperation::copyFile(source, target, true, &why) != 0) {
        setErrorCode(why);
        setToEnd(Error);
        return;
    }
    try {
        // The else branch can only mean generation 1 or 2: fileName gave null for any other value
        // and the run ended above. Generation 2, for example, copies safety_2.json and reloads
        // Safety5in1.
        if (generation == kOlderBoard) {
            fs->getSafety()->readFromFile(target.c_str());
        } else {
            fs->getSafety5in1()->readFromFile(target.c_str());
        }
    } catch (const std::exception& e) {
        // The read has raised its file error; its reason is the task's.
        setErrorCode(reasonOf(e));
        // By now the copy has replaced the project's file; a failed reload does not bring the
        // former one back.
        setToEnd(Error);
        return;
    }
    setToEnd(Finished);
}

}  // namespace rc::control
