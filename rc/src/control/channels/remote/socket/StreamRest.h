#pragma once
// The part of a frame that a script TCP connection's socket did not take
// when the interface cycle sent it. It goes out before any later frame, so
// the peer's byte stream is never cut short or left with a gap.
//
// Ownership and threading: a member of the connection's node. The interface
// cycle reads and writes it while the node is connected; the thread that
// connects the node empties it before it marks the node connected.
#include <cstdint>

namespace rc::control {

struct StreamRest {
    static constexpr int kCapacity = 512;  // one frame buffer
    std::uint8_t bytes[kCapacity] = {};
    int length = 0;  // bytes held
    int sent = 0;    // of them, those the socket has taken
    bool held() const { return sent < length; }
    void clear() {
        length = 0;
        sent = 0;
    }
};

}  // namespace rc::control
