/*
 * Turns telegram values into robot-side values and back. Time passes through one nanosecond count
 * since 1970, shifted by the PLC epoch; toString builds on the same path. A robot-side position
 * corresponds to two telegram records, a short one and one for the external axes: the to_firmware
 * functions merge the pair, and on the way out two separate calls each take their half. Arm
 * configuration is the lossy part, since several robot-side numbers can share one clear bit.
 */
#include "control/channels/srci/Conversions.h"

#include <cstring>
#include <stdexcept>

#include "control/channels/srci/SrciFormat.h"

namespace srci {

// Bytes b2 to b5 are widened to 32 bits before shifting, because b2 << 24 in plain int could run
// into the sign bit. Days need no such cast: 0x01, 0x02 gives 258.
Timestamp bytesToTimestamp(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                           std::uint8_t b4, std::uint8_t b5) {
    Timestamp ts;
    ts.days = static_cast<std::uint16_t>((b0 << 8) | b1);
    ts.milliseconds = (static_cast<std::uint32_t>(b2) << 24) | (static_cast<std::uint32_t>(b3) << 16) |
                      (static_cast<std::uint32_t>(b4) << 8) | b5;
    return ts;
}

// Splits the time since 1990 into whole days and a remainder. One day and 1.5 ms after the PLC
// epoch gives days 1, milliseconds 1. The early return keeps the difference positive, so neither
// division meets a negative value.
Timestamp to_plc_time(TimePoint t) {
    Timestamp ts;
    const std::int64_t ns = t.time_since_epoch().count();
    if (ns <= kPlcEpochNs) {
        return ts;
    }
    const std::int64_t d = ns - kPlcEpochNs;
    const std::int64_t days = d / kDayNs;
    ts.days = static_cast<std::uint16_t>(days & 0xFFFF);
    ts.milliseconds = static_cast<std::uint32_t>((d - days * kDayNs) / 1000000);
    return ts;
}

// The day count is widened as unsigned, so day 65535 lands in 2169. The 64-bit product matters:
// 65535 days in milliseconds is far beyond 32 bits. Milliseconds of a day or more are not rejected
// and simply carry into the following days.
TimePoint from_plc_time(Timestamp ts) {
    const std::int64_t ms = static_cast<std::int64_t>(ts.days) * kDayMs + ts.milliseconds;
    return TimePoint(std::chrono::nanoseconds(ms * 1000000 + kPlcEpochNs));
}

api::JointPosition to_firmware_joint_position(const SRCITypes::ShortJointPosition& shortPos,
                                              SRCITypes::ExtendedJointPosition ext) {
    api::JointPosition pos;
    for (std::size_t i = 0; i < shortPos.joints.size(); ++i) {
        pos.joints[i] = shortPos.joints[i];
    }
    // The seventh joint slot holds e1, so the external axes e2 to e6 start at extJoints[0].
    pos.joints[6] = shortPos.e1;
    for (std::size_t i = 0; i < ext.axes.size(); ++i) {
        pos.extJoints[i] = ext.axes[i];
    }
    return pos;
}

SRCITypes::ShortJointPosition to_srci_joint_position(const api::JointPosition& pos) {
    SRCITypes::ShortJointPosition out;
    for (std::size_t i = 0; i < out.joints.size(); ++i) {
        out.joints[i] = static_cast<float>(pos.joints[i]);
    }
    out.e1 = static_cast<float>(pos.joints[6]);
    return out;
}

SRCITypes::ExtendedJointPosition to_srci_ext_joint_position(const api::JointPosition& pos) {
    SRCITypes::ExtendedJointPosition out;
    for (std::size_t i = 0; i < out.axes.size(); ++i) {
        out.axes[i] = static_cast<float>(pos.extJoints[i]);
    }
    return out;
}

api::CartesianPosition to_firmware_cartesian_position(const SRCITypes::ShortCartesianPosition& shortPos,
                                                      SRCITypes::ExtendedCartesianPosition ext) {
    using SC = SRCITypes::ShortCartesianPosition;
    api::CartesianPosition pos;
    pos.x = shortPos.x;
    pos.y = shortPos.y;
    pos.z = shortPos.z;
    pos.rx = shortPos.rx;
    pos.ry = shortPos.ry;
    pos.rz = shortPos.rz;
    // A clear bit still yields a definite number, so the result never says "unknown". The wrist
    // runs opposite to the other two: its set bit means 2, not 3. Config 0x05 gives shoulder 3,
    // elbow 2, wrist 2. These numbers must stay in step with the ConfigRule constants below, or a
    // position would not survive the round trip.
    pos.shoulder = (shortPos.config & SC::kShoulder) ? 3 : 2;
    pos.elbow = (shortPos.config & SC::kElbow) ? 3 : 2;
    pos.wrist = (shortPos.config & SC::kWrist) ? 2 : 3;
    // Copied as raw bytes, without a numeric conversion, so both fields need the same width.
    std::memcpy(&pos.turnNumber, &shortPos.turnNumber, sizeof(pos.turnNumber));
    pos.e1 = shortPos.e1;
    for (std::size_t i = 0; i < ext.axes.size(); ++i) {
        pos.ext[i] = ext.axes[i];
    }
    return pos;
}

namespace {

// One configuration item: the number that sets its bit, the numbers that
// leave it clear.
struct ConfigRule {
    const char* errorPattern;
    std::uint8_t bit;
    std::int32_t setNumber;
    // A rule with a single clear number repeats it to fill the array, as the shoulder does with
    // {2, 2}.
    std::int32_t clearNumbers[2];
};

constexpr ConfigRule kShoulderRule{"Invalid shoulder config in firmware position {}",
                                   SRCITypes::ShortCartesianPosition::kShoulder, 3, {2, 2}};
constexpr ConfigRule kElbowRule{"Invalid elbow config in firmware position {}",
                                SRCITypes::ShortCartesianPosition::kElbow, 3, {1, 2}};
constexpr ConfigRule kWristRule{"Invalid wrist config in firmware position {}",
                                SRCITypes::ShortCartesianPosition::kWrist, 2, {1, 3}};

// The set number is tested first, so it passes with or without checking. For the elbow, 3 gives
// 0x02, 1 and 2 give 0, and 5 throws if checkConfig is set and otherwise gives 0. Elbow 1
// therefore comes back as 2 from to_firmware_cartesian_position.
std::uint8_t configBit(const ConfigRule& rule, std::int32_t number, bool checkConfig) {
    if (number == rule.setNumber) {
        return rule.bit;
    }
    if (number != rule.clearNumbers[0] && number != rule.clearNumbers[1] && checkConfig) {
        throw std::invalid_argument(fmt::format(rule.errorPattern, {number}));
    }
    return 0;
}

}  // namespace

SRCITypes::ShortCartesianPosition to_srci_cartesian_position(const api::CartesianPosition& pos, bool checkConfig) {
    SRCITypes::ShortCartesianPosition out;
    out.x = static_cast<float>(pos.x);
    out.y = static_cast<float>(pos.y);
    out.z = static_cast<float>(pos.z);
    out.rx = static_cast<float>(pos.rx);
    out.ry = static_cast<float>(pos.ry);
    out.rz = static_cast<float>(pos.rz);
    out.e1 = static_cast<float>(pos.e1);
    // config starts at 0 and each rule adds at most its own bit, which leaves the spare bits zero.
    // A throw here loses nothing but the local record.
    out.config |= configBit(kShoulderRule, pos.shoulder, checkConfig);
    out.config |= configBit(kElbowRule, pos.elbow, checkConfig);
    out.config |= configBit(kWristRule, pos.wrist, checkConfig);
    std::memcpy(&out.turnNumber, &pos.turnNumber, sizeof(out.turnNumber));
    return out;
}

SRCITypes::ExtendedCartesianPosition to_srci_ext_cartesian_position(const api::CartesianPosition& pos) {
    SRCITypes::ExtendedCartesianPosition out;
    for (std::size_t i = 0; i < out.axes.size(); ++i) {
        out.axes[i] = static_cast<float>(pos.ext[i]);
    }
    return out;
}

std::string Timestamp::toString() const {
    const TimePoint t = from_plc_time(*this);
    // The cast makes the second figure print in milliseconds; it drops nothing, as from_plc_time
    // yields whole milliseconds.
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
    return fmt::format("In date format: {}, in milliseconds format: {}", {t, sinceEpoch});
}

}  // namespace srci
