#pragma once
// The one mailbox operation the safety-board error reads need from their
// board control: a blocking 4-byte CoE SDO upload.
//
// Ownership and threading: the control supplies the callable and runs it on
// its task thread, one transfer per device at a time; never in the
// real-time cycles.
#include <cstdint>
#include <functional>

namespace v::busdevice {

class SafetyMailbox {
public:
    // Reads object index:subIndex into value; returns 0, or the code of the
    // failing transfer step (value then undefined).
    using Upload = std::function<int(std::uint16_t index, std::uint8_t subIndex, std::uint32_t& value)>;
};

}  // namespace v::busdevice
