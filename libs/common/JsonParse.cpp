#include "common/JsonParse.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

namespace v {
namespace common {

namespace {

// Numbers reach the handler as their text; nothing in rapidjson converts them.
// Iterative: nesting costs the reader heap, not stack (and the depth bound
// keeps even that small).
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

// The reader's stack allocator and input are types of this file's own: the
// reader's code is all inline functions of rapidjson's headers, and over
// rapidjson's own CrtAllocator, MemoryStream and EncodedInputStream their
// copies are shared with every translation unit that reads JSON, of which
// the linker keeps any one. In a build that optimises only the libraries
// (the sanitized tests') that was the tests' unoptimised copy, and every
// text a controller read went through it a byte at a time. Over these
// types the copies are this file's.
struct ReaderStackAllocator : rapidjson::CrtAllocator {};

// text[0, length) as rapidjson's EncodedInputStream<UTF8<>, MemoryStream>
// gives it to the reader: a UTF-8 byte order mark skipped, '\0' past the
// end, offsets from the text's first byte.
class ReaderInput {
public:
    typedef char Ch;
    ReaderInput(const char* text, std::size_t length) : begin_(text), src_(text), end_(text + length) {
        if (static_cast<unsigned char>(Peek()) == 0xEFu) Take();
        if (static_cast<unsigned char>(Peek()) == 0xBBu) Take();
        if (static_cast<unsigned char>(Peek()) == 0xBFu) Take();
    }
    Ch Peek() const { return src_ == end_ ? '\0' : *src_; }
    Ch Take() { return src_ == end_ ? '\0' : *src_++; }
    std::size_t Tell() const { return static_cast<std::size_t>(src_ - begin_); }
    // An input only.
    void Put(Ch) {}
    void Flush() {}
    Ch* PutBegin() { return nullptr; }
    std::size_t PutEnd(Ch*) { return 0; }

private:
    const Ch* begin_;
    const Ch* src_;
    const Ch* end_;
};

// Exponent digits beyond this only push a number further out of range.
constexpr std::int64_t kExponentCap = 1000000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// For a number in JSON form that std::from_chars found out of range: whether
// it is too large (rather than too small) for a double, i.e. whether its
// leading nonzero digit stands at or left of the units place. Overflow starts
// at 10^308 and underflow below 10^-323, so that order of magnitude decides.
bool beyondLargest(const char* first, const char* last) {
    const char* p = first;
    if (p != last && *p == '-') ++p;
    const char* intBegin = p;
    while (p != last && isDigit(*p)) ++p;
    const char* intEnd = p;
    const char* fracBegin = p;
    const char* fracEnd = p;
    if (p != last && *p == '.') {
        fracBegin = ++p;
        while (p != last && isDigit(*p)) ++p;
        fracEnd = p;
    }
    std::int64_t exponent = 0;
    if (p != last && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = false;
        if (p != last && (*p == '+' || *p == '-')) negative = *p++ == '-';
        for (; p != last && isDigit(*p); ++p) {
            if (exponent < kExponentCap) exponent = exponent * 10 + (*p - '0');
        }
        if (negative) exponent = -exponent;
    }
    // Decimal exponent of the leading nonzero digit.
    std::int64_t lead;
    const char* q = intBegin;
    while (q != intEnd && *q == '0') ++q;
    if (q != intEnd) {
        lead = static_cast<std::int64_t>(intEnd - q) - 1 + exponent;
    } else {
        q = fracBegin;
        while (q != fracEnd && *q == '0') ++q;
        if (q == fracEnd) return false;  // zero
        lead = -static_cast<std::int64_t>(q - fracBegin) - 1 + exponent;
    }
    return lead >= 0;
}

// Hands every event on to the document's own handler, numbers converted from
// their text first, and stops the reader at the container that passes the
// depth bound.
class NumberConvertingHandler {
public:
    NumberConvertingHandler(rapidjson::Document& doc, unsigned maxDepth) : doc_(doc), maxDepth_(maxDepth) {}

    bool tooBig() const { return tooBig_; }
    bool tooDeep() const { return tooDeep_; }

