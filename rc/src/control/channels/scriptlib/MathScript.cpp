/*
 * Computes the maths, text, number list, byte list and pose functions that scripts call. Each
 * computation reads its arguments through a TableArgs and returns a MathValue, so it never touches
 * the Lua stack itself. The Lua entry functions hand their computation to runMath, which may skip
 * it by the start line rule, runs it through readOrRefuse and pushes the one result. The same
 * computations stand in a table by name for findMathFunction. A new function therefore needs a
 * computation, a table row, an entry function and a line in the registration, with the same start
 * line flag in the row and the entry.
 */
#include "control/channels/scriptlib/MathScript.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/CartesianAxes.h"
#include "control/compiler/CallContract.h"
#include "control/channels/scriptlib/TableArgs.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/channels/scriptlib/ScriptFault.h"
#include "control/compiler/SysFunRegistry.h"
#include "mbl/Frame.h"
#include "mbl/Rotation.h"

namespace rc::control {

namespace {

namespace text = script_text;

constexpr const char* kSqrtNegative = "sqrt param need >=0";
constexpr const char* kNoOpenParenthesis = "string not find (";
constexpr const char* kNoCloseParenthesis = "string not find )";
// Decimals written by list2str, and by num2str when it gets no digits or a negative count.
constexpr int kDefaultDigits = 6;
using v::common::kCartesianAxes;
constexpr std::int64_t kTripleSize = 3;

// ---- results -------------------------------------------------------------

MathValue number(double v) {
    // The kind is not set here: this relies on a default MathValue being a Number.
    MathValue out;
    out.number = v;
    return out;
}

MathValue integer(std::int64_t v) {
    MathValue out;
    out.kind = MathValue::Kind::Integer;
    out.integer = v;
    return out;
}

MathValue boolean(bool v) {
    MathValue out;
    out.kind = MathValue::Kind::Boolean;
    out.boolean = v;
    return out;
}

MathValue textValue(std::string v) {
    MathValue out;
    out.kind = MathValue::Kind::Text;
    out.text = std::move(v);
    return out;
}

MathValue list(std::vector<MathValue> items) {
    MathValue out;
    out.kind = MathValue::Kind::List;
    out.list = std::move(items);
    return out;
}

// Takes any range of doubles that has size(); each value becomes a MathValue of its own, which is
// much larger than the double it holds.
template <class Numbers>
MathValue numbers(const Numbers& values) {
    std::vector<MathValue> items;
    items.reserve(values.size());
    for (double v : values) items.push_back(number(v));
    return list(std::move(items));
}

// ---- refusals ------------------------------------------------------------

[[noreturn]] void mismatch(int argument = 1) { refuseCall(argument, text::kParameterMismatch); }
// Names argument 1 whichever one is missing, unlike the error a reader raises at the missing
// position itself.
[[noreturn]] void tooFew() { refuseCall(1, text::kTooFewParameters); }

void needArguments(const TableArgs& args, int needed) {
    if (args.count() < needed) tooFew();
}

// Turns a result that is no finite number into a refusal: acos(2) is NaN and pow(10, 400) is
// infinite, and neither reaches the script.
double finiteResult(double v) {
    if (!std::isfinite(v)) mismatch();
    return v;
}

// ---- argument positions ----------------------------------------------------

// The position of parameter k (from 1) of `of` parameters counted back from
// the last argument. When fewer arguments were passed, the first missing
// position stands in, so the reader raises its "no value" error there.
int fromEnd(const TableArgs& args, int k, int of) {
    // Surplus arguments at the front are ignored: pow(9, 2, 3) has count 3, so its two parameters
    // are at positions 2 and 3 and the result is 8. With pow(2) the first parameter would be at 1
    // - 2 + 1 = 0, so position 2 is read instead and found missing.
    const int pos = args.count() - of + k;
    return pos >= 1 ? pos : args.count() + 1;
}

double endNumber(TableArgs& args, int k, int of) { return args.checkNumber(fromEnd(args, k, of)); }

// A text as the functions see it: up to its first zero byte.
std::string cText(std::string s) {
    // A Lua string may hold zero bytes: "ab", a zero byte and "cd" leave "ab", so lengths and
    // positions counted afterwards refer to those two bytes.
    s.resize(std::strlen(s.c_str()));
    return s;
}

std::string endString(TableArgs& args, int k, int of) { return cText(args.checkString(fromEnd(args, k, of))); }

// ---- integer truncations -----------------------------------------------------

// Toward zero into 64 bits; 0 for what is not finite or does not fit.
std::int64_t truncated64(double v) {
    // The largest int64 has no exact double, so the upper test is >= against 2^63, while -2^63
    // itself fits and passes. Both tests come before the cast, which is undefined for a value out
    // of range.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (!std::isfinite(v)) return 0;
    const double t = std::trunc(v);
    if (t >= kLimit || t < -kLimit) return 0;
    return static_cast<std::int64_t>(t);
}

// The conversion to unsigned keeps the two's complement: -1 becomes 64 one bits.
std::uint64_t bits64(double v) { return static_cast<std::uint64_t>(truncated64(v)); }
// The low 32 bits of the truncation: a 32-bit integer's two's complement.
std::uint32_t bits32(double v) { return static_cast<std::uint32_t>(bits64(v)); }

// A byte position or count inside a text: toward zero, saturated; a NaN is
// no position at all.
std::int64_t textIndex(double v) {
    if (std::isnan(v)) mismatch();
    // The bound lies a little below 2^63 (about 9.223e18), so whatever gets past both tests can be
    // cast without overflow. Infinities saturate here too.
    if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(v));
}

// A zero-based offset that may equal the size: in "abc" position 3 is the end, where an insert
// appends and a substr is empty, and 4 is refused. The sign is tested first, since a negative
// value cast to unsigned would become a huge one.
std::size_t positionIn(const std::string& s, double v) {
    const std::int64_t pos = textIndex(v);
    if (pos < 0 || static_cast<std::uint64_t>(pos) > s.size()) mismatch();
    return static_cast<std::size_t>(pos);
}

// n bytes from `from` of a text of `size`; a negative n, or one past the
// end, reaches the end.
std::size_t spanFrom(std::size_t from, std::size_t size, double n) {
    // Needs from <= size, or the subtraction below wraps round; callers pass 0 or an offset that
    // positionIn has accepted. With from 2 and size 5, a count of 2 gives 2, while 10 and -1 both
    // give the remaining 3.
    const std::int64_t count = textIndex(n);
    const std::size_t rest = size - from;
    if (count < 0 || static_cast<std::uint64_t>(count) > rest) return rest;
    return static_cast<std::size_t>(count);
}

// ---- scalar maths ------------------------------------------------------------

MathValue mathAbs(TableArgs& a) { return number(finiteResult(std::fabs(endNumber(a, 1, 1)))); }
MathValue mathCos(TableArgs& a) { return number(std::cos(endNumber(a, 1, 1))); }
MathValue mathSin(TableArgs& a) { return number(std::sin(endNumber(a, 1, 1))); }
MathValue mathAcos(TableArgs& a) { return number(finiteResult(std::acos(endNumber(a, 1, 1)))); }
MathValue mathAsin(TableArgs& a) { return number(finiteResult(std::asin(endNumber(a, 1, 1)))); }
MathValue mathTan(TableArgs& a) { return number(finiteResult(std::tan(endNumber(a, 1, 1)))); }
MathValue mathAtan(TableArgs& a) { return number(finiteResult(std::atan(endNumber(a, 1, 1)))); }

MathValue mathAtan2(TableArgs& a) {
    // Reading into locals fixes the order, y before x. C++ leaves the order of function arguments
    // open, and with it which missing argument would be reported first.
    const double y = endNumber(a, 1, 2);
    const double x = endNumber(a, 2, 2);
    return number(finiteResult(std::atan2(y, x)));
}

MathValue mathPow(TableArgs& a) {
    const double base = endNumber(a, 1, 2);
    const double exponent = endNumber(a, 2, 2);
    return number(finiteResult(std::pow(base, exponent)));
}

MathValue mathSqrt(TableArgs& a) {
    const double x = endNumber(a, 1, 1);
    // Tested ahead of the root so that a negative number gets its own message. A NaN passes this
    // test and is refused by finiteResult instead.
    if (x < 0.0) refuseCall(1, kSqrtNegative);
    return number(finiteResult(std::sqrt(x)));
}

MathValue mathDeg2rad(TableArgs& a) { return number(endNumber(a, 1, 1) / 180.0 * M_PI); }
MathValue mathRad2deg(TableArgs& a) { return number(endNumber(a, 1, 1) / M_PI * 180.0); }

// ---- numbers and texts ---------------------------------------------------------

// Every double is a whole multiple of 2^-1074, so it has at most this many
// decimals: written with more, the rest are zeros.
constexpr int kExactDecimals = 1074;

// v in fixed point with `digits` decimals, its length taken from `budget`
// before the text is made. The zeros past the exact decimals are ours to
// write, so that what a text costs is no more than its length. A text
// longer than printf can tell is no number text.
std::string fixedPoint(double v, int digits, CopyBudget& budget) {
    // Needs digits >= 0. With 2000 digits, printf writes 1074 decimals and the other 926 are
    // appended as zeros below.
    const int exact = std::min(digits, kExactDecimals);
    // A first pass without a buffer only measures the text, so the budget can refuse it before
    // anything is allocated.
    const int n = std::snprintf(nullptr, 0, "%.*f", exact, v);
    if (n < 0) mismatch();
    // Infinity and NaN are printed as words, which take no padding zeros.
    const std::size_t zeros = std::isfinite(v) ? static_cast<std::size_t>(digits - exact) : 0;
    // Keeps the whole length within an int. For v = 1 and the largest int as digits, n is 1076 and
    // the zeros are that int less 1074, two more than the room left, so the call is refused. The
    // bound is subtracted from, not added to, so the test itself cannot overflow.
    if (zeros > static_cast<std::size_t>(std::numeric_limits<int>::max() - n)) mismatch();
    budget.take(static_cast<std::size_t>(n) + zeros);
    // One byte more than the text, for the terminating zero snprintf writes; the resize after it
    // drops that byte again.
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), "%.*f", exact, v);
    out.resize(static_cast<std::size_t>(n));
    out.append(zeros, '0');
    return out;
}

