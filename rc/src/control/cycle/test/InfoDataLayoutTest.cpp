// The capture record as the data-capture port's clients read it: 3288 bytes,
// little-endian, every field at its fixed byte offset. Each field is filled
// with its own value, the record is copied into a plain byte buffer, and the
// bytes are decoded by hand at the offsets and with the types the wire format
// fixes (integers assembled byte by byte, IEEE 754 numbers taken apart into
// sign, exponent and fraction), so neither the host's byte order nor the
// compiler's struct layout can vouch for themselves. Ranges the record never
// writes must keep the background pattern laid down before filling, which
// shows that no field strays into them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "control/cycle/InfoData.h"

namespace rc::control {
namespace {

// The size is spelled as a number and not taken from sizeof, so the struct is measured against the
// wire format and not against itself.
constexpr std::size_t kRecordBytes = 3288;
// byteFor steps around this value, so a byte field that was filled can't be mistaken for one that
// was left untouched.
constexpr std::uint8_t kBackground = 0xA5;  // bytes no field owns
// The three fields of the head take 8 + 8 + 8 = 24 bytes. Seven blocks of 208 bytes then end at 24
// + 7 * 208 = 1480, which is where the planned TCP pose row begins.
constexpr std::size_t kJointBlockOffset = 24;
constexpr std::size_t kJointBlockBytes = 208;
constexpr std::size_t kJointBlockCount = 7;

// How a field is encoded on the wire, chosen in the tables independently of the type InfoData
// declares. kUnwritten isn't an encoding: it marks bytes that must still hold kBackground.
enum class Wire { kInt64, kInt32, kInt16, kDouble, kFloat, kByte, kUnwritten };

// Bytes taken by one element. kUnwritten counts as 1, so the count of such a row is simply its
// length in bytes.
std::size_t widthOf(Wire w) {
    switch (w) {
        case Wire::kInt64:
        case Wire::kDouble: return 8;
        case Wire::kInt32:
        case Wire::kFloat: return 4;
        case Wire::kInt16: return 2;
        case Wire::kByte:
        case Wire::kUnwritten: return 1;
    }
    // The switch returns for each enumerator, so control gets here only with a value outside the
    // enum.
    return 0;
}

// The value element k of the field with tag `tag` gets: distinct between
// neighbouring fields and elements, exactly representable in its type, with
// both signs and (for the wide integers) every byte non-zero.
double numberFor(int tag, std::size_t k) {
    // Tag 7, element 1 gives -(700 + 1 + 0.25) = -701.25. The step of 100 per tag keeps fields
    // apart as long as none has more than 100 elements. Multiples of a quarter this small fit a
    // float exactly, which lets the float rows be compared without a tolerance.
    const double magnitude = tag * 100.0 + static_cast<double>(k) + 0.25;
    return (k % 2 == 0) ? magnitude : -magnitude;
}
std::int64_t int64For(int tag, std::size_t k) {
    // Tag 1, element 0 gives 0x0102030405060808. The upper bytes all differ, so a reversed or
    // shifted byte order yields another number.
    return static_cast<std::int64_t>(0x0102030405060708LL) + tag * 0x100 + static_cast<std::int64_t>(k);
}
// Negative for the tags and elements used here, so the 4-byte case of signExtend is exercised with
// its sign bit set.
std::int32_t int32For(int tag, std::size_t k) { return -(0x01020304 + tag * 0x100 + static_cast<std::int32_t>(k)); }
std::int16_t int16For(int tag, std::size_t k) {
    // A step of 64 per tag is wider than the 32 elements of a word register field, so neighbouring
    // fields share no magnitude: tag 37 starts at 258 + 2368 = 2626 and tag 38 at 2690. Both stay
    // far below the int16 limit of 32767, so the cast loses nothing.
    const int magnitude = 0x0102 + tag * 64 + static_cast<int>(k);
    return static_cast<std::int16_t>((k % 2 == 0) ? magnitude : -magnitude);
}
std::uint8_t byteFor(int tag, std::size_t k) {
    // Since 7 is odd, the values don't repeat within 256 elements before the background is stepped
    // around, so an element that moved inside its array is noticed.
    const std::uint8_t b = static_cast<std::uint8_t>((tag * 29 + static_cast<int>(k) * 7 + 1) & 0xFF);
    // Tag 29, element 13 really meets the background: 841 + 91 + 1 = 933, and 933 mod 256 = 165 =
    // 0xA5, so 166 is used. expectElement calls the same function and therefore expects the
    // adjusted byte.
    return b == kBackground ? static_cast<std::uint8_t>(b + 1) : b;
}

// Writing a field through its own declared type; the decoder decides whether
// the type and place agree with the wire format.
void put(double& f, int tag, std::size_t k = 0) { f = numberFor(tag, k); }
// The overloads take non-const references, which accept no conversion: a field declared with a
// type outside this set fails to compile instead of being filled through a temporary.
void put(float& f, int tag, std::size_t k = 0) { f = static_cast<float>(numberFor(tag, k)); }
void put(std::int64_t& f, int tag, std::size_t k = 0) { f = int64For(tag, k); }
void put(std::int32_t& f, int tag, std::size_t k = 0) { f = int32For(tag, k); }
void put(std::int16_t& f, int tag, std::size_t k = 0) { f = int16For(tag, k); }
void put(std::uint8_t& f, int tag, std::size_t k = 0) { f = byteFor(tag, k); }
// Passes the index on as k, so each element gets a value of its own and a swapped order within the
// array shows up.
template <typename T, std::size_t N>
void put(std::array<T, N>& a, int tag) {
    for (std::size_t k = 0; k < N; ++k) put(a[k], tag, k);
}

// Byte i carries the weight 2^(8i), whatever the host's own order: {0xD4, 0xFE} gives 0xFED4 =
// 65236. The caller must have `width` readable bytes at p, and width may be at most 8.
std::uint64_t littleEndian(const std::uint8_t* p, std::size_t width) {
    std::uint64_t u = 0;
    // The cast comes before the shift because a uint8_t would be promoted to int, which is too
    // narrow for the shifts of 32 and more that 8-byte fields need.
    for (std::size_t i = 0; i < width; ++i) u |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return u;
}

// An IEEE 754 binary number from its bits (normal, subnormal and zero; the
// test values are never infinite or NaN).
double ieee(std::uint64_t bits, int exponentBits, int fractionBits) {
    // Worked through for -2.5 as a double, bits 0xC004000000000000: the fraction is 2^50, the
    // exponent field 1024 and the sign bit is set. With bias 1023 this gives -(1 + 2^50 / 2^52) *
    // 2^(1024 - 1023) = -1.25 * 2.
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << fractionBits) - 1);
    const int exponentField = static_cast<int>((bits >> fractionBits) & ((std::uint64_t{1} << exponentBits) - 1));
    const bool negative = ((bits >> (fractionBits + exponentBits)) & 1u) != 0;
    // 1023 for the 11 exponent bits of a double, 127 for the 8 of a float.
    const int bias = (1 << (exponentBits - 1)) - 1;
    // Dividing by a power of two is exact here, because the fraction has at most 52 bits. No
    // rounding enters the decoder, so its results can be compared with EXPECT_EQ.
    const double scaled = static_cast<double>(fraction) / std::ldexp(1.0, fractionBits);
    // An exponent field of 0 means there is no implied leading 1 and the exponent stays at 1 -
    // bias. Zero falls out of the same branch, as its fraction is 0.
    const double magnitude = exponentField == 0 ? std::ldexp(scaled, 1 - bias)
                                                : std::ldexp(1.0 + scaled, exponentField - bias);
    return negative ? -magnitude : magnitude;
}

