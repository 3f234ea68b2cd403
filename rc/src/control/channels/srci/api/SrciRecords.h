#pragma once
// The data, motion and state records that cross between the SRCI server and
// the robot side. Plain values. Lengths mm, angles degrees, linear speeds
// mm/s, angular speeds deg/s, percentages 0 to 100 unless a field says
// otherwise; a record's timestamp is the moment of its last write.
#include <array>
#include <cstdint>
#include <string>

#include "control/channels/srci/api/SrciTypes.h"

namespace srci::api {

// A dynamics value of exactly this means "not given".
constexpr double kNotGiven = -1.0;
inline bool isGiven(double dynamicsValue) { return dynamicsValue != kNotGiven; }

struct PositionData {
    JointPosition joint;
    CartesianPosition cartesian;
};

// The robot side leaves the configuration numbers 0.
using ForwardKinematicsPose = ArmPose;

// Filled by the move handlers. The robot side reads the two percentages,
// the command id and the blending; the absolute values are the server's
// scaling of its reference dynamics.
struct MotionParameters {
    static constexpr std::uint8_t kBlendingWithRadius = 12;

    double velocityPercent = 100.0;
    double accelerationPercent = 100.0;
    double decelerationPercent = 100.0;
    double jerkPercent = 100.0;
    double velocity = 5000.0;
    double secondVelocity = 225.0;
    double acceleration = 5000.0;
    double deceleration = 1e9;
    double jerk = 1e9;
    std::uint16_t cmdId = 0;
    std::uint8_t blendingMode = 0;
    std::uint8_t waitAtBlendingZone = 0;
    std::array<float, 2> blendingParameter{};  // [0]: radius, mm, with blending mode 12
};

enum class MoveCommandState : std::int32_t {
    Empty = 0,
    Buffered = 2,  // accepted, not started
    Active = 3,
    Interrupted = 4,
    Done = 5,
    Aborted = 6,
    Error = 7,
};

// The robot side's own motion error codes.
enum class MotionErrorCode : std::uint16_t {
    None = 0,
    CollisionDetected = 0x6C01,
    MotionError = 0x6C02,
    TargetNotReachable = 0x6C03,
    SoftwareLimitsReached = 0x6C04,
};

struct MoveCommandStateResult {
    std::uint8_t valid = 0;  // 1: the entry holds a command
    MoveCommandState state = MoveCommandState::Empty;
    double progress = -1.0;   // percent; -1 not available
    double remaining = -1.0;  // -1 not available
    double auxValue = 0.0;    // kept by the server with the command
    std::uint16_t warningCode = 0;
    std::uint16_t errorCode = 0;  // a MotionErrorCode, with state Error
    std::string errorText;
};

struct MotionError {
    MotionErrorCode code = MotionErrorCode::None;
    std::string errorText;
};

// referenceFrame: 0 the robot base, n user frame n.
struct FrameData {
    TimePoint timestamp{};
    std::uint8_t referenceFrame = 0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double rx = 0.0;
    double ry = 0.0;
    double rz = 0.0;
};

// The tool centre point relative to the flange; loadNo the load that
// belongs to the tool.
struct ToolData {
    TimePoint timestamp{};
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double rx = 0.0;
    double ry = 0.0;
    double rz = 0.0;
    std::uint8_t id = 0;
    std::uint8_t loadNo = 0;
    bool externalTcp = false;
};

// Centre of gravity in mm, its orientation in degrees, mass in kg.
struct LoadData {
    TimePoint timestamp{};
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double rx = 0.0;
    double ry = 0.0;
    double rz = 0.0;
    double mass = 0.0;
    double ix = 0.0;
    double iy = 0.0;
    double iz = 0.0;
};

// Default dynamics in percent; reference dynamics absolute (mm/s, mm/s^2).
struct DynamicsData {
    TimePoint timestamp{};
    double vel = kNotGiven;
    double accel = kNotGiven;
    double decel = kNotGiven;
    double jerk = kNotGiven;
};

struct SoftLimitsData {
    TimePoint timestamp{};
    std::array<double, 7> lowerLimits{};  // degrees
    std::array<double, 5> lowerLimitsExt{};
    std::array<double, 7> upperLimits{};
    std::array<double, 5> upperLimitsExt{};
};

// Out-record of the limit operations; nothing in it is read yet.
struct SoftLimitsResponse {
    std::uint8_t flags = 0;
};

// The server refuses a configuration exchange while either is 0.
struct WorkingHours {
    std::uint32_t hoursFirst = 0;
    std::uint32_t hoursSecond = 0;
};

struct PowerState {
    enum State : std::uint8_t {
        None = 0,
        Enabled = 1,
        Disabled = 2,
        Enabling = 3,
        Disabling = 4,
        Error = 5,  // errorText says why
    };
    std::uint8_t state = None;
    std::string errorText;
};

// Copied into the status bits of the cyclic telegram.
struct CyclicStatesData {
    std::uint8_t inMotion = 0;
    std::uint8_t secondFlag = 0;
    std::uint8_t thirdFlag = 0;  // the robot side sets it always
    std::uint8_t collisionDetected = 0;
    std::uint8_t plannerFlag = 0;  // blend-move status
    std::uint8_t sixthFlag = 0;
};

// The server's states and flags as it hands them over every cycle. The
// robot side reads raSequenceState and riState; the rest is the server's
// and filled in this order.
struct SystemStates {
    std::uint8_t jogHandlerState = 0;
    std::uint8_t moveHandlerState = 0;
    std::uint8_t commandTableIndex = 0;
    std::uint16_t commandTableValue = 0;
    std::uint8_t messageLevel = 0;
    bool primaryOwnedWhileSecondary = false;  // RA status 0.1
    bool notLeftPrimaryPosition = false;      // RA status 0.2
    bool secondarySequenceCurrent = false;    // RA status 0.3
    bool errorMessagePresent = false;         // RA status 0.5
    bool stepMode1Active = false;
    bool stepMode2Active = false;
    std::uint8_t raSequenceState = 0;
    std::uint8_t riState = 0;
    std::uint8_t raPowerState = 0;
    bool commandStateIsOne = false;
    bool waitAtBlendingZone = false;
    bool allowSecSeqWhileSubprogram = false;
    bool commandManagerFlag = false;
    std::uint8_t commandSideByte = 0;
    bool inMotion = false;                // RA status 0.0
    bool allowDynamicBlending = false;
    bool sixthFlag = false;               // RA status 1.7
    bool statusBit20 = false;             // RA status 2.0
    bool statusBit21 = false;             // RA status 2.1
    bool softLimitsFlag = false;          // RA status 1.6
    bool collisionDetected = false;       // RA status 1.5
    bool secondFlag = false;              // RA status 0.6
    bool plannerFlag = false;             // RA status 0.4
};

// jogMode: 0 and 1 Cartesian, 2 joint, other values keep the mode. A step
// other than 0 makes each jog move by that amount and stop.
struct JogParameters {
    std::uint8_t jogMode = 0;
    std::uint8_t frameNo = 0;
    std::uint8_t toolNo = 0;
    double linearStep = 0.0;   // mm
    double angularStep = 0.0;  // degrees
};

// +1 positive, -1 negative, 0 still. A jog command holds 12: the arm axes
// (or x, y, z, rx, ry, rz) and then the external axes.
using JogDirection = std::int32_t;
using JogCommand = std::array<JogDirection, 12>;

// The kind of data whose change the robot side reports.
enum class SrciDataChangeTypes : std::uint8_t {
    Frame = 1,
    Tool = 2,
    Load = 3,
    DefaultDynamics = 4,
    ReferenceDynamics = 5,
    SoftwareLimits = 6,
};

}  // namespace srci::api
