#pragma once
// Control of the 5-in-1 safety board (bus device SafetyBoard5in1, slave type
// 7). A bound board runs its own safety state machine; the control copies its
// image, sends the command bytes and chooses the effective operation mode.
// Without a bound board the control emulates the board: its state machine
// (SafetyStateMachine) runs in the monitor step on the emulated image, which
// is how the controller runs in simulation.
//
// Ownership: see SafetyBoardControl; the control also owns its error-text
// table, built at construction, and its emulation.
// Threading: as SafetyControl; inputUpdate, safetyFunctionMonitor and
// outputSend allocate nothing.
#include <cstdint>
#include <map>

#include "busdevice/control/safety/SafetyBoardControl.h"
#include "busdevice/control/safety/SafetyErrorMsgMap.h"
#include "busdevice/control/safety/SafetyErrorWord.h"
#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyStateMachine.h"
#include "busdevice/image/SafetyBoard5in1.h"

namespace v::busdevice {

class SafetyControl5in1 : public SafetyBoardControl<SafetyBoard5in1, SafetyFunctionParams5in1> {
public:
    using SafetyErrorMainType = SafetyErrorWord::SafetyErrorMainType;
    using SafetyErrorAction = SafetyErrorWord::SafetyErrorAction;

    // Mailbox objects of this board.
    static constexpr std::uint16_t kCommandObject = 0x8001;
    static constexpr std::uint16_t kModelObject = 0x8002;
    static constexpr std::uint8_t kModelDownloadFlagSub = 0xFE;
    static constexpr std::uint8_t kModelCrcSub = 0xFF;
    static constexpr std::uint16_t kVersionObject = 0x8004;
    static constexpr std::uint8_t kSoftwareVersionSub = 0x01;
    static constexpr std::uint8_t kUpgradeProgressSub = 0x02;
    static constexpr std::uint8_t kHardwareVersionSub = 0x03;
    static constexpr std::uint32_t kModelDownloadFlag = 1;
    // Model parameters: image words 0-190 to sub-indices 1-191, zeros to
    // 192-252, the CRC word to 253.
    static constexpr std::uint8_t kModelFirstSub = 1;
    static constexpr std::uint8_t kModelSentWords = 191;
    static constexpr std::uint8_t kModelFirstZeroSub = 192;
    static constexpr std::uint8_t kModelCrcWordSub = 0xFD;
    // Safety configuration: data objects of 0x8000 and 0x8005 (kConfigObjects),
    // then the CRC-16/0xAC9A of the data words, zero-extended, at 0x8000:255.
    static constexpr std::uint16_t kConfigObject = 0x8000;
    static constexpr std::uint16_t kConfigSphereObject = 0x8005;
    static constexpr std::uint8_t kConfigCrcSub = 0xFF;
    static const ObjectRun kConfigObjects[];
    static const std::size_t kConfigObjectRuns;

    // Effective operation mode, chosen by robot_operation_mode_2.
    enum OperationModeSource : int {
        kModeFromUserInterface = 0,
        kModeFromModeInput = 1,
        kModeFromCurrentMode = 2,
    };

    // cycleTime: the arm cycle in seconds (0.004).
    SafetyControl5in1(SafetyBoard5in1* board, double cycleTime);
    ~SafetyControl5in1() override;

    void safetyFunctionMonitor(MonitorCallback callback) override;

    unsigned int getErrIdByPdo() override;
    void getErrMsgByPdo(char* text) override;
    int getErrInfoList(std::map<int, unsigned int>& list) override;

    int getSafetyOperationMode() override { return m_opMode; }
    void setRobotOpModeUI(SafetyOpMode mode) override { m_uiMode = mode; }
    bool getAutoModeProtectiveStopInput() override;
    bool getSafetyHomePositionSignal() override { return m_in.safetyHomePositionSignal != 0; }
    // Packs the model parameters and puts the edition into their image.
    void setRobotEditionNum(const int& edition) override;
    void getSimConfigOutput(bool& output0, bool& output1) override;

    // Packs the ready record and, when the board is bound, writes it object
    // by object; 0 or the failing object's transfer result.
    int writeSafetyConfigParams(const ObjectWriter& write) override;
    // Packs the model (keeping the edition number) and writes it to 0x8002;
    // 0 at once when the board is not bound.
    int safetyModelParamDownload() override;
    // Reads the objects back into the image (when bound) and unpacks it: 0,
    // the failing object's result (nothing unpacked), or
    // SafetyFunctionParams::kCrcCheckInvalid when the checksum word read does
    // not match the words read.
    int safetyConfigParamUpload() override;
    int getDeviceInfo(unsigned int& info) override;
    int getConfigSN(unsigned int& serial) override;
    int getSoftwareVersion(char* out) override;
    int setModelParamDownloadFlag() override;
    int uploadModelParamCRC(unsigned int& crc) override;
    int getHardwareVersion(char* out) override;
    int getUpgradeProgress(unsigned int& percent) override;

    // Enters the board's texts into the table (done by the constructor).
    void buildSafetyErrMsgMap();
    const SafetyErrorMsgMap& errMsgMap() const { return m_errMsgMap; }
    const SafetyStateMachine& emulation() const { return m_emulation; }
    double cycleTime() const { return m_cycleTime; }

private:
    int readErrorByMailbox(const SafetyMailbox::Upload& upload, std::uint32_t& id) override;
    void runEmulation(const MonitorCallback& callback);
    void chooseOperationMode();

    double m_cycleTime;
    SafetyOpMode m_uiMode = Manual;
    int m_opMode = Manual;
    SafetyErrorMsgMap m_errMsgMap;
    SafetyStateMachine m_emulation;
};

}  // namespace v::busdevice
