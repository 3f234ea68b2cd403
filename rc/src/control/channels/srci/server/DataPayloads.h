#pragma once
// The records that recur inside SRCI command and response payloads, in
// their wire form: every multi-byte field big-endian, reals as IEEE-754
// single floats, no padding. Units as the robot side's records of the same
// name (mm, degrees, kg); the floats carry no scaling. Each record has a
// write into a PayloadWriter, a read from a PayloadReader and, where the
// server logs it, its debug text.
#include <array>
#include <cstdint>
#include <string>

#include "control/channels/srci/CommandRegister.h"
#include "control/channels/srci/Conversions.h"
#include "control/channels/srci/server/PayloadReader.h"
#include "control/channels/srci/server/PayloadWriter.h"

namespace srci {

namespace SRCITypes {

struct CoordinateSystem {
    static constexpr std::size_t kBytes = 2;
    std::uint8_t toolNo = 0;
    std::uint8_t frameNo = 0;
    // "{{ toolNo: <n>, frameNo: <n> }}"
    std::string toString() const;
};

// Meaning of the values with the move commands.
struct DynamicsParameters {
    static constexpr std::size_t kBytes = 8;
    std::uint16_t vel = 0;
    std::uint16_t accel = 0;
    std::uint16_t decel = 0;
    std::uint16_t jerk = 0;
};

}  // namespace SRCITypes

struct ToolData {
    static constexpr std::size_t kBytes = 33;
    Timestamp timestamp;
    float x = 0.0f;  // tool centre point relative to the flange
    float y = 0.0f;
    float z = 0.0f;
    float rx = 0.0f;
    float ry = 0.0f;
    float rz = 0.0f;
    std::uint8_t id = 0;
    std::uint8_t loadNo = 0;
    bool externalTcp = false;
    std::string toString() const;
};

struct FrameData {
    static constexpr std::size_t kBytes = 32;
    Timestamp timestamp;
    std::uint8_t referenceFrame = 0;  // 0 the robot base
    std::uint8_t reserved = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float rx = 0.0f;
    float ry = 0.0f;
    float rz = 0.0f;
    std::string toString() const;
};

struct LoadData {
    static constexpr std::size_t kBytes = 46;
    Timestamp timestamp;
    float x = 0.0f;  // centre of gravity
    float y = 0.0f;
    float z = 0.0f;
    float rx = 0.0f;
    float ry = 0.0f;
    float rz = 0.0f;
    float mass = 0.0f;
    float ix = 0.0f;
    float iy = 0.0f;
    float iz = 0.0f;
    std::string toString() const;
};

namespace payload {

constexpr std::size_t kTimestampBytes = 6;
constexpr std::size_t kShortCartesianBytes = 34;
constexpr std::size_t kShortJointBytes = 28;
constexpr std::size_t kExtendedPositionBytes = 20;
constexpr std::size_t kCmdHeaderBytes = 4;
constexpr std::size_t kRspHeaderBytes = 4;
constexpr std::size_t kTriggerHeaderBytes = 6;

void write(PayloadWriter& w, const Timestamp& v);
void write(PayloadWriter& w, const SRCITypes::CoordinateSystem& v);
void write(PayloadWriter& w, const SRCITypes::DynamicsParameters& v);
void write(PayloadWriter& w, const SRCITypes::ShortCartesianPosition& v);
void write(PayloadWriter& w, const SRCITypes::ShortJointPosition& v);
void write(PayloadWriter& w, const SRCITypes::ExtendedJointPosition& v);
void write(PayloadWriter& w, const SRCITypes::ExtendedCartesianPosition& v);
void write(PayloadWriter& w, const ToolData& v);
void write(PayloadWriter& w, const FrameData& v);
void write(PayloadWriter& w, const LoadData& v);
void write(PayloadWriter& w, const SRCITypes::ACR::ACREntries::Rsp& v);

Timestamp readTimestamp(PayloadReader& r);
SRCITypes::ACR::ACREntries::Cmd readCmdHeader(PayloadReader& r);
SRCITypes::ACR::ACREntries::Trigger::CmdHeader readTriggerHeader(PayloadReader& r);
SRCITypes::CoordinateSystem readCoordinateSystem(PayloadReader& r);
SRCITypes::DynamicsParameters readDynamicsParameters(PayloadReader& r);
SRCITypes::ShortCartesianPosition readShortCartesianPosition(PayloadReader& r);
SRCITypes::ShortJointPosition readShortJointPosition(PayloadReader& r);
SRCITypes::ExtendedJointPosition readExtendedJointPosition(PayloadReader& r);
SRCITypes::ExtendedCartesianPosition readExtendedCartesianPosition(PayloadReader& r);
ToolData readToolData(PayloadReader& r);
FrameData readFrameData(PayloadReader& r);
LoadData readLoadData(PayloadReader& r);

}  // namespace payload

// "{{ type: {}, execMode: {}, prio: {}, parSeq: {} }}" filled in decimal.
std::string cmdHeaderToString(const SRCITypes::ACR::ACREntries::Cmd& header);
// "{{ state: {}, parSeq: {}, alarmMessageSeverity: {}, alarmMessageCode: {} }}"
std::string rspHeaderToString(const SRCITypes::ACR::ACREntries::Rsp& header);
// "{{ emitterID: {a, b, c, d}, listenerID: {}, reserved: {} }}"
std::string triggerHeaderToString(const SRCITypes::ACR::ACREntries::Trigger::CmdHeader& header);

}  // namespace srci
