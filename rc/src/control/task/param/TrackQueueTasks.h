#pragma once
// The tasks that feed and inspect the tracking ring
// (GlobalValue::s_move_track_path_points): three enqueue tasks (plain points,
// points with triggers, timed points with triggers), the clear task and the
// fill-level task. All end in the run that starts them.
//
// Ownership: owned through std::shared_ptr like every task; copy() gives an
// independent task with deep copies of the lists. Threading: the members are
// written by the creator before submission; run() executes on the file
// handler's thread only, which also makes the per-class scratch records safe
// without a lock. The ring itself is lock-free.
#include <memory>
#include <string>
#include <vector>

#include "control/task/Task.h"
#include "control/task/motion/Op.h"

namespace rc::control {

// Queues six-value points with empty triggers (11/24).
class TrackEnqueueTask : public TaskCopy<TrackEnqueueTask, TaskHelp<wireOf(TaskFamily::kParam), 24>> {
public:
    std::string getDescribe() override;
    // Ends with 6 when the ring already holds 1000 points or refuses one,
    // else with 4. Skips points of another length, points met while 1000
    // are queued and points within 1e-5 of the one queued before (the first
    // is compared with the origin).
    void run(void* context) override;

    std::vector<std::vector<double>> points;
};

// Queues six-value points, point i with trigger record i (11/25).
class TrackEnqueueOpTask : public TaskCopy<TrackEnqueueOpTask, TaskHelp<wireOf(TaskFamily::kParam), 25>> {
public:
    std::string getDescribe() override;
    // As TrackEnqueueTask; a point without a trigger record of its own gets
    // an empty one.
    void run(void* context) override;

    std::vector<std::vector<double>> points;
    std::vector<Op> ops;
};

// Queues nine-value points (pose, then speed, blend time and dwell time),
// point i with trigger record i (11/26). Closeness is judged on x, y, z only.
class TrackEnqueueOpVelTask : public TaskCopy<TrackEnqueueOpVelTask, TaskHelp<wireOf(TaskFamily::kParam), 26>> {
public:
    std::string getDescribe() override;
    void run(void* context) override;

    std::vector<std::vector<double>> points;
    std::vector<Op> ops;
};

// Empties the ring (11/27): ends with 6 when it was empty, else takes out as
// many points as were queued when it started and ends with 4.
class TrackClearQueueTask : public TaskCopy<TrackClearQueueTask, TaskHelp<wireOf(TaskFamily::kParam), 27>> {
public:
    std::string getDescribe() override { return "TrackClearQueueTask"; }
    void run(void* context) override;
};

// Stores the ring's fill level in `size` and ends with 4 (11/28).
class TrackQueueSizeTask : public TaskCopy<TrackQueueSizeTask, TaskHelp<wireOf(TaskFamily::kParam), 28>> {
public:
    std::string getDescribe() override { return "TrackQueueSizeTask"; }
    void run(void* context) override;

    int size = 0;
};

}  // namespace rc::control
