#include "control/channels/scriptlib/GlobalsScript.h"

#include <iostream>

#include "control/compiler/CallContract.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/RobotCompilerHelp.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/program/RunProgramTask.h"

namespace rc::control {

int print_G(lua_State* state) {
    if (compiler::CallContract::skipForStartLine(state)) return 0;
    lua_getglobal(state, "_G");
    if (lua_type(state, -1) == LUA_TTABLE) {
        lua_pushnil(state);
        while (lua_next(state, -2) != 0) {
            if (lua_isnumber(state, -1) != 0) {
                // The key's text without converting the key itself, which
                // would change it under lua_next.
                lua_pushvalue(state, -2);
                const char* key = lua_tostring(state, -1);
                std::cout << "name: " << (key != nullptr ? key : "") << ": "
                          << static_cast<double>(lua_tonumber(state, -2)) << std::endl;
                lua_pop(state, 1);
            }
            lua_pop(state, 1);
        }
    }
    lua_pop(state, 1);
    return 0;
}

int set_debug(lua_State* state) {
    static constexpr ArgSchema kOn{1, "on", ArgSchema::Kind::Boolean, ""};
    const bool on = readOrRefuse(state, [](ScriptArgs& args) { return script_args::boolean(args, kOn); });
    RunProgramTask::s_debug_mode.store(on);
    compiler::GlobalC::getHelp(state)->setDebugMode(on);
    return 0;
}

int merge_tables(lua_State* state) {
    luaL_checktype(state, 1, LUA_TTABLE);
    luaL_checktype(state, 2, LUA_TTABLE);
    const lua_Integer n = luaL_len(state, 1);
    const lua_Integer m = luaL_len(state, 2);
    lua_createtable(state, static_cast<int>(n + m > 0 ? n + m : 0), 0);
    for (lua_Integer i = 1; i <= n; ++i) {
        lua_rawgeti(state, 1, i);
        lua_rawseti(state, -2, i);
    }
    for (lua_Integer i = 1; i <= m; ++i) {
        lua_rawgeti(state, 2, i);
        lua_rawseti(state, -2, n + i);
    }
    return 1;
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerGlobalsScript() {
    // Globals view.
    SysFunRegistry::add({
        {"print_G", print_G},
        {"set_debug", set_debug},
        {"merge_tables", merge_tables},
    });
}

}  // namespace rc::control
