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
    // Counted from the first step (a new thread may start late on a busy
    // machine) against the time the activity really ran (the sleep may
    // take longer there too).
    ASSERT_TRUE(waitFor([&] { return runner.steps.load() >= 1; }, std::chrono::seconds(10)));
    const auto begin = Clock::now();
    const int first = runner.steps.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(act.stop());
    const double ran = std::chrono::duration<double>(Clock::now() - begin).count();
    const int steps = runner.steps.load() - first;
    // 10 ms period over 300 ms: about 30 steps; loose bounds for busy CI.
    EXPECT_GE(steps, 15);
    EXPECT_LE(steps, static_cast<int>(ran / 0.01) + 5) << ran << " s";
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

// The period is ten minutes and the guard 30 s: the stop returns in time
// only when it wakes the wait, whatever the machine's load; a stop that
// waited for the next period fails on any machine.
TEST(ActivityTest, StopJoinsPromptlyEvenWithALongPeriod) {
    constexpr double kPeriodSeconds = 600.0;
    constexpr std::chrono::seconds kHangGuard{30};
    CountingRunner runner;
    RTT::Activity act(SCHED_OTHER, 0, kPeriodSeconds, &runner, "slow");
    ASSERT_TRUE(act.start());
    ASSERT_TRUE(waitFor([&] { return runner.steps.load() == 1; }, kHangGuard));
    const auto t0 = Clock::now();
    EXPECT_TRUE(act.stop());
    EXPECT_LT(Clock::now() - t0, kHangGuard);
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

// The masks a thread is pinned to: only those wholly inside the process's
// own CPUs; anything else is dropped, never narrowed.
TEST(ActivityTest, UsableCpuMaskDropsMasksOutsideTheProcess) {
    struct Case {
        const char* name;
        unsigned requested, process, usable;
    };
    const Case cases[] = {
        {"inside", 0x2u, 0xFu, 0x2u},
        {"all of the process", 0xFu, 0xFu, 0xFu},
        {"outside (taskset -c 0,1, mask of CPU 3)", 0x8u, 0x3u, 0u},
        {"partly outside", 0x6u, 0x2u, 0u},
        {"no mask", 0u, 0x3u, 0u},
        {"no affinity known", 0x2u, 0u, 0u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RTT::Activity::usableCpuMask(c.requested, c.process), c.usable) << c.name;
}

// Pinning follows the policy and the process's affinity: off, the mask is
// kept but the thread keeps every CPU of the process; on, the thread is
// pinned to the CPU its mask names (the process's first); a mask naming a
// CPU the process may not use is dropped even when pinning is on.
TEST(ActivityTest, PinningFollowsThePolicyAndTheProcessAffinity) {
    cpu_set_t process;
    CPU_ZERO(&process);
    ASSERT_EQ(0, sched_getaffinity(0, sizeof process, &process));
    int first = 0;
    while (first < 32 && !CPU_ISSET(first, &process)) ++first;
    if (first == 32) GTEST_SKIP() << "no CPU below 32 for this process";
    int outside = 0;
    while (outside < 32 && CPU_ISSET(outside, &process)) ++outside;
    EXPECT_EQ(RTT::Activity::processCpuMask() & (1u << first), 1u << first);
    EXPECT_FALSE(RTT::Activity::pinningAllowed()) << "a process that does not ask never pins";
    struct Case {
        const char* name;
        bool allowed;
        unsigned mask;
        bool pinned;
    };
    std::vector<Case> cases = {{"pinning off", false, 1u << first, false}, {"pinning on", true, 1u << first, true}};
    if (outside < 32) cases.push_back({"mask outside the process", true, 1u << outside, false});
    for (const Case& c : cases) {
        RTT::Activity::allowPinning(c.allowed);
        AffinityRunner runner(first);
        RTT::Activity act(SCHED_OTHER, 0, 0, c.mask, &runner, "pinned");
        ASSERT_TRUE(act.start()) << c.name;
        act.trigger();
        EXPECT_TRUE(waitFor([&] { return runner.cpus.load() > 0; }, std::chrono::seconds(2))) << c.name;
        EXPECT_TRUE(act.stop()) << c.name;
        EXPECT_EQ(act.getCpuAffinity(), c.mask) << c.name;
        EXPECT_TRUE(runner.onCpu.load()) << c.name;
        EXPECT_EQ(runner.cpus.load(), c.pinned ? 1 : CPU_COUNT(&process)) << c.name;
        EXPECT_EQ(act.affinityGranted(), c.pinned) << c.name;
    }
    RTT::Activity::allowPinning(false);
}

// The scheduling class a thread runs with, as its first step finds it.
struct PolicyRunner : RTT::base::RunnableInterface {
    std::atomic<int> policy{-1};
    void step() override {
        int p = 0;
        sched_param sp{};
        if (pthread_getschedparam(pthread_self(), &p, &sp) == 0) policy = p;
    }
};

// Real-time scheduling is asked for only when the policy allows it: off,
// a SCHED_RR activity is a plain thread (its request kept); on, the thread
// runs SCHED_RR exactly when the system granted it.
TEST(ActivityTest, RealtimeSchedulingFollowsThePolicy) {
    EXPECT_FALSE(RTT::Activity::realtimeAllowed()) << "a process that does not ask takes no real-time priority";
    for (const bool allowed : {false, true}) {
        RTT::Activity::allowRealtime(allowed);
        PolicyRunner runner;
        RTT::Activity act(SCHED_RR, 97, 0, &runner, "RT_SLOW");
        ASSERT_TRUE(act.start());
        act.trigger();
        EXPECT_TRUE(waitFor([&] { return runner.policy.load() >= 0; }, std::chrono::seconds(2)));
        EXPECT_TRUE(act.stop());
        EXPECT_EQ(act.getScheduler(), SCHED_RR);
        EXPECT_EQ(act.getPriority(), 97);
        if (!allowed) {
            EXPECT_FALSE(act.schedulingGranted());
            EXPECT_EQ(runner.policy.load(), SCHED_OTHER);
        } else {
            EXPECT_EQ(runner.policy.load() == SCHED_RR, act.schedulingGranted());
        }
    }
    RTT::Activity::allowRealtime(false);
}

}  // namespace
