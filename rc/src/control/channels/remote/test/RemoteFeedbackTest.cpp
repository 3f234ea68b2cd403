// The feedback port's status record: each value lands at its byte offset of
// the wire layout (read back byte by byte here, not through the record's
// struct), the zero blocks stay zero, and the stream's pacing binds the rate.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/remote/port/RemoteFeedback.h"

namespace rc::control {
namespace {

// Fills the status snapshot and the live data block with values that encode their own place, lets
// prepareFeedbackData build one record from them, and compares that record at literal byte offsets
// through three little-endian readers. The expected numbers in the test body repeat the formulas
// in fill, so a change to one needs the same change in the other. Both blocks are process-wide
// globals, which the fixture saves before the test and puts back after it. The pacing test uses no
// fixture and runs a table of rates through feedbackPace.
float f32At(const std::uint8_t* bytes, std::size_t offset) {
    // Little-endian IEEE single, assembled from the bytes.
    const std::uint32_t word = static_cast<std::uint32_t>(bytes[offset]) |
                               static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
                               static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
                               static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
    float value;
    // Copying the bits avoids the undefined behaviour of reading an integer through a float
    // pointer. The bytes 00 00 80 3E give the word 0x3E800000, which is 0.25.
    std::memcpy(&value, &word, sizeof value);
    return value;
}

std::uint32_t u32At(const std::uint8_t* bytes, std::size_t offset) {
    // Each byte is widened before its shift: it would otherwise promote to signed int, where a
    // byte of 0x80 or more shifted by 24 does not fit.
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

std::uint16_t u16At(const std::uint8_t* bytes, std::size_t offset) {
    // No widening is needed here, as the promoted int holds the largest result, 0xFFFF.
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

class RemoteFeedbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedSnapshot_ = StatusSnapshot::s_data_block;
        savedLive_ = GlobalValue::s_data_robot;
    }
    // Runs even when an ASSERT ends the test body early, so the filled values do not reach later
    // tests.
    void TearDown() override {
        StatusSnapshot::s_data_block = savedSnapshot_;
        GlobalValue::s_data_robot = savedLive_;
    }

    // Distinct values in every field the record copies: joint j, quantity
    // q -> 100 q + j (+ 0.5 for floats).
    static void fill(DataBlock& s, DataBlock& live) {
        for (std::size_t j = 0; j < 7; ++j) {
            JointStatus& js = s.joints[j];
            // The half is exact in a float, shows up a value cut to an integer, and keeps joint
            // 0's position from being zero like an empty field.
            const float base = static_cast<float>(j) + 0.5f;
            // The hundreds follow the wire order of the joint blocks, not just the order here.
            // Torque is quantity 3, so joint 3 holds 303.5 and is expected at byte 28 * 3 + 4 * 3
            // = 96.
            js.position = 0 + base;
            js.velocity = 100 + base;
            js.acceleration = 200 + base;
            js.torque = 300 + base;
            js.commandPosition = 400 + base;
            js.commandVelocity = 500 + base;
            js.commandAcceleration = 600 + base;
            js.commandTorque = 700 + base;
            js.temperature = 800 + base;
            js.torqueRaw = 900 + base;
            live.jointErrorCode[j] = 0x1000u + static_cast<std::uint32_t>(j);
            // The upper half is filler that must not reach the wire: joint 2 holds 0xABCD0022 and
            // is expected as 0x22.
            live.jointStatusWord[j] = 0xABCD0000u | (0x20u + static_cast<std::uint32_t>(j));
        }
        for (std::size_t i = 0; i < 6; ++i) {
            const float f = static_cast<float>(i);
            // Bases step by 10 while i stops at 5, so no two of these blocks share a value and a
            // swapped pair fails.
            s.tcpPoseUser[i] = 1000 + f;
            s.tcpVelocityUser[i] = 1010 + f;
            s.tcpAccelerationUser[i] = 1020 + f;
            s.endForceTool[i] = 1030 + f;
            s.tcpCommandPoseUser[i] = 1040 + f;
            s.tcpCommandVelocityUser[i] = 1050 + f;
            s.tcpCommandAccelerationUser[i] = 1060 + f;
            s.flangePose[i] = 1070 + f;
            live.baseForceVector[i] = 1080 + i;
            live.cartForceAux[i] = 1090 + i;
            s.toolOffset[i] = 1100 + f;
            s.activeWobjOffset[i] = 1110 + f;
            // Fields beside them that the record must not take instead.
            s.tcpPose[i] = -1;
            // No expected value is -1, so taking this pose for the user one reads -1 where 1040 to
            // 1045 is due.
            s.tcpCommandPose[i] = -1;
            s.wobjOffset[i] = -1;
        }
        live.cartSpeedValue = 0.25;
        for (std::size_t i = 0; i < 8; ++i) {
            // The byte banks from here on use separate ranges, none with a zero and all below 256,
            // so a value names its bank and index.
            s.funDigitalInputs[i] = static_cast<std::uint8_t>(i + 1);
            s.funDigitalOutputs[i] = static_cast<std::uint8_t>(i + 11);
            s.toolDigitalInputs[i] = static_cast<std::uint8_t>(i + 21);
        }
        s.toolDigitalOutputs = {31, 32};
        for (std::size_t i = 0; i < 16; ++i) {
            s.digitalInputs[i] = static_cast<std::uint8_t>(i + 41);
            s.digitalOutputs[i] = static_cast<std::uint8_t>(i + 61);
            s.funBoolRegisterInputs[i] = static_cast<std::uint8_t>(i + 81);
            s.funBoolRegisterOutputs[i] = static_cast<std::uint8_t>(i + 101);
        }
        for (std::size_t i = 0; i < 4; ++i) {
            s.analogCurrentInputs[i] = 2000 + static_cast<float>(i);
            s.analogVoltageInputs[i] = 2010 + static_cast<float>(i);
        }
        for (std::size_t i = 0; i < 32; ++i) {
            s.floatRegisterInputs[i] = 3000 + static_cast<float>(i);
            s.floatRegisterOutputs[i] = 4000 + static_cast<float>(i);
            // The word 0xFFF0 + i stored as the bank's 16-bit element.
            const std::uint16_t wordIn = static_cast<std::uint16_t>(0xFFF0u - i);
            const std::uint16_t wordOut = static_cast<std::uint16_t>(0x1200u + i);
            // The bit pattern is copied without a numeric conversion. The input words run down
            // from 0xFFF0 to 0xFFD1, all with the top bit set, so clamping at the signed maximum
            // would show.
            std::memcpy(&s.wordRegisterInputs[i], &wordIn, 2);
            std::memcpy(&s.wordRegisterOutputs[i], &wordOut, 2);
        }
        for (std::size_t i = 0; i < 64; ++i) {
            s.boolRegisterInputs[i] = static_cast<std::uint8_t>(i % 2);
            // The opposite of the input at every index, so exchanged banks fail on all 64 bytes.
            s.boolRegisterOutputs[i] = static_cast<std::uint8_t>((i + 1) % 2);
        }
        s.toolAnalogInputs = {1.5, 2.5};
        s.toolButtons = {7, 9};  // [0] T = button 1, [1] S = button 2
        s.operationMode = 2;
        s.robotState = 6;
        s.programState = 3;
        s.safetyState = 5;
        s.collisionDetected = true;
        s.collisionAxis = 4;
        s.lastError.code = 0x00C00001u;
        live.simulation = true;
    }

    DataBlock savedSnapshot_;
    DataBlock savedLive_;
};

TEST_F(RemoteFeedbackTest, EveryValueLandsAtItsWireOffsetAndTheGapsStayZero) {
    {
        // The lock ends with this inner scope, before the record is built: std::mutex is not
        // recursive, so a callee locking it again on this thread could deadlock.
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        fill(StatusSnapshot::s_data_block, GlobalValue::s_data_robot);
    }
    RemoteFeedback record;
    std::memset(&record, 0x5A, sizeof record);  // a reused record: nothing may stay
    prepareFeedbackData(record);
    // Fatal on purpose: the checks below read up to byte 1467 and would run past a shorter record.
    ASSERT_EQ(sizeof record, 1468u);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&record);

