#pragma once
// What the extra space (lua_getextraspace) of a registered script state
// points to: the state's host and context (see GlobalC, which makes and
// frees entries). Only this folder uses it.
//
// `help` and `media` change under GlobalC::s_global_mutex; readers on the
// state's own thread need not take it, since only that thread, or one before
// it started, writes them. A coroutine starts with a copy of its main
// state's extra space, so its slot names the main state's entry (`state`
// tells them apart); another thread may change that entry meanwhile, so a
// coroutine's hook reads nothing of it but `state`.
#include <lua.hpp>

#include <cstring>
#include <memory>

namespace rc {
namespace compiler {

class RobotCompilerHelp;
struct rsi_media;

struct StateEntry {
    lua_State* state = nullptr;
    bool mainThread = false;
    RobotCompilerHelp* help = nullptr;
    std::unique_ptr<rsi_media> media;

    // What the state's slot names (possibly null). Only for states whose
    // extra space ScriptMemory::newState cleared, and threads of them.
    static StateEntry* slot(lua_State* state) {
        StateEntry* e = nullptr;
        std::memcpy(&e, lua_getextraspace(state), sizeof e);
        return e;
    }
};

static_assert(LUA_EXTRASPACE >= sizeof(StateEntry*), "the extra space holds the entry's address");

}  // namespace compiler
}  // namespace rc
