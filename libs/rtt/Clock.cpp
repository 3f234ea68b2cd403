#include "rtt/Clock.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace RTT::os {
namespace {

constexpr Nanos kNever = std::numeric_limits<Nanos>::max();
// How far the driven time may fall behind its wall pacing and still catch
// up; beyond it the pacing starts again from now (no burst of fast ticks).
constexpr Nanos kCatchUpLimit = 20 * kNanosPerMilli;

// The simulated waits that can be in progress at once, each in a slot of
// its own: every thread of the controller that waits on the clock at the
// same time (activities, sleeps, timed waits of the servers and scripts)
// with room to spare. Beyond it a wait polls (see pollUntil).
constexpr std::size_t kSleeperSlots = 512;
// The wall-time step of a wait that found no free slot.
constexpr Nanos kPollStep = kNanosPerMilli;

// One simulated wait in progress. The waiter claims the slot and names its
// semaphore; then, for each look at the time, it writes its deadline and
// arms the slot. The ticket only rises and is odd while the slot is armed:
// the waiter arms (even to odd) and disarms (odd to the next even), and the
// clock claims a post by the same odd-to-even step, so of a disarm and a
// claim exactly one wins, and a view of the slot that either side took
// before a later arming never matches again. Neither side ever waits for
// the other to arm or disarm: the clock posts the semaphore it read with
// the armed ticket, then counts the post as delivered (its last touch of
// the slot); a waiter frees the slot only once every post the clock
// claimed on it has been delivered, which it waits for on the delivery
// count, so no post reaches a semaphore after its wait has ended.
struct SleeperSlot {
    // Never destroyed: the table lives as long as the process, and a
    // thread may still wait on it while the process exits.
    SleeperSlot() { sem_init(&delivered, 0, 0); }
    SleeperSlot(const SleeperSlot&) = delete;
    SleeperSlot& operator=(const SleeperSlot&) = delete;

    std::atomic<bool> taken{false};
    std::atomic<sem_t*> wake{nullptr};
    std::atomic<std::uint64_t> ticket{0};
    std::atomic<Nanos> deadline{kNever};
    sem_t delivered;
};

constexpr bool armed(std::uint64_t ticket) { return (ticket & 1u) != 0; }

struct State {
    // pace_wake is never destroyed: the driver may still pace while the
    // process exits.
    State() { sem_init(&pace_wake, 0, 0); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    std::atomic<int> mode{static_cast<int>(Clock::Mode::Real)};
    std::atomic<double> factor{Clock::kDefaultFactor};
    std::atomic<bool> driven{false};
    std::atomic<Nanos> driven_now{0};
    // Without a driver the simulated time is wall time plus this offset.
    std::atomic<Nanos> offset{0};
    std::atomic<Nanos> start_sim{0};
    std::atomic<Nanos> start_wall{0};
    // Slots at and above this index have never been taken: the clock looks
    // at the ones below only.
    std::atomic<std::size_t> slots_used{0};
    SleeperSlot slots[kSleeperSlots];
    // Pacing, written by the driver only: wall time pace_wall belongs to
    // driven time pace_sim; pace_mark is the driven time of the last pace
    // point.
    Nanos pace_wall = 0;
    Nanos pace_sim = 0;
    Nanos pace_mark = 0;
    // Set by Clock::setFactor: the driver starts its pacing again from its
    // next step (only it writes the pacing). pace_wake ends a wall sleep of
    // the driver in progress; a post left over only makes a later sleep
    // measure once more.
    std::atomic<bool> repace{false};
    sem_t pace_wake;
    // The driver's wall sleeps since the last switch to simulation.
    std::atomic<std::uint64_t> paced_sleeps{0};
    // Clock::stopSleeps until Clock::resumeSleeps.
    std::atomic<bool> sleeps_stopped{false};
};

thread_local bool t_tick_work = false;

State& state() {
    static State s;
    return s;
}

SleeperSlot* claimSlot(State& s) {
    for (std::size_t i = 0; i < kSleeperSlots; ++i) {
        SleeperSlot& slot = s.slots[i];
        if (slot.taken.load(std::memory_order_relaxed) || slot.taken.exchange(true, std::memory_order_acquire))
            continue;
        // Published before the slot is armed, so that the clock, once it
        // has advanced past a deadline, looks at this slot (both sides are
        // sequentially consistent).
        std::size_t used = s.slots_used.load();
        while (used < i + 1 && !s.slots_used.compare_exchange_weak(used, i + 1)) {
        }
        return &slot;
    }
    return nullptr;
}

std::atomic<void (*)()> g_delivery_hook{nullptr};

// The clock's side: posts the slot's waiter once when its armed deadline
// is at or before `due`. Never waits: the claim is one compare-and-swap,
// and a waiter that disarmed or armed again meanwhile makes it fail.
void postIfDue(SleeperSlot& slot, Nanos due) {
    std::uint64_t ticket = slot.ticket.load();
    if (!armed(ticket) || slot.deadline.load() > due) return;
    sem_t* wake = slot.wake.load();
    if (!slot.ticket.compare_exchange_strong(ticket, ticket + 1)) return;
    sem_post(wake);
    if (void (*hook)() = g_delivery_hook.load(std::memory_order_relaxed)) hook();
    sem_post(&slot.delivered);
}

void postDue(State& s, Nanos due) {
    const std::size_t used = s.slots_used.load();
    for (std::size_t i = 0; i < used; ++i) postIfDue(s.slots[i], due);
}

// Wakes every waiter, which then measures again (a change of the rule).
void postAll(State& s) { postDue(s, kNever); }

void waitPost(sem_t& sem) {
    while (sem_wait(&sem) != 0 && errno == EINTR) {
    }
}

// The waiter's side of one slot. Posts of the clock are counted, not told
// apart from the others on the semaphore: `owed` are the clock's claims not
// yet matched by a post a wait took, so a post taken while one is owed
// counts as the clock's (if it was another poster's, the clock's own post
// takes its place on the semaphore, and a later wait sees it).
//
// A hold lasts one wait, or, kept by its thread (Clock::Slot::Kept), the
// thread's waits on one semaphore. Between two waits of a kept hold only
// the clock's posts no wait consumed are taken; its deliveries still in
// flight are counted and collected later (by the next wait, or when the
// slot is freed): the woken thread often runs on the clock's own CPU
// before the clock has counted the post that woke it, and must not sleep
// a second time for that count.
class SlotHold {
public:
    SlotHold() = default;
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;

