#pragma once
// What the encoder and the queue conveyor trackers ("conv", "qConvTask")
// share: what happens at the limit distance, the tool and work object they
// track with, and their runs. Once tracking started, a category-0,
// category-1 or zero-force stop ends the task Error and a category-2 stop
// pauses it; else the tracker maps the task's state command and shows its
// phase as the task's state until it reports Finished or Error while no
// force-controlled move runs, no interrupted move waits for recovery and no
// jog runs (its plan was made without the offsets the end folds).
// A start while a task of either kind tracks, or while the start or end of
// one still waits for its fold, ends Error: the one tracker would be
// reconfigured while the arm cycle steps it, and both tasks would hand it
// their state commands, the last one heard winning, so a stop sent to one
// of them would not stop the tracking; and the start's init would rewrite
// the tracker beside the arm cycle's fold, which resets it. The two
// trackers write the same offsets of the robot state, the later one
// winning each tick, and a fold of either takes the other's offsets too.
// The start's init leaves the commands to the arm cycle: the port posts the
// fold of the offsets the robot state holds, and the first run that finds
// it done re-synchronises the motion, lets the arm's set-point go and raises
// the task's status flag, before anything else (an end then posts a fold of
// its own). A fold that found no
// offsets changed no command: nothing is held or re-synchronised, and a
// move running when tracking starts goes on along its planned set-points.
// Every end after the start lowers the task's status flag first (the arm
// cycle then stops stepping the tracker before it folds the offsets into
// the commands), posts the fold, and ends the task in the run that finds
// the fold done.
//
// Port: the tracker's port (requestFold, completeFold, listen); Self the
// task. Threading: the slow cycle only.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/CartesianAxes.h"
#include "control/task/Task.h"

namespace rc::control {

template <class Self, class Help, class Port>
class ConveyorTrackingTask : public TaskCopy<Self, Help>, public std::enable_shared_from_this<Self> {
public:
    static constexpr std::size_t kNameSize = 32;
    using Pose = std::array<double, v::common::kCartesianAxes>;

    void run(void* context) override;

    std::int32_t limit_distance_action = 0;
    std::int32_t limit_reserved = 0;
    std::int32_t limit_distance_trig_io = 0;
    double limit_distance_trig_io_value = 0.0;
    std::array<double, 2> limit_reserved_values{};
    std::string limit_distance_trig_event;
    std::array<char, kNameSize> tcp_name{};
    std::array<double, 10> tcp_bias{};
    bool use_tcp = false;
    std::array<char, kNameSize> wobj_name{};
    Pose wobj_bias{};
    bool use_wobj = false;
    std::uint8_t mode = 0;  // 1: rotate with the conveyor
    bool tracking_started = false;

protected:
    // Null when no tracker is wired.
    virtual Port* trackerPort() const = 0;
    // The runs before tracking: false while it may not start yet, or when
    // the start failed (the task then ended Error); the flag stays down.
    virtual bool startTracking(Port& port) = 0;
    // The task's flag in the status record.
    virtual void showTracking(bool on) const = 0;
    // Once the fold is done, just before the end.
    virtual void afterFold(Port&) {}

    // The work object's name and pose become the user coordinate system.
    void makeWobjActive() const;
    // The limit event's name into the tracker's fixed field, cut to fit.
    template <std::size_t N>
    void copyLimitEvent(std::array<char, N>& field) const {
        const std::size_t n = std::min(limit_distance_trig_event.size(), N - 1);
        std::memcpy(field.data(), limit_distance_trig_event.data(), n);
        field[n] = '\0';
    }

private:
    // True when a safety stop ended the task.
    bool endOnSafetyStop(Port& port);
    void followController(Port& port);
    // The end after tracking started: flag down, fold posted, then
    // completeEnd.
    void beginEnd(Port& port, Task::StateTask state);
    // Ends the task with the state beginEnd kept once the fold is done.
    void completeEnd(Port& port);

    bool folding = false;
    Task::StateTask endingState = Task::Finished;
};

// The describe texts of the conveyor tasks, bounded to kConveyorDescribeSize.
constexpr std::size_t kConveyorDescribeSize = 2048;

template <class T>
void appendDescribe(char* text, const char* format, T v) {
    const std::size_t used = std::strlen(text);
    if (used < kConveyorDescribeSize) std::snprintf(text + used, kConveyorDescribeSize - used, format, v);
}

// The key, then six numbers.
void appendDescribePose(char* text, const char* key, const double* v);

}  // namespace rc::control
