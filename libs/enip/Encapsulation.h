#pragma once
// The encapsulation of EtherNet/IP (TCP and UDP port 44818) and its common
// packet format (CPF).
//
// Header, 24 bytes, little endian:
//   | offset | field          | type  | meaning                                  |
//   |--------|----------------|-------|------------------------------------------|
//   | 0      | command        | u16   | Command                                  |
//   | 2      | length         | u16   | bytes of data after the header           |
//   | 4      | session handle | u32   | 0 before RegisterSession                 |
//   | 8      | status         | u32   | Status; 0 in requests                    |
//   | 12     | sender context | 8 B   | echoed in the reply                      |
//   | 20     | options        | u32   | 0; a packet with other options is dropped|
//
// CPF: item count (u16), then items of type (u16), length (u16), data.
// What we accept is bounded: kMaxData bytes after the header (the largest
// request served, a Set of a 1024-byte assembly, is 1054 bytes, with room
// for the socket address items), at most kMaxItems items.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/ByteCursor.h"

namespace v::enip {

using common::ByteReader;
using common::ByteWriter;

constexpr std::uint16_t kPort = 44818;
constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kMaxData = 1200;
constexpr std::size_t kMaxPacket = kHeaderSize + kMaxData;
constexpr std::size_t kMaxItems = 4;
constexpr std::uint16_t kProtocolVersion = 1;

enum class Command : std::uint16_t {
    kNop = 0x0000,
    kListServices = 0x0004,
    kListIdentity = 0x0063,
    kListInterfaces = 0x0064,
    kRegisterSession = 0x0065,
    kUnRegisterSession = 0x0066,
    kSendRRData = 0x006F,
    kSendUnitData = 0x0070,
};

// Encapsulation status of a reply.
enum class Status : std::uint32_t {
    kSuccess = 0x0000,
    kInvalidCommand = 0x0001,      // unknown or unsupported command
    kInsufficientMemory = 0x0002,
    kIncorrectData = 0x0003,       // the data of a known command are malformed
    kInvalidSession = 0x0064,      // no session, or not this connection's
    kInvalidLength = 0x0065,       // length over what we accept
    kUnsupportedProtocol = 0x0069,  // RegisterSession with a version other than 1
};

struct Header {
    std::uint16_t command = 0;
    std::uint16_t length = 0;
    std::uint32_t session = 0;
    std::uint32_t status = 0;
    std::array<std::uint8_t, 8> context{};
    std::uint32_t options = 0;
};

// Reads the 24 header bytes (false when fewer are there).
bool decodeHeader(const std::uint8_t* data, std::size_t size, Header& out);
void encodeHeader(const Header& h, ByteWriter& w);

// CPF item types.
enum class ItemType : std::uint16_t {
    kNullAddress = 0x0000,
    kListIdentity = 0x000C,
    kConnectedAddress = 0x00A1,
    kConnectedData = 0x00B1,
    kUnconnectedData = 0x00B2,
    kListServices = 0x0100,
    kSockaddrOtoT = 0x8000,
    kSockaddrTtoO = 0x8001,
    kSequencedAddress = 0x8002,
};

struct Item {
    std::uint16_t type = 0;
    const std::uint8_t* data = nullptr;  // into the packet decoded
    std::uint16_t length = 0;
};

struct Cpf {
    std::size_t count = 0;
    std::array<Item, kMaxItems> items{};
    // The first item of that type, or null.
    const Item* find(ItemType type) const;
};

// A CPF from `r` to its end. False when the count is over kMaxItems or an
// item does not fit; bytes after the last item are refused too.
bool decodeCpf(ByteReader& r, Cpf& out);
// Item headers; the caller writes the data and patches the length.
void encodeItemHeader(ByteWriter& w, ItemType type, std::uint16_t length);

// Socket address item data (16 bytes, network order): family 2, port,
// IPv4 address, eight zeros.
struct SocketAddress {
    std::uint16_t family = 2;
    std::uint16_t port = 0;
    std::uint32_t address = 0;  // host order
};
constexpr std::size_t kSocketAddressSize = 16;
bool decodeSocketAddress(const Item& item, SocketAddress& out);
void encodeSocketAddress(ByteWriter& w, const SocketAddress& a);

// The identity a ListIdentity reply carries (item 0x000C).
struct IdentityItem {
    SocketAddress address;
    std::uint16_t vendorId = 0;
    std::uint16_t deviceType = 0;
    std::uint16_t productCode = 0;
    std::uint8_t revisionMajor = 0;
    std::uint8_t revisionMinor = 0;
    std::uint16_t status = 0;
    std::uint32_t serialNumber = 0;
    std::string productName;  // at most 32 bytes are sent
    std::uint8_t state = 0;
};
// The whole reply data: item count 1 and the identity item.
void encodeListIdentity(ByteWriter& w, const IdentityItem& id);
bool decodeListIdentity(ByteReader& r, IdentityItem& out);

// ListServices reply data: one "Communications" item, CIP over TCP and
// class 0/1 over UDP.
void encodeListServices(ByteWriter& w);
// ListInterfaces reply data: no interface items.
void encodeListInterfaces(ByteWriter& w);

// The data of SendRRData and SendUnitData: interface handle (0 for CIP),
// time-out (seconds), then the CPF.
struct RRData {
    std::uint32_t interfaceHandle = 0;
    std::uint16_t timeout = 0;
    Cpf cpf;
};
bool decodeRRData(const std::uint8_t* data, std::size_t size, RRData& out);

}  // namespace v::enip
