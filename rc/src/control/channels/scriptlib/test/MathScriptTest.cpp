// The pure script functions (maths, texts, number lists, bytes and words,
// poses): results against values worked out by hand or by an independent
// computation in this file, their refusals, where their arguments are taken
// from, and, in a real script host, the kinds of values programs receive and
// the start-line rule.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ScriptTestHost.h"
#include "TableValueArgs.h"
#include "ValueArgs.h"
#include "control/channels/scriptlib/MathScript.h"
#include "control/channels/scriptlib/ScriptFault.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using test::List;
using test::TableValueArgs;
using test::TypeFault;
using test::Value;

// Expected angles use the library's own constant, since deg2rad of 180 must equal it to the last
// bit.
constexpr double kMathPi = v::mbl::PI;
// Allowance for rounding in results of order one that go through trigonometry or a division. Cases
// without it must match exactly.
constexpr double kMathNear = 1e-12;

// ---- expected values ----------------------------------------------------

MathValue mNum(double v) {
    // Relies on a fresh MathValue being a Number; the other builders set the kind themselves.
    MathValue m;
    m.number = v;
    return m;
}

MathValue mText(std::string v) {
    MathValue m;
    m.kind = MathValue::Kind::Text;
    m.text = std::move(v);
    return m;
}

MathValue mBool(bool v) {
    MathValue m;
    m.kind = MathValue::Kind::Boolean;
    m.boolean = v;
    return m;
}

// Lists nest: a rotation matrix is a list of three lists of numbers.
MathValue mList(std::vector<MathValue> items) {
    MathValue m;
    m.kind = MathValue::Kind::List;
    m.list = std::move(items);
    return m;
}

MathValue mNums(std::vector<double> v) {
    std::vector<MathValue> items;
    for (double x : v) items.push_back(mNum(x));
    return mList(std::move(items));
}

MathValue mTexts(std::vector<std::string> v) {
    std::vector<MathValue> items;
    // The texts were taken by value, so they can be moved out of the local vector.
    for (std::string& x : v) items.push_back(mText(std::move(x)));
    return mList(std::move(items));
}

// What one call did: its value, its own refusal or the interpreter's type
// error at an argument.
struct MathOutcome {
    // Value is the starting state, and only a caught fault changes it. Checks must therefore look
    // at `kind` first, because `value` keeps its default after a fault.
    enum class Kind { Value, Refused, TypeError } kind = Kind::Value;
    MathValue value;
    std::string refusal;
    int refusalNumber = 0;
    int typeErrorAt = 0;
};

// Runs one function by its script name without an interpreter and turns each way it can end into
// data, so that tables of cases can compare it. An exception of any other type would pass through
// and fail the test.
MathOutcome callMath(const char* name, std::vector<Value> args) {
    MathOutcome out;
    const MathFunction* f = findMathFunction(name);
    if (f == nullptr) {
        // Records the failure without stopping, and the outcome returned still has kind Value with
        // a default number. A misspelled name is thus reported here, whatever the caller's
        // comparison says.
        ADD_FAILURE() << "no function " << name;
        return out;
    }
    TableValueArgs reader(std::move(args));
    try {
        out.value = f->compute(reader);
    } catch (const ScriptFault& fault) {
        // The function's own refusal, which carries both a text and a number.
        out.kind = MathOutcome::Kind::Refused;
        out.refusal = fault.text;
        out.refusalNumber = fault.number;
    } catch (const TypeFault& fault) {
        out.kind = MathOutcome::Kind::TypeError;
        out.typeErrorAt = fault.pos;
    }
    return out;
}

std::string describeValue(const MathValue& v) {
    switch (v.kind) {
        case MathValue::Kind::Number: {
            char text[40];
            // 17 significant digits tell any two different doubles apart, so a failed exact
            // comparison does not print the same number twice.
            std::snprintf(text, sizeof text, "%.17g", v.number);
            return text;
        }
        // Marked "int" so that an integer 2 and a number 2, which do not count as equal, also look
        // different in a failure message.
        case MathValue::Kind::Integer: return "int " + std::to_string(v.integer);
        case MathValue::Kind::Boolean: return v.boolean ? "true" : "false";
        case MathValue::Kind::Text: return "'" + v.text + "'";
        case MathValue::Kind::List: {
            std::string out = "{";
            // The comma goes before each item but the first, and nested lists are written by the
            // same function.
            for (std::size_t i = 0; i < v.list.size(); ++i) out += (i ? "," : "") + describeValue(v.list[i]);
            return out + "}";
        }
    }
    return "?";
}

// Same kind and shape; numbers within `near` (NaN equals NaN).
bool sameValue(const MathValue& got, const MathValue& want, double near) {
    // Kinds must agree before values are compared: an Integer 2 does not match a Number 2. This is
    // how the tables pin down that list_len gives an integer and str_len does not.
    if (got.kind != want.kind) return false;
    switch (want.kind) {
        case MathValue::Kind::Integer: return got.integer == want.integer;
        case MathValue::Kind::Number:
            // NaN needs a branch of its own because it equals nothing, itself included. The case
            // cos of infinity depends on it. An unexpected NaN fails in the next line, where the
            // comparison is false.
            if (std::isnan(want.number)) return std::isnan(got.number);
            // With `near` at 0 this is plain equality, except that 0 and -0 count as the same. An
            // expected infinity would fail, since infinity minus infinity is NaN.
            return std::fabs(got.number - want.number) <= near;
        case MathValue::Kind::Boolean: return got.boolean == want.boolean;
        case MathValue::Kind::Text: return got.text == want.text;
        case MathValue::Kind::List:
            // The lengths are compared first, so the loop cannot index past the end of a shorter
            // result.
            if (got.list.size() != want.list.size()) return false;
            for (std::size_t i = 0; i < want.list.size(); ++i)
                if (!sameValue(got.list[i], want.list[i], near)) return false;
            return true;
    }
    return false;
}

struct MathCase {
    const char* label;
    const char* function;
    std::vector<Value> args;
    MathValue expected;
    // An absolute bound, not a relative one, so it has to grow with the result: the norm 5e200 is
    // given 1e186.
    double near = 0.0;  // exact unless stated
};

void expectValues(const std::vector<MathCase>& cases) {
    for (const MathCase& c : cases) {
        const MathOutcome out = callMath(c.function, c.args);
        // A fatal check leaves this helper at the first case that gives no value. The later cases
        // of the same table are then skipped, while the calling test goes on.
        ASSERT_EQ(out.kind, MathOutcome::Kind::Value) << c.label << ": refused " << out.refusal << " / type error at "
                                                      << out.typeErrorAt;
        EXPECT_TRUE(sameValue(out.value, c.expected, c.near))
            << c.label << ": got " << describeValue(out.value) << ", want " << describeValue(c.expected);
    }
}

struct MathRefusalCase {
    const char* label;
    const char* function;
    std::vector<Value> args;
    // Selects which of the two errors is expected, and with it the meaning of `at`.
    const char* text;  // null: the interpreter's type error
    int at;            // the refusal's number, or the position of the type error
};

void expectRefusals(const std::vector<MathRefusalCase>& cases) {
    for (const MathRefusalCase& c : cases) {
        const MathOutcome out = callMath(c.function, c.args);
        // A type error is matched by position alone. A refusal must match in kind, text and
        // number.
        if (c.text == nullptr) {
            EXPECT_EQ(out.kind, MathOutcome::Kind::TypeError) << c.label << ": " << describeValue(out.value);
            EXPECT_EQ(out.typeErrorAt, c.at) << c.label;
        } else {
            EXPECT_EQ(out.kind, MathOutcome::Kind::Refused) << c.label << ": " << describeValue(out.value);
            EXPECT_EQ(out.refusal, c.text) << c.label;
            EXPECT_EQ(out.refusalNumber, c.at) << c.label;
        }
    }
}

