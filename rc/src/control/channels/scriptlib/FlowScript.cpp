#include "control/channels/scriptlib/FlowScript.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/compiler/rsi_media.h"
#include "control/channels/scriptlib/ScriptArgs.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/channels/scriptlib/TimingScript.h"
#include "control/channels/scriptlib/VariableScript.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

using compiler::CallContract;

constexpr long kNanosPerSecond = 1000000000L;
constexpr std::chrono::milliseconds kIdleStep{10};

// The process-wide stopwatch start, ns on the process clock (0 until the
// first timer_start: timer_end then measures from the clock's origin).
std::atomic<RTT::os::Nanos> g_timerStart{0};

std::mutex g_sinkMutex;
NumberListAppender g_timerSink;

// The latest a deadline can be on the process clock: a cycle of centuries
// waits until then.
RTT::os::Nanos nanosOf(timespec t) {
    constexpr RTT::os::Nanos kLast = std::numeric_limits<RTT::os::Nanos>::max();
    if (t.tv_sec >= kLast / kNanosPerSecond - 1) return kLast;
    return static_cast<RTT::os::Nanos>(t.tv_sec) * kNanosPerSecond + t.tv_nsec;
}

void tooFewWithoutArgument(lua_State* state) {
    requireArgs(state, 1, 1);
}

// What an element of a copied table is: a number (or a string that
// converts to one), another text, or neither (skipped).
enum class CopiedKind { kNumber, kText, kSkipped };

CopiedKind copiedKind(lua_State* state, int index) {
    if (lua_isnumber(state, index) != 0) return CopiedKind::kNumber;
    return lua_type(state, index) == LUA_TSTRING ? CopiedKind::kText : CopiedKind::kSkipped;
}

// A table one level deep: its numbers as floats, or, when the last element
// kept was a text, its texts. The copy is built in the script's own memory
// (its budget bounds it), and both walks ask the stop check, since the
// table's length is the script's to state.
void pushTableCopy(lua_State* state) {
    const lua_Integer n = luaL_len(state, 1);
    lua_newtable(state);
    const int copy = lua_gettop(state);
    StopCheckedWalk walk(state);
    CopiedKind kept = CopiedKind::kNumber;
    for (lua_Integer i = n; i >= 1; --i) {
        lua_rawgeti(state, 1, i);
        const CopiedKind kind = copiedKind(state, -1);
        lua_pop(state, 1);
        if (kind != CopiedKind::kSkipped) {
            kept = kind;
            break;
        }
        walk.step();
    }
    lua_Integer next = 1;
    for (lua_Integer i = 1; i <= n; ++i) {
        lua_rawgeti(state, 1, i);
        if (copiedKind(state, -1) == kept) {
            if (kept == CopiedKind::kNumber) lua_pushnumber(state, lua_tonumber(state, -1));
            else lua_pushvalue(state, -1);
            lua_rawseti(state, copy, next++);
        }
        lua_pop(state, 1);
        walk.step();
    }
}

}  // namespace

timespec nextCycleDeadline(timespec deadline, long periodNanos) {
    // Whole seconds first: a long period neither overflows the nanoseconds
    // nor is carried over one second at a time.
    deadline.tv_sec += periodNanos / kNanosPerSecond;
    deadline.tv_nsec += periodNanos % kNanosPerSecond;
    while (deadline.tv_nsec > kNanosPerSecond - 1) {
        deadline.tv_nsec -= kNanosPerSecond;
        deadline.tv_sec += 1;
    }
    return deadline;
}

double elapsedSeconds(timespec start, timespec now) {
    const double seconds = static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9 +
                           static_cast<double>(now.tv_sec - start.tv_sec);
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return std::strtod(text, nullptr);
}

void setTimerVariableSink(NumberListAppender sink) {
    std::lock_guard<std::mutex> lk(g_sinkMutex);
    g_timerSink = std::move(sink);
}

