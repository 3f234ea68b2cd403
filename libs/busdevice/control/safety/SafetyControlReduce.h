#pragma once
// Safety control of the reduced controller (bus device ReduceBoard, slave
// type 10). Its board is the controller's I/O board with dual-channel safety
// inputs, two dual-channel configurable outputs and the arm power switch;
// the safety state machine (SafetyStateMachine) runs here in software, bound
// or not. An input counts as set when either of its channels is.
//
// Ownership: the board (shared with the I/O control, which sends the I/O
// outputs) and the parameter object are not owned; the control owns its
// software state, its copy of the applied 5-in-1 configuration record and
// its error-text table, built at construction.
// Threading: as SafetyControl; inputUpdate, safetyFunctionMonitor and
// outputSend allocate nothing. The commands act on the software state at
// once and are called from task threads without a lock.
#include <cstdint>
#include <map>

#include "busdevice/control/safety/SafetyControl.h"
#include "busdevice/control/safety/SafetyErrorMsgMap.h"
#include "busdevice/control/safety/SafetyErrorWord.h"
#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyStateMachine.h"
#include "busdevice/image/ReduceBoard.h"

namespace v::busdevice {

class SafetyControlReduce : public SafetyControl {
public:
    using SafetyErrorMainType = SafetyErrorWord::SafetyErrorMainType;
    using SafetyErrorAction = SafetyErrorWord::SafetyErrorAction;
    using PdoInputs = ReduceBoard::PdoInputs;
    using ConfigRecord = SafetyFunctionParams5in1::SafetyConfigParam;

    // Mailbox object of the power commands and states.
    static constexpr std::uint16_t kCommandObject = 0x8001;
    static constexpr std::uint8_t kPowerSub = 0x01;  // both power commands
    static constexpr std::uint8_t kEmergencySub = 0x02;
    static constexpr std::uint8_t kPowerStatusSub = 0x03;
    static constexpr std::uint32_t kPowerOnValue = 1;
    static constexpr std::uint32_t kPowerOffValue = 2;
    // This board has no firmware of its own to upgrade.
    static constexpr unsigned int kUpgradeComplete = 100;

    enum OperationModeSource : int {
        kModeFromUserInterface = 0,
        kModeFromModeInput = 1,
        kModeFromCurrentMode = 2,
    };

    // board may be null (behaves as not bound); cycleTime in seconds.
    SafetyControlReduce(ReduceBoard* board, double cycleTime);
    ~SafetyControlReduce() override;

    void inputUpdate() override;
    void outputSend() override;
    void safetyFunctionMonitor(MonitorCallback callback) override;

    bool powerOnByPdo() override;
    bool powerOffByPdo() override;
    bool enterConfig() override;
    bool resetStop0ByPdo() override;
    bool switchToBootByPdo() override;
    bool switchToArmBootByPdo() override;
    bool switchDynamicMonitor(bool /*on*/) override { return true; }
    bool configCancelWriteROM() override;
    bool configWriteROM() override;
    bool configCancelConfig() override;
    bool configDownloadFinish() override;

