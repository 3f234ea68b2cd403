#pragma once
// The joint calibration tasks of the user interface (file handler):
//
//   "calibJointPosBias" 5/89: with the arm at a known pose (target, rad),
//     each marked joint's position bias becomes measured position - target
//     + old bias; the biases of every joint go into the kinematic
//     calibration record, which is saved; then the robot identity gets a new
//     consistency code and is saved. 6 when the calibration cannot be saved
//     (the model and the drives keep the new biases). A marked joint whose
//     change of bias (measured - target) is not finite or beyond the
//     kinematic calibration's zero-offset bound (model/PhysicalBounds.h)
//     is refused before anything changes: 6 with the task's refusal
//     (TaskRefusal), nothing applied and nothing saved.
//   "stiffnessCompensateKinematics" 5/88: switches the arm chain between the
//     kinematic calibration and the elastic compensation calibration; 6 with
//     1/11 "Enable elastic compensation fail" when switching on without an
//     elastic calibration. The switch is stored in the project settings.
//
// Neither task writes the chain or the drives: the robot model's changed
// values are posted whole through the calibration hand-over (under its
// writers' mutex), and the arm cycle applies them at the start of its next
// tick.
//
// Requests: "joint_calib_active" (array of at most 7, true only for the
// literal true) and "joint_calib_rad" (array of numbers, at least as long):
// anything else refuses the request (std::logic_error, not submitted).
//
// Ownership: always owned through std::shared_ptr. Threading: fields are
// written by the creating thread before submission; run() executes on the
// file handler's thread.
#include <array>
#include <memory>
#include <string>

#include "common/ArmJoints.h"
#include "control/task/Task.h"

namespace rc::control {

class CalibJointPosBiasTask : public TaskCopy<CalibJointPosBiasTask, TaskHelp<wireOf(TaskFamily::kManagement), 89>> {
public:
    static constexpr std::size_t kActiveJoints = v::common::kRecordJoints;
    static constexpr std::size_t kTargetJoints = v::common::kJointSlots;

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::array<bool, kActiveJoints> active{};
    std::array<double, kTargetJoints> target{};  // rad
};

class StiffnessCompensateKinematicsTask
    : public TaskCopy<StiffnessCompensateKinematicsTask, TaskHelp<wireOf(TaskFamily::kManagement), 88>> {
public:
    static constexpr std::uint32_t kEnableFailNumber = 11;

    std::string getDescribe() override {
        return std::string("StiffnessCompensateKinematicsTask:value{isCompensate:") + (isCompensate ? "1" : "0") + "}";
    }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    bool isCompensate = false;
};


}  // namespace rc::control
