/*
 * Checks script arguments against their ArgSchema and keeps the copies made of them within a byte
 * budget. The script_args readers first let ScriptArgs check the value's kind, then test number
 * ranges here and refuse through refuseCall. The two error paths differ: a wrong kind or an
 * exceeded budget raises the interpreter's argument error, a range or count refusal is a
 * ScriptFault.
 */
#include "control/channels/scriptlib/ScriptArgs.h"

#include <cmath>

#include "control/channels/scriptlib/ScriptFault.h"

namespace rc::control {

void CopyBudget::take(std::size_t bytes) {
    if (!allowance_.take(bytes)) args_.refuseCopy(pos_, allowance_.limit());
}

void CopyBudget::take(std::size_t count, std::size_t each) {
    if (!allowance_.take(count, each)) args_.refuseCopy(pos_, allowance_.limit());
}

}  // namespace rc::control

namespace rc::control::script_args {

namespace {

// A schema number of 0 stands for the position, so an argument at position 2 with no number of its
// own is refused with 2.
int refusalNumber(const ArgSchema& arg) { return arg.number != 0 ? arg.number : arg.position; }

bool inRange(const ArgSchema& arg, double v) {
    switch (arg.range) {
        case ArgSchema::Range::kAny: return true;
        case ArgSchema::Range::kFinite: return std::isfinite(v);
        case ArgSchema::Range::kClosed: return std::isfinite(v) && v >= arg.low && v <= arg.high;
    }
    return false;
}

}  // namespace

void require(const ScriptArgs& args, int needed, int number) {
    if (args.count() < needed) refuseCall(number, script_text::kTooFewParameters);
}

// A numeric string such as "12.5" passes only for Kind::Numeric; any other string falls through to
// checkNumber, which raises.
double number(ScriptArgs& args, const ArgSchema& arg) {
    const bool converted = arg.kind == ArgSchema::Kind::Numeric && args.type(arg.position) == ScriptType::String &&
                           args.convertsToNumber(arg.position);
    const double v = converted ? args.toNumber(arg.position) : args.checkNumber(arg.position);
    if (!inRange(arg, v)) refuseCall(refusalNumber(arg), script_text::kParameterMismatch);
    return v;
}

// The range is tested after the conversion: 2.5 becomes 0, which a closed range of 1 to 6 then
// refuses.
std::int64_t integer(ScriptArgs& args, const ArgSchema& arg) {
    args.checkNumber(arg.position);
    std::int64_t v = 0;
    if (!args.toInteger(arg.position, v)) v = 0;
    if (!inRange(arg, static_cast<double>(v))) refuseCall(refusalNumber(arg), script_text::kParameterMismatch);
    return v;
}

bool boolean(ScriptArgs& args, const ArgSchema& arg) { return args.checkBoolean(arg.position); }

std::string string(ScriptArgs& args, const ArgSchema& arg) {
    return arg.kind == ArgSchema::Kind::Text ? args.checkText(arg.position) : args.checkString(arg.position);
}

std::int64_t table(ScriptArgs& args, const ArgSchema& arg) { return args.checkTable(arg.position); }

}  // namespace rc::control::script_args

namespace rc::control {

bool ScriptArgs::toInteger(int pos, std::int64_t& out) const {
    if (!convertsToNumber(pos)) return false;
    const double v = toNumber(pos);
    // [-2^63, 2^63): the doubles an int64 holds; a NaN is in no range.
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0) || std::trunc(v) != v) return false;
    // The range test above must come first, as casting a double outside int64 is undefined. On
    // false, out stays untouched.
    out = static_cast<std::int64_t>(v);
    return true;
}

}  // namespace rc::control
