#include "control/channels/scriptlib/RelativeMoveScript.h"

#include "control/channels/scriptlib/MoveArgs.h"
#include "control/channels/scriptlib/MoveFrame.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/task/motion/MoveTasks.h"

namespace rc::control {

int rob_move_tcp(lua_State* state) { return moveFunction<MoveTcpTask>(state, readTcpMove); }
int rob_move_tcp_2p(lua_State* state) { return moveFunction<MoveTcpTask>(state, readTcpMove2p); }
int rob_move_wobj(lua_State* state) { return moveFunction<MoveWobjTask>(state, readWobjMove); }
int rob_move_wobj_2p(lua_State* state) { return moveFunction<MoveWobjTask>(state, readWobjMove2p); }

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerRelativeMoveScript() {
    // Tool- and work-object-relative moves.
    SysFunRegistry::add({
        {"tcp_move", rob_move_tcp},
        {"tcp_move_2p", rob_move_tcp_2p},
        {"wobj_move", rob_move_wobj},
        {"wobj_move_2p", rob_move_wobj_2p},
    });
}

}  // namespace rc::control
