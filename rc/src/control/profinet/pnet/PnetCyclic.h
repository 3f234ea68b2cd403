#pragma once
// The RT cyclic frames of the AR's IO CRs, its watchdog and data hold, and the low-priority alarm channel.
#include <cstddef>
#include <cstdint>

#include "pnio/ArSetup.h"

namespace rc::control::pnet {

class PnetWire;

class CyclicExchange {
public:
    explicit CyclicExchange(PnetWire& wire) : wire_(wire) {}
    void onFrame(const std::uint8_t* frame, std::size_t length) {
        (void)frame;
        (void)length;
    }
    void arStarted(const v::pnio::ArSetup& ar) { (void)ar; }
    void arEnded() {}
    void periodic() {}
    PnetWire& wire() { return wire_; }

private:
    PnetWire& wire_;
};

}  // namespace rc::control::pnet
