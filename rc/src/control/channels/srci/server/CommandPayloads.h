#pragma once
// Command payloads that the handlers decode whole, in host order. The
// payload itself is never changed; a null payload throws
// std::runtime_error ("deserialze function parameter is nullptr\n").
#include <array>
#include <cstdint>
#include <string>

#include "control/channels/srci/CommandRegistration.h"
#include "control/channels/srci/server/DataPayloads.h"

namespace srci::CMD {

struct GroupJog {
    static constexpr std::uint16_t kLength = 23;
    // The jog direction bits from bit 0 of byte 20 upwards.
    enum Direction : std::uint8_t {
        x_j1_pos, y_j2_pos, z_j3_pos, rx_j4_pos, ry_j5_pos, rz_j6_pos, x_j1_neg, y_j2_neg,
        z_j3_neg, rx_j4_neg, ry_j5_neg, rz_j6_neg, e1_pos, e2_pos, e3_pos, e4_pos,
        e5_pos, e6_pos, e1_neg, e2_neg, e3_neg, e4_neg, e5_neg, e6_neg,
    };

    SRCITypes::ACR::ACREntries::Cmd header;
    bool enable = false;
    std::uint8_t reserved_5 = 0;
    SRCITypes::CoordinateSystem coordSystem;
    std::uint8_t mode = 0;
    std::uint8_t reserved_9 = 0;
    float incrementalTranslation = 0.0f;
    float incrementalRotation = 0.0f;
    std::uint16_t speedOverride = 0;
    std::uint32_t directions = 0;  // 24 bits

    bool direction(Direction d) const { return ((directions >> d) & 1u) != 0; }
};

struct MoveAxesAbsolute {
    static constexpr std::uint16_t kLength = 80;
    SRCITypes::ACR::ACREntries::Cmd header;
    SRCITypes::ACR::ACREntries::Trigger::CmdHeader triggerHeader;
    SRCITypes::DynamicsParameters dynamicsParameters;
    std::uint8_t toolNo = 0;
    std::uint8_t blendingMode = 0;
    std::array<float, 2> blendingParameter{};
    SRCITypes::ShortJointPosition joint;
    bool manipulation = false;
    std::uint8_t reserved = 0;
    std::uint16_t time = 0;
    SRCITypes::ExtendedJointPosition jointExtended;
    std::string toString() const;
};

// MoveDirectAbsolute and MoveLinearAbsolute share the layout; byte 21 is
// the orientation mode of the linear move and reserved in the direct one.
struct MoveCartesianAbsolute {
    static constexpr std::uint16_t kLength = 92;
    SRCITypes::ACR::ACREntries::Cmd header;
    SRCITypes::ACR::ACREntries::Trigger::CmdHeader triggerHeader;
    SRCITypes::DynamicsParameters dynamicsParameters;
    SRCITypes::CoordinateSystem coordSystem;
    std::uint8_t blendingMode = 0;
    std::uint8_t oriMode = 0;  // reserved_21 in the direct move
    std::array<float, 2> blendingParameter{};
    SRCITypes::ShortCartesianPosition position;
    bool manipulation = false;
    std::uint8_t turnMode = 0;
    // As on the wire: byte 0 shoulder (low nibble) and elbow (high), byte
    // 1 wrist (low).
    std::array<std::uint8_t, 2> configMode{};
    std::uint8_t reserved_68 = 0;
    std::uint8_t reserved_69 = 0;
    std::uint16_t time = 0;
    SRCITypes::ExtendedCartesianPosition positionExtended;
    // linear names byte 21 "oriMode", else "reserved_21".
    std::string toString(bool linear) const;
};

struct ReadMessages {
    static constexpr std::uint16_t kLength = 7;
    SRCITypes::ACR::ACREntries::Cmd header;
    std::uint8_t msgID = 0;  // message to acknowledge, 0 none
    bool enable = false;     // keep reading
    std::uint8_t messageLevel = 0;
};

struct ReturnToPrimary {
    static constexpr std::uint16_t kLength = 21;
    SRCITypes::ACR::ACREntries::Cmd header;
    SRCITypes::DynamicsParameters dynamicsParameters;
    float limit = 0.0f;
    SRCITypes::CoordinateSystem coordSystem;
    std::uint16_t time = 0;
    bool returnMode = false;
    bool trajectoryMode = false;
    bool enable = false;
    bool allowDifferences = false;
};

struct WriteSWLimits {
    static constexpr std::uint16_t kLength = 107;
    SRCITypes::ACR::ACREntries::Cmd header;
    Timestamp timestamp;
    std::array<float, 7> lowerLimits{};  // joints 1 to 6 and external axis 1, degrees
    std::array<float, 7> upperLimits{};
    std::array<float, 5> lowerLimitsExt{};  // external axes 2 to 6
    std::array<float, 5> upperLimitsExt{};
    bool resetToFactoryDefaults = false;
    std::string toString() const;
};

}  // namespace srci::CMD

namespace srci {

template <>
CMD::GroupJog deserializeCommand<CMD::GroupJog>(const std::uint8_t* bytes);
// msgID, enable and messageLevel are taken as they stand.
template <>
CMD::MoveAxesAbsolute deserializeCommand<CMD::MoveAxesAbsolute>(const std::uint8_t* bytes);
template <>
CMD::MoveCartesianAbsolute deserializeCommand<CMD::MoveCartesianAbsolute>(const std::uint8_t* bytes);
template <>
CMD::ReadMessages deserializeCommand<CMD::ReadMessages>(const std::uint8_t* bytes);
template <>
CMD::ReturnToPrimary deserializeCommand<CMD::ReturnToPrimary>(const std::uint8_t* bytes);
template <>
CMD::WriteSWLimits deserializeCommand<CMD::WriteSWLimits>(const std::uint8_t* bytes);

}  // namespace srci
