#pragma once
// RT class 1 cyclic frames: the process data of one IO CR, sent every
// send clock x reduction ratio. After the Ethernet header (a VLAN tag
// optional) and the frame id comes the C_SDU, then the APDU status:
//
// | field           | bytes      | meaning                                          |
// |-----------------|------------|--------------------------------------------------|
// | frame id        | 2          | 0x8000 to 0xBFFF, the IO CR's                    |
// | C_SDU           | 40 to 1440 | each submodule's data, IOPS and the peer's IOCS  |
// |                 |            | at the offsets the connect set                   |
// | cycle counter   | 2          | the cycle's time in 31.25 us units               |
// | data status     | 1          | the bits kDataStatus* below                      |
// | transfer status | 1          | 0 for RT class 1                                 |
//
// All fields big endian. The C_SDU's length is the IO CR's data length:
// a frame of another length is not this CR's. Nothing here allocates.
#include <array>
#include <cstddef>
#include <cstdint>

#include "common/ByteCursor.h"
#include "pnio/Ethernet.h"

namespace v::pnio {

using common::ByteReader;
using common::ByteWriter;

// Data status bits.
constexpr std::uint8_t kDataStatusPrimary = 0x01;     // else backup
constexpr std::uint8_t kDataStatusRedundancy = 0x02;
constexpr std::uint8_t kDataStatusValid = 0x04;       // else the data are invalid
constexpr std::uint8_t kDataStatusRun = 0x10;         // provider state run, else stop
constexpr std::uint8_t kDataStatusStationOk = 0x20;   // no station problem
constexpr std::uint8_t kDataStatusIgnore = 0x80;

// Provider and consumer status bytes.
constexpr std::uint8_t kIoxsGood = 0x80;
constexpr std::uint8_t kIoxsBad = 0x00;

constexpr std::uint16_t kMinCSdu = 40;
constexpr std::uint16_t kMaxCSdu = 1440;
constexpr std::size_t kApduStatus = 4;
// The VLAN priority of cyclic frames (the tag's top three bits).
constexpr std::uint16_t kRtVlanPriority = 6;

// A PROFINET frame's Ethernet header; payload is where the frame id starts.
struct EthernetHeader {
    MacAddress destination{};
    MacAddress source{};
    bool tagged = false;
    std::uint16_t tci = 0;
    std::size_t payload = 0;
};

// False for a frame too short to hold a frame id or of another EtherType.
bool readEthernetHeader(const std::uint8_t* frame, std::size_t length, EthernetHeader& out);
// Writes the header with EtherType 0x8892 (and the tag when tagged); the
// writer then stands where the frame id goes.
void writeEthernetHeader(ByteWriter& out, const MacAddress& destination, const MacAddress& source, bool tagged,
                         std::uint16_t tci);

// What a received RT frame holds; cSdu points into the frame.
struct RtFrameView {
    EthernetHeader ethernet;
    std::uint16_t frameId = 0;
    const std::uint8_t* cSdu = nullptr;
    std::uint16_t cSduLength = 0;
    std::uint16_t cycleCounter = 0;
    std::uint8_t dataStatus = 0;
    std::uint8_t transferStatus = 0;
};

// False for a frame that is not RT class 1 or whose C_SDU lies outside
// 40 to 1440 bytes.
bool decodeRtFrame(const std::uint8_t* frame, std::size_t length, RtFrameView& out);

// A consumer takes a frame only when its cycle counter moved on: by 1 to
// 61440 units (modulo 2^16); 0 is the same frame again and the last 4095
// units before the previous counter are an older one.
bool cycleCounterMovedOn(std::uint16_t previous, std::uint16_t next);

// One IO CR's frame as its provider sends it: formatted once, then only
// the C_SDU's bytes and the APDU status change from frame to frame.
class RtFrameBuffer {
public:
    // False (and an empty frame) for a frame id outside RT class 1 or a
    // C_SDU length outside 40 to 1440.
    bool format(const MacAddress& destination, const MacAddress& source, bool tagged, std::uint16_t tci,
                std::uint16_t frameId, std::uint16_t cSduLength);
    std::uint8_t* cSdu() { return bytes_.data() + c_sdu_at_; }
    std::uint16_t cSduLength() const { return c_sdu_length_; }
    void setStatus(std::uint16_t cycleCounter, std::uint8_t dataStatus, std::uint8_t transferStatus = 0);
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return size_; }

private:
    std::array<std::uint8_t, kMaxFrame> bytes_{};
    std::size_t size_ = 0;
    std::size_t c_sdu_at_ = 0;
    std::uint16_t c_sdu_length_ = 0;
};

}  // namespace v::pnio
