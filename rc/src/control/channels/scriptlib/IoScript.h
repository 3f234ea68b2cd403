#pragma once
// The I/O and register script functions of robot programs.
//
// Readers answer from the status snapshot (a flag as a boolean, an analog
// value as a number), index n naming element n - 1; an index whose n - 1 is
// not inside the bank ("Parameter mismatch", argument 1) is refused, a
// fraction is dropped (1.5 reads element 0):
//   get_standard_digital_in/out 1-16, get_function_digital_in/out 1-8,
//   get_function_reg_in/out 1-16, get_tool_digital_in/out 1-8,
//   get_tool_analog_voltage_in 1-2, get_standard_analog_current_in/out and
//   get_standard_analog_voltage_in/out 1-4.
// read_reg(index, type, direction): type 1 bool (1-64), 2 word (1-32, an
//   integer 0-65535), 3 float (1-32); direction 0 the input bank, 1 the
//   output bank. write_reg(index, type, value) writes the output banks:
//   a boolean, the low 16 bits of an integer, a float. Their index, the
//   direction and a word value must be whole numbers: 1.5 or 2.5 is refused
//   ("Parameter mismatch", argument 1), never read as 0.
// Setters build the I/O task and leave it in the context's pending slot for
// the owner's line hook (blocking, type 2, unless the block argument is
// false):
//   set_standard_digital_out(1-16, value[, block]) "setIO",
//   set_tool_digital_out(1-8, value[, block]) "setToolDO",
//   set_standard_analog_current_out(1-4, 4-20 mA[, block]) and
//   set_standard_analog_voltage_out(1-4, 0-10 V[, block]) "setAnalogOutput".
// set_digital_output_mode(1-16, mode 0/1, freq, duty 1-100) submits
//   "setDigitalOutputPulseParam" itself and waits for its end with the
//   interpreter mutex given up, so the program's other script threads run on.
//
// A refusal raises the translated text on the calling line with the number
// given above; nothing has been written or left in the slot then. While a
// program runs forward to its start block, write_reg and the setters do
// nothing.
//
// Threading: the calling state's thread, interpreter mutex held. Snapshot
// fields of the published block are copied under the snapshot mutex;
// register elements are read and written whole (relaxed atomic), written
// under the mutex like every register setter.
#include <lua.hpp>

namespace rc::control {

int read_reg(lua_State* state);
int write_reg(lua_State* state);
int get_function_reg_in(lua_State* state);
int get_function_reg_out(lua_State* state);
int rob_get_standard_digital_in(lua_State* state);
int rob_get_standard_digital_out(lua_State* state);
int get_config_digital_in(lua_State* state);
int get_config_digital_out(lua_State* state);
int rob_get_standard_analog_current_in(lua_State* state);
int rob_get_standard_analog_voltage_in(lua_State* state);
int rob_get_standard_analog_current_out(lua_State* state);
int rob_get_standard_analog_voltage_out(lua_State* state);
int rob_get_tool_analog_voltage_in(lua_State* state);
int rob_get_tool_digital_in(lua_State* state);
int rob_get_tool_digital_out(lua_State* state);
int set_digital_output_mode(lua_State* state);
int rob_set_standard_digital_out(lua_State* state);
int rob_set_tool_digital_out(lua_State* state);
int rob_set_standard_analog_current_out(lua_State* state);
int rob_set_standard_analog_voltage_out(lua_State* state);

// Adds this file's functions to the system function registry.
void registerIoScript();

}  // namespace rc::control
