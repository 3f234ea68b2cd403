/*
 * Links each Lua state to its host and script context through a StateEntry whose address sits in
 * the state's extra space, and mirrors the host link in a locked map. A lookup takes the pointer
 * from slotOf, accepts it when the entry names this very state, and otherwise asks resumerOf
 * whether the state is a coroutine of the script running on this thread; if both fail it throws
 * UnknownState. setHelp and setMedia create the entry on demand, while clearState and release take
 * it apart. Contexts are destroyed after s_global_mutex has been let go.
 */
#include "control/compiler/GlobalC.h"

#include <lua.hpp>

#include <cstring>
#include <memory>

#include "control/compiler/RobotCompilerHelp.h"
#include "control/compiler/RunningState.h"
#include "control/compiler/ScriptErrors.h"
#include "control/compiler/ScriptMemory.h"
#include "control/compiler/StateEntry.h"
#include "control/compiler/rsi_media.h"

namespace rc {
namespace compiler {

std::mutex GlobalC::s_global_mutex;
std::map<lua_State*, RobotCompilerHelp*> GlobalC::s_global_helpmap;

namespace {

bool carriesEntry(lua_State* state) {
    // The allocator serves as the mark: only under ScriptMemory::allocate are the extra space's
    // bytes known to be an entry pointer or null. Threads share their main state's allocator, so
    // coroutines pass too.
    void* budget = nullptr;
    return lua_getallocf(state, &budget) == &ScriptMemory::allocate;
}

StateEntry* slotValue(lua_State* state) { return StateEntry::slot(state); }

void setSlot(lua_State* state, StateEntry* e) { std::memcpy(lua_getextraspace(state), &e, sizeof e); }

// The entry the extra space names: the state's own, or, for a coroutine,
// its main state's (or null).
StateEntry* slotOf(lua_State* state) { return carriesEntry(state) ? slotValue(state) : nullptr; }

// The state's own entry, made when it has none.
StateEntry* ownEntry(lua_State* state) {
    if (!carriesEntry(state)) throw UnknownState();
    StateEntry* e = slotValue(state);
    // A non-null pointer to another state's entry is the copy a new thread inherited from its main
    // state. It is replaced below, not reused, or two states would share one context.
    if (e != nullptr && e->state == state) return e;
    auto made = std::make_unique<StateEntry>();
    made->state = state;
    // lua_pushthread returns 1 just for the main thread; the thread it pushes is popped again at
    // once.
    made->mainThread = lua_pushthread(state) == 1;
    lua_pop(state, 1);
    setSlot(state, made.get());
    // From here the extra space holds the owning pointer, which clearState frees for a thread and
    // release for a main state.
    return made.release();
}

// A coroutine running on this thread belongs to the state that resumed it:
// the innermost running state of this thread, when both live in the same
// Lua universe (same main thread). `e` is what the state's extra space names.
RunningState* resumerOf(lua_State* state, const StateEntry* e) {
    RunningState* r = RunningState::current();
    if (!r || !r->help) return nullptr;
    lua_State* mainThread = nullptr;
    if (e != nullptr && e->mainThread) {
        mainThread = e->state;
    } else if (carriesEntry(state)) {
        // A coroutine made before its main state was registered.
        lua_rawgeti(state, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
        mainThread = lua_tothread(state, -1);
        lua_pop(state, 1);
    }
    return mainThread != nullptr && mainThread == r->help->getMainState() ? r : nullptr;
}

}  // namespace

RobotCompilerHelp* GlobalC::getHelp(lua_State* state) {
    const StateEntry* e = slotOf(state);
    // An entry with a null help, as clearState leaves on a main state, falls through to resumerOf
    // like a foreign one.
    if (e != nullptr && e->state == state && e->help != nullptr) return e->help;
    if (RunningState* r = resumerOf(state, e)) return r->help;
    throw UnknownState();
}

rsi_media* GlobalC::getMedia(lua_State* state) {
    const StateEntry* e = slotOf(state);
    if (e != nullptr && e->state == state && e->media) return e->media.get();
    if (RunningState* r = resumerOf(state, e)) return r->media;
    throw UnknownState();
}

int GlobalC::getLine(lua_State* state) { return getMedia(state)->line.load(std::memory_order_relaxed); }

RobotCompiler* GlobalC::getCompiler(lua_State* state) { return getHelp(state)->getCompiler(); }

void GlobalC::setHelp(lua_State* state, RobotCompilerHelp* help) {
    StateEntry* e = ownEntry(state);
    std::lock_guard<std::mutex> lk(s_global_mutex);
    s_global_helpmap[state] = help;
    e->help = help;
}

void GlobalC::setMedia(lua_State* state, rsi_media* media) {
    // Ownership is taken before ownEntry can throw, so a refused context is destroyed and not
    // leaked.
    std::unique_ptr<rsi_media> owned(media);
    StateEntry* e = ownEntry(state);
    // Declared before the lock, so it is destroyed after the unlock: the earlier context's
    // destructor runs without s_global_mutex.
    std::unique_ptr<rsi_media> old;
    std::lock_guard<std::mutex> lk(s_global_mutex);
    old = std::move(e->media);
    e->media = std::move(owned);
}

void GlobalC::setLine(lua_State* state, int line) { getMedia(state)->line.store(line, std::memory_order_relaxed); }

void GlobalC::clearState(lua_State* state) {
    std::unique_ptr<rsi_media> gone;
    std::unique_ptr<StateEntry> entryGone;
    StateEntry* e = slotOf(state);
    {
        std::lock_guard<std::mutex> lk(s_global_mutex);
        auto it = s_global_helpmap.find(state);
        if (it == s_global_helpmap.end()) throw UnknownState();
        s_global_helpmap.erase(it);
        if (e != nullptr && e->state == state) {
            e->help = nullptr;
            gone = std::move(e->media);
            if (!e->mainThread) {
                // The slot is emptied before the entry is freed, so later lookups on this thread
                // find null and no dangling pointer.
                setSlot(state, nullptr);
                entryGone.reset(e);
            }
        }
    }
    // The context (and the task it may still hold) goes outside the lock.
}

void GlobalC::release(lua_State* state) {
    StateEntry* e = slotOf(state);
    if (e == nullptr || e->state != state) return;
    // Locals are destroyed in reverse order, so the entry and its context go after the lock is
    // released.
    std::unique_ptr<StateEntry> gone(e);
    std::lock_guard<std::mutex> lk(s_global_mutex);
    s_global_helpmap.erase(state);
    setSlot(state, nullptr);
}

int GlobalC::lineWhileRegistered(lua_State* state) {
    std::lock_guard<std::mutex> lk(s_global_mutex);
    // The map is asked before the state is touched. clearState moves the context out under the
    // same lock, so it cannot vanish during the read.
    if (s_global_helpmap.count(state) == 0) return -1;
    const StateEntry* e = slotOf(state);
    return e != nullptr && e->state == state && e->media ? e->media->line.load(std::memory_order_relaxed) : -1;
}

bool GlobalC::isRegistered(const void* state) {
    std::lock_guard<std::mutex> lk(s_global_mutex);
    // The address is just a key here and is not dereferenced, so a stale handle merely yields
    // false.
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
