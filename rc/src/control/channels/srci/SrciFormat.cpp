/*
 * Turns values into text and fills them into a pattern in one pass from left to right: format()
 * takes the texts the Arg objects already hold, and replaceBracesWithArgs() copies the pattern
 * around them. Inserted text is not searched again, so an argument that itself contains {} comes
 * out unchanged.
 */
#include "control/channels/srci/SrciFormat.h"

#include <ctime>
#include <sstream>

namespace srci::fmt {

std::string replaceBracesWithArgs(std::string_view pattern, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(pattern.size() + 8 * args.size());
    auto next = args.begin();
    std::size_t pos = 0;
    while (pos < pattern.size()) {
        const std::size_t brace = pattern.find("{}", pos);
        if (brace == std::string_view::npos) break;
        out.append(pattern.substr(pos, brace - pos));
        if (next != args.end()) {
            out += *next;
            ++next;
        }
        pos = brace + 2;
    }
    if (pos < pattern.size()) out.append(pattern.substr(pos));
    return out;
}

std::string toString(float value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string toString(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string toString(TimePoint time) {
    // floor rounds towards the past: half a second before the epoch becomes -1 and prints
    // 1969-12-31 23:59:59, where a truncating cast would give 0 and print 1970.
    const std::time_t seconds =
        static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count());
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return std::string(text, n);
}

std::string toString(std::chrono::milliseconds duration) { return std::to_string(duration.count()) + "ms"; }

std::string errorCodeToString(std::uint16_t code) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string digits;
    // The body runs once even for 0, which therefore gives 0x0. Digits come lowest first and go in
    // front: 0x6A03 yields 3, 0, A, 6.
    do {
        digits.insert(digits.begin(), kDigits[code & 0xF]);
        code = static_cast<std::uint16_t>(code >> 4);
    } while (code != 0);
    return "0x" + digits;
}

std::string format(std::string_view pattern, std::initializer_list<Arg> args) {
    std::vector<std::string> texts;
    texts.reserve(args.size());
    for (const Arg& a : args) texts.push_back(a.text());
    return replaceBracesWithArgs(pattern, texts);
}

}  // namespace srci::fmt
