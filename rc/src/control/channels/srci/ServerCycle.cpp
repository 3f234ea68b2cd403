/*
 * Runs one server cycle per call of step: the incoming telegram is decoded into data_, supervised,
 * answered in place and encoded. The supervision steps and the handshake come first because they
 * can change the interface state, which decides whether positions and the sequence exchange run at
 * all. State changes are requested through links_, while data_ carries the telegram contents, the
 * command register and the supervision values from one step to the next. The command side runs
 * once in each step, either inside the sequence exchange or directly afterwards. The cyclic part
 * of the answer is encoded late so that it carries what the earlier steps set.
 */
#include "control/channels/srci/ServerCycle.h"

#include <cstdlib>
#include <cstring>

#include "control/channels/srci/SrciFormat.h"
#include "control/channels/srci/TelegramStates.h"
#include "rtt/Clock.h"

namespace srci {
namespace {

using api::Layer;
using api::MessageType;
using api::Severity;
using std::chrono::milliseconds;

constexpr std::int64_t kClockJumpNs = 60LL * 1000000000LL;
constexpr auto kInconsistentFrameReportPeriod = std::chrono::seconds(60);
constexpr std::uint8_t kSyncBits = 0x7F;
constexpr std::uint16_t kInvalidSequenceLength = 0x9A07;
constexpr std::uint16_t kSequenceCodecError = 0x9A01;

// Whole milliseconds, rounded down: 100.9 ms counts as 100, so a test for more than 100 first
// holds at 101.
std::int64_t elapsedMs(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration_cast<milliseconds>(to - from).count();
}

// "-1h 2m 3s 4ms"; the hours are not bounded at a day.
std::string offsetText(std::int64_t offsetNs) {
    // The sign is taken from the original value, as the magnitude is split without it. For
    // -3723004 ms the parts are 1 h, 2 min, 3 s and 4 ms.
    const std::int64_t ms = std::llabs(offsetNs) / 1000000;
    std::string s = offsetNs < 0 ? "-" : "";
    s += std::to_string(ms / 3600000) + "h " + std::to_string(ms / 60000 % 60) + "m " +
         std::to_string(ms / 1000 % 60) + "s " + std::to_string(ms % 1000) + "ms";
    return s;
}

}  // namespace

// Takes both clocks together for the whole step. The steady time measures the lifesign and
// sequence timeouts; the system time serves the PLC clock offset, the synchronisation loss and the
// frame report.
CycleTime CycleTime::now() {
    return CycleTime{std::chrono::steady_clock::time_point(std::chrono::nanoseconds(RTT::os::Clock::now())),
                     std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now())};
}

// sequence_ works by reference on data_.acr, so the decoded commands, the command side that is
// handed data_, and the response encoder all see the same register.
ServerCycle::ServerCycle(AlarmLog& log, ServerCycleLinks& links)
    : log_(log),
      links_(links),
      sequence_(data_.acr, log, registration_),
      handshake_(data_, log, links, registration_, sequence_) {}

bool ServerCycle::interfaceInitialized() const {
    const std::uint8_t ri = links_.riState();
    return ri == RiState::INITIALIZED || ri == RiState::SYNCHRONIZED;
}

void ServerCycle::step(const Telegram& in, Telegram& out, CycleTime now) {
    // Starts both periods at the first step. Otherwise they would be measured from the members'
    // initial values and not from the start of the cycle.
    if (firstStep_) {
        firstStep_ = false;
        syncLossTp_ = now.system;
        inconsistentFrameLogTp_ = now.system;
    }
    // Everything below reads data_.cs, so decoding has to come first.
    data_.cs = decodeCyclicMessage(in);
    followPlcClock(now);
    superviseLifesign(now);
    checkFrameConsistency(in, now);
    detectConnectionLoss();
    handshake_.initRIState(in, out);
    superviseSynchronisation(now);
    countFastStops();
    bool commandSideRan = false;
    if (interfaceInitialized()) {
        writeCyclicPositions(in, out);
        commandSideRan = exchangeSequence(in, out, now);
    }
    // Without an initialized interface or a new sequence counter the exchange has not called the
    // command side. It is called here so that running commands are still served; the flag prevents
    // a second call in the same step.
    if (!commandSideRan) {
        links_.robotTaskManager(data_, sequence_);
    }
    encodeCyclicMessage(data_.cs, data_.sc, out);
    links_.provideInterpreterStates(data_);
}

