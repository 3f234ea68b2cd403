#include "common/JsonParse.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

using v::common::parseJson;

rapidjson::ParseResult parse(rapidjson::Document& doc, const std::string& text) {
    return parseJson(doc, text.data(), text.size());
}

std::uint64_t bitsOf(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

double fromBits(std::uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// glibc's strtod rounds correctly and is independent of the parser under test.
double cStrtod(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Which of rapidjson's number kinds a value carries.
enum Kind { kInt, kUint, kInt64, kUint64, kDouble };

// The kind the reader chose, as far as the value's flags show it: a value
// constructor sets every flag whose type holds the value.
Kind kindOf(const rapidjson::Value& v) {
    if (v.IsDouble()) return kDouble;
    if (v.IsInt() && !v.IsUint()) return kInt;      // negative, 32 bits
    if (v.IsUint()) return kUint;                  // non-negative, 32 bits
    if (v.IsInt64() && !v.IsUint64()) return kInt64;
    return kUint64;
}

TEST(JsonParseTest, NumbersThatBrokeTheFullPrecisionReader) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        double value;  // when ok: the double read
    };
    const Case cases[] = {
        {"zero with 400 fraction zeros", "0." + std::string(400, '0'), true, 0.0},
        {"zero with a large exponent", "0e100", true, 0.0},
        {"beyond the largest double", "2e308", false, 0.0},
        {"integer beyond 64 bits", "184467440737095516155", true, cStrtod("184467440737095516155")},
        {"mantissa digits pushing past the largest double", "744444431e308", false, 0.0},
    };
    for (const auto& c : cases) {
        // Twice: a value that changes between reads is as wrong as a wrong one.
        for (int round = 0; round < 2; ++round) {
            rapidjson::Document doc;
            const rapidjson::ParseResult r = parse(doc, c.text);
            ASSERT_EQ(!r.IsError(), c.ok) << c.name;
            if (!c.ok) {
                EXPECT_EQ(r.Code(), rapidjson::kParseErrorNumberTooBig) << c.name;
                EXPECT_EQ(r.Offset(), 0u) << c.name;
                continue;
            }
            ASSERT_TRUE(doc.IsDouble()) << c.name;
            EXPECT_EQ(bitsOf(doc.GetDouble()), bitsOf(c.value)) << c.name;
        }
    }
}

TEST(JsonParseTest, SeventeenDigitsReadBackBitIdentical) {
    std::mt19937_64 random(20240611);
    int checked = 0;
    for (int i = 0; i < 20000; ++i) {
        const double d = fromBits(random());
        if (!std::isfinite(d)) continue;
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", d);
        rapidjson::Document doc;
        ASSERT_TRUE(parse(doc, text)) << text;
        ASSERT_TRUE(doc.IsNumber()) << text;
        ASSERT_EQ(bitsOf(doc.GetDouble()), bitsOf(d)) << text;
        ++checked;
    }
    EXPECT_GT(checked, 19000);
}

TEST(JsonParseTest, DoublesAgreeWithStrtod) {
    struct Case {
        const char* name;
        const char* text;
        std::uint64_t bits;  // IEEE 754 binary64 pattern expected
    };
    const Case cases[] = {
        {"one tenth", "0.1", 0x3FB999999999999Aull},
        {"ten to the 23", "1e23", 0x44B52D02C7E14AF6ull},
        {"largest double", "1.7976931348623157e308", 0x7FEFFFFFFFFFFFFFull},
        {"largest double, negative", "-1.7976931348623157e308", 0xFFEFFFFFFFFFFFFFull},
        {"smallest normal", "2.2250738585072014e-308", 0x0010000000000000ull},
        {"largest denormal", "2.2250738585072009e-308", 0x000FFFFFFFFFFFFFull},
        {"denormal that hung other readers", "2.2250738585072011e-308", 0x000FFFFFFFFFFFFFull},
        {"smallest denormal", "4.9406564584124654e-324", 0x0000000000000001ull},
        {"just above half the smallest denormal", "2.4703282292062328e-324", 0x0000000000000001ull},
        {"just below half the smallest denormal", "2.4703282292062327e-324", 0x0000000000000000ull},
        {"far below the smallest denormal", "1e-400", 0x0000000000000000ull},
        {"far below, negative", "-1e-400", 0x8000000000000000ull},
        {"huge negative exponent", "1e-99999999999999999999", 0x0000000000000000ull},
        {"negative zero", "-0.0", 0x8000000000000000ull},
        {"negative zero with exponent", "-0e5", 0x8000000000000000ull},
        {"exact halfway above one rounds to even", "1.00000000000000011102230246251565404236316680908203125",
         0x3FF0000000000000ull},
        {"just above halfway above one", "1.00000000000000011102230246251565404236316680908203126",
         0x3FF0000000000001ull},
        {"two to the 53 plus one with a fraction", "9007199254740993.0", 0x4340000000000000ull},
        {"one written with many digits", "1.000000000000000000000000000000000000000000000000000000000000000",
         0x3FF0000000000000ull},
        {"fraction digits then a positive exponent", "0.00000000000000000000000000001e29", 0x3FF0000000000000ull},
    };
    for (const auto& c : cases) {
        rapidjson::Document doc;
        ASSERT_TRUE(parse(doc, c.text)) << c.name;
        ASSERT_TRUE(doc.IsDouble()) << c.name;
        EXPECT_EQ(bitsOf(doc.GetDouble()), c.bits) << c.name;
        EXPECT_EQ(bitsOf(doc.GetDouble()), bitsOf(cStrtod(c.text))) << c.name;
    }
}

TEST(JsonParseTest, IntegerKindsAtTheirBoundaries) {
    using L32 = std::numeric_limits<std::int32_t>;
    using U32 = std::numeric_limits<std::uint32_t>;
    using L64 = std::numeric_limits<std::int64_t>;
    using U64 = std::numeric_limits<std::uint64_t>;
    struct Case {
        const char* text;
        Kind kind;
        std::int64_t asInt64;    // for the signed kinds
        std::uint64_t asUint64;  // for the unsigned kinds
        double asDouble;         // for kDouble
    };
    const Case cases[] = {
        {"0", kUint, 0, 0, 0},
        {"-0", kUint, 0, 0, 0},  // an integer zero: no negative zero, same flags as "0"
        {"2147483647", kUint, L32::max(), static_cast<std::uint64_t>(L32::max()), 0},
        {"2147483648", kUint, 0, static_cast<std::uint64_t>(L32::max()) + 1, 0},
        {"4294967295", kUint, 0, U32::max(), 0},
        {"4294967296", kUint64, 0, static_cast<std::uint64_t>(U32::max()) + 1, 0},
        {"-1", kInt, -1, 0, 0},
        {"-2147483648", kInt, L32::min(), 0, 0},
        {"-2147483649", kInt64, static_cast<std::int64_t>(L32::min()) - 1, 0, 0},
        {"9223372036854775807", kUint64, 0, static_cast<std::uint64_t>(L64::max()), 0},
        {"9223372036854775808", kUint64, 0, static_cast<std::uint64_t>(L64::max()) + 1, 0},
        {"18446744073709551615", kUint64, 0, U64::max(), 0},
        {"18446744073709551616", kDouble, 0, 0, std::ldexp(1.0, 64)},
        {"-9223372036854775808", kInt64, L64::min(), 0, 0},
        {"-9223372036854775809", kDouble, 0, 0, -std::ldexp(1.0, 63)},
        {"9007199254740993", kUint64, 0, (std::uint64_t{1} << 53) + 1, 0},
    };
    for (const auto& c : cases) {
        rapidjson::Document doc;
        ASSERT_TRUE(parse(doc, c.text)) << c.text;
        ASSERT_EQ(kindOf(doc), c.kind) << c.text;
        switch (c.kind) {
            case kInt:
            case kInt64:
                EXPECT_EQ(doc.GetInt64(), c.asInt64) << c.text;
                break;
            case kUint:
            case kUint64:
                EXPECT_EQ(doc.GetUint64(), c.asUint64) << c.text;
                break;
            case kDouble:
                EXPECT_EQ(doc.GetDouble(), c.asDouble) << c.text;
                break;
        }
    }
}

TEST(JsonParseTest, MalformedTextIsRefusedWithItsOffset) {
    struct Case {
        const char* name;
        std::string text;
        rapidjson::ParseErrorCode code;
        std::size_t offset;
    };
    const Case cases[] = {
        {"empty", "", rapidjson::kParseErrorDocumentEmpty, 0},
        {"white space only", "  \n", rapidjson::kParseErrorDocumentEmpty, 3},
        {"second value", "[1] x", rapidjson::kParseErrorDocumentRootNotSingular, 4},
        {"leading zero", "01", rapidjson::kParseErrorDocumentRootNotSingular, 1},
        {"trailing comma", "[1,]", rapidjson::kParseErrorValueInvalid, 3},
        {"missing fraction", "1.", rapidjson::kParseErrorNumberMissFraction, 2},
        {"missing exponent", "[1e]", rapidjson::kParseErrorNumberMissExponent, 3},
        {"minus alone", "-", rapidjson::kParseErrorValueInvalid, 1},
        {"plus sign", "+1", rapidjson::kParseErrorValueInvalid, 0},
        {"NaN", "NaN", rapidjson::kParseErrorValueInvalid, 0},
        {"Infinity", "[Infinity]", rapidjson::kParseErrorValueInvalid, 1},
        {"exponent beyond the largest double", "1e400", rapidjson::kParseErrorNumberTooBig, 0},
        {"negative beyond the largest double", "[0, -2e308]", rapidjson::kParseErrorNumberTooBig, 4},
        {"integer of 400 digits", "1" + std::string(400, '0'), rapidjson::kParseErrorNumberTooBig, 0},
        {"fraction digits not enough to pull back", "{\"a\":10.5e308}", rapidjson::kParseErrorNumberTooBig, 5},
        {"unterminated string", "\"abc", rapidjson::kParseErrorStringMissQuotationMark, 4},
        {"unterminated object", "{\"a\":1", rapidjson::kParseErrorObjectMissCommaOrCurlyBracket, 6},
        {"name without value", "{\"a\"}", rapidjson::kParseErrorObjectMissColon, 4},
        // Offsets count from the text's first byte, a byte order mark's too.
        {"byte order mark, then an unterminated string", "\xEF\xBB\xBF\"abc", rapidjson::kParseErrorStringMissQuotationMark,
         7},
        {"zero byte in a string", std::string("\"a\0b\"", 5), rapidjson::kParseErrorStringMissQuotationMark, 2},
        {"ends at its length inside a string", std::string("\"ab\"", 3), rapidjson::kParseErrorStringMissQuotationMark,
         3},
    };
    for (const auto& c : cases) {
        rapidjson::Document doc;
        const rapidjson::ParseResult r = parse(doc, c.text);
        ASSERT_TRUE(r.IsError()) << c.name;
        EXPECT_EQ(r.Code(), c.code) << c.name;
        EXPECT_EQ(r.Offset(), c.offset) << c.name;
    }
}

// A UTF-8 byte order mark is skipped, each of its bytes where it leads;
// nothing past the length is read.
TEST(JsonParseTest, AByteOrderMarkIsSkippedAndTheTextEndsAtItsLength) {
    struct Case {
        std::string text;
        std::size_t length;
    };
    const Case cases[] = {{"\xEF\xBB\xBF{\"a\":1}", 10},
                          {"\xBB\xBF{\"a\":1}", 9},
                          {"{\"a\":1}]", 7},
                          {std::string("{\"a\":1}\0x", 9), 7}};
    for (const Case& c : cases) {
        rapidjson::Document doc;
        ASSERT_TRUE(v::common::parseJson(doc, c.text.data(), c.length)) << c.text;
        ASSERT_TRUE(doc.IsObject()) << c.text;
        EXPECT_EQ(doc["a"].GetInt(), 1) << c.text;
    }
}

TEST(JsonParseTest, FailureLeavesTheDocumentAsItWas) {
    rapidjson::Document doc;
    ASSERT_TRUE(parse(doc, R"({"keep":1})"));
    EXPECT_FALSE(parse(doc, R"({"other":2e308})"));
    ASSERT_TRUE(doc.IsObject());
    EXPECT_TRUE(doc.HasMember("keep"));
    EXPECT_FALSE(doc.HasMember("other"));
}

TEST(JsonParseTest, WholeDocument) {
    rapidjson::Document doc;
    const std::string text = R"( {"a":[1,-2,3.5,"s\u0000t",true,null,{}],"b":{"c":1e-2}} )";
    ASSERT_TRUE(parse(doc, text));
    const auto& a = doc["a"];
    ASSERT_EQ(a.Size(), 7u);
    EXPECT_EQ(a[0].GetUint(), 1u);
    EXPECT_EQ(a[1].GetInt(), -2);
    EXPECT_EQ(a[2].GetDouble(), 3.5);
    EXPECT_EQ(std::string(a[3].GetString(), a[3].GetStringLength()), std::string("s\0t", 3));
    EXPECT_TRUE(a[4].IsTrue());
    EXPECT_TRUE(a[5].IsNull());
    EXPECT_TRUE(a[6].IsObject());
    EXPECT_EQ(doc["b"]["c"].GetDouble(), cStrtod("1e-2"));
}

// A caller that raises the bound (block programs do) still costs no stack.
TEST(JsonParseTest, DeepNestingUsesNoStack) {
    const std::size_t depth = 200000;
    rapidjson::Document doc;
    const std::string closed = std::string(depth, '[') + std::string(depth, ']');
    ASSERT_TRUE(parseJson(doc, closed.data(), closed.size(), depth));
    EXPECT_TRUE(doc.IsArray());
    const std::string open(depth, '[');
    const rapidjson::ParseResult r = parseJson(doc, open.data(), open.size(), depth);
    EXPECT_EQ(r.Code(), rapidjson::kParseErrorValueInvalid);
    EXPECT_EQ(r.Offset(), depth);
}

// Objects and arrays of the given nesting, `depth` levels, the innermost
// holding 1; `kinds` chooses per level ('[' or '{', repeated).
std::string nested(std::size_t depth, const std::string& kinds) {
    std::string open;
    std::string close;
    for (std::size_t level = 0; level < depth; ++level) {
        if (kinds[level % kinds.size()] == '[') {
            open += "[";
            close += "]";
        } else {
            open += "{\"k\":";
            close += "}";
        }
    }
    return open + "1" + std::string(close.rbegin(), close.rend());
}

// Where the container that passes the bound opens in nested(depth, kinds).
std::size_t openingOf(std::size_t level, const std::string& kinds) {
    std::size_t offset = 0;
    for (std::size_t k = 0; k + 1 < level; ++k) offset += kinds[k % kinds.size()] == '[' ? 1 : 5;
    return offset;
}

TEST(JsonParseTest, NestingIsBoundedAtSixtyFourLevels) {
    ASSERT_EQ(v::common::kJsonMaxDepth, 64u);
    struct Case {
        const char* name;
        std::string prefix;  // valid text before the nesting, inside an outer object
        std::string kinds;
    };
    const Case cases[] = {
        {"arrays", "", "["},
        {"objects", "", "{"},
        {"mixed", "", "[{{["},
        {"after a valid prefix", R"("a":[1,2,{"b":[3]}],"c":"[[[[",)", "{["},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Inside an outer object when there is a prefix: that object is level 1.
        const bool outer = !c.prefix.empty();
        const std::size_t inner = v::common::kJsonMaxDepth - (outer ? 1 : 0);
        auto wrap = [&](std::size_t depth) {
            const std::string body = nested(depth, c.kinds);
            return outer ? "{" + c.prefix + "\"deep\":" + body + "}" : body;
        };
        rapidjson::Document doc;
        ASSERT_TRUE(parse(doc, wrap(inner))) << "at the bound";
        ASSERT_TRUE(doc.IsObject() || doc.IsArray());
        ASSERT_TRUE(parse(doc, R"({"keep":1})"));
        for (std::size_t depth : {inner + 1, inner + 2, std::size_t{1000000}}) {
            SCOPED_TRACE(depth);
            const std::string text = wrap(depth);
            const rapidjson::ParseResult r = parse(doc, text);
            ASSERT_TRUE(r.IsError());
            EXPECT_EQ(r.Code(), rapidjson::kParseErrorTermination);
            EXPECT_STREQ(v::common::jsonErrorText(r.Code()), "nested too deep");
            const std::size_t head = outer ? 1 + c.prefix.size() + 7 : 0;
            EXPECT_EQ(r.Offset(), head + openingOf(inner + 1, c.kinds));
            EXPECT_TRUE(doc.HasMember("keep")) << "the document is unchanged";
        }
    }
    // The bound counts open containers, not containers in all: many
    // siblings at a shallow level are no nesting.
    std::string wide = "[";
    for (int k = 0; k < 1000; ++k) wide += std::string(k ? "," : "") + nested(60, "[{");
    wide += "]";
    rapidjson::Document doc;
    EXPECT_TRUE(parse(doc, wide));
    // A caller's own bound replaces the common one.
    const std::string deeper = nested(100, "[");
    EXPECT_FALSE(parseJson(doc, deeper.data(), deeper.size()));
    EXPECT_TRUE(parseJson(doc, deeper.data(), deeper.size(), 100));
    EXPECT_FALSE(parseJson(doc, deeper.data(), deeper.size(), 99));
}

TEST(JsonParseTest, ErrorTextsNameTheirCause) {
    EXPECT_STREQ(v::common::jsonErrorText(rapidjson::kParseErrorTermination), "nested too deep");
    EXPECT_STREQ(v::common::jsonErrorText(rapidjson::kParseErrorDocumentEmpty), "The document is empty.");
    EXPECT_STREQ(v::common::jsonErrorText(rapidjson::kParseErrorNumberTooBig),
                 "Number too big to be stored in double.");
}

}  // namespace
