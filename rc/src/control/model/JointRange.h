#pragma once
// The joint range every target of the arm must lie in, and the record that
// refuses one outside it. Every channel (tasks from the websocket, the RPC
// service, robot programs run from anywhere, the SRCI side) hands its move
// to the same two places: the submission check of the joint-target moves and
// the servo joint stream (task/motion/MoveChecks, ServoMoveTask) and, for
// targets the motion command controller works out itself (a pose move's
// inverse kinematics, a step jog, a joint spline's points) or a continuous
// joint jog standing on its bound, the controller's check after the move's
// parse. The servo follower checks the joints it works out itself alike (a
// servo pose target's solution when it takes the task, a streamed target,
// the linear servo's joints each tick), and so does the arm cycle for the
// joints a synchronised follower solves from the leader's frame. All take
// the range from JointRange::of and raise jointLimitRecord, so a move
// beyond the range is refused before anything moves. What moves the arm
// past an admitted target or plan is held to the range narrowed to the
// position limits in force (narrowedToLimitsInForce): a force-controlled
// correction (force control, hand teaching with a sensor) stops on it with
// the record (motion/JointMotionLimit), a conveyor tracker's joints end
// tracking with the record before they pass it (motion/CoordinateControl6),
// and the servo follower's joints stand on it where the law would carry
// them beyond, a servo move whose target lies beyond it ending at rest on
// it with the record, a linear one at rest before it, its line slowed
// (motion/ServoMoveFollower). A continuous jog and a speed move, joint or
// Cartesian, have no target: they come to rest before that bound and
// finish, as a stop ends them (the online planner's joint bounds, handed
// every cycle by motion/MoveControl6New).
//
//   bound of joint j (rad)       from
//   the joint's range            its joint file's "posrange" (lower, upper)
//   the outer hard bound         -kHardBound .. kHardBound
//
// The range is the intersection of the two. A range whose lower bound is not
// below its upper one (a joint file not loaded yet) adds nothing. A target on
// a bound is inside; one that is not a number is outside. The safety
// document's soft position limits are the soft safety monitor's: the
// template's carry the joint ranges, and a document that narrows them has
// the monitor stop a move where it leaves them (a protective stop with its
// record), as it stops anything else that gets there.
//
// The position limits in force (limitsInForce) are the safety
// configuration's joint limits, normal or reduced, that the arm cycle copies
// into the model (RobotModel::jointPosMin, jointPosMax), narrowed to the
// outer hard bound; a pair whose lower limit is not below its upper one adds
// nothing. They are the range a joint must never pass: the safety monitor
// stops the arm beyond them, whatever moves it. A motion with no target to
// refuse (the hand-guiding laws) is held inside them: the torque laws'
// virtual walls stand inside them and their brake pushes back past them
// (motion/ArmMotionController), and the velocity-mode law's joints stop on
// them with the record (motion/JointMotionLimit). The template's safety
// document carries the joint ranges, so the two agree unless a document
// narrows its limits.
//
// The record (jointLimitRecord): category kCategory, number kNumber ("Single
// move error"), detail "Target joint position exceeds joint limit" followed
// by the joint (1-based), the target and the range in radians, e.g.
// "Target joint position exceeds joint limit,joint 3: 3.2000 rad not in
// [-2.9671, 2.9671]" (the range to four decimals); recorded, in the error window, with no event of its
// own: the refusal is the reaction (a program the move came from stops on
// its refused call).
//
// Threading: any thread. The model's ranges are read value by value
// (relaxed); the record is raised on the calling thread and allocates
// nothing.
#include <array>
#include <cstddef>
#include <cstdint>

#include "mbl/Constants.h"
#include "common/ArmJoints.h"

namespace rc::control {

using v::common::kArmJoints;

class RobotModel;

struct JointRange {
    static constexpr double kHardBound = 2.0 * v::mbl::PI;  // rad
    static constexpr std::uint32_t kCategory = 3;
    static constexpr std::uint32_t kNumber = 2;

    std::array<double, kArmJoints> low{};   // rad
    std::array<double, kArmJoints> high{};  // rad

    // The range of the arm joints as the model holds it now.
    static JointRange of(const RobotModel& model);
    // The position limits in force as the model holds them now.
    static JointRange limitsInForce(const RobotModel& model);
    // The range narrowed to the limits in force: what a motion that has
    // passed the range's refusal (a correction, a conveyor's offsets, a
    // servo law's overshoot) is held in, so that reduced limits narrower
    // than the joint file stop it on them rather than the safety monitor
    // with a protective stop. Where the two do not overlap, the bound of
    // the limits in force nearest the range.
    static JointRange narrowedToLimitsInForce(const RobotModel& model);
    // The first joint (0-based) of q[0..count) that lies outside, or -1.
    // Joints beyond kArmJoints are not the arm's and are not looked at.
    int firstOutside(const double* q, std::size_t count) const;
};

// Raises the joint-limit record for joint `joint` (0-based) at `value` and
// returns its code.
int jointLimitRecord(const JointRange& range, int joint, double value);

// True when every arm joint of q[0..count) lies in the model's range; else
// raises the joint-limit record for the first joint outside and returns
// false. A missing model admits (nothing to check against yet).
bool jointTargetAdmitted(const RobotModel* model, const double* q, std::size_t count);

}  // namespace rc::control
