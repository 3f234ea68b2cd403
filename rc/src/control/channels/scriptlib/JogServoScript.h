#pragma once
// The jog, speed and servo script functions: each checks its call's
// arguments (JogServoArgs), builds one task and leaves it in the calling
// state's pending task slot, from which the host owner's line hook submits
// it when the function has returned; each returns the task's id.
//
// All begin with the start-line rule. move_jog may be called from any
// script thread; the speed and servo functions refuse script threads ("Move
// must in main"). Jog and speed tasks never block; a servo task blocks (the
// hook waits for its end) unless the call says false.
//
// Threading: the calling state's thread with the host's interpreter mutex
// held; nothing here waits.
#include <lua.hpp>

namespace rc::control {

int rob_move_speedj(lua_State* state);
int rob_move_speedl(lua_State* state);
int rob_move_jog(lua_State* state);
int rob_servoj(lua_State* state);
int rob_servoj_pose(lua_State* state);
int rob_servo_tcp(lua_State* state);
int rob_servol(lua_State* state);

// Adds this file's functions to the system function registry.
void registerJogServoScript();

}  // namespace rc::control
