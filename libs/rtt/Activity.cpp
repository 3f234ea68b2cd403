#include "rtt/Activity.h"

#include <sched.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "rtt/Logger.h"

namespace RTT {
namespace {

std::atomic<bool> g_sched_warned{false};
std::atomic<bool> g_affinity_warned{false};
std::atomic<bool> g_pinning_allowed{true};

timespec addNanos(timespec t, long long ns) {
    long long total = static_cast<long long>(t.tv_nsec) + ns;
    long long sec = total / 1000000000LL;
    long long rem = total % 1000000000LL;
    if (rem < 0) {  // keep tv_nsec in [0, 1e9) for negative offsets
        rem += 1000000000LL;
        --sec;
    }
    t.tv_sec += static_cast<time_t>(sec);
    t.tv_nsec = static_cast<long>(rem);
    return t;
}

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

int clampPriority(int scheduler, int priority) {
    const int lo = sched_get_priority_min(scheduler);
    const int hi = sched_get_priority_max(scheduler);
    if (lo < 0 || hi < 0) return priority;
    return priority < lo ? lo : (priority > hi ? hi : priority);
}

}  // namespace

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
    stop();
    sem_destroy(&wake_);
}

void Activity::allowCpuPinning(bool allowed) { g_pinning_allowed.store(allowed); }

bool Activity::run(base::RunnableInterface* runner) {
    if (isActive()) return false;
    runner_ = runner;
    return true;
}

bool Activity::start() {
    if (active_.load()) return false;
    stop_requested_.store(false);
    active_.store(true, std::memory_order_release);

    bool granted = false;
    int rc = -1;
    if (scheduler_ == SCHED_FIFO || scheduler_ == SCHED_RR) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        sched_param sp{};
        sp.sched_priority = clampPriority(scheduler_, priority_);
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
        if (scheduler_ == SCHED_OTHER) granted = rc == 0;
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
    stop_requested_.store(true, std::memory_order_release);
    sem_post(&wake_);
    pthread_join(thread_, nullptr);
    active_.store(false, std::memory_order_release);
    return true;
}

bool Activity::trigger() {
    if (!active_.load(std::memory_order_acquire) || isPeriodic()) return false;
    // Coalesce: a trigger pending is enough to give one more step.
    int value = 0;
    sem_getvalue(&wake_, &value);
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
    if (cpu_affinity_ != 0 && g_pinning_allowed.load()) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (unsigned cpu = 0; cpu < 32; ++cpu) {
            if (cpu_affinity_ & (1u << cpu)) CPU_SET(cpu, &set);
        }
        const int arc = pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
        affinity_granted_.store(arc == 0);
        if (arc != 0 && !g_affinity_warned.exchange(true)) {
            Logger::log(Logger::Warning,
                        "CPU pinning not permitted (" + std::string(std::strerror(arc)) +
                            ") for thread \"" + name_ + "\"; activities run unpinned");
        }
    } else {
        affinity_granted_.store(cpu_affinity_ == 0);
    }
    if (runner_ && !runner_->initialize()) return;
    if (isPeriodic()) {
        const long long period_ns = std::llround(period_ * 1e9);
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!stop_requested_.load(std::memory_order_acquire)) {
            if (runner_) runner_->step();
            next = addNanos(next, period_ns);
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            // After a long overrun, start counting again from now instead
            // of running a burst of late steps.
            if (before(next, addNanos(now, -period_ns))) next = now;
            while (!stop_requested_.load(std::memory_order_acquire)) {
                const int rc = sem_clockwait(&wake_, CLOCK_MONOTONIC, &next);
                if (rc != 0 && errno == ETIMEDOUT) break;
                // Woken early (stop request or stray trigger): keep the period.
            }
        }
    } else {
        for (;;) {
            while (sem_wait(&wake_) != 0 && errno == EINTR) {
            }
            if (stop_requested_.load(std::memory_order_acquire)) break;
            if (runner_) runner_->step();
        }
    }
    if (runner_) runner_->finalize();
}

}  // namespace RTT