// The two refusal texts most functions share. Functions differ in which error a missing argument
// gives: "Too few parameters" from num2str, a type error from abs.
const char* const kMismatch = "Parameter mismatch";
const char* const kTooFew = "Too few parameters";
const double kInf = INFINITY;

// ---- scalar maths -----------------------------------------------------------

TEST(MathScriptTest, ScalarMathsTakesItsArgumentsFromTheEndAndUsesTheFullPi) {
    // Arguments are taken from the end, so extra leading ones do not matter: abs(-3, 4) gives 4,
    // and pow(7, 9, 0.5) is the root of 9, which is 3. Even a text in front of atan2's two numbers
    // is ignored. cos of infinity gives NaN as a normal result, unlike the functions in the next
    // table.
    expectValues({
        {"abs from the end", "abs", {-3, 4}, mNum(4)},
        {"abs", "abs", {-2.5}, mNum(2.5)},
        {"cos", "cos", {kMathPi / 3}, mNum(0.5), kMathNear},
        {"sin", "sin", {kMathPi / 6}, mNum(0.5), kMathNear},
        {"cos of infinity is NaN, no error", "cos", {kInf}, mNum(NAN)},
        {"acos", "acos", {0.5}, mNum(kMathPi / 3), kMathNear},
        {"asin", "asin", {1}, mNum(kMathPi / 2), kMathNear},
        {"tan", "tan", {kMathPi / 4}, mNum(1), kMathNear},
        {"atan", "atan", {1}, mNum(kMathPi / 4), kMathNear},
        {"atan2 is (y, x)", "atan2", {1, 0}, mNum(kMathPi / 2), kMathNear},
        {"atan2 from the end", "atan2", {"ignored", -1, -1}, mNum(-3 * kMathPi / 4), kMathNear},
        {"pow", "pow", {2, 10}, mNum(1024)},
        {"pow from the end", "pow", {7, 9, 0.5}, mNum(3)},
        {"sqrt", "sqrt", {2}, mNum(1.4142135623730951)},
        {"sqrt of zero", "sqrt", {0}, mNum(0)},
        // The double closest to pi, not a ten-digit approximation of it.
        {"deg2rad 180", "deg2rad", {180}, mNum(kMathPi)},
        {"deg2rad 90", "deg2rad", {90}, mNum(kMathPi / 2)},
        {"rad2deg pi", "rad2deg", {kMathPi}, mNum(180)},
        {"rad2deg from the end", "rad2deg", {1, kMathPi / 4}, mNum(45)},
    });
    // These functions refuse a result that is not finite: pow(0, -1) would be infinite, and
    // pow(-8, 1/3) is NaN for a real power. sqrt has its own text for negative input, while NaN
    // gets the general one. A missing argument is reported at its own position, so atan2(1) fails
    // at 2.
    expectRefusals({
        {"acos out of range", "acos", {2}, kMismatch, 1},
        {"asin out of range", "asin", {-1.5}, kMismatch, 1},
        {"abs of infinity", "abs", {kInf}, kMismatch, 1},
        {"atan of NaN", "atan", {NAN}, kMismatch, 1},
        {"pow to infinity", "pow", {0, -1}, kMismatch, 1},
        {"pow to NaN", "pow", {-8, 1.0 / 3.0}, kMismatch, 1},
        {"sqrt of a negative", "sqrt", {-1}, "sqrt param need >=0", 1},
        {"sqrt of NaN", "sqrt", {NAN}, kMismatch, 1},
        {"abs without argument", "abs", {}, nullptr, 1},
        {"atan2 with one argument", "atan2", {1}, nullptr, 2},
        {"a numeric text is no number", "cos", {"1"}, nullptr, 1},
        {"deg2rad of a table", "deg2rad", {List({1})}, nullptr, 1},
    });
}

// ---- numbers and texts ----------------------------------------------------------

TEST(MathScriptTest, NumbersAndTextsConvertBothWays) {
    // num2str uses its digits argument when there are exactly two arguments, cuts it to an integer
    // (2.9 gives "-1.50") and treats a negative one as six. str2list reads between the first "("
    // and the first ")"; an empty piece at the front counts as 0 but one at the end is dropped, so
    // "( 4 , x ,)" gives 4 and 0. Both parentheses in the wrong order give an empty list, not an
    // error.
    expectValues({
        {"num2str six digits", "num2str", {3.14159}, mText("3.141590")},
        {"num2str rounds to no digits", "num2str", {2.7, 0}, mText("3")},
        {"num2str digits only from exactly two arguments", "num2str", {1, 2, 3}, mText("1.000000")},
        {"num2str digits truncated", "num2str", {-1.5, 2.9}, mText("-1.50")},
        {"num2str negative digits count as six", "num2str", {2.5, -3}, mText("2.500000")},
        {"num2str never writes an exponent", "num2str", {1e20}, mText("100000000000000000000.000000")},
        {"str2num skips blanks", "str2num", {"  12.5abc"}, mNum(12.5)},
        {"str2num exponent", "str2num", {"-3e2"}, mNum(-300)},
        {"str2num of no number", "str2num", {"abc"}, mNum(0)},
        {"str2num from the end", "str2num", {"1", "7"}, mNum(7)},
        {"list2str", "list2str", {List({1, 2.5})}, mText("(1.000000,2.500000)")},
        {"list2str negative", "list2str", {List({-0.25})}, mText("(-0.250000)")},
        {"list2str empty", "list2str", {List({})}, mText("()")},
        {"str2list", "str2list", {"(1,2,3)"}, mNums({1, 2, 3})},
        {"str2list between the first parentheses", "str2list", {"ab(1,2),3"}, mNums({1, 2})},
        {"str2list pieces as str2num reads them", "str2list", {"( 4 , x ,)"}, mNums({4, 0})},
        {"str2list leading empty piece", "str2list", {"(,5)"}, mNums({0, 5})},
        {"str2list empty", "str2list", {"()"}, mNums({})},
        {"str2list close before open", "str2list", {")1,2("}, mNums({})},
    });
    // A missing parenthesis is refused, with a text naming the one not found. Texts and numbers do
    // not stand in for each other: num2str("1") and str2num(5) are both type errors.
    expectRefusals({
        {"num2str without argument", "num2str", {}, kTooFew, 1},
        {"num2str of a text", "num2str", {"1"}, nullptr, 1},
        {"num2str digits a text", "num2str", {1, "2"}, nullptr, 2},
        {"str2num of a number", "str2num", {5}, nullptr, 1},
        {"str2list without (", "str2list", {"1,2"}, "string not find (", 1},
        {"str2list without )", "str2list", {"(1,2"}, "string not find )", 1},
        {"list2str of a text element", "list2str", {List({1, "2"})}, nullptr, 1},
    });
}

