// The cycle frame: participants run once per trigger, in attach order, on
// the cycle's own thread; latency and run-time statistics are process-wide.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "CycleTestSupport.h"
#include "control/base/GlobalValue.h"
#include "control/cycle/RtCycle.h"
#include "control/cycle/RtExecuteInterface.h"

namespace rc::control {
namespace {

using cycletest::LogCapture;

// Records its runs into a log reserved by the test; optionally not ready,
// throwing, or busy for a while.
class Probe final : public RtExecuteInterface {
public:
    Probe(RtCycle* cycle, char name, std::string* log) : RtExecuteInterface(cycle), name(name), log(log) {}
    void executeOneCycle() override {
        thread = std::this_thread::get_id();
        log->push_back(name);
        if (busy.count() > 0) std::this_thread::sleep_for(busy);
        if (throws) throw std::runtime_error("participant failed");
    }
    bool executeconfigure() override {
        log->push_back(static_cast<char>(name - 'A' + 'a'));  // lower case: asked to configure
        return ready;
    }
    char name;
    std::string* log;
    bool ready = true;
    bool throws = false;
    std::chrono::microseconds busy{0};
    std::thread::id thread;
};

class RtCycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        GlobalValue::s_debug = false;
        RtCycle::statistics().max_cycle = 0;
        RtCycle::statistics().max = 0;
        RtCycle::statistics().count = 0;
        RtCycle::statistics().time_all = 0;
        log.reserve(64);
    }
    void TearDown() override { GlobalValue::s_debug = false; }

    // Gives the cycle a triggered activity and runs one cycle through its
    // operation, as the clock does; the send's status.
    static RTT::SendStatus runOnce(RtCycle& cycle) {
        RTT::OperationCaller<void()> caller(cycle.getName());
        caller = cycle.provides(cycle.getName())->getOperation(cycle.getName());
        RTT::SendHandle<void()> h = caller.send();
        return h.collect();
    }
    static void giveActivity(RtCycle& cycle, const std::string& thread) {
        ASSERT_TRUE(cycle.setActivity(new RTT::Activity(SCHED_OTHER, 0, 0.0, 0u, nullptr, thread)));
    }

    LogCapture ec_log;  // before the cycles, which take the handle when built
    std::string log;
};

TEST_F(RtCycleTest, OffersOneOperationNamedLikeTheCycleInItsOwnService) {
    struct Case {
        const char* name;
    } const cases[] = {{"RtCycle"}, {"RtCycleSlow"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtCycle cycle(c.name);
        EXPECT_EQ(cycle.getTaskState(), RTT::TaskContext::Stopped);
        RTT::Service* service = cycle.provides()->getService(c.name);
        ASSERT_NE(service, nullptr);
        RTT::base::OperationBase* op = service->getOperation(c.name);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->getExecutionThread(), RTT::OwnThread);
        EXPECT_EQ(op->getDescription(), "rt cycle.");
    }
}

TEST_F(RtCycleTest, RunsEveryParticipantOnceInAttachOrderOnTheCycleThread) {
    RtCycle cycle("RtCycle");
    Probe a(&cycle, 'A', &log), b(&cycle, 'B', &log);
    Probe c(nullptr, 'C', &log);
    cycle.addRtCycle(&c);  // the explicit form appends too
    EXPECT_EQ(c.getActuator(), &cycle);
    EXPECT_EQ(a.getActuator(), &cycle);
    giveActivity(cycle, "RT_CYCLE");

    // Served although the cycle is never started.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(runOnce(cycle), RTT::SendSuccess);
    EXPECT_EQ(log, "ABCABCABC");
    EXPECT_NE(a.thread, std::this_thread::get_id());
    EXPECT_EQ(a.thread, b.thread);
    EXPECT_EQ(RtCycle::statistics().count.load(), 3);
}

