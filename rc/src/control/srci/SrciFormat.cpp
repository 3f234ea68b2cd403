/*
 * Fills the "{}" marks of a pattern from left to right in a single pass; inserted text is not
 * scanned again, so braces inside an argument stay as they are.
 */
#include "control/srci/SrciFormat.h"

namespace srci::fmt {

std::string format(std::string_view pattern, std::initializer_list<Arg> args) {
    std::string out;
    out.reserve(pattern.size() + 8 * args.size());
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
            if (next != args.end()) {
                out += next->text();
                ++next;
            }
            ++i;
            continue;
        }
        out += pattern[i];
    }
    return out;
}

}  // namespace srci::fmt
