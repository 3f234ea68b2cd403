// The argument reads by schema: kinds, ranges and the refusal each gives.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ReaderRefusal.h"
#include "ValueArgs.h"
#include "control/channels/scriptlib/ScriptArgs.h"
#include "control/channels/scriptlib/ScriptFault.h"

namespace rc::control::test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kMismatch = script_text::kParameterMismatch;
const std::string kTooFew = script_text::kTooFewParameters;

// With no range named the schema's default applies, which lets infinity and NaN through, as the
// accepted cases below show.
constexpr ArgSchema kAny{1, "value", ArgSchema::Kind::Number, ""};
constexpr ArgSchema kFinite{1, "value", ArgSchema::Kind::Number, "", ArgSchema::Range::kFinite};
// A speed of 0.01 .. 100 %, refused as argument 3 wherever it stands.
constexpr ArgSchema kPercent{2, "speed", ArgSchema::Kind::Number, "%", ArgSchema::Range::kClosed, 0.01, 100.0, 3};

struct Accepted {
    const char* name;
    ArgSchema schema;
    std::vector<Value> args;
    double value;
};

TEST(ScriptArgs, NumbersInTheirRangeReadAsGiven) {
    const Accepted cases[] = {
        {"any: negative", kAny, {-7.5}, -7.5},
        {"any: infinity", kAny, {kInf}, kInf},
        {"finite: zero", kFinite, {0.0}, 0.0},
        {"finite: largest", kFinite, {std::numeric_limits<double>::max()}, std::numeric_limits<double>::max()},
        {"closed: low end", kPercent, {"x", 0.01}, 0.01},
        {"closed: high end", kPercent, {"x", 100}, 100.0},
    };
    // The comparison is exact, so both ends of the closed range must come back unrounded: 0.01 and
    // 100 are themselves accepted. In the percent cases "x" fills position 1, which the read does
    // not look at.
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.name);
        ValueArgs args(c.args);
        EXPECT_EQ(script_args::number(args, c.schema), c.value);
    }
    // NaN equals nothing, itself included, so it cannot stand in the table above, whose check is
    // EXPECT_EQ.
    ValueArgs nan({kNaN});
    EXPECT_TRUE(std::isnan(script_args::number(nan, kAny)));
}

using Read = std::function<void(ScriptArgs&)>;
using Refusal = ReaderRefusal<Read>;

// These readers drop the value they read, because the refusal tests look at the fault alone. One
// shared signature lets number reads and count checks stand in the same table.
const Read readAny = [](ScriptArgs& a) { script_args::number(a, kAny); };
const Read readFinite = [](ScriptArgs& a) { script_args::number(a, kFinite); };
const Read readPercent = [](ScriptArgs& a) { script_args::number(a, kPercent); };
// The second argument is how many parameters must be present, the third the number the refusal
// carries. needThreeAsFive keeps the two apart: two parameters where three are needed are refused
// as 5.
const Read needTwo = [](ScriptArgs& a) { script_args::require(a, 2, 1); };
const Read needThreeAsFive = [](ScriptArgs& a) { script_args::require(a, 3, 5); };

class ScriptArgsRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ScriptArgsRefusal, RefusesWithTheSchemasNumberAndText) {
    const Refusal& c = GetParam();
    ValueArgs args(c.args);
    expectScriptFault([&] { c.reader(args); }, c.number, c.text);
}

// The closed NaN row matters because NaN compares false with both bounds: a check that asks
// whether the value is below 0.01 or above 100 would let it pass. The count rows cover an empty
// list as well as one that is a single parameter short.
INSTANTIATE_TEST_SUITE_P(
    Reads, ScriptArgsRefusal,
    ::testing::Values(Refusal{"finite_infinity", readFinite, {kInf}, 1, kMismatch},
                      Refusal{"finite_minus_infinity", readFinite, {-kInf}, 1, kMismatch},
                      Refusal{"finite_nan", readFinite, {kNaN}, 1, kMismatch},
                      Refusal{"closed_below_low", readPercent, {"x", 0.0099}, 3, kMismatch},
                      Refusal{"closed_above_high", readPercent, {"x", 100.0001}, 3, kMismatch},
                      Refusal{"closed_nan", readPercent, {"x", kNaN}, 3, kMismatch},
                      Refusal{"closed_infinity", readPercent, {"x", kInf}, 3, kMismatch},
                      Refusal{"none_of_two", needTwo, {}, 1, kTooFew},
                      Refusal{"one_of_two", needTwo, {1}, 1, kTooFew},
                      Refusal{"two_of_three_numbered_5", needThreeAsFive, {1, 2}, 5, kTooFew}),
    RefusalName());

