#pragma once
// The force-control script functions of robot programs. Four read or write
// shared data at once; the others build one force task and leave it in the
// pending slot for the owner's line hook, and return nothing (not even the
// task's id).
//
//   fc_get_ft()                 the end sensor's wrench {Fx, Fy, Fz, Mx, My, Mz}
//   fc_mode_is_active()         1 while force control is on, else 0
//   set_force_end_in(six)       the six end-force input registers (f32), the
//   set_force_base_in(six)      six base-force input registers; a sensor whose
//                               signal source is the registers reads them
//   fc_start()                  EnableForceControlTask, once motion has ended
//   fc_stop()                   SomeOneStopTask of every running force-control
//                               task (any source, 13/7), once motion has ended;
//                               the hook waits for it
//   fc_move()                   FcMoveTask (main state only); the hook waits
//   fc_config(direction, ref_ft, damp, max_vel, tool, wobj, type [, deadzone])
//                               SetForceControlParametersTask
//   fc_guard_act(direction, ref_ft, tool, wobj, type [, force_property])
//                               EnableFcGuardTask; the tool is read only
//                               when force_property is given, the work
//                               object only with a seventh argument
//   fc_guard_deact()            DisableFcGuardTask
//   fc_force_set_value(direction, ref_ft)
//                               FcSetForceValueTask
//   fc_force_set_zero()         FcSetForceValueTask, all six selected, zero
//   fc_wait_pos(middle, range, absolute, duration_ms, timeout_ms [, variable])
//   fc_wait_vel(...), fc_wait_ft(...)
//                               FcWaitConditionTask of position, velocity or
//                               force; the variable must exist ("name" in the
//                               project, "domain.name" a plug-in variable)
//                               and fit the task's field, else "Parameter
//                               mismatch" 6; the task does the waiting, its
//                               time-out ends it
//   fc_wait_logic(a, b, c)      FcWaitLogicTak, each truncated
//
// fc_config, fc_guard_act, fc_force_set_value and the three condition waits
// build their task through the shared force operations
// (task/force/ForceOperations.h) under the script functions' rules: tables
// of six have exactly six elements ("Parameter mismatch" naming the
// argument), every value is finite, and bounds are inclusive: fc_config's
// ref_ft and dead zone 1000, damp 10000, max_vel 5; fc_wait_vel's middle 5
// (x, y, z) and 6.28 (rx, ry, rz); fc_wait_ft's middle 1000. Fewer arguments than the required leading ones:
// "Too few parameters" (1): fc_config 3, fc_guard_act and the waits 5,
// fc_force_set_value 2, fc_wait_logic 3. An empty tool or work-object name
// means none; another must be in the work cell ("Can not find tcp(<name>)"
// 5, "Can not find wobj(<name>)" 6, untranslated; fc_guard_act's 3 and 4)
// and fit the task's 32-byte field.
//
// Waiting for motion to end: every 1 ms the hook may pause or stop the
// program (the interpreter mutex is given up while sleeping); a motion that
// has not ended after kFcMotionWaitLimit ends the call with
// "Wait for motion end timeout" (number 0), so that a stuck motion task
// never hangs the program.
//
// While the program runs forward to its start block every function does
// nothing and returns nothing.
//
// Threading: the calling state's thread, interpreter mutex held.
#include <lua.hpp>

#include "rtt/Clock.h"

namespace rc::control {

// The longest fc_start and fc_stop wait for motion to end, by default.
inline constexpr RTT::os::Nanos kFcMotionWaitLimit = 120 * RTT::os::kNanosPerSecond;

// The limit in force (process-wide; tests shorten it). Any thread.
RTT::os::Nanos fcMotionWaitLimit();
void setFcMotionWaitLimit(RTT::os::Nanos limit);

int fc_get_ft(lua_State* state);
int fc_mode_is_active(lua_State* state);
int set_force_end_in(lua_State* state);
int set_force_base_in(lua_State* state);
int fc_start(lua_State* state);
int fc_stop(lua_State* state);
int fc_move(lua_State* state);
int fc_config(lua_State* state);
int fc_guard_act(lua_State* state);
int fc_guard_deact(lua_State* state);
int fc_force_set_value(lua_State* state);
int fc_force_set_zero(lua_State* state);
int fc_wait_pos(lua_State* state);
int fc_wait_vel(lua_State* state);
int fc_wait_ft(lua_State* state);
int fc_wait_logic(lua_State* state);

// Adds this file's functions to the system function registry.
void registerForceModbusScript();

}  // namespace rc::control
