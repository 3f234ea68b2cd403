#include "control/info/DiagnosisNumber.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace rc::control {
namespace {

constexpr int kDecimals = 6;
constexpr std::uint64_t kDecimalScale = 1000000;
// 2^64: the integer part of smaller magnitudes fits 64 bits.
constexpr double kExactLimit = 18446744073709551616.0;
// Bits of a double's significand.
constexpr int kSignificandBits = 53;
// A fraction below 2^-(kMaxShift - 53) is under half a unit of the sixth
// decimal; the product's shift stays within 128 bits below it.
constexpr int kMaxShift = 127;

// The decimal digits of `value` at the end of `buffer`; returns the first.
char* digitsBefore(char* end, std::uint64_t value) {
    char* p = end;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return p;
}

// round(fraction * 10^6), ties to even, for 0 <= fraction < 1.
std::uint64_t sixDecimals(double fraction) {
    if (fraction == 0.0) return 0;
    int exponent = 0;
    const double mantissa = std::frexp(fraction, &exponent);  // in [0.5, 1)
    const int shift = kSignificandBits - exponent;
    if (shift > kMaxShift) return 0;
    const auto significand = static_cast<std::uint64_t>(std::ldexp(mantissa, kSignificandBits));
    const unsigned __int128 product = static_cast<unsigned __int128>(significand) * kDecimalScale;
    auto quotient = static_cast<std::uint64_t>(product >> shift);
    const unsigned __int128 remainder = product - (static_cast<unsigned __int128>(quotient) << shift);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (remainder > half || (remainder == half && (quotient & 1u) != 0)) ++quotient;
    return quotient;
}

}  // namespace

char* DiagnosisNumber::writeFixed(char* at, double value) {
    if (!std::isfinite(value) || std::fabs(value) >= kExactLimit) {
        // The widest "%f" fits kMaxChars; snprintf writes its closing zero
        // beyond the text, inside the room.
        const int n = std::snprintf(at, kMaxChars, "%f", value);
        return n > 0 ? at + std::min<std::size_t>(static_cast<std::size_t>(n), kMaxChars - 1) : at;
    }
    const double magnitude = std::fabs(value);
    auto whole = static_cast<std::uint64_t>(magnitude);
    // Exact: the integer part of a double is a double, and so is the rest.
    std::uint64_t decimals = sixDecimals(magnitude - static_cast<double>(whole));
    if (decimals == kDecimalScale) {
        ++whole;
        decimals = 0;
    }
    // Written in place, front to back: the sign, the whole part's digits
    // (counted first), the point and the six decimals.
    char* p = at;
    if (std::signbit(value)) *p++ = '-';
    int digits = 1;
    for (std::uint64_t rest = whole / 10; rest != 0; rest /= 10) ++digits;
    char* const point = p + digits;
    digitsBefore(point, whole);
    *point = '.';
    char* const last = point + kDecimals;
    for (char* q = last; q > point; --q) {
        *q = static_cast<char>('0' + decimals % 10);
        decimals /= 10;
    }
    return last + 1;
}

char* DiagnosisNumber::writeSigned(char* at, std::int64_t value) {
    char text[24];
    char* const end = text + sizeof text;
    // The magnitude in unsigned arithmetic, so the most negative value has one.
    const std::uint64_t magnitude =
        value < 0 ? ~static_cast<std::uint64_t>(value) + 1u : static_cast<std::uint64_t>(value);
    char* p = digitsBefore(end, magnitude);
    if (value < 0) *--p = '-';
    const auto n = static_cast<std::size_t>(end - p);
    std::memcpy(at, p, n);
    return at + n;
}

char* DiagnosisNumber::writeUnsigned(char* at, std::uint64_t value) {
    char text[24];
    char* const end = text + sizeof text;
    const char* p = digitsBefore(end, value);
    const auto n = static_cast<std::size_t>(end - p);
    std::memcpy(at, p, n);
    return at + n;
}

void DiagnosisNumber::appendFixed(std::string& out, double value) {
    char text[kMaxChars];
    out.append(text, static_cast<std::size_t>(writeFixed(text, value) - text));
}

void DiagnosisNumber::appendSigned(std::string& out, std::int64_t value) {
    char text[kMaxChars];
    out.append(text, static_cast<std::size_t>(writeSigned(text, value) - text));
}

void DiagnosisNumber::appendUnsigned(std::string& out, std::uint64_t value) {
    char text[kMaxChars];
    out.append(text, static_cast<std::size_t>(writeUnsigned(text, value) - text));
}

}  // namespace rc::control