    unsigned int getErrIdByPdo() override { return SafetyErrorWord::idByPdo(m_regs.errorCode); }
    void getErrMsgByPdo(char* text) override;
    unsigned int getOriginalErrid() override { return m_regs.errorCode; }
    int getSafetyStateByPdo() override { return m_regs.state; }
    int getSafetyStopType() override { return m_regs.stopType; }
    int getSafetyBootState() override { return m_bootState; }
    int getSafetyConfigState() override { return m_regs.configState; }
    int getSafetyOperationMode() override { return m_opMode; }
    bool getSystemEmergencyStop() override { return m_in.safetyEStopTeach1 || m_in.safetyEStopTeach2; }
    bool getExternalEmergencyStop() override { return m_in.safetyEStopUser1 || m_in.safetyEStopUser2; }
    // The protective-stop loop is closed while both channels carry a signal.
    bool getReservedProtectiveStopInput() override { return !m_in.safetyProtect1 || !m_in.safetyProtect2; }
    bool getConfigProtectiveStopInput() override { return false; }
    bool getAutoModeProtectiveStopInput() override;
    bool getProtectiveStopInput() override;
    bool getConfigInput0() override { return m_in.safetyConfigIO1_1 || m_in.safetyConfigIO1_2; }
    bool getConfigInput1() override { return m_in.safetyConfigIO2_1 || m_in.safetyConfigIO2_2; }
    bool getReduceInput() override;
    bool getConfigOutput0() override { return m_in.safetyConfigOutput1_1 || m_in.safetyConfigOutput1_2; }
    bool getConfigOutput1() override { return m_in.safetyConfigOutput2_1 || m_in.safetyConfigOutput2_2; }
    bool getEmergencyStopOutput() override { return getExternalEmergencyStop() || getSystemEmergencyStop(); }
    int getSafetyPowerStatusByPdo() override { return m_in.safetyPowerFeedback ? PowerOn : PowerOff; }
    bool getSafetyEnableIO() override { return m_in.safetyEnable1 || m_in.safetyEnable2; }
    bool getSafetyModeIO() override { return m_in.safetyMode1 || m_in.safetyMode2; }
    void setRobotOpModeUI(SafetyOpMode mode) override { m_uiMode = mode; }
    bool getSafetyHomePositionSignal() override { return m_regs.homeSignal; }
    // Packs the model parameters and puts the edition into their image.
    void setRobotEditionNum(const int& edition) override;
    void setSimConfigInput(const bool& protectiveStop, const bool& input0, const bool& input1) override;
    void getSimConfigOutput(bool& output0, bool& output1) override;

    int powerOnBySdo() override;
    int powerOffBySdo() override;
    int getSafetyStateBySdo(SafetyState& state) override;
    int getSafetyPowerStatusBySdo(SafetyPowerStatus& status) override;
    int getEmergencyStatusBySdo(bool& emergency) override;
    int getErrInfoBySDO(unsigned int& id, char* text) override;
    int getErrInfoList(std::map<int, unsigned int>& list) override;
    // Nothing is sent to a board: the download packs the configuration and
    // prints its checksum word, the upload unpacks the current image (0, or
    // SafetyFunctionParams::kCrcCheckInvalid when it changed since packing),
    // the model download packs the model and prints its CRC.
    int safetyConfigParamDownload() override;
    int safetyModelParamDownload() override;
    int safetyConfigParamUpload() override;
    int getDeviceInfo(unsigned int& /*info*/) override { return 0; }
    int getConfigSN(unsigned int& /*serial*/) override { return 0; }
    int resetStop0BySdo() override;
    int switchToBootBySdo() override;
    int switchToArmBootBySdo() override;
    int getSoftwareVersion(char* out) override;
    int setModelParamDownloadFlag() override { return 0; }
    int uploadModelParamCRC(unsigned int& crc) override;
    int getHardwareVersion(char* out) override;
    int getUpgradeProgress(unsigned int& percent) override;

    void setSafetyFunctionParam(SafetyFunctionParams* params) override;
    EcSlave* getEcSlave() const override { return m_board; }

    // Enters the board's texts into the table (done by the constructor).
    void buildSafetyErrMsgMap();

    const PdoInputs& inputImage() const { return m_in; }
    std::uint16_t powerCommand() const { return m_powerCommand; }
    const ConfigRecord& configCopy() const { return m_config; }
    const SafetyStateMachine& stateMachine() const { return m_machine; }
    const SafetyErrorMsgMap& errMsgMap() const { return m_errMsgMap; }
    double cycleTime() const { return m_cycleTime; }

private:
    bool bound() const { return m_board != nullptr && m_board->getDeviceBinding(); }
    void chooseOperationMode();

    ReduceBoard* m_board;
    double m_cycleTime;
    PdoInputs m_in{};
    std::uint16_t m_powerCommand = ReduceBoard::kPowerNoRequest;
    bool m_output1 = false;  // both channels of configurable output 1 (output 0 of the interface)
    bool m_output2 = false;
    SafetyStateMachine::Registers m_regs;
    int m_bootState = 0;
    SafetyOpMode m_uiMode = Manual;
    int m_opMode = Manual;
    SafetyFunctionParams5in1* m_params = nullptr;
    ConfigRecord m_config{};
    SafetyErrorMsgMap m_errMsgMap;
    SafetyStateMachine m_machine;
};

}  // namespace v::busdevice
