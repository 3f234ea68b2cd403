/*
 * Removes one marker file under the file system's parent path when it is there, and ends the task
 * as finished either way.
 */
#include "control/task/param/InitRobotDoneTask.h"

#include <unistd.h>

#include "control/base/FileSystemSync.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"

namespace rc::control {

void InitRobotDoneTask::run(void*) {
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    if (fs) {
        const std::string marker = fs->getParentPath() + "/" + kMarkerName;
        // A result of 0 means present, so an absent marker skips the flush too.
        if (FileOperation::fileIsExist(marker) == 0) {
            // deleteFile raises its own error record when it fails.
            (void)FileOperation::deleteFile(marker);
            syncFileSystems();
        }
    }
    setToEnd(Task::Finished);
}

}  // namespace rc::control
