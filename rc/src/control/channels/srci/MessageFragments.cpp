/*
 * Reassembles command fragments into an entry's cmdReceived buffer and cuts the rspSending buffer
 * into outgoing fragments. Both directions work on the same register entries and keep their
 * progress in the buffer's state and position, so a message can span several cycles. The caller
 * passes a telegram position that moves forward only when a fragment was consumed or written, and
 * learns through complete when a message has ended.
 */
#include "control/channels/srci/MessageFragments.h"

#include <algorithm>
#include <cstring>

#include "control/channels/srci/SrciFormat.h"

namespace srci {
namespace {

using namespace SRCITypes::ACR;

struct FragmentHeader {
    std::uint16_t id;
    std::uint8_t action;
    std::uint16_t payloadPointer;
    std::uint16_t payloadLength;
};

// Reads 8 bytes unchecked, so the caller tests the room first. Byte 2 is skipped as reserved.
FragmentHeader readHeader(const Telegram& telegram, std::uint16_t p) {
    const std::uint8_t* b = telegram.data() + p;
    return FragmentHeader{readU16(b), b[3], readU16(b + 4), readU16(b + 6)};
}

// Hands the code back so that a failing check can log and return in one statement.
std::uint16_t refuse(AlarmLog& log, std::uint16_t code, const std::string& text) {
    log.log(api::Severity::Fatal, api::Layer::Transport, api::MessageType::RI, code, 0, 0, text);
    return code;
}

// The sum is formed in size_t: in 16 bits, a position of 500 plus a length of 65535 would wrap to
// a small value and pass.
bool fitsTelegram(std::size_t p, std::size_t bytes) { return p + bytes <= kTelegramBytes; }

}  // namespace

std::uint16_t decodeMessageFragments(Register& acr, AlarmLog& log, const Telegram& telegram,
                                     std::uint16_t& position, std::uint16_t& id, bool& complete) {
    const std::uint16_t p = position;
    if (!fitsTelegram(p, kFragmentHeaderBytes)) {
        return refuse(log, FragmentError::INVALID_PAYLOAD_LENGTH, "invalid payload length");
    }
    const FragmentHeader h = readHeader(telegram, p);
    id = h.id;
    if (h.id == 0 || h.id > kMaxCmdId) {
        return refuse(log, FragmentError::INVALID_CMD_ID,
                      fmt::format("CMD ID {} out of range [1..{}] -> FATAL_RI_INVALID_CMD_ID", {h.id, kMaxCmdId}));
    }
    ACREntries& e = acr[h.id];
    // This may wrap in 16 bits for a huge length, but it is assigned to position only after
    // fitsTelegram has accepted the same length.
    const std::uint16_t next = static_cast<std::uint16_t>(p + kFragmentHeaderBytes + h.payloadLength);
    if (h.action & FragmentAction::NEW) {
        if (e.state != EMPTY) {
            return refuse(log, FragmentError::ENTRY_NOT_EMPTY,
                          fmt::format("tried to reset non empty ACR entry (id: {})", {h.id}));
        }
        e.reset();
    } else if (e.state == EMPTY && e.cmdReceived.state == BUFFER_IDLE) {
        if (!fitsTelegram(p + kFragmentHeaderBytes, h.payloadLength)) {
            return refuse(log, FragmentError::INVALID_PAYLOAD_LENGTH, "invalid payload length");
        }
        // Moving on lets the caller read the fragment behind the discarded one; complete stays as
        // it was.
        position = next;
        log.log(api::Severity::Debug, api::Layer::Transport, api::MessageType::Internal, 0, 0, 0,
                fmt::format("Got update action on empty ACR entry (id: {}), CMD was discarded", {h.id}));
        return 0;
    }
    // FIRST starts a reception afresh; while one is under way it must not
    // wipe what earlier fragments of the same reception brought, or
    // fragments arriving out of order would lose data.
    if ((h.action & FragmentAction::FIRST) && e.cmdReceived.state != CMD_RECEIVING) {
        e.cmdReceived.data.fill(0);
    }
    if (h.action > FragmentAction::VALID_MASK) {
        return refuse(log, FragmentError::INVALID_ACTION, "invalid action byte");
    }
    e.cmdReceived.state = CMD_RECEIVING;
    // Pointer 221 passes here but can never fit, so it is refused by the next check with the
    // length code.
    if (h.payloadPointer > kMessageBytes + 1) {
        return refuse(log, FragmentError::INVALID_PAYLOAD_POINTER, "invalid payload pointer");
    }
    const std::size_t end = std::size_t{h.payloadPointer} + h.payloadLength;
    if (end > kMessageBytes || !fitsTelegram(p + kFragmentHeaderBytes, h.payloadLength)) {
        return refuse(log, FragmentError::INVALID_PAYLOAD_LENGTH, "invalid payload length");
    }
    // Pointer 100 with length 50 fills bytes 100 to 149 and leaves position at 150. Placing data
    // by pointer rather than appending is what allows any order of arrival.
    std::memcpy(e.cmdReceived.data.data() + h.payloadPointer, telegram.data() + p + kFragmentHeaderBytes,
                h.payloadLength);
    e.cmdReceived.position = static_cast<std::uint16_t>(end);
    position = next;
    if (h.action & FragmentAction::LAST) {
        e.cmdReceived.state = CMD_COMPLETE;
        complete = true;
    }
    return 0;
}

// With position 100 and lastIndex 199 in each cycle, 92 data bytes fit. A 220-byte response then
// leaves as 92, 92 and 36 bytes with pointers 0, 92 and 184, the first marked FIRST and the third
// LAST.
void encodeMessageFragments(Register& acr, std::uint16_t id, Telegram& telegram, std::uint16_t lastIndex,
                            std::uint16_t& position, bool& complete) {
    complete = false;
    const std::size_t p = position;
    const std::size_t last = std::min<std::size_t>(lastIndex, kTelegramBytes - 1);
    if (id == 0 || id > kMaxCmdId || p + kFragmentHeaderBytes >= last) {
        return;
    }
    MessageBuffer& s = acr[id].rspSending;
    const std::size_t length = std::min<std::size_t>(s.length, kMessageBytes);
    // Capping sent at length keeps the unsigned subtraction below from wrapping.
    const std::size_t sent = std::min<std::size_t>(s.position, length);
    const std::size_t n = std::min(length - sent, last + 1 - (p + kFragmentHeaderBytes));
    std::uint8_t action = 0;
    // A response that fits whole carries both flags, 0x05. An empty one does too and goes out as a
    // bare header, so it still completes.
    if (sent + n >= length) action |= FragmentAction::LAST;
    if (sent == 0) action |= FragmentAction::FIRST;
    std::memcpy(telegram.data() + p + kFragmentHeaderBytes, s.data.data() + sent, n);
    std::uint8_t* b = telegram.data() + p;
    writeU16(b, id);
    b[2] = 0;
    b[3] = action;
    writeU16(b + 4, static_cast<std::uint16_t>(sent));
    writeU16(b + 6, static_cast<std::uint16_t>(n));
    s.state = RSP_SENDING;
    // The next call resumes from here, so the entry must stay untouched until LAST has gone out.
    s.position = static_cast<std::uint16_t>(sent + n);
    if (action & FragmentAction::LAST) {
        s.state = RSP_SENT;
        complete = true;
    }
    position = static_cast<std::uint16_t>(p + kFragmentHeaderBytes + n);
}

}  // namespace srci
