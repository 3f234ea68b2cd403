/*
 * Holds a call's arguments as plain values and answers the checks that script functions make on
 * them. Positions and element indexes count from 1, and at and element turn them into vector
 * indexes. The strict checks go through want or wantElement, which throw TypeFault for a missing
 * value or a wrong type, while type, convertsToNumber and toNumber answer without throwing.
 */
#pragma once
// The tests' ScriptArgs: a call's arguments as a list of values, read with
// the interpreter's rules. A value of the wrong kind throws TypeFault (the
// interpreter would raise its argument error there).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "control/channels/scriptlib/ScriptArgs.h"

namespace rc::control::test {

struct Value {
    ScriptType type = ScriptType::Nil;
    double number = 0.0;
    bool boolean = false;
    std::string text;
    std::vector<Value> table;

    Value() = default;
    Value(double n) : type(ScriptType::Number), number(n) {}
    // Without this overload an int would convert equally well to double and to bool, and the call
    // would be ambiguous.
    Value(int n) : type(ScriptType::Number), number(n) {}
    Value(bool b) : type(ScriptType::Boolean), boolean(b) {}
    // Without this overload a string literal would pick bool, since pointer to bool is a built-in
    // conversion and std::string is not.
    Value(const char* s) : type(ScriptType::String), text(s) {}
    Value(std::string s) : type(ScriptType::String), text(std::move(s)) {}
    Value(std::vector<Value> t) : type(ScriptType::Table), table(std::move(t)) {}
};

// An argument passed as nil still counts: for the arguments 1, kNil the count is 2, type(2) is Nil
// and type(3) is None.
inline const Value kNil{};

// A table of values: List{1, 2, "a"}.
inline Value List(std::vector<Value> items) { return Value(std::move(items)); }

// Where the interpreter would raise its argument error.
struct TypeFault {
    int pos;
    std::int64_t element;  // 0: the argument itself
};

class ValueArgs : public ScriptArgs {
public:
    explicit ValueArgs(std::vector<Value> values) : values_(std::move(values)) {}

    int count() const override { return static_cast<int>(values_.size()); }
    ScriptType type(int pos) const override { return pos > count() ? ScriptType::None : at(pos).type; }
    bool convertsToNumber(int pos) const override {
        if (pos > count()) return false;
        const Value& v = at(pos);
        if (v.type == ScriptType::Number) return true;
        // Empty text is ruled out here because strtod would stop at once on the terminator, which
        // the last test below would take for a full match.
        if (v.type != ScriptType::String || v.text.empty()) return false;
        char* end = nullptr;
        std::strtod(v.text.c_str(), &end);
        // The whole text has to be used up, so "12" converts and "12x" does not.
        return end != nullptr && *end == '\0';
    }
    double toNumber(int pos) const override {
        if (!convertsToNumber(pos)) return 0.0;
        const Value& v = at(pos);
        return v.type == ScriptType::Number ? v.number : std::strtod(v.text.c_str(), nullptr);
    }
    double checkNumber(int pos) override { return want(pos, ScriptType::Number).number; }
    bool checkBoolean(int pos) override { return want(pos, ScriptType::Boolean).boolean; }
    // Nothing is converted here: a number is refused, where checkText would write it out as text.
    std::string checkString(int pos) override { return want(pos, ScriptType::String).text; }
    std::string checkText(int pos) override {
        if (pos <= count() && at(pos).type == ScriptType::Number) {
            const double n = at(pos).number;
            char text[32];
            // A whole number is written without a fraction, 2.0 as 2; others keep up to 14
            // significant digits, 2.5 as 2.5.
            if (n == static_cast<double>(static_cast<long long>(n)))
                std::snprintf(text, sizeof text, "%lld", static_cast<long long>(n));
            else
                std::snprintf(text, sizeof text, "%.14g", n);
            return text;
        }
        return want(pos, ScriptType::String).text;
    }
    std::int64_t checkTable(int pos) override {
        return static_cast<std::int64_t>(want(pos, ScriptType::Table).table.size());
    }
    std::int64_t checkList(int pos, std::int64_t most) override {
        const std::int64_t n = checkTable(pos);
        // A list of exactly most elements passes; a longer one faults as the argument itself,
        // hence element 0.
        if (n > most) throw TypeFault{pos, 0};
        return n;
    }
    // No host, no budget: the copies of these values are the test's own.
    std::size_t copyLimit() const override { return std::numeric_limits<std::size_t>::max(); }
    [[noreturn]] void refuseCopy(int pos, std::size_t) override { throw TypeFault{pos, 0}; }
    ScriptType elementType(int pos, std::int64_t i) override {
        // Past either end of the table the answer is Nil, but a position that holds no table still
        // throws.
        const Value* e = element(pos, i);
        return e ? e->type : ScriptType::Nil;
    }
    double elementNumber(int pos, std::int64_t i) override { return wantElement(pos, i, ScriptType::Number).number; }
    bool elementBoolean(int pos, std::int64_t i) override { return wantElement(pos, i, ScriptType::Boolean).boolean; }
    std::string elementString(int pos, std::int64_t i) override {
        return wantElement(pos, i, ScriptType::String).text;
    }

private:
    const Value& at(int pos) const { return values_[static_cast<std::size_t>(pos - 1)]; }
    const Value& want(int pos, ScriptType t) const {
        // The count is compared first because at has no range check of its own; positions must be
        // 1 or more.
        if (pos > count() || at(pos).type != t) throw TypeFault{pos, 0};
        return at(pos);
    }
    const Value* element(int pos, std::int64_t i) const {
        const Value& t = want(pos, ScriptType::Table);
        if (i < 1 || i > static_cast<std::int64_t>(t.table.size())) return nullptr;
        return &t.table[static_cast<std::size_t>(i - 1)];
    }
    const Value& wantElement(int pos, std::int64_t i, ScriptType t) const {
        const Value* e = element(pos, i);
        // For a first argument {1, 2}, elementNumber(1, 3) throws TypeFault{1, 3}, where
        // elementType(1, 3) answers Nil.
        if (e == nullptr || e->type != t) throw TypeFault{pos, i};
        return *e;
    }

    std::vector<Value> values_;
};

}  // namespace rc::control::test
