#pragma once
// Links the Modbus TCP master manager to the folders listed before it: the
// device and signal tasks reach it through ModbusMasterLinks, the project's
// documents load and save "modbus.json" through ModbusDocumentLinks (and the
// status message shows it). No RS485 port's RTU master is built, so those
// links stay empty.
//
// Threading: main thread only. wire() runs before the documents are loaded
// and before the dispatcher starts; stop() with the other front ends, before
// the handlers go.
#include <chrono>
#include <memory>

namespace rc::control {

class FlowTransport;

class ModbusMasterWiring {
public:
    ModbusMasterWiring() = delete;

    // How long the end of the process waits for the polling threads: a pass
    // holds at most one exchange per signal, each within the 1 s time-out.
    static constexpr std::chrono::seconds kStopLimit{10};

    static void wire();
    static void wireRtu(std::shared_ptr<FlowTransport> controller, std::shared_ptr<FlowTransport> tool);
    // Unlinks the manager, deletes its devices and waits for their threads.
    static void stop();
};

}  // namespace rc::control
