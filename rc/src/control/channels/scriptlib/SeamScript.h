#pragma once
// The seam-tracking script functions of robot programs: switching laser and
// arc tracking, their settings, feeding measurements into the shared
// tracking ring (GlobalValue::s_path_search_data, 2048 records of six values
// and a stamp in ms of the monotonic clock) and emptying it.
//
//   enable_laser_track(), enable_arc_track()   raise GlobalValue::s_path_track
//       at once and leave the enable task (non-blocking) in the pending slot;
//   disable_laser_track(), disable_arc_track()  leave the disable task; the
//       program waits for its end (block type 2);
//   set_laser_track_params(motion_plane, data_freq, laser_lead_length,
//       active{2 booleans}, kp{2}, kd{2}, max_displacement{2} (m),
//       max_displacement_vel{2} (m/s), input_filter_coe{2}
//       [, path_length_correction [, no_track_type]]): the laser settings
//       task, block type 2; fewer than 9 arguments "Too few parameters" 1, a
//       list argument (4-9) that is no table of exactly two "Parameter
//       mismatch" 4 (argument 4 no table at all: the interpreter's error);
//   set_arc_track_params(data_freq, active{2}, kp{2}, kd{2},
//       max_displacement{2}, max_displacement_vel{2}, ref_current, reserved
//       [, no_track_type]): the arc settings task, block type 2; fewer than 8
//       "Too few parameters" 1, a list argument (2-6) that is no table of
//       exactly two "Parameter mismatch" 2; a number that is not finite
//       "Parameter mismatch" 1 (data_freq), 2 (the lists) or 7 (ref_current);
//   set_arc_system_params(queue_coeff_K >= 2, lag_time_ms >= 0,
//       track_start_time_ms >= 0, sensitivity_coeff{2}, current_diff_constant
//       > 0, current_diff_value >= 0 [, flag1 [, flag2 [, flag3 [, count]]]]):
//       writes GlobalValue::s_arc_system_params whole (times in s, count at
//       most 6), which the next arc settings task copies; fewer than 6
//       "Too few parameters" 1, a value out of its range (or not finite)
//       "Parameter mismatch" 1; nothing is written then;
//   write_laser_search_pos({x, y, z (m), rx, ry, rz (rad), ...}) and
//       write_arc_current_data(current): one record into the ring (the arc
//       current / 1000 in all six values, and the current into the two
//       arc-current fields of the capture record); a full ring drops the new
//       record without an error, its first drop since the ring last took a
//       record leaving a refusal record; a list shorter than the joint count (or
//       than six), or one of the six values not finite, "Parameter
//       mismatch" 1 (the shared operation's check); a current that is not
//       finite "Parameter mismatch" 1;
//   clean_laser_pos_list(), clear_arc_current_data(): empty the ring;
//   reset_laser_track(), reset_arc_track(): empty the ring and post the
//       seam tracker's list clear, which its next 4 ms step performs;
//   get_arc_track_lag_time() -> {mean lag, derived lag} (ms).
//
// Every one returns at once, reading nothing, while the main state runs
// forward to its start line.
//
// The argument rules are the read* and write* functions below, over the
// call's arguments (ScriptArgs raises the interpreter's type errors); a
// refusal is thrown as the call's ScriptFault (refuseCall) before anything
// is left, written or queued.
//
// Threading: the calling state's thread, with the interpreter mutex held.
// The ring is lock-free on both sides; the arc settings are written under
// their own lock, which the arc settings task takes for its copy.
#include <lua.hpp>

#include <memory>

#include "control/channels/scriptlib/ScriptArgs.h"

namespace rc::control {

struct ArcSystemParams;
class SetLaserTrackParametersTask;
class SetArcTrackParametersTask;

int enable_laser_track(lua_State* state);
int disable_laser_track(lua_State* state);
int reset_laser_track(lua_State* state);
int set_laser_track_params(lua_State* state);
int write_laser_search_pos(lua_State* state);
int clean_laser_pos_list(lua_State* state);
int enable_arc_track(lua_State* state);
int disable_arc_track(lua_State* state);
int set_arc_track_params(lua_State* state);
int write_arc_current_data(lua_State* state);
int clear_arc_current_data(lua_State* state);
int reset_arc_track(lua_State* state);
int set_arc_system_params(lua_State* state);
int get_arc_track_lag_time(lua_State* state);

// The settings tasks the calls build (block type 2).
std::shared_ptr<SetLaserTrackParametersTask> readSetLaserTrackParams(ScriptArgs& args);
std::shared_ptr<SetArcTrackParametersTask> readSetArcTrackParams(ScriptArgs& args);
// The arc system settings set_arc_system_params writes.
ArcSystemParams readSetArcSystemParams(ScriptArgs& args);
// The two measurement writes: the record into the ring once the call is
// read and checked; `jointCount` is the arm's.
void writeLaserSearchPos(ScriptArgs& args, int jointCount);
void writeArcCurrentData(ScriptArgs& args);

// Adds this file's functions to the system function registry.
void registerSeamScript();

}  // namespace rc::control
