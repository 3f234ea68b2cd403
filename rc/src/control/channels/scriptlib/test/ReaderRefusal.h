#pragma once
// The argument readers' refusal tables: one case is a call's arguments and
// the error number and text the reader must refuse them with, and one check
// runs it. A reader that accepts, or whose argument would raise the
// interpreter's own type error instead, fails the case. The check of a value
// of the wrong kind (the interpreter's argument error) is here too.
#include <gtest/gtest.h>

#include <cstdint>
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
        if (element != kAnyElement) EXPECT_EQ(f.element, element);
    } catch (const ScriptFault& f) {
        ADD_FAILURE() << "script error " << f.number << " " << f.text;
    }
}

}  // namespace rc::control::test
