#pragma once
// Flow control of robot programs: the drift-free periodic wait of a fixed-rate
// script thread, the idle loop that keeps a block program alive, the process
// stopwatch, copying a value, and the line codes that tell which block of a
// block program runs.
//
//   period_wait()              next deadline += period, then waits until it
//                              (a late loop catches up without skipping);
//                              a stop ends the wait within 100 ms.
//   do_while()                 forever: 10 ms wait, then the global DoNothing
//                              through transfer_ownership; ends with a stop.
//   timer_start()              one process-wide start time.
//   timer_end(name)            appends the seconds since, to 3 decimals, to
//                              the number-list variable `name` ("g_" names);
//                              a list of as many doubles as the script's
//                              memory budget holds takes no more.
//   clone(value)               a copy (tables one level deep, as numbers or
//                              texts).
//   set_line_code(id)          the block now running in this context.
//   set_thread_line_code(id)   the block now running in a script thread.
//
// Every wait gives up the host's interpreter mutex for its length and waits
// on the process clock (simulated time in a simulated controller).
//
// Threading: the calling state's thread, interpreter mutex held. The timer
// start is one process-wide atomic value; the number-list sink is set once
// at start-up, before the first program runs.
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>

#include <lua.hpp>

namespace rc::control {

int period_wait(lua_State* state);
int do_while(lua_State* state);
int timer_start(lua_State* state);
int timer_end(lua_State* state);
int clone(lua_State* state);
int set_line_code(lua_State* state);
int set_thread_line_code(lua_State* state);

// The longest line code (a block id) or sub-program text a program hands
// over: the program-run record shows them to every status reader (the
// browser's update is written under the status snapshot's lock), so a text
// of megabytes would hold that lock, and the status of every channel, for
// as long as writing it takes. A longer one is the argument error "at most
// 4096 bytes expected, got <n>".
constexpr std::size_t kShownTextBytes = 4096;
// The string argument at `pos`, refused past kShownTextBytes.
std::string shownTextArgument(lua_State* state, int pos);

// The deadline after `deadline` one period of `periodNanos` later, the
// nanoseconds kept below one second.
timespec nextCycleDeadline(timespec deadline, long periodNanos);

// Seconds from start to now, rounded to 3 decimals as timer_end stores them.
double elapsedSeconds(timespec start, timespec now);

// Appends `value` to the number list of the project or plug-in variable
// `name` (a point separates a plug-in's domain from its variable); false
// when there is no such variable. Empty (the default): the variable
// documents themselves (appendToVariable); tests put their own store here.
using NumberListAppender = std::function<bool(const std::string& name, double value)>;
void setTimerVariableSink(NumberListAppender sink);

// Adds this file's functions to the system function registry.
void registerFlowScript();

}  // namespace rc::control
