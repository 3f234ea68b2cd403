#pragma once
// The motion command controller as the dual-robot sync tasks need it: a
// tracking client's configuration reload before its own moves start in the
// moving work object. The streaming task goes to the dispatcher as the
// interface's default does.
//
// Ownership: does not own the controller; the motion wiring keeps both for
// the life of the process and withdraws this object before destroying
// either. Threading: called on the slow cycle's thread, as the sync task runs.
#include "control/task/sync/SyncMoveLinks.h"

namespace rc::control {

class MoveControlNew;

class MoveControlSyncServices : public SyncMotionServices {
public:
    explicit MoveControlSyncServices(MoveControlNew& controller) : controller_(controller) {}

    int configMotion() override;

private:
    MoveControlNew& controller_;
};

}  // namespace rc::control
