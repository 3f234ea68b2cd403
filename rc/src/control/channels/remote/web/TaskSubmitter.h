#pragma once
// The one submission worker of a web server: takes the server's task
// requests in arrival order and submits each through the task service, so
// that a blocking task waits here and not on the server's thread.
//
// Threads: post() from the server's thread; the worker thread runs the
// submissions. The queue is bounded by the requests waiting and by the bytes
// of the request texts they were read from (a parsed task may keep its
// text: a file's content); post() never blocks. stop() ends the
// worker once the submission it is in returns; when that takes longer than
// the grace given, the worker is left to end on its own (it keeps its own
// state alive, nothing of the caller's).
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control::web {

class TaskSubmitter {
public:
    // `capacity` requests and `byteCapacity` bytes of their texts wait at
    // most; `threadName`: the worker thread's name (at most 15 characters kept).
    TaskSubmitter(std::size_t capacity, std::size_t byteCapacity, const std::string& threadName = "web_task");
    ~TaskSubmitter();
    TaskSubmitter(const TaskSubmitter&) = delete;
    TaskSubmitter& operator=(const TaskSubmitter&) = delete;

    // Queues the task, read from a request text of `bytes` bytes, for
    // submission with `source`; false (nothing queued) when the queue is
    // full (its count, or its bytes with these) or the worker has stopped.
    // `submitted`, when given, runs on the worker once the submission has
    // returned (for a blocking task: once it has ended); never for a request
    // dropped by stop().
    bool post(std::shared_ptr<Task> task, Task::SourceFrom source, std::size_t bytes,
              std::function<void()> submitted = {});
    void stop(std::chrono::milliseconds grace);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace rc::control::web
