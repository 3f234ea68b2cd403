#pragma once
// The script host proper: one Lua state (the program's main state) with the
// standard libraries under the sandbox, the system script functions, the
// per-event hook, script threads and the last script error. The state and
// its script threads allocate from one memory budget (ScriptMemory.h).
//
// Owner's calling order: construct; optionally setDebugMode, setSourceFrom,
// setUseSlow, registerCFun, registerClearFun; one run or runString on the
// owner's own thread (blocks until the program ends); getErrMsgInfo;
// close; destroy. One host runs one program: the stop flag set at the end of
// the first run stays set, so a second run ends at its first hook event (-1).
//
// Threads and locks:
//   - run/runString and the main state's hooks run on the owner's thread;
//     each script thread on a detached thread of its own (at most 20 at once).
//   - The interpreter mutex is held by whichever state runs Lua code. The
//     hook hands it over at every event another state waits for it, and
//     releases it around the owner's line hook on line and return events.
//     So Lua code of one host never runs on two threads at once.
//   - The critical-section mutex is waited for only while the interpreter
//     mutex is free. Registry mutex (GlobalC): a leaf.
//   - close, lock, unlock, the setters and requestStop: any thread.
//
// Results of run and runString: 0 the chunk ended normally; 1 a Lua error
// (load or run; Lua's text appended to the record with number 0); -1 a
// native exception ended it (a stop, or a script function's error outside
// test mode; the record as that raiser left it).
//
// Events: the hook runs after every virtual-machine instruction (s_hook_count
// 1; the benchmarks set other counts to measure Lua's own share), on
// every new line, on every function call and on every function return.
// What may need a state's hook at an instruction (a stop, another state
// waiting for the interpreter mutex, the owner's raised attention) is
// announced in one word of the host, the attention word: an instruction
// event with nothing announced ends after one relaxed load of it. Every
// other event, and an instruction event with something announced, ends the
// state when the stop flag is set. A call event is the host's own: it
// counts the state's calls and returns (the context's `calls_and_returns`)
// and hands the mutex over when another state waits; the owner never sees
// one. On line and return events it then writes the current line and the
// main-state flag into the context (a return's line is taken from Lua only
// when the state did more than call once since its last line event:
// otherwise it is the line written last; a native function returns on the
// line of the Lua function that called it). An owner's
// quiet check (if one is set) is asked next, with the interpreter mutex
// held: on line and return events always, on instruction events only while
// the owner's attention is raised. When it answers that its line hook has
// nothing to do here, the event ends at once, handing the mutex over only
// when another state waits for it. Else the full step follows: mutex
// released, owner's line hook, critical section, mutex taken back, pending
// task slot emptied. Without a quiet check, instruction events only hand
// the mutex over and line and return events take the full step. The
// owner's line hook gets the debug record with `event` and `currentline`
// filled; it may call lua_getinfo on it with "S" or "l" (they only read the
// calling state). The owner's hook runs with
// the interpreter mutex free: anything else that touches Lua (a stack, a
// global, a table) waits for lock() first, since another script thread of
// the host may be running meanwhile.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "control/compiler/FileChunkNames.h"
#include "control/compiler/GStackValue.h"
#include "control/compiler/InterpreterMutex.h"
#include "control/compiler/LuaErrMsg.h"

struct lua_State;
struct lua_Debug;

namespace rc {
namespace compiler {

class RobotCompiler;
class ScriptMemory;
struct rsi_media;

class RobotCompilerHelp {
public:
    // The owner's per-event callback: state, debug record, its context.
    using LineHook = std::function<void(lua_State*, lua_Debug*, rsi_media*)>;
    // The owner's test before its line hook (see Events): true when the line
    // hook would change nothing at this event. Runs on the state's thread
    // with the interpreter mutex held, so it only reads atomics and what
    // belongs to that state, never waits and never allocates. On an
    // instruction event (asked only while the owner's attention is raised)
    // `currentline` is not filled.
    // The check may call lua_getinfo with "S" on the record (it reads only
    // the calling state) and keep owner state of the calling state's own.
    using QuietCheck = bool (*)(void* owner, lua_State*, lua_Debug*, const rsi_media*);
    // Register and pre-open callbacks, and the clear callback.
    using StateCallback = std::function<void(lua_State*)>;
    using CFunction = int (*)(lua_State*);

