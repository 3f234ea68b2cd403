#pragma once
// The mailbox settings every I/O-board generation keeps alike: the RS485
// and CAN bit rates, the encoder pulses, the software version, the pulse
// outputs' modes, frequency and duty cycle and the CAN data mode. Each is
// one 4-byte object of the board, read and written the same way whichever
// object the generation keeps it in; the generation's control names the
// objects and adds what only its board has.
//
// Results as in IOControl: a board no transfer reaches reports success at
// once, the getters then storing the board's defaults.
// Ownership and threading as IOControl: every operation here blocks its task
// thread.
#include <cstdint>

#include "busdevice/control/io/IOControl.h"

namespace v::busdevice {

class IOControlMailbox : public IOControl {
public:
    // A board object by mailbox.
    struct BoardObject {
        std::uint16_t index;
        std::uint8_t subIndex;
    };
    // Where a generation keeps each shared setting.
    struct SettingObjects {
        BoardObject rs485BaudRate;
        BoardObject canBaudRate;
        BoardObject motEncPerRotata;
        BoardObject softwareVersion;
        BoardObject pulseMode;
        BoardObject pulseFreq;
        BoardObject dutyCycle;
        BoardObject canDataMode;
    };

    int setRS485BaudRate(EcSlave::BaudRate& rate) override;
    int getRS485BaudRate(EcSlave::BaudRate& rate) override;
    int setCANBaudRate(EcSlave::BaudRate& rate) override;
    int getCANBaudRate(EcSlave::BaudRate& rate) override;
    int setMotEncPerRotata(unsigned short pulses) override;
    int getMotEncPerRotata(unsigned short& pulses) override;
    int getSoftwareVersion(char* version) override;
    int setDigitalOutputsPulseMode(DigitalOutputPulseMode* modes) override;
    int getDigitalOutputsPulseMode(DigitalOutputPulseMode* modes) override;
    int setDigitalOutputsPulseFreq(const unsigned short& freq) override;
    int getDigitalOutputsPulseFreq(unsigned short& freq) override;
    int setDigitalOutputsDutyCycle(const unsigned short& duty) override;
    int getDigitalOutputsDutyCycle(unsigned short& duty) override;
    int setCANDataMode(CANDataMode mode) override;
    int getCANDataMode(CANDataMode& mode) override;

protected:
    IOControlMailbox(EcSlave* slave, const SettingObjects& objects) : IOControl(slave), m_objects(objects) {}

    int download(BoardObject object, std::uint32_t value);
    // A board no transfer reaches gives absent.
    int upload32(BoardObject object, std::uint32_t& value, std::uint32_t absent);
    // Stores the low 16 bits, or absent when the board is missing.
    int upload16(BoardObject object, unsigned short& value, unsigned short absent);
    // Clears the kVersionBytes of version, then unpacks the version word.
    int uploadVersion(BoardObject object, char* version);

private:
    SettingObjects m_objects;
};

}  // namespace v::busdevice
