#include "control/channels/srci/server/GroupCommands.h"

#include <algorithm>
#include <cstring>

#include "control/channels/srci/Conversions.h"
#include "control/channels/srci/SrciFormat.h"
#include "control/channels/srci/server/CommandPayloads.h"
#include "control/channels/srci/server/DataPayloads.h"
#include "control/channels/srci/server/MotionErrors.h"
#include "control/channels/srci/server/ResponsePayloads.h"
#include "common/ArmJoints.h"

namespace srci {
namespace {

namespace Seq = RaSequenceState;
namespace Power = RaPowerState;
namespace T = Transaction;

constexpr std::uint16_t kHeaderBytes = 4;
constexpr std::uint16_t kPowerResponseLength = 5;
constexpr std::uint16_t kInternalError = 0x8FFF;
constexpr std::uint8_t kPrimary = 0;
constexpr std::uint8_t kOperationMode = 4;

SRCITypes::ACR::ACREntries::Cmd header(const SrciCommandParameters& p) {
    return deserializeCommand<SRCITypes::ACR::ACREntries::Cmd>(p.payload.data());
}

std::uint16_t u16At(const SrciCommandParameters& p, std::size_t at) {
    return static_cast<std::uint16_t>((p.payload[at] << 8) | p.payload[at + 1]);
}

// aborted when asked to abort, else interrupted while the sequence is
// interrupted, else done.
void outcome(const SrciCommandParameters& p, SrciCommandResponse& r) {
    r.aborted = p.abortRequested;
    r.interrupted = !p.abortRequested && p.interruptActive;
    r.done = !r.aborted && !r.interrupted;
}

// Aborted or interrupted copied, neither done nor busy.
void copyFlags(const SrciCommandParameters& p, SrciCommandResponse& r) {
    r.aborted = p.abortRequested;
    r.interrupted = p.interruptActive;
}

void error(SrciCommandResponse& r, std::uint16_t code) {
    r.error = true;
    r.errorCode = code;
}

// A robot-side result that is not Done, as every handler answers it; false
// when the handler is to stop there.
bool robotResultAccepted(AlarmLog& log, const char* command, const char* operation,
                         const api::SrciFunctionResult& result, SrciCommandResponse& r) {
    if (result.warningCode != 0) r.warningCode = static_cast<std::uint16_t>(result.warningCode);
    if (result.additionalCode != 0) r.infoCode = static_cast<std::uint16_t>(result.additionalCode);
    if (result.state == api::SrciFunctionState::NotImplemented) {
        log.logFatal(api::Layer::Application, "{}: Firmware function is not implemented: {}", command, operation);
        error(r, kInternalError);
        return false;
    }
    if (result.state == api::SrciFunctionState::Error) {
        error(r, result.errorCode != 0 ? result.errorCode : kInternalError);
        return false;
    }
    return true;
}

constexpr std::uint8_t kJogModeNone = 255;
constexpr std::uint8_t kHighestJogMode = 2;
constexpr std::uint8_t kHighestNumber = 19;  // tools and frames
constexpr std::size_t kJogArmAxes = v::common::kArmJoints;  // then six external axes
constexpr std::uint16_t kClearCode = SrciCommandResponse::kClearCode;
constexpr double kMaxJogSpeed = 100.0;  // percent

api::JogParameters disarmedJog() {
    api::JogParameters j;
    j.jogMode = kJogModeNone;
    return j;
}

bool sameJog(const api::JogParameters& a, const api::JogParameters& b) {
    return a.jogMode == b.jogMode && a.frameNo == b.frameNo && a.toolNo == b.toolNo &&
           a.linearStep == b.linearStep && a.angularStep == b.angularStep;
}

bool isClear(std::uint16_t code) { return code == 0 || code == kClearCode; }

// Parameter codes keep jogging from being (re-)armed; a clamped speed does
// not, and neither does a direction for an axis the robot lacks: the axes
// it has still jog.
bool jogMayArm(std::uint16_t error, std::uint16_t warning) {
    return (isClear(warning) || warning == GroupCode::kJogAxisAbsent) &&
           (isClear(error) || error == GroupCode::kSpeedOverrideTooHigh);
}

}  // namespace

GroupCommands::GroupCommands(AlarmLog& log, ServerStates& states, api::ISrciManager& manager,
                             const api::SrciConfiguration& configuration, ExchangeConfigHandler& exchangeConfig,
                             CommandScheduler& scheduler, ServerData& data)
    : log_(log),
      states_(states),
      manager_(manager),
      configuration_(configuration),
      exchangeConfig_(exchangeConfig),
      scheduler_(scheduler),
      data_(data),
      appliedJog_(disarmedJog()) {}

void GroupCommands::install(CommandDispatch& dispatch) {
    using Member = void (GroupCommands::*)(const SrciCommandParameters&, SrciCommandResponse&);
    const struct {
        std::uint16_t type;
        Member handler;
    } table[] = {
        {GroupCommandType::kEnableRobot, &GroupCommands::enableRobot},
        {GroupCommandType::kGroupReset, &GroupCommands::resetMessages},
        {GroupCommandType::kSetSequence, &GroupCommands::setSequence},
        {GroupCommandType::kChangeSpeedOverride, &GroupCommands::changeSpeedOverride},
        {GroupCommandType::kGroupContinue, &GroupCommands::groupContinue},
        {GroupCommandType::kGroupInterrupt, &GroupCommands::groupInterrupt},
        {GroupCommandType::kGroupStop, &GroupCommands::groupStop},
        {GroupCommandType::kReadMessages, &GroupCommands::readMessages},
        {GroupCommandType::kGroupJog, &GroupCommands::groupJog},
    };
    for (const auto& e : table) {
        const Member m = e.handler;
        dispatch.setHandler(e.type, [this, m](const SrciCommandParameters& p, SrciCommandResponse& r) {
            (this->*m)(p, r);
        });
    }
}

void GroupCommands::reset() {
    appliedJog_ = disarmedJog();
    jogParametersChanged_ = false;
    lastJogDirections_ = 0;
    jogDistanceLatch_ = false;
    lastStepMode_ = 0;
    lastContinueBit_ = false;
    lastStepBit_ = false;
    enabledByContinueBit_ = false;
    messageLevel_ = kInitialMessageLevel;
}

std::uint8_t GroupCommands::sequenceState() const {
    return states_.raSequenceState == 0 ? Seq::SEQ_IDLE : states_.raSequenceState;
}

bool GroupCommands::currentHasOwner() const {
    const SchedulerState& s = scheduler_.state();
    return s.activeCmdId[std::min<std::size_t>(s.currentSequence, 1)] != 0;
}

bool& GroupCommands::actionStarted(std::uint8_t cmdId) {
    return data_.acr[std::min<std::size_t>(cmdId, SRCITypes::ACR::kMaxCmdId)].actionStarted;
}

// ---- EnableRobot ----

void GroupCommands::enableRobot(const SrciCommandParameters& p, SrciCommandResponse& r) {
    if (p.validateOnly) return;
    EnableData d;
    d.enable = (p.payload[4] & 0x01) != 0;
    d.stepMode = p.payload[5];
    d.continueBit = (p.payload[6] & 0x01) != 0;
    d.stepBit = (p.payload[6] & 0x02) != 0;

    if (!p.firstCall) {
        monitorEnable(d, r);
    } else {
        bool requested = false;
        const std::uint16_t refused = requestPower(d, requested);
        if (refused != 0) {
            if (requested && (states_.raPowerState == Power::POWER_ENABLING ||
                              states_.raPowerState == Power::POWER_ENABLED))
                request(T::RA_POWER_DISABLE);
            interruptOnStepModeChange(d.stepMode);
            error(r, refused);
        } else {
            applyEnableData(d, r);
        }
    }

    lastStepBit_ = d.stepBit;
    lastContinueBit_ = d.continueBit;
    lastStepMode_ = d.stepMode;
    const std::uint8_t power = states_.raPowerState;
    r.length = kPowerResponseLength;
    r.payload[kHeaderBytes] = (power == Power::POWER_ENABLED || power == Power::POWER_DISABLING) ? 1 : 0;
    r.aborted = false;
    r.interrupted = false;
    r.busy = d.enable || power == Power::POWER_ENABLED || power == Power::POWER_DISABLING;
    r.done = !r.busy;
}

// A running EnableRobot watches that the arm stays where it asked for.
void GroupCommands::monitorEnable(const EnableData& d, SrciCommandResponse& r) {
    const std::uint8_t power = states_.raPowerState;
    if (!d.enable || power == Power::POWER_ENABLING || power == Power::POWER_ENABLED) return;
    if (states_.lastRaPowerTransaction == T::RA_POWER_DISABLE) {
        request(T::RA_POWER_DISABLE_COMPLETE);
        error(r, GroupCode::kDisabledAfterRequest);
        return;
    }
    r.errorCode = GroupCode::kDisabledOnItsOwn;
    r.error = power == Power::POWER_NOT_ENABLED;
}

std::uint16_t GroupCommands::requestPower(const EnableData& d, bool& requested) {
    const std::uint8_t power = states_.raPowerState;
    if (d.enable && power == Power::POWER_NOT_ENABLED) {
        if (scheduler_.state().exchangeConfigState != 1) return GroupCode::kNoExchangeConfig;
        requested = true;
        return request(T::RA_POWER_ENABLE);
    }
    if (!d.enable && power != Power::POWER_NOT_ENABLED) {
        requested = true;
        return request(T::RA_POWER_DISABLE);
    }
    return 0;
}

void GroupCommands::interruptOnStepModeChange(std::uint8_t stepMode) {
    if (stepMode != lastStepMode_ && sequenceState() == Seq::SEQ_EXECUTING) request(T::RA_SEQ_INTERRUPT);
}

void GroupCommands::applyEnableData(const EnableData& d, SrciCommandResponse& r) {
    interruptOnStepModeChange(d.stepMode);
    std::uint16_t code = applyStepMode(d.stepMode);
    code = applyContinueBit(d.continueBit, code, r);
    code = applyStepBit(d.stepBit, code);
    // Not an error: the command goes on and the PLC sees the code.
    r.errorCode = code;
}

std::uint16_t GroupCommands::applyStepMode(std::uint8_t stepMode) {
    SchedulerState& s = scheduler_.state();
    exchangeConfig_.stepMode1Active = false;
    exchangeConfig_.stepMode2Active = false;
    switch (stepMode) {
        case 0:
            s.singleStep = false;
            return SrciCommandResponse::kClearCode;
        case 1:
            s.singleStep = configuration_.allowStepMode1;
            exchangeConfig_.stepMode1Active = configuration_.allowStepMode1;
            return configuration_.allowStepMode1 ? SrciCommandResponse::kClearCode : GroupCode::kStepMode1NotAllowed;
        case 2:
            s.singleStep = configuration_.allowStepMode2;
            exchangeConfig_.stepMode2Active = configuration_.allowStepMode2;
            return configuration_.allowStepMode2 ? SrciCommandResponse::kClearCode : GroupCode::kStepMode2NotAllowed;
        default:
            s.singleStep = false;
            return GroupCode::kInvalidStepMode;
    }
}

std::uint16_t GroupCommands::applyContinueBit(bool continueBit, std::uint16_t code, SrciCommandResponse& r) {
    const SchedulerState& s = scheduler_.state();
    if (continueBit && !lastContinueBit_) {
        if (states_.raPowerState != Power::POWER_ENABLED) {
            code = GroupCode::kNotEnabled;
        } else if (s.currentSequence == kPrimary && s.leftPrimaryPosition) {
            code = GroupCode::kLeftPrimaryPosition;
        } else if (currentHasOwner() && sequenceState() == Seq::SEQ_INTERRUPT_ACTIVE) {
            enabledByContinueBit_ = true;
            request(T::RA_SEQ_CONTINUE);
        }
        r.infoCode = SrciCommandResponse::kClearCode;
    } else if (!continueBit && lastContinueBit_) {
        if (enabledByContinueBit_ && currentHasOwner() && sequenceState() == Seq::SEQ_EXECUTING)
            request(T::RA_SEQ_INTERRUPT);
        enabledByContinueBit_ = false;
    }
    return code;
}

std::uint16_t GroupCommands::applyStepBit(bool stepBit, std::uint16_t code) {
    if (!stepBit || lastStepBit_) return code;
    if (states_.operationMode == kOperationMode) return GroupCode::kStepInOperationMode4;
    if (!scheduler_.state().singleStep) return GroupCode::kSingleStepNotActive;
    if (states_.raPowerState != Power::POWER_ENABLED) return GroupCode::kStepNotEnabled;
    if (sequenceState() == Seq::SEQ_INTERRUPT_ACTIVE) request(T::RA_SEQ_CONTINUE);
    return code;
}

// ---- GroupReset ----

void GroupCommands::resetMessages(const SrciCommandParameters& p, SrciCommandResponse& r) {
    r.length = 0;
    if (!p.abortRequested && !p.interruptActive && !p.validateOnly) {
        if (!robotResultAccepted(log_, "ResetMessages", "resetMessages", manager_.resetMessages(), r)) return;
        log_.withEntries([](AlarmLog::Entries& entries) {
            for (AlarmLog::Entry& e : entries) {
                if (e.messageType != api::MessageType::Empty && e.acknowledged) e = AlarmLog::Entry{};
            }
        });
        data_.inconsistentFrameCount = 0;
    }
    outcome(p, r);
    r.busy = false;
}

// ---- SetSequence ----

void GroupCommands::setSequence(const SrciCommandParameters& p, SrciCommandResponse& r) {
    const std::uint8_t target = p.payload[4];
    if (p.validateOnly) {
        log_.logDebug(api::Layer::Application, "SetSequence command data:\n{}",
                      fmt::format("{{\n  header: {},\n  targetSequence: {},\n}}",
                                  {cmdHeaderToString(header(p)), std::to_string(target)}));
    }
    if (p.abortRequested || p.interruptActive) {
        copyFlags(p, r);
        return;
    }
    if (target != 1 && target != 2) {
        error(r, GroupCode::kInvalidSequence);
        return;
    }
    if (p.validateOnly) return;
    SchedulerState& s = scheduler_.state();
    bool& started = actionStarted(p.cmdId);
    if (started) {
        r.done = s.requestedSequence == s.currentSequence;
    } else if (sequenceState() != Seq::SEQ_STOPPING_GROUP && sequenceState() != Seq::SEQ_INTERRUPTING) {
        started = true;
        s.requestedSequence = static_cast<std::uint8_t>(target - 1);
        r.done = s.requestedSequence == s.currentSequence;
    }
    r.busy = !r.done;
}

// ---- ChangeSpeedOverride ----

void GroupCommands::changeSpeedOverride(const SrciCommandParameters& p, SrciCommandResponse& r) {
    const std::uint16_t raw = u16At(p, 4);
    if (p.validateOnly) {
        log_.logDebug(api::Layer::Application, "ChangeSpeedOverride command data:\n{}",
                      fmt::format("{{\n  header: {},\n  speedOverride: {},\n}}",
                                  {cmdHeaderToString(header(p)), std::to_string(raw)}));
    }
    r.busy = false;
    if (p.abortRequested || p.interruptActive) {
        outcome(p, r);
        return;
    }
    const double value = raw / 100.0;
    if (value > kMaxSpeedOverride) {
        error(r, GroupCode::kSpeedOverrideTooHigh);
        return;
    }
    if (p.validateOnly) {
        outcome(p, r);
        return;
    }
    const api::SrciFunctionResult result = manager_.setSpeedOverride(value);
    if (!robotResultAccepted(log_, "ChangeSpeedOverride", "setSpeedOverride", result, r)) return;
    if (result.state == api::SrciFunctionState::Done) data_.speedOverride = value;
    outcome(p, r);
}

// ---- GroupContinue ----

void GroupCommands::groupContinue(const SrciCommandParameters& p, SrciCommandResponse& r) {
    r.length = 0;
    if (p.abortRequested || p.interruptActive) {
        copyFlags(p, r);
        return;
    }
    if (p.validateOnly) return;
    const SchedulerState& s = scheduler_.state();
    const std::uint8_t seq = sequenceState();
    const bool fastStop = data_.pendingFastStops != 0;
    if (states_.operationMode != kOperationMode) {
        error(r, GroupCode::kOperationModeNot4);
    } else if (states_.raPowerState != Power::POWER_ENABLED) {
        error(r, GroupCode::kNotEnabled);
    } else if (s.currentSequence == kPrimary && s.leftPrimaryPosition) {
        error(r, GroupCode::kLeftPrimaryPosition);
    } else if (seq == Seq::SEQ_CONTINUING) {
        r.busy = true;
    } else if (seq == Seq::SEQ_INTERRUPT_ACTIVE) {
        if (fastStop) {
            error(r, GroupCode::kStopOrInterruptPending);
        } else if (request(T::RA_SEQ_CONTINUE) != 0) {
            error(r, GroupCode::kContinueRefused);
        } else {
            r.busy = true;
        }
    } else if (seq == Seq::SEQ_STOPPING_GROUP || seq == Seq::SEQ_INTERRUPTING || fastStop) {
        error(r, GroupCode::kStopOrInterruptPending);
    } else {
        r.done = true;
    }
}

// ---- GroupInterrupt ----

void GroupCommands::groupInterrupt(const SrciCommandParameters& p, SrciCommandResponse& r) {
    r.length = 0;
    if (p.abortRequested || p.interruptActive) {
        copyFlags(p, r);
        return;
    }
    if (p.validateOnly) return;
    bool& started = actionStarted(p.cmdId);
    const std::uint8_t seq = sequenceState();
    if (started) {
        r.done = seq == Seq::SEQ_INTERRUPT_ACTIVE;
    } else if (scheduler_.state().sequenceChangeLogged || seq == Seq::SEQ_STOPPING_GROUP ||
               seq == Seq::SEQ_INTERRUPTING || seq == Seq::SEQ_CONTINUING) {
        r.done = false;
    } else {
        if (seq != Seq::SEQ_INTERRUPT_ACTIVE) request(T::RA_SEQ_INTERRUPT);
        started = true;
        r.done = sequenceState() == Seq::SEQ_INTERRUPT_ACTIVE;
    }
    r.busy = !r.done;
}

// ---- GroupStop ----

void GroupCommands::groupStop(const SrciCommandParameters& p, SrciCommandResponse& r) {
    copyFlags(p, r);
    if (p.validateOnly) return;
    const SchedulerState& s = scheduler_.state();
    const bool secondary = s.currentSequence != kPrimary;
    auto abortOlder = [&] { return scheduler_.sequenceAbortCmdHelper(secondary, p.cmdId, false, true, false); };
    bool& started = actionStarted(p.cmdId);
    if (started || sequenceState() == Seq::SEQ_IDLE) {
        if (abortOlder() > 0) {
            r.busy = true;
            return;
        }
        if (sequenceState() == Seq::SEQ_IDLE) {
            r.done = true;
        } else if (manager_.isPathPlannerEmpty()) {
            request(T::RA_SEQ_STOP_COMPLETED);
            r.done = true;
        } else {
            r.busy = true;
        }
        r.length = kPowerResponseLength;
        r.payload[kHeaderBytes] = static_cast<std::uint8_t>(s.currentSequence + 1);
        return;
    }
    if (s.sequenceChangeLogged || sequenceState() == Seq::SEQ_INTERRUPTING) {
        r.busy = true;
        return;
    }
    if (sequenceState() != Seq::SEQ_STOPPING_GROUP) {
        const std::uint16_t refused = request(T::RA_SEQ_STOP);
        const api::SrciFunctionResult cleared = manager_.initiateClearPathPlanner();
        if (!cleared.isDone()) log_.logFatal(api::Layer::Application, "initiateClearPathPlanner failed: {}",
                                             cleared.errorCode);
        if (refused != 0) error(r, refused);
    }
    started = true;
    abortOlder();
    r.busy = true;
}

// ---- ReadMessages ----

void GroupCommands::readMessages(const SrciCommandParameters& p, SrciCommandResponse& r) {
    const CMD::ReadMessages cmd = deserializeCommand<CMD::ReadMessages>(p.payload.data());
    if (p.validateOnly) {
        log_.logDebug(api::Layer::Application, "ReadMessages command data:\n{}",
                      fmt::format("{{\n  header: {}\n  msgID: {}\n  enable: {}\n  messageLevel: {}\n}}",
                                  {cmdHeaderToString(cmd.header), std::to_string(cmd.msgID),
                                   std::to_string(cmd.enable ? 1 : 0), std::to_string(cmd.messageLevel)}));
    }
    if (p.abortRequested || p.interruptActive) {
        copyFlags(p, r);
        return;
    }
    if (cmd.messageLevel > kMaxMessageLevel) {
        error(r, GroupCode::kMessageLevelTooHigh);
        return;
    }
    if (p.validateOnly) return;

    RSP::ReadMessages rsp;
    log_.withEntries([&](AlarmLog::Entries& entries) {
        if (cmd.msgID >= 1 && cmd.msgID <= entries.size()) {
            AlarmLog::Entry& named = entries[cmd.msgID - 1u];
            if (named.messageType != api::MessageType::Empty) {
                named.acknowledged = true;
                if (named.severity == api::Severity::Delete) named = AlarmLog::Entry{};
            }
        }
        const AlarmLog::Entry* reported = nullptr;
        std::uint8_t reportedNumber = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            AlarmLog::Entry& e = entries[i];
            if (e.messageType == api::MessageType::Empty || e.acknowledged) continue;
            const int magnitude = std::abs(static_cast<int>(static_cast<std::int8_t>(e.severity)));
            if (magnitude < cmd.messageLevel) {
                e.acknowledged = true;  // below the PLC's level: skipped for good
                continue;
            }
            reported = &e;
            reportedNumber = static_cast<std::uint8_t>(i + 1);
            if (e.severity == api::Severity::Warn) ++rsp.warningCount;
            if (e.severity == api::Severity::Error || e.severity == api::Severity::Fatal) ++rsp.errorCount;
        }
        if (reported != nullptr) {
            rsp.msgID = reportedNumber;
            rsp.text = reported->text.substr(0, RSP::ReadMessages::kTextBytes);
            rsp.time = to_plc_time(reported->time);
            rsp.messageType = static_cast<std::uint8_t>(reported->messageType);
            rsp.severity = static_cast<std::uint8_t>(reported->severity);
            rsp.code = reported->code;
        }
    });
    rsp.enable = cmd.enable;
    messageLevel_ = cmd.messageLevel;
    r.length = serializeResponse<RSP::ReadMessages>(rsp, r.payload.data());
    r.busy = cmd.enable;
    r.done = !cmd.enable;
}

