/*
 * Writes position records into the telegram's byte layout. Each overload checks the output pointer
 * before its first write and then lets putFloat advance through the block. Capacity is not
 * checked, so the caller must provide room for the full block size.
 */
#include "control/channels/srci/PositionBlocks.h"

#include <cstring>
#include <stdexcept>

namespace srci {
namespace {

void requireOutput(const std::uint8_t* out) {
    if (out == nullptr) {
        throw std::runtime_error("serialze function parameter is nullptr\n");
    }
}

// Goes through the bit pattern so that byte order does not depend on the host: 1.0f becomes 3F 80
// 00 00. Returns the place for the next value.
std::uint8_t* putFloat(std::uint8_t* out, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    out[0] = static_cast<std::uint8_t>(bits >> 24);
    out[1] = static_cast<std::uint8_t>(bits >> 16);
    out[2] = static_cast<std::uint8_t>(bits >> 8);
    out[3] = static_cast<std::uint8_t>(bits);
    return out + 4;
}

// The size follows from the array: five axes give 20 bytes, matching PositionBlockBytes::EXTENDED.
template <std::size_t N>
std::uint16_t putFloats(const std::array<float, N>& values, std::uint8_t* out) {
    requireOutput(out);
    for (const float v : values) out = putFloat(out, v);
    return static_cast<std::uint16_t>(4 * N);
}

}  // namespace

// Six floats take bytes 0 to 23, config and reserved 24 and 25, turnNumber 26 to 29, e1 30 to 33
// and the selection 34 to 39, which makes the 40 returned.
std::uint16_t serializeResponse(const SRCITypes::ReadCartesianPositionCyclic& record, std::uint8_t* out) {
    requireOutput(out);
    const SRCITypes::ShortCartesianPosition& p = record.position;
    std::uint8_t* b = out;
    for (const float v : {p.x, p.y, p.z, p.rx, p.ry, p.rz}) b = putFloat(b, v);
    *b++ = p.config;
    *b++ = p.reserved;
    std::memcpy(b, &p.turnNumber, sizeof p.turnNumber);
    b = putFloat(b + sizeof p.turnNumber, p.e1);
    std::memcpy(b, record.selection.data(), record.selection.size());
    return SRCITypes::ReadCartesianPositionCyclic::kBytes;
}

std::uint16_t serializeResponse(const SRCITypes::ShortJointPosition& record, std::uint8_t* out) {
    requireOutput(out);
    std::uint8_t* b = out;
    for (const float v : record.joints) b = putFloat(b, v);
    putFloat(b, record.e1);
    // Seven floats make 28 bytes; the last two bytes of the 30-byte area are not written here.
    return PositionBlockBytes::SHORT_JOINT;
}

std::uint16_t serializeResponse(const SRCITypes::ExtendedCartesianPosition& record, std::uint8_t* out) {
    return putFloats(record.axes, out);
}

std::uint16_t serializeResponse(const SRCITypes::ExtendedJointPosition& record, std::uint8_t* out) {
    return putFloats(record.axes, out);
}

}  // namespace srci
