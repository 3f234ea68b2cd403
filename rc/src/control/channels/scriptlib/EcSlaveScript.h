#pragma once
// The EtherCAT process data and the external axes as robot programs reach
// them, at once, without a task.
//
//   read_ecslave_pdo(name) -> the variable's byte, 0 to 255;
//   write_ecslave_pdo(name, value): the low 8 bits of the truncated value
//       (258 writes 2, -1 writes 255); nothing while the main state runs
//       forward to its start line;
//   write_pdo_bit(name, bit, on): bit 1 to 8 is bit 0 to 7 of the byte; the
//       bit number is taken modulo 32 first, so 0 and 9 to 32 change nothing
//       and 33 acts like 1.
// `name` is a name of the bus's name map ("device.item"). No argument (or
// too few) "Too few parameters" 1; no name map loaded, or a name the map
// does not hold, "Parameter mismatch" 2; a value that is not finite
// "Parameter mismatch" 2. A variable wider than a byte transfers its first
// byte. A mapped name whose variable the image lacks ends the program with
// the bus driver's native error.
//
//   get_eaxis_pos(name), get_eaxis_vel(name), get_eaxis_acc(name): the
//       external axis's position, velocity, acceleration as its drive
//       control reports them (rotary: rad, rad/s, rad/s^2; linear: m, m/s,
//       m/s^2 through the screw lead). A name the external-axis
//       configuration does not hold "Can not find target eaxis" 1; a
//       configured axis without a drive control on the bus gives nil.
//
// Threading: the calling state's thread, with the interpreter mutex held.
// The 4 ms exchange reads and writes the image meanwhile, each byte whole;
// the script writers of the image are serialised among themselves, so that
// write_pdo_bit's read, change and write back of a byte is never interleaved
// with another script's write.
#include <lua.hpp>

namespace rc::control {

int get_eaxis_pos(lua_State* state);
int get_eaxis_vel(lua_State* state);
int get_eaxis_acc(lua_State* state);
int read_ecslave_pdo(lua_State* state);
int write_ecslave_pdo(lua_State* state);
int write_pdo_bit(lua_State* state);

// Adds this file's functions to the system function registry.
void registerEcSlaveScript();

}  // namespace rc::control