    bool holds() const { return slot_ != nullptr; }
    bool holds(const sem_t& wake) const { return slot_ != nullptr && wake_ == &wake; }

    // A slot this thread claimed, for waits on `wake`.
    void take(SleeperSlot& slot, sem_t& wake) {
        slot_ = &slot;
        wake_ = &wake;
        ticket_ = slot.ticket.load();
        slot.wake.store(&wake, std::memory_order_relaxed);
    }

    // The deadline, then the odd ticket (sequentially consistent: see
    // armedWaitUntil). Only the waiter writes an unarmed slot.
    void arm(Nanos deadline) {
        slot_->deadline.store(deadline);
        ++ticket_;
        slot_->ticket.store(ticket_);
    }

    // Ends the arming; when the clock had claimed it, its post is owed.
    void disarm() {
        if (!armed(ticket_)) return;
        std::uint64_t expected = ticket_;
        ++ticket_;
        if (slot_->ticket.compare_exchange_strong(expected, ticket_)) return;
        ++claims_;
        ++owed_;
    }

    // After a post was taken: true when it counts as the clock's.
    bool takeClockPost() {
        if (owed_ == 0) return false;
        --owed_;
        return true;
    }

    // Before the next wait of a kept hold: takes the clock's posts no wait
    // consumed (they would end that wait early): afterwards the semaphore
    // holds only other posters' posts, and a post of the clock still in
    // flight takes the place of another poster's that a wait counted as
    // the clock's. Collects the deliveries made so far and leaves the
    // others counted. Waits only for a post the clock has claimed but not
    // yet made.
    void settleOwed() {
        disarm();
        while (claims_ > 0 && sem_trywait(&slot_->delivered) == 0) --claims_;
        for (; owed_ > 0; --owed_) waitPost(*wake_);
    }

    // Settles, then waits until every claimed post has been delivered: the
    // clock touches the slot no more. Waits only while the clock is between
    // a post and its delivery.
    void settle() {
        settleOwed();
        for (; claims_ > 0; --claims_) waitPost(slot_->delivered);
    }

