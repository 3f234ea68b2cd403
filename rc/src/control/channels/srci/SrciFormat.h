#pragma once
// The SRCI texts' own small "{}" formatter: the n-th "{}" of the pattern
// becomes the n-th argument text, every "{}" beyond the arguments is
// removed, surplus arguments are ignored, and every other character, lone
// or doubled braces included, is copied unchanged. Not a general format
// library: the PLC reads these texts and expects exactly this.
#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "control/channels/srci/api/SrciTypes.h"

namespace srci::fmt {

std::string replaceBracesWithArgs(std::string_view pattern, const std::vector<std::string>& args);

// The text of one value. bool "1" or "0"; integers in decimal (8-bit ones
// as numbers, never as characters); float as an output stream writes it by
// default; a time point as its UTC "%Y-%m-%d %H:%M:%S"; a millisecond
// duration as its count and "ms"; a fixed array as "{a, b, ...}".
inline std::string toString(bool value) { return value ? "1" : "0"; }
template <typename Int, typename = std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool>>>
std::string toString(Int value) {
    if constexpr (std::is_signed_v<Int>) {
        return std::to_string(static_cast<long long>(value));
    } else {
        return std::to_string(static_cast<unsigned long long>(value));
    }
}
std::string toString(float value);
std::string toString(double value);  // as float: six significant digits
inline std::string toString(std::string_view text) { return std::string(text); }
inline std::string toString(const char* text) { return std::string(text); }
inline std::string toString(const std::string& text) { return text; }
std::string toString(TimePoint time);
std::string toString(std::chrono::milliseconds duration);
template <typename T, std::size_t N>
std::string toString(const std::array<T, N>& values) {
    std::string out = "{";
    for (std::size_t i = 0; i < N; ++i) {
        if (i != 0) out += ", ";
        out += toString(values[i]);
    }
    return out + "}";
}

// "0x" and the code in upper-case hexadecimal without leading zeros.
std::string errorCodeToString(std::uint16_t code);

class Arg {
public:
    template <typename T>
    Arg(const T& value) : text_(toString(value)) {}  // NOLINT: implicit by design
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

std::string format(std::string_view pattern, std::initializer_list<Arg> args);

// The argument texts in order.
template <typename... Args>
std::vector<std::string> argsToStringVector(const Args&... args) {
    return {toString(args)...};
}

}  // namespace srci::fmt
