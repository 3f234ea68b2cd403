#pragma once
// The error history of the 5-in-1 safety board and of the reduced
// controller: 96 error words on mailbox object 0x8003, sub-indices 1 to 96.
//
// Ownership and threading: stateless; runs on the calling task thread and
// blocks it for the 96 transfers the caller's upload makes. Never call it
// from the real-time cycles.
#include <cstdint>
#include <map>

#include "busdevice/control/safety/SafetyMailbox.h"

namespace v::busdevice {

class SafetyErrorHistory {
public:
    static constexpr std::uint16_t kObjectIndex = 0x8003;
    static constexpr int kEntries = 96;

    using Upload = SafetyMailbox::Upload;

    // Reads sub-indices 1 to 96 in order; a non-zero word is entered under
    // its sub-index minus 1. `list` is replaced by the entries gathered, also
    // when a transfer fails: that transfer's code is then returned at once.
    static int read(const Upload& upload, std::map<int, unsigned int>& list);
};

}  // namespace v::busdevice
