// The neighbour table as the kernel lists it in /proc/net/arp: a heading,
// then one entry a line (address, hardware type, flags, hardware address,
// mask, device), columns padded with spaces. Flag 0x2 (complete) says the
// MAC is known; an incomplete entry lists zeros.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "pnio/Neighbours.h"

namespace v::pnio {
namespace {

constexpr const char* kHeading = "IP address       HW type     Flags       HW address            Mask     Device";

// A line laid out as the kernel pads it.
std::string entry(const std::string& ip, const std::string& flags, const std::string& mac, const std::string& device) {
    char line[200];
    std::snprintf(line, sizeof line, "%-16s 0x%-10x%-12s%-21s *        %s", ip.c_str(), 1, flags.c_str(), mac.c_str(),
                  device.c_str());
    return line;
}

TEST(Neighbours, LinesOfTheTable) {
    const struct {
        const char* what;
        std::string line;
        bool parses;
        bool resolved;
        std::uint32_t ip;
        MacAddress mac;
    } cases[] = {
        {"complete", entry("10.77.0.2", "0x2", "aa:bb:cc:dd:ee:0f", "brixl0"), true, true, 0x0A4D0002,
         {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x0F}},
        {"permanent", entry("192.168.100.254", "0x6", "02:00:5E:10:20:37", "eth1"), true, true, 0xC0A864FE,
         {0x02, 0x00, 0x5E, 0x10, 0x20, 0x37}},
        {"incomplete", entry("10.77.0.9", "0x0", "00:00:00:00:00:00", "brixl0"), true, false, 0x0A4D0009, {}},
        {"complete but no MAC", entry("10.77.0.9", "0x2", "00:00:00:00:00:00", "brixl0"), true, false, 0x0A4D0009,
         {}},
        {"the heading", kHeading, false, false, 0, {}},
        {"an address part above 255", entry("10.77.0.256", "0x2", "aa:bb:cc:dd:ee:0f", "brixl0"), false, false, 0, {}},
        {"three address parts", entry("10.77.0", "0x2", "aa:bb:cc:dd:ee:0f", "brixl0"), false, false, 0, {}},
        {"five address parts", entry("10.77.0.2.1", "0x2", "aa:bb:cc:dd:ee:0f", "brixl0"), false, false, 0, {}},
        {"a short MAC", entry("10.77.0.2", "0x2", "aa:bb:cc:dd:ee", "brixl0"), false, false, 0, {}},
        {"a MAC with dashes", entry("10.77.0.2", "0x2", "aa-bb-cc-dd-ee-0f", "brixl0"), false, false, 0, {}},
        {"flags not hex", entry("10.77.0.2", "2", "aa:bb:cc:dd:ee:0f", "brixl0"), false, false, 0, {}},
        {"no device", "10.77.0.2        0x1         0x2         aa:bb:cc:dd:ee:0f     *", false, false, 0, {}},
        {"a field too many", entry("10.77.0.2", "0x2", "aa:bb:cc:dd:ee:0f", "brixl0 x"), false, false, 0, {}},
        {"a device name of 16 characters", entry("10.77.0.2", "0x2", "aa:bb:cc:dd:ee:0f", "abcdefghijklmnop"), false,
         false, 0, {}},
        {"a line past the longest", entry("10.77.0.2", "0x2", "aa:bb:cc:dd:ee:0f", "brixl0") + std::string(200, ' '),
         false, false, 0, {}},
        {"empty", "", false, false, 0, {}},
    };
    for (const auto& c : cases) {
        Neighbour n;
        EXPECT_EQ(parseNeighbour(c.line.data(), c.line.size(), n), c.parses) << c.what;
        EXPECT_EQ(n.resolved, c.resolved) << c.what;
        if (!c.parses) continue;
        EXPECT_EQ(n.ip, c.ip) << c.what;
        EXPECT_EQ(n.mac, c.mac) << c.what;
    }
}

// A table longer than one read, with the address asked for on two
// interfaces, unresolved on a third, and behind a line too long to be an
// entry; the last line without its line end.
TEST(Neighbours, TheTableGivesTheResolvedMacOfTheAddressOnTheInterface) {
    char path[] = "/tmp/brix_neighbours_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string table = std::string(kHeading) + "\n";
    // 10.1.x.y with MAC 02:00:00:00:x:y, enough lines to pass 4096 bytes
    // several times.
    for (int k = 0; k < 300; ++k) {
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", k / 256, k % 256);
        table += entry("10.1." + std::to_string(k / 256) + "." + std::to_string(k % 256), "0x2", mac, "brixl0") + "\n";
    }
    table += entry("10.77.0.2", "0x2", "aa:bb:cc:dd:ee:01", "eth0") + "\n";
    table += entry("10.77.0.3", "0x2", "aa:bb:cc:dd:ee:03", "brixl0") + std::string(300, ' ') + "\n";
    table += entry("10.77.0.2", "0x2", "aa:bb:cc:dd:ee:02", "brixl0") + "\n";
    table += entry("10.77.0.2", "0x0", "00:00:00:00:00:00", "brixl1") + "\n";
    table += entry("10.1.1.43", "0x2", "02:00:00:00:01:2b", "eth0");
    ASSERT_EQ(::write(fd, table.data(), table.size()), static_cast<ssize_t>(table.size()));
    ::close(fd);
    ASSERT_GT(table.size(), 3u * 4096u);

    const struct {
        std::uint32_t ip;
        const char* device;
        bool found;
        MacAddress mac;
    } cases[] = {
        {0x0A4D0002, "brixl0", true, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x02}},
        {0x0A4D0002, "eth0", true, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01}},
        {0x0A4D0002, "brixl1", false, {}},
        {0x0A4D0002, "brixl", false, {}},
        {0x0A4D0003, "brixl0", false, {}},
        {0x0A010000, "brixl0", true, {0x02, 0, 0, 0, 0, 0}},
        // 10.1.1.43 is entry 299 on brixl0 and the last line on eth0.
        {0x0A01012B, "brixl0", true, {0x02, 0, 0, 0, 0x01, 0x2B}},
        {0x0A01012B, "eth0", true, {0x02, 0, 0, 0, 0x01, 0x2B}},
        {0x0A01012C, "brixl0", false, {}},
    };
    for (const auto& c : cases) {
        MacAddress mac{};
        EXPECT_EQ(neighbourMac(c.ip, c.device, mac, path), c.found) << std::hex << c.ip << " " << c.device;
        if (c.found) { EXPECT_EQ(mac, c.mac) << std::hex << c.ip << " " << c.device; }
    }
    ::unlink(path);
    MacAddress mac{};
    EXPECT_FALSE(neighbourMac(0x0A4D0002, "brixl0", mac, path)) << "no table";
}

}  // namespace
}  // namespace v::pnio
