// What a page connection's frames going out hold as its message manager
// counts them (their records beside their bytes), and which of them it
// drops when the connection is closed for them: only those the library
// still has queued, never those its socket is writing.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <numeric>
#include <queue>
#include <string>
#include <vector>

#include <websocketpp/message_buffer/message.hpp>

#include "control/channels/remote/web/PageMessages.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRIX_PAGE_MESSAGES_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BRIX_PAGE_MESSAGES_ASAN 1
#endif
#ifdef BRIX_PAGE_MESSAGES_ASAN
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

namespace rc::control::web {
namespace {

using Message = websocketpp::message_buffer::message<PageMessages>;
using Manager = PageMessages<Message>;

// The heap in use: the sanitizer's count of the bytes asked for, or the
// allocator's of the bytes its blocks take.
std::size_t heapInUse() {
#ifdef BRIX_PAGE_MESSAGES_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// A frame going out as the library makes one: a sizeless buffer from the
// manager, a header of a short frame, the payload.
Message::ptr frame(Manager& manager, std::size_t payloadBytes) {
    Message::ptr message = manager.get_message();
    message->set_header("\x81\x7e");
    message->set_payload(std::string(payloadBytes, 'r'));
    return message;
}

TEST(PageMessages, FramesGoingOutCountAtLeastWhatTheyHoldOnTheHeap) {
    constexpr std::size_t kFrames = 2000;
    for (const std::size_t payload : {std::size_t{0}, std::size_t{70}, std::size_t{2048}}) {
        SCOPED_TRACE(payload);
        const auto manager = websocketpp::lib::make_shared<Manager>();
        manager->sendingBytes();
        const std::size_t before = heapInUse();
        // Held as the library's queue holds them.
        std::queue<Message::ptr> queued;
        for (std::size_t i = 0; i < kFrames; ++i) queued.push(frame(*manager, payload));
        const std::size_t counted = manager->sendingBytes();
        const std::size_t held = heapInUse() - before;
        std::printf("[ figure   ] frames of %zu payload bytes: %zu bytes each on the heap, %zu counted\n", payload,
                    held / kFrames, counted / kFrames);
        // Replies of 70 bytes once counted their bytes alone, a quarter of
        // what they hold.
        EXPECT_GE(counted, held);
        EXPECT_LE(counted, 2 * held);
        while (!queued.empty()) queued.pop();
        EXPECT_EQ(manager->sendingBytes(), 0u);
    }
}

TEST(PageMessages, OnlyTheFramesStillQueuedAreDroppedAndOnlyWhenTheLibrarysCountAddsUp) {
    struct Case {
        const char* what;
        std::vector<std::size_t> written;  // written already: gone before the drop
        std::vector<std::size_t> writing;  // handed to the socket
        std::vector<std::size_t> queued;
        long countOffset;                  // the library's count, beside the queued payloads
        std::size_t dropped;               // the newest frames dropped
    };
    const std::vector<Case> cases = {
        {"a queue behind a frame being written", {}, {2048}, {2048, 2048, 70}, 0, 3},
        {"nothing queued", {}, {2048, 70}, {}, 0, 0},
        {"nothing being written", {}, {}, {70, 70}, 0, 2},
        {"frames written already before them", {500, 500}, {2048}, {100}, 0, 1},
        // A pong without payload ends the frames being written: untouched.
        {"a pong last of those being written", {}, {2048, 0}, {70, 70}, 0, 2},
        // A pong first in the queue cannot be told from one being written:
        // it stays (a frame's record and header).
        {"a pong first in the queue", {}, {2048}, {0, 70}, 0, 1},
        {"a count the frames do not add up to", {}, {2048}, {70}, 1, 0},
        {"a count larger than every frame", {}, {2048}, {70}, 5000, 0},
        {"a count smaller than the queue", {}, {2048}, {70, 70}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto manager = websocketpp::lib::make_shared<Manager>();
        {
            std::vector<Message::ptr> written;
            for (const std::size_t bytes : c.written) written.push_back(frame(*manager, bytes));
            manager->sendingBytes();
        }
        std::vector<Message::ptr> frames;
        for (const std::size_t bytes : c.writing) frames.push_back(frame(*manager, bytes));
        for (const std::size_t bytes : c.queued) frames.push_back(frame(*manager, bytes));
        std::vector<std::string> payloads;
        std::size_t freedIfDropped = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            payloads.push_back(frames[i]->get_payload());
            if (i >= frames.size() - c.dropped)
                freedIfDropped += frames[i]->get_header().size() + frames[i]->get_raw_payload().capacity();
        }
        const std::size_t queuedPayload = std::accumulate(c.queued.begin(), c.queued.end(), std::size_t{0});
        const std::size_t before = manager->sendingBytes();

        const std::size_t freed =
            manager->dropQueued(static_cast<std::size_t>(static_cast<long>(queuedPayload) + c.countOffset));

        EXPECT_EQ(freed, freedIfDropped);
        EXPECT_EQ(manager->sendingBytes(), before - freed);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            if (i >= frames.size() - c.dropped) {
                EXPECT_TRUE(frames[i]->get_header().empty());
                EXPECT_EQ(frames[i]->get_raw_payload().capacity(), std::string().capacity());
            } else {
                EXPECT_EQ(frames[i]->get_header(), "\x81\x7e");
                EXPECT_EQ(frames[i]->get_payload(), payloads[i]);
            }
        }
        // The records of those dropped stay counted until the library lets
        // them go.
        frames.clear();
        EXPECT_EQ(manager->sendingBytes(), 0u);
    }
}

}  // namespace
}  // namespace rc::control::web
