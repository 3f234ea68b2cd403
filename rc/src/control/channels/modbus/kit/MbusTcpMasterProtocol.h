#pragma once
// The Modbus TCP master on libmodbus: connects to port 502 of a device (or
// the port set before), 1 s for the connection and for each answer; the
// requests are the master functions' own PDUs. A closed or reset connection
// answers kClosed and leaves the master closed; nothing of libmodbus appears
// in this header.
#include <string>

#include "control/channels/modbus/kit/MbusMasterFunctions.h"

struct _modbus;

namespace rc::control {

class MbusTcpMasterProtocol : public MbusMasterFunctions {
public:
    static constexpr int kDefaultPort = 502;

    MbusTcpMasterProtocol() = default;
    ~MbusTcpMasterProtocol() override;
    MbusTcpMasterProtocol(const MbusTcpMasterProtocol&) = delete;
    MbusTcpMasterProtocol& operator=(const MbusTcpMasterProtocol&) = delete;

    void setPort(int port) { port_ = port; }
    // kOk, or kFailed when the device cannot be reached.
    int openProtocol(const char* ipAddress);
    bool isOpen() override { return ctx_ != nullptr; }
    void closeProtocol() override;

protected:
    int transact(int slave, const std::uint8_t* request, int length, std::uint8_t* answer, int& answerLength) override;

private:
    int port_ = kDefaultPort;
    _modbus* ctx_ = nullptr;
};

}  // namespace rc::control
