#pragma once
// A simulated EtherNet/IP scanner (originator) for tests: it opens class-1
// connections on the adapter's connection points, sends O->T data with a
// run/idle header, heartbeats, closes, and collects the T->O data the stack
// produces. While a scanner exists it owns the stack's clock: simulated
// milliseconds that only advance() moves, so RPIs and time-outs are counted
// in simulated time.
//
// Threading: the test thread calls the scanner; the stack serves the
// requests on its network-handler thread. Results (open, produced data,
// counts) are read under the stack's mutex, so a test polls them while the
// adapter runs. One scanner at a time.
#include <cstdint>
#include <vector>

#include "control/channels/ethernetip/cip/CipStack.h"

namespace rc::control::cip {

class SimScanner {
public:
    SimScanner();
    ~SimScanner();
    SimScanner(const SimScanner&) = delete;
    SimScanner& operator=(const SimScanner&) = delete;

    // Posts a forward open; the handle names the connection from now on.
    int open(ConnectionKind kind, bool withConfiguration, int rpiMs = 10, int timeoutMultiplier = 4);
    // Served and accepted / served and refused (false for both while the
    // request waits).
    bool isOpen(int handle) const;
    bool wasRefused(int handle) const;
    // O->T data (exclusive owner) with the run bit as given.
    void send(int handle, const std::vector<std::uint8_t>& data, bool run);
    // Keeps an input-only or listen-only connection alive.
    void heartbeat(int handle);
    void close(int handle);
    // Moves the simulated clock.
    void advance(int ms);
    // The newest T->O data and how many were produced so far.
    std::vector<std::uint8_t> produced(int handle) const;
    std::int64_t producedCount(int handle) const;
    // O->T packets the stack has served (copied in or not).
    std::int64_t servedCount() const;
};

}  // namespace rc::control::cip
