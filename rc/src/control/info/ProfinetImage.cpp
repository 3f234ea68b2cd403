/*
 * Keeps one block of bytes shared between threads and cut into slot areas by a table. Slot reads
 * and writes look up the area, clamp the length to it and copy under the mutex. The helpers at the
 * end convert numbers to and from big-endian bytes and take no lock.
 */
#include "control/info/ProfinetImage.h"

#include <algorithm>
#include <cstring>

namespace rc::control {

ProfinetImage ProfinetImage::s_profinet_data;

const ProfinetSlotArea* ProfinetImage::area(int slot) {
    for (const ProfinetSlotArea& a : kAreas)
        if (a.slot == slot) return &a;
    return nullptr;
}

// Returns the bytes copied, 0 for an unknown slot; beyond that count `out` keeps its old content.
std::size_t ProfinetImage::readSlot(int slot, std::uint8_t* out, std::size_t n) const {
    const ProfinetSlotArea* a = area(slot);
    if (a == nullptr) return 0;
    const std::size_t count = std::min(n, a->size);
    std::lock_guard<std::mutex> lock(mutex_);
    std::memcpy(out, bytes_.data() + a->offset, count);
    return count;
}

// A short write leaves the rest of the slot as it was. The lock spans one call, so a reader can
// run between two writes.
std::size_t ProfinetImage::writeSlot(int slot, const std::uint8_t* in, std::size_t n) {
    const ProfinetSlotArea* a = area(slot);
    if (a == nullptr) return 0;
    const std::size_t count = std::min(n, a->size);
    std::lock_guard<std::mutex> lock(mutex_);
    std::memcpy(bytes_.data() + a->offset, in, count);
    return count;
}

void ProfinetImage::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.fill(0);
}

// One lock covers the whole copy, so the slots belong to the same moment, unlike successive
// readSlot calls.
std::array<std::uint8_t, ProfinetImage::kSize> ProfinetImage::bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

namespace profinet_be {

void putU16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 8);
    at[1] = static_cast<std::uint8_t>(v);
}

// 1.0f has the bits 0x3F800000 and is stored as 3F 80 00 00.
void putF32(std::uint8_t* at, float v) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    at[0] = static_cast<std::uint8_t>(bits >> 24);
    at[1] = static_cast<std::uint8_t>(bits >> 16);
    at[2] = static_cast<std::uint8_t>(bits >> 8);
    at[3] = static_cast<std::uint8_t>(bits);
}

std::uint16_t getU16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>((static_cast<unsigned>(at[0]) << 8) | at[1]);
}

float getF32(const std::uint8_t* at) {
    // Widened before shifting: a byte promotes to signed int, where 0x80 << 24 would reach the
    // sign bit.
    const std::uint32_t bits = (static_cast<std::uint32_t>(at[0]) << 24) | (static_cast<std::uint32_t>(at[1]) << 16) |
                               (static_cast<std::uint32_t>(at[2]) << 8) | at[3];
    float v = 0.0f;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

}  // namespace profinet_be
}  // namespace rc::control
