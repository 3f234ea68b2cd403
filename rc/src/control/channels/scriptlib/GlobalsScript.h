#pragma once
// Script functions about a program's globals and tables.
//
//   print_G()            every global that is a number or converts to one
//                        to standard output: "name: <key>: <number>".
//   set_debug(on)        the program debug mode, process-wide (the next
//                        program starts with it) and of the calling host
//                        (the variable view follows the program's globals
//                        while it is on). A boolean; else Lua's argument error.
//   merge_tables(a, b)   a new table a[1..#a] followed by b[1..#b] (raw
//                        reads); other entries are not copied.
//
// Threading: the calling state's thread, interpreter mutex held.
#include <lua.hpp>

namespace rc::control {

int print_G(lua_State* state);
int set_debug(lua_State* state);
int merge_tables(lua_State* state);

// Adds this file's functions to the system function registry.
void registerGlobalsScript();

}  // namespace rc::control
