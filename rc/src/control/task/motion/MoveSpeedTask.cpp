#include "control/task/motion/MoveSpeedTask.h"

#include "control/task/motion/MoveDescribe.h"
#include "control/task/motion/MoveNumbers.h"
#include "control/task/motion/MoveTaskRun.h"

namespace rc::control {

namespace {
// Speed moves step on the jog's checkpoint base and ask the controller for
// the recovery move in every cycle of a pending recovery.
constexpr MoveTaskRun::Variant kSpeedRun{0x3000100, true};
}  // namespace

MoveSpeedTask::MoveSpeedTask(const MoveSpeedTask& other)
    : TaskCopy(other),
      std::enable_shared_from_this<MoveSpeedTask>(),
      target_vel(other.target_vel),
      acc(other.acc),
      type(other.type),
      time(other.time) {}

std::string MoveSpeedTask::getDescribe() {
    return MoveDescribe("MoveSpeedTask:")
        .reals("target_vel:", target_vel.data(), kUsedComponents)
        .real("acc:", acc)
        .integer("type:", type)
        .realLast("time:", time)
        .str();
}

void MoveSpeedTask::run(void*) {
    // A task no shared pointer owns cannot be handed to the controller: it
    // ends as an error instead of throwing inside the slow cycle.
    const std::shared_ptr<Task> self = weak_from_this().lock();
    if (self == nullptr) {
        if (!isEnded()) setToEnd(Task::Error);
        return;
    }
    MoveTaskRun::step(*this, self, kSpeedRun);
}

bool MoveSpeedTask::checkValid() { return moveNumbersUsable(*this); }

}  // namespace rc::control
