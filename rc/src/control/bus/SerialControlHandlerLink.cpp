// The power thread: opening the power line, the receive buffer and its frame
// search, the handling of received frames, link watching and resending.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/bus/SerialControlHandler.h"
#include "control/filesystem/Globalization.h"
#include "control/task/system/ShutDownTask.h"

namespace rc::control {

namespace {

constexpr int kNoDataLimit = 10;        // empty passes before the link counts as lost
constexpr int kNoDataWrapAt = 65501;    // the counter restarts above the limit here
constexpr int kNoDataRestart = 15;
// With a count that starts at 0, the first resend pass only raises it to 1 and writes nothing,
// which leaves time for a reply. Passes 2, 3 and 4 write the frame again, and pass 5 reports the
// fault.
constexpr std::int32_t kResendFirst = 2;  // resend passes that write the frame again
constexpr std::int32_t kResendLast = 4;
constexpr std::int32_t kResendGiveUp = 5;
constexpr int kTypeEscController = 2;  // controller type whose bus errors are read back from the board
constexpr std::uint8_t kEscRead1[3] = {0x03, 0x00, 0x04};
constexpr std::uint8_t kEscRead2[3] = {0x03, 0x08, 0x04};
constexpr speed_t kPowerBaud = B19200;

// Reads four bytes without a bounds check, so the caller must have made sure that p[0] to p[3] are
// filled.
bool headerAt(const std::uint8_t* p) {
    return p[0] == 0xFF && p[1] == 0xAA && p[2] == 0xAA && p[3] == 0xFF;
}

bool trailerAt(const std::uint8_t* p) {
    return p[0] == 0xEE && p[1] == 0x55 && p[2] == 0x55 && p[3] == 0xEE;
}

// The code is split before it is passed on: bits 16 to 23 form one number and the low 16 bits
// another, so 0x00120034 gives 0x12 and 0x34. The translated texts stay in locals so that the
// c_str() pointers remain valid during the constructor call.
void raiseLinkError(std::uint32_t code, const char* detail, RCError::RcEvent event) {
    const std::string t = Globalization::T("Abnormal serial communication");
    const std::string d = Globalization::T(detail);
    RCError(0, (code >> 16) & 0xFFu, code & 0xFFFFu, t.c_str(), d.c_str(), event, true, false, "", 0, false);
}

}  // namespace

// A failed open ends the thread; there is no retry in this loop. A pause that returns false ends
// it as well, so a stop request need not wait for another pass.
void SerialControlHandler::powerControlThread() {
    if (!openPowerLink()) return;
    while (!stop.load()) {
        powerPass();
        if (!pause(timing.power_pass)) break;
    }
}

bool SerialControlHandler::openPowerLink() {
    if (power_port.empty()) {
        logInfo("power board link: no serial port configured, not started");
        return false;
    }
    // O_NONBLOCK makes a read with nothing waiting return at once, so powerPass keeps its pace and
    // can count empty passes. O_NOCTTY keeps the line from becoming the process's controlling
    // terminal.
    const int fd = ::open(power_port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const std::string t = Globalization::T("Cannot open serial port");
        const std::string d = Globalization::T("Power supply serial port open error");
        RCError(0, (kErrPowerPortOpen >> 16) & 0xFFu, kErrPowerPortOpen & 0xFFFFu, t.c_str(), d.c_str(),
                RCError::PAUSE, true, false, "", 0, false);
        return false;
    }
    termios options{};
    serialSetup(fd, options, kPowerBaud);
    // Stored only after serialSetup, so code that loads power_fd never gets a port still waiting
    // for its setup. Until then readPower must see a negative value, which it treats as no port.
    power_fd.store(fd);
    powerSupplyNetCartRestart();
    pause(timing.version_query_delay);
    powerSupplyVersion();
    return true;
}

// At most one frame is handled per pass; further ones stay buffered for the next. Receiving comes
// before resending so that a reply read in this pass takes its entry off the list before the frame
// would be written again.
void SerialControlHandler::powerPass() {
    readPower();
    const std::size_t length = nextPowerFrame();
    if (length > 0) {
        handlePowerFrame(power_buffer.get());
        // Must follow the handling, because the frame pointer points straight into the receive
        // buffer and this call shifts its contents.
        dropPower(length);
    }
    // Once a shutdown or restart is acknowledged, silence from the board is expected and must not
    // raise a link error.
    if (!shutdown_ack.load()) watchLink();
    watchCommunication();
    bool pending = false;
    {
        // The lock covers only the emptiness test. resendcontrolMsg takes the same non-recursive
        // mutex, so calling it from inside this block would deadlock.
        std::lock_guard<std::mutex> lock(resend_mutex);
        pending = !resend_list.empty();
    }
    if (pending) resendcontrolMsg();
    SerialLinkValues::s_power_control.publish(power_record);
}

// ---------------------------------------------------------------------------
// Receive buffer

void SerialControlHandler::readPower() {
    const int fd = power_fd.load();
    // With a full buffer nothing is read, n stays -1 and the pass counts as an empty one.
    const std::int64_t free = static_cast<std::int64_t>(kBufferSize) - power_fill;
    ssize_t n = -1;
    if (fd >= 0 && free > 0) n = ::read(fd, power_buffer.get() + power_fill, static_cast<std::size_t>(free));
    // Arriving bytes do not reset no_data_count here. handlePowerFrame does that, and only for a
    // state frame that is long enough, so noise on the line cannot pass for a live board.
    if (n > 0) {
        power_fill += n;
        return;
    }
    // A failed read counts as an empty one.
    if (no_data_count + 1 >= kNoDataWrapAt)
        no_data_count = kNoDataRestart;
    else
        ++no_data_count;
}

// Removes bytes from the front and zeroes the space freed at the end. With 20 bytes held and count
// 15, the last 5 move to the front and positions 5 to 19 are cleared. A count above the fill
// empties the buffer. The ranges can overlap, hence memmove.
void SerialControlHandler::dropPower(std::size_t count) {
    const std::size_t fill = static_cast<std::size_t>(power_fill);
    if (count > fill) count = fill;
    std::memmove(power_buffer.get(), power_buffer.get() + count, fill - count);
    std::memset(power_buffer.get() + fill - count, 0, count);
    power_fill = static_cast<std::int64_t>(fill - count);
}

namespace {

// A whole frame of payload n starting at p (n + 12 bytes available): trailer
// and CRC both check.
bool frameChecks(const std::uint8_t* p, std::size_t n) {
    if (!trailerAt(p + 8 + n)) return false;
    // The CRC is stored low byte first and covers everything before it, header included. For n = 2
    // it is computed over bytes 0 to 7, read from bytes 8 and 9, and the trailer fills bytes 10 to
    // 13. Stored bytes 0x34 0x12 give 0x1234.
    const std::uint16_t crc = static_cast<std::uint16_t>(p[6 + n] | (p[7 + n] << 8));
    return SerialControlHandler::calculateCRC(p, n + 6) == crc;
}

}  // namespace

// The search starts at 1, so a result of 0 can only mean that no good frame was found.
std::size_t SerialControlHandler::laterCompleteFrame() const {
    const std::uint8_t* b = power_buffer.get();
    const std::size_t fill = static_cast<std::size_t>(power_fill);
    // The bound leaves room for an empty frame at pos, so the header bytes and the length byte at
    // pos + 5 can be read before the real length is known.
    for (std::size_t pos = 1; pos + kFrameOverhead <= fill; ++pos) {
        if (!headerAt(b + pos)) continue;
        const std::size_t n = b[pos + 5];
        if (pos + n + kFrameOverhead <= fill && frameChecks(b + pos, n)) return pos;
    }
    return 0;
}

// Returns the full length of a checked frame at the front of the buffer, or 0 when more bytes are
// needed. The frame is not removed: the caller handles it and then drops that many bytes.
std::size_t SerialControlHandler::nextPowerFrame() {
    const std::uint8_t* b = power_buffer.get();
    if (power_fill <= static_cast<std::int64_t>(kFrameOverhead)) return 0;
    for (;;) {
        // Whatever does not begin with a header cannot start a frame.
        while (power_fill > 3 && !headerAt(b)) {
            // The search stops with three bytes left, since they may be the beginning of a header
            // whose remainder has not been read yet.
            dropPower(1);
            pause(timing.resync_pause);
        }
        const std::size_t fill = static_cast<std::size_t>(power_fill);
        if (fill <= kFrameOverhead) return 0;
        const std::size_t n = b[5];
        // The length is a single byte, so need lies between 12 and 267.
        const std::size_t need = n + kFrameOverhead;
        if (need > kBufferSize) {
            // A length no buffer can hold: this header is not a frame's.
            ++dropped_power_frames;
            logDebug("power receive: frame length out of range, resynchronising");
            dropPower(1);
            continue;
        }
        if (fill < need) {
            // A complete good frame behind this header means this one was cut
            // short: waiting for its missing bytes would hold that frame back.
            const std::size_t later = laterCompleteFrame();
            // The incomplete frame stays at the front, and the next pass tries again with whatever
            // has been read by then.
            if (later == 0) return 0;
            ++dropped_power_frames;
            logDebug("power receive: truncated frame dropped");
            // Brings the good frame to the front, where the next turn of the loop checks it again
            // and returns its length.
            dropPower(later);
            continue;
        }
        if (!frameChecks(b, n)) {
            ++dropped_power_frames;
            logDebug("power receive: frame with bad CRC or trailer dropped");
            // Only one byte goes, not the whole supposed frame: the length byte itself may be
            // corrupt, and skipping need bytes could throw away good frames behind it.
            dropPower(1);
            continue;
        }
        return need;
    }
}

// ---------------------------------------------------------------------------
// Received frames

void SerialControlHandler::handlePowerFrame(const std::uint8_t* frame) {
    const std::uint8_t code = frame[4];
    const std::size_t n = frame[5];
    switch (code) {
    case kCmdState:
        if (n < kStatePayload) {
            // Too short to hold the readings: decoding it would read past it.
            logDebug("power receive: short state frame ignored");
            return;
        }
        analypowerSupplystate(frame);
        // The only frame type that resets the empty-pass count; replies to commands leave it
        // running.
        no_data_count = 0;
        return;
    case kCmdControl:
        receivedFeedbackMsg(frame);
        logDebug("power receive: 0X02");
        // A reply shows that the board answers again, so resendcontrolMsg may report the next
        // unanswered frame.
        link_fault_reported.store(false);
        return;
    case kCmdRemoteOff: {
        logDebug("power receive: 0X03");
        // This frame starts a shutdown instead of confirming something sent, so the resend list is
        // not searched. powerPass tests shutdown_ack after the handling, so link watching is
        // already off in this same pass.
        submit(std::make_shared<ShutDownTask>(), Task::SerialThread);
        powerSupplyRemoteOff();
        shutdown_ack.store(true);
        return;
    }
    case kCmdPowerOff:
    case kCmdRestart:
        logDebug(code == kCmdPowerOff ? "power receive: 0X04" : "power receive: 0X05");
        receivedFeedbackMsg(frame);
        link_fault_reported.store(false);
        shutdown_ack.store(true);
        return;
    case kCmdReadEsc:
    case kCmdReadLan:
    case kCmdWriteEsc:
    case kCmdWriteLan: {
        receivedFeedbackMsg(frame);
        link_fault_reported.store(false);
        std::string bytes;
        // The payload is logged as decimal numbers, so bytes 0x03 0x00 0x04 appear as "3 0 4 ".
        for (std::size_t i = 0; i < n; ++i) bytes += fmt::format("{} ", frame[6 + i]);
        logDebug(fmt::format("power receive: {}, {}", static_cast<int>(code), bytes));
        return;
    }
    case kCmdVersion:
        logDebug("power receive: 0X10");
        // Bytes the reply does not carry count as 0.
        for (std::size_t i = 0; i < 3; ++i) board_version[i].store(i < n ? frame[6 + i] : 0);
        link_fault_reported.store(false);
        return;
    default:
        return;
    }
}

// Removes every waiting entry that the reply confirms, not just the first. It locks resend_mutex
// itself, so it must not be called with that mutex held.
void SerialControlHandler::receivedFeedbackMsg(const std::uint8_t* frame) {
    if (frame == nullptr) return;
    const std::uint8_t code = frame[4];
    const std::size_t n = frame[5];
    std::lock_guard<std::mutex> lock(resend_mutex);
    for (auto it = resend_list.begin(); it != resend_list.end();) {
        const std::uint8_t* sent = it->frame.get();
        bool acknowledged = false;
        if (sent[4] == code) {
            switch (code) {
            case kCmdControl:
                // Control frames share one code, so the first two payload bytes must match too: a
                // reply carrying 5, 1 confirms a sent 5, 1 but not a sent 5, 0. The length test
                // keeps a shorter reply's CRC bytes from being compared as payload.
                acknowledged = n >= 2 && sent[6] == frame[6] && sent[7] == frame[7];
                break;
            case kCmdPowerOff:
            case kCmdRestart:
            case kCmdReadEsc:
            case kCmdReadLan:
            case kCmdWriteEsc:
            case kCmdWriteLan:
            case kCmdVersion:
                acknowledged = true;
                break;
            default:
                break;
            }
        }
        it = acknowledged ? resend_list.erase(it) : it + 1;
    }
}

// ---------------------------------------------------------------------------
// Watching and resending

void SerialControlHandler::watchLink() {
    // The trigger fires only on the change to true, when the count goes from 10 to 11, so one
    // outage gives one error. A later state frame resets the count, the input falls, and the next
    // outage can be reported. The counter's restart value of 15 stays above the limit so that a
    // wrap does not look like a recovery.
    if (link_lost_trigger(no_data_count > kNoDataLimit) == EdgeTrigger<bool>::kRise) {
        raiseLinkError(kErrPowerNoAnswer, "Cannot receive the message from power control board", RCError::NONE);
        clearBoardData();
    }
}

void SerialControlHandler::watchCommunication() {
    // The trigger is fed before the controller type is checked, so an edge seen with another type
    // is used up and does not fire later if the type changes.
    if (comm_error_trigger(GlobalValue::s_find_communication_error.load()) != EdgeTrigger<bool>::kRise) return;
    if (GlobalValue::s_controller_type.load() != kTypeEscController) return;
    readESCRegister(kEscRead1, sizeof(kEscRead1));
    readESCRegister(kEscRead2, sizeof(kEscRead2));
}

// The mutex is held for the whole walk, including the writes and the error report, so anything
// else that needs the list waits until the walk ends.
void SerialControlHandler::resendcontrolMsg() {
    std::lock_guard<std::mutex> lock(resend_mutex);
    for (auto it = resend_list.begin(); it != resend_list.end();) {
        ++it->times;
        const std::uint8_t* frame = it->frame.get();
        if (it->times >= kResendFirst && it->times <= kResendLast) {
            writeFrame(frame, frame[5] + kFrameOverhead);
        } else if (it->times >= kResendGiveUp && !link_fault_reported.load()) {
            raiseLinkError(kErrPowerNoAnswer,
                           frame[4] == kCmdPowerOff ? "Shutdown failed, cannot receive the message from power control board"
                                                    : "Cannot receive the message from power control board",
                           RCError::PAUSE);
            // Holds back further reports until a reply clears the flag, so several unanswered
            // frames do not each raise an error.
            link_fault_reported.store(true);
            // The message text had to be chosen before this point, because frame belongs to the
            // entry being erased. erase already returns the next entry, so the continue skips the
            // increment below.
            it = resend_list.erase(it);
            continue;
        }
        ++it;
    }
}

}  // namespace rc::control
