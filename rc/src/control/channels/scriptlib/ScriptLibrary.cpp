/*
 * Defines the system script functions by calling one register function after another, each of
 * which adds the functions of its own area. addScriptLibrary is the entry: its calls run strictly
 * in sequence, and that sequence is the order in which the functions are added. Its last step
 * stores a pointer to registerPropertyLib for the robot program hosts, so that function does not
 * run here but later, on a Lua state handed to it. The code keeps no state of its own.
 */
#include "control/channels/scriptlib/ScriptLibrary.h"

#include <lua.hpp>

#include "control/program/ProgramHostLinks.h"
#include "control/channels/scriptlib/BusPortScript.h"
#include "control/channels/scriptlib/ComponentScript.h"
#include "control/channels/scriptlib/ConveyorScript.h"
#include "control/channels/scriptlib/DriveScript.h"
#include "control/channels/scriptlib/EAxisMoveScript.h"
#include "control/channels/scriptlib/EcSlaveScript.h"
#include "control/channels/scriptlib/EventScript.h"
#include "control/channels/scriptlib/FlowScript.h"
#include "control/channels/scriptlib/ForceModbusScript.h"
#include "control/channels/scriptlib/GlobalsScript.h"
#include "control/channels/scriptlib/IoScript.h"
#include "control/channels/scriptlib/JogServoScript.h"
#include "control/channels/scriptlib/KinematicsScript.h"
#include "control/channels/scriptlib/LogScript.h"
#include "control/channels/scriptlib/MathScript.h"
#include "control/channels/scriptlib/MessageScript.h"
#include "control/channels/scriptlib/ModbusScript.h"
#include "control/channels/scriptlib/MotionScript.h"
#include "control/channels/scriptlib/OptionScript.h"
#include "control/channels/scriptlib/ProgramCallScript.h"
#include "control/channels/scriptlib/PropertyScript.h"
#include "control/channels/scriptlib/RelativeMoveScript.h"
#include "control/channels/scriptlib/ReplayScript.h"
#include "control/channels/scriptlib/SeamScript.h"
#include "control/channels/scriptlib/SocketScript.h"
#include "control/channels/scriptlib/SplineScript.h"
#include "control/channels/scriptlib/StateScript.h"
#include "control/channels/scriptlib/TeachScript.h"
#include "control/channels/scriptlib/TimingScript.h"
#include "control/channels/scriptlib/VariableScript.h"
#include "control/channels/scriptlib/WorkcellScript.h"

namespace rc::control {

// Each luaL_requiref leaves the opened module on the stack, and with its last argument 1 also sets
// the global. The pop after each call takes that copy off, so the state is handed back with its
// stack as it came.
void registerPropertyLib(lua_State* state) {
    luaL_requiref(state, "property", luaOpenPropertyLib, 1);
    lua_pop(state, 1);
    luaL_requiref(state, "component", luaOpenComponentLib, 1);
    lua_pop(state, 1);
}

// The files' functions in the order programs have always seen them
// defined; each file keeps its own functions' order.
void addScriptLibrary() {
    registerGlobalsScript();
    registerStateScript();
    registerTimingScript();
    registerFlowScript();
    registerLogScript();
    registerMessageScript();
    registerProgramCallScript();
    registerSocketScript();
    registerKinematicsScript();
    registerSeamScript();
    registerDriveScript();
    registerEcSlaveScript();
    registerWorkcellScript();
    registerVariableScript();
    // Kept apart from registerWorkcellScript: the variable functions are defined between the two,
    // so joining the calls would change the order of definition.
    registerWorkcellLookupScript();
    registerEventScript();
    registerJointMoveScript();
    registerOptionScript();
    registerTeachScript();
    registerLineMoveScript();
    registerRelativeMoveScript();
    registerJogServoScript();
    registerEAxisMoveScript();
    registerConveyorScript();
    registerSplineScript();
    registerFixedMoveScript();
    registerReplayScript();
    registerIoScript();
    registerModbusScript();
    registerBusPortScript();
    registerMathScript();
    registerForceModbusScript();

    // The property and component libraries of robot programs.
    ProgramHostLinks::s_pre_open.store(&registerPropertyLib);
}

}  // namespace rc::control
