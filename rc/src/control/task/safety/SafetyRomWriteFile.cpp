#include "control/task/safety/SafetyRomWriteFile.h"

#include <memory>
#include <string>

#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"

#include "control/task/RobotService.h"
#include "control/task/safety/SafetyWriteRomRt5in1Task.h"
#include "control/task/safety/SafetyWriteRomRtTask.h"

namespace rc::control {

template <class Cycle, int Sub>
void SafetyRomWriteFile<Cycle, Sub>::run(void*) {
    if (!generationFitted()) {
        const std::string message = Globalization::T("Apply safety parameter error");
        const std::string detail = Globalization::T("Safety board generation mismatch");
        this->setErrorCode(RCError(0, Cycle::kErrorCategory, Cycle::kTimeoutNumber, message.c_str(), detail.c_str(),
                                   RCError::PAUSE, true, false, "", 0, false)
                               .reason());
        this->setToEnd(Task::Error);
        return;
    }
    if (!takeRunRecord()) {
        this->setToEnd(Task::Error);
        return;
    }
    auto cycle = std::make_shared<Cycle>();
    cycle->record = record;
    cycle->block = Task::Block;
    const int end = RobotService::call(cycle, Task::Internal, kNoDevice, kNoIndex);
    if (end != Task::Finished) {
        this->setErrorCode(cycle->getErrorCode());
        this->setToEnd(Task::Error);
        return;
    }
    this->setToEnd(commit() == 0 ? Task::Finished : Task::Error);
}

template class SafetyRomWriteFile<SafetyWriteRomRtTask, 3>;
template class SafetyRomWriteFile<SafetyWriteRomRt5in1Task, 9>;

}  // namespace rc::control
