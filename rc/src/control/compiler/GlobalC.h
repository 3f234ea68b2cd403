#pragma once
// The process-wide registry of script states: each Lua state of every host
// (main states and script threads) with its host and its script context.
// A state is registered by its host's constructor (main state) or by
// threadCreate (script thread) and removed by clearState at its end.
//
// s_global_mutex is a leaf: nothing else is locked while it is held; every
// look-up holds it briefly.
//
// A coroutine the program makes (Lua's coroutine library) is no state of its
// own here: while it runs it counts as the registered state that resumed it
// on the same thread (its lines, its tasks and its errors are that state's).
#include <map>
#include <memory>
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

    static void setHelp(lua_State* state, RobotCompilerHelp* help);
    // Takes ownership of the context (replacing, and destroying, an earlier one).
    static void setMedia(lua_State* state, rsi_media* media);
    static void setLine(lua_State* state, int line);
    // Erases the state's entries and destroys its context (dropping its
    // pending task). Throws UnknownState, changing nothing, when the state
    // has no host entry.
    static void clearState(lua_State* state);

    // Whether a state with this address is registered (any host).
    static bool isRegistered(const void* state);
    // Whether any state of this host is registered.
    static bool hasStateOf(const RobotCompilerHelp* help);

    static std::mutex s_global_mutex;
    static std::map<lua_State*, RobotCompilerHelp*> s_global_helpmap;
    static std::map<lua_State*, std::unique_ptr<rsi_media>> s_global_mediamap;
};

}  // namespace compiler
}  // namespace rc
