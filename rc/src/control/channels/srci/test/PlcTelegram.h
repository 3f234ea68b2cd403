#pragma once
// Telegram bytes as a PLC writes them, for the tests of the sequence and
// server cycle: fragments, sequence headers and the client header, every
// multi-byte field big-endian.
#include <cstdint>
#include <vector>

#include "control/channels/srci/CyclicTelegram.h"

namespace srci::test {

inline void putU16(Telegram& t, std::size_t at, std::uint16_t v) {
    t[at] = static_cast<std::uint8_t>(v >> 8);
    t[at + 1] = static_cast<std::uint8_t>(v & 0xFF);
}

inline std::uint16_t getU16(const Telegram& t, std::size_t at) {
    return static_cast<std::uint16_t>((t[at] << 8) | t[at + 1]);
}

// One fragment at position: id, action, payload pointer, then the data
// bytes; returns the position after it.
inline std::size_t putFragment(Telegram& t, std::size_t at, std::uint16_t id, std::uint8_t action,
                               std::uint16_t pointer, const std::vector<std::uint8_t>& data) {
    putU16(t, at, id);
    t[at + 2] = 0;
    t[at + 3] = action;
    putU16(t, at + 4, pointer);
    putU16(t, at + 6, static_cast<std::uint16_t>(data.size()));
    for (std::size_t i = 0; i < data.size(); ++i) t[at + 8 + i] = data[i];
    return at + 8 + data.size();
}

// A CMD image: type, execMode byte, prio in the low nibble of byte 3, then
// n further bytes counting up from fill.
inline std::vector<std::uint8_t> cmdBytes(std::uint16_t type, std::uint8_t prio, std::size_t n, std::uint8_t fill) {
    std::vector<std::uint8_t> b{static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type & 0xFF), 0x01,
                                prio};
    for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(fill + i));
    return b;
}

}  // namespace srci::test
