#pragma once
// A script function's refusal of its call: the error number the function
// chose for the offending parameter and the English text. The Lua entry
// point of the function raises it as a script error (translated unless the
// text is one the system keeps untranslated) on the line of the call.
//
// The one way a script function refuses its call: the function (or the
// argument reader it calls) throws the fault with refuseCall, and the entry
// point raises it as the call's script error once every object of the read
// is gone (readOrRefuse in ScriptCall.h). Caught by type only, so the
// interpreter's own errors pass through untouched.
#include <string>
#include <utility>

namespace rc::control {

struct ScriptFault {
    enum class Text { Translated, Untranslated };

    int number = 0;
    std::string text;
    Text kind = Text::Translated;

    ScriptFault(int n, std::string t, Text k = Text::Translated) : number(n), text(std::move(t)), kind(k) {}
};

[[noreturn]] inline void refuseCall(int number, std::string text,
                                    ScriptFault::Text kind = ScriptFault::Text::Translated) {
    throw ScriptFault(number, std::move(text), kind);
}

// The texts of the argument refusals, as programs and logs know them (the
// run-time faults' are failCall's, ScriptCall.h).
namespace script_text {
inline constexpr const char* kTooFewParameters = "Too few parameters";
inline constexpr const char* kParameterMismatch = "Parameter mismatch";
inline constexpr const char* kBlockingInRealtime = "You cannot use blocking functions with real-time thread";
inline constexpr const char* kOpParameterMismatch = "OP parameter mismatch";
inline constexpr const char* kOpParameterError = "OP parameter error";
inline constexpr const char* kToolNotFound = "Can not find tcp(";
inline constexpr const char* kWobjNotFound = "Can not find wobj(";
inline constexpr const char* kToolRecordNotFound = "Can not find tool(";
}  // namespace script_text

}  // namespace rc::control
