#pragma once
// A thread that runs one runnable, either every period (periodic) or each
// time it is triggered (period 0). The period is kept on the process's clock
// (rtt/Clock.h), so in a simulation every periodic activity lives in
// simulated time. The thread is created with the requested name, and with
// the requested scheduling class, priority and CPU mask as far as the
// process-wide policy allows (allowRealtime, allowPinning: both off unless
// the process turns them on) and the process's own CPU affinity holds the
// mask; where the system refuses real-time scheduling or the pinning, the
// activity runs as a plain thread and the layer logs this once per process.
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

    // Process-wide policy, read when a thread starts (default: both off, so
    // a program or test that does not ask never pins and never takes a
    // real-time priority). Off, the requested values are kept but not
    // applied: the thread is a plain SCHED_OTHER thread on every CPU of the
    // process.
    static void allowRealtime(bool allowed);
    static void allowPinning(bool allowed);
    static bool realtimeAllowed();
    static bool pinningAllowed();

    // The CPUs this process may run on (sched_getaffinity), as a mask of
    // CPUs 0 to 31.
    static unsigned processCpuMask();
    // The mask a thread is pinned to: `requested` when every CPU it names is
    // one the process may run on, else 0 (dropped: not pinned), so that a
    // mask never takes a thread out of what taskset or a cgroup gave.
    static unsigned usableCpuMask(unsigned requested, unsigned process);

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
