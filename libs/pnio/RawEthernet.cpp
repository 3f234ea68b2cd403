/*
 * Opens a packet socket on one Ethernet interface and moves whole frames through it. open() works
 * on a local descriptor through lookup, address query, filter and bind, and hands it to the object
 * only when all of them succeeded; send() and receive() then use it without waiting. The
 * descriptor is a plain member without a lock, so open() and close() must not overlap with calls
 * from other threads.
 */
#include "pnio/RawEthernet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace v::pnio {

RawEthernet::~RawEthernet() { close(); }

namespace {

// Also used on a socket that already has a filter, where the new program takes the old one's
// place.
bool attach(int fd, const FrameFilter& filter) {
    // The kernel copies the program; the record may go after the call.
    sock_fprog program{static_cast<unsigned short>(filter.length), const_cast<sock_filter*>(filter.code.data())};
    return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

}  // namespace

bool RawEthernet::open(const std::string& interfaceName, std::uint16_t etherType, const FrameFilter* filter) {
    // Reopening drops the old socket first, so after a failed open() the object is closed, not
    // still on its former interface.
    close();
    if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ) {
        error_ = "interface name empty or too long";
        return false;
    }
    const unsigned index = if_nametoindex(interfaceName.c_str());
    if (index == 0) {
        error_ = "no interface " + interfaceName;
        return false;
    }
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(etherType));
    if (fd < 0) {
        error_ = std::string("raw socket: ") + std::strerror(errno);
        return false;
    }
    ifreq req{};
    // The size check above leaves at least one zero byte of req as the terminator.
    std::memcpy(req.ifr_name, interfaceName.c_str(), interfaceName.size());
    if (::ioctl(fd, SIOCGIFHWADDR, &req) != 0 || req.ifr_hwaddr.sa_family != ARPHRD_ETHER) {
        error_ = interfaceName + " is not an Ethernet interface";
        ::close(fd);
        return false;
    }
    // Set before the last steps that can fail, and close() leaves it, so address() alone does not
    // tell that the socket is open.
    std::memcpy(mac_.data(), req.ifr_hwaddr.sa_data, mac_.size());
    if (filter != nullptr && !attach(fd, *filter)) {
        error_ = std::string("frame filter: ") + std::strerror(errno);
        ::close(fd);
        return false;
    }
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(etherType);
    where.sll_ifindex = static_cast<int>(index);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        error_ = std::string("bind to ") + interfaceName + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    ifindex_ = static_cast<int>(index);
    error_.clear();
    return true;
}

bool RawEthernet::setFilter(const FrameFilter& filter) { return fd_ >= 0 && attach(fd_, filter); }

void RawEthernet::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ifindex_ = 0;
}

bool RawEthernet::send(const std::uint8_t* frame, std::size_t length) {
    if (fd_ < 0 || frame == nullptr || length < kEthernetHeader || length > kMaxFrame) return false;
    std::uint8_t padded[kMinFrame] = {};
    const std::uint8_t* out = frame;
    std::size_t size = length;
    // A 42-byte frame goes out as 60 bytes, the last 18 zero. The copy keeps the caller's buffer
    // from being read past its end.
    if (length < kMinFrame) {
        std::memcpy(padded, frame, length);
        out = padded;
        size = kMinFrame;
    }
    for (;;) {
        const ssize_t n = ::send(fd_, out, size, MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(size)) return true;
        if (n < 0 && errno == EINTR) continue;
        // A full queue ends here too: the frame is dropped and not tried again.
        return false;
    }
}

long RawEthernet::receive(std::uint8_t* buffer, std::size_t room) {
    if (fd_ < 0) return -1;
    for (;;) {
        sockaddr_ll from{};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC makes the result the frame's real length even when the buffer is smaller,
        // hence the cut below: 1600 bytes into room for 1518 answer 1518.
        const ssize_t n = ::recvfrom(fd_, buffer, room, MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            if (errno == EINTR) continue;
            return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
        }
        // Goes on to the next waiting frame; answering 0 here would tell the caller that the queue
        // is empty.
        if (from.sll_pkttype == PACKET_OUTGOING) continue;
        return static_cast<long>(static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room);
    }
}

}  // namespace v::pnio
