#pragma once
// Hand guiding, synchronised moves and the stops of running moves from a
// program. The end and stop functions build task-control tasks that stop
// (or abort) the active tasks matching their target entries:
//
//   teach_mode([mode]) mode 0 (or none) starts hand guiding (MoveTeachTask);
//                      mode 1, as the only argument, hand guiding with the
//                      force sensor ("sensorHandTeach", with the hand-teach
//                      settings' directions, levels and frame); any other
//                      call "Parameter mismatch" 1. Non-blocking: the program
//                      goes on while the arm is guided. Without the sensor
//                      family in the registry mode 1 is refused with
//                      "Hand guiding with the force sensor is not available" 1.
//   end_teach_mode()   stop  (1, 16, any), (6, 13, any)  hand guiding, either kind
//   sync_move_end(n)   stop  (4, 18, any)                synchronised moves
//   servo_stop()       stop  (19, 2, any)                servo moves
//   speed_stop()       stop  (10, 2, any)                speed moves
//   abort()            abort (0, 2, any), snapshot       every move but brake tests
//                                                        and tracking moves
//
// Each leaves its task in the pending slot with block field 2 and returns
// nothing, except stop_manual_move(), which submits its StopManualMoveTask
// at once without waiting (it stops the moves that other channels than
// programs commanded).
//
//   hand_teach()   waits for a press of the tool's T button, then starts hand
//                  guiding (blocking). A button already held at the call must
//                  be released and pressed again. Polls every 20 ms with the
//                  interpreter released, without a time limit; stopping the
//                  program ends the wait at the next hook event.
//   sync_move_start(mode, tool, wobj, value)  at least four arguments; the
//                  tool (2) and work object (3) names are resolved in the cell
//                  ("" is none; not found: "Can not find tcp(name)" 2,
//                  "Can not find wobj(name)" 3, untranslated; a name longer
//                  than the task's name field: "Parameter mismatch" there).
//
// Every function begins with the start-line rule; none refuses script
// threads.
//
// Threading: the calling state's thread with the interpreter mutex held;
// hand_teach gives it up for each sleep and holds it again before it reads
// the button or raises.
#include <lua.hpp>

namespace rc::control {

int rob_teach_mode(lua_State* state);
int rob_end_teach_mode(lua_State* state);
int rob_move_speedstop(lua_State* state);
int sync_move_start(lua_State* state);
int sync_move_end(lua_State* state);
int stop_manual_move(lua_State* state);
int hand_teach(lua_State* state);
int abort(lua_State* state);
int rob_servo_stop(lua_State* state);

// Adds this file's functions to the system function registry.
void registerTeachScript();

}  // namespace rc::control
