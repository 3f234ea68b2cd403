#pragma once
// The PROFINET process image: the cyclic data of slots 1 to 11 as the device
// exchanges them with the PLC, 680 bytes laid out by slot (the gaps between
// areas carry nothing and stay zero). Bytes inside a slot are as on the
// wire: multi-byte values big-endian.
//
// Ownership: one process-wide instance (s_profinet_data), zeroed at start.
// Threading: the status publisher (10 ms) fills the robot-to-PLC slots and
// reads the PLC-to-robot ones; the device's data thread hands slots to and
// from its stack. Each side copies one whole slot at a time under the
// image's mutex, so no slot is ever seen half written; nobody waits, calls
// the stack or submits a task while holding it. Building a slot's content
// happens in the caller's own buffer, outside the lock.
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace rc::control {

struct ProfinetSlotArea {
    int slot;
    std::size_t offset;  // in the image
    std::size_t size;    // bytes
    bool toPlc;          // robot to PLC (the PLC's input)
};

class ProfinetImage {
public:
    static constexpr std::size_t kSize = 680;
    static constexpr std::size_t kLargestSlot = 128;

    // Slot number, offset, size and direction of every area, in image order.
    static constexpr std::array<ProfinetSlotArea, 11> kAreas{{
        {1, 0, 10, true},
        {2, 12, 128, true},
        {3, 140, 10, true},
        {4, 150, 64, true},
        {5, 216, 128, true},
        {10, 344, 64, true},
        {6, 408, 3, false},
        {7, 411, 10, false},
        {8, 422, 64, false},
        {9, 488, 128, false},
        {11, 616, 64, false},
    }};

    // The area of a slot, or null for a slot the image does not carry.
    static const ProfinetSlotArea* area(int slot);

    // Copies the slot's bytes out (min(n, size) of them); the number copied,
    // 0 for an unknown slot.
    std::size_t readSlot(int slot, std::uint8_t* out, std::size_t n) const;
    // Copies min(n, size) bytes into the slot; the rest of the slot keeps
    // its bytes. The number copied, 0 for an unknown slot.
    std::size_t writeSlot(int slot, const std::uint8_t* in, std::size_t n);
    // Every byte back to zero.
    void clear();
    // A copy of the whole image (for tests and diagnostics).
    std::array<std::uint8_t, kSize> bytes() const;

    static ProfinetImage s_profinet_data;

private:
    mutable std::mutex mutex_;
    std::array<std::uint8_t, kSize> bytes_{};
};

// Big-endian encoding of the slots' values.
namespace profinet_be {
void putU16(std::uint8_t* at, std::uint16_t v);
void putF32(std::uint8_t* at, float v);
std::uint16_t getU16(const std::uint8_t* at);
float getF32(const std::uint8_t* at);
}  // namespace profinet_be

}  // namespace rc::control
