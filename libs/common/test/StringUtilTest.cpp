#include "common/StringUtil.h"

#include <array>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using v::common::StringUtil;
using Strings = std::vector<std::string>;

TEST(StringUtilPathTest, AbsoluteNames) {
    const std::pair<const char*, bool> cases[] = {
        {"", false},   {"/a", true},     {"\\a", true}, {"C:", false},
        {"C:\\", false}, {"C:\\a", true}, {"a/b", false}, {"ab:c", false},
    };
    for (const auto& [path, absolute] : cases) {
        EXPECT_EQ(StringUtil::isAbsoluteFileName(path), absolute) << path;
    }
}

TEST(StringUtilPathTest, DirectoryFileAndExtension) {
    struct Case {
        const char* path;
        const char* dir;
        const char* file;
        const char* ext;
    };
    const Case cases[] = {
        {"/a/b/c.txt", "/a/b/", "c.txt", ".txt"},
        {"c.txt", "", "c.txt", ".txt"},
        {"/a/b/", "/a/b/", "", ""},
        {"", "", "", ""},
        {"a\\b\\c", "a\\b\\", "c", ""},
        {"a/b.tar.gz", "a/", "b.tar.gz", ".gz"},
        {"a.b/c", "a.b/", "c", ""},
        {"x.", "", "x.", "."},
        {".bashrc", "", ".bashrc", ".bashrc"},
        {"a.b\\c", "a.b\\", "c", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtil::getDirectoryName(c.path), c.dir) << c.path;
        EXPECT_EQ(StringUtil::getFileName(c.path), c.file) << c.path;
        EXPECT_EQ(StringUtil::getFileExtension(c.path), c.ext) << c.path;
    }
    EXPECT_EQ(StringUtil::replaceBackslash("a\\b/c\\"), "a/b/c/");
}

TEST(StringUtilPathTest, RelativeDirectoryName) {
    struct Case {
        const char* path;
        const char* base;
        const char* relative;
    };
    const Case cases[] = {
        {"/home/u/proj/src/a.cpp", "/home/u/proj/", "src/"},
        {"/home/u/proj/a.cpp", "/home/u/proj", ""},
        {"/a/b/c/d.txt", "/a/b", "c/"},
        {"/a/b/c/d.txt", "/a/b//", "c/"},
        {"/a/project/b/f", "/x/pro", "ect/b/"},  // plain substring, not a path component
        {"/x/y/z.txt", "dir", "x/y/"},
        {"/a/b/c.txt", "/q/zzz", ""},           // not found
        {"f.txt", "dir", ""},                   // no directory and an empty name: nothing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtil::getRelativeDirectoryName(c.path, c.base), c.relative) << c.path << " | " << c.base;
    }
}

TEST(StringUtilTextTest, WhitespaceAndCase) {
    EXPECT_EQ(StringUtil::removeWhiteSpace(" a\tb\nc\r d "), "abc\rd");
    EXPECT_EQ(StringUtil::removeWhiteSpace(std::string("a b\0c d", 7)), "ab");
    EXPECT_EQ(StringUtil::toUpper("abZ-9\xe4"), "ABZ-9\xe4");
    EXPECT_EQ(StringUtil::toLower("ABz-9\xc4"), "abz-9\xc4");
    EXPECT_EQ(StringUtil::quote("it's"), "'it's'");
}

TEST(StringUtilTextTest, ClearBytes) {
    struct Case {
        std::uint32_t start;
        std::array<char, 5> expected;
    };
    const Case cases[] = {
        {0, {1, 2, 3, 4, 5}},
        {2, {3, 4, 5, 0, 0}},
        {4, {5, 0, 0, 0, 0}},
        {5, {0, 0, 0, 0, 0}},
        {7, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        std::array<char, 6> buffer{1, 2, 3, 4, 5, 99};
        StringUtil::clearBytes(buffer.data(), c.start, 5);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(buffer[i], c.expected[i]) << "start " << c.start << " byte " << i;
        }
        EXPECT_EQ(buffer[5], 99) << "byte past n must stay";
    }
}

TEST(StringUtilTextTest, CurrentTimeFormat) {
    const std::string now = StringUtil::currentTime();
    const std::string shape = "dddd-dd-dd dd:dd:dd  ";
    ASSERT_EQ(now.size(), shape.size()) << now;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd') {
            EXPECT_TRUE(now[i] >= '0' && now[i] <= '9') << now;
        } else {
            EXPECT_EQ(now[i], shape[i]) << now;
        }
    }
}

