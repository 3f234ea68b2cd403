#pragma once
// The machine's IPv4 neighbour table (the kernel's ARP cache of the
// process's network namespace, as /proc/net/arp lists it): the station an
// IP datagram to an address on the link leaves for. The connection manager
// answers a controller through it, so it is also the station a controller's
// Connect may name for the cyclic frames.
//
// Any thread; reads the table with fixed buffers and allocates nothing.
// A line longer than kMaxLine is no entry.
#include <cstddef>
#include <cstdint>

#include "pnio/Ethernet.h"

namespace v::pnio {

constexpr const char* kNeighbourTable = "/proc/net/arp";

struct Neighbour {
    static constexpr std::size_t kMaxLine = 256;
    std::uint32_t ip = 0;  // host order
    MacAddress mac{};
    // The kernel has the address's MAC (a complete entry: reachable, stale
    // or permanent); an incomplete one lists no usable MAC.
    bool resolved = false;
    char device[16] = {};  // terminated
};

// One line of the table, without its line end; false for the heading and
// for anything that is not an entry.
bool parseNeighbour(const char* line, std::size_t length, Neighbour& out);

// The resolved MAC of ipHostOrder on the interface in the table file;
// false when the table holds none (or cannot be read).
bool neighbourMac(std::uint32_t ipHostOrder, const char* interfaceName, MacAddress& mac,
                  const char* table = kNeighbourTable);

}  // namespace v::pnio
