#pragma once
// Number conversions shared by the axis controls: the drive takes integers
// of fixed width, and a double that is out of range or not a number must
// never reach a conversion whose result C++ leaves undefined. Header-only,
// stateless, safe on the real-time thread.
#include <cmath>
#include <cstdint>

namespace v::busdevice::drivemath {

// Drive currents are per mille of the rated current.
inline constexpr double kPerMille = 1000.0;

// x when strictly inside (lo, hi); lo when at or below it, hi when at or
// above it; 0 for anything else (a NaN value or NaN limits).
inline double limitOrZero(double x, double lo, double hi) {
    if (lo < x && x < hi) return x;
    if (x <= lo) return lo;
    if (x >= hi) return hi;
    return 0.0;
}

// Truncation toward zero, saturated at the int32 range; NaN gives 0.
inline std::int32_t truncInt32(double x) {
    if (!(x == x)) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(x);
}

// Truncation toward zero, then the low 16 bits as the drive's 16-bit word
// takes them; NaN gives 0.
inline std::int16_t truncInt16(double x) {
    const std::int32_t t = truncInt32(x);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(t) & 0xFFFFu));
}

// Index of the highest set bit; -1 for 0.
inline int highestBit(std::uint32_t v) {
    int n = -1;
    for (int b = 0; b < 32; ++b)
        if (v & (1u << b)) n = b;
    return n;
}

}  // namespace v::busdevice::drivemath
