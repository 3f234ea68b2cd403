#include "control/channels/scriptlib/TimingScript.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "control/compiler/CallContract.h"
#include "control/compiler/RobotCompilerHelp.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/compiler/SysFunRegistry.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

constexpr std::chrono::milliseconds kSleepStep{100};
// Any number: below 1 ms the call returns at once, past 2^31 - 1 ms it
// sleeps that long.
constexpr ArgSchema kSleepTime{1, "time", ArgSchema::Kind::Number, "ms"};

// Sleeps with the interpreter free, a step at a time, and looks at the
// program's stop after each step (raising it as the line hook does): a stop
// ends a program asleep for an hour within one step, not after the hour or
// when its host is given up. Ends early, too, when the process stops its
// sleeps (the shutdown).
void waitReleased(lua_State* state, std::chrono::milliseconds duration) {
    const RTT::os::Nanos end =
        RTT::os::Clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
    const RTT::os::Nanos step = std::chrono::duration_cast<std::chrono::nanoseconds>(kSleepStep).count();
    for (;;) {
        const RTT::os::Nanos left = end - RTT::os::Clock::now();
        if (left <= 0) return;
        bool reached;
        {
            InterpreterRelease release(state);
            reached = RTT::os::Clock::sleepFor(std::min(left, step));
        }
        compiler::RobotCompilerHelp::stopCheck(state);
        if (!reached) return;
    }
}

}  // namespace

long long sleepMilliseconds(double ms) {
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
    const double ms = readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 1, 1);
        return script_args::number(args, kSleepTime);
    });
    waitReleased(state, std::chrono::milliseconds(sleepMilliseconds(ms)));
    return 0;
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerTimingScript() {
    // Timing.
    SysFunRegistry::add({
        {"sleep_100", rob_sleep},
        {"sleep_ms", rob_sleep_ms},
    });
}

}  // namespace rc::control
