/*
 * Reads the dotted text in one pass from left to right, shifting each checked part into a local
 * value that reaches the caller only once all the text is used up.
 */
#include "pnio/Ipv4Text.h"

namespace v::pnio {

bool parseIpv4(const char* text, std::size_t length, std::uint32_t& hostOrder) {
    std::uint32_t value = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        std::uint32_t part = 0;
        std::size_t digits = 0;
        while (i < length && text[i] >= '0' && text[i] <= '9' && digits < 3) {
            part = part * 10 + static_cast<std::uint32_t>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || part > 255) return false;
        value = value << 8 | part;
        ++parts;
        if (parts < 4) {
            if (i >= length || text[i] != '.') return false;
            ++i;
        }
    }
    if (i != length) return false;
    hostOrder = value;
    return true;
}

}  // namespace v::pnio
