#include "control/task/safety/SafetyWriteRomTask.h"

#include <utility>

#include "control/filesystem/FileSystem.h"
#include "control/filesystem/SafetyConfigTransfer.h"

namespace rc::control {

void SafetyWriteRomTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    Record downloaded = FileSystem::getInstance()->safetyConfigTransfer().romWriteCopy();
    applyRequestHeader(header);
    record = std::move(downloaded);
}

int SafetyWriteRomTask::commit() { return FileSystem::getInstance()->safetyConfigTransfer().commit(record); }

}  // namespace rc::control