TEST(MathScriptTest, TextFunctionsCountBytesFromZeroAndRefusePositionsPastTheEnd) {
    // The length is passed explicitly because building from the literal alone would stop at the
    // zero byte and lose "cd".
    const std::string withZero("ab\0cd", 5);
    const std::string longText(300, 'x');
    std::string marked = longText;
    // Index 255 here is position 256 for str_at, which counts from 1. The mark lies beyond what a
    // single byte can count.
    marked[255] = 'Q';
    // Positions count from 0 except in str_at, where 1 is the first byte. A count of -1 means up
    // to the end, and a position equal to the length is still valid: str_del("abcdef", 6, 3)
    // changes nothing. str_insert's count limits the inserted text, so ("abc", 1, 2, "XYZ") gives
    // "aXYbc". str_split keeps empty pieces inside and in front but drops one at the end: "a,,b,"
    // gives a, an empty text and b.
    expectValues({
        {"str_cat", "str_cat", {"ab", "cd"}, mText("abcd")},
        {"str_cat from the end", "str_cat", {1, "x", "y"}, mText("xy")},
        {"str_cmp equal", "str_cmp", {"abc", "abc"}, mBool(true)},
        {"str_cmp different", "str_cmp", {"abc", "abd"}, mBool(false)},
        {"str_cmp ends at a zero byte", "str_cmp", {withZero, "ab"}, mBool(true)},
        {"str_len", "str_len", {"abc"}, mNum(3)},
        {"str_len ends at a zero byte", "str_len", {withZero}, mNum(2)},
        {"str_find", "str_find", {"hello", "l"}, mNum(2)},
        {"str_find longer", "str_find", {"hello", "lo"}, mNum(3)},
        {"str_find none", "str_find", {"hello", "z"}, mNum(-1)},
        {"str_find empty", "str_find", {"hello", ""}, mNum(0)},
        {"str_del to the end", "str_del", {"abcdef", 2, -1}, mText("ab")},
        {"str_del two", "str_del", {"abcdef", 1, 2}, mText("adef")},
        {"str_del none", "str_del", {"abcdef", 2, 0}, mText("abcdef")},
        {"str_del at the end", "str_del", {"abcdef", 6, 3}, mText("abcdef")},
        {"str_del past the end", "str_del", {"abcdef", 4, 99}, mText("abcd")},
        {"str_del position truncated", "str_del", {"abcdef", 2.9, 1}, mText("abdef")},
        {"str_insert", "str_insert", {"abc", 1, 2, "XYZ"}, mText("aXYbc")},
        {"str_insert appends", "str_insert", {"abc", 3, -1, "XYZ"}, mText("abcXYZ")},
        {"str_insert all of a shorter text", "str_insert", {"abc", 0, 9, "X"}, mText("Xabc")},
        {"str_insert nothing", "str_insert", {"abc", 1, 0, "X"}, mText("abc")},
        {"str_substr at the end", "str_substr", {"abcdef", 6, 2}, mText("")},
        {"str_substr", "str_substr", {"abcdef", 1, 3}, mText("bcd")},
        {"str_substr to the end", "str_substr", {"abcdef", 2, -1}, mText("cdef")},
        {"str_substr past the end", "str_substr", {"abcdef", 4, 100}, mText("ef")},
        {"str_at first", "str_at", {"abc", 1}, mText("a")},
        {"str_at last", "str_at", {"abc", 3}, mText("c")},
        {"str_at zero", "str_at", {"abc", 0}, mText("")},
        {"str_at negative", "str_at", {"abc", -2}, mText("")},
        {"str_at of an empty text", "str_at", {"", 5}, mText("")},
        {"str_at of a fraction", "str_at", {"abc", 1.5}, mText("")},
        {"str_at one byte of a long text", "str_at", {marked, 256}, mText("Q")},
        {"str_split", "str_split", {"a,,b,", ","}, mTexts({"a", "", "b"})},
        {"str_split leading separator", "str_split", {",a", ","}, mTexts({"", "a"})},
        {"str_split at the first byte only", "str_split", {"a;b", ";x"}, mTexts({"a", "b"})},
        {"str_split empty text", "str_split", {"", ","}, mTexts({})},
        {"str_split empty separator", "str_split", {"abc", ""}, mTexts({"abc"})},
    });
    // One step past the valid end is refused: position 4 in "abc" for str_at, 7 in "abcdef" for
    // str_substr. str_at of 0 or below gives an empty text instead. NaN and 1e30 have no usable
    // integer value and are refused before they can serve as a position.
    expectRefusals({
        {"str_at past the end", "str_at", {"abc", 4}, kMismatch, 1},
        {"str_substr past the end", "str_substr", {"abcdef", 7, 1}, kMismatch, 1},
        {"str_del negative position", "str_del", {"abc", -1, 1}, kMismatch, 1},
        {"str_insert past the end", "str_insert", {"abc", 4, 1, "x"}, kMismatch, 1},
        {"str_substr NaN position", "str_substr", {"abc", NAN, 1}, kMismatch, 1},
        {"str_del huge position", "str_del", {"abc", 1e30, 1}, kMismatch, 1},
        {"str_cat of a number", "str_cat", {"a", 5}, nullptr, 2},
        {"str_len without argument", "str_len", {}, nullptr, 1},
        {"str_split without separator", "str_split", {"a"}, nullptr, 2},
        {"str_substr position a text", "str_substr", {"abc", "1", 1}, nullptr, 2},
    });
}

// ---- number lists -------------------------------------------------------------------

TEST(MathScriptTest, NumberListsHaveEuclideanNormsUnitNormalsAndThreeVectorProducts) {
    MathValue two;
    // Built by hand because the helpers above make no Integer; list_len is the one function in
    // these tables that returns one.
    two.kind = MathValue::Kind::Integer;
    two.integer = 2;
    // The large and tiny norms show that squaring directly is not enough: 3e200 squared is 9e400,
    // beyond the largest double, and 3e-200 squared becomes 0. The cross product of (1,2,3) and
    // (4,5,6) is 2*6-3*5 = -3, 3*4-1*6 = 6, 1*5-2*4 = -3. It reads its lists from the front and
    // ignores a third, whereas list_len takes the last argument.
    expectValues({
        {"list_len", "list_len", {List({1, 2})}, two},
        {"list_len from the end", "list_len", {List({1, 2, 3}), List({"a", "b"})}, two},
        {"norm", "get_number_list_norm", {List({3, 4})}, mNum(5)},
        {"norm of three", "get_number_list_norm", {List({1, -2, 2})}, mNum(3)},
        {"norm of one", "get_number_list_norm", {List({-7})}, mNum(7)},
        {"norm of large numbers", "get_number_list_norm", {List({3e200, -4e200})}, mNum(5e200), 1e186},
        {"norm of tiny numbers", "get_number_list_norm", {List({3e-200, 4e-200})}, mNum(5e-200), 1e-214},
        {"norm of zeros", "get_number_list_norm", {List({0, 0})}, mNum(0)},
        {"normalize large numbers", "normalize_number_list", {List({3e200, 4e200})}, mNums({0.6, 0.8}), kMathNear},
        {"normalize", "normalize_number_list", {List({3, 4})}, mNums({0.6, 0.8}), kMathNear},
        {"normalize along an axis", "normalize_number_list", {List({0, 0, 2})}, mNums({0, 0, 1})},
        {"dot", "number_list_dot", {List({1, 2, 3}), List({4, 5, 6})}, mNum(32)},
        {"cross x y", "number_list_cross", {List({1, 0, 0}), List({0, 1, 0})}, mNums({0, 0, 1})},
        {"cross y x", "number_list_cross", {List({0, 1, 0}), List({1, 0, 0})}, mNums({0, 0, -1})},
        {"cross", "number_list_cross", {List({1, 2, 3}), List({4, 5, 6})}, mNums({-3, 6, -3})},
        {"cross ignores a third argument", "number_list_cross", {List({1, 2, 3}), List({4, 5, 6}), List({7, 8, 9})},
         mNums({-3, 6, -3})},
    });
    // A zero list has no direction, so normalizing it is refused instead of dividing by 0.
    // number_list_cross reports which list has the wrong length, 1 or 2, while number_list_dot
    // gives 1 for lists of different lengths. A call with one list is too few parameters, even if
    // that list holds two lists itself.
    expectRefusals({
        {"norm without argument", "get_number_list_norm", {}, kTooFew, 1},
        {"norm of an empty list", "get_number_list_norm", {List({})}, kMismatch, 1},
        {"norm of a text element", "get_number_list_norm", {List({1, "x"})}, nullptr, 1},
        {"normalize without argument", "normalize_number_list", {}, kTooFew, 1},
        {"normalize of an empty list", "normalize_number_list", {List({})}, kMismatch, 1},
        {"normalize of a zero list", "normalize_number_list", {List({0, 0})}, kMismatch, 1},
        {"dot of one list", "number_list_dot", {List({1})}, kTooFew, 1},
        {"dot of different lengths", "number_list_dot", {List({1, 2}), List({1})}, kMismatch, 1},
        {"dot of empty lists", "number_list_dot", {List({}), List({})}, kMismatch, 1},
        {"dot of a number", "number_list_dot", {List({1}), 5}, nullptr, 2},
        {"cross without argument", "number_list_cross", {}, kTooFew, 1},
        {"cross of one list", "number_list_cross", {List({1, 2, 3})}, kTooFew, 1},
        {"cross of one list of lists", "number_list_cross", {List({List({1, 2}), List({3})})}, kTooFew, 1},
        {"cross of a short first", "number_list_cross", {List({1, 2}), List({1, 2, 3})}, kMismatch, 1},
        {"cross of a long second", "number_list_cross", {List({1, 2, 3}), List({1, 2, 3, 4})}, kMismatch, 2},
        {"cross of a text element", "number_list_cross", {List({1, "a", 3}), List({1, 2, 3})}, nullptr, 1},
        {"cross of a number", "number_list_cross", {List({1, 2, 3}), 4}, nullptr, 2},
    });
}

