/*
 * Checks table-driven and bitwise CRC-8, CRC-16 and CRC-32 routines against referenceCrc and
 * against fixed values. A list built by routines() puts the checksum functions behind one
 * signature, each paired with its reference model and the mask of its start value. The tests for
 * random data, empty blocks and split blocks loop over that list. The others call the routines
 * directly to check known results, table contents, refused polynomials, bit flips and heap use.
 * Random data comes from fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "CrcReference.h"
#include "busdevice/control/safety/selfcrc.h"

namespace {

using safetytest::referenceCrc;

// Spelled out as characters because a string literal would bring a terminating zero, and a tenth
// byte would change every check value.
const std::vector<std::uint8_t> kCheckInput{'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// Every routine behind one signature, with the reference it must match for
// a given start value.
struct Routine {
    const char* name;
    std::function<std::uint32_t(std::uint32_t, const std::uint8_t*, std::uint32_t)> run;
    std::function<std::uint32_t(const std::vector<std::uint8_t>&, std::uint32_t)> reference;
    // Keeps a start value within the register width. The adapters narrow the start to 8 or 16 bits
    // while the reference gets it as passed, so without the mask the two could start from
    // different values.
    std::uint32_t startMask;
};

// The two inversions also make chaining work: passing a result back as start undoes the final XOR,
// so the register resumes where the last block left it. An empty block gives ~start ^ 0xFFFFFFFF,
// which is start again.
std::uint32_t pngReference(const std::vector<std::uint8_t>& d, std::uint32_t start) {
    // Inverted on entry and exit: the standard CRC-32 starts from ~start.
    return referenceCrc(d, 32, 0xEDB88320u, ~start, true, 0xFFFFFFFFu);
}

std::vector<Routine> routines() {
    const auto ref = [](int width, std::uint32_t poly) {
        // Captured by value, since the returned lambda outlives this call and its parameters.
        return [width, poly](const std::vector<std::uint8_t>& d, std::uint32_t start) {
            return referenceCrc(d, width, poly, start, false, 0);
        };
    };
    const auto c16 = [](std::uint16_t (*f)(std::uint32_t, const std::uint8_t*, std::uint16_t)) {
        return [f](std::uint32_t n, const std::uint8_t* b, std::uint32_t s) {
            return std::uint32_t{f(n, b, static_cast<std::uint16_t>(s))};
        };
    };
    const auto c8 = [](std::uint8_t (*f)(std::uint32_t, const std::uint8_t*, std::uint8_t)) {
        return [f](std::uint32_t n, const std::uint8_t* b, std::uint32_t s) {
            return std::uint32_t{f(n, b, static_cast<std::uint8_t>(s))};
        };
    };
    // A table-driven routine and its bitwise twin get the same reference, so passing both also
    // proves they agree with each other. crc16Checksum and crc16ChecksumCalculator take no
    // polynomial and are held to 0xBAAD.
    return {
        {"crc32Checksum", crc32Checksum, ref(32, 0x1EDC6F41u), 0xFFFFFFFFu},
        {"crc32ChecksumCalculator", crc32ChecksumCalculator, ref(32, 0x1EDC6F41u), 0xFFFFFFFFu},
        {"crc32ChecksumPNG", crc32ChecksumPNG, pngReference, 0xFFFFFFFFu},
        {"crc32ChecksumPNG_Calculator", crc32ChecksumPNG_Calculator, pngReference, 0xFFFFFFFFu},
        {"crc16Checksum_AC9A", c16(crc16Checksum_AC9A), ref(16, 0xAC9A), 0xFFFFu},
        {"crc16ChecksumCalculator_AC9A", c16(crc16ChecksumCalculator_AC9A), ref(16, 0xAC9A), 0xFFFFu},
        {"crc16Checksum_BAAD", c16(crc16Checksum_BAAD), ref(16, 0xBAAD), 0xFFFFu},
        {"crc16Checksum", c16(crc16Checksum), ref(16, 0xBAAD), 0xFFFFu},
        {"crc16ChecksumCalculator", c16(crc16ChecksumCalculator), ref(16, 0xBAAD), 0xFFFFu},
        {"crc16ChecksumPoly_AC9A",
         [](std::uint32_t n, const std::uint8_t* b, std::uint32_t s) {
             return std::uint32_t{crc16ChecksumPoly(n, b, static_cast<std::uint16_t>(s), 0xAC9A)};
         },
         ref(16, 0xAC9A), 0xFFFFu},
        {"crc16ChecksumCalculatorPoly_1021",
         [](std::uint32_t n, const std::uint8_t* b, std::uint32_t s) {
             return std::uint32_t{crc16ChecksumCalculatorPoly(n, b, static_cast<std::uint16_t>(s), 0x1021)};
         },
         ref(16, 0x1021), 0xFFFFu},
        {"crc8Checksum", c8(crc8Checksum), ref(8, 0x2F), 0xFFu},
        {"crc8ChecksumCalculator", c8(crc8ChecksumCalculator), ref(8, 0x2F), 0xFFu},
    };
}

std::vector<std::uint8_t> randomBytes(std::mt19937& rng, std::size_t n) {
    // Drawn as int because the standard does not allow 8-bit types for this distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(byte(rng));
    return out;
}

// The published check values over "123456789" of the catalogued CRCs these
// routines match, and the values of the board's own polynomials as the
// reference above computes them.
TEST(SelfCrcTest, CheckValuesOverTheStandardInput) {
    struct Case {
        const char* name;
        std::uint32_t actual;
        std::uint32_t expected;
    };
    const std::uint8_t* d = kCheckInput.data();
    const std::uint32_t n = static_cast<std::uint32_t>(kCheckInput.size());
    // Brace initialisation rejects a run-time int for a std::uint32_t field. The XOR with 0xFF
    // promotes to int, hence the cast back to std::uint8_t in that row.
    const Case cases[] = {
        {"CRC-32/ISO-HDLC (zlib, PNG)", crc32ChecksumPNG(n, d, 0), 0xCBF43926u},
        {"CRC-32/ISO-HDLC bitwise", crc32ChecksumPNG_Calculator(n, d, 0), 0xCBF43926u},
        {"Castagnoli polynomial MSB-first, start 0", crc32Checksum(n, d, 0), 0xC052A8C8u},
        {"Castagnoli polynomial MSB-first, start all ones", crc32Checksum(n, d, 0xFFFFFFFFu), 0xFABBF0EAu},
        {"CRC-8/OPENSAFETY", crc8Checksum(n, d, 0), 0x3Eu},
        {"CRC-8/AUTOSAR (start 0xFF, final XOR by the caller)",
         static_cast<std::uint8_t>(crc8Checksum(n, d, 0xFF) ^ 0xFF), 0xDFu},
        {"CRC-16/XMODEM through the generic bitwise routine", crc16ChecksumCalculatorPoly(n, d, 0, 0x1021), 0x31C3u},
        {"0xAC9A MSB-first", crc16Checksum_AC9A(n, d, 0), 0x74A2u},
        {"0xAC9A reference", referenceCrc(kCheckInput, 16, 0xAC9A, 0, false, 0), 0x74A2u},
        {"0xBAAD MSB-first", crc16Checksum_BAAD(n, d, 0), 0x715Du},
        {"0xBAAD reference", referenceCrc(kCheckInput, 16, 0xBAAD, 0, false, 0), 0x715Du},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(SelfCrcTest, TablesFollowFromTheirPolynomials) {
    EXPECT_EQ(PrecompiledCRC32[1], 0x1EDC6F41u);
    // In a reflected table the bare polynomial sits at entry 128, not 1, so this value differs
    // from 0xEDB88320.
    EXPECT_EQ(PrecompiledCRC32PNG[1], 0x77073096u);
    EXPECT_EQ(PrecompiledCRC16_AC9A[1], 0xAC9Au);
    // Entry 2 is entry 1 shifted once more: 0xAC9A << 1 drops its top bit and leaves 0x5934, and
    // XOR with 0xAC9A gives 0xF5AE.
    EXPECT_EQ(PrecompiledCRC16_AC9A[2], 0xF5AEu);
    EXPECT_EQ(PrecompiledCRC16_BAAD[1], 0xBAADu);
    EXPECT_EQ(PrecompiledCRC16_BAAD[2], 0xCFF7u);
    // Each doubling shifts left and XORs 47 when a bit falls out. The entries between are XORs of
    // those: entry 3 is 94 ^ 47 = 113.
    const std::uint8_t first8[] = {0, 47, 94, 113, 188, 147, 226, 205};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(PrecompiledCRC8[i], first8[i]) << "entry " << i;
    // Every entry: the reference register over the single byte i (reflected:
    // the byte in the bottom, no inversion).
    for (std::uint32_t i = 0; i < 256; ++i) {
        const std::vector<std::uint8_t> one{static_cast<std::uint8_t>(i)};
        // ASSERT stops at the first wrong entry, as one bad table would otherwise report up to 256
        // failures.
        ASSERT_EQ(PrecompiledCRC32[i], referenceCrc(one, 32, 0x1EDC6F41u, 0, false, 0)) << i;
        ASSERT_EQ(PrecompiledCRC32PNG[i], referenceCrc(one, 32, 0xEDB88320u, 0, true, 0)) << i;
        ASSERT_EQ(PrecompiledCRC16_AC9A[i], referenceCrc(one, 16, 0xAC9A, 0, false, 0)) << i;
        ASSERT_EQ(PrecompiledCRC16_BAAD[i], referenceCrc(one, 16, 0xBAAD, 0, false, 0)) << i;
        ASSERT_EQ(PrecompiledCRC8[i], referenceCrc(one, 8, 0x2F, 0, false, 0)) << i;
    }
}

// Table-driven and bitwise forms agree with the reference on every input,
// whatever the start value.
TEST(SelfCrcTest, EveryRoutineMatchesTheReference) {
    std::mt19937 rng(20261217);
    std::uniform_int_distribution<std::uint32_t> word;
    for (const Routine& r : routines()) {
        for (std::size_t len : {1u, 2u, 3u, 9u, 64u, 572u, 1304u}) {
            const auto data = randomBytes(rng, len);
            const std::uint32_t start = word(rng) & r.startMask;
            EXPECT_EQ(r.run(static_cast<std::uint32_t>(len), data.data(), start), r.reference(data, start))
                << r.name << " over " << len << " bytes from 0x" << std::hex << start;
        }
    }
}

TEST(SelfCrcTest, EmptyBlockReturnsTheStartValue) {
    const std::uint8_t byte = 0x55;
    // The mask cuts 0x1234 to 0x34 for the 8-bit routines. The pointer stays valid although no
    // byte is to be read.
    for (const Routine& r : routines()) EXPECT_EQ(r.run(0, &byte, 0x1234u & r.startMask), 0x1234u & r.startMask) << r.name;
    // The table form refuses 0x1021 for real data, yet an empty block must still return the start
    // value, not the refusal's 0.
    EXPECT_EQ(crc16ChecksumPoly(0, &byte, 0xBEEF, 0x1021), 0xBEEF);
}

// Only the board's two polynomials have a table.
TEST(SelfCrcTest, TableFormRefusesOtherPolynomials) {
    const std::uint32_t n = static_cast<std::uint32_t>(kCheckInput.size());
    // The non-zero start tells a refusal from a start value handed back unchanged. A refusal
    // returns 0, which a caller cannot tell from a genuine checksum of 0.
    for (std::uint16_t poly : {std::uint16_t{0x1021}, std::uint16_t{0x8005}, std::uint16_t{0x5935}, std::uint16_t{0}})
        EXPECT_EQ(crc16ChecksumPoly(n, kCheckInput.data(), 0xFFFF, poly), 0) << std::hex << poly;
    EXPECT_EQ(crc16ChecksumPoly(n, kCheckInput.data(), 0, 0xBAAD), 0x715D);
}

// A result passed back as the start value continues over the next block.
TEST(SelfCrcTest, SplitBlocksContinueFromTheFirstResult) {
    std::mt19937 rng(7);
    const auto data = randomBytes(rng, 300);
    const std::uint8_t* d = data.data();
    for (const Routine& r : routines()) {
        // Cuts at 0 and 300 leave one part empty, so they also rely on an empty block returning
        // its start value. With cut 300, d + cut points one past the end and has length 0.
        for (std::uint32_t cut : {0u, 1u, 150u, 299u, 300u}) {
            const std::uint32_t whole = r.run(300, d, 0);
            const std::uint32_t first = r.run(cut, d, 0);
            EXPECT_EQ(r.run(300 - cut, d + cut, first), whole) << r.name << " cut at " << cut;
        }
    }
}

// One changed bit anywhere in a parameter-sized block changes both board
// checksums.
TEST(SelfCrcTest, SingleBitFlipsAreDetected) {
    std::mt19937 rng(11);
    auto data = randomBytes(rng, 1304);
    const std::uint16_t ac9a = crc16Checksum_AC9A(1304, data.data(), 0);
    const std::uint16_t baad = crc16Checksum_BAAD(1304, data.data(), 0);
    // Samples 282 of the 10432 bits. As 37 is odd, the position within the byte runs through all
    // eight values: 0, 5, 2, 7, 4, 1, 6, 3.
    for (std::size_t bit = 0; bit < data.size() * 8; bit += 37) {
        data[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_NE(crc16Checksum_AC9A(1304, data.data(), 0), ac9a) << bit;
        EXPECT_NE(crc16Checksum_BAAD(1304, data.data(), 0), baad) << bit;
        // The same XOR restores the bit, so each round differs from the baseline by exactly one
        // bit.
        data[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    }
}

// The checksums may run in the real-time cycles: no heap.
TEST(SelfCrcTest, RoutinesAllocateNothing) {
    std::uint8_t block[1304];
    for (int i = 0; i < 1304; ++i) block[i] = static_cast<std::uint8_t>(i * 31);
    std::uint32_t sink = 0;
    // The block is on the stack and filled before counting starts. The routines are called
    // directly because building the routines() list would itself allocate.
    brix::test::ThreadAllocScope scope;
    for (const std::uint16_t poly : {std::uint16_t{0xAC9A}, std::uint16_t{0xBAAD}}) {
        sink += crc16ChecksumPoly(1304, block, 0, poly) + crc16ChecksumCalculatorPoly(1304, block, 0, poly);
    }
    sink += crc32Checksum(1304, block, 0) + crc32ChecksumPNG(1304, block, 0) + crc8Checksum(1304, block, 0);
    sink += crc32ChecksumCalculator(1304, block, 0) + crc32ChecksumPNG_Calculator(1304, block, 0) +
            crc8ChecksumCalculator(1304, block, 0);
    EXPECT_EQ(scope.count(), 0u);
    // Uses the sum, so the checksum results are not simply discarded.
    EXPECT_NE(sink, 0u);
}

}  // namespace