    // Settles, then frees the slot: no post of the clock reaches the
    // semaphore after this.
    void release() {
        settle();
        slot_->wake.store(nullptr, std::memory_order_relaxed);
        slot_->taken.store(false, std::memory_order_release);
        slot_ = nullptr;
        wake_ = nullptr;
    }

private:
    SleeperSlot* slot_ = nullptr;
    sem_t* wake_ = nullptr;
    std::uint64_t ticket_ = 0;
    unsigned claims_ = 0;
    unsigned owed_ = 0;
};

// What a thread keeps between its waits: the slot of its kept waits, and
// the semaphore of its sleeps (sleepUntil), which a kept slot may name, so
// both end together, the slot first, when the thread ends.
// t_waits_life tells whether they exist (a thread's objects of this kind
// end in some order at its end, the main thread's before the statics').
enum class Life : unsigned char { NotMade, Alive, Ended };
thread_local Life t_waits_life = Life::NotMade;

struct ThreadWaits {
    ThreadWaits() {
        sem_init(&sleep, 0, 0);
        t_waits_life = Life::Alive;
    }
    ~ThreadWaits() {
        if (kept.holds()) kept.release();
        sem_destroy(&sleep);
        t_waits_life = Life::Ended;
    }
    ThreadWaits(const ThreadWaits&) = delete;
    ThreadWaits& operator=(const ThreadWaits&) = delete;

