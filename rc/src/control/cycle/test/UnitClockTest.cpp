// The unit clock: the 4 ms and 16 ms plan driven tick by tick with chosen
// tick times, completion checks, binding, and the tick jitter buckets.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "CycleTestSupport.h"
#include "control/base/CrashSignal.h"
#include "control/base/GlobalValue.h"
#include "control/cycle/RtCycle.h"
#include "control/cycle/RtExecuteInterface.h"
#include "control/cycle/UnitClock.h"
#include "rtt/Clock.h"

namespace rc::control {
namespace {

using cycletest::LogCapture;
using cycletest::waitUntil;

constexpr std::int64_t kMs = 1000000;  // ns
const std::string k4msError = "error|Error: Fail to Complete 4ms Cyclic Task!";
const std::string k16msError = "error|Error: Fail to Complete 16ms Cyclic Task!";

// The clock with its tick reachable at a chosen time.
class TestClock : public UnitClock {
public:
    using UnitClock::UnitClock;
    using UnitClock::tick;
    using UnitClock::updateHook;
    // Both latest triggers have run to their end (a run counts itself just
    // before its end is published).
    bool runsCollected() const {
        return rt_cycle_handle.collectIfDone() == RTT::SendSuccess &&
               rt_cycle_slow_handle.collectIfDone() == RTT::SendSuccess;
    }
};

// Counts its runs; while `hold` is set a run waits until it is cleared.
class Counter : public RtExecuteInterface {
public:
    explicit Counter(RtCycle* cycle) : RtExecuteInterface(cycle) {}
    void executeOneCycle() override {
        while (hold.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
        ++runs;
    }
    bool executeconfigure() override { return true; }
    std::atomic<bool> hold{false};
    std::atomic<int> runs{0};
};

// The bus controller's exchange, as client-thread operations.
class FakeBus : public RTT::TaskContext {
public:
    explicit FakeBus(bool read = true, bool write = true) : RTT::TaskContext("controller") {
        RTT::Service* s = provides("EcControl");
        if (read) s->addOperation("rt4ms_read", &FakeBus::read, this, RTT::ClientThread);
        if (write) s->addOperation("rt4ms_write", &FakeBus::write, this, RTT::ClientThread);
    }
    void read() { ++reads; }
    void write() { ++writes; }
    std::atomic<int> reads{0};
    std::atomic<int> writes{0};
};

class UnitClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        GlobalValue::s_debug = false;
        CrashSignal::has_crash = false;
        UnitClock::statistics() = UnitClock::Statistics{};
        for (RtCycle* c : {&fast, &slow}) {
            ASSERT_TRUE(c->setActivity(new RTT::Activity(SCHED_OTHER, 0, 0.0, 0u, nullptr, c->getName())));
        }
    }
    void TearDown() override {
        fast_probe.hold = false;
        slow_probe.hold = false;
        GlobalValue::s_debug = false;
        CrashSignal::has_crash = false;
    }
    void connectAll(TestClock& clock, RTT::TaskContext* bus) {
        clock.addPeer(&fast);
        clock.addPeer(&slow);
        if (bus) clock.addPeer(bus);
    }
    // Tick number n of a clock whose ticks are exactly 1 ms apart.
    static void tickAt(TestClock& clock, int n) { clock.tick(kT0 + n * kMs); }

