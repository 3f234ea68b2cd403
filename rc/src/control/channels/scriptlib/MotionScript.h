#pragma once
// The motion script functions: each checks its call's arguments (MoveArgs),
// builds one move task and leaves it in the calling state's pending task
// slot, from which the host owner's line hook submits it when the function
// has returned (blocking calls: block field 2, the hook waits for the end or
// the blend window; non-blocking: 0). Each returns the task's id.
//
// Every function begins with the start-line rule (in the main state, while
// the program runs forward to its start line, it does nothing and returns
// nothing); the moves then refuse script threads ("Move must in main") and
// build their task before reading an argument, so a refused call has used
// a task id but leaves nothing in the slot.
//
// Threading: the calling state's thread with the host's interpreter mutex
// held; nothing here waits.
#include <functional>
#include <memory>

#include <lua.hpp>

#include "control/channels/scriptlib/MoveArgs.h"
#include "control/task/motion/Op.h"

namespace rc::control {

int rob_movej(lua_State* state);
int rob_movej2(lua_State* state);
int rob_movej_pose(lua_State* state);
int rob_movej_pose2(lua_State* state);
int rob_movel(lua_State* state);
int rob_movec(lua_State* state);
int rob_move_circle(lua_State* state);

// set_script_speed_ratio(ratio): the factor of later moves' speeds, any number.
int set_script_speed_ratio(lua_State* state);
// is_moving(): whether some joint's speed set-point is above 0.01 deg/s now.
int is_moving(lua_State* state);

// One trigger from the table on top of the stack, unchecked: 1 kind and 2
// I/O number (truncated toward zero), 3 the value (a boolean, 0.0 or 1.0,
// for I/O 0 to 200, else a number), 4 time, 5 distance, 6 event name (a
// string or number; anything else leaves it empty). A missing or
// non-numeric number element reads as 0. The stack is left as found.
void generalSingleOp(lua_State* state, SingleOp& op);

// ---- The frame, for the move families of other files ----

class Task;
struct MoveScriptEnv;

// What a move call on `state` depends on besides its arguments.
MoveScriptEnv moveScriptEnv(lua_State* state);

enum class MainStateRule { MainOnly, AnyState };

// The frame of a move function: the start-line rule; with MainOnly the
// refusal of script threads; then `build` makes the task and reads the
// call's arguments into it (a ScriptFault it throws becomes the script
// error, the task is dropped and the slot keeps what it held); the task
// goes to the pending slot and its id is the result.
int runMoveFrame(lua_State* state, MainStateRule rule, const std::function<std::shared_ptr<Task>()>& build);

// Adds this file's functions to the system function registry.
void registerJointMoveScript();
void registerLineMoveScript();

}  // namespace rc::control