// Reads the low 8 * width bits as a two's complement number. `u` must have nothing set above them,
// which littleEndian guarantees for the same width.
std::int64_t signExtend(std::uint64_t u, std::size_t width) {
    const unsigned bits = static_cast<unsigned>(8 * width);
    // Full-width values leave early, since shifting a 64-bit 1 by 64 further down would be
    // undefined.
    if (bits == 64) return static_cast<std::int64_t>(u);
    const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
    // With the sign bit set, 2^bits is taken off: 0xFED4 in 2 bytes is 65236 - 65536 = -300. At 4
    // bytes or fewer both operands fit an int64_t easily, so the subtraction can't overflow.
    return (u & sign) != 0 ? static_cast<std::int64_t>(u) - static_cast<std::int64_t>(std::uint64_t{1} << bits)
                           : static_cast<std::int64_t>(u);
}

// Element k of a field read at `offset` as `wire` must be the value filled
// under `tag`.
void expectElement(const std::uint8_t* bytes, std::size_t offset, Wire wire, int tag, std::size_t k,
                   const std::string& where) {
    // Elements are taken to be packed without padding, each `width` bytes after the last. Nothing
    // here checks the end of the buffer, so offset, count and width have to stay within the
    // record.
    const std::size_t width = widthOf(wire);
    const std::uint64_t u = littleEndian(bytes + offset + k * width, width);
    switch (wire) {
        case Wire::kInt64: EXPECT_EQ(int64For(tag, k), signExtend(u, width)) << where; break;
        case Wire::kInt32: EXPECT_EQ(int32For(tag, k), signExtend(u, width)) << where; break;
        case Wire::kInt16: EXPECT_EQ(int16For(tag, k), signExtend(u, width)) << where; break;
        // Exact comparison is intended: numberFor gives values both formats hold exactly, and ieee
        // decodes them without rounding.
        case Wire::kDouble: EXPECT_EQ(numberFor(tag, k), ieee(u, 11, 52)) << where; break;
        case Wire::kFloat: EXPECT_EQ(numberFor(tag, k), ieee(u, 8, 23)) << where; break;
        case Wire::kByte: EXPECT_EQ(byteFor(tag, k), u) << where; break;
        // The tag plays no part for unwritten bytes: a field straying into the range would have
        // replaced the background.
        case Wire::kUnwritten: EXPECT_EQ(kBackground, u) << where; break;
    }
}

