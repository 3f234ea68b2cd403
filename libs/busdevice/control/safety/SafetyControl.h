#pragma once
// The one interface through which the controller reaches the arm's safety
// controller, whatever its generation (SafetyControlOld, SafetyControl5in1,
// SafetyControlReduce). A control either talks to a board bound to hardware
// or, when the board is not bound (simulation), emulates it: commands then
// change the emulated state and succeed at once, and the monitor runs the
// board's state machine.
//
// Ownership: the bus device assembly creates the one control at start-up and
// keeps it for the process. The board, the safety function parameters and
// the model parameters belong to others and are never freed here.
// Threading: inputUpdate, safetyFunctionMonitor and outputSend run on the arm
// cycle's thread (every 4 ms) and allocate nothing. The process-data commands
// and getters are called from that cycle and from task threads without a
// lock: every value they touch is one byte or an aligned 32-bit word. The
// mailbox (SDO) operations block their caller and run only on task threads
// and the bus controller's 100 ms update, one transfer per board at a time.
//
// Status results of the mailbox operations: 0 on success, else the first
// non-zero result of the slave's transfer step (for example 0x98110000, no
// slave or no transfer), kNotAvailable for an operation this controller
// does not have yet, or kNoParameters for a parameter transfer before the
// start-up attached its parameter object.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

#include "busdevice/control/NCAxis.h"
#include "common/ArmJoints.h"

namespace v::busdevice {

class EcSlave;
class SafetyFunctionParams;
class SafetyModelParams;

class SafetyControl {
public:
    enum SafetyState : int {
        Init = 0,
        Wait = 2,
        Config = 3,
        Poweroff = 4,
        Run = 5,
        Recovery = 6,
        Stop2 = 7,
        Stop1 = 8,
        Stop0 = 9,
        Model = 10,
        Reduce = 12,
        BooT = 13,
        Fail = 14,
        Armboot = 15,
    };

    enum SafetyPowerStatus : int { PowerOff = 0, PowerOn = 1 };

    enum SafetyOpMode : int { Manual = 0, Automatic = 1 };

    // Stop type reported with a stop state.
    enum StopType : int { kNoStop = 0, kStopType0 = 1, kStopType1 = 2, kStopType2 = 3 };

    // Configuration state of the board.
    enum ConfigState : int {
        kConfigIdle = 0,
        kConfigReady = 1,       // also where a cancelled ROM write ends
        kConfigFailure = 2,
        kConfigDownloaded = 3,
        kConfigDownloading = 4,
        kConfigWrittenToRom = 5,
    };

    // Axes handed to the arm monitor.
    static constexpr int kMonitorAxes = v::common::kArmJoints;

    // The arm monitor of the arm cycle: error id, code, the six axis
    // statuses, home flag, Stop1 request, Stop2 request; returns the state it
    // demands (0 nothing, 6 reduced limits, 7 Stop2, 8 Stop1 (legacy only),
    // 9 Stop0).
    using MonitorCallback =
        std::function<unsigned char(unsigned int&, unsigned short&, NCAxis::NCAxisStatus*, bool&, bool&, bool&)>;

    // Status of a mailbox operation this controller does not have yet; never
    // a success.
    static constexpr int kNotAvailable = -1;
    // Status of a parameter transfer with no parameter object of this
    // control's generation attached; nothing was sent.
    static constexpr int kNoParameters = -2;

    static constexpr std::size_t kErrorTextSize = 256;
    static constexpr std::size_t kSoftwareVersionBytes = 3;
    static constexpr std::size_t kHardwareVersionBytes = 8;

    SafetyControl() = default;
    // Virtual so the assembly may hold the control through this interface.
    virtual ~SafetyControl() = default;
    SafetyControl(const SafetyControl&) = delete;
    SafetyControl& operator=(const SafetyControl&) = delete;

