#pragma once
// log(text [, value]): a user line "[custom]<text>" on the process log (and
// so in the user interface's log list), with " : " and the value appended
// when one is given: a number (or numeric string) as "%f", another string as
// it is, a boolean as true/false, a table as "{e1,e2,...}" of its elements
// 1..# (UNKNOWN for an element that is no number, string or boolean), any
// other value as nothing. A line longer than kLogLineBytes is cut to that
// length, its last three bytes "...": what a program hands to log (a text,
// a table of any stated length) never grows the controller's own memory
// beyond that, and the walk over a table ends there. The lines of log,
// message mode 1 and error go through one budget for every program and
// script (programLogLines, base/PeerLogBudget): a program that logs without
// end cannot push the controller's own lines out of the log. A message that
// pauses or stops the program is not held by it: each waits 500 ms.
//
// Threading: the calling state's thread; the logger is asynchronous.
#include <cstddef>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "control/base/PeerLogBudget.h"

namespace rc::control {

// The longest line log writes: room for a table of a few thousand numbers.
constexpr std::size_t kLogLineBytes = 16 * 1024;

// The one budget of the programs' and scripts' log lines.
PeerLogBudget& programLogLines();

int robot_log(lua_State* state);

// The line log writes, without the "[custom]" prefix.
std::string logLine(lua_State* state);

// A program's text as the other script functions log it (message, error,
// throw_error): cut as log's line is. The logger's queue copies each line
// it holds, so a text of a program's own size would take that much of the
// controller's memory for every line queued.
std::string logText(std::string_view text);

// Adds this file's functions to the system function registry.
void registerLogScript();

}  // namespace rc::control
