/*
 * Serves Modbus requests from a serial line: each serverLoop() pass takes at most one frame,
 * checks it, has mbus::serve() answer it from the unit's table and sends the answer back.
 * receiveFrame() only finds the frame's end; serveFrame() judges the CRC and the unit. The port
 * must have been opened by startupServer() first.
 */
#include "control/channels/modbus/kit/MbusRtuSlaveProtocol.h"

#include <array>

#include "control/channels/modbus/kit/HmSerialPort.h"
#include "control/channels/modbus/kit/MbusPdu.h"

namespace rc::control {

namespace mbus {

// Each byte is XORed into the low half and shifted out bit by bit, a 1 that drops out XORing in
// 0xA001. The RTU master uses it too, so a change here alters both ends.
std::uint16_t crc16(const std::uint8_t* bytes, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

}  // namespace mbus

namespace {
constexpr std::size_t kAddressAndCrc = 3;
constexpr int kBroadcast = 0;
}  // namespace

int MbusRtuSlaveProtocol::startupServer(const std::string& portName, long baudRate, int dataBits, int stopBits,
                                        int parity) {
    if (port_ == nullptr) return kNotStarted;
    if (tableOf(kBroadcast) != nullptr) return kNoTable;
    // What the line received while no slave served is stale; it goes before
    // the port opens, so a request sent once it is open is kept.
    port_->flush();
    if (const int r = port_->openPort(portName.c_str()); r != HmSerialPort::kOk) return r;
    if (const int r = port_->config(baudRate, dataBits, stopBits, parity, 0); r != HmSerialPort::kOk) return r;
    return kOk;
}

void MbusRtuSlaveProtocol::shutdownServer() {
    if (port_ != nullptr) port_->closePort();
}

std::size_t MbusRtuSlaveProtocol::receiveFrame(std::uint8_t* frame) {
    if (port_->receiveByte(frame, getTimeout() * 1000) != HmSerialPort::kOk) return 0;
    std::size_t have = 1;
    // The PDU starts after the address; its function code tells its length,
    // or (unknown code) the silence after the last byte ends the frame.
    for (;;) {
        const int pdu = mbus::requestLength(frame + 1, have - 1);
        if (pdu > 0 && have >= static_cast<std::size_t>(pdu) + kAddressAndCrc) return have;
        if (have >= kMaxFrame) return have;
        // Silence completes a frame of unknown code (pdu < 0), which is passed on so that it can
        // be answered with exception 01; in any other frame it means missing bytes, and 0 drops
        // it.
        if (port_->receiveByte(frame + have, kInterByteUs) != HmSerialPort::kOk) return pdu < 0 ? have : 0;
        ++have;
    }
}

void MbusRtuSlaveProtocol::serveFrame(const std::uint8_t* frame, std::size_t length) {
    // Address, function code and CRC make four bytes at least; this also keeps length - 2 from
    // wrapping below zero.
    if (length < kAddressAndCrc + 1) return;
    const std::uint16_t crc = static_cast<std::uint16_t>(frame[length - 2] | (frame[length - 1] << 8));
    if (mbus::crc16(frame, length - 2) != crc) return;
    const int unit = frame[0];
    MbusDataTableInterface* table = unit == kBroadcast ? nullptr : tableOf(unit);
    if (table == nullptr) return;
    // Stamped only once CRC and unit have matched, so line noise and requests to other units do
    // not count as master activity.
    noteRequest();
    std::array<std::uint8_t, kMaxFrame> answer{};
    answer[0] = frame[0];
    // The answer PDU starts behind the address byte; 1 + 253 + 2 bytes just fill the 256-byte
    // buffer.
    const std::size_t pdu = mbus::serve(*table, frame + 1, length - kAddressAndCrc, answer.data() + 1);
    const std::uint16_t out = mbus::crc16(answer.data(), pdu + 1);
    answer[pdu + 1] = static_cast<std::uint8_t>(out & 0xFF);
    answer[pdu + 2] = static_cast<std::uint8_t>(out >> 8);
    port_->send(answer.data(), static_cast<int>(pdu + kAddressAndCrc), 0);
}

int MbusRtuSlaveProtocol::serverLoop() {
    if (port_ == nullptr || !port_->isOpen()) return kNotStarted;
    std::array<std::uint8_t, kMaxFrame> frame{};
    const std::size_t length = receiveFrame(frame.data());
    if (length > 0) serveFrame(frame.data(), length);
    // A time-out or a dropped frame still gives kOk; a closed port ends the serving.
    return port_->isOpen() ? kOk : kNotStarted;
}

}  // namespace rc::control
