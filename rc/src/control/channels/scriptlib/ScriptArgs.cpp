#include "control/channels/scriptlib/ScriptArgs.h"

#include <cmath>

#include "control/channels/scriptlib/ScriptFault.h"

namespace rc::control::script_args {

namespace {

int refusalNumber(const ArgSpec& spec) { return spec.number != 0 ? spec.number : spec.position; }

bool inRange(const ArgSpec& spec, double v) {
    switch (spec.range) {
        case ArgSpec::Range::kAny: return true;
        case ArgSpec::Range::kFinite: return std::isfinite(v);
        case ArgSpec::Range::kClosed: return std::isfinite(v) && v >= spec.low && v <= spec.high;
    }
    return false;
}

}  // namespace

void require(const ScriptArgs& args, int needed, int number) {
    if (args.count() < needed) refuseCall(number, script_text::kTooFewParameters);
}

double number(ScriptArgs& args, const ArgSpec& spec) {
    const double v = args.checkNumber(spec.position);
    if (!inRange(spec, v)) refuseCall(refusalNumber(spec), script_text::kParameterMismatch);
    return v;
}

bool boolean(ScriptArgs& args, const ArgSpec& spec) { return args.checkBoolean(spec.position); }

std::string string(ScriptArgs& args, const ArgSpec& spec) {
    return spec.kind == ArgSpec::Kind::Text ? args.checkText(spec.position) : args.checkString(spec.position);
}

std::int64_t table(ScriptArgs& args, const ArgSpec& spec) { return args.checkTable(spec.position); }

}  // namespace rc::control::script_args
