#pragma once
// The RS485 and CAN script functions of robot programs: raw bytes and recipe
// values over the control box's RS485 port, the tool flange's RS485 port and
// the control box's CAN port. They act on the ports' transports at once (no
// task), reaching them through the links the start-up fills for them and
// the RPC service (task/io/BusPortLinks). Each tool_ function is its
// controller twin on the tool port.
//
//   read_raw_data_485(len [, timeout_ms])        up to len bytes (0..4096),
//   read_raw_data_485(head, len [, timeout_ms])  those after the first head,
//   read_raw_data_485(head, tail [, timeout_ms]) those between head and tail;
//                       gathered over 10 ms polls, timeout / 10 of them
//                       (300 without one; a time-out of -10 or less reads
//                       nothing); a table of bytes, possibly empty
//   write_raw_data_485(data [, head [, tail]])   head, data, tail as one
//                       message of at most 254 bytes; true when queued
//   read_data_485()     the values of the first complete recipe frame, in
//                       input order; {} when none is there
//   write_data_485(values)  one value per output item; true when queued
//   read_raw_data_can([id]) {id, bytes...} of the next frame, or of the
//                       newest frame of that id (the others are dropped)
//   write_raw_data_can(id, bytes)  true when queued (at most 8 bytes)
//   read_data_can()     {id, values...} of the first frame the recipe knows
//   write_data_can(id, values)     false for an id the recipe does not send
//
// Byte elements are truncated toward zero and their low 8 bits sent (-1
// sends 255); values are converted to their item's type (integers through
// 32 bits, unsigned 32-bit items through 64 bits, floats as they are). Every
// number handed back is a float.
//
// Refusals, each with its argument number: the port missing "Channel
// mismatch" (0); its recipe in real-time use "Recipe use in real-time cycle"
// (0); an RS485 port in Modbus RTU use "The interface is used for Modbus."
// (0); an argument pattern a read does not take, a len that is no whole
// number in 0..4096, a time-out that is not finite "Parameter mismatch" (1);
// more than 512 CAN bytes "Parameter mismatch" (2); the write limits and
// recipe mismatches with their own texts. A transport that refuses or has
// nothing is no error: false, or a shorter or empty table.
//
// Raw messages reach the transport in pieces of at most one board frame (32
// bytes), so no frame is cut on its way to the board, whatever frame length
// the port's recipe uses.
//
// While a program runs forward to its start line the functions do nothing
// and return nothing in its main state.
//
// Threading: the calling state's thread, interpreter mutex held; only the
// raw RS485 reads wait, and they give the mutex up for each 10 ms sleep and
// let the line hook run after it, so a pause or stop acts during the wait.
#include <lua.hpp>

namespace rc::control {

// The RS485 ports as the Modbus RTU side names them.
enum class Rs485Port { kController, kTool };

// Whether Modbus RTU holds the port: the RTU manager's answer, registered by
// the start-up; null (the default) means no port is in Modbus use. Called on
// script threads: it must not block.
using ModbusRtuInUse = bool (*)(Rs485Port port);
void setModbusRtuInUse(ModbusRtuInUse query);

int read_raw_data_485(lua_State* state);
int tool_read_raw_data_485(lua_State* state);
int write_raw_data_485(lua_State* state);
int tool_write_raw_data_485(lua_State* state);
int read_data_485(lua_State* state);
int tool_read_data_485(lua_State* state);
int write_data_485(lua_State* state);
int tool_write_data_485(lua_State* state);
int read_raw_data_can(lua_State* state);
int write_raw_data_can(lua_State* state);
int read_data_can(lua_State* state);
int write_data_can(lua_State* state);

// Adds this file's functions to the system function registry.
void registerBusPortScript();

}  // namespace rc::control
