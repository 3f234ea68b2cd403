#pragma once
// Programs calling other program files of their project, and the one text
// file programs write under the home's log folder.
//
//   script(name)              runs the Lua file program/<name> in the calling
//                             state (it shares the program's globals)
//   sub_program(name, code)   translates the block program program/<name> to
//                             Lua and runs that; `code` is the calling
//                             block's id, shown while the call runs
//   file_operate(name, op)    op 0 opens logs/<name> emptied, 1 for appending,
//                             any other value closes it
//   write_file(text)          writes the text, as it is, to the open file
//
// Names are confined: a program name stays inside the project's program
// folder (sub-folders allowed), a log name inside <home>/logs; an absolute
// name, a ".." component or a link leading out is refused like a missing
// file. An open's log name whose entries are no plain file names
// (PlainFileName: a control byte, an entry too long), or that names one of
// the controller's own logs there (OwnDocuments), is refused with the
// reason as the call's script error, and nothing is opened.
// A file already running further up the calling state's chain of
// program calls is refused ("Program loop call detected"), so a program
// cannot call itself without end. A call that fails keeps its entry on the
// chain (the error ends the run); only a normal return removes it.
//
// The log file is one stream for the process, closed at start and kept open
// across programs until file_operate closes it; a lock orders the hosts that
// use it. A failed open (already open, folder not writable, name refused)
// leaves it failed and silent: writes do nothing until a close and a good
// open.
//
// Threading: the calling state's thread with the interpreter mutex held;
// sub_program gives the mutex up for its 200 ms wait. Every function obeys
// the start-line rule and returns no value.
#include <lua.hpp>

#include <string>

namespace rc::control {

int script(lua_State* state);
int sub_program(lua_State* state);
int file_operate(lua_State* state);
int write_file(lua_State* state);

// <home>/project/<current project>/program
std::string programFolder();

// Adds this file's functions to the system function registry.
void registerProgramCallScript();

}  // namespace rc::control
