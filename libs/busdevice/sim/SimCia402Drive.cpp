#include "busdevice/sim/SimCia402Drive.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace v::busdevice {

namespace {

using Dir = SimPdoVariable::Direction;

// Control-word bits the device state machine reads.
constexpr std::uint16_t kCwSwitchOn = 0x0001;
constexpr std::uint16_t kCwEnableVoltage = 0x0002;
constexpr std::uint16_t kCwQuickStop = 0x0004;  // clear requests a quick stop
constexpr std::uint16_t kCwEnableOperation = 0x0008;
constexpr std::uint16_t kCwFaultReset = 0x0080;

// One transition of the device state machine: in state `from`, a control
// word whose `mask` bits equal `pattern` leads to `to`. A mask of 0 is taken
// on every cycle. Rows are tried in order and the first match decides, so
// disable voltage wins over quick stop, and both over the other commands.
struct Transition {
    SimCia402Drive::State from;
    std::uint16_t mask;
    std::uint16_t pattern;
    SimCia402Drive::State to;
    bool needsPower;  // the power stage must be fed
};

constexpr std::uint16_t kDisableVoltageMask = kCwFaultReset | kCwEnableVoltage;
constexpr std::uint16_t kQuickStopMask = kCwFaultReset | kCwQuickStop | kCwEnableVoltage;
constexpr std::uint16_t kShutdownMask = kCwFaultReset | kCwQuickStop | kCwEnableVoltage | kCwSwitchOn;
constexpr std::uint16_t kOperationMask = kShutdownMask | kCwEnableOperation;
constexpr std::uint16_t kShutdown = kCwQuickStop | kCwEnableVoltage;
constexpr std::uint16_t kSwitchOn = kShutdown | kCwSwitchOn;
constexpr std::uint16_t kEnableOperation = kSwitchOn | kCwEnableOperation;

using S = SimCia402Drive;
constexpr Transition kTransitions[] = {
    // The joint module's electronics run on the arm power too: before the
    // safety board switches it on the drive never leaves its self-test.
    {S::kNotReadyToSwitchOn, 0, 0, S::kSwitchOnDisabled, true},                     // self-test passed
    {S::kSwitchOnDisabled, kShutdownMask, kShutdown, S::kReadyToSwitchOn, false},     // shutdown
    {S::kReadyToSwitchOn, kDisableVoltageMask, 0, S::kSwitchOnDisabled, false},       // disable voltage
    {S::kReadyToSwitchOn, kQuickStopMask, kCwEnableVoltage, S::kSwitchOnDisabled, false},  // quick stop
    {S::kReadyToSwitchOn, kShutdownMask, kSwitchOn, S::kSwitchedOn, true},            // switch on
    {S::kSwitchedOn, kDisableVoltageMask, 0, S::kSwitchOnDisabled, false},
    {S::kSwitchedOn, kQuickStopMask, kCwEnableVoltage, S::kSwitchOnDisabled, false},
    {S::kSwitchedOn, kShutdownMask, kShutdown, S::kReadyToSwitchOn, false},
    {S::kSwitchedOn, kOperationMask, kEnableOperation, S::kOperationEnabled, true},
    {S::kOperationEnabled, kDisableVoltageMask, 0, S::kSwitchOnDisabled, false},
    {S::kOperationEnabled, kQuickStopMask, kCwEnableVoltage, S::kQuickStopActive, false},
    {S::kOperationEnabled, kShutdownMask, kShutdown, S::kReadyToSwitchOn, false},
    {S::kOperationEnabled, kOperationMask, kSwitchOn, S::kSwitchedOn, false},         // disable operation
    // The drive stays in quick stop after stopping until the controller
    // disables the voltage or enables operation again.
    {S::kQuickStopActive, kDisableVoltageMask, 0, S::kSwitchOnDisabled, false},
    {S::kQuickStopActive, kOperationMask, kEnableOperation, S::kOperationEnabled, true},
    {S::kFaultReactionActive, 0, 0, S::kFault, false},                               // reaction done
};

// Status-word pattern of each state (bits 0, 1, 2, 3, 5, 6).
constexpr std::uint16_t kStatePatterns[] = {
    0,                                                                              // not ready
    S::kSwSwitchOnDisabled,                                                         // switch on disabled
    S::kSwQuickStop | S::kSwReadyToSwitchOn,                                        // ready to switch on
    S::kSwQuickStop | S::kSwSwitchedOn | S::kSwReadyToSwitchOn,                     // switched on
    S::kSwQuickStop | S::kSwOperationEnabled | S::kSwSwitchedOn | S::kSwReadyToSwitchOn,  // operation enabled
    S::kSwOperationEnabled | S::kSwSwitchedOn | S::kSwReadyToSwitchOn,              // quick stop active
    S::kSwFault | S::kSwOperationEnabled | S::kSwSwitchedOn | S::kSwReadyToSwitchOn,  // fault reaction
    S::kSwFault,                                                                    // fault
};

constexpr const char* kInputsInfix = ".Inputs.";

// The brake parameter's values and what each does to the brake.
struct BrakeWord {
    std::uint32_t word;
    SimCia402Drive::BrakeState state;
};
constexpr BrakeWord kBrakeWords[] = {
    {S::kBrakeWordDriveWorked, S::kBrakeDriveWorked},
    {S::kBrakeWordClosed, S::kBrakeClosed},
    {S::kBrakeWordReleased, S::kBrakeReleased},
};

bool supportedMode(std::int8_t mode) {
    return mode == S::kCyclicPosition || mode == S::kCyclicVelocity || mode == S::kCyclicTorque;
}

bool energised(S::State s) {
    return s == S::kSwitchedOn || s == S::kOperationEnabled || s == S::kQuickStopActive;
}

std::int32_t toCounts(double v) {
    constexpr double kMax = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    constexpr double kMin = static_cast<double>(std::numeric_limits<std::int32_t>::min());
    if (!(v == v)) return 0;
    if (v >= kMax) return std::numeric_limits<std::int32_t>::max();
    if (v <= kMin) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(std::lround(v));
}

}  // namespace

