// libFuzzer harness of the EtherNet/IP connection manager and the class-1
// packet decoding. The first byte picks what the rest is: a Forward_Open,
// a Large_Forward_Open or a Forward_Close served against the adapter's
// connection points (the table fills and empties as the inputs go), or a
// UDP 2222 datagram decoded and handed to the table, after which the
// simulated clock moves by the first byte's upper bits in milliseconds
// (time-outs and productions run). A reply longer than
// its room, a success without its full reply, a decoded packet outside its
// datagram, or a sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "control/channels/ethernetip/cip/CipConnectionManager.h"
#include "control/channels/ethernetip/cip/CipIo.h"
#include "control/channels/ethernetip/cip/CipStack.h"
#include "control/channels/ethernetip/cip/SimScanner.h"
#include "CipAdapterPoints.h"

namespace {

using namespace rc::control::cip;

void require(bool holds) {
    if (!holds) std::abort();
}

std::uint8_t g_produced[1025];
std::uint8_t g_consumed[1025];
std::uint8_t g_config[10];
// Owns the stack's clock, so no port is opened and time moves only as the
// inputs say.
SimScanner* g_clock = nullptr;

void setUp() {
    g_clock = new SimScanner();
    fuzzsupport::setUpAdapterPoints(g_produced, g_consumed, g_config);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (setUp(), true);
    (void)ready;
    if (size == 0) return 0;
    const std::uint8_t what = data[0] % 4;
    const std::uint8_t* rest = data + 1;
    const std::size_t length = size - 1;
    if (what == 3) {
        IoPacket packet;
        if (decodeIoPacket(rest, length, &packet)) {
            require(packet.data >= rest && packet.data + packet.length == rest + length);
            ConsumeNetworkData(packet.connectionId, 0x7F000002, packet.sequence, packet.sequenceCount, packet.data,
                               packet.length);
        }
        g_clock->advance(data[0] >> 2);
        NetworkHandlerProcessOnce();
        return 0;
    }
    static const std::uint8_t services[] = {kServiceForwardOpen, kServiceLargeForwardOpen, kServiceForwardClose};
    std::uint8_t reply[64];
    std::size_t replyLength = 0;
    int extended = -1;
    std::uint16_t extendedStatus = 0;
    ExplicitContext context;
    context.originatorIp = 0x7F000002;
    const std::uint8_t general = serveConnectionManager(services[what], rest, length, context, reply, sizeof(reply),
                                                        &replyLength, &extended, &extendedStatus);
    require(replyLength <= sizeof(reply));
    require(extended == (general == 0x01 ? 1 : 0));
    if (general == 0) require(replyLength == (what == 2 ? 10u : 26u));
    require(NetworkConnectionCount() <= kMaxNetworkConnections);
    return 0;
}
