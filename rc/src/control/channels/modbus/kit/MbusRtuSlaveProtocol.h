#pragma once
// The Modbus RTU slave: frames of unit address, PDU and CRC-16 (polynomial
// 0xA001 reflected, start 0xFFFF, low byte first) through a serial-port hook
// (HmSerialPort), answered only for the unit addresses that have a table.
//
// A pass waits for the first byte of a frame for at most the time-out, then
// takes each further byte within kInterByteUs; the PDU's function code tells
// where the frame ends (for a code it does not know, the silence after the
// last byte does). A frame with a wrong CRC, or for another unit, is dropped
// without an answer; so is a frame for unit 0 (broadcast).
//
// Threading: every call on the slave's thread; the hook's closePort may come
// from elsewhere and ends the serving (the next pass fails).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "control/channels/modbus/kit/MbusSlaveServer.h"

namespace rc::control {

class HmSerialPort;

namespace mbus {
// CRC-16/MODBUS of `length` bytes.
std::uint16_t crc16(const std::uint8_t* bytes, std::size_t length);
}  // namespace mbus

class MbusRtuSlaveProtocol : public MbusSlaveServer {
public:
    static constexpr std::size_t kMaxFrame = 256;
    static constexpr int kInterByteUs = 5000;

    // The hook all line I/O goes through; it must outlive the serving.
    void setHmSerialPort(HmSerialPort* port) { port_ = port; }
    HmSerialPort* getHmSerialPort() const { return port_; }

    // kNotStarted without a hook; kNoTable when a table sits at unit 0
    // (which kAnyUnit puts there); else the hook's open and config results.
    int startupServer(const std::string& portName, long baudRate, int dataBits, int stopBits, int parity);
    int startupServer() override { return startupServer(std::string(), 115200, 8, 1, 0); }
    int serverLoop() override;
    // Closes the port through the hook.
    void shutdownServer() override;

    // Set while a thread of the slave is active, and while it is asked to end.
    std::atomic<bool> running{false};
    std::atomic<bool> stopRequested{false};

private:
    // The frame's length; 0 when nothing arrived within the time-out.
    std::size_t receiveFrame(std::uint8_t* frame);
    void serveFrame(const std::uint8_t* frame, std::size_t length);

    HmSerialPort* port_ = nullptr;
};

}  // namespace rc::control
