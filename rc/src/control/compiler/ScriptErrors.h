#pragma once
// The native exceptions of the script host. Lua here is built as C++: such
// an exception thrown in a hook or in a script function unwinds the Lua
// frames (their destructors run) and the protected call that ran the chunk
// returns -1 instead of a Lua error code. That is how a stop or a script
// function's error ends a state without running more Lua code.
#include <stdexcept>

namespace rc {
namespace compiler {

// The stop of a state, thrown at its first hook event after the host's stop
// flag was set (and by the waits that watch the flag).
class ScriptStop : public std::runtime_error {
public:
    ScriptStop() : std::runtime_error("only return") {}
};

// A registry look-up of a Lua state that belongs to no host.
class UnknownState : public std::runtime_error {
public:
    UnknownState() : std::runtime_error("state L cannot find!") {}
};

}  // namespace compiler
}  // namespace rc
