#include "control/remote/SyncMoveLink.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rc::control {

namespace {

constexpr std::uint64_t kPendingBit = std::uint64_t{1} << 63;
constexpr int kModeShift = 48;
constexpr int kPortShift = 32;
constexpr std::uint64_t kAddressMask = 0xFFFFFFFFull;
constexpr std::uint64_t kPortMask = 0xFFFFull;
constexpr std::uint64_t kModeMask = 0xFFull;

void putWord(std::uint8_t* out, std::uint32_t word) {
    for (std::size_t b = 0; b < SyncMoveLink::kWordLength; ++b) out[b] = static_cast<std::uint8_t>(word >> (8 * b));
}

std::uint32_t getWordAt(const std::uint8_t* in) {
    std::uint32_t word = 0;
    for (std::size_t b = 0; b < SyncMoveLink::kWordLength; ++b) word |= std::uint32_t{in[b]} << (8 * b);
    return word;
}

void putMarks(std::uint8_t* out, std::size_t size) {
    out[0] = out[1] = SyncMoveLink::kHeadByte;
    out[size - 2] = out[size - 1] = SyncMoveLink::kTailByte;
}

bool marksHold(const std::uint8_t* in, std::size_t size) {
    return in[0] == SyncMoveLink::kHeadByte && in[1] == SyncMoveLink::kHeadByte &&
           in[size - 2] == SyncMoveLink::kTailByte && in[size - 1] == SyncMoveLink::kTailByte;
}

// Packs registers first .. first + count - 1 after the head, from `at`.
std::size_t putRange(const SyncRegisters& block, int first, int count, std::uint8_t* out, std::size_t at) {
    for (int i = 0; i < count; ++i, at += SyncMoveLink::kWordLength) putWord(out + at, block.getWord(first + i));
    return at;
}

std::size_t takeRange(const std::uint8_t* in, std::size_t at, int first, int count, SyncRegisters& block) {
    for (int i = 0; i < count; ++i, at += SyncMoveLink::kWordLength) block.deliver(first + i, getWordAt(in + at));
    return at;
}

bool sameSender(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

bool parseAddress(const char* text, std::uint32_t& address) {
    in_addr parsed{};
    if (text == nullptr || ::inet_pton(AF_INET, text, &parsed) != 1) return false;
    address = parsed.s_addr;
    return true;
}

}  // namespace

SyncMoveLink::SyncMoveLink(SyncRegisters& block) : block_(block) {}

SyncMoveLink::~SyncMoveLink() { closeSocket(); }

bool SyncMoveLink::requestServer(std::uint16_t port, const char* bindAddress) {
    std::uint32_t address = 0;
    if (!parseAddress(bindAddress, address)) return false;
    post(Mode::Server, address, port);
    return true;
}

bool SyncMoveLink::requestClient(const char* serverAddress, std::uint16_t port) {
    std::uint32_t address = 0;
    // A client needs a real peer: no wildcard address, no port 0.
    if (!parseAddress(serverAddress, address) || address == htonl(INADDR_ANY) || port == 0) return false;
    post(Mode::Client, address, port);
    return true;
}

void SyncMoveLink::requestClose() { post(Mode::Closed, 0, 0); }

void SyncMoveLink::post(Mode mode, std::uint32_t address, std::uint16_t port) {
    const std::uint64_t word = kPendingBit | (static_cast<std::uint64_t>(mode) & kModeMask) << kModeShift |
                               (std::uint64_t{port} & kPortMask) << kPortShift | (address & kAddressMask);
    request_.store(word, std::memory_order_release);
}

void SyncMoveLink::applyRequest() {
    const std::uint64_t word = request_.exchange(0, std::memory_order_acq_rel);
    if ((word & kPendingBit) == 0) return;
    const auto mode = static_cast<Mode>((word >> kModeShift) & kModeMask);
    const auto port = static_cast<std::uint16_t>((word >> kPortShift) & kPortMask);
    const auto address = static_cast<std::uint32_t>(word & kAddressMask);
    closeSocket();
    if (mode != Mode::Closed) openSocket(mode, address, port);
}

void SyncMoveLink::openSocket(Mode mode, std::uint32_t address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (mode == Mode::Server) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        local.sin_addr.s_addr = address;
        local.sin_port = htons(port);
    } else {
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = 0;
        peer_ = sockaddr_in{};
        peer_.sin_family = AF_INET;
        peer_.sin_addr.s_addr = address;
        peer_.sin_port = htons(port);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // A port another process holds leaves the link closed.
        ::close(fd);
        return;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
        localPort_.store(ntohs(bound.sin_port), std::memory_order_release);
    }
    fd_ = fd;
    passesSincePeer_ = 0;
    peerKnown_.store(mode == Mode::Client, std::memory_order_release);
    mode_.store(mode, std::memory_order_release);
}