// Sets the telegram state, logs and requests the error transaction. The callers repeat this in
// every step in which their condition still holds.
void ServerCycle::riError(std::uint8_t telState, MessageType type, std::uint32_t code, const char* text) {
    data_.sc.telState = telState;
    log_.log(Severity::Error, Layer::Network, type, code, 0, 0, text);
    links_.serverState(Transaction::RI_ERROR);
}

// Message times are written on the PLC's clock; the offset follows the PLC
// only when it jumps, so the 10 ms jitter of the telegram does not move it.
void ServerCycle::followPlcClock(CycleTime now) {
    const std::int64_t diff = (from_plc_time(data_.cs.plcTimestamp) - now.system).count();
    // Compares with the stored offset, not with the previous step's difference, so a slow drift
    // also leads to an update once it adds up to 60 s. With a stored offset of 5 s, a difference
    // of 64 s is ignored and one of 65 s is taken over.
    if (plcClockOffsetValid_ && std::llabs(diff - plcClockOffsetNs_) < kClockJumpNs) {
        return;
    }
    plcClockOffsetNs_ = diff;
    plcClockOffsetValid_ = true;
    log_.setPlcClockOffset(diff);
    log_.log(Severity::Debug, Layer::Network, MessageType::Internal, 0, 0, 0,
             fmt::format("Set/Update RC->PLC time offset: {}", {offsetText(diff)}));
}

void ServerCycle::superviseLifesign(CycleTime now) {
    LinkSupervision& link = data_.link;
    const std::uint8_t lifesign = data_.cs.lifesign();
    // A changed lifesign ends the watch, and without an initialized interface none is kept. The
    // next unchanged value then starts a new one with fresh times.
    if (links_.riState() == RiState::NOT_INITIALIZED || lifesign != link.lastLifesign) {
        link.lifesignWatchActive = false;
    } else {
        if (!link.lifesignWatchActive) {
            link.lifesignFrozenSince = now.steady;
            // Restarted together with the watch, so that time spent before the lifesign froze does
            // not count towards the sequence timeout.
            link.lastSequenceDataTime = now.steady;
            link.lifesignWatchActive = true;
        }
        const std::int64_t timeout = data_.sync.lifesignTimeout;
        if (elapsedMs(link.lifesignFrozenSince, now.steady) > timeout) {
            riError(TelState::ERR_LIFESIGN_TIMEOUT, MessageType::RI, TelState::ERR_LIFESIGN_TIMEOUT, "Lifesign timeout");
        }
        // Tested after the lifesign timeout, so its telegram state replaces the one set just
        // above. With a timeout of 100 ms and no sequence exchange, the first error comes after
        // 100 ms and this one after 400 ms.
        if (elapsedMs(link.lastSequenceDataTime, now.steady) > 4 * timeout) {
            riError(TelState::ERR_SEQUENCE_TIMEOUT, MessageType::RI, TelState::ERR_SEQUENCE_TIMEOUT, "Sequence timeout");
        }
    }
    link.lastLifesign = lifesign;
}

void ServerCycle::checkFrameConsistency(const Telegram& in, CycleTime now) {
    const std::uint16_t length = data_.calculatedConfig.cs.telegramLength;
    // The last byte of the configured telegram has to equal the low four bits of byte 1; a
    // difference means that its beginning and end do not belong together. The length is checked
    // first because 0 would index before the array.
    if (length != 0 && length <= kTelegramBytes && links_.riState() != RiState::NOT_INITIALIZED &&
        in[length - 1] != (in[1] & 0x0F)) {
        ++data_.inconsistentFrameCount;
    }
    // Reports at most once per period, and only if the count has changed since the last report.
    // The text gives the running total, not the number since then.
    if (now.system - inconsistentFrameLogTp_ >= kInconsistentFrameReportPeriod &&
        data_.inconsistentFrameCount != lastInconsistentFrameCounterValue_) {
        log_.log(Severity::Warn, Layer::Network, MessageType::RI, 0x8FFF, 0, 0,
                 fmt::format("{} inconsistent data frames received. Make sure the complete telegram data is sent to "
                             "the RC in one frame.",
                             {data_.inconsistentFrameCount}));
        lastInconsistentFrameCounterValue_ = data_.inconsistentFrameCount;
        inconsistentFrameLogTp_ = now.system;
    }
}

