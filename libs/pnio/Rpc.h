#pragma once
// The connectionless DCE/RPC header that carries every connection-manager
// call on UDP 34964, and the NDR header in front of a PROFINET call's
// blocks. The RPC header's integers and the first three fields of its
// UUIDs follow the sender's data representation (drep byte 0, bit 4 set:
// little endian), so the decoder reports the order and the encoder writes
// in the order it is given; a response answers in its request's order.
//
// RPC header (80 bytes):
// | field             | size | meaning                                           |
// |-------------------|------|---------------------------------------------------|
// | version           | 1    | 4 (anything else is not ours: dropped)            |
// | type              | 1    | RpcType                                           |
// | flags1, flags2    | 1+1  | kFlag* of flags1; flags2 is only cancel-pending   |
// | drep              | 3    | byte 0 bit 4: little endian; bytes 1, 2 ASCII/IEEE|
// | serialHigh        | 1    | fragment serial number, high byte                 |
// | object            | 16   | the device's or the controller's object UUID      |
// | interface         | 16   | kDeviceInterface, kControllerInterface            |
// | activity          | 16   | the caller's activity: one call at a time each    |
// | bootTime          | 4    | the server's boot time, s (0 from a client)       |
// | interfaceVersion  | 4    | 1                                                 |
// | sequence          | 4    | the call's number within its activity             |
// | opnum             | 2    | RpcOpnum                                          |
// | interfaceHint     | 2    | 0xFFFF                                            |
// | activityHint      | 2    | 0xFFFF                                            |
// | fragmentLength    | 2    | the body's length after the header, bytes         |
// | fragmentNumber    | 2    | 0 (fragmented calls are not taken)                |
// | authProtocol      | 1    | 0 (none)                                          |
// | serialLow         | 1    | fragment serial number, low byte                  |
//
// NDR header of a request (5 x 4 bytes, drep order): args maximum (the
// room the caller has for the response's blocks), args length, maximum
// count, offset (0), actual count (= args length). A response puts the
// PNIO status (4 bytes: error code, decode, code 1, code 2 as one 32-bit
// value, most significant first) where the request had args maximum.
#include <cstddef>
#include <cstdint>

#include "pnio/ArSetup.h"
#include "common/ByteCursor.h"

namespace v::pnio {

using common::ByteReader;
using common::ByteWriter;

enum class RpcType : std::uint8_t {
    Request = 0,
    Ping = 1,
    Response = 2,
    Fault = 3,
    Working = 4,
    NoCall = 5,
    Reject = 6,
    Ack = 7,
    Cancel = 8,
    Fack = 9,
    CancelAck = 10,
};

enum class RpcOpnum : std::uint16_t { Connect = 0, Release = 1, Read = 2, Write = 3, Control = 4, ReadImplicit = 5 };

constexpr std::uint8_t kFlagLastFragment = 0x02;
constexpr std::uint8_t kFlagFragment = 0x04;
constexpr std::uint8_t kFlagNoFack = 0x08;
constexpr std::uint8_t kFlagMaybe = 0x10;
constexpr std::uint8_t kFlagIdempotent = 0x20;

constexpr std::size_t kRpcHeaderSize = 80;
constexpr std::size_t kNdrHeaderSize = 20;

// UUIDs in their text order (the bytes of "dea00001-6c97-11d1-...").
constexpr Uuid kDeviceInterface{0xDE, 0xA0, 0x00, 0x01, 0x6C, 0x97, 0x11, 0xD1,
                                0x82, 0x71, 0x00, 0xA0, 0x24, 0x42, 0xDF, 0x7D};
constexpr Uuid kControllerInterface{0xDE, 0xA0, 0x00, 0x02, 0x6C, 0x97, 0x11, 0xD1,
                                    0x82, 0x71, 0x00, 0xA0, 0x24, 0x42, 0xDF, 0x7D};
// The device's object UUID: dea00000-6c97-11d1-8271- then instance,
// device id and vendor id, two bytes each.
Uuid deviceObjectUuid(std::uint16_t instance, std::uint16_t deviceId, std::uint16_t vendorId);

struct RpcHeader {
    std::uint8_t version = 4;
    RpcType type = RpcType::Request;
    std::uint8_t flags1 = 0;
    std::uint8_t flags2 = 0;
    std::uint8_t drep[3] = {0x10, 0x00, 0x00};
    std::uint8_t serialHigh = 0;
    Uuid object{};
    Uuid interface{};
    Uuid activity{};
    std::uint32_t bootTime = 0;
    std::uint32_t interfaceVersion = 1;
    std::uint32_t sequence = 0;
    std::uint16_t opnum = 0;
    std::uint16_t interfaceHint = 0xFFFF;
    std::uint16_t activityHint = 0xFFFF;
    std::uint16_t fragmentLength = 0;
    std::uint16_t fragmentNumber = 0;
    std::uint8_t authProtocol = 0;
    std::uint8_t serialLow = 0;

    bool littleEndian() const { return (drep[0] & 0x10) != 0; }
};

// Reads the header and checks it is a version-4 header whose body
// (fragmentLength) lies within what follows; false otherwise. The reader
// then stands at the body.
bool decodeRpcHeader(ByteReader& in, RpcHeader& header);
// Writes the header in its own data representation.
void encodeRpcHeader(ByteWriter& out, const RpcHeader& header);
// A UUID in the data representation (the first three fields swapped when
// little endian).
Uuid readUuid(ByteReader& in, bool littleEndian);
void writeUuid(ByteWriter& out, const Uuid& uuid, bool littleEndian);

struct NdrRequest {
    std::uint32_t argsMaximum = 0;
    std::uint32_t argsLength = 0;
    std::uint32_t maximumCount = 0;
    std::uint32_t offset = 0;
    std::uint32_t actualCount = 0;
};

// Reads the NDR header of a request and checks it: offset 0, actual count
// equal to args length, no more than maximum count, and as many bytes
// left in the reader. The reader then stands at the blocks.
bool decodeNdrRequest(ByteReader& in, bool littleEndian, NdrRequest& ndr);
void encodeNdrRequest(ByteWriter& out, bool littleEndian, std::uint32_t argsMaximum, std::uint32_t argsLength);

// PNIO status: all zero for success.
struct PnioStatusBytes {
    std::uint8_t code = 0;
    std::uint8_t decode = 0;
    std::uint8_t code1 = 0;
    std::uint8_t code2 = 0;
    bool ok() const { return code == 0 && decode == 0 && code1 == 0 && code2 == 0; }
    std::uint32_t value() const {
        return static_cast<std::uint32_t>(code) << 24 | static_cast<std::uint32_t>(decode) << 16 |
               static_cast<std::uint32_t>(code1) << 8 | code2;
    }
};

struct NdrResponse {
    PnioStatusBytes status;
    std::uint32_t argsLength = 0;
    std::uint32_t maximumCount = 0;
    std::uint32_t offset = 0;
    std::uint32_t actualCount = 0;
};

// Writes the NDR header of a response whose blocks are argsLength bytes;
// maximumCount is the request's args maximum.
void encodeNdrResponse(ByteWriter& out, bool littleEndian, PnioStatusBytes status, std::uint32_t maximumCount,
                       std::uint32_t argsLength);
// Reads the NDR header of a response (the device's own call answered):
// checked as a request's, except for the status in front.
bool decodeNdrResponse(ByteReader& in, bool littleEndian, NdrResponse& ndr);

}  // namespace v::pnio
