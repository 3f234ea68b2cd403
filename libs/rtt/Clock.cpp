#include "rtt/Clock.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace RTT::os {
namespace {

constexpr Nanos kNever = std::numeric_limits<Nanos>::max();
// How far the driven time may fall behind its wall pacing and still catch
// up; beyond it the pacing starts again from now (no burst of fast ticks).
constexpr Nanos kCatchUpLimit = 20 * kNanosPerMilli;

// One simulated wait in progress, on the waiter's stack.
struct Waiter {
    Nanos deadline = 0;
    sem_t* wake = nullptr;
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
    bool linked = false;
    int clock_posts = 0;  // posts of the clock not yet consumed by the waiter
};

struct State {
    std::atomic<int> mode{static_cast<int>(Clock::Mode::Real)};
    std::atomic<double> factor{Clock::kDefaultFactor};
    std::atomic<bool> driven{false};
    std::atomic<Nanos> driven_now{0};
    // Without a driver the simulated time is wall time plus this offset.
    std::atomic<Nanos> offset{0};
    // The earliest deadline of the waiters: advance() locks only when due.
    std::atomic<Nanos> earliest{kNever};
    std::atomic<Nanos> start_sim{0};
    std::atomic<Nanos> start_wall{0};
    std::mutex mutex;
    Waiter* head = nullptr;
    // Pacing, written by the driver only.
    Nanos pace_wall = 0;
    Nanos pace_sim = 0;
};

thread_local bool t_tick_work = false;

State& state() {
    static State s;
    return s;
}

void recomputeEarliestLocked(State& s) {
    Nanos e = kNever;
    for (Waiter* w = s.head; w; w = w->next)
        if (w->deadline < e) e = w->deadline;
    s.earliest.store(e);
}

void linkLocked(State& s, Waiter& w) {
    w.prev = nullptr;
    w.next = s.head;
    if (s.head) s.head->prev = &w;
    s.head = &w;
    w.linked = true;
}

void unlinkLocked(State& s, Waiter& w) {
    if (!w.linked) return;
    if (w.prev) w.prev->next = w.next;
    else s.head = w.next;
    if (w.next) w.next->prev = w.prev;
    w.linked = false;
}

// Wakes every waiter, which then measures again (a change of the rule).
void wakeAllLocked(State& s) {
    for (Waiter* w = s.head; w; w = w->next) {
        ++w->clock_posts;
        sem_post(w->wake);
    }
}

void wakeDue(State& s, Nanos now) {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (Waiter* w = s.head; w;) {
        Waiter* next = w->next;
        if (w->deadline <= now) {
            unlinkLocked(s, *w);
            ++w->clock_posts;
            sem_post(w->wake);
        }
        w = next;
    }
    recomputeEarliestLocked(s);
}

bool realWaitUntil(Nanos deadline, sem_t& wake) {
    const timespec ts = toTimespec(deadline);
    for (;;) {
        if (sem_clockwait(&wake, CLOCK_MONOTONIC, &ts) == 0) return false;
        if (errno == EINTR) continue;
        return true;  // ETIMEDOUT (or a bad deadline: treated as reached)
    }
}

// A simulated wait: linked while it waits; the clock posts it when its
// deadline is due or the rule changes. Without a driver it also times out
// on wall time at the free-running rate.
bool simulatedWaitUntil(State& s, Nanos deadline, sem_t& wake) {
    Waiter w;
    w.deadline = deadline;
    w.wake = &wake;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        linkLocked(s, w);
        // Sequentially consistent with advance(): either it sees this
        // deadline, or this wait sees the advanced time below.
        if (deadline < s.earliest.load()) s.earliest.store(deadline);
    }
    bool reached = false;
    for (;;) {
        const Nanos now = Clock::now();
        if (now >= deadline) {
            reached = true;
            break;
        }
        int rc;
        if (s.driven.load(std::memory_order_acquire)) {
            rc = sem_wait(&wake);
        } else {
            const timespec ts = toTimespec(Clock::wallNow() + (deadline - now));
            rc = sem_clockwait(&wake, CLOCK_MONOTONIC, &ts);
        }
        if (rc != 0) continue;  // timed out or interrupted: measure again
        bool from_clock = false;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            if (w.clock_posts > 0) {
                --w.clock_posts;
                from_clock = true;
            }
        }
        if (from_clock) continue;
        reached = Clock::now() >= deadline;
        break;  // posted by someone else: woken early
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    unlinkLocked(s, w);
    recomputeEarliestLocked(s);
    // Posts of the clock this wait did not consume would wake the next one.
    while (w.clock_posts > 0) {
        --w.clock_posts;
        while (sem_trywait(&wake) != 0 && errno == EINTR) {
        }
    }
    return reached;
}

}  // namespace

timespec toTimespec(Nanos t) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(t / kNanosPerSecond);
    ts.tv_nsec = static_cast<long>(t % kNanosPerSecond);
    return ts;
}


// ---------------------------------------------------------------------------

void StopFlag::request() {
    requested_.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> lock(mutex_);
    for (Sleeper* s = head_; s; s = s->next) sem_post(s->wake);
}

void StopFlag::link(Sleeper& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    s.next = head_;
    head_ = &s;
}

