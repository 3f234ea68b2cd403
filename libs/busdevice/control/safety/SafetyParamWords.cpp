/*
 * Converts doubles and counts to 32-bit image words and computes the CRC over such words. The
 * double conversions share one clamp that works in 64 bits, wide enough for both the signed
 * minimum and the unsigned maximum, and differ only in scale and upper limit.
 */
#include "busdevice/control/safety/SafetyParamWords.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace v::busdevice {

namespace {

constexpr double kWordMin = static_cast<double>(std::numeric_limits<std::int32_t>::min());
constexpr double kWordMax = static_cast<double>(std::numeric_limits<std::int32_t>::max());
constexpr double kUnsignedWordMax = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
constexpr int kBytesPerWord = 4;
constexpr int kBitsPerByte = 8;
// Enough for the larger image (327 words).
constexpr std::size_t kMaxCrcWords = 512;

// Truncates toward zero into [lo, hi]; the double-to-integer conversion is
// only reached for values that fit.
std::int64_t truncateClamped(double value, double lo, double hi) {
    if (std::isnan(value)) return 0;
    const double t = std::trunc(value);
    if (t <= lo) return static_cast<std::int64_t>(lo);
    if (t >= hi) return static_cast<std::int64_t>(hi);
    return static_cast<std::int64_t>(t);
}

// The word's bits for a value in [INT32_MIN, UINT32_MAX].
std::int32_t wordBits(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

}  // namespace

std::int32_t SafetyParamWords::scaled(double value) {
    // 300000.0 would need 3000000000 and is stored as 2147483647.
    return static_cast<std::int32_t>(truncateClamped(value * kScale, kWordMin, kWordMax));
}

std::int32_t SafetyParamWords::scaledUnsigned(double value) {
    // Here 300000.0 fits: 3000000000 is stored with the bits of -1294967296, which
    // unscaledUnsigned() reads back as 300000.0.
    return wordBits(truncateClamped(value * kScale, kWordMin, kUnsignedWordMax));
}

std::int32_t SafetyParamWords::truncatedUnsigned(double value) {
    return wordBits(truncateClamped(value, kWordMin, kUnsignedWordMax));
}

std::int32_t SafetyParamWords::scaledCount(std::uint32_t value) {
    // Multiplied in 64 bits because 500000 x 10000 would wrap in 32. Counts up to 429496 come back
    // unchanged; larger ones saturate and read back as 429496.
    const std::uint64_t v = std::uint64_t{value} * static_cast<std::uint64_t>(kScale);
    return wordBits(static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max())));
}

std::uint16_t SafetyParamWords::crc(const std::int32_t* words, std::size_t count, Crc16 routine) {
    std::uint8_t bytes[kMaxCrcWords * kBytesPerWord];
    std::uint16_t reg = 0;
    // Blocks of at most kMaxCrcWords words, continued from the last result.
    while (count > 0) {
        const std::size_t n = std::min(count, kMaxCrcWords);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t w = static_cast<std::uint32_t>(words[i]);
            // Shifting fixes the byte order whatever the host's own order is.
            for (int b = 0; b < kBytesPerWord; ++b)
                bytes[i * kBytesPerWord + b] = static_cast<std::uint8_t>(w >> (kBitsPerByte * b));
        }
        // Passing the last result back in makes the blocks act as one run: 600 words go as 2048
        // and then 352 bytes. A count of 0 returns 0.
        reg = routine(static_cast<std::uint32_t>(n * kBytesPerWord), bytes, reg);
        words += n;
        count -= n;
    }
    return reg;
}

}  // namespace v::busdevice
