#pragma once
// Control of the legacy safety board (bus device SafetyBoard, slave type 1).
// A bound board runs its own safety state machine; the control copies its
// image and sends the command bytes. Without a bound board the monitor step
// emulates the board's simpler state machine, which never leaves Stop1 or
// Stop2 by itself.
//
// The arm monitor is taken once: the first monitor call stores a copy of its
// callback and does nothing else; every later call uses that copy.
//
// Ownership: see SafetyBoardControl; the control also owns the stored
// monitor callback.
// Threading: as SafetyControl; inputUpdate, safetyFunctionMonitor (after
// its first call) and outputSend allocate nothing.
#include <cstdint>
#include <map>

#include "busdevice/control/safety/SafetyBoardControl.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "busdevice/image/SafetyBoard.h"

namespace v::busdevice {

class SafetyControlOld : public SafetyBoardControl<SafetyBoard, SafetyFunctionParamsOld> {
public:
    // Mailbox objects of this board.
    static constexpr std::uint16_t kCommandObject = 0x8006;
    static constexpr std::uint8_t kModelDownloadFlagSub = 0x08;
    static constexpr std::uint8_t kModelCrcSub = 0x09;
    static constexpr std::uint8_t kSoftwareVersionSub = 0x0C;
    static constexpr std::uint16_t kIdentityObject = 0x8007;
    static constexpr std::uint8_t kDeviceInfoSub = 0x08;
    static constexpr std::uint8_t kConfigSerialSub = 0x09;
    static constexpr std::uint16_t kHardwareVersionObject = 0x1009;
    static constexpr std::uint8_t kHardwareVersionSub = 0x00;
    static constexpr std::uint32_t kModelDownloadFlag = 1;
    // Model parameters: kModelObjects, then the CRC word at 0x8007:24.
    static constexpr std::uint16_t kModelCrcObject = 0x8007;
    static constexpr std::uint8_t kModelCrcWordSub = 24;
    static const ObjectRun kModelObjects[];
    static const std::size_t kModelObjectRuns;
    // Safety configuration: kConfigObjects, then the checksum word (the CRC
    // times 10000) at 0x8005:24.
    static constexpr std::uint16_t kConfigCrcObject = 0x8005;
    static constexpr std::uint8_t kConfigCrcSub = 24;
    static const ObjectRun kConfigObjects[];
    static const std::size_t kConfigObjectRuns;
    // This board reports no upgrade in progress.
    static constexpr unsigned int kUpgradeComplete = 100;

    // The monitor results the legacy emulation knows.
    enum Demand : int { kDemandNothing = 0, kDemandStop2 = 7, kDemandStop1 = 8, kDemandStop0 = 9 };

    explicit SafetyControlOld(SafetyBoard* board);
    ~SafetyControlOld() override;

    void safetyFunctionMonitor(MonitorCallback callback) override;

    unsigned int getErrIdByPdo() override;
    void getErrMsgByPdo(char* text) override;
    int getErrInfoList(std::map<int, unsigned int>& list) override;

    int getSafetyOperationMode() override { return m_in.safetyModeIO; }
    void setRobotOpModeUI(SafetyOpMode mode) override;
    bool getAutoModeProtectiveStopInput() override;
    bool getSafetyHomePositionSignal() override { return m_homeSignal; }
    void setRobotEditionNum(const int& edition) override;
    void getSimConfigOutput(bool& output0, bool& output1) override;

    // Packs the record and, when the board is bound, writes it object by
    // object, the checksum word last; 0 or the failing object's result.
    int writeSafetyConfigParams(const ObjectWriter& write) override;
    // Packs the model and writes it to 0x8006 and 0x8007; 0 at once when the
    // board is not bound.
    int safetyModelParamDownload() override;
    // Reads the objects back (when bound) and unpacks them into the record,
    // whose checksum becomes the value the board reports; 0, or the failing
    // object's result (nothing unpacked).
    int safetyConfigParamUpload() override;
    int getDeviceInfo(unsigned int& info) override;
    int getConfigSN(unsigned int& serial) override;
    int getSoftwareVersion(char* out) override;
    int setModelParamDownloadFlag() override;
    int uploadModelParamCRC(unsigned int& crc) override;
    int getHardwareVersion(char* out) override;
    int getUpgradeProgress(unsigned int& percent) override;

private:
    int readErrorByMailbox(const SafetyMailbox::Upload& upload, std::uint32_t& id) override;
    void runEmulation();
    int callMonitor(bool& home);

    MonitorCallback m_storedMonitor;
    bool m_monitorStored = false;
    std::uint8_t m_uiMode = Manual;
    bool m_homeSignal = false;
};

}  // namespace v::busdevice
