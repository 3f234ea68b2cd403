/*
 * Binds the tool board's variables under its fixed device name and moves whole records between
 * them and the caller. pdoConfig must run first, as readInputs and writeOutputs go through the
 * handles it binds.
 */
#include "busdevice/image/TcpBoard.h"

namespace v::busdevice {

TcpBoard::TcpBoard(const unsigned short& incrementalAddress, const std::string& name)
    : EcSlave(NameMapDriver::TcpBoardType, name, incrementalAddress) {}

TcpBoard::~TcpBoard() = default;

void TcpBoard::pdoConfig() {
    // The fixed name is used here, not m_name, which the sensors bind under.
    const std::string device(kDeviceName);
    forEachVariable(pdo::Binder(m_driver, m_nameMap, device));
}

void TcpBoard::readInputs(pdoInputs& into) const {
    errorCode(into.errorCode);
    digitalInputs(into.digitalInputs);
    pdo::readEach(analogVoltageInputs, into.analogVoltageInputs);
    temperatureValue(into.temperatureValue);
    pdo::readEach(accelerationMg, into.accelerationMg);
    pdo::readSerial(rs485InCount, rs485InLen, rs485InData, into.rs485In);
}

void TcpBoard::writeOutputs(const pdoOutputs& from) const {
    // Assigning to an output handle writes to the bus image, so the method can be const.
    ledWorkControl = from.ledWorkControl;
    digitalOutputsControl = from.digitalOutputsControl;
    pdo::writeSerial(rs485OutCount, rs485OutLen, rs485OutData, from.rs485Out);
}

}  // namespace v::busdevice
