/*
 * Polls for the end of a wait: each run checks the safety stops, then the command and the server's
 * published step, and leaves the task as it is when none applies.
 */
#include "control/task/sync/SyncMoveWaitTask.h"

#include "control/base/GlobalValue.h"
#include "control/base/SyncRegisters.h"
#include "control/task/motion/MoveTaskRun.h"

namespace rc::control {

namespace {
constexpr std::uint16_t kServerStopping = 4;
}

SyncMoveWaitTask::SyncMoveWaitTask() : registers_(&SyncRegisters::process()) {}

void SyncMoveWaitTask::run(void*) {
    if (isEnded()) return;
    // Checked before the commands, so a stop command given during a safety stop still ends the
    // task as Error, not Finished.
    if (GlobalValue::s_safety_stop0.load() || GlobalValue::s_safety_stop1.load() ||
        GlobalValue::s_safety_stop2.load() || GlobalValue::s_safety_zfstop.load()) {
        setFixedErrorCode(GlobalValue::haltingStopInForce() ? MoveTaskRun::haltingStopReason()
                                                            : "Safety stop 2 is active");
        setToEnd(Error);
        return;
    }
    const TaskStateCommand command = getTaskStateCommand();
    if (command == TSC_Stop || command == TSC_Pause ||
        registers_->getState(SyncRegisters::kS2CSyncMoveState) == kServerStopping) {
        setToEnd(Finished);
    }
}

}  // namespace rc::control
