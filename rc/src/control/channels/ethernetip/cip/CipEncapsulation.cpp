#include "control/channels/ethernetip/cip/CipEncapsulation.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "control/base/ConnectionSlots.h"
#include "control/channels/ethernetip/cip/CipExplicit.h"
#include "control/channels/ethernetip/cip/CipStack.h"
#include "control/channels/ethernetip/cip/UdpAnswerBudget.h"
#include "enip/Encapsulation.h"
#include "rtt/Clock.h"

namespace rc::control::cip {

namespace {

using Clock = std::chrono::steady_clock;
using v::enip::Command;
using v::enip::Header;
using v::enip::Status;

constexpr std::size_t kSendRoom = 2 * v::enip::kMaxPacket;
constexpr int kAcceptsPerPass = 4;
constexpr int kDatagramsPerPass = 16;
constexpr auto kLogGap = std::chrono::seconds(1);
constexpr auto kRefusalWait = std::chrono::seconds(1);

std::atomic<std::int64_t> g_inactivity_ms{kInactivityLimit.count()};

struct Session {
    int fd = -1;
    std::uint32_t peerIp = 0;  // host order
    std::uint16_t peerPort = 0;
    std::uint32_t handle = 0;  // 0: not registered
    Clock::time_point lastActivity;
    // When its peer last sent anything, for the places of newcomers.
    ConnectionActivity heard;
    std::size_t inLength = 0;
    std::size_t outLength = 0;
    std::size_t outSent = 0;
    std::uint8_t in[v::enip::kMaxPacket];
    std::uint8_t out[kSendRoom];
};

// A newcomer refused for want of a place, until its first request is
// answered with the reason or its time is up.
struct Refused {
    int fd = -1;
    Clock::time_point until;
    std::size_t inLength = 0;
    std::uint8_t in[v::enip::kHeaderSize];
};

// A kind of log line a peer can make as often as it likes: at most one a
// second, counting those left out in between.
struct LogGap {
    Clock::time_point last;
    unsigned unlogged = 0;
    // Counts one more; true when it is to be logged, `count` then being
    // how many it stands for (itself included).
    bool due(Clock::time_point now, unsigned& count) {
        ++unlogged;
        if (now - last < kLogGap && last != Clock::time_point{}) return false;
        count = unlogged;
        last = now;
        unlogged = 0;
        return true;
    }
};

struct Delayed {
    bool due = false;
    Clock::time_point at;
    sockaddr_in to{};
    Header request;
};

struct Wire {
    bool open = false;
    int listener = -1;
    int udp = -1;        // unicast, on the interface's address
    int broadcast = -1;  // broadcasts reaching the interface (-1: none)
    std::uint32_t ip = 0;
    std::chrono::milliseconds inactivity{kInactivityLimit};
    std::array<Session, kMaxSessions> sessions;
    std::array<Refused, kMaxRefused> refused;
    std::array<Delayed, kMaxDelayed> delayed;
    std::uint32_t nextHandle = 1;
    std::mt19937 random;
    LogGap refusals;
    LogGap closes;
    UdpAnswerBudget answers;
    LogGap heldBack;
    std::uint8_t datagram[v::enip::kMaxPacket + 1];
    std::uint8_t reply[v::enip::kMaxPacket];
};

Wire& wire() {
    static Wire w;
    return w;
}

std::string peerText(std::uint32_t ip, std::uint16_t port) {
    in_addr a{};
    a.s_addr = htonl(ip);
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(port);
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool nonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

sockaddr_in socketAddress(std::uint32_t ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(ip);
    return a;
}

int openSocket(int type, std::uint32_t ip) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    const sockaddr_in a = socketAddress(ip, v::enip::kPort);
    if (!nonBlocking(fd) || ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// The interface holding `ip`, and whether it is the loopback one.
std::string interfaceOf(std::uint32_t ip, bool& loopback) {
    ifaddrs* list = nullptr;
    std::string name;
    if (::getifaddrs(&list) != 0) return name;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        if (ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr) != ip) continue;
        name = i->ifa_name;
        loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        break;
    }
    ::freeifaddrs(list);
    return name;
}

// Broadcasts (limited and directed) reach the interface through a socket on
// any address bound to the interface itself; where that binding is not
// allowed, through one on the directed broadcast address alone.
int openBroadcast(std::uint32_t ip, std::uint32_t netmask) {
    bool loopback = false;
    const std::string netif = interfaceOf(ip, loopback);
    if (netif.empty() || loopback) return -1;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    std::uint32_t address = INADDR_ANY;
    if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, netif.c_str(), static_cast<socklen_t>(netif.size())) != 0)
        address = ip | ~netmask;
    // Unicast to our address may reach this socket too: its destination
    // tells the two apart.
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
    const sockaddr_in a = socketAddress(address, v::enip::kPort);
    if (!nonBlocking(fd) || ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) {
        spdlog::warn("EtherNet/IP: no broadcast port on {}: {}", netif, std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

// Unread bytes would turn the close into a reset that can drop the last
// answer on its way: end our side, then discard what is left.
void closeAfterAnswer(int& fd, std::uint8_t* scratch, std::size_t room) {
    if (fd < 0) return;
    ::shutdown(fd, SHUT_WR);
    for (int k = 0; k < 16 && ::recv(fd, scratch, room, MSG_DONTWAIT) > 0; ++k) {
    }
    closeFd(fd);
}

void closeSession(Session& s, const char* why) {
    if (s.fd < 0) return;
    unsigned count = 0;
    if (why != nullptr && wire().closes.due(Clock::now(), count))
        spdlog::info("EtherNet/IP: session of {} closed: {} ({} closed since the last line)",
                     peerText(s.peerIp, s.peerPort), why, count);
    closeAfterAnswer(s.fd, s.in, sizeof(s.in));
    s.handle = 0;
    s.inLength = s.outLength = s.outSent = 0;
}

// ---- the answers ----

Header replyHeader(const Header& request, Status status, std::size_t length) {
    Header h = request;
    h.length = static_cast<std::uint16_t>(length);
    h.status = static_cast<std::uint32_t>(status);
    h.options = 0;
    return h;
}

// Writes header and data into `out`; returns the packet's length.
std::size_t packet(std::uint8_t* out, const Header& request, Status status, const std::uint8_t* data,
                   std::size_t length) {
    v::common::ByteWriter w(out, v::enip::kMaxPacket);
    v::enip::encodeHeader(replyHeader(request, status, length), w);
    w.bytes(data, length);
    return w.ok() ? w.size() : 0;
}

// The data of the three list commands into `data`; false for another command.
bool listReply(std::uint16_t command, v::common::ByteWriter& data) {
    switch (static_cast<Command>(command)) {
    case Command::kListIdentity: {
        const Identity id = GetIdentity();
        v::enip::IdentityItem item;
        item.address = {2, v::enip::kPort, wire().ip};
        item.vendorId = id.vendorId;
        item.deviceType = id.deviceType;
        item.productCode = id.productCode;
        item.revisionMajor = id.revisionMajor;
        item.revisionMinor = id.revisionMinor;
        item.status = identityStatus();
        item.serialNumber = id.serialNumber;
        item.productName = id.productName;
        item.state = kIdentityState;
        v::enip::encodeListIdentity(data, item);
        return true;
    }
    case Command::kListServices: v::enip::encodeListServices(data); return true;
    case Command::kListInterfaces: v::enip::encodeListInterfaces(data); return true;
    default: return false;
    }
}

// SendRRData: false when its data are malformed (answered 0x03).
bool rrReply(const Session& s, const Header& h, const std::uint8_t* data, v::common::ByteWriter& out) {
    v::enip::RRData rr;
    if (!v::enip::decodeRRData(data, h.length, rr) || rr.interfaceHandle != 0 || rr.cpf.count < 2) return false;
    const v::enip::Item& address = rr.cpf.items[0];
    const v::enip::Item& message = rr.cpf.items[1];
    if (address.type != static_cast<std::uint16_t>(v::enip::ItemType::kNullAddress) || address.length != 0 ||
        message.type != static_cast<std::uint16_t>(v::enip::ItemType::kUnconnectedData))
        return false;
    out.le32(0);
    out.le16(0);
    out.le16(2);
    v::enip::encodeItemHeader(out, v::enip::ItemType::kNullAddress, 0);
    const std::size_t lengthAt = out.size() + 2;
    v::enip::encodeItemHeader(out, v::enip::ItemType::kUnconnectedData, 0);
    ExplicitContext context;
    context.originatorIp = s.peerIp;
    context.sessionHandle = s.handle;
    const std::size_t n = serveExplicit(message.data, message.length, context, out.here(), out.room());
    out.advance(n);
    out.patchLe16(lengthAt, static_cast<std::uint16_t>(n));
    return out.ok();
}

// What a TCP packet asks for; `close` when the connection ends after the
// answer. Returns the answer's length in `reply` (0: none).
std::size_t answerTcp(Session& s, const Header& h, const std::uint8_t* data, bool& close) {
    Wire& w = wire();
    std::uint8_t* reply = w.reply;
    std::uint8_t body[v::enip::kMaxData];
    v::common::ByteWriter out(body, sizeof(body));
    if (h.options != 0) return 0;
    const auto command = static_cast<Command>(h.command);
    switch (command) {
    case Command::kNop: return 0;
    case Command::kListIdentity:
    case Command::kListServices:
    case Command::kListInterfaces:
        listReply(h.command, out);
        return packet(reply, h, Status::kSuccess, body, out.size());
    case Command::kRegisterSession: {
        v::common::ByteReader r(data, h.length);
        const std::uint16_t version = r.le16();
        const std::uint16_t options = r.le16();
        Header answer = h;
        out.le16(v::enip::kProtocolVersion);
        out.le16(0);
        if (h.length != 4 || !r.ok()) {
            close = true;
            return packet(reply, h, Status::kIncorrectData, nullptr, 0);
        }
        if (s.handle != 0) {
            answer.session = s.handle;
            return packet(reply, answer, Status::kInvalidCommand, body, out.size());
        }
        answer.session = 0;
        if (version != v::enip::kProtocolVersion)
            return packet(reply, answer, Status::kUnsupportedProtocol, body, out.size());
        if (options != 0) return packet(reply, answer, Status::kIncorrectData, body, out.size());
        s.handle = w.nextHandle++;
        if (w.nextHandle == 0) w.nextHandle = 1;
        answer.session = s.handle;
        return packet(reply, answer, Status::kSuccess, body, out.size());
    }
    case Command::kUnRegisterSession: close = true; return 0;
    case Command::kSendRRData:
    case Command::kSendUnitData:
        if (s.handle == 0 || h.session != s.handle) return packet(reply, h, Status::kInvalidSession, nullptr, 0);
        if (command == Command::kSendUnitData) return 0;
        if (!rrReply(s, h, data, out)) {
            close = true;
            return packet(reply, h, Status::kIncorrectData, nullptr, 0);
        }
        return packet(reply, h, Status::kSuccess, body, out.size());
    default: return packet(reply, h, Status::kInvalidCommand, nullptr, 0);
    }
}

// Sends what waits; false when the connection failed.
bool flush(Session& s) {
    while (s.outSent < s.outLength) {
        const ssize_t n = ::send(s.fd, s.out + s.outSent, s.outLength - s.outSent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        s.outSent += static_cast<std::size_t>(n);
        s.lastActivity = Clock::now();
    }
    s.outLength = s.outSent = 0;
    return true;
}

bool queue(Session& s, const std::uint8_t* data, std::size_t length) {
    if (s.outLength > 0 && s.outSent > 0) {
        std::memmove(s.out, s.out + s.outSent, s.outLength - s.outSent);
        s.outLength -= s.outSent;
        s.outSent = 0;
    }
    if (length > kSendRoom - s.outLength) return false;
    std::memcpy(s.out + s.outLength, data, length);
    s.outLength += length;
    return true;
}

// Answers every whole packet in the receive buffer while the send buffer
// has room for a reply.
void serveReceived(Session& s) {
    std::size_t used = 0;
    const auto room = [&s] { return kSendRoom - (s.outLength - s.outSent) >= v::enip::kMaxPacket; };
    while (s.fd >= 0 && s.inLength - used >= v::enip::kHeaderSize && (room() || (flush(s) && room()))) {
        Header h;
        v::enip::decodeHeader(s.in + used, s.inLength - used, h);
        if (h.length > v::enip::kMaxData) {
            const std::size_t n = packet(wire().reply, h, Status::kInvalidLength, nullptr, 0);
            queue(s, wire().reply, n);
            flush(s);
            closeSession(s, ("encapsulation of " + std::to_string(h.length) + " bytes").c_str());
            return;
        }
        if (s.inLength - used < v::enip::kHeaderSize + h.length) break;
        bool close = false;
        const std::size_t n = answerTcp(s, h, s.in + used + v::enip::kHeaderSize, close);
        used += v::enip::kHeaderSize + h.length;
        if (n > 0 && !queue(s, wire().reply, n)) close = true;
        if (close) {
            flush(s);
            closeSession(s, h.command == static_cast<std::uint16_t>(Command::kUnRegisterSession) ? nullptr
                                                                                                : "malformed request");
            return;
        }
    }
    if (used > 0) {
        std::memmove(s.in, s.in + used, s.inLength - used);
        s.inLength -= used;
    }
}

void serveSession(Session& s, short events, Clock::time_point now) {
    if ((events & (POLLOUT | POLLERR | POLLHUP)) != 0 && !flush(s)) return closeSession(s, "send failed");
    // Nothing is read while the replies wait or a packet fills the buffer
    // (a whole packet always fits, so one that fills it is answered first).
    if ((events & (POLLIN | POLLERR | POLLHUP)) != 0 && s.inLength < sizeof(s.in) &&
        kSendRoom - (s.outLength - s.outSent) >= v::enip::kMaxPacket) {
        const ssize_t n = ::recv(s.fd, s.in + s.inLength, sizeof(s.in) - s.inLength, MSG_DONTWAIT);
        if (n == 0) return closeSession(s, nullptr);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return closeSession(s, "receive failed");
        } else {
            s.inLength += static_cast<std::size_t>(n);
            s.lastActivity = now;
            s.heard.heard();
        }
    }
    serveReceived(s);
    if (s.fd >= 0 && !flush(s)) return closeSession(s, "send failed");
    if (s.fd >= 0 && now - s.lastActivity >= wire().inactivity) closeSession(s, "inactive");
}

// The place a newcomer from `ip` takes while every one is held, or null (it
// is refused). First a peer that has hung up and is owed nothing: its end is
// all its socket holds and no answer waits to be sent (while none waits,
// this pass has answered every whole request it read). Then the peer silent
// longest, once silent for the servers' eviction time. Then the least
// recently heard place of the address holding the most, when that holds at
// least two more than the newcomer's address: addresses that keep their
// sessions busy (NOPs will do) share the places with a newcomer instead of
// locking it out, while one address may use every place nobody else wants.
Session* placeFor(std::uint32_t ip, const char*& why) {
    Wire& w = wire();
    auto hungUp = std::find_if(w.sessions.begin(), w.sessions.end(),
                               [](const Session& s) { return s.outLength == s.outSent && peerHungUp(s.fd); });
    why = nullptr;
    if (hungUp != w.sessions.end()) return &*hungUp;
    std::vector<const ConnectionActivity*> activity;
    activity.reserve(kMaxSessions);
    for (const Session& s : w.sessions) activity.push_back(&s.heard);
    const int silent = ConnectionSlots::evictable(activity, RTT::os::Clock::now());
    why = "silent, its place taken by a newcomer";
    if (silent >= 0) return &w.sessions[static_cast<std::size_t>(silent)];
    const auto heldBy = [&w](std::uint32_t address) {
        return static_cast<std::size_t>(std::count_if(w.sessions.begin(), w.sessions.end(),
                                                      [address](const Session& s) { return s.peerIp == address; }));
    };
    std::uint32_t most = 0;
    std::size_t mostHeld = 0;
    for (const Session& s : w.sessions) {
        const std::size_t held = heldBy(s.peerIp);
        if (held > mostHeld) {
            most = s.peerIp;
            mostHeld = held;
        }
    }
    if (mostHeld < heldBy(ip) + 2) return nullptr;
    why = "its address holds the most sessions, its place taken by a newcomer";
    Session* oldest = nullptr;
    for (Session& s : w.sessions)
        if (s.peerIp == most && (oldest == nullptr || s.heard.silentSince() < oldest->heard.silentSince())) oldest = &s;
    return oldest;
}

void acceptSessions(Clock::time_point now) {
    Wire& w = wire();
    for (int k = 0; k < kAcceptsPerPass; ++k) {
        sockaddr_in peer{};
        socklen_t size = sizeof(peer);
        const int fd = ::accept4(w.listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        const std::uint32_t ip = ntohl(peer.sin_addr.s_addr);
        const std::uint16_t port = ntohs(peer.sin_port);
        Session* free = nullptr;
        for (Session& s : w.sessions)
            if (s.fd < 0) {
                free = &s;
                break;
            }
        if (free == nullptr) {
            const char* why = nullptr;
            free = placeFor(ip, why);
            if (free != nullptr) closeSession(*free, why);
        }
        if (free == nullptr) {
            auto waiting = std::find_if(w.refused.begin(), w.refused.end(), [](const Refused& r) { return r.fd < 0; });
            if (waiting != w.refused.end()) {
                waiting->fd = fd;
                waiting->until = now + kRefusalWait;
                waiting->inLength = 0;
            } else {
                ::close(fd);
            }
            unsigned count = 0;
            if (w.refusals.due(now, count))
                spdlog::warn("EtherNet/IP: session of {} refused: all {} sessions in use ({} refused since the last "
                             "line)",
                             peerText(ip, port), kMaxSessions, count);
            continue;
        }
        free->fd = fd;
        free->peerIp = ip;
        free->peerPort = port;
        free->handle = 0;
        free->inLength = free->outLength = free->outSent = 0;
        free->lastActivity = now;
        free->heard.heard();
    }
}

// A refused newcomer's first request is answered with the reason, status
// 0x02 (no resources for it), and the connection closed; a NOP, which has
// no answer, an end, or the time running out close it without one.
void serveRefused(Refused& r, short events, Clock::time_point now) {
    Wire& w = wire();
    if ((events & (POLLIN | POLLERR | POLLHUP)) != 0) {
        const ssize_t n = ::recv(r.fd, r.in + r.inLength, sizeof(r.in) - r.inLength, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return closeFd(r.fd);
        if (n > 0) r.inLength += static_cast<std::size_t>(n);
    }
    if (r.inLength == sizeof(r.in)) {
        Header h;
        v::enip::decodeHeader(r.in, r.inLength, h);
        if (h.command != static_cast<std::uint16_t>(Command::kNop)) {
            h.session = 0;
            const std::size_t n = packet(w.reply, h, Status::kInsufficientMemory, nullptr, 0);
            (void)::send(r.fd, w.reply, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        return closeAfterAnswer(r.fd, r.in, sizeof(r.in));
    }
    if (now >= r.until) closeFd(r.fd);
}

// ---- UDP ----

void sendDatagram(const std::uint8_t* data, std::size_t length, const sockaddr_in& to) {
    Wire& w = wire();
    const std::uint32_t ip = ntohl(to.sin_addr.s_addr);
    if (!w.answers.take(ip, RTT::os::Clock::now())) {
        unsigned count = 0;
        if (w.heldBack.due(Clock::now(), count))
            spdlog::warn("EtherNet/IP: UDP answer to {} held back: more than {} a second to one address or {} to all "
                         "({} held back since the last line)",
                         peerText(ip, ntohs(to.sin_port)), UdpAnswerBudget::kPerAddress, UdpAnswerBudget::kPerSecond,
                         count);
        return;
    }
    ::sendto(w.udp, data, length, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

void answerList(const Header& h, const sockaddr_in& to) {
    Wire& w = wire();
    std::uint8_t body[v::enip::kMaxData];
    v::common::ByteWriter out(body, sizeof(body));
    if (!listReply(h.command, out)) return;
    const std::size_t n = packet(w.reply, h, Status::kSuccess, body, out.size());
    if (n > 0) sendDatagram(w.reply, n, to);
}

void delayListIdentity(const Header& h, const sockaddr_in& from, Clock::time_point now) {
    Wire& w = wire();
    std::uint32_t maximum = static_cast<std::uint32_t>(h.context[0] | h.context[1] << 8);
    if (maximum == 0) maximum = 2000;
    maximum = std::max<std::uint32_t>(maximum, 500);
    const Clock::time_point at =
        now + std::chrono::milliseconds(std::uniform_int_distribution<std::uint32_t>(0, maximum)(w.random));
    auto slot = std::find_if(w.delayed.begin(), w.delayed.end(), [](const Delayed& d) { return !d.due; });
    // All places taken: the answer due last gives way to one due sooner, so
    // that requests asking for a minute's delay keep no scanner waiting.
    if (slot == w.delayed.end()) {
        slot = std::max_element(w.delayed.begin(), w.delayed.end(),
                                [](const Delayed& a, const Delayed& b) { return a.at < b.at; });
        if (slot->at <= at) return;
    }
    slot->due = true;
    slot->at = at;
    slot->to = from;
    slot->request = h;
}

void serveDatagrams(int fd, bool broadcastPort, Clock::time_point now) {
    Wire& w = wire();
    for (int k = 0; k < kDatagramsPerPass; ++k) {
        sockaddr_in from{};
        iovec io{w.datagram, sizeof(w.datagram)};
        alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof(from);
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
        if (n < 0) return;
        bool broadcast = broadcastPort;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); broadcastPort && c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof(info));
            broadcast = ntohl(info.ipi_addr.s_addr) != w.ip;
        }
        Header h;
        if (!v::enip::decodeHeader(w.datagram, static_cast<std::size_t>(n), h) ||
            static_cast<std::size_t>(n) != v::enip::kHeaderSize + h.length || h.options != 0)
            continue;
        // An answer is never answered: a status, or a list command's items,
        // mark what another device sent back. Answering it would let one
        // datagram with a forged source set two devices answering each
        // other for as long as they run.
        const auto command = static_cast<Command>(h.command);
        const bool list = command == Command::kListIdentity || command == Command::kListServices ||
                          command == Command::kListInterfaces;
        if (h.status != 0 || (list && h.length != 0)) continue;
        switch (command) {
        case Command::kListIdentity:
            if (broadcast) delayListIdentity(h, from, now);
            else answerList(h, from);
            break;
        case Command::kListServices:
        case Command::kListInterfaces: answerList(h, from); break;
        case Command::kNop: break;
        default:
            if (!broadcast) {
                const std::size_t r = packet(w.reply, h, Status::kInvalidCommand, nullptr, 0);
                sendDatagram(w.reply, r, from);
            }
            break;
        }
    }
}

void sendDue(Clock::time_point now) {
    for (Delayed& d : wire().delayed) {
        if (!d.due || now < d.at) continue;
        d.due = false;
        answerList(d.request, d.to);
    }
}

}  // namespace

void setEncapsulationInactivityLimit(std::chrono::milliseconds limit) { g_inactivity_ms.store(limit.count()); }

int encapsulationOpen(std::uint32_t ip, std::uint32_t netmask) {
    Wire& w = wire();
    encapsulationClose();
    w.listener = openSocket(SOCK_STREAM, ip);
    // The kernel queues every session's connect and as many newcomers again
    // between two passes: a burst of scanners completes its handshakes at
    // once, and a newcomer meets the place rule (a place, or a refusal with
    // its reason) instead of a dropped handshake its peer retries seconds
    // later.
    if (w.listener < 0 || ::listen(w.listener, static_cast<int>(2 * kMaxSessions)) != 0) {
        spdlog::error("EtherNet/IP: TCP port {} not opened: {}", peerText(ip, v::enip::kPort),
                      std::strerror(errno));
        encapsulationClose();
        return -1;
    }
    w.udp = openSocket(SOCK_DGRAM, ip);
    if (w.udp < 0) {
        spdlog::error("EtherNet/IP: UDP port {} not opened: {}", peerText(ip, v::enip::kPort),
                      std::strerror(errno));
        encapsulationClose();
        return -1;
    }
    w.broadcast = openBroadcast(ip, netmask);
    w.ip = ip;
    w.inactivity = std::chrono::milliseconds(g_inactivity_ms.load());
    w.random.seed(static_cast<std::uint32_t>(Clock::now().time_since_epoch().count()));
    // Handles differ from one start to the next.
    w.nextHandle = (w.random() & 0x7FFFFFFFu) | 1u;
    for (Delayed& d : w.delayed) d.due = false;
    w.answers.clear();
    w.open = true;
    return 0;
}

void encapsulationProcessOnce() {
    Wire& w = wire();
    if (!w.open) return;
    const Clock::time_point now = Clock::now();
    std::array<pollfd, 3 + kMaxSessions + kMaxRefused> fds{};
    std::size_t n = 0;
    fds[n++] = {w.listener, POLLIN, 0};
    fds[n++] = {w.udp, POLLIN, 0};
    fds[n++] = {w.broadcast, POLLIN, 0};  // a negative descriptor is skipped
    for (const Session& s : w.sessions)
        fds[n++] = {s.fd, static_cast<short>(POLLIN | (s.outLength > s.outSent ? POLLOUT : 0)), 0};
    for (const Refused& r : w.refused) fds[n++] = {r.fd, POLLIN, 0};
    if (::poll(fds.data(), n, 0) < 0) return;
    if ((fds[1].revents & POLLIN) != 0) serveDatagrams(w.udp, false, now);
    if ((fds[2].revents & POLLIN) != 0) serveDatagrams(w.broadcast, true, now);
    sendDue(now);
    for (std::size_t k = 0; k < kMaxSessions; ++k) {
        Session& s = w.sessions[k];
        if (s.fd >= 0) serveSession(s, fds[3 + k].revents, now);
    }
    for (std::size_t k = 0; k < kMaxRefused; ++k) {
        Refused& r = w.refused[k];
        if (r.fd >= 0) serveRefused(r, fds[3 + kMaxSessions + k].revents, now);
    }
    if ((fds[0].revents & POLLIN) != 0) acceptSessions(now);
}

void encapsulationClose() {
    Wire& w = wire();
    for (Session& s : w.sessions) closeSession(s, nullptr);
    for (Refused& r : w.refused) closeFd(r.fd);
    closeFd(w.listener);
    closeFd(w.udp);
    closeFd(w.broadcast);
    for (Delayed& d : w.delayed) d.due = false;
    w.open = false;
}

}  // namespace rc::control::cip
