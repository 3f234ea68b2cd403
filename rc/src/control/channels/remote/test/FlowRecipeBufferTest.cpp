/*
 * Drives a byte buffer made of two fixed frame queues around one linear stream, and checks it
 * against bytes and counts worked out by hand. Incoming bytes go in with push and wait in the
 * in-queue until update moves them to the end of the stream, from whose front readRawData and
 * removeChar take them. Outgoing bytes go the other way: writeRawData cuts them into frames in the
 * out-queue and get hands those out in order. The helpers receive, held and drain wrap these
 * steps, so a test that pushes by itself has to call update before it looks at the stream.
 */
#include "control/channels/remote/recipe/FlowRecipeBuffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "RecipeTestSupport.h"

namespace rc::control {
namespace {

using recipetest::Bytes;
using recipetest::frameOf;

// Bytes 0, 1, 2, ... (mod 251, so no period of a power of two hides a shift).
Bytes pattern(int n, int start = 0) {
    Bytes b(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((start + i) % 251);
    return b;
}

// Pushes the bytes as received frames of at most 512 bytes and refills.
void receive(FlowRecipeBuffer& buf, const Bytes& b) {
    // 4050 bytes make seven frames of 512 and one of 466. The refill comes once, after the last
    // push, so the frames of one call must fit the in-queue together.
    for (std::size_t at = 0; at < b.size(); at += 512) {
        const std::size_t n = std::min<std::size_t>(512, b.size() - at);
        buf.push(frameOf(Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n))));
    }
    buf.update();
}

Bytes held(const FlowRecipeBuffer& buf) { return Bytes(buf.getChar(), buf.getChar() + buf.count()); }

std::vector<Recipe::OneBuffer> drain(FlowRecipeBuffer& buf) {
    std::vector<Recipe::OneBuffer> out;
    Recipe::OneBuffer f;
    while (buf.get(&f)) out.push_back(f);
    return out;
}

// A write of n bytes gives n / frameLen full frames and then one of n % frameLen bytes, which is
// sent even at length 0. So 130 bytes by 64 become 64, 64 and 2, while 256 by 256 become 256 and
// 0.
TEST(FlowRecipeBufferTest, RawWritesAreCutIntoFramesWithATrailingRemainder) {
    struct Case {
        const char* what;
        int frameLen;
        int n;
        std::vector<int> lens;
    };
    const Case cases[] = {
        {"300 bytes by 256", 256, 300, {256, 44}},
        {"256 bytes by 256 end with an empty frame", 256, 256, {256, 0}},
        {"130 bytes by 64", 64, 130, {64, 64, 2}},
        {"nothing gives one empty frame", 64, 0, {0}},
        {"512 bytes by 512", 512, 512, {512, 0}},
    };
    for (const Case& c : cases) {
        auto buf = std::make_unique<FlowRecipeBuffer>(c.frameLen);
        const Bytes data = pattern(c.n);
        EXPECT_EQ(buf->writeRawData(data.data(), c.n), 0) << c.what;
        const auto frames = drain(*buf);
        ASSERT_EQ(frames.size(), c.lens.size()) << c.what;
        int at = 0;
        for (std::size_t k = 0; k < frames.size(); ++k) {
            EXPECT_EQ(frames[k].id, -1) << c.what;
            ASSERT_EQ(frames[k].len, c.lens[k]) << c.what << " frame " << k;
            EXPECT_EQ(Bytes(frames[k].data, frames[k].data + frames[k].len),
                      Bytes(data.begin() + at, data.begin() + at + c.lens[k]))
                << c.what << " frame " << k;
            at += c.lens[k];
        }
        EXPECT_EQ(at, c.n) << c.what;
    }
}

// A write goes into the out-queue whole or not at all: the cells it needs
// are its whole frames and the trailing one.
TEST(FlowRecipeBufferTest, AWriteWithoutRoomForAllItsFramesQueuesNothing) {
    struct Case {
        const char* what;
        int queuedBefore;  // one-byte writes (two cells each) already queued
        int n;
        bool fits;
    };
    const Case cases[] = {
        {"255 bytes and the trailing frame fill the queue", 0, 255, true},
        {"256 bytes need one cell more than the queue has", 0, 256, false},
        {"300 bytes never fit", 0, 300, false},
        {"the last two free cells take one byte", 127, 1, true},
        {"two bytes need three cells where two are free", 127, 2, false},
    };
    const Bytes data = pattern(300);
    for (const Case& c : cases) {
        // With one byte per frame, n bytes take n + 1 cells. 127 earlier writes use 254 of the 256
        // cells, so a one-byte write fills the last two and a two-byte write is refused.
        auto buf = std::make_unique<FlowRecipeBuffer>(1);
        for (int k = 0; k < c.queuedBefore; ++k) ASSERT_EQ(buf->writeRawData(data.data(), 1), 0) << c.what;
        const int before = 2 * c.queuedBefore;
        EXPECT_EQ(buf->writeRawData(data.data(), c.n), c.fits ? 0 : -1) << c.what;
        const auto frames = drain(*buf);
        // A refused write must leave the frames queued earlier in place, so their number is
        // expected back even when nothing new was taken.
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(before + (c.fits ? c.n + 1 : 0))) << c.what;
        for (int k = 0; c.fits && k < c.n; ++k)
            EXPECT_EQ(frames[static_cast<std::size_t>(before + k)].data[0], data[static_cast<std::size_t>(k)])
                << c.what << " frame " << k;
    }
    // Room again after draining.
    auto buf = std::make_unique<FlowRecipeBuffer>(1);
    EXPECT_EQ(buf->writeRawData(data.data(), 300), -1);
    EXPECT_EQ(buf->writeRawData(data.data(), 1), 0);
}

