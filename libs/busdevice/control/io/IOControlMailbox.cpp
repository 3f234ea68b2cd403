/*
 * Moves the shared board settings as single 32-bit mailbox words, each at the place the object
 * table given at construction names for it. Setters hand their value to download; getters go
 * through upload32, directly or by way of the 16-bit and version helpers. The transfer's result
 * code goes back to the caller unchanged. An unreachable board counts as success, so the getters
 * also supply the value to report in that case.
 */
#include "busdevice/control/io/IOControlMailbox.h"

#include "busdevice/control/io/BoardMailbox.h"

namespace v::busdevice {

namespace {
constexpr std::uint32_t kLow16 = 0xFFFF;
}  // namespace

int IOControlMailbox::download(BoardObject object, std::uint32_t value) {
    return BoardMailbox::download(slave, object.index, object.subIndex, value);
}

// The default goes in before the transfer because an unreachable board returns success without
// delivering a word. It is stored in that case alone, so a failed read on a reachable board is not
// disguised as the default.
int IOControlMailbox::upload32(BoardObject object, std::uint32_t& value, std::uint32_t absent) {
    if (!BoardMailbox::reachable(slave)) value = absent;
    return BoardMailbox::upload(slave, object.index, object.subIndex, value);
}

int IOControlMailbox::upload16(BoardObject object, unsigned short& value, unsigned short absent) {
    std::uint32_t word = absent;
    const int rc = upload32(object, word, absent);
    // A failed read leaves the caller's variable as it was. On success a word of 0x00012710 is
    // stored as 0x2710, which is 10000.
    if (rc == 0) value = static_cast<unsigned short>(word & kLow16);
    return rc;
}

int IOControlMailbox::uploadVersion(BoardObject object, char* version) {
    for (int i = 0; i < kVersionBytes; ++i) version[i] = 0;
    std::uint32_t word = 0;
    const int rc = upload32(object, word, 0);
    if (rc == 0) BoardMailbox::unpackVersion(word, version);
    return rc;
}

int IOControlMailbox::setRS485BaudRate(EcSlave::BaudRate& rate) { return download(m_objects.rs485BaudRate, rate.value); }
int IOControlMailbox::getRS485BaudRate(EcSlave::BaudRate& rate) {
    return upload32(m_objects.rs485BaudRate, rate.value, kDefaultBaudRate);
}
int IOControlMailbox::setCANBaudRate(EcSlave::BaudRate& rate) { return download(m_objects.canBaudRate, rate.value); }
int IOControlMailbox::getCANBaudRate(EcSlave::BaudRate& rate) {
    return upload32(m_objects.canBaudRate, rate.value, kDefaultBaudRate);
}
int IOControlMailbox::setMotEncPerRotata(unsigned short pulses) { return download(m_objects.motEncPerRotata, pulses); }
int IOControlMailbox::getMotEncPerRotata(unsigned short& pulses) {
    return upload16(m_objects.motEncPerRotata, pulses, 0);
}
int IOControlMailbox::getSoftwareVersion(char* version) { return uploadVersion(m_objects.softwareVersion, version); }

// The modes travel together in one object, so changing a single output means passing the others'
// current modes along.
int IOControlMailbox::setDigitalOutputsPulseMode(DigitalOutputPulseMode* modes) {
    return download(m_objects.pulseMode, pulseMask(modes));
}

// An empty mask stands in for an unreachable board and is decoded like one that was read; after a
// failed transfer modes is not written.
int IOControlMailbox::getDigitalOutputsPulseMode(DigitalOutputPulseMode* modes) {
    std::uint32_t mask = 0;
    const int rc = upload32(m_objects.pulseMode, mask, 0);
    if (rc == 0) pulseModes(mask, modes);
    return rc;
}

int IOControlMailbox::setDigitalOutputsPulseFreq(const unsigned short& freq) {
    return download(m_objects.pulseFreq, freq);
}
int IOControlMailbox::getDigitalOutputsPulseFreq(unsigned short& freq) {
    return upload16(m_objects.pulseFreq, freq, kDefaultPulseFreq);
}
int IOControlMailbox::setDigitalOutputsDutyCycle(const unsigned short& duty) {
    return download(m_objects.dutyCycle, duty);
}
int IOControlMailbox::getDigitalOutputsDutyCycle(unsigned short& duty) {
    return upload16(m_objects.dutyCycle, duty, kDefaultDutyCycle);
}

int IOControlMailbox::setCANDataMode(CANDataMode mode) {
    return download(m_objects.canDataMode, static_cast<std::uint32_t>(mode));
}

int IOControlMailbox::getCANDataMode(CANDataMode& mode) {
    std::uint32_t word = 0;
    const int rc = upload32(m_objects.canDataMode, word, 0);
    if (rc == 0) mode = static_cast<CANDataMode>(word);
    return rc;
}

}  // namespace v::busdevice