TEST(MathScriptTest, NormalizedListsHaveUnitLengthAndKeepTheirDirection) {
    // Lengths of two, three and five elements, with magnitudes from 1e-3 to 3e150 and mixed signs.
    const std::vector<std::vector<double>> lists = {{1e-3, 2e-3}, {1e150, -1e150, 3e150}, {0.3, -0.1, 0.7, 2.0, -5.5}};
    for (const std::vector<double>& l : lists) {
        std::vector<Value> items(l.begin(), l.end());
        const MathOutcome out = callMath("normalize_number_list", {List(items)});
        // Both fatal checks come before the loop, because it reads the result at every index of
        // the input.
        ASSERT_EQ(out.kind, MathOutcome::Kind::Value);
        ASSERT_EQ(out.value.list.size(), l.size());
        double squares = 0.0;
        for (std::size_t i = 0; i < l.size(); ++i) {
            const double u = out.value.list[i].number;
            // Adds up the squares of the result; a list of unit length must bring this to 1.
            squares += u * u;
            // Parallel: every element keeps its share of the first.
            EXPECT_NEAR(u * l[0], out.value.list[0].number * l[i], 1e-12 * std::fabs(l[0] * l[i]) + 1e-300);
        }
        EXPECT_NEAR(squares, 1.0, 1e-12);
    }
}

// ---- bytes and words ---------------------------------------------------------------------

// The big-endian bytes of a value's bit pattern, worked out independently.
template <class T>
std::vector<double> bigEndian(T v) {
    // Copying the bytes gives the bit pattern without reading the value through a pointer of
    // another type, which the language does not allow in general.
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof raw);
    std::vector<double> out;
    // Reversing turns the host's order into big-endian. On a big-endian host this would give the
    // wrong expectation, so the loop would have to change there.
    for (std::size_t i = 0; i < sizeof raw; ++i) out.push_back(raw[sizeof raw - 1 - i]);  // host is little-endian
    return out;
}

TEST(MathScriptTest, BytesAndWordsAreBigEndianBitPatterns) {
    // Worked patterns: -2 in 16 bits is FFFE, so 255 and 254. 3e9 is B2D05E00, which does not fit
    // a signed 32-bit value, yet its low 32 bits are kept. 1.0 as a single is 3F800000, so
    // float2word gives 3F80, which is 16256, and 0. Elements are cut to integers, so {0, 0, 1.9,
    // 2.2} reads as 1*256 + 2 = 258. Bytes beyond the needed ones are ignored.
    expectValues({
        {"int16 -2", "int16_to_byte_list", {-2}, mNums({255, 254})},
        {"int16 0x1234", "int16_to_byte_list", {4660}, mNums({0x12, 0x34})},
        {"int16 from the end", "int16_to_byte_list", {9, 1}, mNums({0, 1})},
        {"uint16 65534", "uint16_to_byte_list", {65534}, mNums({255, 254})},
        {"int32 -2", "int32_to_byte_list", {-2}, mNums({255, 255, 255, 254})},
        {"int32 0x01020304", "int32_to_byte_list", {16909060}, mNums({1, 2, 3, 4})},
        {"int32 beyond its range keeps the low bits", "int32_to_byte_list", {3e9}, mNums({0xB2, 0xD0, 0x5E, 0x00})},
        {"uint32 max", "uint32_to_byte_list", {4294967295.0}, mNums({255, 255, 255, 255})},
        {"uint32 -1", "uint32_to_byte_list", {-1}, mNums({255, 255, 255, 255})},
        {"uint32 truncates", "uint32_to_byte_list", {2.9}, mNums({0, 0, 0, 2})},
        {"float 1", "float_to_byte_list", {1}, mNums({63, 128, 0, 0})},
        {"float -2", "float_to_byte_list", {-2}, mNums({192, 0, 0, 0})},
        {"float 0.1 nearest single", "float_to_byte_list", {0.1}, mNums(bigEndian(0.1f))},
        {"double 1", "double_to_byte_list", {1}, mNums({63, 240, 0, 0, 0, 0, 0, 0})},
        {"double 0.1", "double_to_byte_list", {0.1}, mNums(bigEndian(0.1))},
        {"to int16", "byte_list_to_int16", {List({255, 254})}, mNum(-2)},
        {"to uint16", "byte_list_to_uint16", {List({255, 254})}, mNum(65534)},
        {"to uint16 ignores the rest", "byte_list_to_uint16", {List({1, 2, 99})}, mNum(258)},
        {"to int32", "byte_list_to_int32", {List({255, 255, 255, 254})}, mNum(-2)},
        {"to uint32", "byte_list_to_uint32", {List({255, 255, 255, 254})}, mNum(4294967294.0)},
        {"to uint32 truncates elements", "byte_list_to_uint32", {List({0, 0, 1.9, 2.2})}, mNum(258)},
        {"to float", "byte_list_to_float", {List({63, 128, 0, 0})}, mNum(1)},
        {"to float 0.1", "byte_list_to_float", {List({61, 204, 204, 205})}, mNum(static_cast<double>(0.1f))},
        {"to double", "byte_list_to_double", {List({63, 240, 0, 0, 0, 0, 0, 0})}, mNum(1)},
        {"to double pi", "byte_list_to_double", {List({0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18})},
         mNum(kMathPi)},
        {"float2word 1", "float2word", {1}, mNums({16256, 0})},
        {"float2word -2", "float2word", {-2}, mNums({49152, 0})},
        {"float2word 0.1", "float2word", {0.1}, mNums({0x3DCC, 0xCCCD})},
        {"word2float 1", "word2float", {16256, 0}, mNum(1)},
        {"word2float 0.1", "word2float", {0x3DCC, 0xCCCD}, mNum(static_cast<double>(0.1f))},
        {"word2float keeps the low word of low", "word2float", {16256, 0x10000}, mNum(1)},
    });
    // A list shorter than the type's size is refused, one byte short being enough. word2float
    // takes two separate numbers instead of a list, so a missing low word is a type error at
    // position 2.
    expectRefusals({
        {"int16 of one byte", "byte_list_to_int16", {List({1})}, kMismatch, 1},
        {"uint16 of none", "byte_list_to_uint16", {List({})}, kMismatch, 1},
        {"int32 of three", "byte_list_to_int32", {List({1, 2, 3})}, kMismatch, 1},
        {"uint32 of three", "byte_list_to_uint32", {List({1, 2, 3})}, kMismatch, 1},
        {"float of two", "byte_list_to_float", {List({63, 128})}, kMismatch, 1},
        {"double of seven", "byte_list_to_double", {List({63, 240, 0, 0, 0, 0, 0})}, kMismatch, 1},
        {"a text byte", "byte_list_to_int16", {List({1, "2"})}, nullptr, 1},
        {"to bytes of a text", "int32_to_byte_list", {"5"}, nullptr, 1},
        {"word2float of one", "word2float", {1}, nullptr, 2},
    });
}

