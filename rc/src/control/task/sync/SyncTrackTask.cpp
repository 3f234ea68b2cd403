#include "control/task/sync/SyncTrackTask.h"

#include "control/base/GlobalValue.h"

namespace rc::control {

void SyncTrackTask::run(void*) {
    if (isEnded()) return;
    if (GlobalValue::s_safety_stop0.load() || GlobalValue::s_safety_stop1.load() ||
        GlobalValue::s_safety_zfstop.load()) {
        setToEnd(Error);
        return;
    }
    if (getTaskStateCommand() == TSC_Stop) setToEnd(Finished);
}

}  // namespace rc::control
