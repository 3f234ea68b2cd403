#pragma once
// Class-1 implicit I/O on UDP 2222: the O->T packets of the connections
// the connection manager opened come in here and go to the stack's table
// (ConsumeNetworkData), and the T->O data the stack produced go out.
//
// A packet is a common packet format list of exactly two items, all
// integers little-endian:
//
// | Item                     | Type   | Length | Content                                  |
// |--------------------------|--------|--------|------------------------------------------|
// | (item count)             | -      | -      | u16 = 2                                  |
// | sequenced address        | 0x8002 | 8      | u32 connection id, u32 encapsulation     |
// |                          |        |        | sequence number                          |
// | connected data           | 0x00B1 | 2 + n  | u16 CIP sequence count, n bytes: O->T of |
// |                          |        |        | an exclusive owner the u32 run/idle      |
// |                          |        |        | header and the consumed assembly; a      |
// |                          |        |        | heartbeat nothing or the header alone;   |
// |                          |        |        | T->O the produced assembly (no header)   |
//
// Anything else (another count or item, lengths that do not add up to the
// datagram, a truncated datagram) is dropped and counted; so are packets
// the table refuses (IoVerdict).
//
// Thread: ioOpen, ioProcessOnce and ioClose run on the network-handler
// thread (NetworkHandlerInitialize, NetworkHandlerProcessOnce,
// NetworkHandlerFinish). The socket is non-blocking; a pass reads at most
// kMaxDatagramsPerPass datagrams into a fixed buffer and sends what the
// stack produced, so nothing on that thread waits and nothing is allocated
// per packet. ioCounters may be read from any thread.
#include <cstddef>
#include <cstdint>

#include "enip/Encapsulation.h"

namespace rc::control::cip {

constexpr std::uint16_t kIoPort = 2222;
constexpr auto kItemSequencedAddress = static_cast<std::uint16_t>(v::enip::ItemType::kSequencedAddress);
constexpr auto kItemConnectedData = static_cast<std::uint16_t>(v::enip::ItemType::kConnectedData);
// Header bytes of a packet before the connected data's own bytes: count,
// two item headers, the address item, the sequence count.
constexpr std::size_t kIoPacketOverhead = 2 + 4 + 8 + 4 + 2;
// The largest assembly (1025 bytes) with its run/idle header fits.
constexpr std::size_t kMaxIoPacket = 1100;
constexpr int kMaxDatagramsPerPass = 64;

// A decoded packet; `data` points into the decoded buffer (after the
// 16-bit sequence count).
struct IoPacket {
    std::uint32_t connectionId = 0;
    std::uint32_t sequence = 0;
    std::uint16_t sequenceCount = 0;
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
};

// true when `bytes` is exactly one packet of the layout above.
bool decodeIoPacket(const std::uint8_t* bytes, std::size_t length, IoPacket* packet);
// Writes a packet into out (room bytes); its length, or 0 when it does not fit.
std::size_t encodeIoPacket(const IoPacket& packet, std::uint8_t* out, std::size_t room);

// Opens the socket on address:kIoPort (host order; 0, no address
// configured, opens nothing). 0, or -1 when the port cannot be bound.
int ioOpen(std::uint32_t address);
void ioProcessOnce();
void ioClose();

// Since the last ioOpen.
struct IoCounters {
    std::uint64_t received = 0;   // datagrams read
    std::uint64_t consumed = 0;   // taken by an open connection (new data or kept alive)
    std::uint64_t malformed = 0;  // not a packet of the layout
    std::uint64_t refused = 0;    // a packet the table refused
    std::uint64_t sent = 0;       // T->O packets sent
    std::uint64_t sendFailed = 0;
};
IoCounters ioCounters();

}  // namespace rc::control::cip
