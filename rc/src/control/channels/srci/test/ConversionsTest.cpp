/*
 * Exercises the conversions between the controller's own values and the narrower ones exchanged
 * with the PLC: time points against a day count plus milliseconds, and double positions against
 * float32 records. Tables of named cases go through one function and are compared field by field,
 * with the case name printed on a failure. Further tests send a value out and back, so that what a
 * round trip loses is pinned down as exactly as what it keeps. The tests share no state; atNs and
 * cartesian build inputs for them.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "control/channels/srci/Conversions.h"

namespace {

using srci::TimePoint;
using srci::Timestamp;

// The count runs from the Unix epoch, so the PLC's day 0 sits at 631152000 s, which is 7305 days
// of 86400 s.
TimePoint atNs(std::int64_t ns) { return TimePoint(std::chrono::nanoseconds(ns)); }

// Expected values computed with Python's datetime from the calendar dates.
struct PlcTimeCase {
    const char* name;
    std::int64_t ns;
    std::uint16_t days;
    std::uint32_t ms;
};

// Times before day 0 come out as 0 and 0 rather than as a wrapped count. Later ones split into
// whole days and a rest: 1797717590.123456 s less 631152000 s is 13501 days and 79190.123456 s, so
// 79190123 ms, cut off and not rounded. Day 65536 no longer fits 16 bits and becomes 0.
TEST(SrciTimeTest, ToPlcTimeCountsDaysAndWholeMillisecondsSinceTheEpoch) {
    const PlcTimeCase cases[] = {
        {"unix epoch", 0, 0, 0},
        {"a day before the epoch", 631065600000000000LL, 0, 0},
        {"exactly the epoch", 631152000000000000LL, 0, 0},
        {"one ns after the epoch", 631152000000000001LL, 0, 0},
        {"1990-01-02T00:00:00.0019", 631238400001900000LL, 1, 1},
        {"2026-12-19T21:59:50.123456", 1797717590123456000LL, 13501, 79190123},
        {"2079-09-18T23:59:59.999", 3462307199999000000LL, 32767, 86399999},
        {"2079-09-19, day 32768", 3462307200000000000LL, 32768, 0},
        {"2169-06-06, the last day", 6293376000000000000LL, 65535, 0},
        {"2169-06-07 wraps the day count", 6293462400000000000LL, 0, 0},
    };
    for (const auto& c : cases) {
        const Timestamp ts = srci::to_plc_time(atNs(c.ns));
        EXPECT_EQ(ts.days, c.days) << c.name;
        EXPECT_EQ(ts.milliseconds, c.ms) << c.name;
    }
}

// Day 32768 is the case that tells the two readings apart: as a signed 16-bit value it would be
// -32768 and land long before 1990 instead of in 2079.
TEST(SrciTimeTest, FromPlcTimeReadsTheDayCountUnsigned) {
    const PlcTimeCase cases[] = {
        {"zero is the epoch", 631152000000000000LL, 0, 0},
        {"2026-12-19T21:59:50.123", 1797717590123000000LL, 13501, 79190123},
        {"2079-09-18T23:59:59.999", 3462307199999000000LL, 32767, 86399999},
        {"2079-09-19", 3462307200000000000LL, 32768, 0},
        {"0xFFFF is 2169-06-06", 6293376000000000000LL, 65535, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(srci::from_plc_time(Timestamp{c.days, c.ms}).time_since_epoch().count(), c.ns) << c.name;
    }
}

TEST(SrciTimeTest, RoundTripDropsOnlyTheSubMillisecondPart) {
    // The last input is the final nanosecond before the day count wraps: day 65535 and 86399999
    // ms. The inputs are positive, so ns % 1000000 is the part below a millisecond, for example
    // 456789 for the second one.
    for (std::int64_t ns : {631152000000000001LL, 1797717590123456789LL, 3462307199999999999LL,
                            3462307200000000001LL, 6293462399999999999LL}) {
        const std::int64_t back = srci::from_plc_time(srci::to_plc_time(atNs(ns))).time_since_epoch().count();
        EXPECT_EQ(back, ns - ns % 1000000) << ns;
    }
}

// 0x34BD is 13501 and 0x04B8586B is 79190123. The six bytes of that case differ from one another,
// so two swapped arguments would show.
TEST(SrciTimeTest, BytesAreBigEndianDaysThenMilliseconds) {
    struct Case {
        const char* name;
        std::uint8_t b[6];
        std::uint16_t days;
        std::uint32_t ms;
    } const cases[] = {
        {"one day, 1000 ms", {0x00, 0x01, 0x00, 0x00, 0x03, 0xE8}, 1, 1000},
        {"the last day", {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}, 65535, 0},
        {"past 2079", {0x80, 0x00, 0x00, 0x00, 0x00, 0x00}, 32768, 0},
        {"every byte counts", {0x34, 0xBD, 0x04, 0xB8, 0x58, 0x6B}, 13501, 79190123},
    };
    for (const auto& c : cases) {
        const Timestamp ts = srci::bytesToTimestamp(c.b[0], c.b[1], c.b[2], c.b[3], c.b[4], c.b[5]);
        EXPECT_EQ(ts.days, c.days) << c.name;
        EXPECT_EQ(ts.milliseconds, c.ms) << c.name;
    }
}

TEST(SrciPositionTest, JointPositionsSplitIntoShortAndExtendedRecords) {
    srci::api::JointPosition pos;
    // Index 5 becomes 60.5 and index 6 becomes 70.5. These halves and quarters are exact in
    // float32 and must come back equal, unlike the value put into joints[0] below.
    for (int i = 0; i < 7; ++i) pos.joints[i] = 10.0 * (i + 1) + 0.5;
    for (int i = 0; i < 5; ++i) pos.extJoints[i] = -1.25 * (i + 1);
    pos.joints[0] = 0.1;  // not a float32 value

    const auto shortPos = srci::to_srci_joint_position(pos);
    const auto ext = srci::to_srci_ext_joint_position(pos);
    EXPECT_EQ(shortPos.joints[0], 0x1.99999ap-4f);  // the float32 nearest 0.1
    EXPECT_EQ(shortPos.joints[5], 60.5f);
    // The seventh joint (index 6) travels in e1, not in the joints array.
    EXPECT_EQ(shortPos.e1, 70.5f);
    EXPECT_EQ(ext.axes[0], -1.25f);
    EXPECT_EQ(ext.axes[4], -6.25f);

    const auto back = srci::to_firmware_joint_position(shortPos, ext);
    EXPECT_EQ(back.joints[0], static_cast<double>(0x1.99999ap-4f));
    for (int i = 1; i < 7; ++i) EXPECT_EQ(back.joints[i], pos.joints[i]) << i;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(back.extJoints[i], pos.extJoints[i]) << i;
}

srci::api::CartesianPosition cartesian(std::int32_t shoulder, std::int32_t elbow, std::int32_t wrist) {
    srci::api::CartesianPosition p;
    p.x = 0.1;
    p.y = -250.5;
    p.z = 600.0;
    p.rx = 180.0;
    p.ry = -0.5;
    p.rz = 90.25;
    p.shoulder = shoulder;
    p.elbow = elbow;
    p.wrist = wrist;
    p.turnNumber = -2;
    p.e1 = 12.5;
    p.ext = {1.0, 2.0, 3.0, 4.0, 5.0};
    return p;
}

// Bit 0 stands for shoulder 3, bit 1 for elbow 3 and bit 2 for wrist 2, so 3, 1, 2 gives 1 + 4 =
// 0x05. With the check on, the shoulder must be 2 or 3, while elbow and wrist also take 1 as
// clear. With it off, an unknown number just leaves its bit clear.
TEST(SrciPositionTest, RobotConfigurationNumbersBecomeConfigBits) {
    struct Case {
        const char* name;
        std::int32_t shoulder, elbow, wrist;
        bool check;
        std::uint8_t config;
        const char* error;  // nullptr: no error
    } const cases[] = {
        {"all clear", 2, 2, 3, true, 0x00, nullptr},
        {"all set", 3, 3, 2, true, 0x07, nullptr},
        {"elbow 1 and wrist 1 are clear", 3, 1, 1, true, 0x01, nullptr},
        {"shoulder 3 elbow 1 wrist 2", 3, 1, 2, true, 0x05, nullptr},
        {"shoulder 1 checked", 1, 2, 3, true, 0, "Invalid shoulder config in firmware position 1"},
        {"shoulder 1 unchecked", 1, 3, 2, false, 0x06, nullptr},
        {"shoulder reported first", 4, 0, 0, true, 0, "Invalid shoulder config in firmware position 4"},
        {"elbow 0 checked", 2, 0, 3, true, 0, "Invalid elbow config in firmware position 0"},
        {"wrist -7 checked", 2, 2, -7, true, 0, "Invalid wrist config in firmware position -7"},
        {"anything unchecked", 9, 9, 9, false, 0x00, nullptr},
    };
    for (const auto& c : cases) {
        const auto pos = cartesian(c.shoulder, c.elbow, c.wrist);
        if (c.error != nullptr) {
            // A call that returns normally reaches ADD_FAILURE; an exception of another type is
            // not caught here and fails the test by itself.
            try {
                srci::to_srci_cartesian_position(pos, c.check);
                ADD_FAILURE() << c.name << ": no exception";
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(std::string(e.what()), c.error) << c.name;
            }
            continue;
        }
        const auto out = srci::to_srci_cartesian_position(pos, c.check);
        EXPECT_EQ(out.config, c.config) << c.name;
        EXPECT_EQ(out.reserved, 0) << c.name;
    }
}

// 0xFA has bit 1 set and bits 0 and 2 clear: elbow 3, shoulder 2, wrist 3. The upper five bits and
// the reserved byte, filled with 0xFF here, must have no influence.
TEST(SrciPositionTest, ConfigBitsBecomeRobotConfigurationNumbers) {
    struct Case {
        const char* name;
        std::uint8_t config;
        std::int32_t shoulder, elbow, wrist;
    } const cases[] = {
        {"zero", 0x00, 2, 2, 3},
        {"shoulder and wrist", 0x05, 3, 2, 2},
        {"all", 0x07, 3, 3, 2},
        {"spare bits ignored", 0xF8, 2, 2, 3},
        {"spare bits with elbow", 0xFA, 2, 3, 3},
    };
    for (const auto& c : cases) {
        srci::SRCITypes::ShortCartesianPosition s;
        s.config = c.config;
        s.reserved = 0xFF;
        const auto pos = srci::to_firmware_cartesian_position(s, {});
        EXPECT_EQ(pos.shoulder, c.shoulder) << c.name;
        EXPECT_EQ(pos.elbow, c.elbow) << c.name;
        EXPECT_EQ(pos.wrist, c.wrist) << c.name;
    }
}

TEST(SrciPositionTest, CartesianValuesNarrowAndWidenWithoutScaling) {
    const auto pos = cartesian(3, 1, 2);
    const auto s = srci::to_srci_cartesian_position(pos, true);
    const auto ext = srci::to_srci_ext_cartesian_position(pos);
    EXPECT_EQ(s.x, 0x1.99999ap-4f);
    EXPECT_EQ(s.y, -250.5f);
    EXPECT_EQ(s.z, 600.0f);
    EXPECT_EQ(s.rx, 180.0f);
    EXPECT_EQ(s.ry, -0.5f);
    EXPECT_EQ(s.rz, 90.25f);
    EXPECT_EQ(s.e1, 12.5f);
    EXPECT_EQ(s.turnNumber, 0xFFFFFFFEu);  // -2 bit for bit
    EXPECT_EQ(ext.axes[0], 1.0f);
    EXPECT_EQ(ext.axes[4], 5.0f);

    // x is left out of the comparisons below, because 0.1 returns as the nearest float32 and not
    // as the double that went in.
    const auto back = srci::to_firmware_cartesian_position(s, ext);
    EXPECT_EQ(back.y, -250.5);
    EXPECT_EQ(back.rz, 90.25);
    EXPECT_EQ(back.shoulder, 3);
    EXPECT_EQ(back.elbow, 2);  // 1 had no bit of its own
    EXPECT_EQ(back.wrist, 2);
    EXPECT_EQ(back.turnNumber, -2);
    EXPECT_EQ(back.e1, 12.5);
    EXPECT_EQ(back.ext[2], 3.0);
}

}  // namespace
