#include "busdevice/control/safety/SafetyBoardControl.h"

#include <cstring>
#include <type_traits>

#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "busdevice/control/safety/SafetyStateMachine.h"
#include "busdevice/image/SafetyBoard.h"
#include "busdevice/image/SafetyBoard5in1.h"

namespace v::busdevice {

template <class Board, class Params>
struct SafetyBoardControl<Board, Params>::PdoCommand {
    bool configByte;  // the command byte: false control, true configuration
    std::uint8_t code;
    bool (*done)(const InputImage&);         // goal reached, as the bound board reports it
    void (*emulate)(SafetyBoardControl&);  // the emulated board's answer
};

template <class Board, class Params>
SafetyBoardControl<Board, Params>::SafetyBoardControl(Board* board, std::uint16_t commandObject)
    : m_board(board), m_commandObject(commandObject) {}

template <class Board, class Params>
void SafetyBoardControl<Board, Params>::inputUpdate() {
    if (!bound()) return;
    Board& b = *m_board;
    InputImage& in = b.inputs;
    b.safetyState(in.safetyState);
    b.safetyEStopIO(in.safetyEStopIO);
    b.safetySourceInIO(in.safetySourceInIO);
    b.safetyVoltageIO(in.safetyVoltageIO);
    b.safetyOutputFeedback(in.safetyOutputFeedback);
    b.safetyModeIO(in.safetyModeIO);
    b.safetyStopCommand(in.safetyStopCommand);
    b.safetyEnableIO(in.safetyEnableIO);
    b.safetyConfigStatus(in.safetyConfigStatus);
    b.safetyBootStatus(in.safetyBootStatus);
    b.safetyPowerFeedback(in.safetyPowerFeedback);
    b.safetyTemperature(in.safetyTemperature);
    b.safetyGlobalErrorCode(in.safetyGlobalErrorCode);
    if constexpr (std::is_same_v<Board, SafetyBoard5in1>) b.safetyHomePositionSignal(in.safetyHomePositionSignal);
    m_in = in;
}

template <class Board, class Params>
void SafetyBoardControl<Board, Params>::outputSend() {
    if (!bound()) return;
    Board& b = *m_board;
    OutputImage& out = b.outputs;
    out.safetyControl = m_out.safetyControl;
    out.safetyConfigCmd = m_out.safetyConfigCmd;
    out.safetyBootCmd = 0;  // the board loader is entered by the control byte only
    out.robotOpModeUi = m_out.robotOpModeUi;
    b.safetyControl = out.safetyControl;
    b.safetyConfigCmd = out.safetyConfigCmd;
    b.safetyBootCmd = out.safetyBootCmd;
    b.robotOpModeUi = out.robotOpModeUi;
}

template <class Board, class Params>
bool SafetyBoardControl<Board, Params>::runPdoCommand(PdoCommandId id) {
    const PdoCommand& command = pdoCommand(id);
    if (!bound()) {
        command.emulate(*this);
        return true;
    }
    std::uint8_t& byte = command.configByte ? m_out.safetyConfigCmd : m_out.safetyControl;
    if (command.done(m_in)) {
        byte = 0;
        return true;
    }
    byte = command.code;
    return false;
}

template <class Board, class Params>
void SafetyBoardControl<Board, Params>::emulateResetStop0() {
    if (m_in.safetyState != Stop0) return;
    m_in.safetyGlobalErrorCode = 0;
    m_errorText[0] = '\0';
    m_in.safetyState = Wait;
    m_in.safetyStopCommand = kNoStop;
}

template <class Board, class Params>
const typename SafetyBoardControl<Board, Params>::PdoCommand& SafetyBoardControl<Board, Params>::pdoCommand(
    PdoCommandId id) {
    using C = SafetyBoardControl;
    // In PdoCommandId order: byte, code, when the bound board has done it,
    // what the emulated board does.
    static constexpr PdoCommand kTable[] = {
        {false, kPowerOnCode, [](const InputImage& in) { return in.safetyPowerFeedback == PowerOn; },
         [](C& c) { c.m_in.safetyPowerFeedback = PowerOn; }},
        {false, kPowerOffCode, [](const InputImage& in) { return in.safetyPowerFeedback == PowerOff; },
         [](C& c) { c.m_in.safetyPowerFeedback = PowerOff; }},
        {false, kArmBootCode, [](const InputImage& in) { return in.safetyState == Armboot; },
         [](C& c) { c.m_in.safetyState = Armboot; }},
        {false, kResetStop0Code, [](const InputImage& in) { return in.safetyState == Wait || in.safetyState == Run; },
         [](C& c) { c.emulateResetStop0(); }},
        {false, kEnterConfigCode, [](const InputImage& in) { return in.safetyState == Config; },
         [](C& c) { c.m_in.safetyState = Config; }},
        {false, kBootCode, [](const InputImage& in) { return in.safetyState == BooT; },
         [](C& c) { c.m_in.safetyState = BooT; }},
        {true, kDownloadFinishCode, [](const InputImage& in) { return in.safetyConfigStatus == kConfigDownloaded; },
         [](C& c) { c.m_in.safetyConfigStatus = kConfigDownloaded; }},
        {true, kCancelConfigCode, [](const InputImage& in) { return in.safetyState != Config; },
         [](C& c) {
             c.m_in.safetyConfigStatus = kConfigIdle;
             c.m_in.safetyState = Wait;
         }},
        {true, kWriteRomCode,
         [](const InputImage& in) { return in.safetyConfigStatus == kConfigWrittenToRom || in.safetyState != Config; },
         [](C& c) {
             c.m_in.safetyState = Wait;
             c.m_in.safetyConfigStatus = kConfigWrittenToRom;
         }},
        {true, kCancelWriteRomCode, [](const InputImage& in) { return in.safetyConfigStatus == kConfigReady; },
         [](C& c) {
             c.m_in.safetyState = Wait;
             c.m_in.safetyConfigStatus = kConfigReady;
         }},
    };
    static_assert(sizeof(kTable) / sizeof(kTable[0]) == static_cast<std::size_t>(PdoCommandId::kCount),
                  "one row per command");
    return kTable[static_cast<std::size_t>(id)];
}

template <class Board, class Params>
bool SafetyBoardControl<Board, Params>::powerOnByPdo() { return runPdoCommand(PdoCommandId::kPowerOn); }
template <class Board, class Params>
bool SafetyBoardControl<Board, Params>::powerOffByPdo() { return runPdoCommand(PdoCommandId::kPowerOff); }
template <class Board, class Params>
bool SafetyBoardControl<Board, Params>::switchToArmBootByPdo() { return runPdoCommand(PdoCommandId::kArmBoot); }
template <class Board, class Params>
bool SafetyBoardControl<Board, Params>::resetStop0ByPdo() { return runPdoCommand(PdoCommandId::kResetStop0); }
template <class Board, class Params>
bool SafetyBoardControl<Board, Params>::enterConfig() { return runPdoCommand(PdoCommandId::kEnterConfig); }
template <class Board, class Params>
bool SafetyBoardControl<Board, Params>::switchToBootByPdo() { return runPdoCommand(PdoCommandId::kBoot); }
template <class Board, class Params>
bool SafetyBoardControl<Board, Params>::configDownloadFinish() { return runPdoCommand(PdoCommandId::kDownloadFinish); }
template <class Board, class Params>
bool SafetyBoardControl<Board, Params>::configCancelConfig() { return runPdoCommand(PdoCommandId::kCancelConfig); }
template <class Board, class Params>
bool SafetyBoardControl<Board, Params>::configWriteROM() { return runPdoCommand(PdoCommandId::kWriteRom); }
template <class Board, class Params>
bool SafetyBoardControl<Board, Params>::configCancelWriteROM() { return runPdoCommand(PdoCommandId::kCancelWriteRom); }

template <class Board, class Params>
bool SafetyBoardControl<Board, Params>::switchDynamicMonitor(bool on) {
    if (!on) m_out.safetyControl = static_cast<std::uint8_t>(m_out.safetyControl & ~kDynamicMonitorBit);
    return true;
}

template <class Board, class Params>
bool SafetyBoardControl<Board, Params>::getReduceInput() {
    return SafetyStateMachine::selected(static_cast<int>(m_config.reduce_mode_input),
                                        SafetyStateMachine::Inputs{getConfigInput0(), getConfigInput1(), false, false});
}

template <class Board, class Params>
bool SafetyBoardControl<Board, Params>::getProtectiveStopInput() {
    return getConfigProtectiveStopInput() || getReservedProtectiveStopInput() || getAutoModeProtectiveStopInput();
}

template <class Board, class Params>
void SafetyBoardControl<Board, Params>::setSimConfigInput(const bool& protectiveStop, const bool& input0,
                                                          const bool& input1) {
    if (bound()) return;
    m_in.safetySourceInIO = static_cast<std::uint8_t>((protectiveStop ? kReservedStopBit : 0) |
                                                      (input0 ? kConfigInput0Bit : 0) |
                                                      (input1 ? kConfigInput1Bit : 0));
}

template <class Board, class Params>
int SafetyBoardControl<Board, Params>::powerOnBySdo() {
    if (!bound()) {
        m_in.safetyPowerFeedback = PowerOn;
        return 0;
    }
    return sdoPulse(slave(), m_commandObject, kPowerOnSub, kPowerOnValue);
}

template <class Board, class Params>
int SafetyBoardControl<Board, Params>::powerOffBySdo() {
    if (!bound()) {
        m_in.safetyPowerFeedback = PowerOff;
        return 0;
    }
    return sdoPulse(slave(), m_commandObject, kPowerOffSub, kPowerOffValue);
}

template <class Board, class Params>
int SafetyBoardControl<Board, Params>::getSafetyStateBySdo(SafetyState& state) {
    if (!bound()) {
        state = static_cast<SafetyState>(m_in.safetyState);
        return 0;
    }
    std::uint32_t value = 0;
    const int rc = sdoUpload(slave(), m_commandObject, kSafetyStateSub, value);
    if (rc == 0) state = static_cast<SafetyState>(value);
    return rc;
}

template <class Board, class Params>
int SafetyBoardControl<Board, Params>::getSafetyPowerStatusBySdo(SafetyPowerStatus& status) {
    if (!bound()) {
        status = static_cast<SafetyPowerStatus>(m_in.safetyPowerFeedback);
        return 0;
    }
    std::uint32_t value = 0;
    const int rc = sdoUpload(slave(), m_commandObject, kPowerStatusSub, value);
    if (rc == 0) status = value != 0 ? PowerOn : PowerOff;
    return rc;
}

template <class Board, class Params>
int SafetyBoardControl<Board, Params>::getEmergencyStatusBySdo(bool& emergency) {
    // These boards report an emergency stop as Stop1; nothing to transfer.
    emergency = m_in.safetyState == Stop1;
    return 0;
}

template <class Board, class Params>
int SafetyBoardControl<Board, Params>::resetStop0BySdo() {
    if (!bound()) {
        emulateResetStop0();
        return 0;
    }
    return sdoDownload(slave(), m_commandObject, kResetStop0Sub, kResetStop0Value);
}

template <class Board, class Params>
int SafetyBoardControl<Board, Params>::switchToBootBySdo() {
    if (!bound()) {
        m_in.safetyState = BooT;
        return 0;
    }
    return sdoDownload(slave(), m_commandObject, kBootSub, kBootValue);
}

template <class Board, class Params>
int SafetyBoardControl<Board, Params>::switchToArmBootBySdo() {
    if (!bound()) {
        m_in.safetyState = Armboot;
        return 0;
    }
    return sdoDownload(slave(), m_commandObject, kBootSub, kArmBootValue);
}

template <class Board, class Params>
void SafetyBoardControl<Board, Params>::setSafetyFunctionParam(SafetyFunctionParams* params) {
    SafetyControl::setSafetyFunctionParam(params);
    m_params = dynamic_cast<Params*>(params);
    if (m_params) m_config = m_params->getSafetyConfigParams();
}

template <class Board, class Params>
SafetyMailbox::Upload SafetyBoardControl<Board, Params>::mailboxUpload() {
    return [this](std::uint16_t index, std::uint8_t subIndex, std::uint32_t& value) {
        return sdoUpload(slave(), index, subIndex, value);
    };
}

template <class Board, class Params>
int SafetyBoardControl<Board, Params>::getErrInfoBySDO(unsigned int& id, char* text) {
    if (!bound()) return 0;
    std::uint32_t read = id;
    const int rc = readErrorByMailbox(mailboxUpload(), read);
    if (rc != 0) return rc;
    id = read;
    copyErrorText(text);
    return 0;
}

template <class Board, class Params>
int SafetyBoardControl<Board, Params>::safetyConfigParamDownload() {
    return writeSafetyConfigParams([this](std::uint16_t index, std::uint8_t subIndex, std::uint32_t value) {
        return sdoDownload(slave(), index, subIndex, value);
    });
}

template <class Board, class Params>
int SafetyBoardControl<Board, Params>::readVersionWord(std::uint16_t index, std::uint8_t subIndex,
                                                       std::uint8_t* field, std::size_t bytes, char* out) {
    std::memset(field, 0, bytes);
    if (bound()) {
        std::uint32_t word = 0;
        const int rc = sdoUpload(slave(), index, subIndex, word);
        if (rc != 0) return rc;
        unpackVersion(word, field[0], field[1], field[2]);
    }
    std::memcpy(out, field, bytes);
    return 0;
}

template <class Board, class Params>
int SafetyBoardControl<Board, Params>::uploadModelCrc(std::uint16_t index, std::uint8_t subIndex, unsigned int& crc) {
    if (!bound()) {
        crc = 1;
        return 0;
    }
    std::uint32_t value = 0;
    const int rc = sdoUpload(slave(), index, subIndex, value);
    crc = rc == 0 ? value : 0;
    return rc;
}

template class SafetyBoardControl<SafetyBoard, SafetyFunctionParamsOld>;
template class SafetyBoardControl<SafetyBoard5in1, SafetyFunctionParams5in1>;

}  // namespace v::busdevice
