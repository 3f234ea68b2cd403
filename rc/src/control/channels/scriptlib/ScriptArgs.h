#pragma once
// The arguments of one script function call, read the way the interpreter's
// own checks read them: positions count from 1, `count` is the number the
// caller passed, and every check* of a value of another kind raises the
// interpreter's argument-type error for that position (it does not return).
// Table elements are read raw from index 1.
//
// The move functions are written against this interface, so that their
// argument rules are one piece of code whether the values come from a Lua
// state (LuaArgs) or from a list of values (the tests' fake).
//
// Threading: an instance belongs to the call that reads it; it is used on
// that call's thread only.
#include <cstddef>
#include <cstdint>
#include <string>

#include "control/script/CopyAllowance.h"

namespace rc::control {

// The kind of a value, as the interpreter tells them apart. None is a
// position past the last argument.
enum class ScriptType { None, Nil, Boolean, Number, String, Table, Other };

class ScriptArgs {
public:
    virtual ~ScriptArgs() = default;

    virtual int count() const = 0;
    virtual ScriptType type(int pos) const = 0;
    // A number, or a string the interpreter would convert to one.
    virtual bool convertsToNumber(int pos) const = 0;
    // The value as the interpreter converts it without a check: a number, or
    // a string that converts to one; anything else (and no value) gives 0.
    virtual double toNumber(int pos) const = 0;
    // The value as the interpreter's integer conversion takes it: true, with
    // `out`, for an integral number (or a string that converts to one) that
    // fits 64 bits; false for anything else.
    virtual bool toInteger(int pos, std::int64_t& out) const;

    // The value, which must be of exactly that kind (a numeric string is no
    // number here).
    virtual double checkNumber(int pos) = 0;
    virtual bool checkBoolean(int pos) = 0;
    virtual std::string checkString(int pos) = 0;
    // A string, or a number taken as the interpreter writes it.
    virtual std::string checkText(int pos) = 0;
    // Checks that the value is a table; returns its length (#).
    virtual std::int64_t checkTable(int pos) = 0;
    // As checkTable, for a table whose elements the call reads one by one
    // (or makes room for): a length beyond `most` raises the argument error
    // naming the bound, before any element is read, so that the length a
    // script states never sizes what the call allocates or walks.
    virtual std::int64_t checkList(int pos, std::int64_t most) = 0;

    // Element i (from 1) of the table at pos, of exactly that kind.
    virtual ScriptType elementType(int pos, std::int64_t i) = 0;
    virtual double elementNumber(int pos, std::int64_t i) = 0;
    virtual bool elementBoolean(int pos, std::int64_t i) = 0;
    virtual std::string elementString(int pos, std::int64_t i) = 0;

    // The most bytes a call's own copies of its arguments may take outside
    // the script's memory: the budget of the calling host's Lua state (no
    // bound for a state of no host). CopyBudget counts against it.
    virtual std::size_t copyLimit() const = 0;
    // Raises the argument error for pos "at most <limit> bytes of values
    // expected" (it does not return).
    [[noreturn]] virtual void refuseCopy(int pos, std::size_t limit) = 0;
};

// The bytes a call's copy of an argument takes outside the script's memory,
// counted as it is built: no more than the script's own budget. A small
// value in that budget may stand for a far larger copy (a list whose
// elements are all one table or one string, a number written with many
// digits, a text of many separators each becoming a value of its own), so a
// call counts what it is about to build before it builds it (CopyAllowance),
// and the refusal names the call's function, the argument and the bound.
class CopyBudget {
public:
    CopyBudget(ScriptArgs& args, int pos) : args_(args), pos_(pos), allowance_(args.copyLimit()) {}
    // Raises the argument error once `bytes` more would pass the budget.
    void take(std::size_t bytes);
    // `count` items of `each` bytes, however large their product.
    void take(std::size_t count, std::size_t each);

private:
    ScriptArgs& args_;
    int pos_;
    CopyAllowance allowance_;
};

// One argument of a script function as its reader checks it: where it is,
// what it is called and holds, and the values it takes. A reader states its
// function's arguments as a table of these and reads each through it, so a
// function's argument rules are one table, read the same way everywhere.
struct ArgSchema {
    // Number is a number only; Numeric a number or a string the interpreter
    // converts to one, as its own number check takes them.
    enum class Kind { Number, Numeric, Boolean, String, Text, Table };
    enum class Range {
        kAny,     // every number, NaN and the infinities too
        kFinite,  // a finite number
        kClosed,  // finite and within [low, high]
    };

    int position;       // from 1
    const char* name;   // the argument's name in the function's description
    Kind kind;
    const char* unit;   // "" where it has none
    Range range = Range::kAny;
    double low = 0.0;
    double high = 0.0;
    int number = 0;     // the error number of a refused value; 0: the position
};

// The reads of one call's arguments by their schemas. A value of another kind
// raises the interpreter's argument error (ScriptArgs::check*); a number out
// of its range is refused with "Parameter mismatch" and the schema's number;
// fewer arguments than a function needs with "Too few parameters".
namespace script_args {

// Refuses the call with "Too few parameters" and `number` when it has fewer
// than `needed` arguments.
void require(const ScriptArgs& args, int needed, int number);
double number(ScriptArgs& args, const ArgSchema& arg);  // Kind::Number or Kind::Numeric
// A number (Kind::Number) in the interpreter's integer conversion: a
// fraction, or a value beyond 64 bits, is 0; the range is that integer's.
std::int64_t integer(ScriptArgs& args, const ArgSchema& arg);
bool boolean(ScriptArgs& args, const ArgSchema& arg);
std::string string(ScriptArgs& args, const ArgSchema& arg);  // Kind::String or Kind::Text
std::int64_t table(ScriptArgs& args, const ArgSchema& arg);  // the table's length

}  // namespace script_args

// The interpreter's integer conversion of a number: the value when it is
// integral and fits 64 bits, else 0.
std::int64_t scriptInteger(double value);

}  // namespace rc::control
