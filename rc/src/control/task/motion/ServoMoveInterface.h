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
// A task that computes a new joint target every tick (the tele-robotics
// stream) does not submit one task per target: it hands itself over once and
// then retargets itself through follow() in each tick.
//
// Threading: every operation is called on the arm cycle's thread (4 ms,
// real time) from ServoMoveTask::run and the streaming tasks' run:
// implementations must not block, allocate or throw.
#include <array>
#include <cstddef>
#include <memory>

#include "common/ArmJoints.h"

namespace rc::control {

class Task;

// One tick's target of a streaming task and the servo settings it follows
// the target with (as a joint servo move's).
struct ServoStreamTarget {
    static constexpr std::size_t kJoints = v::common::kJointSlots;
    std::array<double, kJoints> joints{};  // rad
    double vel = 0.0;  // speed limit (rad/s)
    double acc = 0.0;  // acceleration limit (rad/s^2)
    double kp = 0.0;   // proportional gain
    double kd = 0.0;   // derivative gain
};

class ServoMoveInterface {
public:
    virtual ~ServoMoveInterface() = default;

    // Nothing for the task already held. Otherwise holds `task` and copies
    // its target and parameters (kff clamped to 0..1, smooth to 1..100),
    // and then ends the task it held with state 4. 0, or an error code: the
    // follower has raised the error record itself, and a task it held goes
    // on being followed as before.
    virtual int init(std::shared_ptr<Task> task) = 0;
    // For a task that streams its own targets: takes it over as init does
    // (then `target` and its settings are what it follows), or, for the task
    // already held, replaces the joint target and settings it follows from
    // the next step on. A streaming task is followed until it is stopped,
    // aborted or paused; reaching a target does not end it. A target beyond
    // the arm's joint range is not taken (the previous one stays). 0, or an
    // error code as for init.
    virtual int follow(std::shared_ptr<Task> task, const ServoStreamTarget& target) = 0;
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
