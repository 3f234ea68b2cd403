#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "rtt/Activity.h"

namespace {

using Clock = std::chrono::steady_clock;

struct CountingRunner : RTT::base::RunnableInterface {
    std::atomic<int> steps{0};
    std::atomic<bool> initialized{false};
    std::atomic<bool> finalized{false};
    std::atomic<bool> on_caller{false};
    std::thread::id caller = std::this_thread::get_id();
    char thread_name[16] = {};
    bool initialize() override {
        initialized = true;
        pthread_getname_np(pthread_self(), thread_name, sizeof thread_name);
        return true;
    }
    void step() override {
        if (std::this_thread::get_id() == caller) on_caller = true;
        ++steps;
    }
    void finalize() override { finalized = true; }
};

template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

TEST(ActivityTest, PeriodicStepsFollowThePeriod) {
    CountingRunner runner;
    RTT::Activity act(SCHED_OTHER, 0, 0.01, &runner, "periodic");
    ASSERT_TRUE(act.isPeriodic());
    ASSERT_TRUE(act.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(act.stop());
    // 10 ms period over 300 ms: about 30 steps; loose bounds for busy CI.
    EXPECT_GE(runner.steps.load(), 15);
    EXPECT_LE(runner.steps.load(), 35);
    EXPECT_TRUE(runner.initialized);
    EXPECT_TRUE(runner.finalized);
    EXPECT_FALSE(runner.on_caller);
    EXPECT_STREQ(runner.thread_name, "periodic");
}

TEST(ActivityTest, TriggeredActivityStepsOnItsOwnThreadOnlyWhenTriggered) {
    CountingRunner runner;
    RTT::Activity act(SCHED_OTHER, 0, 0, &runner, "triggered");
    ASSERT_FALSE(act.isPeriodic());
    ASSERT_TRUE(act.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(runner.steps.load(), 0);
    for (int i = 0; i < 5; ++i) {
        const int before = runner.steps.load();
        ASSERT_TRUE(act.trigger());
        ASSERT_TRUE(waitFor([&] { return runner.steps.load() > before; }, std::chrono::seconds(2)));
    }
    EXPECT_EQ(runner.steps.load(), 5);
    EXPECT_FALSE(runner.on_caller);
    EXPECT_TRUE(act.stop());
    EXPECT_FALSE(act.trigger());  // no thread any more
}

TEST(ActivityTest, StopJoinsPromptlyEvenWithALongPeriod) {
    CountingRunner runner;
    RTT::Activity act(SCHED_OTHER, 0, 5.0, &runner, "slow");
    ASSERT_TRUE(act.start());
    ASSERT_TRUE(waitFor([&] { return runner.steps.load() == 1; }, std::chrono::seconds(2)));
    const auto t0 = Clock::now();
    EXPECT_TRUE(act.stop());
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
    EXPECT_FALSE(act.stop());  // second stop is harmless
    EXPECT_TRUE(act.start());  // and the activity can run again
}

TEST(ActivityTest, DestructionOfAnActiveActivityEndsItsThread) {
    CountingRunner runner;
    {
        RTT::Activity act(SCHED_OTHER, 0, 0, &runner, "scoped");
        ASSERT_TRUE(act.start());
        act.trigger();
    }
    EXPECT_TRUE(runner.finalized);
}

// Real-time scheduling and pinning to a CPU that may not exist (or may not
// be permitted) must still give a working thread.
TEST(ActivityTest, RealTimeRequestFallsBackToAPlainThread) {
    CountingRunner runner;
    RTT::Activity act(SCHED_RR, 98, 0, 0x80000000u, &runner, "RT_CYCLE");
    ASSERT_TRUE(act.start());
    act.trigger();
    EXPECT_TRUE(waitFor([&] { return runner.steps.load() == 1; }, std::chrono::seconds(2)));
    EXPECT_FALSE(act.affinityGranted());  // CPU 31 is not there on a test machine
    EXPECT_TRUE(act.stop());
    EXPECT_EQ(act.getScheduler(), SCHED_RR);
    EXPECT_EQ(act.getPriority(), 98);
    EXPECT_EQ(act.getCpuAffinity(), 0x80000000u);
    EXPECT_EQ(act.getName(), "RT_CYCLE");
}

// The CPUs a thread may run on, as its first step finds them.
struct AffinityRunner : RTT::base::RunnableInterface {
    explicit AffinityRunner(int cpu) : cpu(cpu) {}
    const int cpu;
    std::atomic<int> cpus{-1};
    std::atomic<bool> onCpu{false};
    void step() override {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) != 0) return;
        onCpu = CPU_ISSET(cpu, &set);
        cpus = CPU_COUNT(&set);
    }
};

// With pinning turned off the mask is kept but the thread keeps every CPU
// of the process; turned on again, the next thread is pinned to the CPU
// its mask names (the process's first).
TEST(ActivityTest, PinningTurnedOffLeavesTheThreadOnEveryCpu) {
    cpu_set_t process;
    CPU_ZERO(&process);
    ASSERT_EQ(0, sched_getaffinity(0, sizeof process, &process));
    int first = 0;
    while (first < 32 && !CPU_ISSET(first, &process)) ++first;
    if (first == 32) GTEST_SKIP() << "no CPU below 32 for this process";
    const unsigned mask = 1u << first;
    struct Case {
        const char* name;
        bool allowed;
        bool pinned;
    };
    const Case cases[] = {{"pinning off", false, false}, {"pinning on", true, true}};
    for (const Case& c : cases) {
        RTT::Activity::allowCpuPinning(c.allowed);
        AffinityRunner runner(first);
        RTT::Activity act(SCHED_OTHER, 0, 0, mask, &runner, "pinned");
        ASSERT_TRUE(act.start()) << c.name;
        act.trigger();
        EXPECT_TRUE(waitFor([&] { return runner.cpus.load() > 0; }, std::chrono::seconds(2))) << c.name;
        EXPECT_TRUE(act.stop()) << c.name;
        EXPECT_EQ(act.getCpuAffinity(), mask) << c.name;
        EXPECT_TRUE(runner.onCpu.load()) << c.name;
        EXPECT_EQ(runner.cpus.load(), c.pinned ? 1 : CPU_COUNT(&process)) << c.name;
        EXPECT_EQ(act.affinityGranted(), c.pinned) << c.name;
    }
    RTT::Activity::allowCpuPinning(true);
}

}  // namespace
