// The bounded text fields of the describe texts: a field a peer sized is
// shown by its start and its size, cut between two UTF-8 characters, and
// on one line.
#include <gtest/gtest.h>

#include <string>

#include "control/task/DescribeText.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

std::string repeat(const std::string& piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(DescribeTextTest, ATextFieldIsShownWholeUpToTheBoundAndCutPastIt) {
    constexpr std::size_t kBound = describetext::kFieldBytes;
    const std::string eAcute = "\xC3\xA9";     // two bytes
    const std::string euro = "\xE2\x82\xAC";   // three bytes
    struct Case {
        const char* name;
        std::string text;
        std::size_t most;
        std::string shown;
    };
    const std::string atBound(kBound, 'x');
    const std::string pastBound(kBound + 1, 'x');
    // A two-byte character across the bound: the cut keeps the whole
    // characters before it, one byte short of the bound.
    const std::string split = "a" + repeat(eAcute, kBound / 2);
    // Three-byte characters that end exactly at the bound are kept.
    const std::string endsAtBound = "a" + repeat(euro, (kBound - 1) / 3) + std::string(kBound - 1 - (kBound - 1) / 3 * 3, 'b');
    const Case cases[] = {
        {"empty", "", kBound, ""},
        {"short", "sleep_100()", kBound, "sleep_100()"},
        {"at the bound", atBound, kBound, atBound},
        {"one byte past", pastBound, kBound, atBound + "... (" + std::to_string(kBound + 1) + " bytes)"},
        {"a character across the bound", split, kBound,
         "a" + repeat(eAcute, kBound / 2 - 1) + "... (" + std::to_string(kBound + 1) + " bytes)"},
        {"characters at the bound", endsAtBound + euro, kBound,
         endsAtBound + "... (" + std::to_string(kBound + 3) + " bytes)"},
        {"another bound", "abcdef", 4, "abcd... (6 bytes)"},
        {"line breaks", "a\r\nb\nc\r", kBound, "a  b c "},
        {"a line break past the bound", "ab\ncd\n", 4, "ab c... (6 bytes)"},
        {"a whole message", std::string(16u << 20, '-'), kBound,
         std::string(kBound, '-') + "... (" + std::to_string(16u << 20) + " bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describetext::shown(c.text, c.most), c.shown);
        if (c.most == kBound) { EXPECT_EQ(describetext::shown(c.text), c.shown); }
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
