#include "control/task/motion/MoveSJointTask.h"

#include <stdexcept>

#include "control/task/motion/MotionOperations.h"
#include "control/task/motion/MoveDescribe.h"
#include "control/task/motion/MoveNumbers.h"
#include "control/task/motion/MoveTaskRun.h"

namespace rc::control {

namespace {
// The S-joint's own checkpoint range.
constexpr MoveTaskRun::Variant kSJointRun{0x3000800, true};
}  // namespace

MoveSJointTask::MoveSJointTask(const MoveSJointTask& other)
    : TaskCopy(other), std::enable_shared_from_this<MoveSJointTask>(), data(other.data) {}

std::string MoveSJointTask::getDescribe() {
    MoveDescribe out("MoveSJointTask:");
    out.text("joints_data:");
    const std::vector<JointData>& points = data.points;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const JointData& p = points[i];
        out.reals("{pos:", p.pos.data(), p.pos.size())
            .real("vel:", p.vel)
            .real("acc:", p.acc)
            .realLast("time:", p.time)
            .text(i + 1 < points.size() ? "}," : "} ");
    }
    return out.text(" ").trigger(data.op, false).str();
}

void MoveSJointTask::fromString(const std::string& text) {
    Task::fromString(text);
    // The request's "req" is not read: it has no key for a point.
    const Built<MoveSJointTask> built = sjoint(DataType{});
    if (!built.ok()) {
        throw std::logic_error("move request refused (argument " + std::to_string(built.refusal.argument) +
                               "): " + built.refusal.reason + ": a joint spline needs at least one point");
    }
}

void MoveSJointTask::run(void*) {
    // A task no shared pointer owns cannot be handed to the controller: it
    // ends as an error instead of throwing inside the slow cycle.
    const std::shared_ptr<Task> self = weak_from_this().lock();
    if (self == nullptr) {
        if (!isEnded()) setToEnd(Task::Error);
        return;
    }
    MoveTaskRun::step(*this, self, kSJointRun);
}

bool MoveSJointTask::checkValid() { return moveNumbersUsable(*this); }

}  // namespace rc::control
