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

void waitFor(lua_State* state, std::chrono::milliseconds duration) {
    waitReleasedUntil(state, RTT::os::Clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count());
}

}  // namespace

void waitReleasedUntil(lua_State* state, RTT::os::Nanos deadline) {
    const RTT::os::Nanos step = std::chrono::duration_cast<std::chrono::nanoseconds>(kSleepStep).count();
    for (;;) {
        const RTT::os::Nanos now = RTT::os::Clock::now();
        if (deadline <= now) return;
        bool reached;
        {
            InterpreterRelease release(state);
            // The last step sleeps to the deadline itself, so that a cycle's
            // wait keeps its rate.
            reached = RTT::os::Clock::sleepUntil(deadline - now <= step ? deadline : now + step);
        }
        compiler::RobotCompilerHelp::stopCheck(state);
        if (!reached) return;
    }
}

long long sleepMilliseconds(double ms) {
    if (!(ms > 0.0)) return 0;
    const double whole = std::trunc(ms);
    constexpr double kLongest = std::numeric_limits<std::int32_t>::max();
    return static_cast<long long>(whole < kLongest ? whole : kLongest);
}

int rob_sleep(lua_State* state) {
    if (compiler::CallContract::skipForStartLine(state)) return 0;
    waitFor(state, kSleepStep);
    return 0;
}

int rob_sleep_ms(lua_State* state) {
    if (compiler::CallContract::skipForStartLine(state)) return 0;
    const double ms = readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 1, 1);
        return script_args::number(args, kSleepTime);
    });
    waitFor(state, std::chrono::milliseconds(sleepMilliseconds(ms)));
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
