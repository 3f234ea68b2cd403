#pragma once
// The string pattern functions of the script hosts: string.find,
// string.match, string.gmatch and string.gsub (and the same as methods of
// strings), with the pattern language, results and error messages of Lua
// 5.3, in a form a stop can end.
//
// The matcher backtracks with an explicit, fixed-size stack instead of
// recursion: every open alternative (an optional item taken, a greedy or a
// lazy repetition) and every capture opened or closed on the way counts one
// level, and a match that needs more than kMaxDepth levels fails with Lua's
// "pattern too complex". So a pattern costs a bounded amount of memory, and
// none of the C stack beyond one call's frame.
//
// Time is not bounded by the pattern (a pattern such as "a-a-a-a-b" on a
// long subject takes exponential time, as it does in Lua), so every
// kStopCheckSteps steps (one step: a pattern item tried, a repetition
// counted or retried, a subject byte scanned by %b or by the plain find) the
// matcher calls the state's stop check. The check ends the call by raising
// (a Lua error, or the host's native stop), and the matcher holds nothing
// that such an unwinding would leak.
//
// Errors are raised where Lua raises them: a malformed part of a pattern is
// reported only when the matcher reaches it, so a pattern that Lua accepts
// for a given subject is accepted here too.
//
// Thread: the functions run on the thread of the state that calls them and
// keep no state outside the call (gmatch's position lives in its closure).
#include <cstddef>

struct lua_State;

namespace rc {
namespace compiler {

class LuaPattern {
public:
    LuaPattern() = delete;

    // Called every kStopCheckSteps steps of a match with the calling state;
    // it returns to let the match go on, or raises to end it.
    using StopCheck = void (*)(lua_State*);

    static constexpr unsigned kStopCheckSteps = 4096;
    // Lua's limits: captures of one match, nested levels of one match.
    static constexpr int kMaxCaptures = 32;
    static constexpr int kMaxDepth = 200;

    // Replaces find, match, gmatch and gsub of the state's "string" table
    // (strings' methods are that table's). `check` may be null: no check.
    static void install(lua_State* state, StopCheck check);
};

}  // namespace compiler
}  // namespace rc
