/*
 * Computes 8-, 16- and 32-bit CRCs over byte blocks, each bit by bit and through a 256-entry
 * table. The table builders run at compile time and take the same polynomial constants as the
 * bitwise loops, so changing a constant moves both forms together. The public functions are thin
 * wrappers that choose width, polynomial and table. The register runs straight from start value to
 * result, except in the PNG pair, which inverts it on entry and on exit.
 */
#include "busdevice/control/safety/selfcrc.h"

namespace {

constexpr std::uint32_t kPoly32 = 0x1EDC6F41u;
// This is the bit reversal of 0x04C11DB7, not of kPoly32, so the two 32-bit families give
// different checksums and their tables cannot be exchanged.
constexpr std::uint32_t kPoly32Reflected = 0xEDB88320u;
constexpr std::uint8_t kPoly8 = 0x2F;
constexpr int kBitsPerByte = 8;

// Entry i: i in the top byte of a zeroed register, eight MSB-first steps.
template <class T>
constexpr std::array<T, 256> msbFirstTable(T poly) {
    constexpr int kWidth = static_cast<int>(sizeof(T)) * kBitsPerByte;
    constexpr T kTop = static_cast<T>(T(1) << (kWidth - 1));
    std::array<T, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        // Puts the index in the register's top byte: i = 1 becomes 0x0100 for 16 bits and stays
        // 0x01 for 8 bits, where the shift is 0. The lone bit then leaves on the eighth step, so
        // entry 1 equals the polynomial at each width.
        T reg = static_cast<T>(static_cast<T>(i) << (kWidth - kBitsPerByte));
        for (int b = 0; b < kBitsPerByte; ++b)
            reg = (reg & kTop) ? static_cast<T>(static_cast<T>(reg << 1) ^ poly) : static_cast<T>(reg << 1);
        table[i] = reg;
    }
    return table;
}

// Entry i: i in the bottom byte, eight reflected steps.
constexpr std::array<std::uint32_t, 256> reflectedTable(std::uint32_t poly) {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t reg = i;
        // Bits leave at the bottom here. Entry 0x80 shifts down to 1 in seven steps and the eighth
        // leaves the polynomial itself, so table[128] == poly.
        for (int b = 0; b < kBitsPerByte; ++b) reg = (reg & 1u) ? (reg >> 1) ^ poly : reg >> 1;
        table[i] = reg;
    }
    return table;
}

// One bitwise MSB-first pass for any register width.
template <class T>
T msbFirstBitwise(std::uint32_t count, const std::uint8_t* bytes, T start, T poly) {
    constexpr int kWidth = static_cast<int>(sizeof(T)) * kBitsPerByte;
    constexpr T kTop = static_cast<T>(T(1) << (kWidth - 1));
    T reg = start;
    for (std::uint32_t n = 0; n < count; ++n) {
        // A whole byte enters at the top at once, and the eight steps below then consume it. The
        // casts cut the result of integer promotion back to the register's width.
        reg = static_cast<T>(reg ^ static_cast<T>(static_cast<T>(bytes[n]) << (kWidth - kBitsPerByte)));
        for (int b = 0; b < kBitsPerByte; ++b)
            reg = (reg & kTop) ? static_cast<T>(static_cast<T>(reg << 1) ^ poly) : static_cast<T>(reg << 1);
    }
    return reg;
}

// The tables are computed by the compiler from their polynomials.
constexpr std::array<std::uint32_t, 256> kTable32 = msbFirstTable<std::uint32_t>(kPoly32);
constexpr std::array<std::uint32_t, 256> kTable32Png = reflectedTable(kPoly32Reflected);
constexpr std::array<std::uint16_t, 256> kTable16AC9A = msbFirstTable<std::uint16_t>(kCrc16PolyAC9A);
constexpr std::array<std::uint16_t, 256> kTable16BAAD = msbFirstTable<std::uint16_t>(kCrc16PolyBAAD);
constexpr std::array<std::uint8_t, 256> kTable8 = msbFirstTable<std::uint8_t>(kPoly8);

std::uint16_t crc16Table(std::uint32_t count, const std::uint8_t* bytes, std::uint16_t start,
                         const std::array<std::uint16_t, 256>& table) {
    // The register's top byte combined with the data byte picks the entry that stands for eight
    // bit steps. With start 0 and the single byte 0x01, index 1 gives the polynomial, 0xBAAD or
    // 0xAC9A.
    std::uint16_t reg = start;
    for (std::uint32_t n = 0; n < count; ++n)
        reg = static_cast<std::uint16_t>((reg << 8) ^ table[((reg >> 8) ^ bytes[n]) & 0xFFu]);
    return reg;
}

}  // namespace

