#pragma once
// The conveyor tracking script functions. Two models:
//   - encoder conveyor tracking: conveyor_track leaves a "conv" task built
//     from its parameter table in the pending slot (block field 2: the
//     owner's hook waits until the task ends or tracks), conveyor_stop a
//     stop aimed at every conveyor task;
//   - queue conveyors (index 0 to 3, see CoordinateQControl):
//     q_conveyor_config, q_conveyor_track and q_conveyor_drop_obj leave the
//     configuration, tracking and drop task their arguments describe (block
//     2), q_conveyor_stop a stop aimed at every queue conveyor task; push,
//     check-pop, pop and clear act on a conveyor's object queue at once, by
//     posting to the controller (it takes the posts at the start of its next
//     4 ms step).
// None of them returns a value except q_conveyor_check_pop_obj and
// q_conveyor_push_conv_obj: true once the push is posted, false when it is
// not (no controller, an index outside 0 to 3, the controller's posts full),
// with the "Conveyor task error" record (4, 0, no reaction) saying why; the
// program goes on (the object is lost, and a program that ignores the
// result runs as it always has). A clear the controller's full posts
// refuse raises the same record with its reason, and the queue stays.
//
// Every function begins with the start-line rule. conveyor_track and
// conveyor_stop first wait until no move task is active, giving the host
// its hook point and the interpreter mutex between polls, so a stop of the
// program ends the wait.
//
// Refusals ("Parameter mismatch", "Too few parameters", "Can not find
// tcp(name)", "Can not find wobj(name)") carry number 1; a value of the
// wrong kind where a kind is required raises the interpreter's argument
// error of argument 1. A refused call leaves the pending slot as it was.
// conveyor_track and q_conveyor_config refuse a table whose type, encoder
// scale or distances have no meaning with the tracker's reason
// (CoordinateControl6::meaningless, CoordinateQControl::meaningless).
// A conveyor index outside 0 to 3 is refused ("Parameter mismatch") by the
// task-building functions before any task is built; the direct queue
// functions ignore it (or read false, or, for a push, return false).
//
// Threading: the calling state's thread with the interpreter mutex held
// (released only during the move wait). The queue functions never block.
#include <lua.hpp>

namespace rc::control {

int conveyor_track(lua_State* state);
int conveyor_stop(lua_State* state);
int q_conveyor_track(lua_State* state);
int q_conveyor_config(lua_State* state);
int q_conveyor_drop_obj(lua_State* state);
int q_conveyor_stop(lua_State* state);
int q_conveyor_check_pop_obj(lua_State* state);
int q_conveyor_pop_lua_obj(lua_State* state);
int q_conveyor_clear_conv_obj(lua_State* state);
int q_conveyor_push_conv_obj(lua_State* state);

// Adds this file's functions to the system function registry.
void registerConveyorScript();

}  // namespace rc::control
