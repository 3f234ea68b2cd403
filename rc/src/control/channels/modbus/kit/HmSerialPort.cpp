/*
 * Default bodies for the serial hook, so an adapter overrides only the operations its line needs.
 * Both receive operations answer kOk without writing to the buffer, and fd is left untouched.
 */
#include "control/channels/modbus/kit/HmSerialPort.h"

namespace rc::control {

int HmSerialPort::openPort(const char*) { return kOk; }
void HmSerialPort::closePort() {}
int HmSerialPort::config(long, int, int, int, int) { return kOk; }
int HmSerialPort::send(const std::uint8_t*, int, int) { return kOk; }
int HmSerialPort::receive(std::uint8_t*, int, int) { return kOk; }
int HmSerialPort::receiveByte(std::uint8_t*, int) { return kOk; }
int HmSerialPort::flush() { return kOk; }
int HmSerialPort::drain() { return kOk; }
int HmSerialPort::setRts() { return kOk; }
int HmSerialPort::clearRts() { return kOk; }
bool HmSerialPort::isOpen() { return true; }

}  // namespace rc::control
