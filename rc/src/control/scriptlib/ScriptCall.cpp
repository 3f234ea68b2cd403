#include "control/scriptlib/ScriptCall.h"

#include "control/compiler/CallContract.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/LuaErrMsg.h"
#include "control/compiler/RobotCompilerHelp.h"

namespace rc::control {

void raiseScriptFault(lua_State* state, const ScriptFault& fault) {
    if (fault.kind == ScriptFault::Text::Translated)
        compiler::CallContract::raise(state, fault.number, fault.text.c_str());
    compiler::ErrMsg::setErrMsgAndThrow(state, fault.number, fault.text.c_str(), compiler::GlobalC::getLine(state));
}

InterpreterRelease::InterpreterRelease(lua_State* state) : help_(compiler::GlobalC::getHelp(state)) {
    help_->unlock();
}

InterpreterRelease::~InterpreterRelease() { help_->lock(); }

}  // namespace rc::control
