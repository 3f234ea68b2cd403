/*
 * Decodes the raw bytes of robot commands into typed command structs and renders one of them as
 * text for the log. Each deserializeCommand specialization wraps the bytes in a PayloadReader
 * bounded by the command's kLength and pulls the fields out one after another. The reader's
 * position is the only link between the fields, so the order of the reads is the wire layout.
 */
#include "control/srci/server/CommandPayloads.h"

#include "control/srci/SrciFormat.h"
#include "control/srci/server/ExchangeConfigPayload.h"

namespace srci {

namespace {

// N is taken from the array, so the array's declared size decides how far the reader advances.
// Resizing a limits array shifts each field read after it.
template <std::size_t N>
void readFloats(PayloadReader& r, std::array<float, N>& values) {
    for (float& v : values) v = r.f32();
}

}  // namespace

// Doubled braces come out as single literal braces. The elements are listed by index, so a longer
// array would need its new entries added here by hand.
std::string CMD::WriteSWLimits::toString() const {
    const std::string lower = fmt::format("{{ {}, {}, {}, {}, {}, {} }}", {lowerLimits[0], lowerLimits[1],
                                                                           lowerLimits[2], lowerLimits[3],
                                                                           lowerLimits[4], lowerLimits[5]});
    const std::string upper = fmt::format("{{ {}, {}, {}, {}, {}, {} }}", {upperLimits[0], upperLimits[1],
                                                                           upperLimits[2], upperLimits[3],
                                                                           upperLimits[4], upperLimits[5]});
    const std::string lowerExt =
        fmt::format("{{ {}, {}, {}, {}, {} }}",
                    {lowerLimitsExt[0], lowerLimitsExt[1], lowerLimitsExt[2], lowerLimitsExt[3], lowerLimitsExt[4]});
    const std::string upperExt =
        fmt::format("{{ {}, {}, {}, {}, {} }}",
                    {upperLimitsExt[0], upperLimitsExt[1], upperLimitsExt[2], upperLimitsExt[3], upperLimitsExt[4]});
    return fmt::format(
        "{{\n  header: {},\n  timestamp: {},\n  lowerLimits: {},\n  upperLimits: {},\n  lowerLimitsExt: {},\n"
        "  upperLimitsExt: {},\n  resetToFactoryDefaults: {}\n}}",
        {cmdHeaderToString(header), timestamp.toString(), lower, upper, lowerExt, upperExt, resetToFactoryDefaults});
}

template <>
CMD::GroupJog deserializeCommand<CMD::GroupJog>(const std::uint8_t* bytes) {
    PayloadReader r(bytes, CMD::GroupJog::kLength);
    CMD::GroupJog c;
    c.header = payload::readCmdHeader(r);
    // Bit 0 alone decides: 0x03 reads as true, 0x02 as false.
    c.enable = (r.u8() & 0x01) != 0;
    c.reserved_5 = r.u8();
    c.coordSystem = payload::readCoordinateSystem(r);
    c.mode = r.u8();
    // Reserved bytes are read to keep the position right; without this read incrementalTranslation
    // would start one byte early.
    c.reserved_9 = r.u8();
    c.incrementalTranslation = r.f32();
    c.incrementalRotation = r.f32();
    c.speedOverride = r.u16();
    // The direction bits count up from byte 20: no byte-order swap.
    const std::uint32_t b20 = r.u8();
    // Three separate statements fix the read order, which the operands of one | expression would
    // not. Bytes 0x01, 0x02, 0x80 give 0x800201.
    const std::uint32_t b21 = r.u8();
    const std::uint32_t b22 = r.u8();
    c.directions = b20 | (b21 << 8) | (b22 << 16);
    return c;
}

template <>
CMD::ReadMessages deserializeCommand<CMD::ReadMessages>(const std::uint8_t* bytes) {
    PayloadReader r(bytes, CMD::ReadMessages::kLength);
    CMD::ReadMessages c;
    c.header = payload::readCmdHeader(r);
    c.msgID = r.u8();
    c.enable = (r.u8() & 0x01) != 0;
    c.messageLevel = r.u8();
    return c;
}

template <>
CMD::ReturnToPrimary deserializeCommand<CMD::ReturnToPrimary>(const std::uint8_t* bytes) {
    PayloadReader r(bytes, CMD::ReturnToPrimary::kLength);
    CMD::ReturnToPrimary c;
    c.header = payload::readCmdHeader(r);
    c.dynamicsParameters = payload::readDynamicsParameters(r);
    c.limit = r.f32();
    c.coordSystem = payload::readCoordinateSystem(r);
    c.time = r.u16();
    // One byte carries four flags, so it is read once and then tested bit by bit. For example 0x0B
    // sets returnMode, trajectoryMode and allowDifferences and leaves enable false; the upper four
    // bits are ignored.
    const std::uint8_t modes = r.u8();
    c.returnMode = (modes & 0x01) != 0;
    c.trajectoryMode = (modes & 0x02) != 0;
    c.enable = (modes & 0x04) != 0;
    c.allowDifferences = (modes & 0x08) != 0;
    return c;
}

template <>
CMD::WriteSWLimits deserializeCommand<CMD::WriteSWLimits>(const std::uint8_t* bytes) {
    PayloadReader r(bytes, CMD::WriteSWLimits::kLength);
    CMD::WriteSWLimits c;
    c.header = payload::readCmdHeader(r);
    c.timestamp = payload::readTimestamp(r);
    // Both six-axis arrays come before both extended ones; pairing lower with its own extension
    // here would mix up the limits.
    readFloats(r, c.lowerLimits);
    readFloats(r, c.upperLimits);
    readFloats(r, c.lowerLimitsExt);
    readFloats(r, c.upperLimitsExt);
    c.resetToFactoryDefaults = (r.u8() & 0x01) != 0;
    return c;
}

}  // namespace srci
