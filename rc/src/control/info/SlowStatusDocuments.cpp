/*
 * Carries out the slow saver's requests on the file system singleton, fetching the setting,
 * variables and time record anew for each save and skipping whichever is null.
 */
#include "control/info/SlowStatusDocuments.h"

#include <memory>
#include <mutex>
#include <string>

#include "control/base/GlobalValue.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/filesystem/TimeRecord.h"
#include "control/filesystem/Variable.h"

namespace rc::control {

bool SlowStatusDocuments::loaded() { return GlobalValue::s_filesystem_init.load(); }

void SlowStatusDocuments::saveInfoRecord() { FileSystem::getInstance()->updateInfoRecord(); }

void SlowStatusDocuments::saveVariablesAndTime() {
    const auto fs = FileSystem::getInstance();
    std::string projectDir;
    std::string path;
    const std::shared_ptr<SystemSetting> system = fs->getSystemSetting();
    // The order matters: the project folder must be resolved before confinePath can place the file
    // name in it. If a step fails, the variables are skipped but the time record below is still
    // saved.
    if (system && DocumentFolders::projectFolder(system->getProject(), projectDir) &&
        FileOperation::confinePath(projectDir, "values.json", path)) {
        // The project save and export take the same lock: the file is
        // never written while they run.
        std::lock_guard<std::recursive_mutex> lock(GlobalValue::s_project_mu);
        if (const std::shared_ptr<Variable> variables = fs->getVariable()) variables->saveChangesToFile(path.c_str());
    }
    // Outside the block above, so a slow write here does not hold up a project save or export.
    if (const std::shared_ptr<TimeRecord> time = fs->getTimeRecord())
        time->saveChangesToFile((fs->getUtilPath() + "/time.json").c_str());
}

}  // namespace rc::control
