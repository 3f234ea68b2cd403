#include "control/channels/scriptlib/GlobalsScript.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iostream>
#include <utility>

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

// The second table's elements follow the first's length (#, which a
// metatable may give); each table gives at most the elements its array
// holds (its raw length), so a length a metatable claims costs nothing for
// the elements it does not hold: the copy is one loop the line hook cannot
// end.
int merge_tables(lua_State* state) {
    static constexpr ArgSchema kFirst{1, "first", ArgSchema::Kind::Table, ""};
    static constexpr ArgSchema kSecond{2, "second", ArgSchema::Kind::Table, ""};
    const auto [n, m] = readOrRefuse(state, [](ScriptArgs& args) {
        const std::int64_t first = script_args::table(args, kFirst);
        return std::pair<std::int64_t, std::int64_t>{first, script_args::table(args, kSecond)};
    });
    const auto held = [state](int pos, std::int64_t length) {
        return std::clamp<std::int64_t>(length, 0, static_cast<std::int64_t>(lua_rawlen(state, pos)));
    };
    const std::int64_t fromFirst = held(1, n);
    const std::int64_t fromSecond = held(2, m);
    // The second table's last element would land past the largest position
    // a table has.
    if (fromSecond > 0 && n > LUA_MAXINTEGER - fromSecond) {
        luaL_argerror(state, 1,
                      lua_pushfstring(state, "a length of at most %I expected before %I elements, got %I",
                                      static_cast<lua_Integer>(LUA_MAXINTEGER - fromSecond),
                                      static_cast<lua_Integer>(fromSecond), static_cast<lua_Integer>(n)));
    }
    lua_createtable(state, static_cast<int>(std::min<std::int64_t>(fromFirst + fromSecond, INT_MAX)), 0);
    for (std::int64_t i = 1; i <= fromFirst; ++i) {
        lua_rawgeti(state, 1, i);
        lua_rawseti(state, -2, i);
    }
    for (std::int64_t i = 1; i <= fromSecond; ++i) {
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
