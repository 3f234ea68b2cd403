/*
 * Tests the bounded queue first from one thread and then under contention. The single-threaded
 * cases fix the contract: capacity must be a power of two, a full ring refuses an element without
 * consuming it, and an empty one leaves the output argument alone. The parameterised cases repeat
 * this for several capacities, and the concurrent ones encode producer and index into each integer
 * so that loss, duplication and reordering can be told apart afterwards. Final counts are read
 * only after the threads are joined, since size and emptiness are moving targets while they run.
 */
#include "common/mpmc_bounded_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "AllocCounter.h"

using v::common::mpmc_bounded_queue;

namespace {

TEST(MpmcBoundedQueue, NewRingIsEmpty) {
    mpmc_bounded_queue<int> q(8);
    int out = 42;
    EXPECT_TRUE(q.is_empty());
    EXPECT_EQ(q.size(), 0);
    EXPECT_FALSE(q.dequeue(out));
    EXPECT_EQ(out, 42) << "a failed dequeue must leave its argument untouched";
}

TEST(MpmcBoundedQueue, RefusesCapacityThatIsNotAPowerOfTwo) {
    // Zero is refused along with the other values, while 1 in the next loop is accepted because it
    // is two to the power zero.
    for (std::uint64_t n : {0ull, 3ull, 6ull, 100ull, 1000ull})
        EXPECT_THROW(mpmc_bounded_queue<int>{n}, std::invalid_argument) << n;
    for (std::uint64_t n : {1ull, 2ull, 64ull, 1024ull})
        EXPECT_NO_THROW(mpmc_bounded_queue<int>{n}) << n;
}

class RingOfCapacity : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(RingOfCapacity, AcceptsExactlyCapacityThenRefusesWithoutTouchingTheElement) {
    const std::uint64_t n = GetParam();
    mpmc_bounded_queue<std::unique_ptr<int>> q(n);
    for (std::uint64_t i = 0; i < n; ++i)
        ASSERT_TRUE(q.enqueue(std::make_unique<int>(static_cast<int>(i))));
    EXPECT_EQ(q.size(), static_cast<int>(n));
    auto extra = std::make_unique<int>(-1);
    // std::move only casts, so the pointer is emptied only if enqueue really moves from it. A ring
    // that moved first and checked for space later would leave extra null here.
    EXPECT_FALSE(q.enqueue(std::move(extra)));
    ASSERT_NE(extra, nullptr) << "a refused element must stay with the caller";
    EXPECT_EQ(*extra, -1);
    EXPECT_EQ(q.size(), static_cast<int>(n));
    EXPECT_FALSE(q.is_empty());
}

TEST_P(RingOfCapacity, ReusesCellsLapAfterLapInOrder) {
    const std::uint64_t n = GetParam();
    mpmc_bounded_queue<int> q(n);
    // Both counters run on across laps instead of restarting. With n = 8 the second lap writes and
    // expects 8 to 15, so a stale value left in a cell by the first lap would not match.
    int next_in = 0, next_out = 0;
    for (int lap = 0; lap < 5; ++lap) {
        for (std::uint64_t i = 0; i < n; ++i) ASSERT_TRUE(q.enqueue(int(next_in++)));
        int extra = 0;
        ASSERT_FALSE(q.enqueue(std::move(extra)));
        for (std::uint64_t i = 0; i < n; ++i) {
            int v = -1;
            ASSERT_TRUE(q.dequeue(v));
            EXPECT_EQ(v, next_out++);
        }
        int v = -1;
        EXPECT_FALSE(q.dequeue(v));
        EXPECT_TRUE(q.is_empty());
        EXPECT_EQ(q.size(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Capacities, RingOfCapacity, ::testing::Values(1u, 2u, 8u, 64u));

TEST(MpmcBoundedQueue, CapacityOneAlternates) {
    mpmc_bounded_queue<int> q(1);
    int v = 0;
    EXPECT_TRUE(q.enqueue(1));
    EXPECT_FALSE(q.enqueue(2));
    EXPECT_TRUE(q.dequeue(v));
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(q.enqueue(3));
    EXPECT_TRUE(q.dequeue(v));
    EXPECT_EQ(v, 3);
}

TEST(MpmcBoundedQueue, DrainingUntilEmptyLeavesTheRingReusable) {
    mpmc_bounded_queue<int> q(16);
    // Eleven elements go in and out first, so the following fill of 16 starts partway through the
    // ring and has to cross its end.
    for (int i = 0; i < 11; ++i) ASSERT_TRUE(q.enqueue(int(i)));
    int scratch = 0;
    while (!q.is_empty()) ASSERT_TRUE(q.dequeue(scratch));
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(q.enqueue(int(100 + i)));
    int extra = 0;
    EXPECT_FALSE(q.enqueue(std::move(extra)));
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(q.dequeue(scratch));
        EXPECT_EQ(scratch, 100 + i);
    }
}

// Producers hammer a ring that nobody drains: exactly n of all their attempts
// may succeed. Then consumers drain it concurrently: every element comes out
// exactly once.
class ConcurrentRing : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(ConcurrentRing, FillNeverExceedsCapacity) {
    const std::uint64_t kCap = GetParam();
    constexpr int kProducers = 4;
    mpmc_bounded_queue<int> q(kCap);
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    // The 4 producers make 4000 attempts with distinct values from 0 to 3999, far more than the
    // largest tested capacity of 64, so the ring is certain to fill.
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < 1000; ++i)
                if (q.enqueue(p * 1000 + i)) accepted.fetch_add(1);
        });
    for (auto& t : threads) t.join();
    threads.clear();
    EXPECT_EQ(accepted.load(), static_cast<int>(kCap));
    EXPECT_EQ(q.size(), static_cast<int>(kCap));

