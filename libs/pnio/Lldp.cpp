/*
 * Builds one LLDP frame front to back in the caller's buffer: the Ethernet header, then TLVs, each
 * a two-byte header from one helper followed by its value. A length is written before its value,
 * so a change to a value must change the length with it. Room is judged once, at the end, from the
 * writer's state.
 */
#include "pnio/Lldp.h"

#include "common/ByteCursor.h"

namespace v::pnio::lldp {

using common::ByteReader;
using common::ByteWriter;

namespace {

constexpr std::uint8_t kTlvEnd = 0;
constexpr std::uint8_t kTlvChassisId = 1;
constexpr std::uint8_t kTlvPortId = 2;
constexpr std::uint8_t kTlvTtl = 3;
constexpr std::uint8_t kTlvOrganisation = 127;
constexpr std::uint8_t kSubtypeMac = 4;
constexpr std::uint8_t kSubtypeLocal = 7;
constexpr std::uint8_t kOuiProfinet[3] = {0x00, 0x0E, 0xCF};
constexpr std::uint8_t kOuiIeee8023[3] = {0x00, 0x12, 0x0F};
constexpr std::uint8_t kProfinetPortStatus = 2;
constexpr std::uint8_t kIeee8023MacPhy = 1;
constexpr std::size_t kMaxText = 255;

void tlv(ByteWriter& w, std::uint8_t type, std::size_t length) {
    // Type 127 with length 8 gives 0xFE00 | 0x008 = 0xFE08.
    w.be16(static_cast<std::uint16_t>(type << 9 | (length & 0x1FF)));
}

}  // namespace

std::size_t encode(const Port& port, std::uint8_t* out, std::size_t room) {
    // Both names may be empty, the port id may not. 255 bytes and the subtype byte make 256, which
    // fits the nine length bits.
    if (port.chassisIdLength > kMaxText || port.stationNameLength > kMaxText || port.portIdLength == 0 ||
        port.portIdLength > kMaxText)
        return 0;
    ByteWriter w(out, room);
    w.bytes(kLldpMulticast.data(), kLldpMulticast.size());
    w.bytes(port.mac.data(), port.mac.size());
    w.be16(kEtherTypeLldp);

    if (port.chassisIdLength != 0 || port.stationNameLength != 0) {
        const bool own = port.chassisIdLength != 0;
        const std::size_t n = own ? port.chassisIdLength : port.stationNameLength;
        tlv(w, kTlvChassisId, 1 + n);
        w.u8(kSubtypeLocal);
        w.bytes(own ? port.chassisId : port.stationName, n);
    } else {
        tlv(w, kTlvChassisId, 1 + port.mac.size());
        w.u8(kSubtypeMac);
        w.bytes(port.mac.data(), port.mac.size());
    }
    tlv(w, kTlvPortId, 1 + port.portIdLength);
    w.u8(kSubtypeLocal);
    w.bytes(port.portId, port.portIdLength);
    tlv(w, kTlvTtl, 2);
    w.be16(port.ttl);

    // Three OUI bytes, the subtype and two 16-bit statuses: 8.
    tlv(w, kTlvOrganisation, 8);
    w.bytes(kOuiProfinet, 3);
    w.u8(kProfinetPortStatus);
    w.be16(port.rtClass2Status);
    w.be16(port.rtClass3Status);

    // Three OUI bytes, the subtype, one byte and two 16-bit values: 9.
    tlv(w, kTlvOrganisation, 9);
    w.bytes(kOuiIeee8023, 3);
    w.u8(kIeee8023MacPhy);
    w.u8(port.autonegotiation);
    w.be16(port.pmdCapability);
    w.be16(port.mauType);

    tlv(w, kTlvEnd, 0);
    return w.ok() ? w.size() : 0;
}

}  // namespace v::pnio::lldp
