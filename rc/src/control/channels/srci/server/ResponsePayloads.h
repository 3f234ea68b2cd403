/*
 * Defines one plain record per response shape, together with the serializeResponse specialization
 * that writes it. A handler fills the record, then serializes it into a buffer of at least kLength
 * bytes, and the scheduler completes the header afterwards. Each kLength counts the four header
 * bytes and is also the writer's upper bound, so adding or widening a field means changing the
 * record, its kLength and its serializer together. Padding and struct layout do not matter,
 * because fields are written one by one.
 */
#pragma once
// The response payloads of the SRCI command handlers, filled in host order
// and written by serializeResponse in wire order. Bytes 0-3, the response
// header's place, are written as zeros: the scheduler fills them when it
// sends the response. A field a handler leaves alone is 0.
#include <array>
#include <cstdint>
#include <string>

#include "control/channels/srci/server/DataPayloads.h"
#include "control/channels/srci/server/ResponseSerialization.h"

namespace srci::RSP {

// GroupStop, GroupJog and WriteSWLimits answer one byte after the header.
struct GroupStop {
    // Four header bytes plus the one value byte.
    static constexpr std::uint16_t kLength = 5;
    std::uint8_t value = 0;
};
struct GroupJog {
    static constexpr std::uint16_t kLength = 5;
    std::uint8_t value = 0;
};
struct WriteSWLimits {
    static constexpr std::uint16_t kLength = 5;
    bool limitsResponse = false;
};

// MoveDirectAbsolute and MoveLinearAbsolute.
struct MoveProgress {
    // Eight of the 14 bytes are not in the record: the header and four zero bytes that the
    // serializer puts before progress.
    static constexpr std::uint16_t kLength = 14;
    static constexpr std::uint16_t kProgressUnavailable = 0xFFFF;
    // The default means 0 percent, not unavailable. A handler without a value must set
    // kProgressUnavailable here and -1 in remaining, as MoveResult does by default; 5000 stands
    // for 50 percent.
    std::uint16_t progress = 0;  // hundredths of a percent
    float remaining = 0.0f;      // -1 unavailable
};
using MoveDirectAbsolute = MoveProgress;
using MoveLinearAbsolute = MoveProgress;

// Unlike MoveProgress, this has no zero bytes between header and progress, so progress sits at
// byte 4 and the tool and frame numbers at bytes 10 and 11. The two layouts are not
// interchangeable.
struct ReturnToPrimary {
    static constexpr std::uint16_t kLength = 12;
    std::uint16_t progress = 0;
    float remaining = 0.0f;
    std::uint8_t toolNo = 0;
    std::uint8_t frameNo = 0;
};

// The length includes six zero bytes that have no field here: four ahead of coordinateSystem and
// two between joint and positionExtended.
struct ReadActualPosition {
    static constexpr std::uint16_t kLength = 114;
    SRCITypes::CoordinateSystem coordinateSystem;
    SRCITypes::ShortCartesianPosition position;
    SRCITypes::ShortJointPosition joint;
    SRCITypes::ExtendedCartesianPosition positionExtended;
    SRCITypes::ExtendedJointPosition jointExtended;
};

// The header and the three single bytes take 7 of the 40 bytes, which leaves 33 for toolData.
struct ReadToolData {
    static constexpr std::uint16_t kLength = 40;
    ToolData toolData;
    std::uint8_t reserved = 0;
    std::uint8_t toolNo = 0;
    bool dataChanged = false;  // changed on the robot side since the PLC wrote it
    std::string toString() const;
};

// No reserved byte precedes the number here, unlike in ReadToolData: 38 bytes less the header and
// two single bytes leave 32 for frameData.
struct ReadFrameData {
    static constexpr std::uint16_t kLength = 38;
    FrameData frameData;
    std::uint8_t frameNo = 0;
    bool dataChanged = false;
    std::string toString() const;
};

// After the header and the two trailing bytes, 46 of the 52 bytes are left for loadData.
struct ReadLoadData {
    static constexpr std::uint16_t kLength = 52;
    LoadData loadData;
    std::uint8_t loadNo = 0;
    bool dataChanged = false;
    std::string toString() const;
};

// Rates travel as 16-bit integers, whereas ReadReferenceDynamics carries floats. The length is 4
// header + 6 timestamp + 4 x 2 rates + 1 flag = 19.
struct ReadDefaultDynamics {
    static constexpr std::uint16_t kLength = 19;
    Timestamp timestamp;
    std::uint16_t velocityRate = 0;
    std::uint16_t accelerationRate = 0;
    std::uint16_t decelerationRate = 0;
    std::uint16_t jerkRate = 0;
    bool dataChanged = false;
};

// Four floats in place of four 16-bit rates add 8 bytes to the ReadDefaultDynamics layout: 19 + 8
// = 27.
struct ReadReferenceDynamics {
    static constexpr std::uint16_t kLength = 27;
    Timestamp timestamp;
    float velocityReference = 0.0f;
    float accelerationReference = 0.0f;
    float decelerationReference = 0.0f;
    float jerkReference = 0.0f;
    bool dataChanged = false;
};

// Carries only the four rates, with no timestamp or change flag, so velocityRate starts right
// after the header: 4 + 4 x 2 = 12.
struct WriteDefaultDynamics {
    static constexpr std::uint16_t kLength = 12;
    std::uint16_t velocityRate = 0;
    std::uint16_t accelerationRate = 0;
    std::uint16_t decelerationRate = 0;
    std::uint16_t jerkRate = 0;
};

struct WriteReferenceDynamics {
    static constexpr std::uint16_t kLength = 20;
    float velocityReference = 0.0f;
    float accelerationReference = 0.0f;
    float decelerationReference = 0.0f;
    float jerkReference = 0.0f;
};

// The array sizes are part of the wire format, since the serializer writes every element: 24
// floats make 96 bytes, and 4 + 6 + 96 + 1 = 107. Entries a handler does not set go out as 0.0.
struct ReadSWLimits {
    static constexpr std::uint16_t kLength = 107;
    Timestamp timestamp;
    std::array<float, 7> lowerLimits{};
    std::array<float, 7> upperLimits{};
    std::array<float, 5> lowerLimitsExt{};
    std::array<float, 5> upperLimitsExt{};
    bool dataChanged = false;
};

struct ReadMessages {
    static constexpr std::uint16_t kLength = 170;
    // Width of the text field on the wire; changing it changes kLength by the same amount, as the
    // other fields take 20 bytes.
    static constexpr std::size_t kTextBytes = 150;
    std::uint8_t msgID = 0;  // number of the reported message, 0 none
    bool enable = false;
    std::uint8_t errorCount = 0;  // Error and Fatal messages
    std::uint8_t warningCount = 0;
    Timestamp time;
    std::uint8_t messageType = 0;
    std::uint8_t severity = 0;
    std::uint32_t code = 0;
    std::string text;  // the first 150 bytes go out, zero-filled
};

// The strings may have any length here; each is cut or zero-filled to the width noted beside it,
// and one that fills its field has no terminating zero. Widths, masks and cycleTime come to 109
// bytes with the identification bytes; the header and 21 zero bytes make up the 134.
struct ReadRobotData {
    static constexpr std::uint16_t kLength = 134;
    std::string vendorName;      // 20 bytes
    std::string rcOrderId;       // 20
    std::string rcSerialNumber;  // 16
    std::string raSerialNumber;  // 16
    std::string rcFwVersion;     // 12
    std::array<std::uint8_t, 3> identificationBytes{};
    std::uint8_t jointMask = 0;
    std::uint8_t extJointMask = 0;
    std::uint8_t jointTypeMask = 0;
    std::uint8_t extJointTypeMask = 0;
    std::string robotId;  // 16
    std::uint16_t cycleTime = 0;
};

}  // namespace srci::RSP

