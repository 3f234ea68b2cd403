/*
 * Runs the safety state machine in software for a controller whose board supplies only inputs,
 * outputs and the power switch. In a cycle, inputUpdate refreshes m_in, safetyFunctionMonitor
 * steps the machine on m_regs and derives the two outputs, and outputSend passes them on with the
 * power request. Calling them in that order sends the outputs of the current step. The state
 * commands edit m_regs directly, so the next step starts from what they left. Without a bound
 * board m_in is kept between cycles and acts as the simulated hardware.
 */
#include "busdevice/control/safety/SafetyControlReduce.h"

#include <cstdio>
#include <cstring>

#include "busdevice/control/safety/SafetyErrorHistory.h"
#include "busdevice/control/safety/SafetyModelParams5in1.h"

namespace v::busdevice {

namespace {
constexpr std::uint8_t kOutput1Bit = 0x01;
constexpr std::uint8_t kOutput2Bit = 0x02;
}  // namespace

SafetyControlReduce::SafetyControlReduce(ReduceBoard* board, double cycleTime)
    : m_board(board), m_cycleTime(cycleTime), m_machine(SafetyStateMachine::Generation::kReduce, cycleTime) {
    buildSafetyErrMsgMap();
}

SafetyControlReduce::~SafetyControlReduce() = default;

void SafetyControlReduce::buildSafetyErrMsgMap() { m_errMsgMap.build(SafetyErrorMsgMap::Generation::kReduce); }

void SafetyControlReduce::inputUpdate() {
    // Unbound, m_in stays as it is, so simulated inputs and power feedback survive the cycle.
    // Bound, the whole image is replaced, which is why the commanded outputs must be filled in
    // after this copy.
    if (bound()) m_in = m_board->getPdoInputs();
    // The board reports no feedback of the configurable outputs: the image
    // carries what this control commands.
    m_in.safetyConfigOutput1_1 = m_output1;
    m_in.safetyConfigOutput1_2 = m_output1;
    m_in.safetyConfigOutput2_1 = m_output2;
    m_in.safetyConfigOutput2_2 = m_output2;
}

// Both channels of an output get the same value. The image is complete before it is sent.
void SafetyControlReduce::outputSend() {
    if (!bound()) return;
    ReduceBoard::pdoOutputs& out = m_board->outputs;
    out.safetyPowerControl = m_powerCommand;
    out.safetyOutput1_1 = m_output1;
    out.safetyOutput1_2 = m_output1;
    out.safetyOutput2_1 = m_output2;
    out.safetyOutput2_2 = m_output2;
    m_board->sendSafetyOutputs();
}

void SafetyControlReduce::safetyFunctionMonitor(MonitorCallback callback) {
    // The step works on a copy, and this snapshot shows which fields it changed. If a task calls
    // enterConfig during a step that leaves the state at Run, before and r agree and Config stays
    // in m_regs. If the step did change the state, its value is the one stored.
    const SafetyStateMachine::Registers before = m_regs;
    SafetyStateMachine::Registers r = before;
    // m_opMode is the mode chosen at the end of the previous call. A mode set by setRobotOpModeUI
    // is therefore picked up at the end of one step and reaches the machine in the following one.
    const SafetyStateMachine::Inputs inputs{getConfigInput0(), getConfigInput1(), getSafetyEnableIO(),
                                            m_opMode == Automatic};
    m_machine.step(r, inputs, m_config, callback, m_monitorErrorId, m_monitorCode, m_axisStatus);
    // Only what the step changed is written back: a command a task thread
    // gave meanwhile stays.
    if (r.state != before.state) m_regs.state = r.state;
    if (r.stopType != before.stopType) m_regs.stopType = r.stopType;
    if (r.errorCode != before.errorCode) m_regs.errorCode = r.errorCode;
    if (r.configState != before.configState) m_regs.configState = r.configState;
    // No command writes the home signal or the output bits, so they need no comparison.
    m_regs.homeSignal = r.homeSignal;
    m_regs.outputBits = r.outputBits;
    // One bit per output: 0x02 switches output 1 off and output 2 on, 0x03 switches both on.
    m_output1 = (r.outputBits & kOutput1Bit) != 0;
    m_output2 = (r.outputBits & kOutput2Bit) != 0;
    chooseOperationMode();
}

// Runs after the machine step. With the mode input as source, one set channel is enough for
// Automatic. A source value outside the three cases leaves the mode unchanged.
void SafetyControlReduce::chooseOperationMode() {
    switch (m_config.robot_operation_mode_2) {
        case kModeFromUserInterface:
            m_opMode = m_uiMode;
            break;
        case kModeFromModeInput:
            m_opMode = m_in.safetyMode1 || m_in.safetyMode2 ? Automatic : Manual;
            break;
        case kModeFromCurrentMode:
            m_opMode = m_currentMode;
            break;
        default:
            break;
    }
}

// The configured channel picks which input counts. The last flag can be the constant true because
// Manual has already returned.
bool SafetyControlReduce::getAutoModeProtectiveStopInput() {
    if (m_opMode != Automatic) return false;
    return SafetyStateMachine::selected(m_config.automode_protective_stop_input,
                                        SafetyStateMachine::Inputs{getConfigInput0(), getConfigInput1(), false, true});
}

bool SafetyControlReduce::getReduceInput() {
    return SafetyStateMachine::reduceInput(m_config,
                                           SafetyStateMachine::Inputs{getConfigInput0(), getConfigInput1(), false, false});
}

// getConfigProtectiveStopInput is fixed to false in this class, so the result comes from the other
// two. The reserved input reports a stop as soon as one channel is 0: channels 1 and 0 give true.
bool SafetyControlReduce::getProtectiveStopInput() {
    return getConfigProtectiveStopInput() || getReservedProtectiveStopInput() || getAutoModeProtectiveStopInput();
}

// Bound, this only records the request; outputSend delivers it. The result is the current
// feedback, so repeat the call until it returns true: that last call also withdraws the request.
bool SafetyControlReduce::powerOnByPdo() {
    if (!bound()) {
        m_in.safetyPowerFeedback = true;
        return true;
    }
    // The switch takes a request only while the arm is off.
    m_powerCommand = m_in.safetyPowerFeedback ? ReduceBoard::kPowerNoRequest : ReduceBoard::kPowerOn;
    return m_in.safetyPowerFeedback;
}

// True means the arm is already off, and only then is the request withdrawn. While the feedback is
// still on, each call renews the request and returns false.
bool SafetyControlReduce::powerOffByPdo() {
    if (!bound()) {
        m_in.safetyPowerFeedback = false;
        return true;
    }
    if (m_in.safetyPowerFeedback) {
        m_powerCommand = ReduceBoard::kPowerOff;
        return false;
    }
    m_powerCommand = ReduceBoard::kPowerNoRequest;
    return true;
}

bool SafetyControlReduce::enterConfig() {
    m_regs.state = Config;
    return true;
}

// Only Stop0 is left this way, and it goes to Wait, not straight to Run. In other states nothing
// changes, yet the result is still true, so it does not tell whether a reset took place.
bool SafetyControlReduce::resetStop0ByPdo() {
    if (m_regs.state == Stop0) {
        m_regs.errorCode = 0;
        m_errorText[0] = '\0';
        m_regs.state = Wait;
    }
    return true;
}

bool SafetyControlReduce::switchToBootByPdo() {
    m_regs.state = BooT;
    return true;
}

bool SafetyControlReduce::switchToArmBootByPdo() {
    m_regs.state = Armboot;
    return true;
}

// The three commands that end a configuration all return to Wait and differ in the configuration
// state they leave: ready here, written to ROM in configWriteROM, idle in configCancelConfig.
bool SafetyControlReduce::configCancelWriteROM() {
    m_regs.state = Wait;
    m_regs.configState = kConfigReady;
    return true;
}

bool SafetyControlReduce::configWriteROM() {
    m_regs.state = Wait;
    m_regs.configState = kConfigWrittenToRom;
    return true;
}

bool SafetyControlReduce::configCancelConfig() {
    m_regs.configState = kConfigIdle;
    m_regs.state = Wait;
    return true;
}

// Only the configuration state moves; the safety state stays until one of the commands above sets
// it.
bool SafetyControlReduce::configDownloadFinish() {
    m_regs.configState = kConfigDownloaded;
    return true;
}

void SafetyControlReduce::getErrMsgByPdo(char* text) {
    m_errMsgMap.format(m_regs.errorCode, SafetyErrorMsgMap::SuffixRule::kReduce, m_errorText);
    copyErrorText(text);
}

// Only the id is worked out here. The text is whatever m_errorText holds, which getErrMsgByPdo
// fills and resetStop0ByPdo empties.
int SafetyControlReduce::getErrInfoBySDO(unsigned int& id, char* text) {
    // The error is this control's own: nothing to read from the board.
    id = SafetyErrorWord::idByMainType(m_regs.errorCode);
    copyErrorText(text);
    return 0;
}

int SafetyControlReduce::getErrInfoList(std::map<int, unsigned int>& list) {
    if (!bound()) {
        list.clear();
        return 0;
    }
    // The bound() test above has ruled out a null m_board, so the lambda may dereference it.
    const SafetyMailbox::Upload upload = [this](std::uint16_t index, std::uint8_t sub, std::uint32_t& value) {
        return sdoUpload(*m_board, index, sub, value);
    };
    return SafetyErrorHistory::read(upload, list);
}

// Does nothing when the model is missing or of another type. The edition goes directly into the
// packed image, after packing.
void SafetyControlReduce::setRobotEditionNum(const int& edition) {
    auto* model = dynamic_cast<SafetyModelParams5in1*>(m_modelParams);
    if (model == nullptr) return;
    model->safetyModelParamsTrans();
    model->getSafetyModelCrcParams()[SafetyModelParams5in1::kEditionWord] = edition;
}

// Ignored with a bound board, whose next input update would overwrite the values anyway. Passing
// protectiveStop as true sets both channels, so getReservedProtectiveStopInput returns false.
void SafetyControlReduce::setSimConfigInput(const bool& protectiveStop, const bool& input0, const bool& input1) {
    if (bound()) return;
    // Channel values as given: a protective-stop channel at 0 is a stop.
    m_in.safetyProtect1 = protectiveStop;
    m_in.safetyProtect2 = protectiveStop;
    m_in.safetyConfigIO1_1 = input0;
    m_in.safetyConfigIO1_2 = input0;
    m_in.safetyConfigIO2_1 = input1;
    m_in.safetyConfigIO2_2 = input1;
}

void SafetyControlReduce::getSimConfigOutput(bool& output0, bool& output1) {
    if (bound()) return;
    // The commanded channels themselves, not their copy of the last input update.
    output0 = m_output1;
    output1 = m_output2;
}

int SafetyControlReduce::powerOnBySdo() {
    if (!bound()) {
        m_in.safetyPowerFeedback = true;
        return 0;
    }
    return sdoPulse(*m_board, kCommandObject, kPowerSub, kPowerOnValue);
}

int SafetyControlReduce::powerOffBySdo() {
    if (!bound()) {
        m_in.safetyPowerFeedback = false;
        return 0;
    }
    return sdoPulse(*m_board, kCommandObject, kPowerSub, kPowerOffValue);
}

// The state lives in this control, so no mailbox read is needed and the call cannot fail.
int SafetyControlReduce::getSafetyStateBySdo(SafetyState& state) {
    state = static_cast<SafetyState>(m_regs.state);
    return 0;
}

int SafetyControlReduce::getSafetyPowerStatusBySdo(SafetyPowerStatus& status) {
    if (!bound()) {
        status = m_in.safetyPowerFeedback ? PowerOn : PowerOff;
        return 0;
    }
    // Any non-zero word counts as power on. A failed read leaves status as the caller had it.
    std::uint32_t value = 0;
    const int rc = sdoUpload(*m_board, kCommandObject, kPowerStatusSub, value);
    if (rc == 0) status = value != 0 ? PowerOn : PowerOff;
    return rc;
}

// Unbound, only Stop1 counts as an emergency; Stop0 and Stop2 give false.
int SafetyControlReduce::getEmergencyStatusBySdo(bool& emergency) {
    if (!bound()) {
        emergency = m_regs.state == Stop1;
        return 0;
    }
    std::uint32_t value = 0;
    const int rc = sdoUpload(*m_board, kCommandObject, kEmergencySub, value);
    if (rc == 0) emergency = value != 0;
    return rc;
}

// This controller checks the configuration itself: nothing is sent, the
// image is only packed.
int SafetyControlReduce::safetyConfigParamDownload() {
    if (m_params == nullptr) return kNoParameters;
    // Packing comes first so that the printed checksum belongs to the current record.
    m_params->configParamsTrans();
    std::printf("download crc: %d\n", m_params->getSafetyCrcParams()[SafetyFunctionParams5in1::kChecksumWord]);
    std::fflush(stdout);
    return 0;
}

int SafetyControlReduce::safetyConfigParamUpload() {
    if (m_params == nullptr) return kNoParameters;
    return m_params->configParamsResolve();
}

int SafetyControlReduce::safetyModelParamDownload() {
    auto* model = dynamic_cast<SafetyModelParams5in1*>(m_modelParams);
    if (model == nullptr) return kNoParameters;
    model->safetyModelParamsTrans();
    std::printf("model crc:      %d\n", model->getSafetyModelCrcParams()[SafetyModelParams5in1::kCrcWord]);
    std::fflush(stdout);
    return 0;
}

// resetStop0ByPdo returns true in every case, so dropping its result loses nothing.
int SafetyControlReduce::resetStop0BySdo() {
    resetStop0ByPdo();
    return 0;
}

int SafetyControlReduce::switchToBootBySdo() {
    switchToBootByPdo();
    return 0;
}

int SafetyControlReduce::switchToArmBootBySdo() {
    switchToArmBootByPdo();
    return 0;
}

// Hands out all zero bytes, which reads as an empty string. out must hold sizeof m_softwareVersion
// bytes.
int SafetyControlReduce::getSoftwareVersion(char* out) {
    std::memset(m_softwareVersion, 0, sizeof m_softwareVersion);
    std::memcpy(out, m_softwareVersion, sizeof m_softwareVersion);
    return 0;
}

int SafetyControlReduce::getHardwareVersion(char* out) {
    std::memset(m_hardwareVersion, 0, sizeof m_hardwareVersion);
    std::memcpy(out, m_hardwareVersion, sizeof m_hardwareVersion);
    return 0;
}

int SafetyControlReduce::getUpgradeProgress(unsigned int& percent) {
    percent = kUpgradeComplete;
    return 0;
}

int SafetyControlReduce::uploadModelParamCRC(unsigned int& crc) {
    crc = 1;  // the fixed answer: the model lives in this control
    return 0;
}

// m_config is a copy, so later edits of the parameter object reach the monitor only when this is
// called again. With null or another parameter type, m_params becomes null, the config transfers
// return kNoParameters and the monitor goes on with the previous copy.
void SafetyControlReduce::setSafetyFunctionParam(SafetyFunctionParams* params) {
    SafetyControl::setSafetyFunctionParam(params);
    m_params = dynamic_cast<SafetyFunctionParams5in1*>(params);
    if (m_params) m_config = m_params->getSafetyConfigParams();
}

}  // namespace v::busdevice