// One row of the wire format outside the joint blocks. `fill` writes the
// field that belongs there (nullptr for ranges nothing writes).
struct Row {
    // Appears in the failure messages; nothing is looked up by it.
    const char* name;
    // Counted from the start of the record.
    std::size_t offset;
    Wire wire;
    // Number of elements, not bytes: 32 words cover 64 bytes.
    std::size_t count;
    // A plain function pointer, so the lambdas in the table must not capture anything. The tag is
    // passed in because a row doesn't know its own position.
    void (*fill)(InfoData&, int tag);
};

// Tags 1.. go to the rows below in order; the joint blocks use tags from
// kJointTagBase on.
const Row kRows[] = {
    {"clock seconds", 0, Wire::kInt64, 1, [](InfoData& d, int t) { put(d.stampSeconds, t); }},
    {"clock nanoseconds", 8, Wire::kInt64, 1, [](InfoData& d, int t) { put(d.stampNanoseconds, t); }},
    {"longest cycle run time", 16, Wire::kDouble, 1, [](InfoData& d, int t) { put(d.maxRunTime, t); }},
    {"planned TCP pose", 1480, Wire::kDouble, 6, [](InfoData& d, int t) { put(d.plannedTcpPose, t); }},
    {"planned TCP velocity", 1528, Wire::kDouble, 6, [](InfoData& d, int t) { put(d.plannedTcpVelocity, t); }},
    {"planned TCP acceleration", 1576, Wire::kDouble, 6,
     [](InfoData& d, int t) { put(d.plannedTcpAcceleration, t); }},
    {"measured TCP pose", 1624, Wire::kDouble, 6, [](InfoData& d, int t) { put(d.tcpPoseUser, t); }},
    {"measured TCP velocity", 1672, Wire::kDouble, 6, [](InfoData& d, int t) { put(d.tcpVelocityUser, t); }},
    {"measured TCP acceleration", 1720, Wire::kDouble, 6,
     [](InfoData& d, int t) { put(d.tcpAccelerationUser, t); }},
    {"elbow position", 1768, Wire::kDouble, 3, [](InfoData& d, int t) { put(d.elbowPosition, t); }},
    {"planned TCP speed", 1792, Wire::kDouble, 1, [](InfoData& d, int t) { put(d.plannedTcpSpeed, t); }},
    {"planned TCP acceleration length", 1800, Wire::kDouble, 1,
     [](InfoData& d, int t) { put(d.plannedTcpAccelerationNorm, t); }},
    {"measured TCP speed", 1808, Wire::kDouble, 1, [](InfoData& d, int t) { put(d.tcpSpeed, t); }},
    {"measured TCP acceleration length", 1816, Wire::kDouble, 1,
     [](InfoData& d, int t) { put(d.tcpAccelerationNorm, t); }},
    {"elbow speed", 1824, Wire::kDouble, 1, [](InfoData& d, int t) { put(d.elbowSpeed, t); }},
    {"elbow acceleration length", 1832, Wire::kDouble, 1,
     [](InfoData& d, int t) { put(d.elbowAccelerationNorm, t); }},
    {"external axes commanded position", 1840, Wire::kDouble, 9,
     [](InfoData& d, int t) { put(d.eaxisCommandPosition, t); }},
    {"external axes commanded velocity", 1912, Wire::kDouble, 9,
     [](InfoData& d, int t) { put(d.eaxisCommandVelocity, t); }},
    {"external axes commanded acceleration", 1984, Wire::kDouble, 9,
     [](InfoData& d, int t) { put(d.eaxisCommandAcceleration, t); }},
    {"external axes measured position", 2056, Wire::kDouble, 9,
     [](InfoData& d, int t) { put(d.eaxisPosition, t); }},
    {"external axes measured velocity", 2128, Wire::kDouble, 9,
     [](InfoData& d, int t) { put(d.eaxisVelocity, t); }},
    {"external axes measured acceleration", 2200, Wire::kDouble, 9,
     [](InfoData& d, int t) { put(d.eaxisAcceleration, t); }},
    {"reference base force", 2272, Wire::kDouble, 6, [](InfoData& d, int t) { put(d.refBaseForce, t); }},
    {"base force", 2320, Wire::kDouble, 6, [](InfoData& d, int t) { put(d.baseForce, t); }},
    {"reference flange force", 2368, Wire::kDouble, 6, [](InfoData& d, int t) { put(d.refFlangeForce, t); }},
    {"TCP force", 2416, Wire::kDouble, 6, [](InfoData& d, int t) { put(d.tcpForce, t); }},
    {"function digital inputs", 2464, Wire::kByte, 8, [](InfoData& d, int t) { put(d.funDigitalInputs, t); }},
    {"function digital outputs", 2472, Wire::kByte, 8, [](InfoData& d, int t) { put(d.funDigitalOutputs, t); }},
    {"digital inputs", 2480, Wire::kByte, 16, [](InfoData& d, int t) { put(d.digitalInputs, t); }},
    {"digital outputs", 2496, Wire::kByte, 16, [](InfoData& d, int t) { put(d.digitalOutputs, t); }},
    {"analog current inputs", 2512, Wire::kFloat, 4, [](InfoData& d, int t) { put(d.analogCurrentInputs, t); }},
    {"analog voltage inputs", 2528, Wire::kFloat, 4, [](InfoData& d, int t) { put(d.analogVoltageInputs, t); }},
    {"function bool register inputs", 2544, Wire::kByte, 16,
     [](InfoData& d, int t) { put(d.funBoolRegisterInputs, t); }},
    {"function bool register outputs", 2560, Wire::kByte, 16,
     [](InfoData& d, int t) { put(d.funBoolRegisterOutputs, t); }},
    {"bool register inputs", 2576, Wire::kByte, 64, [](InfoData& d, int t) { put(d.boolRegisterInputs, t); }},
    {"bool register outputs", 2640, Wire::kByte, 64, [](InfoData& d, int t) { put(d.boolRegisterOutputs, t); }},
    {"word register inputs", 2704, Wire::kInt16, 32, [](InfoData& d, int t) { put(d.wordRegisterInputs, t); }},
    {"word register outputs", 2768, Wire::kInt16, 32, [](InfoData& d, int t) { put(d.wordRegisterOutputs, t); }},
    {"float register inputs", 2832, Wire::kFloat, 32, [](InfoData& d, int t) { put(d.floatRegisterInputs, t); }},
    {"float register outputs", 2960, Wire::kFloat, 32,
     [](InfoData& d, int t) { put(d.floatRegisterOutputs, t); }},
    {"unwritten after the registers", 3088, Wire::kUnwritten, 16, nullptr},
    {"tool digital inputs", 3104, Wire::kByte, 2, [](InfoData& d, int t) { put(d.toolDigitalInputs, t); }},
    {"tool digital outputs", 3106, Wire::kByte, 2, [](InfoData& d, int t) { put(d.toolDigitalOutputs, t); }},
    {"tool button S", 3108, Wire::kByte, 1, [](InfoData& d, int t) { put(d.toolButtonS, t); }},
    {"tool button T", 3109, Wire::kByte, 1, [](InfoData& d, int t) { put(d.toolButtonT, t); }},
    {"collision detected", 3110, Wire::kByte, 1, [](InfoData& d, int t) { put(d.collisionDetected, t); }},
    {"operation mode not manual", 3111, Wire::kByte, 1, [](InfoData& d, int t) { put(d.notManualMode, t); }},
    {"encoder counter", 3112, Wire::kInt32, 1, [](InfoData& d, int t) { put(d.encoderCount, t); }},
    {"unwritten after the encoder", 3116, Wire::kUnwritten, 4, nullptr},
    {"collision axis", 3120, Wire::kDouble, 1, [](InfoData& d, int t) { put(d.collisionAxis, t); }},
    {"last error code", 3128, Wire::kDouble, 1, [](InfoData& d, int t) { put(d.lastErrorCode, t); }},
    {"program state", 3136, Wire::kDouble, 1, [](InfoData& d, int t) { put(d.programState, t); }},
    {"robot state", 3144, Wire::kDouble, 1, [](InfoData& d, int t) { put(d.robotState, t); }},
    {"safety state", 3152, Wire::kDouble, 1, [](InfoData& d, int t) { put(d.safetyState, t); }},
    {"analog current outputs", 3160, Wire::kFloat, 4, [](InfoData& d, int t) { put(d.analogCurrentOutputs, t); }},
    {"analog voltage outputs", 3176, Wire::kFloat, 4, [](InfoData& d, int t) { put(d.analogVoltageOutputs, t); }},
    {"always zero", 3192, Wire::kDouble, 1, [](InfoData& d, int t) { put(d.zero, t); }},
    {"total joint power", 3200, Wire::kDouble, 1, [](InfoData& d, int t) { put(d.actualPowerSum, t); }},
    {"safety bytes", 3208, Wire::kByte, 10, [](InfoData& d, int t) { put(d.safetyBytes, t); }},
    {"unwritten after the safety bytes", 3218, Wire::kUnwritten, 2, nullptr},
    {"power board 48 V voltage", 3220, Wire::kFloat, 1, [](InfoData& d, int t) { put(d.power48Voltage, t); }},
    {"power board 48 V current", 3224, Wire::kFloat, 1, [](InfoData& d, int t) { put(d.power48Current, t); }},
    {"power board V1 voltage", 3228, Wire::kFloat, 1, [](InfoData& d, int t) { put(d.powerV1Voltage, t); }},
    {"power board V1 current", 3232, Wire::kFloat, 1, [](InfoData& d, int t) { put(d.powerV1Current, t); }},
    {"power board temperature", 3236, Wire::kFloat, 1, [](InfoData& d, int t) { put(d.powerTemperature, t); }},
    {"planner execution state", 3240, Wire::kFloat, 1, [](InfoData& d, int t) { put(d.execState, t); }},
    {"blend stage", 3244, Wire::kFloat, 1, [](InfoData& d, int t) { put(d.blendStage, t); }},
    {"passed path length", 3248, Wire::kDouble, 1, [](InfoData& d, int t) { put(d.passedLength, t); }},
    {"remaining path length", 3256, Wire::kDouble, 1, [](InfoData& d, int t) { put(d.remainLength, t); }},
    {"passed time", 3264, Wire::kDouble, 1, [](InfoData& d, int t) { put(d.passedTime, t); }},
    {"remaining time", 3272, Wire::kDouble, 1, [](InfoData& d, int t) { put(d.remainTime, t); }},
    {"interpolation point index", 3280, Wire::kFloat, 1, [](InfoData& d, int t) { put(d.interpPointIndex, t); }},
    {"blend cancelled", 3284, Wire::kByte, 1, [](InfoData& d, int t) { put(d.blendCancelled, t); }},
    {"unwritten tail", 3285, Wire::kUnwritten, 3, nullptr},
};