// The number at the start of a text as strtod reads it; 0 when none.
double leadingNumber(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

// Calls take(start, length) for each piece of s between the bytes equal to
// sep, in order: adjacent separators, or one at the start, give an empty
// piece; one at the very end gives none.
template <class Take>
void forEachPiece(const std::string& s, char sep, Take&& take) {
    // For "a,,b," the pieces are (0,1), (2,0) and (3,1); start then equals the size, so the last
    // comma adds no piece. An empty text gives none at all.
    std::size_t start = 0;
    while (start < s.size()) {
        const std::size_t at = s.find(sep, start);
        if (at == std::string::npos) {
            take(start, s.size() - start);
            return;
        }
        take(start, at - start);
        start = at + 1;
    }
}

// Counts its arguments from the front, unlike the functions that read through fromEnd.
MathValue mathNum2str(TableArgs& a) {
    needArguments(a, 1);
    const double v = a.checkNumber(1);
    int digits = kDefaultDigits;
    // The digits are read only when exactly two arguments are passed; with any other count the
    // default stays.
    if (a.count() == 2) {
        const std::int64_t d = truncated64(a.checkNumber(2));
        // 2.9 digits become 2, and -1 becomes the default 6. A count such as 1e10 is brought down
        // to the largest int before the cast, and fixedPoint then refuses it as too long. NaN and
        // values beyond 64 bits come out of truncated64 as 0, which means no decimals.
        digits = d < 0 ? kDefaultDigits : static_cast<int>(std::min<std::int64_t>(d, std::numeric_limits<int>::max()));
    }
    CopyBudget budget(a, 2);
    return textValue(fixedPoint(v, digits, budget));
}

// Text after the number is ignored: "12abc" gives 12 and "abc" gives 0, so a script cannot tell an
// unreadable text from a zero.
MathValue mathStr2num(TableArgs& a) { return number(leadingNumber(endString(a, 1, 1))); }

// The list {1, 2.5} becomes "(1.000000,2.500000)" and an empty one "()".
MathValue mathList2str(TableArgs& a) {
    const int pos = fromEnd(a, 1, 1);
    const std::int64_t n = a.checkTable(pos);
    // A number of 16 bytes in the list may take over 300 in the text.
    CopyBudget budget(a, pos);
    // The two parentheses. Each part of the text is charged before it is appended, so a long list
    // is refused on the way and not after the whole text has been built.
    budget.take(2);
    std::string out = "(";
    for (std::int64_t i = 1; i <= n; ++i) {
        if (i > 1) {
            budget.take(1);
            out += ",";
        }
        out += fixedPoint(a.elementNumber(pos, i), kDefaultDigits, budget);
    }
    out += ")";
    return textValue(std::move(out));
}

// Reads back what list2str writes, and tolerates text outside the parentheses: "a(1,,x)b" gives
// {1, 0, 0}, since an empty or unreadable piece counts as 0. A comma just before the closing
// parenthesis adds no element.
MathValue mathStr2list(TableArgs& a) {
    const std::string s = endString(a, 1, 1);
    const std::size_t open = s.find('(');
    if (open == std::string::npos) refuseCall(1, kNoOpenParenthesis);
    // The first closing parenthesis in the whole text, not the first one after the opening.
    const std::size_t close = s.find(')');
    if (close == std::string::npos) refuseCall(1, kNoCloseParenthesis);
    // When the closing one comes first, as in ")(", the length would wrap round to a huge value;
    // such a text gives an empty list instead.
    const std::string inner = close > open ? s.substr(open + 1, close - open - 1) : std::string();
    // Each byte of the text may be a number of its own.
    CopyBudget budget(a, fromEnd(a, 1, 1));
    std::vector<MathValue> items;
    // One buffer reused for every piece. The copy ends each piece with its own zero byte, so
    // strtod cannot read on into the next one.
    std::string piece;
    forEachPiece(inner, ',', [&](std::size_t start, std::size_t length) {
        budget.take(sizeof(MathValue));
        piece.assign(inner, start, length);
        items.push_back(number(leadingNumber(piece)));
    });
    return list(std::move(items));
}

// Both texts are cut at their first zero byte before they are joined.
MathValue mathStrCat(TableArgs& a) { return textValue(endString(a, 1, 2) + endString(a, 2, 2)); }
MathValue mathStrCmp(TableArgs& a) { return boolean(endString(a, 1, 2) == endString(a, 2, 2)); }
MathValue mathStrLen(TableArgs& a) { return number(static_cast<double>(endString(a, 1, 1).size())); }

// The offset is zero-based, as str_substr, str_del and str_insert take it, and -1 means not found.
// An empty search text is found at 0.
MathValue mathStrFind(TableArgs& a) {
    const std::string s = endString(a, 1, 2);
    const std::size_t at = s.find(endString(a, 2, 2));
    return number(at == std::string::npos ? -1.0 : static_cast<double>(at));
}

// str_del("hello", 1, 3) gives "ho"; a count of -1, or one past the end, deletes everything from
// the position on and gives "h".
MathValue mathStrDel(TableArgs& a) {
    std::string s = endString(a, 1, 3);
    const std::size_t pos = positionIn(s, endNumber(a, 2, 3));
    s.erase(pos, spanFrom(pos, s.size(), endNumber(a, 3, 3)));
    return textValue(std::move(s));
}

// The count comes before the text it applies to: str_insert("ad", 1, 2, "bcx") inserts the first
// two bytes of "bcx" and gives "abcd".
MathValue mathStrInsert(TableArgs& a) {
    std::string s = endString(a, 1, 4);
    const std::size_t pos = positionIn(s, endNumber(a, 2, 4));
    const double n = endNumber(a, 3, 4);
    const std::string t = endString(a, 4, 4);
    // The count is resolved only here, since it is limited by the length of the inserted text and
    // not by that of s.
    s.insert(pos, t, 0, spanFrom(0, t.size(), n));
    return textValue(std::move(s));
}

// str_substr("hello", 1, 3) gives "ell"; a position at the very end gives an empty text.
MathValue mathStrSubstr(TableArgs& a) {
    const std::string s = endString(a, 1, 3);
    const std::size_t pos = positionIn(s, endNumber(a, 2, 3));
    return textValue(s.substr(pos, spanFrom(pos, s.size(), endNumber(a, 3, 3))));
}

// Positions count from 1 here, while str_find and the other text functions count from 0: the
// result of str_find needs 1 added before it is used with str_at.
MathValue mathStrAt(TableArgs& a) {
    const std::string s = cText(a.checkString(1));
    const std::int64_t i = scriptInteger(a.checkNumber(2));
    // An empty text, whatever the index, and an index of 0 or less give an empty text; only an
    // index past the end of a text with bytes in it is refused.
    if (s.empty() || i <= 0) return textValue(std::string());
    if (static_cast<std::uint64_t>(i) > s.size()) mismatch();
    return textValue(std::string(1, s[static_cast<std::size_t>(i - 1)]));
}

// Splits at one byte, not at a whole separator text: str_split("a--b", "--") cuts at each "-" and
// gives "a", "" and "b".
MathValue mathStrSplit(TableArgs& a) {
    const std::string s = cText(a.checkString(1));
    const std::string sep = cText(a.checkString(2));
    std::vector<MathValue> out;
    // Without a separator the whole text is the single element, even when it is empty. With one,
    // an empty text gives an empty list.
    if (sep.empty()) {
        out.push_back(textValue(s));
    } else {
        // Each byte of the text may be a text of its own.
        CopyBudget budget(a, 1);
        forEachPiece(s, sep[0], [&](std::size_t start, std::size_t length) {
            // Charges the value as well as its bytes, so a text made of separators alone, with
            // pieces of length 0, still uses up the budget.
            budget.take(sizeof(MathValue) + length);
            out.push_back(textValue(s.substr(start, length)));
        });
    }
    return list(std::move(out));
}

// ---- number lists ----------------------------------------------------------------

std::vector<double> readNumbers(TableArgs& a, int pos) {
    // The length is only what the table states, so no space is reserved for it; the vector grows
    // with the elements actually read.
    const std::int64_t n = a.checkTable(pos);
    std::vector<double> out;
    for (std::int64_t i = 1; i <= n; ++i) out.push_back(a.elementNumber(pos, i));
    return out;
}

// The list of argument 1, which must not be empty, and its Euclidean norm.
struct NormedList {
    // The elements are kept beside the norm, so that normalizing does not read the table a second
    // time.
    std::vector<double> values;
    double norm;
};

NormedList normedList(TableArgs& a) {
    needArguments(a, 1);
    NormedList out{readNumbers(a, 1), 0.0};
    if (out.values.empty()) mismatch();
    // Scaled by the largest magnitude, so that squaring neither overflows
    // nor underflows for lists whose norm a double holds.
    double largest = 0.0;
    // fmax passes over a NaN when the other value is a number, so {NaN, 1} has largest 1 and the
    // NaN shows up later in the sum.
    for (double v : out.values) largest = std::fmax(largest, std::fabs(v));
    // Dividing by a largest of 0 or infinity would turn the elements into NaN. The plain sum gives
    // 0 for a list of zeros and infinity for a list with an infinite element and no NaN.
    if (!(largest > 0.0) || std::isinf(largest)) {
        double squares = 0.0;  // zeros, or NaN and infinity as they come
        for (double v : out.values) squares += v * v;
        out.norm = std::sqrt(squares);
        return out;
    }
    double squares = 0.0;
    // For {3e200, 4e200} the scaled squares are 0.5625 and 1, their root is 1.25 and the norm
    // 5e200, while squaring 4e200 itself would overflow.
    for (double v : out.values) squares += (v / largest) * (v / largest);
    out.norm = largest * std::sqrt(squares);
    return out;
}

// The one result here of kind Integer, so the script gets a Lua integer; str_len returns its
// length as a float.
MathValue mathListLen(TableArgs& a) { return integer(a.checkTable(fromEnd(a, 1, 1))); }

// The norm goes out as it is: 0 for a list of zeros, and not refused when it is NaN or infinite,
// unlike in normalize_number_list.
MathValue mathListNorm(TableArgs& a) { return number(normedList(a).norm); }

MathValue mathNormalizeList(TableArgs& a) {
    NormedList l = normedList(a);
    // A zero (or overflowing) list has no direction to keep.
    if (!(l.norm > 0.0) || !std::isfinite(l.norm)) mismatch();
    // {3, 4} has norm 5 and becomes {0.6, 0.8}.
    for (double& v : l.values) v /= l.norm;
    // A number of 16 bytes in the list is a whole value in the result.
    CopyBudget(a, 1).take(l.values.size(), sizeof(MathValue));
    return numbers(l.values);
}

// {1, 2, 3} and {4, 5, 6} give 4 + 10 + 18 = 32. Lists of different length, or both empty, are
// refused once they have been read.
MathValue mathListDot(TableArgs& a) {
    needArguments(a, 2);
    const std::vector<double> x = readNumbers(a, 1);
    const std::vector<double> y = readNumbers(a, 2);
    if (x.empty() || x.size() != y.size()) mismatch();
    double sum = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) sum += x[i] * y[i];
    return number(sum);
}

