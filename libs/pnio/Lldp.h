#pragma once
// The LLDP frame a PROFINET device sends on its port, so that its
// neighbours (and an engineering tool) see which station and port it is.
// Encoding only: what neighbours send is not kept.
//
// TLVs in their order (each: 7-bit type, 9-bit length, value):
//
// | TLV                     | Value                                                          |
// |-------------------------|----------------------------------------------------------------|
// | chassis id (1)          | subtype 7 (locally assigned) and the chassis id; an empty one  |
// |                         | gives the name of station, and without a name subtype 4 and    |
// |                         | the MAC address                                                |
// | port id (2)             | subtype 7 and the port id                                      |
// | time to live (3)        | seconds                                                        |
// | PROFINET port status    | OUI 00-0E-CF subtype 2: RT class 2 and RT class 3 status       |
// | IEEE 802.3 MAC/PHY      | OUI 00-12-0F subtype 1: auto-negotiation, PMD capability, MAU  |
// | end (0)                 | empty                                                          |
#include <cstddef>
#include <cstdint>

#include "pnio/Ethernet.h"

namespace v::pnio::lldp {

// Texts are not terminated; lengths count their bytes (at most 255 each).
struct Port {
    MacAddress mac{};
    const char* chassisId = nullptr;
    std::size_t chassisIdLength = 0;
    const char* stationName = nullptr;
    std::size_t stationNameLength = 0;
    const char* portId = nullptr;
    std::size_t portIdLength = 0;
    std::uint16_t ttl = 0;  // s
    std::uint16_t rtClass2Status = 0;
    std::uint16_t rtClass3Status = 0;
    std::uint8_t autonegotiation = 0;  // bit 0 supported, bit 1 enabled
    std::uint16_t pmdCapability = 0;
    std::uint16_t mauType = 0;
};

// The whole Ethernet frame to the LLDP multicast address; its length
// without padding, 0 when it does not fit room or a text is too long.
std::size_t encode(const Port& port, std::uint8_t* out, std::size_t room);

}  // namespace v::pnio::lldp
