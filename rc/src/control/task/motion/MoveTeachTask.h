#pragma once
// Teaching by hand guiding: the operator moves the arm by hand while the
// torque-mode motion controller (GlobalValue::s_motion_controller) holds it in
// its joint hand-guiding mode. The task moves nothing itself. In its first
// cycle it checks that real drives are there and, when the hand-teach
// settings ask for it, that no joint carries an unexpected load; it then
// prepares the drives (manual temperature for the friction model, the
// hand-guiding slope of the friction sign function) and hands the hand-teach
// parameters to the controller. From then on it requests the hand-guiding
// mode every cycle until a stop or pause command (a protective stop counts
// as a stop); it then requests position control, waits until the controller
// has left its torque mode and restores the drives. Safety stops 0 and 1 end
// it at once, drives restored. An abort command is not acted on.
//
// Ownership: plain task; owned by whoever submitted it.
// Threading: run() executes on the slow cycle's thread (16 ms). The mode
// request and the mode in force are words shared with the arm cycle; the
// drive calls change per-axis parameters the bus cycle reads. The steady
// cycles allocate nothing; only a refused start raises its translated error.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"
#include "common/ArmJoints.h"

namespace rc::control {

class MoveTeachTask : public TaskCopy<MoveTeachTask, TaskHelp<wireOf(TaskFamily::kTeach), TeachKind::kMoveTeach>> {
public:
    // Error raised when the task refuses to start: category 3, number 7.
    static constexpr std::uint32_t kErrorCategory = 3;
    static constexpr std::uint32_t kErrorNumber = 7;
    // A joint whose measured torque differs from the model torque by more
    // than its rated torque divided by this carries an unexpected load.
    static constexpr double kExternalForceDivisor = 5.0;
    // The drives' friction-model temperature while and after hand guiding.
    static constexpr double kManualTemperature = 50.0;  // degree C
    // Joint positions shown by the description.
    static constexpr std::size_t kShownJoints = v::common::kArmJoints;

    MoveTeachTask() = default;
    MoveTeachTask(const MoveTeachTask& other) = default;

    // "MoveTeachTask:actual_joint_pos:<six measured joint positions> "
    std::string getDescribe() override;
    // A hand-teach request carries nothing the task takes, not even the
    // header keys "id" and "block".
    void fromString(const std::string&) override {}
    // One 16 ms step: see the class comment.
    void run(void* context) override;

    // Set once the drives and the controller have been prepared.
    bool started() const { return started_; }

private:
    // False, with the task ended as an error, when it must not start.
    bool mayStart();
    void prepareDrives();
    // Manual temperature off; with `restoreEncoders` each joint's primary
    // encoder parameters back from the robot model.
    static void releaseDrives(bool restoreEncoders);
    void refuse(const char* detail);

    bool started_ = false;
};

}  // namespace rc::control
