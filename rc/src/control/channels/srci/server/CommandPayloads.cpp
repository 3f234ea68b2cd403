/*
 * Decodes the byte payloads of several commands into structs and renders three of them as text for
 * logs. Each deserializeCommand walks one PayloadReader from the first byte to the last, so the
 * order of its statements is the wire layout: a read that is moved, dropped or added shifts every
 * field behind it. The reader is given the command's kLength, which has to match the sum of the
 * reads. The toString methods build their nested parts first and then fill one template.
 */
#include "control/channels/srci/server/CommandPayloads.h"

#include "common/ArmJoints.h"
#include "control/channels/srci/SrciFormat.h"
#include "control/channels/srci/server/ExchangeConfigPayload.h"

namespace srci {

namespace {

// The values between the two brace texts, ", " between them.
std::string listText(const float* values, std::size_t n, const char* open, const char* close) {
    // The separator goes in front of each value but the first, so one value gives no comma and
    // zero values give just the two brace texts.
    std::string out = open;
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0) out += ", ";
        out += fmt::toString(values[i]);
    }
    return out + close;
}

template <std::size_t N>
std::string floatsToString(const std::array<float, N>& values) {
    return listText(values.data(), N, "{ ", " }");
}

// The limits' texts double their braces.
std::string limitsToString(const float* values, std::size_t n) { return listText(values, n, "{{ ", " }}"); }

std::string jointToString(const SRCITypes::ShortJointPosition& j) {
    return fmt::format("{{ joints: {}, e1: {} }}", {floatsToString(j.joints), j.e1});
}

std::string cartesianToString(const SRCITypes::ShortCartesianPosition& p) {
    return fmt::format("{{ x: {}, y: {}, z: {}, rx: {}, ry: {}, rz: {}, config: {}, reserved: {}, turnNumber: {}, "
                       "e1: {} }}",
                       {p.x, p.y, p.z, p.rx, p.ry, p.rz, p.config, p.reserved, p.turnNumber, p.e1});
}

std::string dynamicsToString(const SRCITypes::DynamicsParameters& d) {
    return fmt::format("{{ vel: {}, accel: {}, decel: {}, jerk: {} }}", {d.vel, d.accel, d.decel, d.jerk});
}

}  // namespace

std::string CMD::MoveAxesAbsolute::toString() const {
    return fmt::format(
        "{{\n  header: {},\n  triggerHeader: {},\n  dynamicsParameters: {},\n  toolNo: {},\n  blendingMode: {},\n"
        "  blendingParameter: {},\n  joint: {},\n  manipulation: {},\n  reserved: {},\n  time: {},\n"
        "  jointExtended: {}\n}}",
        {cmdHeaderToString(header), triggerHeaderToString(triggerHeader), dynamicsToString(dynamicsParameters), toolNo,
         blendingMode, floatsToString(blendingParameter), jointToString(joint), manipulation, reserved, time,
         floatsToString(jointExtended.axes)});
}

std::string CMD::MoveCartesianAbsolute::toString(bool linear) const {
    // The label and value of byte 21 are rendered first, because the name depends on the kind of
    // move; the template below has a bare placeholder for the finished text.
    const std::string byte21 = fmt::format(linear ? "oriMode: {}" : "reserved_21: {}", {oriMode});
    return fmt::format(
        "{{\n  header: {},\n  triggerHeader: {},\n  dynamicsParameters: {},\n  coordSystem: {},\n"
        "  blendingMode: {},\n  {},\n  blendingParameter: {},\n  position: {},\n  manipulation: {},\n"
        "  turnMode: {},\n  configMode: {},\n  reserved_68: {},\n  reserved_69: {},\n  time: {},\n"
        "  positionExtended: {}\n}}",
        {cmdHeaderToString(header), triggerHeaderToString(triggerHeader), dynamicsToString(dynamicsParameters),
         coordSystem.toString(), blendingMode, byte21, floatsToString(blendingParameter), cartesianToString(position),
         manipulation, turnMode, configMode, reserved_68, reserved_69, time, floatsToString(positionExtended.axes)});
}

