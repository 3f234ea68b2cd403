#pragma once
// One servo set-point: a joint target or a Cartesian pose that the 4 ms servo
// follower (GlobalValue::s_servo_move) moves the arm towards with the task's
// gains. A caller streams servo moves by submitting one task per set-point:
// the follower keeps the newest task and ends the one it replaces with state
// 4. The task itself plans nothing; each tick it hands itself to the follower,
// turns safety stops into its own end or a pause command, and raises a
// category-1 stop when the follower reports an error. A stopped set-point
// ends as the follower ends it (4), or 3 with the stop's reason when the
// controller's own stop or the protective stop cut it short
// (MoveTaskRun::cutShort), whether it then comes to rest, is aborted or is
// replaced by the next; an operator's pause or abort ends it with 4 as a
// stop.
//
// Ownership: always owned through std::shared_ptr (make_shared or copy()):
// the task hands its own owning reference to the follower. A task no shared
// pointer owns ends as an error in its first tick.
// Threading: the fields are written by the creating thread before submission
// and only read afterwards; run() executes on the arm cycle's thread (4 ms)
// and allocates nothing, takes no lock and throws nothing.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "common/ArmJoints.h"
#include "control/task/Task.h"
#include "control/task/motion/Tool.h"

namespace rc::control {

class ServoMoveTask
    : public TaskCopy<ServoMoveTask, TaskHelp<wireOf(TaskFamily::kMotion), MotionKind::kServoMove>>,
      public std::enable_shared_from_this<ServoMoveTask> {
public:
    // The follower selected by `type`; any other value runs none of them.
    enum ServoType : std::int32_t {
        kServoJ = 1,     // joint target
        kServoJPos = 2,  // pose target, reached in joint space
        kServoL = 3,     // pose target, straight line
        kServoTcp = 4,   // pose increment in the tool frame
    };
    // Crash-trace checkpoints on channel 0: the base plus the step number.
    static constexpr std::int32_t kCheckpointBase = 0x3000a00;
    // The reply of a set-point the follower refused or ended in error (a
    // target it cannot reach, or reaches only beyond the joint range): the
    // record the follower raised says why.
    static constexpr const char* kRefusedByFollower = "The servo follower refused the set-point: see the error list";
    static constexpr const char* kEndedByFollower = "The servo follower ended the move in error: see the error list";
    // Values of the printed lists: the seventh value is carried but not shown.
    static constexpr std::size_t kShownValues = 6;

    ServoMoveTask() = default;
    // A copy starts with its own, empty self reference; the new owner binds it.
    ServoMoveTask(const ServoMoveTask& other);

    std::string getDescribe() override;
    // A joint target (type 1) must lie in the arm's joint range
    // (model/JointRange.h: refused with the joint-limit record otherwise).
    // A pose target's joints are known only to the follower's solution: it
    // refuses one beyond the range when it is offered the task.
    bool checkValid() override;
    // One 4 ms tick: see the class comment. The follower's execute runs from
    // the second tick on; the first only initialises.
    void run(void* context) override;

    bool started() const { return started_; }

    // Joint positions (rad) for type 1; x, y, z (m), rx, ry, rz (rad) for 2 to 4.
    std::array<double, v::common::kRecordJoints> pos{};
    std::int32_t type = 0;
    // Reference joints (rad) of the inverse kinematics of a pose target.
    std::array<double, v::common::kRecordJoints> q_near{};
    bool use_q_near = false;
    double vel = 0.0;  // speed limit handed to the follower
    double acc = 0.0;  // acceleration limit handed to the follower
    bool use_tcp = false;
    Tool tool;
    bool use_wobj = false;
    Wobj wobj;
    double kp = 200.0;    // proportional gain
    double kd = 25.0;     // derivative gain
    double kff = 1.0;     // feed-forward factor; the follower clamps it to 0..1
    double smooth = 100.0;  // the follower clamps it to 1..100

private:
    bool started_ = false;
};

}  // namespace rc::control
