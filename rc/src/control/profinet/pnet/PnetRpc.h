#pragma once
// The connection manager on UDP 34964: connect, record write and read, control, release.
#include <cstddef>
#include <cstdint>

#include "pnio/ArSetup.h"

namespace rc::control::pnet {

class PnetWire;

class RpcEndpoint {
public:
    explicit RpcEndpoint(PnetWire& wire) : wire_(wire) {}
    void onDatagram(const std::uint8_t* data, std::size_t length, std::uint32_t ipHostOrder, std::uint16_t port) {
        (void)data;
        (void)length;
        (void)ipHostOrder;
        (void)port;
    }
    void periodic() {}
    PnetWire& wire() { return wire_; }

private:
    PnetWire& wire_;
};

}  // namespace rc::control::pnet