// A version of 0 after the interface has left NOT_INITIALIZED is treated as a lost partner. Before
// that it is no error.
void ServerCycle::detectConnectionLoss() {
    if (data_.cs.version == 0 && links_.riState() != RiState::NOT_INITIALIZED) {
        riError(TelState::ERR_CONNECTION_LOST, MessageType::Internal, 0,
                "Connection to the communication partner was lost");
    }
}

void ServerCycle::superviseSynchronisation(CycleTime now) {
    const SyncSettings& sync = data_.sync;
    const std::uint8_t requested = sync.syncRequestMask & kSyncBits;
    // True only if at least one bit is requested and no requested bit is missing from the status.
    // Request 0x05 with status 0x01 leaves 0x04, so not all are synchronised; status 0x07 would
    // do, as extra bits do not matter.
    const bool allSynced = sync.syncConfigured != 0 && requested != 0 && (requested & ~sync.syncStatus) == 0;
    if (allSynced) {
        if (links_.riState() == RiState::INITIALIZED) {
            links_.serverState(Transaction::RI_SYNCHRONIZED);
        }
        wasAllSynced_ = true;
        return;
    }
    // Only the first step after full synchronisation sets the time of loss. Later steps keep it,
    // so the wait can run out; if synchronisation returns meanwhile, a later loss starts the wait
    // anew.
    if (wasAllSynced_) {
        syncLossTp_ = now.system;
    }
    if (now.system - syncLossTp_ > milliseconds(sync.syncLossTime) && links_.riState() == RiState::SYNCHRONIZED) {
        links_.serverState(Transaction::RI_NOT_SYNCHRONIZED);
    }
    wasAllSynced_ = false;
}

void ServerCycle::countFastStops() {
    const std::uint8_t counter = data_.cs.fastStopCounter();
    if (counter != data_.lastFastStopCounter) {
        // The difference is taken modulo 16, so a wrap of the counter is counted correctly: from
        // 14 to 2 gives (2 - 14) & 0x0F = 4 stops. They are added to those still pending, so
        // several stops between two steps are not lost.
        data_.pendingFastStops =
            static_cast<std::uint8_t>(data_.pendingFastStops + ((counter - data_.lastFastStopCounter) & 0x0F));
        data_.lastFastStopCounter = counter;
    }
}

void ServerCycle::writeCyclicPositions(const Telegram& in, Telegram& out) {
    const SRCITypes::CalculatedConfig& config = data_.calculatedConfig;
    const SRCITypes::TelegramDataServerClient& sc = config.sc;
    CyclicPositions& positions = data_.positions;
    std::array<std::uint8_t, SRCITypes::ACR::kMessageBytes> scratch;
    // Serializes into a zeroed scratch buffer first, so the size is known before the telegram is
    // touched. A block of size 0, or one that would pass the telegram's end, is left out whole and
    // the output keeps its previous bytes there.
    auto copyBlock = [&](const SRCITypes::Area& area, auto serialize) {
        scratch.fill(0);
        const std::uint16_t n = serialize(scratch.data());
        if (n != 0 && area.offset + n <= kTelegramBytes) {
            std::memcpy(out.data() + area.offset, scratch.data(), n);
        }
    };
    if (sc.cartesianCyclic) {
        const std::uint32_t at = config.cs.positionSelectors.offset;
        // The selector is copied from the request before serializing, so the cartesian block is
        // built with the selection of this same telegram.
        positions.selector = {in[at], in[at + 1]};
        copyBlock(sc.cartesianCyclicArea, [&](std::uint8_t* b) { return serializeResponse(positions.cartesian, b); });
    }
    if (sc.shortJoint) {
        copyBlock(sc.shortJointArea, [&](std::uint8_t* b) { return serializeResponse(positions.shortJoint, b); });
    }
    if (sc.extendedCartesian) {
        copyBlock(sc.extendedCartesianArea,
                  [&](std::uint8_t* b) { return serializeResponse(positions.extendedCartesian, b); });
    }
    if (sc.extendedJoint) {
        copyBlock(sc.extendedJointArea, [&](std::uint8_t* b) { return serializeResponse(positions.extendedJoint, b); });
    }
}

