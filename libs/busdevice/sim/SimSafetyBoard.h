#pragma once
// A simulated safety board (both generations bind the same variables under
// "safetyboard"; the five-in-one board adds the home-position signal, which
// stays unresolved and silent for the older one). Every bus cycle it reads
// the command bytes the safety control wrote into the output image, answers
// them as the board does, and reports state, stop type, arm power, inputs
// and configuration state in the input image:
// - start-up: Init, Power off, then Wait;
// - arm power switches on only when power-on is commanded and no stop is
//   active, and off on power-off or an emergency stop; Wait turns into Run
//   while the arm is powered and back when it is not;
// - an emergency stop input (external or system) is a Stop0: the arm power
//   is cut and the board stays in Stop0 until the stop is released and a
//   Stop0 reset is commanded;
// - the protective stop input is a Stop2 that ends, back in the state it
//   interrupted, once the input is released;
// - configuration, boot and arm-boot commands change state and
//   configuration state as the safety control expects;
// - the operating mode reported is the mode input while it is set, else the
//   mode the user interface asked for (".robotOpModeUi").
// - the mailbox command object (0x8001 of the five-in-one board, 0x8006 of
//   the older one) takes the boot (1) and arm boot (4) commands at
//   sub-index 7 from Wait or Run and answers the state at sub-index 5; a
//   board in boot cuts the arm power, programs itself for
//   kBootProgrammingCycles cycles, answering the share done as its
//   programming progress (0x8004:2 of the five-in-one board; 100 once
//   done), and then restarts (Init, Power off, Wait) as after a firmware
//   update; arm boot by mailbox holds kArmBootHoldCycles cycles for the
//   drives and the tool board, then the board goes back to Wait;
// - the safety function parameters (objects 0x8000 to 0x8005 of either
//   generation, the checksum included) are kept as a download writes them and answered to
//   an upload; an object no download has written is unknown to the board,
//   so a fresh board holds no parameter set.
// The test (or the simulation front end) sets the inputs.
//
// Ownership: owned by the bus's device set. Threading: onCycle, sdoDownload
// and sdoUpload run on the bus clock thread, allocate nothing and take no
// lock (the start-up also writes the board's first parameter set through
// sdoDownload, on its own thread before the exchange runs); the input setters and the getters are single atomic words and may be
// called from any thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "busdevice/ethercat/DataMapBase.h"
#include "busdevice/ethercat/NameMapDriver.h"
#include "busdevice/sim/SimPdoVariable.h"

namespace v::busdevice {

class SimSafetyBoard {
public:
    static constexpr const char* kDeviceName = "safetyboard";

    // State codes of ".safetyState".
    enum State : std::uint8_t {
        kInit = 0,
        kWait = 2,
        kConfig = 3,
        kPowerOff = 4,
        kRun = 5,
        kStop2 = 7,
        kStop0 = 9,
        kBoot = 13,
        kArmBoot = 15,
    };
    // Codes of ".safetyStopCommand".
    enum StopType : std::uint8_t { kNoStop = 0, kStopType0 = 1, kStopType1 = 2, kStopType2 = 3 };
    // Codes of ".safetyConfigStatus".
    enum ConfigStatus : std::uint8_t {
        kConfigIdle = 0,
        kConfigReady = 1,
        kConfigDownloaded = 3,
        kConfigWrittenToRom = 5,
    };
    // Command codes of ".safetyControl"; bit 7 keeps the dynamic monitor on
    // and is no command.
    enum ControlCode : std::uint8_t {
        kPowerOnCode = 0x01,
        kPowerOffCode = 0x02,
        kArmBootCode = 0x04,
        kResetStop0Code = 0x10,
        kEnterConfigCode = 0x20,
        kBootCode = 0x40,
        kDynamicMonitorBit = 0x80,
    };
    // Command codes of ".safetyConfigCmd".
    enum ConfigCode : std::uint8_t {
        kDownloadFinishCode = 0x01,
        kCancelConfigCode = 0x02,
        kWriteRomCode = 0x04,
        kCancelWriteRomCode = 0x08,
    };
    // Input bits.
    static constexpr std::uint8_t kExternalEStopBit = 0x01;   // ".safetyEStopIO"
    static constexpr std::uint8_t kSystemEStopBit = 0x02;     // teach pendant, first channel
    static constexpr std::uint8_t kSystemEStopBit2 = 0x04;    // teach pendant, second channel
    static constexpr std::uint8_t kProtectiveStopBit = 0x01;  // ".safetySourceInIO"
    static constexpr std::uint8_t kConfigInput0Bit = 0x02;
    static constexpr std::uint8_t kConfigInput1Bit = 0x04;
    static constexpr std::uint8_t kEStopOutputBit = 0x04;     // ".safetyOutputFeedback"

