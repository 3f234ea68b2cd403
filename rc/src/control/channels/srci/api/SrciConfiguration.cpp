/*
 * Builds the robot's configuration in two stages and checks it. The constructor gives every motion
 * mode an option list, adjustForRobot then overwrites selected values and looks up two of those
 * lists, so it depends on the constructor having filled the map. IsConfigurationValid is a
 * separate step that robotConfiguration does not call; it reports one problem at a time as text.
 */
#include "control/channels/srci/api/SrciConfiguration.h"

#include <initializer_list>

#include "common/ArmJoints.h"

namespace srci::api {
namespace {

constexpr std::size_t kBlendingWithRadius = 5;  // index of blending mode 12

// The limit is inclusive and counts bytes: a 20-byte vendor name passes, 21 bytes fail, and so
// does an empty one.
bool validName(const std::string& text, std::size_t maxLength) {
    return !text.empty() && text.size() <= maxLength;
}

// Minimum not negative and below the maximum.
bool validRange(double min, double max) { return min >= 0.0 && min < max; }

}  // namespace

std::string toString(MotionMode mode) {
    // Indexed by the enumerator's value, so the order here must follow MotionMode. A new mode
    // needs its name and a larger kMotionModes together, or the lookup would meet a null pointer.
    static constexpr const char* kNames[kMotionModes] = {
        "MOTION_MODE_LINEAR_ABSOLUTE",   "MOTION_MODE_LINEAR_RELATIVE",      "MOTION_MODE_CIRCULAR_ABSOLUTE",
        "MOTION_MODE_PTP_ABSOLUTE",      "MOTION_MODE_PTP_RELATIVE",         "MOTION_MODE_LINEAR_RELATIVE_TOOL",
        "MOTION_MODE_DIRECT_ABSOLUTE",   "MOTION_MODE_DIRECT_RELATIVE",      "MOTION_MODE_LINEAR_ABSOLUTE_JOINT_POS",
        "MOTION_MODE_LINEAR_OFFSET",     "MOTION_MODE_DIRECT_OFFSET",
    };
    const auto v = static_cast<std::uint8_t>(mode);
    return v < kMotionModes ? kNames[v] : "Unknown";
}

SrciConfiguration::SrciConfiguration() {
    for (std::uint8_t m = 0; m < kMotionModes; ++m) {
        MoveCommandParametersConfiguration list;
        list.blendingModeSupported[kBlendingWithRadius] = true;
        const auto mode = static_cast<MotionMode>(m);
        // These modes take all five values for shoulder, elbow and wrist; the others start with
        // every such flag false.
        if (mode == MotionMode::MOTION_MODE_PTP_ABSOLUTE || mode == MotionMode::MOTION_MODE_PTP_RELATIVE ||
            mode == MotionMode::MOTION_MODE_DIRECT_ABSOLUTE) {
            list.shoulderConfigSupported.fill(true);
            list.elbowConfigSupported.fill(true);
            list.wristConfigSupported.fill(true);
        }
        motionModeParameters.emplace(mode, list);
    }
}

bool SrciConfiguration::IsConfigurationValid(std::string& text) const {
    text.clear();
    struct Check {
        bool ok;
        const char* name;
    };
    // All conditions are evaluated here, but only the first false one in this order is reported. A
    // default-constructed object also lacks joint units, yet its message names Mass Limit, which
    // stands earlier.
    const std::initializer_list<Check> checks = {
        {validName(vendorName, 20), "Vendor Name"},
        {validName(rcOrderId, 20), "RC Order ID"},
        {validName(rcSerialNumber, 16), "RC Serial Number"},
        {validName(raSerialNumber, 16), "RA Serial Number"},
        {validName(rcFwVersion, 12), "RC FW Version"},
        {validName(robotId, 16), "Robot ID"},
        {cycleTime != 0, "Cycle Time"},
        {validRange(referenceVelocityMin, referenceVelocityMax), "Reference Velocity"},
        {validRange(referenceAccelerationMin, referenceAccelerationMax), "Reference Acceleration"},
        {!decelerationSupported || validRange(referenceDecelerationMin, referenceDecelerationMax),
         "Reference Deceleration"},
        {!jerkSupported || validRange(referenceJerkMin, referenceJerkMax), "Reference Jerk"},
        {validRange(velocityRateMin, velocityRateMax), "Velocity Rate"},
        {validRange(accelerationRateMin, accelerationRateMax), "Acceleration Rate"},
        {!decelerationSupported || validRange(decelerationRateMin, decelerationRateMax), "Deceleration Rate"},
        {!jerkSupported || validRange(jerkRateMin, jerkRateMax), "Jerk Rate"},
        {massLimit != -1.0 && massLimit > 0.0, "Mass Limit"},
        {!jointUnits.empty(), "Joint Units"},
    };
    for (const Check& c : checks) {
        if (!c.ok) {
            text = std::string("[SRCI-Configuration] ") + c.name + " is invalid.";
            return false;
        }
    }
    // Reached only when every check above passed. The failure travels through text, which makes
    // the return below false.
    if (!moveToEndPositionSupported && !waitAtBlendingZoneSupported) {
        text =
            "[SRCI-Configuration] At least one of the following modes should be supported: MoveToEndPosition, "
            "WaitAtBlendingZone";
    }
    return text.empty();
}

// Fields not assigned here keep their defaults, among them the velocity limits and the unsupported
// deceleration and jerk, whose ranges of -1 would fail validation if only their flags were
// switched on.
void adjustForRobot(SrciConfiguration& c) {
    c.jointUnits.assign(v::common::kArmJoints, JointUnit::Unit2);
    c.identificationBytes = {4, 2, 0};
    c.vendorName = "BRIX";
    c.rcOrderId = "1";
    c.rcSerialNumber = "1";
    c.raSerialNumber = "1";
    c.rcFwVersion = "1";
    c.robotId = "1";
    c.cycleTime = 16;
    c.moveToEndPositionSupported = true;
    c.collisionLatchSupported = true;
    c.returnToPrimaryLinearSupported = true;
    c.returnToPrimaryDirectSupported = true;
    c.returnToPrimaryDecelerationSupported = true;
    c.returnToPrimaryJerkSupported = true;
    c.allowStepMode2 = true;
    c.loadNoMustEqualToolNo = false;
    c.loadIxSupported = true;
    c.loadIySupported = true;
    c.loadIzSupported = true;
    c.referenceAccelerationMin = 0.01;
    c.referenceAccelerationMax = 5000.0;
    c.incrementalTranslationSupported = true;
    c.incrementalRotationSupported = true;
    c.massLimit = 25.0;

    // at() throws for a missing mode, where operator[] would quietly insert a list with everything
    // false. The plain fields above are already changed by then.
    c.motionModeParameters.at(MotionMode::MOTION_MODE_DIRECT_ABSOLUTE).mixedConfigSupported = true;
    auto& linear = c.motionModeParameters.at(MotionMode::MOTION_MODE_LINEAR_ABSOLUTE);
    linear.mixedConfigSupported = true;
    // Index 1 is nibble value 1. The constructor left the linear lists all false, so this mode
    // accepts that single value for each of the three joints' settings.
    linear.shoulderConfigSupported[1] = true;
    linear.elbowConfigSupported[1] = true;
    linear.wristConfigSupported[1] = true;
}

SrciConfiguration robotConfiguration() {
    SrciConfiguration c;
    adjustForRobot(c);
    return c;
}

}  // namespace srci::api
