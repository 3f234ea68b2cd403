#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "rtt/Clock.h"
#include "rtt/WakeSignal.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using RTT::os::Clock;
using RTT::os::kNanosPerMilli;
using RTT::os::Nanos;
using RTT::os::WakeSignal;

constexpr Nanos kMs = kNanosPerMilli;
// Long enough that reaching it in a test means a lost wake-up.
constexpr Nanos kLostWake = 20000 * kMs;

class WakeSignalTest : public ::testing::Test {
protected:
    void TearDown() override {
        Clock::detach();
        Clock::useReal();
    }
};

// Posts made before the wait are kept, and any number of them wake once:
// the wait after that one sleeps until its deadline.
TEST_F(WakeSignalTest, PostsBeforeTheWaitWakeItOnce) {
    struct Case {
        const char* name;
        int posts;
        bool expectPosted;
    };
    const Case cases[] = {{"none", 0, false}, {"one", 1, true}, {"many", 50, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WakeSignal signal;
        for (int i = 0; i < c.posts; ++i) signal.post();
        EXPECT_EQ(signal.waitFor(5 * kMs), c.expectPosted);
        EXPECT_FALSE(signal.waitFor(5 * kMs));
    }
}

// A post from another thread ends a wait long before its deadline.
TEST_F(WakeSignalTest, PostDuringTheWaitEndsIt) {
    WakeSignal signal;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        signal.post();
    });
    EXPECT_TRUE(signal.waitFor(kLostWake));
    poster.join();
}

// Driven simulated time: the deadline is reached by advance() alone, not by
// wall time passing.
TEST_F(WakeSignalTest, DeadlineIsOnTheSimulatedClock) {
    Clock::useSimulated(0.0);
    Clock::attach();
    WakeSignal signal;
    const Nanos deadline = Clock::now() + 10 * kMs;
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = signal.waitUntil(deadline) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(result.load(), -1);  // wall time passed, simulated time did not
    for (int i = 0; i < 10; ++i) Clock::advance(kMs);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
}

// The consumer's pattern under a producer that posts after every item: no
// item is left waiting for a deadline (a lost wake-up would show as a wait
// that timed out while work was queued).
TEST_F(WakeSignalTest, NoWakeIsLostBetweenProducerAndConsumer) {
    constexpr int kItems = 20000;
    WakeSignal signal;
    std::atomic<int> produced{0};
    int consumed = 0;
    int timeouts = 0;
    std::thread producer([&] {
        for (int i = 0; i < kItems; ++i) {
            produced.fetch_add(1, std::memory_order_release);
            signal.post();
            if (i % 64 == 0) std::this_thread::yield();
        }
    });
    while (consumed < kItems) {
        while (consumed < produced.load(std::memory_order_acquire)) ++consumed;
        if (consumed == kItems) break;
        if (!signal.waitFor(kLostWake)) ++timeouts;
    }
    producer.join();
    EXPECT_EQ(consumed, kItems);
    EXPECT_EQ(timeouts, 0);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