    // The most script threads of one host running at once.
    static constexpr int kMaxThreads = 20;
    // Instructions between two instruction events of the hook (see Events);
    // read when a state's hook is installed. 1: the hook sees every
    // instruction, so a waiting script thread gets its turn and a stop lands
    // after the instruction that runs, whatever the line. That event alone,
    // dispatched by Lua to a hook that does nothing, makes a compute loop
    // about four times slower than without a hook; the benchmarks
    // (program/bench) set larger counts to measure that share.
    static std::atomic<int> s_hook_count;

    // Builds the main state, allocating from the host's memory budget:
    // pre-open callback, standard libraries, sandbox, the pattern functions
    // and table.sort that a stop ends (LuaPattern, LuaSort, checked by
    // stopCheck), hook, the five
    // thread functions, the main context (with `owner`), the register
    // callback. An empty callback is skipped.
    RobotCompilerHelp(LineHook lineHook, StateCallback registerFun, StateCallback preOpen, void* owner);
    // Closes the Lua state when the host never ran and no state of it is
    // registered but the main state; after a close that returned 0 there is
    // nothing left. A host whose close timed out must not be destroyed.
    ~RobotCompilerHelp();
    RobotCompilerHelp(const RobotCompilerHelp&) = delete;
    RobotCompilerHelp& operator=(const RobotCompilerHelp&) = delete;

    int run(const char* file);
    int runString(const std::string& text);
    // Sets the stop flag and waits (100 ms polls, more than 10 x seconds
    // polls give up) until no state of the host is registered, then closes
    // the Lua state: 0; -1 on time-out (the state stays open).
    int close(int seconds);
    bool isStoped() const;
    bool iscrash() const { return stop_flag.load(std::memory_order_acquire); }
    bool isMainState(lua_State* state) const { return state == main_; }
    void getErrMsgInfo(int* number, char* text, int& line);
    void lock() { interp_.lock(); }
    void unlock() { interp_.unlock(); }

    void setUseSlow(const bool& on) { use_slow_ = on; }
    bool getUseSlow() const { return use_slow_; }
    bool setDebugMode(const bool& on) {
        debug_mode_.store(on);
        return on;
    }
    bool getDebugMode() const { return debug_mode_.load(); }
    void setSourceFrom(int source) { source_from_.store(source); }
    int getSourceFrom() const { return source_from_.load(); }
    void setTestMode(bool on) { test_mode_.store(on); }
    bool getTestMode() const { return test_mode_.load(); }
    // Pushes the native function (no upvalues) as the global `name` of the
    // main state. Before run, or from the main state's own thread.
    void registerCFun(const char* name, CFunction fn);
    void registerClearFun(StateCallback fn) { clear_fun_ = std::move(fn); }
    // Before run; `owner` is handed to every call of the check.
    void setQuietCheck(QuietCheck check, void* owner) {
        quiet_check_ = check;
        quiet_owner_ = owner;
    }

    ErrMsg& getErrMsg() { return err_; }
    // Loads the file as a text chunk, as every loader of a host's states
    // does (the program, a called program, dofile, loadfile, require), and
    // notes it on the state's host so that its error records name the file
    // by its whole path. With the interpreter mutex held; luaL_loadfilex's
    // result.
    static int loadFile(lua_State* state, const char* path);
    bool useFile() const { return use_file_; }
    // The main state's current line; -1 once it is no longer registered. Any thread.
    int getCurrentLine() const;
    RobotCompiler* getCompiler() const { return compiler_; }
    void setCompiler(RobotCompiler* compiler) { compiler_ = compiler; }
    lua_State* getMainState() const { return main_; }
    const std::string& getProgramFile() const { return program_file_; }
    // The stop request: every state of the host ends at its next hook event.
    void requestStop() {
        stop_flag.store(true, std::memory_order_release);
        attention_.fetch_or(kAttentionStop, std::memory_order_seq_cst);
    }
    // The owner's attention: while raised, its quiet check is asked at
    // instruction events too (see Events). An owner raises it while
    // something it follows may have to act before the next line (a pause,
    // a stop command) and lowers it when that is over. Any thread; the
    // owner keeps its calls in the order of what they announce.
    void setOwnerAttention(bool raised) {
        if (raised) {
            attention_.fetch_or(kAttentionOwner, std::memory_order_seq_cst);
        } else {
            attention_.fetch_and(~kAttentionOwner, std::memory_order_seq_cst);
        }
    }
    // The owner's own sign of a stop (its stop command), which code that
    // runs long without a hook event asks (see stopCheck): true when the
    // host is to stop. Any thread; reads atomics only. Before run.
    using StopProbe = bool (*)(void* owner);
    void setStopProbe(StopProbe probe, void* owner) {
        stop_probe_ = probe;
        stop_owner_ = owner;
    }
    // Whether the host is to stop: its stop flag, or the owner's probe.
    bool stopAsked() const {
        return stop_flag.load(std::memory_order_acquire) || (stop_probe_ != nullptr && stop_probe_(stop_owner_));
    }
    // The check of long library calls (the pattern functions): ends the
    // calling state as its hook would (stop flag set, ScriptStop) when the
    // host is to stop; returns otherwise.
    static void stopCheck(lua_State* state);
    // The host of a state (the running one's, else the state's own); null
    // for a state of no host. Its stopAsked serves a call that waits with
    // the interpreter released and cannot raise meanwhile.
    static RobotCompilerHelp* of(lua_State* state);
    // The budget the host's Lua state allocates from (ScriptMemory.h); its
    // limit is the system setting "script_memory_mib" when the host was made.
    const ScriptMemory& memory() const { return *memory_; }
    InterpreterMutex& interpreterMutex() { return interp_; }
    std::mutex& criticalMutex() { return critical_mu_; }
    // Script threads of this host running now.
    int threadCount() const { return thread_count_; }