std::string CMD::WriteSWLimits::toString() const {
    // The arm joints' limits only: external axis 1 is not shown.
    const std::string lower = limitsToString(lowerLimits.data(), v::common::kArmJoints);
    // The count passed is the arm's joints and not the array size, which is what leaves the last
    // element out.
    const std::string upper = limitsToString(upperLimits.data(), v::common::kArmJoints);
    const std::string lowerExt = limitsToString(lowerLimitsExt.data(), lowerLimitsExt.size());
    const std::string upperExt = limitsToString(upperLimitsExt.data(), upperLimitsExt.size());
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
    c.enable = r.flag();
    // Reserved bytes are read like the others, since the reader has to step over them to reach
    // coordSystem.
    c.reserved_5 = r.u8();
    c.coordSystem = payload::readCoordinateSystem(r);
    c.mode = r.u8();
    c.reserved_9 = r.u8();
    c.incrementalTranslation = r.f32();
    c.incrementalRotation = r.f32();
    c.speedOverride = r.u16();
    // The direction bits count up from byte 20: no byte-order swap.
    const std::uint32_t b20 = r.u8();
    const std::uint32_t b21 = r.u8();
    const std::uint32_t b22 = r.u8();
    // Byte 20 supplies bits 0 to 7, byte 21 bits 8 to 15 and byte 22 bits 16 to 23. The bytes 01
    // 00 80 give 0x800001, so direction() is true for x_j1_pos (bit 0) and e6_neg (bit 23).
    c.directions = b20 | (b21 << 8) | (b22 << 16);
    return c;
}

template <>
CMD::MoveAxesAbsolute deserializeCommand<CMD::MoveAxesAbsolute>(const std::uint8_t* bytes) {
    PayloadReader r(bytes, CMD::MoveAxesAbsolute::kLength);
    CMD::MoveAxesAbsolute c;
    c.header = payload::readCmdHeader(r);
    c.triggerHeader = payload::readTriggerHeader(r);
    c.dynamicsParameters = payload::readDynamicsParameters(r);
    c.toolNo = r.u8();
    // Lands on byte 19, behind 4 bytes of command header, 6 of trigger header, 8 of dynamics and
    // toolNo. The scheduler tests that same byte in the raw payload to see whether the move
    // blends, so the two places must change together.
    c.blendingMode = r.u8();
    r.f32s(c.blendingParameter);
    c.joint = payload::readShortJointPosition(r);
    c.manipulation = r.flag();
    c.reserved = r.u8();
    c.time = r.u16();
    c.jointExtended = payload::readExtendedJointPosition(r);
    return c;
}

template <>
CMD::MoveCartesianAbsolute deserializeCommand<CMD::MoveCartesianAbsolute>(const std::uint8_t* bytes) {
    PayloadReader r(bytes, CMD::MoveCartesianAbsolute::kLength);
    CMD::MoveCartesianAbsolute c;
    c.header = payload::readCmdHeader(r);
    c.triggerHeader = payload::readTriggerHeader(r);
    c.dynamicsParameters = payload::readDynamicsParameters(r);
    c.coordSystem = payload::readCoordinateSystem(r);
    // Two bytes of coordinate system stand where the axes move has toolNo, so the blending mode is
    // on byte 20 here; the scheduler uses that offset for both Cartesian moves.
    c.blendingMode = r.u8();
    // Stored under one name for both kinds of move; the decoder does not know which one it reads,
    // so the caller must.
    c.oriMode = r.u8();
    r.f32s(c.blendingParameter);
    c.position = payload::readShortCartesianPosition(r);
    c.manipulation = r.flag();
    c.turnMode = r.u8();
    // Nibbles, not a number: no byte-order swap.
    c.configMode[0] = r.u8();
    c.configMode[1] = r.u8();
    c.reserved_68 = r.u8();
    c.reserved_69 = r.u8();
    c.time = r.u16();
    c.positionExtended = payload::readExtendedCartesianPosition(r);
    return c;
}

template <>
CMD::ReadMessages deserializeCommand<CMD::ReadMessages>(const std::uint8_t* bytes) {
    PayloadReader r(bytes, CMD::ReadMessages::kLength);
    CMD::ReadMessages c;
    c.header = payload::readCmdHeader(r);
    c.msgID = r.u8();
    c.enable = r.flag();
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
    // Four flags share the last byte, bit 0 first. A value of 0x05 sets returnMode and enable and
    // leaves the other two false; bits 4 to 7 are ignored.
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
    // The limits come as whole blocks, lower before upper, first seven values each and then five
    // each for the further axes. That is 96 bytes between the timestamp and the reset flag.
    r.f32s(c.lowerLimits);
    r.f32s(c.upperLimits);
    r.f32s(c.lowerLimitsExt);
    r.f32s(c.upperLimitsExt);
    c.resetToFactoryDefaults = r.flag();
    return c;
}

}  // namespace srci
