#include "control/script/block/LuaText.h"

#include <array>
#include <cstdio>

#include "common/StringUtil.h"

namespace rc::control::luatext {

namespace {

constexpr std::array<const char*, 22> kReservedWords = {
    "and", "break", "do", "else", "elseif", "end", "false", "for", "function", "goto", "if",
    "in", "local", "nil", "not", "or", "repeat", "return", "then", "true", "until", "while"};

bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }
bool isDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

std::string escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    char digits[8];
                    std::snprintf(digits, sizeof digits, "\\%03u", static_cast<unsigned>(byte));
                    out += digits;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string quote(const std::string& text) { return "\"" + escape(text) + "\""; }

bool isName(const std::string& text) {
    if (text.empty() || !isNameStart(text[0])) return false;
    for (char c : text) {
        if (!isNameChar(c)) return false;
    }
    for (const char* word : kReservedWords) {
        if (text == word) return false;
    }
    return true;
}

bool isTarget(const std::string& text) {
    const auto open = text.find('[');
    if (open == std::string::npos) return isName(text);
    if (text.back() != ']' || !isName(text.substr(0, open))) return false;
    const std::string inside = text.substr(open + 1, text.size() - open - 2);
    return isDigits(inside) || isName(inside);
}

std::string comment(const std::string& text) { return v::common::StringUtil::oneLine(text); }

}  // namespace rc::control::luatext
