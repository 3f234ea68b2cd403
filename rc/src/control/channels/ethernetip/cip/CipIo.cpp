/*
 * Carries class-1 packets between a UDP socket and the stack's connection table. Each pass first
 * reads the waiting datagrams, decodes them and gives them to ConsumeNetworkData, then passes
 * sendOne to TakeNetworkProductions, which calls it for each connection with data to send. The
 * socket and both packet buffers are shared without a lock and rely on a single thread, while the
 * counters are atomic for readers on other threads. Until ioOpen has bound a socket, a pass does
 * nothing.
 */
#include "control/channels/ethernetip/cip/CipIo.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "control/channels/ethernetip/cip/CipStack.h"
#include "common/ByteCursor.h"

namespace rc::control::cip {

namespace {

struct Counters {
    std::atomic<std::uint64_t> received{0}, consumed{0}, malformed{0}, refused{0}, sent{0}, sendFailed{0};
};

// The socket and buffers belong to the network-handler thread.
int g_socket = -1;
std::uint8_t g_in[kMaxIoPacket + 1];
std::uint8_t g_out[kMaxIoPacket];
Counters g_counters;

// Runs inside TakeNetworkProductions with the stack's mutex held, so it must neither wait nor call
// the stack. A packet that cannot be encoded or sent is counted and given up.
void sendOne(void*, const NetworkProduction& p) {
    IoPacket packet;
    packet.connectionId = p.toId;
    packet.sequence = p.sequence;
    packet.sequenceCount = p.sequenceCount;
    packet.data = p.data;
    packet.length = p.length;
    const std::size_t n = encodeIoPacket(packet, g_out, sizeof(g_out));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(p.toPort);
    to.sin_addr.s_addr = htonl(p.toIp);
    if (n == 0 || sendto(g_socket, g_out, n, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) !=
                      static_cast<ssize_t>(n))
        ++g_counters.sendFailed;
    else
        ++g_counters.sent;
}

}  // namespace

bool decodeIoPacket(const std::uint8_t* b, std::size_t n, IoPacket* packet) {
    v::common::ByteReader r(b, n);
    // The operands run left to right and each read moves the reader on, so their order here is the
    // field order on the wire.
    if (r.le16() != 2 || r.le16() != kItemSequencedAddress || r.le16() != 8) return false;
    packet->connectionId = r.le32();
    packet->sequence = r.le32();
    if (r.le16() != kItemConnectedData) return false;
    const std::size_t dataLength = r.le16();
    // The data item must end exactly where the datagram ends. In a datagram of 36 bytes, 18
    // precede the sequence count, so dataLength must be 18 and 16 bytes of data remain. On false
    // the packet may already be partly filled.
    if (!r.ok() || dataLength < 2 || r.remaining() != dataLength) return false;
    packet->sequenceCount = r.le16();
    packet->data = r.here();
    packet->length = dataLength - 2;
    return true;
}

std::size_t encodeIoPacket(const IoPacket& packet, std::uint8_t* out, std::size_t room) {
    // Compared by subtraction, because packet.length plus the overhead could wrap around for a
    // huge length and seem to fit.
    if (packet.length > room || room - packet.length < kIoPacketOverhead) return 0;
    v::common::ByteWriter w(out, room);
    w.le16(2);
    w.le16(kItemSequencedAddress);
    w.le16(8);
    w.le32(packet.connectionId);
    w.le32(packet.sequence);
    w.le16(kItemConnectedData);
    w.le16(static_cast<std::uint16_t>(packet.length + 2));
    w.le16(packet.sequenceCount);
    w.bytes(packet.data, packet.length);
    return w.ok() ? w.size() : 0;
}

int ioOpen(std::uint32_t address) {
    // Closing first keeps a second open from leaking the earlier socket. The counters restart even
    // when no socket is opened.
    ioClose();
    g_counters.received = g_counters.consumed = g_counters.malformed = 0;
    g_counters.refused = g_counters.sent = g_counters.sendFailed = 0;
    if (address == 0) return 0;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(kIoPort);
    at.sin_addr.s_addr = htonl(address);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof(at)) != 0) {
        ::close(fd);
        return -1;
    }
    g_socket = fd;
    return 0;
}

void ioProcessOnce() {
    if (g_socket < 0) return;
    for (int i = 0; i < kMaxDatagramsPerPass; ++i) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        // One byte more than a packet may have tells an over-long datagram
        // from one that fits.
        const ssize_t n = recvfrom(g_socket, g_in, sizeof(g_in), MSG_DONTWAIT | MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
        // Any error ends the reading, most often because nothing is waiting; the productions below
        // still go out.
        if (n < 0) break;
        ++g_counters.received;
        IoPacket packet;
        // With MSG_TRUNC, n is the datagram's real length and may exceed g_in. The size test must
        // therefore come before decodeIoPacket reads n bytes.
        if (static_cast<std::size_t>(n) > kMaxIoPacket || fromLength < sizeof(from) || from.sin_family != AF_INET ||
            !decodeIoPacket(g_in, static_cast<std::size_t>(n), &packet)) {
            ++g_counters.malformed;
            continue;
        }
        const IoVerdict verdict = ConsumeNetworkData(packet.connectionId, ntohl(from.sin_addr.s_addr),
                                                     packet.sequence, packet.sequenceCount, packet.data,
                                                     packet.length);
        if (verdict == IoVerdict::kConsumed || verdict == IoVerdict::kRepeated) ++g_counters.consumed;
        else ++g_counters.refused;
    }
    TakeNetworkProductions(&sendOne, nullptr);
}

void ioClose() {
    if (g_socket >= 0) ::close(g_socket);
    g_socket = -1;
}

// Each value is read on its own, so a copy taken during a pass may count a datagram as received
// but not yet as consumed or refused.
IoCounters ioCounters() {
    IoCounters c;
    c.received = g_counters.received;
    c.consumed = g_counters.consumed;
    c.malformed = g_counters.malformed;
    c.refused = g_counters.refused;
    c.sent = g_counters.sent;
    c.sendFailed = g_counters.sendFailed;
    return c;
}

}  // namespace rc::control::cip
