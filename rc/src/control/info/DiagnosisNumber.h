#pragma once
// The number conversions of the diagnosis lines, appended to a text: the
// same characters as the printf conversions "%f", "%d", "%u", "%ld" and
// "%lld" give in the C locale, at a fraction of their cost (a robot-state
// line holds about 300 numbers and is built every 4 ms).
//
// "%f" is worked out exactly: the fraction of a double is an integer over a
// power of two, so its six decimals come from one 128-bit product, rounded
// to nearest with ties to even as printf rounds. Magnitudes from 2^64 up,
// infinities and NaNs, rare in these lines, go through snprintf itself.
//
// Each conversion writes into room the caller holds (at least kMaxChars
// free) and returns the end of what it wrote, so a line is built with no
// per-number append; the append forms are the same conversions on a text.
//
// Threading: pure functions; the write forms never allocate, the append
// forms only as the text grows.
#include <cstddef>
#include <cstdint>
#include <string>

namespace rc::control {

class DiagnosisNumber {
public:
    DiagnosisNumber() = delete;

    // The most one conversion writes: "%f" of the largest double, 309
    // digits before the point, its sign, the point and six decimals.
    static constexpr std::size_t kMaxChars = 320;

    static char* writeFixed(char* at, double value);
    static char* writeSigned(char* at, std::int64_t value);
    static char* writeUnsigned(char* at, std::uint64_t value);

    // "%f": six decimals, no exponent.
    static void appendFixed(std::string& out, double value);
    // "%d", "%ld", "%lld".
    static void appendSigned(std::string& out, std::int64_t value);
    // "%u".
    static void appendUnsigned(std::string& out, std::uint64_t value);
};

}  // namespace rc::control
