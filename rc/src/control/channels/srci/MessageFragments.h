#pragma once
// Commands and responses of up to 220 bytes travel through the sequence
// areas as fragments: an 8-byte header (id, reserved, action, payload
// pointer, payload length; 16-bit fields big-endian) and the data bytes.
// Incoming command fragments are reassembled into the command register in
// any order; an outgoing response is cut into as many fragments as the
// cycles' room allows.
//
// Server cycle thread only, no lock of its own; nothing allocates except a
// log call. A refused fragment is logged Fatal (which raises the robot
// interface's error transaction and so resets the server) and leaves the
// caller's position where it was.
#include <cstdint>

#include "control/channels/srci/AlarmLog.h"
#include "control/channels/srci/CommandRegister.h"
#include "control/channels/srci/CyclicTelegram.h"

namespace srci {

namespace FragmentAction {
constexpr std::uint8_t LAST = 0x01;   // the CMD or RSP ends with this fragment
constexpr std::uint8_t NEW = 0x02;    // a new command: its entry must be empty
constexpr std::uint8_t FIRST = 0x04;  // clear the received data first / pointer 0
constexpr std::uint8_t VALID_MASK = 0x07;
}  // namespace FragmentAction

constexpr std::size_t kFragmentHeaderBytes = 8;

// Result codes of decodeMessageFragments; 0 is success.
namespace FragmentError {
constexpr std::uint16_t INVALID_CMD_ID = 0x9A03;
constexpr std::uint16_t ENTRY_NOT_EMPTY = 0x9A06;
constexpr std::uint16_t INVALID_ACTION = 0x9A08;
constexpr std::uint16_t INVALID_PAYLOAD_LENGTH = 0x9A09;
constexpr std::uint16_t INVALID_PAYLOAD_POINTER = 0x9A10;
}  // namespace FragmentError

// Reads the fragment at position. On success position moves past it, id
// holds its command ID and complete tells whether it ended a CMD (the
// caller clears complete first). A fragment for an empty entry that never
// received anything and is not NEW is skipped (result 0). Checks, in this
// order, each failing with its code: id 1 to 50; NEW only on an empty entry
// (then the entry is reset; FIRST clears the received data unless a
// reception is under way); action at most 7; pointer at most 221; pointer
// plus length at most 220, and the fragment inside the telegram. What a
// refused fragment did before its check stays (a reset entry, a cleared
// buffer, the receiving state); the Fatal log resets the server anyway.
std::uint16_t decodeMessageFragments(SRCITypes::ACR::Register& acr, AlarmLog& log, const Telegram& telegram,
                                     std::uint16_t& position, std::uint16_t& id, bool& complete);

// Writes at most one fragment of entry id's rspSending at position, using
// the telegram up to and including lastIndex; a fragment needs room for its
// header and two data bytes, or nothing is written. Advances position and
// sets complete when the fragment ends the RSP.
void encodeMessageFragments(SRCITypes::ACR::Register& acr, std::uint16_t id, Telegram& telegram,
                            std::uint16_t lastIndex, std::uint16_t& position, bool& complete);

}  // namespace srci
