#pragma once
// What the controls of the two safety boards with their own state machine
// (the legacy board, SafetyControlOld, and the 5-in-1 board,
// SafetyControl5in1) share: the input image and the four command bytes, the
// cyclic copy to and from the board, the process-data commands, the getters
// over the image, the mailbox commands on the board's command object and the
// binding of the safety configuration. Instantiated for those two boards
// only.
//
// Ownership: the board (a slave of the master's list) and the parameter
// object are not owned; the control owns its image, command bytes and its
// copy of the applied configuration.
// Threading: as SafetyControl. The cyclic copies and the getters allocate
// nothing; a process-data command writes one byte, which the next
// outputSend of the arm cycle sends.
#include <cstddef>
#include <cstdint>

#include "busdevice/control/safety/SafetyControl.h"
#include "busdevice/control/safety/SafetyMailbox.h"

namespace v::busdevice {

template <class Board, class Params>
class SafetyBoardControl : public SafetyControl {
public:
    using InputImage = typename Board::pdoInputs;
    using OutputImage = typename Board::pdoOutputs;
    using ConfigRecord = typename Params::SafetyConfigParam;

    // Codes of the control byte (".safetyControl").
    enum ControlCode : std::uint8_t {
        kPowerOnCode = 0x01,
        kPowerOffCode = 0x02,
        kArmBootCode = 0x04,
        kResetStop0Code = 0x10,
        kEnterConfigCode = 0x20,
        kBootCode = 0x40,
        kDynamicMonitorBit = 0x80,  // cleared to switch the dynamic monitor off
    };
    // Codes of the configuration byte (".safetyConfigCmd").
    enum ConfigCode : std::uint8_t {
        kDownloadFinishCode = 0x01,
        kCancelConfigCode = 0x02,
        kWriteRomCode = 0x04,
        kCancelWriteRomCode = 0x08,
    };
    // Sub-indices of the board's command object (mailbox).
    enum CommandSubIndex : std::uint8_t {
        kPowerOnSub = 0x01,
        kPowerOffSub = 0x02,
        kPowerStatusSub = 0x03,
        kSafetyStateSub = 0x05,
        kResetStop0Sub = 0x06,
        kBootSub = 0x07,
    };
    // Values written to the command object.
    static constexpr std::uint32_t kPowerOnValue = 1;
    static constexpr std::uint32_t kPowerOffValue = 2;
    static constexpr std::uint32_t kResetStop0Value = 1;
    static constexpr std::uint32_t kBootValue = 1;
    static constexpr std::uint32_t kArmBootValue = 4;

    // Bits of the input bytes.
    static constexpr std::uint8_t kExternalEStopBit = 0x01;  // ".safetyEStopIO"
    static constexpr std::uint8_t kSystemEStopBits = 0x06;   // teach pendant, either channel
    static constexpr std::uint8_t kReservedStopBit = 0x01;   // ".safetySourceInIO"
    static constexpr std::uint8_t kConfigInput0Bit = 0x02;
    static constexpr std::uint8_t kConfigInput1Bit = 0x04;
    static constexpr std::uint8_t kConfigOutput0Bit = 0x01;  // ".safetyOutputFeedback"
    static constexpr std::uint8_t kConfigOutput1Bit = 0x02;
    static constexpr std::uint8_t kEStopOutputBit = 0x04;

    // board may be null (no board of this class found): the control then
    // behaves as for a board that is not bound. commandObject is the mailbox
    // object of the power, state, reset and boot commands.
    SafetyBoardControl(Board* board, std::uint16_t commandObject);

    void inputUpdate() override;
    void outputSend() override;

    bool powerOnByPdo() override;
    bool powerOffByPdo() override;
    bool switchToArmBootByPdo() override;
    bool resetStop0ByPdo() override;
    bool enterConfig() override;
    bool switchToBootByPdo() override;
    bool configDownloadFinish() override;
    bool configCancelConfig() override;
    bool configWriteROM() override;
    bool configCancelWriteROM() override;
    bool switchDynamicMonitor(bool on) override;

