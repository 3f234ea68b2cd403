#pragma once
// The operator messages of robot programs, as lines of the process logger
// "global_logger" whose prefix tells the user interface what to show:
//
//   message(text)      "[pop]<text>", then pauses the program (PauseTask)
//   message(text, 1)   "[pop_none]<text>", nothing else
//   message(text, 2)   "[pop_stop]<text>", then stops it (StopTask)
//   wait_message()     "[pop_wait]", then pauses it
//   error(text)        <text> at error level; the program goes on
//   throw_error(text)  <text> at error level, then the untranslated text as
//                      the program's script error (number 0)
//
// A pause or stop is handed to the dispatcher with the host's source, not
// blocking, and followed by a 500 ms wait with the interpreter mutex given
// up, so that the request is in force before the program's next line: the
// owner's line hook then holds the paused program or ends the stopped one.
// The dispatcher's answer is not looked at.
//
// Threading: the calling state's thread; the logger is asynchronous.
#include <lua.hpp>

namespace rc::control {

int robot_message(lua_State* state);
int robot_message_wait(lua_State* state);
int error(lua_State* state);
int throw_error(lua_State* state);

// Adds this file's functions to the system function registry.
void registerMessageScript();

}  // namespace rc::control
