#pragma once
// The system script functions: one ordered table of (global name, native
// function) that registerSysFun defines as globals of a Lua state. Every host
// owner passes registerSysFun as the register callback, so the functions
// exist in every program, background script and interface-cycle host.
//
// The host's own contract functions (waitLuaMove, get_noneblock_taskstate,
// lua_error, core, start_rt_cycle_time) are in the table from the start;
// the folders above add theirs with add() once, at start-up, before the
// first host is built (a host built earlier lacks what was added later).
// Entries are defined in the order they were added; a name added again
// replaces the earlier function as a global (a system name equal to a
// standard global, such as `error`, replaces Lua's own).
//
// Thread: add, find, names and defineAll may be called from any thread (one
// lock, held for the table only; defineAll copies the table first).
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

struct lua_State;

namespace rc {
namespace control {

using ScriptFunction = int (*)(lua_State*);

struct SysFunEntry {
    const char* name;  // static storage
    ScriptFunction function;
};

class SysFunRegistry {
public:
    SysFunRegistry() = delete;

    // Appends an entry; the same name with the same function again is ignored.
    static void add(const char* name, ScriptFunction function);
    static void add(std::initializer_list<SysFunEntry> entries);
    // Removes the entries of this pair (hosts built later lack them).
    static void remove(const char* name, ScriptFunction function);
    // The function a program sees under `name` (the last one added); null
    // when there is none.
    static ScriptFunction find(const std::string& name);
    // The distinct names, in the order they were first added.
    static std::vector<std::string> names();
    static std::size_t entryCount();
    // Defines every entry as a global of the state (a native closure without
    // upvalues). Call with the state's interpreter mutex held or before the
    // state runs.
    static void defineAll(lua_State* state);
};

// The register callback of every host: SysFunRegistry::defineAll.
void registerSysFun(lua_State* state);

// The contract's own script functions.
int waitLuaMove(lua_State* state);
int get_noneblock_taskstate(lua_State* state);
int lua_error(lua_State* state);

// Lets the other script threads of the host run once: calls the Lua global
// "DoNothing", whose hook events hand the interpreter mutex over. Raises
// "Call function error" (number 0, appended without position) when
// "DoNothing" cannot be called. Returns 0.
int transfer_ownership(lua_State* state);

}  // namespace control
}  // namespace rc