// "a" is one byte, "\u00e9" two (C3 A9), "\u20ac" three (E2 82 AC), "\U0001F600"
// four (F0 9F 98 80): a bound inside a character keeps the text before it.
TEST(StringUtilTextTest, Utf8CutEndsBetweenCharacters) {
    const std::string text = "a\u00e9\u20ac\U0001F600";  // 1 + 2 + 3 + 4 bytes
    ASSERT_EQ(text.size(), 10u);
    const struct {
        std::size_t most;
        std::size_t cut;
    } cases[] = {
        {0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {7, 6}, {9, 6}, {10, 10}, {11, 10}, {1000, 10},
    };
    for (const auto& c : cases) EXPECT_EQ(StringUtil::utf8Cut(text, c.most), c.cut) << "at most " << c.most;
    // Bytes that are not UTF-8 at all are cut where the bound says, never
    // further back than the continuation bytes before it.
    EXPECT_EQ(StringUtil::utf8Cut(std::string(8, '\x80'), 5), 0u);
    EXPECT_EQ(StringUtil::utf8Cut(std::string(8, '\xff'), 5), 5u);
}

TEST(StringUtilTextTest, SplitWordsAndLastPath) {
    struct Case {
        std::string text;
        std::string delims;
        Strings tokens;
    };
    const Case cases[] = {
        {"a,,b,", ",", {"a", "b"}},
        {"", ",", {}},
        {",,,", ",", {}},
        {"a b", "", {"a b"}},
        {",a;b", ",;", {"a", "b"}},
        {std::string("a,b\0,c", 6), ",", {"a", "b"}},
        {"a/b", std::string("\0/", 2), {"a/b"}},  // the delimiter set ends at its NUL
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtil::split(c.text, c.delims), c.tokens) << c.text;
    }
    EXPECT_EQ(StringUtil::extractLastPath("a/b/c/", "/"), "c");
    EXPECT_EQ(StringUtil::extractLastPath("///", "/"), "");
    EXPECT_EQ(StringUtil::words(" one\ttwo\n\v\f\rthree  "), (Strings{"one", "two", "three"}));
    EXPECT_EQ(StringUtil::words(" \t "), Strings{});
}

TEST(StringUtilTextTest, Midstr) {
    EXPECT_EQ(StringUtil::midstr("id=42;name=x", "id=", ";"), "42");
    EXPECT_EQ(StringUtil::midstr("a[1]b[2]", "\\[", "\\]"), "1");
    EXPECT_EQ(StringUtil::midstr("no markers", "id=", ";"), "");
    EXPECT_EQ(StringUtil::midstr("id=4\n2;", "id=", ";"), "");  // '.' stops at a line break
    EXPECT_EQ(StringUtil::midstr("anything", "(", ")"), "");     // not a valid expression
}

TEST(StringUtilTextTest, MidstrFragmentsAreLiteralText) {
    struct Case {
        const char* name;
        std::string text;
        std::string left;
        std::string right;
        std::string middle;
    };
    const Case cases[] = {
        {"parentheses", "f(x)=1", "(", ")", "x"},
        {"dot matches only a dot", "abc.de.f", ".", ".", "de"},
        {"brackets unescaped", "a[1]b[2]", "[", "]", "1"},
        {"fragment starting with a quantifier", "a+b+c", "+b", "c", "+"},
        {"star and question mark", "2*3?4", "*", "?", "3"},
        {"braces and caret", "^{x}$", "^{", "}$", "x"},
        {"escaped backslash", "C:\\dir\\file", "\\\\", "\\\\", "dir"},
        {"lone backslash at the end", "a\\b", "a\\", "b", ""},
        {"left missing", "x=1;", "y=", ";", ""},
        {"right missing", "x=1", "x=", ";", ""},
        {"right only before left", ";x=1", "x=", ";", ""},
        {"empty text", "", "a", "b", ""},
        {"empty left starts at the beginning", "abc;d", "", ";", "abc"},
        {"empty right gives nothing", "abc", "a", "", ""},
        {"first left, nearest right after it", "]x[a][b]", "[", "]", "a"},
        {"right may not overlap left", "aXa", "a", "a", "X"},
        {"adjacent fragments", "aa", "a", "a", ""},
        {"line break before", "x\nid=4;", "id=", ";", ""},
        {"line break after", "id=4;\n", "id=", ";", ""},
        {"carriage return", "id=4;\r", "id=", ";", ""},
        {"line break inside a fragment", "id=\n4;", "id=\n", ";", "4"},
        {"line breaks covered by both fragments", "xa\nya\nb", "a\n", "\nb", "ya"},
        {"first left cannot reach past a line break", "ab x\nabc", "ab", "c", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtil::midstr(c.text, c.left, c.right), c.middle) << c.name;
    }
}

