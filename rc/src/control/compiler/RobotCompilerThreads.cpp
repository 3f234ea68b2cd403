// Script threads of a host (threadCreate, threadWait, threadIsExist and the
// thread body): the part of RobotCompilerHelp that runs on other threads.
#include <lua.hpp>

#include <pthread.h>
#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "control/compiler/GlobalC.h"
#include "control/compiler/RobotCompilerHelp.h"
#include "control/compiler/RunningState.h"
#include "control/compiler/ScriptErrors.h"
#include "control/compiler/rsi_media.h"
#include "rtt/Clock.h"

namespace rc {
namespace compiler {

namespace {
// How long threadWait sleeps between looks, so it notices the end of a thread, or a stop, up to
// about 10 ms late.
constexpr RTT::os::Nanos kThreadPoll = 10 * RTT::os::kNanosPerMilli;
// Past the longest cycle a long holds, in nanoseconds (2^63).
constexpr lua_Number kCyclePeriodEnd = 0x1p63;

// Never returns: the checks below rely on it and go on as if the argument were good.
[[noreturn]] void raiseUntranslated(lua_State* state, const char* text) {
    ErrMsg::setErrMsgAndThrow(state, 0, text, GlobalC::getLine(state));
}

// The thread's address as signed decimal text: a state at 0x1000 gives "4096", which
// handleArgument reads back in base 10.
std::string handleOf(const lua_State* thread) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(reinterpret_cast<std::intptr_t>(thread)));
    return buf;
}

// The address a handle names; the one argument of threadWait/threadIsExist.
const void* handleArgument(lua_State* state) {
    // Tests the type itself, so a plain number is refused although Lua could convert it. Both
    // callers deal with nil before coming here.
    if (lua_type(state, 1) != LUA_TSTRING) raiseUntranslated(state, "threadWait need thread num");
    return reinterpret_cast<const void*>(static_cast<std::intptr_t>(std::strtol(lua_tostring(state, 1), nullptr, 10)));
}

// Reads an error value without running any metamethod; a value that is neither string nor number,
// such as a table, gives an empty text.
std::string threadTopText(lua_State* state) {
    std::size_t len = 0;
    const int t = lua_type(state, -1);
    const char* s = (t == LUA_TSTRING || t == LUA_TNUMBER) ? lua_tolstring(state, -1, &len) : nullptr;
    return s ? std::string(s, len) : std::string();
}
}  // namespace

// Takes ([name,] function, arguments...) and returns the handle text, or nil when a running thread
// already has that name.
int RobotCompilerHelp::threadCreate(lua_State* state) {
    std::fputs("createThread\n", stdout);
    std::fflush(stdout);
    RobotCompilerHelp* help = GlobalC::getHelp(state);
    const int count = lua_gettop(state);
    int first = 1;
    std::string name;
    if (lua_type(state, 1) == LUA_TSTRING) {
        if (lua_type(state, 2) != LUA_TFUNCTION) raiseUntranslated(state, "threadCreate need function");
        name = lua_tostring(state, 1);
        first = 2;
        if (help->named_threads_.count(name) != 0) {
            lua_pushnil(state);
            return 1;
        }
    } else if (lua_type(state, 1) != LUA_TFUNCTION) {
        raiseUntranslated(state, "threadCreate need function");
    }
    // Checked before the name and the count are taken, so a refusal leaves nothing to undo.
    if (help->thread_count_ + 1 > kMaxThreads) raiseUntranslated(state, "thread count must < 20");

    // Taken here, not in the new thread, so the next threadCreate sees them even if the body has
    // not begun. An empty name counts as none and is not reserved.
    if (!name.empty()) help->named_threads_.insert(name);
    ++help->thread_count_;
    lua_State* thread = lua_newthread(state);
    // Anchored for the life of the Lua state: a handle never comes to name
    // a later thread at the same address.
    luaL_ref(state, LUA_REGISTRYINDEX);
    auto* media = new rsi_media(nullptr);
    media->thread_name = name;
    media->checkProgramArround(help->program_file_, false);
    GlobalC::setHelp(thread, help);
    GlobalC::setMedia(thread, media);
    lineBreak(thread);
    // Moves the function and its arguments: for ("a", f, 1, 2), count is 4 and first is 2, so f, 1
    // and 2 move.
    lua_xmove(state, thread, count - first + 1);
    try {
        // Nobody joins the thread; its end shows only when its state leaves the registry.
        std::thread(&RobotCompilerHelp::threadFun, static_cast<void*>(thread)).detach();
    } catch (const std::system_error&) {
        --help->thread_count_;
        if (!name.empty()) help->named_threads_.erase(name);
        GlobalC::clearState(thread);
        raiseUntranslated(state, "create thread failed!");
    }
    const std::string handle = handleOf(thread);
    lua_pushlstring(state, handle.data(), handle.size());
    return 1;
}

