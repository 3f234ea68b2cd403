#pragma once
// Which frames the kernel queues on a raw socket: a classic BPF program
// (the form SO_ATTACH_FILTER takes) run on every frame before it takes room
// in the socket's receive buffer. A station that floods the link with
// frames a socket's filter refuses costs that socket nothing, and its
// buffer holds only the frames its reader waits for.
//
// Each program reads the frame id after the EtherType, with or without a
// VLAN tag (the interface may leave the tag in the frame or take it off);
// a frame too short for the fields it reads is refused.
//
// Value records; no threads, nothing allocates.
#include <array>
#include <cstddef>
#include <cstdint>
#include <linux/filter.h>

#include "pnio/Ethernet.h"

namespace v::pnio {

struct FrameFilter {
    static constexpr std::size_t kMaxInstructions = 24;
    std::array<sock_filter, kMaxInstructions> code{};
    std::size_t length = 0;
};

// Frames of the PROFINET EtherType with a DCP frame id (hello, get/set,
// identify request and response).
FrameFilter dcpFrames();

// One AR's frames: from `controller` to `own`, the controller's cyclic
// frames (outputFrameId) and its low-priority alarms.
FrameFilter arFrames(const MacAddress& own, const MacAddress& controller, std::uint16_t outputFrameId);

// No frame at all.
FrameFilter noFrames();

}  // namespace v::pnio
