#pragma once
// The serial-port hook over one of our byte-stream transports: the RS485
// line of the control box or of the tool board, whose owners move the bytes
// to and from the board. The line settings belong to the board, so opening
// and configuring only mark the adapter open.
//
// receive(buffer, length, timeOut): up to timeOut / 100 + 1 attempts 100 µs
// apart (one attempt, no sleep, below 100 µs; none for a negative time-out),
// each taking what is missing from the transport, accepting fewer; the bytes
// that came are copied out whatever their number; kOk when exactly `length`
// came, else kTimeout. send hands the bytes to the transport and answers
// kConfigFailed when the transport refuses them (no recipe, its queue full,
// or its recipe in cyclic use), so the protocol knows nothing went out.
// flush drops up to 4096 received bytes.
//
// `fd` is the open flag: 0 open, -1 closed. Threading: one protocol thread;
// closePort from any thread. The transport locks each of its own calls.
#include <memory>

#include "control/channels/modbus/kit/HmSerialPort.h"

namespace rc::control {

class FlowTransport;

class HmserioRtu : public HmSerialPort {
public:
    static constexpr int kPollUs = 100;
    static constexpr int kFlushBytes = 4096;

    explicit HmserioRtu(std::shared_ptr<FlowTransport> transport);

    int openPort(const char* name) override;
    void closePort() override;
    int config(long baudRate, int dataBits, int stopBits, int parity, int flowControl) override;
    int send(const std::uint8_t* buffer, int length, int timeOutMs) override;
    int receive(std::uint8_t* buffer, int length, int timeOutUs) override;
    int receiveByte(std::uint8_t* buffer, int timeOutUs) override;
    int flush() override;
    bool isOpen() override;

private:
    std::shared_ptr<FlowTransport> transport_;
};

}  // namespace rc::control
