/*
 * Runs tasks one after another on a detached thread fed by a bounded queue. post() adds a job
 * under the mutex, and workerLoop takes it out and runs it with the mutex released. The thread
 * holds its own reference to the shared state, so that state outlives the submitter when a task
 * runs past the grace.
 */
#include "control/channels/remote/web/TaskSubmitter.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "control/task/RobotService.h"

namespace rc::control::web {

struct TaskSubmitter::State {
    struct Job {
        std::shared_ptr<Task> task;
        Task::SourceFrom source;
        std::size_t bytes;
        std::function<void()> submitted;
    };
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Job> jobs;
    std::size_t capacity = 0;
    std::size_t byteCapacity = 0;
    std::size_t queuedBytes = 0;  // of the jobs waiting
    bool stopping = false;
    bool exited = false;
};

namespace {

void workerLoop(const std::shared_ptr<TaskSubmitter::State>& state) {
    for (;;) {
        TaskSubmitter::State::Job job;
        {
            std::unique_lock<std::mutex> lock(state->mu);
            state->cv.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
            // Tested before the queue, so a stop wins over jobs still waiting.
            if (state->stopping) break;
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
            // The bytes are given back when the job is taken, so the running job counts against
            // neither bound.
            state->queuedBytes -= job.bytes;
        }
        // No lock held: a blocking task waits here for its end.
        RobotService::call(job.task, job.source, -1, -1);
        if (job.submitted) job.submitted();
    }
    std::lock_guard<std::mutex> lock(state->mu);
    state->exited = true;
    state->cv.notify_all();
}

}  // namespace

TaskSubmitter::TaskSubmitter(std::size_t capacity, std::size_t byteCapacity, const std::string& threadName)
    : state_(std::make_shared<State>()) {
    state_->capacity = capacity;
    state_->byteCapacity = byteCapacity;
    std::thread worker([state = state_] { workerLoop(state); });
    // Linux refuses names over 15 characters plus the terminator, hence the cut. It is set before
    // detach(), after which the handle no longer names the thread.
    pthread_setname_np(worker.native_handle(), threadName.substr(0, 15).c_str());
    worker.detach();
}

// Returns at once when stop() was called earlier.
TaskSubmitter::~TaskSubmitter() { stop(std::chrono::milliseconds(2000)); }

bool TaskSubmitter::post(std::shared_ptr<Task> task, Task::SourceFrom source, std::size_t bytes,
                         std::function<void()> submitted) {
    std::lock_guard<std::mutex> lock(state_->mu);
    // queuedBytes never exceeds byteCapacity, so the unsigned subtraction cannot wrap, whereas
    // adding bytes to the sum could. With 100 allowed and 70 queued, 30 more fit and 31 are
    // refused.
    if (state_->stopping || state_->jobs.size() >= state_->capacity ||
        bytes > state_->byteCapacity - state_->queuedBytes) {
        return false;
    }
    state_->queuedBytes += bytes;
    state_->jobs.push_back({std::move(task), source, bytes, std::move(submitted)});
    state_->cv.notify_one();
    return true;
}

void TaskSubmitter::stop(std::chrono::milliseconds grace) {
    std::unique_lock<std::mutex> lock(state_->mu);
    // Only the first stop waits: a worker that outlived its grace is not
    // waited for again.
    if (state_->stopping) return;
    state_->stopping = true;
    // Requests not yet submitted are dropped with the worker.
    state_->jobs.clear();
    state_->queuedBytes = 0;
    state_->cv.notify_all();
    // Waiting releases the mutex, which the worker needs to see stopping and to set exited.
    state_->cv.wait_for(lock, grace, [&] { return state_->exited; });
}

}  // namespace rc::control::web