    // olderBoard: the older generation, whose checksum object reads back
    // unscaled what the controller writes there times 10000.
    SimSafetyBoard(const NameMapDriver& nameMap, const DataMapBase& dataMap, bool olderBoard = false);

    void onCycle(const std::uint8_t* outImage, std::uint8_t* inImage, std::size_t imageBytes);

    // Inputs of the board.
    void setExternalEmergencyStop(bool on) { setBit(m_eStopIn, kExternalEStopBit, on); }
    // The teach pendant's stop opens both channels.
    void setSystemEmergencyStop(bool on) { setBit(m_eStopIn, kSystemEStopBit | kSystemEStopBit2, on); }
    void setProtectiveStop(bool on) { setBit(m_sourceIn, kProtectiveStopBit, on); }
    // Raises the protective stop input on the first cycle whose time on the
    // process's clock is at or after `at` (ns): an input at an exact
    // simulated time, however far a test's own thread lags behind.
    // protectiveStopRaisedAt() then gives that cycle's time, 0 until then.
    void setProtectiveStopAt(std::int64_t at) {
        m_protectiveStopRaisedAt.store(0, std::memory_order_relaxed);
        m_protectiveStopAt.store(at, std::memory_order_release);
    }
    std::int64_t protectiveStopRaisedAt() const { return m_protectiveStopRaisedAt.load(std::memory_order_acquire); }
    void setConfigInputs(bool input0, bool input1) {
        setBit(m_sourceIn, kConfigInput0Bit, input0);
        setBit(m_sourceIn, kConfigInput1Bit, input1);
    }
    void setEnableInput(bool on) { m_enableIn.store(on ? 1 : 0, std::memory_order_relaxed); }
    void setModeInput(bool on) { m_modeIn.store(on ? 1 : 0, std::memory_order_relaxed); }
    void setHomePositionSignal(bool on) { m_homeIn.store(on ? 1 : 0, std::memory_order_relaxed); }

    // Mailbox commands and answers of the board, and the function-parameter
    // objects: false for an object outside them (download) or not written
    // yet (upload).
    bool sdoDownload(std::uint16_t index, std::uint8_t subIndex, std::uint32_t value);
    bool sdoUpload(std::uint16_t index, std::uint8_t subIndex, std::uint32_t& value);
    // The bus's name of the board's slave ("Safety board"), empty when the
    // name map does not say.
    const std::string& slaveName() const { return m_slaveName; }
    // A download has written at least one function-parameter object.
    bool holdsFunctionParameters() const { return m_holdsFunctionParameters.load(std::memory_order_acquire); }

    State state() const { return static_cast<State>(m_reportedState.load(std::memory_order_relaxed)); }
    bool powerOn() const { return m_reportedPower.load(std::memory_order_relaxed); }
    // Every variable both generations share was found in the maps.
    bool complete() const;

private:
    static void setBit(std::atomic<std::uint8_t>& byte, std::uint8_t bits, bool on) {
        if (on) {
            byte.fetch_or(bits, std::memory_order_relaxed);
        } else {
            byte.fetch_and(static_cast<std::uint8_t>(~bits), std::memory_order_relaxed);
        }
    }
    void runControlCommand(std::uint8_t code, bool stopActive);
    void runConfigCommand(std::uint8_t code);
    // The inputs a setter scheduled for this cycle's time.
    void raiseScheduledInputs();

