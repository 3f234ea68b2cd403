#pragma once
// Bit-by-bit CRC written for the tests, independent of the library's tables
// and shift forms: one register of any width up to 32 bits, MSB-first or
// reflected.
#include <cstdint>
#include <vector>

namespace safetytest {

inline std::uint32_t referenceCrc(const std::vector<std::uint8_t>& data, int width, std::uint32_t poly,
                                  std::uint32_t init, bool reflected, std::uint32_t xorOut) {
    const std::uint64_t mask = (std::uint64_t(1) << width) - 1;
    std::uint64_t reg = init & mask;
    for (std::uint8_t byte : data) {
        for (int bit = 0; bit < 8; ++bit) {
            const int in = reflected ? (byte >> bit) & 1 : (byte >> (7 - bit)) & 1;
            if (reflected) {
                const int out = static_cast<int>(reg & 1u);
                reg >>= 1;
                if (out ^ in) reg ^= poly;
            } else {
                const int out = static_cast<int>((reg >> (width - 1)) & 1u);
                reg = (reg << 1) & mask;
                if (out ^ in) reg ^= poly;
            }
        }
    }
    return static_cast<std::uint32_t>((reg ^ xorOut) & mask);
}

// CRC-16 with start 0 over 32-bit words sent least significant byte first.
inline std::uint16_t referenceWordCrc16(const std::int32_t* words, int count, std::uint16_t poly) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
        const auto w = static_cast<std::uint32_t>(words[i]);
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
    }
    return static_cast<std::uint16_t>(referenceCrc(bytes, 16, poly, 0, false, 0));
}

}  // namespace safetytest