    // ---- globals view (for the user interface's variable view) ----
    // The globals of the main state as a tree named "_global" (type 3):
    // booleans, numbers, strings and tables, without functions, userdata,
    // threads and the 12 standard library names (at any depth). In debug
    // mode, while the main state is open, it is rebuilt for the caller from
    // the globals as they are at that moment: the caller waits for the
    // interpreter mutex, i.e. for the program's next hook event or wait, and
    // the program pays nothing while nobody looks. Otherwise (debug mode
    // off, host closed) the caller gets the tree built last. Any thread.
    GStackValue getGTableValue();
    // Rebuilds the view from the global "_G" of `state` (nothing when that
    // is not a table). The caller holds the interpreter mutex. Always 0.
    int setGTableValue(lua_State* state);
    // Replaces node's children by the entries of the table on top of the
    // stack (see GStackValue). Number keys print with "%f"; a key of another
    // kind ends the table's conversion there. Tables nest at most 64 deep
    // and a table already on the path from the root is not entered again.
    // The view holds at most kMaxViewNodes entries in all: the globals
    // first, then the tables' entries in order. A table reached along many
    // paths shows once per path,
    // so a few tables, each holding the last one twice, would otherwise
    // unfold into more nodes than the controller's memory. The conversion
    // allocates nothing inside Lua. The int is not used.
    void transformLuaTable(lua_State* state, GStackValue& node, int);
    // Registers the variable names of a program; false with the clashing
    // name when another program of this host registered one of them (then
    // nothing is registered); true at once for a program registered before.
    // The owner's thread, before run.
    bool checkProValueDefine(const std::string& program, const std::vector<std::string>& names,
                             std::string& clash);

    // Deepest table nesting the globals view converts.
    static constexpr int kMaxViewDepth = 64;
    // Most entries the globals view holds, at every depth together.
    static constexpr std::size_t kMaxViewNodes = 100000;

    // Installs the hook on a state (instruction, line, call and return events).
    static void lineBreak(lua_State* state);
    static void lineAndFunRetHook(lua_State* state, lua_Debug* ar);

    // The thread functions every host defines (threadCreate, threadWait,
    // threadIsExist, enter_critical, exit_critical) and the thread body.
    static int threadCreate(lua_State* state);
    static int threadWait(lua_State* state);
    static int threadIsExist(lua_State* state);
    static void* threadFun(void* thread);

    // The stop flag; set it through requestStop, which also announces it.
    std::atomic<bool> stop_flag{false};

private:
    int runChunk(bool fromFile, const std::string& source);
    // Whether a state whose run ended in a Lua error ended by a native
    // exception (a stop, a script function's error) that a coroutine passed
    // on as a Lua error; its record is as the raiser left it.
    bool endedNatively() const;
    void endRun();
    // Every event but a quiet instruction event (kept out of line, so that
    // the hook's quiet path needs no frame).
    [[gnu::noinline]] static void anyEvent(lua_State* state, lua_Debug* ar);
    [[gnu::noinline]] static void coroutineEvent(lua_State* state, lua_Debug* ar);
    // (Inline: a line event passes them all.)
    [[gnu::always_inline]] inline void hookEvent(lua_State* state, lua_Debug* ar, rsi_media* media, bool isMain);
    void instructionEvent(lua_State* state, lua_Debug* ar, rsi_media* media, bool isMain);
    [[gnu::always_inline]] inline void lineOrReturnEvent(lua_State* state, lua_Debug* ar, rsi_media* media,
                                                         bool isMain);
    // Fills the return event's `currentline` (before it is counted).
    static void returnLine(lua_State* state, lua_Debug* ar, const rsi_media* media);
    // Whether the owner's line hook may be left out at this event.
    bool quietEvent(lua_State* state, lua_Debug* ar, const rsi_media* media) const;
    void handOverIfAsked() {
        if (interp_.contended()) {
            interp_.unlock();
            interp_.lock();
        }
    }
    // Mutex released, owner's line hook, critical section, mutex taken back,
    // pending slot emptied.
    void ownerStep(lua_State* state, lua_Debug* ar, rsi_media* media);
    void retakeAfterOwnerHook(rsi_media* media);

