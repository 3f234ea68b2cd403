#include "control/compiler/RobotCompilerHelp.h"

#include <lua.hpp>

#include <spdlog/spdlog.h>

#include "control/compiler/GlobalC.h"
#include "control/compiler/LuaLongCalls.h"
#include "control/compiler/LuaPattern.h"
#include "control/compiler/LuaSort.h"
#include "control/compiler/RunningState.h"
#include "control/compiler/ScriptErrors.h"
#include "control/compiler/ScriptMemory.h"
#include "control/compiler/ScriptSandbox.h"
#include "control/compiler/StateEntry.h"
#include "control/compiler/rsi_media.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "rtt/Clock.h"

namespace rc {
namespace compiler {

namespace {
constexpr const char* kStandardNames[] = {"string", "package", "debug", "math",      "table", "_G",
                                          "os",     "io",      "bit32", "coroutine", "_VERSION", "utf8"};
constexpr RTT::os::Nanos kClosePoll = 100 * RTT::os::kNanosPerMilli;

// The text of the value on top of the stack: a string or a number, else empty.
std::string topText(lua_State* state) {
    std::size_t len = 0;
    const char* s = lua_type(state, -1) == LUA_TSTRING || lua_type(state, -1) == LUA_TNUMBER
                        ? lua_tolstring(state, -1, &len)
                        : nullptr;
    return s ? std::string(s, len) : std::string();
}

int budgetSetting() {
    const std::shared_ptr<rc::control::SystemSetting> settings =
        rc::control::FileSystem::getInstance()->getSystemSetting();
    return settings ? settings->script_memory_mib : rc::control::SystemSetting::kDefaultScriptMemoryMib;
}

std::string folderOf(const std::string& file) {
    const auto slash = file.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}
}  // namespace

std::atomic<int> RobotCompilerHelp::s_hook_count{1};

RobotCompilerHelp::RobotCompilerHelp(LineHook lineHook, StateCallback registerFun, StateCallback preOpen,
                                     void* owner)
    : line_hook_(std::move(lineHook)), owner_(owner) {
    home_ = rc::control::FileSystem::getInstance()->getParentPath();
    memory_ = std::make_unique<ScriptMemory>(ScriptMemory::bytesOfMib(budgetSetting()));
    main_ = ScriptMemory::newState(*memory_);
    if (!main_) throw std::bad_alloc();
    if (preOpen) preOpen(main_);
    luaL_openlibs(main_);
    ScriptSandbox::apply(main_, home_);
    LuaPattern::install(main_, &RobotCompilerHelp::stopCheck);
    LuaSort::install(main_, &RobotCompilerHelp::stopCheck);
    LuaLongCalls::install(main_, &RobotCompilerHelp::stopCheck);
    lineBreak(main_);
    registerCFun("threadCreate", &RobotCompilerHelp::threadCreate);
    registerCFun("threadWait", &RobotCompilerHelp::threadWait);
    registerCFun("threadIsExist", &RobotCompilerHelp::threadIsExist);
    registerCFun("enter_critical", &enter_critical);
    registerCFun("exit_critical", &exit_critical);
    GlobalC::setHelp(main_, this);
    GlobalC::setMedia(main_, new rsi_media(owner));
    if (registerFun) registerFun(main_);
    standard_names_.insert(std::begin(kStandardNames), std::end(kStandardNames));
    prepareView();
}

RobotCompilerHelp* RobotCompilerHelp::of(lua_State* state) {
    RunningState* running = RunningState::current();
    RobotCompilerHelp* help = running != nullptr ? running->help : nullptr;
    if (help != nullptr) return help;
    try {
        return GlobalC::getHelp(state);
    } catch (const UnknownState&) {
        return nullptr;
    }
}

void RobotCompilerHelp::stopCheck(lua_State* state) {
    RobotCompilerHelp* help = of(state);
    if (help == nullptr) return;
    if (help->stopAsked()) {
        help->requestStop();
        throw ScriptStop();
    }
}

RobotCompilerHelp::~RobotCompilerHelp() {
    if (closed_ || !main_) return;
    // A host that never ran still has its main state registered: nothing
    // else can use it, so it goes with the host. A host whose close timed
    // out keeps its state (its threads may still run on it).
    if (!ran_) {
        try {
            GlobalC::clearState(main_);
        } catch (const UnknownState&) {
        }
        if (!GlobalC::hasStateOf(this)) {
            GlobalC::release(main_);
            lua_close(main_);
            main_ = nullptr;
        }
    } else if (!GlobalC::hasStateOf(this)) {
        GlobalC::release(main_);
        lua_close(main_);
        main_ = nullptr;
    }
}

void RobotCompilerHelp::registerCFun(const char* name, CFunction fn) {
    lua_pushcfunction(main_, fn);
    lua_setglobal(main_, name);
}

void RobotCompilerHelp::lineBreak(lua_State* state) {
    const int mask = lua_gethookmask(state) | LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT;
    lua_sethook(state, &RobotCompilerHelp::lineAndFunRetHook, mask, s_hook_count.load());
}

void RobotCompilerHelp::lineAndFunRetHook(lua_State* state, lua_Debug* ar) {
    // The hook is installed only on the states of a host, whose extra space
    // names their entry (or, in a coroutine, the main state's). An
    // instruction event comes with every instruction: with nothing
    // announced it costs a few loads more than Lua's own dispatch, and no
    // frame of its own.
    const StateEntry* entry = StateEntry::slot(state);
    if (ar->event == LUA_HOOKCOUNT && entry != nullptr && entry->state == state && entry->help != nullptr &&
        entry->help->attention_.load(std::memory_order_relaxed) == 0)
        return;
    anyEvent(state, ar);
}

void RobotCompilerHelp::anyEvent(lua_State* state, lua_Debug* ar) {
    const StateEntry* entry = StateEntry::slot(state);
    if (entry != nullptr && entry->state == state && entry->help != nullptr && entry->media) {
        entry->help->hookEvent(state, ar, entry->media.get(), entry->mainThread);
        return;
    }
    coroutineEvent(state, ar);
}

void RobotCompilerHelp::coroutineEvent(lua_State* state, lua_Debug* ar) {
    // A coroutine counts as the state that resumed it on this thread. The
    // lines it writes are not the resumer's, nor the other way round: a
    // coroutine's return, and the resumer's first one after it ran, take
    // their line from Lua.
    RunningState* running = RunningState::current();
    RobotCompilerHelp* help = GlobalC::getHelp(state);
    rsi_media* media = GlobalC::getMedia(state);
    media->calls_at_line = media->calls_and_returns - 2;
    help->hookEvent(state, ar, media, running ? running->isMain : help->isMainState(state));
    media->calls_at_line = media->calls_and_returns - 2;
}

void RobotCompilerHelp::hookEvent(lua_State* state, lua_Debug* ar, rsi_media* media, bool isMain) {
    switch (ar->event) {
        case LUA_HOOKCOUNT: instructionEvent(state, ar, media, isMain); return;
        case LUA_HOOKCALL:
        case LUA_HOOKTAILCALL:
            // The host's own event: the owner sees only what the function does.
            ++media->calls_and_returns;
            if (attention_.load(std::memory_order_relaxed) == 0) return;
            if (stop_flag.load(std::memory_order_acquire)) throw ScriptStop();
            handOverIfAsked();
            return;
        case LUA_HOOKRET:
            returnLine(state, ar, media);
            ++media->calls_and_returns;
            // The function returned to may be on any line of its own.
            media->calls_at_line = media->calls_and_returns - 2;
            lineOrReturnEvent(state, ar, media, isMain);
            return;
        default:
            media->calls_at_line = media->calls_and_returns;
            lineOrReturnEvent(state, ar, media, isMain);
            return;
    }
}

void RobotCompilerHelp::instructionEvent(lua_State* state, lua_Debug* ar, rsi_media* media, bool isMain) {
    const std::uint32_t attention = attention_.load(std::memory_order_acquire);
    if (attention == 0) return;
    if (stop_flag.load(std::memory_order_acquire)) throw ScriptStop();
    // Without the owner's attention the owner's hook waits for the next line.
    if ((attention & kAttentionOwner) == 0 || quiet_check_ == nullptr || quietEvent(state, ar, media)) {
        handOverIfAsked();
        return;
    }
    // An owner with something to do (a pause, a stop) gets the event with
    // its line, as a line event would have it.
    lua_getinfo(state, "l", ar);
    if (ar->currentline < 0) ar->currentline = media->line.load(std::memory_order_relaxed);
    media->line.store(ar->currentline, std::memory_order_relaxed);
    media->main_state = isMain ? 1 : 0;
    ownerStep(state, ar, media);
}

void RobotCompilerHelp::returnLine(lua_State* state, lua_Debug* ar, const rsi_media* media) {
    // Every Lua function has a line event at its first instruction, and
    // every call and return of the state is counted. With nothing counted
    // since its last line event, the function returning is the one that
    // event came from, still on the line it wrote. With one call only, it
    // is a native function that this function called.
    const unsigned since = media->calls_and_returns - media->calls_at_line;
    if (since <= 1) {
        ar->currentline = media->line.load(std::memory_order_relaxed);
        return;
    }
    lua_getinfo(state, "l", ar);
    if (ar->currentline >= 0) return;
    // A native function has no line of its own: its return happens on the
    // line of the Lua function that called it (else on the line written last).
    lua_Debug caller;
    if (lua_getstack(state, 1, &caller) != 0 && lua_getinfo(state, "l", &caller) != 0 && caller.currentline >= 0) {
        ar->currentline = caller.currentline;
        return;
    }
    ar->currentline = media->line.load(std::memory_order_relaxed);
}

void RobotCompilerHelp::lineOrReturnEvent(lua_State* state, lua_Debug* ar, rsi_media* media, bool isMain) {
    media->line.store(ar->currentline, std::memory_order_relaxed);
    media->main_state = isMain ? 1 : 0;
    if (stop_flag.load(std::memory_order_acquire)) throw ScriptStop();
    if (quietEvent(state, ar, media)) {
        // Nothing for the owner: the pending slot is emptied as after a
        // full step, and only the turn of a waiting state is left.
        if (media->task) media->task.reset();
        if (attention_.load(std::memory_order_relaxed) != 0) handOverIfAsked();
        return;
    }
    ownerStep(state, ar, media);
}

bool RobotCompilerHelp::quietEvent(lua_State* state, lua_Debug* ar, const rsi_media* media) const {
    // A critical section asked for is entered at the next full step.
    return quiet_check_ != nullptr && !(media->in_critical && !media->holds_critical) &&
           quiet_check_(quiet_owner_, state, ar, media);
}

void RobotCompilerHelp::ownerStep(lua_State* state, lua_Debug* ar, rsi_media* media) {
    interp_.unlock();
    try {
        if (line_hook_) line_hook_(state, ar, media);
    } catch (...) {
        // The state unwinds holding the interpreter mutex, as it ran.
        retakeAfterOwnerHook(media);
        throw;
    }
    retakeAfterOwnerHook(media);
    if (media->task) media->task.reset();
}

void RobotCompilerHelp::retakeAfterOwnerHook(rsi_media* media) {
    if (media->in_critical && !media->holds_critical) {
        critical_mu_.lock();
        media->holds_critical = true;
    }
    interp_.lock();
}

int RobotCompilerHelp::run(const char* file) { return runChunk(true, file ? file : ""); }

int RobotCompilerHelp::runString(const std::string& text) { return runChunk(false, text); }

int RobotCompilerHelp::runChunk(bool fromFile, const std::string& source) {
    use_file_ = fromFile;
    if (ran_) {
        // A second run: the first one's end unregistered the main state and
        // left the stop flag set, so this one ends at its first hook event.
        GlobalC::setHelp(main_, this);
        GlobalC::setMedia(main_, new rsi_media(owner_));
    }
    rsi_media* media = GlobalC::getMedia(main_);
    if (fromFile) {
        media->checkProgramArround(source, false);
        program_file_ = source;
        ScriptSandbox::setProgramFolder(main_, folderOf(source));
    }
    ran_ = true;
    interp_.lock();
    RunningState record{main_, this, media, true, nullptr};
    int result = 0;
    {
        RunningState::Scope scope(record);
        int status;
        if (fromFile) {
            status = loadFile(main_, source.c_str());
        } else {
            status = luaL_loadbufferx(main_, source.data(), source.size(), source.c_str(), "t");
        }
        if (status == LUA_OK) status = lua_pcall(main_, 0, LUA_MULTRET, 0);
        if (status == LUA_OK) {
            result = 0;
        } else if (status > 0 && !endedNatively()) {
            const std::string text = file_names_.whole(topText(main_));
            err_.setErrMsg(0, text.c_str(), -1, "");
            result = 1;
        } else {
            // A native exception (a stop, a script function's error outside
            // test mode) ended the chunk: the record is as its raiser left it.
            result = -1;
        }
        lua_settop(main_, 0);
        exit_critical(main_);
        if (clear_fun_) {
            try {
                clear_fun_(main_);
            } catch (...) {
            }
        }
    }
    endRun();
    return result;
}

int RobotCompilerHelp::loadFile(lua_State* state, const char* path) {
    const int status = luaL_loadfilex(state, path, "t");
    try {
        GlobalC::getHelp(state)->file_names_.note(path);
    } catch (const UnknownState&) {
    }
    return status;
}

bool RobotCompilerHelp::endedNatively() const {
    // lua_resume takes a native exception for a Lua error, with whatever the
    // coroutine's stack top held for its message; every native exception of
    // a host comes with its stop asked for.
    return iscrash();
}

void RobotCompilerHelp::endRun() {
    requestStop();
    interp_.unlock();
    try {
        GlobalC::clearState(main_);
    } catch (const UnknownState&) {
    }
}

int RobotCompilerHelp::close(int seconds) {
    requestStop();
    int polls = 0;
    for (;;) {
        if (isStoped()) {
            std::lock_guard<std::mutex> lock(view_mu_);
            if (main_) {
                GlobalC::release(main_);
                lua_close(main_);
            }
            main_ = nullptr;
            view_reader_ = nullptr;
            closed_ = true;
            return 0;
        }
        RTT::os::Clock::sleepFor(kClosePoll);
        if (++polls > 10 * seconds) return -1;
    }
}

bool RobotCompilerHelp::isStoped() const { return !GlobalC::hasStateOf(this); }

void RobotCompilerHelp::getErrMsgInfo(int* number, char* text, int& line) { err_.getErrMsgInfo(number, text, line); }

int RobotCompilerHelp::getCurrentLine() const { return main_ != nullptr ? GlobalC::lineWhileRegistered(main_) : -1; }

int enter_critical(lua_State* state) {
    GlobalC::getMedia(state)->in_critical = true;
    return 0;
}

int exit_critical(lua_State* state) {
    rsi_media* media = GlobalC::getMedia(state);
    if (media->holds_critical) {
        GlobalC::getHelp(state)->criticalMutex().unlock();
        media->holds_critical = false;
    }
    media->in_critical = false;
    return 0;
}

}  // namespace compiler
}  // namespace rc
