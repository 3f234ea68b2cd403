#pragma once
// The planning option switches and the combined motion (weave) functions:
// each builds one parameter task, leaves it in the calling state's pending
// slot with block field 2 (the owner's line hook submits it when the
// function has returned and waits until it has run, so the moves written
// after the call see the new setting) and returns nothing.
//
// Every function begins with the start-line rule. None refuses script
// threads: the switches work from them too. The switches read no argument
// (any given are ignored).
//
//   set_posture_velo_factor(factor)        factor: a number, not range-tested
//                                          here (the task refuses it when run)
//   set_blend_ahead(percent [, ahead_num]) percent 0 to 100 (refused: 1);
//                                          ahead_num 1 to 3 after truncation,
//                                          read only from a call of exactly
//                                          two arguments (refused: 2)
//   combine_motion_config(type, plane, frequency, amplitude, elevation,
//       azimuth, uplift, dwell [, a9 [, a10 [, a11 [, a12]]]])
//       see OptionScript.cpp for the optional tables; a custom weave of more
//       than ten points or a point of more than three values is refused with
//       "Parameter mismatch" and the argument's position.
//
// Threading: the calling state's thread with the interpreter mutex held;
// nothing here waits.
#include <lua.hpp>

namespace rc::control {

int enable_speed_optimization(lua_State* state);
int disable_speed_optimization(lua_State* state);
int enable_acc_optimization(lua_State* state);
int disable_acc_optimization(lua_State* state);
int enable_vibration_control(lua_State* state);
int disable_vibration_control(lua_State* state);
int enable_qnear_conf(lua_State* state);
int disable_qnear_conf(lua_State* state);
int enable_singularity_control(lua_State* state);
int disable_singularity_control(lua_State* state);
int enable_blendtime_lookahead(lua_State* state);
int disable_blendtime_lookahead(lua_State* state);
int set_posture_velo_factor(lua_State* state);
int enable_posture_control(lua_State* state);
int disable_posture_control(lua_State* state);
int set_blend_ahead(lua_State* state);

int enable_combine_motion(lua_State* state);
int disable_combine_motion(lua_State* state);
int combine_motion_config(lua_State* state);

}  // namespace rc::control