// The refusal number is the argument blamed for a wrong length, so list_cross can point at its
// second list. The callers index elements 0 to 2 unchecked and rely on this test.
std::vector<double> readTriple(TableArgs& a, int pos, int refusal) {
    if (a.checkTable(pos) != kTripleSize) mismatch(refusal);
    return readNumbers(a, pos);
}

MathValue mathListCross(TableArgs& a) {
    needArguments(a, 2);
    const std::vector<double> x = readTriple(a, 1, 1);
    const std::vector<double> y = readTriple(a, 2, 2);
    // Right-handed: {1, 0, 0} and {0, 1, 0} give {0, 0, 1}.
    return numbers(std::vector<double>{x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2],
                                       x[0] * y[1] - x[1] * y[0]});
}

// ---- bytes and words -----------------------------------------------------------------

// The `width` bytes of `bits`, most significant first.
MathValue bytesOf(std::uint64_t bits, int width) {
    // Bits above the width are dropped: 0x1234 with width 2 gives {18, 52}. The width may be at
    // most 8, since a shift by 64 or more is undefined.
    std::vector<double> out;
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<double>((bits >> (8 * i)) & 0xFFu));
    return numbers(out);
}

std::uint32_t singleBits(double v) {
    // Rounds to single precision first, so the bytes are those of the nearest float and not of the
    // double the script holds. memcpy takes the bit pattern without breaking the aliasing rules.
    const float f = static_cast<float>(v);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Serves int16 and uint16 alike, since -2 and 65534 share their low 16 bits and both give {255,
// 254}. A value outside the range wraps: 70000 is 0x11170 and gives {17, 112}.
MathValue mathInt16Bytes(TableArgs& a) { return bytesOf(bits32(endNumber(a, 1, 1)), 2); }
MathValue mathInt32Bytes(TableArgs& a) { return bytesOf(bits32(endNumber(a, 1, 1)), 4); }
// 1.5 is 0x3FC00000 as a float, so its bytes are {63, 192, 0, 0}.
MathValue mathFloatBytes(TableArgs& a) { return bytesOf(singleBits(endNumber(a, 1, 1)), 4); }

MathValue mathDoubleBytes(TableArgs& a) {
    const double v = endNumber(a, 1, 1);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bytesOf(bits, 8);
}

// How a byte list's elements become integers before they are combined.
enum class ElementWidth { Bits32, Bits64 };

// The first `width` elements of the list of argument 1, first most
// significant; the list must hold them all.
std::uint64_t combinedBytes(TableArgs& a, int width, ElementWidth element) {
    // Only a shorter list is refused; elements after the first width ones are ignored.
    if (a.checkTable(1) < width) mismatch();
    std::uint64_t out = 0;
    for (int i = 0; i < width; ++i) {
        const double v = a.elementNumber(1, i + 1);
        const std::uint64_t part = element == ElementWidth::Bits64 ? bits64(v) : bits32(v);
        // {18, 52} gives 18 << 8 | 52 = 4660. The part is not masked to a byte, so bits above an
        // element's low eight also land in the more significant bytes; the elements are meant to
        // be 0 to 255.
        out |= part << (8 * (width - 1 - i));
    }
    return out;
}

MathValue mathBytesInt16(TableArgs& a) {
    // Cut to 16 bits first, then read as signed: {255, 254} is 0xFFFE and gives -2, where the
    // unsigned reading gives 65534.
    const auto bits = static_cast<std::uint16_t>(combinedBytes(a, 2, ElementWidth::Bits32));
    return number(static_cast<std::int16_t>(bits));
}

MathValue mathBytesUint16(TableArgs& a) {
    return number(static_cast<std::uint16_t>(combinedBytes(a, 2, ElementWidth::Bits32)));
}

MathValue mathBytesInt32(TableArgs& a) {
    // Goes through uint32 so that the top bit of the first byte becomes the sign: {255, 255, 255,
    // 255} gives -1.
    return number(static_cast<std::int32_t>(static_cast<std::uint32_t>(combinedBytes(a, 4, ElementWidth::Bits32))));
}

MathValue mathBytesUint32(TableArgs& a) {
    return number(static_cast<std::uint32_t>(combinedBytes(a, 4, ElementWidth::Bits64)));
}

float singleOf(std::uint32_t bits) {
    float f = 0.0f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

MathValue mathBytesFloat(TableArgs& a) {
    // The inverse of float_to_byte_list. Widening to double is exact, so a value rounded to a
    // float on the way out stays rounded: 0.1 comes back as about 0.1000000015.
    return number(singleOf(static_cast<std::uint32_t>(combinedBytes(a, 4, ElementWidth::Bits32))));
}

MathValue mathBytesDouble(TableArgs& a) {
    // All 64 bits of the pattern count here, so nothing is narrowed between the combining and the
    // copy.
    const std::uint64_t bits = combinedBytes(a, 8, ElementWidth::Bits64);
    double v = 0.0;
    std::memcpy(&v, &bits, sizeof v);
    return number(v);
}

// The high word comes first: 1.5 is 0x3FC00000 and gives {16320, 0}.
MathValue mathFloat2word(TableArgs& a) {
    const std::uint32_t bits = singleBits(endNumber(a, 1, 1));
    return numbers(std::vector<double>{static_cast<double>(bits >> 16), static_cast<double>(bits & 0xFFFFu)});
}

MathValue mathWord2float(TableArgs& a) {
    const std::uint32_t high = bits32(a.checkNumber(1));
    const std::uint32_t low = bits32(a.checkNumber(2));
    // The shift drops whatever the high word holds above 16 bits, and the mask does the same for
    // the low word, so neither disturbs the other. 16320 and 0 give 1.5 again.
    return number(singleOf((high << 16) | (low & 0xFFFFu)));
}

// ---- poses ---------------------------------------------------------------------------

constexpr v::mbl::RpyType kPoseAngles = v::mbl::XYZ_FIXED;

// A pose is a list of exactly kCartesianAxes numbers, the position in p[0] to p[2] and the angles
// in p[3] to p[5]. The script's list counts from 1 and the vector from 0, hence the i + 1.
v::mbl::Vector6 readPose(TableArgs& a, int pos) {
    if (a.checkTable(pos) != kCartesianAxes) mismatch();
    v::mbl::Vector6 p;
    for (int i = 0; i < kCartesianAxes; ++i) p[i] = a.elementNumber(pos, i + 1);
    return p;
}

v::mbl::Vector3 readAngles(TableArgs& a, int pos) {
    if (a.checkTable(pos) != kTripleSize) mismatch();
    v::mbl::Vector3 p;
    for (int i = 0; i < kTripleSize; ++i) p[i] = a.elementNumber(pos, i + 1);
    return p;
}

// Has to use the same angle convention as poseValue; otherwise a pose turned into a frame and back
// would carry different angles.
v::mbl::Frame frameOf(const v::mbl::Vector6& pose) { return v::mbl::Frame::fromCartVector(pose, kPoseAngles); }

MathValue poseValue(const v::mbl::Frame& f) {
    const v::mbl::Vector6 p = f.toCartVector(kPoseAngles);
    std::vector<double> out;
    for (int i = 0; i < kCartesianAxes; ++i) out.push_back(p[i]);
    return numbers(out);
}

MathValue mathPoseTrans3(TableArgs& a) {
    needArguments(a, 1);
    const v::mbl::Vector6 p = readPose(a, 1);
    return numbers(std::vector<double>{p[0], p[1], p[2]});
}

MathValue mathPoseRpy(TableArgs& a) {
    needArguments(a, 1);
    const v::mbl::Vector6 p = readPose(a, 1);
    return numbers(std::vector<double>{p[3], p[4], p[5]});
}

// Only the positions count. The angles do not enter the result, yet both lists must be complete
// poses, because readPose checks them.
MathValue mathPoseDistance(TableArgs& a) {
    const v::mbl::Vector6 p = readPose(a, 1);
    const v::mbl::Vector6 q = readPose(a, 2);
    return number(std::sqrt((q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) +
                            (q[2] - p[2]) * (q[2] - p[2])));
}

MathValue mathPoseInv(TableArgs& a) { return poseValue(frameOf(readPose(a, 1)).Inverse()); }

// The second pose is taken in the frame of the first, so the order matters once the first one
// rotates. With all angles zero the positions simply add: (1, 0, 0) and (0, 2, 0) give (1, 2, 0).
MathValue mathPoseCompose(TableArgs& a) {
    const v::mbl::Frame ta = frameOf(readPose(a, 1));
    const v::mbl::Frame tb = frameOf(readPose(a, 2));
    return poseValue(v::mbl::Frame(ta.homogeneous * tb.homogeneous));
}

// The second pose as seen from the first. It undoes pose_trans: composing the first pose with this
// result leads back to the second, apart from rounding and the choice of equivalent angles.
MathValue mathPoseOffset(TableArgs& a) {
    const v::mbl::Frame ta = frameOf(readPose(a, 1));
    const v::mbl::Frame tb = frameOf(readPose(a, 2));
    return poseValue(v::mbl::Frame(ta.Inverse().homogeneous * tb.homogeneous));
}

v::mbl::Rotation rotationOf(const v::mbl::Vector3& rpy) {
    return v::mbl::Rotation::fromRPY(rpy[0], rpy[1], rpy[2], kPoseAngles);
}

// The result is a list of columns, not of rows: in the script r[j][i] is row i, column j.
// rot_to_rpy expects the same layout, and changing one alone would transpose the rotation.
MathValue mathRpyToRot(TableArgs& a) {
    needArguments(a, 1);
    const v::mbl::Rotation r = rotationOf(readAngles(a, 1));
    std::vector<MathValue> columns;
    for (int j = 0; j < 3; ++j)
        columns.push_back(numbers(std::vector<double>{r.matrix(0, j), r.matrix(1, j), r.matrix(2, j)}));
    return list(std::move(columns));
}

MathValue mathRotToRpy(TableArgs& a) {
    needArguments(a, 1);
    if (a.checkTable(1) != kTripleSize) mismatch();
    // Opens the outer list as a reader of its own, in which the three columns take the place of
    // arguments 1 to 3; a.elementNumber alone reaches just one level down.
    const std::unique_ptr<TableArgs> columns = a.open(1);
    v::mbl::Matrix3 m;
    for (int j = 0; j < kTripleSize; ++j) {
        if (columns->checkTable(j + 1) != kTripleSize) mismatch();
        for (int i = 0; i < kTripleSize; ++i) m(i, j) = columns->elementNumber(j + 1, i + 1);
    }
    // toRPY writes into these three elements, so the vector must have its full size beforehand.
    std::vector<double> rpy(v::common::kRotationAxes, 0.0);
    v::mbl::Rotation(m).toRPY(rpy[0], rpy[1], rpy[2], kPoseAngles);
    return numbers(rpy);
}

MathValue mathRpyToAxisAngle(TableArgs& a) {
    needArguments(a, 1);
    const v::mbl::Rotation r = rotationOf(readAngles(a, 1));
    // A null rotation has no axis of its own: it keeps the X axis.
    v::mbl::Vector3 axis{1.0, 0.0, 0.0};
    double angle = 0.0;
    r.toAngleAxis(axis, angle);
    // The angle goes first and the three axis components follow.
    return numbers(std::vector<double>{angle, axis[0], axis[1], axis[2]});
}

// ---- the Lua side ---------------------------------------------------------------

void push(lua_State* state, const MathValue& v) {
    switch (v.kind) {
        case MathValue::Kind::Number: lua_pushnumber(state, static_cast<lua_Number>(v.number)); return;
        case MathValue::Kind::Integer: lua_pushinteger(state, static_cast<lua_Integer>(v.integer)); return;
        case MathValue::Kind::Boolean: lua_pushboolean(state, v.boolean ? 1 : 0); return;
        case MathValue::Kind::Text: lua_pushlstring(state, v.text.data(), v.text.size()); return;
        case MathValue::Kind::List:
            // Room for the table and the element being stored. A nested list runs this check again
            // at its own level, so the depth of the lists need not be known beforehand.
            luaL_checkstack(state, 2, nullptr);
            lua_createtable(state, static_cast<int>(v.list.size()), 0);
            for (std::size_t i = 0; i < v.list.size(); ++i) {
                push(state, v.list[i]);
                // Stores and pops the element, which leaves the table on top for the next one;
                // list indexes start at 1.
                lua_rawseti(state, -2, static_cast<lua_Integer>(i) + 1);
            }
            return;
    }
}

// Computes with the call's arguments and returns the one value; a refusal
// becomes the call's script error once the argument reader is gone.
int runMath(lua_State* state, MathValue (*compute)(TableArgs&), bool startLineRule) {
    // A skipped call reads no arguments and returns no value at all, so wrong arguments raise
    // nothing in that case.
    if (startLineRule && compiler::CallContract::skipForStartLine(state)) return 0;
    push(state, readOrRefuse<LuaTableArgs>(state, compute));
    return 1;
}

constexpr bool kStartLineRule = true;
// str_find is the only function with this flag: it returns its result even while the start line
// rule skips the others.
constexpr bool kAlwaysComputes = false;

// Read by findMathFunction alone; the Lua side goes through the entry functions below, which
// repeat the computation and the flag.
const MathFunction kMathFunctions[] = {
    {"abs", mathAbs, kStartLineRule},
    {"cos", mathCos, kStartLineRule},
    {"sin", mathSin, kStartLineRule},
    {"acos", mathAcos, kStartLineRule},
    {"asin", mathAsin, kStartLineRule},
    {"tan", mathTan, kStartLineRule},
    {"atan", mathAtan, kStartLineRule},
    {"atan2", mathAtan2, kStartLineRule},
    {"pow", mathPow, kStartLineRule},
    {"sqrt", mathSqrt, kStartLineRule},
    {"deg2rad", mathDeg2rad, kStartLineRule},
    {"rad2deg", mathRad2deg, kStartLineRule},
    {"num2str", mathNum2str, kStartLineRule},
    {"str2num", mathStr2num, kStartLineRule},
    {"list2str", mathList2str, kStartLineRule},
    {"str2list", mathStr2list, kStartLineRule},
    {"str_cat", mathStrCat, kStartLineRule},
    {"str_cmp", mathStrCmp, kStartLineRule},
    {"str_len", mathStrLen, kStartLineRule},
    {"str_find", mathStrFind, kAlwaysComputes},
    {"str_del", mathStrDel, kStartLineRule},
    {"str_insert", mathStrInsert, kStartLineRule},
    {"str_substr", mathStrSubstr, kStartLineRule},
    {"str_at", mathStrAt, kStartLineRule},
    {"str_split", mathStrSplit, kStartLineRule},
    {"list_len", mathListLen, kStartLineRule},
    {"get_number_list_norm", mathListNorm, kStartLineRule},
    {"normalize_number_list", mathNormalizeList, kStartLineRule},
    {"number_list_dot", mathListDot, kStartLineRule},
    {"number_list_cross", mathListCross, kStartLineRule},
    {"int16_to_byte_list", mathInt16Bytes, kStartLineRule},
    {"uint16_to_byte_list", mathInt16Bytes, kStartLineRule},
    {"int32_to_byte_list", mathInt32Bytes, kStartLineRule},
    {"uint32_to_byte_list", mathInt32Bytes, kStartLineRule},
    {"float_to_byte_list", mathFloatBytes, kStartLineRule},
    {"double_to_byte_list", mathDoubleBytes, kStartLineRule},
    {"byte_list_to_int16", mathBytesInt16, kStartLineRule},
    {"byte_list_to_uint16", mathBytesUint16, kStartLineRule},
    {"byte_list_to_int32", mathBytesInt32, kStartLineRule},
    {"byte_list_to_uint32", mathBytesUint32, kStartLineRule},
    {"byte_list_to_float", mathBytesFloat, kStartLineRule},
    {"byte_list_to_double", mathBytesDouble, kStartLineRule},
    {"float2word", mathFloat2word, kStartLineRule},
    {"word2float", mathWord2float, kStartLineRule},
    {"get_pose_trans", mathPoseTrans3, kStartLineRule},
    {"get_pose_rpy", mathPoseRpy, kStartLineRule},
    {"pose_distance", mathPoseDistance, kStartLineRule},
    {"pose_inv", mathPoseInv, kStartLineRule},
    {"pose_trans", mathPoseCompose, kStartLineRule},
    {"pose_offset", mathPoseOffset, kStartLineRule},
    {"rpy_to_rot", mathRpyToRot, kStartLineRule},
    {"rot_to_rpy", mathRotToRpy, kStartLineRule},
    {"rpy_to_axial_angle", mathRpyToAxisAngle, kStartLineRule},
};

}  // namespace

// An exact, case-sensitive search from the top; null when no row matches. The rows are static, so
// the pointer stays valid for the life of the program.
const MathFunction* findMathFunction(const std::string& name) {
    for (const MathFunction& f : kMathFunctions)
        if (name == f.name) return &f;
    return nullptr;
}

// These entry functions bear the names of C library functions, so inside this namespace a plain
// abs or sqrt means the Lua one. That is why the computations write std:: in front of theirs.
int abs(lua_State* state) { return runMath(state, mathAbs, kStartLineRule); }
int cos(lua_State* state) { return runMath(state, mathCos, kStartLineRule); }
int sin(lua_State* state) { return runMath(state, mathSin, kStartLineRule); }
int acos(lua_State* state) { return runMath(state, mathAcos, kStartLineRule); }
int asin(lua_State* state) { return runMath(state, mathAsin, kStartLineRule); }
int tan(lua_State* state) { return runMath(state, mathTan, kStartLineRule); }
int atan(lua_State* state) { return runMath(state, mathAtan, kStartLineRule); }
int atan2(lua_State* state) { return runMath(state, mathAtan2, kStartLineRule); }
int pow(lua_State* state) { return runMath(state, mathPow, kStartLineRule); }
int sqrt(lua_State* state) { return runMath(state, mathSqrt, kStartLineRule); }
int deg2rad(lua_State* state) { return runMath(state, mathDeg2rad, kStartLineRule); }
int rad2deg(lua_State* state) { return runMath(state, mathRad2deg, kStartLineRule); }
int num2str(lua_State* state) { return runMath(state, mathNum2str, kStartLineRule); }
int str2num(lua_State* state) { return runMath(state, mathStr2num, kStartLineRule); }
int list2str(lua_State* state) { return runMath(state, mathList2str, kStartLineRule); }
int str2list(lua_State* state) { return runMath(state, mathStr2list, kStartLineRule); }
int str_cat(lua_State* state) { return runMath(state, mathStrCat, kStartLineRule); }
int str_cmp(lua_State* state) { return runMath(state, mathStrCmp, kStartLineRule); }
int str_len(lua_State* state) { return runMath(state, mathStrLen, kStartLineRule); }
// The flag must match the one in this function's table row.
int str_find(lua_State* state) { return runMath(state, mathStrFind, kAlwaysComputes); }
int str_del(lua_State* state) { return runMath(state, mathStrDel, kStartLineRule); }
int str_insert(lua_State* state) { return runMath(state, mathStrInsert, kStartLineRule); }
int str_substr(lua_State* state) { return runMath(state, mathStrSubstr, kStartLineRule); }
int str_at(lua_State* state) { return runMath(state, mathStrAt, kStartLineRule); }
int str_split(lua_State* state) { return runMath(state, mathStrSplit, kStartLineRule); }
int list_len(lua_State* state) { return runMath(state, mathListLen, kStartLineRule); }
int get_number_list_norm(lua_State* state) { return runMath(state, mathListNorm, kStartLineRule); }
int normalize_number_list(lua_State* state) { return runMath(state, mathNormalizeList, kStartLineRule); }
int number_list_dot(lua_State* state) { return runMath(state, mathListDot, kStartLineRule); }
int number_list_cross(lua_State* state) { return runMath(state, mathListCross, kStartLineRule); }
int int16_to_byte_list(lua_State* state) { return runMath(state, mathInt16Bytes, kStartLineRule); }
// Shares the computation of int16_to_byte_list, as uint32_to_byte_list does with int32: signed and
// unsigned differ only when bytes are read back.
int uint16_to_byte_list(lua_State* state) { return runMath(state, mathInt16Bytes, kStartLineRule); }
int int32_to_byte_list(lua_State* state) { return runMath(state, mathInt32Bytes, kStartLineRule); }
int uint32_to_byte_list(lua_State* state) { return runMath(state, mathInt32Bytes, kStartLineRule); }
int float_to_byte_list(lua_State* state) { return runMath(state, mathFloatBytes, kStartLineRule); }
int double_to_byte_list(lua_State* state) { return runMath(state, mathDoubleBytes, kStartLineRule); }
int byte_list_to_int16(lua_State* state) { return runMath(state, mathBytesInt16, kStartLineRule); }
int byte_list_to_uint16(lua_State* state) { return runMath(state, mathBytesUint16, kStartLineRule); }
int byte_list_to_int32(lua_State* state) { return runMath(state, mathBytesInt32, kStartLineRule); }
int byte_list_to_uint32(lua_State* state) { return runMath(state, mathBytesUint32, kStartLineRule); }
int byte_list_to_float(lua_State* state) { return runMath(state, mathBytesFloat, kStartLineRule); }
int byte_list_to_double(lua_State* state) { return runMath(state, mathBytesDouble, kStartLineRule); }
int float2word(lua_State* state) { return runMath(state, mathFloat2word, kStartLineRule); }
int word2float(lua_State* state) { return runMath(state, mathWord2float, kStartLineRule); }
int get_pose_trans(lua_State* state) { return runMath(state, mathPoseTrans3, kStartLineRule); }
int get_pose_rpy(lua_State* state) { return runMath(state, mathPoseRpy, kStartLineRule); }
int pose_distance(lua_State* state) { return runMath(state, mathPoseDistance, kStartLineRule); }
int pose_inv(lua_State* state) { return runMath(state, mathPoseInv, kStartLineRule); }
// Composes two poses, despite the likeness to get_pose_trans, which takes the position out of one.
int pose_trans(lua_State* state) { return runMath(state, mathPoseCompose, kStartLineRule); }
int pose_offset(lua_State* state) { return runMath(state, mathPoseOffset, kStartLineRule); }
int rpy_to_rot(lua_State* state) { return runMath(state, mathRpyToRot, kStartLineRule); }
int rot_to_rpy(lua_State* state) { return runMath(state, mathRotToRpy, kStartLineRule); }
int rpy_to_axial_angle(lua_State* state) { return runMath(state, mathRpyToAxisAngle, kStartLineRule); }

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerMathScript() {
    // Maths, texts, byte lists and poses.
    SysFunRegistry::add({
        {"abs", abs},
        {"cos", cos},
        {"acos", acos},
        {"sin", sin},
        {"asin", asin},
        {"tan", tan},
        {"atan", atan},
        {"atan2", atan2},
        {"pow", pow},
        {"sqrt", sqrt},
        {"deg2rad", deg2rad},
        {"rad2deg", rad2deg},
        {"pose_trans", pose_trans},
        {"pose_inv", pose_inv},
        {"pose_distance", pose_distance},
        {"pose_offset", pose_offset},
        {"num2str", num2str},
        {"str2num", str2num},
        {"list2str", list2str},
        {"str2list", str2list},
        {"str_cat", str_cat},
        {"str_cmp", str_cmp},
        {"str_del", str_del},
        {"str_insert", str_insert},
        {"str_substr", str_substr},
        {"str_len", str_len},
        {"str_find", str_find},
        {"str_split", str_split},
        {"str_at", str_at},
        {"list_len", list_len},
        {"int16_to_byte_list", int16_to_byte_list},
        {"uint16_to_byte_list", uint16_to_byte_list},
        {"int32_to_byte_list", int32_to_byte_list},
        {"uint32_to_byte_list", uint32_to_byte_list},
        {"float_to_byte_list", float_to_byte_list},
        {"double_to_byte_list", double_to_byte_list},
        {"byte_list_to_int16", byte_list_to_int16},
        {"byte_list_to_uint16", byte_list_to_uint16},
        {"byte_list_to_int32", byte_list_to_int32},
        {"byte_list_to_uint32", byte_list_to_uint32},
        {"byte_list_to_float", byte_list_to_float},
        {"byte_list_to_double", byte_list_to_double},
        {"float2word", float2word},
        {"word2float", word2float},
        {"get_pose_trans", get_pose_trans},
        {"get_pose_rpy", get_pose_rpy},
        {"get_number_list_norm", get_number_list_norm},
        {"normalize_number_list", normalize_number_list},
        {"number_list_cross", number_list_cross},
        {"number_list_dot", number_list_dot},
        {"rpy_to_rot", rpy_to_rot},
        {"rpy_to_axial_angle", rpy_to_axial_angle},
        {"rot_to_rpy", rot_to_rpy},
    });
}

}  // namespace rc::control
