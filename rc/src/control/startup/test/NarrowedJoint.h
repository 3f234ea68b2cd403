#pragma once
// A joint's range narrowed for a case.
#include <cstddef>

#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"

namespace rc::control::e2e {

// A joint's range narrowed in the model, as a narrower joint file gives it,
// for the life of the scope.
class NarrowedJoint {
public:
    NarrowedJoint(RobotModel& model, std::size_t joint, double low, double high)
        : model_(model),
          joint_(joint),
          low_(relaxedLoad(model.joints[joint].posRange[0])),
          high_(relaxedLoad(model.joints[joint].posRange[1])) {
        set(low, high);
    }
    ~NarrowedJoint() { set(low_, high_); }
    NarrowedJoint(const NarrowedJoint&) = delete;
    NarrowedJoint& operator=(const NarrowedJoint&) = delete;

private:
    // The cycles read the range while the test writes it.
    void set(double low, double high) {
        relaxedStore(model_.joints[joint_].posRange[0], low);
        relaxedStore(model_.joints[joint_].posRange[1], high);
    }
    RobotModel& model_;
    std::size_t joint_;
    double low_, high_;
};

}  // namespace rc::control::e2e
