/*
 * Plays the safety board's side of the process data and the mailbox as one state machine. onCycle
 * drives it in a fixed order: scheduled inputs, the board's own steps, stops, at most one
 * controller command, the match of Wait or Run to the arm power, then the answers, which therefore
 * show what this cycle decided. The mailbox calls change the same state between cycles and keep
 * parameter words for later uploads. The state fields are not atomic, so these calls must share a
 * thread; setters and getters for other threads go through atomics.
 */
#include "busdevice/sim/SimSafetyBoard.h"

#include "rtt/Clock.h"

namespace v::busdevice {

namespace {

using Dir = SimPdoVariable::Direction;
using B = SimSafetyBoard;

// State codes reach 15, so each has its own bit in 32: Wait (2) and Run (5) together make the mask
// 0x24.
constexpr std::uint32_t stateBit(B::State s) { return 1u << s; }

// What a command changes; kKeep leaves the value as it is.
constexpr int kKeep = -1;

// One command of the board: the byte and code it comes in, the states that
// take it (a bit per state code), and what it changes. The first row whose
// code is in its byte decides; a command outside its states is ignored, and
// the control keeps sending it until it gives up.
struct Command {
    // True looks for the code in the configuration command byte, false in the control byte.
    bool configByte;
    std::uint8_t code;
    std::uint32_t fromStates;
    // An int, like the two below it, so that kKeep (-1) cannot collide with an unsigned code.
    int toState;
    int configStatus;
    int power;  // 1 on, 0 off
};

constexpr std::uint32_t kAnyState = 0xFFFFFFFFu;
constexpr std::uint32_t kIdle = stateBit(B::kWait) | stateBit(B::kRun);

// Row order is priority: power-off comes first, so a control byte of 0x03 (on and off) cuts the
// power. A configuration code is reached only while the control byte holds none of the codes above
// it.
constexpr Command kCommands[] = {
    {false, B::kPowerOffCode, kAnyState, kKeep, kKeep, 0},
    {false, B::kResetStop0Code, stateBit(B::kStop0), B::kWait, kKeep, kKeep},
    {false, B::kPowerOnCode, kIdle, kKeep, kKeep, 1},
    {false, B::kEnterConfigCode, stateBit(B::kWait), B::kConfig, kKeep, kKeep},
    {false, B::kBootCode, stateBit(B::kWait), B::kBoot, kKeep, kKeep},
    {false, B::kArmBootCode, stateBit(B::kWait), B::kArmBoot, kKeep, kKeep},
    {true, B::kDownloadFinishCode, stateBit(B::kConfig), kKeep, B::kConfigDownloaded, kKeep},
    {true, B::kCancelConfigCode, stateBit(B::kConfig), B::kWait, B::kConfigIdle, kKeep},
    {true, B::kWriteRomCode, stateBit(B::kConfig), B::kWait, B::kConfigWrittenToRom, kKeep},
    {true, B::kCancelWriteRomCode, stateBit(B::kConfig), B::kWait, B::kConfigReady, kKeep},
};

}  // namespace

SimSafetyBoard::SimSafetyBoard(const NameMapDriver& nameMap, const DataMapBase& dataMap, bool olderBoard)
    : m_olderBoard(olderBoard) {
    auto out = [&](const char* suffix) {
        return SimPdoVariable::resolve(nameMap, dataMap, kDeviceName, suffix, Dir::kFromController);
    };
    auto in = [&](const char* suffix) {
        return SimPdoVariable::resolve(nameMap, dataMap, kDeviceName, suffix, Dir::kToController);
    };
    m_control = out(".safetyControl");
    m_configCmd = out(".safetyConfigCmd");
    m_bootCmd = out(".safetyBootCmd");
    m_opModeUi = out(".robotOpModeUi");
    m_state = in(".safetyState");
    m_eStopIO = in(".safetyEStopIO");
    m_sourceInIO = in(".safetySourceInIO");
    m_voltageIO = in(".safetyVoltageIO");
    m_outputFeedback = in(".safetyOutputFeedback");
    m_modeIO = in(".safetyModeIO");
    m_stopCommand = in(".safetyStopCommand");
    m_enableIO = in(".safetyEnableIO");
    m_configStatus = in(".safetyConfigStatus");
    m_bootStatus = in(".safetyBootStatus");
    m_powerFeedback = in(".safetyPowerFeedback");
    m_temperature = in(".safetyTemperature");
    m_errorCode = in(".safetyGlobalErrorCode");
    m_homeSignal = in(".safetyHomePositionSignal");
    // The bus names the slave as the name map's variables do, before
    // ".Inputs." ("Safety board.Inputs.safetyState").
    const std::string mapped = nameMap.findName(std::string(kDeviceName) + ".safetyState");
    // The last match is the cut, so a slave name that itself contains ".Inputs." stays whole.
    const std::size_t cut = mapped.rfind(".Inputs.");
    if (cut != std::string::npos) m_slaveName = mapped.substr(0, cut);
}

// Callers must test for kFunctionObjectCount before they index the word tables with the result.
std::size_t SimSafetyBoard::functionObjectRow(std::uint16_t index) {
    std::size_t row = 0;
    while (row < kFunctionObjectCount && kFunctionObjects[row] != index) ++row;
    return row;
}

// False means the value is no command and may still be a parameter word; true means it is used up,
// even if the state made it void.
bool SimSafetyBoard::takeCommand(std::uint8_t subIndex, std::uint32_t value) {
    if (subIndex != kBootSub || (value != kBootValue && value != kArmBootValue)) return false;
    // A command outside Wait and Run is taken and ignored, as the board does.
    if (m_current != kWait && m_current != kRun) return true;
    if (value == kBootValue) {
        m_current = kBoot;
        m_power = false;
        // An earlier programming leaves its count and done mark set, so both are cleared for the
        // progress to start again at 0.
        m_bootCycles = 0;
        m_programmed = false;
    } else {
        m_current = kArmBoot;
        m_armBootHold = kArmBootHoldCycles;
    }
    // Lets state() show the change before the next cycle runs.
    m_reportedState.store(m_current, std::memory_order_relaxed);
    return true;
}

// On the five-in-one board 0x8001 is also a parameter object: 1 or 4 at sub-index 7 is a command
// and is not stored, while a 3 there is kept as a word. The older board's 0x8006 has no row, so
// anything but a command is refused.
bool SimSafetyBoard::sdoDownload(std::uint16_t index, std::uint8_t subIndex, std::uint32_t value) {
    if (index == commandObject() && takeCommand(subIndex, value)) return true;
    const std::size_t row = functionObjectRow(index);
    if (row == kFunctionObjectCount) return false;
    m_functionWords[row][subIndex] = value;
    m_functionWritten[row][subIndex] = true;
    // Stored after the word, with release, so a thread that reads true also sees the words written
    // before it.
    m_holdsFunctionParameters.store(true, std::memory_order_release);
    return true;
}

// Live answers come before stored words: on the five-in-one board a word downloaded to the state
// or progress sub-index is kept but not read back.
bool SimSafetyBoard::sdoUpload(std::uint16_t index, std::uint8_t subIndex, std::uint32_t& value) {
    if (index == commandObject() && subIndex == kStateSub) {
        value = m_current;
        return true;
    }
    if (!m_olderBoard && index == kVersionObject5in1 && subIndex == kUpgradeProgressSub) {
        // Multiplying first keeps the integer division useful: 255 cycles give 25500 / 1000 = 25.
        // The done mark holds the answer at 100 through the restart, until the next mailbox boot.
        value = m_programmed ? kUpgradeComplete
                             : static_cast<std::uint32_t>(m_bootCycles * static_cast<int>(kUpgradeComplete) /
                                                          kBootProgrammingCycles);
        return true;
    }
    const std::size_t row = functionObjectRow(index);
    if (row == kFunctionObjectCount || !m_functionWritten[row][subIndex]) return false;
    value = m_functionWords[row][subIndex];
    // Only the answer is scaled, the stored word stays as written: 1230000 reads back as 123.
    if (m_olderBoard && index == kOlderChecksumObject && subIndex == kOlderChecksumSub) value /= kOlderChecksumScale;
    return true;
}

bool SimSafetyBoard::complete() const {
    // The home-position signal is left out because the older board does not have it.
    const SimPdoVariable* all[] = {&m_control,      &m_configCmd,  &m_bootCmd,      &m_opModeUi,
                                   &m_state,        &m_eStopIO,    &m_sourceInIO,   &m_voltageIO,
                                   &m_outputFeedback, &m_modeIO,   &m_stopCommand,  &m_enableIO,
                                   &m_configStatus, &m_bootStatus, &m_powerFeedback, &m_temperature,
                                   &m_errorCode};
    for (const SimPdoVariable* v : all)
        if (!v->resolved()) return false;
    return true;
}

// Fires once per schedule, then disarms itself with kNoRaise; the input stays on until a setter
// clears it.
void SimSafetyBoard::raiseScheduledInputs() {
    const std::int64_t at = m_protectiveStopAt.load(std::memory_order_acquire);
    if (at == kNoRaise) return;
    const std::int64_t now = RTT::os::Clock::now();
    if (now < at) return;
    setProtectiveStop(true);
    m_protectiveStopAt.store(kNoRaise, std::memory_order_relaxed);
    // Stored last, so whoever sees a time here finds the input already raised.
    m_protectiveStopRaisedAt.store(now, std::memory_order_release);
}

void SimSafetyBoard::onCycle(const std::uint8_t* outImage, std::uint8_t* inImage, std::size_t imageBytes) {
    raiseScheduledInputs();
    // Each input byte is loaded once, so the stop logic and the reported bytes agree even if a
    // setter runs meanwhile.
    const std::uint8_t eStop = m_eStopIn.load(std::memory_order_relaxed);
    const std::uint8_t sourceIn = m_sourceIn.load(std::memory_order_relaxed);
    const bool protectiveStop = (sourceIn & kProtectiveStopBit) != 0;

    switch (m_current) {
        // The board's own start-up, one step per cycle.
        case kInit: m_current = kPowerOff; break;
        case kPowerOff: m_current = kWait; break;
        case kArmBoot:
            // A mailbox arm boot counts 500 down to 0 and leaves on the following cycle. One from
            // the control byte sets no hold: it falls back to Wait here and, while the code is
            // still sent, is taken again below, so Arm boot stays reported.
            if (m_armBootHold > 0) {
                --m_armBootHold;
            } else {
                m_current = kWait;
            }
            break;
        case kBoot:
            if (++m_bootCycles >= kBootProgrammingCycles) {
                m_programmed = true;
                m_current = kInit;
            }
            break;
        default: break;
    }

    // Taken from any other state, boot and configuration included, and ahead of the protective
    // stop, so with both inputs on the Stop0 wins.
    if (eStop != 0 && m_current != kStop0) {
        m_current = kStop0;
        m_stop = kStopType0;
        m_power = false;
    }
    // Stop2 leaves the power alone and is entered only from Wait or Run, so release resumes one of
    // those.
    if (protectiveStop && (m_current == kWait || m_current == kRun)) {
        m_beforeStop2 = m_current;
        m_current = kStop2;
        m_stop = kStopType2;
    } else if (!protectiveStop && m_current == kStop2) {
        m_current = m_beforeStop2;
        m_stop = kNoStop;
    }

    const std::uint8_t control =
        static_cast<std::uint8_t>(m_control.get<std::uint8_t>(outImage, imageBytes) & ~kDynamicMonitorBit);
    const std::uint8_t config = m_configCmd.get<std::uint8_t>(outImage, imageBytes);
    for (const Command& c : kCommands) {
        if (((c.configByte ? config : control) & c.code) == 0) continue;
        // The break ends the search: in Wait, a control byte of 0x11 stops at the reset row and
        // its power-on bit has no effect.
        if ((c.fromStates & stateBit(m_current)) == 0) break;
        // A Stop0 is only reset once its cause is gone.
        if (m_current == kStop0 && eStop != 0) break;
        if (c.toState != kKeep) m_current = static_cast<State>(c.toState);
        if (c.configStatus != kKeep) m_config = static_cast<ConfigStatus>(c.configStatus);
        if (c.power != kKeep) m_power = c.power != 0;
        if (m_current == kWait) m_stop = kNoStop;
        break;
    }

    // Runs after stops and commands, so power-on in Wait reports Run in the same cycle. If
    // power-off came during a Stop2 that interrupted Run, the release restores Run and the next
    // line turns it into Wait at once.
    if (m_current == kWait && m_power) m_current = kRun;
    if (m_current == kRun && !m_power) m_current = kWait;

    m_state.set(inImage, imageBytes, static_cast<std::uint8_t>(m_current));
    m_eStopIO.set(inImage, imageBytes, eStop);
    m_sourceInIO.set(inImage, imageBytes, sourceIn);
    m_voltageIO.set(inImage, imageBytes, std::uint8_t{0});
    m_outputFeedback.set(inImage, imageBytes, static_cast<std::uint8_t>(eStop != 0 ? kEStopOutputBit : 0));
    // The mode input when it is driven, otherwise the mode the user
    // interface asked for, as the control's own emulation of an unbound
    // board reports it.
    const std::uint8_t modeIn = m_modeIn.load(std::memory_order_relaxed);
    m_modeIO.set(inImage, imageBytes, modeIn != 0 ? modeIn : m_opModeUi.get<std::uint8_t>(outImage, imageBytes));
    m_stopCommand.set(inImage, imageBytes, static_cast<std::uint8_t>(m_stop));
    m_enableIO.set(inImage, imageBytes, m_enableIn.load(std::memory_order_relaxed));
    m_configStatus.set(inImage, imageBytes, static_cast<std::uint8_t>(m_config));
    m_bootStatus.set(inImage, imageBytes, std::uint8_t{0});
    m_powerFeedback.set(inImage, imageBytes, static_cast<std::uint8_t>(m_power ? 1 : 0));
    m_temperature.set(inImage, imageBytes, std::int32_t{0});
    m_errorCode.set(inImage, imageBytes, std::uint32_t{0});
    m_homeSignal.set(inImage, imageBytes, m_homeIn.load(std::memory_order_relaxed));
    // Copies for the getters on other threads; the two are stored separately, so a reader may see
    // them from different cycles.
    m_reportedState.store(m_current, std::memory_order_relaxed);
    m_reportedPower.store(m_power, std::memory_order_relaxed);
}

}  // namespace v::busdevice
