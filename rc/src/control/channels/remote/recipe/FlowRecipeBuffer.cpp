#include "control/channels/remote/recipe/FlowRecipeBuffer.h"

#include <algorithm>
#include <cstring>

namespace rc::control {

namespace {

int clampFrameLen(int n) {
    return std::clamp(n, FlowRecipeBuffer::kMinFrameLen, FlowRecipeBuffer::kMaxFrameLen);
}

}  // namespace

FlowRecipeBuffer::FlowRecipeBuffer(int frameLength)
    : m_in(kQueueCells), m_out(kQueueCells), m_frame_len(clampFrameLen(frameLength)) {}

void FlowRecipeBuffer::push(const Recipe::OneBuffer& buf) {
    if (buf.len < 0 || buf.len > Recipe::OneBuffer::kCapacity) return;
    m_in.enqueue_with([&buf](Recipe::OneBuffer& cell) { cell = buf; });
}

void FlowRecipeBuffer::update() {
    while (m_in.dequeue_with([this](const Recipe::OneBuffer& f) {
        const int len = std::clamp(f.len, 0, Recipe::OneBuffer::kCapacity);
        if (m_count + len > kStreamCapacity) {
            // Keep the newest bytes: the stream ends with this frame.
            const int drop = m_count + len - kStreamCapacity;
            std::memmove(m_stream, m_stream + drop, static_cast<std::size_t>(m_count - drop));
            m_count -= drop;
        }
        std::memcpy(m_stream + m_count, f.data, static_cast<std::size_t>(len));
        m_count += len;
        m_stream[m_count] = 0;
    })) {
    }
}

bool FlowRecipeBuffer::get(Recipe::OneBuffer* buf) {
    if (!buf) return false;
    return m_out.dequeue_with([buf](const Recipe::OneBuffer& cell) { *buf = cell; });
}

int FlowRecipeBuffer::writeRawData(const std::uint8_t* bytes, int n) {
    if (n < 0 || (!bytes && n > 0)) return -1;
    const int frame = frameLen();
    // All or nothing: a write cut short by a full queue would hand the peer
    // part of a message while the caller is told that none of it went.
    // Writes never run side by side (the recipe's stream lock, or the
    // interface cycle alone in cyclic mode) and the I/O side only takes
    // frames, so the room seen here cannot shrink before the frames are in.
    const int cells = n / frame + 1;
    if (cells > kQueueCells - m_out.size()) return -1;
    int done = 0;
    // Whole frames, then the rest as one more frame, also when it is empty.
    for (;;) {
        const int len = std::min(frame, n - done);
        const bool last = len < frame;
        const bool queued = m_out.enqueue_with([&](Recipe::OneBuffer& cell) {
            cell.id = -1;
            cell.len = len;
            if (len > 0) std::memcpy(cell.data, bytes + done, static_cast<std::size_t>(len));
        });
        if (!queued) return -1;
        done += len;
        if (last) return 0;
    }
}

std::optional<std::vector<std::uint8_t>> FlowRecipeBuffer::readRawData(const int& n, int& got,
                                                                       const bool& partial) {
    if (n <= 0 || m_count == 0 || (m_count < n && !partial)) {
        got = 0;
        return std::nullopt;
    }
    const int take = std::min(n, m_count);
    std::vector<std::uint8_t> out(m_stream, m_stream + take);
    removeChar(take);
    got = take;
    return out;
}

void FlowRecipeBuffer::removeChar(const int& n) {
    if (n < 0 || n > m_count) return;
    const int old = m_count;
    m_count -= n;
    std::memmove(m_stream, m_stream + n, static_cast<std::size_t>(m_count));
    // Bytes past the held ones are kept zero, so zeroing up to the old end
    // zeroes the whole rest and leaves the terminator.
    std::memset(m_stream + m_count, 0, static_cast<std::size_t>(old - m_count + 1));
}

int FlowRecipeBuffer::setFrameLen(const int& n) {
    const int len = clampFrameLen(n);
    m_frame_len.store(len, std::memory_order_relaxed);
    return len;
}

}  // namespace rc::control