    // The ten joint blocks, 28 bytes apart, quantity q at 28 q.
    for (std::size_t q = 0; q < 10; ++q)
        for (std::size_t j = 0; j < 7; ++j)
            EXPECT_FLOAT_EQ(f32At(b, 28 * q + 4 * j), 100.0f * q + j + 0.5f) << "quantity " << q << " joint " << j;
    for (std::size_t j = 0; j < 7; ++j) {
        // Error codes follow the ten joint blocks at 10 * 28 = 280; the status words take the next
        // 28 bytes and end at 335.
        EXPECT_EQ(u32At(b, 280 + 4 * j), 0x1000u + j);
        EXPECT_EQ(u32At(b, 308 + 4 * j), 0x20u + j) << "the status word is 16 bits, zero-extended";
    }
    // Twelve six-value blocks from 368, 24 bytes apart.
    const float poseBase[12] = {1000, 1010, 1020, 1030, 1040, 1050, 1060, 1070, 1080, 1090, 1100, 1110};
    // For k = 8 and i = 2 the offset is 368 + 192 + 8 = 568 and the value 1082. The last block
    // ends at 655, just before the speed at 656.
    for (std::size_t k = 0; k < 12; ++k)
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_FLOAT_EQ(f32At(b, 368 + 24 * k + 4 * i), poseBase[k] + i) << "block at " << 368 + 24 * k;
    EXPECT_FLOAT_EQ(f32At(b, 656), 0.25f);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(b[720 + i], i + 1);
        EXPECT_EQ(b[728 + i], i + 11);
        EXPECT_EQ(b[1408 + i], i + 21);
    }
    EXPECT_EQ(b[1416], 31);
    EXPECT_EQ(b[1417], 32);
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(b[736 + i], i + 41);
        EXPECT_EQ(b[752 + i], i + 61);
        EXPECT_EQ(b[1088 + i], i + 81);
        EXPECT_EQ(b[1104 + i], i + 101);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(f32At(b, 768 + 4 * i), 2000.0f + i);
        EXPECT_FLOAT_EQ(f32At(b, 784 + 4 * i), 2010.0f + i);
    }
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_FLOAT_EQ(f32At(b, 832 + 4 * i), 3000.0f + i);
        EXPECT_FLOAT_EQ(f32At(b, 960 + 4 * i), 4000.0f + i);
        EXPECT_EQ(u16At(b, 1248 + 2 * i), 0xFFF0u - i) << "word registers are unsigned 16-bit";
        EXPECT_EQ(u16At(b, 1312 + 2 * i), 0x1200u + i);
    }
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(b[1120 + i], i % 2);
        EXPECT_EQ(b[1184 + i], (i + 1) % 2);
    }
    EXPECT_EQ(b[1407], 1) << "live simulation flag";
    EXPECT_FLOAT_EQ(f32At(b, 1424), 1.5f);
    EXPECT_FLOAT_EQ(f32At(b, 1428), 2.5f);
    // The wire order is the reverse of the array's: toolButtons[1] comes first.
    EXPECT_EQ(b[1440], 9) << "tool button 2 (S)";
    EXPECT_EQ(b[1441], 7) << "tool button 1 (T)";
    EXPECT_EQ(b[1448], 2);
    EXPECT_EQ(b[1449], 6);
    EXPECT_EQ(b[1450], 3);
    EXPECT_EQ(b[1451], 5);
    EXPECT_EQ(b[1452], 1);
    EXPECT_EQ(b[1453], 4);
    EXPECT_EQ(u32At(b, 1456), 0x00C00001u);

    struct Gap {
        std::size_t from, to;  // inclusive
    };
    // Both ends count, hence the <= below. The first gap is the 32 bytes between the status words
    // and the six-value blocks; the last ends on the record's final byte.
    for (const Gap g : {Gap{336, 367}, Gap{662, 719}, Gap{800, 831}, Gap{1376, 1406}, Gap{1418, 1423},
                        Gap{1432, 1439}, Gap{1442, 1447}, Gap{1460, 1467}})
        for (std::size_t i = g.from; i <= g.to; ++i) EXPECT_EQ(b[i], 0) << "byte " << i;
}

TEST(RemoteFeedbackPaceTest, TheRateIsBoundToOneToAHundredAndTheSleepLeavesThePassItsTime) {
    struct Case {
        int rate;
        // For rate 3, 1000000 / 3 = 333333, less 1100 is 332233. The rate must be bound before the
        // division, as 0 would divide by zero, and without the upper bound rates from 909 up would
        // leave a sleep of zero or less.
        int sleepMicros;  // 1e6 / stored rate - 1100, integer division
        int stored;
    } const cases[] = {
        {10, 98900, 10},  {1, 998900, 1},   {0, 998900, 1},    {-7, 998900, 1},
        {3, 332233, 3},   {100, 8900, 100}, {101, 8900, 100},  {500, 8900, 100},
    };
    for (const Case& c : cases) {
        const FeedbackPace p = feedbackPace(c.rate);
        EXPECT_EQ(p.sleepMicros, c.sleepMicros) << "rate " << c.rate;
        EXPECT_EQ(p.storedRate, c.stored) << "rate " << c.rate;
    }
}

}  // namespace
}  // namespace rc::control