TEST(StringUtilTextTest, MidstrLongText) {
    const std::string body(50000, 'x');
    EXPECT_EQ(StringUtil::midstr("<" + body + ">", "<", ">"), body);
    EXPECT_EQ(StringUtil::midstr(body, "<", ">"), "");
    // Many left fragments and no right one anywhere after them.
    EXPECT_EQ(StringUtil::midstr(std::string(50000, 'a'), "a", "b"), "");
    EXPECT_EQ(StringUtil::midstr(std::string(50000, 'a') + "\n", "a", "a"), "");
    // Quantifiers that made the expression form backtrack without end.
    EXPECT_EQ(StringUtil::midstr(std::string(200, 'a') + "!", "*a", "!"), "");
    EXPECT_EQ(StringUtil::midstr(std::string(200, 'a') + "+a*b", "+a*", "b"), "");
    EXPECT_EQ(StringUtil::midstr(std::string(200, 'a') + "+a*b!", "+a*", "!"), "b");
}

TEST(StringUtilNumberTest, SingleValues) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(StringUtil::toDouble("1e3"), std::make_pair(true, 1000.0));
    EXPECT_EQ(StringUtil::toDouble(" 12 "), std::make_pair(true, 12.0));
    EXPECT_EQ(StringUtil::toDouble("-inf"), std::make_pair(true, -inf));
    EXPECT_EQ(StringUtil::toDouble("inf"), std::make_pair(true, inf));
    EXPECT_EQ(StringUtil::toDouble("Inf"), std::make_pair(false, 0.0));
    EXPECT_EQ(StringUtil::toDouble(" inf"), std::make_pair(false, 0.0));
    const auto nan = StringUtil::toDouble("NaN");
    EXPECT_TRUE(nan.first);
    EXPECT_TRUE(std::isnan(nan.second));
    EXPECT_EQ(StringUtil::toDouble("12a"), std::make_pair(false, 0.0));
    EXPECT_EQ(StringUtil::toDouble(""), std::make_pair(false, 0.0));

    EXPECT_EQ(StringUtil::toInt("nan"), std::make_pair(true, 0));
    EXPECT_EQ(StringUtil::toInt("-inf"), std::make_pair(true, 0));
    EXPECT_EQ(StringUtil::toInt("12"), std::make_pair(true, 12));
    EXPECT_EQ(StringUtil::toInt(" -12\t"), std::make_pair(true, -12));
    EXPECT_EQ(StringUtil::toInt("12 13"), std::make_pair(false, 0));
    EXPECT_EQ(StringUtil::toInt("12a"), std::make_pair(false, 0));
    EXPECT_EQ(StringUtil::toInt("1.5"), std::make_pair(false, 0));
    EXPECT_EQ(StringUtil::toInt("99999999999"), std::make_pair(false, 0));
    EXPECT_EQ(StringUtil::toUInt("-1"), std::make_pair(true, 4294967295u));
    EXPECT_EQ(StringUtil::toLong("99999999999"), std::make_pair(true, std::int64_t{99999999999}));
    EXPECT_EQ(StringUtil::toULong("18446744073709551615"),
              std::make_pair(true, std::uint64_t{18446744073709551615ull}));
    EXPECT_EQ(StringUtil::toULong("18446744073709551616"), std::make_pair(false, std::uint64_t{0}));
}

TEST(StringUtilNumberTest, ListsAreAllOrNothing) {
    EXPECT_EQ(StringUtil::toInts({"1", "x", "3"}), std::make_pair(false, std::vector<int>{}));
    EXPECT_EQ(StringUtil::toInts({"1", "2", "3"}), std::make_pair(true, std::vector<int>{1, 2, 3}));
    EXPECT_EQ(StringUtil::toInts({}), std::make_pair(true, std::vector<int>{}));
    EXPECT_EQ(StringUtil::toDoubles({"0.5", "inf"}),
              std::make_pair(true, std::vector<double>{0.5, std::numeric_limits<double>::infinity()}));
    EXPECT_EQ(StringUtil::toUInts({"7", "-1"}), std::make_pair(true, std::vector<unsigned int>{7, 4294967295u}));
    EXPECT_EQ(StringUtil::toLongs({"1", ""}), std::make_pair(false, std::vector<std::int64_t>{}));
    EXPECT_EQ(StringUtil::toULongs({"5"}), std::make_pair(true, std::vector<std::uint64_t>{5}));
}

}  // namespace