    static constexpr std::int64_t kT0 = 1000 * kMs;
    LogCapture ec_log;
    RtCycle fast{"RtCycle"};
    RtCycle slow{"RtCycleSlow"};
    Counter fast_probe{&fast};
    Counter slow_probe{&slow};
};

TEST_F(UnitClockTest, ConfigureBindsTheCyclesAndTheExchangeInOrder) {
    struct Case {
        const char* name;
        bool fast_peer, slow_peer, bus_peer, bus_read, bus_write;
        bool result, fast_bound, exchange_bound, slow_bound;
    } const cases[] = {
        {"all peers", true, true, true, true, true, true, true, true, true},
        // A missing peer is a failed binding.
        {"no controller", true, true, false, false, false, false, true, false, false},
        {"controller without rt4ms_write", true, true, true, true, false, false, true, false, false},
        {"controller without EcControl", true, true, true, false, false, false, true, false, false},
        {"no RtCycle", false, true, true, true, true, false, false, false, false},
        {"no RtCycleSlow", true, false, true, true, true, false, true, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The bus is a peer of the clock, so it must outlive it.
        FakeBus bus(k.bus_read, k.bus_write);
        TestClock clock("unit_clock");
        if (k.fast_peer) clock.addPeer(&fast);
        if (k.slow_peer) clock.addPeer(&slow);
        if (k.bus_peer) clock.addPeer(&bus);
        EXPECT_EQ(clock.configure(), k.result);
        EXPECT_EQ(clock.requiredService("RtCycle")->ready(), k.fast_bound);
        EXPECT_EQ(clock.exchangeBound(), k.exchange_bound);
        EXPECT_EQ(clock.requiredService("RtCycleSlow")->ready(), k.slow_bound);
        EXPECT_EQ(clock.isConfigured(), k.result);
    }
}

TEST_F(UnitClockTest, SixteenMillisecondPlanReadsTriggersAndWritesOnItsTicks) {
    FakeBus bus;  // a peer of the clock: it must outlive it
    TestClock clock("unit_clock");
    connectAll(clock, &bus);
    ASSERT_TRUE(clock.configure());

    for (int n = 0; n < 64; ++n) {
        SCOPED_TRACE(n);
        tickAt(clock, n);
        // Reads on tick_4ms 0, writes on tick_4ms 3, both on the clock's thread.
        EXPECT_EQ(bus.reads.load(), n / 4 + 1);
        EXPECT_EQ(bus.writes.load(), (n + 1) / 4);
        EXPECT_EQ(clock.tick4ms(), (n + 1) % 4);
        EXPECT_EQ(clock.tick16ms(), (n + 1) % 16);
        // Every 4 ms run and every 16 ms run finishes before its check.
        ASSERT_TRUE(waitUntil([&] { return fast_probe.runs.load() == n / 4 + 1; }));
        ASSERT_TRUE(waitUntil([&] { return slow_probe.runs.load() == n / 16 + 1; }));
    }
    EXPECT_EQ(fast_probe.runs.load(), 16);
    EXPECT_EQ(slow_probe.runs.load(), 4);
    EXPECT_EQ(ec_log.count(k4msError), 0);
    EXPECT_EQ(ec_log.count(k16msError), 0);
}

TEST_F(UnitClockTest, WithoutTheControllerTheClockNeverTicks) {
    TestClock clock("unit_clock");
    connectAll(clock, nullptr);
    ASSERT_TRUE(clock.setActivity(new RTT::Activity(SCHED_OTHER, 0, 0.001, 0u, nullptr, "UNIT_CLOCK")));
    EXPECT_FALSE(clock.configure());
    EXPECT_FALSE(clock.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    clock.stopActivity();
    EXPECT_EQ(clock.tick4ms(), 0);
    EXPECT_EQ(fast_probe.runs.load(), 0);
    EXPECT_EQ(slow_probe.runs.load(), 0);
}

// On simulated time the clock is the process's time and waits for the
// tick's own runs: while the 4 ms run is held the time stands at tick 3,
// while the 16 ms run is held at tick 15, nothing is reported late and no
// exchange is dropped; released, every 4 ms frame has its run and its
// outputs, every 16 ms frame its slow run.
TEST_F(UnitClockTest, OnSimulatedTimeATickWaitsForItsRunsAndNeverReportsThemLate) {
    using RTT::os::Clock;
    Clock::useSimulated(0.0);
    FakeBus bus;  // a peer of the clock: it must outlive it
    TestClock clock("unit_clock");
    // Released before the clock goes, also when a check below fails.
    struct Release {
        Counter& a;
        Counter& b;
        ~Release() { a.hold = b.hold = false; }
    } release{fast_probe, slow_probe};
    connectAll(clock, &bus);
    ASSERT_TRUE(clock.configure());
    ASSERT_TRUE(clock.setActivity(new RTT::Activity(SCHED_OTHER, 0, 0.001, 0u, nullptr, "UNIT_CLOCK")));
    fast_probe.hold = true;
    slow_probe.hold = true;
    ASSERT_TRUE(clock.start());
    auto heldOn = [&](int tick) {
        if (!waitUntil([&] { return clock.tick16ms() == tick; })) return false;
        const std::int64_t at = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return clock.tick16ms() == tick && Clock::now() == at;
    };
    EXPECT_TRUE(heldOn(3)) << "held on tick 3 by the 4 ms run";
    EXPECT_EQ(bus.writes.load(), 0);
    fast_probe.hold = false;
    EXPECT_TRUE(heldOn(15)) << "held on tick 15 by the 16 ms run";
    EXPECT_EQ(fast_probe.runs.load(), 4);
    EXPECT_EQ(bus.writes.load(), 4);
    slow_probe.hold = false;
    ASSERT_TRUE(waitUntil([&] { return fast_probe.runs.load() >= 40; }));
    clock.stop();
    clock.stopActivity();

    // Every 4 ms frame begun has its inputs and its run, every fourth one
    // its 16 ms run: the runs of the last frames, sent before the stop, end
    // on their own threads after it. A run's outputs went out on tick 3
    // unless the stop came first.
    const int begun = bus.reads.load();
    const int slowBegun = (begun - 1) / 4 + 1;
    EXPECT_TRUE(waitUntil(
        [&] { return fast_probe.runs.load() == begun && slow_probe.runs.load() == slowBegun; }))
        << fast_probe.runs.load() << " runs of " << begun << " frames, " << slow_probe.runs.load() << " 16 ms runs of "
        << slowBegun;
    EXPECT_GE(bus.writes.load(), begun - 1);
    EXPECT_LE(bus.writes.load(), begun);
    EXPECT_EQ(ec_log.count(k4msError), 0);
    EXPECT_EQ(ec_log.count(k16msError), 0);
    EXPECT_FALSE(Clock::driven()) << "a stopped clock lets the time run with wall time";
    Clock::useReal();
}

// On simulated time the clock sleeps on wall time only on its way into a
// tick 3, while the 4 ms run triggered on tick 0 computes and before that
// run's outputs go out, also when it starts driving the time in the middle
// of a cycle (here on tick 2), and simulated time reaches a tick 3 no
// earlier than wall time has caught up with it. A slow factor (1 ms of
// simulated time is 10 ms of wall time) makes each catch-up show; only
// lower bounds of wall time are asserted.
TEST_F(UnitClockTest, OnSimulatedTimeTheClockSleepsWhileTheFourMillisecondRunComputes) {
    using RTT::os::Clock;
    constexpr double kFactor = 0.1;
    constexpr int kTicks = 13;
    FakeBus bus;  // a peer of the clock: it must outlive it
    TestClock clock("unit_clock");
    connectAll(clock, &bus);
    ASSERT_TRUE(clock.configure());
    tickAt(clock, 0);
    tickAt(clock, 1);
    Clock::useSimulated(kFactor);
    const std::int64_t wall0 = Clock::wallNow();  // at or before the clock attaches
    std::uint64_t sleeps = 0;
    for (int n = 1; n <= kTicks; ++n) {
        const std::int32_t tick = clock.tick4ms();
        const int writes = bus.writes.load();
        clock.updateHook();  // tick, then 1 ms of simulated time
        const std::int64_t wall = Clock::wallNow();
        const std::uint64_t now_sleeps = Clock::elapsed().paced_sleeps;
        if (tick != 2) { EXPECT_EQ(now_sleeps, sleeps) << "a sleep after tick " << tick << " (" << n << ")"; }
        if (tick == 2) {
            EXPECT_LE(now_sleeps, sleeps + 1) << n;
            EXPECT_GE(wall - wall0, static_cast<std::int64_t>(static_cast<double>(n * kMs) / kFactor)) << n;
            EXPECT_EQ(bus.writes.load(), writes) << "the outputs went out before the sleep (" << n << ")";
        }
        sleeps = now_sleeps;
    }
    EXPECT_TRUE(Clock::driven());
    EXPECT_EQ(bus.reads.load(), 1 + 3);  // a tick 0 before the clock drove the time, then 3 cycles
    EXPECT_EQ(bus.writes.load(), 3);     // each cycle's tick 3
    EXPECT_EQ(ec_log.count(k4msError), 0);
    EXPECT_EQ(ec_log.count(k16msError), 0);
    Clock::detach();
    Clock::useReal();
}

TEST_F(UnitClockTest, LateFourMillisecondRunIsReportedOnceAndTheNextRunsOnSchedule) {
    FakeBus bus;  // a peer of the clock: it must outlive it
    TestClock clock("unit_clock");
    connectAll(clock, &bus);
    ASSERT_TRUE(clock.configure());

    fast_probe.hold = true;
    for (int n = 0; n <= 3; ++n) tickAt(clock, n);
    // A run still writing its outputs: nothing is sent on tick 3.
    EXPECT_EQ(bus.writes.load(), 0);
    EXPECT_EQ(ec_log.count(k4msError), 1);
    EXPECT_EQ(ec_log.count(k16msError), 0);

    // Still running on the next tick: that exchange is dropped, and the next
    // trigger queues behind the late run, which then ends.
    tickAt(clock, 4);
    EXPECT_EQ(bus.writes.load(), 0);
    fast_probe.hold = false;
    ASSERT_TRUE(waitUntil([&] { return fast_probe.runs.load() == 2 && clock.runsCollected(); }));
    for (int n = 5; n <= 7; ++n) tickAt(clock, n);
    EXPECT_EQ(bus.writes.load(), 1);
    EXPECT_EQ(ec_log.count(k4msError), 1);
}

TEST_F(UnitClockTest, LateRunThatEndsBeforeTheNextTickSendsItsOutputsThen) {
    FakeBus bus;  // a peer of the clock: it must outlive it
    TestClock clock("unit_clock");
    connectAll(clock, &bus);
    ASSERT_TRUE(clock.configure());

    fast_probe.hold = true;
    for (int n = 0; n <= 3; ++n) tickAt(clock, n);
    EXPECT_EQ(bus.writes.load(), 0);
    fast_probe.hold = false;
    ASSERT_TRUE(waitUntil([&] { return fast_probe.runs.load() == 1 && clock.runsCollected(); }));
    // Tick 4 sends the finished run's outputs before it reads the inputs.
    tickAt(clock, 4);
    EXPECT_EQ(bus.writes.load(), 1);
    EXPECT_EQ(bus.reads.load(), 2);
    ASSERT_TRUE(waitUntil([&] { return fast_probe.runs.load() == 2 && clock.runsCollected(); }));
    for (int n = 5; n <= 7; ++n) tickAt(clock, n);
    EXPECT_EQ(bus.writes.load(), 2);
    EXPECT_EQ(ec_log.count(k4msError), 1);
}

TEST_F(UnitClockTest, LateSixteenMillisecondRunIsReportedOnTickFifteenOnly) {
    FakeBus bus;  // a peer of the clock: it must outlive it
    TestClock clock("unit_clock");
    connectAll(clock, &bus);
    ASSERT_TRUE(clock.configure());

    slow_probe.hold = true;
    for (int n = 0; n < 16; ++n) {
        tickAt(clock, n);
        ASSERT_TRUE(waitUntil([&] { return fast_probe.runs.load() == n / 4 + 1; }));
        if (n < 15) {
            EXPECT_EQ(ec_log.count(k16msError), 0) << n;
        }
    }
    EXPECT_EQ(ec_log.count(k16msError), 1);
    EXPECT_EQ(ec_log.count(k4msError), 0);  // the 4 ms cycle runs on its own thread
}

TEST_F(UnitClockTest, CompletionChecksFailWithoutARunAndAreQuietAfterACrash) {
    struct Case {
        const char* name;
        bool crashed;
        int expected_4ms, expected_16ms;
    } const cases[] = {
        {"never triggered", false, 4, 1},
        {"after a fatal signal", true, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ec_log.clear();
        CrashSignal::has_crash = k.crashed;
        TestClock clock("unit_clock");  // unbound: triggers do nothing
        for (int n = 0; n < 16; ++n) tickAt(clock, n);
        EXPECT_EQ(ec_log.count(k4msError), k.expected_4ms);
        EXPECT_EQ(ec_log.count(k16msError), k.expected_16ms);
    }
}

TEST_F(UnitClockTest, TickDeviationsFallIntoTheirBuckets) {
    struct Case {
        const char* name;
        std::int64_t interval_us;
        int b100, b200, b300, b400, b500;  // expected bucket counts
    } const cases[] = {
        {"on time", 1000, 0, 0, 0, 0, 0},
        {"100 late, edge", 1100, 0, 0, 0, 0, 0},
        {"101 late", 1101, 1, 0, 0, 0, 0},
        {"150 early", 850, 1, 0, 0, 0, 0},
        {"200 late, edge", 1200, 0, 0, 0, 0, 0},
        {"200 early, edge", 800, 0, 0, 0, 0, 0},
        {"201 late", 1201, 0, 1, 0, 0, 0},
        {"350 late", 1350, 0, 0, 1, 0, 0},
        {"450 early", 550, 0, 0, 0, 1, 0},
        {"500 late, edge", 1500, 0, 0, 0, 0, 0},
        {"501 early", 499, 0, 0, 0, 0, 1},
        {"4 ms late", 5000, 0, 0, 0, 0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        UnitClock::statistics() = UnitClock::Statistics{};
        TestClock clock("unit_clock");
        clock.tick(kT0);  // the first tick only marks the start
        EXPECT_EQ(UnitClock::statistics().begin, 1);
        EXPECT_EQ(UnitClock::statistics().max, 0.0);
        // Half a microsecond more is truncated away.
        clock.tick(kT0 + k.interval_us * 1000 + 500);
        const UnitClock::Statistics& s = UnitClock::statistics();
        EXPECT_EQ(s.jitter_100, k.b100);
        EXPECT_EQ(s.jitter_200, k.b200);
        EXPECT_EQ(s.jitter_300, k.b300);
        EXPECT_EQ(s.jitter_400, k.b400);
        EXPECT_EQ(s.jitter_500, k.b500);
        EXPECT_EQ(s.max, static_cast<double>(std::llabs(k.interval_us - 1000)));
    }
}

TEST_F(UnitClockTest, NewMaximumDeviationLogsSixLinesOnlyWhenDebugging) {
    auto infoLines = [&] {
        std::vector<std::string> out;
        for (const auto& l : ec_log.lines())
            if (l.rfind("info|", 0) == 0) out.push_back(l);
        return out;
    };
    TestClock clock("unit_clock");
    clock.tick(kT0);
    clock.tick(kT0 + 1250 * 1000);  // deviation 250, debugging off
    EXPECT_TRUE(infoLines().empty());
    EXPECT_EQ(UnitClock::statistics().max, 250.0);

    GlobalValue::s_debug = true;
    clock.tick(kT0 + 2450 * 1000);  // 1200: deviation 200, below the maximum
    EXPECT_TRUE(infoLines().empty());
    clock.tick(kT0 + 3050 * 1000);  // 600: deviation 400, a new maximum
    EXPECT_EQ(infoLines(), (std::vector<std::string>{"info|max latency 400", "info|100-200 0", "info|200-300 1",
                                                      "info|300-400 0", "info|400-500 0", "info|500- 0"}));
}

TEST_F(UnitClockTest, TicksAllocateNothing) {
    FakeBus bus;  // a peer of the clock: it must outlive it
    TestClock clock("unit_clock");
    connectAll(clock, &bus);
    ASSERT_TRUE(clock.configure());
    for (int n = 0; n < 16; ++n) tickAt(clock, n);  // first sends, first statistics
    ASSERT_TRUE(waitUntil([&] { return slow_probe.runs.load() == 1 && fast_probe.runs.load() == 4; }));

    ec_log.clear();
    brix::test::ThreadAllocScope scope;
    for (int n = 16; n < 80; ++n) {
        tickAt(clock, n);
        // Spin without building anything: each run ends before the next trigger.
        // (an overrun line would be the capture's allocation, not the tick's).
        while (fast_probe.runs.load() < n / 4 + 1 || slow_probe.runs.load() < n / 16 + 1 || !clock.runsCollected())
            std::this_thread::yield();
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(ec_log.lines().empty());
    EXPECT_EQ(bus.reads.load(), 20);
}

TEST_F(UnitClockTest, RunningClockDrivesBothCyclesAtOneToFour) {
    FakeBus bus;  // a peer of the clock: it must outlive it
    TestClock clock("unit_clock");
    connectAll(clock, &bus);
    // The start-up's parameters; where real-time scheduling or pinning is
    // refused the activities run as plain threads.
    ASSERT_TRUE(clock.setActivity(new RTT::Activity(SCHED_RR, 99, 0.001, 2u, nullptr, "UNIT_CLOCK")));
    ASSERT_TRUE(clock.configure());
    ASSERT_TRUE(clock.start());
    ASSERT_TRUE(waitUntil([&] { return slow_probe.runs.load() >= 3; }));
    clock.stop();
    clock.stopActivity();
    // Every trigger sent has run once the cycles are idle.
    const int reads = bus.reads.load();
    ASSERT_TRUE(waitUntil([&] { return fast_probe.runs.load() == reads; }));
    const int f = fast_probe.runs.load(), s = slow_probe.runs.load();
    // n ticks trigger ceil(n/4) fast and ceil(n/16) slow runs.
    EXPECT_GE(f, 4 * (s - 1) + 1);
    EXPECT_LE(f, 4 * s);
}

}  // namespace
}  // namespace rc::control
