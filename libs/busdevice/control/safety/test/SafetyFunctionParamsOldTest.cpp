/*
 * Checks the older layout: a record is packed into an image of 143 data words plus a checksum
 * word, and an image is resolved back into a record. One record serves both directions here:
 * configParamsTrans reads it and configParamsResolve writes into it. Numbers, channels, flags and
 * the checksum are all scaled by 10000. Expected images are built by hand, and the CRC is checked
 * against a separate reference, while resolving itself does not compare the checksum with the
 * data.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "CrcReference.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::busdevice::SafetyFunctionParamsOld;
using Config = SafetyFunctionParamsOld::SafetyConfigParam;
using Image = SafetyFunctionParamsOld::SafetyCrcCheckParam;

// Polynomial for the reference CRC of this layout; it differs from the one used for the 5in1
// image.
constexpr std::uint16_t kPolyAC9A = 0xAC9A;

// Packs c through a new object and copies the words out before that object goes away. Here the
// record set with setSafetyConfigParams is the one that gets packed.
Image packed(const Config& c) {
    SafetyFunctionParamsOld p;
    p.setSafetyConfigParams(c);
    p.configParamsTrans();
    Image out{};
    for (int i = 0; i < SafetyFunctionParamsOld::kImageWords; ++i) out[i] = p.getSafetyCrcParams()[i];
    return out;
}

// The default record's image, word by word from the packing table: values
// times 10000 truncated (-6.28318530718 -> -62831, 3.14159265358979 ->
// 31415), the IO channel numbers times 10000, flags as 10000.
Image defaultImageByHand() {
    Image w{};
    // Words 39 to 45 hold the seven channel numbers, scaled like the other values: 255 becomes
    // 2550000 and 1 becomes 10000.
    const std::int32_t io[] = {0, 2550000, 2550000, 10000, 0, 10000, 2550000};
    for (int k = 0; k < 7; ++k) w[39 + k] = io[k];
    w[46] = 10000;
    w[47] = 10000;
    // The normal limits start at word 48 and the reduced ones at 96, with the same layout and the
    // same defaults. Seven single limits come first, then minimum and maximum in pairs per joint
    // from offset 7, speeds from offset 24 and torques from offset 31.
    for (int base : {48, 96}) {
        const std::int32_t scalars[] = {15000, 1500000, 15000, 1500000, 5000000, 500000, 1500000};
        for (int k = 0; k < 7; ++k) w[base + k] = scalars[k];
        // Six joints only: the seventh has words of its own, at offsets 19, 20, 30 and 37, but its
        // defaults are zero.
        for (int j = 0; j < 6; ++j) {
            w[base + 7 + 2 * j] = -62831;
            w[base + 8 + 2 * j] = 62831;
            w[base + 24 + j] = 31415;
            w[base + 31 + j] = 1000000;
        }
    }
    return w;
}

TEST(SafetyFunctionParamsOldTest, DefaultRecordPacksToTheTableImage) {
    Image expected = defaultImageByHand();
    const std::uint16_t crc = safetytest::referenceWordCrc16(expected.data(), 143, kPolyAC9A);
    // The same value computed outside this program over the same 572 bytes.
    EXPECT_EQ(crc, 0xD420);
    // The checksum word is scaled too: 0xD420 is 54304, stored as 543040000. Even the largest
    // 16-bit CRC gives 655350000, which fits a signed 32-bit word.
    expected[143] = static_cast<std::int32_t>(crc) * 10000;

    SafetyFunctionParamsOld p;
    p.configParamsTrans();
    for (int i = 0; i < SafetyFunctionParamsOld::kImageWords; ++i)
        EXPECT_EQ(p.getSafetyCrcParams()[i], expected[i]) << "word " << i;
    // The record keeps the plain CRC; only the image word is multiplied.
    EXPECT_EQ(p.getSafetyConfigParams().checksum, crc);
    // Words between the groups that no field uses must stay zero, since the CRC covers them as
    // well.
    for (int gap : {69, 70, 71, 86, 90, 95, 117, 119, 134, 138, 142}) EXPECT_EQ(p.getSafetyCrcParams()[gap], 0) << gap;
}

// One field set to a telling value lands in exactly its word.
TEST(SafetyFunctionParamsOldTest, EachFieldHasItsWord) {
    struct Case {
        const char* name;
        std::function<void(Config&)> set;
        int word;
        std::int32_t value;
    };
    // Indices follow from the group sizes: three words per tcp from 0, five per plane from 9, so
    // the fifth parameter of plane 6 is at 9 + 5 * 5 + 4 = 38. Switching a flag off turns its
    // 10000 into 0.
    const Case cases[] = {
        {"tcp 1 x", [](Config& c) { c.tcp_xyz[0][0] = 0.1234; }, 0, 1234},
        {"tcp 3 z", [](Config& c) { c.tcp_xyz[2][2] = -0.5; }, 8, -5000},
        {"plane 1 first parameter", [](Config& c) { c.plane_param[0][0] = 0.25; }, 9, 2500},
        {"plane 6 fifth parameter", [](Config& c) { c.plane_param[5][4] = -2.0; }, 38, -20000},
        {"protective stop reset input", [](Config& c) { c.protective_stop_reset_input = 3; }, 39, 30000},
        {"reduce mode output", [](Config& c) { c.reduce_mode_output = 7; }, 45, 70000},
        {"robot operation mode off", [](Config& c) { c.robot_operation_mode = false; }, 46, 0},
        {"enable device off", [](Config& c) { c.enable_device = false; }, 47, 0},
        {"normal tcp speed", [](Config& c) { c.normal_monitor.max_tcp_speed = 2.5; }, 48, 25000},
        {"normal collision force", [](Config& c) { c.normal_monitor.max_collision_force = 99.0; }, 54, 990000},
        {"normal joint 1 minimum", [](Config& c) { c.normal_monitor.joint_pos_limit_min[0] = -1.0; }, 55, -10000},
        {"normal joint 1 maximum", [](Config& c) { c.normal_monitor.joint_pos_limit_max[0] = 1.0; }, 56, 10000},
        {"normal joint 7 maximum", [](Config& c) { c.normal_monitor.joint_pos_limit_max[6] = 0.5; }, 68, 5000},
        {"normal joint 1 speed", [](Config& c) { c.normal_monitor.joint_speed_limit[0] = 2.0; }, 72, 20000},
        {"normal joint 7 torque", [](Config& c) { c.normal_monitor.joint_force_limit[6] = 12.0; }, 85, 120000},
        {"reduced tcp speed", [](Config& c) { c.reduce_monitor.max_tcp_speed = 0.25; }, 96, 2500},
        {"reduced joint 2 minimum", [](Config& c) { c.reduce_monitor.joint_pos_limit_min[1] = -3.0; }, 105, -30000},
        {"reduced joint 7 speed", [](Config& c) { c.reduce_monitor.joint_speed_limit[6] = 0.3; }, 126, 3000},
        {"reduced joint 1 torque", [](Config& c) { c.reduce_monitor.joint_force_limit[0] = 40.0; }, 127, 400000},
        {"reduced joint 7 torque", [](Config& c) { c.reduce_monitor.joint_force_limit[6] = 1.0; }, 133, 10000},
    };
    const Image base = packed(Config{});
    for (const Case& c : cases) {
        Config cfg;
        c.set(cfg);
        const Image img = packed(cfg);
        EXPECT_EQ(img[c.word], c.value) << c.name;
        // The checksum word is outside this range, because it changes with the data.
        for (int i = 0; i < SafetyFunctionParamsOld::kDataWords; ++i)
            if (i != c.word) {
                EXPECT_EQ(img[i], base[i]) << c.name << ": word " << i << " changed too";
            }
    }
}

// Fills the two monitor blocks with different fields and leaves the rest at their defaults, so
// mixing up the blocks at 48 and 96 would show. The channels are all different for the same
// reason.
Config sampleConfig() {
    Config c;
    c.tcp_name = {"gripper", "probe", "torch"};
    c.tcp_xyz = {{{0.01, -0.02, 0.3}, {0.0, 0.0, 0.1234}, {-0.5, 0.25, 0.0}}};
    c.plane_name = {"a", "b", "c", "d", "e", "f"};
    for (int p = 0; p < 6; ++p)
        for (int k = 0; k < 5; ++k) c.plane_param[p][k] = 0.1 * p - 0.03 * k;
    c.protective_stop_reset_input = 2;
    c.automode_protective_stop_input = 4;
    c.automode_protective_stop_reset_input = 5;
    c.reduce_mode_input = 6;
    c.protective_stop_output = 7;
    c.automode_protective_stop_output = 8;
    c.reduce_mode_output = 9;
    c.robot_operation_mode = false;
    c.enable_device = true;
    c.normal_monitor.max_tcp_speed = 2.5;
    c.normal_monitor.max_power = 2750.0;
    c.reduce_monitor.max_momentum = 12.5;
    for (int j = 0; j < 7; ++j) {
        // Covers all seven joints, giving joint 7 a minimum of -2.4 where the default is zero.
        c.normal_monitor.joint_pos_limit_min[j] = -3.0 + 0.1 * j;
        c.reduce_monitor.joint_pos_limit_max[j] = 2.0 - 0.1 * j;
        c.reduce_monitor.joint_speed_limit[j] = 0.7 + 0.01 * j;
        c.normal_monitor.joint_force_limit[j] = 300.0 - j;
    }
    return c;
}

// Compares one monitor block, all seven joints included; mode only labels the failure message, as
// the function is called once per block.
void expectMonitorNear(const SafetyFunctionParamsOld::SafetyMonitorParam& a,
                       const SafetyFunctionParamsOld::SafetyMonitorParam& b, const char* mode) {
    // Packing truncates at the fourth decimal, so a returned value may be off by just under this
    // much.
    constexpr double kTol = 1e-4;
    EXPECT_NEAR(a.max_tcp_speed, b.max_tcp_speed, kTol) << mode;
    EXPECT_NEAR(a.max_tcp_force, b.max_tcp_force, kTol) << mode;
    EXPECT_NEAR(a.max_elbow_speed, b.max_elbow_speed, kTol) << mode;
    EXPECT_NEAR(a.max_elbow_force, b.max_elbow_force, kTol) << mode;
    EXPECT_NEAR(a.max_power, b.max_power, kTol) << mode;
    EXPECT_NEAR(a.max_momentum, b.max_momentum, kTol) << mode;
    EXPECT_NEAR(a.max_collision_force, b.max_collision_force, kTol) << mode;
    for (int j = 0; j < 7; ++j) {
        EXPECT_NEAR(a.joint_pos_limit_min[j], b.joint_pos_limit_min[j], kTol) << mode << " joint " << j;
        EXPECT_NEAR(a.joint_pos_limit_max[j], b.joint_pos_limit_max[j], kTol) << mode << " joint " << j;
        EXPECT_NEAR(a.joint_speed_limit[j], b.joint_speed_limit[j], kTol) << mode << " joint " << j;
        EXPECT_NEAR(a.joint_force_limit[j], b.joint_force_limit[j], kTol) << mode << " joint " << j;
    }
}

// The board's read-back image resolved by another object gives the packed
// record back; names and the reserved fields are not in the image.
TEST(SafetyFunctionParamsOldTest, ResolveInvertsThePacking) {
    const Config c = sampleConfig();
    const Image img = packed(c);

    SafetyFunctionParamsOld back;
    // Names and reserved fields with recognisable contents; they are not in the image, so
    // resolving must leave them as they were.
    Config keep;
    keep.tcp_name = {"x", "y", "z"};
    keep.reserved[3] = 77;
    back.setSafetyConfigParams(keep);
    back.setSafetyCrcCheckParams(img);
    back.configParamsResolve();
    const Config& r = back.getSafetyConfigParams();

    EXPECT_EQ(r.tcp_name[0], "x");
    EXPECT_EQ(r.reserved[3], 77);
    for (int t = 0; t < 3; ++t)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.tcp_xyz[t][k], c.tcp_xyz[t][k], 1e-4);
    for (int p = 0; p < 6; ++p)
        for (int k = 0; k < 5; ++k) EXPECT_NEAR(r.plane_param[p][k], c.plane_param[p][k], 1e-4);
    EXPECT_EQ(r.protective_stop_reset_input, 2u);
    EXPECT_EQ(r.automode_protective_stop_input, 4u);
    EXPECT_EQ(r.automode_protective_stop_reset_input, 5u);
    EXPECT_EQ(r.reduce_mode_input, 6u);
    EXPECT_EQ(r.protective_stop_output, 7u);
    EXPECT_EQ(r.automode_protective_stop_output, 8u);
    EXPECT_EQ(r.reduce_mode_output, 9u);
    EXPECT_FALSE(r.robot_operation_mode);
    EXPECT_TRUE(r.enable_device);
    expectMonitorNear(r.normal_monitor, c.normal_monitor, "normal");
    expectMonitorNear(r.reduce_monitor, c.reduce_monitor, "reduced");
    // Resolving divides the word by 10000, which gives back the plain CRC that packing had scaled.
    EXPECT_EQ(r.checksum, img[143] / 10000);
    EXPECT_EQ(r.checksum, safetytest::referenceWordCrc16(img.data(), 143, kPolyAC9A));
}

// This generation has no checksum check: a damaged image still resolves, and
// the checksum is whatever word 143 says.
TEST(SafetyFunctionParamsOldTest, ResolveTakesTheChecksumWordUnchecked) {
    Image img = packed(Config{});
    // Changes a data word after packing, so the CRC no longer fits the data, and then replaces the
    // checksum word too. Both must come through as they are: 12345 as 1.2345 and 46600000 as 4660.
    img[48] = 12345;
    img[143] = 4660 * 10000;
    SafetyFunctionParamsOld p;
    p.setSafetyCrcCheckParams(img);
    p.configParamsResolve();
    EXPECT_EQ(p.getSafetyConfigParams().checksum, 4660);
    EXPECT_NEAR(p.getSafetyConfigParams().normal_monitor.max_tcp_speed, 1.2345, 1e-12);
}

// Unsigned fields read back as unsigned: a negative value wraps; the
// channel numbers are the word divided by 10000, truncated.
TEST(SafetyFunctionParamsOldTest, UnsignedWordsReadBackUnsigned) {
    // Two fields get the same -1.0: the speed is read back as unsigned and wraps, the joint
    // minimum is signed and survives.
    Config c;
    c.normal_monitor.max_tcp_speed = -1.0;  // word -10000
    c.normal_monitor.joint_pos_limit_min[0] = -1.0;
    Image img = packed(c);
    EXPECT_EQ(img[48], -10000);
    img[39] = 2559999;  // 255.9999 channels
    SafetyFunctionParamsOld p;
    p.setSafetyCrcCheckParams(img);
    p.configParamsResolve();
    // The word -10000 is 4294957296 when read as unsigned, which gives 429495.7296.
    EXPECT_DOUBLE_EQ(p.getSafetyConfigParams().normal_monitor.max_tcp_speed, 4294957296.0 / 10000.0);
    EXPECT_DOUBLE_EQ(p.getSafetyConfigParams().normal_monitor.joint_pos_limit_min[0], -1.0);
    EXPECT_EQ(p.getSafetyConfigParams().protective_stop_reset_input, 255u);
}

// The accessor's pointer leads to the image itself, so a write through it is what
// configParamsResolve reads next: 5000 becomes 0.5. The write has to follow configParamsTrans,
// which would overwrite word 0. The checksum word is not updated, and this layout resolves
// regardless.
TEST(SafetyFunctionParamsOldTest, ImageAccessWritesInPlace) {
    SafetyFunctionParamsOld p;
    p.configParamsTrans();
    p.getSafetyCrcParams()[0] = 5000;
    p.configParamsResolve();
    EXPECT_DOUBLE_EQ(p.getSafetyConfigParams().tcp_xyz[0][0], 0.5);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
