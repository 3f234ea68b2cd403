// The diagnosis lines' number conversions give exactly the characters of
// printf's: each case is compared with snprintf's text of the same value
// and conversion, and the cases printf's rules decide (sign of zero, ties
// to even, carries into the integer part) also with the text they must be.
#include "control/info/DiagnosisNumber.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace rc::control {
namespace {

// The reference text the conversions are held to. The longest result, for -DBL_MAX, is 317
// characters: a sign, 309 integer digits, the point and six decimals. With its terminator it fits
// the 400-byte buffer, so nothing is cut off.
std::string printfFixed(double v) {
    char text[400];
    std::snprintf(text, sizeof text, "%f", v);
    return text;
}

std::string fixed(double v) {
    std::string out = "<";  // appended to what is there, never replacing it
    DiagnosisNumber::appendFixed(out, v);
    // Dropping the first character removes the marker; had the call overwritten the string, a real
    // digit or sign would be lost here and the comparison would fail.
    return out.substr(1);
}

TEST(DiagnosisNumberTest, FixedDecimalsAreThoseOfPrintf) {
    struct Case {
        const char* name;
        double value;
        // Empty: only compared with snprintf.
        const char* text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // A tie needs a value that binary stores exactly: 0.0078125 is 2^-7, exactly 7812.5
    // millionths, and goes to the even 7812. 5e-7 has no exact double, so its stored neighbour
    // decides the rounding and no text is fixed for it. The spelling of a NaN is the C library's
    // choice, so those rows carry no text either.
    const Case cases[] = {
        {"zero", 0.0, "0.000000"},
        {"negative zero keeps its sign", -0.0, "-0.000000"},
        {"negative below half a unit keeps its sign", -1e-9, "-0.000000"},
        {"one and a half", 1.5, "1.500000"},
        {"negative quarter", -0.25, "-0.250000"},
        {"a right angle in degrees", M_PI / 2 * (180.0 / M_PI), ""},
        {"pi", M_PI, "3.141593"},
        {"negative pi", -M_PI, "-3.141593"},
        {"exact tie rounds to the even 2", 0.0078125, "0.007812"},
        {"exact tie rounds to the even 8", 0.0234375, "0.023438"},
        {"exact tie rounds the odd 7 up", 0.9921875, "0.992188"},
        {"rounds up at the last digit", 0.1234565, ""},
        {"rounds up into the integer part", 0.99999951, "1.000000"},
        {"rounds up through every nine", 999999.9999996, "1000000.000000"},
        {"just under half a unit", 4.9999e-7, "0.000000"},
        {"just over half a unit", 5.0001e-7, "0.000001"},
        {"half a unit as stored", 5e-7, ""},
        {"smallest normal", DBL_MIN, "0.000000"},
        {"smallest subnormal", std::numeric_limits<double>::denorm_min(), "0.000000"},
        {"negative smallest subnormal", -std::numeric_limits<double>::denorm_min(), "-0.000000"},
        {"a tenth", 0.1, "0.100000"},
        {"encoder-sized", 123456789.987654321, ""},
        {"largest exact integer", 9007199254740992.0, "9007199254740992.000000"},
        {"just below 2^64", 18446744073709549568.0, "18446744073709549568.000000"},
        {"2^64", 18446744073709551616.0, "18446744073709551616.000000"},
        {"negative 2^63", -9223372036854775808.0, "-9223372036854775808.000000"},
        {"large", 1e300, ""},
        {"widest field", DBL_MAX, ""},
        {"widest negative field", -DBL_MAX, ""},
        {"infinity", inf, "inf"},
        {"negative infinity", -inf, "-inf"},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), ""},
        {"negative not a number", -std::numeric_limits<double>::quiet_NaN(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fixed(c.value), printfFixed(c.value));
        if (c.text[0] != '\0') { EXPECT_EQ(fixed(c.value), c.text); }
    }
}

TEST(DiagnosisNumberTest, FixedDecimalsMatchPrintfOverEveryMagnitude) {
    // Random significands at every binary exponent from 2^-40 to 2^70, both
    // signs; then values a few units of the last place beside a rounding
    // boundary of the sixth decimal, where a product rounded too early would
    // show; then raw bit patterns.
    std::mt19937_64 random(20261219);
    // A significand in [1, 2) keeps each value inside its own binade, so the exponent loop leaves
    // no gaps. The top values reach almost 2^71, where the integer part no longer fits 64 bits.
    std::uniform_real_distribution<double> significand(1.0, 2.0);
    for (int exponent = -40; exponent <= 70; ++exponent) {
        for (int k = 0; k < 400; ++k) {
            const double v = std::ldexp(significand(random), exponent) * (k % 2 == 0 ? 1.0 : -1.0);
            // Hexfloat shows the exact double; the stream's default six digits would not be enough
            // to reproduce a failure.
            ASSERT_EQ(fixed(v), printfFixed(v)) << "value " << std::hexfloat << v;
        }
    }
    std::uniform_int_distribution<std::int64_t> units(-2000000000000, 2000000000000);
    for (int k = 0; k < 20000; ++k) {
        // Half a millionth past a whole count is the rounding boundary: 7812 gives 0.0078125, an
        // exact tie. For most counts the quotient has no exact double and lands just to one side.
        // The sum itself is exact, as 2e12 is far below 2^52.
        double v = (static_cast<double>(units(random)) + 0.5) / 1e6;
        for (int step = 0; step < 3; ++step) {
            ASSERT_EQ(fixed(v), printfFixed(v)) << "value " << std::hexfloat << v;
            v = std::nextafter(v, step == 0 ? -INFINITY : INFINITY);
        }
    }
    // Raw patterns also reach subnormals, infinities and NaNs of both signs. Comparing texts works
    // for NaN, which as a double is unequal even to itself.
    for (int k = 0; k < 20000; ++k) {
        const std::uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        ASSERT_EQ(fixed(v), printfFixed(v)) << "bits " << std::hex << bits;
    }
}

TEST(DiagnosisNumberTest, IntegersAreThoseOfPrintf) {
    struct Case {
        const char* name;
        std::int64_t value;
    };
    // INT64_MIN has no positive counterpart in int64, so a conversion that simply negates its
    // argument would overflow on it.
    const Case cases[] = {
        {"zero", 0},
        {"one", 1},
        {"minus one", -1},
        {"ten", 10},
        {"a joint status with its top bit", INT_MIN},
        {"largest int", INT_MAX},
        {"largest int64", INT64_MAX},
        {"smallest int64", INT64_MIN},
        {"a time stamp", 1766178000},
        {"negative encoder count", -123456789012},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char text[32];
        std::snprintf(text, sizeof text, "%" PRId64, c.value);
        std::string signedText;
        DiagnosisNumber::appendSigned(signedText, c.value);
        EXPECT_EQ(signedText, text);
        // Only values an int can hold go on, so the casts below lose nothing; the 64-bit extremes
        // and the encoder count stop at the signed check.
        if (c.value >= INT_MIN && c.value <= INT_MAX) {
            std::snprintf(text, sizeof text, "%d", static_cast<int>(c.value));
            EXPECT_EQ(signedText, text);
            // The conversion wraps modulo 2^32, so -1 becomes 4294967295. Going through the 32-bit
            // type matters: -1 widened directly to 64 bits would print as 18446744073709551615.
            const unsigned asUnsigned = static_cast<unsigned>(static_cast<int>(c.value));
            std::snprintf(text, sizeof text, "%u", asUnsigned);
            std::string unsignedText;
            DiagnosisNumber::appendUnsigned(unsignedText, asUnsigned);
            EXPECT_EQ(unsignedText, text);
        }
    }
    // The loop passes only 32-bit values to the unsigned conversion, so its full 20-digit width is
    // checked here.
    std::string most;
    DiagnosisNumber::appendUnsigned(most, UINT64_MAX);
    EXPECT_EQ(most, "18446744073709551615");
}

}  // namespace
}  // namespace rc::control