// ---- GroupJog ----

void GroupCommands::logJogParameters(const CMD::GroupJog& c) {
    using D = CMD::GroupJog;
    log_.logDebug(
        api::Layer::Application, "GroupJog command parameters:\n{}",
        fmt::format("{{\n  header: {}\n  enable: {}\n  reserved_5: {}\n  coordSystem: {}\n  mode: {}\n  reserved_9: "
                    "{}\n  incrementalTranslation: {}\n  incrementalRotation: {}\n  speedOverride: {}\n  x_j1_pos:  "
                    "{}\n  y_j2_pos:  {}\n  z_j3_pos:  {}\n  rx_j4_pos: {}\n  ry_j5_pos: {}\n  rz_j6_pos: {}\n  "
                    "x_j1_neg:  {}\n  y_j2_neg:  {}\n  z_j3_neg:  {}\n  rx_j4_neg: {}\n  ry_j5_neg: {}\n  rz_j6_neg: "
                    "{}\n  e1_pos:    {}\n  e2_pos:    {}\n  e3_pos:    {}\n  e4_pos:    {}\n  e5_pos:    {}\n  "
                    "e6_pos:    {}\n  e1_neg:    {}\n  e2_neg:    {}\n  e3_neg:    {}\n  e4_neg:    {}\n  e5_neg:    "
                    "{}\n  e6_neg:    {}\n}}",
                    {cmdHeaderToString(c.header), c.enable, c.reserved_5, c.coordSystem.toString(), c.mode,
                     c.reserved_9, c.incrementalTranslation, c.incrementalRotation, c.speedOverride,
                     c.direction(D::x_j1_pos), c.direction(D::y_j2_pos), c.direction(D::z_j3_pos),
                     c.direction(D::rx_j4_pos), c.direction(D::ry_j5_pos), c.direction(D::rz_j6_pos),
                     c.direction(D::x_j1_neg), c.direction(D::y_j2_neg), c.direction(D::z_j3_neg),
                     c.direction(D::rx_j4_neg), c.direction(D::ry_j5_neg), c.direction(D::rz_j6_neg),
                     c.direction(D::e1_pos), c.direction(D::e2_pos), c.direction(D::e3_pos), c.direction(D::e4_pos),
                     c.direction(D::e5_pos), c.direction(D::e6_pos), c.direction(D::e1_neg), c.direction(D::e2_neg),
                     c.direction(D::e3_neg), c.direction(D::e4_neg), c.direction(D::e5_neg),
                     c.direction(D::e6_neg)}));
}

