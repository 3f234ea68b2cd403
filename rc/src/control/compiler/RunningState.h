#pragma once
// Which registered state runs Lua code on this thread now: pushed by run,
// runString and a script thread's body around their protected call, popped
// after it. The hook finds its own state here without the registry lock,
// and a coroutine resumed on this thread is taken for the state that
// resumed it. Only this folder uses it.
struct lua_State;

namespace rc {
namespace compiler {

class RobotCompilerHelp;
struct rsi_media;

struct RunningState {
    lua_State* state = nullptr;
    RobotCompilerHelp* help = nullptr;
    rsi_media* media = nullptr;
    bool isMain = false;
    RunningState* outer = nullptr;

    // The innermost record of this thread, or null.
    static RunningState* current() { return t_current; }
    // (Inline: the hook reads it on every instruction event.)
    static thread_local RunningState* t_current;

    // Pushes on construction, pops on destruction (same thread).
    class Scope {
    public:
        explicit Scope(RunningState& record);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        RunningState& record_;
    };
};

}  // namespace compiler
}  // namespace rc
