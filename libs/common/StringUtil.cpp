#include "common/StringUtil.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <locale>
#include <sstream>

namespace v {
namespace common {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The C-string view of a text: everything up to its first NUL.
std::string untilNul(const std::string& text) { return std::string(text.c_str()); }

template <typename T>
std::pair<bool, T> parseNumber(const std::string& text) {
    if (text == "nan" || text == "NaN") {
        return {true, std::numeric_limits<T>::has_quiet_NaN ? std::numeric_limits<T>::quiet_NaN() : T(0)};
    }
    if (text == "inf") {
        return {true, std::numeric_limits<T>::has_infinity ? std::numeric_limits<T>::infinity() : T(0)};
    }
    if (text == "-inf") {
        return {true, std::numeric_limits<T>::has_infinity ? -std::numeric_limits<T>::infinity() : T(0)};
    }
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    T value{};
    if (!(in >> value)) {
        return {false, T(0)};
    }
    std::string rest;
    if (in >> rest) {
        return {false, T(0)};
    }
    return {true, value};
}

template <typename T>
std::pair<bool, std::vector<T>> parseNumbers(const std::vector<std::string>& texts) {
    std::vector<T> values;
    values.reserve(texts.size());
    for (const auto& text : texts) {
        auto parsed = parseNumber<T>(text);
        if (!parsed.first) {
            return {false, {}};
        }
        values.push_back(parsed.second);
    }
    return {true, std::move(values)};
}

// The non-empty runs of text between delimiter characters, in order.
std::vector<std::string> tokensOf(const std::string& text, const std::string& delimiters) {
    std::vector<std::string> tokens;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto begin = text.find_first_not_of(delimiters, pos);
        if (begin == std::string::npos) {
            break;
        }
        auto end = text.find_first_of(delimiters, begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        tokens.push_back(text.substr(begin, end - begin));
        pos = end;
    }
    return tokens;
}

// Characters that end a line for midstr: the text around and between its
// fragments never crosses one.
constexpr const char* kLineBreaks = "\n\r";

// A midstr fragment as literal text: a backslash takes the character after it
// literally, so fragments written with escaped metacharacters ("\\[") find
// what they always found. A lone backslash at the end is malformed.
bool unescapeFragment(const std::string& fragment, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < fragment.size(); ++i) {
        if (fragment[i] == '\\') {
            if (++i == fragment.size()) {
                return false;
            }
        }
        out.push_back(fragment[i]);
    }
    return true;
}

}  // namespace

bool StringUtil::isAbsoluteFileName(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    if (isSeparator(path[0])) {
        return true;
    }
    return path.size() > 3 && path[1] == ':';
}

std::string StringUtil::replaceBackslash(const std::string& path) {
    std::string result = path;
    for (char& c : result) {
        if (c == '\\') {
            c = '/';
        }
    }
    return result;
}