api::JogParameters GroupCommands::jogParametersOf(const CMD::GroupJog& cmd, JogCodes& codes) const {
    api::JogParameters next = appliedJog_;
    next.linearStep = cmd.incrementalTranslation > 0.0f ? cmd.incrementalTranslation : 0.0;
    next.angularStep = cmd.incrementalRotation > 0.0f ? cmd.incrementalRotation : 0.0;
    if (cmd.coordSystem.frameNo > kHighestNumber) {
        codes.error = GroupCode::kJogFrameOutOfRange;
    } else {
        next.frameNo = cmd.coordSystem.frameNo;
    }
    if (cmd.coordSystem.toolNo > kHighestNumber) {
        codes.error = GroupCode::kJogToolOutOfRange;
    } else {
        next.toolNo = cmd.coordSystem.toolNo;
    }
    if (cmd.mode != appliedJog_.jogMode && manager_.isJogActive()) codes.error = GroupCode::kJogModeChangedWhileActive;
    if (cmd.mode > kHighestJogMode) {
        codes.error = GroupCode::kJogModeUnknown;
        next.jogMode = kJogModeNone;
    } else {
        next.jogMode = cmd.mode;
    }
    return next;
}

// Axis a of the arm (0 to 5) has its positive bit at a and its negative one
// at 6 + a; external axis k (0 to 5) at 12 + k and 18 + k, as the bits are
// named on the wire.
api::JogCommand GroupCommands::jogDirectionsOf(std::uint32_t bits, JogCodes& codes) const {
    api::JogCommand directions{};
    for (std::size_t i = 0; i < directions.size(); ++i) {
        const bool arm = i < kJogArmAxes;
        const std::size_t k = arm ? i : i - kJogArmAxes;
        const std::size_t positiveBit = arm ? k : 12 + k;
        const std::size_t negativeBit = positiveBit + kJogArmAxes;
        const bool positive = ((bits >> positiveBit) & 1u) != 0;
        const bool negative = ((bits >> negativeBit) & 1u) != 0;
        const auto& units = arm ? configuration_.jointUnits : configuration_.extJointUnits;
        const bool present = k < units.size() && static_cast<int>(units[k]) != 0;
        if (!present) {
            if (positive || negative) codes.warning = GroupCode::kJogAxisAbsent;
        } else if (positive && negative) {
            codes.error = GroupCode::kJogBothDirections;
        } else {
            directions[i] = positive ? 1 : (negative ? -1 : 0);
        }
    }
    return directions;
}

