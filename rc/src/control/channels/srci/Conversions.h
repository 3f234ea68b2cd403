#pragma once
// Conversions between the SRCI telegram's forms and the robot side's: PLC
// timestamps against system-clock time points, 32-bit SRCI position records
// against the robot side's 64-bit ones. They change precision and layout
// only, never units. Pure functions, no state, callable from any thread.
#include <array>
#include <cstdint>
#include <string>

#include "control/channels/srci/api/SrciTypes.h"

namespace srci {

// The PLC's time: days since 1990-01-01 and milliseconds since that day's
// midnight, on the system clock's own scale (no time zone). Big-endian on
// the wire: days in bytes 0-1, milliseconds in bytes 2-5. The day count is
// unsigned, as the PLC's date is: it runs to 2169-06-06 (day 65535) rather
// than turning negative after 2079-09-18.
struct Timestamp {
    std::uint16_t days = 0;
    std::uint32_t milliseconds = 0;

    // "In date format: <UTC date and time>, in milliseconds format: <ms
    // since 1970>ms".
    std::string toString() const;
};

// 1990-01-01T00:00:00 after the system clock's epoch, in ns.
constexpr std::int64_t kPlcEpochNs = 631152000LL * 1000000000LL;
constexpr std::int64_t kDayNs = 86400LL * 1000000000LL;
constexpr std::int64_t kDayMs = 86400000LL;

// Six bytes in telegram order.
Timestamp bytesToTimestamp(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                           std::uint8_t b4, std::uint8_t b5);
// Every time at or before the PLC epoch gives the zero Timestamp; the
// sub-millisecond part is cut off; the day count keeps its low 16 bits.
Timestamp to_plc_time(TimePoint t);
// The day count reads signed: 0xFFFF is 1989-12-31.
TimePoint from_plc_time(Timestamp ts);

namespace SRCITypes {

struct ShortJointPosition {
    std::array<float, 6> joints{};
    float e1 = 0.0f;
};

// External axes e2..e6; the joint and the Cartesian forms share the layout.
struct ExtendedJointPosition {
    std::array<float, 5> axes{};
};
struct ExtendedCartesianPosition {
    std::array<float, 5> axes{};
};

struct ShortCartesianPosition {
    // config bits
    static constexpr std::uint8_t kShoulder = 0x01;
    static constexpr std::uint8_t kElbow = 0x02;
    static constexpr std::uint8_t kWrist = 0x04;

    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float rx = 0.0f;
    float ry = 0.0f;
    float rz = 0.0f;
    std::uint8_t config = 0;  // bits 3-7 spare
    std::uint8_t reserved = 0;
    std::uint32_t turnNumber = 0;
    float e1 = 0.0f;
};

}  // namespace SRCITypes

api::JointPosition to_firmware_joint_position(const SRCITypes::ShortJointPosition& shortPos,
                                              SRCITypes::ExtendedJointPosition ext);
SRCITypes::ShortJointPosition to_srci_joint_position(const api::JointPosition& pos);
SRCITypes::ExtendedJointPosition to_srci_ext_joint_position(const api::JointPosition& pos);

api::CartesianPosition to_firmware_cartesian_position(const SRCITypes::ShortCartesianPosition& shortPos,
                                                      SRCITypes::ExtendedCartesianPosition ext);
// With checkConfig, a configuration number the SRCI bits cannot express
// throws std::invalid_argument ("Invalid shoulder config in firmware
// position <n>", then elbow, then wrist: the first failing one); without
// it such a number leaves its bit clear.
SRCITypes::ShortCartesianPosition to_srci_cartesian_position(const api::CartesianPosition& pos, bool checkConfig);
SRCITypes::ExtendedCartesianPosition to_srci_ext_cartesian_position(const api::CartesianPosition& pos);

}  // namespace srci
