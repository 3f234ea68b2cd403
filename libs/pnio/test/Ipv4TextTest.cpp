// The dotted text of an IPv4 address, as the neighbour table and the
// station store write it; the expected values are the four parts shifted
// into host order by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "pnio/Ipv4Text.h"

namespace v::pnio {
namespace {

TEST(Ipv4Text, OnlyFourDottedPartsOfAtMost255MakeAnAddress) {
    struct Row {
        const char* text;
        bool ok;
        std::uint32_t value;
    };
    const Row rows[] = {
        {"192.168.0.10", true, 0xC0A8000Au},
        {"0.0.0.0", true, 0u},
        {"255.255.255.255", true, 0xFFFFFFFFu},
        {"010.001.000.009", true, 0x0A010009u},  // leading zeros are digits, not octal
        {"256.0.0.1", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1.2.3.", false, 0},
        {".1.2.3", false, 0},
        {"1..2.3", false, 0},
        {"1.2.3.4 ", false, 0},
        {"1234.1.1.1", false, 0},
        {"1.2.3.0004", false, 0},
        {"a.b.c.d", false, 0},
        {"-1.2.3.4", false, 0},
        {"", false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        std::uint32_t value = 0x5A5A5A5Au;
        EXPECT_EQ(parseIpv4(r.text, std::strlen(r.text), value), r.ok);
        EXPECT_EQ(value, r.ok ? r.value : 0x5A5A5A5Au);
    }
    // The length bounds the text: what follows it is not read.
    std::uint32_t value = 0;
    const char text[] = "10.0.0.1999";
    EXPECT_TRUE(parseIpv4(text, 8, value));
    EXPECT_EQ(value, 0x0A000001u);
}

}  // namespace
}  // namespace v::pnio
