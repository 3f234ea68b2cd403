#pragma once
// The tool- and work-object-relative move functions: each moves the tool by
// an offset rather than to a target. tcp_move and wobj_move take the offset
// itself (in the tool frame, or along the work object's axes);
// tcp_move_2p and wobj_move_2p take it from two poses (RelativeMoveBias).
// Each builds one MoveTcpTask or MoveWobjTask, leaves it in the pending slot
// for the owner's hook and returns its id (the move frame of MoveFrame.h;
// the argument rules are MoveArgs' readTcpMove .. readWobjMove2p).
//
// Threading: the calling state's thread with the interpreter mutex held;
// nothing here waits.
#include <lua.hpp>

namespace rc::control {

int rob_move_tcp(lua_State* state);
int rob_move_tcp_2p(lua_State* state);
int rob_move_wobj(lua_State* state);
int rob_move_wobj_2p(lua_State* state);

// Adds this file's functions to the system function registry.
void registerRelativeMoveScript();

}  // namespace rc::control
