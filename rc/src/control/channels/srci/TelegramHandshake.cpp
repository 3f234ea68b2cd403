/*
 * Brings the telegram interface from not initialised to initialised and back, one step at a time,
 * driven by the control value in the PLC's header. initRIState() first handles resets and errors,
 * then lets the control value act on the telegram state, and last reconciles that state with the
 * robot-interface state behind the links. The two states are separate: the telegram state is
 * written here, the other changes through transactions and is asked for again after them. A failed
 * initialisation leaves an error in the telegram state, which holds until the PLC acknowledges it
 * or a reset replaces it.
 */
#include "control/channels/srci/TelegramHandshake.h"

#include "control/channels/srci/SrciFormat.h"
#include "control/channels/srci/TelegramStates.h"

namespace srci {
namespace {

using api::Layer;
using api::MessageType;
using api::Severity;

constexpr std::uint16_t kMinTelegramBytes = 31;
constexpr std::uint8_t kSrciMajorVersion = 1;
constexpr double kInitialSpeedOverride = 5.0;

// Both limits are inclusive: 31 bytes pass, 30 do not, and the upper limit is the size of the
// telegram buffer.
bool validLength(std::uint16_t length) { return length >= kMinTelegramBytes && length <= kTelegramBytes; }

// Leaves out a leading zero: 163 gives 0xA3, but 5 gives 0x5.
std::string hex(std::uint8_t code) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s = "0x";
    if (code >= 16) s += kDigits[code >> 4];
    s += kDigits[code & 0x0F];
    return s;
}

}  // namespace

// Keeps references to all five objects, so they must outlive the handshake. ServerCycle declares
// its handshake after the data, registration and sequence members for that reason: they are built
// before it and destroyed after it.
TelegramHandshake::TelegramHandshake(ServerData& data, AlarmLog& log, ServerCycleLinks& links,
                                     CommandRegistration& registration, SequencePayload& sequence)
    : data_(data), log_(log), links_(links), registration_(registration), sequence_(sequence) {}

void TelegramHandshake::debug(const char* text) {
    log_.log(Severity::Debug, Layer::Network, MessageType::Internal, 0, 0, 0, text);
}

void TelegramHandshake::error(MessageType type, std::uint32_t code, std::string_view text) {
    log_.log(Severity::Error, Layer::Network, type, code, 0, 0, text);
}

void TelegramHandshake::initRIState(const Telegram& in, Telegram& out) {
    // Noted before any reset or error below can take the interface down. offerInitialization()
    // later relies on it to offer a resume; a reset clears it again.
    if (links_.riState() != RiState::NOT_INITIALIZED) {
        data_.wasInitialized = true;
    }
    const std::uint8_t control = data_.cs.telegramControl();
    // Must be read before the next line overwrites the flag. A RESET held over several steps
    // performs the reset in each of them, but is announced in the first.
    const bool resetRepeated = control == TelControl::RESET && resetHeld_;
    resetHeld_ = control == TelControl::RESET;
    if (control == TelControl::RESET) {
        // Taken before resetOnRequest(), which clears the fatal flag. With a fatal error pending,
        // the reset does not count as repeated, so its own log texts are written.
        const bool repeated = resetRepeated && !log_.fatalErrorRaised();
        if (!log_.fatalErrorRaised() && !repeated) {
            log_.log(Severity::Info, Layer::Network, MessageType::RI, 0x6A03, 0, 0,
                     "The servers state has been reset on client request. Client restart may ba a cause.");
        }
        resetOnRequest(out, repeated);
    } else {
        if (control == TelControl::CLIENT_RI_ERROR) {
            error(MessageType::Internal, 0, "client RI error, also following with RI error");
            links_.serverState(Transaction::RI_ERROR);
        }
        // A fatal error forces the reset even though the PLC has not asked for one.
        if (log_.fatalErrorRaised()) {
            resetOnRequest(out, false);
        }
    }
    // The control value still counts after a reset in the same step: if a fatal error led to
    // READY_FOR_INIT and the PLC is sending INITIALIZE, initialisation starts at once.
    handleControlState(in, control);
    // Asked afresh, since the transactions above may have changed the state. After a successful
    // initialisation this leads straight into the telegram number check.
    if (links_.riState() != RiState::NOT_INITIALIZED) {
        checkInitialized();
    } else {
        offerInitialization();
    }
}

