#include "control/task/safety/SafetyWriteRomTask.h"

#include <utility>

#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Safety.h"
#include "control/filesystem/SafetyConfigTransfer.h"

namespace rc::control {

void SafetyWriteRomTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const std::shared_ptr<Safety> safety = FileSystem::getInstance()->getSafety();
    // Asked before the copy: once set, the mark stays, so a copy taken after
    // it is a read-back.
    const bool downloaded = safety && safety->hasDownloadedConfig();
    Record copy = FileSystem::getInstance()->safetyConfigTransfer().romWriteCopy();
    applyRequestHeader(header);
    record = std::move(copy);
    readBack = downloaded;
}

int SafetyWriteRomTask::commit() { return FileSystem::getInstance()->safetyConfigTransfer().commit(record); }

}  // namespace rc::control
