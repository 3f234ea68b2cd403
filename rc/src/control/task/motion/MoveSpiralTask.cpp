#include "control/task/motion/MoveSpiralTask.h"

#include "control/task/motion/MoveDescribe.h"
#include "control/task/motion/MoveNumbers.h"
#include "control/task/motion/MoveTaskRun.h"

namespace rc::control {

namespace {
// The spiral runs the common step on the common checkpoints.
constexpr MoveTaskRun::Variant kSpiralRun{MoveTaskRun::kEntry, true};
}  // namespace

MoveSpiralTask::MoveSpiralTask(const MoveSpiralTask& other)
    : TaskCopy(other),
      std::enable_shared_from_this<MoveSpiralTask>(),
      center_pose(other.center_pose),
      target_pose(other.target_pose),
      q_near(other.q_near),
      use_q_near(other.use_q_near),
      rev(other.rev),
      axis_length(other.axis_length),
      target_radius(other.target_radius),
      mode(other.mode),
      vel(other.vel),
      acc(other.acc),
      use_tcp(other.use_tcp),
      tool(other.tool),
      use_wobj(other.use_wobj),
      wobj(other.wobj),
      op(other.op),
      defined_acc(other.defined_acc) {}

// Log readers know this line by its prefix, spelled as it is, and by the
// target pose's ", " separators.
std::string MoveSpiralTask::getDescribe() {
    MoveDescribe out("MoveSprialTask");
    out.reals("center_pose:", center_pose.data(), center_pose.size()).text("target_pose:");
    for (std::size_t i = 0; i < target_pose.size(); ++i) {
        out.realLast("", target_pose[i]).text(i + 1 < target_pose.size() ? ", " : " ");
    }
    return out.flag("use_q_near:", use_q_near)
        .reals("q_near:", q_near.data(), q_near.size())
        .real("rev:", rev)
        .real("axis_length:", axis_length)
        .real("target_radius:", target_radius)
        .integer("mode:", mode)
        .real("vel:", vel)
        .real("acc:", acc)
        .tool(use_tcp, tool)
        .wobj(use_wobj, wobj)
        .trigger(op)
        .definedAcc(defined_acc)
        .str();
}

void MoveSpiralTask::run(void*) {
    // A task no shared pointer owns cannot be handed to the controller: it
    // ends as an error instead of throwing inside the slow cycle.
    const std::shared_ptr<Task> self = weak_from_this().lock();
    if (self == nullptr) {
        if (!isEnded()) setToEnd(Task::Error);
        return;
    }
    MoveTaskRun::step(*this, self, kSpiralRun);
}

bool MoveSpiralTask::checkValid() { return moveNumbersUsable(*this); }

}  // namespace rc::control
