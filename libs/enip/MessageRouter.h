#pragma once
// The message router's request and reply, and the EPATH that addresses an
// object, as the unconnected data item of SendRRData carries them.
//
// Request:  service (u8), path size in 16-bit words (u8), padded EPATH,
//           service data.
// Reply:    service | 0x80, reserved 0, general status (u8), additional
//           status size in words (u8), the additional status words, data.
//
// EPATH segments read here (padded form: a 16-bit value follows a pad
// byte, a 32-bit one likewise):
//   | first byte | segment                                  |
//   |------------|------------------------------------------|
//   | 0x20/21/22 | logical class, 8/16/32 bit               |
//   | 0x24/25/26 | logical instance                         |
//   | 0x28/29/2A | logical member                           |
//   | 0x2C/2D/2E | logical connection point                 |
//   | 0x30/31/32 | logical attribute                        |
//   | 0x34 0x04  | electronic key, format 4 (8 bytes follow)|
//   | 0x80 n     | simple data segment, n words follow      |
//   | 0x01-0x0F  | port segment (port; one link address byte; port 15 |
//   |            | and bit 4 extended forms are refused)    |
// Anything else is a path error. Paths are at most kMaxPathWords words and
// at most kMaxSegments segments.
#include <array>
#include <cstddef>
#include <cstdint>

#include "common/ByteCursor.h"

namespace v::enip {

using common::ByteReader;
using common::ByteWriter;

// General status codes the target answers with.
enum class GeneralStatus : std::uint8_t {
    kSuccess = 0x00,
    kConnectionFailure = 0x01,
    kPathSegmentError = 0x04,
    kPathDestinationUnknown = 0x05,
    kServiceNotSupported = 0x08,
    kObjectStateConflict = 0x0C,
    kAttributeNotSettable = 0x0E,
    kReplyTooLarge = 0x11,
    kNotEnoughData = 0x13,
    kAttributeNotSupported = 0x14,
    kTooMuchData = 0x15,
    kObjectDoesNotExist = 0x16,
    kInvalidParameter = 0x20,
};

enum class Service : std::uint8_t {
    kGetAttributesAll = 0x01,
    kGetAttributeSingle = 0x0E,
    kSetAttributeSingle = 0x10,
    kForwardClose = 0x4E,
    kForwardOpen = 0x54,
    kLargeForwardOpen = 0x5B,
};
constexpr std::uint8_t kReplyBit = 0x80;

constexpr std::size_t kMaxPathWords = 64;
constexpr std::size_t kMaxSegments = 16;

enum class SegmentKind : std::uint8_t {
    kClass,
    kInstance,
    kMember,
    kConnectionPoint,
    kAttribute,
    kElectronicKey,
    kData,
    kPort,
};

struct Segment {
    SegmentKind kind = SegmentKind::kClass;
    std::uint32_t value = 0;              // logical value, or the port number
    const std::uint8_t* data = nullptr;   // key bytes (8), data words, link address
    std::size_t length = 0;               // bytes at data
};

struct Epath {
    std::size_t count = 0;
    std::array<Segment, kMaxSegments> segments{};
    const Segment* find(SegmentKind kind) const;
};

// Reads `size` bytes as a padded EPATH; false on a segment we do not read,
// one that does not fit, or more than kMaxSegments.
bool decodeEpath(const std::uint8_t* data, std::size_t size, Epath& out);
// The logical segments class, instance, attribute (-1: absent), in the
// shortest padded form. False when the writer ran out.
bool encodeLogicalPath(ByteWriter& w, std::uint32_t classId, std::int64_t instance, std::int64_t attribute);

struct Request {
    std::uint8_t service = 0;
    const std::uint8_t* path = nullptr;
    std::size_t pathSize = 0;  // bytes
    const std::uint8_t* data = nullptr;
    std::size_t dataSize = 0;
};
// False when the path size word count runs past the data or over
// kMaxPathWords.
bool decodeRequest(const std::uint8_t* data, std::size_t size, Request& out);

// The reply's head; the caller writes the data after it.
void encodeReplyHead(ByteWriter& w, std::uint8_t service, std::uint8_t generalStatus, int extended,
                     std::uint16_t extendedStatus);

struct Reply {
    std::uint8_t service = 0;  // with the reply bit
    std::uint8_t generalStatus = 0;
    std::size_t extendedCount = 0;
    std::uint16_t extendedStatus = 0;  // the first additional status word
    const std::uint8_t* data = nullptr;
    std::size_t dataSize = 0;
};
bool decodeReply(const std::uint8_t* data, std::size_t size, Reply& out);

}  // namespace v::enip
