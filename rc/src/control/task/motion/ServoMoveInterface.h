#pragma once
// The 4 ms servo follower that servo move tasks hand their set-points to.
// It holds one servo task at a time: a newer task replaces the held one,
// which then ends as finished, so a caller streams servo set-points by
// submitting one task per set-point. The follower itself (joint, joint-pose,
// linear and tool servoing, gains and smoothing) belongs to the force,
// impedance and tracking controllers above this folder: ServoMoveFollower
// implements this class, and start-up publishes the one instance as
// GlobalValue::s_servo_move. Without it (no robot model) the pointer is null
// and a servo task ends as an error instead of running.
//
// Threading: every operation is called on the arm cycle's thread (4 ms,
// real time) from ServoMoveTask::run: implementations must not block,
// allocate or throw.
#include <memory>

namespace rc::control {

class Task;

class ServoMoveInterface {
public:
    virtual ~ServoMoveInterface() = default;

    // Nothing for the task already held. Otherwise ends the held task with
    // state 4, holds `task` and copies its target and parameters (kff
    // clamped to 0..1, smooth to 1..100). 0, or an error code: the follower
    // has raised the error record itself.
    virtual int init(std::shared_ptr<Task> task) = 0;
    // One step of the held task: sets it running (1) and follows its target
    // by its type; a stop, abort or pause command brings the arm to rest and
    // then sets the task's state to 4. 0, or an error code as for init.
    virtual int execute(std::shared_ptr<Task> task) = 0;
    // After a safety stop: drops the held task and clears the target.
    virtual void reset() = 0;
    // The singularity option of the follower's own solver, taken by its
    // next step. Also called from the slow cycle's thread (the singularity
    // switch task): only a flag is stored.
    virtual void setSingularityOption(bool on) = 0;
};

}  // namespace rc::control