TEST(MathScriptTest, ByteListsGiveBackTheValuesTheyWereMadeOf) {
    struct ByteRoundTrip {
        const char* to;
        const char* from;
        double value;
    };
    // Mostly the ends of each integer range, where a wrong sign or width would show, and values
    // with long binary fractions for the two floating types.
    const ByteRoundTrip trips[] = {
        {"int16_to_byte_list", "byte_list_to_int16", -32768},
        {"int16_to_byte_list", "byte_list_to_int16", 32767},
        {"uint16_to_byte_list", "byte_list_to_uint16", 65535},
        {"int32_to_byte_list", "byte_list_to_int32", -2147483648.0},
        {"int32_to_byte_list", "byte_list_to_int32", 123456789},
        {"uint32_to_byte_list", "byte_list_to_uint32", 4000000000.0},
        {"float_to_byte_list", "byte_list_to_float", -1.5e-20},
        {"double_to_byte_list", "byte_list_to_double", -1.0 / 3.0},
        {"double_to_byte_list", "byte_list_to_double", 1e308},
    };
    for (const ByteRoundTrip& t : trips) {
        const MathOutcome bytes = callMath(t.to, {t.value});
        // Has to be a value before its list is fed back; a fatal check here ends the whole test.
        ASSERT_EQ(bytes.kind, MathOutcome::Kind::Value) << t.to;
        std::vector<Value> items;
        // The bytes come back as numbers and go in again as script numbers, the same path a
        // program's values take.
        for (const MathValue& b : bytes.value.list) items.push_back(b.number);
        const MathOutcome back = callMath(t.from, {List(items)});
        ASSERT_EQ(back.kind, MathOutcome::Kind::Value) << t.from;
        const bool single = std::strcmp(t.to, "float_to_byte_list") == 0;
        // A single holds fewer digits than a double, so -1.5e-20 returns as the nearest single.
        // The other types carry their values in full, which is why the comparison below can be
        // exact.
        const double want = single ? static_cast<double>(static_cast<float>(t.value)) : t.value;
        EXPECT_EQ(back.value.number, want) << t.to << " " << t.value;
    }
}

// ---- poses ---------------------------------------------------------------------------------

// R = Rz(c) * Ry(b) * Rx(a), multiplied out by hand; [row][column].
struct MathRot {
    // Row first. Script values hold a matrix as a list of columns instead, so the conversions
    // below have to swap the indices.
    double m[3][3];
};

// The angles a, b, c turn about x, y and z, in the order a pose lists them. Serves as the
// reference for the pose and rotation functions, so it must stay independent of the code under
// test.
MathRot mathRotation(double a, double b, double c) {
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
                 sc = std::sin(c);
    // Quick check with a = b = 0 and c a quarter turn: the first column is (0, 1, 0), so x turns
    // into y.
    return {{{cc * cb, cc * sb * sa - sc * ca, cc * sb * ca + sc * sa},
             {sc * cb, sc * sb * sa + cc * ca, sc * sb * ca - cc * sa},
             {-sb, cb * sa, cb * ca}}};
}

MathRot mathProduct(const MathRot& x, const MathRot& y) {
    // Must start at zero, because the loop adds three products into each entry.
    MathRot out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) out.m[i][j] += x.m[i][k] * y.m[k][j];
    return out;
}

MathRot mathTransposed(const MathRot& x) {
    // For a rotation the transpose is also the inverse, which is how the pose tests below use it.
    MathRot out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out.m[i][j] = x.m[j][i];
    return out;
}

std::vector<double> mathApply(const MathRot& r, const std::vector<double>& v) {
    std::vector<double> out(3, 0.0);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) out[static_cast<std::size_t>(i)] += r.m[i][k] * v[static_cast<std::size_t>(k)];
    return out;
}

// Takes a list of any length, so it also serves for three angles without a position.
Value mathPoseValue(const std::vector<double>& p) { return List(std::vector<Value>(p.begin(), p.end())); }

// A returned pose is the frame (p, R): its position and the rotation its
// angles stand for (angles themselves are not unique).
void expectPose(const char* label, const MathOutcome& out, const std::vector<double>& p, const MathRot& r) {
    // In a helper a fatal check returns to the caller only, so the remaining poses of the test are
    // still tried.
    ASSERT_EQ(out.kind, MathOutcome::Kind::Value) << label << ": " << out.refusal;
    // Checked before the elements are read, since indices 0 to 5 are used below.
    ASSERT_EQ(out.value.list.size(), 6u) << label;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(out.value.list[i].number, p[i], kMathNear) << label << " " << i;
    // Rebuilds the rotation from the returned angles. Comparing the angles directly would fail
    // correct results, because different triples can stand for one rotation.
    const MathRot got = mathRotation(out.value.list[3].number, out.value.list[4].number, out.value.list[5].number);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(got.m[i][j], r.m[i][j], kMathNear) << label << " R" << i << j;
}

TEST(MathScriptTest, PosesComposeInvertAndOffsetAsHomogeneousTransforms) {
    // The third pose pitches by 1.5, close to the quarter turn at 1.5708 where roll and yaw stop
    // being separate, so it tests the angle extraction near that point.
    const std::vector<std::vector<double>> poses = {
        {0.4, -0.2, 0.9, 0.3, -0.7, 2.1}, {-1.0, 0.5, 0.25, -2.8, 1.2, -0.4}, {0.0, 0.0, 0.1, 0.0, 1.5, 0.0}};
    for (const std::vector<double>& a : poses) {
        const MathRot ra = mathRotation(a[3], a[4], a[5]);
        const std::vector<double> pa{a[0], a[1], a[2]};
        const MathRot rat = mathTransposed(ra);
        const std::vector<double> back = mathApply(rat, pa);
        // The inverse of position p with rotation R has the rotation R transposed and the position
        // -(R transposed * p), which is `back` with its signs turned.
        expectPose("pose_inv", callMath("pose_inv", {mathPoseValue(a)}), {-back[0], -back[1], -back[2]}, rat);
        // Pairs each pose with every pose, itself included, in both orders, since composition
        // depends on the order.
        for (const std::vector<double>& b : poses) {
            const MathRot rb = mathRotation(b[3], b[4], b[5]);
            const std::vector<double> pb{b[0], b[1], b[2]};
            const std::vector<double> moved = mathApply(ra, pb);
            // Composition: b's position is turned by a's rotation and added to a's position, and
            // the rotations multiply with a on the left.
            expectPose("pose_trans", callMath("pose_trans", {mathPoseValue(a), mathPoseValue(b)}),
                       {moved[0] + pa[0], moved[1] + pa[1], moved[2] + pa[2]}, mathProduct(ra, rb));
            // The offset is b seen from a: the difference of positions turned back by a's
            // rotation, and a's inverse rotation times b's.
            expectPose("pose_offset", callMath("pose_offset", {mathPoseValue(a), mathPoseValue(b)}),
                       mathApply(rat, {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]}), mathProduct(rat, rb));
            // The offset of a composition gives the second pose back.
            const MathOutcome ab = callMath("pose_trans", {mathPoseValue(a), mathPoseValue(b)});
            // Feeds the returned numbers in unchanged, so this step depends on the angles
            // pose_trans chose and not only on the rotation they describe.
            std::vector<double> abValues;
            for (const MathValue& v : ab.value.list) abValues.push_back(v.number);
            expectPose("pose_offset of pose_trans",
                       callMath("pose_offset", {mathPoseValue(a), mathPoseValue(abValues)}), pb, rb);
        }
    }
    const double half = kMathPi / 2;
    // In the first case a quarter turn about z takes (1, 0, 0) to (0, 1, 0); adding a's position
    // (1, 0, 0) gives (1, 1, 0). The distance of (3, 4, 0) from the origin is 5 whatever the
    // angles are. get_pose_rpy reads its first argument and ignores the rest, unlike the scalar
    // functions, which read from the end.
    expectValues({
        {"pose_trans", "pose_trans", {List({1, 0, 0, 0, 0, half}), List({1, 0, 0, 0, 0, 0})},
         mNums({1, 1, 0, 0, 0, half}), kMathNear},
        {"pose_offset of itself", "pose_offset", {List({1, 2, 3, 0.1, 0.2, 0.3}), List({1, 2, 3, 0.1, 0.2, 0.3})},
         mNums({0, 0, 0, 0, 0, 0}), kMathNear},
        {"pose_inv", "pose_inv", {List({1, 2, 3, 0, 0, 0})}, mNums({-1, -2, -3, 0, 0, 0})},
        {"pose_distance ignores orientation", "pose_distance", {List({0, 0, 0, 0, 0, 0}), List({3, 4, 0, 1, 1, 1})},
         mNum(5)},
        {"get_pose_trans", "get_pose_trans", {List({1, 2, 3, 4, 5, 6})}, mNums({1, 2, 3})},
        {"get_pose_rpy", "get_pose_rpy", {List({1, 2, 3, 4, 5, 6}), "ignored"}, mNums({4, 5, 6})},
    });
}

