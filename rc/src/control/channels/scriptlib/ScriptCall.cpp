#include "control/channels/scriptlib/ScriptCall.h"

#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <string>

#include "control/compiler/GlobalC.h"
#include "control/compiler/LuaErrMsg.h"
#include "control/compiler/LuaPattern.h"
#include "control/compiler/RobotCompilerHelp.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"

namespace rc::control {

namespace {

// The line of the Lua code that called the script function. The context's
// line is the one of the state's last hook event, which, when that event was
// the return of another function called earlier on the same line, is the
// returning function's (-1 for a native one); it stands in only when the
// caller is not Lua code.
int callLine(lua_State* state) {
    lua_Debug ar;
    if (lua_getstack(state, 1, &ar) != 0 && lua_getinfo(state, "l", &ar) != 0 && ar.currentline >= 0)
        return ar.currentline;
    return compiler::GlobalC::getLine(state);
}

using Text = ScriptFault::Text;

// The run-time faults as programs know them: number, text (the start of it
// for a kind with a detail) and whether the text is translated.
struct CallFaultRow {
    CallFault kind;
    int number;
    const char* text;
    Text translation;
};

constexpr CallFaultRow kCallFaults[] = {
    {CallFault::kMoveMustInMain, 0, "Move must in main", Text::Translated},
    {CallFault::kKinematicsFailed, 0, "Kinematics calculation error", Text::Translated},
    {CallFault::kMotionWaitTimeout, 0, "Wait for motion end timeout", Text::Translated},
    {CallFault::kProgramLoopCall, 0, "Program loop call detected", Text::Translated},
    {CallFault::kProgramParseFailed, 0, "Program parse failed", Text::Translated},
    {CallFault::kProgramRefused, 0, "", Text::Untranslated},
    {CallFault::kProgramNotFound, 0, "cannot open ", Text::Untranslated},
    {CallFault::kProgramFailed, 0, "", Text::Untranslated},
    {CallFault::kUndefinedVariable, 0, "undefined variable", Text::Translated},
    {CallFault::kUndefinedVariableToWrite, 0, "undefined variable", Text::Untranslated},
    {CallFault::kComponentOpenFailed, 0, "component open failed", Text::Untranslated},
    {CallFault::kComponentCallFailed, 0, "component call failed: ", Text::Untranslated},
    {CallFault::kComponentReplyWithoutMap, 0, "component reply has no \"ret\" map", Text::Untranslated},
    {CallFault::kProgramThrow, 0, "", Text::Untranslated},
    {CallFault::kBaseNotFound, 1, "Can not find base", Text::Untranslated},
};

constexpr bool oneRowPerKindInOrder() {
    for (std::size_t i = 0; i < std::size(kCallFaults); ++i) {
        if (static_cast<std::size_t>(kCallFaults[i].kind) != i) return false;
    }
    return std::size(kCallFaults) == static_cast<std::size_t>(CallFault::kBaseNotFound) + 1;
}
static_assert(oneRowPerKindInOrder(), "the table holds one row per kind, in the kinds' order");

}  // namespace

namespace script_call_detail {

void raise(lua_State* state, const ScriptFault& fault) {
    const std::string text = fault.kind == Text::Translated ? Globalization::T(fault.text) : fault.text;
    compiler::ErrMsg::setErrMsgAndThrow(state, fault.number, text.c_str(), callLine(state));
}

}  // namespace script_call_detail

void failCall(lua_State* state, CallFault kind, const std::string& detail) {
    const CallFaultRow& row = kCallFaults[static_cast<std::size_t>(kind)];
    script_call_detail::raise(state, ScriptFault(row.number, row.text + detail, row.translation));
}

void requireArgs(lua_State* state, int needed, int number) {
    readOrRefuse(state, [needed, number](ScriptArgs& args) { script_args::require(args, needed, number); });
}

void StopCheckedWalk::step() {
    if (++count_ < compiler::LuaPattern::kStopCheckSteps) return;
    count_ = 0;
    compiler::RobotCompilerHelp::stopCheck(state_);
}

InterpreterRelease::InterpreterRelease(lua_State* state) : help_(compiler::GlobalC::getHelp(state)) {
    help_->unlock();
}

InterpreterRelease::~InterpreterRelease() { help_->lock(); }

std::shared_ptr<Workcell> currentWorkcell() {
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    return fs ? fs->getWorkcell() : nullptr;
}

std::int32_t truncatedInt(double v) {
    if (!std::isfinite(v)) return 0;
    const double t = std::trunc(v);
    if (t < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
        t > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return 0;
    return static_cast<std::int32_t>(t);
}

}  // namespace rc::control
