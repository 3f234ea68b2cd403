#pragma once
// The process's one clock: every periodic activity, every timed wait of the
// controller and every time stamp the cycles take read it.
//
// Two modes, chosen once by the start-up before the controller's threads
// run (Clock::useSimulated; the default is real):
//   - real: CLOCK_MONOTONIC. What the control box runs on; waits are plain
//     timed waits on that clock.
//   - simulated: a time of its own, in nanoseconds, continuing from the
//     monotonic time at the switch. While a driver is attached (the unit
//     clock, on its own thread) the time moves only by the driver's
//     advance() calls, so the tick owner decides how fast the whole
//     controller lives: a tick that waits for its work holds every
//     activity's time still. advance() paces itself to wall time by the
//     real-time factor (1: one simulated second per wall second, 0: as fast
//     as the machine can), in quanta: the driven time may run ahead of its
//     wall pacing by up to kPaceQuantum, and advance() sleeps only at a pace
//     point (a quantum after the last one, or where the driver asks for
//     one), until wall time has caught up; every step in between moves the
//     time and wakes its waits as before, only without a wall sleep of its
//     own. A driver that falls behind by more than a few quanta is not
//     caught up in a burst, the pacing starts again from where it is.
//     Without a driver (start-up before the clock ticks, shutdown after it
//     stopped) the time runs with wall time, so nothing waits forever.
//
// Waits (waitUntil, sleepUntil, sleepFor) never spin. A simulated wait
// takes one slot of a fixed table of sleepers (atomics only: claimed by a
// compare-and-swap, armed with its deadline, posted by the clock through
// the waiter's semaphore), so the driver's advance() and the mode changes
// take no lock and never wait for a sleeping thread: sem_post never blocks.
// Neither side spins on the other: a waiter arms again at once, and one
// that leaves just as the clock posts it blocks on that post's delivery
// (a few instructions on the posting side), never the other way round. A
// thread's periodic waits on one long-lived semaphore keep their slot from
// one wait to the next (Slot::Kept); so does every sleep, on a semaphore
// of its thread. The next kept wait takes the clock's posts the last one
// left and never waits for the clock to count its last post as delivered:
// a woken thread often runs, on the clock's own CPU, before that count.
// When every slot is taken, a further wait polls the time every
// millisecond of wall time instead: slower to wake, as exact in its
// result. Nothing here allocates.
//
// Threading: every member may be called from any thread, except that
// advance(), attach() and detach() are for the one driver (attach and
// detach never run at the same time as each other or as advance), and
// useReal/useSimulated for the start-up before the threads that wait exist.
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace RTT::os {

using Nanos = std::int64_t;
constexpr Nanos kNanosPerMilli = 1000000;
constexpr Nanos kNanosPerSecond = 1000000000;

// A time on this clock (or CLOCK_MONOTONIC) as the POSIX calls take it.
timespec toTimespec(Nanos t);

// Something that ends sleeps on the clock early: a thread's stop. request()
// wakes every sleep that passes this flag and makes later ones return at
// once, until reset(). Safe from any thread; request() never blocks long.
class StopFlag {
public:
    StopFlag() = default;
    StopFlag(const StopFlag&) = delete;
    StopFlag& operator=(const StopFlag&) = delete;

    void request();
    void reset() { requested_.store(false, std::memory_order_release); }
    bool requested() const { return requested_.load(std::memory_order_acquire); }

    // The record of one sleep in progress, on the sleeper's stack.
    struct Sleeper {
        sem_t* wake = nullptr;
        Sleeper* next = nullptr;
    };

private:
    friend class Clock;
    void link(Sleeper& s);
    void unlink(Sleeper& s);

    std::atomic<bool> requested_{false};
    std::mutex mutex_;
    Sleeper* head_ = nullptr;  // the sleeps in progress
};

class Clock {
public:
    enum class Mode { Real, Simulated };

    // Simulated time against wall time since the switch to simulation.
    struct Elapsed {
        double simulated = 0.0;  // s
        double wall = 0.0;       // s
        std::uint64_t paced_sleeps = 0;  // the driver's wall sleeps
    };

    // How far the driven time may run ahead of its wall pacing: one arm
    // cycle, so that a tick owner sleeps once per cycle instead of once per
    // tick.
    static constexpr Nanos kPaceQuantum = 4 * kNanosPerMilli;
    // Where advance() may sleep on wall time.
    enum class Pace {
        WithinQuantum,  // once the quantum since the last pace point is used up
        Now,            // here: a pace point of the driver's choice
    };

    // The environment variable that sets the real-time factor of a
    // simulation ("0": as fast as the machine can); it overrides the setting.
    static constexpr const char* kFactorEnv = "BRIX_SIM_FACTOR";
    static constexpr double kDefaultFactor = 1.0;

    Clock() = delete;

    // Mode selection, by the start-up before its threads wait.
    static void useReal();
    // factor: wall pacing of the driven time (< 0 is taken as the default).
    static void useSimulated(double factor);
    static Mode mode();
    static bool simulated() { return mode() == Mode::Simulated; }
    static double factor();
    // Changes the factor of the simulation under way (< 0 is taken as the
    // default), from any thread, also while the driver runs: the driver
    // starts its wall pacing again from its next step, so a slower factor
    // brings no stall for the time run ahead before and a faster one no
    // burst of catch-up steps; a wall sleep of the driver in progress ends
    // and is measured again. For a test whose controller waits on a peer
    // that works at the machine's pace. useSimulated sets it anew.
    static void setFactor(double factor);
    // The factor a simulation runs at: BRIX_SIM_FACTOR when it holds a
    // number >= 0, else `setting` when >= 0, else the default.
    static double factorFromEnvironment(double setting);

    // Now on this clock, ns (monotonic in real mode).
    static Nanos now();
    // Now on CLOCK_MONOTONIC, whatever the mode: for measuring how long
    // work took on this machine, and for wall-time guards.
    static Nanos wallNow();

    // The tick owner: attach() makes the calling code the only one to move
    // the simulated time (ignored in real mode); detach() lets the time run
    // with wall time again. Both wake every simulated wait, which then
    // measures again against the new rule.
    static void attach();
    static void detach();
    static bool driven();
    // Moves the driven time by `step` ns and wakes the waits that became
    // due; before that, at a pace point (see Pace), sleeps on wall time as
    // far as the factor asks. Does nothing in real mode or without a
    // driver.
    static void advance(Nanos step, Pace pace = Pace::WithinQuantum);

    // How long a simulated wait holds its sleeper slot.
    enum class Slot {
        // Freed when the wait returns: no post of the clock reaches `wake`
        // after that, so `wake` may be destroyed at once.
        ThisWait,
        // Kept by the calling thread for its next wait on `wake`, and freed
        // when the thread waits with a kept slot on another semaphore, waits
        // off the simulated clock, or ends. A post of the clock may still
        // land on `wake` after the wait returned (the next kept wait counts
        // it as the clock's), so `wake` must outlive the calling thread or
        // its next kept wait on another semaphore.
        Kept,
    };

    // Waits until `deadline` on this clock or until someone posts `wake`:
    // true when the deadline was reached, false when a post ended it (the
    // post is consumed; one that came as the deadline was reached still
    // reports false, so the caller never loses it). The activities'
    // periodic wait.
    static bool waitUntil(Nanos deadline, sem_t& wake, Slot slot = Slot::ThisWait);
    // Frees the calling thread's kept slot when it is kept for `wake`: for
    // the owner of a semaphore its own thread waited on, before it destroys
    // the semaphore.
    static void releaseSlot(sem_t& wake);
    // Sleeps until `deadline` (or for `duration`) on this clock: true when
    // the time was reached, false when `stop` was or became requested.
    static bool sleepUntil(Nanos deadline, StopFlag* stop = nullptr);
    static bool sleepFor(Nanos duration, StopFlag* stop = nullptr);
    static bool sleepForSeconds(double seconds, StopFlag* stop = nullptr);
    template <class Rep, class Period>
    static bool sleepFor(std::chrono::duration<Rep, Period> duration, StopFlag* stop = nullptr) {
        return sleepFor(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count(), stop);
    }

    // The stop of the sleeps, process-wide: from stopSleeps() on, every
    // sleep without a stop flag (sleepUntil, sleepFor, sleepForSeconds, on
    // either clock) in progress ends at once and every later one returns at
    // once, each reporting its time as not reached, until resumeSleeps().
    // The shutdown raises it while it ends the scripts: a program's sleep of
    // an hour, or a sleep a script function begins just after the stop,
    // must not hold the process. A sleep on a stop flag belongs to a thread
    // with a stop of its own (the bus and serial links, the status threads,
    // the servers' sessions), which its owner requests in the shutdown's
    // order: the stop of the sleeps leaves it alone, so that those threads
    // keep their pace until then. Nor are the waits on a semaphore concerned
    // (waitUntil: the activities' periods, the wake signals): their owners
    // end them with a post. A real-mode sleep, too, holds a sleeper slot
    // (armed without a deadline of the clock) so that the stop reaches it;
    // past the slots it polls like a simulated one. Both from any thread;
    // neither blocks nor takes a lock: one post per armed wait, which
    // measures again, as on a change of the rule.
    static void stopSleeps();
    static void resumeSleeps();
    static bool sleepsStopped();

    // Marks the calling thread as part of a tick's own work (the cycles the
    // driver waits for). A sleep there cannot wait for the driven time,
    // which stands still until that work is done: it sleeps on wall time.
    static void markTickWork();

    // Since the last useSimulated (zeros in real mode).
    static Elapsed elapsed();

    // Tests only: called on the driver's thread after each post of the
    // clock, before that post is counted as delivered (null: none).
    static void setDeliveryHookForTest(void (*hook)());

private:
    static bool sleepOn(sem_t& wake, Nanos deadline, StopFlag* stop, Slot slot);
};

}  // namespace RTT::os