    // Each consumer appends only to its own vector, so the results need no lock.
    std::vector<std::vector<int>> taken(kProducers);
    for (int c = 0; c < kProducers; ++c)
        threads.emplace_back([&, c] {
            // Stopping at the first failed dequeue is enough here because the producers have
            // already been joined and nothing can refill the ring.
            int v;
            while (q.dequeue(v)) taken[c].push_back(v);
        });
    for (auto& t : threads) t.join();
    std::set<int> all;
    std::size_t total = 0;
    for (auto& t : taken) {
        total += t.size();
        all.insert(t.begin(), t.end());
    }
    // The two sizes are checked together: a lost element lowers the total, while a repeated one
    // keeps the set smaller than the total.
    EXPECT_EQ(total, kCap);
    EXPECT_EQ(all.size(), kCap);
    EXPECT_TRUE(q.is_empty());
}

TEST_P(ConcurrentRing, ManyProducersAndConsumersDeliverEveryElementExactlyOnce) {
    constexpr int kProducers = 4, kConsumers = 4;
    // Tiny rings make every thread wait on the others: fewer elements suffice.
    const int kPerProducer = GetParam() < 8 ? 3000 : 20000;
    mpmc_bounded_queue<int> q(GetParam());
    // Value-initialised counters start at zero. Atomics cannot be moved, so the vector gets its
    // full size here, one slot for each value.
    std::vector<std::atomic<int>> seen(kProducers * kPerProducer);
    std::atomic<int> consumed{0};
    std::atomic<bool> order_ok{true};
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            // The index advances only after a successful enqueue, so a refused value is offered
            // again and the producer's order is kept.
            for (int i = 0; i < kPerProducer;) {
                if (q.enqueue(p * kPerProducer + i)) {
                    ++i;
                } else {
                    std::this_thread::yield();
                }
            }
        });
    for (int c = 0; c < kConsumers; ++c)
        threads.emplace_back([&] {
            // One consumer sees each producer's elements in the order produced.
            std::vector<int> last(kProducers, -1);
            int v;
            // Consumers stop on the shared count and not on an empty ring, which may only mean
            // that the producers are behind.
            while (consumed.load() < kProducers * kPerProducer) {
                if (!q.dequeue(v)) {
                    std::this_thread::yield();
                    continue;
                }
                seen[v].fetch_add(1);
                // With 3000 elements per producer, the value 6005 splits into producer 2 and index
                // 5.
                const int p = v / kPerProducer;
                // Starting last at -1 lets index 0 pass, and the comparison with equality also
                // catches a value delivered twice to this consumer.
                if (v % kPerProducer <= last[p]) order_ok = false;
                last[p] = v % kPerProducer;
                consumed.fetch_add(1);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(order_ok.load());
    int wrong = 0;
    for (auto& s : seen) wrong += s.load() != 1;
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(q.is_empty());
}

INSTANTIATE_TEST_SUITE_P(Capacities, ConcurrentRing, ::testing::Values(1u, 2u, 64u));

TEST(MpmcBoundedQueue, AllocatesNothingAfterConstruction) {
    struct Record {
        double values[32];
        char text[256];
    };
    mpmc_bounded_queue<Record> q(64);
    Record r{};
    // Counting starts after the ring is built, so storage taken by its constructor is not
    // included.
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 10000; ++i) {
        r.values[0] = i;
        ASSERT_TRUE(q.enqueue(Record(r)));
        // Every third pass keeps its element, so the ring grows by one per three passes. It first
        // holds 64 at i = 189 and is then drained, which covers full, empty and wrapped states
        // without an enqueue being refused.
        if (i % 3 != 0) {
            ASSERT_TRUE(q.dequeue(r));
        }
        if (q.size() == 64) {
            while (q.dequeue(r)) {
            }
        }
    }
    (void)q.is_empty();
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