std::string StringUtil::getDirectoryName(const std::string& path) {
    const auto pos = path.find_last_of("/\\");
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string StringUtil::getFileName(const std::string& path) {
    const auto pos = path.find_last_of("/\\");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string StringUtil::getRelativeDirectoryName(const std::string& path, std::string base) {
    while (!base.empty() && isSeparator(base.back())) {
        base.pop_back();
    }
    const auto lastSep = base.find_last_of("/\\");
    const std::string name = lastSep == std::string::npos ? std::string() : base.substr(lastSep + 1);
    const std::string dir = getDirectoryName(path);
    const auto found = dir.find(name);
    if (found == std::string::npos) {
        return std::string();
    }
    const std::size_t start = found + name.size() + 1;
    if (start > dir.size()) {
        return std::string();
    }
    std::string result = dir.substr(start);
    std::size_t lead = 0;
    while (lead < result.size() && isSeparator(result[lead])) {
        ++lead;
    }
    return result.substr(lead);
}

std::string StringUtil::getFileExtension(const std::string& path) {
    const auto pos = path.find_last_of("./\\");
    if (pos == std::string::npos || path[pos] != '.') {
        return std::string();
    }
    return path.substr(pos);
}

std::string StringUtil::removeWhiteSpace(const std::string& text) {
    std::string result;
    for (const char* p = text.c_str(); *p != '\0'; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\n') {
            result.push_back(*p);
        }
    }
    return result;
}

std::string StringUtil::toUpper(const std::string& text) {
    std::string result = text;
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return result;
}

std::string StringUtil::toLower(const std::string& text) {
    std::string result = text;
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

void StringUtil::clearBytes(char* buffer, std::uint32_t start, std::int64_t n) {
    if (buffer == nullptr || n <= 0) {
        return;
    }
    const auto size = static_cast<std::uint64_t>(n);
    if (start >= size) {
        std::memset(buffer, 0, size);
        return;
    }
    std::memmove(buffer, buffer + start, size - start);
    std::memset(buffer + (size - start), 0, start);
}

std::string StringUtil::currentTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S  ", &local);
    return std::string(text, length);
}

std::pair<bool, double> StringUtil::toDouble(const std::string& text) { return parseNumber<double>(text); }
std::pair<bool, int> StringUtil::toInt(const std::string& text) { return parseNumber<int>(text); }
std::pair<bool, unsigned int> StringUtil::toUInt(const std::string& text) {
    return parseNumber<unsigned int>(text);
}
std::pair<bool, std::int64_t> StringUtil::toLong(const std::string& text) {
    return parseNumber<std::int64_t>(text);
}
std::pair<bool, std::uint64_t> StringUtil::toULong(const std::string& text) {
    return parseNumber<std::uint64_t>(text);
}

std::pair<bool, std::vector<double>> StringUtil::toDoubles(const std::vector<std::string>& texts) {
    return parseNumbers<double>(texts);
}
std::pair<bool, std::vector<int>> StringUtil::toInts(const std::vector<std::string>& texts) {
    return parseNumbers<int>(texts);
}
std::pair<bool, std::vector<unsigned int>> StringUtil::toUInts(const std::vector<std::string>& texts) {
    return parseNumbers<unsigned int>(texts);
}
std::pair<bool, std::vector<std::int64_t>> StringUtil::toLongs(const std::vector<std::string>& texts) {
    return parseNumbers<std::int64_t>(texts);
}
std::pair<bool, std::vector<std::uint64_t>> StringUtil::toULongs(const std::vector<std::string>& texts) {
    return parseNumbers<std::uint64_t>(texts);
}

std::vector<std::string> StringUtil::split(const std::string& text, const std::string& delimiters) {
    return tokensOf(untilNul(text), untilNul(delimiters));
}

std::string StringUtil::extractLastPath(const std::string& text, const std::string& delimiters) {
    const auto tokens = split(text, delimiters);
    return tokens.empty() ? std::string() : tokens.back();
}

std::vector<std::string> StringUtil::words(const std::string& text) {
    return tokensOf(text, " \t\n\v\f\r");
}

std::string StringUtil::quote(const std::string& text) { return "'" + text + "'"; }

std::string StringUtil::midstr(std::string text, std::string left, std::string right) {
    std::string leftText;
    std::string rightText;
    if (!unescapeFragment(left, leftText) || !unescapeFragment(right, rightText)) {
        return std::string();
    }
    // The text outside the fragments stays within one line, and of the
    // candidate places the one with the earliest left fragment, then the
    // earliest right fragment after it, wins.
    const std::size_t size = text.size();
    const std::size_t firstBreak = std::min(text.find_first_of(kLineBreaks), size);
    const std::size_t lastBreak = text.find_last_of(kLineBreaks);
    const std::size_t tailFrom = lastBreak == std::string::npos ? 0 : lastBreak + 1;
    const std::size_t rightFrom = tailFrom > rightText.size() ? tailFrom - rightText.size() : 0;

    auto middleAt = [&](std::size_t leftPos, std::string& out) {
        const std::size_t from = leftPos + leftText.size();
        const std::size_t middleEnd = std::min(text.find_first_of(kLineBreaks, from), size);
        const std::size_t rightPos = text.find(rightText, std::max(from, rightFrom));
        if (rightPos == std::string::npos || rightPos > middleEnd) {
            return false;
        }
        out = text.substr(from, rightPos - from);
        return true;
    };

    std::string middle;
    std::size_t leftPos = text.find(leftText);
    if (leftPos == std::string::npos || leftPos > firstBreak) {
        return std::string();
    }
    if (middleAt(leftPos, middle)) {
        return middle;
    }
    // A later left fragment that still ends before the first line break only
    // narrows the search of the first one; what remains are those that cover
    // the first line break (at most one per character of the fragment).
    const std::size_t coverFrom = firstBreak + 1 > leftText.size() ? firstBreak + 1 - leftText.size() : 0;
    for (leftPos = text.find(leftText, std::max(leftPos + 1, coverFrom));
         leftPos != std::string::npos && leftPos <= firstBreak; leftPos = text.find(leftText, leftPos + 1)) {
        if (middleAt(leftPos, middle)) {
            return middle;
        }
    }
    return std::string();
}

std::size_t StringUtil::utf8Cut(std::string_view text, std::size_t most) {
    if (text.size() <= most) return text.size();
    std::size_t n = most;
    // Back to the first byte of the character the bound falls in.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0u) == 0x80u) --n;
    return n;
}

std::string StringUtil::oneLine(std::string text) {
    oneLine(text.data(), text.size());
    return text;
}

void StringUtil::oneLine(char* text, std::size_t size) {
    for (std::size_t k = 0; k < size; ++k)
        if (text[k] == '\r' || text[k] == '\n') text[k] = ' ';
}

}  // namespace common
}  // namespace v
