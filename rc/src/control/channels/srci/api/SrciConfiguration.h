#pragma once
// What the robot offers the SRCI server: its identification, the cycle
// time, the supported modes and optional values, the dynamics limits and,
// per motion mode, which move options are accepted. Built once at start-up
// (defaults, then robotConfiguration's adjustment), validated when the
// server is made, and read-only afterwards, so any thread may read it.
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace srci::api {

enum class JointUnit : std::uint8_t {
    Unit1 = 1,
    Unit2 = 2,
};

enum class MotionMode : std::uint8_t {
    MOTION_MODE_LINEAR_ABSOLUTE = 0,
    MOTION_MODE_LINEAR_RELATIVE = 1,
    MOTION_MODE_CIRCULAR_ABSOLUTE = 2,
    MOTION_MODE_PTP_ABSOLUTE = 3,
    MOTION_MODE_PTP_RELATIVE = 4,
    MOTION_MODE_LINEAR_RELATIVE_TOOL = 5,
    MOTION_MODE_DIRECT_ABSOLUTE = 6,
    MOTION_MODE_DIRECT_RELATIVE = 7,
    MOTION_MODE_LINEAR_ABSOLUTE_JOINT_POS = 8,
    MOTION_MODE_LINEAR_OFFSET = 9,
    MOTION_MODE_DIRECT_OFFSET = 10,
};
constexpr std::uint8_t kMotionModes = 11;
// The enumerator's name; "Unknown" for any other value.
std::string toString(MotionMode mode);

struct SrciConfiguration {
    // The move options a motion mode accepts.
    struct MoveCommandParametersConfiguration {
        // The blending modes behind blendingModeSupported, in its order.
        static constexpr std::array<std::uint8_t, 6> kBlendingModes{2, 3, 4, 10, 11, 12};

        bool decelerationSupported = false;
        bool jerkSupported = false;
        std::array<bool, 6> blendingModeSupported{};
        std::array<bool, 3> oriModeSupported{};   // modes 2, 3, 4; 1 always is
        std::array<bool, 2> turnModeSupported{};  // modes 0, 1; 2 always is
        bool timeSupported = false;
        std::array<bool, 5> shoulderConfigSupported{};  // nibble values 0 to 4
        std::array<bool, 5> elbowConfigSupported{};
        std::array<bool, 5> wristConfigSupported{};
        bool mixedConfigSupported = false;  // the three nibbles may differ
    };

    // Every motion mode gets its list; blending with a radius is allowed in
    // every mode, and the joint-interpolated modes accept every arm
    // configuration. massLimit -1 leaves the configuration invalid until
    // robotConfiguration sets it.
    SrciConfiguration();

    // Empties text, leaves the first failure's message in it and answers
    // whether it stayed empty.
    bool IsConfigurationValid(std::string& text) const;

    std::vector<JointUnit> jointUnits;
    std::vector<JointUnit> extJointUnits;
    std::array<std::uint8_t, 3> identificationBytes{4, 2, 1};
    std::string vendorName = "Brix";
    std::string rcOrderId = "10";
    std::string rcSerialNumber = "100";
    std::string raSerialNumber = "100";
    std::string rcFwVersion = "1";
    std::string robotId = "1";
    std::uint16_t cycleTime = 16;  // ms
    bool waitAtBlendingZoneSupported = false;
    bool moveToEndPositionSupported = true;
    bool frameZeroWritable = false;
    bool decelerationSupported = false;
    bool jerkSupported = false;
    bool plannerFlagSupported = false;
    bool collisionLatchSupported = true;
    bool sixthFlagSupported = false;
    bool statusBit20Supported = false;
    bool statusBit21Supported = false;
    bool returnToPrimaryLinearSupported = false;
    bool returnToPrimaryDirectSupported = false;
    bool returnToPrimaryDecelerationSupported = false;
    bool returnToPrimaryJerkSupported = false;
    bool allowStepMode1 = false;
    bool allowStepMode2 = false;
    std::unordered_map<MotionMode, MoveCommandParametersConfiguration> motionModeParameters;
    bool writeUsedFrameAllowed = true;
    bool writeUsedToolAllowed = true;
    bool writeUsedLoadAllowed = true;
    bool externalTcpSupported = false;
    bool loadNoMustEqualToolNo = false;
    bool loadIxSupported = false;
    bool loadIySupported = false;
    bool loadIzSupported = false;
    bool loadRxSupported = false;
    bool loadRySupported = false;
    bool loadRzSupported = false;
    double secondReferenceVelocity = 225.0;
    double referenceVelocityMin = 0.01;
    double referenceVelocityMax = 2500.0;
    double referenceAccelerationMin = 0.01;
    double referenceAccelerationMax = 50000.0;
    double referenceDecelerationMin = -1.0;
    double referenceDecelerationMax = -1.0;
    double referenceJerkMin = -1.0;
    double referenceJerkMax = -1.0;
    double velocityRateMin = 0.0;  // percent
    double velocityRateMax = 655.35;
    double accelerationRateMin = 0.0;
    double accelerationRateMax = 655.35;
    double decelerationRateMin = -1.0;
    double decelerationRateMax = -1.0;
    double jerkRateMin = -1.0;
    double jerkRateMax = -1.0;
    bool incrementalTranslationSupported = true;
    bool incrementalRotationSupported = true;
    double massLimit = -1.0;  // kg
};

// The configuration of this robot: the defaults adjusted for a six-axis
// arm with a 25 kg payload limit. Throws std::out_of_range when a motion
// mode list it adjusts is missing (never with the defaults).
SrciConfiguration robotConfiguration();
void adjustForRobot(SrciConfiguration& configuration);

}  // namespace srci::api