// The columns of a hand-made rotation as a script value.
Value mathColumns(const MathRot& r) {
    std::vector<Value> columns;
    // The outer loop runs over columns and the inner list over rows, because scripts hold a matrix
    // as three column lists.
    for (int j = 0; j < 3; ++j) columns.push_back(List({r.m[0][j], r.m[1][j], r.m[2][j]}));
    return List(columns);
}

TEST(MathScriptTest, RotationsConvertBetweenAnglesMatricesAndAxisAngle) {
    // Pitches lie strictly between minus and plus a quarter turn, and roll and yaw within half a
    // turn. Inside these ranges a rotation has one set of angles, so rot_to_rpy can be expected to
    // return the very triple.
    const std::vector<std::vector<double>> triples = {
        {0.3, -0.7, 2.1}, {-2.8, 1.2, -0.4}, {1.0, 0.0, 0.0}, {0.0, 0.0, 3.0}};
    for (const std::vector<double>& t : triples) {
        const MathRot r = mathRotation(t[0], t[1], t[2]);
        // The same columns as mathColumns builds, but as an expected result instead of an
        // argument.
        std::vector<MathValue> columns;
        for (int j = 0; j < 3; ++j) columns.push_back(mNums({r.m[0][j], r.m[1][j], r.m[2][j]}));
        expectValues({
            {"rpy_to_rot", "rpy_to_rot", {mathPoseValue(t)}, mList(columns), kMathNear},
            {"rot_to_rpy", "rot_to_rpy", {mathColumns(r)}, mNums(t), kMathNear},
        });
        // The angle and unit axis stand for the same rotation (Rodrigues'
        // formula, worked out here); the angle is not unique (a and -axis
        // turn as 2 pi - a and axis).
        const MathOutcome aa = callMath("rpy_to_axial_angle", {mathPoseValue(t)});
        ASSERT_EQ(aa.kind, MathOutcome::Kind::Value);
        ASSERT_EQ(aa.value.list.size(), 4u);
        // The result is one flat list: the angle first, then the three parts of the axis.
        const double angle = aa.value.list[0].number;
        const double k[3] = {aa.value.list[1].number, aa.value.list[2].number, aa.value.list[3].number};
        // The formula below holds for a unit axis only, so the length is checked first.
        EXPECT_NEAR(k[0] * k[0] + k[1] * k[1] + k[2] * k[2], 1.0, kMathNear);
        const double c = std::cos(angle), s = std::sin(angle);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                // Entry of the cross product matrix of k. For i different from j, 3 - i - j is the
                // remaining index: row 0, column 1 gives -k[2], and row 0, column 2 gives +k[1].
                const double skew = (i == j) ? 0.0 : ((j == (i + 1) % 3) ? -k[3 - i - j] : k[3 - i - j]);
                // Rodrigues' formula entry by entry: cos times the identity, plus (1 - cos) times
                // k[i] * k[j], plus sin times the cross product matrix.
                const double want = (i == j ? c : 0.0) + (1 - c) * k[i] * k[j] + s * skew;
                EXPECT_NEAR(want, r.m[i][j], 1e-9) << "axis angle R" << i << j;
            }
        }
    }
    const double half = kMathPi / 2;
    // The quarter turn needs a small bound because the cosine of the nearest double to pi/2 is
    // about 6e-17, not 0. With the pitch at a quarter turn only the difference of roll and yaw is
    // determined, so the yaw is set to 0 and the roll takes the rest. A zero rotation has no axis
    // of its own; the result then names x with angle 0.
    expectValues({
        {"identity", "rpy_to_rot", {List({0, 0, 0})}, mList({mNums({1, 0, 0}), mNums({0, 1, 0}), mNums({0, 0, 1})})},
        {"quarter turn about z", "rpy_to_rot", {List({0, 0, half})},
         mList({mNums({0, 1, 0}), mNums({-1, 0, 0}), mNums({0, 0, 1})}), 1e-15},
        {"back from a quarter turn", "rot_to_rpy", {List({List({0, 1, 0}), List({-1, 0, 0}), List({0, 0, 1})})},
         mNums({0, 0, half}), kMathNear},
        // Gimbal lock: the pitch is exactly pi/2, the yaw 0.
        {"pitch at a quarter turn", "rot_to_rpy", {List({List({0, 0, -1}), List({0, 1, 0}), List({1, 0, 0})})},
         mNums({0, half, 0})},
        {"axis angle about z", "rpy_to_axial_angle", {List({0, 0, half})}, mNums({half, 0, 0, 1}), kMathNear},
        {"axis angle about x", "rpy_to_axial_angle", {List({half, 0, 0})}, mNums({half, 1, 0, 0}), kMathNear},
        {"no rotation keeps the x axis", "rpy_to_axial_angle", {List({0, 0, 0})}, mNums({0, 1, 0, 0})},
    });
}

TEST(MathScriptTest, PoseFunctionsRefuseWrongShapes) {
    // A well-formed partner, so in the two-pose cases the other argument is the one at fault.
    const Value pose = List({1, 2, 3, 0, 0, 0});
    // A pose of the wrong length is refused with number 1 even when it is the second one, unlike
    // number_list_cross. Type errors keep their position, so a missing second pose gives 2. In
    // rot_to_rpy a column that is too short is a mismatch, while a column that is not a list is a
    // type error.
    expectRefusals({
        {"five numbers", "pose_inv", {List({1, 2, 3, 0, 0})}, kMismatch, 1},
        {"seven numbers", "get_pose_trans", {List({1, 2, 3, 0, 0, 0, 0})}, kMismatch, 1},
        {"second pose short, still number 1", "pose_trans", {pose, List({1, 2, 3, 0, 0})}, kMismatch, 1},
        {"offset second pose long", "pose_offset", {pose, List({1, 2, 3, 0, 0, 0, 0})}, kMismatch, 1},
        {"distance second pose short", "pose_distance", {pose, List({1})}, kMismatch, 1},
        {"a text in a pose", "pose_inv", {List({1, 2, "3", 0, 0, 0})}, nullptr, 1},
        {"no second pose", "pose_distance", {pose}, nullptr, 2},
        {"no pose", "pose_trans", {}, nullptr, 1},
        {"get_pose_trans without argument", "get_pose_trans", {}, kTooFew, 1},
        {"get_pose_rpy without argument", "get_pose_rpy", {}, kTooFew, 1},
        {"rpy_to_rot without argument", "rpy_to_rot", {}, kTooFew, 1},
        {"rpy_to_rot of two", "rpy_to_rot", {List({1, 2})}, kMismatch, 1},
        {"rpy_to_axial_angle without argument", "rpy_to_axial_angle", {}, kTooFew, 1},
        {"rpy_to_axial_angle of four", "rpy_to_axial_angle", {List({1, 2, 3, 4})}, kMismatch, 1},
        {"rot_to_rpy without argument", "rot_to_rpy", {}, kTooFew, 1},
        {"rot_to_rpy of two columns", "rot_to_rpy", {List({List({1, 0, 0}), List({0, 1, 0})})}, kMismatch, 1},
        {"rot_to_rpy short column", "rot_to_rpy", {List({List({1, 0, 0}), List({0, 1}), List({0, 0, 1})})}, kMismatch,
         1},
        {"rot_to_rpy column a number", "rot_to_rpy", {List({List({1, 0, 0}), 5, List({0, 0, 1})})}, nullptr, 1},
        {"rot_to_rpy text entry", "rot_to_rpy", {List({List({1, 0, 0}), List({0, "1", 0}), List({0, 0, 1})})},
         nullptr, 1},
    });
}

