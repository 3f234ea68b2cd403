/*
 * Moves the fixed headers between telegram bytes and host-order structs through small big-endian
 * helpers. Each cycle needs decodeCyclicMessage first, since encodeCyclicMessage takes the
 * version, lifesign and server telegram length from the client header it returned.
 */
#include "control/channels/srci/CyclicTelegram.h"

namespace srci {

std::uint16_t readU16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

std::uint32_t readU32(const std::uint8_t* bytes) {
    return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
           (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
}

void writeU16(std::uint8_t* bytes, std::uint16_t value) {
    bytes[0] = static_cast<std::uint8_t>(value >> 8);
    bytes[1] = static_cast<std::uint8_t>(value & 0xFF);
}

// Nothing is judged here: lengths and version come out as received, and the fixed telegram size
// keeps all 18 header bytes in range.
ClientHeader decodeCyclicMessage(const Telegram& telegram) {
    const std::uint8_t* b = telegram.data();
    ClientHeader h;
    h.version = b[0];
    h.lifesignByte = b[1];
    h.telegramLengthCS = readU16(b + 2);
    h.telegramLengthSC = readU16(b + 4);
    h.controlByte = b[6];
    h.reserved = b[7];
    h.telegramNumberCS = readU16(b + 8);
    h.telegramNumberSC = readU16(b + 10);
    h.plcTimestamp = bytesToTimestamp(b[12], b[13], b[14], b[15], b[16], b[17]);
    return h;
}

void encodeCyclicMessage(const ClientHeader& client, ServerHeader& server, Telegram& telegram) {
    server.version = client.version;
    // Only the high nibble is replaced; the low one stays as the caller set it. Client lifesign 5
    // over a server byte 0x02 gives 0x52.
    server.lifesign = static_cast<std::uint8_t>((server.lifesign & 0x0F) | (client.lifesign() << 4));
    std::uint8_t* b = telegram.data();
    b[0] = server.version;
    b[1] = server.lifesign;
    b[2] = server.reserved2;
    b[3] = server.telState;
    b[4] = server.statusBits[0];
    b[5] = server.statusBits[1];
    b[6] = server.statusBits[2];
    b[7] = server.reserved7;
    writeU16(b + 8, server.speedOverride);
    const std::uint16_t length = client.telegramLengthSC;
    // The length comes from the PLC unchecked, so this range test is what keeps the write inside
    // the array; 512 writes the last byte, index 511.
    if (length >= 2 && length <= kTelegramBytes) {
        b[length - 1] = server.lifesign;
    }
}

}  // namespace srci