TEST_F(RtCycleTest, ConfigureAsksParticipantsInOrderAndStopsAtTheFirstNotReady) {
    struct Case {
        const char* name;
        std::vector<bool> ready;  // one participant per entry, attach order
        bool result;
        const char* asked;
    } const cases[] = {
        {"no participants", {}, true, ""},
        {"all ready", {true, true, true}, true, "abc"},
        {"first not ready", {false, true, true}, false, "a"},
        {"middle not ready", {true, false, true}, false, "ab"},
        {"last not ready", {true, true, false}, false, "abc"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string asked;
        RtCycle cycle("RtCycle");
        std::vector<std::unique_ptr<Probe>> probes;
        for (std::size_t i = 0; i < k.ready.size(); ++i) {
            probes.push_back(std::make_unique<Probe>(&cycle, static_cast<char>('A' + i), &asked));
            probes.back()->ready = k.ready[i];
        }
        EXPECT_EQ(cycle.configure(), k.result);
        EXPECT_EQ(asked, k.asked);
    }
}

TEST_F(RtCycleTest, EmptyCycleRunsWithAboutZeroRunTime) {
    RtCycle cycle("RtCycleSlow");
    giveActivity(cycle, "RT_SLOW");
    ASSERT_EQ(runOnce(cycle), RTT::SendSuccess);
    EXPECT_EQ(RtCycle::statistics().count.load(), 1);
    EXPECT_LT(GlobalValue::s_max_run_time.load(), 1000.0);  // well under a millisecond
}

TEST_F(RtCycleTest, StatisticsAreSharedByBothCyclesAndMaximaNeverShrink) {
    RtCycle fast("RtCycle"), slow("RtCycleSlow");
    Probe f(&fast, 'F', &log), s(&slow, 'S', &log);
    s.busy = std::chrono::microseconds(20000);
    giveActivity(fast, "RT_CYCLE");
    giveActivity(slow, "RT_SLOW");

    ASSERT_EQ(runOnce(slow), RTT::SendSuccess);
    const std::int64_t long_run = RtCycle::statistics().max.load();
    EXPECT_GE(long_run, 20000);
    EXPECT_GE(GlobalValue::s_max_run_time.load(), 20000.0);

    ASSERT_EQ(runOnce(fast), RTT::SendSuccess);
    // The short 4 ms run overwrites the latest run time, not the maximum.
    EXPECT_EQ(RtCycle::statistics().max.load(), long_run);
    EXPECT_LT(GlobalValue::s_max_run_time.load(), 20000.0);
    EXPECT_EQ(RtCycle::statistics().count.load(), 2);
    EXPECT_GE(RtCycle::statistics().time_all.load(), long_run);
}

TEST_F(RtCycleTest, LatencyIsMeasuredFromTheClockStampInWholeMicroseconds) {
    RtCycle cycle("RtCycle");
    giveActivity(cycle, "RT_CYCLE");
    // A stamp 5 ms in the past: the run starts at least 5000 us after it.
    start_cycle = monotonicNanos() - 5000000;
    ASSERT_EQ(runOnce(cycle), RTT::SendSuccess);
    EXPECT_GE(RtCycle::statistics().max_cycle.load(), 5000);
    EXPECT_LT(RtCycle::statistics().max_cycle.load(), 5000 + 2000000);  // not in nanoseconds
    EXPECT_GE(end_cycle.load(), start_cycle.load() + 5000000);
}

TEST_F(RtCycleTest, AnEscapingExceptionEndsTheRunAndFailsTheTrigger) {
    RtCycle cycle("RtCycle");
    Probe a(&cycle, 'A', &log), b(&cycle, 'B', &log);
    a.throws = true;
    giveActivity(cycle, "RT_CYCLE");
    EXPECT_EQ(runOnce(cycle), RTT::SendFailure);
    EXPECT_EQ(log, "A");  // B did not run
    EXPECT_EQ(RtCycle::statistics().count.load(), 0);
    a.throws = false;
    EXPECT_EQ(runOnce(cycle), RTT::SendSuccess);  // the cycle keeps serving
    EXPECT_EQ(log, "AAB");
}

TEST_F(RtCycleTest, DebugLinesOnlyWhenDebuggingAndAMaximumGrows) {
    RtCycle cycle("RtCycle");
    Probe a(&cycle, 'A', &log);
    giveActivity(cycle, "RT_CYCLE");

    // Maxima set far above what a loaded machine adds to a quick run.
    a.busy = std::chrono::microseconds(20000);
    start_cycle = monotonicNanos() - 50000000;
    ASSERT_EQ(runOnce(cycle), RTT::SendSuccess);
    EXPECT_TRUE(ec_log.lines().empty());  // maxima stored, nothing logged
    EXPECT_GE(RtCycle::statistics().max.load(), 20000);
    EXPECT_GE(RtCycle::statistics().max_cycle.load(), 50000);

    GlobalValue::s_debug = true;
    a.busy = std::chrono::microseconds(0);
    start_cycle = monotonicNanos();
    ASSERT_EQ(runOnce(cycle), RTT::SendSuccess);
    EXPECT_TRUE(ec_log.lines().empty());  // neither maximum exceeded again

    a.busy = std::chrono::microseconds(40000);
    start_cycle = monotonicNanos() - 200000000;
    ASSERT_EQ(runOnce(cycle), RTT::SendSuccess);
    const auto& s = RtCycle::statistics();
    EXPECT_EQ(ec_log.lines(), (std::vector<std::string>{"info|max thread notify cycle:" + std::to_string(s.max_cycle),
                                                         "info|max run cycle time:" + std::to_string(s.max)}));
}

TEST_F(RtCycleTest, AverageIsLoggedOnEvery900000thRunOverBothCycles) {
    RtCycle fast("RtCycle"), slow("RtCycleSlow");
    giveActivity(fast, "RT_CYCLE");
    giveActivity(slow, "RT_SLOW");
    GlobalValue::s_debug = true;
    // Maxima far above anything these runs reach, so only the average logs.
    RtCycle::statistics().max = 1000000000;
    RtCycle::statistics().max_cycle = 1000000000;
    RtCycle::statistics().count = 899998;
    RtCycle::statistics().time_all = 900000LL * 7;

    // Fresh clock stamps: a stamp left by an earlier test (or none at all
    // when this test runs alone) would read as a huge latency.
    start_cycle = monotonicNanos();
    ASSERT_EQ(runOnce(fast), RTT::SendSuccess);  // run 899999
    EXPECT_TRUE(ec_log.lines().empty());
    start_cycle = monotonicNanos();
    ASSERT_EQ(runOnce(slow), RTT::SendSuccess);  // run 900000
    const std::int64_t total = RtCycle::statistics().time_all.load();
    EXPECT_EQ(ec_log.lines(), (std::vector<std::string>{"info|avg run time :" + std::to_string(total / 900000)}));
    EXPECT_EQ(total / 900000, 7);  // two runs of about 0 us barely move it
}

TEST_F(RtCycleTest, ARunAllocatesNothing) {
    RtCycle cycle("RtCycle");
    Probe a(&cycle, 'A', &log), b(&cycle, 'B', &log);
    log.reserve(512);  // the probes' own record
    GlobalValue::s_debug = true;  // no maximum grows after the first runs
    for (int i = 0; i < 3; ++i) {
        start_cycle = monotonicNanos();
        cycle.rtCycle();
    }
    RtCycle::statistics().max = 1000000000;
    RtCycle::statistics().max_cycle = 1000000000;
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 100; ++i) {
        start_cycle = monotonicNanos();  // as the unit clock stamps each trigger
        cycle.rtCycle();
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace rc::control
