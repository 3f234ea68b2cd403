/*
 * Converts RPC headers, UUIDs and the NDR counts before the arguments between wire bytes and
 * records. Decoding runs in wire order on one reader: the RPC header first, whose data
 * representation gives the byte order, then the NDR part with that order passed in. Reads are not
 * checked one by one; the reader's state is tested before values are relied on. A decoder that
 * answers false may have filled part of its record.
 */
#include "pnio/Rpc.h"

namespace v::pnio {

// The last six bytes hold the three numbers, high byte first: instance 1, device 0x0102 and vendor
// 0x0304 end in 00 01 01 02 03 04.
Uuid deviceObjectUuid(std::uint16_t instance, std::uint16_t deviceId, std::uint16_t vendorId) {
    Uuid u{0xDE, 0xA0, 0x00, 0x00, 0x6C, 0x97, 0x11, 0xD1, 0x82, 0x71};
    u[10] = static_cast<std::uint8_t>(instance >> 8);
    u[11] = static_cast<std::uint8_t>(instance);
    u[12] = static_cast<std::uint8_t>(deviceId >> 8);
    u[13] = static_cast<std::uint8_t>(deviceId);
    u[14] = static_cast<std::uint8_t>(vendorId >> 8);
    u[15] = static_cast<std::uint8_t>(vendorId);
    return u;
}

// A Uuid is held in the order its text is written. On the wire the first three groups are integers
// and follow the sender's byte order, while the last eight bytes are plain: little-endian 00 00 A0
// DE is held as DE A0 00 00.
Uuid readUuid(ByteReader& in, bool littleEndian) {
    Uuid u{};
    const std::uint32_t a = in.u32(littleEndian);
    const std::uint16_t b = in.u16(littleEndian);
    const std::uint16_t c = in.u16(littleEndian);
    u[0] = static_cast<std::uint8_t>(a >> 24);
    u[1] = static_cast<std::uint8_t>(a >> 16);
    u[2] = static_cast<std::uint8_t>(a >> 8);
    u[3] = static_cast<std::uint8_t>(a);
    u[4] = static_cast<std::uint8_t>(b >> 8);
    u[5] = static_cast<std::uint8_t>(b);
    u[6] = static_cast<std::uint8_t>(c >> 8);
    u[7] = static_cast<std::uint8_t>(c);
    in.bytes(u.data() + 8, 8);
    return u;
}

// The reverse of readUuid(): the groups are put together as integers so that the writer can apply
// the byte order.
void writeUuid(ByteWriter& out, const Uuid& u, bool littleEndian) {
    out.u32(static_cast<std::uint32_t>(u[0]) << 24 | static_cast<std::uint32_t>(u[1]) << 16 |
                static_cast<std::uint32_t>(u[2]) << 8 | u[3],
            littleEndian);
    out.u16(static_cast<std::uint16_t>(u[4] << 8 | u[5]), littleEndian);
    out.u16(static_cast<std::uint16_t>(u[6] << 8 | u[7]), littleEndian);
    out.bytes(u.data() + 8, 8);
}

bool decodeRpcHeader(ByteReader& in, RpcHeader& h) {
    h.version = in.u8();
    h.type = static_cast<RpcType>(in.u8());
    h.flags1 = in.u8();
    h.flags2 = in.u8();
    in.bytes(h.drep, 3);
    h.serialHigh = in.u8();
    // Only single bytes have been read so far. This check must come before littleEndian(), as drep
    // means nothing if the input ended early.
    if (!in.ok() || h.version != 4 || static_cast<std::uint8_t>(h.type) > 10) return false;
    const bool le = h.littleEndian();
    h.object = readUuid(in, le);
    h.interface = readUuid(in, le);
    h.activity = readUuid(in, le);
    h.bootTime = in.u32(le);
    h.interfaceVersion = in.u32(le);
    h.sequence = in.u32(le);
    h.opnum = in.u16(le);
    h.interfaceHint = in.u16(le);
    h.activityHint = in.u16(le);
    h.fragmentLength = in.u16(le);
    h.fragmentNumber = in.u16(le);
    h.authProtocol = in.u8();
    h.serialLow = in.u8();
    // Bytes after the fragment are accepted; a fragment said to be longer than what is left is
    // not.
    return in.ok() && h.fragmentLength <= in.remaining();
}

// Writes the fields as they stand, so fragmentLength must be set beforehand; running out of room
// shows only in the writer's state.
void encodeRpcHeader(ByteWriter& out, const RpcHeader& h) {
    const bool le = h.littleEndian();
    out.u8(h.version);
    out.u8(static_cast<std::uint8_t>(h.type));
    out.u8(h.flags1);
    out.u8(h.flags2);
    out.bytes(h.drep, 3);
    out.u8(h.serialHigh);
    writeUuid(out, h.object, le);
    writeUuid(out, h.interface, le);
    writeUuid(out, h.activity, le);
    out.u32(h.bootTime, le);
    out.u32(h.interfaceVersion, le);
    out.u32(h.sequence, le);
    out.u16(h.opnum, le);
    out.u16(h.interfaceHint, le);
    out.u16(h.activityHint, le);
    out.u16(h.fragmentLength, le);
    out.u16(h.fragmentNumber, le);
    out.u8(h.authProtocol);
    out.u8(h.serialLow);
}

namespace {

// The arguments must be one array sent whole from offset 0, with all its bytes present: length and
// actual count 60 pass with a maximum of 400 and 60 bytes left, but fail with 59 left.
bool countsAgree(const ByteReader& in, std::uint32_t argsLength, std::uint32_t maximumCount, std::uint32_t offset,
                 std::uint32_t actualCount) {
    return in.ok() && offset == 0 && actualCount == argsLength && actualCount <= maximumCount &&
           actualCount <= in.remaining();
}

}  // namespace

bool decodeNdrRequest(ByteReader& in, bool le, NdrRequest& n) {
    // argsMaximum is only handed on; the checks use the array's own maximumCount.
    n.argsMaximum = in.u32(le);
    n.argsLength = in.u32(le);
    n.maximumCount = in.u32(le);
    n.offset = in.u32(le);
    n.actualCount = in.u32(le);
    return countsAgree(in, n.argsLength, n.maximumCount, n.offset, n.actualCount);
}

void encodeNdrRequest(ByteWriter& out, bool le, std::uint32_t argsMaximum, std::uint32_t argsLength) {
    out.u32(argsMaximum, le);
    out.u32(argsLength, le);
    // The array's maximum count repeats argsMaximum, so argsLength must not exceed it or
    // decodeNdrRequest() refuses the result.
    out.u32(argsMaximum, le);
    out.u32(0, le);
    out.u32(argsLength, le);
}

void encodeNdrResponse(ByteWriter& out, bool le, PnioStatusBytes status, std::uint32_t maximumCount,
                       std::uint32_t argsLength) {
    out.u32(status.value(), le);
    out.u32(argsLength, le);
    // Raised to the actual length where needed, because a count above its maximum is refused on
    // decoding: maximum 0 with 48 bytes is sent as 48.
    out.u32(maximumCount < argsLength ? argsLength : maximumCount, le);
    out.u32(0, le);
    out.u32(argsLength, le);
}

bool decodeNdrResponse(ByteReader& in, bool le, NdrResponse& n) {
    const std::uint32_t status = in.u32(le);
    // Split after the byte order is applied, highest byte first: 0x01020304 gives code 1, decode
    // 2, code1 3, code2 4.
    n.status.code = static_cast<std::uint8_t>(status >> 24);
    n.status.decode = static_cast<std::uint8_t>(status >> 16);
    n.status.code1 = static_cast<std::uint8_t>(status >> 8);
    n.status.code2 = static_cast<std::uint8_t>(status);
    n.argsLength = in.u32(le);
    n.maximumCount = in.u32(le);
    n.offset = in.u32(le);
    n.actualCount = in.u32(le);
    return countsAgree(in, n.argsLength, n.maximumCount, n.offset, n.actualCount);
}

}  // namespace v::pnio
