#pragma once
// The timed joint spline: a list of joint points the arm passes through in
// one move, the first point's speed and acceleration standing for the whole
// path, with trigger operations for the move and for each point. Joint
// tracking builds these one segment after the other; scripts build them
// through the shared operation (MotionOperations.h, sjoint). The websocket's
// "moveSJoint" request carries no points (the page has no form for them),
// and a spline without a point is refused on every channel: its reader
// refuses every such request with that operation's refusal.
//
// Ownership: always owned through std::shared_ptr (make_shared, registry or
// copy()), which binds the self reference handed to the controller.
// Threading: the record is written by the creating thread before submission
// and only read afterwards; run() executes on the slow cycle's thread.
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/ArmJoints.h"
#include "control/task/Task.h"
#include "control/task/motion/Op.h"

namespace rc::control {

class MoveSJointTask
    : public TaskCopy<MoveSJointTask, TaskHelp<wireOf(TaskFamily::kMotion), MotionKind::kMoveSJoint>>,
      public std::enable_shared_from_this<MoveSJointTask> {
public:
    struct JointData {
        std::array<double, v::common::kRecordJoints> pos{};  // rad; the controller uses the first six
        double vel = 0.0;             // rad/s, read from the first point only
        double acc = 0.0;             // rad/s^2, read from the first point only
        double time = 0.0;            // carried, not planned with
    };
    struct DataType {
        std::vector<JointData> points;
        Op op;                    // triggers of the whole move
        std::vector<Op> point_ops;  // entry k belongs to point k
    };

    MoveSJointTask() = default;
    // A copy starts with its own, empty self reference; the new owner binds it.
    MoveSJointTask(const MoveSJointTask& other);

    std::string getDescribe() override;
    // Throws std::logic_error with the reason: the request gives no point.
    void fromString(const std::string& text) override;
    // The common move step, on checkpoints 0x3000800 and up.
    void run(void* context) override;
    // Every number usable (MoveNumbers.h).
    bool checkValid() override;
    // Throws std::bad_weak_ptr for a task that no shared pointer owns.
    std::shared_ptr<Task> getSelf() { return shared_from_this(); }

    void setData(const DataType& d) { data = d; }
    DataType& getData() { return data; }
    const DataType& getData() const { return data; }

    DataType data;
    // Why the planner refused the spline (a joint it would take past its
    // limits), written once by the slow cycle just before it becomes the
    // task's fixed reason (setFixedErrorCode): a text that needs no
    // allocation and lives as long as the task. Empty otherwise.
    static constexpr std::size_t kPlannerReasonSize = 160;
    std::array<char, kPlannerReasonSize> plannerReason{};
};

}  // namespace rc::control
