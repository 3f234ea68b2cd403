/*
 * Connects the shared ROM-write steps to the 5-in-1 document, which supplies the record and later
 * stores it.
 */
#include "control/task/safety/SafetyWriteRom5in1Task.h"

#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Safety5in1.h"

namespace rc::control {

bool SafetyWriteRom5in1Task::takeRunRecord() {
    const std::shared_ptr<Safety5in1> safety = FileSystem::getInstance()->getSafety5in1();
    if (!safety || !safety->hasDownloadedConfig()) return false;
    // Kept in the task, so commit() stores this same copy even if another download arrives during
    // the board's write.
    record = safety->getDownloadedConfig();
    return true;
}

int SafetyWriteRom5in1Task::commit() {
    const std::shared_ptr<Safety5in1> safety = FileSystem::getInstance()->getSafety5in1();
    if (!safety) return -1;
    safety->setSafetyConfig(record);
    return safety->saveToFile();
}

}  // namespace rc::control