void TelegramHandshake::handleControlState(const Telegram& in, std::uint8_t control) {
    std::uint8_t& telState = data_.sc.telState;
    switch (telState) {
        case TelState::INITIALIZED:
        case TelState::NOT_INITIALIZED:
            return;
        case TelState::READY_FOR_RESUME:
        case TelState::READY_FOR_INIT: {
            const bool init = control == TelControl::INITIALIZE;
            const bool resume = control == TelControl::RESUME;
            // Other control values leave the offer standing, so the PLC may take as many steps as
            // it likes.
            if (!init && !resume) return;
            if ((init && telState == TelState::READY_FOR_INIT) || (resume && telState == TelState::READY_FOR_RESUME)) {
                initialize(in);
            } else {
                // For example, RESUME while READY_FOR_INIT is offered. The PLC then has to
                // acknowledge the error before it gets a new offer.
                telState = TelState::ERR_CMD_DOES_NOT_MATCH_STATE;
                debug("Control CMD does not match the state");
            }
            return;
        }
        default:
            // The remaining states are errors, and they stay until acknowledged. With the robot
            // interface not initialised, offerInitialization() runs later in the same step, so one
            // ACK_ERROR takes 161 through 0 to 254, or to 253 if the interface had been
            // initialised before.
            if (control == TelControl::ACK_ERROR) {
                telState = TelState::NOT_INITIALIZED;
                debug("got #TEL_CONTROL_ACK_ERROR -> setting tel state to #TEL_STATE_NOT_INITIALIZED");
            }
            return;
    }
}

// The numbers are fixed for as long as the interface is up, because the layout was worked out from
// the header that carried them. A change in either direction's number is an error.
void TelegramHandshake::checkInitialized() {
    if (data_.cs.telegramNumberCS != data_.initialTelegramNumbers[0] ||
        data_.cs.telegramNumberSC != data_.initialTelegramNumbers[1]) {
        data_.sc.telState = TelState::ERR_TELEGRAM_NR_CHANGED_AFTER_INIT;
        error(MessageType::Internal, 0, "Telegram number changed after initialization");
        links_.serverState(Transaction::RI_ERROR);
    }
}

void TelegramHandshake::offerInitialization() {
    std::uint8_t& telState = data_.sc.telState;
    if (telState == TelState::NOT_INITIALIZED) {
        if (data_.wasInitialized) {
            telState = TelState::READY_FOR_RESUME;
            debug("#TEL_STATE_NOT_INITIALIZED -> setting tel state to #TEL_STATE_READY_FOR_RESUME");
        } else {
            telState = TelState::READY_FOR_INIT;
            debug("#TEL_STATE_NOT_INITIALIZED -> setting tel state to #TEL_STATE_READY_FOR_INIT");
        }
    } else if (telState == TelState::INITIALIZED) {
        // The telegram side still claims to be initialised while the robot interface is not. After
        // the acknowledgement wasInitialized is still set, so the PLC is offered a resume.
        telState = TelState::ERR_INITIALIZATION_LOST;
        debug("#TEL_STATE_INITIALIZED > setting tel state to #ERR_RI_TEL_INITIALIZATION_LOST");
    }
}

void TelegramHandshake::initialize(const Telegram& in) {
    debug("got #TEL_CONTROL_INITIALIZE/RESUME");
    // Drops stops not yet served and takes the PLC's present counter as the starting point, so
    // that counts from before this initialisation do not appear as new stops.
    data_.pendingFastStops = 0;
    data_.lastFastStopCounter = data_.cs.fastStopCounter();
    if (!checkVersionAndLengths()) {
        return;
    }
    // The axes group is tested before the layout result, so a wrong group ID is what the PLC sees
    // when both are bad. Otherwise the low byte of a non-zero result becomes the telegram state
    // itself.
    const std::int16_t layout = initRLServerTelegramVersion(data_.cs, data_.calculatedConfig);
    if (data_.cs.axesGroupId() != 0) {
        error(MessageType::Internal, 0, "not initialized due to invalid AxesGroup ID");
        fail(TelState::ERR_INVALID_AXES_GROUP_ID);
    } else if (layout != 0) {
        fail(static_cast<std::uint8_t>(layout & 0xFF));
    } else if (!data_.calculatedConfig.sequencesFit()) {
        // Too many optional areas for the telegram length: a sequence area
        // without room for its own header could carry nothing.
        error(MessageType::Internal, 0, "not initialized due to not enough space for the sequence data");
        fail(TelState::ERR_NOT_ENOUGH_SPACE_FOR_OPT_CYCLIC_DATA);
    } else {
        initializeSucceeded(in);
    }
}

