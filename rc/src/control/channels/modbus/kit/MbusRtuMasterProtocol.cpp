/*
 * Carries one request at a time over a serial port and collects the answer byte by byte until its
 * function code shows it complete. The port must be set and opened before transact() can work;
 * transact() then frames, flushes, sends, receives and checks in that order. The caller gets the
 * bare PDU, and only after both unit and CRC have matched.
 */
#include "control/channels/modbus/kit/MbusRtuMasterProtocol.h"

#include <array>
#include <cstring>

#include "control/channels/modbus/kit/HmSerialPort.h"
#include "control/channels/modbus/kit/MbusPdu.h"
#include "control/channels/modbus/kit/MbusRtuSlaveProtocol.h"

namespace rc::control {

namespace {
constexpr std::size_t kMaxFrame = 256;
}

int MbusRtuMasterProtocol::openProtocol(const std::string& portName, long baudRate, int dataBits, int stopBits,
                                        int parity) {
    if (port_ == nullptr) return kFailed;
    if (port_->openPort(portName.c_str()) != HmSerialPort::kOk) return kFailed;
    return port_->config(baudRate, dataBits, stopBits, parity, 0) == HmSerialPort::kOk ? kOk : kFailed;
}

bool MbusRtuMasterProtocol::isOpen() { return port_ != nullptr && port_->isOpen(); }

void MbusRtuMasterProtocol::closeProtocol() {
    if (port_ != nullptr) port_->closePort();
}

int MbusRtuMasterProtocol::transact(int slave, const std::uint8_t* request, int length, std::uint8_t* answer,
                                    int& answerLength) {
    answerLength = 0;
    // Unit 0 is the broadcast address, which no slave answers, so there would be nothing to wait
    // for.
    if (!isOpen() || slave < 1 || slave > 247) return kFailed;
    std::array<std::uint8_t, kMaxFrame> frame{};
    frame[0] = static_cast<std::uint8_t>(slave);
    std::memcpy(frame.data() + 1, request, static_cast<std::size_t>(length));
    const std::uint16_t crc = mbus::crc16(frame.data(), static_cast<std::size_t>(length) + 1);
    // The CRC goes low byte first, unlike the words inside the PDU.
    frame[static_cast<std::size_t>(length) + 1] = static_cast<std::uint8_t>(crc & 0xFF);
    frame[static_cast<std::size_t>(length) + 2] = static_cast<std::uint8_t>(crc >> 8);
    // RTU answers carry no transaction id, so a late answer to an earlier request must be gone
    // before this one is sent.
    port_->flush();
    if (port_->send(frame.data(), length + 3, kReplyTimeoutMs) != HmSerialPort::kOk) return kFailed;

    std::array<std::uint8_t, kMaxFrame> in{};
    if (port_->receiveByte(in.data(), kReplyTimeoutMs * 1000) != HmSerialPort::kOk) return kFailed;
    std::size_t have = 1;
    for (;;) {
        const int pdu = mbus::responseLength(in.data() + 1, have - 1);
        if (pdu < 0) return kFailed;
        // The 3 are the address and the two CRC bytes: a read of 10 registers is complete at 22 +
        // 3 = 25 bytes.
        if (pdu > 0 && have >= static_cast<std::size_t>(pdu) + 3) break;
        // The size test comes first, so that an overlong announced length cannot write past the
        // buffer.
        if (have >= kMaxFrame || port_->receiveByte(in.data() + have, kInterByteUs) != HmSerialPort::kOk)
            return kFailed;
        ++have;
    }
    const std::uint16_t got = static_cast<std::uint16_t>(in[have - 2] | (in[have - 1] << 8));
    if (in[0] != slave || mbus::crc16(in.data(), have - 2) != got) return kFailed;
    answerLength = static_cast<int>(have - 3);
    std::memcpy(answer, in.data() + 1, static_cast<std::size_t>(answerLength));
    return kOk;
}

}  // namespace rc::control