bool ServerCycle::exchangeSequence(const Telegram& in, Telegram& out, CycleTime now) {
    const std::uint16_t k = data_.activeSequence;
    const SRCITypes::CalculatedConfig& config = data_.calculatedConfig;
    const std::uint32_t o = config.cs.sequences[k].offset;
    const std::uint16_t counter = readU16(in.data() + o);
    const std::uint16_t length = readU16(in.data() + o + 2);
    const auto old = static_cast<std::uint16_t>(data_.lastSequenceNumber[k]);
    // An unchanged counter means the PLC has sent no new payload. Returning false leaves the call
    // of the command side to step, and the response area stays as it was.
    if (counter == old) {
        return false;
    }
    // Stored before the payload is checked, so a faulty payload is handled once and not again in
    // each following step.
    data_.lastSequenceNumber[k] = counter;
    const std::uint16_t telegramLengthCS = config.cs.telegramLength;
    // The 4 covers the counter and length fields, the 1 the telegram's last byte, which
    // checkFrameConsistency reads. At offset 40 in a telegram of 100 bytes, the longest payload is
    // 55.
    if (std::size_t{o} + 4 + length + 1 > telegramLengthCS) {
        log_.log(Severity::Fatal, Layer::Network, MessageType::RI, kInvalidSequenceLength, 0, 0,
                 fmt::format("Invalid sequence payload length. Length overflows telegram length ({})",
                             {telegramLengthCS}));
    } else if (sequence_.decodeSequencePayload(in, static_cast<std::uint16_t>(o + 4), length) != 0) {
        log_.log(Severity::Fatal, Layer::Network, MessageType::RI, kSequenceCodecError, 0, 0,
                 "error while decoding sequence payload");
        links_.serverState(Transaction::RI_ERROR);
    }
    // Runs even after a decoding error: fragments applied before the error stay valid, and the PLC
    // still gets its counter back. The list is rebuilt afterwards so that responses created in
    // this call can leave in the same telegram.
    links_.robotTaskManager(data_, sequence_);
    sequence_.genRspExecOrderList();

    const SRCITypes::SequenceRecord& area = config.sc.sequences[k];
    const auto p = static_cast<std::uint16_t>(area.offset);
    auto pos = static_cast<std::uint16_t>(p + SRCITypes::SequenceRecord::kHeaderBytes);
    const auto room = static_cast<std::uint16_t>(area.length - SRCITypes::SequenceRecord::kHeaderBytes);
    if (sequence_.encodeSequencePayload(out, pos, room) != 0) {
        log_.log(Severity::Fatal, Layer::Network, MessageType::RI, kSequenceCodecError, 0, 0,
                 "error while encoding sequence payload");
        links_.serverState(Transaction::RI_ERROR);
    }
    // The header is written after the payload because its length follows from pos: with p = 200
    // and pos = 230 it is 26. The returned counter is the one just received.
    writeU16(out.data() + p, static_cast<std::uint16_t>(data_.lastSequenceNumber[k]));
    writeU16(out.data() + p + 2, static_cast<std::uint16_t>(pos - 4 - p));

    // With two sequences the next step looks at the other one, 0 and 1 in turn. The switch happens
    // only after an exchange, so an area without a new counter is awaited and not skipped.
    data_.activeSequence = config.sc.twoSequences ? static_cast<std::uint16_t>(1 - k) : 0;
    data_.link.lastSequenceDataTime = now.steady;
    return true;
}

}  // namespace srci
