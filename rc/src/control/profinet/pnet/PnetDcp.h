#pragma once
// DCP: identify, get, set, hello and factory reset, and the LLDP frames.
#include <cstddef>
#include <cstdint>

#include "pnio/ArSetup.h"

namespace rc::control::pnet {

class PnetWire;

class DcpResponder {
public:
    explicit DcpResponder(PnetWire& wire) : wire_(wire) {}
    // The ports are open: a hello is due if the configuration asks for one.
    void started() {}
    void onFrame(const std::uint8_t* frame, std::size_t length) {
        (void)frame;
        (void)length;
    }
    void periodic() {}
    PnetWire& wire() { return wire_; }

private:
    PnetWire& wire_;
};

}  // namespace rc::control::pnet