    // The mailbox command object and what it takes.
    static constexpr std::uint16_t kCommandObject5in1 = 0x8001;
    static constexpr std::uint16_t kCommandObjectOlder = 0x8006;
    static constexpr std::uint8_t kStateSub = 0x05;
    static constexpr std::uint8_t kBootSub = 0x07;
    static constexpr std::uint32_t kBootValue = 1;
    static constexpr std::uint32_t kArmBootValue = 4;
    static constexpr std::uint16_t kVersionObject5in1 = 0x8004;
    static constexpr std::uint8_t kUpgradeProgressSub = 0x02;
    static constexpr std::uint32_t kUpgradeComplete = 100;
public:
    static constexpr int kArmBootHoldCycles = 500;
    static constexpr int kBootProgrammingCycles = 1000;

private:
    std::uint16_t commandObject() const { return m_olderBoard ? kCommandObjectOlder : kCommandObject5in1; }
    bool takeCommand(std::uint8_t subIndex, std::uint32_t value);

    static constexpr std::uint16_t kFunctionObjects[] = {0x8000, 0x8001, 0x8002, 0x8003, 0x8004, 0x8005};
    static constexpr std::size_t kFunctionObjectCount = sizeof(kFunctionObjects) / sizeof(kFunctionObjects[0]);
    static constexpr std::size_t kSubIndexes = 256;
    static constexpr std::uint16_t kOlderChecksumObject = 0x8005;
    static constexpr std::uint8_t kOlderChecksumSub = 24;
    static constexpr std::uint32_t kOlderChecksumScale = 10000;
    // Row of the function-parameter object, or kFunctionObjectCount.
    static std::size_t functionObjectRow(std::uint16_t index);

    SimPdoVariable m_control, m_configCmd, m_bootCmd, m_opModeUi;
    SimPdoVariable m_state, m_eStopIO, m_sourceInIO, m_voltageIO, m_outputFeedback, m_modeIO, m_stopCommand,
        m_enableIO, m_configStatus, m_bootStatus, m_powerFeedback, m_temperature, m_errorCode, m_homeSignal;

    State m_current = kInit;
    int m_armBootHold = 0;
    int m_bootCycles = 0;      // cycles of programming done in boot
    bool m_programmed = false;  // a programming has completed since the last boot command
    State m_beforeStop2 = kWait;
    StopType m_stop = kNoStop;
    ConfigStatus m_config = kConfigIdle;
    bool m_power = false;
    bool m_olderBoard = false;
    std::string m_slaveName;
    std::uint32_t m_functionWords[kFunctionObjectCount][kSubIndexes] = {};
    bool m_functionWritten[kFunctionObjectCount][kSubIndexes] = {};

    std::atomic<std::uint8_t> m_eStopIn{0};
    std::atomic<std::uint8_t> m_sourceIn{0};
    static constexpr std::int64_t kNoRaise = std::numeric_limits<std::int64_t>::max();
    std::atomic<std::int64_t> m_protectiveStopAt{kNoRaise};
    std::atomic<std::int64_t> m_protectiveStopRaisedAt{0};
    std::atomic<std::uint8_t> m_enableIn{0};
    std::atomic<std::uint8_t> m_modeIn{0};
    std::atomic<std::uint8_t> m_homeIn{0};
    std::atomic<std::uint8_t> m_reportedState{kInit};
    std::atomic<bool> m_reportedPower{false};
    std::atomic<bool> m_holdsFunctionParameters{false};
};

}  // namespace v::busdevice
