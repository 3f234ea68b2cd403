#pragma once
// The script sockets: programs open named TCP client sockets, write numbers,
// text and byte frames to them and read numbers, bytes and text from them,
// and use the script TCP servers' sockets by name the same way. The sockets
// belong to TransportManagement (clients) and TCPServerManagement (servers);
// these functions only name one, move raw bytes in and out of its transport
// and wait in steps (100 ms, 10 ms for byte lists) during which the
// interpreter mutex is given up and the line hook serves pause and stop.
//
// Wire forms, with nothing added: numbers as 4-byte IEEE-754 single floats,
// least significant byte first; byte lists one byte per element (truncated
// toward zero, low 8 bits); text as its bytes up to the first zero byte;
// socket_read_str_num's "(a,b,c)".
//
// A name neither manager holds gives false; a socket without a transport
// raises "Channel mismatch" (0), one framed by a recipe "socket with recipe"
// (0). A read that times out keeps what it took. Time-outs are 0 to 60000 ms
// and byte-list read counts 1 to 65536, a byte-list frame at most 256 bytes;
// beyond that the call is refused ("Parameter mismatch", the argument's
// position).
//
// Threading: the calling state's thread with the host's interpreter mutex
// held, except inside the waiting steps.
#include <lua.hpp>

namespace rc::control {

int socket_open(lua_State* state);
int socket_write(lua_State* state);
int socket_read_string(lua_State* state);
int socket_read_str_num(lua_State* state);
int socket_read_num(lua_State* state);
int socket_write_byte_list(lua_State* state);
int socket_read_byte_list(lua_State* state);
int socket_close(lua_State* state);

// Adds this file's functions to the system function registry.
void registerSocketScript();

}  // namespace rc::control
