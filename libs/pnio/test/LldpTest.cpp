// The LLDP frame against its TLVs written out from IEEE 802.1AB, the
// PROFINET and the IEEE 802.3 organisation-specific layouts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pnio/Lldp.h"

namespace v::pnio::lldp {
namespace {

using Bytes = std::vector<std::uint8_t>;

const MacAddress kMac{0x02, 0x00, 0x5E, 0x10, 0x20, 0x37};

// Leaves chassisId and stationName to the tests. The other values must agree with the fixed tail
// in expected(): ttl 20 is 0x00 0x14 there, and pmdCapability 0x0C00 is 0x0C 0x00.
Port partPort() {
    Port p;
    p.mac = kMac;
    p.portId = "port-001";
    p.portIdLength = 8;
    p.ttl = 20;
    p.autonegotiation = 3;
    p.pmdCapability = 0x0C00;
    p.mauType = 0x0010;
    return p;
}

// Builds the frame around the one TLV that varies. A TLV header holds a 7-bit type and a 9-bit
// length, so 0x04 0x09 is type 2 with nine bytes: the subtype and "port-001".
Bytes expected(const Bytes& chassis) {
    Bytes b = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E, 0x02, 0x00, 0x5E, 0x10, 0x20, 0x37, 0x88, 0xCC};
    b.insert(b.end(), chassis.begin(), chassis.end());
    const Bytes rest = {
        0x04, 0x09, 0x07, 'p', 'o', 'r', 't', '-', '0', '0', '1',  // port id, locally assigned
        0x06, 0x02, 0x00, 0x14,                                    // TTL 20 s
        0xFE, 0x08, 0x00, 0x0E, 0xCF, 0x02, 0x00, 0x00, 0x00, 0x00,  // PROFINET port status
        0xFE, 0x09, 0x00, 0x12, 0x0F, 0x01, 0x03, 0x0C, 0x00, 0x00, 0x10,  // MAC/PHY
        0x00, 0x00,  // end
    };
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

TEST(Lldp, TheChassisIsTheConfiguredOneElseTheStationElseTheMac) {
    std::uint8_t out[kMaxFrame];
    Port p = partPort();
    p.chassisId = "cell-7";
    p.chassisIdLength = 6;
    p.stationName = "valtor-zuruv-dev";
    p.stationNameLength = 16;
    std::size_t n = encode(p, out, sizeof out);
    EXPECT_EQ(Bytes(out, out + n), expected({0x02, 0x07, 0x07, 'c', 'e', 'l', 'l', '-', '7'}));

    // The pointer stays set; a zero length alone makes the encoder pass over the text.
    p.chassisIdLength = 0;
    n = encode(p, out, sizeof out);
    // 0x11 is 17: the subtype octet and the 16 characters of the name.
    Bytes station = {0x02, 0x11, 0x07};
    for (char c : std::string("valtor-zuruv-dev")) station.push_back(static_cast<std::uint8_t>(c));
    EXPECT_EQ(Bytes(out, out + n), expected(station));

    p.stationNameLength = 0;
    n = encode(p, out, sizeof out);
    EXPECT_EQ(Bytes(out, out + n), expected({0x02, 0x07, 0x04, 0x02, 0x00, 0x5E, 0x10, 0x20, 0x37}));
}

TEST(Lldp, RefusesWhatDoesNotFit) {
    std::uint8_t out[kMaxFrame];
    Port p = partPort();
    // Even with the MAC as chassis the frame takes 14 + 9 + 38 = 61 bytes.
    EXPECT_EQ(encode(p, out, 40), 0u);
    p.portIdLength = 0;
    EXPECT_EQ(encode(p, out, sizeof out), 0u) << "no port id";
    // A fresh port has its port id back, so the next refusal can only come from the chassis.
    p = partPort();
    const std::string longId(256, 'x');
    p.chassisId = longId.c_str();
    p.chassisIdLength = longId.size();
    EXPECT_EQ(encode(p, out, sizeof out), 0u) << "a TLV text over 255 bytes";
}

}  // namespace
}  // namespace v::pnio::lldp
