/*
 * Looks for the first breach of a motion's limits and words it for a message. A position out of
 * range on any joint wins over speed and acceleration, which are then checked joint by joint,
 * speed first, so the lowest joint with a breach is reported.
 */
#include "control/model/JointMotionBreach.h"

#include <cmath>
#include <cstdio>

#include "control/model/JointRange.h"
#include "control/model/RobotModel.h"

namespace rc::control {

JointMotionBreach JointMotionBreach::of(const RobotModel& model, const Joints& q, const Joints& vel,
                                        const Joints& acc) {
    return of(model, JointRange::of(model), q, vel, acc);
}

JointMotionBreach JointMotionBreach::of(const RobotModel& model, const JointRange& range, const Joints& q,
                                        const Joints& vel, const Joints& acc) {
    JointMotionBreach b;
    const int outside = range.firstOutside(q.data(), q.size());
    if (outside >= 0) {
        b.kind = Kind::kRange;
        b.joint = static_cast<std::size_t>(outside);
        b.value = q[b.joint];
        return b;
    }
    for (std::size_t j = 0; j < q.size(); ++j) {
        // A limit of zero or less switches this joint's speed check off.
        if (model.jointSpeedLimit[j] > 0.0) {
            const double kept = model.keptJointSpeed(j);
            // Written as a negated <= so that a NaN speed counts as a breach; the value keeps its
            // sign, so -2.5 against 2.0 reports -2.5.
            if (!(std::fabs(vel[j]) <= kept)) return {Kind::kSpeed, j, vel[j], kept};
        }
        const double accLimit = model.jointAccLimit[j];
        if (accLimit > 0.0 && !(std::fabs(acc[j]) <= accLimit)) return {Kind::kAcceleration, j, acc[j], accLimit};
    }
    return b;
}

void JointMotionBreach::describe(const char* mover, char* out, std::size_t size) const {
    if (size == 0) return;
    // Only speed and acceleration have a text here; other kinds, a range breach included, give an
    // empty string.
    const char* unit = kind == Kind::kSpeed ? "rad/s" : kind == Kind::kAcceleration ? "rad/s^2" : nullptr;
    if (unit == nullptr) {
        out[0] = '\0';
        return;
    }
    // Joints are counted from 1 in the text: index 2 prints as joint 3. A text too long for the
    // buffer is cut but still terminated.
    std::snprintf(out, size, "%s needs joint %d at %.4f %s, beyond its %.4f %s", mover, static_cast<int>(joint) + 1,
                  value, unit, limit, unit);
}

}  // namespace rc::control
