#pragma once
// The external-axis move functions and the fixed move: each checks its
// call's arguments (EAxisMoveArgs), builds its task and leaves it in the
// calling state's pending task slot through the move frame (MotionScript.h),
// returning the task's id. The scheme and axis names are checked against
// the project's scheme and axis configuration as it stands at the call.
//
// move_jog_eaxis is the only one a script thread may call, and it never
// blocks; the others refuse script threads ("Move must in main").
//
// Threading: the calling state's thread with the host's interpreter mutex
// held; nothing here waits.
#include <lua.hpp>

namespace rc::control {

int move_eaxis(lua_State* state);
int movej2_eaxis(lua_State* state);
int movej_pose2_eaxis(lua_State* state);
int movel_eaxis(lua_State* state);
int movec_eaxis(lua_State* state);
int move_circle_eaxis(lua_State* state);
int move_jog_eaxis(lua_State* state);

int rob_move_fixed(lua_State* state);

// Adds this file's functions to the system function registry.
void registerEAxisMoveScript();
void registerFixedMoveScript();

}  // namespace rc::control
