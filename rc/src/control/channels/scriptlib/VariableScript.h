#pragma once
// The script functions on the global variables: the project's (a name
// without a point) and the plug-in variables ("domain.name"; a missing
// domain is created by the look-up), resolved by getVariablePtr.
//
//   get_value(name)          the variable's value by its type code: a
//                            boolean, a number, a string, or a new table of
//                            numbers, of tables of numbers, of booleans or of
//                            strings; nil for a code without script form.
//                            "undefined variable" (translated, number 0).
//   set_value(name, value)   the current value, of the Lua type the code asks
//                            for (the interpreter's argument error otherwise;
//                            list elements from 1 to #value); "undefined
//                            variable" (untranslated, number 0); "Parameter
//                            mismatch" (2) for a code without script form.
//                            Not saved here: the project save writes it.
//                            Does nothing while the program runs forward to
//                            its start line.
//
// Threading: the calling state's thread, interpreter mutex held; the
// variable is read and written under its document's lock, so a value read
// belongs to one update.
#include <cstddef>
#include <string>

#include <lua.hpp>

namespace rc::control {

int get_value(lua_State* state);
int set_value(lua_State* state);

// Appends `value` to the number list of the variable `name` (timer_end's
// store); false when no such variable exists or its list holds `most`.
bool appendToVariable(const std::string& name, double value, std::size_t most);

// Adds this file's functions to the system function registry.
void registerVariableScript();

}  // namespace rc::control
