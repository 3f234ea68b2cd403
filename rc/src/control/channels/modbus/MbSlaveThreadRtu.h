#pragma once
// The Modbus RTU slave of one RS485 port: the register map (its own
// DataProvider) served at one unit address through the port's serial hook,
// which the port's owner plugs into the protocol before run().
//
// The start, on run()'s caller: time-out 1000 ms, the table at slaveId
// ("Error starting server:" and the code on standard output when it fails:
// an id outside 1 to 255 cannot start). The thread ("modbus_rtu", normal
// priority): pass after pass
// until shutdownServer or a failed pass ("Error run server:"), then the port
// is closed and running cleared. It does not restart itself.
//
// run() starts the server on the caller's thread, so a start that fails
// (its code; -1 when the thread cannot be created) is the caller's to
// report, and runs its passes on the thread; while a thread is still active
// it starts nothing and answers 0. shutdownServer
// closes the port and asks the thread to end; it ends within one pass (at
// most the time-out). The destructor does the same and joins it.
#include <memory>
#include <string>
#include <thread>

#include "control/channels/modbus/DataProvider.h"
#include "control/channels/modbus/kit/MbusRtuSlaveProtocol.h"

namespace rc::control {

class MbSlaveThreadRtu {
public:
    static constexpr int kNoThread = -1;

    MbSlaveThreadRtu();
    ~MbSlaveThreadRtu();
    MbSlaveThreadRtu(const MbSlaveThreadRtu&) = delete;
    MbSlaveThreadRtu& operator=(const MbSlaveThreadRtu&) = delete;

    int run();
    void shutdownServer();
    std::shared_ptr<MbusRtuSlaveProtocol> getProtocol() const { return protocol; }
    int startupServer();

    int slaveId = 1;
    std::string portName;
    long baudRate = 115200;
    int dataBits = 8;
    int stopBits = 1;
    int parity = 0;
    std::shared_ptr<MbusRtuSlaveProtocol> protocol;

private:
    void threadFun();

    DataProvider table_;
    std::thread thread_;
};

}  // namespace rc::control
