/*
 * Checks the SRCI configuration in three respects: the built-in defaults, the values
 * robotConfiguration sets over them, and the validator that accepts or refuses the result. The
 * validator reports through both a bool and a text, and one helper checks that the two agree
 * before handing the text to the tests. The failure table starts each case from the robot's
 * configuration, which is itself shown to be valid, so an error text comes from that case's change
 * alone.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "control/channels/srci/api/SrciConfiguration.h"

namespace {

using srci::api::MotionMode;
using srci::api::SrciConfiguration;

// Returns the validator's message, empty for a valid configuration. The text starts as "stale" so
// that a validator which leaves it untouched on success is caught: true would then meet a
// non-empty string and the comparison fails.
std::string validationText(const SrciConfiguration& c) {
    std::string text = "stale";
    const bool valid = c.IsConfigurationValid(text);
    EXPECT_EQ(valid, text.empty());
    return text;
}

TEST(SrciConfigurationTest, TheDefaultsAloneLackAMassLimit) {
    const SrciConfiguration c;
    EXPECT_EQ(c.vendorName, "Brix");
    EXPECT_EQ(c.cycleTime, 16);
    // The mass limit and the joint units are both unset here, yet only the mass limit is reported,
    // because validation stops at the first failure and checks the mass limit earlier.
    EXPECT_EQ(c.massLimit, -1.0);
    EXPECT_TRUE(c.jointUnits.empty());
    EXPECT_EQ(validationText(c), "[SRCI-Configuration] Mass Limit is invalid.");
}

TEST(SrciConfigurationTest, TheRobotsConfigurationIsValid) {
    const SrciConfiguration c = srci::api::robotConfiguration();
    EXPECT_EQ(validationText(c), "");
    // The comparison is case-sensitive, so this proves that the default "Brix" was replaced.
    EXPECT_EQ(c.vendorName, "BRIX");
    EXPECT_EQ(c.rcOrderId, "1");
    EXPECT_EQ(c.jointUnits, std::vector<srci::api::JointUnit>(6, srci::api::JointUnit::Unit2));
    EXPECT_EQ(c.identificationBytes, (std::array<std::uint8_t, 3>{4, 2, 0}));
    EXPECT_EQ(c.massLimit, 25.0);
    EXPECT_EQ(c.referenceAccelerationMax, 5000.0);
    EXPECT_EQ(c.referenceVelocityMax, 2500.0);
    EXPECT_TRUE(c.allowStepMode2);
    EXPECT_FALSE(c.allowStepMode1);
    EXPECT_TRUE(c.loadIxSupported && c.loadIySupported && c.loadIzSupported);
    EXPECT_FALSE(c.loadRxSupported);
    EXPECT_TRUE(c.returnToPrimaryLinearSupported && c.returnToPrimaryDirectSupported);
}

TEST(SrciConfigurationTest, MotionModeListsByMode) {
    const SrciConfiguration defaults;
    const SrciConfiguration robot = srci::api::robotConfiguration();
    ASSERT_EQ(defaults.motionModeParameters.size(), 11u);
    for (std::uint8_t m = 0; m < srci::api::kMotionModes; ++m) {
        const auto mode = static_cast<MotionMode>(m);
        // The lookup with at() throws for a mode without an entry, so a gap in the map fails the
        // test instead of passing as an empty list.
        const auto& list = defaults.motionModeParameters.at(mode);
        // By default these three modes accept all five shoulder, elbow and wrist settings and the
        // others accept none: m = 3 expects all, m = 5 expects none.
        const bool jointInterpolated = m == 3 || m == 4 || m == 6;
        // Blending modes 2, 3, 4, 10, 11, 12: only 12.
        EXPECT_EQ(list.blendingModeSupported, (std::array<bool, 6>{false, false, false, false, false, true})) << +m;
        const std::array<bool, 5> all{true, true, true, true, true};
        const std::array<bool, 5> none{};
        // The unary plus promotes the 8-bit mode to int, so a failure prints a number and not a
        // character.
        EXPECT_EQ(list.shoulderConfigSupported, jointInterpolated ? all : none) << +m;
        EXPECT_EQ(list.elbowConfigSupported, jointInterpolated ? all : none) << +m;
        EXPECT_EQ(list.wristConfigSupported, jointInterpolated ? all : none) << +m;
        EXPECT_FALSE(list.mixedConfigSupported) << +m;
        EXPECT_FALSE(list.decelerationSupported || list.jerkSupported || list.timeSupported) << +m;
        // The defaults have mixed configurations off in every mode checked here; the robot's
        // configuration turns them on for modes 0 and 6 alone.
        EXPECT_EQ(robot.motionModeParameters.at(mode).mixedConfigSupported, m == 0 || m == 6) << +m;
    }
    // For linear absolute motion the robot's lists hold a single true, at index 1, so comparing
    // whole arrays also catches an extra setting that was switched on.
    const auto& linear = robot.motionModeParameters.at(MotionMode::MOTION_MODE_LINEAR_ABSOLUTE);
    EXPECT_EQ(linear.shoulderConfigSupported, (std::array<bool, 5>{false, true, false, false, false}));
    EXPECT_EQ(linear.elbowConfigSupported, (std::array<bool, 5>{false, true, false, false, false}));
    EXPECT_EQ(linear.wristConfigSupported, (std::array<bool, 5>{false, true, false, false, false}));

    SrciConfiguration missing;
    // Adjusting must refuse a map that lacks this mode. Looking the entry up with operator[] would
    // quietly create a default one and hide the gap.
    missing.motionModeParameters.erase(MotionMode::MOTION_MODE_DIRECT_ABSOLUTE);
    EXPECT_THROW(srci::api::adjustForRobot(missing), std::out_of_range);
}

TEST(SrciConfigurationTest, ValidationReportsTheFirstFailure) {
    struct Case {
        const char* name;
        std::function<void(SrciConfiguration&)> change;
        const char* text;
    } const cases[] = {
        {"vendor name of 20", [](SrciConfiguration& c) { c.vendorName = std::string(20, 'v'); }, ""},
        {"vendor name of 21", [](SrciConfiguration& c) { c.vendorName = std::string(21, 'v'); },
         "[SRCI-Configuration] Vendor Name is invalid."},
        {"empty order id before a later fault",
         [](SrciConfiguration& c) {
             // Three faults at once pin the order of the checks: the order id wins over the robot
             // id and the mass limit, so moving its check behind either of them changes the
             // reported text.
             c.rcOrderId.clear();
             c.robotId.clear();
             c.massLimit = -1;
         },
         "[SRCI-Configuration] RC Order ID is invalid."},
        {"rc serial of 17", [](SrciConfiguration& c) { c.rcSerialNumber = std::string(17, '1'); },
         "[SRCI-Configuration] RC Serial Number is invalid."},
        {"ra serial empty", [](SrciConfiguration& c) { c.raSerialNumber.clear(); },
         "[SRCI-Configuration] RA Serial Number is invalid."},
        {"firmware version of 13", [](SrciConfiguration& c) { c.rcFwVersion = std::string(13, '1'); },
         "[SRCI-Configuration] RC FW Version is invalid."},
        {"robot id of 16", [](SrciConfiguration& c) { c.robotId = std::string(16, 'r'); }, ""},
        {"robot id of 17", [](SrciConfiguration& c) { c.robotId = std::string(17, 'r'); },
         "[SRCI-Configuration] Robot ID is invalid."},
        {"cycle time 0", [](SrciConfiguration& c) { c.cycleTime = 0; }, "[SRCI-Configuration] Cycle Time is invalid."},
        {"reference velocity min equal max",
         [](SrciConfiguration& c) { c.referenceVelocityMin = c.referenceVelocityMax; },
         "[SRCI-Configuration] Reference Velocity is invalid."},
        {"reference acceleration min negative", [](SrciConfiguration& c) { c.referenceAccelerationMin = -0.5; },
         "[SRCI-Configuration] Reference Acceleration is invalid."},
        {"unset deceleration ignored while unsupported", [](SrciConfiguration&) {}, ""},
        {"unset deceleration once supported", [](SrciConfiguration& c) { c.decelerationSupported = true; },
         "[SRCI-Configuration] Reference Deceleration is invalid."},
        {"deceleration supported and given",
         [](SrciConfiguration& c) {
             // Once deceleration is supported, both its reference range and its rate range are
             // validated, so all four values are needed for an empty message.
             c.decelerationSupported = true;
             c.referenceDecelerationMin = 0.01;
             c.referenceDecelerationMax = 5000;
             c.decelerationRateMin = 0;
             c.decelerationRateMax = 100;
         },
         ""},
        {"unset jerk once supported", [](SrciConfiguration& c) { c.jerkSupported = true; },
         "[SRCI-Configuration] Reference Jerk is invalid."},
        {"velocity rate reversed",
         [](SrciConfiguration& c) {
             // The minimum must lie strictly below the maximum: 10 against 5 is refused here, and
             // the next case shows that equal rates are refused too.
             c.velocityRateMin = 10;
             c.velocityRateMax = 5;
         },
         "[SRCI-Configuration] Velocity Rate is invalid."},
        {"acceleration rate equal", [](SrciConfiguration& c) { c.accelerationRateMax = c.accelerationRateMin; },
         "[SRCI-Configuration] Acceleration Rate is invalid."},
        {"deceleration rate unset once supported",
         [](SrciConfiguration& c) {
             // The reference range is filled in so that validation gets past it and reaches the
             // rates, which are still unset.
             c.decelerationSupported = true;
             c.referenceDecelerationMin = 0.01;
             c.referenceDecelerationMax = 5000;
         },
         "[SRCI-Configuration] Deceleration Rate is invalid."},
        {"jerk rate unset once supported",
         [](SrciConfiguration& c) {
             // The reference jerk must pass first here as well. Its minimum of 0 is accepted, so
             // the lower bound may be zero, unlike the mass limit, where 0 is refused.
             c.jerkSupported = true;
             c.referenceJerkMin = 0;
             c.referenceJerkMax = 1e6;
         },
         "[SRCI-Configuration] Jerk Rate is invalid."},
        {"mass limit 0", [](SrciConfiguration& c) { c.massLimit = 0; }, "[SRCI-Configuration] Mass Limit is invalid."},
        {"no joint units", [](SrciConfiguration& c) { c.jointUnits.clear(); },
         "[SRCI-Configuration] Joint Units is invalid."},
        {"no wait mode",
         [](SrciConfiguration& c) {
             // Both flags have to be cleared to provoke this message, since either mode would
             // satisfy the rule.
             c.moveToEndPositionSupported = false;
             c.waitAtBlendingZoneSupported = false;
         },
         "[SRCI-Configuration] At least one of the following modes should be supported: MoveToEndPosition, "
         "WaitAtBlendingZone"},
        {"blending zone only", [](SrciConfiguration& c) {
             // Both flags are set explicitly, so the case does not depend on which mode the
             // robot's configuration enables.
             c.moveToEndPositionSupported = false;
             c.waitAtBlendingZoneSupported = true;
         },
         ""},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps one change from leaking into the next; with a shared
        // object, an early fault such as the long vendor name would mask the later ones.
        SrciConfiguration config = srci::api::robotConfiguration();
        c.change(config);
        EXPECT_EQ(validationText(config), c.text) << c.name;
    }
}

}  // namespace
