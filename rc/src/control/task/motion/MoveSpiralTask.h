#pragma once
// The spiral move: the tool turns about the z axis of a centre pose from
// where it stands, its radius growing (or shrinking) to a target radius over
// a number of revolutions while it rises along that axis, or, in the target
// mode, ends at a target pose. The task only carries the values; the motion
// command controller checks them and plans the path.
//
// Ownership: always owned through std::shared_ptr (make_shared or copy()),
// which binds the self reference handed to the controller.
// Threading: the fields are written by the creating thread before submission
// and only read afterwards; run() executes on the slow cycle's thread.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "control/task/Task.h"
#include "control/task/motion/Op.h"
#include "control/task/motion/Tool.h"

namespace rc::control {

class MoveSpiralTask
    : public TaskCopy<MoveSpiralTask, TaskHelp<wireOf(TaskFamily::kMotion), MotionKind::kMoveSpiral>>,
      public std::enable_shared_from_this<MoveSpiralTask> {
public:
    MoveSpiralTask() = default;
    // A copy starts with its own, empty self reference; the new owner binds it.
    MoveSpiralTask(const MoveSpiralTask& other);

    std::string getDescribe() override;
    // The common move step, on checkpoints 0x3000000 and up.
    void run(void* context) override;
    // Every number usable (MoveNumbers.h).
    bool checkValid() override;
    // Throws std::bad_weak_ptr for a task that no shared pointer owns.
    std::shared_ptr<Task> getSelf() { return shared_from_this(); }

    std::array<double, v::common::kCartesianAxes> center_pose{};  // x, y, z (m), rx, ry, rz (rad)
    std::array<double, v::common::kCartesianAxes> target_pose{};
    std::array<double, v::common::kArmJoints> q_near{};  // rad
    bool use_q_near = false;
    double rev = 0.0;            // revolutions
    double axis_length = 0.0;    // m, along the centre's z axis
    double target_radius = 0.0;  // m
    std::int32_t mode = 0;       // 0: radius and rise given; otherwise: end at target_pose
    double vel = 0.0;            // m/s
    double acc = 0.0;            // m/s^2
    bool use_tcp = false;
    Tool tool;
    bool use_wobj = false;
    Wobj wobj;
    Op op;
    bool defined_acc = false;
};

}  // namespace rc::control
