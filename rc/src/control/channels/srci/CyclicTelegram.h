#pragma once
// The fixed headers at the start of the SRCI cyclic telegrams: the
// client's (PLC to robot, 18 bytes) copied into host order every cycle
// before any check, and the server's (10 bytes) written back with the
// lifesign echo and the consistency byte at the end of the telegram, so
// that the PLC sees header and tail come from one cycle. Every multi-byte
// field is big-endian on the wire. Server cycle thread only; no allocation.
#include <array>
#include <cstdint>

#include "control/channels/srci/Conversions.h"

namespace srci {

constexpr std::size_t kTelegramBytes = 512;
using Telegram = std::array<std::uint8_t, kTelegramBytes>;

struct ClientHeader {
    static constexpr std::size_t kBytes = 18;
    std::uint8_t version = 0;       // bits 5-7 the major version
    std::uint8_t lifesignByte = 0;  // bits 0-3 lifesign, 4-7 fast-stop counter
    std::uint16_t telegramLengthCS = 0;
    std::uint16_t telegramLengthSC = 0;
    std::uint8_t controlByte = 0;   // bits 0-3 telegram control, 4-7 axes group
    std::uint8_t reserved = 0;
    std::uint16_t telegramNumberCS = 0;
    std::uint16_t telegramNumberSC = 0;
    Timestamp plcTimestamp;

    std::uint8_t lifesign() const { return lifesignByte & 0x0F; }
    std::uint8_t fastStopCounter() const { return lifesignByte >> 4; }
    std::uint8_t telegramControl() const { return controlByte & 0x0F; }
    std::uint8_t axesGroupId() const { return controlByte >> 4; }
};

struct ServerHeader {
    static constexpr std::size_t kBytes = 10;
    std::uint8_t version = 0;   // echo of the client's byte 0
    std::uint8_t lifesign = 0;  // bits 4-7 echo the client's lifesign
    std::uint8_t reserved2 = 0;
    std::uint8_t telState = 0;
    std::array<std::uint8_t, 3> statusBits{};
    std::uint8_t reserved7 = 0;
    std::uint16_t speedOverride = 0;  // percent times 100
};

// Big-endian field access on a telegram; the caller keeps index + size
// inside it.
std::uint16_t readU16(const std::uint8_t* bytes);
std::uint32_t readU32(const std::uint8_t* bytes);
void writeU16(std::uint8_t* bytes, std::uint16_t value);

ClientHeader decodeCyclicMessage(const Telegram& telegram);
// Completes the server header's echo bytes from the client header of this
// cycle, writes the header into telegram bytes 0-9 and, for a server
// telegram length L of 2 to 512, copies byte 1 into byte L - 1. Touches no
// other byte.
void encodeCyclicMessage(const ClientHeader& client, ServerHeader& server, Telegram& telegram);

}  // namespace srci
