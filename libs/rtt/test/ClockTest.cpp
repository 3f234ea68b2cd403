#include <gtest/gtest.h>
#include <semaphore.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "LockCounter.h"
#include "rtt/Activity.h"
#include "rtt/Clock.h"
#include "rtt/WakeSignal.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using RTT::os::Clock;
using RTT::os::kNanosPerMilli;
using RTT::os::Nanos;

constexpr Nanos kMs = kNanosPerMilli;

// Every case leaves the process on the real clock, as the other tests of
// this executable expect it.
class ClockTest : public ::testing::Test {
protected:
    void TearDown() override {
        Clock::detach();
        Clock::useReal();
    }
};

struct CountingStep : RTT::base::RunnableInterface {
    std::atomic<int> steps{0};
    void step() override { ++steps; }
};

// Until `pred` holds, with a wall-time guard against a hang.
template <class Pred>
bool eventually(Pred pred) {
    const Nanos end = Clock::wallNow() + 10000 * kMs;
    while (!pred()) {
        if (Clock::wallNow() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST_F(ClockTest, RealModeIsTheMonotonicClock) {
    ASSERT_FALSE(Clock::simulated());
    const Nanos wall = Clock::wallNow();
    const Nanos now = Clock::now();
    EXPECT_GE(now, wall);
    EXPECT_LT(now - wall, 1000 * kMs);
    EXPECT_EQ(Clock::elapsed().simulated, 0.0);
}

// Driven, the time moves by advance() only, and a wait ends exactly when the
// advanced time reaches its deadline, however long that takes on the wall.
TEST_F(ClockTest, DrivenTimeMovesOnlyByAdvance) {
    Clock::useSimulated(0.0);
    Clock::attach();
    ASSERT_TRUE(Clock::driven());
    const Nanos start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Clock::now(), start);

    std::atomic<bool> woke{false};
    std::atomic<Nanos> wokeAt{0};
    // The deadline is taken here: the thread may start late on a busy machine.
    std::thread sleeper([&] {
        EXPECT_TRUE(Clock::sleepUntil(start + 5 * kMs));
        wokeAt = Clock::now();
        woke = true;
    });
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Clock::advance(kMs);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke.load()) << "4 of 5 ms advanced";
    Clock::advance(kMs);
    ASSERT_TRUE(eventually([&] { return woke.load(); }));
    sleeper.join();
    EXPECT_EQ(wokeAt.load(), start + 5 * kMs);
}

// A periodic activity on the driven time steps once per period advanced:
// 100 steps of 1 ms give 10 steps of a 10 ms activity, never more, whatever
// the machine's load.
TEST_F(ClockTest, PeriodicActivityStepsOnTheSimulatedPeriod) {
    Clock::useSimulated(0.0);
    Clock::attach();
    CountingStep runner;
    RTT::Activity act(SCHED_OTHER, 0, 0.01, &runner, "sim_periodic");
    ASSERT_TRUE(act.start());
    ASSERT_TRUE(eventually([&] { return runner.steps.load() == 1; }));  // the first step runs at once
    for (int tick = 1; tick <= 100; ++tick) {
        Clock::advance(kMs);
        if (tick % 10 == 0) {
            const int expected = 1 + tick / 10;
            ASSERT_TRUE(eventually([&] { return runner.steps.load() >= expected; })) << "tick " << tick;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(runner.steps.load(), 11);
    EXPECT_TRUE(act.stop());  // a stop ends the wait on the frozen time
}

// A stop ends a sleep early, also one on a time that does not move, and a
// later sleep on the same flag returns at once.
TEST_F(ClockTest, StopFlagEndsSleepsEarly) {
    for (const bool simulated : {false, true}) {
        if (simulated) {
            Clock::useSimulated(0.0);
            Clock::attach();
        }
        RTT::os::StopFlag stop;
        std::atomic<int> result{-1};
        std::thread sleeper([&] { result = Clock::sleepFor(3600 * 1000 * kMs, &stop) ? 1 : 0; });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(result.load(), -1) << (simulated ? "simulated" : "real");
        stop.request();
        ASSERT_TRUE(eventually([&] { return result.load() >= 0; })) << (simulated ? "simulated" : "real");
        sleeper.join();
        EXPECT_EQ(result.load(), 0);
        EXPECT_FALSE(Clock::sleepFor(3600 * 1000 * kMs, &stop));
        stop.reset();
        EXPECT_TRUE(Clock::sleepFor(0, &stop));
    }
}

// Without a driver the simulated time runs with wall time, so that nothing
// waits for ever before the tick owner starts or after it stopped; the
// detach wakes a wait that the frozen time held.
TEST_F(ClockTest, UndrivenTimeRunsWithWallTime) {
    Clock::useSimulated(0.0);
    const Nanos start = Clock::now();
    EXPECT_TRUE(Clock::sleepFor(20 * kMs));
    EXPECT_GE(Clock::now() - start, 20 * kMs);

    Clock::attach();
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        Clock::sleepFor(30 * kMs);
        woke = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_FALSE(woke.load()) << "the driven time stood still";
    const Nanos frozen = Clock::now();
    Clock::detach();
    ASSERT_TRUE(eventually([&] { return woke.load(); }));
    sleeper.join();
    EXPECT_GE(Clock::now(), frozen + 30 * kMs);
}

// At factor 1 the driven time is not ahead of wall time at a pace point
// (52 steps of 1 ms end on one); the elapsed record compares the two.
TEST_F(ClockTest, FactorOnePacesToWallTime) {
    Clock::useSimulated(1.0);
    Clock::attach();
    const Nanos wall = Clock::wallNow();
    for (int i = 0; i < 52; ++i) Clock::advance(kMs);
    EXPECT_GE(Clock::wallNow() - wall, 51 * kMs);
    const Clock::Elapsed e = Clock::elapsed();
    EXPECT_GE(e.simulated, 0.052);
    EXPECT_GE(e.wall, 0.051);
}

// At factor 1 a driver of 1 ms steps sleeps on wall time once per quantum,
// not once per step: N ms take at most ceil(N / quantum) + 1 sleeps and end
// no earlier than one quantum before N ms of wall time (how much later
// depends on the machine's load, so it is not asserted). At factor 0 the
// driver never sleeps.
TEST_F(ClockTest, PacingSleepsOncePerQuantum) {
    struct Case {
        const char* name;
        double factor;
        int steps;  // of 1 ms
    };
    const Case cases[] = {
        {"less than a quantum", 1.0, 3},
        {"one quantum", 1.0, 4},
        {"between quanta", 1.0, 7},
        {"many quanta", 1.0, 201},
        {"as fast as the machine can", 0.0, 201},
    };
    for (const Case& c : cases) {
        Clock::useSimulated(c.factor);
        Clock::attach();
        const Nanos wall = Clock::wallNow();
        const Nanos sim = Clock::now();
        for (int i = 0; i < c.steps; ++i) Clock::advance(kMs);
        const Nanos took = Clock::wallNow() - wall;
        const Nanos n = c.steps * kMs;
        const Clock::Elapsed e = Clock::elapsed();
        EXPECT_EQ(Clock::now() - sim, n) << c.name;
        if (c.factor == 0.0) {
            EXPECT_EQ(e.paced_sleeps, 0u) << c.name;
        } else {
            const Nanos quanta = (n + Clock::kPaceQuantum - 1) / Clock::kPaceQuantum;
            EXPECT_LE(e.paced_sleeps, static_cast<std::uint64_t>(quanta + 1)) << c.name;
            EXPECT_GE(took, n - Clock::kPaceQuantum) << c.name;
        }
        Clock::detach();
    }
}

// Between pace points the driven time runs ahead of its wall pacing without
// a sleep; at one (a quantum on, or where the driver asks) wall time catches
// up before the step is taken. A slow factor (1 ms of driven time is 10 ms
// of wall time) makes each catch-up visible on the wall clock; every step
// still moves the time by its own length. Only lower bounds of wall time
// are asserted: a loaded machine may make any step late.
TEST_F(ClockTest, DrivenTimeRunsAheadWithinOneQuantum) {
    constexpr double kFactor = 0.1;
    const Nanos wallPerMs = static_cast<Nanos>(static_cast<double>(kMs) / kFactor);
    struct Step {
        const char* name;
        Clock::Pace pace;
        int caught_up_ms;  // the driven time wall time has caught up with at least, since the start
        unsigned most_sleeps;  // pace points so far
    };
    const Step steps[] = {
        {"1 ms: ahead", Clock::Pace::WithinQuantum, 0, 0},
        {"2 ms: ahead", Clock::Pace::WithinQuantum, 0, 0},
        {"3 ms: ahead", Clock::Pace::WithinQuantum, 0, 0},
        {"4 ms: quantum used up", Clock::Pace::WithinQuantum, 4, 1},
        {"5 ms: the driver's pace point", Clock::Pace::Now, 5, 2},
        {"6 ms: ahead of the driver's point", Clock::Pace::WithinQuantum, 5, 2},
        {"7 ms", Clock::Pace::WithinQuantum, 5, 2},
        {"8 ms", Clock::Pace::WithinQuantum, 5, 2},
        {"9 ms: a quantum after the driver's point", Clock::Pace::WithinQuantum, 9, 3},
    };
    Clock::useSimulated(kFactor);
    Clock::attach();
    const Nanos wall = Clock::wallNow();
    const Nanos sim = Clock::now();
    int ms = 0;
    for (const Step& step : steps) {
        Clock::advance(kMs, step.pace);
        ++ms;
        EXPECT_EQ(Clock::now() - sim, ms * kMs) << step.name;
        EXPECT_GE(Clock::wallNow() - wall, step.caught_up_ms * wallPerMs) << step.name;
        EXPECT_LE(Clock::elapsed().paced_sleeps, step.most_sleeps) << step.name;
    }
}

// A driver held up far longer than the catch-up allows (60 ms of wall time
// in one step) is not caught up in a burst of unpaced steps: the pacing
// starts again from the late pace point, so the next 40 ms of driven time
// take at least 40 ms of wall time after the hold-up.
TEST_F(ClockTest, ALateDriverIsNotCaughtUpInABurst) {
    Clock::useSimulated(1.0);
    Clock::attach();
    for (int i = 0; i < 4; ++i) Clock::advance(kMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const Nanos resumed = Clock::wallNow();
    for (int i = 0; i < 4; ++i) Clock::advance(kMs);  // the late pace point
    for (int i = 0; i < 40; ++i) Clock::advance(kMs);
    EXPECT_GE(Clock::wallNow() - resumed, 40 * kMs);
}

// A factor changed while the driver steps (1 ms at a time, on a thread of
// its own, as the unit clock does) applies from the change on: the time the
// driver ran ahead before it is not paced again (no stall), the wall time it
// fell behind is not caught up in unpaced steps (no burst), a wall sleep of
// the driver in progress ends, a wait on the driven time ends, and the time
// read on another thread never goes back.
//   - "ahead": 20 s of driven time at factor 0, then factor 1: the next
//     40 ms take about 40 ms of wall time, not the 20 s the old origin
//     would have held the driver for (bounded at 5 s here).
//   - "behind": 16 ms at factor 0.5 (32 ms of wall time), then factor 1:
//     the next 16 ms still take at least 16 ms less a quantum of wall time,
//     where the old origin left 16 ms to catch up without a sleep.
//   - "sleeping": at factor 0.0001 one quantum is 40 s of wall time; the
//     factor set to 1 meanwhile ends that sleep within the bound.
TEST_F(ClockTest, AFactorChangedWhileTheDriverRunsAppliesFromTheChangeOn) {
    struct Case {
        const char* name;
        double before;
        Nanos before_ms;  // driven time stepped at `before`, from the attach
        Nanos after_ms;   // then stepped at factor 1
    };
    const Case cases[] = {
        {"ahead", 0.0, 20000, 40},
        {"behind", 0.5, 16, 16},
        {"sleeping", 0.0001, 4, 40},
    };
    constexpr Nanos kNoStall = 5000 * kMs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clock::useSimulated(c.before);
        Clock::attach();
        const Nanos start = Clock::now();
        std::atomic<Nanos> target{c.before_ms};  // ms of driven time the driver steps to
        std::atomic<Nanos> stepped{0};
        std::atomic<Nanos> switched_wall{0};
        std::atomic<Nanos> done_wall{0};
        std::atomic<bool> quit{false};
        std::thread driver([&] {
            while (!quit.load()) {
                if (stepped.load() >= target.load()) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    continue;
                }
                Clock::advance(kMs);
                if (stepped.fetch_add(1) + 1 == c.before_ms + c.after_ms) done_wall = Clock::wallNow();
            }
        });
        // Read on this thread while the driver steps: never backwards.
        bool monotonic = true;
        Nanos last = Clock::now();
        const auto watch = [&](auto until) {
            const Nanos guard = Clock::wallNow() + 60000 * kMs;
            while (!until() && Clock::wallNow() < guard) {
                const Nanos now = Clock::now();
                monotonic = monotonic && now >= last;
                last = now;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            return until();
        };
        if (c.before_ms == 4) {
            // The driver is in its wall sleep of the first quantum.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_LT(stepped.load(), c.before_ms);
        } else {
            EXPECT_TRUE(watch([&] { return stepped.load() == c.before_ms; }));
        }
        // A wait on the driven time across the change.
        std::atomic<bool> woke{false};
        const Nanos deadline = start + (c.before_ms + c.after_ms / 2) * kMs;
        std::thread sleeper([&] {
            EXPECT_TRUE(Clock::sleepUntil(deadline));
            woke = true;
        });
        switched_wall = Clock::wallNow();
        Clock::setFactor(1.0);
        EXPECT_EQ(Clock::factor(), 1.0);
        target = c.before_ms + c.after_ms;
        const bool finished = watch([&] { return done_wall.load() != 0; });
        quit = true;
        driver.join();
        if (!finished) Clock::detach();  // lets the sleeper end
        sleeper.join();
        ASSERT_TRUE(finished) << "the driver did not step its time";
        EXPECT_TRUE(woke.load());
        EXPECT_TRUE(monotonic);
        EXPECT_EQ(Clock::now() - start, (c.before_ms + c.after_ms) * kMs);
        const Nanos took = done_wall.load() - switched_wall.load();
        EXPECT_LT(took, kNoStall);
        if (c.before == 0.5) { EXPECT_GE(took, c.after_ms * kMs - Clock::kPaceQuantum); }
        Clock::detach();
    }
}

// The driver's tick takes no lock and never waits for a sleeping thread,
// while dozens of threads sleep, wake and leave on the driven time: plain
// sleeps, and waits that a producer's posts end early (the waiter then
// leaves while the clock may be posting it). Every sleep ends at or after
// its deadline, every early end of a wait was posted, and the ticking
// thread counted no lock at all.
TEST_F(ClockTest, TheTickTakesNoLockWhileManyThreadsSleep) {
    constexpr int kSleepers = 24, kWaiters = 8, kRounds = 150;
    Clock::useSimulated(0.0);
    Clock::attach();
    std::atomic<int> finished{0}, wrong{0};
    std::atomic<bool> producing{true};
    std::vector<std::unique_ptr<RTT::os::WakeSignal>> signals;
    for (int w = 0; w < kWaiters; ++w) signals.push_back(std::make_unique<RTT::os::WakeSignal>());
    std::vector<std::thread> threads;
    for (int i = 0; i < kSleepers; ++i) {
        threads.emplace_back([&, i] {
            for (int r = 0; r < kRounds; ++r) {
                const Nanos deadline = Clock::now() + (1 + (r + i) % 4) * kMs;
                if (!Clock::sleepUntil(deadline) || Clock::now() < deadline) ++wrong;
            }
            ++finished;
        });
    }
    for (int w = 0; w < kWaiters; ++w) {
        threads.emplace_back([&, w] {
            for (int r = 0; r < kRounds; ++r) {
                const Nanos deadline = Clock::now() + 3 * kMs;
                const bool posted = signals[static_cast<std::size_t>(w)]->waitUntil(deadline);
                if (!posted && Clock::now() < deadline) ++wrong;
            }
            ++finished;
        });
    }
    std::thread producer([&] {
        for (unsigned k = 0; producing.load(); ++k) {
            signals[k % kWaiters]->post();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const Nanos guard = Clock::wallNow() + 120000 * kMs;
    const std::size_t before = brix::test::threadLocks();
    while (finished.load() < kSleepers + kWaiters && Clock::wallNow() < guard) {
        Clock::advance(kMs);
        std::this_thread::yield();
    }
    const std::size_t locks = brix::test::threadLocks() - before;
    producing = false;
    producer.join();
    ASSERT_EQ(finished.load(), kSleepers + kWaiters) << "the sleepers did not all end";
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(locks, 0u);
}

// Waits and posts racing: many threads wait on semaphores of their own with
// deadlines one or two ticks ahead, so that the clock posts them while they
// wake, arm again and leave, while other threads post the same semaphores
// and the driver now and then changes the rule (detach and attach post
// every armed wait). The posters post a waiter only while none of their
// posts to it is outstanding, so each early end must find exactly one: a
// lost post of the clock would hold a wait on the driven time for ever, a
// doubled one (or one left on the semaphore after its wait ended) would end
// a wait early with none outstanding; a wait that begins with a post
// delivered and not yet taken ends on it, never on its deadline (one the
// clock's bookkeeping swallowed would not); and at the end what is left on
// each semaphore is the one post still outstanding, or none. No wait may
// report its deadline reached before the time has come. The same for waits
// that keep their slot from one wait to the next (the clock's deliveries of
// one wait settled by the next), and for kept waits that take turns with
// the thread's sleeps, so that the slot changes hands on every round (a
// sleep, on the thread's own semaphore, must reach its time exactly).
struct RacingWaits {
    const char* name;
    Clock::Slot slot;
    bool sleeps_between;
};

class ClockRaceTest : public ClockTest, public ::testing::WithParamInterface<RacingWaits> {};

INSTANTIATE_TEST_SUITE_P(Slots, ClockRaceTest,
                         ::testing::Values(RacingWaits{"FreedAfterEachWait", Clock::Slot::ThisWait, false},
                                           RacingWaits{"KeptBetweenWaits", Clock::Slot::Kept, false},
                                           RacingWaits{"KeptBesideSleeps", Clock::Slot::Kept, true}),
                         [](const ::testing::TestParamInfo<RacingWaits>& info) { return info.param.name; });

TEST_P(ClockRaceTest, RacingWaitsAndPostsLoseAndDoubleNoWake) {
    constexpr int kWaiters = 32, kPosters = 4, kRounds = 4000;
    const RacingWaits param = GetParam();
    Clock::useSimulated(0.0);
    Clock::attach();
    struct Waiter {
        sem_t sem;
        std::atomic<int> outstanding{0};  // 0 or 1: a post of the posters not yet taken
        std::atomic<int> sent{0};
        std::atomic<int> delivered{0};  // the last post whose sem_post returned
        int early = 0;
        int kept = 0;           // ended on its deadline with a post delivered before it began
        int reached = 0;
        int unposted = 0;       // early ends with no post outstanding
        int early_reached = 0;  // reached before its deadline
        int bad_sleeps = 0;     // sleeps that ended early or reported a stop
        Waiter() { sem_init(&sem, 0, 0); }
        ~Waiter() { sem_destroy(&sem); }
    };
    std::vector<std::unique_ptr<Waiter>> waiters;
    for (int w = 0; w < kWaiters; ++w) waiters.push_back(std::make_unique<Waiter>());
    std::atomic<int> finished{0}, rounds_done{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWaiters; ++w) {
        threads.emplace_back([&, w] {
            Waiter& me = *waiters[static_cast<std::size_t>(w)];
            for (int r = 0; r < kRounds; ++r) {
                const Nanos deadline = Clock::now() + (1 + (r + w) % 2) * kMs;
                if (param.sleeps_between && r % 2 == 1) {
                    if (!Clock::sleepUntil(deadline) || Clock::now() < deadline) ++me.bad_sleeps;
                    ++rounds_done;
                    continue;
                }
                const bool pending = me.delivered.load() > me.early;
                if (Clock::waitUntil(deadline, me.sem, param.slot)) {
                    ++me.reached;
                    if (pending) ++me.kept;
                    if (Clock::now() < deadline) ++me.early_reached;
                } else {
                    ++me.early;
                    if (me.outstanding.exchange(0) == 0) ++me.unposted;
                }
                ++rounds_done;
            }
            ++finished;
        });
    }
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            // The second half of the rounds runs on the clock's posts alone.
            for (unsigned k = static_cast<unsigned>(p); rounds_done.load() < kWaiters * kRounds / 2; k += kPosters) {
                Waiter& to = *waiters[k % kWaiters];
                int none = 0;
                if (to.outstanding.compare_exchange_strong(none, 1)) {
                    const int seq = to.sent.fetch_add(1) + 1;
                    sem_post(&to.sem);
                    to.delivered.store(seq);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }
    const Nanos guard = Clock::wallNow() + 120000 * kMs;
    for (unsigned tick = 0; finished.load() < kWaiters && Clock::wallNow() < guard; ++tick) {
        Clock::advance(kMs);
        if (tick % 97 == 0) {
            Clock::detach();
            Clock::attach();
        }
    }
    const bool all_woken = finished.load() == kWaiters;
    if (!all_woken) {
        // Frees the waits held for ever, so that the threads end.
        Clock::detach();
        for (auto& w : waiters)
            for (int i = 0; i < kRounds; ++i) sem_post(&w->sem);
    }
    for (std::thread& t : posters) t.join();
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(all_woken) << "a wait was never woken";
    int reached = 0, early = 0;
    for (int w = 0; w < kWaiters; ++w) {
        Waiter& me = *waiters[static_cast<std::size_t>(w)];
        reached += me.reached;
        early += me.early;
        int left = 0;
        sem_getvalue(&me.sem, &left);
        EXPECT_EQ(left, me.outstanding.load()) << "waiter " << w;
        EXPECT_EQ(me.early + left, me.sent.load()) << "waiter " << w;
        EXPECT_EQ(me.unposted, 0) << "waiter " << w;
        EXPECT_EQ(me.kept, 0) << "waiter " << w;
        EXPECT_EQ(me.early_reached, 0) << "waiter " << w;
        EXPECT_EQ(me.bad_sleeps, 0) << "waiter " << w;
    }
    // Both ends were raced, not only one of them. How often each comes
    // depends on how the machine schedules the posters (on two loaded
    // cores one wait in forty ended early): a few hundred of each
    // is race enough.
    constexpr int kRacedEnough = 200;
    EXPECT_GT(reached, kRacedEnough);
    EXPECT_GT(early, kRacedEnough);
}

// A thread the clock has just woken often runs before the clock has
// counted that post as delivered (on the clock's own CPU it runs in
// between). Its next kept wait must not wait for that count, which would
// cost it a second sleep and wake-up for every period: here the driver
// holds still between its post and the count until the woken thread's next
// wait has ended on another poster's post (the time cannot move meanwhile).
struct HeldDelivery {
    static sem_t sem;
    static std::atomic<int> posted;  // waits of the waiter that ended on a post
    static std::atomic<bool> armed;
    static std::atomic<bool> next_wait_ended;

    // Counts the waits that ended on a post, not all that ended: a wait the
    // waiter ended before the held post but counted only after it (a loaded
    // machine runs it late) would pass for the next wait.
    static void hold() {
        if (!armed.exchange(false)) return;
        sem_post(&sem);
        const Nanos end = Clock::wallNow() + 2000 * kMs;
        while (posted.load() < 1 && Clock::wallNow() < end) std::this_thread::yield();
        next_wait_ended = posted.load() >= 1;
    }
};
sem_t HeldDelivery::sem;
std::atomic<int> HeldDelivery::posted{0};
std::atomic<bool> HeldDelivery::armed{false};
std::atomic<bool> HeldDelivery::next_wait_ended{false};

TEST_F(ClockTest, AKeptWaitDoesNotWaitForTheClockToCountItsLastPost) {
    Clock::useSimulated(0.0);
    Clock::attach();
    sem_init(&HeldDelivery::sem, 0, 0);
    HeldDelivery::posted = 0;
    HeldDelivery::next_wait_ended = false;
    std::atomic<bool> stop{false}, ended{false};
    std::thread waiter([&] {
        while (!stop.load()) {
            if (!Clock::waitUntil(Clock::now() + kMs, HeldDelivery::sem, Clock::Slot::Kept)) ++HeldDelivery::posted;
        }
        ended = true;
    });
    HeldDelivery::armed = true;
    Clock::setDeliveryHookForTest(&HeldDelivery::hold);
    const Nanos guard = Clock::wallNow() + 10000 * kMs;
    while (HeldDelivery::armed.load() && Clock::wallNow() < guard) {
        Clock::advance(kMs);
        std::this_thread::yield();
    }
    Clock::setDeliveryHookForTest(nullptr);
    stop = true;
    while (!ended.load() && Clock::wallNow() < guard) {
        Clock::advance(kMs);
        std::this_thread::yield();
    }
    Clock::detach();
    waiter.join();
    sem_destroy(&HeldDelivery::sem);
    ASSERT_FALSE(HeldDelivery::armed.load()) << "the clock never posted the waiter";
    EXPECT_TRUE(HeldDelivery::next_wait_ended.load()) << "the next wait waited for the count of the last post";
    EXPECT_EQ(HeldDelivery::posted.load(), 1);
}

// The stop of the sleeps, on every rule a sleep can be on: the real clock,
// the driven time (which stands still here, so only the stop can end the
// sleeps), the undriven simulated time and the wall time of a tick's own
// work. Every sleep in progress ends at once, reporting the time not
// reached, and a sleep begun after the stop returns at once; a sleep on a
// stop flag of its own waits for that flag, and a semaphore wait (an
// activity's period) for its post. After the resume a sleep sleeps again.
struct SleepRule {
    const char* name;
    bool simulated;
    bool driven;
    bool tick_work;
};

class ClockSleepStopTest : public ClockTest, public ::testing::WithParamInterface<SleepRule> {
protected:
    void TearDown() override {
        Clock::resumeSleeps();
        ClockTest::TearDown();
    }
};

INSTANTIATE_TEST_SUITE_P(Rules, ClockSleepStopTest,
                         ::testing::Values(SleepRule{"Real", false, false, false},
                                           SleepRule{"Driven", true, true, false},
                                           SleepRule{"Undriven", true, false, false},
                                           SleepRule{"TickWorkOnWall", true, true, true}),
                         [](const ::testing::TestParamInfo<SleepRule>& info) { return info.param.name; });

TEST_P(ClockSleepStopTest, EverySleepEndsAndLaterOnesDoNotSleep) {
    const SleepRule rule = GetParam();
    if (rule.simulated) Clock::useSimulated(0.0);
    if (rule.driven) Clock::attach();
    constexpr Nanos kHour = 3600 * 1000 * kMs;
    constexpr int kSleepers = 12;
    RTT::os::StopFlag own_stop;
    std::atomic<int> ended{0}, reached{0}, armed{0}, flagged_ended{0};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < kSleepers; ++i) {
        sleepers.emplace_back([&, i] {
            if (rule.tick_work) Clock::markTickWork();
            ++armed;
            // Three forms: a plain sleep, a sleep until a far deadline, and
            // one on a flag of its own.
            bool r = false;
            if (i % 3 == 0) r = Clock::sleepFor(kHour);
            if (i % 3 == 1) r = Clock::sleepUntil(Clock::now() + kHour);
            if (i % 3 == 2) r = Clock::sleepFor(kHour, &own_stop);
            if (r) ++reached;
            ++(i % 3 == 2 ? flagged_ended : ended);
        });
    }
    // A semaphore wait on the same rule, which the stop leaves alone.
    sem_t wake;
    sem_init(&wake, 0, 0);
    std::atomic<int> wait_result{-1};
    std::thread waiter([&] { wait_result = Clock::waitUntil(Clock::now() + kHour, wake) ? 1 : 0; });
    ASSERT_TRUE(eventually([&] { return armed.load() == kSleepers; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(ended.load() + flagged_ended.load(), 0) << "a sleep ended before the stop";

    const Nanos stopped_at = Clock::wallNow();
    Clock::stopSleeps();
    EXPECT_TRUE(Clock::sleepsStopped());
    constexpr int kPlain = kSleepers * 2 / 3;
    ASSERT_TRUE(eventually([&] { return ended.load() == kPlain; })) << ended.load() << " of " << kPlain;
    // Later sleeps, of any length, on any thread, do not sleep.
    std::thread late([&] {
        if (rule.tick_work) Clock::markTickWork();
        EXPECT_FALSE(Clock::sleepFor(kHour));
        EXPECT_FALSE(Clock::sleepForSeconds(3600.0));
        EXPECT_FALSE(Clock::sleepFor(0));
    });
    late.join();
    // Generous for a loaded machine: the sleeps were of an hour.
    EXPECT_LT(Clock::wallNow() - stopped_at, 5000 * kMs);

    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(flagged_ended.load(), 0) << "the stop of the sleeps ended a sleep on a flag of its own";
    own_stop.request();
    ASSERT_TRUE(eventually([&] { return flagged_ended.load() == kSleepers - kPlain; }));
    for (std::thread& t : sleepers) t.join();
    EXPECT_EQ(reached.load(), 0);
    EXPECT_EQ(wait_result.load(), -1) << "the stop of the sleeps ended a semaphore wait";
    sem_post(&wake);
    ASSERT_TRUE(eventually([&] { return wait_result.load() >= 0; }));
    waiter.join();
    sem_destroy(&wake);
    EXPECT_EQ(wait_result.load(), 0);

    Clock::resumeSleeps();
    EXPECT_FALSE(Clock::sleepsStopped());
    std::atomic<int> again{-1};
    std::thread after([&] {
        if (rule.tick_work) Clock::markTickWork();
        again = Clock::sleepFor(2 * kMs) ? 1 : 0;
    });
    if (rule.driven && !rule.tick_work) {
        ASSERT_TRUE(eventually([&] {
            Clock::advance(kMs);
            return again.load() >= 0;
        }));
    }
    after.join();
    EXPECT_EQ(again.load(), 1);
}

// The stop raced against sleeps that begin and end all the time on the
// driven time, the driver ticking on: no sleep misses the stop (each thread
// ends), none that began after it sleeps, neither the tick nor the stop
// takes a lock, and the tick keeps its rules: a periodic activity still
// steps once per period of the driven time, and a semaphore wait still ends
// on its deadline.
TEST_F(ClockTest, AStopOfTheSleepsRacingNewSleepsLosesNoneAndTheTickKeepsItsRules) {
    constexpr int kSleepers = 24;
    Clock::useSimulated(0.0);
    Clock::attach();
    std::atomic<bool> stopped{false};
    std::atomic<int> finished{0}, slept_after_stop{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kSleepers; ++i) {
        threads.emplace_back([&, i] {
            // Sleeps of 1 to 3 ticks, and a long one now and then, until one
            // ends by the stop; then one more, which must not sleep.
            for (int r = 0;; ++r) {
                const Nanos length = r % 7 == 0 ? 3600 * 1000 * kMs : (1 + (r + i) % 3) * kMs;
                if (!Clock::sleepFor(length)) break;
            }
            const bool was_stopped = stopped.load();
            if (Clock::sleepFor(3600 * 1000 * kMs) || !was_stopped) ++slept_after_stop;
            ++finished;
        });
    }
    const std::size_t before = brix::test::threadLocks();
    for (int tick = 0; tick < 200; ++tick) {
        Clock::advance(kMs);
        std::this_thread::yield();
    }
    stopped = true;
    Clock::stopSleeps();
    const Nanos guard = Clock::wallNow() + 60000 * kMs;
    while (finished.load() < kSleepers && Clock::wallNow() < guard) {
        Clock::advance(kMs);
        std::this_thread::yield();
    }
    const std::size_t locks = brix::test::threadLocks() - before;
    const bool all_ended = finished.load() == kSleepers;
    if (!all_ended) Clock::resumeSleeps(), Clock::detach();
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(all_ended) << "a sleep missed the stop";
    EXPECT_EQ(slept_after_stop.load(), 0);
    EXPECT_EQ(locks, 0u);

    // Still stopped: the activities and semaphore waits run on the time.
    CountingStep runner;
    RTT::Activity act(SCHED_OTHER, 0, 0.01, &runner, "stopped_sleeps");
    ASSERT_TRUE(act.start());
    ASSERT_TRUE(eventually([&] { return runner.steps.load() == 1; }));
    for (int tick = 1; tick <= 50; ++tick) {
        Clock::advance(kMs);
        if (tick % 10 == 0) {
            const int expected = 1 + tick / 10;
            ASSERT_TRUE(eventually([&] { return runner.steps.load() >= expected; })) << "tick " << tick;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(runner.steps.load(), 6);
    EXPECT_TRUE(act.stop());
    sem_t wake;
    sem_init(&wake, 0, 0);
    std::atomic<int> result{-1};
    const Nanos deadline = Clock::now() + 3 * kMs;
    std::thread waiter([&] { result = Clock::waitUntil(deadline, wake) ? 1 : 0; });
    ASSERT_TRUE(eventually([&] {
        Clock::advance(kMs);
        return result.load() >= 0;
    }));
    waiter.join();
    sem_destroy(&wake);
    EXPECT_EQ(result.load(), 1);
    EXPECT_GE(Clock::now(), deadline);
    Clock::resumeSleeps();
}

TEST_F(ClockTest, FactorFromTheEnvironmentOverridesTheSetting) {
    struct Case {
        const char* name;
        const char* env;  // null: unset
        double setting;
        double factor;
    };
    const Case cases[] = {
        {"nothing set", nullptr, -1.0, Clock::kDefaultFactor},
        {"setting", nullptr, 2.5, 2.5},
        {"setting 0", nullptr, 0.0, 0.0},
        {"environment 0 over the setting", "0", 2.0, 0.0},
        {"environment 0.5", "0.5", -1.0, 0.5},
        {"environment not a number", "fast", 3.0, 3.0},
        {"environment negative", "-1", -1.0, Clock::kDefaultFactor},
        {"environment with trailing text", "2x", 4.0, 4.0},
    };
    const char* saved = std::getenv(Clock::kFactorEnv);
    const std::string keep = saved ? saved : "";
    for (const Case& c : cases) {
        if (c.env) setenv(Clock::kFactorEnv, c.env, 1);
        else unsetenv(Clock::kFactorEnv);
        EXPECT_EQ(Clock::factorFromEnvironment(c.setting), c.factor) << c.name;
    }
    if (saved) setenv(Clock::kFactorEnv, keep.c_str(), 1);
    else unsetenv(Clock::kFactorEnv);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
