#include "control/task/sync/SyncTrackTask.h"

#include "control/base/GlobalValue.h"

namespace rc::control {

void SyncTrackTask::run(void*) {
    if (isEnded()) return;
    if (GlobalValue::haltingStopInForce()) {
        setToEnd(Error);
        return;
    }
    if (getTaskStateCommand() == TSC_Stop) setToEnd(Finished);
}

}  // namespace rc::control
