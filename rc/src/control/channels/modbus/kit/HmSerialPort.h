#pragma once
// The serial-port hook of the Modbus RTU protocols: every byte they send or
// receive goes through these operations, so a transport of our own (an
// RS485 line behind a board) can stand where a serial device would.
//
// Results: kOk; kTimeout when fewer bytes than asked for arrived in time;
// kRtsFailed when an RTS change failed; kConfigFailed when the line could not
// be set up. Time-outs of receive and receiveByte are in microseconds, the
// one of send in milliseconds.
//
// The base does nothing and succeeds; its isOpen is true. `fd` is -1 while
// closed; what else it means is the adapter's.
//
// Threading: one protocol thread at a time uses an adapter; closePort may
// come from another thread and only marks it closed.
#include <atomic>
#include <cstdint>

namespace rc::control {

class HmSerialPort {
public:
    static constexpr int kOk = 0;
    static constexpr int kConfigFailed = 1;
    static constexpr int kRtsFailed = 4354;
    static constexpr int kTimeout = 4358;

    HmSerialPort() = default;
    virtual ~HmSerialPort() = default;
    HmSerialPort(const HmSerialPort&) = delete;
    HmSerialPort& operator=(const HmSerialPort&) = delete;

    virtual int openPort(const char* name);
    virtual void closePort();
    // Baud rate, data bits, stop bits, parity (0 none) and a fifth value the
    // protocols pass as 0.
    virtual int config(long baudRate, int dataBits, int stopBits, int parity, int flowControl);
    virtual int send(const std::uint8_t* buffer, int length, int timeOutMs);
    virtual int receive(std::uint8_t* buffer, int length, int timeOutUs);
    virtual int receiveByte(std::uint8_t* buffer, int timeOutUs);
    virtual int flush();
    virtual int drain();
    virtual int setRts();
    virtual int clearRts();
    virtual bool isOpen();

    std::atomic<int> fd{-1};
};

}  // namespace rc::control
