#pragma once
// A thread that runs one runnable, either every period (periodic) or each
// time it is triggered (period 0). The thread is created with the requested
// scheduling class, priority, CPU mask and name; where the system refuses
// real-time scheduling or the pinning, the activity runs as a plain thread
// and the layer logs this once per process.
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <string>

namespace RTT {

using Seconds = double;

namespace base {

// What an activity runs. initialize and finalize run on the activity's
// thread, before the first and after the last step.
class RunnableInterface {
public:
    virtual ~RunnableInterface() = default;
    virtual bool initialize() { return true; }
    virtual void step() = 0;
    virtual void finalize() {}
};

}  // namespace base

class Activity {
public:
    // scheduler: SCHED_OTHER (0), SCHED_FIFO (1) or SCHED_RR (2);
    // period 0 makes the activity non-periodic (runs when triggered);
    // cpu_affinity: bit n set = may run on CPU n, 0 = no pinning.
    Activity(int scheduler, int priority, Seconds period, unsigned cpu_affinity,
             base::RunnableInterface* runner = nullptr, const std::string& name = "Activity");
    Activity(int scheduler, int priority, Seconds period,
             base::RunnableInterface* runner = nullptr, const std::string& name = "Activity");
    ~Activity();
    Activity(const Activity&) = delete;
    Activity& operator=(const Activity&) = delete;

    // Sets what the thread runs; only while the activity is not active.
    bool run(base::RunnableInterface* runner);
    base::RunnableInterface* getRunner() const { return runner_; }

    // Creates the thread (and so starts the periodic steps); false when
    // already active or when no thread could be made.
    bool start();
    // Ends the thread and waits for it; safe to call more than once.
    // Must not be called from the activity's own thread.
    bool stop();
    // Wakes a non-periodic activity for one step; never blocks, never
    // allocates. Triggers that arrive during a step give one more step.
    // A periodic activity ignores triggers (it steps on its period).
    bool trigger();

    bool isActive() const { return active_.load(std::memory_order_acquire); }
    bool isPeriodic() const { return period_ > 0.0; }
    // True when called from the activity's own thread.
    bool isSelf() const;

    Seconds getPeriod() const { return period_; }
    int getScheduler() const { return scheduler_; }
    int getPriority() const { return priority_; }
    unsigned getCpuAffinity() const { return cpu_affinity_; }
    const std::string& getName() const { return name_; }
    // Whether the thread got the requested scheduling and pinning
    // (meaningful once started).
    bool schedulingGranted() const { return sched_granted_.load(); }
    bool affinityGranted() const { return affinity_granted_.load(); }

    // Process-wide, read when a thread starts: whether activities pin their
    // threads to the CPUs their masks name (default yes). Off, the masks are
    // kept but not applied. Several controllers on one machine (the
    // end-to-end tests) all name the same CPUs, and real-time threads of two
    // processes pinned to one CPU hold each other's cycles up.
    static void allowCpuPinning(bool allowed);

private:
    static void* entry(void* self);
    void loop();

    int scheduler_;
    int priority_;
    Seconds period_;
    unsigned cpu_affinity_;
    base::RunnableInterface* runner_;
    std::string name_;

    sem_t wake_;
    pthread_t thread_{};
    // Also stored by the thread itself, so that isSelf() on the new thread
    // never depends on when pthread_create publishes the id.
    std::atomic<pthread_t> thread_id_{};
    std::atomic<bool> active_{false};
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> sched_granted_{false};
    std::atomic<bool> affinity_granted_{false};
};

}  // namespace RTT