TEST(FlowRecipeBufferTest, BadWriteArgumentsAreRefused) {
    auto buf = std::make_unique<FlowRecipeBuffer>(64);
    EXPECT_EQ(buf->writeRawData(nullptr, 4), -1);
    const Bytes data = pattern(4);
    EXPECT_EQ(buf->writeRawData(data.data(), -1), -1);
    EXPECT_TRUE(drain(*buf).empty());
}

// Lengths are pulled into 1 to 512 and setFrameLen returns the value in use; the constructor
// applies the same lower bound, as a length of 0 turns into 1.
TEST(FlowRecipeBufferTest, FrameLengthIsKeptWithinAQueueCell) {
    struct Case {
        const char* what;
        int set, used;
    };
    const Case cases[] = {{"in range", 100, 100}, {"zero", 0, 1}, {"negative", -5, 1}, {"too long", 600, 512}};
    auto buf = std::make_unique<FlowRecipeBuffer>(0);
    EXPECT_EQ(buf->frameLen(), 1);
    for (const Case& c : cases) {
        EXPECT_EQ(buf->setFrameLen(c.set), c.used) << c.what;
        EXPECT_EQ(buf->frameLen(), c.used) << c.what;
    }
}

TEST(FlowRecipeBufferTest, RefillKeepsOrderAndDropsOldestOnOverflow) {
    auto buf = std::make_unique<FlowRecipeBuffer>(256);
    const Bytes first = pattern(4050);
    receive(*buf, first);
    ASSERT_EQ(buf->count(), 4050);
    EXPECT_EQ(held(*buf), first);

    // 4050 + 100 bytes are 54 more than the stream's 4096, so the 54 oldest go and first[54]
    // becomes the front.
    const Bytes frame = pattern(100, 7);
    buf->push(frameOf(frame));
    buf->update();
    ASSERT_EQ(buf->count(), FlowRecipeBuffer::kStreamCapacity);
    // Independent: the last 4096 bytes of everything received.
    Bytes all = first;
    all.insert(all.end(), frame.begin(), frame.end());
    EXPECT_EQ(held(*buf), Bytes(all.end() - 4096, all.end()));
    EXPECT_EQ(held(*buf)[0], first[54]);
    // The storage has one byte beyond the capacity, which stays zero even when the stream is full.
    EXPECT_EQ(buf->getChar()[4096], 0);
}