    int getSafetyStateByPdo() override { return m_in.safetyState; }
    int getSafetyStopType() override { return m_in.safetyStopCommand; }
    int getSafetyBootState() override { return m_in.safetyBootStatus; }
    int getSafetyConfigState() override { return m_in.safetyConfigStatus; }
    int getSafetyPowerStatusByPdo() override { return m_in.safetyPowerFeedback; }
    bool getExternalEmergencyStop() override { return (m_in.safetyEStopIO & kExternalEStopBit) != 0; }
    bool getSystemEmergencyStop() override { return (m_in.safetyEStopIO & kSystemEStopBits) != 0; }
    bool getReservedProtectiveStopInput() override { return (m_in.safetySourceInIO & kReservedStopBit) != 0; }
    bool getConfigProtectiveStopInput() override { return false; }
    bool getConfigInput0() override { return (m_in.safetySourceInIO & kConfigInput0Bit) != 0; }
    bool getConfigInput1() override { return (m_in.safetySourceInIO & kConfigInput1Bit) != 0; }
    bool getConfigOutput0() override { return (m_in.safetyOutputFeedback & kConfigOutput0Bit) != 0; }
    bool getConfigOutput1() override { return (m_in.safetyOutputFeedback & kConfigOutput1Bit) != 0; }
    bool getEmergencyStopOutput() override { return (m_in.safetyOutputFeedback & kEStopOutputBit) != 0; }
    bool getSafetyEnableIO() override { return m_in.safetyEnableIO != 0; }
    bool getSafetyModeIO() override { return m_in.safetyModeIO != 0; }
    unsigned int getOriginalErrid() override { return m_in.safetyGlobalErrorCode; }
    bool getReduceInput() override;
    bool getProtectiveStopInput() override;

    void setSimConfigInput(const bool& protectiveStop, const bool& input0, const bool& input1) override;

    int powerOnBySdo() override;
    int powerOffBySdo() override;
    int getSafetyStateBySdo(SafetyState& state) override;
    int getSafetyPowerStatusBySdo(SafetyPowerStatus& status) override;
    int getEmergencyStatusBySdo(bool& emergency) override;
    // The board's current error by mailbox: id and the text as the
    // generation's texts say; 0 at once when the board is not bound, else 0
    // or the failing transfer's result (id and text then untouched).
    int getErrInfoBySDO(unsigned int& id, char* text) override;
    int resetStop0BySdo() override;
    int switchToBootBySdo() override;
    int switchToArmBootBySdo() override;

    // Packs the record and, when the board is bound, writes it object by
    // object through the mailbox (writeSafetyConfigParams); 0 or the failing
    // object's result.
    int safetyConfigParamDownload() override;

    // Stores the object and copies its applied record; an object of the
    // other generation is stored but leaves the copy as it was.
    void setSafetyFunctionParam(SafetyFunctionParams* params) override;

    // For the cycle's status record and for tests.
    const InputImage& inputImage() const { return m_in; }
    const OutputImage& outputBytes() const { return m_out; }
    const ConfigRecord& configCopy() const { return m_config; }
    Board* board() const { return m_board; }
    EcSlave* getEcSlave() const override { return m_board; }

protected:
    bool bound() const { return m_board != nullptr && m_board->getDeviceBinding(); }
    // The mailbox side of the board; only valid when bound().
    EcSlave& slave() const { return *m_board; }

    enum class PdoCommandId : std::size_t {
        kPowerOn,
        kPowerOff,
        kArmBoot,
        kResetStop0,
        kEnterConfig,
        kBoot,
        kDownloadFinish,
        kCancelConfig,
        kWriteRom,
        kCancelWriteRom,
        kCount,
    };
    // One row of the command table (in the source).
    struct PdoCommand;
    static const PdoCommand& pdoCommand(PdoCommandId id);
    // Bound: keeps the command's code in its byte until the board reports
    // the goal, then clears the byte. Not bound: the emulated board answers
    // at once.
    bool runPdoCommand(PdoCommandId id);
    // The emulated reset of a Stop0.
    void emulateResetStop0();

    // The board's mailbox upload; only valid when bound().
    SafetyMailbox::Upload mailboxUpload();
    // Reads the generation's error words through upload into id and
    // m_errorText; 0 or the failing transfer's result.
    virtual int readErrorByMailbox(const SafetyMailbox::Upload& upload, std::uint32_t& id) = 0;
    // The version word at index:subIndex, major, minor and patch into the
    // first three of the bytes of field (all cleared first), then field to
    // out; a board that is not bound gives zeros. 0, or the transfer's result
    // with out untouched.
    int readVersionWord(std::uint16_t index, std::uint8_t subIndex, std::uint8_t* field, std::size_t bytes,
                        char* out);
    // The model checksum the board holds at index:subIndex, 0 after a failed
    // read; an emulated board always answers 1.
    int uploadModelCrc(std::uint16_t index, std::uint8_t subIndex, unsigned int& crc);

    Board* m_board;
    Params* m_params = nullptr;
    std::uint16_t m_commandObject;
    InputImage m_in{};
    OutputImage m_out{};
    ConfigRecord m_config{};
};

}  // namespace v::busdevice
