#pragma once
// One background script: a Lua file, a block program (".jspf", translated
// to its ".script" first) or a Lua text, run on a thread of its own in a
// script host of its own, with every system script function and task
// source 12 (background script). Hook scripts own one each; the
// background-script registry (DaemonManagement) keeps named ones.
//
// Each run builds a new host and a new Lua state on a new thread: run()
// joins that thread when the script is synchronous and detaches it
// otherwise (a detached run keeps its task alive until it ends). Nothing of
// a run survives into the next but the result code and what the script
// wrote to disk.
//
// Threads and locks:
//   - run and changeDaemonScript are serialised by the task's mutex; a
//     synchronous run holds it until the script ends, a change up to 3.1 s.
//   - command, status and result are atomics shared without a lock: the
//     script thread writes status and result at its end, the stoppers write
//     the command, the line hook reads it at every event.
//   - The parameters are guarded by a mutex of their own (a leaf), so that
//     a run reads them whole while a change replaces the text.
//
// Failure: a script error (load, run, or a script function's) gives result
// -1 and one "bgscript error" record (category 193, number 0) whose detail
// is "(<name>)line:<line>:<message>". A stop is no error (result 0). Script
// paths must lie inside the home directory; another path fails like a file
// that cannot be opened.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

struct lua_State;
struct lua_Debug;

namespace rc::compiler {
class RobotCompilerHelp;
struct rsi_media;
}  // namespace rc::compiler

namespace rc::control {

class DaemonScriptTask : public std::enable_shared_from_this<DaemonScriptTask> {
public:
    struct ParamsTable {
        std::string path;      // file run when use_file and rel_path is empty; target of a text change
        std::string text;      // Lua text run when !use_file
        bool sync = false;     // run() waits for the script's end
        bool use_file = true;  // run a file, not text
        std::string rel_path;  // below the home directory; used instead of path when not empty
        int result = 0;        // last run: 0 no script error, -1 script error
    };

    enum Command : int { kCommandNone = 0, kCommandRun = 1, kCommandStop = 2 };
    enum Status : int { kRunning = 1, kIdle = 2 };
    static constexpr int kResultOk = 0;
    static constexpr int kResultError = -1;

    // The most text one script may hold of what a request gave it: a hook's
    // name, paths and script text together, a background script's new text.
    // A cell's hooks and event programs are a few kilobytes (a block
    // program of a hundred blocks some tens); a message may carry 16 MiB,
    // which must not be parked in every entry of a registry.
    static constexpr std::size_t kMaxTextBytes = std::size_t{1} << 20;

    // The error record of a failed run.
    static constexpr unsigned kErrorCategory = 193;
    static constexpr unsigned kErrorNumber = 0;
    static constexpr int kCloseSeconds = 3;
    // How long a change waits for the running script to end.
    static constexpr int kRestartPolls = 31;
    static constexpr std::chrono::milliseconds kRestartPoll{100};

    DaemonScriptTask(const std::string& name, const ParamsTable& params);
    DaemonScriptTask(const DaemonScriptTask&) = delete;
    DaemonScriptTask& operator=(const DaemonScriptTask&) = delete;

    // Starts the script when the task is idle (else nothing); returns at its
    // end when sync, else at once.
    void run();
    // Stops the script and starts it again, with `text` as its new text
    // (also written to params.path when it runs a file) unless it is empty.
    // When the script does not end within 31 polls of 100 ms it is left
    // stopped.
    void changeDaemonScript(const std::string& text);
    // The running script ends at its next hook event (its command becomes stop).
    void requestStop() { command_.store(kCommandStop); }

    void stop() { stop_mark_.store(true); }
    bool isStop() const { return stop_mark_.load(); }
    const std::string& getName() const { return name_; }
    // A copy of the parameters, with the result code of the last run.
    ParamsTable getParams() const;
    // The reason of the error record of the last run; empty when it raised
    // none (it succeeded, or it could not even start).
    std::string lastFailure() const;
    int getCommand() const { return command_.load(); }
    int getStatus() const { return status_.load(); }
    std::string getNewText() const;
    // Its name, paths and script text together, in bytes (what
    // kMaxTextBytes bounds), without copying them.
    std::size_t textBytes() const;

    // True when the task is idle within `limit` (polls of 1 ms on the
    // process clock).
    bool waitIdle(std::chrono::milliseconds limit) const;

    // The line hook of the script's host.
    void clineFun(lua_State* L, lua_Debug* debugInfo, rc::compiler::rsi_media* context);
    // The host's quiet check of that hook (`owner` is the task): true when
    // the hook would do nothing, i.e. no stop command and no pending task
    // at a return event.
    static bool quietCheck(void* owner, lua_State* L, lua_Debug* debugInfo, const rc::compiler::rsi_media* context);
    // The body of the script's thread.
    void threadFun();

    // The record's detail for the host's error text and line, as the
    // script's name, the line the text names (a <goto> error: the line of
    // the goto) and the message.
    static std::string errorDetail(const std::string& name, const std::string& text, int recordLine);

private:
    // run() from "the status is idle" on, with the task's mutex held.
    void startLocked();
    // threadFun, with what it throws (a host that could not be built)
    // turned into a failed run.
    void guardedThreadFun();
    // The file a run reads, or false when the parameters name none inside
    // the home directory, or name a block program the translator refuses
    // (`refusal` then says why).
    bool scriptFile(const ParamsTable& params, std::string& file, std::string& refusal) const;
    // Raises the record; its reason.
    static std::string raiseError(const std::string& detail);

    const std::string name_;
    std::mutex lock_;
    mutable std::mutex params_mu_;
    ParamsTable params_;
    std::string new_text_;
    std::string failure_;  // under params_mu_
    std::atomic<int> command_{kCommandNone};
    std::atomic<int> status_{kIdle};
    std::atomic<int> result_{kResultOk};
    std::atomic<bool> stop_mark_{false};
};

}  // namespace rc::control