    SlotHold kept;
    sem_t sleep;
};

thread_local ThreadWaits t_waits;

bool realWaitUntil(Nanos deadline, sem_t& wake) {
    const timespec ts = toTimespec(deadline);
    for (;;) {
        if (sem_clockwait(&wake, CLOCK_MONOTONIC, &ts) == 0) return false;
        if (errno == EINTR) continue;
        return true;  // ETIMEDOUT (or a bad deadline: treated as reached)
    }
}

// The two rules a wait's deadline may be on: the process's clock, or wall
// time (the real clock, and a tick's own work on the driven one).
enum class Rule { Clock, Wall };

Nanos nowOn(Rule rule) { return rule == Rule::Wall ? Clock::wallNow() : Clock::now(); }

// What ends a wait besides its deadline and a post of its semaphore.
enum class Ends { OnPost, AlsoOnSleepStop };

bool stoppedSleep(const State& s, Ends ends) { return ends == Ends::AlsoOnSleepStop && s.sleeps_stopped.load(); }

// A wait without a slot: measures again every kPollStep of wall time, so it
// ends within a step of its deadline, driven or not (and of a stop of the
// sleeps, for a sleep).
bool pollUntil(const State& s, Rule rule, Nanos deadline, sem_t& wake, Ends ends) {
    for (;;) {
        if (stoppedSleep(s, ends)) return false;
        const Nanos now = nowOn(rule);
        if (now >= deadline) return true;
        const Nanos step = deadline - now < kPollStep ? deadline - now : kPollStep;
        const timespec ts = toTimespec(Clock::wallNow() + step);
        if (sem_clockwait(&wake, CLOCK_MONOTONIC, &ts) == 0) return false;
    }
}

// A simulated wait in a held slot: armed while it waits; the clock posts
// it when its deadline is due or the rule changes (or, for a sleep, the
// sleeps are stopped). Without a driver it also times out on wall time at
// the free-running rate. Leaves the slot disarmed, its deliveries to be
// settled by the holder.
bool armedWaitUntil(State& s, Nanos deadline, sem_t& wake, SlotHold& hold, Ends ends) {
    for (;;) {
        // Armed, then the time, the rule and the sleeps' stop read, each
        // sequentially consistent with the clock's store of them before it
        // looks at the slots: either the clock sees this deadline, or this
        // wait sees the advanced time (the new rule, the stop) here.
        hold.arm(deadline);
        if (stoppedSleep(s, ends)) {
            hold.disarm();
            return false;
        }
        const bool driven = s.driven.load();
        const Nanos now = Clock::now();
        if (now >= deadline) {
            hold.disarm();
            return true;
        }
        int rc;
        if (driven) {
            rc = sem_wait(&wake);
        } else {
            const timespec ts = toTimespec(Clock::wallNow() + (deadline - now));
            rc = sem_clockwait(&wake, CLOCK_MONOTONIC, &ts);
        }
        hold.disarm();
        if (rc != 0) continue;  // timed out or interrupted: measure again
        if (hold.takeClockPost()) continue;
        return false;  // posted by someone else: woken, even if the time came too
    }
}

// A sleep on wall time in a held slot, armed without a deadline of the
// clock: the driven time never posts it, only a change of the rule or the
// stop of the sleeps, and it times out on wall time itself. Leaves the slot
// disarmed, its deliveries to be settled by the holder.
bool armedWallSleep(State& s, Nanos deadline, sem_t& wake, SlotHold& hold) {
    const timespec ts = toTimespec(deadline);
    for (;;) {
        // Armed, then the stop read: as in armedWaitUntil.
        hold.arm(kNever);
        if (stoppedSleep(s, Ends::AlsoOnSleepStop)) {
            hold.disarm();
            return false;
        }
        if (Clock::wallNow() >= deadline) {
            hold.disarm();
            return true;
        }
        const int rc = sem_clockwait(&wake, CLOCK_MONOTONIC, &ts);
        hold.disarm();
        if (rc != 0) continue;  // timed out or interrupted: measure again
        if (hold.takeClockPost()) continue;
        return false;  // posted by someone else
    }
}

// A wait in `hold`, which claims a slot for `wake` when it holds none; the
// clock's posts left from an earlier wait on `wake` are taken first. On
// wall time only sleeps come here (see waitOn).
bool heldWaitUntil(State& s, Rule rule, Nanos deadline, sem_t& wake, SlotHold& hold, Ends ends) {
    if (hold.holds()) hold.settleOwed();
    // A post already there ends the wait, as it does on the real clock.
    if (sem_trywait(&wake) == 0) return false;
    if (stoppedSleep(s, ends)) return false;
    if (nowOn(rule) >= deadline) return true;
    if (!hold.holds()) {
        SleeperSlot* slot = claimSlot(s);
        if (slot == nullptr) return pollUntil(s, rule, deadline, wake, ends);
        hold.take(*slot, wake);
    }
    return rule == Rule::Wall ? armedWallSleep(s, deadline, wake, hold) : armedWaitUntil(s, deadline, wake, hold, ends);
}

// The wait of every member: the activities' and wake signals' waits
// (Ends::OnPost) and the sleeps (Ends::AlsoOnSleepStop). A wait on wall time
// that no stop of the sleeps concerns is a plain timed wait; every other
// holds a slot, for this wait alone or kept by the thread (a kept slot for
// another semaphore is freed first).
bool waitOn(State& s, Nanos deadline, sem_t& wake, Clock::Slot slot, Ends ends) {
    if (t_waits_life == Life::Ended) slot = Clock::Slot::ThisWait;
    const bool simulated = Clock::simulated();
    const bool on_wall = !simulated || (t_tick_work && Clock::driven());
    const Nanos target = on_wall && simulated ? Clock::wallNow() + (deadline - Clock::now()) : deadline;
    SlotHold& kept = t_waits.kept;
    if (on_wall && ends == Ends::OnPost) {
        // A kept slot is not carried into a wait that does not use it, so
        // that no post of the clock is left behind for a wait on another
        // rule.
        if (slot == Clock::Slot::Kept && kept.holds()) kept.release();
        return realWaitUntil(target, wake);
    }
    const Rule rule = on_wall ? Rule::Wall : Rule::Clock;
    if (slot == Clock::Slot::Kept) {
        if (kept.holds() && !kept.holds(wake)) kept.release();
        return heldWaitUntil(s, rule, target, wake, kept, ends);
    }
    SlotHold hold;
    const bool reached = heldWaitUntil(s, rule, target, wake, hold, ends);
    if (hold.holds()) hold.release();
    return reached;
}

// The driver's side of Clock::setFactor: the pacing starts again from the
// driven time now and the wall time now, so that the new factor applies to
// what comes from here on only.
void takeRepace(State& s) {
    if (!s.repace.load(std::memory_order_relaxed) || !s.repace.exchange(false)) return;
    const Nanos now = s.driven_now.load(std::memory_order_relaxed);
    s.pace_wall = Clock::wallNow();
    s.pace_sim = now;
    s.pace_mark = now;
}

// The driver's wall pacing at one of its pace points: sleeps until wall
// time has caught up with `next` at the factor, or, when the driver is more
// than kCatchUpLimit late, starts the pacing again from here. The driven
// time runs on from this point for up to a quantum without a sleep. A
// change of the factor ends the sleep, which is measured again by the new
// one (at factor 0: none).
void paceToWall(State& s, Nanos next) {
    for (;;) {
        takeRepace(s);
        const double factor = s.factor.load(std::memory_order_relaxed);
        if (!(factor > 0.0)) break;
        const Nanos due = s.pace_wall + static_cast<Nanos>(static_cast<double>(next - s.pace_sim) / factor);
        const Nanos wall = Clock::wallNow();
        if (wall < due) {
            const timespec ts = toTimespec(due);
            if (sem_clockwait(&s.pace_wake, CLOCK_MONOTONIC, &ts) == 0) continue;  // the factor changed
            if (errno == EINTR) continue;
            s.paced_sleeps.fetch_add(1, std::memory_order_relaxed);
        } else if (wall - due > kCatchUpLimit) {
            s.pace_wall = wall;
            s.pace_sim = next;
        }
        break;
    }
    s.pace_mark = next;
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
    s.mode.store(static_cast<int>(Mode::Real));
    s.driven.store(false);
    s.start_sim.store(0);
    s.start_wall.store(0);
    postAll(s);
}

void Clock::useSimulated(double factor) {
    State& s = state();
    const Nanos wall = wallNow();
    const Nanos from = mode() == Mode::Simulated ? now() : wall;
    s.factor.store(factor >= 0.0 ? factor : kDefaultFactor);
    s.driven.store(false);
    s.offset.store(from - wall);
    s.start_sim.store(from);
    s.start_wall.store(wall);
    s.paced_sleeps.store(0, std::memory_order_relaxed);
    s.mode.store(static_cast<int>(Mode::Simulated));
    postAll(s);
}

Clock::Mode Clock::mode() { return static_cast<Mode>(state().mode.load(std::memory_order_acquire)); }

double Clock::factor() { return state().factor.load(); }

void Clock::setFactor(double factor) {
    State& s = state();
    s.factor.store(factor >= 0.0 ? factor : kDefaultFactor);
    s.repace.store(true);
    sem_post(&s.pace_wake);
}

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
    if (!simulated() || s.driven.load()) return;
    const Nanos wall = wallNow();
    const Nanos from = wall + s.offset.load();
    s.driven_now.store(from);
    s.pace_wall = wall;
    s.pace_sim = from;
    s.pace_mark = from;
    s.driven.store(true);
    postAll(s);
}

void Clock::detach() {
    State& s = state();
    if (!s.driven.load()) return;
    s.offset.store(s.driven_now.load() - wallNow());
    s.driven.store(false);
    postAll(s);
}

bool Clock::driven() { return simulated() && state().driven.load(std::memory_order_acquire); }

void Clock::advance(Nanos step, Pace pace) {
    State& s = state();
    if (!driven()) return;
    takeRepace(s);
    const Nanos next = s.driven_now.load(std::memory_order_relaxed) + step;
    const double f = s.factor.load(std::memory_order_relaxed);
    if (f > 0.0 && (pace == Pace::Now || next - s.pace_mark >= kPaceQuantum)) paceToWall(s, next);
    // Sequentially consistent with the waits' arming (a store, then a load
    // on each side): no wait can miss its deadline.
    s.driven_now.store(next);
    postDue(s, next);
}

void Clock::stopSleeps() {
    State& s = state();
    // Stored before the slots are looked at, as a sleep arms before it
    // reads it (both sequentially consistent): no sleep misses both.
    s.sleeps_stopped.store(true);
    postAll(s);
}

void Clock::resumeSleeps() { state().sleeps_stopped.store(false); }

bool Clock::sleepsStopped() { return state().sleeps_stopped.load(); }

void Clock::markTickWork() { t_tick_work = true; }

void Clock::setDeliveryHookForTest(void (*hook)()) { g_delivery_hook.store(hook); }

bool Clock::waitUntil(Nanos deadline, sem_t& wake, Slot slot) {
    return waitOn(state(), deadline, wake, slot, Ends::OnPost);
}

void Clock::releaseSlot(sem_t& wake) {
    if (t_waits_life == Life::Alive && t_waits.kept.holds(wake)) t_waits.kept.release();
}

bool Clock::sleepUntil(Nanos deadline, StopFlag* stop) {
    // The thread's own semaphore, so that its slot is kept from one sleep
    // to the next. A post left on it from an earlier stop only makes the
    // loop below look at the flag once more. A sleep after the thread's
    // own ended (the main thread's static destructors) has one of its own.
    if (t_waits_life == Life::Ended) {
        sem_t own;
        sem_init(&own, 0, 0);
        const bool reached = sleepOn(own, deadline, stop, Slot::ThisWait);
        sem_destroy(&own);
        return reached;
    }
    return sleepOn(t_waits.sleep, deadline, stop, Slot::Kept);
}

bool Clock::sleepOn(sem_t& wake, Nanos deadline, StopFlag* stop, Slot slot) {
    State& s = state();
    StopFlag::Sleeper sleeper;
    sleeper.wake = &wake;
    if (stop) stop->link(sleeper);
    bool reached = false;
    // A sleep on a flag of its own ends by that flag alone.
    const Ends ends = stop ? Ends::OnPost : Ends::AlsoOnSleepStop;
    const auto stopped = [&] { return stop ? stop->requested() : s.sleeps_stopped.load(); };
    for (;;) {
        if (stopped()) break;
        if (waitOn(s, deadline, wake, slot, ends)) {
            reached = !stopped();
            break;
        }
    }
    if (stop) stop->unlink(sleeper);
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
    e.paced_sleeps = s.paced_sleeps.load(std::memory_order_relaxed);
    return e;
}

}  // namespace RTT::os