int period_wait(lua_State* state) {
    compiler::rsi_media* media = compiler::GlobalC::getMedia(state);
    media->next_cycle = nextCycleDeadline(media->next_cycle, media->cycle_period);
    waitReleasedUntil(state, nanosOf(media->next_cycle));
    return 0;
}

int do_while(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    for (;;) {
        {
            InterpreterRelease release(state);
            RTT::os::Clock::sleepFor(kIdleStep);
        }
        transfer_ownership(state);
    }
}

int timer_start(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    g_timerStart.store(RTT::os::Clock::now());
    return 0;
}

int timer_end(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    // Argument 1 names the global number list the time is appended to.
    readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 1, 1);
        const std::string name = args.checkString(1);
        const double seconds =
            elapsedSeconds(RTT::os::toTimespec(g_timerStart.load()), RTT::os::toTimespec(RTT::os::Clock::now()));
        if (name.compare(0, 2, "g_") != 0) refuseCall(1, script_text::kParameterMismatch);
        NumberListAppender sink;
        {
            std::lock_guard<std::mutex> lk(g_sinkMutex);
            sink = g_timerSink;
        }
        // The list grows by a value a call, outside the script's memory: no
        // longer than the script's own budget holds of them.
        const std::size_t most = args.copyLimit() / sizeof(double);
        if (!(sink ? sink(name, seconds) : appendToVariable(name, seconds, most)))
            refuseCall(1, script_text::kParameterMismatch);
    });
    return 0;
}

int clone(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    tooFewWithoutArgument(state);
    switch (lua_type(state, 1)) {
        case LUA_TTABLE:
            pushTableCopy(state);
            return 1;
        case LUA_TNUMBER:
            if (lua_isinteger(state, 1) != 0)
                lua_pushinteger(state, lua_tointeger(state, 1));
            else
                lua_pushnumber(state, lua_tonumber(state, 1));
            return 1;
        case LUA_TSTRING: {
            int isNumber = 0;
            const lua_Number v = lua_tonumberx(state, 1, &isNumber);
            if (isNumber != 0)
                lua_pushnumber(state, v);
            else
                lua_pushvalue(state, 1);
            return 1;
        }
        case LUA_TBOOLEAN:
            lua_pushboolean(state, lua_toboolean(state, 1));
            return 1;
        default:
            // Functions, user data and nil are not copied.
            readOrRefuse(state, [](ScriptArgs&) { refuseCall(1, script_text::kParameterMismatch); });
            return 0;
    }
}

std::string shownTextArgument(lua_State* state, int pos) {
    luaL_checktype(state, pos, LUA_TSTRING);
    std::size_t length = 0;
    const char* text = lua_tolstring(state, pos, &length);
    if (length > kShownTextBytes) {
        luaL_argerror(state, pos,
                      lua_pushfstring(state, "at most %I bytes expected, got %I",
                                      static_cast<lua_Integer>(kShownTextBytes), static_cast<lua_Integer>(length)));
    }
    return std::string(text, length);
}

int set_line_code(lua_State* state) {
    const std::string code = shownTextArgument(state, 1);
    compiler::rsi_media* media = compiler::GlobalC::getMedia(state);
    media->line_code_changed = true;
    media->prev_line_code = media->line_code;
    media->line_code = code;
    if (media->main_state != 0 && media->start_line_code == media->line_code) media->start_line_code.clear();
    ProgramRunState::lua_line_step.store(false);
    media->line_code_line = media->line.load();
    return 0;
}

int set_thread_line_code(lua_State* state) {
    compiler::rsi_media* media = compiler::GlobalC::getMedia(state);
    media->thread_line_code = shownTextArgument(state, 1);
    media->thread_line_code_changed = true;
    return 0;
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerFlowScript() {
    // Flow control and line codes.
    SysFunRegistry::add({
        {"set_line_code", set_line_code},
        {"set_thread_line_code", set_thread_line_code},
        {"do_while", do_while},
        {"clone", clone},
        {"timer_start", timer_start},
        {"timer_end", timer_end},
        {"period_wait", period_wait},
    });
}

}  // namespace rc::control
