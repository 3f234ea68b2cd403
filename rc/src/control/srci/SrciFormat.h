#pragma once
// The SRCI texts' own small "{}" formatter: the n-th "{}" of the pattern
// becomes the n-th argument (an integer in decimal, or a text), every "{}"
// beyond the arguments is removed, and every other character, lone or
// doubled braces included, is copied unchanged. Not a general format
// library: the PLC reads these texts and expects exactly this.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace srci::fmt {

class Arg {
public:
    template <typename Int, typename = std::enable_if_t<std::is_integral_v<Int>>>
    Arg(Int value) : text_(std::to_string(value)) {}  // NOLINT: implicit by design
    Arg(std::string_view text) : text_(text) {}       // NOLINT
    Arg(const char* text) : text_(text) {}            // NOLINT
    Arg(const std::string& text) : text_(text) {}     // NOLINT
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

std::string format(std::string_view pattern, std::initializer_list<Arg> args);

}  // namespace srci::fmt
