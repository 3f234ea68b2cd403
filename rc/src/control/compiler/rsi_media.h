#pragma once
// The script context of one Lua state of a host (its main state or a script
// thread): what script functions and the owner's line hook share about that
// state.
//
// Thread: the fields are touched by the thread that runs the state (script
// functions, the host's hook and the owner's line hook, which runs inside
// that hook), except `line`, which an owner may read from any thread, and
// the program path stack, which is guarded by GlobalC::s_global_mutex.
#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "control/task/Task.h"

namespace rc {
namespace compiler {

struct rsi_media {
    explicit rsi_media(void* owner = nullptr) : owner(owner) {}
    rsi_media(const rsi_media&) = delete;
    rsi_media& operator=(const rsi_media&) = delete;

    // A task a script function built and left for the owner's line hook,
    // which takes it at the return event that follows; whatever is left after
    // the owner's callback is dropped by the host.
    std::shared_ptr<rc::control::Task> task;
    // Current line of the state, written by the hook.
    std::atomic<int> line{0};
    // 1 while the state is the host's main state (written by the hook).
    int main_state = 0;
    // Counts the calls and returns the hook saw of this state (and of the
    // coroutines it resumed): while it stays the same, the function that
    // runs is the one that ran at the last event.
    unsigned calls_and_returns = 0;
    // calls_and_returns at the hook's last line event of the state; two
    // behind it after a return and around a coroutine's events (see
    // RobotCompilerHelp::returnLine).
    unsigned calls_at_line = 0;
    bool line_code_changed = false;
    // What the owner's line hook noted about the state at its last full
    // call, for its quiet check; the host leaves it alone.
    unsigned owner_mark = 0;
    // While set, script functions called from the main state do nothing.
    std::string start_line_code;
    std::string line_code;
    std::string prev_line_code;
    std::string thread_line_code;
    // Set with every thread_line_code a script function writes; the owner's
    // line hook lowers it once it has shown that text.
    bool thread_line_code_changed = false;
    // Name of a named script thread (empty for the main state and unnamed ones).
    std::string thread_name;
    int line_code_line = -1;
    void* owner = nullptr;

    // Fixed-rate loop of a script thread.
    int rt_priority = 0;
    timespec next_cycle{};
    long cycle_period = 0;  // ns
    bool rt_thread = false;

    // Critical sections: asked for by enter_critical, the mutex taken by the hook.
    bool in_critical = false;
    bool holds_critical = false;

    // Program path stack: (path, flag) of the files this state runs, the
    // innermost on top. Guarded by GlobalC::s_global_mutex.
    std::vector<std::pair<std::string, bool>> program_paths;
    // Counts the changes of the program path stack, so that a hook that
    // keeps the top entry reads it again (under the lock) only after one.
    std::atomic<unsigned> program_paths_changes{0};

    // True (and nothing pushed) when `path` is on the stack already: a
    // program that calls itself. Otherwise pushes (path, flag), false.
    bool checkProgramArround(const std::string& path, const bool& flag);
    // Pops the top entry when it is `path`; otherwise nothing.
    void exitProgramArround(const std::string& path);
    // The top entry; ("", false) when the stack is empty.
    std::pair<std::string, bool> getCurrentPath();
};

}  // namespace compiler
}  // namespace rc
