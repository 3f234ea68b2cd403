#include "control/task/motion/RealtimeControlTask.h"

#include <atomic>
#include <cmath>
#include <limits>

#include "control/base/CrashSignal.h"
#include "control/base/GlobalValue.h"
#include "control/task/motion/MoveDescribe.h"
#include "control/task/motion/MoveTaskRun.h"
#include "control/task/motion/RealtimeControlInterface.h"
#include "control/task/motion/ServoMoveTaskSteps.h"

namespace rc::control {

namespace {

constexpr int kTaskStepChannel = 0;

// Steps of a tick, added to the checkpoint base.
enum Step : std::int32_t {
    kEntry = 0,
    kSafetyStop = 1,
    kTakeRecord = 2,
    kBeforeExecute = 3,
    kAfterExecute = 4,
    kStepEnd = 5,
};

void checkpoint(Step s) { CrashSignal::pushInt(kTaskStepChannel, RealtimeControlTask::kCheckpointBase + s); }

std::atomic<bool> s_said_realtime_control{false};

// The parameters print as whole numbers, truncated toward zero; a value
// beyond the integer range prints as the range's end, not-a-number as 0.
long long truncated(double v) {
    if (std::isnan(v)) return 0;
    constexpr double kMax = static_cast<double>(std::numeric_limits<long long>::max());
    constexpr double kMin = static_cast<double>(std::numeric_limits<long long>::min());
    if (v >= kMax) return std::numeric_limits<long long>::max();
    if (v <= kMin) return std::numeric_limits<long long>::min();
    return static_cast<long long>(std::trunc(v));
}

// A controller's error ends the stream in this tick.
void failStream(Task& task) {
    StreamTaskSteps::failStop();
    task.setTaskState(Task::Error);
}

}  // namespace

RealtimeControlTask::RealtimeControlTask(const RealtimeControlTask& other)
    : TaskCopy(other),
      std::enable_shared_from_this<RealtimeControlTask>(),
      mode(other.mode),
      filter_bandwidth(other.filter_bandwidth),
      com_lost_time(other.com_lost_time),
      current_(other.current_) {}

std::string RealtimeControlTask::getDescribe() {
    return MoveDescribe("RealtimeControlTask:")
        .integer("mode:", mode)
        .integer("filter_bandwidth:", truncated(filter_bandwidth))
        .text("com_lost_time:")
        .text(std::to_string(truncated(com_lost_time)).c_str())
        .str();
}

void RealtimeControlTask::run(void*) {
    checkpoint(kEntry);
    if (isEnded()) {
        GlobalValue::s_robot_control_mode = StreamTaskSteps::kPlannedControl;
        return;
    }
    if (StreamTaskSteps::safetyStopped()) {
        checkpoint(kSafetyStop);
        GlobalValue::s_moving_with_force_control = false;
        GlobalValue::s_robot_control_mode = StreamTaskSteps::kPlannedControl;
        setFixedErrorCode(MoveTaskRun::haltingStopReason());
        setToEnd(Task::Error);
        StreamTaskSteps::resetMoveControl();
        checkpoint(kStepEnd);
        return;
    }
    // Without the controller, or without an owner to hand over, nothing can
    // follow the stream: the task ends as an error before it takes the arm,
    // instead of calling through an empty pointer (or throwing) on the arm
    // cycle's thread.
    RealtimeControlInterface* rt = GlobalValue::s_realtime_control.load(std::memory_order_acquire);
    if (rt == nullptr) {
        MoveTaskRun::endAsUnavailable(*this, s_said_realtime_control,
                                      "RealtimeControlInterface (streaming controller)",
                                      "Realtime control interface not available");
        checkpoint(kStepEnd);
        return;
    }
    const std::shared_ptr<Task> self = weak_from_this().lock();
    if (self == nullptr) {
        setToEnd(Task::Error);
        checkpoint(kStepEnd);
        return;
    }

    checkpoint(kTakeRecord);
    GlobalValue::s_robot_control_mode = StreamTaskSteps::kStreamedControl;
    // At most one record per tick; an empty ring leaves the previous values
    // with the fresh flag clear.
    current_.status = false;
    RealtimeControlStream::s_real_data.dequeue(current_);
    rt->setRtControlData(current_);

    GlobalValue::s_moving_with_force_control = true;
    StreamTaskSteps::pauseOnProtectiveStop(*this);
    if (!StreamTaskSteps::isEndState(getTaskState()) && rt->init(self) != 0) failStream(*this);
    checkpoint(kBeforeExecute);
    if (!StreamTaskSteps::isEndState(getTaskState()) && rt->execute(self) != 0) failStream(*this);
    checkpoint(kAfterExecute);
    StreamTaskSteps::endOnEndState(*this);
    if (isEnded()) StreamTaskSteps::leaveStream();
    checkpoint(kStepEnd);
}

}  // namespace rc::control
