#pragma once
// The frame buffer of a byte-stream recipe. It decouples the threads that
// move bytes on the wire from the threads that use them: the I/O side queues
// received frames and takes frames to send without blocking; the recipe later
// appends received frames to a 4096-byte stream and queues frames to send.
//
// Ownership and threading: owned by its FlowRecipe. push/get are lock-free
// (bounded rings allocated at construction) and may be called from any
// thread. The stream (update, readRawData, removeChar, getChar) is not
// guarded here: the owning recipe serialises it with its stream lock, or
// runs it from the interface cycle alone in cyclic mode. Nothing here
// allocates after construction except readRawData's result.
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "control/base/mpmc_bounded_queue.h"
#include "control/channels/remote/recipe/Recipe.h"

namespace rc::control {

class FlowRecipeBuffer {
public:
    static constexpr int kStreamCapacity = 4096;
    static constexpr int kQueueCells = 256;
    static constexpr int kMinFrameLen = 1;
    static constexpr int kMaxFrameLen = Recipe::OneBuffer::kCapacity;

    // frameLength: size of the frames raw writes are cut into, clamped to
    // 1 to 512.
    explicit FlowRecipeBuffer(int frameLength);
    FlowRecipeBuffer(const FlowRecipeBuffer&) = delete;
    FlowRecipeBuffer& operator=(const FlowRecipeBuffer&) = delete;

    // Queues a received frame; dropped when the in-queue is full. A frame
    // whose len lies outside 0 to 512 is dropped too.
    void push(const Recipe::OneBuffer& buf);
    // Appends every queued received frame to the stream; on overflow the
    // oldest bytes are dropped so that the stream ends with the newest frame.
    void update();
    // Takes the oldest frame to send: true, or false with *buf untouched.
    bool get(Recipe::OneBuffer* buf);
    // Queues n bytes as frames of the frame length, then one frame with the
    // remaining n mod L bytes (len 0 when L divides n). 0, or -1 with
    // nothing queued when the out-queue has no room for all of them (so
    // n >= 256 * L never fits), n < 0 or bytes is null with n > 0.
    int writeRawData(const std::uint8_t* bytes, int n);
    // Takes n bytes from the front of the stream. Nothing and got = 0 when
    // n <= 0, the stream is empty, or fewer than n are held and partial is
    // false; with partial true takes what is held (at most n).
    std::optional<std::vector<std::uint8_t>> readRawData(const int& n, int& got,
                                                         const bool& partial);
    // Drops n bytes from the front; nothing when n < 0 or n > count.
    void removeChar(const int& n);
    // The stream's first byte (held bytes are followed by a zero byte).
    std::uint8_t* getChar() { return m_stream; }
    const std::uint8_t* getChar() const { return m_stream; }
    // Frame length := n clamped to 1 to 512; returns the length now in use.
    int setFrameLen(const int& n);

    int count() const { return m_count; }
    int frameLen() const { return m_frame_len.load(std::memory_order_relaxed); }
    // Frames waiting to be sent / to be appended (estimates under concurrency).
    int outQueued() const { return m_out.size(); }
    int inQueued() const { return m_in.size(); }

private:
    std::uint8_t m_stream[kStreamCapacity + 1] = {};
    int m_count = 0;
    mpmc_bounded_queue<Recipe::OneBuffer> m_in;
    mpmc_bounded_queue<Recipe::OneBuffer> m_out;
    std::atomic<int> m_frame_len;
};

}  // namespace rc::control