// Runs the moved function under interp_, which the threads of a host take turns to hold. An error
// here stops the whole host, not just this thread.
void* RobotCompilerHelp::threadFun(void* arg) {
    auto* thread = static_cast<lua_State*>(arg);
    RobotCompilerHelp* help = GlobalC::getHelp(thread);
    rsi_media* media = GlobalC::getMedia(thread);
    help->interp_.lock();
    {
        RunningState record{thread, help, media, false, nullptr};
        RunningState::Scope scope(record);
        // All but the function itself are arguments: f, 1, 2 on the stack make two. Results are
        // dropped.
        const int status = lua_pcall(thread, lua_gettop(thread) - 1, 0, 0);
        if (status < 0 || (status > 0 && help->endedNatively())) {
            // A native exception: a stop, a script function's error.
            help->requestStop();
        } else if (status > 0) {
            // Copied before the stack is cleared below.
            const std::string text = help->file_names_.whole(threadTopText(thread));
            help->err_.setErrMsg(0, text.c_str(), -1, "");
            help->requestStop();
        }
        // The anchored state outlives this thread, so values left on its stack would never be
        // collected.
        lua_settop(thread, 0);
        exit_critical(thread);
    }
    if (!media->thread_name.empty()) help->named_threads_.erase(media->thread_name);
    --help->thread_count_;
    help->interp_.unlock();
    // Comes last, so a threadWait that sees the state gone finds the name and the count already
    // released.
    GlobalC::clearState(thread);
    return nullptr;
}

// Nil, as threadCreate returns for a name in use, returns at once.
int RobotCompilerHelp::threadWait(lua_State* state) {
    if (lua_isnil(state, 1)) return 0;
    const void* target = handleArgument(state);
    RobotCompilerHelp* help = GlobalC::getHelp(state);
    // The awaited thread needs interp_ to run and to finish; keeping it here would block both for
    // good.
    help->interp_.unlock();
    while (GlobalC::isRegistered(target)) {
        if (help->iscrash()) {
            // The exception unwinds into code that expects interp_ held, as threadFun does when it
            // unlocks after its protected call.
            help->interp_.lock();
            throw ScriptStop();
        }
        RTT::os::Clock::sleepFor(kThreadPoll);
    }
    help->interp_.lock();
    return 0;
}

int RobotCompilerHelp::threadIsExist(lua_State* state) {
    if (lua_isnil(state, 1)) {
        lua_pushboolean(state, 0);
        return 1;
    }
    const void* target = handleArgument(state);
    RobotCompilerHelp* help = GlobalC::getHelp(state);
    help->interp_.unlock();
    const bool exists = GlobalC::isRegistered(target);
    help->interp_.lock();
    // Thrown only after interp_ is taken back, as in threadWait.
    if (help->iscrash()) throw ScriptStop();
    lua_pushboolean(state, exists ? 1 : 0);
    return 1;
}

int core(lua_State* state) {
    lua_State* coroutine = lua_newthread(state);
    // A copy, because lua_xmove pops what it moves; the new coroutine is then on top as the
    // result.
    lua_pushvalue(state, 1);
    lua_xmove(state, coroutine, 1);
    return 1;
}

int start_rt_cycle_time(lua_State* state) {
    const lua_Number period = luaL_checknumber(state, 1);
    // Refused before anything changes: a period that no long holds (its
    // conversion would be undefined). period_wait looks at the stop while it
    // waits, so a long period holds no stop.
    luaL_argcheck(state, period >= 0 && period < kCyclePeriodEnd, 1, "period must be from 0 to 2^63 - 1 ns");
    rsi_media* media = GlobalC::getMedia(state);
    media->next_cycle = RTT::os::toTimespec(RTT::os::Clock::now());
    // The fraction is cut off: 1500.7 is stored as 1500.
    media->cycle_period = static_cast<long>(period);
    media->rt_priority = 50;
    media->rt_thread = true;
    // The result of the call below is dropped: where the system refuses SCHED_FIFO, the script
    // carries on under its former scheduling.
    sched_param param{};
    param.sched_priority = media->rt_priority;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    return 0;
}

}  // namespace compiler
}  // namespace rc
