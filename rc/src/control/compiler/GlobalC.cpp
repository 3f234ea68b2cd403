#include "control/compiler/GlobalC.h"

#include <lua.hpp>

#include "control/compiler/RobotCompilerHelp.h"
#include "control/compiler/RunningState.h"
#include "control/compiler/ScriptErrors.h"
#include "control/compiler/rsi_media.h"

namespace rc {
namespace compiler {

std::mutex GlobalC::s_global_mutex;
std::map<lua_State*, RobotCompilerHelp*> GlobalC::s_global_helpmap;
std::map<lua_State*, std::unique_ptr<rsi_media>> GlobalC::s_global_mediamap;

namespace {
// A coroutine running on this thread belongs to the state that resumed it:
// the innermost running state of this thread, when both live in the same
// Lua universe (same main thread).
RunningState* resumerOf(lua_State* state) {
    RunningState* r = RunningState::current();
    if (!r || !r->help) return nullptr;
    lua_rawgeti(state, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
    lua_State* mainThread = lua_tothread(state, -1);
    lua_pop(state, 1);
    return mainThread == r->help->getMainState() ? r : nullptr;
}
}  // namespace

RobotCompilerHelp* GlobalC::getHelp(lua_State* state) {
    {
        std::lock_guard<std::mutex> lk(s_global_mutex);
        auto it = s_global_helpmap.find(state);
        if (it != s_global_helpmap.end()) return it->second;
    }
    if (RunningState* r = resumerOf(state)) return r->help;
    throw UnknownState();
}

rsi_media* GlobalC::getMedia(lua_State* state) {
    {
        std::lock_guard<std::mutex> lk(s_global_mutex);
        auto it = s_global_mediamap.find(state);
        if (it != s_global_mediamap.end()) return it->second.get();
    }
    if (RunningState* r = resumerOf(state)) return r->media;
    throw UnknownState();
}

int GlobalC::getLine(lua_State* state) { return getMedia(state)->line.load(std::memory_order_relaxed); }

RobotCompiler* GlobalC::getCompiler(lua_State* state) { return getHelp(state)->getCompiler(); }

void GlobalC::setHelp(lua_State* state, RobotCompilerHelp* help) {
    std::lock_guard<std::mutex> lk(s_global_mutex);
    s_global_helpmap[state] = help;
}

void GlobalC::setMedia(lua_State* state, rsi_media* media) {
    std::unique_ptr<rsi_media> owned(media);
    std::unique_ptr<rsi_media> old;
    std::lock_guard<std::mutex> lk(s_global_mutex);
    auto& slot = s_global_mediamap[state];
    old = std::move(slot);
    slot = std::move(owned);
}

void GlobalC::setLine(lua_State* state, int line) { getMedia(state)->line.store(line, std::memory_order_relaxed); }

void GlobalC::clearState(lua_State* state) {
    std::unique_ptr<rsi_media> gone;
    {
        std::lock_guard<std::mutex> lk(s_global_mutex);
        auto it = s_global_helpmap.find(state);
        if (it == s_global_helpmap.end()) throw UnknownState();
        s_global_helpmap.erase(it);
        auto m = s_global_mediamap.find(state);
        if (m != s_global_mediamap.end()) {
            gone = std::move(m->second);
            s_global_mediamap.erase(m);
        }
    }
    // The context (and the task it may still hold) goes outside the lock.
}

bool GlobalC::isRegistered(const void* state) {
    std::lock_guard<std::mutex> lk(s_global_mutex);
    return s_global_helpmap.count(static_cast<lua_State*>(const_cast<void*>(state))) != 0;
}

bool GlobalC::hasStateOf(const RobotCompilerHelp* help) {
    std::lock_guard<std::mutex> lk(s_global_mutex);
    for (const auto& e : s_global_helpmap) {
        if (e.second == help) return true;
    }
    return false;
}

}  // namespace compiler
}  // namespace rc
