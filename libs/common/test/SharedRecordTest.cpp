#include "common/SharedRecord.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"

namespace {

// Every field says the same number: a reader that saw two records at once
// would find them apart.
struct Frames {
    long count = 0;
    std::array<long, 12> copies{};
    std::string name;

    bool whole() const {
        for (long c : copies)
            if (c != count) return false;
        return name == "frame " + std::to_string(count);
    }
};

constexpr std::size_t kRoom = 32;
using Records = v::common::SharedRecord<Frames, 6>;

void reserveName(Frames& f) { f.name.reserve(kRoom); }

void bump(Frames& f) {
    ++f.count;
    f.copies.fill(f.count);
    f.name = "frame " + std::to_string(f.count);
}

TEST(SharedRecordTest, NothingIsReadBeforeTheFirstPublication) {
    Records records(&reserveName);
    EXPECT_FALSE(records);
    EXPECT_FALSE(records.read());
    EXPECT_EQ(records.read().get(), nullptr);
    Frames first;
    first.name = "frame 0";
    ASSERT_TRUE(records.publish(first));
    ASSERT_TRUE(records);
    EXPECT_TRUE(records->whole());
}

// A pinned record stays as it was while newer ones are published; with every
// slot but the current one pinned, an update fails and changes nothing.
TEST(SharedRecordTest, APinnedRecordStaysAndAFullTableRefusesAnUpdate) {
    Records records(&reserveName);
    ASSERT_TRUE(records.update([](Frames& f) { f.name = "frame 0"; }));
    const Records::Reader first = records.read();
    ASSERT_TRUE(records.update(bump));
    EXPECT_EQ(first->count, 0);
    EXPECT_EQ(records->count, 1);

    // Six slots: `first` pins one; five more pins, the last of them on the
    // current record, leave no slot a writer may take.
    std::vector<Records::Reader> pins;
    for (int k = 0; k < 5; ++k) {
        ASSERT_TRUE(records.update(bump)) << k;
        pins.push_back(records.read());
    }
    EXPECT_EQ(records->count, 6);
    EXPECT_FALSE(records.update(bump));
    EXPECT_EQ(records->count, 6);
    pins.front().release();
    EXPECT_TRUE(records.update(bump));
    EXPECT_EQ(records->count, 7);
    EXPECT_TRUE(records->whole());
}

// Writers on several threads each add one to the count many times while
// readers read: no edit is lost, no reader sees a mix of two records, and
// once every slot has held a name of the longest length, neither side
// allocates.
TEST(SharedRecordTest, ConcurrentWritersLoseNoEditAndReadersSeeWholeRecords) {
    constexpr int kWriters = 3, kReaders = 3, kEdits = 3000;
    Records records(&reserveName);
    ASSERT_TRUE(records.update([](Frames& f) { f.name = "frame 0"; }));
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::atomic<std::size_t> allocations{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&] {
            const brix::test::ThreadAllocScope scope;
            for (int i = 0; i < kEdits; ++i) {
                while (!records.update(bump)) std::this_thread::yield();  // every slot busy: try again
            }
            allocations += scope.count();
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            const brix::test::ThreadAllocScope scope;
            long last = 0;
            while (writing.load()) {
                const Records::Reader now = records.read();
                if (!now->whole() || now->count < last) ++torn;
                last = now->count;
            }
            allocations += scope.count();
        });
    }
    for (int w = 0; w < kWriters; ++w) threads[static_cast<std::size_t>(w)].join();
    writing = false;
    for (std::size_t t = kWriters; t < threads.size(); ++t) threads[t].join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(records->count, static_cast<long>(kWriters) * kEdits);
    EXPECT_TRUE(records->whole());
    // "frame " and five digits fit the reserved room; std::to_string's own
    // temporaries stay in the short-string buffer.
    EXPECT_EQ(allocations.load(), 0u);
}

}  // namespace
