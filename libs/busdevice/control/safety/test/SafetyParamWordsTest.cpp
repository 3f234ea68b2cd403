#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "CrcReference.h"
#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyParamWords.h"
#include "busdevice/control/safety/selfcrc.h"

namespace {

using v::busdevice::SafetyParamWords;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// x 10000 truncated toward zero; values beyond the word saturate.
TEST(SafetyParamWordsTest, FixedPointConversions) {
    struct Case {
        const char* name;
        std::int32_t actual;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"negative length truncates toward zero", SafetyParamWords::scaled(-0.12345678), -1234},
        {"below the resolution", SafetyParamWords::scaled(1e-5), 0},
        {"negative below the resolution", SafetyParamWords::scaled(-1e-5), 0},
        {"largest valid magnitude", SafetyParamWords::scaled(214748.3647), kMax},
        {"smallest valid value", SafetyParamWords::scaled(-214748.3648), kMin},
        {"too large saturates", SafetyParamWords::scaled(1e9), kMax},
        {"too small saturates", SafetyParamWords::scaled(-1e9), kMin},
        {"infinity saturates", SafetyParamWords::scaled(kInf), kMax},
        {"NaN packs as 0", SafetyParamWords::scaled(kNan), 0},
        {"unsigned above the signed range keeps its bits", SafetyParamWords::scaledUnsigned(300000.0),
         static_cast<std::int32_t>(3000000000u)},
        {"unsigned negative keeps its signed word", SafetyParamWords::scaledUnsigned(-1.0), -10000},
        {"unsigned too large saturates", SafetyParamWords::scaledUnsigned(1e12), -1},
        {"unsigned NaN", SafetyParamWords::scaledUnsigned(kNan), 0},
        {"level truncates unscaled", SafetyParamWords::truncatedUnsigned(3.7), 3},
        {"level negative", SafetyParamWords::truncatedUnsigned(-2.5), -2},
        {"channel number", SafetyParamWords::scaledCount(255), 2550000},
        {"largest channel that fits", SafetyParamWords::scaledCount(429496), static_cast<std::int32_t>(4294960000u)},
        {"channel too large saturates", SafetyParamWords::scaledCount(0xFFFFFFFFu), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
    EXPECT_DOUBLE_EQ(SafetyParamWords::unscaled(-1234), -0.1234);
    EXPECT_DOUBLE_EQ(SafetyParamWords::unscaledUnsigned(-10000), 4294957296.0 / 10000.0);
}

// A configuration with values the word cannot hold still packs to a
// consistent image: saturated words, a matching checksum.
TEST(SafetyParamWordsTest, OutOfRangeRecordPacksConsistently) {
    using P = v::busdevice::SafetyFunctionParams5in1;
    P::SafetyConfigParam c;
    c.tcp_offset[0].xyz[0] = 1e10;
    c.joint_pos[0].min_normal = -1e10;
    c.safety_zone[0].param[0] = kNan;
    c.collision_level_normal = 1e20;
    P p;
    p.setSafetyConfigParamsReady(c);
    p.configParamsTrans();
    const std::int32_t* w = p.getSafetyCrcParams();
    EXPECT_EQ(w[0], kMax);
    EXPECT_EQ(w[247], kMin);
    EXPECT_EQ(w[67], 0);
    EXPECT_EQ(w[244], -1);  // all ones: the unsigned word's largest value
    EXPECT_EQ(w[326], safetytest::referenceWordCrc16(w, 326, 0xBAAD));
    EXPECT_EQ(p.configParamsResolve(), 0);
    EXPECT_DOUBLE_EQ(p.getSafetyConfigParamsReady().tcp_offset[0].xyz[0], kMax / 10000.0);
    EXPECT_DOUBLE_EQ(p.getSafetyConfigParamsReady().collision_level_normal, 4294967295.0);
}

// Words are checksummed least significant byte first, also across blocks
// longer than any image.
TEST(SafetyParamWordsTest, WordCrcTakesLittleEndianBytes) {
    std::vector<std::int32_t> words;
    for (int i = 0; i < 1100; ++i) words.push_back(static_cast<std::int32_t>(0x9E3779B1u * static_cast<unsigned>(i)));
    for (int count : {1, 143, 326, 512, 513, 1100}) {
        EXPECT_EQ(SafetyParamWords::crc(words.data(), count, crc16Checksum_AC9A),
                  safetytest::referenceWordCrc16(words.data(), count, 0xAC9A))
            << count;
        EXPECT_EQ(SafetyParamWords::crc(words.data(), count, crc16Checksum_BAAD),
                  safetytest::referenceWordCrc16(words.data(), count, 0xBAAD))
            << count;
    }
    const std::int32_t one = 0x01020304;
    const std::uint8_t bytes[] = {0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(SafetyParamWords::crc(&one, 1, crc16Checksum_BAAD), crc16Checksum_BAAD(4, bytes, 0));
}

}  // namespace
