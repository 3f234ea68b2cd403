/*
 * Handles the ExchangeConfig command from decoding to response. A call decodes the payload, deals
 * with abort and interrupt, checks the parameters, fetches the working hours, and only then
 * applies the settings and works out which data is in sync. The response is filled from the
 * settings just computed, so that order matters. Results are kept in settings_, while the sync
 * reaction goes to the shared ServerStates and the log level to the alarm log. No progress is kept
 * between calls: a repeated call runs the whole sequence again.
 */
#include "control/channels/srci/server/ExchangeConfigHandler.h"

#include <algorithm>

#include "control/channels/srci/server/MotionErrors.h"

namespace srci {
namespace {

constexpr std::uint8_t kSyncTool = 0x01;
constexpr std::uint8_t kSyncFrame = 0x02;
constexpr std::uint8_t kSyncLoad = 0x04;
constexpr std::uint8_t kSyncWorkArea = 0x08;
constexpr std::uint8_t kSyncSoftLimits = 0x10;
constexpr std::uint8_t kSyncDefaultDynamics = 0x20;
constexpr std::uint8_t kSyncReferenceDynamics = 0x40;
// Bit 7 is left out because it is reserved in SyncBits, so a request with it set cannot hold back
// syncConfigured.
constexpr std::uint8_t kSyncKinds = 0x7F;  // bits 0 to 6

// Clears the sync bit and answers the highest changed number (0 none).
std::uint8_t highestChanged(const std::array<bool, ServerStates::kDataNumbers>& flags, std::uint8_t& bits,
                            std::uint8_t bit) {
    // Runs through all flags without stopping early, so the last set index wins: flags 2 and 5
    // give 5. A set flag at index 0 clears the bit but still answers 0; the bit then tells it
    // apart from no change.
    std::uint8_t highest = 0;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i]) {
            highest = static_cast<std::uint8_t>(i);
            bits = static_cast<std::uint8_t>(bits & ~bit);
        }
    }
    return highest;
}

}  // namespace

ExchangeConfigHandler::ExchangeConfigHandler(const api::SrciConfiguration& configuration, AlarmLog& log,
                                             ServerStates& states, api::ISrciManager& manager)
    : configuration_(configuration), log_(log), states_(states), manager_(manager) {}

void ExchangeConfigHandler::exchangeConfiguration(const SrciCommandParameters& params,
                                                  SrciCommandResponse& response) {
    const CMD::ExchangeConfig cmd = deserializeCommand<CMD::ExchangeConfig>(params.payload.data());
    if (params.validateOnly) {
        log_.logDebug(api::Layer::Application, "ExchangeConfig command data:\n{}", cmd.toString());
    }
    // Abort is looked at before interrupt, so with both active the response reports both. Neither
    // path checks or applies anything.
    if (params.abortRequested) {
        response.aborted = true;
        response.interrupted = params.interruptActive;
        return;
    }
    if (params.interruptActive) {
        response.interrupted = true;
        return;
    }
    // The check also runs for a validate-only call, so a bad parameter is reported, and stored in
    // settings_, before execution.
    if (const std::uint16_t code = check(cmd)) {
        settings_.exchangeConfigError = code;
        response.error = true;
        response.errorCode = code;
        return;
    }
    if (params.validateOnly) return;

    // The hours are fetched before apply because this call can still fail, and a failed exchange
    // must leave the settings as they were.
    api::WorkingHours hours;
    if (!readWorkingHours(hours, response)) return;
    apply(cmd);
    computeDataSync();

    RSP::ExchangeConfig rsp;
    rsp.enable = cmd.enable ? 1 : 0;
    rsp.dataSyncBits = settings_.dataSyncBits;
    rsp.highestChangedTool = settings_.highestChangedTool;
    rsp.highestChangedFrame = settings_.highestChangedFrame;
    rsp.highestChangedLoad = settings_.highestChangedLoad;
    rsp.hoursFirst = hours.hoursFirst;
    rsp.featureBits = featureBits();
    rsp.statusBit21Supported = configuration_.statusBit21Supported ? 1 : 0;
    rsp.hoursSecond = hours.hoursSecond;
    response.length = serializeResponse(rsp, response.payload.data());
    // With enable set the command answers busy and stays active; with enable clear it ends as
    // done. The settings are applied in both cases.
    if (cmd.enable) {
        response.busy = true;
    } else {
        response.done = true;
    }
}