namespace srci {

// The response header alone (4 bytes).
template <>
std::uint16_t serializeResponse<SRCITypes::ACR::ACREntries::Rsp>(const SRCITypes::ACR::ACREntries::Rsp& r,
                                                                 std::uint8_t* out);
// These declarations must be visible before a caller first uses serializeResponse with the type,
// because C++ requires an explicit specialization to be declared before a use that would
// instantiate the general template. A new record needs its own declaration here.
template <>
std::uint16_t serializeResponse<RSP::GroupStop>(const RSP::GroupStop& r, std::uint8_t* out);
template <>
std::uint16_t serializeResponse<RSP::GroupJog>(const RSP::GroupJog& r, std::uint8_t* out);
template <>
std::uint16_t serializeResponse<RSP::WriteSWLimits>(const RSP::WriteSWLimits& r, std::uint8_t* out);
template <>
std::uint16_t serializeResponse<RSP::MoveProgress>(const RSP::MoveProgress& r, std::uint8_t* out);
template <>
std::uint16_t serializeResponse<RSP::ReturnToPrimary>(const RSP::ReturnToPrimary& r, std::uint8_t* out);
template <>
std::uint16_t serializeResponse<RSP::ReadActualPosition>(const RSP::ReadActualPosition& r, std::uint8_t* out);
template <>
std::uint16_t serializeResponse<RSP::ReadToolData>(const RSP::ReadToolData& r, std::uint8_t* out);
template <>
std::uint16_t serializeResponse<RSP::ReadFrameData>(const RSP::ReadFrameData& r, std::uint8_t* out);
template <>
std::uint16_t serializeResponse<RSP::ReadLoadData>(const RSP::ReadLoadData& r, std::uint8_t* out);
template <>
std::uint16_t serializeResponse<RSP::ReadDefaultDynamics>(const RSP::ReadDefaultDynamics& r, std::uint8_t* out);
template <>
std::uint16_t serializeResponse<RSP::ReadReferenceDynamics>(const RSP::ReadReferenceDynamics& r, std::uint8_t* out);
template <>
std::uint16_t serializeResponse<RSP::WriteDefaultDynamics>(const RSP::WriteDefaultDynamics& r, std::uint8_t* out);
template <>
std::uint16_t serializeResponse<RSP::WriteReferenceDynamics>(const RSP::WriteReferenceDynamics& r,
                                                             std::uint8_t* out);
template <>
std::uint16_t serializeResponse<RSP::ReadSWLimits>(const RSP::ReadSWLimits& r, std::uint8_t* out);
template <>
std::uint16_t serializeResponse<RSP::ReadMessages>(const RSP::ReadMessages& r, std::uint8_t* out);
template <>
std::uint16_t serializeResponse<RSP::ReadRobotData>(const RSP::ReadRobotData& r, std::uint8_t* out);

}  // namespace srci
