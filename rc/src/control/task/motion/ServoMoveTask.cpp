#include "control/task/motion/ServoMoveTask.h"

#include <atomic>

#include "control/base/CrashSignal.h"
#include "control/base/GlobalValue.h"
#include "control/model/JointRange.h"
#include "control/task/motion/MoveDescribe.h"
#include "control/task/motion/MoveTaskRun.h"
#include "control/task/motion/ServoMoveInterface.h"
#include "control/task/motion/ServoMoveTaskSteps.h"

namespace rc::control {

namespace {

constexpr int kTaskStepChannel = 0;

// Steps of a tick, added to the checkpoint base.
enum Step : std::int32_t {
    kEntry = 0,
    kSafetyStop = 1,
    kBeforeInit = 2,
    kBeforeExecute = 3,
    kAfterExecute = 4,
    kStepEnd = 5,
};

void checkpoint(Step s) { CrashSignal::pushInt(kTaskStepChannel, ServoMoveTask::kCheckpointBase + s); }

std::atomic<bool> s_said_servo_move{false};

}  // namespace

ServoMoveTask::ServoMoveTask(const ServoMoveTask& other)
    : TaskCopy(other),
      std::enable_shared_from_this<ServoMoveTask>(),
      pos(other.pos),
      type(other.type),
      q_near(other.q_near),
      use_q_near(other.use_q_near),
      vel(other.vel),
      acc(other.acc),
      use_tcp(other.use_tcp),
      tool(other.tool),
      use_wobj(other.use_wobj),
      wobj(other.wobj),
      kp(other.kp),
      kd(other.kd),
      kff(other.kff),
      smooth(other.smooth),
      started_(other.started_) {}

bool ServoMoveTask::checkValid() {
    if (type != kServoJ) return true;
    return jointTargetAdmitted(GlobalValue::s_robot_model.load(std::memory_order_acquire), pos.data(), pos.size());
}

std::string ServoMoveTask::getDescribe() {
    return MoveDescribe("ServoMoveTask:")
        .reals("pos:", pos.data(), kShownValues)
        .integer("type:", type)
        .flag("use_q_near:", use_q_near)
        .reals("q_near:", q_near.data(), kShownValues)
        .real("vel:", vel)
        .real("acc:", acc)
        .tool(use_tcp, tool)
        .wobj(use_wobj, wobj)
        .real("kp:", kp)
        .real("kd:", kd)
        .real("kff:", kff)
        .realLast("smooth:", smooth)
        .str();
}

void ServoMoveTask::run(void*) {
    checkpoint(kEntry);
    if (isEnded()) {
        GlobalValue::s_robot_control_mode = StreamTaskSteps::kPlannedControl;
        return;
    }
    ServoMoveInterface* servo = GlobalValue::s_servo_move.load(std::memory_order_acquire);
    if (StreamTaskSteps::safetyStopped()) {
        checkpoint(kSafetyStop);
        if (servo != nullptr) servo->reset();
        GlobalValue::s_moving_with_force_control = false;
        GlobalValue::s_robot_control_mode = StreamTaskSteps::kPlannedControl;
        setFixedErrorCode(MoveTaskRun::haltingStopReason());
        setToEnd(Task::Error);
        StreamTaskSteps::resetMoveControl();
        checkpoint(kStepEnd);
        return;
    }
    // Without the follower, or without an owner to hand over, nothing can
    // follow the set-point: the task ends as an error before it takes the
    // arm, instead of calling through an empty pointer (or throwing) on the
    // arm cycle's thread.
    const std::shared_ptr<Task> self = weak_from_this().lock();
    if (servo == nullptr) {
        MoveTaskRun::endAsUnavailable(*this, s_said_servo_move, "ServoMoveInterface (servo follower)",
                                      "Servo move interface not available");
        checkpoint(kStepEnd);
        return;
    }
    if (self == nullptr) {
        setToEnd(Task::Error);
        checkpoint(kStepEnd);
        return;
    }

    checkpoint(kBeforeInit);
    GlobalValue::s_robot_control_mode = StreamTaskSteps::kStreamedControl;
    GlobalValue::s_moving_with_force_control = true;
    StreamTaskSteps::pauseOnProtectiveStop(*this, MoveTaskRun::kServoStoppedByProtectiveStop);
    // A failed call stops every move; the safety-stop branch ends this task
    // in the next tick.
    // The reason goes in ahead of the stop's, which would otherwise be all
    // the reply says.
    if (!StreamTaskSteps::isEndState(getTaskState()) && servo->init(self) != 0) {
        setFixedErrorCode(kRefusedByFollower);
        StreamTaskSteps::failStop();
    }
    checkpoint(kBeforeExecute);
    if (started_ && !StreamTaskSteps::isEndState(getTaskState()) && servo->execute(self) != 0) {
        setFixedErrorCode(kEndedByFollower);
        StreamTaskSteps::failStop();
    }
    started_ = true;
    checkpoint(kAfterExecute);
    StreamTaskSteps::endOnEndState(*this);
    if (isEnded()) StreamTaskSteps::leaveStream();
    checkpoint(kStepEnd);
}

}  // namespace rc::control
