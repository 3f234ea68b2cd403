#include "control/channels/scriptlib/ScriptCall.h"

#include <cmath>
#include <limits>
#include <string>

#include "control/compiler/GlobalC.h"
#include "control/compiler/LuaErrMsg.h"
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

}  // namespace

void raiseScriptFault(lua_State* state, const ScriptFault& fault) {
    const std::string text =
        fault.kind == ScriptFault::Text::Translated ? Globalization::T(fault.text) : fault.text;
    compiler::ErrMsg::setErrMsgAndThrow(state, fault.number, text.c_str(), callLine(state));
}

void requireArgs(lua_State* state, int needed, int number) {
    readOrRefuse(state, [needed, number](ScriptArgs& args) { script_args::require(args, needed, number); });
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
