#pragma once
// The serial-port hook over a serial device of the operating system: the USB
// serial adapter at /dev/ttyUSB0 (a test gives a pseudo-terminal's name).
// Only the start-up's RTU test routine makes one; no port manager does.
//
// The device is opened by config, not by openPort, whatever the arguments:
// 115200 baud, 8 data bits, no parity, 1 stop bit, receiver on, modem lines
// ignored, raw bytes both ways (no canonical input, echo, signal characters,
// CR/NL or parity marking on input, no output processing), no flow control,
// and reads that return at once with what is waiting (VMIN 0, VTIME 0).
//
// Operations and results (HmSerialPort's codes):
//   openPort              nothing                                      kOk
//   config                (re)opens and sets up the device             kOk, or kConfigFailed after a message
//   closePort             closes the descriptor; fd = -1
//   send                  writes all bytes (partial writes continued,  kOk, or kConfigFailed when the port
//                         at most kSendLimitMs for room); traced        is closed or not all bytes went out
//   receive(b, n, t)      one read of up to n bytes, no waiting; the   kOk when n bytes were read, else
//                         time-out is not used; traced unless empty    kTimeout (at once)
//   receiveByte(b, t)     the same with n = 1
//   flush                 drops pending input and output               kOk, or kConfigFailed: message, port closed
//   drain                 waits until all output has gone              kOk, also after a failure message
//   setRts                nothing                                      kOk
//   clearRts              clears the RTS modem line                    kOk, or kRtsFailed after a message
//   isOpen                fd != -1
//
// Bounds: a read never takes more than the caller asked for into the
// caller's buffer; a negative length reads and writes nothing. Messages:
// "Error <n> opening <device>: <text>" (standard error), "Error <n> from
// tcgetattr: <text>" and "... tcsetattr ..." (standard output), "Error
// flushing the buffer: <text>", "Error draining the output buffer", "Error
// getting port status", "Error clearing RTS line" (standard error). Traces
// on standard output: "write:", "receive:" or "receiveByte:", then each
// byte as two hex digits and a blank, then a newline.
//
// `fd` is the device's descriptor, -1 while closed. Threading: one protocol
// thread at a time; closePort may come from another thread (it takes the
// descriptor out first, so only one close happens). The transport given to
// the constructor is kept and not used.
#include <termios.h>

#include <memory>
#include <string>

#include "control/channels/modbus/kit/HmSerialPort.h"

namespace rc::control {

class FlowTransport;

class HmserioUSB : public HmSerialPort {
public:
    static constexpr const char* kDevice = "/dev/ttyUSB0";
    static constexpr int kSendLimitMs = 1000;

    explicit HmserioUSB(std::shared_ptr<FlowTransport> transport, std::string device = kDevice);
    ~HmserioUSB() override;

    int openPort(const char* name) override;
    void closePort() override;
    int config(long baudRate, int dataBits, int stopBits, int parity, int flowControl) override;
    int send(const std::uint8_t* buffer, int length, int timeOutMs) override;
    int receive(std::uint8_t* buffer, int length, int timeOutUs) override;
    int receiveByte(std::uint8_t* buffer, int timeOutUs) override;
    int flush() override;
    int drain() override;
    int setRts() override;
    int clearRts() override;
    bool isOpen() override;

    const std::string& device() const { return device_; }

private:
    int readOnce(std::uint8_t* buffer, int length, const char* trace);

    std::shared_ptr<FlowTransport> transport_;
    std::string device_;
    struct termios tty_ {};
};

}  // namespace rc::control