SimCia402Drive::SimCia402Drive(const NameMapDriver& nameMap, const DataMapBase& dataMap,
                               const std::string& deviceName, double cycleTime)
    : m_name(deviceName), m_dt(cycleTime), m_primaryLag(cycleTime), m_auxiliaryLag(cycleTime) {
    auto out = [&](const char* suffix) {
        return SimPdoVariable::resolve(nameMap, dataMap, deviceName, suffix, Dir::kFromController);
    };
    auto in = [&](const char* suffix) {
        return SimPdoVariable::resolve(nameMap, dataMap, deviceName, suffix, Dir::kToController);
    };
    m_targetPos = out(".targetPos");
    m_targetVel = out(".targetVel");
    m_targetTorq = out(".targetTorq");
    m_targetMode = out(".targetMode");
    m_controlWord = out(".controlWord");
    m_actualPos = in(".actualPos");
    m_actualVel = in(".actualVel");
    m_actualTorq = in(".actualTorq");
    m_auxiliaryPos = in(".auxiliaryPos");
    m_auxiliaryVel = in(".auxiliaryVel");
    m_auxiliaryTorq = in(".auxiliaryTorq");
    m_actualMode = in(".actualMode");
    m_statusWord = in(".statusWord");
    m_digitalInputs = in(".digitalInputs");
    m_errorcode = in(".errorcode");
    // The bus names the slave as the name map's variables do, before
    // ".Inputs." ("Joint 1 drive.Inputs.statusWord").
    const std::string mapped = nameMap.findName(deviceName + ".statusWord");
    const std::size_t cut = mapped.rfind(kInputsInfix);
    if (cut != std::string::npos) m_slaveName = mapped.substr(0, cut);
    restartModel();
}

