#pragma once
// Where the controllers that run the planned moves register themselves: the
// motion command controller, the force controller and the two conveyor
// trackers. Each is set once at start-up by the layer that builds it and lives
// for the rest of the process; the pointers are not owned here.
//
// Threading: set before the cycles start; read every 16 ms from the slow
// cycle, lock-free (an atomic load per use).
#include <atomic>

#include "control/task/motion/MoveTaskController.h"

namespace rc::control {

class MoveTaskLinks {
public:
    MoveTaskLinks() = delete;

    static void setMoveControl(MoveTaskController* controller) { s_move_control.store(controller); }
    static void setForceControl(MoveWaitCondition* condition) { s_force_control.store(condition); }
    static void setCoordControl(MoveWaitCondition* condition) { s_coord_control.store(condition); }
    static void setCoordQControl(MoveWaitCondition* condition) { s_coord_q_control.store(condition); }

    static MoveTaskController* moveControl() { return s_move_control.load(std::memory_order_acquire); }
    static MoveWaitCondition* forceControl() { return s_force_control.load(std::memory_order_acquire); }
    static MoveWaitCondition* coordControl() { return s_coord_control.load(std::memory_order_acquire); }
    static MoveWaitCondition* coordQControl() { return s_coord_q_control.load(std::memory_order_acquire); }

private:
    static std::atomic<MoveTaskController*> s_move_control;
    static std::atomic<MoveWaitCondition*> s_force_control;
    static std::atomic<MoveWaitCondition*> s_coord_control;
    static std::atomic<MoveWaitCondition*> s_coord_q_control;
};

}  // namespace rc::control