// A failure here leaves the previous layout in place.
bool TelegramHandshake::checkVersionAndLengths() {
    const ClientHeader& cs = data_.cs;
    // The major version sits in the top three bits: 0x20 to 0x3F give 1 and pass, 0x40 gives 2 and
    // is refused.
    if ((cs.version >> 5) != kSrciMajorVersion) {
        data_.sc.telState = TelState::ERR_SRCI_MAJOR_VERSION_NOT_SUPPORTED;
        error(MessageType::RI, TelState::ERR_SRCI_MAJOR_VERSION_NOT_SUPPORTED,
              "not initialized due to telegram SRCI version not supported");
        links_.serverState(Transaction::RI_ERROR);
        return false;
    }
    if (!validLength(cs.telegramLengthSC) || !validLength(cs.telegramLengthCS)) {
        error(MessageType::RI, TelState::ERR_INVALID_TELEGRAM_LENGTH, "not initialized due to invalid telegram length");
        // The length error is logged either way, but a non-zero axes group takes precedence in the
        // telegram state.
        if (cs.axesGroupId() != 0) {
            error(MessageType::Internal, 0, "not initialized due to invalid AxesGroup ID");
            fail(TelState::ERR_INVALID_AXES_GROUP_ID);
        } else {
            fail(TelState::ERR_INVALID_TELEGRAM_LENGTH);
        }
        return false;
    }
    return true;
}

void TelegramHandshake::initializeSucceeded(const Telegram& in) {
    data_.sc.telState = TelState::INITIALIZED;
    links_.serverState(Transaction::RI_INITIALIZE);
    // The interface starts at 5 percent, and the stored value is set whether or not the robot side
    // accepts it. A refusal is logged as fatal and the rest of the initialisation still runs.
    data_.speedOverride = kInitialSpeedOverride;
    const LinkResult r = links_.setSpeedOverride(kInitialSpeedOverride);
    if (r.status == LinkResult::Status::NotImplemented) {
        log_.log(Severity::Fatal, Layer::Network, MessageType::Internal, 0, 0, 0,
                 "speed override not initialized : firmware function is not implemented: setSpeedOverride");
    } else if (r.status == LinkResult::Status::Error) {
        log_.log(Severity::Fatal, Layer::Network, MessageType::Internal, 0, 0, 0,
                 fmt::format("speed override not initialized : firmware function returned error : [{}]",
                             {r.errorCode}));
    }
    chooseStartingSequence(in);
    log_.log(Severity::Debug, Layer::Network, MessageType::Internal, 0, 0, 0,
             fmt::format("setting tel state to {}", {"#TEL_STATE_INITIALIZED"}));
    // Needed before initRIState() reaches checkInitialized() in this same step; compared with the
    // zeros a reset leaves, valid telegram numbers would count as changed.
    data_.initialTelegramNumbers = {data_.cs.telegramNumberCS, data_.cs.telegramNumberSC};
}

// With two sequences the PLC may start on either: the one with the smaller
// counter is read first, the first on a tie. The layout keeps both
// offsets inside the telegram (lengths at most 512, room checked).
void TelegramHandshake::chooseStartingSequence(const Telegram& in) {
    data_.activeSequence = 0;
    if (!data_.calculatedConfig.sc.twoSequences) {
        return;
    }
    const auto& sequences = data_.calculatedConfig.cs.sequences;
    // The counters are read from the raw telegram, at the start of each client sequence area,
    // which is why the layout must have been calculated first.
    const std::uint16_t first = readU16(in.data() + sequences[0].offset);
    const std::uint16_t second = readU16(in.data() + sequences[1].offset);
    log_.log(Severity::Debug, Layer::Network, MessageType::Internal, 0, 0, 0,
             fmt::format("two sequence initial seq number [s1,s2]: [{}, {}]", {first, second}));
    // Counters [7, 5] start with the second sequence, [5, 7] and [5, 5] with the first.
    data_.activeSequence = first > second ? 1 : 0;
}

