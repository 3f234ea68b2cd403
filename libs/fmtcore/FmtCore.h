// Included ahead of every C++ file of the project (CMakeLists.txt).
// fmt 9's headers define its formatting core, the function every log line
// and fmt::format_to goes through, and with it the whole floating-point
// formatter, as a template that each file instantiated and optimised again:
// about half of what a library file cost to compile under the sanitizers.
// Declared extern here, it is compiled once, in FmtCore.cpp, which every
// target links. (The fmt library's own copy cannot stand in: GCC, which
// built it, and clang mangle its name differently.)
#pragma once
#ifdef __cplusplus
#include <fmt/core.h>

FMT_BEGIN_NAMESPACE
namespace detail {
extern template void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                                      basic_format_args<FMT_BUFFER_CONTEXT(type_identity_t<char>)>, locale_ref);
}  // namespace detail
FMT_END_NAMESPACE
#endif
