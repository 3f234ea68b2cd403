#pragma once
// The SRCI texts' own small "{}" formatter: the n-th "{}" of the pattern
// becomes the n-th integer in decimal, every "{}" beyond the arguments is
// removed, and every other character, lone or doubled braces included, is
// copied unchanged. Not a general format library: the PLC reads these texts
// and expects exactly this.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace srci::fmt {

std::string format(std::string_view pattern, std::initializer_list<std::int64_t> args);

}  // namespace srci::fmt
