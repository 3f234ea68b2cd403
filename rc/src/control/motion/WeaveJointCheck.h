#pragma once
// The joints a weave asks for, checked set-point by set-point. The weave's
// limits at submission (task/option/OptionOperations: weaveBeyondArm,
// trackBeyondArm) hold its stroke to what the tool may do, but the joints
// answer the tool through the arm's posture: a stroke within the tool's
// acceleration can still ask a joint for several times its own, and a
// triangle reverses its stroke within one set-point at every corner, which
// no rounding may take away (the corners are the pattern). So each 4 ms
// set-point a weave step of the planner solved is held against the joints'
// range, speed and acceleration (JointMotionBreach), its speed and
// acceleration the finite differences of it and the set-points handed to
// the arm cycle before it, as the drives receive them. A breach raises the
// weave's record naming the joint and the figure, with a stop: the
// planning step hands the set-point on to nobody and fails, the move ends in
// error with kEndedTheMove and the slow cycle asks for the category-1 stop,
// whose ramp starts from the drives' real motion. A weave within every limit
// is left as the planner drew it, to the bit: the check only looks.
//
// The first set-point after a reset or a re-synchronisation has no
// set-point before it here (forget): it is held to the range only, the next
// to the range and speed.
//
// Ownership: a value owned by the motion command controller. Threading: the
// slow cycle's (the planning step). Allocates nothing (the record's text
// aside, as every record).
#include <array>

#include "common/ArmJoints.h"

namespace rc::control {

class RobotModel;

class WeaveJointCheck {
public:
    using Joints = std::array<double, v::common::kArmJoints>;

    // Why a weave move ended on a breach (the task's fixed reason; the
    // record names the joint and the figure).
    static constexpr const char* kEndedTheMove = "The weave would drive a joint past its limit: see the error list";
    static constexpr const char* kTitle = "Weave beyond the joint limits";
    // Who the detail says needs the joint (JointMotionBreach::describe).
    static constexpr const char* kMover = "The weave";

    // `cycle`: the time between two set-points (s), the arm cycle's.
    explicit WeaveJointCheck(double cycle) : cycle_(cycle) {}

    // A set-point queued for the arm cycle (any move's, not only a weave's).
    void note(const Joints& q);
    // The set-points noted so far are no longer where the arm's commands
    // go on from.
    void forget() { noted_ = 0; }
    // 0 when the arm may go to q (rad) after the set-points noted; else the
    // code of the record raised.
    int check(const RobotModel& model, const Joints& q) const;

private:
    double cycle_;
    Joints last_{};      // rad, the set-point noted last
    Joints lastRate_{};  // rad/s, from the one before it to it
    int noted_ = 0;      // set-points noted since the last forget, up to 2
};

}  // namespace rc::control
