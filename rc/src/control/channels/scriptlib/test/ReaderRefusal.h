#pragma once
// The argument readers' refusal tables: one case is a call's arguments and
// the error number and text the reader must refuse them with, and one check
// runs it. A reader that accepts, or whose argument would raise the
// interpreter's own type error instead, fails the case. The table and check
// of a value of the wrong kind (the interpreter's argument error) are here too.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ValueArgs.h"
#include "control/channels/scriptlib/ScriptFault.h"

namespace rc::control::test {

// `Reader` is the call under test; `Context` what the case sets in the
// call's environment (the real-time flag, a joint count), default-built
// where a case leaves it out.
template <class Reader, class Context = bool>
struct ReaderRefusal {
    const char* name;  // the case's name in the test list
    Reader reader;
    std::vector<Value> args;
    int number;
    std::string text;
    Context context = {};
};

// One value of the wrong kind: the call, its arguments and where the
// interpreter's argument error must point (element 0: the argument itself).
template <class Reader>
struct ReaderWrongKind {
    const char* name;  // the case's name in the test list
    Reader reader;
    std::vector<Value> args;
    int pos;
    std::int64_t element;
};

// One accepted call: its arguments and the check of what the reader gave,
// read with the speed ratio and on the thread the case names.
template <class Reader, class Result>
struct ReaderAccepted {
    const char* name;  // the case's name in the test list
    Reader reader;
    std::vector<Value> args;
    std::function<void(const Result&)> expect;
    double ratio = 1.0;
    bool realtime = false;
};

// Names a parameterised case after its table entry.
struct RefusalName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return std::string(info.param.name);
    }
};

// Runs the call; it must throw the ScriptFault of this number and text.
template <class Call>
void expectScriptFault(Call&& call, int number, const std::string& text) {
    try {
        std::forward<Call>(call)();
        ADD_FAILURE() << "accepted";
    } catch (const ScriptFault& f) {
        EXPECT_EQ(f.number, number);
        EXPECT_EQ(f.text, text);
    } catch (const TypeFault& f) {
        ADD_FAILURE() << "argument error at " << f.pos << " element " << f.element;
    }
}

// Runs the call; a value of the wrong kind must raise the interpreter's
// argument error at argument `pos` (and, unless `element` is kAnyElement,
// at that table element: 0 for the argument itself).
inline constexpr std::int64_t kAnyElement = -1;

template <class Call>
void expectTypeFault(Call&& call, int pos, std::int64_t element = kAnyElement) {
    try {
        std::forward<Call>(call)();
        ADD_FAILURE() << "accepted";
    } catch (const TypeFault& f) {
        EXPECT_EQ(f.pos, pos);
        if (element != kAnyElement) { EXPECT_EQ(f.element, element); }
    } catch (const ScriptFault& f) {
        ADD_FAILURE() << "script error " << f.number << " " << f.text;
    }
}

// Runs a table's case: its arguments, read as `Args` (ValueArgs, or
// TableValueArgs for the readers that open tables), go to its reader in
// `env`.
template <class Args, class Reader, class Context, class Env>
void expectRefused(const ReaderRefusal<Reader, Context>& c, const Env& env) {
    Args args(c.args);
    expectScriptFault([&] { c.reader(args, env); }, c.number, c.text);
}

template <class Args, class Reader, class Env>
void expectWrongKind(const ReaderWrongKind<Reader>& c, const Env& env) {
    Args args(c.args);
    expectTypeFault([&] { c.reader(args, env); }, c.pos, c.element);
}

template <class Args, class Reader, class Result, class Env>
void expectAccepted(const ReaderAccepted<Reader, Result>& c, const Env& env) {
    Args args(c.args);
    c.expect(c.reader(args, env));
}

// What the readers' case tables name, brought in by one using-directive in
// each table's file: the cases, their checks, the values of the calls and
// the refusal texts the cases expect most.
namespace reader_tables {
using test::expectAccepted;
using test::expectRefused;
using test::expectWrongKind;
using test::kNil;
using test::List;
using test::ReaderRefusal;
using test::ReaderWrongKind;
using test::RefusalName;
using test::Value;
inline constexpr const char* kMismatch = script_text::kParameterMismatch;
inline constexpr const char* kTooFew = script_text::kTooFewParameters;
inline constexpr const char* kBlocking = script_text::kBlockingInRealtime;
inline constexpr const char* kOpMismatch = script_text::kOpParameterMismatch;
inline constexpr const char* kOpError = script_text::kOpParameterError;
}  // namespace reader_tables

}  // namespace rc::control::test
