#include "control/task/power/RestoreFactorySettingsTask.h"

#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"

namespace rc::control {

// A failed write has already been reported by saveFile.
void RestoreFactorySettingsTask::run(void*) {
    const std::string path = FileSystem::getInstance()->getParentPath() + kMarkerName;
    setToEnd(FileOperation::saveFile(path, std::string()) == 0 ? Finished : Error);
}

}  // namespace rc::control
