#pragma once
// The spline, joint-spline and spiral move functions: each checks its
// call's arguments (SplineArgs), builds its task and leaves it in the
// calling state's pending task slot through the move frame
// (MotionScript.h), returning the task's id. All three refuse script
// threads ("Move must in main").
//
// Threading: the calling state's thread with the host's interpreter mutex
// held; nothing here waits.
#include <lua.hpp>

namespace rc::control {

int rob_move_spline(lua_State* state);
int rob_move_sjoint(lua_State* state);
int rob_move_spiral(lua_State* state);

// Adds this file's functions to the system function registry.
void registerSplineScript();

}  // namespace rc::control
