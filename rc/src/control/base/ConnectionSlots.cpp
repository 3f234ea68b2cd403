/*
 * Decides which connection loses its slot to a newcomer, and sets the socket options of
 * connections. One atomic, calls_, holds both the number of calls in progress and the eviction
 * mark -1, so a call that begins and an eviction compete by compare-exchange and only one wins.
 * evictable merely proposes a candidate from the silentSince times; the slot is gained only once
 * an eviction succeeds.
 */
#include "control/base/ConnectionSlots.h"

#include <cerrno>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace rc::control {

ConnectionActivity::ConnectionActivity() : lastHeard_(RTT::os::Clock::now()) {}

void ConnectionActivity::heard() { lastHeard_.store(RTT::os::Clock::now(), std::memory_order_release); }

bool ConnectionActivity::enterCall() {
    int calls = calls_.load(std::memory_order_acquire);
    while (calls >= 0) {
        // A failed exchange reloads calls, so the loop condition sees an eviction that came in
        // between.
        if (calls_.compare_exchange_weak(calls, calls + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
}

void ConnectionActivity::leaveCall() {
    // Stamped before the count drops: otherwise the accepting thread could see no call together
    // with the time from before a long call, and evict the peer.
    heard();
    int calls = calls_.load(std::memory_order_acquire);
    // Leaves the eviction mark -1 untouched.
    while (calls > 0) {
        if (calls_.compare_exchange_weak(calls, calls - 1, std::memory_order_acq_rel)) return;
    }
}

bool ConnectionActivity::holdInput() {
    if (evicted()) return false;
    held_.fetch_add(1, std::memory_order_seq_cst);
    return true;
}

void ConnectionActivity::releaseInput() {
    if (held_.load(std::memory_order_relaxed) > 0) held_.fetch_sub(1, std::memory_order_seq_cst);
}

bool ConnectionActivity::tryEvictHungUp(int fd) {
    // The look at the socket comes before the look at the hold. Once the
    // end is all the socket holds, nothing more can be taken from it; bytes
    // taken before were taken under a hold, which lasts until they are
    // answered. So no hold now means nothing is owed.
    if (fd < 0 || evicted() || !peerHungUp(fd)) return false;
    if (held_.load(std::memory_order_seq_cst) != 0) return false;
    int idle = 0;
    return calls_.compare_exchange_strong(idle, -1, std::memory_order_seq_cst);
}

bool ConnectionActivity::tryEvict() {
    int idle = 0;
    return calls_.compare_exchange_strong(idle, -1, std::memory_order_acq_rel) || evicted();
}

RTT::os::Nanos ConnectionActivity::silentSince() const {
    if (calls_.load(std::memory_order_acquire) != 0) return kNotSilent;
    return lastHeard_.load(std::memory_order_acquire);
}

int ConnectionSlots::evictable(const std::vector<const ConnectionActivity*>& connections, RTT::os::Nanos now) {
    int chosen = -1;
    RTT::os::Nanos oldest = ConnectionActivity::kNotSilent;
    for (std::size_t i = 0; i < connections.size(); ++i) {
        if (connections[i] == nullptr) continue;
        const RTT::os::Nanos since = connections[i]->silentSince();
        // Strictly less, so kNotSilent is never chosen and the lower index wins a tie.
        if (since < oldest) {
            oldest = since;
            chosen = static_cast<int>(i);
        }
    }
    // Last heard at 10 s, a peer can be replaced from 40 s on, as exactly 30 s suffices.
    if (chosen < 0 || now - oldest < kEvictSilence) return -1;
    return chosen;
}

bool peerHungUp(int fd) {
    char byte;
    // Peeking leaves the byte for the connection's own thread; 0 means end of stream.
    const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got >= 0) return got == 0;
    // No data yet, an interruption or an unusable descriptor is no hang-up; other errors, such as
    // ECONNRESET, are.
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ENOTSOCK && errno != EBADF;
}

void set_tcp_keepalive_cfg(int fd, const KeepConfig& config) {
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) return;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &config.count, sizeof config.count) != 0) return;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &config.idle, sizeof config.idle) != 0) return;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &config.interval, sizeof config.interval);
}

void set_close_on_exec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace rc::control
