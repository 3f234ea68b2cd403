/*
 * Converts alarm frames and the blocks they carry between wire bytes and structs. Decoding takes
 * two steps: decodeAlarmFrame checks the Ethernet and RTA headers and yields the var part, then
 * alarmBlockType tells which block it holds and the matching block decoder reads it. Encoding runs
 * the other way: a block is written first, and encodeAlarmFrame then copies it in as the var part.
 * Fields are read and written strictly in wire order, so a decoder and its encoder must change
 * together.
 */
#include "pnio/Alarm.h"

namespace v::pnio {

namespace {

// Block type, length (of what follows the length field), version 1.0.
constexpr std::size_t kBlockHeader = 6;
// 22 in all. Like a block's length field, it counts the version's two bytes but not the type and
// length fields before them.
constexpr std::uint16_t kNotificationFixed = 2 + 2 + 4 + 2 + 2 + 4 + 4 + 2;  // version and fields
constexpr std::uint16_t kAckFixed = 2 + 2 + 4 + 2 + 2 + 2 + 4;

// The block's body after its header, bounded by its length; false for
// another type or version or a length past the var part.
bool openBlock(const std::uint8_t* varPart, std::size_t length, std::uint16_t typeA, std::uint16_t typeB,
               std::uint16_t& type, ByteReader& body, std::uint16_t& bodyLength) {
    // The reads are checked together by in.ok() below, so nothing read here counts until that test
    // has passed.
    ByteReader in(varPart, length);
    type = in.be16();
    const std::uint16_t blockLength = in.be16();
    const std::uint8_t high = in.u8();
    const std::uint8_t low = in.u8();
    if (!in.ok() || (type != typeA && type != typeB) || high != 1 || low != 0 || blockLength < 2) return false;
    // The 4 are the type and length fields, which blockLength leaves out: a notification without
    // user data says 22 and takes 26 bytes.
    if (static_cast<std::size_t>(blockLength) + 4 > length) return false;
    // Cannot wrap, because lengths below 2 were refused above. The body is cut to this size, so
    // bytes after the block are not read as its fields.
    bodyLength = static_cast<std::uint16_t>(blockLength - 2);
    body = in.sub(bodyLength);
    return in.ok();
}

// blockLength must already include the two version bytes written here.
void writeBlockHeader(ByteWriter& out, std::uint16_t type, std::uint16_t blockLength) {
    out.be16(type);
    out.be16(blockLength);
    out.u8(1);
    out.u8(0);
}

}  // namespace

bool decodeAlarmFrame(const std::uint8_t* frame, std::size_t length, AlarmFrameView& out) {
    // Clears what an earlier frame left. On failure the fields read so far stay filled in, so out
    // is meaningful only after true.
    out = AlarmFrameView{};
    if (!readEthernetHeader(frame, length, out.ethernet)) return false;
    ByteReader in(frame + out.ethernet.payload, length - out.ethernet.payload);
    out.frameId = in.be16();
    if (out.frameId != kFrameIdAlarmHigh && out.frameId != kFrameIdAlarmLow) return false;
    RtaPdu& pdu = out.pdu;
    pdu.destination = in.be16();
    pdu.source = in.be16();
    const std::uint8_t typeByte = in.u8();
    pdu.addFlags = in.u8();
    pdu.sendSequence = in.be16();
    pdu.ackSequence = in.be16();
    pdu.varPartLength = in.be16();
    if (!in.ok()) return false;
    const std::uint8_t type = typeByte & 0x0F;
    pdu.version = static_cast<std::uint8_t>(typeByte >> 4);
    // Checked before the cast, so pdu.type always holds one of the four named values.
    if (type < 1 || type > 4 || pdu.version != kRtaVersion) return false;
    pdu.type = static_cast<RtaType>(type);
    if (pdu.varPartLength > in.remaining()) return false;
    // Points into the frame, which must outlive the view.
    pdu.varPart = in.here();
    return true;
}

std::size_t encodeAlarmFrame(std::uint8_t* room, std::size_t size, const MacAddress& destination,
                             const MacAddress& source, bool tagged, std::uint16_t tci, std::uint16_t frameId,
                             const RtaPdu& pdu) {
    ByteWriter out(room, size);
    writeEthernetHeader(out, destination, source, tagged, tci);
    out.be16(frameId);
    out.be16(pdu.destination);
    out.be16(pdu.source);
    // Version in the high four bits, type in the low four: version 1 with Ack (3) gives 0x13.
    out.u8(static_cast<std::uint8_t>(pdu.version << 4 | (static_cast<std::uint8_t>(pdu.type) & 0x0F)));
    out.u8(pdu.addFlags);
    out.be16(pdu.sendSequence);
    out.be16(pdu.ackSequence);
    out.be16(pdu.varPartLength);
    if (pdu.varPartLength != 0) {
        // A null varPart is fine for an empty var part, as in ACK and NACK; with a length it ends
        // in 0, the same result as too little room.
        if (pdu.varPart == nullptr) return 0;
        out.bytes(pdu.varPart, pdu.varPartLength);
    }
    return out.ok() ? out.size() : 0;
}

std::uint16_t alarmBlockType(const std::uint8_t* varPart, std::size_t length) {
    ByteReader in(varPart, length);
    const std::uint16_t type = in.be16();
    // Skips the rest of the header only to prove it is there. The version is not examined, so a
    // known type here can still be refused by its decoder.
    in.skip(kBlockHeader - 2);
    return in.ok() ? type : 0;
}

bool decodeAlarmNotification(const std::uint8_t* varPart, std::size_t length, AlarmNotification& out) {
    out = AlarmNotification{};
    std::uint16_t type = 0;
    // Empty until openBlock replaces it with the block's body.
    ByteReader body(varPart, 0);
    std::uint16_t bodyLength = 0;
    if (!openBlock(varPart, length, kBlockAlarmNotificationHigh, kBlockAlarmNotificationLow, type, body, bodyLength))
        return false;
    // 20: openBlock has already consumed the version's two bytes.
    constexpr std::uint16_t kFields = kNotificationFixed - 2;
    if (bodyLength < kFields) return false;
    out.high = type == kBlockAlarmNotificationHigh;
    out.alarmType = body.be16();
    out.api = body.be32();
    out.slot = body.be16();
    out.subslot = body.be16();
    out.module = body.be32();
    out.submodule = body.be32();
    out.specifier = body.be16();
    const std::size_t rest = body.remaining();
    // No bytes left means no user data, but a single byte cannot hold the identifier. The limit
    // includes the identifier, leaving at most 1430 data bytes.
    if (rest == 1 || rest > kMaxAlarmData) return false;
    if (rest >= 2) {
        out.hasUserData = true;
        out.userStructureIdentifier = body.be16();
        // With 6 bytes left, 2 are the identifier and 4 the data; with exactly 2, hasUserData is
        // true and the length is 0.
        out.userDataLength = static_cast<std::uint16_t>(rest - 2);
        out.userData = body.here();
        body.skip(out.userDataLength);
    }
    return body.ok();
}

bool decodeAlarmAck(const std::uint8_t* varPart, std::size_t length, AlarmAck& out) {
    out = AlarmAck{};
    std::uint16_t type = 0;
    ByteReader body(varPart, 0);
    std::uint16_t bodyLength = 0;
    if (!openBlock(varPart, length, kBlockAlarmAckHigh, kBlockAlarmAckLow, type, body, bodyLength)) return false;
    // 16 bytes exactly: an ack has no optional tail, so a longer block is refused too.
    if (bodyLength != kAckFixed - 2) return false;
    out.high = type == kBlockAlarmAckHigh;
    out.alarmType = body.be16();
    out.api = body.be32();
    out.slot = body.be16();
    out.subslot = body.be16();
    out.specifier = body.be16();
    // The status is copied, so unlike a notification's user data it does not depend on the frame's
    // lifetime.
    body.bytes(out.status.data(), out.status.size());
    return body.ok();
}

void encodeAlarmNotification(ByteWriter& out, const AlarmNotification& alarm) {
    // The identifier counts even when no data follows it: 4 data bytes make 6 here and a block
    // length of 28.
    const std::size_t user = alarm.hasUserData ? 2u + alarm.userDataLength : 0u;
    writeBlockHeader(out, alarm.high ? kBlockAlarmNotificationHigh : kBlockAlarmNotificationLow,
                     static_cast<std::uint16_t>(kNotificationFixed + user));
    out.be16(alarm.alarmType);
    out.be32(alarm.api);
    out.be16(alarm.slot);
    out.be16(alarm.subslot);
    out.be32(alarm.module);
    out.be32(alarm.submodule);
    out.be16(alarm.specifier);
    if (alarm.hasUserData) {
        out.be16(alarm.userStructureIdentifier);
        if (alarm.userDataLength != 0) out.bytes(alarm.userData, alarm.userDataLength);
    }
}

// Returns nothing, as does encodeAlarmNotification; the caller learns from the writer's ok()
// whether the block fitted. It takes 22 bytes: 18 plus the type and length fields.
void encodeAlarmAck(ByteWriter& out, const AlarmAck& ack) {
    writeBlockHeader(out, ack.high ? kBlockAlarmAckHigh : kBlockAlarmAckLow, kAckFixed);
    out.be16(ack.alarmType);
    out.be32(ack.api);
    out.be16(ack.slot);
    out.be16(ack.subslot);
    out.be16(ack.specifier);
    out.bytes(ack.status.data(), ack.status.size());
}

}  // namespace v::pnio
