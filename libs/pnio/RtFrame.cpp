/*
 * Decodes received cyclic frames and lays out the ones to send, both on the same Ethernet header
 * layout. On receive, the header yields the frame id's offset; behind the id, the C_SDU takes all
 * but the last four bytes, which are the APDU status. On send, format builds the whole frame and
 * records where the C_SDU lies, and setStatus writes at the position derived from that record, so
 * a format that succeeded must come first.
 */
#include "pnio/RtFrame.h"

namespace v::pnio {

bool readEthernetHeader(const std::uint8_t* frame, std::size_t length, EthernetHeader& out) {
    out = EthernetHeader{};
    ByteReader in(frame, length);
    in.bytes(out.destination.data(), out.destination.size());
    in.bytes(out.source.data(), out.source.size());
    std::uint16_t type = in.be16();
    if (type == kEtherTypeVlan) {
        out.tagged = true;
        out.tci = in.be16();
        type = in.be16();
    }
    // The frame id at least must follow.
    if (!in.ok() || type != kEtherTypeProfinet || in.remaining() < 2) return false;
    // 14 without a tag, 18 with one.
    out.payload = in.offset();
    return true;
}

void writeEthernetHeader(ByteWriter& out, const MacAddress& destination, const MacAddress& source, bool tagged,
                         std::uint16_t tci) {
    out.bytes(destination.data(), destination.size());
    out.bytes(source.data(), source.size());
    if (tagged) {
        out.be16(kEtherTypeVlan);
        out.be16(tci);
    }
    out.be16(kEtherTypeProfinet);
}

bool decodeRtFrame(const std::uint8_t* frame, std::size_t length, RtFrameView& out) {
    out = RtFrameView{};
    if (!readEthernetHeader(frame, length, out.ethernet)) return false;
    ByteReader in(frame + out.ethernet.payload, length - out.ethernet.payload);
    out.frameId = in.be16();
    if (out.frameId < kFrameIdRtClass1First || out.frameId > kFrameIdRtClass1Last) return false;
    const std::size_t rest = in.remaining();
    // The length is not on the wire, so padding would count as C_SDU. The smallest untagged frame,
    // 14 + 2 + 40 + 4 = 60 bytes, already meets Ethernet's minimum and needs none.
    if (rest < kMinCSdu + kApduStatus || rest > kMaxCSdu + kApduStatus) return false;
    out.cSduLength = static_cast<std::uint16_t>(rest - kApduStatus);
    out.cSdu = in.here();
    in.skip(out.cSduLength);
    out.cycleCounter = in.be16();
    out.dataStatus = in.u8();
    out.transferStatus = in.u8();
    return in.ok();
}

bool cycleCounterMovedOn(std::uint16_t previous, std::uint16_t next) {
    // The cast brings the int difference back to modulo 2^16: from 0xFFF0 to 0x0010 is a step of
    // 32.
    const std::uint16_t step = static_cast<std::uint16_t>(next - previous);
    return step >= 1 && step <= 61440;
}

bool RtFrameBuffer::format(const MacAddress& destination, const MacAddress& source, bool tagged, std::uint16_t tci,
                           std::uint16_t frameId, std::uint16_t cSduLength) {
    // Cleared before the checks, so a refused format leaves size 0 and setStatus does nothing.
    size_ = 0;
    c_sdu_at_ = 0;
    c_sdu_length_ = 0;
    bytes_.fill(0);
    if (frameId < kFrameIdRtClass1First || frameId > kFrameIdRtClass1Last) return false;
    if (cSduLength < kMinCSdu || cSduLength > kMaxCSdu) return false;
    ByteWriter out(bytes_.data(), bytes_.size());
    writeEthernetHeader(out, destination, source, tagged, tci);
    out.be16(frameId);
    const std::size_t at = out.size();
    out.zeros(cSduLength);
    out.zeros(kApduStatus);
    if (!out.ok()) return false;
    size_ = out.size();
    c_sdu_at_ = at;
    c_sdu_length_ = cSduLength;
    return true;
}

void RtFrameBuffer::setStatus(std::uint16_t cycleCounter, std::uint8_t dataStatus, std::uint8_t transferStatus) {
    if (size_ == 0) return;
    std::uint8_t* status = bytes_.data() + c_sdu_at_ + c_sdu_length_;
    status[0] = static_cast<std::uint8_t>(cycleCounter >> 8);
    status[1] = static_cast<std::uint8_t>(cycleCounter);
    status[2] = dataStatus;
    status[3] = transferStatus;
}

}  // namespace v::pnio