// The 26 doubles of one joint block, by offset within the block.
struct BlockRow {
    // Has no wire type or count: each row is a single 8-byte double, and the tests below rely on
    // that.
    const char* name;
    // Relative to the block. For the second joint, measured torque lies at 24 + 1 * 208 + 64 = 296
    // in the record.
    std::size_t offset;
    void (*fill)(InfoData::JointBlock&, int tag);
};

// The last row starts at 200 and is 8 bytes long, so the rows end exactly at the block size of
// 208.
const BlockRow kBlockRows[] = {
    {"commanded position", 0, [](InfoData::JointBlock& b, int t) { put(b.commandPosition, t); }},
    {"commanded velocity", 8, [](InfoData::JointBlock& b, int t) { put(b.commandVelocity, t); }},
    {"commanded acceleration", 16, [](InfoData::JointBlock& b, int t) { put(b.commandAcceleration, t); }},
    {"commanded torque", 24, [](InfoData::JointBlock& b, int t) { put(b.commandTorque, t); }},
    {"motion mode sent", 32, [](InfoData::JointBlock& b, int t) { put(b.commandMode, t); }},
    {"measured position", 40, [](InfoData::JointBlock& b, int t) { put(b.position, t); }},
    {"measured velocity", 48, [](InfoData::JointBlock& b, int t) { put(b.velocity, t); }},
    {"measured acceleration", 56, [](InfoData::JointBlock& b, int t) { put(b.acceleration, t); }},
    {"measured torque", 64, [](InfoData::JointBlock& b, int t) { put(b.torque, t); }},
    {"motion mode reported", 72, [](InfoData::JointBlock& b, int t) { put(b.mode, t); }},
    {"drive status", 80, [](InfoData::JointBlock& b, int t) { put(b.servoStatus, t); }},
    {"second-encoder position", 88, [](InfoData::JointBlock& b, int t) { put(b.auxPosition, t); }},
    {"second-encoder velocity", 96, [](InfoData::JointBlock& b, int t) { put(b.auxVelocity, t); }},
    {"second-encoder acceleration", 104, [](InfoData::JointBlock& b, int t) { put(b.auxAcceleration, t); }},
    {"inverse-dynamics torque", 112, [](InfoData::JointBlock& b, int t) { put(b.dynamicTorque, t); }},
    {"gravity torque", 120, [](InfoData::JointBlock& b, int t) { put(b.gravityTorque, t); }},
    {"spare joint torque", 128, [](InfoData::JointBlock& b, int t) { put(b.torqueSpare, t); }},
    {"torque from outside", 136, [](InfoData::JointBlock& b, int t) { put(b.extraTorque, t); }},
    {"raw actual torque", 144, [](InfoData::JointBlock& b, int t) { put(b.rawTorque, t); }},
    {"drive voltage", 152, [](InfoData::JointBlock& b, int t) { put(b.voltage, t); }},
    {"raw actual position", 160, [](InfoData::JointBlock& b, int t) { put(b.rawPosition, t); }},
    {"raw auxiliary position", 168, [](InfoData::JointBlock& b, int t) { put(b.rawAuxPosition, t); }},
    {"drive error code", 176, [](InfoData::JointBlock& b, int t) { put(b.errorCode, t); }},
    {"drive statusword", 184, [](InfoData::JointBlock& b, int t) { put(b.statusWord, t); }},
    {"drive digital inputs", 192, [](InfoData::JointBlock& b, int t) { put(b.digitalInputs, t); }},
    {"drive temperature", 200, [](InfoData::JointBlock& b, int t) { put(b.temperature, t); }},
};

