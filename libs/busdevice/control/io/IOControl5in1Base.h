#pragma once
// What the 5-in-1 I/O board and the I/O part of the reduced controller's
// board share: analog inputs and outputs in hundredths on two channels, and
// the configuration object 0x8000 with sub-indices 1 to 26 (bit rates,
// encoder pulses, analog channel modes, the voltage, current and temperature
// thresholds, the download-complete flag, the CAN data mode, the versions,
// the pulse outputs and the power signal on sub-index 13). Their controls
// add the exchange with their own board class.
//
// Error ids: 0x13060000 + the board's error code. Mailbox results as in
// IOControl.
//
// Ownership and threading as IOControl: the analog accessors run on the 4 ms
// cycle and allocate nothing; every other operation here blocks its task
// thread (the power signals for more than a second).
#include <chrono>
#include <cstdint>

#include "busdevice/control/io/IOControlImages.h"

namespace v::busdevice {

class IOControl5in1Base : public IOControlImages<IOBoard5in1OutputImage, 0x13060000u> {
public:
    // The board's configuration object and its sub-indices.
    static constexpr std::uint16_t kConfigIndex = 0x8000;
    enum SubIndex : std::uint8_t {
        kSubRs485BaudRate = 1,
        kSubCanBaudRate = 2,
        kSubMotEncPerRotata = 3,
        kSubAnalogInput1Mode = 4,
        kSubAnalogInput2Mode = 5,
        kSubAnalogOutput1Mode = 6,
        kSubAnalogOutput2Mode = 7,
        kSub48VOverVoltage = 8,
        kSub48VUnderVoltage = 9,
        kSub48VOverCurrent = 10,
        kSub24VOverVoltage = 11,
        kSub24VUnderVoltage = 12,
        kSub24VOverCurrent = 13,  // also the power signal
        kSubOverTemperature = 14,
        kSubResOverHeat = 15,
        kSubConsecutiveFailureCnt = 16,
        kSubTestMode = 17,
        kSubDelayTime = 18,
        kSubRestartTime = 19,
        kSubDownloadComplete = 20,
        kSubCanDataMode = 21,
        kSubSoftwareVersion = 22,
        kSubHardwareVersion = 23,
        kSubPulseMode = 24,
        kSubPulseFreq = 25,
        kSubDutyCycle = 26,
    };
    // The places of the settings IOControlMailbox reads and writes.
    static constexpr SettingObjects kSettingObjects = {
        {kConfigIndex, kSubRs485BaudRate}, {kConfigIndex, kSubCanBaudRate}, {kConfigIndex, kSubMotEncPerRotata},
        {kConfigIndex, kSubSoftwareVersion}, {kConfigIndex, kSubPulseMode}, {kConfigIndex, kSubPulseFreq},
        {kConfigIndex, kSubDutyCycle}, {kConfigIndex, kSubCanDataMode},
    };
    static constexpr std::uint8_t kPowerSignalSub = kSub24VOverCurrent;
    enum PowerSignal : std::uint32_t { kPowerSignalIdle = 0, kPowerSignalOn = 1, kPowerSignalOff = 2 };
    // How long a power signal is held before it is written back to idle.
    static constexpr std::chrono::seconds kPowerPulse{1};
    // Channels of each analog kind that reach the board.
    static constexpr int kAnalogChannels = 2;

    void getAnalogVoltageInputs(double* v) override;
    void setAnalogCurrentOutputs(double* v) override;
    void setAnalogVoltageOutputs(double* v) override;
    void getAnalogCurrentOutputsWriteValue(double* v) override;
    void getAnalogVoltageOutputsWriteValue(double* v) override;

    // This board has no RS232 port: nothing is sent, rate is left alone.
    int setRS232BaudRate(EcSlave::BaudRate& rate) override;
    int getRS232BaudRate(EcSlave::BaudRate& rate) override;
    int getHardwareVersion(char* version) override;
    // Bit rates, encoder pulses, the four analog modes, the twelve thresholds
    // of sub-indices 8 to 19, the CAN data mode, then the complete flag;
    // stops at the first failure. The pulse settings are not sent.
    int configParametersDownload() override;
    // The same fields read back, then the pulse modes, frequency and duty
    // cycle; stops at the first failure, the fields before it updated.
    int configParametersUpload() override;
    // The signal, kPowerPulse later idle again; a failed first write returns
    // at once.
    int setPowerOnSignal() override;
    int setPowerOffSignal() override;

    // Getters store 0 when the board is missing or simulated.
    // The mode setters are virtual so that a test board can stand in for the mailbox.
    virtual int setAnalogInputChannel1Mode(const AnalogIOMode& mode);
    int getAnalogInputChannel1Mode(AnalogIOMode& mode);
    virtual int setAnalogInputChannel2Mode(const AnalogIOMode& mode);
    int getAnalogInputChannel2Mode(AnalogIOMode& mode);
    virtual int setAnalogOutputChannel1Mode(const AnalogIOMode& mode);
    int getAnalogOutputChannel1Mode(AnalogIOMode& mode);
    virtual int setAnalogOutputChannel2Mode(const AnalogIOMode& mode);
    int getAnalogOutputChannel2Mode(AnalogIOMode& mode);
    int set48VOverVoltage(const unsigned short& value);
    int get48VOverVoltage(unsigned short& value);
    int set48VUnderVoltage(const unsigned short& value);
    int get48VUnderVoltage(unsigned short& value);
    int set48VOverCurrent(unsigned short value);
    int get48VOverCurrent(unsigned short& value);
    int set24VOverVoltage(const unsigned short& value);
    int get24VOverVoltage(unsigned short& value);
    int set24VUnderVoltage(const unsigned short& value);
    int get24VUnderVoltage(unsigned short& value);
    int set24VOverCurrent(const unsigned short& value);
    int get24VOverCurrent(unsigned short& value);
    int setOverTemperature(const unsigned short& value);
    int getOverTemperature(unsigned short& value);
    int setResOverHeat(const unsigned short& value);
    int getResOverHeat(unsigned short& value);
    int setConsecutiveFailureCNT(const unsigned short& value);
    int getConsecutiveFailureCNT(unsigned short& value);
    int setTestMode(const unsigned short& value);
    int getTestMode(unsigned short& value);
    int setDelayTime(const unsigned short& value);
    int getDelayTime(unsigned short& value);
    int setRestartTime(const unsigned short& value);
    int getRestartTime(unsigned short& value);
    int setParameterDownloadCompleteFlag();

protected:
    IOControl5in1Base(EcSlave* slave, const PdoInputs& in) : IOControlImages(slave, in, kSettingObjects) {}

    // Reads the fields of the download sequence back (bit rates to CAN data
    // mode), stopping at the first failure.
    int uploadConfigFields();
    // The pause between a power signal and its return to idle.
    virtual void pulsePause();

private:
    // Sub-index sub of kConfigIndex.
    int set(std::uint8_t sub, std::uint32_t value) { return download({kConfigIndex, sub}, value); }
    // Stores the low 16 bits, or 0 when the board is missing.
    int get16(std::uint8_t sub, unsigned short& value) { return upload16({kConfigIndex, sub}, value, 0); }
    int getMode(std::uint8_t sub, AnalogIOMode& mode);
    int powerSignal(PowerSignal signal);
};

}  // namespace v::busdevice
