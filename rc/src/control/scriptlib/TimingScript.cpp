/*
 * Lets a script pause for one fixed step or for a count of milliseconds it passes, with the
 * interpreter mutex released for the whole wait so that the host's other states can run.
 */
#include "control/scriptlib/TimingScript.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "control/compiler/CallContract.h"
#include "control/scriptlib/ScriptCall.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

constexpr std::chrono::milliseconds kSleepStep{100};

void waitReleased(lua_State* state, std::chrono::milliseconds duration) {
    InterpreterRelease release(state);
    RTT::os::Clock::sleepFor(duration);
}

}  // namespace

long long sleepMilliseconds(double ms) {
    // The negated comparison also catches NaN, so NaN, zero and negative values give no wait. 12.9
    // gives 12, and anything from 2147483647 up gives 2147483647.
    if (!(ms > 0.0)) return 0;
    const double whole = std::trunc(ms);
    constexpr double kLongest = std::numeric_limits<std::int32_t>::max();
    return static_cast<long long>(whole < kLongest ? whole : kLongest);
}

int rob_sleep(lua_State* state) {
    if (compiler::CallContract::skipForStartLine(state)) return 0;
    waitReleased(state, kSleepStep);
    return 0;
}

int rob_sleep_ms(lua_State* state) {
    if (compiler::CallContract::skipForStartLine(state)) return 0;
    if (lua_gettop(state) < 1) raiseScriptFault(state, ScriptFault(1, script_text::kTooFewParameters));
    luaL_checktype(state, 1, LUA_TNUMBER);
    waitReleased(state, std::chrono::milliseconds(sleepMilliseconds(lua_tonumber(state, 1))));
    return 0;
}

}  // namespace rc::control
