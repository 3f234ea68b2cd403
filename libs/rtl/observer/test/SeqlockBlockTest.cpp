#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "AllocCounter.h"
#include "rtl/observer/SeqlockBlock.h"

namespace {

using v::rtl::SeqlockBlock;

TEST(SeqlockBlockTest, VersionAndReadsAroundAWrite) {
    SeqlockBlock block(3);
    double out[3] = {9, 9, 9};
    std::uint64_t version = 99;
    ASSERT_TRUE(block.tryRead(out, &version));
    EXPECT_EQ(version, 0u);
    EXPECT_EQ(out[0], 0.0);

    block.beginWrite();
    block.set(0, 1.0);
    EXPECT_EQ(block.version() & 1u, 1u);
    EXPECT_FALSE(block.tryRead(out));  // a write is under way
    block.endWrite();

    ASSERT_TRUE(block.tryRead(out, &version));
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(out[0], 1.0);
    const double values[3] = {4, 5, 6};
    block.write(values);
    EXPECT_EQ(block.read(out), 4u);
    EXPECT_EQ(out[2], 6.0);
}

TEST(SeqlockBlockTest, ReaderNeverSeesATornBlock) {
    // The writer always stores one number in every cell; a reader that
    // accepts a copy must find all cells equal and versions not going back.
    constexpr std::size_t kCells = 64;
    SeqlockBlock block(kCells);
    std::atomic<bool> done{false};
    std::atomic<long> torn{0};
    std::atomic<long> accepted{0};
    std::thread reader([&] {
        double copy[kCells];
        std::uint64_t last = 0;
        while (!done.load()) {
            std::uint64_t version = 0;
            if (!block.tryRead(copy, &version)) continue;
            ++accepted;
            for (std::size_t i = 1; i < kCells; ++i)
                if (copy[i] != copy[0]) ++torn;
            if (version < last) ++torn;
            last = version;
        }
    });
    std::uint64_t writes = 0;
    // Keep writing until the reader has taken enough copies to matter. A
    // writer that never stops leaves a copy only the gap between two writes,
    // so the copies came one every few million writes (half a minute of two
    // cores under the sanitizers); every kBurst writes it waits for the
    // reader's next copy instead, and the reader's tries during each burst
    // still run across the writes.
    constexpr std::uint64_t kWrites = 200000;
    constexpr long kCopies = 1000;
    constexpr std::uint64_t kBurst = kWrites / kCopies;
    while (writes < kWrites || accepted.load() < kCopies) {
        ++writes;
        block.beginWrite();
        for (std::size_t i = 0; i < kCells; ++i) block.set(i, static_cast<double>(writes));
        block.endWrite();
        if (writes % kBurst == 0) {
            const long before = accepted.load();
            while (accepted.load() == before) std::this_thread::yield();
        }
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(block.version(), 2 * writes);
}

TEST(SeqlockBlockTest, ConcurrentWritersExcludeEachOther) {
    constexpr std::size_t kCells = 16;
    SeqlockBlock block(kCells);
    auto writer = [&block](double value) {
        for (int k = 0; k < 20000; ++k) {
            block.beginWrite();
            for (std::size_t i = 0; i < kCells; ++i) block.set(i, value);
            block.endWrite();
        }
    };
    std::thread a(writer, 1.0);
    std::thread b(writer, 2.0);
    a.join();
    b.join();
    double out[kCells];
    block.read(out);
    for (std::size_t i = 1; i < kCells; ++i) EXPECT_EQ(out[i], out[0]);
    EXPECT_EQ(block.version(), 80000u);
}

TEST(SeqlockBlockTest, ReadAndWriteAllocateNothing) {
    SeqlockBlock block(8);
    double buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    brix::test::ThreadAllocScope scope;
    block.write(buffer);
    block.read(buffer);
    (void)block.tryRead(buffer);
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
