#pragma once
// Links the data interfaces to the cycles: starts the script socket servers'
// and the recipe transports' managements (and registers the dual-robot sync
// link's set-up over them), gives the bus cycle its frame
// links over the RS485, CAN and tool-board transports, and gives the
// interface cycle the tool board's RS485 transport and the test for its
// selection. The tool board's transport lives here because the tool-board
// operations (which change its recipe) are made by the document load, while
// the cycles that carry its frames are made before it.
//
// Ownership: the tool transport, its recipe-change adapter and the frame
// links are owned here from initManagements until release; the managements
// are the process-wide instances.
// Threading: main thread only. initManagements runs before the cycles are
// made; wireCycles before they start; unwireCycles after both cycles'
// threads have stopped, stopManagements after that.
#include <memory>

#include "control/startup/ToolBoardOperation.h"

namespace rc::control {

class BusCycle;
class InterfaceCycle;
class FlowTransport;

class InterfaceWiring {
public:
    InterfaceWiring() = delete;

    // TCPServerManagement::init, then TransportManagement::init; makes the
    // tool transport, registers the sync link (SyncMoveLinks) and the RPC
    // port operations' access to the RS485, tool RS485 and CAN transports
    // (BusPortLinks). A second call does nothing.
    static void initManagements();
    // The bus cycle's frame links and the interface cycle's tool port.
    static void wireCycles(BusCycle& busCycle, InterfaceCycle& interfaceCycle);
    // Takes both back (the cycles must not run).
    static void unwireCycles(BusCycle* busCycle, InterfaceCycle* interfaceCycle);
    // Withdraws the RPC ports and the sync link; ends both managements'
    // threads.
    static void stopManagements();

    // The tool transport as the tool-board operations change its recipe;
    // null before initManagements.
    static std::shared_ptr<ToolBoardOperation::Transport> toolRecipeTransport();
    // The tool transport itself; null before initManagements.
    static FlowTransport* toolTransport();
    // True while the tool board's shared connector is its RS485 port (the
    // tool-board operations' reuse-interface selection is 1). Real-time safe.
    static bool toolRs485Selected();
};

}  // namespace rc::control
