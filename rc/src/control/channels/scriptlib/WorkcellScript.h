#pragma once
// The work-cell getters of robot programs: the current tool, payload and
// work object as the status snapshot publishes them, or a tool, work object
// or the base frame of the current project's work-cell by name. Values pass
// unchanged: metres, radians, kilograms.
//
//   get_tool_load([tool])   10 numbers: mass, centre of mass (3), inertia (6)
//   get_tool_data([tool])   16 numbers: x, y, z, rx, ry, rz, then the 10 above
//   get_wobj([wobj])        6 numbers: x, y, z, rx, ry, rz (a frame of that
//                           name counts as a work object)
//   get_base()              6 numbers of the frame "base"; arguments not read
//
// A name the work-cell does not hold: "Can not find tool (<name>)", "Can
// not find wobj(<name>)", "Can not find base" (untranslated, number 1).
//
// The setters (argument rules in CellArgs.h) leave their task in the
// pending slot for the owner's line hook and return nothing; while the
// program runs forward to its start line they do nothing at all:
//
//   set_tool_data, set_tool_data_workcell     the tool frame and its body
//   set_wobj, set_wobj_workcell               the user frame
//   set_wobj_offset                           the user frame's offset
//   set_load_data                             the payload
//
// The `_workcell` forms first write the tool or work object into the
// current work-cell document (not saved: the project save writes it) and
// count the change in Workcell::s_id_change, so clients notice it.
//
// Threading: the calling state's thread, interpreter mutex held; snapshot
// fields are copied under its mutex, so one table comes from one refresh.
#include <lua.hpp>

namespace rc::control {

int get_tool_load(lua_State* state);
int get_tool_data(lua_State* state);
int get_wobj(lua_State* state);
int get_base(lua_State* state);

int set_tool_data(lua_State* state);
int set_tool_data_workcell(lua_State* state);
int rob_set_wobj(lua_State* state);
int rob_set_wobj_workcell(lua_State* state);
int set_wobj_offset(lua_State* state);
int set_load_data(lua_State* state);

// Adds this file's functions to the system function registry.
void registerWorkcellScript();
void registerWorkcellLookupScript();

}  // namespace rc::control
