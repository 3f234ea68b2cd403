#pragma once
// Ethernet framing shared by every PROFINET frame: addresses, the
// EtherTypes the device speaks, the frame-id ranges that tell the frames
// apart, and the port a frame is sent through.
#include <array>
#include <cstddef>
#include <cstdint>

namespace v::pnio {

using MacAddress = std::array<std::uint8_t, 6>;

constexpr std::uint16_t kEtherTypeProfinet = 0x8892;
constexpr std::uint16_t kEtherTypeLldp = 0x88CC;
constexpr std::uint16_t kEtherTypeVlan = 0x8100;

// Destination, source, EtherType.
constexpr std::size_t kEthernetHeader = 14;
// An Ethernet frame without its checksum, which the interface adds.
constexpr std::size_t kMaxFrame = 1514;
// The longest frame a receiver takes: kMaxFrame with a VLAN tag the
// interface left in it. A longer one is cut to this length.
constexpr std::size_t kMaxTaggedFrame = kMaxFrame + 4;
// Frames shorter than this are padded with zeros before they are sent.
constexpr std::size_t kMinFrame = 60;

// Frame ids after the EtherType (big endian), by what they carry.
constexpr std::uint16_t kFrameIdRtClass1First = 0x8000;
constexpr std::uint16_t kFrameIdRtClass1Last = 0xBFFF;
constexpr std::uint16_t kFrameIdAlarmHigh = 0xFC01;
constexpr std::uint16_t kFrameIdAlarmLow = 0xFE01;
constexpr std::uint16_t kFrameIdDcpHello = 0xFEFC;
constexpr std::uint16_t kFrameIdDcpGetSet = 0xFEFD;
constexpr std::uint16_t kFrameIdDcpIdentifyRequest = 0xFEFE;
constexpr std::uint16_t kFrameIdDcpIdentifyResponse = 0xFEFF;

// The multicast addresses of DCP identify and hello, and of LLDP.
constexpr MacAddress kDcpIdentifyMulticast{0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};
constexpr MacAddress kDcpHelloMulticast{0x01, 0x0E, 0xCF, 0x00, 0x00, 0x01};
constexpr MacAddress kLldpMulticast{0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};

// One station's address: neither a group address (the first octet's lowest
// bit) nor none. A frame to any other reaches every station of the link.
constexpr bool isStation(const MacAddress& mac) { return (mac[0] & 0x01u) == 0 && mac != MacAddress{}; }

// Where frames go out. send() never blocks for long (a full queue drops
// the frame and answers false); the frame holds the whole Ethernet header.
class EthernetPort {
public:
    virtual ~EthernetPort() = default;
    virtual bool send(const std::uint8_t* frame, std::size_t length) = 0;
    virtual MacAddress address() const = 0;
};

}  // namespace v::pnio
