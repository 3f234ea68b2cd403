#pragma once
// What a planned move's run step needs from the motion command controller and
// from the force and conveyor-tracking controllers. Those controllers live
// above the task layer; they implement these interfaces and register once at
// start-up (MoveTaskLinks). Nothing registered means the function is not
// there: a move cannot run without the motion command controller, and a wait
// condition of a missing controller never holds.
//
// Threading: every operation but requestReset is called from the slow
// cycle's thread (16 ms, real time), inside the move task's run step:
// implementations must not block or allocate there.
#include <memory>
#include <string>

namespace rc::control {

class Task;

class MoveTaskController {
public:
    virtual ~MoveTaskController() = default;

    // Takes the move (or recognises it as the current or next one, or as
    // ended): 0. Non-zero: the move is refused; the controller has raised the
    // error record itself.
    virtual int init(const std::shared_ptr<Task>& task) = 0;
    // Passes the task's state command to the planner and sets the task's
    // state from it; sets recoveryFinish to false when the current move has
    // paused.
    virtual void moveTaskStateListen(const std::shared_ptr<Task>& task, bool& recoveryFinish) = 0;
    // Starts the move that brings the arm back onto the path a safety stop
    // interrupted: 0, or non-zero when it cannot start.
    virtual int moveRecoveryInit(const std::shared_ptr<Task>& task) = 0;
    // Follows the recovery move and sets the task's state; sets recoveryFinish
    // to true when the recovery is over.
    virtual void moveRecoveryStateListen(const std::shared_ptr<Task>& task, bool& recoveryFinish) = 0;
    // Back to idle, holding no move.
    virtual void reset() = 0;
    // The same, asked from the arm cycle's thread (a stream that ends there):
    // a controller whose planning runs on the slow cycle resets there before
    // its next step and hands over no set-point until then. The default
    // resets at once, for a controller without a planning thread of its own.
    virtual void requestReset() { reset(); }
    // While on, a pause request takes the protective-stop ramp.
    virtual void switchProtectiveStop(const bool& on) = 0;
    // The external-axis schemes of the move a safety stop interrupted, each
    // name followed by a blank; empty when that move used none.
    virtual std::string hangPlanEAxisSchemeName() { return {}; }
    // A jog runs: its set-points come from a plan made on the commands as
    // they were, so a correction's offsets must not be folded into them
    // before it ends (a jog leaves the moving flag down and no tracking
    // wait stops it).
    virtual bool jogRunning() const { return false; }
};

// A tracking function (force control, conveyor, queue conveyor) that may
// require the running move to stop.
class MoveWaitCondition {
public:
    virtual ~MoveWaitCondition() = default;
    virtual bool checkWaitCondition() = 0;
    // Queue conveyor only: the current object ran past its limit.
    virtual bool checkConveyorOverLimit() { return false; }
};

}  // namespace rc::control
