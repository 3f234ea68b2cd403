#pragma once
// The blocking mailbox transfer every I/O and tool board control uses: one
// 4-byte CoE SDO object written or read to the end through the slave's step
// function (a reset step, start-or-poll steps until done, a final reset),
// plus the version word those boards report and the bounds of the frames
// they exchange.
//
// Ownership: nothing here owns anything; the slave belongs to the master.
// Threading: the transfers block their caller (0.5 ms per step in the bus
// layer, up to the bus layer's 10 s mailbox limit) and belong on task
// threads, never on a cyclic path; one transfer per slave at a time, which
// the callers guarantee. The frame bounds allocate nothing and are for the
// 4 ms cycle.
#include <algorithm>
#include <cstdint>

#include "busdevice/ethercat/EcSlave.h"

namespace v::busdevice {

class BoardMailbox {
public:
    // True when the slave exists and is bound to hardware; anything else is a
    // simulated board, which no transfer reaches.
    static bool reachable(const EcSlave* slave) { return slave != nullptr && slave->getDeviceBinding(); }

    // Writes value to index:subIndex. 0 on success (and at once, without
    // traffic, for an unreachable slave), else the first failing step's
    // code, returned without the final reset.
    static int download(EcSlave* slave, std::uint16_t index, std::uint8_t subIndex, std::uint32_t value);
    // Reads index:subIndex into value; on failure value is left untouched.
    // An unreachable slave returns 0 and leaves value untouched too: the
    // caller stores its own default first.
    static int upload(EcSlave* slave, std::uint16_t index, std::uint8_t subIndex, std::uint32_t& value);

    // A board version word: bits 11-15 major, 4-10 minor, 0-3 patch, into
    // version[0..2].
    static void unpackVersion(std::uint32_t word, char* version);

    // A frame's valid length never exceeds its data bytes, whatever the wire
    // or a caller says; readers copy length bytes.
    static void boundLength(EcSlave::SerialData& frame) {
        frame.length = std::min<std::uint16_t>(frame.length, kSerialBytes);
    }
    static void boundLength(EcSlave::CanData& frame) {
        frame.length = std::min<std::uint16_t>(frame.length, kCanBytes);
    }

    static constexpr std::uint16_t kSerialBytes = sizeof(EcSlave::SerialData::data);
    static constexpr std::uint16_t kCanBytes = sizeof(EcSlave::CanData::data);
};

}  // namespace v::busdevice