void StopFlag::unlink(Sleeper& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Sleeper** p = &head_; *p; p = &(*p)->next) {
        if (*p == &s) {
            *p = s.next;
            return;
        }
    }
}

// ---------------------------------------------------------------------------

void Clock::useReal() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.mode.store(static_cast<int>(Mode::Real), std::memory_order_release);
    s.driven.store(false, std::memory_order_release);
    s.start_sim.store(0);
    s.start_wall.store(0);
    wakeAllLocked(s);
}

void Clock::useSimulated(double factor) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const Nanos wall = wallNow();
    const Nanos from = mode() == Mode::Simulated ? now() : wall;
    s.factor.store(factor >= 0.0 ? factor : kDefaultFactor);
    s.driven.store(false, std::memory_order_release);
    s.offset.store(from - wall, std::memory_order_release);
    s.start_sim.store(from);
    s.start_wall.store(wall);
    s.mode.store(static_cast<int>(Mode::Simulated), std::memory_order_release);
    wakeAllLocked(s);
}

Clock::Mode Clock::mode() { return static_cast<Mode>(state().mode.load(std::memory_order_acquire)); }

double Clock::factor() { return state().factor.load(); }

double Clock::factorFromEnvironment(double setting) {
    if (const char* env = std::getenv(kFactorEnv)) {
        char* end = nullptr;
        const double v = std::strtod(env, &end);
        if (end != env && *end == '\0' && v >= 0.0 && v == v) return v;
    }
    return setting >= 0.0 ? setting : kDefaultFactor;
}

Nanos Clock::wallNow() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<Nanos>(t.tv_sec) * kNanosPerSecond + t.tv_nsec;
}

Nanos Clock::now() {
    State& s = state();
    if (s.mode.load(std::memory_order_acquire) == static_cast<int>(Mode::Real)) return wallNow();
    if (s.driven.load(std::memory_order_acquire)) return s.driven_now.load();
    return wallNow() + s.offset.load(std::memory_order_acquire);
}

void Clock::attach() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!simulated() || s.driven.load()) return;
    const Nanos wall = wallNow();
    const Nanos from = wall + s.offset.load();
    s.driven_now.store(from, std::memory_order_release);
    s.pace_wall = wall;
    s.pace_sim = from;
    s.driven.store(true, std::memory_order_release);
    wakeAllLocked(s);
}

void Clock::detach() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.driven.load()) return;
    s.offset.store(s.driven_now.load() - wallNow(), std::memory_order_release);
    s.driven.store(false, std::memory_order_release);
    wakeAllLocked(s);
}

bool Clock::driven() { return simulated() && state().driven.load(std::memory_order_acquire); }

void Clock::advance(Nanos step) {
    State& s = state();
    if (!driven()) return;
    const Nanos next = s.driven_now.load(std::memory_order_relaxed) + step;
    const double f = s.factor.load(std::memory_order_relaxed);
    if (f > 0.0) {
        const Nanos due = s.pace_wall + static_cast<Nanos>(static_cast<double>(next - s.pace_sim) / f);
        const Nanos wall = wallNow();
        if (wall < due) {
            const timespec ts = toTimespec(due);
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
            }
        } else if (wall - due > kCatchUpLimit) {
            s.pace_wall = wall;
            s.pace_sim = next;
        }
    }
    // Sequentially consistent with the waits' registration (a store, then
    // a load on each side): no wait can miss its deadline.
    s.driven_now.store(next);
    if (next >= s.earliest.load()) wakeDue(s, next);
}

void Clock::markTickWork() { t_tick_work = true; }

bool Clock::waitUntil(Nanos deadline, sem_t& wake) {
    if (!simulated()) return realWaitUntil(deadline, wake);
    if (t_tick_work && driven()) {
        const bool reached = realWaitUntil(wallNow() + (deadline - now()), wake);
        return reached || now() >= deadline;
    }
    if (now() >= deadline) return true;
    return simulatedWaitUntil(state(), deadline, wake);
}

bool Clock::sleepUntil(Nanos deadline, StopFlag* stop) {
    sem_t wake;
    sem_init(&wake, 0, 0);
    StopFlag::Sleeper sleeper;
    sleeper.wake = &wake;
    if (stop) stop->link(sleeper);
    bool reached = false;
    for (;;) {
        if (stop && stop->requested()) break;
        if (waitUntil(deadline, wake)) {
            reached = !(stop && stop->requested());
            break;
        }
    }
    if (stop) stop->unlink(sleeper);
    sem_destroy(&wake);
    return reached;
}

bool Clock::sleepFor(Nanos duration, StopFlag* stop) { return sleepUntil(now() + duration, stop); }

bool Clock::sleepForSeconds(double seconds, StopFlag* stop) {
    return sleepFor(static_cast<Nanos>(seconds * static_cast<double>(kNanosPerSecond)), stop);
}

Clock::Elapsed Clock::elapsed() {
    State& s = state();
    Elapsed e;
    if (!simulated()) return e;
    e.simulated = static_cast<double>(now() - s.start_sim.load()) / static_cast<double>(kNanosPerSecond);
    e.wall = static_cast<double>(wallNow() - s.start_wall.load()) / static_cast<double>(kNanosPerSecond);
    return e;
}

}  // namespace RTT::os