// The exported arrays are initialised from constant expressions, so they are filled before any
// dynamic initialiser runs. The functions below read the internal tables instead.
const std::array<std::uint32_t, 256> PrecompiledCRC32 = kTable32;
const std::array<std::uint32_t, 256> PrecompiledCRC32PNG = kTable32Png;
const std::array<std::uint16_t, 256> PrecompiledCRC16_AC9A = kTable16AC9A;
const std::array<std::uint16_t, 256> PrecompiledCRC16_BAAD = kTable16BAAD;
const std::array<std::uint8_t, 256> PrecompiledCRC8 = kTable8;

std::uint32_t crc32ChecksumCalculator(std::uint32_t count, const std::uint8_t* bytes, std::uint32_t start) {
    return msbFirstBitwise<std::uint32_t>(count, bytes, start, kPoly32);
}

std::uint32_t crc32Checksum(std::uint32_t count, const std::uint8_t* bytes, std::uint32_t start) {
    std::uint32_t reg = start;
    for (std::uint32_t n = 0; n < count; ++n) reg = (reg << 8) ^ kTable32[((reg >> 24) ^ bytes[n]) & 0xFFu];
    return reg;
}

std::uint32_t crc32ChecksumPNG_Calculator(std::uint32_t count, const std::uint8_t* bytes, std::uint32_t start) {
    // The inversion on entry undoes the one on exit of a previous call, which is what lets a
    // result be passed back as start for the next block.
    std::uint32_t reg = ~start;
    for (std::uint32_t n = 0; n < count; ++n) {
        reg ^= bytes[n];
        for (int b = 0; b < kBitsPerByte; ++b) reg = (reg & 1u) ? (reg >> 1) ^ kPoly32Reflected : reg >> 1;
    }
    return ~reg;
}

std::uint32_t crc32ChecksumPNG(std::uint32_t count, const std::uint8_t* bytes, std::uint32_t start) {
    std::uint32_t reg = ~start;
    for (std::uint32_t n = 0; n < count; ++n) reg = (reg >> 8) ^ kTable32Png[(reg ^ bytes[n]) & 0xFFu];
    return ~reg;
}

std::uint16_t crc16ChecksumCalculatorPoly(std::uint32_t count, const std::uint8_t* bytes, std::uint16_t start,
                                          std::uint16_t poly) {
    return msbFirstBitwise<std::uint16_t>(count, bytes, start, poly);
}

std::uint16_t crc16ChecksumCalculator_AC9A(std::uint32_t count, const std::uint8_t* bytes, std::uint16_t start) {
    return crc16ChecksumCalculatorPoly(count, bytes, start, kCrc16PolyAC9A);
}

std::uint16_t crc16ChecksumCalculator(std::uint32_t count, const std::uint8_t* bytes, std::uint16_t start) {
    return crc16ChecksumCalculatorPoly(count, bytes, start, kCrc16PolyBAAD);
}

std::uint16_t crc16ChecksumPoly(std::uint32_t count, const std::uint8_t* bytes, std::uint16_t start,
                                std::uint16_t poly) {
    // Has to precede the polynomial tests, so that an empty block returns start even for a
    // polynomial that has no table.
    if (count == 0) return start;
    if (poly == kCrc16PolyAC9A) return crc16Table(count, bytes, start, kTable16AC9A);
    if (poly == kCrc16PolyBAAD) return crc16Table(count, bytes, start, kTable16BAAD);
    return 0;
}

std::uint16_t crc16Checksum_AC9A(std::uint32_t count, const std::uint8_t* bytes, std::uint16_t start) {
    return crc16ChecksumPoly(count, bytes, start, kCrc16PolyAC9A);
}

std::uint16_t crc16Checksum(std::uint32_t count, const std::uint8_t* bytes, std::uint16_t start) {
    return crc16ChecksumPoly(count, bytes, start, kCrc16PolyBAAD);
}

std::uint16_t crc16Checksum_BAAD(std::uint32_t count, const std::uint8_t* bytes, std::uint16_t start) {
    return crc16ChecksumPoly(count, bytes, start, kCrc16PolyBAAD);
}

std::uint8_t crc8ChecksumCalculator(std::uint32_t count, const std::uint8_t* bytes, std::uint8_t start) {
    return msbFirstBitwise<std::uint8_t>(count, bytes, start, kPoly8);
}

std::uint8_t crc8Checksum(std::uint32_t count, const std::uint8_t* bytes, std::uint8_t start) {
    std::uint8_t reg = start;
    // An 8-bit register is used up entirely by the index, so no shifted remainder is left to
    // combine. Both operands are bytes, which keeps the index within 0 to 255.
    for (std::uint32_t n = 0; n < count; ++n) reg = kTable8[reg ^ bytes[n]];
    return reg;
}