    virtual void inputUpdate() = 0;
    virtual void outputSend() = 0;
    virtual bool powerOnByPdo() = 0;
    virtual bool powerOffByPdo() = 0;
    virtual void safetyFunctionMonitor(MonitorCallback callback) = 0;
    virtual unsigned int getErrIdByPdo() = 0;
    virtual void getErrMsgByPdo(char* text) = 0;
    virtual int getSafetyStateByPdo() = 0;
    virtual int getSafetyStopType() = 0;
    virtual int getSafetyBootState() = 0;
    virtual int getSafetyConfigState() = 0;
    virtual int getSafetyOperationMode() = 0;
    virtual bool getSystemEmergencyStop() = 0;
    virtual bool getExternalEmergencyStop() = 0;
    virtual bool getProtectiveStopInput() = 0;
    virtual bool getReservedProtectiveStopInput() = 0;
    virtual bool getConfigProtectiveStopInput() = 0;
    virtual bool getAutoModeProtectiveStopInput() = 0;
    virtual bool getConfigInput0() = 0;
    virtual bool getConfigInput1() = 0;
    virtual bool getReduceInput() = 0;
    virtual bool getConfigOutput0() = 0;
    virtual bool getConfigOutput1() = 0;
    virtual bool getEmergencyStopOutput() = 0;
    virtual int getSafetyPowerStatusByPdo() = 0;
    virtual bool getSafetyEnableIO() = 0;
    virtual bool getSafetyModeIO() = 0;
    virtual void setRobotOpModeUI(SafetyOpMode mode) = 0;
    virtual bool enterConfig() = 0;
    virtual bool resetStop0ByPdo() = 0;
    virtual bool switchToBootByPdo() = 0;
    virtual bool switchToArmBootByPdo() = 0;
    virtual bool switchDynamicMonitor(bool on) = 0;
    virtual bool configCancelWriteROM() = 0;
    virtual bool configWriteROM() = 0;
    virtual bool configCancelConfig() = 0;
    virtual bool configDownloadFinish() = 0;
    virtual bool getSafetyHomePositionSignal() = 0;
    virtual unsigned int getOriginalErrid() = 0;
    virtual void setRobotEditionNum(const int& edition) = 0;
    virtual void setSimConfigInput(const bool& protectiveStop, const bool& input0, const bool& input1) = 0;
    virtual void getSimConfigOutput(bool& output0, bool& output1) = 0;
    virtual int powerOnBySdo() = 0;
    virtual int powerOffBySdo() = 0;
    virtual int getSafetyStateBySdo(SafetyState& state) = 0;
    virtual int getSafetyPowerStatusBySdo(SafetyPowerStatus& status) = 0;
    virtual int getEmergencyStatusBySdo(bool& emergency) = 0;
    virtual int getErrInfoBySDO(unsigned int& id, char* text) = 0;
    virtual int getErrInfoList(std::map<int, unsigned int>& list) = 0;
    virtual int safetyConfigParamDownload() = 0;
    // The function-parameter download's object writes, in its order, each
    // through `write` (0 or its failure) instead of the board's mailbox: a
    // simulated board is given the set it starts with this way. Same results
    // as the download; kNotAvailable for a controller with no board objects.
    using ObjectWriter = std::function<int(std::uint16_t index, std::uint8_t subIndex, std::uint32_t value)>;
    virtual int writeSafetyConfigParams(const ObjectWriter& write) {
        (void)write;
        return kNotAvailable;
    }
    virtual int safetyModelParamDownload() = 0;
    virtual int safetyConfigParamUpload() = 0;
    virtual int getDeviceInfo(unsigned int& info) = 0;
    virtual int getConfigSN(unsigned int& serial) = 0;
    virtual int resetStop0BySdo() = 0;
    virtual int switchToBootBySdo() = 0;
    virtual int switchToArmBootBySdo() = 0;
    virtual int getSoftwareVersion(char* out) = 0;
    virtual int setModelParamDownloadFlag() = 0;
    virtual int uploadModelParamCRC(unsigned int& crc) = 0;
    virtual int getHardwareVersion(char* out) = 0;
    virtual int getUpgradeProgress(unsigned int& percent) = 0;
    virtual void setPdUIOpMode(bool on) { m_pdUIOpMode = on; }
    virtual bool getPdUIOpMode() { return m_pdUIOpMode; }
    virtual void setPdCurrentMode(int mode) { m_currentMode = mode; }
    virtual bool getPdCurrentMode() { return m_currentMode != 0; }
    virtual void setRobotModelParam(SafetyModelParams* params) { m_modelParams = params; }
    virtual void setSafetyFunctionParam(SafetyFunctionParams* params) { m_functionParams = params; }
    // The board's EtherCAT slave, bound to a device or not; null when the
    // control found no board.
    virtual EcSlave* getEcSlave() const { return nullptr; }