// Row tags count up from 1, so kRows may grow to 199 entries before its tags meet these. Two
// fields with the same tag would expect the same values, and a swap between them would go
// unnoticed.
constexpr int kJointTagBase = 200;
constexpr std::size_t kBlockRowCount = sizeof(kBlockRows) / sizeof(kBlockRows[0]);

// Both indices start at 0, and row must be below kBlockRowCount, or the tag runs into the next
// joint's. Joint 2, row 8 gives 200 + 2 * 26 + 8 = 260.
int jointTag(std::size_t joint, std::size_t row) {
    return kJointTagBase + static_cast<int>(joint * kBlockRowCount + row);
}

// The record filled field by field over the background, as the port sends it.
std::vector<std::uint8_t> filledRecordBytes() {
    InfoData d;
    // Has to come before any field is filled. It covers padding bytes as well, so these too show
    // the background when the bytes are decoded.
    std::memset(&d, kBackground, sizeof(d));
    int tag = 1;
    for (const Row& r : kRows) {
        // Even the row named "always zero" gets a non-zero number: the test is about where a field
        // lies, not about what the controller puts there.
        if (r.fill != nullptr) r.fill(d, tag);
        // Steps for rows without a fill too, because the test that decodes the rows counts its
        // tags the same way.
        ++tag;
    }
    for (std::size_t j = 0; j < kJointBlockCount; ++j)
        for (std::size_t i = 0; i < kBlockRowCount; ++i) kBlockRows[i].fill(d.joints[j], jointTag(j, i));
    // Sized by the struct and not by kRecordBytes, so a struct of another size is seen by the size
    // check on the returned vector.
    std::vector<std::uint8_t> bytes(sizeof(d));
    std::memcpy(bytes.data(), &d, sizeof(d));
    return bytes;
}