// ---- in a real host ----------------------------------------------------------------------

std::vector<std::string> g_mathSeen;

// Bound to the script name `seen`. It adds one text per call that describes all the arguments
// together, and returns nothing to the script. The list is a global because a plain C function
// given to Lua has no object to write to.
int mathSeen(lua_State* L) {
    g_mathSeen.push_back(test::describeArguments(L));
    return 0;
}

using MathRun = test::ScriptOutcome;

class MathScriptHostTest : public test::ScriptLibraryTest {
protected:
    // The recorded texts outlive a test, so they are emptied before each one. Tests that run
    // several programs clear the list again between runs.
    void SetUp() override { g_mathSeen.clear(); }

    // `startLine` sets the main state's start-line marker, as for a program
    // started from a given block that has not arrived there yet.
    static MathRun run(const std::string& program, const std::string& startLine = std::string()) {
        test::ScriptRunSetup setup;
        setup.startLine = startLine;
        setup.source = test::ScriptRunSetup::kHostsOwnSource;
        // Adds `seen` to what the host defines, so a program can report the values it received.
        setup.functions = {{"seen", mathSeen}};
        return test::runScript(program, setup);
    }
};

TEST_F(MathScriptHostTest, ProgramsReceiveFloatsBooleansTextsAndTables) {
    // The numbers arrive as floats even when they are whole, as with str_len; only list_len gives
    // an integer. Each line reports one result, and the final line is meant to fail, so it must
    // stay last or the lines after it would not run.
    const MathRun out = run(
        "seen(abs(-3))\n"
        "seen(str_len('abc'))\n"
        "seen(list_len({1, 2}))\n"
        "seen(str_cmp('a', 'a'))\n"
        "seen(str_split('a,,b,', ','))\n"
        "seen(byte_list_to_int16({255, 254}))\n"
        "seen(number_list_cross({1, 0, 0}, {0, 1, 0}))\n"
        "seen(rpy_to_rot({0, 0, 0}))\n"
        "seen(str_at(string.rep('x', 300), 256))\n"
        "seen(byte_list_to_uint16(setmetatable({}, {__len = function() return 2 end})))\n");
    // The last: the list claims two elements but holds none; they are read
    // raw, as absent values, and refused as no numbers.
    EXPECT_EQ(out.result, 1);
    EXPECT_NE(out.text.find("bad argument #1"), std::string::npos) << out.text;
    // Nine entries for ten calls: in the tenth the inner function raises the error before `seen`
    // is reached.
    const std::vector<std::string> want = {
        "float 3.0", "float 3.0", "int 2", "true", "{'a','','b'}", "float -2.0", "{float 0.0,float 0.0,float 1.0}",
        "{{float 1.0,float 0.0,float 0.0},{float 0.0,float 1.0,float 0.0},{float 0.0,float 0.0,float 1.0}}", "'x'",
    };
    EXPECT_EQ(g_mathSeen, want);
}

