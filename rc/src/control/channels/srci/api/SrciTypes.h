#pragma once
// The records that cross between the SRCI telegram layer and the robot side.
// Plain values; lengths mm, angles degrees on both sides (the layer never
// scales), times on the system clock at nanosecond resolution.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace srci {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

namespace api {

// Compared as a signed 8-bit number: Delete (255) reads as -1 and is below
// every level a PLC can choose.
enum class Severity : std::uint8_t {
    Trace = 3,
    Debug = 4,
    Info = 5,
    Warn = 20,
    Error = 28,
    Fatal = 29,
    Delete = 255,
};

// Firmware is the layer of the robot side's own messages; it has no text.
enum class Layer : std::uint8_t {
    Application = 1,
    CmdManagement = 2,
    Transport = 3,
    Network = 4,
    Firmware = 5,
};

// Empty marks a free entry of the message memory; Internal messages never
// enter it.
enum class MessageType : std::uint8_t {
    Empty = 0,
    RI = 1,
    RC = 2,
    RA = 3,
    CMD = 4,
    Internal = 5,
};

struct LogMessage {
    Severity severity = Severity::Trace;
    MessageType messageType = MessageType::Empty;
    std::uint32_t code = 0;
    std::uint16_t cmdType = 0;  // SRCI command code, 0 none
    std::uint16_t cmdId = 0;    // command register index, 0 none
    std::string text;
};

// joints: arm axes 1 to 6, then external axis 1; extJoints: external axes 2
// to 6.
struct JointPosition {
    std::array<double, 7> joints{};
    std::array<double, 5> extJoints{};
};

// Configuration numbers: shoulder and elbow 2 clear, 3 set; the wrist runs
// the other way (2 set, 3 clear).
struct ArmPose {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double rx = 0.0;
    double ry = 0.0;
    double rz = 0.0;
    std::int32_t shoulder = 0;
    std::int32_t elbow = 0;
    std::int32_t wrist = 0;
};

// turnNumber is carried bit for bit.
struct CartesianPosition : ArmPose {
    std::int32_t turnNumber = 0;
    double e1 = 0.0;
    std::array<double, 5> ext{};
};

}  // namespace api
}  // namespace srci
