#include "control/channels/modbus/kit/MbusTcpSlaveProtocol.h"

#include <modbus/modbus.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "common/AcceptErrors.h"
#include "rtt/Clock.h"

#include "control/channels/modbus/kit/MbusPdu.h"

namespace rc::control {

namespace {

constexpr std::size_t kHeader = 7;        // transaction, protocol, length, unit
constexpr int kMinLength = 2;             // unit and function code
constexpr int kMaxLength = 1 + static_cast<int>(mbus::kMaxPdu);
constexpr std::uint8_t kGatewayTargetFailed = 0x0B;
constexpr int kPassWaitMs = 100;
using Steady = std::chrono::steady_clock;

int word(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }

}  // namespace

MbusTcpSlaveProtocol::~MbusTcpSlaveProtocol() {
    shutdownServer();
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool MbusTcpSlaveProtocol::useWake() {
    if (wake_fd_ < 0) wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return wake_fd_ >= 0;
}

void MbusTcpSlaveProtocol::wake() {
    // The count stays until a pass reads it: a wake before the poll ends it too.
    if (wake_fd_ >= 0) (void)::eventfd_write(wake_fd_, 1);
}

int MbusTcpSlaveProtocol::startupServer() {
    shutdownServer();
    ctx_ = modbus_new_tcp(nullptr, port_);
    if (ctx_ == nullptr) return kOpenFailed;
    listen_fd_ = modbus_tcp_listen(ctx_, kMaxMasters);
    if (listen_fd_ < 0) {
        modbus_free(ctx_);
        ctx_ = nullptr;
        return kOpenFailed;
    }
    return kOk;
}

void MbusTcpSlaveProtocol::shutdownServer() {
    for (Connection& c : masters_) close(c);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    if (ctx_ != nullptr) {
        // The context's own socket is the last accepted one, closed above.
        modbus_set_socket(ctx_, -1);
        modbus_free(ctx_);
        ctx_ = nullptr;
    }
}

int MbusTcpSlaveProtocol::connections() const {
    return static_cast<int>(std::count_if(masters_.begin(), masters_.end(), [](const Connection& c) { return c.fd >= 0; }));
}

void MbusTcpSlaveProtocol::close(Connection& c) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    c.fill = 0;
    c.activity.reset();
}

int MbusTcpSlaveProtocol::serverLoop() {
    if (listen_fd_ < 0) return kNotStarted;
    // The masters in their slots, then the listening socket, then the wake.
    std::array<pollfd, kMaxMasters + 2> fds{};
    for (std::size_t k = 0; k < masters_.size(); ++k) fds[k] = {masters_[k].fd, POLLIN, 0};
    const long rest = std::chrono::ceil<std::chrono::milliseconds>(listen_rests_until_ - Steady::now()).count();
    const bool resting = rest > 0;
    // A negative descriptor is left out of the poll.
    fds[kMaxMasters] = {resting ? -1 : listen_fd_, POLLIN, 0};
    fds[kMaxMasters + 1] = {wake_fd_, POLLIN, 0};
    // Only a master heard within the time-out has a time-out to run out
    // (the connection status); anything else comes as a socket event.
    const bool queued = std::any_of(masters_.begin(), masters_.end(),
                                    [](const Connection& c) { return c.fd >= 0 && frameLength(c) != 0; });
    int limit = queued ? 0 : wake_fd_ >= 0 && getConnectionStatus() == 0 ? -1 : kPassWaitMs;
    if (resting && (limit < 0 || limit > rest)) limit = static_cast<int>(rest);
    const int ready = ::poll(fds.data(), fds.size(), limit);
    if (ready < 0) return errno == EINTR ? kOk : kOpenFailed;
    if ((fds[kMaxMasters + 1].revents & POLLIN) != 0) {
        eventfd_t count = 0;
        (void)::eventfd_read(wake_fd_, &count);
    }
    for (std::size_t k = 0; k < masters_.size(); ++k) {
        Connection& c = masters_[k];
        if (c.fd < 0 || ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0 && frameLength(c) == 0)) continue;
        if (!receive(c)) close(c);
    }
    if ((fds[kMaxMasters].revents & POLLIN) != 0) acceptMaster();
    return kOk;
}

