/*
 * Turns each filled response record into its big-endian byte image and returns the number of bytes
 * written. For a command response, begin bounds a PayloadWriter by the record's kLength and zeroes
 * the header bytes, the specialization appends the fields, and end reads the writer's position.
 * The header-only specialization differs in that it writes real header values. The order of the
 * write calls is the wire layout, so swapping two of them moves fields without raising an error.
 * The toString functions render records as text and take no part in serialization.
 */
#include "control/channels/srci/server/ResponsePayloads.h"

#include "control/channels/srci/SrciFormat.h"

namespace srci {
namespace {

using payload::kRspHeaderBytes;
using payload::write;

// Every response starts with the header's place.
template <typename T>
PayloadWriter begin(std::uint8_t* out) {
    // The bound is the record's kLength, not the real size of the caller's buffer, so out must
    // have room for that many bytes. A null out throws here; a field that would pass kLength
    // throws std::out_of_range after the earlier bytes have already been written.
    PayloadWriter w(out, T::kLength);
    w.zeros(kRspHeaderBytes);
    return w;
}

// Reports what was written instead of kLength, and nothing compares the two: too many bytes throw
// in the writer, too few simply give a shorter length. The cast loses nothing, as the largest
// kLength is 170.
std::uint16_t end(const PayloadWriter& w) { return static_cast<std::uint16_t>(w.position()); }

// Gives exactly 0 or 1, so bits 1 to 7 of a flag byte go out as zero.
std::uint8_t bit0(bool flag) { return flag ? 1 : 0; }

// The handlers leave the header zero.
std::string emptyHeader() { return rspHeaderToString(SRCITypes::ACR::ACREntries::Rsp{}); }

}  // namespace

// The header text comes from a default-constructed Rsp, so it does not show the values the
// scheduler later puts into the sent response.
std::string RSP::ReadToolData::toString() const {
    return fmt::format("{{\n  header: {},\n  toolData: {},\n  reserved: {},\n  toolNo: {},\n  dataChanged: {}\n}}",
                       {emptyHeader(), toolData.toString(), reserved, toolNo, dataChanged});
}

std::string RSP::ReadLoadData::toString() const {
    return fmt::format("{{\n  header: {},\n  loadData: {},\n  loadNo: {},\n  dataChanged: {}\n}}",
                       {emptyHeader(), loadData.toString(), loadNo, dataChanged});
}

std::string RSP::ReadFrameData::toString() const {
    return fmt::format("{{\n  header: {},\n  frameData: {},\n  frameNo: {},\n  dataChanged: {}\n}}",
                       {emptyHeader(), frameData.toString(), frameNo, dataChanged});
}

template <>
std::uint16_t serializeResponse<SRCITypes::ACR::ACREntries::Rsp>(const SRCITypes::ACR::ACREntries::Rsp& r,
                                                                 std::uint8_t* out) {
    // begin is not used because the header is the whole content here; the bound makes anything
    // longer than kRspHeaderBytes throw.
    PayloadWriter w(out, kRspHeaderBytes);
    write(w, r);
    return end(w);
}

template <>
std::uint16_t serializeResponse<RSP::GroupStop>(const RSP::GroupStop& r, std::uint8_t* out) {
    auto w = begin<RSP::GroupStop>(out);
    return end(w.u8(r.value));
}

template <>
std::uint16_t serializeResponse<RSP::GroupJog>(const RSP::GroupJog& r, std::uint8_t* out) {
    auto w = begin<RSP::GroupJog>(out);
    return end(w.u8(r.value));
}

template <>
std::uint16_t serializeResponse<RSP::WriteSWLimits>(const RSP::WriteSWLimits& r, std::uint8_t* out) {
    auto w = begin<RSP::WriteSWLimits>(out);
    return end(w.u8(bit0(r.limitsResponse)));
}

template <>
std::uint16_t serializeResponse<RSP::MoveProgress>(const RSP::MoveProgress& r, std::uint8_t* out) {
    auto w = begin<RSP::MoveProgress>(out);
    // Zeros fill bytes 4 to 7, which puts progress at byte 8 and remaining at byte 10: 4 + 2 + 2 +
    // 2 + 4 = 14. A progress of 4250 (42.5 percent) goes out as 0x10 0x9A.
    return end(w.zeros(2).u16(0).u16(r.progress).f32(r.remaining));
}

template <>
std::uint16_t serializeResponse<RSP::ReturnToPrimary>(const RSP::ReturnToPrimary& r, std::uint8_t* out) {
    auto w = begin<RSP::ReturnToPrimary>(out);
    return end(w.u16(r.progress).f32(r.remaining).u8(r.toolNo).u8(r.frameNo));
}

template <>
std::uint16_t serializeResponse<RSP::ReadActualPosition>(const RSP::ReadActualPosition& r, std::uint8_t* out) {
    auto w = begin<RSP::ReadActualPosition>(out);
    w.zeros(4);
    write(w, r.coordinateSystem);
    write(w, r.position);
    write(w, r.joint);
    // These two zero bytes separate the short blocks from the extended ones; without them both
    // extended blocks would start two bytes too early.
    w.zeros(2);
    write(w, r.positionExtended);
    write(w, r.jointExtended);
    return end(w);
}

template <>
std::uint16_t serializeResponse<RSP::ReadToolData>(const RSP::ReadToolData& r, std::uint8_t* out) {
    auto w = begin<RSP::ReadToolData>(out);
    write(w, r.toolData);
    return end(w.u8(r.reserved).u8(r.toolNo).u8(bit0(r.dataChanged)));
}

template <>
std::uint16_t serializeResponse<RSP::ReadFrameData>(const RSP::ReadFrameData& r, std::uint8_t* out) {
    auto w = begin<RSP::ReadFrameData>(out);
    write(w, r.frameData);
    return end(w.u8(r.frameNo).u8(bit0(r.dataChanged)));
}

template <>
std::uint16_t serializeResponse<RSP::ReadLoadData>(const RSP::ReadLoadData& r, std::uint8_t* out) {
    auto w = begin<RSP::ReadLoadData>(out);
    write(w, r.loadData);
    return end(w.u8(r.loadNo).u8(bit0(r.dataChanged)));
}

template <>
std::uint16_t serializeResponse<RSP::ReadDefaultDynamics>(const RSP::ReadDefaultDynamics& r, std::uint8_t* out) {
    auto w = begin<RSP::ReadDefaultDynamics>(out);
    write(w, r.timestamp);
    return end(w.u16(r.velocityRate).u16(r.accelerationRate).u16(r.decelerationRate).u16(r.jerkRate).u8(
        bit0(r.dataChanged)));
}

template <>
std::uint16_t serializeResponse<RSP::ReadReferenceDynamics>(const RSP::ReadReferenceDynamics& r, std::uint8_t* out) {
    auto w = begin<RSP::ReadReferenceDynamics>(out);
    write(w, r.timestamp);
    return end(w.f32(r.velocityReference)
                   .f32(r.accelerationReference)
                   .f32(r.decelerationReference)
                   .f32(r.jerkReference)
                   .u8(bit0(r.dataChanged)));
}

template <>
std::uint16_t serializeResponse<RSP::WriteDefaultDynamics>(const RSP::WriteDefaultDynamics& r, std::uint8_t* out) {
    auto w = begin<RSP::WriteDefaultDynamics>(out);
    return end(w.u16(r.velocityRate).u16(r.accelerationRate).u16(r.decelerationRate).u16(r.jerkRate));
}

template <>
std::uint16_t serializeResponse<RSP::WriteReferenceDynamics>(const RSP::WriteReferenceDynamics& r,
                                                             std::uint8_t* out) {
    auto w = begin<RSP::WriteReferenceDynamics>(out);
    return end(
        w.f32(r.velocityReference).f32(r.accelerationReference).f32(r.decelerationReference).f32(r.jerkReference));
}

template <>
std::uint16_t serializeResponse<RSP::ReadSWLimits>(const RSP::ReadSWLimits& r, std::uint8_t* out) {
    auto w = begin<RSP::ReadSWLimits>(out);
    write(w, r.timestamp);
    // With the timestamp in bytes 4 to 9, the four arrays start at bytes 10, 38, 66 and 86, and
    // the flag is byte 106. Both seven-value arrays come before the five-value ones.
    w.f32s(r.lowerLimits);
    w.f32s(r.upperLimits);
    w.f32s(r.lowerLimitsExt);
    w.f32s(r.upperLimitsExt);
    return end(w.u8(bit0(r.dataChanged)));
}

template <>
std::uint16_t serializeResponse<RSP::ReadMessages>(const RSP::ReadMessages& r, std::uint8_t* out) {
    auto w = begin<RSP::ReadMessages>(out);
    w.u8(r.msgID).u8(bit0(r.enable)).u8(r.errorCount).u8(r.warningCount);
    write(w, r.time);
    // The text starts at byte 20 and takes the remaining 150. The cut counts bytes, so a
    // multi-byte character at the limit can be split.
    w.u8(r.messageType).u8(r.severity).u32(r.code).text(r.text, RSP::ReadMessages::kTextBytes);
    return end(w);
}

template <>
std::uint16_t serializeResponse<RSP::ReadRobotData>(const RSP::ReadRobotData& r, std::uint8_t* out) {
    auto w = begin<RSP::ReadRobotData>(out);
    w.text(r.vendorName, 20).text(r.rcOrderId, 20).text(r.rcSerialNumber, 16).text(r.raSerialNumber, 16);
    // The three identification bytes end at byte 90; the single zero after them puts the joint
    // masks at bytes 92 to 95.
    w.text(r.rcFwVersion, 12).bytes(r.identificationBytes.data(), r.identificationBytes.size()).u8(0);
    w.u8(r.jointMask).u8(r.extJointMask).u8(r.jointTypeMask).u8(r.extJointTypeMask).zeros(20);
    return end(w.text(r.robotId, 16).u16(r.cycleTime));
}

}  // namespace srci