// A value of another kind is the interpreter's argument error, never a
// refusal of the function.
TEST(ScriptArgs, OtherKindsRaiseTheInterpretersArgumentError) {
    // pos is the position the interpreter's error names. For the percent schema it is 2, the place
    // of the argument, and not 3, the number of its range refusal. The string "5" fails here
    // because the Number kind does not convert text.
    const struct {
        const char* name;
        Read read;
        std::vector<Value> args;
        int pos;
    } cases[] = {
        {"number from a numeric string", readAny, {"5"}, 1},
        {"number missing", readAny, {}, 1},
        {"number from a boolean", readPercent, {"x", true}, 2},
        {"string from a number",
         [](ScriptArgs& a) { script_args::string(a, {1, "name", ArgSchema::Kind::String, ""}); }, {5}, 1},
        {"boolean from a number",
         [](ScriptArgs& a) { script_args::boolean(a, {1, "on", ArgSchema::Kind::Boolean, ""}); }, {1}, 1},
        {"table from a string", [](ScriptArgs& a) { script_args::table(a, {1, "list", ArgSchema::Kind::Table, ""}); },
         {"x"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ValueArgs args(c.args);
        expectTypeFault([&] { c.read(args); }, c.pos);
    }
}

TEST(ScriptArgs, TextTakesANumberAsTheInterpreterWritesIt) {
    ValueArgs args({42, "name", List({1, 2, 3})});
    EXPECT_EQ(script_args::string(args, {1, "text", ArgSchema::Kind::Text, ""}), "42");
    EXPECT_EQ(script_args::string(args, {2, "name", ArgSchema::Kind::String, ""}), "name");
    // A table read answers the argument's position, here 3, and not its contents.
    EXPECT_EQ(script_args::table(args, {3, "list", ArgSchema::Kind::Table, ""}), 3);
}

// Numeric is the interpreter's own number check: a numeric string reads as
// its number and meets the range like one; any other kind is its argument
// error.
TEST(ScriptArgs, NumericTakesAStringThatConvertsToANumber) {
    // This schema names no refusal number of its own, and the refusal of "17" below carries 1, the
    // same as its position.
    constexpr ArgSchema kIndex{1, "index", ArgSchema::Kind::Numeric, "", ArgSchema::Range::kClosed, 1.0, 16.0};
    ValueArgs text({"12"});
    EXPECT_EQ(script_args::number(text, kIndex), 12.0);
    ValueArgs number({3.5});
    EXPECT_EQ(script_args::number(number, kIndex), 3.5);
    ValueArgs outside({"17"});
    expectScriptFault([&] { script_args::number(outside, kIndex); }, 1, kMismatch);
    // A word that does not convert is an error of kind, whereas "17" converts first and then fails
    // the range. The two end in different faults, so they need different expectations.
    ValueArgs word({"twelve"});
    expectTypeFault([&] { script_args::number(word, kIndex); }, 1, 0);
    ValueArgs flag({true});
    expectTypeFault([&] { script_args::number(flag, kIndex); }, 1, 0);
}

// The integer conversion takes what int64 holds exactly: integral values in
// [-2^63, 2^63), numeric strings among them.
TEST(ScriptArgs, IntegerConversionTakesOnlyWholeNumbersThatFit) {
    // 2^63 is exact as a double, but the largest int64, 2^63 - 1, is not and would round up to it.
    // The lowest int64, -2^63, is exact, so the table can hold that end itself and, at the other,
    // the first value that no longer fits.
    const double twoTo63 = std::ldexp(1.0, 63);
    const struct {
        const char* name;
        Value value;
        bool whole;
        std::int64_t expected;
    } cases[] = {
        {"integral", 2.0, true, 2},
        {"negative integral", -40.0, true, -40},
        {"fraction", 2.5, false, 0},
        {"numeric string", "7", true, 7},
        {"lowest int64", -twoTo63, true, std::numeric_limits<std::int64_t>::min()},
        {"2^63", twoTo63, false, 0},
        {"nan", kNaN, false, 0},
        {"infinity", kInf, false, 0},
        {"boolean", true, false, 0},
        {"word", "x", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ValueArgs args({c.value});
        std::int64_t out = 0;
        EXPECT_EQ(args.toInteger(1, out), c.whole);
        // The output is compared after a successful conversion alone; the 0 in the other rows is a
        // filler and promises nothing about what a failed conversion leaves behind.
        if (c.whole) { EXPECT_EQ(out, c.expected); }
    }
    // A missing argument makes the conversion answer false instead of raising a fault.
    ValueArgs none({});
    std::int64_t out = 0;
    EXPECT_FALSE(none.toInteger(1, out));
}

// An integer read is the interpreter's integer conversion of a number: a
// fraction (or NaN, or a value beyond 64 bits) is 0, and the range is that
// integer's, so -0.5 reads as an accepted 0.
TEST(ScriptArgs, IntegerReadsConvertBeforeTheirRange) {
    // A fraction is not truncated: 2.5 reads as 0 and not as 2. In the same way 1e30 becomes 0
    // before the range is looked at and is accepted, although it is far above 60000.
    constexpr ArgSchema kMs{1, "timeout", ArgSchema::Kind::Number, "ms", ArgSchema::Range::kClosed, 0.0, 60000.0};
    const struct {
        const char* name;
        Value value;
        std::int64_t expected;
    } accepted[] = {
        {"whole", 250.0, 250}, {"upper end", 60000.0, 60000}, {"fraction is 0", 2.5, 0},
        {"negative fraction is 0", -0.5, 0}, {"nan is 0", kNaN, 0}, {"beyond 64 bits is 0", 1e30, 0},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.name);
        ValueArgs args({c.value});
        EXPECT_EQ(script_args::integer(args, kMs), c.expected);
    }
    // Both values are whole, so they survive the conversion unchanged and fail at the range: -1 is
    // below 0 and 60001 is one past 60000.
    for (const double outside : {-1.0, 60001.0}) {
        SCOPED_TRACE(outside);
        ValueArgs args({outside});
        expectScriptFault([&] { script_args::integer(args, kMs); }, 1, kMismatch);
    }
    // The schema's kind is Number, so the string is turned away before any conversion, although
    // "250" would give an integer within the range.
    ValueArgs text({"250"});
    expectTypeFault([&] { script_args::integer(text, kMs); }, 1, 0);
}

}  // namespace
}  // namespace rc::control::test
