#pragma once
// The machine's IPv4 neighbour table (the kernel's ARP cache of the
// process's network namespace, as /proc/net/arp lists it): the station an
// IP datagram to an address on the link leaves for. The connection manager
// answers a controller through it, so it is also the station a controller's
// Connect may name for the cyclic frames.
//
// Two readings of one table: lookUpNeighbour asks the kernel for the one
// entry (SIOCGARP, a hashed lookup whose cost does not grow with the
// table), which is what a datagram from outside may cost; neighbourMac
// reads the table's text, every line of it up to the entry, and costs a
// table of thousands of entries (which a station forging the sources of a
// large subnet leaves) milliseconds.
//
// Any thread; fixed buffers, nothing allocates. A line longer than
// kMaxLine is no entry.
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

// The same answer from the kernel's entry itself, asked through any open
// IPv4 socket of the process's namespace; false when it has none, or the
// entry is not complete.
bool lookUpNeighbour(int ipv4Socket, std::uint32_t ipHostOrder, const char* interfaceName, MacAddress& mac);

}  // namespace v::pnio
