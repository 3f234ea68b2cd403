#pragma once
// The Modbus script functions of robot programs: they read and write the
// named signals of the controller's Modbus masters, never the bus itself
// (a write is queued for the device's polling thread, a read gives the
// value last polled). A name is served by the first master that has it:
// the TCP master, then the RS485 ports' RTU masters "controller" and
// "tool" (ModbusMasterLinks; a master not registered is skipped).
//
//   modbus_read(name): the value, 65536 for a name no master has.
//   get_modbus(name): the same, but an unknown name is refused.
//   modbus_write(name, value): a holding register takes -32768..32767,
//     any other signal 0 or 1; the value read as an exact integer (1.5
//     counts as 0).
//   set_modbus(name, value): the value truncated, its low 16 bits signed,
//     without a type or range test.
//   modbus_set_frequency(name, 1..100).
//   modbus_write_multiple_coils(slave 0..255, name, count 1..256, {0..1})
//   modbus_write_multiple_regs(slave 0..255, name, count 0..256,
//     {-32768..32767}): every element tested unconverted, then truncated;
//     the smaller of the list's length and the count is written (a fourth
//     argument that is no table is an empty list) to the unit the slave
//     argument names, from the signal's address.
//   modbus_add_signal(device, slave >= 0, address >= 0, type, name) and
//     modbus_delete_signal(name): the TCP master only; the add waits 200 ms
//     with the interpreter mutex given up.
//
// Refusals ("Too few parameters", "Parameter mismatch", argument number 1)
// end the call before anything reaches a master; checks run in argument
// order, a name's lookup right after its type test. While a program runs
// forward to its start block every function does nothing.
//
// Threading: the calling state's thread, interpreter mutex held; the
// managers lock themselves.
#include <lua.hpp>

namespace rc::control {

int modbus_read(lua_State* state);
int modbus_write(lua_State* state);
int modbus_set_frequency(lua_State* state);
int modbus_write_multiple_coils(lua_State* state);
int modbus_write_multiple_regs(lua_State* state);
int modbus_add_signal(lua_State* state);
int modbus_delete_signal(lua_State* state);
int set_modbus(lua_State* state);
int get_modbus(lua_State* state);

// Adds this file's functions to the system function registry.
void registerModbusScript();

}  // namespace rc::control
