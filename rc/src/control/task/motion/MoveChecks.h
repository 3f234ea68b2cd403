#pragma once
// The submission checks of the planned moves: speed, acceleration and blend
// radius must lie inside the bounds of the move's kind, in the unit the kind
// uses (percent of the joint limits, rad/s, m/s). A refused move ends at once
// in state 8 without reaching the dispatcher.
//
// Threading: functions of the record (jointMoveValid also reads the robot
// model's joint range) that raise their refusal's record on the calling
// thread; no state, no lock.
#include "control/task/motion/MoveData.h"

namespace rc::control {

enum class MoveCheck {
    kAlways,             // external-axis-only and fixed moves
    kPercentJoint,       // movej
    kPercentJointPose,   // movejPose
    kPercentJointEAxis,  // movejEAxis, movejPoseEAxis
    kAbsoluteJoint,      // movej2, movejPose2 and their external-axis forms
    kCartesian,          // movel, moveTcp, moveArc, moveWobj and their external-axis forms
    kSpline,             // moveSPLine, moveSPLineEAxis
};

// True when every value the kind tests lies inside its bounds and every
// number of the record is usable (MoveNumbers.h). A value outside its bound
// raises the record the parsers raise for it ("Single move error" 3/2 with
// "Invalid velocity setting parameter" or "Invalid acceleration setting
// parameter", "Blend move error" 3/3 with "Invalid blend radius setting
// parameter"), the value and its interval beside the detail, so a refusal
// names what it refused (a request that left "speed" out has 0 there).
bool moveParametersValid(MoveCheck kind, const MoveData& data);

// The moves to a joint target (movej, movej2 and their external-axis
// forms): the parameters of `kind` as above, then the target in the arm's
// joint range (model/JointRange.h; reads the robot model, raises the
// joint-limit record when the target lies outside).
bool jointMoveValid(MoveCheck kind, const MoveData& data);

}  // namespace rc::control
