#pragma once
// The payload of one sequence area: incoming command fragments are walked
// and every command they complete is registered; outgoing responses are
// taken over from the command side, ordered by priority and arrival, cut
// into fragments that fill the payload, and an entry whose last response
// has left is freed for a new command.
//
// Server cycle thread only (createRspMove too: the command side calls it
// from within the cycle); no lock of its own. Fixed arrays, nothing
// allocates except a log call.
#include <array>
#include <cstdint>

#include "control/channels/srci/AlarmLog.h"
#include "control/channels/srci/CommandRegister.h"
#include "control/channels/srci/CommandRegistration.h"
#include "control/channels/srci/CyclicTelegram.h"

namespace srci {

namespace SequenceError {
constexpr std::uint16_t PAYLOAD_OVERRUN = 0x9A04;  // a fragment runs past the payload
constexpr std::uint16_t ENCODE_GUARD = 1;          // the fragment writer overran its area
}  // namespace SequenceError

class SequencePayload {
public:
    using OrderList = std::array<std::uint8_t, SRCITypes::ACR::kMaxCmdId>;

    // All three must outlive this object.
    SequencePayload(SRCITypes::ACR::Register& acr, AlarmLog& log, CommandRegistration& registration);

    // Walks the length bytes of fragments at start. Returns 0, or the first
    // non-zero result of a fragment or of a registration; fragments before
    // it stay applied. A fragment running past the payload is logged Fatal
    // (which raises the interface's error transaction), is not applied, and
    // the walk ends with PAYLOAD_OVERRUN: the caller sees the malformed
    // payload as the error it is.
    std::uint16_t decodeSequencePayload(const Telegram& telegram, std::uint16_t start, std::uint16_t length);
    // Takes pending responses over into their sending buffers and rebuilds
    // the send order: priority ascending, then reception order.
    void genRspExecOrderList();
    // Fills the length bytes at position with response fragments in send
    // order and zeroes the rest; position ends after the last fragment.
    // Returns 0, or ENCODE_GUARD.
    std::uint16_t encodeSequencePayload(Telegram& telegram, std::uint16_t& position, std::uint16_t length);
    // Registers length bytes (at most 220) as entry id's newest response;
    // an unchanged response is registered once only.
    void createRspMove(std::uint8_t id, const std::uint8_t* bytes, std::uint16_t length);

    const OrderList& orderList() const { return order_; }
    std::uint64_t rspOrderCounter() const { return rspOrderCounter_; }
    // The server reset: empty list, order counter 0.
    void reset();

private:
    static bool isFinished(std::uint8_t state);
    void takeOverResponse(SRCITypes::ACR::ACREntries& entry);
    void sortOrder(std::size_t count);
    void freeIfFinished(std::uint8_t id);

    SRCITypes::ACR::Register& acr_;
    AlarmLog& log_;
    CommandRegistration& registration_;
    OrderList order_{};
    std::uint64_t rspOrderCounter_ = 0;
};

}  // namespace srci
