/*
 * Runs a runnable on its own thread, stepping it by deadline when periodic and by semaphore
 * otherwise. start() creates the thread, which enters loop() through entry(); loop() applies name
 * and pinning, then initializes, steps and finalizes the runner. stop() sets an atomic flag, posts
 * the same semaphore that triggers and the periodic wait use, and joins. Real-time class and
 * pinning depend on process-wide switches read at thread start, so changing them does not affect a
 * running thread.
 */
#include "rtt/Activity.h"

#include <sched.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "rtt/Clock.h"
#include "rtt/Logger.h"

namespace RTT {
namespace {

std::atomic<bool> g_sched_warned{false};
std::atomic<bool> g_affinity_warned{false};
std::atomic<bool> g_mask_warned{false};
std::atomic<bool> g_pinning_allowed{false};
std::atomic<bool> g_realtime_allowed{false};
constexpr unsigned kMaskCpus = 32;

// Keeps the priority inside the range of the policy, as a value outside it would be rejected. On
// Linux SCHED_FIFO spans 1 to 99, so 120 becomes 99 and 0 becomes 1.
int clampPriority(int scheduler, int priority) {
    const int lo = sched_get_priority_min(scheduler);
    const int hi = sched_get_priority_max(scheduler);
    if (lo < 0 || hi < 0) return priority;
    return priority < lo ? lo : (priority > hi ? hi : priority);
}

}  // namespace

// A negative period is stored as 0, which makes the activity a triggered one.
Activity::Activity(int scheduler, int priority, Seconds period, unsigned cpu_affinity,
                   base::RunnableInterface* runner, const std::string& name)
    : scheduler_(scheduler),
      priority_(priority),
      period_(period > 0.0 ? period : 0.0),
      cpu_affinity_(cpu_affinity),
      runner_(runner),
      name_(name) {
    sem_init(&wake_, 0, 0);
}

Activity::Activity(int scheduler, int priority, Seconds period, base::RunnableInterface* runner,
                   const std::string& name)
    : Activity(scheduler, priority, period, 0u, runner, name) {}

Activity::~Activity() {
    // The thread may be waiting on the semaphore, so it has to be joined before the semaphore is
    // destroyed.
    stop();
    sem_destroy(&wake_);
}

void Activity::allowRealtime(bool allowed) { g_realtime_allowed.store(allowed); }
void Activity::allowPinning(bool allowed) { g_pinning_allowed.store(allowed); }
bool Activity::realtimeAllowed() { return g_realtime_allowed.load(); }
bool Activity::pinningAllowed() { return g_pinning_allowed.load(); }

unsigned Activity::processCpuMask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // On failure the empty mask makes usableCpuMask drop any requested pinning.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    unsigned mask = 0;
    for (unsigned cpu = 0; cpu < kMaskCpus; ++cpu)
        if (CPU_ISSET(cpu, &set)) mask |= 1u << cpu;
    return mask;
}

unsigned Activity::usableCpuMask(unsigned requested, unsigned process) {
    // All or nothing: requested 0b0110 with process 0b0011 leaves 0b0100 uncovered, so the result
    // is 0 and not the common CPU 1.
    return (requested & ~process) == 0 ? requested : 0u;
}

bool Activity::run(base::RunnableInterface* runner) {
    // The running thread reads runner_ without a lock, so it may change only while no thread
    // exists.
    if (isActive()) return false;
    runner_ = runner;
    return true;
}

bool Activity::start() {
    if (active_.load()) return false;
    stop_requested_.store(false);
    // Set before the thread exists, because isSelf() on the new thread also requires active_.
    active_.store(true, std::memory_order_release);

    bool granted = false;
    // Non-zero means no thread yet, so the plain creation below serves both a request that was not
    // tried as real-time and one that was refused.
    int rc = -1;
    const bool realtime = scheduler_ == SCHED_FIFO || scheduler_ == SCHED_RR;
    if (realtime && g_realtime_allowed.load()) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        sched_param sp{};
        sp.sched_priority = clampPriority(scheduler_, priority_);
        // Without explicit scheduling the new thread would inherit the creator's policy and ignore
        // the two settings below.
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr, scheduler_);
        pthread_attr_setschedparam(&attr, &sp);
        rc = pthread_create(&thread_, &attr, &Activity::entry, this);
        pthread_attr_destroy(&attr);
        granted = rc == 0;
        if (rc != 0 && !g_sched_warned.exchange(true)) {
            Logger::log(Logger::Warning,
                        "real-time scheduling not permitted (" + std::string(std::strerror(rc)) +
                            ") for thread \"" + name_ +
                            "\"; activities run as plain threads");
        }
    }
    if (rc != 0) {
        rc = pthread_create(&thread_, nullptr, &Activity::entry, this);
        // A real-time request that ended up on a plain thread stays reported as not granted.
        if (!realtime) granted = rc == 0;
    }
    if (rc != 0) {
        active_.store(false);
        Logger::log(Logger::Error,
                    "cannot create thread \"" + name_ + "\": " + std::strerror(rc));
        return false;
    }
    thread_id_.store(thread_);
    sched_granted_.store(granted);

    return true;
}