void SyncMoveLink::closeSocket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    mode_.store(Mode::Closed, std::memory_order_release);
    localPort_.store(0, std::memory_order_release);
    peerKnown_.store(false, std::memory_order_release);
}

void SyncMoveLink::exchange() {
    applyRequest();
    if (fd_ < 0) return;
    for (int k = 0; k < kMaxDatagramsPerPass; ++k) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        // MSG_TRUNC reports a longer datagram's real size, so it is dropped
        // instead of being read as a frame of 512 bytes.
        const ssize_t n = ::recvfrom(fd_, rx_, sizeof rx_, MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) break;  // nothing waiting, or an error the next pass retries
        takeDatagram(static_cast<std::size_t>(n), from);
    }
    if (passesSincePeer_ < kPeerHoldPasses) ++passesSincePeer_;
    sendFrame();
}

void SyncMoveLink::takeDatagram(std::size_t size, const sockaddr_in& from) {
    const bool server = mode_.load(std::memory_order_relaxed) == Mode::Server;
    bool expectedSender = true;
    if (!server) {
        expectedSender = sameSender(from, peer_);
    } else if (peerKnown_.load(std::memory_order_relaxed) && !sameSender(from, peer_)) {
        expectedSender = passesSincePeer_ >= kPeerHoldPasses;
    }
    const bool delivered = expectedSender && size <= sizeof rx_ &&
                           (server ? deliverClientFrame(rx_, size, block_) : deliverServerFrame(rx_, size, block_));
    if (!delivered) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    accepted_.fetch_add(1, std::memory_order_relaxed);
    block_.countDeliveredFrame();
    if (server) {
        peer_ = from;
        peerKnown_.store(true, std::memory_order_release);
    }
    passesSincePeer_ = 0;
}

void SyncMoveLink::sendFrame() {
    if (!peerKnown_.load(std::memory_order_relaxed)) return;
    const bool server = mode_.load(std::memory_order_relaxed) == Mode::Server;
    const std::size_t size = server ? packServerFrame(block_, tx_) : packClientFrame(block_, tx_);
    // A full socket buffer or an unreachable peer drops this frame; the
    // next pass sends a fresh one.
    if (::sendto(fd_, tx_, size, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&peer_),
                 sizeof peer_) == static_cast<ssize_t>(size)) {
        sent_.fetch_add(1, std::memory_order_relaxed);
    }
}

std::size_t SyncMoveLink::packServerFrame(const SyncRegisters& block, std::uint8_t* out) {
    std::size_t at = putRange(block, 0, SyncRegisters::kValueCount, out, kMarkLength);
    putRange(block, SyncRegisters::kS2CSafetyState, SyncRegisters::kStateCount, out, at);
    putMarks(out, kServerFrameSize);
    return kServerFrameSize;
}

std::size_t SyncMoveLink::packClientFrame(const SyncRegisters& block, std::uint8_t* out) {
    putRange(block, SyncRegisters::kC2SSafetyState, SyncRegisters::kStateCount, out, kMarkLength);
    putMarks(out, kClientFrameSize);
    return kClientFrameSize;
}

bool SyncMoveLink::deliverServerFrame(const std::uint8_t* data, std::size_t size, SyncRegisters& block) {
    if (data == nullptr || size != kServerFrameSize || !marksHold(data, size)) return false;
    const std::size_t at = takeRange(data, kMarkLength, 0, SyncRegisters::kValueCount, block);
    takeRange(data, at, SyncRegisters::kS2CSafetyState, SyncRegisters::kStateCount, block);
    return true;
}

bool SyncMoveLink::deliverClientFrame(const std::uint8_t* data, std::size_t size, SyncRegisters& block) {
    if (data == nullptr || size != kClientFrameSize || !marksHold(data, size)) return false;
    takeRange(data, kMarkLength, SyncRegisters::kC2SSafetyState, SyncRegisters::kStateCount, block);
    return true;
}

}  // namespace rc::control
