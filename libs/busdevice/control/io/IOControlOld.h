#pragma once
// The I/O control over the legacy I/O board (device type 2): four analog
// voltage inputs in thousandths and four current inputs in hundredths, no
// analog outputs, function and internal digital I/O and an RS232 port on the
// bus, and one CoE object per setting (indices 0x8000 to 0x8009, sub-index
// 0). It has no thresholds, analog modes, hardware version or power signal.
//
// Error ids: 0x13020000 + the board's error code. Mailbox results as in
// IOControl.
//
// Ownership: created by the bus control with the slave seen as a legacy
// board (null when it is not one), lives for the process; the board is not
// owned. Threading as IOControl: inputUpdate and outputSend run on the 4 ms
// cycle and allocate nothing; a variable without a bus data driver throws,
// inputUpdate then leaving pdo_in as it was.
#include <cstdint>

#include "busdevice/control/io/IOControlImages.h"
#include "busdevice/image/IOBoard.h"

namespace v::busdevice {

class IOControlOld : public IOControlImages<IOBoardOutputImage, 0x13020000u> {
public:
    // The output record without analog outputs.
    using PdoOutputs = IOBoardOutputImage;

    // The board's objects, each at sub-index 0. 0x8005 is not used.
    enum Object : std::uint16_t {
        kObjRs485BaudRate = 0x8000,
        kObjCanBaudRate = 0x8001,
        kObjRs232BaudRate = 0x8002,
        kObjMotEncPerRotata = 0x8003,
        kObjSoftwareVersion = 0x8004,
        kObjCanDataMode = 0x8006,
        kObjPulseMode = 0x8007,
        kObjPulseFreq = 0x8008,
        kObjDutyCycle = 0x8009,
    };
    static constexpr std::uint8_t kSubIndex = 0;
    // The places of the settings IOControlMailbox reads and writes.
    static constexpr SettingObjects kSettingObjects = {
        {kObjRs485BaudRate, kSubIndex}, {kObjCanBaudRate, kSubIndex}, {kObjMotEncPerRotata, kSubIndex},
        {kObjSoftwareVersion, kSubIndex}, {kObjPulseMode, kSubIndex}, {kObjPulseFreq, kSubIndex},
        {kObjDutyCycle, kSubIndex}, {kObjCanDataMode, kSubIndex},
    };

    explicit IOControlOld(IOBoard* board) : IOControlImages(board, pdo_in, kSettingObjects), board(board) {}

    void inputUpdate() override;
    void outputSend() override;
    // Thousandths on this board.
    void getAnalogVoltageInputs(double* v) override;
    // No analog outputs: the setters do nothing, the getters report zeros.
    void setAnalogCurrentOutputs(double* v) override;
    void setAnalogVoltageOutputs(double* v) override;
    void getAnalogCurrentOutputsWriteValue(double* v) override;
    void getAnalogVoltageOutputsWriteValue(double* v) override;

    int setRS232BaudRate(EcSlave::BaudRate& rate) override;
    int getRS232BaudRate(EcSlave::BaudRate& rate) override;
    // No such object: 0.0.0 without traffic.
    int getHardwareVersion(char* version) override;
    // RS485 and CAN bit rates, encoder pulses, CAN data mode; stops at the
    // first failure.
    int configParametersDownload() override;
    // Zeroes the record, then reads the bit rates, encoder pulses, CAN data
    // mode and the pulse settings; the analog modes and thresholds stay 0.
    int configParametersUpload() override;

    IOBoard* board;
    PdoInputs pdo_in{};

private:
    static constexpr double kThousandths = 1000.0;
};

}  // namespace v::busdevice
