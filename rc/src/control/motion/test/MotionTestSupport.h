#pragma once
// What the motion controller's test fixtures share: unit factors, draining
// the process-wide error list, the flange pose of joints by the chain, and
// a robot model's per-joint default limits that differ from joint to joint
// (so that a mix-up of joints shows). Test thread only.
#include <array>
#include <cstddef>
#include <vector>

#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/base/values/Vectors.h"
#include "control/model/RobotModel.h"
#include "rtl/planner/test/PlannerTestArm.h"
#include "common/ArmJoints.h"
#include "mbl/Constants.h"

namespace motiontest {
using v::common::kArmJoints;

using rc::control::test::drainErrors;

// The flange pose (m, rad) of the first six joints `q` (rad) by the chain's
// own forward kinematics.
inline std::array<double, 6> flangePoseSi(const v::kdl::Chain& chain, const rc::control::JointVector& q) {
    double deg[6];
    for (std::size_t j = 0; j < 6; ++j) deg[j] = q[j] * v::mbl::rad2deg;
    const v::mbl::Vector6 p = plannertest::chainFlangePose(chain, deg);
    std::array<double, 6> out{};
    for (int c = 0; c < 6; ++c) out[static_cast<std::size_t>(c)] = c < 3 ? p[c] / 1000.0 : p[c] / v::mbl::rad2deg;
    return out;
}

// Default velocity, acceleration and jerk of joint i: 2.0 + 0.1 i rad/s,
// 10 + i rad/s^2, 100 + 5 i rad/s^3.
inline void setDistinctJointDefaults(rc::control::RobotModel& model) {
    auto& joints = model.motionPara.joint_para;
    for (int i = 0; i < kArmJoints; ++i) {
        joints.joint_default_velo[i] = 2.0 + 0.1 * i;     // rad/s
        joints.joint_default_acc[i] = 10.0 + 1.0 * i;     // rad/s^2
        joints.joint_default_jerk[i] = 100.0 + 5.0 * i;   // rad/s^3
    }
}

}  // namespace motiontest
