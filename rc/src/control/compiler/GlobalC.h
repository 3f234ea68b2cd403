#pragma once
// The registry of script states: each Lua state of every host (main states
// and script threads) with its host and its script context. A state is
// registered by its host's constructor (main state) or by threadCreate
// (script thread) and removed by clearState at its end.
//
// Finding a state's host and context (getHelp, getMedia, getLine,
// getCompiler) is what every script call and every hook event does first:
// it reads the entry (StateEntry.h) that the state's own extra space
// (lua_getextraspace) points to, in constant time, without a lock and
// without a map. Only the states of ScriptMemory::newState and the threads made on them carry an
// entry (newState clears the extra space); any other state is unknown here.
// An entry is written on the state's own thread, or before that thread
// starts; it is read on that thread, or on another one while the state is
// known to stay registered (getCurrentLine takes the lock below for that).
//
// Entries live until the state's end: a script thread's goes with
// clearState; a main state's stays (empty) until release, right before the
// main state is closed, since every coroutine made on the Lua state starts
// with a copy of the main state's extra space.
//
// Which states are registered is also kept in one process-wide map under
// s_global_mutex, for the questions that name a state only by its address
// (a thread handle) or ask about a whole host; no script call asks them on
// its way. s_global_mutex is a leaf: nothing else is locked while it is held.
//
// A coroutine the program makes (Lua's coroutine library) is no state of its
// own here: while it runs it counts as the registered state that resumed it
// on the same thread (its lines, its tasks and its errors are that state's).
#include <map>
#include <mutex>

struct lua_State;

namespace rc {
namespace compiler {

class RobotCompilerHelp;
class RobotCompiler;
struct rsi_media;

class GlobalC {
public:
    GlobalC() = delete;

    // Each throws UnknownState ("state L cannot find!") for a state of no host.
    static RobotCompilerHelp* getHelp(lua_State* state);
    static rsi_media* getMedia(lua_State* state);
    static int getLine(lua_State* state);
    static RobotCompiler* getCompiler(lua_State* state);

    // setHelp and setMedia throw UnknownState for a state that cannot carry
    // an entry (one not made by ScriptMemory::newState, nor a thread of one).
    static void setHelp(lua_State* state, RobotCompilerHelp* help);
    // Takes ownership of the context (replacing, and destroying, an earlier one).
    static void setMedia(lua_State* state, rsi_media* media);
    static void setLine(lua_State* state, int line);
    // Erases the state's entries and destroys its context (dropping its
    // pending task). Throws UnknownState, changing nothing, when the state
    // has no host entry.
    static void clearState(lua_State* state);
    // Frees all the registry keeps for a main state (its context included);
    // the owner calls it right before lua_close. Nothing for a state without.
    static void release(lua_State* state);
    // The main state's current line while it is registered, else -1. Any thread.
    static int lineWhileRegistered(lua_State* state);

    // Whether a state with this address is registered (any host).
    static bool isRegistered(const void* state);
    // Whether any state of this host is registered.
    static bool hasStateOf(const RobotCompilerHelp* help);

    static std::mutex s_global_mutex;
    static std::map<lua_State*, RobotCompilerHelp*> s_global_helpmap;
};

}  // namespace compiler
}  // namespace rc