// The size is compared with the literal and with the constant InfoData itself publishes, so
// neither can change alone.
TEST(InfoDataLayoutTest, RecordIsTheWireSize) {
    EXPECT_EQ(kRecordBytes, sizeof(InfoData));
    EXPECT_EQ(kRecordBytes, InfoData::kWireSize);
    EXPECT_EQ(kJointBlockBytes, sizeof(InfoData::JointBlock));
}

// The rows themselves tile the record without gap or overlap, so a row left
// out or mistyped in this table cannot hide a field.
TEST(InfoDataLayoutTest, RowsTileTheWholeRecord) {
    // For each byte of the record, how many rows claim it; a correct table leaves 1 everywhere.
    std::vector<int> owners(kRecordBytes, 0);
    auto claim = [&](std::size_t from, std::size_t length, const std::string& name) {
        // Guards the indexing below. A failed ASSERT returns from the lambda and not from the
        // test, so the remaining rows are still claimed and reported.
        ASSERT_LE(from + length, kRecordBytes) << name;
        for (std::size_t b = from; b < from + length; ++b) {
            // Looked at before the increment, so an overlap is reported under the name of the
            // later row and with the exact byte.
            EXPECT_EQ(0, owners[b]) << name << " overlaps at byte " << b;
            ++owners[b];
        }
    };
    // For example, word register inputs claim 2704 to 2704 + 32 * 2 = 2768, where word register
    // outputs begin.
    for (const Row& r : kRows) claim(r.offset, r.count * widthOf(r.wire), r.name);
    for (std::size_t j = 0; j < kJointBlockCount; ++j)
        for (const BlockRow& r : kBlockRows)
            claim(kJointBlockOffset + j * kJointBlockBytes + r.offset, 8,
                  std::string("joint ") + std::to_string(j + 1) + " " + r.name);
    // Finds the gaps, which no claim can notice. A count of 2 or more, already reported as an
    // overlap, fails here again.
    for (std::size_t b = 0; b < kRecordBytes; ++b) EXPECT_EQ(1, owners[b]) << "byte " << b << " has no row";
}

