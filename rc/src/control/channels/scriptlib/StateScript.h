#pragma once
// The robot-state getters of robot programs. None builds a task or waits:
// each copies what the last refresh left and pushes it.
//
// From the status snapshot (copied under its mutex, so that one table holds
// one refresh; metres, radians, seconds, newtons as the real-time side keeps
// them):
//   tables of 6 (x, y, z, rx, ry, rz): get_tcp_pose, get_tcp_speed,
//     get_tcp_acceleration (the active tool in the active work object),
//     get_tcp_force (fx, fy, fz, tx, ty, tz), get_flange_pose,
//     get_flange_speed, get_flange_acceleration, get_tcp_offset (the active
//     tool's offset from the flange), get_tcp_target_pose and
//     get_tcp_target_speed (not offered to programs);
//   joint tables (joint 1 first, as many as the robot has joints): the
//     actual and target position, speed, acceleration and torque;
//   get_robot_state() {robot, program, safety, operation mode},
//   get_program_state, get_safety_state, get_simulation_state,
//   get_collision_state, get_robot_protective_stop_state,
//   get_robot_in_reduce_mode_state (1 for safety state 12),
//   get_robot_safety_in(1|2), get_robot_safety_out(1|2) (the configurable
//     safety inputs and outputs: no argument "Too few parameters", another
//     index "Parameter mismatch", both number 1; a fraction is dropped),
//   get_global_speed, get_jog_speed (integers, truncated toward zero).
// From the arm cycle's own record (single values of the 4 ms tick):
//   get_operation_mode, get_robot_at_home_position_state,
//   read_encoder_count (signed), get_tool_button_status() {T, S} booleans.
// Elsewhere: get_robot_automode_protective_stop_state (the robot's safety
//   board, asked now; 0 while the bus has none), get_program_run_mode (1 in
//   step mode), get_move_line_code (the block id of the move the dispatcher
//   last found active; "" after a program start until its first move),
//   get_robot_blend_move_status (true while the arm cycle's set-point
//   blends), get_hardware_clock (ms of the monotonic clock),
//   get_home_path, get_current_project, language() (0 "en", 1 "zh",
//   2 "ja", 3 "th", no value for any other).
// enable_test_mode() makes every later script error of the calling host a
//   Lua error that pcall can catch. is_valid(v): a truth test of any value
//   (a number below 1e-7 in magnitude, a string of such a number, "", nil,
//   false, an empty table and no argument are false); in the main state
//   while the program runs forward to its start line it returns nothing.
//
// Threading: the calling state's thread, with the interpreter mutex held.
#include <lua.hpp>

namespace rc::control {

int get_tcp_pose(lua_State* state);
int get_tcp_speed(lua_State* state);
int get_tcp_acceleration(lua_State* state);
int get_tcp_force(lua_State* state);
int get_flange_pose(lua_State* state);
int get_flange_speed(lua_State* state);
int get_flange_acceleration(lua_State* state);
int get_tcp_offset(lua_State* state);
int get_tcp_target_pose(lua_State* state);
int get_tcp_target_speed(lua_State* state);

int get_actual_joints_position(lua_State* state);
int get_target_joints_position(lua_State* state);
int get_actual_joints_speed(lua_State* state);
int get_target_joints_speed(lua_State* state);
int get_actual_joints_acceleration(lua_State* state);
int get_target_joints_acceleration(lua_State* state);
int get_actual_joints_torque(lua_State* state);
int get_target_joints_torque(lua_State* state);

int get_robot_state(lua_State* state);
int get_operation_mode(lua_State* state);
int get_program_state(lua_State* state);
int get_safety_state(lua_State* state);
int get_collision_state(lua_State* state);
int get_robot_protective_stop_state(lua_State* state);
int get_robot_automode_protective_stop_state(lua_State* state);
int get_robot_in_reduce_mode_state(lua_State* state);
int get_robot_at_home_position_state(lua_State* state);
int get_robot_safety_in(lua_State* state);
int get_robot_safety_out(lua_State* state);
int get_simulation_state(lua_State* state);
int get_program_run_mode(lua_State* state);
int read_encoder_count(lua_State* state);
int get_global_speed(lua_State* state);
int get_jog_speed(lua_State* state);
int get_hardware_clock(lua_State* state);
int get_robot_blend_move_status(lua_State* state);
int get_tool_button_status(lua_State* state);
int get_move_line_code(lua_State* state);
int get_home_path(lua_State* state);
int get_current_project(lua_State* state);
int language(lua_State* state);
int enable_test_mode(lua_State* state);
int isValid(lua_State* state);

// Adds this file's functions to the system function registry.
void registerStateScript();

}  // namespace rc::control
