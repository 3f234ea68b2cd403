#pragma once
// The waits of robot programs: sleep_100() waits 100 ms, sleep_ms(ms) the
// given whole milliseconds. Both give up the host's interpreter mutex for
// the wait (script threads and the owner's hook run meanwhile) and wait on
// the process clock, so a controller on simulated time waits simulated
// time. A pause or stop request takes effect at the hook after the wait.
//
// Threading: the calling state's thread.
#include <lua.hpp>

#include "rtt/Clock.h"

namespace rc::control {

int rob_sleep(lua_State* state);
int rob_sleep_ms(lua_State* state);

// The milliseconds sleep_ms waits for its argument: truncated toward zero;
// a negative duration waits nothing, and one beyond 32 bits of milliseconds
// waits the longest that fits.
long long sleepMilliseconds(double ms);

// Waits until `deadline` (process clock, ns) with the interpreter free, a
// step of at most 100 ms at a time, and looks at the program's stop after
// each step (raising it as the line hook does), so that a stop ends any wait
// within a step; ends early, too, when the process stops its sleeps (the
// shutdown). The waits of sleep_100, sleep_ms and period_wait.
void waitReleasedUntil(lua_State* state, RTT::os::Nanos deadline);

// Adds this file's functions to the system function registry.
void registerTimingScript();

}  // namespace rc::control