// Every check runs; the last failing one gives the code.
std::uint16_t ExchangeConfigHandler::check(const CMD::ExchangeConfig& cmd) {
    // The order of the checks decides which code the PLC sees: waitForNrOfCmd 50 together with
    // logLevel 30 gives kLogLevelTooHigh, as that check comes later.
    std::uint16_t code = 0;
    // The time-out has to cover two server cycles and never less than 10: a cycleTime of 4 gives
    // 10, one of 12 gives 24.
    const std::uint32_t minLifesign = std::max<std::uint32_t>(kMinLifesignTimeout, 2u * configuration_.cycleTime);
    if (cmd.lifeSignTimeOut < minLifesign) {
        code = ExchangeConfigCode::kLifesignTooShort;
        log_.logError(api::Layer::Application, "LifeSignTimeOut must be at least {} ms", minLifesign);
    }
    if (cmd.waitForNrOfCmd > kMaxWaitForNrOfCmd) code = ExchangeConfigCode::kTooManyCommandsToWaitFor;
    if (cmd.logLevel > kMaxLogLevel) code = ExchangeConfigCode::kLogLevelTooHigh;
    // Each wait mode needs its own capability. A configuration supporting neither refuses both
    // values of waitAtBlendingZone.
    if ((cmd.waitAtBlendingZone && !configuration_.waitAtBlendingZoneSupported) ||
        (!cmd.waitAtBlendingZone && !configuration_.moveToEndPositionSupported)) {
        code = ExchangeConfigCode::kWaitModeNotSupported;
    }
    if (cmd.syncReaction > kMaxSyncReaction) code = ExchangeConfigCode::kSyncReactionOutOfRange;
    return code;
}

bool ExchangeConfigHandler::readWorkingHours(api::WorkingHours& hours, SrciCommandResponse& response) {
    const api::SrciFunctionResult r = manager_.getWorkingHours(hours);
    // Copied before the state is judged, so warning and info codes reach the response on failure
    // too.
    response.warningCode = static_cast<std::uint16_t>(r.warningCode);
    response.infoCode = static_cast<std::uint16_t>(r.additionalCode);
    std::uint16_t code = 0;
    if (r.state == api::SrciFunctionState::NotImplemented) {
        log_.logFatal(api::Layer::Application,
                      "ExchangeConfiguration: Firmware function is not implemented: getWorkingHours");
        code = SrciCode::kInternalError;
    } else if (r.state == api::SrciFunctionState::Error) {
        // An Error state without a code of its own gets the internal error, since a code of 0
        // would pass as success below.
        code = r.errorCode != 0 ? r.errorCode : SrciCode::kInternalError;
    } else if (hours.hoursFirst == 0 || hours.hoursSecond == 0) {
        log_.logFatal(api::Layer::Application, "ExchangeConfiguration: Working hours cannot be zero");
        code = SrciCode::kInternalError;
    }
    if (code == 0) return true;
    settings_.exchangeConfigError = code;
    response.error = true;
    response.errorCode = code;
    return false;
}

// Expects a command that passed check; the ranges are not tested again here.
void ExchangeConfigHandler::apply(const CMD::ExchangeConfig& cmd) {
    log_.setLogLevel(cmd.logLevel);
    settings_.waitNrOfCmd = cmd.waitForNrOfCmd;
    settings_.waitTimeout = cmd.delayTime;
    settings_.waitAtBlendingZone = cmd.waitAtBlendingZone;
    settings_.allowSecSeqWhileSubprogram = cmd.allowSecSeqWhileSubprogram;
    settings_.allowDynamicBlending = cmd.allowDynamicBlending;
    states_.syncReaction = cmd.syncReaction;
    settings_.syncLossTime = cmd.syncDelay;
    settings_.lifesignTimeout = cmd.lifeSignTimeOut;
    settings_.syncRequestMask = cmd.enableSync.toByte();
    settings_.syncStatus = cmd.inSyncClient.toByte();
    // True when no requested kind is missing at the PLC. Request 0x07 with status 0x03 leaves
    // 0x04, the load, so it is false; status 0x07 makes it true.
    settings_.syncConfigured = (settings_.syncRequestMask & ~settings_.syncStatus & kSyncKinds) == 0;
}

void ExchangeConfigHandler::computeDataSync() {
    // A set bit means unchanged. Tool, frame and load start set and are cleared by highestChanged;
    // the work area has no change flag here and stays set. With only tools 2 and 5 changed the
    // result is 0x7E and highestChangedTool is 5.
    std::uint8_t bits = kSyncTool | kSyncFrame | kSyncLoad | kSyncWorkArea;
    settings_.highestChangedTool = highestChanged(states_.toolChanged, bits, kSyncTool);
    settings_.highestChangedFrame = highestChanged(states_.frameChanged, bits, kSyncFrame);
    settings_.highestChangedLoad = highestChanged(states_.loadChanged, bits, kSyncLoad);
    if (!states_.softLimitsChanged) bits |= kSyncSoftLimits;
    if (!states_.defaultDynamicsChanged) bits |= kSyncDefaultDynamics;
    if (!states_.referenceDynamicsChanged) bits |= kSyncReferenceDynamics;
    settings_.dataSyncBits = bits;
}

// Bits 0, 3 and 4 are capabilities this server always has.
std::uint8_t ExchangeConfigHandler::featureBits() const {
    // With no optional feature the byte is 0x19; an active collisionLatch makes it 0x39. All eight
    // bits are taken, and statusBit21Supported travels in a response byte of its own.
    std::uint8_t bits = 0x01 | 0x08 | 0x10;
    if (stepMode2Active) bits |= 0x02;
    if (stepMode1Active) bits |= 0x04;
    if (collisionLatch) bits |= 0x20;
    if (configuration_.sixthFlagSupported) bits |= 0x40;
    if (configuration_.statusBit20Supported) bits |= 0x80;
    return bits;
}

}  // namespace srci
