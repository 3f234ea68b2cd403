#include "control/channels/profinet/pnet/PnetWire.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "control/channels/profinet/pnet/PnetCyclic.h"
#include "control/channels/profinet/pnet/PnetDcp.h"
#include "control/channels/profinet/pnet/PnetRpc.h"
#include "pnio/FrameFilter.h"
#include "pnio/Neighbours.h"

namespace rc::control::pnet {

namespace {
// Frames (or datagrams) one port's readiness is served with before the next
// port's turn, so that no peer's flood on one holds back the others.
constexpr int kBurst = 64;
}  // namespace

PnetWire::PnetWire(Stack& stack)
    : stack_(stack),
      dcp_(std::make_unique<DcpResponder>(*this)),
      rpc_(std::make_unique<RpcEndpoint>(*this)),
      cyclic_(std::make_unique<CyclicExchange>(*this)) {}

PnetWire::~PnetWire() { stop(); }

std::string PnetWire::interfaceOf(const std::string& stackInterface) {
    return stackInterface.substr(0, stackInterface.find(':'));
}

bool PnetWire::start(const std::string& stackInterface) {
    stop();
    const std::string iface = interfaceOf(stackInterface);
    interface_ = iface;
    const v::pnio::FrameFilter dcp = v::pnio::dcpFrames();
    if (!ethernet_.open(iface, v::pnio::kEtherTypeProfinet, &dcp)) {
        error_ = ethernet_.error();
        return false;
    }
    const v::pnio::FrameFilter none = v::pnio::noFrames();
    if (!ar_port_.open(iface, v::pnio::kEtherTypeProfinet, &none)) {
        error_ = ar_port_.error();
        ethernet_.close();
        return false;
    }
    if (!lldp_.open(iface, v::pnio::kEtherTypeLldp)) {
        error_ = lldp_.error();
        ethernet_.close();
        ar_port_.close();
        return false;
    }
    udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kRpcPort);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    const int one = 1;
    if (udp_ < 0 || ::setsockopt(udp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::setsockopt(udp_, SOL_SOCKET, SO_BINDTODEVICE, iface.c_str(), static_cast<socklen_t>(iface.size())) != 0 ||
        ::bind(udp_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        error_ = std::string("UDP port 34964 on ") + iface + ": " + std::strerror(errno);
        stop();
        return false;
    }
    socklen_t roomLength = sizeof send_room_;
    if (::getsockopt(udp_, SOL_SOCKET, SO_SNDBUF, &send_room_, &roomLength) != 0) send_room_ = 0;
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0) {
        error_ = std::string("eventfd: ") + std::strerror(errno);
        stop();
        return false;
    }
    running_.store(true, std::memory_order_release);
    receiver_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "pnet_wire");
        receiveLoop();
    });
    dcp_->started();
    return true;
}

void PnetWire::stop() {
    if (receiver_.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        receiver_.join();
    }
    // No set comes anymore: what the store held back is written now.
    dcp_->stopped();
    running_.store(false, std::memory_order_release);
    if (wake_ >= 0) ::close(wake_);
    wake_ = -1;
    if (udp_ >= 0) ::close(udp_);
    udp_ = -1;
    ethernet_.close();
    ar_port_.close();
    lldp_.close();
}

bool PnetWire::sendUdp(const std::uint8_t* data, std::size_t length, std::uint32_t ipHostOrder, std::uint16_t port) {
    if (udp_ < 0) return false;
    // A datagram to an address the machine has no entry for waits in the
    // kernel, charged to this port's send buffer, until the address
    // resolves: for a forged source, until the resolution fails seconds
    // later. Such datagrams may fill half of the buffer, never the half the
    // answers to stations that are there need.
    v::pnio::MacAddress mac;
    int queued = 0;
    if (!neighbourOf(ipHostOrder, mac) && (::ioctl(udp_, SIOCOUTQ, &queued) != 0 || queued > send_room_ / 2))
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(ipHostOrder);
    return ::sendto(udp_, data, length, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(length);
}

bool PnetWire::neighbourOf(std::uint32_t ipHostOrder, v::pnio::MacAddress& mac) const {
    return v::pnio::lookUpNeighbour(udp_, ipHostOrder, interface_.c_str(), mac);
}

void PnetWire::periodic() {
    if (!running()) return;
    rpc_->periodic();
    cyclic_->periodic();
    dcp_->periodic();
}

void PnetWire::arStarted(const v::pnio::ArSetup& ar) { cyclic_->arStarted(ar); }

void PnetWire::arEnded() { cyclic_->arEnded(); }

void PnetWire::dispatch(const std::uint8_t* frame, std::size_t size) {
    if (size < v::pnio::kEthernetHeader + 2) return;
    // Skip a VLAN tag if the interface left it in the frame.
    std::size_t at = 12;
    if ((frame[at] << 8 | frame[at + 1]) == v::pnio::kEtherTypeVlan) at += 4;
    if (size < at + 4) return;
    const std::uint16_t frameId = static_cast<std::uint16_t>(frame[at + 2] << 8 | frame[at + 3]);
    if (frameId >= v::pnio::kFrameIdDcpHello) {
        dcp_->onFrame(frame, size);
    } else if (frameId == v::pnio::kFrameIdAlarmHigh || frameId == v::pnio::kFrameIdAlarmLow ||
               (frameId >= v::pnio::kFrameIdRtClass1First && frameId <= v::pnio::kFrameIdRtClass1Last)) {
        cyclic_->onFrame(frame, size);
    }
}

void PnetWire::receiveLoop() {
    // One frame at a time into one buffer: a frame longer than the room is
    // cut, and every part checks its lengths against what it read.
    std::uint8_t frame[v::pnio::kMaxTaggedFrame];
    // The AR's port first: its frames are the ones with a deadline.
    pollfd fds[5] = {{ar_port_.fd(), POLLIN, 0}, {ethernet_.fd(), POLLIN, 0}, {lldp_.fd(), POLLIN, 0},
                     {udp_, POLLIN, 0},          {wake_, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 5, -1);
        if (n < 0 && errno != EINTR) return;
        if (fds[4].revents != 0) return;
        for (int port = 0; port < 2; ++port) {
            if ((fds[port].revents & POLLIN) == 0) continue;
            v::pnio::RawEthernet& from = port == 0 ? ar_port_ : ethernet_;
            for (int burst = 0; burst < kBurst; ++burst) {
                const long length = from.receive(frame, sizeof frame);
                if (length <= 0) break;
                dispatch(frame, static_cast<std::size_t>(length));
            }
        }
        if (fds[2].revents & POLLIN) {
            // The device sends LLDP; what the neighbour sends is not kept.
            // Drained a burst at a time like the other ports: a flood of it
            // would otherwise hold this thread from the cyclic frames.
            for (int burst = 0; burst < kBurst && lldp_.receive(frame, sizeof frame) > 0; ++burst) {
            }
        }
        if (fds[3].revents & POLLIN) {
            for (int burst = 0; burst < kBurst; ++burst) {
                sockaddr_in from{};
                socklen_t fromLength = sizeof from;
                const ssize_t length = ::recvfrom(udp_, frame, sizeof frame, MSG_DONTWAIT,
                                                  reinterpret_cast<sockaddr*>(&from), &fromLength);
                if (length < 0) break;
                rpc_->onDatagram(frame, static_cast<std::size_t>(length), ntohl(from.sin_addr.s_addr),
                                 ntohs(from.sin_port));
            }
        }
        for (pollfd& f : fds) f.revents = 0;
    }
}

}  // namespace rc::control::pnet
