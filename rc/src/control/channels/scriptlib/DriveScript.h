#pragma once
// The drive service and motion control script functions: stop and pause
// everything that runs, record the arm's path, set the status stream's rate,
// switch joint brakes and current loops, set the global speed, the resume
// path length and the collision detection level. Each returns nothing.
//
// Every function begins with the start-line rule. stop and pause hand their
// task to the dispatcher themselves and do not wait for it (pause then
// gives up the interpreter mutex for 500 ms so the line hook can hold the
// program in its pause); collision_detect writes the level at once; the
// others leave their task in the pending slot for the line hook
// (start_record_track non-blocking, the rest blocking: stop_record_track
// returns once the recording has been told to stop).
//
// The argument rules are the read* functions below: each takes the call's
// arguments and returns the task the call builds, or throws the call's
// ScriptFault (ScriptArgs raises the interpreter's type errors). They submit
// nothing, so a refused call leaves nothing behind.
//
// Threading: the calling state's thread with the host's interpreter mutex
// held.
#include <memory>

#include <lua.hpp>

#include "control/channels/scriptlib/ScriptArgs.h"

namespace rc::control {

class Task;

int collision_detect(lua_State* state);
int start_record_track(lua_State* state);
int stop_record_track(lua_State* state);
int pause(lua_State* state);
int stop(lua_State* state);
int set_data_frequence(lua_State* state);
int single_brake_control(lua_State* state);
int robot_brake_control(lua_State* state);
int set_global_speed(lua_State* state);
int single_current_loop_control(lua_State* state);
int robot_current_loop_control(lua_State* state);
int set_rsm_path_len(lua_State* state);

// collision_detect(level): the level, 0 (off) to 5.
int readCollisionLevel(ScriptArgs& args);
// start_record_track(name, [mode], [tcp], [user], [interval])
std::shared_ptr<Task> readStartRecordTrack(ScriptArgs& args);
// set_data_frequence(freq): 1 to 100 Hz.
std::shared_ptr<Task> readSetDataFrequence(ScriptArgs& args);
// single_brake_control(joint 1..jointCount, mode 0..2)
std::shared_ptr<Task> readSingleBrakeControl(ScriptArgs& args, int jointCount);
// robot_brake_control(mode 0..2)
std::shared_ptr<Task> readRobotBrakeControl(ScriptArgs& args);
// set_global_speed(percent 0..100)
std::shared_ptr<Task> readSetGlobalSpeed(ScriptArgs& args);
// single_current_loop_control(joint 1..jointCount, mode 0..1)
std::shared_ptr<Task> readSingleCurrentLoopControl(ScriptArgs& args, int jointCount);
// robot_current_loop_control(mode 0..1)
std::shared_ptr<Task> readRobotCurrentLoopControl(ScriptArgs& args);
// set_rsm_path_len(length 0..100)
std::shared_ptr<Task> readSetRsmPathLen(ScriptArgs& args);

// Adds this file's functions to the system function registry.
void registerDriveScript();

}  // namespace rc::control
