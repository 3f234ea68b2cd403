// libFuzzer harness of the adapter's CIP layer as a scanner reaches it
// through the encapsulation and UDP 2222: the input is a run of frames, a
// 16-bit length (big-endian) and that many bytes, of which the first says
// what the rest is (its value modulo 3):
//   0 a message router request (a SendRRData's unconnected data item) to
//     the objects the adapter serves: identity, assembly Get and
//     Set_Attribute_Single, the connection manager's Forward_Open, Large
//     Forward_Open and Forward_Close among them;
//   1 a class-1 datagram, decoded as CipIo does and handed to the table
//     from the address that opened the connections; a connection id below
//     8 stands for the O->T id of that many-th connection the input opened
//     (the stack chooses the ids, from a count that runs on across inputs);
//   2 a pass of the network handler after the simulated clock moved by the
//     first byte's upper bits times four milliseconds (time-outs and
//     productions run).
// The stack is set up afresh per input with the adapter's points. A finding:
// a reply longer than its room or without the head of its service, an
// assembly another size than it was made, an assembly's data changed by
// anything but a Set that succeeded (or the connections by anything but an
// open or close that did), more open connections than the table holds, a
// decoded packet outside its datagram, or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "control/channels/ethernetip/cip/CipExplicit.h"
#include "control/channels/ethernetip/cip/CipIo.h"
#include "control/channels/ethernetip/cip/CipStack.h"
#include "control/channels/ethernetip/cip/SimScanner.h"
#include "CipAdapterPoints.h"

namespace {

using namespace rc::control::cip;

void check(bool holds) {
    if (!holds) std::abort();
}

constexpr std::uint32_t kOriginator = 0x7F000002;

std::uint8_t g_produced[fuzzsupport::kProducedBytes];
std::uint8_t g_consumed[fuzzsupport::kConsumedBytes];
std::uint8_t g_config[fuzzsupport::kConfigBytes];
// The O->T ids of the connections opened so far in this input.
std::uint32_t g_opened[8];
std::size_t g_openedCount = 0;

// Records nothing; the callbacks run so that their brackets are exercised.
struct Application final : CipApplication {
    void HandleApplication() override {}
    int AfterAssemblyDataReceived(unsigned, int, std::size_t) override { return 0; }
    int BeforeAssemblyDataSend(unsigned) override { return 0; }
    void NotifyIoConnectionEvent(ConnectionKind, IoConnectionEvent) override {}
    void RunIdleChanged(std::uint32_t) override {}
    int ResetDevice() override { return 0; }
    int ResetDeviceToInitialConfiguration() override { return 0; }
};

void setUp() {
    std::memset(g_produced, 0, sizeof g_produced);
    std::memset(g_consumed, 0, sizeof g_consumed);
    std::memset(g_config, 0, sizeof g_config);
    check(fuzzsupport::setUpAdapterPoints(g_produced, g_consumed, g_config) == 0);
}

void explicitMessage(const std::uint8_t* request, std::size_t length) {
    // About the room a SendRRData reply leaves the message router's reply.
    static std::uint8_t reply[1200];
    const std::size_t room = sizeof reply;
    ExplicitContext context;
    context.originatorIp = kOriginator;
    std::uint8_t consumed[sizeof g_consumed];
    std::uint8_t config[sizeof g_config];
    std::memcpy(consumed, g_consumed, sizeof consumed);
    std::memcpy(config, g_config, sizeof config);
    const int connections = NetworkConnectionCount();
    const std::size_t n = serveExplicit(request, length, context, reply, room);
    check(n <= room);
    if (length == 0) {
        // No service to echo: the router's not-enough-data reply.
        check(n == 4 && reply[0] == 0x80 && reply[1] == 0 && reply[2] == 0x13 && reply[3] == 0);
        return;
    }
    check(n >= 4);
    check(reply[0] == (request[0] | 0x80) && reply[1] == 0);
    check(n >= 4 + 2 * std::size_t{reply[3]});
    // Only a Set that succeeds changes an assembly's data (an open that
    // succeeds the configuration's too), and only an open or a close that
    // succeeds the connections.
    const bool open = request[0] == 0x54 || request[0] == 0x5B;
    if (reply[2] != 0 || request[0] != 0x10) check(std::memcmp(consumed, g_consumed, sizeof consumed) == 0);
    if (reply[2] != 0 || (request[0] != 0x10 && !open)) check(std::memcmp(config, g_config, sizeof config) == 0);
    if (reply[2] != 0 || (!open && request[0] != 0x4E)) check(NetworkConnectionCount() == connections);
    if (open && reply[2] == 0 && n >= 8 && g_openedCount < 8) {
        g_opened[g_openedCount++] = reply[4] | reply[5] << 8 | reply[6] << 16 | std::uint32_t{reply[7]} << 24;
    }
    for (unsigned a : {100u, 150u, 151u, 152u, 153u}) {
        const std::size_t made = a == 100 ? sizeof g_produced : a == 150 ? sizeof g_consumed : a == 151 ? sizeof g_config : 0;
        check(AssemblySize(a) == made);
    }
}

void datagram(const std::uint8_t* in, std::size_t length) {
    static std::uint8_t bytes[65536];
    std::memcpy(bytes, in, length);
    if (length >= 10) {
        const std::uint32_t id = bytes[6] | bytes[7] << 8 | bytes[8] << 16 | std::uint32_t{bytes[9]} << 24;
        if (id < g_openedCount) {
            for (int k = 0; k < 4; ++k) bytes[6 + k] = static_cast<std::uint8_t>(g_opened[id] >> (8 * k));
        }
    }
    IoPacket packet;
    if (!decodeIoPacket(bytes, length, &packet)) return;
    check(packet.data >= bytes && packet.data + packet.length == bytes + length);
    (void)ConsumeNetworkData(packet.connectionId, kOriginator, packet.sequence, packet.sequenceCount, packet.data,
                             packet.length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Application app;
    static const bool ready = (SetApplication(&app), true);
    (void)ready;
    // A scanner of its own per input: the clock at 0, no connections.
    auto clock = std::make_unique<SimScanner>();
    setUp();
    g_openedCount = 0;
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t n = std::size_t{data[at]} << 8 | data[at + 1];
        at += 2;
        const std::size_t take = n < size - at ? n : size - at;
        const std::uint8_t* frame = data + at;
        at += take;
        if (take == 0) continue;
        switch (frame[0] % 3) {
        case 0: explicitMessage(frame + 1, take - 1); break;
        case 1: datagram(frame + 1, take - 1); break;
        default:
            clock->advance(4 * (frame[0] >> 2));
            check(NetworkHandlerProcessOnce() == 0);
            break;
        }
        check(NetworkConnectionCount() <= kMaxNetworkConnections);
    }
    return 0;
}
