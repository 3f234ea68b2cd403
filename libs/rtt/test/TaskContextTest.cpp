/*
 * Exercises a TaskContext through its life cycle, its activity thread, its operations and its
 * peers. Probe is the common component: its hooks and operations leave their traces in atomic
 * counters that the test thread reads while the component's thread runs. Calls go out through an
 * OperationCaller, and the SendHandle it returns is polled or waited on for the result. Where a
 * result depends on another thread, the tests poll with waitFor or collect the handle, and use
 * short fixed sleeps to show that nothing more happens.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "AllocCounter.h"
#include "rtt/TaskContext.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace std::chrono_literals;

// Polls about once a millisecond until pred holds or the limit is over, on the steady clock so
// that a change of wall time does not matter. The last call after the loop catches a condition
// that came true during the final sleep.
template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = 2000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

// Offers an operation called like the component, in a service of that same name, so
// Probe("RtCycle") is reached as service RtCycle, operation RtCycle. The Svc service holds one
// operation for the caller's thread and one that throws on the component's own thread.
class Probe : public RTT::TaskContext {
public:
    explicit Probe(const std::string& name, bool configure_ok = true)
        : RTT::TaskContext(name), configure_ok_(configure_ok) {
        provides(name)->addOperation(name, &Probe::cycle, this, RTT::OwnThread).doc("one cycle");
        provides("Svc")->addOperation("twice", &Probe::twice, this, RTT::ClientThread);
        provides("Svc")->addOperation("fail", &Probe::fail, this, RTT::OwnThread);
    }
    // The component's thread has to end here, while the counters and the hook overrides still
    // exist; by the time the base destructor runs they are gone.
    ~Probe() override { stopActivity(); }

    std::atomic<int> updates{0};
    std::atomic<int> cycles{0};
    std::atomic<int> stops{0};
    std::atomic<std::thread::id> cycle_thread{};
    std::atomic<int> cycle_sleep_ms{0};

    void cycle() {
        cycle_thread = std::this_thread::get_id();
        if (cycle_sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(cycle_sleep_ms));
        // Counted after the sleep, so cycles tells finished runs, not started ones.
        ++cycles;
    }
    int twice(int x) { return 2 * x; }
    void fail() { throw std::runtime_error("failed run"); }

protected:
    bool configureHook() override { return configure_ok_; }
    void updateHook() override { ++updates; }
    void stopHook() override { ++stops; }

private:
    bool configure_ok_;
};

TEST(TaskContextTest, LifeCycleFollowsTheHooks) {
    Probe ok("ok");
    EXPECT_TRUE(ok.isConfigured());  // built Stopped
    EXPECT_TRUE(ok.configure());
    EXPECT_TRUE(ok.start());
    EXPECT_TRUE(ok.isRunning());
    EXPECT_FALSE(ok.configure());  // not while running
    EXPECT_TRUE(ok.stop());
    EXPECT_EQ(ok.stops.load(), 1);
    // A second stop is refused because the component no longer runs; stopHook ran once for the
    // first.
    EXPECT_FALSE(ok.stop());

    Probe bad("bad", false);
    EXPECT_FALSE(bad.configure());
    EXPECT_EQ(bad.getTaskState(), RTT::TaskContext::PreOperational);
    EXPECT_FALSE(bad.start());  // a failed configuration refuses to start
}

TEST(TaskContextTest, PeriodicComponentUpdatesOnlyWhileRunning) {
    Probe p("periodic");
    // A period of 2 ms, so the 20 ms sleeps below span about ten periods in which a wrongly
    // running component would show updates.
    ASSERT_TRUE(p.setActivity(new RTT::Activity(SCHED_OTHER, 0, 0.002, nullptr, "Activity")));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(p.updates.load(), 0);
    ASSERT_TRUE(p.start());
    EXPECT_TRUE(waitFor([&] { return p.updates.load() >= 5; }));
    ASSERT_TRUE(p.stop());
    // Read after stop() has returned, when no update may still be under way; otherwise a late one
    // would make the comparison fail.
    const int after_stop = p.updates.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(p.updates.load(), after_stop);
}

class SlowUpdate : public RTT::TaskContext {
public:
    SlowUpdate() : RTT::TaskContext("slow") {}
    // Same duty as in Probe: the thread must be gone before the members that updateHook writes.
    ~SlowUpdate() override { stopActivity(); }
    std::atomic<bool> inside{false};
    std::atomic<int> finished{0};

protected:
    void updateHook() override {
        inside = true;
        std::this_thread::sleep_for(50ms);
        inside = false;
        ++finished;
    }
};

// stop() returns only after a running updateHook has ended, and a triggered
// component updates once per trigger while running.
TEST(TaskContextTest, StopWaitsForTheRunningUpdate) {
    SlowUpdate c;
    ASSERT_TRUE(c.setActivity(new RTT::Activity(SCHED_OTHER, 0, 0, nullptr, "Activity")));
    ASSERT_TRUE(c.start());  // one update on start
    // Makes sure that stop() is called in the middle of the 50 ms update; without this wait the
    // stop could come before the update began.
    ASSERT_TRUE(waitFor([&] { return c.inside.load(); }));
    ASSERT_TRUE(c.stop());
    EXPECT_FALSE(c.inside.load());
    EXPECT_EQ(c.finished.load(), 1);
    EXPECT_TRUE(c.trigger());  // served, but no update while stopped
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(c.finished.load(), 1);
}

TEST(TaskContextTest, OwnThreadOperationRunsOnTheComponentThreadWithoutBeingStarted) {
    Probe cycle("RtCycle");
    Probe clock("unit_clock");
    ASSERT_TRUE(cycle.setActivity(new RTT::Activity(SCHED_RR, 98, 0, 0x8, nullptr, "RT_CYCLE")));
    ASSERT_TRUE(RTT::connectPeers(&cycle, &clock));
    ASSERT_EQ(clock.getPeer("RtCycle"), &cycle);
    ASSERT_EQ(cycle.getPeer("unit_clock"), &clock);

    RTT::OperationCaller<void()> trigger("RtCycle");
    // The caller is bound by name: its own name, RtCycle, is looked up in the service given to
    // connectTo. It must be registered before that call.
    clock.requiredService("RtCycle")->addOperationCaller(trigger);
    ASSERT_TRUE(clock.requiredService("RtCycle")->connectTo(
        clock.getPeer("RtCycle")->provides()->getService("RtCycle")));
    ASSERT_TRUE(trigger.ready());

    RTT::SendHandle<void()> h = trigger.send();
    // Success is seen by polling only, so the test thread never blocks in the handle. Once it is
    // reported, the run's effects on cycles and cycle_thread are visible here.
    EXPECT_TRUE(waitFor([&] { return h.collectIfDone() == RTT::SendSuccess; }));
    EXPECT_EQ(cycle.cycles.load(), 1);
    EXPECT_NE(cycle.cycle_thread.load(), std::this_thread::get_id());
    EXPECT_EQ(cycle.updates.load(), 0);  // never started: no updateHook
}

TEST(TaskContextTest, SendHandleReportsPendingFailedAndQueuedRuns) {
    Probe cycle("RtCycle");
    ASSERT_TRUE(cycle.setActivity(new RTT::Activity(SCHED_OTHER, 0, 0, nullptr, "RT_CYCLE")));
    RTT::OperationCaller<void()> run("RtCycle");
    run = cycle.provides("RtCycle")->getOperation("RtCycle");

    // Keeps the first run busy for 50 ms, so that the check right after the two sends finds it
    // unfinished.
    cycle.cycle_sleep_ms = 50;
    RTT::SendHandle<void()> first = run.send();
    RTT::SendHandle<void()> second = run.send();  // queued behind the first
    EXPECT_EQ(first.collectIfDone(), RTT::SendNotReady);
    // Unlike collectIfDone(), this waits for the run to end. The second handle needs the first run
    // to finish before its own starts.
    EXPECT_EQ(first.collect(), RTT::SendSuccess);
    EXPECT_EQ(second.collect(), RTT::SendSuccess);
    EXPECT_EQ(cycle.cycles.load(), 2);

    RTT::OperationCaller<void()> fail("fail");
    fail = cycle.provides("Svc")->getOperation("fail");
    // The exception thrown on the component's thread must not end that thread or reach the caller;
    // it shows up as SendFailure.
    EXPECT_EQ(fail.send().collect(), RTT::SendFailure);

    RTT::OperationCaller<void()> unbound("none");
    EXPECT_FALSE(unbound.ready());
    EXPECT_EQ(unbound.send().collectIfDone(), RTT::SendFailure);
    unbound.call();  // harmless
}

TEST(TaskContextTest, SendingManyCallsNeverBlocksAndRecyclesRecords) {
    Probe cycle("RtCycle");
    ASSERT_TRUE(cycle.setActivity(new RTT::Activity(SCHED_OTHER, 0, 0, nullptr, "RT_CYCLE")));
    RTT::OperationCaller<void()> run("RtCycle");
    run = cycle.provides("RtCycle")->getOperation("RtCycle");
    RTT::SendHandle<void()> h;
    for (int i = 0; i < 200; ++i) {
        h = run.send();  // dropping the previous handle frees its record
        // Each run is collected before the next send, so one call at a time is under way and 200
        // sends do not need 200 records at once.
        ASSERT_EQ(h.collect(), RTT::SendSuccess) << i;
    }
    EXPECT_EQ(cycle.cycles.load(), 200);

    // The clock's side of a trigger: send and poll, no allocation.
    h = RTT::SendHandle<void()>();
    // Counting starts after 200 calls have gone through and the handle is empty, so it covers just
    // repeated sending, polling and dropping of handles.
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 50; ++i) {
        h = run.send();
        while (h.collectIfDone() == RTT::SendNotReady) std::this_thread::yield();
    }
    EXPECT_EQ(scope.count(), 0u);
}

TEST(TaskContextTest, ClientThreadOperationAndServiceBindingByName) {
    Probe provider("controller");
    Probe user("unit_clock");
    RTT::OperationCaller<int(int)> twice("twice");
    RTT::OperationCaller<void()> missing("rt4ms_write");
    auto* req = user.requiredService("Svc");
    req->addOperationCaller(twice);
    EXPECT_TRUE(req->connectTo(provider.provides()->getService("Svc")));
    // The provider was given no activity: a ClientThread operation runs in the calling thread, so
    // it returns 42 directly.
    EXPECT_EQ(twice(21), 42);

    req->addOperationCaller(missing);
    // One caller without a matching operation makes the whole connect report false, even though
    // twice is found.
    EXPECT_FALSE(req->connectTo(provider.provides()->getService("Svc")));
    EXPECT_FALSE(req->connectTo(provider.provides()->getService("NoSuchService")));
}

// Peers refer to each other without owning, so a component that is destroyed has to take itself
// out of its peer's list.
TEST(TaskContextTest, DestroyedPeerIsForgotten) {
    Probe a("a");
    {
        Probe b("b");
        RTT::connectPeers(&a, &b);
        EXPECT_TRUE(a.hasPeer("b"));
    }
    EXPECT_FALSE(a.hasPeer("b"));
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
