#pragma once
// The lines a peer channel's budget left out, as its count line in a log
// says: "<channel>: <n> lines left out (past 10 lines or 4096 bytes a
// second)". 0 for any other text (another channel's count, no number, more
// after it, past 64 bits), so a test can sum it over every line it reads.
// Stateless; any thread. Test code only.
#include <cstdint>
#include <string>

namespace rc::control::e2e {

inline std::uint64_t leftOutCount(const std::string& text, const std::string& channel) {
    static const std::string kTail = " lines left out (past 10 lines or 4096 bytes a second)";
    const std::string head = channel + ": ";
    if (text.size() <= head.size() + kTail.size() || text.compare(0, head.size(), head) != 0 ||
        text.compare(text.size() - kTail.size(), kTail.size(), kTail) != 0)
        return 0;
    std::uint64_t count = 0;
    for (std::size_t i = head.size(); i < text.size() - kTail.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (count > (UINT64_MAX - digit) / 10) return 0;
        count = count * 10 + digit;
    }
    return count;
}

}  // namespace rc::control::e2e
