#pragma once
// The optional cyclic position blocks of the server's telegram: the robot's
// actual position every cycle, without a command. Each serializer copies
// its record into the output bytes with every float32 big-endian and
// returns the number of bytes written; the record is not changed.
// turnNumber is the one multi-byte field that travels in host order, as
// the decoder of the same record leaves it on the way in.
//
// Stateless, any thread; no allocation. A null output throws
// std::runtime_error("serialze function parameter is nullptr\n").
#include <array>
#include <cstdint>

#include "control/channels/srci/Conversions.h"

namespace srci {

namespace SRCITypes {

// The cyclic Cartesian position and the six bytes the command side fills
// from the PLC's selection and its own state.
struct ReadCartesianPositionCyclic {
    static constexpr std::uint16_t kBytes = 40;
    ShortCartesianPosition position;
    std::array<std::uint8_t, 6> selection{};
};

}  // namespace SRCITypes

// Block sizes in the telegram; the short joint block reserves two bytes
// more than its record writes.
namespace PositionBlockBytes {
constexpr std::uint16_t CARTESIAN_CYCLIC = 40;
constexpr std::uint16_t SHORT_JOINT = 28;
constexpr std::uint16_t SHORT_JOINT_AREA = 30;
constexpr std::uint16_t EXTENDED = 20;
}  // namespace PositionBlockBytes

std::uint16_t serializeResponse(const SRCITypes::ReadCartesianPositionCyclic& record, std::uint8_t* out);
std::uint16_t serializeResponse(const SRCITypes::ShortJointPosition& record, std::uint8_t* out);
std::uint16_t serializeResponse(const SRCITypes::ExtendedCartesianPosition& record, std::uint8_t* out);
std::uint16_t serializeResponse(const SRCITypes::ExtendedJointPosition& record, std::uint8_t* out);

}  // namespace srci
