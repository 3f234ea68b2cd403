/*
 * Runs the blocking half of a ROM write: it checks the generation, obtains the record, lets a
 * cycle task do the board's part and then commits the record to the document. The document is
 * changed last, so it follows what the board and monitors already hold.
 */
#include "control/task/safety/SafetyRomWriteFile.h"

#include <memory>
#include <string>

#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"

#include "control/task/RobotService.h"
#include "control/task/safety/SafetyWriteRomRt5in1Task.h"
#include "control/task/safety/SafetyWriteRomRtTask.h"

namespace rc::control {

namespace {

// The family's "Apply safety parameter error" record, raised with `detail`;
// its reason becomes the task's error text.
template <class Cycle>
void raiseApplyError(Task& task, const char* detail) {
    // Category and number come from the cycle task's type, so both tasks report under the same
    // number, 4, and differ in the detail.
    const std::string message = Globalization::T("Apply safety parameter error");
    const std::string translated = Globalization::T(detail);
    task.setErrorCode(RCError(0, Cycle::kErrorCategory, Cycle::kTimeoutNumber, message.c_str(), translated.c_str(),
                              RCError::PAUSE, true, false, "", 0, false)
                          .reason());
}

}  // namespace

template <class Cycle, int Sub>
void SafetyRomWriteFile<Cycle, Sub>::run(void*) {
    if (!generationFitted()) {
        raiseApplyError<Cycle>(*this, "Safety board generation mismatch");
        this->setToEnd(Task::Error);
        return;
    }
    if (!takeRunRecord()) {
        raiseApplyError<Cycle>(*this, "No safety parameters downloaded");
        this->setToEnd(Task::Error);
        return;
    }
    auto cycle = std::make_shared<Cycle>();
    // Copied before submission, because afterwards the slow cycle's thread reads the cycle task's
    // record.
    cycle->record = record;
    cycle->block = Task::Block;
    // With Block set, the call returns the cycle task's end state, which decides whether anything
    // is committed.
    const int end = RobotService::call(cycle, Task::Internal, kNoDevice, kNoIndex);
    if (end != Task::Finished) {
        this->setErrorCode(cycle->getErrorCode());
        this->setToEnd(Task::Error);
        return;
    }
    // The base knows no save codes: any non-zero status from commit() becomes Error.
    this->setToEnd(commit() == 0 ? Task::Finished : Task::Error);
}

template class SafetyRomWriteFile<SafetyWriteRomRtTask, 3>;
template class SafetyRomWriteFile<SafetyWriteRomRt5in1Task, 9>;

}  // namespace rc::control
