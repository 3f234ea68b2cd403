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
// Move correction (the force controller follows a commanded correction):
//   enable_move_correction()   starts the correction task, not blocking
//   disable_move_correction()  stops it (a stop aimed at 11/81, blocking)
//       both first wait, polling every 1 ms with the interpreter released,
//       until no move task is active, so the correction never switches
//       during a move
//   set_move_correction_param(direction, max_vel, tool, wobj, type [, anti])
//       six flags (1), six speeds within -5 to 5 (2), a tool name (3, read
//       from a call of more than three arguments) and a work-object name (4,
//       more than four; "" is none; not found: "Can not find tcp(name)" or
//       "Can not find wobj(name)" untranslated), the control type (5) and
//       six dead-zone factors within -1000 to 1000 (6); not blocking
//   set_move_correction_command(cmd)  six numbers (1); blocking
//
// Threading: the calling state's thread with the interpreter mutex held;
// only the move-correction switches wait, and they give the mutex up while
// they sleep.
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
int set_move_correction_pararm(lua_State* state);
int set_move_correction_command(lua_State* state);
int enable_move_correction(lua_State* state);
int disable_move_correction(lua_State* state);

// Adds this file's functions to the system function registry.
void registerOptionScript();

}  // namespace rc::control
