/*
 * Drives one board operation to its end by a single attempt per run, with the hooks of the derived
 * task deciding what is attempted and reported. An attempt that succeeds wins over shutdown and
 * time-out, since both are looked at only after a miss.
 */
#include "control/task/safety/SafetyBoardPoll.h"

#include "busdevice/control/BusControl.h"
#include "busdevice/control/safety/SafetyControl.h"
#include "common/CyclePeriods.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/task/TaskLog.h"

namespace rc::control {

template <int Sub>
double SafetyBoardPoll<Sub>::s_wait_time = 0.0;

template <int Sub>
std::atomic<bool> SafetyBoardPoll<Sub>::s_said_missing{false};

template <int Sub>
void SafetyBoardPoll<Sub>::run(void*) {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    v::busdevice::SafetyControl* control = bus != nullptr ? bus->firstSafetyControl() : nullptr;
    if (control == nullptr) {
        endWithoutBoard();
        return;
    }
    // A hook that returns false must have called endRun; otherwise the task stays and its wait
    // never advances.
    if (!checkBeforeStep(*control)) return;
    if (step(*control)) {
        onStepDone(*control);
        endRun(Task::Finished);
        return;
    }
    if (!checkAfterMiss(*control)) return;
    if (GlobalValue::s_shutdown.load()) {
        this->setFixedErrorCode("Operation aborted");
        endRun(Task::Error);
        return;
    }
    // Tested before the addition, so the first miss of a task compares 0.
    if (s_wait_time >= kWaitLimit) {
        raise(texts().timeoutDetail);
        endRun(Task::Error);
        return;
    }
    s_wait_time += v::common::kPlanningStep;
}

template <int Sub>
void SafetyBoardPoll<Sub>::endRun(Task::StateTask state) {
    // Cleared before the end becomes visible; a leftover 8 s would leave the next task about 2 s.
    s_wait_time = 0.0;
    this->setToEnd(state);
}

template <int Sub>
void SafetyBoardPoll<Sub>::raise(const char* detail) {
    char title[LanguageTable::kTextBufferSize];
    char text[LanguageTable::kTextBufferSize];
    const Texts& t = texts();
    RCError(0, kErrorCategory, t.number, LanguageTable::translateInto(t.message, title),
            LanguageTable::translateInto(detail, text), RCError::PAUSE, true, false, "", 0, false);
    // Takes the untranslated key, because the translated text lies in a buffer of this call.
    this->setFixedErrorCode(detail);
}

template <int Sub>
void SafetyBoardPoll<Sub>::endWithoutBoard() {
    tasklog::notAvailableOnce(s_said_missing, missingBoardText());
    this->setFixedErrorCode("No safety board exists");
    endRun(Task::Error);
}

// The member bodies are visible only here, so a new Sub needs its own line or fails to link.
template class SafetyBoardPoll<1>;
template class SafetyBoardPoll<2>;
template class SafetyBoardPoll<4>;
template class SafetyBoardPoll<6>;
template class SafetyBoardPoll<7>;
template class SafetyBoardPoll<10>;

}  // namespace rc::control