bool SimCia402Drive::sdoDownload(std::uint16_t index, std::uint8_t subIndex, std::uint32_t value) {
    if (index == kAbsCompIndex) {
        if (subIndex == kAbsCompFlashSubIndex && value == kAbsCompFlashCommand) {
            for (std::size_t i = 0; i < kAbsCompEntries; ++i)
                m_absCompFlash[i].store(m_absCompTable[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
            m_absCompFlashWrites.fetch_add(1, std::memory_order_relaxed);
        } else {
            m_absCompTable[subIndex].store(value, std::memory_order_relaxed);
        }
        return true;
    }
    if (index != kParamServiceIndex || subIndex != 0) return false;
    // A write is three words in order, a read request four; any other
    // service starts with a command word of its own and leaves nothing
    // half-done behind.
    if (value == kParamWriteCommand) {
        m_paramWords = 1;
        m_readWords = 0;
    } else if (value == kParamReadCommand) {
        m_readWords = 1;
        m_paramWords = 0;
    } else if (m_paramWords == 1) {
        m_paramValue = value;
        m_paramWords = 2;
    } else if (m_paramWords == 2) {
        m_paramWords = 0;
        keepParameter(value, m_paramValue);
    } else if (m_readWords > 0) {
        takeReadWord(value);
    } else {
        m_paramWords = 0;
    }
    return true;
}

void SimCia402Drive::keepParameter(std::uint32_t idWord, std::uint32_t valueWord) {
    if (idWord == kParamBrake + kParamIdFlag) applyBrakeWord(valueWord);
    if (idWord < kParamIdFlag || idWord - kParamIdFlag >= kParamSlots) return;
    m_params[idWord - kParamIdFlag] = valueWord;
}

void SimCia402Drive::takeReadWord(std::uint32_t value) {
    if (m_readWords == 1) {
        const std::uint32_t shifted = value / kParamReadIdShift;
        m_readId = shifted >= kParamReadIdOffset && value % kParamReadIdShift == 0 ? shifted - kParamReadIdOffset
                                                                                  : kParamSlots;
        m_readWords = 2;
    } else if (m_readWords == 2 && value == kParamReadLength) {
        m_readWords = 3;
    } else if (m_readWords == 3 && value == kParamReadGo) {
        m_readWords = 0;
        const std::uint32_t word = m_readId < kParamSlots ? m_params[m_readId] : 0;
        const std::uint32_t magnitude = word & kParamMagnitudeMask;
        m_replyWord = (word & kParamNegativeFlag) != 0 ? magnitude | kParamReplyNegativeFlag : magnitude;
        m_replyWordsLeft = kParamReplyWords;
    } else {
        m_readWords = 0;
    }
}

bool SimCia402Drive::sdoUpload(std::uint16_t index, std::uint8_t subIndex, std::uint32_t& value) {
    if (index == kAbsCompIndex) {
        value = m_absCompTable[subIndex].load(std::memory_order_relaxed);
        return true;
    }
    if (index != kParamReplyIndex || subIndex != 0) return false;
    // The first reply word carries the value; the two after it nothing.
    value = m_replyWordsLeft == kParamReplyWords ? m_replyWord : 0;
    if (m_replyWordsLeft > 0) --m_replyWordsLeft;
    return true;
}

void SimCia402Drive::applyBrakeWord(std::uint32_t word) {
    const std::uint32_t magnitude = word & kParamMagnitudeMask;
    // Below zero is no brake setting; a flagged zero is zero.
    if ((word & kParamNegativeFlag) != 0 && magnitude != 0) return;
    if ((word & ~(kParamNegativeFlag | kParamMagnitudeMask)) != 0) return;
    for (const BrakeWord& b : kBrakeWords) {
        if (b.word != magnitude) continue;
        m_brakeState.store(b.state, std::memory_order_relaxed);
        return;
    }
    // Any other value is not a brake setting the drive knows: it keeps its own.
}

bool SimCia402Drive::complete() const {
    const SimPdoVariable* all[] = {&m_targetPos,    &m_targetVel,    &m_targetTorq,    &m_targetMode,
                                   &m_controlWord,  &m_actualPos,    &m_actualVel,     &m_actualTorq,
                                   &m_auxiliaryPos, &m_auxiliaryVel, &m_auxiliaryTorq, &m_actualMode,
                                   &m_statusWord,   &m_digitalInputs, &m_errorcode};
    for (const SimPdoVariable* v : all)
        if (!v->resolved()) return false;
    return true;
}

void SimCia402Drive::setInitialPosition(std::int32_t counts) {
    m_position = m_auxPosition = m_command = counts;
    restartModel();
}

void SimCia402Drive::restartModel() {
    m_command = m_position;
    m_primaryLag.init(m_position, m_position);
    m_auxiliaryLag.init(m_auxPosition, m_auxPosition);
    m_velocity = m_auxVelocity = 0.0;
}

void SimCia402Drive::readOutputs(const std::uint8_t* image, std::size_t bytes, Outputs& o) const {
    o.targetPos = m_targetPos.get<std::int32_t>(image, bytes);
    o.targetVel = m_targetVel.get<std::int32_t>(image, bytes);
    o.targetTorq = m_targetTorq.get<std::int16_t>(image, bytes);
    o.targetMode = m_targetMode.get<std::int8_t>(image, bytes);
    o.controlWord = m_controlWord.get<std::uint16_t>(image, bytes);
}

void SimCia402Drive::onCycle(const std::uint8_t* outImage, std::uint8_t* inImage, std::size_t imageBytes) {
    Outputs o;
    readOutputs(outImage, imageBytes, o);
    const bool powered = m_mainPower.load(std::memory_order_relaxed);
    const bool resetBit = (o.controlWord & kCwFaultReset) != 0;
    const bool resetEdge = resetBit && !m_lastResetBit;
    m_lastResetBit = resetBit;

    const std::uint32_t injected = m_pendingFault.exchange(0, std::memory_order_relaxed);
    const bool faultState = m_state == kFault || m_state == kFaultReactionActive;
    if (injected != 0 && !faultState) {
        m_errorCode = injected;
        m_state = kFaultReactionActive;
    } else if (!powered && m_wasPowered && energised(m_state)) {
        m_errorCode = kUnderVoltageFault;
        m_state = kFaultReactionActive;
    } else if (!powered && !faultState && m_state != kNotReadyToSwitchOn) {
        // The electronics run on the arm power too: a drive that was not
        // switched on goes dark with it and runs its self-test again when
        // the power returns.
        m_state = kNotReadyToSwitchOn;
    } else if (m_state == kFault) {
        // A fault is left on the rising edge of fault reset only.
        if (resetEdge) {
            m_state = kSwitchOnDisabled;
            m_errorCode = 0;
            m_followingErrorFlag = false;
        }
    } else {
        transition(o.controlWord);
    }
    m_wasPowered = powered;

    selectMode(o.targetMode);
    if (m_state == kOperationEnabled) {
        follow(o);
    } else {
        hold();
    }
    writeInputs(inImage, imageBytes);
}

void SimCia402Drive::transition(std::uint16_t controlWord) {
    const bool powered = m_mainPower.load(std::memory_order_relaxed);
    for (const Transition& t : kTransitions) {
        if (t.from != m_state || (controlWord & t.mask) != t.pattern) continue;
        if (t.needsPower && !powered) return;
        if (t.to == kOperationEnabled) restartModel();
        m_state = t.to;
        return;
    }
}

void SimCia402Drive::selectMode(std::int8_t requested) {
    // An unsupported mode is not taken; the display keeps the mode in force.
    if (requested == m_mode || !supportedMode(requested)) return;
    m_mode = requested;
    // The new mode starts where the joint is, without a jump.
    m_command = m_position;
}

void SimCia402Drive::follow(const Outputs& o) {
    const double torque = static_cast<double>(o.targetTorq) + m_externalTorque.load(std::memory_order_relaxed);
    switch (m_mode) {
        case kCyclicPosition: m_command = o.targetPos; break;
        case kCyclicVelocity: m_command += static_cast<double>(o.targetVel) * m_dt; break;
        default: break;  // torque mode: the load holds the joint where it is
    }
    if (m_mode == kCyclicTorque && brakeState() == kBrakeClosed) {
        brakeTorqueMode(torque);
    } else {
        moveTowardCommand();
    }
    // The reported current saturates at the range of its 16-bit word.
    constexpr double kLowest = std::numeric_limits<std::int16_t>::min();
    constexpr double kHighest = std::numeric_limits<std::int16_t>::max();
    m_torque = static_cast<std::int16_t>(std::lround(std::min(kHighest, std::max(kLowest, torque))));

    double error = 0.0;
    if (m_mode == kCyclicPosition) error = static_cast<double>(o.targetPos) - m_position;
    m_reportedFollowingError.store(error, std::memory_order_relaxed);
    m_followingErrorFlag = m_followingErrorWindow != 0 && std::fabs(error) > m_followingErrorWindow;
    if (m_followingErrorFlag) {
        m_errorCode = kFollowingErrorFault;
        m_state = kFaultReactionActive;
    }
}

void SimCia402Drive::moveTowardCommand() {
    double position = 0.0;
    double auxPosition = 0.0;
    m_primaryLag.secondOrderTrans(kModelDamping, kModelPrimaryHz, m_command, position);
    m_auxiliaryLag.secondOrderTrans(kModelDamping, kModelAuxiliaryHz, m_command, auxPosition);
    m_velocity = (position - m_position) / m_dt;
    m_auxVelocity = (auxPosition - m_auxPosition) / m_dt;
    m_position = position;
    m_auxPosition = auxPosition;
}

void SimCia402Drive::brakeTorqueMode(double appliedTorque) {
    // The brake clamps the joint: it stands, or slips at the slip speed.
    double step = 0.0;
    if (std::fabs(appliedTorque) > m_brakeHolding.load(std::memory_order_relaxed)) {
        const double speed = m_brakeSlipSpeed.load(std::memory_order_relaxed);
        step = (appliedTorque > 0.0 ? speed : -speed) * m_dt;
    }
    m_position += step;
    m_auxPosition += step;
    m_velocity = m_auxVelocity = step / m_dt;
    m_command = m_position;
    // Once the brake lets go the joint starts from where it stands.
    m_primaryLag.init(m_position, m_position);
    m_auxiliaryLag.init(m_auxPosition, m_auxPosition);
}

void SimCia402Drive::hold() {
    // Quick stop and fault reaction bring the joint to rest on the same law;
    // the other states hold it on the brake.
    if (m_state == kQuickStopActive || m_state == kFaultReactionActive) {
        m_command = m_position;
        moveTowardCommand();
    } else {
        restartModel();
    }
    m_torque = 0;
}

std::uint16_t SimCia402Drive::composeStatusWord() const {
    std::uint16_t word = static_cast<std::uint16_t>(kStatePatterns[m_state] | kSwRemote);
    if (m_mainPower.load(std::memory_order_relaxed)) word |= kSwVoltageEnabled;
    if (m_state == kOperationEnabled && supportedMode(m_mode)) word |= kSwFollowsCommand;
    if (m_followingErrorFlag && m_mode == kCyclicPosition) word |= kSwFollowingError;
    return word;
}

void SimCia402Drive::writeInputs(std::uint8_t* image, std::size_t bytes) {
    const std::uint16_t status = composeStatusWord();
    m_actualPos.set(image, bytes, toCounts(m_position));
    m_actualVel.set(image, bytes, toCounts(m_velocity));
    m_actualTorq.set(image, bytes, m_torque);
    m_auxiliaryPos.set(image, bytes, toCounts(m_auxPosition));
    m_auxiliaryVel.set(image, bytes, toCounts(m_auxVelocity));
    m_auxiliaryTorq.set(image, bytes, m_torque);
    m_actualMode.set(image, bytes, m_mode);
    m_statusWord.set(image, bytes, status);
    m_digitalInputs.set(image, bytes, std::uint32_t{0});
    m_errorcode.set(image, bytes, m_errorCode);
    m_reportedState.store(m_state, std::memory_order_relaxed);
    m_reportedStatusWord.store(status, std::memory_order_relaxed);
}

}  // namespace v::busdevice
