#pragma once
// Cyclic redundancy checks of the parameter blocks the controller writes to
// the safety boards. The boards compute the same checksums over what they
// receive, so polynomials and bit orders are the boards' own and are kept
// exactly, also where they differ from the catalogued standards: the two
// 16-bit polynomials 0xAC9A and 0xBAAD are applied as written, in MSB-first
// form (they are not the Koopman notation of 0x5935 and 0x755B here).
//
// Ownership and threading: pure functions over constant tables; no state, no
// allocation, no failure. Safe on any thread, the real-time cycles included.
//
// Every routine takes the byte count, the bytes and the start value of the
// register and returns the register after the last byte, so a result passed
// back as the start value continues over a further block. A count of 0
// returns the start value. The table-driven forms are the ones in use; the
// bitwise "Calculator" forms give identical results.
#include <array>
#include <cstdint>

// The board's two 16-bit polynomials (MSB-first, as written).
constexpr std::uint16_t kCrc16PolyAC9A = 0xAC9A;
constexpr std::uint16_t kCrc16PolyBAAD = 0xBAAD;

// MSB-first, polynomial 0x1EDC6F41 (Castagnoli's, not reflected).
extern const std::array<std::uint32_t, 256> PrecompiledCRC32;
// Reflected, polynomial 0xEDB88320 (the CRC-32 of zlib and PNG).
extern const std::array<std::uint32_t, 256> PrecompiledCRC32PNG;
// MSB-first, polynomials 0xAC9A and 0xBAAD.
extern const std::array<std::uint16_t, 256> PrecompiledCRC16_AC9A;
extern const std::array<std::uint16_t, 256> PrecompiledCRC16_BAAD;
// MSB-first, polynomial 0x2F.
extern const std::array<std::uint8_t, 256> PrecompiledCRC8;

// 32-bit, MSB-first, polynomial 0x1EDC6F41, no final inversion.
std::uint32_t crc32ChecksumCalculator(std::uint32_t count, const std::uint8_t* bytes, std::uint32_t start);
std::uint32_t crc32Checksum(std::uint32_t count, const std::uint8_t* bytes, std::uint32_t start);

// 32-bit, reflected, polynomial 0xEDB88320, register inverted on entry and on
// exit: with start 0 this is the standard CRC-32 of zlib and PNG.
std::uint32_t crc32ChecksumPNG_Calculator(std::uint32_t count, const std::uint8_t* bytes, std::uint32_t start);
std::uint32_t crc32ChecksumPNG(std::uint32_t count, const std::uint8_t* bytes, std::uint32_t start);

// 16-bit, MSB-first, bitwise over any polynomial.
std::uint16_t crc16ChecksumCalculatorPoly(std::uint32_t count, const std::uint8_t* bytes, std::uint16_t start,
                                          std::uint16_t poly);
std::uint16_t crc16ChecksumCalculator_AC9A(std::uint32_t count, const std::uint8_t* bytes, std::uint16_t start);
// Polynomial 0xBAAD.
std::uint16_t crc16ChecksumCalculator(std::uint32_t count, const std::uint8_t* bytes, std::uint16_t start);

// 16-bit, MSB-first, table-driven. Only 0xAC9A and 0xBAAD have a table: any
// other polynomial gives 0 for a non-empty block (the start value for an
// empty one).
std::uint16_t crc16ChecksumPoly(std::uint32_t count, const std::uint8_t* bytes, std::uint16_t start,
                                std::uint16_t poly);
// The legacy board's parameter image and the model parameters of both board
// generations.
std::uint16_t crc16Checksum_AC9A(std::uint32_t count, const std::uint8_t* bytes, std::uint16_t start);
// Polynomial 0xBAAD; the same as crc16Checksum_BAAD.
std::uint16_t crc16Checksum(std::uint32_t count, const std::uint8_t* bytes, std::uint16_t start);
// The 5-in-1 board's parameter image.
std::uint16_t crc16Checksum_BAAD(std::uint32_t count, const std::uint8_t* bytes, std::uint16_t start);

// 8-bit, MSB-first, polynomial 0x2F, no final inversion.
std::uint8_t crc8ChecksumCalculator(std::uint32_t count, const std::uint8_t* bytes, std::uint8_t start);
std::uint8_t crc8Checksum(std::uint32_t count, const std::uint8_t* bytes, std::uint8_t start);