    // A firmware version word: bits 11-15 major, 4-10 minor, 0-3 patch.
    static void unpackVersion(std::uint32_t word, std::uint8_t& major, std::uint8_t& minor, std::uint8_t& patch);

protected:
    // Between the two halves of a pulse command (power on and off by
    // mailbox), so the board sees the value before it is taken back.
    static constexpr std::chrono::seconds kPulsePause{1};

    // Blocking 4-byte transfers through the slave's step functions: one
    // reset step, start-or-poll steps until done, one reset step; the first
    // non-zero step result is returned at once, without the final reset.
    static int sdoDownload(EcSlave& slave, std::uint16_t index, std::uint8_t subIndex, std::uint32_t value);
    static int sdoUpload(EcSlave& slave, std::uint16_t index, std::uint8_t subIndex, std::uint32_t& value);
    // A run of consecutive sub-indices of one object that carries the image
    // words firstWord, firstWord + wordStride, ... one word per object.
    struct ObjectRun {
        std::uint16_t index;
        std::uint8_t firstSub;
        std::uint8_t count;
        std::int16_t firstWord;
        std::int16_t wordStride;
    };
    // Transfers the runs in order, one object after the other, and stops at
    // the first failing object with its result. An upload writes each word
    // into the image as it arrives, so words read before a failure stay.
    static int downloadRuns(EcSlave& slave, const ObjectRun* runs, std::size_t count, const std::int32_t* image);
    static int writeRuns(const ObjectWriter& write, const ObjectRun* runs, std::size_t count,
                         const std::int32_t* image);
    static int uploadRuns(EcSlave& slave, const ObjectRun* runs, std::size_t count, std::int32_t* image);
    // Writes value, pauses, writes 0 to the same object; a failing first half
    // sends no 0.
    int sdoPulse(EcSlave& slave, std::uint16_t index, std::uint8_t subIndex, std::uint32_t value);
    // The pause of a pulse command; a test stand-in may shorten it.
    virtual void pulsePause();

    // Copies the last error text to the caller's buffer (kErrorTextSize).
    void copyErrorText(char* text) const;
    // Prints "<what>: not available yet" once per process for each caller
    // that passes its own flag.
    static void notAvailable(std::atomic<bool>& logged, const char* what);

    SafetyFunctionParams* m_functionParams = nullptr;
    SafetyModelParams* m_modelParams = nullptr;
    // Exchanged with the arm monitor callback.
    NCAxis::NCAxisStatus m_axisStatus[kMonitorAxes] = {NCAxis::Off, NCAxis::Off, NCAxis::Off,
                                                       NCAxis::Off, NCAxis::Off, NCAxis::Off};
    unsigned int m_monitorErrorId = 0;
    unsigned short m_monitorCode = 0;
    char m_errorText[kErrorTextSize] = {};
    std::uint8_t m_softwareVersion[kSoftwareVersionBytes] = {};
    std::uint8_t m_hardwareVersion[kHardwareVersionBytes] = {};
    bool m_pdUIOpMode = false;
    int m_currentMode = 0;
};

}  // namespace v::busdevice
