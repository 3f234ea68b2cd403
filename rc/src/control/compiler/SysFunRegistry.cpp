/*
 * Keeps one process-wide list of script functions behind a mutex and copies it into a Lua state as
 * globals, in list order, so the last entry of a name wins. A function must be listed before the
 * state is filled; later changes do not reach that state. Several functions listed from the start
 * are defined here too, and the one that waits for motion gives up the interpreter mutex between
 * its looks.
 */
#include "control/compiler/SysFunRegistry.h"

#include <lua.hpp>

#include <mutex>
#include <set>
#include <string>

#include "control/compiler/CallContract.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/RobotCompilerHelp.h"
#include "control/compiler/ScriptErrors.h"
#include "control/filesystem/Globalization.h"
#include "control/task/RobotService.h"
#include "control/task/TaskDispatcher.h"
#include "rtt/Clock.h"

namespace rc {
namespace control {

namespace {
struct Table {
    std::mutex mu;
    std::vector<SysFunEntry> entries;
};

// Built on the first call, so an add() from another file's static initializer finds the list ready
// whatever the initialization order.
Table& table() {
    // The host's own functions first, in the order of the table's groups.
    static Table t{{},
                   {{"core", &rc::compiler::core},
                    {"start_rt_cycle_time", &rc::compiler::start_rt_cycle_time},
                    {"waitLuaMove", &waitLuaMove},
                    {"get_noneblock_taskstate", &get_noneblock_taskstate},
                    {"lua_error", &lua_error}}};
    return t;
}

constexpr RTT::os::Nanos kMoveWaitPoll = 10 * RTT::os::kNanosPerMilli;
}  // namespace

void SysFunRegistry::add(const char* name, ScriptFunction function) {
    if (!name || !function) return;
    Table& t = table();
    std::lock_guard<std::mutex> lk(t.mu);
    // Only the whole pair counts as a duplicate: a known name with another function is appended
    // and takes over, while the older entry stays and comes back once the newer is removed.
    for (const auto& e : t.entries) {
        if (e.function == function && std::string(e.name) == name) return;
    }
    t.entries.push_back({name, function});
}

void SysFunRegistry::add(std::initializer_list<SysFunEntry> entries) {
    for (const auto& e : entries) add(e.name, e.function);
}

void SysFunRegistry::remove(const char* name, ScriptFunction function) {
    if (!name) return;
    Table& t = table();
    std::lock_guard<std::mutex> lk(t.mu);
    for (auto it = t.entries.begin(); it != t.entries.end();) {
        it = (it->function == function && std::string(it->name) == name) ? t.entries.erase(it) : it + 1;
    }
}

ScriptFunction SysFunRegistry::find(const std::string& name) {
    Table& t = table();
    std::lock_guard<std::mutex> lk(t.mu);
    // Searched from the back because defineAll lets the last entry of a name win.
    for (auto it = t.entries.rbegin(); it != t.entries.rend(); ++it) {
        if (name == it->name) return it->function;
    }
    return nullptr;
}

std::vector<std::string> SysFunRegistry::names() {
    Table& t = table();
    std::lock_guard<std::mutex> lk(t.mu);
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& e : t.entries) {
        if (seen.insert(e.name).second) out.emplace_back(e.name);
    }
    return out;
}

std::size_t SysFunRegistry::entryCount() {
    Table& t = table();
    std::lock_guard<std::mutex> lk(t.mu);
    return t.entries.size();
}

void SysFunRegistry::defineAll(lua_State* state) {
    // Copied so that no Lua call runs under the lock: lua_setglobal may allocate and raise an
    // error.
    std::vector<SysFunEntry> entries;
    {
        Table& t = table();
        std::lock_guard<std::mutex> lk(t.mu);
        entries = t.entries;
    }
    for (const auto& e : entries) {
        lua_pushcfunction(state, e.function);
        lua_setglobal(state, e.name);
    }
}

void registerSysFun(lua_State* state) { SysFunRegistry::defineAll(state); }

int waitLuaMove(lua_State* state) {
    for (;;) {
        const auto dispatcher = RobotService::getDispatcher();
        if (!dispatcher || !dispatcher->findCertainTask(wireOf(TaskFamily::kMotion), -1)) return 0;
        // The interpreter mutex is released for the sleep so that other script threads of the host
        // can run, and taken back before Lua is touched again.
        rc::compiler::RobotCompilerHelp* help = rc::compiler::GlobalC::getHelp(state);
        help->unlock();
        RTT::os::Clock::sleepFor(kMoveWaitPoll);
        help->lock();
        // Runs a little Lua code so that hook events occur although this loop is native; a stop
        // can then end the wait.
        transfer_ownership(state);
    }
}

int get_noneblock_taskstate(lua_State* state) {
    const auto id = static_cast<int>(luaL_checknumber(state, 1));
    const auto dispatcher = RobotService::getDispatcher();
    const auto task = dispatcher ? dispatcher->getNoneBlockTask(static_cast<uint32_t>(id)) : nullptr;
    // The answer is -1 for an unknown id and also when no dispatcher is registered.
    lua_pushinteger(state, task ? task->getTaskState() : -1);
    return 1;
}

int lua_error(lua_State* state) {
    const int n = lua_gettop(state);
    luaL_Buffer b;
    luaL_buffinit(state, &b);
    luaL_addstring(&b, "Custom error: ");
    for (int i = 1; i <= n; ++i) {
        if (i > 1) luaL_addstring(&b, ", ");
        switch (lua_type(state, i)) {
            case LUA_TSTRING:
            case LUA_TNUMBER:
                // lua_tostring converts a number in place, so it works on a copy, which
                // luaL_addvalue then pops; the arguments keep their indices and types.
                lua_pushvalue(state, i);
                lua_tostring(state, -1);  // a number in Lua's own string form
                luaL_addvalue(&b);
                break;
            case LUA_TBOOLEAN:
                luaL_addstring(&b, lua_toboolean(state, i) ? "true" : "false");
                break;
            default:
                luaL_addstring(&b, luaL_typename(state, i));
                break;
        }
    }
    luaL_pushresult(&b);
    // The text is passed as an argument of "%s" because a percent sign in it would otherwise be
    // read as a format.
    return luaL_error(state, "%s", lua_tostring(state, -1));
}

int transfer_ownership(lua_State* state) {
    rc::compiler::RobotCompilerHelp* help = rc::compiler::GlobalC::getHelp(state);
    if (lua_getglobal(state, "DoNothing") != LUA_TFUNCTION) {
        // A hand-written program has no "DoNothing" (block programs define
        // one): the host's own empty function hands the mutex over the same way.
        lua_pop(state, 1);
        luaL_loadbufferx(state, "return", 6, "=DoNothing", "t");
    }
    const int status = lua_pcall(state, 0, 0, 0);
    // Lua's own error codes are positive; a negative status stands for a C++ exception caught on
    // the way.
    if (status < 0) {
        // A stop or a script error inside: the state ends as it would have.
        if (help->iscrash()) throw rc::compiler::ScriptStop();
        throw std::runtime_error("transfer_ownership");
    }
    if (status != LUA_OK) {
        lua_pop(state, 1);
        rc::compiler::ErrMsg::setErrMsgAndThrow(state, 0, Globalization::T("Call function error").c_str(), -1);
    }
    return 0;
}

}  // namespace control
}  // namespace rc
