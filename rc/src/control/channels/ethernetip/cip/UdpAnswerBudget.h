#pragma once
// How many UDP answers the encapsulation sends in a second, to one address
// and to all. A UDP request's source is whatever its sender wrote, and an
// answer is up to several times the request's size (a ListIdentity of 24
// bytes draws 80): without a bound, anyone on the cell network could aim
// the adapter at a victim of its choice at the rate of the passes, some
// three thousand answers a second. Each address is answered at most
// kPerAddress times a second and all of them together kPerSecond times.
// A scanner asks a few times a browse, far below either bound, and a flood
// from one address takes no other address's answers. The encapsulation
// logs what is left out.
//
// The addresses are kept in a fixed table of kAddresses places: a new
// address takes the place whose second is over, else the one whose second
// began first (that address starts a fresh second then; the total still
// holds). Seconds run on the process clock, so that a test holding a
// simulated clock still sees exactly the bound.
//
// A plain value of the network-handler thread: no lock, nothing allocated.
#include <array>
#include <cstddef>
#include <cstdint>

#include "rtt/Clock.h"

namespace rc::control::cip {

class UdpAnswerBudget {
public:
    static constexpr unsigned kPerAddress = 8;
    static constexpr unsigned kPerSecond = 64;
    static constexpr std::size_t kAddresses = 32;

    // Whether an answer to `ip` (host order) may go at `now`; counts it
    // when it may.
    bool take(std::uint32_t ip, RTT::os::Nanos now);
    void clear();

private:
    struct Second {
        RTT::os::Nanos start = 0;
        unsigned answers = 0;
        bool begun = false;
        // Starts a new second at `now` when the current one is over.
        void roll(RTT::os::Nanos now);
    };
    struct Address {
        std::uint32_t ip = 0;
        Second second;
    };

    Second total_;
    std::array<Address, kAddresses> addresses_{};
};

}  // namespace rc::control::cip