bool Activity::stop() {
    if (!active_.load(std::memory_order_acquire)) return false;
    if (isSelf()) return false;  // a thread cannot join itself
    // The flag goes up before the post, so the woken thread sees the request.
    stop_requested_.store(true, std::memory_order_release);
    sem_post(&wake_);
    pthread_join(thread_, nullptr);
    // Cleared only after the join, so start() cannot overwrite thread_ while the old thread still
    // runs.
    active_.store(false, std::memory_order_release);
    return true;
}

bool Activity::trigger() {
    if (!active_.load(std::memory_order_acquire) || isPeriodic()) return false;
    // Coalesce: a trigger pending is enough to give one more step.
    int value = 0;
    sem_getvalue(&wake_, &value);
    // A step in progress has already consumed its post: the first trigger during it raises the
    // count to 1, and a second finds that 1 and adds nothing.
    if (value > 0) return true;
    return sem_post(&wake_) == 0;
}

bool Activity::isSelf() const {
    return active_.load(std::memory_order_acquire) && pthread_equal(pthread_self(), thread_id_.load());
}

void* Activity::entry(void* self) {
    static_cast<Activity*>(self)->loop();
    return nullptr;
}

void Activity::loop() {
    thread_id_.store(pthread_self());
    // Name and pinning are applied by the thread itself, before its first
    // step. Thread names are limited to 15 characters by the kernel.
    const std::string short_name = name_.substr(0, 15);
    pthread_setname_np(pthread_self(), short_name.c_str());
    const unsigned mask = g_pinning_allowed.load() ? usableCpuMask(cpu_affinity_, processCpuMask()) : 0u;
    if (mask == 0 && cpu_affinity_ != 0 && g_pinning_allowed.load() && !g_mask_warned.exchange(true)) {
        Logger::log(Logger::Warning, "CPU mask of thread \"" + name_ +
                                         "\" names CPUs outside the process's affinity; threads run unpinned");
    }
    if (mask != 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (unsigned cpu = 0; cpu < kMaskCpus; ++cpu) {
            if (mask & (1u << cpu)) CPU_SET(cpu, &set);
        }
        const int arc = pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
        affinity_granted_.store(arc == 0);
        if (arc != 0 && !g_affinity_warned.exchange(true)) {
            Logger::log(Logger::Warning,
                        "CPU pinning not permitted (" + std::string(std::strerror(arc)) +
                            ") for thread \"" + name_ + "\"; activities run unpinned");
        }
    } else {
        // Unpinned counts as granted only if no pinning was requested.
        affinity_granted_.store(cpu_affinity_ == 0);
    }
    // A failed initialize ends the thread without a step or finalize; active_ stays true until
    // stop() joins it.
    if (runner_ && !runner_->initialize()) return;
    if (isPeriodic()) {
        const os::Nanos period_ns = std::llround(period_ * 1e9);
        os::Nanos next = os::Clock::now();
        while (!stop_requested_.load(std::memory_order_acquire)) {
            if (runner_) runner_->step();
            // Advancing from the previous deadline, not from now, keeps step duration from adding
            // drift.
            next += period_ns;
            const os::Nanos now = os::Clock::now();
            // After a long overrun, start counting again from now instead
            // of running a burst of late steps.
            if (next < now - period_ns) next = now;
            while (!stop_requested_.load(std::memory_order_acquire)) {
                // The semaphore lives until after this thread was joined.
                if (os::Clock::waitUntil(next, wake_, os::Clock::Slot::Kept)) break;
                // Woken early (stop request or stray trigger): keep the period.
            }
        }
    } else {
        for (;;) {
            // A signal can interrupt the wait; that is not a trigger, so wait again.
            while (sem_wait(&wake_) != 0 && errno == EINTR) {
            }
            // Checked before stepping, so the post from stop() causes no extra step and triggers
            // still pending are dropped.
            if (stop_requested_.load(std::memory_order_acquire)) break;
            if (runner_) runner_->step();
        }
    }
    if (runner_) runner_->finalize();
}

}  // namespace RTT
