#pragma once
// What the motion controller's test fixtures share: unit factors, draining
// the process-wide error list, the flange pose of joints by the chain, and
// a robot model's per-joint default limits that differ from joint to joint
// (so that a mix-up of joints shows), and the bytes of a conveyor block's
// fields. Test thread only.
#include <array>
#include <cstddef>
#include <vector>

#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/base/values/Vectors.h"
#include "control/model/RobotModel.h"
#include "control/task/frame/ConveyorTrackLinks.h"
#include "control/task/frame/QConveyorLinks.h"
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

// The bytes of every field of a conveyor block in order, without the
// padding between them: two blocks compare to the bit, NaNs and signed
// zeros included.
class FieldBytes {
public:
    template <typename T>
    FieldBytes& operator<<(const T& field) {
        const auto* b = reinterpret_cast<const unsigned char*>(&field);
        bytes.insert(bytes.end(), b, b + sizeof field);
        return *this;
    }
    bool operator==(const FieldBytes& o) const { return bytes == o.bytes; }

private:
    std::vector<unsigned char> bytes;
};

inline FieldBytes fieldBytes(const rc::control::ConveyorConfigParam& c) {
    FieldBytes f;
    f << c.enabled << c.convDirection1 << c.convDirection2 << c.convDirection3 << c.convType << c.usingEncoder
      << c.encoderRevolution << c.encoderRecord1 << c.encoderRecord2 << c.encoderRecord3 << c.rampUpTime
      << c.rampDownTime << c.convSpeed << c.limitDistance << c.waitDelayTime << c.waitDelayDistance
      << c.rotateWithConveyor << c.limitAction << c.limitReserved << c.limitTrigIo << c.limitTrigIoValue
      << c.limitReservedValues << c.limitTrigEvent << c.digitalInputChannel << c.convBase;
    return f;
}

inline FieldBytes fieldBytes(const rc::control::ConveyorQConfigParam& c) {
    FieldBytes f;
    f << c.convIndex << c.convType << c.convDirection1 << c.convDirection2 << c.convDirection3 << c.encoderRecord1
      << c.encoderRecord2 << c.encoderRecord3 << c.convActive << c.usingEncoder << c.firstSignal
      << c.encoderRevolution << c.convSpeed << c.convCurrentSpeed << c.encoderBitNumber << c.digitalInputChannel
      << c.syncKeep << c.syncSeparation << c.queueTrackDistance << c.startWindowWidth << c.limitDistance
      << c.circleCenter << c.circleRadius;
    return f;
}

}  // namespace motiontest
