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
#include "mbl/Constants.h"

namespace rc::control {

// The bounds of the planned moves' values, in one place: the tasks' own
// checks below and the move operations of every channel (MotionOperations.h)
// read them. Speeds in degrees are given as radians: 0.01 and 500 times
// pi / 180.
struct MoveLimits {
    static constexpr double kJointLimit = v::mbl::PIx2;  // rad: |joint| and |rotation| at most 2 pi
    static constexpr double kMaxPercent = 100.0;               // percent speed and acceleration
    static constexpr double kMinScriptPercent = 0.01;          // the script functions' percent speed floor
    static constexpr double kMaxPercentRadius = 50.0;          // percent joint moves: r below this
    static constexpr double kMinJointSpeed = 0.01 * v::mbl::deg2rad;   // rad/s (0.01 deg/s)
    static constexpr double kMaxJointSpeed = 500.0 * v::mbl::deg2rad;  // rad/s (500 deg/s)
    static constexpr double kMinJointAcc = 0.01 * v::mbl::deg2rad;     // rad/s^2
    static constexpr double kMinCartesian = 1e-5;                      // m/s and m/s^2
    static constexpr double kMaxCartSpeed = 5.0;                       // m/s
};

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
// number of the record is usable (MoveNumbers.h: an unusable one raises the
// mismatch that names it). A value outside its bound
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
