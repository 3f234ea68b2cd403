#pragma once
// A stretch of real-time streaming: while the task runs, a client streams one
// set-point record per 4 ms into the streaming ring
// (RealtimeControlStream::s_real_data) and the streaming controller
// (GlobalValue::s_realtime_control) follows it in the task's mode. Each tick
// the task takes at most one record from the ring; when none came it hands on
// the previous values with the fresh flag clear, and the controller declares
// the stream lost after com_lost_time without a fresh record. The task ends
// when it is stopped or aborted (4; 3 with the stop's reason when the
// controller's own stop cut it short, MoveTaskRun::cutShort; a pause holds
// it at rest, Paused, until a stop ends it or a resume hands the arm back),
// when the stream is lost or the controller reports an error (6), or on a
// safety stop (6).
//
// Ownership: always owned through std::shared_ptr (make_shared, registry or
// copy()): the task hands its own owning reference to the controller. A
// task no shared pointer owns ends as an error in its first tick.
// Threading: the parameters are written by the creating thread before
// submission and only read afterwards; run() executes on the arm cycle's
// thread (4 ms), the ring's only consumer, and allocates nothing, takes no
// lock and throws nothing.
#include <cstdint>
#include <memory>
#include <string>

#include "control/model/RealtimeControlData.h"
#include "control/task/Task.h"

namespace rc::control {

class RealtimeControlTask
    : public TaskCopy<RealtimeControlTask, TaskHelp<wireOf(TaskFamily::kMotion), MotionKind::kRealtimeControl>>,
      public std::enable_shared_from_this<RealtimeControlTask> {
public:
    // What the streamed records command.
    enum StreamMode : std::int32_t {
        kJointPosition = 0,
        kJointVelocity = 1,
        kJointTorque = 2,
        kCartesianPose = 3,
        kCartesianVelocity = 4,
        kCartesianForce = 5,
    };
    // Crash-trace checkpoints on channel 0: the base plus the step number.
    static constexpr std::int32_t kCheckpointBase = 0x3000900;

    RealtimeControlTask() = default;
    // A copy starts with its own, empty self reference; the new owner binds it.
    RealtimeControlTask(const RealtimeControlTask& other);

    std::string getDescribe() override;
    // One 4 ms tick: see the class comment.
    void run(void* context) override;

    // The record handed to the controller in the latest tick; its status is
    // set only when the record was taken from the ring in that tick.
    const RealtimeControlData& currentRecord() const { return current_; }

    std::int32_t mode = kCartesianPose;
    double filter_bandwidth = 100.0;  // Hz
    double com_lost_time = 0.02;      // s; 0 switches the loss check off

private:
    RealtimeControlData current_{};
};

}  // namespace rc::control
