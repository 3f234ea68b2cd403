#pragma once
// The one submission worker of a web server: takes the server's task
// requests in arrival order and submits each through the task service, so
// that a blocking task waits here and not on the server's thread.
//
// Threads: post() from the server's thread; the worker thread runs the
// submissions. The queue is bounded; post() never blocks. stop() ends the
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
    // `threadName`: the worker thread's name (at most 15 characters kept).
    explicit TaskSubmitter(std::size_t capacity, const std::string& threadName = "web_task");
    ~TaskSubmitter();
    TaskSubmitter(const TaskSubmitter&) = delete;
    TaskSubmitter& operator=(const TaskSubmitter&) = delete;

    // Queues the task for submission with `source`; false (nothing queued)
    // when the queue is full or the worker has stopped. `submitted`, when
    // given, runs on the worker once the submission has returned (for a
    // blocking task: once it has ended); never for a request dropped by
    // stop().
    bool post(std::shared_ptr<Task> task, Task::SourceFrom source, std::function<void()> submitted = {});
    void stop(std::chrono::milliseconds grace);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace rc::control::web
