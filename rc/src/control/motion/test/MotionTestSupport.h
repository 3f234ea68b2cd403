#pragma once
// What the motion controller's test fixtures share: unit factors, draining
// the process-wide error list, and a robot model's per-joint default limits
// that differ from joint to joint (so that a mix-up of joints shows). Test
// thread only.
#include <vector>

#include "control/base/RCError.h"
#include "control/model/RobotModel.h"

namespace motiontest {

constexpr double kPi = 3.14159265358979323846;
constexpr double kToDeg = 180.0 / kPi;
constexpr int kArmJoints = 6;

// Error records raised since the last drain, oldest first.
inline std::vector<rc::control::RCError> drainErrors() {
    std::vector<rc::control::RCError> out;
    rc::control::RCError e;
    while (rc::control::RCError::s_error_list.dequeue(e)) out.push_back(e);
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
