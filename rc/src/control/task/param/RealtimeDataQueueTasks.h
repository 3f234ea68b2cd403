#pragma once
// The tasks through which a client fills and empties the real-time stream's
// ring (RealtimeControlStream::s_real_data, 1024 cells) from outside the
// real-time threads: RealtimeDataEnqueueTask ("realtimeDataEnqueue", 11/64)
// appends a batch of set-point records, ClearRealtimeDataQueueTask
// ("clearRealtimeDataQueue", 11/65) throws away what is still queued. The
// real-time control move takes at most one record per 4 ms tick from the
// same ring.
//
// Threading: both run in the 4 ms arm cycle, the thread the stream's
// consumer runs in, so a batch is never interleaved with the tick's take.
// run() takes no lock and allocates nothing: records are copied into the
// ring's preallocated cells. The batch is written by the creator before the
// task is submitted and is not touched afterwards.
//
// End states: 4 when done; 6, with no error record and the reason as the
// task's fixed error text (kQueueAtLimit, kQueueFilled, kQueueEmpty), when
// the ring already held 1000 records (nothing appended), when it filled up
// on the way (the records before stay queued) or when a clear found it
// empty. Neither reads anything from "req": a task made by name carries no
// records and ends 4 without appending.
#include <memory>
#include <string>
#include <vector>

#include "control/model/RealtimeControlData.h"
#include "control/task/Task.h"

namespace rc::control {

// A batch is refused while this many records are queued; the cells above it
// absorb the records of other producers that pass the test at the same time.
constexpr int kRealtimeQueueProducerLimit = 1000;

// The reasons of the error ends.
inline constexpr const char* kQueueAtLimit = "the real-time stream's queue already holds 1000 records";
inline constexpr const char* kQueueFilled = "the real-time stream's queue filled up: the records before stay queued";
inline constexpr const char* kQueueEmpty = "the real-time stream's queue is empty";

class RealtimeDataEnqueueTask : public TaskCopy<RealtimeDataEnqueueTask, TaskHelp<wireOf(TaskFamily::kParam), 64>> {
public:
    std::string getDescribe() override;
    void run(void* context) override;

    std::vector<RealtimeControlData> realtime_data;
};

class ClearRealtimeDataQueueTask
    : public TaskCopy<ClearRealtimeDataQueueTask, TaskHelp<wireOf(TaskFamily::kParam), 65>> {
public:
    std::string getDescribe() override { return "ClearRealtimeDataQueueTask"; }
    // Takes out as many records as were queued when it looked; records
    // appended meanwhile may stay.
    void run(void* context) override;
};

}  // namespace rc::control