void GroupCommands::armAndSendJog(const api::JogParameters& next, const api::JogCommand& directions,
                                  bool directionsChanged, double speed) {
    const bool enabled = manager_.isJogEnabled();
    if (enabled && !sameJog(next, appliedJog_)) jogParametersChanged_ = true;
    // New parameters wait until the arm stands.
    if (!enabled || (jogParametersChanged_ && !manager_.isJogActive())) {
        manager_.jogEnable(next);
        jogParametersChanged_ = false;
        appliedJog_ = next;
    }
    if (!manager_.isJogEnabled()) return;
    if (directionsChanged) {
        manager_.jogCommand(directions);
        SchedulerState& s = scheduler_.state();
        s.activeToolNo = appliedJog_.toolNo;
        s.activeFrameNo = appliedJog_.frameNo;
    }
    manager_.setJogSpeedOverride(speed);
}

void GroupCommands::groupJog(const SrciCommandParameters& p, SrciCommandResponse& r) {
    const CMD::GroupJog cmd = deserializeCommand<CMD::GroupJog>(p.payload.data());
    if (p.validateOnly) return logJogParameters(cmd);
    JogCodes codes;

    api::DynamicsData reference;
    const api::SrciFunctionResult dynamics = manager_.getReferenceDynamicsData(reference);
    if (!dynamics.isDone()) {
        log_.logFatal(api::Layer::Application, "GroupJog: getReferenceDynamicsData failed: {}",
                      fmt::errorCodeToString(dynamics.errorCode));
        codes.error = dynamics.errorCode != 0 ? dynamics.errorCode : kInternalError;
    } else if (states_.operationMode < 4 || states_.operationMode > 6) {
        log_.logFatal(api::Layer::Application, "GroupJog: Unknown operation mode: {}",
                      static_cast<int>(states_.operationMode));
    }

    double speed = cmd.speedOverride / 100.0;
    if (speed > kMaxJogSpeed) {
        speed = kMaxJogSpeed;
        codes.error = GroupCode::kSpeedOverrideTooHigh;
    }
    if (cmd.incrementalRotation > 0.0f && !configuration_.incrementalRotationSupported)
        codes.error = GroupCode::kJogRotationStepNotAllowed;
    if (cmd.incrementalTranslation > 0.0f && !configuration_.incrementalTranslationSupported)
        codes.error = GroupCode::kJogTranslationStepNotAllowed;

    if (!cmd.enable && manager_.isJogEnabled()) {
        log_.logDebug(api::Layer::Application, "GroupJog: disable");
        manager_.jogDisable();
        appliedJog_ = disarmedJog();
    }

    api::JogParameters next = appliedJog_;
    api::JogCommand directions{};
    bool directionsChanged = false;
    if (p.firstCall) {
        log_.logDebug(api::Layer::Application, "GroupJog: data changed");
        directionsChanged = cmd.directions != lastJogDirections_;
        if (directionsChanged) lastJogDirections_ = cmd.directions;
        const bool takeParameters = directionsChanged || (cmd.enable && !manager_.isJogEnabled());
        if (takeParameters) next = jogParametersOf(cmd, codes);
        if (directionsChanged) {
            jogDistanceLatch_ = false;
            if (codes.error == 0) {
                codes.error = kClearCode;
                codes.info = kClearCode;
            }
            codes.warning = kClearCode;
            directions = jogDirectionsOf(cmd.directions, codes);
            if ((cmd.directions & 0xFFFFFFu) == 0) codes.error = kClearCode;
            if (states_.raPowerState == Power::POWER_ENABLED && sequenceState() == Seq::SEQ_INTERRUPT_ACTIVE)
                states_.serverRaSequenceState(T::RA_SEQ_CONTINUE);
        }
    }
    if (cmd.enable && jogMayArm(codes.error, codes.warning) && sequenceState() != Seq::SEQ_INTERRUPT_ACTIVE)
        armAndSendJog(next, directions, directionsChanged, speed);

    std::uint16_t motionCode = 0;
    if (manager_.isJogInError()) motionCode = handleMotionError(log_, manager_.getMotionError(), p.cmdType, p.cmdId);
    if (cmd.enable && p.interruptActive) {
        codes.info = GroupCode::kJogStoppedByInterrupt;
        if (manager_.isJogActive()) manager_.jogStop();
    }
    const bool stepping = appliedJog_.linearStep > 0.0 || appliedJog_.angularStep > 0.0;
    if (stepping && manager_.isJogDistanceReached()) jogDistanceLatch_ = true;
    RSP::GroupJog rsp;
    rsp.value = static_cast<std::uint8_t>((cmd.enable ? 1u : 0u) | (jogDistanceLatch_ ? 2u : 0u) |
                                          (manager_.isJogActive() ? 4u : 0u));

    if (motionCode != 0) {
        codes.error = motionCode;
        r.error = true;
    } else {
        if (states_.raPowerState != Power::POWER_ENABLED) codes.info = GroupCode::kPowerNotEnabled;
        if (cmd.enable) {
            r.busy = true;
        } else {
            r.done = true;
            lastJogDirections_ = 0;
        }
    }
    if (p.abortRequested && !manager_.isJogActive()) {
        r.busy = false;
        r.done = false;
        r.aborted = true;
        codes.info = GroupCode::kJogAborted;
        rsp.value = static_cast<std::uint8_t>(rsp.value & ~1u);
        lastJogDirections_ = 0;
    }
    r.interrupted = cmd.enable && p.interruptActive;

    r.length = serializeResponse(rsp, r.payload.data());
    // A warning shows through an error code that only clears.
    if (codes.error != 0 && !(codes.error == kClearCode && !isClear(codes.warning))) {
        r.errorCode = codes.error;
        r.infoCode = codes.error;
    } else {
        r.errorCode = codes.warning;
        r.infoCode = codes.info;
    }
}

}  // namespace srci
