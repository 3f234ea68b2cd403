#pragma once
// The first way a joint command would take a joint past the model's
// limits, in this order: a joint outside its range (JointRange::of), then
// joint by joint its speed beyond the speed the planner keeps moves to
// (RobotModel::keptJointSpeed) or its acceleration beyond its limit
// (RobotModel::jointAccLimit). A speed or acceleration limit the model
// leaves at 0 is not configured and holds nothing; a figure that is not a
// number breaches its limit. Every correction or pattern laid over a
// planned move that solves its own joints each tick (the conveyor
// trackers, the weave) asks this, and raises its own record with the
// joint and the figure found (describe; the range's is jointLimitRecord).
// A joint spline the planner refused for a joint's limits is said the same
// way.
//
// A value record. Threading: any thread; the model's limits are read
// value by value. Allocates nothing.
#include <array>
#include <cstddef>

#include "common/ArmJoints.h"

namespace rc::control {

class RobotModel;
struct JointRange;

struct JointMotionBreach {
    using Joints = std::array<double, v::common::kArmJoints>;
    enum class Kind { kNone, kRange, kSpeed, kAcceleration };

    Kind kind = Kind::kNone;
    std::size_t joint = 0;  // 0-based
    double value = 0.0;     // rad, rad/s or rad/s^2, as the kind
    double limit = 0.0;     // rad/s or rad/s^2; the range's bounds are JointRange::of's

    bool breached() const { return kind != Kind::kNone; }

    // The detail of a speed or acceleration breach's record, alike for
    // every mover: "<mover> needs joint 2 at 3.1000 rad/s, beyond its
    // 3.0000 rad/s" (rad/s^2 for an acceleration), the joint 1-based, cut
    // to `size` bytes. Writes "" for kNone and kRange (the range's record
    // is jointLimitRecord's).
    void describe(const char* mover, char* out, std::size_t size) const;

    // The joints at q (rad), moving at vel (rad/s) and accelerating at acc
    // (rad/s^2).
    static JointMotionBreach of(const RobotModel& model, const Joints& q, const Joints& vel, const Joints& acc);
    // The same against `range`, JointRange::of(model) when the caller
    // needs it too.
    static JointMotionBreach of(const RobotModel& model, const JointRange& range, const Joints& q, const Joints& vel,
                                const Joints& acc);
};

}  // namespace rc::control
