#pragma once
// Each joint's motion-control mode: the position-control loop its drive is
// set to at the next power-on, kept in the adaptive stiffness document
// ("joint_position_control_loop" of AdaptiveStiffnessParam.json). Neither
// task addresses a drive; the running drives keep their loop.
//
//   SetJointsMotionControlModeTask ("setJointsMotionControlMode", 11/84)
//       "req": {"mode": [integers]}; entry i is joint i's mode, kept as its
//       low byte (300 becomes 44, -1 stays -1). Joints without an entry keep
//       0; a request without "mode" writes zeros. More than kModes entries
//       do not fit the record: checkValid() refuses the request (the
//       dispatcher ends it 8) and nothing is written. The run sets the
//       document's value of every arm joint, saves the document and ends 4.
//   GetJointsMotionControlModeTask ("getJointsMotionControlMode", 11/85)
//       reads every arm joint's mode from the document (its low byte) and
//       answers "res": {"success", "error", "mode": [one per arm joint]};
//       ends 4.
//
// Ownership: std::shared_ptr (registry, make_shared, copy()). Threading:
// fields are written by the creating thread before submission; run() on the
// file handler's thread only; the document's array is written without a
// lock, as the power-on sequence reads it only while it powers on.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

struct JointMotionControlModes {
    static constexpr std::size_t kModes = 7;
    using Modes = std::array<std::int8_t, kModes>;
};

class SetJointsMotionControlModeTask
    : public TaskCopy<SetJointsMotionControlModeTask, TaskHelp<wireOf(TaskFamily::kParam), 84>> {
public:
    // "SetJointsMotionControlModeTask:mode:{m0,m1,m2,m3,m4,m5,m6 "
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    bool checkValid() override { return fits; }
    void run(void* context) override;

    JointMotionControlModes::Modes mode{};
    bool fits = true;  // false: the request listed more modes than the record holds
};

class GetJointsMotionControlModeTask
    : public TaskCopy<GetJointsMotionControlModeTask, TaskHelp<wireOf(TaskFamily::kParam), 85>> {
public:
    std::string getDescribe() override { return "GetJointsMotionControlModeTask"; }
    std::string toString() override;
    void run(void* context) override;

    JointMotionControlModes::Modes mode{};
};

}  // namespace rc::control
