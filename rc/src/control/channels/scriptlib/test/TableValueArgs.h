/*
 * Serves a list of values as call arguments and lets a table among them be read as an argument
 * list of its own. The checks run on an inner ValueArgs through guard, which readdresses a fault
 * raised inside an opened table. open makes the next level down and hands on the number of the
 * call's argument, so a fault at any depth names that argument.
 */
#pragma once
// The tests' TableArgs: ValueArgs whose tables open as argument lists of
// their own. A value of the wrong kind inside an opened table throws
// TypeFault with the call's argument that holds it and the position inside
// the innermost table.
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ValueArgs.h"
#include "control/channels/scriptlib/TableArgs.h"

namespace rc::control::test {

class TableValueArgs : public TableArgs {
public:
    explicit TableValueArgs(std::vector<Value> values, int argument = 0)
        : values_(values), args_(std::move(values)), argument_(argument) {}

    int count() const override { return args_.count(); }
    ScriptType type(int pos) const override { return args_.type(pos); }
    bool convertsToNumber(int pos) const override { return args_.convertsToNumber(pos); }
    double checkNumber(int pos) override {
        return guard([&] { return args_.checkNumber(pos); });
    }
    bool checkBoolean(int pos) override {
        return guard([&] { return args_.checkBoolean(pos); });
    }
    std::string checkString(int pos) override {
        return guard([&] { return args_.checkString(pos); });
    }
    std::string checkText(int pos) override {
        return guard([&] { return args_.checkText(pos); });
    }
    std::int64_t checkTable(int pos) override {
        return guard([&] { return args_.checkTable(pos); });
    }
    std::int64_t checkList(int pos, std::int64_t most) override {
        return guard([&] { return args_.checkList(pos, most); });
    }
    ScriptType elementType(int pos, std::int64_t i) override {
        return guard([&] { return args_.elementType(pos, i); });
    }
    double elementNumber(int pos, std::int64_t i) override {
        return guard([&] { return args_.elementNumber(pos, i); });
    }
    bool elementBoolean(int pos, std::int64_t i) override {
        return guard([&] { return args_.elementBoolean(pos, i); });
    }
    std::string elementString(int pos, std::int64_t i) override {
        return guard([&] { return args_.elementString(pos, i); });
    }

    std::size_t copyLimit() const override { return args_.copyLimit(); }
    [[noreturn]] void refuseCopy(int pos, std::size_t limit) override {
        guard([&] { args_.refuseCopy(pos, limit); });
        std::abort();  // refuseCopy does not return
    }

    std::unique_ptr<TableArgs> open(int pos) override {
        // The returned size is not needed: the call is here to throw for a missing argument or a
        // non-table before the index below is used.
        checkTable(pos);
        // The opened list holds its own copy of the table, so it may outlive this one. Opening
        // argument 2 of the call passes 2 on, and opening position 1 inside that still passes 2.
        return std::make_unique<TableValueArgs>(values_[static_cast<std::size_t>(pos - 1)].table,
                                                argument_ == 0 ? pos : argument_);
    }
    double toNumber(int pos) const override {
        if (pos > count()) return 0.0;
        const Value& v = values_[static_cast<std::size_t>(pos - 1)];
        if (v.type == ScriptType::Number) return v.number;
        // The text has to convert as a whole: "12x" gives 0.0, though strtod alone would read 12.
        if (v.type == ScriptType::String && args_.convertsToNumber(pos)) return std::strtod(v.text.c_str(), nullptr);
        return 0.0;
    }

private:
    template <class F>
    auto guard(F f) -> decltype(f()) {
        try {
            return f();
        } catch (const TypeFault& fault) {
            if (argument_ == 0) throw;
            // With argument_ 2, a fault at position 3 of the opened table leaves as TypeFault{2,
            // 3}: the position moves into the element field.
            throw TypeFault{argument_, fault.pos};
        }
    }

    // Must stay declared before args_: members are initialised in declaration order, and args_
    // moves from the same parameter that values_ copies.
    std::vector<Value> values_;
    ValueArgs args_;
    int argument_;  // the call's argument this table came from; 0 for the call itself
};

}  // namespace rc::control::test
