#pragma once
// Path, text and number helpers of the library. Stateless; any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace v {
namespace common {

class StringUtil {
public:
    // Paths; a separator is '/' or '\'.
    static bool isAbsoluteFileName(const std::string& path);
    static std::string replaceBackslash(const std::string& path);
    static std::string getDirectoryName(const std::string& path);
    static std::string getFileName(const std::string& path);
    static std::string getRelativeDirectoryName(const std::string& path, std::string base);
    static std::string getFileExtension(const std::string& path);

    // Text.
    static std::string removeWhiteSpace(const std::string& text);
    static std::string toUpper(const std::string& text);
    static std::string toLower(const std::string& text);
    // Drops the first start bytes of an n-byte buffer and zero-fills the tail.
    static void clearBytes(char* buffer, std::uint32_t start, std::int64_t n);
    // Local time as "%Y-%m-%d %H:%M:%S" followed by two spaces.
    static std::string currentTime();
    // The length of the longest start of `text` of at most `most` bytes that
    // ends between two UTF-8 characters: a text cut there stays valid for
    // its readers (a log line, a websocket text message).
    static std::size_t utf8Cut(std::string_view text, std::size_t most);
    // Peer text made one log line: CR and LF become blanks, so that the
    // text cannot start a line of its own (a forged "[pop]" message).
    static std::string oneLine(std::string text);
    // The same in place, for the `size` bytes of a fixed buffer.
    static void oneLine(char* text, std::size_t size);

    // Numbers: "nan"/"NaN", "inf" and "-inf" are accepted exactly (0 for the
    // integer types); otherwise the whole text must be one value, spaces around it allowed.
    static std::pair<bool, double> toDouble(const std::string& text);
    static std::pair<bool, int> toInt(const std::string& text);
    static std::pair<bool, unsigned int> toUInt(const std::string& text);
    static std::pair<bool, std::int64_t> toLong(const std::string& text);
    static std::pair<bool, std::uint64_t> toULong(const std::string& text);
    // All or nothing: the first failure gives false and an empty vector.
    static std::pair<bool, std::vector<double>> toDoubles(const std::vector<std::string>& texts);
    static std::pair<bool, std::vector<int>> toInts(const std::vector<std::string>& texts);
    static std::pair<bool, std::vector<unsigned int>> toUInts(const std::vector<std::string>& texts);
    static std::pair<bool, std::vector<std::int64_t>> toLongs(const std::vector<std::string>& texts);
    static std::pair<bool, std::vector<std::uint64_t>> toULongs(const std::vector<std::string>& texts);

    // Tokens are the maximal runs of characters not in delimiters; no empty tokens.
    static std::vector<std::string> split(const std::string& text, const std::string& delimiters);
    static std::string extractLastPath(const std::string& text, const std::string& delimiters);
    static std::vector<std::string> words(const std::string& text);
    static std::string quote(const std::string& text);
    // The text between the first occurrence of left and the first occurrence
    // of right after it. The fragments are literal text in which a backslash
    // takes the next character literally ("\\[" is "["). Empty when either
    // fragment is missing, a fragment ends in a lone backslash, or the text
    // outside the fragments spans a line break ('\n' or '\r').
    static std::string midstr(std::string text, std::string left, std::string right);
};

}  // namespace common
}  // namespace v