TEST(InfoDataLayoutTest, EveryFieldLiesAtItsWireOffsetLittleEndian) {
    const std::vector<std::uint8_t> bytes = filledRecordBytes();
    // An ASSERT, because expectElement reads at fixed offsets and a shorter buffer would be read
    // past its end.
    ASSERT_EQ(kRecordBytes, bytes.size());
    // Start and step must match filledRecordBytes; out of step, each row would be compared with
    // the values of another.
    int tag = 1;
    for (const Row& r : kRows) {
        for (std::size_t k = 0; k < r.count; ++k)
            expectElement(bytes.data(), r.offset, r.wire, tag, k,
                          std::string(r.name) + " [" + std::to_string(k) + "] at " + std::to_string(r.offset));
        ++tag;
    }
}

TEST(InfoDataLayoutTest, JointBlocksLieAtTheirWireOffsets) {
    // Built afresh, so this test depends on no other having run.
    const std::vector<std::uint8_t> bytes = filledRecordBytes();
    for (std::size_t j = 0; j < kJointBlockCount; ++j) {
        // Blocks are numbered from 0 here and from 1 in the messages. The last one starts at 24 +
        // 6 * 208 = 1272.
        const std::size_t block = kJointBlockOffset + j * kJointBlockBytes;
        for (std::size_t i = 0; i < kBlockRowCount; ++i)
            expectElement(bytes.data(), block + kBlockRows[i].offset, Wire::kDouble, jointTag(j, i), 0,
                          std::string("joint ") + std::to_string(j + 1) + " " + kBlockRows[i].name + " at " +
                              std::to_string(block + kBlockRows[i].offset));
    }
}

