/*
 * Ends a held task by polling: a halting stop is checked before the stop command and wins over it,
 * and a pause changes nothing.
 */
#include "control/task/sync/SyncTrackTask.h"

#include "control/base/GlobalValue.h"
#include "control/task/motion/MoveTaskRun.h"

namespace rc::control {

void SyncTrackTask::run(void*) {
    if (isEnded()) return;
    if (GlobalValue::haltingStopInForce()) {
        setFixedErrorCode(MoveTaskRun::haltingStopReason());
        setToEnd(Error);
        return;
    }
    if (getTaskStateCommand() == TSC_Stop) setToEnd(Finished);
}

}  // namespace rc::control
