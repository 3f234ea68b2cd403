#pragma once
// The tool board's bus objects as the tool-board operations reach them: its
// control interface (settings by CoE SDO, the cyclic LED code) and its
// EtherCAT slave (FoE file transfers). Each forwards to the bus layer's own
// operation of the same name; the codes pass through unchanged.
//
// Ownership: the start-up owns both for the life of the bus control; they
// hold the control and the slave without owning them.
// Threading: as the bus objects behind them (setLEDLight on the slow cycle,
// everything else on task threads).
#include <cstdint>
#include <string>

#include "control/startup/ToolBoardOperation.h"
#include "control/task/io/ToolBoardLinks.h"

namespace v::busdevice {
class EcSlave;
class TcpControl;
}  // namespace v::busdevice

namespace rc::control {

class FlowTransport;

class ToolBoardBusControl : public ToolBoardOperation::Control {
public:
    explicit ToolBoardBusControl(v::busdevice::TcpControl& control) : control_(control) {}
    int setDigitalOutputsMode(const DigitalOutputMode& mode) override;
    int setReuseInterface(std::int32_t mode) override;
    int setRS485BaudRate(std::int32_t rate) override;
    void setLEDLight(std::uint32_t code) override;

private:
    v::busdevice::TcpControl& control_;
};

class ToolBoardBusSlave : public ToolBoardOperation::Slave {
public:
    explicit ToolBoardBusSlave(v::busdevice::EcSlave& slave) : slave_(slave) {}
    int coeFoeUpload(int step, const std::string& localPath, const std::string& remoteName, int& done,
                     int& progress) override;
    int coeFoeDownload(int step, const std::string& localPath, const std::string& remoteName, int& done,
                       int& progress) override;

private:
    v::busdevice::EcSlave& slave_;
};

// What the tool-board tasks reach above their folder: the process's
// tool-board operations (GlobalValue::s_toolboard_operation, looked up on
// every call, since the document load makes it) and the tool RS485
// transport given at construction (null: every byte refused).
// Ownership: the start-up owns it and installs it for the tasks.
class ToolBoardTaskLinks : public ToolBoardLinks {
public:
    explicit ToolBoardTaskLinks(FlowTransport* transport) : transport_(transport) {}
    int changeToolRecipe(const std::string& name, std::string& reason) override;
    int uploadRobotFile() override;
    int downloadRobotFile(const std::string& snFile, const std::string& configFolder) override;
    int writeToolRs485(const std::uint8_t* bytes, int n) override;
    bool readToolRs485(int n, std::vector<std::uint8_t>& out) override;

private:
    FlowTransport* transport_;
};

}  // namespace rc::control