// The hand decoders themselves, against bit patterns worked out on paper, so
// that a wrong decoder cannot agree with a wrong layout.
TEST(InfoDataLayoutTest, DecodersReadKnownBitPatterns) {
    // Shorter patterns leave the rest of the array zero, and only the first widthOf(wire) bytes
    // are read.
    struct Case {
        const char* name;
        std::array<std::uint8_t, 8> bytes;
        Wire wire;
        // One type serves all cases, since a double holds integers up to 2^53 exactly, 2^40 + 1
        // included.
        double expected;
    };
    // The float -0.25 reads as 0xBE800000: exponent field 125, fraction 0, so -1.0 * 2^(125 -
    // 127). In the int64 case the 1 at index 5 has the weight 2^(8 * 5) = 2^40.
    const Case cases[] = {
        {"double 1.0", {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, Wire::kDouble, 1.0},
        {"double -2.5", {0, 0, 0, 0, 0, 0, 0x04, 0xC0}, Wire::kDouble, -2.5},
        {"double 0.1", {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}, Wire::kDouble, 0.1},
        {"float 1.5", {0, 0, 0xC0, 0x3F}, Wire::kFloat, 1.5},
        {"float -0.25", {0, 0, 0x80, 0xBE}, Wire::kFloat, -0.25},
        {"int32 -2", {0xFE, 0xFF, 0xFF, 0xFF}, Wire::kInt32, -2.0},
        {"int16 -300", {0xD4, 0xFE}, Wire::kInt16, -300.0},
        {"int64 2^40 + 1", {1, 0, 0, 0, 0, 1, 0, 0}, Wire::kInt64, 1099511627777.0},
    };
    for (const Case& c : cases) {
        const std::size_t width = widthOf(c.wire);
        const std::uint64_t u = littleEndian(c.bytes.data(), width);
        double got = 0.0;
        // The same exponent and fraction widths as in expectElement, so the decoders are checked
        // just as the layout tests use them.
        if (c.wire == Wire::kDouble) got = ieee(u, 11, 52);
        if (c.wire == Wire::kFloat) got = ieee(u, 8, 23);
        if (c.wire == Wire::kInt64 || c.wire == Wire::kInt32 || c.wire == Wire::kInt16)
            got = static_cast<double>(signExtend(u, width));
        // Narrowing both sides allows an expected value that a float can only approximate: the
        // pattern is then held against the nearest float and not against the double.
        if (c.wire == Wire::kFloat)
            EXPECT_EQ(static_cast<float>(c.expected), static_cast<float>(got)) << c.name;
        else
            EXPECT_EQ(c.expected, got) << c.name;
    }
}

}  // namespace
}  // namespace rc::control
