// The neighbour table as the kernel lists it in /proc/net/arp: a heading,
// then one entry a line (address, hardware type, flags, hardware address,
// mask, device), columns padded with spaces. Flag 0x2 (complete) says the
// MAC is known; an incomplete entry lists zeros.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "NetnsLink.h"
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

double threadCpuMicros() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The kernel's own entries, in a network namespace of the test's: the
// lookup of one entry answers what the table's text says of it (complete
// entries of every kind, one on another interface, none, an incomplete
// one), and costs the same however many entries the table holds.
TEST(Neighbours, TheKernelsEntryAnswersAsTheTableAndAtACostOfItsOwn) {
    brix::test::NetnsLink link;
    ASSERT_TRUE(link.available()) << link.reason();
    const std::string dev = link.localInterface();
    // A second interface of the namespace: a veth pair with both ends here.
    ASSERT_EQ(std::system("ip link add brixn0 type veth peer name brixn1 && ip link set brixn0 up"), 0);
    const std::string commands = "ip neigh replace 10.77.0.5 lladdr 02:00:00:00:05:05 dev " + dev + " nud permanent && "
                                 "ip neigh replace 10.77.0.6 lladdr 02:00:00:00:06:06 dev " + dev + " nud stale && "
                                 "ip neigh replace 10.77.0.7 lladdr 02:00:00:00:07:07 dev " + dev + " nud reachable && "
                                 "ip neigh replace 10.77.0.8 lladdr 02:00:00:00:08:08 dev brixn0 nud permanent";
    ASSERT_EQ(std::system(commands.c_str()), 0);
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(probe, 0);
    // A datagram to a silent address of the link leaves an incomplete entry.
    sockaddr_in silent{};
    silent.sin_family = AF_INET;
    silent.sin_port = htons(9);
    silent.sin_addr.s_addr = htonl(0x0A4D0009);
    (void)::sendto(probe, "x", 1, 0, reinterpret_cast<sockaddr*>(&silent), sizeof silent);
    const struct {
        std::uint32_t ip;
        std::string device;
        bool found;
        MacAddress mac;
    } cases[] = {
        {0x0A4D0005, dev, true, {0x02, 0, 0, 0, 0x05, 0x05}},
        {0x0A4D0006, dev, true, {0x02, 0, 0, 0, 0x06, 0x06}},
        {0x0A4D0007, dev, true, {0x02, 0, 0, 0, 0x07, 0x07}},
        {0x0A4D0008, dev, false, {}},
        {0x0A4D0008, "brixn0", true, {0x02, 0, 0, 0, 0x08, 0x08}},
        {0x0A4D0009, dev, false, {}},
        {0x0A4D000A, dev, false, {}},
        {0x0A4D0005, "nosuchif", false, {}},
        {0x0A4D0005, "", false, {}},
        {0x0A4D0005, "an-interface-name-far-too-long", false, {}},
    };
    for (const auto& c : cases) {
        MacAddress fromTable{};
        MacAddress fromEntry{};
        EXPECT_EQ(neighbourMac(c.ip, c.device.c_str(), fromTable), c.found) << std::hex << c.ip << " " << c.device;
        EXPECT_EQ(lookUpNeighbour(probe, c.ip, c.device.c_str(), fromEntry), c.found)
            << std::hex << c.ip << " " << c.device;
        if (c.found) {
            EXPECT_EQ(fromTable, c.mac) << std::hex << c.ip;
            EXPECT_EQ(fromEntry, c.mac) << std::hex << c.ip;
        }
    }
    MacAddress none{};
    EXPECT_FALSE(lookUpNeighbour(-1, 0x0A4D0005, dev.c_str(), none)) << "no socket";

    // The cost of asking for an address the table lacks, with the table
    // as it is and with 4000 more entries: the table's text grows a
    // hundredfold, the lookup's cost must not.
    constexpr int kLookups = 2000;
    const auto cost = [&] {
        MacAddress mac{};
        const double start = threadCpuMicros();
        for (int i = 0; i < kLookups; ++i) (void)lookUpNeighbour(probe, 0x0A4D00FE, dev.c_str(), mac);
        return (threadCpuMicros() - start) / kLookups;
    };
    const double few = cost();
    std::string batch;
    for (int k = 0; k < 4000; ++k) {
        char line[96];
        std::snprintf(line, sizeof line,
                      "neigh replace 10.78.%d.%d lladdr 02:e0:00:00:%02x:%02x dev %s nud permanent\n", k / 250,
                      k % 250 + 1, k / 256, k % 256, dev.c_str());
        batch += line;
    }
    char path[] = "/tmp/brix_neighbour_batch_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, batch.data(), batch.size()), static_cast<ssize_t>(batch.size()));
    ::close(fd);
    ASSERT_EQ(std::system((std::string("ip -batch ") + path).c_str()), 0);
    ::unlink(path);
    const double many = cost();
    MacAddress last{};
    EXPECT_TRUE(lookUpNeighbour(probe, 0x0A4E0FFA, dev.c_str(), last)) << "the last entry added, 10.78.15.250";
    EXPECT_EQ(last, (MacAddress{0x02, 0xE0, 0, 0, 0x0F, 0x9F}));
    std::printf("[ figures  ] a lookup costs %.2f us of CPU beside a few entries, %.2f us beside 4000 more\n", few,
                many);
    EXPECT_LT(many, 5 * few + 20) << "a cost that grows with the table";
    ::close(probe);
}

}  // namespace
}  // namespace v::pnio
