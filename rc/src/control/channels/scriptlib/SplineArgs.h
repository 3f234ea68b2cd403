#pragma once
// The argument rules of the multi-point and spiral moves: the Cartesian
// spline through a list of poses (each may carry its own start and finish
// triggers), the joint spline through timed joint points, and the spiral
// about a centre pose. Like MoveArgs, each reader returns what the task
// gets or throws the call's ScriptFault; values of the wrong kind raise the
// interpreter's argument error. None of them refuses triggers of kind 2.
//
// Point lists are bounded by what the planner's way-point table takes, so a
// list the planner would have to cut or refuse is refused here. The spline
// and the spiral are checked by the shared move operations (fillPlannedMove,
// fillSpiral under the scripts' rules); the spiral's target fills six values
// and refuses more. The joint spline's task is the shared operation's
// (sjoint).
//
// The readers hold no state and never submit a task.
#include <cstddef>
#include <memory>

#include "control/channels/scriptlib/MoveArgs.h"
#include "control/channels/scriptlib/TableArgs.h"
#include "control/task/motion/MoveSJointTask.h"

namespace rc::control {

class MoveSpiralTask;

struct SplineArgBounds {
    // Way-points a spline may hold: the planner's table less the start column.
    static const std::size_t kMaxPoints;
    // Joint points a joint spline may hold (the planner's own bound).
    static const std::size_t kMaxJointPoints;
    // Entries of a way-point's own trigger table: two groups of six.
    static constexpr std::int64_t kPointTriggerEntries = 12;
    // Number of the refusals of a way-point's trigger values.
    static constexpr int kPointTriggerNumber = -1;
};

// spline(points, v, a, [r], [tool, [wobj, [block, [op, [def_acc]]]]]): a
// point is a pose {x, y, z, rx, ry, rz} or a pair {pose, triggers}.
MoveCall readSpline(TableArgs& args, const MoveScriptEnv& env);

struct SJointCall {
    std::shared_ptr<MoveSJointTask> task;
    Task::BlockType block = Task::SelfFollowed;
};
// sjoint(points, [block, [op]]): a point is {joints, vel, acc, time}; the
// task is the shared operation's (MotionOperations.h, sjoint), whose
// refusal of a list without a point is argument 1's.
SJointCall readSJoint(TableArgs& args, const MoveScriptEnv& env);

// move_spiral(p1, p2, rev, len, r, mode, v, a, [q_near, [tool, [wobj, [block, [op], [def_acc]]]]]):
// fills the spiral fields of `task` and returns its block mode.
Task::BlockType readMoveSpiral(TableArgs& args, const MoveScriptEnv& env, MoveSpiralTask& task);

}  // namespace rc::control
