#pragma once
// The Modbus TCP slave of the controller: the register map (DataProvider)
// served on every interface, port 502 unless BRIX_MODBUS_PORT names another
// (1 to 65535), for every unit address, on a thread of its own ("modbus_tcp",
// normal priority).
//
// The thread: time-out 3000 ms, the table for every unit, start the server
// ("Error starting server" on standard output and the thread ends when the
// port cannot be had; no retry); then serve pass after pass, each at most
// 100 ms while a master was heard within the time-out (else until a socket
// event or the stop), and after every pass set s_is_connected to whether a
// master sent a request within the time-out; a pass that fails prints "Error run server:",
// closes the server and starts it again.
//
// Lifecycle: created and started once by the start-up; stop() (the
// controller's orderly stop) wakes the pass, ends the thread and joins it.
#include <atomic>
#include <memory>
#include <thread>

#include "control/channels/modbus/DataProvider.h"
#include "control/channels/modbus/kit/MbusTcpSlaveProtocol.h"

namespace rc::control {

class MbSlaveThread {
public:
    static constexpr const char* kPortEnv = "BRIX_MODBUS_PORT";

    // True while a master talks to the slave; read by anyone.
    static std::atomic<bool> s_is_connected;

    // The port: BRIX_MODBUS_PORT when it holds 1 to 65535, else 502.
    static int configuredPort();

    explicit MbSlaveThread(int port = configuredPort());
    ~MbSlaveThread();
    MbSlaveThread(const MbSlaveThread&) = delete;
    MbSlaveThread& operator=(const MbSlaveThread&) = delete;

    void run();
    void stop();
    void shutdownServer();

    // Where the server's start stands: kPending until the thread has tried,
    // kServing once the port listens, kFailed once a start could not have
    // the port (the thread has ended). Read by anyone.
    enum class Start { kPending, kServing, kFailed };
    Start startState() const { return start_.load(); }
    int port() const { return port_; }

private:
    void threadFun();

    MbusTcpSlaveProtocol protocol_;
    DataProvider table_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<Start> start_{Start::kPending};
    int port_;
};

}  // namespace rc::control
