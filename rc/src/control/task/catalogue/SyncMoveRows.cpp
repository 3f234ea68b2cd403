#include "control/task/catalogue/FamilyRows.h"

#include "control/task/sync/SetSyncMoveCalibTask.h"
#include "control/task/sync/SetSyncMoveTask.h"
#include "control/task/sync/SyncMoveCalibTask.h"
#include "control/task/sync/SyncMoveTask.h"
#include "control/task/sync/SyncMoveWaitTask.h"
#include "control/task/sync/SyncTrackTask.h"

namespace rc::control {

namespace {

using H = TaskHandler;

// The wait (18/5) and track (18/6) tasks have no name: only programs make
// them, and no handler takes their kinds.
constexpr TaskRow kSyncMoveRows[] = {
    madeRow<SetSyncMoveTask>("setSyncMove", "SetSyncMoveTask", H::kFile),
    madeRow<setSyncMoveCalibTask>("setSyncMoveCalib", "setSyncMoveCalibTask", H::kFile),
    madeRow<SyncMoveCalibTask>("syncMoveCalib", "SyncMoveCalibTask", H::kFile),
    madeRow<SyncMoveTask>("syncMove", "SyncMoveTask", H::kSlowCycle),
    madeRow<SyncMoveWaitTask>(nullptr, "SyncMoveWaitTask", H::kNone),
    madeRow<SyncTrackTask>(nullptr, "SyncTrackTask", H::kNone),
};

}  // namespace

TaskRows syncMoveRows() { return rowsOf(kSyncMoveRows); }

}  // namespace rc::control
