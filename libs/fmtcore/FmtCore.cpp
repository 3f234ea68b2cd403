/*
 * Emits the single char instantiation of fmt's formatting core that FmtCore.h declares extern.
 */
#include "fmtcore/FmtCore.h"
#include <fmt/format.h>

FMT_BEGIN_NAMESPACE
namespace detail {
template void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                               basic_format_args<FMT_BUFFER_CONTEXT(type_identity_t<char>)>, locale_ref);
}  // namespace detail
FMT_END_NAMESPACE