TEST(FlowRecipeBufferTest, FullInQueueAndOversizedFramesAreDropped) {
    auto buf = std::make_unique<FlowRecipeBuffer>(256);
    Recipe::OneBuffer f = frameOf(Bytes{1});
    // One byte per frame makes the stream's count equal to the number of frames accepted.
    for (int k = 0; k < FlowRecipeBuffer::kQueueCells + 10; ++k) buf->push(f);
    Recipe::OneBuffer bad = frameOf(Bytes{2});
    bad.len = Recipe::OneBuffer::kCapacity + 1;
    buf->update();
    EXPECT_EQ(buf->count(), FlowRecipeBuffer::kQueueCells);
    // The in-queue has just been emptied, so these two frames can be turned away for their length
    // alone.
    buf->push(bad);
    bad.len = -1;
    buf->push(bad);
    buf->update();
    EXPECT_EQ(buf->count(), FlowRecipeBuffer::kQueueCells);
}

TEST(FlowRecipeBufferTest, RawReadsOfNBytes) {
    struct Case {
        const char* what;
        int held;
        int n;
        bool partial;
        bool present;
        int got;
        int left;
    };
    const Case cases[] = {
        {"too few, whole wanted", 4, 10, false, false, 0, 4},
        {"too few, partial taken", 4, 10, true, true, 4, 0},
        {"exactly n", 10, 10, false, true, 10, 0},
        {"fewer than held", 10, 3, false, true, 3, 7},
        {"n = 0", 4, 0, true, false, 0, 4},
        {"negative n", 4, -2, true, false, 0, 4},
        {"empty stream", 0, 5, true, false, 0, 0},
    };
    for (const Case& c : cases) {
        auto buf = std::make_unique<FlowRecipeBuffer>(256);
        const Bytes data = pattern(c.held, 1);
        receive(*buf, data);
        // A value no read can return shows that got is written on refusals too, where it becomes
        // 0.
        int got = -99;
        const auto out = buf->readRawData(c.n, got, c.partial);
        EXPECT_EQ(out.has_value(), c.present) << c.what;
        EXPECT_EQ(got, c.got) << c.what;
        if (out) {
            EXPECT_EQ(*out, Bytes(data.begin(), data.begin() + c.got)) << c.what;
        }
        EXPECT_EQ(held(*buf), Bytes(data.begin() + (c.held - c.left), data.end())) << c.what;
        EXPECT_EQ(buf->getChar()[buf->count()], 0) << c.what;
    }
}

// Asking for more than is held removes nothing, rather than emptying the stream.
TEST(FlowRecipeBufferTest, RemoveCharDropsFromTheFrontAndZeroesTheRest) {
    struct Case {
        const char* what;
        int n;
        int left;
    };
    const Case cases[] = {
        {"some", 3, 7}, {"all", 10, 0}, {"none", 0, 10}, {"more than held", 11, 10}, {"negative", -1, 10},
    };
    for (const Case& c : cases) {
        auto buf = std::make_unique<FlowRecipeBuffer>(256);
        const Bytes data = pattern(10, 1);
        receive(*buf, data);
        buf->removeChar(c.n);
        EXPECT_EQ(held(*buf), Bytes(data.end() - c.left, data.end())) << c.what;
        // The data is 1 to 10 with no zero in it, so a stale byte left behind the new end would
        // show. The loop includes the extra byte at index kStreamCapacity.
        for (int i = buf->count(); i <= FlowRecipeBuffer::kStreamCapacity; ++i)
            ASSERT_EQ(buf->getChar()[i], 0) << c.what << " byte " << i;
    }
}

TEST(FlowRecipeBufferTest, QueueAndRefillAllocateNothing) {
    auto buf = std::make_unique<FlowRecipeBuffer>(64);
    const Recipe::OneBuffer f = frameOf(pattern(100));
    const Bytes data = pattern(200);
    Recipe::OneBuffer out;
    brix::test::ThreadAllocScope scope;
    // A round adds 100 bytes and removes 50, so after about 80 rounds the stream is full and the
    // dropping of old bytes is measured as well.
    for (int k = 0; k < 100; ++k) {
        buf->push(f);
        buf->update();
        buf->removeChar(50);
        buf->writeRawData(data.data(), 200);
        while (buf->get(&out)) {
        }
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace rc::control