// Common end of a refused initialisation. The code goes to the PLC as the telegram state and into
// the log twice, for 163 as 0xA3 within a sentence and then as plain 163.
void TelegramHandshake::fail(std::uint8_t code) {
    data_.sc.telState = code;
    error(MessageType::Internal, 0, fmt::format("not initialized due to telegram error ({})", {hex(code)}));
    links_.serverState(Transaction::RI_ERROR);
    error(MessageType::Internal, 0, std::to_string(code));
    links_.serverState(Transaction::RI_ERROR);
}

void TelegramHandshake::resetRobotSide() {
    const LinkResult r = links_.initiateReset();
    // A function that is not implemented counts as a failure too; with the default error code the
    // text ends in 0.
    if (r.status != LinkResult::Status::Done) {
        log_.log(Severity::Fatal, Layer::Network, MessageType::Internal, 0, 0, 0,
                 fmt::format("initiateReset failed: {}", {r.errorCode}));
    }
}

// What both resets restore. The telegram configuration, the lifesign
// supervision with its timing and the clock offset stay.
void TelegramHandshake::restoreServerValues() {
    for (auto& entry : data_.acr) entry.reset();
    sequence_.reset();
    registration_.reset();
    // The memory and the fatal flag only: the PLC's log level belongs to
    // the ExchangeConfig settings, which a reset on request keeps.
    log_.withEntries([](AlarmLog::Entries& entries) { entries = AlarmLog::Entries{}; });
    log_.clearFatalError();
    data_.initialTelegramNumbers = {};
    // The timeouts in the same structure stay as configured; reset() replaces the whole structure
    // and so brings back the defaults.
    data_.sync.syncConfigured = 0;
    data_.sync.syncRequestMask = 0;
    data_.sync.syncStatus = 0;
    data_.wasInitialized = false;
    data_.speedOverride = 0.0;
    links_.restoreCommandSide();
    data_.lastFastStopCounter = 0;
    data_.inconsistentFrameCount = 0;
    data_.pendingFastStops = 0;
}

void TelegramHandshake::resetOnRequest(Telegram& out, bool repeated) {
    // Must be read before restoreServerValues(), which puts the robot interface back to 0; read
    // afterwards, it would hide that an initialised interface was reset.
    const std::uint8_t riBefore = links_.riState();
    restoreServerValues();
    if (!repeated) debug("Reset robot simulator instance");
    // Runs after the log memory has been emptied, so the entry of a failed robot reset is kept.
    resetRobotSide();
    data_.lastSequenceNumber = {};
    // Clears answers of the previous exchange; the header is encoded again at the end of the step.
    out.fill(0);
    if (!repeated) log_.log(Severity::Info, Layer::Network, MessageType::Internal, 0, 0, 0, "Reset request received");
    if (riBefore != RiState::NOT_INITIALIZED) {
        error(MessageType::Internal, 0, "Reset request received after being initialized. Reinitializing");
        links_.serverState(Transaction::RI_ERROR);
        data_.sc.telState = TelState::ERR_RESET_AFTER_INITIALIZED;
    } else {
        // A held RESET after an initialised interface reports 167 first and
        // becomes ready only in its second step: that change is written.
        const bool changed = data_.sc.telState != TelState::READY_FOR_INIT;
        data_.sc.telState = TelState::READY_FOR_INIT;
        if (!repeated || changed) debug("Ready for initialization");
    }
}

void TelegramHandshake::reset() {
    debug("Reset interpreter");
    // A RESET still held after this is treated, and logged, as a new one.
    resetHeld_ = false;
    resetRobotSide();
    restoreServerValues();
    data_.calculatedConfig = SRCITypes::CalculatedConfig{};
    data_.cs = ClientHeader{};
    data_.sc = ServerHeader{};
    data_.lastSequenceNumber = {};
    data_.activeSequence = 0;
    data_.positions = CyclicPositions{};
    data_.sync = SyncSettings{};
    log_.reset();
    // The time of the last sequence data is carried over. A default time point is the clock's
    // epoch and would make the last data look far too old.
    const auto lastData = data_.link.lastSequenceDataTime;
    data_.link = LinkSupervision{};
    data_.link.lastSequenceDataTime = lastData;
}

}  // namespace srci
