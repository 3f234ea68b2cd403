#pragma once
// The runnable behind every component: each step first executes the
// operation calls queued for the component's own thread, then, while the
// component is running, its updateHook.
#include <atomic>

#include "rtt/Activity.h"
#include "common/mpmc_bounded_queue.h"

namespace RTT {

class TaskContext;

namespace base {

// A unit of work queued for a component's thread; the queue holds only
// pointers, so queueing allocates nothing.
class DisposableInterface {
public:
    virtual void executeAndDispose() = 0;
    // Called instead of executeAndDispose when the work cannot be queued.
    virtual void dispose() = 0;

protected:
    ~DisposableInterface() = default;
};

}  // namespace base

class ExecutionEngine : public base::RunnableInterface {
public:
    static constexpr std::size_t kQueueSize = 64;

    explicit ExecutionEngine(TaskContext* owner);

    // Queues work for the owner's thread and wakes a triggered activity.
    // False (and nothing queued) when the queue is full or the owner has no
    // active activity.
    bool process(base::DisposableInterface* work);

    void step() override;
    void finalize() override;

    // True while the calling thread is the one that runs this engine.
    bool isSelf() const;

private:
    friend class TaskContext;
    void runQueued();

    TaskContext* owner_;
    v::common::mpmc_bounded_queue<base::DisposableInterface*> queue_{kQueueSize};
    std::atomic<bool> in_update_{false};
};

}  // namespace RTT
