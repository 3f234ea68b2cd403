#pragma once
// Forward and inverse kinematics as operations every channel calls: the RPC
// service's cal_fkine and cal_ikine and the script functions of the same
// names decode their own wire form into these values, call the same
// operation and answer its refusal in their own form (RPC: the empty list,
// and the "Task refused" record naming the method; a script: "Parameter
// mismatch" as its argument error). The task made here is
// the calculation task (CalKineTask.h); its solve and its failure record are
// the task's.
//
// Where the channels are given different rules for the same request, the
// difference is a named member of KinematicsRules; everything else is
// checked alike.
//
// Threading: any thread; the functions read the status snapshot under its
// lock and hold no state.
#include <cstddef>
#include <vector>

#include "control/task/OperationResult.h"
#include "control/task/calc/CalKineTask.h"

namespace rc::control {

// One request's values in the controller's units (rad, m), as the channel
// decoded them; `argument` of a refusal names the field by its number.
//
// | # | field  | forward                      | inverse                                      |
// |---|--------|------------------------------|----------------------------------------------|
// | 1 | joints | one value per joint          | the seed: empty (where the arm stands) or one |
// |   |        |                              | value per joint                              |
// | 2 | pose   | unused                       | x, y, z, rx, ry, rz                          |
// | 3 | tool   | empty: the active tool; else six values (on the flange)                     |
// | 4 | wobj   | empty: the active work object; else six values (in the world)               |
struct KinematicsArgs {
    std::vector<double> joints;
    std::vector<double> pose;
    std::vector<double> tool;
    std::vector<double> wobj;
};

enum KinematicsArgument : int { kKineJoints = 1, kKinePose = 2, kKineTool = 3, kKineWobj = 4 };

// The rules of the channel that calls; the defaults are the service's.
struct KinematicsRules {
    // The work object an empty list stands for: the service's the user frame
    // as it is set (the snapshot's wobjOffset), the script functions' the
    // work object where it stands now, carried by its positioner
    // (activeWobjOffset).
    bool activeWobjCarried = false;
    // Scripts refuse a number that is not finite, or a tool or work object
    // outside the model's frame bounds, here as the call's argument error;
    // the service leaves them to the task's own check at submission, which
    // ends the task 8 with its "Task Parameter mismatch" record.
    bool boundsCheckedHere = false;
    // A list of a length the field does not take: the service's reason
    // names the argument as the service calls it (joints_position, q_near,
    // p, tool, wobj), its length and the lengths it takes; a script's is its
    // plain "Parameter mismatch".
    bool namedReasons = true;

    static KinematicsRules forService();
    static KinematicsRules forScript();
};

// The joints a request holds: the arm's joint count when the task's joint
// field holds that many, else 0 (every joint list is then refused).
std::size_t kinematicsJoints();

// Whether a list of `length` values fits `field` of a forward (`inverse`
// false) or inverse request, by the table above. The operations apply it;
// a channel that reads a list's length before its values asks it first.
bool kinematicsListFits(KinematicsArgument field, bool inverse, std::size_t length);

// The calculation task of type kForward / kInverse, filled from checked
// values. A refusal names the field at fault (KinematicsRules::namedReasons
// says how).
Built<CalKineTask> forwardKinematics(const KinematicsArgs& args, const KinematicsRules& rules);
Built<CalKineTask> inverseKinematics(const KinematicsArgs& args, const KinematicsRules& rules);

}  // namespace rc::control
