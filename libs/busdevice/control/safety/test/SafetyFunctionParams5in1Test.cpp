/*
 * Checks how a safety configuration record is packed into an image of 32-bit words with a CRC in
 * word 326, and how such an image is resolved back into a record. Data goes in through the ready
 * record, configParamsTrans writes the image from it, and configParamsResolve turns an image into
 * the ready record or refuses it when the CRC does not match. Expected values come from tables
 * written out by hand and from a separate reference CRC, so packer and resolver are not merely
 * compared with each other. Each test builds its own objects and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "CrcReference.h"
#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::busdevice::SafetyFunctionParams;
using v::busdevice::SafetyFunctionParams5in1;
using Config = SafetyFunctionParams5in1::SafetyConfigParam;
using Image = SafetyFunctionParams5in1::SafetyCrcCheckParam;

// Polynomial handed to the reference CRC for this image layout. The tests of the older layout use
// another one, so a checksum from one generation does not carry over to the other.
constexpr std::uint16_t kPolyBAAD = 0xBAAD;
// Written as a literal rather than taken from the class, so a changed return code shows up here.
// CorruptedImageIsRefused compares it with the class constant.
constexpr int kCrcInvalid = 0x13070001;

// Packs a record through a new object, so the result depends on c alone and not on an earlier
// image. The record must go in as the ready one, because configParamsTrans does not read the
// applied record.
Image packed(const Config& c) {
    SafetyFunctionParams5in1 p;
    p.setSafetyConfigParamsReady(c);
    p.configParamsTrans();
    Image out{};
    // The accessor returns a pointer into p, which dies at the end of this function, so the words
    // are copied out one by one, the checksum word included.
    for (int i = 0; i < SafetyFunctionParams5in1::kImageWords; ++i) out[i] = p.getSafetyCrcParams()[i];
    return out;
}

// The default record's image from the packing table (x 10000 truncated:
// 0.17 -> 1700, 0.05 -> 500, 0.0523 -> 523, 0.017 -> 170).
Image defaultImageByHand() {
    // Zero-filled first: any word not assigned below is expected to be zero in a packed default
    // record, including the unused words between the groups. Word 326 also stays zero here, and
    // the caller puts the CRC there.
    Image w{};
    // Each orientation zone takes five words from 51 on: three for the direction, then range and
    // action. The ranges therefore sit in words 54, 59 and 64.
    for (int o = 0; o < 3; ++o) w[51 + 5 * o + 3] = 1700;  // orientation range
    // Each zone takes 20 words from 66 on: type, nine parameters, tolerance, action, elbow radius,
    // six reference values and the active option. The tolerance is at offset 10, so zone 1 has it
    // in word 76 and zone 6 in word 176.
    for (int z = 0; z < 6; ++z) w[66 + 20 * z + 10] = 500;  // zone tolerance
    w[196] = 523;
    // Channel numbers are stored unscaled in this layout, so 255 stays 255. The seven inputs fill
    // words 197 to 203, and the five outputs below fill 206 to 210, with two zero words in
    // between.
    const std::int32_t inputs[] = {1, 0, 255, 255, 255, 255, 255};
    for (int k = 0; k < 7; ++k) w[197 + k] = inputs[k];
    const std::int32_t outputs[] = {0, 1, 255, 255, 255};
    for (int k = 0; k < 5; ++k) w[206 + k] = outputs[k];
    w[213] = 1;
    w[214] = 1;
    // Words 217 to 243. Each monitored quantity has four words in the order normal, reduced,
    // tolerance, window; the manual speed limit sits after the first group with three words and no
    // reduced value. For example, 2500 in word 221 is a manual limit of 0.25.
    const std::int32_t monitors[27] = {0, 0, 100,    1000, 2500, 100, 1000, 0, 0, 100000, 1000, 0, 0, 100,
                                       1000, 0, 0, 100000, 1000, 0,   0,    1000000, 1000, 0, 0, 100000, 1000};
    for (int k = 0; k < 27; ++k) w[217 + k] = monitors[k];
    // Joint position tolerance in word 275, then tolerance and window for joint speed in 290 and
    // 291 and for joint torque in 306 and 307. The joint limits between them default to zero.
    w[275] = 170;
    w[290] = 1700;
    w[291] = 100;
    w[306] = 50000;
    w[307] = 100;
    return w;
}

// Looks at the image before any packing. The presets differ from a packed default record: words
// 197 and 198 start at 255 here, while packing the default record makes them 1 and 0. The checksum
// word starts at zero.
TEST(SafetyFunctionParams5in1Test, NewImageHoldsTheBoardPresets) {
    SafetyFunctionParams5in1 p;
    const std::int32_t* w = p.getSafetyCrcParams();
    for (int i = 0; i < SafetyFunctionParams5in1::kImageWords; ++i) {
        std::int32_t expected = 0;
        if ((i >= 197 && i <= 203) || (i >= 206 && i <= 210)) expected = 255;
        if (i == 213 || i == 214) expected = 1;
        EXPECT_EQ(w[i], expected) << "word " << i;
    }
}

// Compares the whole image, checksum word included, with the table built by hand. The CRC is
// computed over words 0 to 325 before word 326 is filled, so the checksum never covers itself.
TEST(SafetyFunctionParams5in1Test, DefaultRecordPacksToTheTableImage) {
    Image expected = defaultImageByHand();
    const std::uint16_t crc = safetytest::referenceWordCrc16(expected.data(), 326, kPolyBAAD);
    // The same value computed outside this program over the same 1304 bytes.
    EXPECT_EQ(crc, 0xAB2B);
    expected[326] = crc;  // unscaled in this generation

    SafetyFunctionParams5in1 p;
    p.configParamsTrans();
    for (int i = 0; i < SafetyFunctionParams5in1::kImageWords; ++i)
        EXPECT_EQ(p.getSafetyCrcParams()[i], expected[i]) << "word " << i;
    // Packing also leaves the CRC in the ready record, so the record and word 326 agree
    // afterwards.
    EXPECT_EQ(p.getSafetyConfigParamsReady().checksum, crc);
    EXPECT_EQ(p.getSafetyConfigParams().checksum, 0) << "the applied record is not packed";
}

// Packing writes every data word, whatever the image held before.
TEST(SafetyFunctionParams5in1Test, PackingDoesNotDependOnTheOldImage) {
    SafetyFunctionParams5in1 p;
    Image junk;
    // Minus one sets all 32 bits, so a word that packing skipped, or a flag word it only ORed bits
    // into, would differ from the image of a new object. The comparison below includes the
    // checksum word.
    junk.fill(-1);
    p.setSafetyCrcCheckParams(junk);
    p.configParamsTrans();
    const Image clean = packed(Config{});
    for (int i = 0; i < SafetyFunctionParams5in1::kImageWords; ++i) EXPECT_EQ(p.getSafetyCrcParams()[i], clean[i]) << i;
}

// One field set to a telling value lands in exactly its word.
TEST(SafetyFunctionParams5in1Test, EachFieldHasItsWord) {
    // One field change: set applies it to a default record, word is the index where it must appear
    // and value is the exact integer expected there.
    struct Case {
        const char* name;
        std::function<void(Config&)> set;
        int word;
        std::int32_t value;
    };
    // Lengths, angles, speeds, forces and the like are multiplied by 10000 and truncated;
    // channels, actions, types and collision levels go in unscaled, so a level of 3.7 becomes 3.
    // Each tcp entry takes 17 words, with the two spheres interleaved: both active flags, both
    // radii, then both bias vectors. In a feature word, tcp bits start at 0, orientation bits at 8
    // and zone bits at 16. Features 1 to 3 are in words 186 to 188, but 4 and 5 are at the end of
    // the data, in 317 and 318.
    const Case cases[] = {
        {"tcp 1 x", [](Config& c) { c.tcp_offset[0].xyz[0] = 0.1; }, 0, 1000},
        {"tcp 1 rpy z", [](Config& c) { c.tcp_offset[0].rpy[2] = -1.5; }, 5, -15000},
        {"tcp 1 radius", [](Config& c) { c.tcp_offset[0].radius = 0.02; }, 6, 200},
        {"tcp 1 sphere 1 active", [](Config& c) { c.tcp_offset[0].sphere[0].active = true; }, 7, 1},
        {"tcp 1 sphere 2 active", [](Config& c) { c.tcp_offset[0].sphere[1].active = true; }, 8, 1},
        {"tcp 1 sphere 1 radius", [](Config& c) { c.tcp_offset[0].sphere[0].radius = 0.03; }, 9, 300},
        {"tcp 1 sphere 2 radius", [](Config& c) { c.tcp_offset[0].sphere[1].radius = 0.04; }, 10, 400},
        {"tcp 1 sphere 1 bias x", [](Config& c) { c.tcp_offset[0].sphere[0].bias[0] = 0.5; }, 11, 5000},
        {"tcp 1 sphere 2 bias z", [](Config& c) { c.tcp_offset[0].sphere[1].bias[2] = -0.5; }, 16, -5000},
        {"tcp 2 x", [](Config& c) { c.tcp_offset[1].xyz[0] = 0.2; }, 17, 2000},
        {"tcp 3 sphere 2 bias z", [](Config& c) { c.tcp_offset[2].sphere[1].bias[2] = 0.3; }, 50, 3000},
        {"orientation 1 i", [](Config& c) { c.safety_orientation_zone[0].ijk[0] = -1.0; }, 51, -10000},
        {"orientation 1 range", [](Config& c) { c.safety_orientation_zone[0].range = 0.5; }, 54, 5000},
        {"orientation 1 action", [](Config& c) { c.safety_orientation_zone[0].action = 2; }, 55, 2},
        {"orientation 3 action", [](Config& c) { c.safety_orientation_zone[2].action = 4; }, 65, 4},
        {"zone 1 type", [](Config& c) { c.safety_zone[0].type = 3; }, 66, 3},
        {"zone 1 param 1", [](Config& c) { c.safety_zone[0].param[0] = 0.7; }, 67, 7000},
        {"zone 1 param 9", [](Config& c) { c.safety_zone[0].param[8] = -0.9; }, 75, -9000},
        {"zone 1 tolerance", [](Config& c) { c.safety_zone[0].tolerance = 0.01; }, 76, 100},
        {"zone 1 action", [](Config& c) { c.safety_zone[0].action = 2; }, 77, 2},
        {"zone 1 elbow enabled", [](Config& c) { c.safety_zone[0].elbow_enable = true; }, 77, 65536},
        {"zone 1 elbow radius", [](Config& c) { c.safety_zone[0].elbow_radius = 0.15; }, 78, 1500},
        {"zone 1 reference 1", [](Config& c) { c.safety_zone[0].ref_coord[0] = 1.25; }, 79, 12500},
        {"zone 1 reference 6", [](Config& c) { c.safety_zone[0].ref_coord[5] = -3.0; }, 84, -30000},
        {"zone 1 active option", [](Config& c) { c.safety_zone[0].active_option = 5; }, 85, 5},
        {"zone 6 type", [](Config& c) { c.safety_zone[5].type = 1; }, 166, 1},
        {"zone 6 active option", [](Config& c) { c.safety_zone[5].active_option = 2; }, 185, 2},
        {"feature 1 zone 1", [](Config& c) { c.safety_feature_config[0].safety_zone[0] = true; }, 186, 1 << 16},
        {"feature 2 tcp 2", [](Config& c) { c.safety_feature_config[1].tcp[1] = true; }, 187, 1 << 1},
        {"feature 3 orientation 3", [](Config& c) { c.safety_feature_config[2].safety_orientation_zone[2] = true; }, 188,
         1 << 10},
        {"home joint 1", [](Config& c) { c.home_joint_position[0] = 0.5; }, 189, 5000},
        {"home joint 6", [](Config& c) { c.home_joint_position[5] = -0.5; }, 194, -5000},
        {"home tolerance", [](Config& c) { c.home_tolerance = 0.1; }, 196, 1000},
        {"reduce mode input", [](Config& c) { c.reduce_mode_input = 4; }, 197, 4},
        {"protective stop reset input", [](Config& c) { c.protective_stop_reset_input = 6; }, 198, 6},
        {"automode protective stop input", [](Config& c) { c.automode_protective_stop_input = 2; }, 199, 2},
        {"automode protective stop reset input", [](Config& c) { c.automode_protective_stop_reset_input = 3; }, 200,
         3},
        {"feature config 1 enable input", [](Config& c) { c.safety_feature_config1_enable_input = 0; }, 201, 0},
        {"feature config 3 enable input", [](Config& c) { c.safety_feature_config3_enable_input = 9; }, 203, 9},
        {"protective stop output", [](Config& c) { c.protective_stop_output = 5; }, 206, 5},
        {"automode protective stop output", [](Config& c) { c.automode_protective_stop_output = 6; }, 207, 6},
        {"reduce mode output", [](Config& c) { c.reduce_mode_output = 7; }, 208, 7},
        {"home position output", [](Config& c) { c.safety_home_position_output = 8; }, 209, 8},
        {"3-position enable output", [](Config& c) { c.safety_3_position_enable_output = 1; }, 210, 1},
        {"robot operation mode off", [](Config& c) { c.robot_operation_mode = false; }, 213, 0},
        {"enable device off", [](Config& c) { c.enable_device = false; }, 214, 0},
        {"tcp speed normal", [](Config& c) { c.tcp_speed.normal = 2.5; }, 217, 25000},
        {"tcp speed window", [](Config& c) { c.tcp_speed.window = 0.2; }, 220, 2000},
        {"manual tcp speed", [](Config& c) { c.manual_max_tcp_speed = 0.2; }, 221, 2000},
        {"manual tcp speed window", [](Config& c) { c.manual_max_tcp_speed_window = 0.01; }, 223, 100},
        {"tcp force normal", [](Config& c) { c.tcp_force.normal = 300.0; }, 224, 3000000},
        {"elbow speed reduced", [](Config& c) { c.elbow_speed.reduce = 0.25; }, 229, 2500},
        {"elbow force tolerance", [](Config& c) { c.elbow_force.tolerance = 5.0; }, 234, 50000},
        {"power normal", [](Config& c) { c.power.normal = 2750.0; }, 236, 27500000},
        {"momentum window", [](Config& c) { c.momentum.window = 0.5; }, 243, 5000},
        {"collision level normal 3.7", [](Config& c) { c.collision_level_normal = 3.7; }, 244, 3},
        {"collision level reduced", [](Config& c) { c.collision_level_reduce = 2.0; }, 245, 2},
        {"collision action", [](Config& c) { c.collision_action = 1; }, 246, 1},
        {"joint 1 normal minimum", [](Config& c) { c.joint_pos[0].min_normal = -6.2831; }, 247, -62831},
        {"joint 1 reduced minimum", [](Config& c) { c.joint_pos[0].min_reduce = -3.0; }, 248, -30000},
        {"joint 1 normal maximum", [](Config& c) { c.joint_pos[0].max_normal = 6.0; }, 249, 60000},
        {"joint 1 reduced maximum", [](Config& c) { c.joint_pos[0].max_reduce = 3.0; }, 250, 30000},
        {"joint 7 reduced maximum", [](Config& c) { c.joint_pos[6].max_reduce = 1.0; }, 274, 10000},
        {"joint position tolerance", [](Config& c) { c.joint_pos_limit_tolerance = 0.0869; }, 275, 869},
        {"joint 1 normal speed", [](Config& c) { c.joint_speed[0].normal = 3.1415; }, 276, 31415},
        {"joint 7 reduced speed", [](Config& c) { c.joint_speed[6].reduce = 0.5; }, 289, 5000},
        {"joint speed tolerance", [](Config& c) { c.joint_speed_limit_tolerance = 0.15; }, 290, 1500},
        {"joint speed window", [](Config& c) { c.joint_speed_limit_window = 0.1; }, 291, 1000},
        {"joint 1 normal torque", [](Config& c) { c.joint_torque[0].normal = 450.0; }, 292, 4500000},
        {"joint 7 reduced torque", [](Config& c) { c.joint_torque[6].reduce = 50.0; }, 305, 500000},
        {"joint torque tolerance", [](Config& c) { c.joint_torque_limit_tolerance = 1.0; }, 306, 10000},
        {"joint torque window", [](Config& c) { c.joint_torque_limit_window = 10.0; }, 307, 100000},
        {"base pose x", [](Config& c) { c.base_pose[0] = 0.5; }, 311, 5000},
        {"base pose rz", [](Config& c) { c.base_pose[5] = 1.0; }, 316, 10000},
        {"feature 4 tcp 1", [](Config& c) { c.safety_feature_config[3].tcp[0] = true; }, 317, 1},
        {"feature 5 zone 6", [](Config& c) { c.safety_feature_config[4].safety_zone[5] = true; }, 318, 1 << 21},
    };
    // The image of an unchanged default record. It is the yardstick for all words a case must
    // leave alone.
    const Image base = packed(Config{});
    for (const Case& c : cases) {
        Config cfg;
        c.set(cfg);
        const Image img = packed(cfg);
        EXPECT_EQ(img[c.word], c.value) << c.name;
        // The loop stops before the checksum word, which has to change along with the data. That
        // word is checked on its own below, against a CRC over the changed image.
        for (int i = 0; i < SafetyFunctionParams5in1::kDataWords; ++i)
            if (i != c.word) {
                EXPECT_EQ(img[i], base[i]) << c.name << ": word " << i << " changed too";
            }
        EXPECT_EQ(img[326], safetytest::referenceWordCrc16(img.data(), 326, kPolyBAAD)) << c.name;
    }
}

// Fields the image does not carry change no word.
TEST(SafetyFunctionParams5in1Test, UnpackedFieldsLeaveTheImageAlone) {
    Config c;
    c.tcp_offset[1].name = "probe";
    c.safety_zone[2].name = "fence";
    c.safety_feature_config[0].name = "f";
    c.safety_orientation_zone[0].tolerance = 0.3;
    // Only six home joints are packed. Word 195, between joint 6 and the home tolerance, stays
    // zero whatever the seventh joint holds.
    c.home_joint_position[6] = 1.0;
    c.robot_operation_mode_2 = 2;
    // A checksum already in the record is not an input to packing; the computed CRC replaces it.
    // The comparison below covers whole images, so word 326 must match too.
    c.checksum = 999;
    EXPECT_EQ(packed(c), packed(Config{}));
}

// Action and elbow flag share one word: the action in the low bits and the flag as bit 16. Action
// 3 with the flag set gives 65536 + 3 = 65539, and resolving must take the two apart again.
TEST(SafetyFunctionParams5in1Test, ZoneActionCarriesTheElbowFlag) {
    Config c;
    c.safety_zone[0].action = 3;
    c.safety_zone[0].elbow_enable = true;
    SafetyFunctionParams5in1 p;
    p.setSafetyConfigParamsReady(c);
    p.configParamsTrans();
    EXPECT_EQ(p.getSafetyCrcParams()[77], 65539);

    // Puts defaults back into the ready record while the image stays as packed, so the values
    // checked below can only have come from word 77.
    p.setSafetyConfigParamsReady(Config{});
    // ASSERT ends the test here if the image is refused, because the values read afterwards would
    // then say nothing about unpacking.
    ASSERT_EQ(p.configParamsResolve(), 0);
    EXPECT_EQ(p.getSafetyConfigParamsReady().safety_zone[0].action, 3);
    EXPECT_TRUE(p.getSafetyConfigParamsReady().safety_zone[0].elbow_enable);
}

// Sets items from all three groups, with a gap at tcp 2, so a shifted or compacted bit layout
// would show. The expected word is 1 + 4 + 256 + 2097152 = 2097413.
TEST(SafetyFunctionParams5in1Test, FeatureConfigurationIsOneBitPerItem) {
    Config c;
    auto& f = c.safety_feature_config[0];
    f.tcp[0] = f.tcp[2] = true;
    f.safety_orientation_zone[0] = true;
    f.safety_zone[5] = true;
    const Image img = packed(c);
    EXPECT_EQ(static_cast<std::uint32_t>(img[186]), (1u << 0) | (1u << 2) | (1u << 8) | (1u << 21));
}

// A record with few defaults left, for the round trip and the corruption test. Values mostly vary
// with the index, so that two entries swapped in packing or resolving do not compare equal. Some
// fields the image does not carry are filled as well, to show that they do not travel with it.
Config sampleConfig() {
    Config c;
    for (int t = 0; t < 3; ++t) {
        auto& e = c.tcp_offset[t];
        e.name = "tcp_" + std::to_string(t + 1);
        e.xyz = {0.01 * t, -0.02, 0.3};
        e.rpy = {0.1, -0.2 * t, 3.0};
        e.radius = 0.05 + t;
        e.sphere[0] = {true, 0.04, {0.0, 0.01, -0.02}};
        // Sphere 2 is active on the second tcp alone, which separates its flag from that of sphere
        // 1. The negative radius has to come back negative, so these radius words must be read as
        // signed.
        e.sphere[1] = {t == 1, -0.03, {0.1, 0.0, 0.2}};
    }
    for (int o = 0; o < 3; ++o) {
        auto& z = c.safety_orientation_zone[o];
        z.name = "orient";
        z.ijk = {0.0, -0.6, 0.8};
        z.range = 0.3 + o;
        z.tolerance = 0.04;
        z.action = o;
    }
    for (int z = 0; z < 6; ++z) {
        auto& e = c.safety_zone[z];
        e.name = "zone";
        e.type = z % 3;
        // Gives both signs: zone index 0 reaches 0.88 at k = 8, zone index 5 starts at -1.5 at k =
        // 0.
        for (int k = 0; k < 9; ++k) e.param[k] = 0.11 * k - 0.3 * z;
        e.tolerance = 0.02;
        e.action = z;
        // The flag alternates while the action runs from 0 to 5, so the shared word is tried with
        // and without bit 16. Zone index 3, for instance, packs as 65536 + 3.
        e.elbow_enable = (z % 2) == 1;
        e.elbow_radius = 0.12;
        for (int k = 0; k < 6; ++k) e.ref_coord[k] = -0.5 + 0.2 * k;
        e.active_option = 6 - z;
    }
    for (int f = 0; f < 5; ++f) {
        auto& e = c.safety_feature_config[f];
        e.name = "feature";
        // The three patterns give the features different bit sets. Feature index 0 gets tcp 0 and
        // 2, orientation zone 0 and no zone, so its word is 5 + 256 = 261; feature index 1 gets
        // tcp 1, orientation zone 2 and zones 1 and 5.
        for (int k = 0; k < 3; ++k) e.tcp[k] = ((f + k) % 2) == 0;
        for (int k = 0; k < 3; ++k) e.safety_orientation_zone[k] = ((f + k) % 3) == 0;
        for (int k = 0; k < 6; ++k) e.safety_zone[k] = ((f * k) % 4) == 1;
    }
    // Runs from -0.25 to 0.35. The seventh value is not packed, so the round trip expects zero for
    // it instead of 0.35.
    for (int j = 0; j < 7; ++j) c.home_joint_position[j] = 0.1 * (j + 1) - 0.35;
    c.home_tolerance = 0.05;
    // The twelve channels take the values 2 to 13, each once, so any two exchanged words are
    // noticed.
    c.reduce_mode_input = 2;
    c.protective_stop_reset_input = 3;
    c.automode_protective_stop_input = 4;
    c.automode_protective_stop_reset_input = 5;
    c.safety_feature_config1_enable_input = 6;
    c.safety_feature_config2_enable_input = 7;
    c.safety_feature_config3_enable_input = 8;
    c.protective_stop_output = 9;
    c.automode_protective_stop_output = 10;
    c.reduce_mode_output = 11;
    c.safety_home_position_output = 12;
    c.safety_3_position_enable_output = 13;
    // The two flags differ on purpose of the comparison: with equal values, swapping words 213 and
    // 214 would go unnoticed.
    c.robot_operation_mode = false;
    c.enable_device = true;
    c.robot_operation_mode_2 = 2;
    c.tcp_speed = {2.5, 0.25, 0.05, 0.1};
    c.manual_max_tcp_speed = 0.2;
    c.manual_max_tcp_speed_tolerance = 0.02;
    c.manual_max_tcp_speed_window = 0.01;
    c.tcp_force = {300.0, 150.0, 5.0, 0.1};
    c.elbow_speed = {2.4, 0.24, 0.04, 0.2};
    c.elbow_force = {290.0, 140.0, 4.0, 0.3};
    c.power = {2750.0, 1000.0, 10.0, 0.4};
    c.momentum = {50.0, 40.0, 9.0, 0.5};
    // Whole numbers, because the collision levels are packed unscaled and lose their fraction, and
    // the round trip compares them exactly.
    c.collision_level_normal = 3.0;
    c.collision_level_reduce = 1.0;
    c.collision_action = 2;
    for (int j = 0; j < 7; ++j) {
        // The limits are carried as plain numbers without regard to their order: at j = 6 the
        // reduced minimum is 3.0 and the reduced maximum -3.0, and both must still come back.
        c.joint_pos[j] = {-6.2831 + j, -3.0 + j, 6.2831 - j, 3.0 - j};
        c.joint_speed[j] = {3.1415 - 0.1 * j, 0.7853};
        c.joint_torque[j] = {450.0 - j, 250.0 - j};
    }
    c.joint_pos_limit_tolerance = 0.0869;
    c.joint_speed_limit_tolerance = 0.15;
    c.joint_speed_limit_window = 0.1;
    c.joint_torque_limit_tolerance = 5.0;
    c.joint_torque_limit_window = 10.0;
    // No entry is negative, since a negative base pose value does not survive the round trip;
    // UnsignedWordsReadBackUnsigned shows this for entry 3.
    c.base_pose = {0.1, 0.2, 0.3, 0.0, 0.5, 1.5};
    return c;
}

// Every packed field comes back to the 1e-4 of the words.
void expectPackedFieldsNear(const Config& a, const Config& b) {
    // Truncation drops less than one unit of the scaled word. A value of 1.23456 packs as 12345
    // and returns as 1.2345, which is off by 0.00006.
    constexpr double kTol = 1e-4;
    for (int t = 0; t < 3; ++t) {
        const auto& x = a.tcp_offset[t];
        const auto& y = b.tcp_offset[t];
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(x.xyz[k], y.xyz[k], kTol);
            EXPECT_NEAR(x.rpy[k], y.rpy[k], kTol);
        }
        EXPECT_NEAR(x.radius, y.radius, kTol);
        for (int s = 0; s < 2; ++s) {
            EXPECT_EQ(x.sphere[s].active, y.sphere[s].active) << "tcp " << t << " sphere " << s;
            EXPECT_NEAR(x.sphere[s].radius, y.sphere[s].radius, kTol);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(x.sphere[s].bias[k], y.sphere[s].bias[k], kTol);
        }
    }
    for (int o = 0; o < 3; ++o) {
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(a.safety_orientation_zone[o].ijk[k], b.safety_orientation_zone[o].ijk[k], kTol);
        EXPECT_NEAR(a.safety_orientation_zone[o].range, b.safety_orientation_zone[o].range, kTol);
        EXPECT_EQ(a.safety_orientation_zone[o].action, b.safety_orientation_zone[o].action);
    }
    for (int z = 0; z < 6; ++z) {
        const auto& x = a.safety_zone[z];
        const auto& y = b.safety_zone[z];
        EXPECT_EQ(x.type, y.type);
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(x.param[k], y.param[k], kTol) << "zone " << z << " param " << k;
        EXPECT_NEAR(x.tolerance, y.tolerance, kTol);
        EXPECT_EQ(x.action, y.action);
        EXPECT_EQ(x.elbow_enable, y.elbow_enable) << "zone " << z;
        EXPECT_NEAR(x.elbow_radius, y.elbow_radius, kTol);
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(x.ref_coord[k], y.ref_coord[k], kTol);
        EXPECT_EQ(x.active_option, y.active_option);
    }
    for (int f = 0; f < 5; ++f) {
        EXPECT_EQ(a.safety_feature_config[f].tcp, b.safety_feature_config[f].tcp) << "feature " << f;
        EXPECT_EQ(a.safety_feature_config[f].safety_orientation_zone, b.safety_feature_config[f].safety_orientation_zone)
            << "feature " << f;
        EXPECT_EQ(a.safety_feature_config[f].safety_zone, b.safety_feature_config[f].safety_zone) << "feature " << f;
    }
    // Stops at six joints, because the seventh has no value of its own in the image.
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(a.home_joint_position[j], b.home_joint_position[j], kTol);
    EXPECT_NEAR(a.home_tolerance, b.home_tolerance, kTol);
    // Pointers to members let one loop compare the twelve channels and the collision action. They
    // are unscaled integers, so they must match exactly. A new field of this kind has to be added
    // to the list by hand, or it goes unchecked.
    const std::int32_t Config::*io[] = {&Config::reduce_mode_input,
                                        &Config::protective_stop_reset_input,
                                        &Config::automode_protective_stop_input,
                                        &Config::automode_protective_stop_reset_input,
                                        &Config::safety_feature_config1_enable_input,
                                        &Config::safety_feature_config2_enable_input,
                                        &Config::safety_feature_config3_enable_input,
                                        &Config::protective_stop_output,
                                        &Config::automode_protective_stop_output,
                                        &Config::reduce_mode_output,
                                        &Config::safety_home_position_output,
                                        &Config::safety_3_position_enable_output,
                                        &Config::collision_action};
    for (auto m : io) EXPECT_EQ(a.*m, b.*m);
    EXPECT_EQ(a.robot_operation_mode, b.robot_operation_mode);
    EXPECT_EQ(a.enable_device, b.enable_device);
    using L = SafetyFunctionParams5in1::SafetyMonitorLimit Config::*;
    // The six groups share one limit type, so the same four comparisons serve them all.
    for (L m : {&Config::tcp_speed, &Config::tcp_force, &Config::elbow_speed, &Config::elbow_force, &Config::power,
                &Config::momentum}) {
        EXPECT_NEAR((a.*m).normal, (b.*m).normal, kTol);
        EXPECT_NEAR((a.*m).reduce, (b.*m).reduce, kTol);
        EXPECT_NEAR((a.*m).tolerance, (b.*m).tolerance, kTol);
        EXPECT_NEAR((a.*m).window, (b.*m).window, kTol);
    }
    EXPECT_NEAR(a.manual_max_tcp_speed, b.manual_max_tcp_speed, kTol);
    EXPECT_NEAR(a.manual_max_tcp_speed_tolerance, b.manual_max_tcp_speed_tolerance, kTol);
    EXPECT_NEAR(a.manual_max_tcp_speed_window, b.manual_max_tcp_speed_window, kTol);
    // Exact comparison holds only for whole-number levels, which sampleConfig supplies.
    EXPECT_DOUBLE_EQ(a.collision_level_normal, b.collision_level_normal);
    EXPECT_DOUBLE_EQ(a.collision_level_reduce, b.collision_level_reduce);
    for (int j = 0; j < 7; ++j) {
        EXPECT_NEAR(a.joint_pos[j].min_normal, b.joint_pos[j].min_normal, kTol);
        EXPECT_NEAR(a.joint_pos[j].min_reduce, b.joint_pos[j].min_reduce, kTol);
        EXPECT_NEAR(a.joint_pos[j].max_normal, b.joint_pos[j].max_normal, kTol);
        EXPECT_NEAR(a.joint_pos[j].max_reduce, b.joint_pos[j].max_reduce, kTol);
        EXPECT_NEAR(a.joint_speed[j].normal, b.joint_speed[j].normal, kTol);
        EXPECT_NEAR(a.joint_speed[j].reduce, b.joint_speed[j].reduce, kTol);
        EXPECT_NEAR(a.joint_torque[j].normal, b.joint_torque[j].normal, kTol);
        EXPECT_NEAR(a.joint_torque[j].reduce, b.joint_torque[j].reduce, kTol);
    }
    EXPECT_NEAR(a.joint_pos_limit_tolerance, b.joint_pos_limit_tolerance, kTol);
    EXPECT_NEAR(a.joint_speed_limit_tolerance, b.joint_speed_limit_tolerance, kTol);
    EXPECT_NEAR(a.joint_speed_limit_window, b.joint_speed_limit_window, kTol);
    EXPECT_NEAR(a.joint_torque_limit_tolerance, b.joint_torque_limit_tolerance, kTol);
    EXPECT_NEAR(a.joint_torque_limit_window, b.joint_torque_limit_window, kTol);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(a.base_pose[k], b.base_pose[k], kTol);
}

// The read-back path: the board's image lands in another object and is
// resolved into its ready record.
TEST(SafetyFunctionParams5in1Test, ResolveInvertsThePacking) {
    const Config c = sampleConfig();
    const Image img = packed(c);

    SafetyFunctionParams5in1 back;
    // Marks fields the image does not carry, to tell values that resolving keeps from values it
    // overwrites. The seventh home joint is the odd one: it is not packed, yet resolving replaces
    // the 0.9 with zero.
    Config before;
    before.tcp_offset[0].name = "kept";
    before.safety_orientation_zone[1].tolerance = 0.123;
    before.robot_operation_mode_2 = 1;
    before.home_joint_position[6] = 0.9;
    back.setSafetyConfigParamsReady(before);
    back.setSafetyCrcCheckParams(img);
    ASSERT_EQ(back.configParamsResolve(), 0);
    const Config& r = back.getSafetyConfigParamsReady();

    expectPackedFieldsNear(r, c);
    EXPECT_EQ(r.home_joint_position[6], 0.0) << "the seventh home joint is read from its zero word";
    EXPECT_EQ(r.tcp_offset[0].name, "kept");
    // The packed record called this entry tcp_2, but names are not in the image, so the receiving
    // record keeps its own empty one.
    EXPECT_EQ(r.tcp_offset[1].name, "");
    EXPECT_DOUBLE_EQ(r.safety_orientation_zone[1].tolerance, 0.123);
    EXPECT_EQ(r.robot_operation_mode_2, 1);
    // After an accepted image the record holds the checksum word as it stands, with no scaling to
    // undo.
    EXPECT_EQ(r.checksum, img[326]);
    EXPECT_EQ(r.checksum, safetytest::referenceWordCrc16(img.data(), 326, kPolyBAAD));
    EXPECT_EQ(back.getSafetyConfigParams().tcp_offset[0].name, "") << "the applied record is not touched";
}

// Any single damaged bit of the data words is caught; the record then holds
// the CRC of what was read.
TEST(SafetyFunctionParams5in1Test, CorruptedImageIsRefused) {
    // Flips each of the 32 bits in each data word, one at a time, starting from the good image
    // every time. With 326 data words that makes 10432 images, all resolved by the same object.
    const Image good = packed(sampleConfig());
    SafetyFunctionParams5in1 p;
    int refused = 0;
    int tried = 0;
    // Each refusal prints a line to standard output, so the output is captured, both to keep the
    // log short and to count the lines afterwards.
    testing::internal::CaptureStdout();
    for (int word = 0; word < SafetyFunctionParams5in1::kDataWords; ++word) {
        for (int bit = 0; bit < 32; ++bit) {
            Image bad = good;
            // The flip is done on the unsigned form of the word, so bit 31 can be handled like the
            // others without shifting into a sign bit.
            bad[word] = static_cast<std::int32_t>(static_cast<std::uint32_t>(bad[word]) ^ (1u << bit));
            p.setSafetyCrcCheckParams(bad);
            ++tried;
            // A try counts as refused only if the error code is returned and the record holds the
            // CRC recomputed from the damaged words, not the one still in word 326.
            if (p.configParamsResolve() == kCrcInvalid &&
                p.getSafetyConfigParamsReady().checksum == safetytest::referenceWordCrc16(bad.data(), 326, kPolyBAAD))
                ++refused;
        }
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(refused, tried);
    const std::string line = "CRC check fail in configParamsResolve\n";
    // The total length proves one message per refusal: 38 characters for each of the 10432 tries.
    // Comparing just the first line below is then enough to check the text.
    EXPECT_EQ(out.size(), line.size() * static_cast<std::size_t>(tried));
    EXPECT_EQ(out.substr(0, line.size()), line);
    EXPECT_EQ(kCrcInvalid, SafetyFunctionParams::kCrcCheckInvalid);
}

// Here the data words are intact and word 326 is wrong, the reverse of the corruption test.
TEST(SafetyFunctionParams5in1Test, WrongChecksumWordIsRefused) {
    struct Case {
        const char* name;
        std::int32_t checksumWord;
    };
    const Image good = packed(Config{});
    // The last case keeps the low 16 bits right and sets bit 31, so it is refused only if the full
    // 32-bit word is compared. The scaled case is 43819 * 10000 = 438190000, the form the older
    // layout would use.
    const Case cases[] = {
        {"zero", 0},
        {"scaled as the legacy board does", good[326] * 10000},
        {"one off", good[326] + 1},
        {"sign bit", static_cast<std::int32_t>(static_cast<std::uint32_t>(good[326]) | 0x80000000u)},
    };
    for (const Case& c : cases) {
        Image bad = good;
        bad[326] = c.checksumWord;
        SafetyFunctionParams5in1 p;
        p.setSafetyCrcCheckParams(bad);
        testing::internal::CaptureStdout();
        EXPECT_EQ(p.configParamsResolve(), kCrcInvalid) << c.name;
        testing::internal::GetCapturedStdout();
        // The record receives the CRC computed from the data, which is that of the default image,
        // and not the wrong word that was read.
        EXPECT_EQ(p.getSafetyConfigParamsReady().checksum, 0xAB2B) << c.name;
    }
}

// Unsigned fields hand a negative value back as a large positive one; the
// collision levels come back unscaled.
TEST(SafetyFunctionParams5in1Test, UnsignedWordsReadBackUnsigned) {
    // Negative values in two fields that are read back as unsigned, plus a level with a fraction
    // to lose.
    Config c;
    c.home_tolerance = -1.0;
    c.base_pose[3] = -0.5;
    c.collision_level_normal = 3.7;
    SafetyFunctionParams5in1 p;
    p.setSafetyConfigParamsReady(c);
    p.configParamsTrans();
    EXPECT_EQ(p.getSafetyCrcParams()[196], -10000);
    EXPECT_EQ(p.getSafetyCrcParams()[314], -5000);
    // The resolve succeeds although the values change: the CRC covers the words, and these are
    // intact. Only their reading as unsigned differs.
    ASSERT_EQ(p.configParamsResolve(), 0);
    // -1.0 packs as -10000, which read as unsigned is 4294967296 - 10000 = 4294957296, so the
    // tolerance returns as 429495.7296.
    EXPECT_DOUBLE_EQ(p.getSafetyConfigParamsReady().home_tolerance, 4294957296.0 / 10000.0);
    EXPECT_DOUBLE_EQ(p.getSafetyConfigParamsReady().base_pose[3], 4294962296.0 / 10000.0);
    EXPECT_DOUBLE_EQ(p.getSafetyConfigParamsReady().collision_level_normal, 3.0);
}

// The applied and the ready record are separate, and setting either stores a copy. Changing c
// afterwards must not reach the object, and the ready record must not follow the applied one.
TEST(SafetyFunctionParams5in1Test, RecordsAreIndependentCopies) {
    SafetyFunctionParams5in1 p;
    Config c = sampleConfig();
    p.setSafetyConfigParams(c);
    p.setSafetyConfigParamsReady(Config{});
    c.tcp_offset[0].name = "changed";
    EXPECT_EQ(p.getSafetyConfigParams().tcp_offset[0].name, "tcp_1");
    EXPECT_EQ(p.getSafetyConfigParamsReady().tcp_offset[0].name, "");
    // Passes the object's own ready record back in as the applied one; its empty name must replace
    // tcp_1.
    p.setSafetyConfigParams(p.getSafetyConfigParamsReady());
    EXPECT_EQ(p.getSafetyConfigParams().tcp_offset[0].name, "");
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
