/*
 * Turns one sequence area of a telegram into completed commands and pending responses back into
 * fragments. In an exchange, decodeSequencePayload feeds the shared command register, the command
 * side then queues its answers through createRspMove, genRspExecOrderList moves them to the
 * sending buffers and sorts them, and encodeSequencePayload sends them in that order. Each entry
 * holds two response buffers: rspNew, which the command side fills, and rspSending, which the
 * fragment writer empties. The order list must therefore be rebuilt after the command side has run
 * and before encoding, or new answers wait for a later exchange.
 */
#include "control/channels/srci/SequencePayload.h"

#include <algorithm>
#include <cstring>

#include "control/channels/srci/MessageFragments.h"
#include "control/channels/srci/SrciFormat.h"
#include "control/channels/srci/SrciText.h"

namespace srci {

using namespace SRCITypes::ACR;

SequencePayload::SequencePayload(Register& acr, AlarmLog& log, CommandRegistration& registration)
    : acr_(acr), log_(log), registration_(registration) {}

std::uint16_t SequencePayload::decodeSequencePayload(const Telegram& telegram, std::uint16_t start,
                                                     std::uint16_t length) {
    // The loop below looks for a header before it tests the length, so without this return an
    // empty payload would be reported as an overrun.
    if (length == 0) {
        return 0;
    }
    const std::size_t end = std::size_t{start} + length;
    std::uint16_t p = start;
    for (;;) {
        // The fragment's announced end is checked against the payload before
        // anything of it is applied; a header cut off at the payload's end
        // reports the id its readable bytes give (0 when none).
        const std::size_t headerEnd = std::size_t{p} + kFragmentHeaderBytes;
        std::uint16_t id = 0;
        if (std::size_t{p} + 2 <= end && std::size_t{p} + 2 <= kTelegramBytes) {
            id = readU16(telegram.data() + p);
        }
        std::size_t fragmentEnd = headerEnd;
        if (headerEnd <= end && headerEnd <= kTelegramBytes) {
            fragmentEnd += readU16(telegram.data() + p + 6);
        }
        // Positions are compared as size_t, so a large announced length cannot wrap round. A
        // fragment ending 24 bytes after start in a payload of 20 is refused; one ending exactly
        // at 20 passes.
        if (fragmentEnd > end) {
            log_.log(api::Severity::Fatal, api::Layer::Transport, api::MessageType::RI, SequenceError::PAYLOAD_OVERRUN,
                     0, 0,
                     fmt::format("the parsed fragment (ID: {}) end pos {} is longer than the actual payload pos {}",
                                 {id, fragmentEnd - start, length}));
            return SequenceError::PAYLOAD_OVERRUN;
        }
        bool complete = false;
        // p is passed by reference and is moved on only in this call; the loop's progress and its
        // end test below depend on that.
        if (const std::uint16_t r = decodeMessageFragments(acr_, log_, telegram, p, id, complete)) {
            return r;
        }
        // A command may span several payloads, so registration waits until its last fragment has
        // completed the message.
        if (complete) {
            if (const std::uint16_t r = registration_.decodeCMD(acr_, log_, id)) {
                return r;
            }
        }
        if (std::size_t{p} - start >= length) {
            return 0;
        }
    }
}

bool SequencePayload::isFinished(std::uint8_t state) { return state == DONE || state == ABORTED || state == ERROR; }

// Moves rspNew into rspSending when the slot allows it. For a finished command the final response
// wins even over one that is partly sent, and sending restarts at position 0; for a running
// command the new response stays RSP_READY and is tried again at the next list rebuild.
void SequencePayload::takeOverResponse(ACREntries& e) {
    if (e.rspNew.state != RSP_READY) {
        return;
    }
    const std::uint16_t sending = e.rspSending.state;
    // A response in transmission is never cut short while its command runs.
    const bool slotFree = sending == BUFFER_IDLE || sending == RSP_READY || sending == RSP_SENT;
    if (!isFinished(e.state) && !slotFree) {
        return;
    }
    // A response replacing one not yet started keeps the older order number.
    if (sending != RSP_READY) {
        e.rspSending.orderNum = e.rspNew.orderNum;
    }
    e.rspSending.data = e.rspNew.data;
    e.rspSending.length = e.rspNew.length;
    e.rspSending.position = 0;
    e.rspSending.state = RSP_READY;
    // Only the state changes here. The data stay in rspNew because createRspMove compares the next
    // response with them.
    e.rspNew.state = BUFFER_TAKEN;
}

void SequencePayload::genRspExecOrderList() {
    OrderList list{};
    std::size_t count = 0;
    // Ids start at 1, which leaves 0 free as the end mark of the list. With every id pending there
    // is no end mark, and the reader stops at the array's end instead.
    for (std::uint16_t id = 1; id <= kMaxCmdId; ++id) {
        ACREntries& e = acr_[id];
        takeOverResponse(e);
        if (e.rspSending.state == RSP_READY || e.rspSending.state == RSP_SENDING) {
            list[count++] = static_cast<std::uint8_t>(id);
        }
    }
    order_ = list;
    sortOrder(count);
}

// Stable bubble sorts: first by priority, then by reception order among
// neighbours of equal priority; equal keys keep ascending ids.
void SequencePayload::sortOrder(std::size_t count) {
    // The order numbers can be compared in a second run because the first has already put equal
    // priorities side by side. Example: ids 1, 2, 3 with priorities 2, 1, 1 and order numbers 5,
    // 9, 7 become 2, 3, 1 after the first run and 3, 2, 1 after the second.
    auto bubble = [&](auto outOfOrder) {
        for (std::size_t pass = 0; pass + 1 < count; ++pass) {
            for (std::size_t i = 0; i + 1 < count - pass; ++i) {
                if (outOfOrder(acr_[order_[i]], acr_[order_[i + 1]])) {
                    std::swap(order_[i], order_[i + 1]);
                }
            }
        }
    };
    bubble([](const ACREntries& a, const ACREntries& b) { return a.cmd.prio > b.cmd.prio; });
    bubble([](const ACREntries& a, const ACREntries& b) {
        return a.cmd.prio == b.cmd.prio && a.cmdActive.orderNum > b.cmdActive.orderNum;
    });
}

std::uint16_t SequencePayload::encodeSequencePayload(Telegram& telegram, std::uint16_t& position,
                                                     std::uint16_t length) {
    if (length == 0 || position >= kTelegramBytes) {
        return 0;
    }
    // Index of the last byte that may be written, inclusive: position 100 with length 50 gives
    // 149. The area is also cut at the telegram's end.
    const std::size_t last = std::min(std::size_t{position} + length, kTelegramBytes) - 1;
    for (const std::uint8_t id : order_) {
        if (id == 0) {
            break;
        }
        bool complete = false;
        encodeMessageFragments(acr_, id, telegram, static_cast<std::uint16_t>(last), position, complete);
        // A position of last + 1 means the area is exactly full and is valid; only a position
        // beyond it shows that the writer left its area.
        if (std::size_t{position} > last + 1) {
            log_.log(api::Severity::Error, api::Layer::Transport, api::MessageType::Internal, 0, 0, 0,
                     "Error while encoding the sequence payload");
            return SequenceError::ENCODE_GUARD;
        }
        // An incomplete response ends the round, so no later entry overtakes it in this payload.
        // Its entry stays in use and it is listed again while its state is RSP_SENDING.
        if (!complete) {
            break;
        }
        freeIfFinished(id);
    }
    if (std::size_t{position} <= last) {
        std::memset(telegram.data() + position, 0, last + 1 - position);
    }
    return 0;
}

void SequencePayload::freeIfFinished(std::uint8_t id) {
    ACREntries& e = acr_[id];
    // An entry in ERROR is kept while a newer response is still waiting in rspNew, since the reset
    // would discard it.
    const bool finished =
        e.state == DONE || e.state == ABORTED || (e.state == ERROR && e.rspNew.state != RSP_READY);
    if (!finished) {
        return;
    }
    // Logged before the reset, which clears the type and state that the text needs.
    log_.log(api::Severity::Info, api::Layer::Transport, api::MessageType::Internal, 0, 0, 0,
             fmt::format("{} (cmdID: {}) state: {} -> {}",
                         {cmdTypeToString(e.cmd.type), id, cmdStateToStr(e.state), cmdStateToStr(EMPTY)}));
    e.reset();
}

void SequencePayload::createRspMove(std::uint8_t id, const std::uint8_t* bytes, std::uint16_t length) {
    if (length == 0 || bytes == nullptr || id == 0 || id > kMaxCmdId) {
        return;
    }
    const std::size_t n = std::min<std::size_t>(length, kMessageBytes);
    ACREntries& e = acr_[id];
    // The comparison is with the bytes last registered, whether or not they have been sent. The
    // command side can thus hand in the same response every cycle without raising the order number
    // or sending it again.
    if (std::memcmp(bytes, e.rspNew.data.data(), n) == 0) {
        return;
    }
    e.rspNew.orderNum = ++rspOrderCounter_;
    e.rspNew.state = RSP_READY;
    e.rspNew.position = 0;
    std::memcpy(e.rspNew.data.data(), bytes, n);
    std::size_t used = kMessageBytes;
    while (used > 0 && e.rspNew.data[used - 1] == 0) {
        --used;
    }
    e.rspNew.length = static_cast<std::uint16_t>(used);
}

// Clears the send order and the counter only; the entries of the command register are not touched
// here.
void SequencePayload::reset() {
    order_.fill(0);
    rspOrderCounter_ = 0;
}

}  // namespace srci
