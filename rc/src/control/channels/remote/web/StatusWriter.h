#pragma once
// The JSON writer of the status messages: compact text, members in the order
// the builder writes them. Numbers: integers as integers; floating values in
// the shortest form that reads back (at most `maxDecimals` digits after the
// point, trailing zeros dropped, at least one kept); single-precision
// sources widened to double first; a value that is not finite (NaN,
// infinity) as null, which every JSON reader accepts. Only .cpp files
// include this (rapidjson).
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace rc::control::web {

class StatusWriter {
public:
    static constexpr std::size_t kAll = static_cast<std::size_t>(-1);

    // Full precision unless `maxDecimals` is given.
    explicit StatusWriter(int maxDecimals = -1) : writer_(buffer_) {
        if (maxDecimals >= 0) writer_.SetMaxDecimalPlaces(maxDecimals);
    }

    void key(const char* k) { writer_.Key(k); }
    void startObject() { writer_.StartObject(); }
    void endObject() { writer_.EndObject(); }
    void startArray() { writer_.StartArray(); }
    void endArray() { writer_.EndArray(); }

    void string(std::string_view s) { writer_.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); }
    // A fixed-size name field: up to its first zero byte.
    template <std::size_t N>
    void name(const char (&field)[N]) {
        std::size_t n = 0;
        while (n < N && field[n] != '\0') ++n;
        writer_.String(field, static_cast<rapidjson::SizeType>(n));
    }
    void flag(bool b) { writer_.Bool(b); }
    void integer(std::int64_t v) { writer_.Int64(v); }
    void unsignedInteger(std::uint64_t v) { writer_.Uint64(v); }
    void number(double v) {
        if (std::isfinite(v)) {
            writer_.Double(v);
        } else {
            writer_.Null();
        }
    }
    // Raw JSON produced elsewhere; an empty text is written as null.
    void raw(const std::string& json) {
        if (json.empty()) {
            writer_.Null();
        } else {
            writer_.RawValue(json.data(), json.size(), rapidjson::kObjectType);
        }
    }

    // The first `count` elements (all by default) of an array or of a bank
    // of the status field table, as numbers (floating path).
    template <class Values>
    void numbers(const Values& values, std::size_t count = kAll) {
        writer_.StartArray();
        for (std::size_t i = 0; i < count && i < values.size(); ++i) number(static_cast<double>(values[i]));
        writer_.EndArray();
    }
    // The first `count` elements as integers.
    template <class Values>
    void integers(const Values& values, std::size_t count = kAll) {
        writer_.StartArray();
        for (std::size_t i = 0; i < count && i < values.size(); ++i) integer(static_cast<std::int64_t>(values[i]));
        writer_.EndArray();
    }

    std::string text() const { return std::string(buffer_.GetString(), buffer_.GetSize()); }
    rapidjson::Writer<rapidjson::StringBuffer>& writer() { return writer_; }

private:
    rapidjson::StringBuffer buffer_;
    rapidjson::Writer<rapidjson::StringBuffer> writer_;
};

}  // namespace rc::control::web
