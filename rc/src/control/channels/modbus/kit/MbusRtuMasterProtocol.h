#pragma once
// The Modbus RTU master through a serial-port hook: each request framed as
// unit, PDU and CRC-16; the answer's first byte awaited for the reply
// time-out, each further byte for the inter-byte time-out, its end found by
// its function code. A wrong CRC or unit is kFailed.
#include <string>

#include "control/channels/modbus/kit/MbusMasterFunctions.h"

namespace rc::control {

class HmSerialPort;

class MbusRtuMasterProtocol : public MbusMasterFunctions {
public:
    static constexpr int kInterByteUs = 5000;

    void setHmSerialPort(HmSerialPort* port) { port_ = port; }
    int openProtocol(const std::string& portName, long baudRate, int dataBits, int stopBits, int parity);
    bool isOpen() override;
    void closeProtocol() override;

protected:
    int transact(int slave, const std::uint8_t* request, int length, std::uint8_t* answer, int& answerLength) override;

private:
    HmSerialPort* port_ = nullptr;
};

}  // namespace rc::control