    bool Null() { return doc_.Null(); }
    bool Bool(bool b) { return doc_.Bool(b); }
    bool Int(int i) { return doc_.Int(i); }
    bool Uint(unsigned u) { return doc_.Uint(u); }
    bool Int64(std::int64_t i) { return doc_.Int64(i); }
    bool Uint64(std::uint64_t u) { return doc_.Uint64(u); }
    bool Double(double d) { return doc_.Double(d); }
    bool String(const char* str, rapidjson::SizeType length, bool copy) { return doc_.String(str, length, copy); }
    bool StartObject() { return enter() && doc_.StartObject(); }
    bool Key(const char* str, rapidjson::SizeType length, bool copy) { return doc_.Key(str, length, copy); }
    bool EndObject(rapidjson::SizeType members) {
        --depth_;
        return doc_.EndObject(members);
    }
    bool StartArray() { return enter() && doc_.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) {
        --depth_;
        return doc_.EndArray(elements);
    }

    // The reader has checked the JSON number grammar already.
    bool RawNumber(const char* str, rapidjson::SizeType length, bool /*copy*/) {
        const char* first = str;
        const char* last = str + length;
        bool integer = true;
        for (const char* p = first; p != last; ++p) {
            if (*p == '.' || *p == 'e' || *p == 'E') {
                integer = false;
                break;
            }
        }
        if (integer) {
            // The narrowest of rapidjson's four integer kinds that holds the value.
            if (*first == '-') {
                std::int64_t value = 0;
                const auto r = std::from_chars(first, last, value);
                if (r.ec == std::errc() && r.ptr == last) {
                    if (value >= std::numeric_limits<int>::min()) return doc_.Int(static_cast<int>(value));
                    return doc_.Int64(value);
                }
            } else {
                std::uint64_t value = 0;
                const auto r = std::from_chars(first, last, value);
                if (r.ec == std::errc() && r.ptr == last) {
                    if (value <= std::numeric_limits<unsigned>::max()) {
                        return doc_.Uint(static_cast<unsigned>(value));
                    }
                    return doc_.Uint64(value);
                }
            }
            // Beyond 64 bits: a double, as rapidjson reads it.
        }
        double value = 0.0;
        const auto r = std::from_chars(first, last, value);
        if (r.ptr != last) return false;
        if (r.ec == std::errc::result_out_of_range) {
            if (beyondLargest(first, last)) {
                tooBig_ = true;
                return false;
            }
            value = *first == '-' ? -0.0 : 0.0;
        } else if (r.ec != std::errc()) {
            return false;
        }
        return doc_.Double(value);
    }

private:
    bool enter() {
        if (depth_ == maxDepth_) {
            tooDeep_ = true;
            return false;
        }
        ++depth_;
        return true;
    }

    rapidjson::Document& doc_;
    const unsigned maxDepth_;
    unsigned depth_ = 0;  // containers open around the next value
    bool tooBig_ = false;
    bool tooDeep_ = false;
};

}  // namespace

rapidjson::ParseResult parseJson(rapidjson::Document& doc, const char* text, std::size_t length, unsigned maxDepth) {
    rapidjson::ParseResult result;
    bool tooBig = false;
    bool tooDeep = false;
    auto generate = [&](rapidjson::Document& target) {
        ReaderInput in(text, length);
        NumberConvertingHandler handler(target, maxDepth);
        rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ReaderStackAllocator> reader;
        result = reader.Parse<kParseFlags>(in, handler);
        tooBig = handler.tooBig();
        tooDeep = handler.tooDeep();
        return !result.IsError();
    };
    doc.Populate(generate);
    if (result.Code() == rapidjson::kParseErrorTermination) {
        // Any other stop of the handler is a number the reader passed but
        // the conversion refused: no JSON number, as far as we read them.
        if (tooBig) {
            result.Set(rapidjson::kParseErrorNumberTooBig, result.Offset());
        } else if (!tooDeep) {
            result.Set(rapidjson::kParseErrorValueInvalid, result.Offset());
        }
    }
    return result;
}

const char* jsonErrorText(rapidjson::ParseErrorCode code) {
    if (code == rapidjson::kParseErrorTermination) return "nested too deep";
    return rapidjson::GetParseError_En(code);
}

}  // namespace common
}  // namespace v