// list_len gives the length a table states (a metatable's too) exactly, up
// to the largest integer: through a double, 2^53 + 1 would come back
// rounded and 2^63 - 1 as a value no integer holds.
TEST_F(MathScriptHostTest, ListLenGivesAClaimedLengthExactly) {
    // The length is a Lua expression worked out in the script, and `want` is the same number in
    // C++. The smallest integer is written as -9223372036854775807LL - 1 because its magnitude
    // alone does not fit a long long. Negative lengths are passed on as stated, not raised to 0.
    const struct {
        const char* length;
        long long want;
    } cases[] = {{"math.maxinteger", 9223372036854775807LL},
                 {"(1 << 53) + 1", (1LL << 53) + 1},
                 {"math.mininteger", -9223372036854775807LL - 1},
                 {"-1", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // Needed because the fixture clears the list once per test, not once per case.
        g_mathSeen.clear();
        const MathRun out =
            run(std::string("seen(list_len(setmetatable({}, {__len = function() return ") + c.length + " end})))\n");
        ASSERT_EQ(out.result, 0) << out.text;
        EXPECT_EQ(g_mathSeen, std::vector<std::string>{"int " + std::to_string(c.want)});
    }
}

TEST_F(MathScriptHostTest, RefusalsAreScriptErrorsWithTheirNumber) {
    struct HostRefusal {
        const char* call;
        const char* text;
        // -2 means that the number is not checked. It marks the errors raised as bad arguments,
        // for which the text alone is compared.
        int number;
    };
    const HostRefusal cases[] = {
        {"acos(2)", "Parameter mismatch", 1},
        {"sqrt(-1)", "sqrt param need >=0", 1},
        {"number_list_cross({1, 2, 3}, {1, 2})", "Parameter mismatch", 2},
        {"get_pose_trans()", "Too few parameters", 1},
        {"str2list('1,2')", "string not find (", 1},
        {"byte_list_to_double({1, 2, 3})", "Parameter mismatch", 1},
        {"abs()", "bad argument #1 to 'abs'", -2},
        {"rot_to_rpy({{1, 0, 0}, 5, {0, 0, 1}})", "bad argument #1 to 'rot_to_rpy'", -2},
        {"rot_to_rpy({{1, 0, 0}, {0, 1}, {0, 0, 1}})", "Parameter mismatch", 1},
    };
    for (const HostRefusal& c : cases) {
        // An assignment makes the call a complete statement that asks for a result, so each case
        // is a valid program of one line.
        const MathRun out = run(std::string("local x = ") + c.call + "\n");
        EXPECT_NE(out.result, 0) << c.call;
        // Searches for a part of the message, since the host may put other text around it.
        EXPECT_NE(out.text.find(c.text), std::string::npos) << c.call << ": " << out.text;
        if (c.number != -2) { EXPECT_EQ(out.number, c.number) << c.call; }
    }
}

// Every function of the family is a global of every host, and one called
// with no argument, or with a boolean for each, fails with an error instead
// of reading what is not there.
TEST_F(MathScriptHostTest, EveryFunctionIsDefinedAndRefusesMissingOrWrongArguments) {
    // Adding a function to the family means adding its name here too; the loop cannot notice one
    // that is absent from the list.
    const char* const names[] = {
        "abs", "cos", "acos", "sin", "asin", "tan", "atan", "atan2", "pow", "sqrt", "deg2rad", "rad2deg",
        "pose_trans", "pose_inv", "pose_distance", "pose_offset", "num2str", "str2num", "list2str", "str2list",
        "str_cat", "str_cmp", "str_del", "str_insert", "str_substr", "str_len", "str_find", "str_split", "str_at",
        "list_len", "int16_to_byte_list", "uint16_to_byte_list", "int32_to_byte_list", "uint32_to_byte_list",
        "float_to_byte_list", "double_to_byte_list", "byte_list_to_int16", "byte_list_to_uint16",
        "byte_list_to_int32", "byte_list_to_uint32", "byte_list_to_float", "byte_list_to_double", "float2word",
        "word2float", "get_pose_trans", "get_pose_rpy", "get_number_list_norm", "normalize_number_list",
        "number_list_cross", "number_list_dot", "rpy_to_rot", "rpy_to_axial_angle", "rot_to_rpy",
    };
    for (const char* name : names) {
        // The name must be known in two places: the registry the hosts take their globals from,
        // and the table callMath uses. An entry in one of them alone fails here.
        EXPECT_NE(SysFunRegistry::find(name), nullptr) << name;
        EXPECT_NE(findMathFunction(name), nullptr) << name;
        // Four booleans are enough for str_insert, which takes the most arguments. A boolean is
        // neither number, text nor list, so whichever argument a function reads first is of the
        // wrong kind.
        for (const char* args : {"", "true, true, true, true"}) {
            const MathRun out = run(std::string("local x = ") + name + "(" + args + ")\n");
            EXPECT_NE(out.result, 0) << name << "(" << args << ")";
            EXPECT_FALSE(out.text.empty()) << name << "(" << args << ")";
        }
    }
}

// The copies these functions build outside the script's memory, against a
// 16 MiB budget: an input far smaller than the budget whose copy would pass
// it is refused with the bound named; one whose copy fits still works. A
// number in a list or a byte of a text costs the script 16 bytes or one,
// while its copy is a whole value (MathValue) or a text of over 300 bytes.
TEST_F(MathScriptHostTest, CopiesOutsideTheScriptsMemoryStayWithinItsBudget) {
    constexpr int kMib = 16;
    // Has to be in place before the programs run, since the cases are sized for this budget.
    const test::ScriptBudgetSetting budget(kMib);
    // The local kMib is the number of MiB and ScriptBudgetSetting::kMib the factor to bytes; their
    // product is the figure the message must name.
    const std::string bound =
        "(at most " + std::to_string(kMib * test::ScriptBudgetSetting::kMib) + " bytes of values expected)";
    // 1e308 as the C library writes it with "%f": 316 bytes.
    char big[400];
    // snprintf returns the length without the closing zero: 309 digits, the point and six decimals
    // make 316. The list2str case computes its expected length from it.
    const std::size_t bigText = static_cast<std::size_t>(std::snprintf(big, sizeof big, "%f", 1e308));
    // The double 2^-1074 with 1100 decimals, as the C library writes it.
    char tiny[1200];
    // 2^-1074 is the smallest positive double and has exactly 1074 decimals, so at 1100 digits the
    // last 26 are zeros. The text takes 1102 bytes and fits the buffer.
    std::snprintf(tiny, sizeof tiny, "%.1100f", std::ldexp(1.0, -1074));
    const std::string fill = "local t = {} for i = 1, N do t[i] = V end ";
    auto list = [&](int n, const char* v) {
        std::string f = fill;
        // Replaces the first capital N and then the first capital V, so the template must hold no
        // other capital N or V ahead of its placeholders. The loop is built in the script to keep
        // the program short and on one line.
        f.replace(f.find('N'), 1, std::to_string(n));
        f.replace(f.find('V'), 1, v);
        return f;
    };
    struct Case {
        const char* name;
        std::string program;  // on line 1
        // Decides how the case is judged: a text means the run must fail with it, an empty one
        // that the run must succeed and `seen` must match.
        std::string refusal;  // empty: the run ends well and reports `seen`
        // The long list2str text has 2 + 30000 * 316 + 29999 = 9510001 bytes, and the case
        // compares that length and the last nine bytes instead of the whole. num2str(-1.5,
        // 4000000) has 4000003 bytes: the sign, the 1, the point and the decimals. Asking for
        // 20000000 decimals would pass the 16 MiB on its own.
        std::vector<std::string> seen;
    } const cases[] = {
        // 60000 numbers of 316 bytes each: 19 MB of text from 1 MB of list.
        {"list2str past", list(60000, "1e308") + "local s = list2str(t)", "bad argument #1 to 'list2str' " + bound, {}},
        {"list2str within", list(30000, "1e308") + "local s = list2str(t) seen(#s, s:sub(-9))", "",
         {"int " + std::to_string(2 + 30000 * bigText + 29999) + " '" + std::string(big + bigText - 8) + ")'"}},
        {"num2str past", "local s = num2str(1, 20000000)", "bad argument #2 to 'num2str' " + bound, {}},
        {"num2str within", "local s = num2str(-1.5, 4000000) seen(#s, s == '-1.5' .. string.rep('0', 3999999))", "",
         {"int 4000003 true"}},
        {"num2str past the exact decimals", "seen(num2str(2^-1074, 1100))", "", {"'" + std::string(tiny) + "'"}},
        // 300000 separators: a whole value each.
        {"str2list past", "local x = str2list('(' .. string.rep(',', 300000) .. ')')",
         "bad argument #1 to 'str2list' " + bound, {}},
        {"str2list within", "local x = str2list('(' .. string.rep('1,', 100000) .. '2)') seen(#x, x[1], x[100001])", "",
         {"int 100001 float 1.0 float 2.0"}},
        {"str_split past", "local x = str_split(string.rep(',', 300000), ',')",
         "bad argument #1 to 'str_split' " + bound, {}},
        {"str_split within", "local x = str_split(string.rep('ab,', 100000), ',') seen(#x, x[1], x[100000])", "",
         {"int 100000 'ab' 'ab'"}},
        {"normalize_number_list past", list(250000, "1") + "local x = normalize_number_list(t)",
         "bad argument #1 to 'normalize_number_list' " + bound, {}},
        // 40000 threes: the norm 3 * 200, each element 3 / 600.
        {"normalize_number_list within", list(40000, "3") + "local x = normalize_number_list(t) seen(#x, x[1], x[40000])",
         "", {"int 40000 float 0.005 float 0.005"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused case must not leave texts behind for the next comparison, nor a successful
        // one.
        g_mathSeen.clear();
        const MathRun out = run(c.program + "\n");
        if (c.refusal.empty()) {
            EXPECT_EQ(out.result, 0) << out.text;
            EXPECT_EQ(g_mathSeen, c.seen);
            continue;
        }
        EXPECT_EQ(out.result, 1);
        // Passing the budget is reported as a bad argument with number 0, not with a function's
        // own error number such as the 1 of a mismatch.
        EXPECT_EQ(out.number, 0);
        EXPECT_NE(out.text.find(c.refusal), std::string::npos) << out.text;
    }
}

TEST_F(MathScriptHostTest, WhileTheMainStateRunsToItsStartLineOnlyStrFindAnswers) {
    // The program text contains no B9, so the main state is still on its way to the start line
    // throughout. Functions then return no value: as the last argument abs or num2str adds
    // nothing, while in front of another argument it becomes nil. Even acos(2) raises no error.
    // The thread is a state of its own and computes normally; threadWait makes sure it has
    // reported before the program ends.
    const MathRun out = run(
        "seen(abs(-3), str_find('hello', 'l'))\n"
        "seen(pose_inv({1, 2, 3, 0, 0, 0}), num2str(1))\n"
        "seen(acos(2))\n"
        "local h = threadCreate(function() seen(abs(-3), num2str(1)) end)\n"
        "threadWait(h)\n",
        "B9");
    EXPECT_EQ(out.result, 0) << out.text;
    // One entry per call of `seen`, which itself works while the main state is on its way. "none"
    // stands for a call that received no argument at all, as opposed to a nil.
    const std::vector<std::string> want = {"nil float 2.0", "nil", "none", "float 3.0 '1.000000'"};
    EXPECT_EQ(g_mathSeen, want);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
