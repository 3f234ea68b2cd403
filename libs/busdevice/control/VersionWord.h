#pragma once
// The firmware version word the drives and boards report by mailbox:
// bits 11-15 major, 4-10 minor, 0-3 patch.
//
// Ownership and threading: pure functions, usable from any thread.
#include <cstdint>

namespace v::busdevice {

struct VersionWord {
    static constexpr unsigned kMajorShift = 11;
    static constexpr std::uint32_t kMajorMask = 0x1F;
    static constexpr unsigned kMinorShift = 4;
    static constexpr std::uint32_t kMinorMask = 0x7F;
    static constexpr std::uint32_t kPatchMask = 0x0F;

    static constexpr std::uint8_t majorOf(std::uint32_t word) {
        return static_cast<std::uint8_t>((word >> kMajorShift) & kMajorMask);
    }
    static constexpr std::uint8_t minorOf(std::uint32_t word) {
        return static_cast<std::uint8_t>((word >> kMinorShift) & kMinorMask);
    }
    static constexpr std::uint8_t patchOf(std::uint32_t word) { return static_cast<std::uint8_t>(word & kPatchMask); }
};

}  // namespace v::busdevice
