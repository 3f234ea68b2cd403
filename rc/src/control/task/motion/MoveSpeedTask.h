#pragma once
// The speed move: the arm follows commanded velocities, of its joints or of
// the tool centre point, until the given time has passed or the move is
// stopped. The task only carries the values; the motion command controller
// checks the kind and hands the move to its online planner.
//
// Ownership: always owned through std::shared_ptr (make_shared, registry or
// copy()), which binds the self reference handed to the controller.
// Threading: the fields are written by the creating thread before submission
// and only read afterwards; run() executes on the slow cycle's thread.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "common/ArmJoints.h"
#include "control/task/Task.h"

namespace rc::control {

class MoveSpeedTask
    : public TaskCopy<MoveSpeedTask, TaskHelp<wireOf(TaskFamily::kMotion), MotionKind::kMoveSpeed>>,
      public std::enable_shared_from_this<MoveSpeedTask> {
public:
    // Kinds of speed (the controller refuses any other value).
    enum SpeedType : std::int32_t {
        kCartesianSpeed = 0,
        kJointSpeed = 1,
    };
    // Speed components the move uses; the seventh is carried but not used.
    static constexpr std::size_t kUsedComponents = 6;

    MoveSpeedTask() = default;
    // A copy starts with its own, empty self reference; the new owner binds it.
    MoveSpeedTask(const MoveSpeedTask& other);

    std::string getDescribe() override;
    // The common move step, on checkpoints 0x3000100 and up.
    void run(void* context) override;
    // Every number usable (MoveNumbers.h).
    bool checkValid() override;
    // Throws std::bad_weak_ptr for a task that no shared pointer owns.
    std::shared_ptr<Task> getSelf() { return shared_from_this(); }

    // Joint speeds (rad/s), or x, y, z (m/s) and rx, ry, rz (rad/s).
    std::array<double, v::common::kRecordJoints> target_vel{};
    // rad/s^2 for joints; m/s^2 for x, y, z and the same number in rad/s^2
    // for the angles.
    double acc = 0.0;
    std::int32_t type = kJointSpeed;
    // ms; 0 or less runs until stopped.
    double time = 0.0;
};

}  // namespace rc::control
