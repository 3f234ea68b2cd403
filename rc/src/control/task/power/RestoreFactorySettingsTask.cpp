#include "control/task/power/RestoreFactorySettingsTask.h"

#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"

namespace rc::control {

// A failed write has already been reported by saveFile.
void RestoreFactorySettingsTask::run(void*) {
    const std::string path = FileSystem::getInstance()->getParentPath() + kMarkerName;
    setToEnd(FileOperation::saveFile(path, std::string()) == 0 ? Finished : Error);
}

// The catalogue's makers of the tasks of RestoreFactorySettingsTask.h (makeTask in Task.h).
template std::shared_ptr<Task> makeTask<RestoreFactorySettingsTask>();

}  // namespace rc::control