void MbusTcpSlaveProtocol::acceptMaster() {
    int fd = listen_fd_;
    // libmodbus accepts on the listening socket it is given and keeps the new
    // one as the context's socket.
    const int accepted = modbus_tcp_accept(ctx_, &fd);
    if (accepted < 0) {
        // The master waits in the backlog, and the listening socket stays
        // readable: polled at once again, it would fail again at once.
        if (v::common::acceptOutOfResources(errno)) {
            listen_rests_until_ = Steady::now() + std::chrono::milliseconds(kPassWaitMs);
        }
        return;
    }
    Connection* slot = slotForNewcomer();
    if (slot == nullptr) {
        ::close(accepted);
        return;
    }
    set_tcp_keepalive_cfg(accepted);
    slot->fd = accepted;
    slot->fill = 0;
    slot->activity = std::make_unique<ConnectionActivity>();
}

MbusTcpSlaveProtocol::Connection* MbusTcpSlaveProtocol::slotForNewcomer() {
    auto free = std::find_if(masters_.begin(), masters_.end(), [](const Connection& c) { return c.fd < 0; });
    if (free != masters_.end()) return &*free;
    // This pass may have read a master's last request and answered it, its
    // end still unread behind: that master has gone. One whose requests wait
    // in its frame buffer is still owed their answers.
    for (Connection& c : masters_) {
        if (!c.activity || frameLength(c) != 0 || !c.activity->tryEvictHungUp(c.fd)) continue;
        close(c);
        return &c;
    }
    std::vector<const ConnectionActivity*> activity;
    activity.reserve(masters_.size());
    for (const Connection& c : masters_) activity.push_back(c.activity.get());
    const int chosen = ConnectionSlots::evictable(activity, RTT::os::Clock::now());
    if (chosen < 0) return nullptr;
    Connection& silent = masters_[static_cast<std::size_t>(chosen)];
    close(silent);
    return &silent;
}

bool MbusTcpSlaveProtocol::receive(Connection& c) {
    if (c.fill < c.frame.size()) {
        const ssize_t got = ::recv(c.fd, c.frame.data() + c.fill, c.frame.size() - c.fill, MSG_DONTWAIT);
        // A master that has stopped sending still gets the answers to the
        // requests it sent before.
        if (got == 0 && frameLength(c) <= 0) return false;
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        if (got > 0) {
            c.fill += static_cast<std::size_t>(got);
            if (c.activity) c.activity->heard();
        }
    }
    // One request per master and pass: a master that sends its requests
    // back to back (each write waits for its tasks) takes its turn like the
    // others instead of holding the pass until all it sent is served.
    const long total = frameLength(c);
    if (total < 0) return false;
    if (total == 0) return true;
    const std::size_t n = static_cast<std::size_t>(total);
    if (!serveFrame(c, n)) return false;
    std::memmove(c.frame.data(), c.frame.data() + n, c.fill - n);
    c.fill -= n;
    return true;
}

long MbusTcpSlaveProtocol::frameLength(const Connection& c) {
    if (c.fill < kHeader) return 0;
    const int protocol = word(c.frame.data() + 2);
    const int length = word(c.frame.data() + 4);
    if (protocol != 0 || length < kMinLength || length > kMaxLength) return -1;
    const std::size_t total = kHeader - 1 + static_cast<std::size_t>(length);
    return c.fill < total ? 0 : static_cast<long>(total);
}

bool MbusTcpSlaveProtocol::serveFrame(Connection& c, std::size_t length) {
    noteRequest();
    const std::uint8_t unit = c.frame[6];
    std::array<std::uint8_t, kMaxFrame> answer{};
    std::size_t pdu = 0;
    if (MbusDataTableInterface* table = tableOf(unit)) {
        pdu = mbus::serve(*table, c.frame.data() + kHeader, length - kHeader, answer.data() + kHeader);
    } else {
        answer[kHeader] = static_cast<std::uint8_t>(c.frame[kHeader] | 0x80);
        answer[kHeader + 1] = kGatewayTargetFailed;
        pdu = 2;
    }
    // The header echoes transaction, protocol and unit; its length counts the
    // unit and the PDU.
    std::copy(c.frame.begin(), c.frame.begin() + 4, answer.begin());
    answer[4] = static_cast<std::uint8_t>(((pdu + 1) >> 8) & 0xFF);
    answer[5] = static_cast<std::uint8_t>((pdu + 1) & 0xFF);
    answer[6] = unit;
    const std::size_t total = kHeader + pdu;
    const ssize_t sent = ::send(c.fd, answer.data(), total, MSG_DONTWAIT | MSG_NOSIGNAL);
    return sent == static_cast<ssize_t>(total);
}

}  // namespace rc::control
