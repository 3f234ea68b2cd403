/*
 * Decodes the 20-byte ExchangeConfig command and encodes its 28-byte response, with debug text for
 * the command. Reader and writer work strictly in sequence, so reserved bytes are read or written
 * as well to keep later fields at their offsets. SyncBits translates between a byte and named
 * flags for the two sync fields.
 */
#include "control/channels/srci/server/ExchangeConfigPayload.h"

#include "control/channels/srci/SrciFormat.h"
#include "control/channels/srci/server/PayloadReader.h"
#include "control/channels/srci/server/PayloadWriter.h"

namespace srci {
namespace CMD {

// Bit 0 is the tool, and so on upwards: 0x05 sets tool and load. The reserved bit is kept too, so
// toByte gives back the same byte.
SyncBits SyncBits::fromByte(std::uint8_t b) {
    SyncBits s;
    s.tool = (b & 0x01) != 0;
    s.frame = (b & 0x02) != 0;
    s.load = (b & 0x04) != 0;
    s.workArea = (b & 0x08) != 0;
    s.swLimits = (b & 0x10) != 0;
    s.defaultDynamics = (b & 0x20) != 0;
    s.referenceDynamics = (b & 0x40) != 0;
    s.reserved_0_7 = (b & 0x80) != 0;
    return s;
}

// Inverse of fromByte. The bools are promoted to int before the shift, and shifts bind tighter
// than |, so no brackets are needed.
std::uint8_t SyncBits::toByte() const {
    return static_cast<std::uint8_t>(tool | frame << 1 | load << 2 | workArea << 3 | swLimits << 4 |
                                     defaultDynamics << 5 | referenceDynamics << 6 | reserved_0_7 << 7);
}

std::string SyncBits::toString() const {
    return fmt::format(
        "{{ tool: {}, frame: {}, load: {}, workArea: {}, swLimits: {}, defaultDynamics: {}, referenceDynamics: {}, "
        "reserved_0_7: {} }}",
        {tool, frame, load, workArea, swLimits, defaultDynamics, referenceDynamics, reserved_0_7});
}

std::string ExchangeConfig::toString() const {
    return fmt::format(
        "{{\n  header: {},\n  logLevel: {},\n  waitAtBlendingZone: {},\n  enable: {},\n"
        "  allowSecSeqWhileSubprogram: {},\n  allowDynamicBlending: {},\n  delayTime: {},\n  waitForNrOfCmd: {},\n"
        "  lifeSignTimeOut: {},\n  syncDelay: {},\n  syncReaction: {},\n  reserved_15: {},\n  inSyncClient: {},\n"
        "  reserved_17: {},\n  enableSync: {},\n  reserved_19: {}\n}}",
        {cmdHeaderToString(header), logLevel, waitAtBlendingZone, enable, allowSecSeqWhileSubprogram,
         allowDynamicBlending, delayTime, waitForNrOfCmd, lifeSignTimeOut, syncDelay, syncReaction, reserved_15,
         inSyncClient.toString(), reserved_17, enableSync.toString(), reserved_19});
}

}  // namespace CMD

template <>
CMD::ExchangeConfig deserializeCommand<CMD::ExchangeConfig>(const std::uint8_t* bytes) {
    PayloadReader in(bytes, CMD::ExchangeConfig::kLength);
    CMD::ExchangeConfig c;
    // The header is decoded straight from the start of the buffer, which does not move the reader;
    // the skip then brings it to byte 4.
    c.header = deserializeCommand<SRCITypes::ACR::ACREntries::Cmd>(bytes);
    in.skip(4);
    c.logLevel = in.u8();
    // Four flags share byte 5; its upper four bits are dropped and do not show up in toString.
    const std::uint8_t modes = in.u8();
    c.waitAtBlendingZone = (modes & 0x01) != 0;
    c.enable = (modes & 0x02) != 0;
    c.allowSecSeqWhileSubprogram = (modes & 0x04) != 0;
    c.allowDynamicBlending = (modes & 0x08) != 0;
    c.delayTime = in.u16();
    c.waitForNrOfCmd = in.u16();
    c.lifeSignTimeOut = in.u16();
    c.syncDelay = in.u16();
    // Byte 14. From here single bytes follow up to byte 19, with the sync fields at 16 and 18.
    c.syncReaction = in.u8();
    c.reserved_15 = in.u8();
    c.inSyncClient = CMD::SyncBits::fromByte(in.u8());
    c.reserved_17 = in.u8();
    c.enableSync = CMD::SyncBits::fromByte(in.u8());
    c.reserved_19 = in.u8();
    return c;
}

template <>
std::uint16_t serializeResponse<RSP::ExchangeConfig>(const RSP::ExchangeConfig& r, std::uint8_t* out) {
    using R = RSP::ExchangeConfig;
    PayloadWriter w(out, R::kLength);
    // The zero bytes after the header hold offsets 5, 11, 13 and 17. They put dataSyncBits at 12,
    // hoursFirst at 18 and hoursSecond at 24.
    w.zeros(4)
        .u8(r.enable)
        .u8(0)
        .u16(R::kCommandEntries)
        .u8(R::kHighestDataNumber)
        .u8(R::kHighestDataNumber)
        .u8(R::kHighestDataNumber)
        .u8(0)
        .u8(r.dataSyncBits)
        .u8(0)
        .u8(r.highestChangedTool)
        .u8(r.highestChangedFrame)
        .u8(r.highestChangedLoad)
        .u8(0)
        .u32(r.hoursFirst)
        .u8(r.featureBits)
        .u8(r.statusBit21Supported)
        .u32(r.hoursSecond);
    // The end position is the response length, 28 when all fields are written.
    return static_cast<std::uint16_t>(w.position());
}

}  // namespace srci