    int thread_count_ = 0;                    // under the interpreter mutex
    // Outlives the Lua state (closed in the destructor's body or by close).
    std::unique_ptr<ScriptMemory> memory_;
    StopProbe stop_probe_ = nullptr;
    void* stop_owner_ = nullptr;
    lua_State* main_ = nullptr;
    LineHook line_hook_;
    QuietCheck quiet_check_ = nullptr;
    void* quiet_owner_ = nullptr;
    StateCallback clear_fun_;
    // The names of the named script threads that run, under the interpreter
    // mutex. A name leaves when its thread ends: a program that started
    // threads under ever new names would otherwise grow it without bound,
    // outside its memory budget.
    std::set<std::string> named_threads_;
    std::atomic<bool> test_mode_{false};
    // The attention word (see Events): kAttentionStop once a stop was
    // requested, kAttentionOwner while the owner's attention is raised, and
    // InterpreterMutex::kWaiterStep for each thread waiting for interp_.
    static constexpr std::uint32_t kAttentionStop = 1u;
    static constexpr std::uint32_t kAttentionOwner = 2u;
    std::atomic<std::uint32_t> attention_{0};
    InterpreterMutex interp_{&attention_};
    ErrMsg err_;
    FileChunkNames file_names_;
    RobotCompiler* compiler_ = nullptr;
    void* owner_ = nullptr;
    std::mutex critical_mu_;
    std::string program_file_;
    std::string home_;
    std::set<std::string> standard_names_;
    bool use_file_ = true;
    bool use_slow_ = true;
    std::atomic<bool> debug_mode_{true};
    std::atomic<int> source_from_{1};
    bool ran_ = false;
    bool closed_ = false;  // written under view_mu_

    // Globals view. Lock order: view_mu_, then the interpreter mutex; close
    // takes view_mu_ around the end of the Lua state.
    void prepareView();
    void rebuildView(lua_State* state);  // view_mu_ held
    // `path`: the tables from the root to this one (self-references, depth).
    // `nodes`: the entries the view holds so far. With `entriesFirst` the
    // table's own entries come before any entry of the tables it holds, so
    // that a full view still shows every global.
    void convertTable(lua_State* state, GStackValue& node, std::vector<const void*>& path, std::size_t& nodes,
                      bool entriesFirst);
    // The entries of the table on top for `child`, unless it is on `path`
    // or at the depth limit.
    void expandTable(lua_State* state, GStackValue& child, std::vector<const void*>& path, std::size_t& nodes);
    // What the entry under lua_next (key -2, value -1) is to the view, and
    // its name: a key of another kind ends the table.
    enum class ViewEntry { kEnd, kSkipped, kShown };
    ViewEntry viewEntry(lua_State* state, std::string& name) const;
    std::mutex view_mu_;
    GStackValue view_;
    // A thread of the main state for readers of the view: its stack is
    // reserved at construction, so a conversion never grows a stack.
    lua_State* view_reader_ = nullptr;
    std::map<std::string, std::set<std::string>> program_variables_;
};

// Leaves a critical section the state is in (releases the mutex when the
// state holds it). Also the script functions enter_critical/exit_critical.
int enter_critical(lua_State* state);
int exit_critical(lua_State* state);
// core(f): a plain coroutine of f (no registry entry; see GlobalC).
int core(lua_State* state);
// start_rt_cycle_time(period ns): the calling thread becomes a fixed-rate
// loop (SCHED_FIFO 50 when the system allows; period_wait keeps the period).
// A period outside 0 to 1 s (NaN, infinite) is the argument error.
int start_rt_cycle_time(lua_State* state);

}  // namespace compiler
}  // namespace rc
