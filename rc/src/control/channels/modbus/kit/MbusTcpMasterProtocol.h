#pragma once
// The Modbus TCP master: libmodbus connects to port 502 of a device (or the
// port set before) within 1 s; the exchanges are our own, each request with
// its own transaction id and 1 s for it and its whole answer. An answer
// that carries another id (one that came after its request timed out) is
// passed over; a frame that is no Modbus TCP frame, or an answer cut off by
// the time-out, leaves the stream out of step and the master closed (the
// exchange fails). A closed or reset connection answers kClosed and leaves
// the master closed; nothing of libmodbus appears in this header.
#include <chrono>
#include <cstddef>
#include <cstdint>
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
    using Deadline = std::chrono::steady_clock::time_point;
    // What transfer() gives besides kOk and kClosed: the time ran out before
    // any byte moved, or after some had.
    static constexpr int kTimedOut = -1;
    static constexpr int kCut = -2;

    // Sends or receives all `size` bytes before `due`.
    static int transfer(int fd, std::uint8_t* bytes, std::size_t size, Deadline due, bool out);
    // The result of an exchange that ended with `result` (not kOk).
    int ended(int result);

    int port_ = kDefaultPort;
    std::uint16_t tid_ = 0;
    _modbus* ctx_ = nullptr;
};

}  // namespace rc::control
