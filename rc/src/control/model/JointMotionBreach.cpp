#include "control/model/JointMotionBreach.h"

#include <cmath>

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
        if (model.jointSpeedLimit[j] > 0.0) {
            const double kept = model.keptJointSpeed(j);
            if (!(std::fabs(vel[j]) <= kept)) return {Kind::kSpeed, j, vel[j], kept};
        }
        const double accLimit = model.jointAccLimit[j];
        if (accLimit > 0.0 && !(std::fabs(acc[j]) <= accLimit)) return {Kind::kAcceleration, j, acc[j], accLimit};
    }
    return b;
}

}  // namespace rc::control
