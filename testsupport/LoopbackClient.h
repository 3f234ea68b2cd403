#pragma once
// A test's client of a server on this machine (127.0.0.1 unless another
// local address is named): connect, send all, receive until a delimiter or
// a count, and a UDP peer's datagrams; and the test's own listener, for a
// client of ours to reach. Every wait has a time-out, so that a server that
// does not take, read or answer fails the test instead of hanging it. A
// port for a server the test starts later: TestPorts.h.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brix::test {

using LoopbackClock = std::chrono::steady_clock;

// Whether `fd` is ready for `events` before `end`; a signal that breaks
// into the wait does not end it.
inline bool readyBefore(int fd, short events, LoopbackClock::time_point end) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - LoopbackClock::now());
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

// The address `ip`:port (dotted IPv4; 0.0.0.0 when it is not one).
inline sockaddr_in ipv4Address(int port, const char* ip = "127.0.0.1") {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// The local port `fd` is bound to; 0 when it is bound to none.
inline std::uint16_t boundPort(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0 || a.sin_family != AF_INET) return 0;
    return ntohs(a.sin_port);
}

// Owns one descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// How connectClient connects; by default a TCP client of 127.0.0.1 that
// gives the server 5 s to take it.
struct ClientOptions {
    const char* to = "127.0.0.1";  // the server's address
    const char* from = nullptr;    // a local address to send from (127.0.0.2, ...); null: the kernel's choice
    int type = SOCK_STREAM;        // SOCK_DGRAM: a UDP socket connected to the server
    int receiveBuffer = 0;         // SO_RCVBUF, set before the connection; 0: the kernel's
    std::chrono::milliseconds limit{5000};  // for the server to take the connection
};

// A blocking socket connected to the server on `port`; -1 when it could
// not be had within the limit. A full backlog drops the handshake instead
// of refusing it, which a blocking connect would wait out for minutes.
inline int connectClient(int port, const ClientOptions& options = {}) {
    const int fd = ::socket(AF_INET, options.type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const auto fail = [fd] {
        ::close(fd);
        return -1;
    };
    if (options.receiveBuffer > 0 &&
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof options.receiveBuffer) != 0)
        return fail();
    if (options.from != nullptr) {
        const sockaddr_in local = ipv4Address(0, options.from);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return fail();
    }
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail();
    const sockaddr_in to = ipv4Address(port, options.to);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS) return fail();
        if (!readyBefore(fd, POLLOUT, LoopbackClock::now() + options.limit)) return fail();
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return fail();
    }
    if (::fcntl(fd, F_SETFL, flags) != 0) return fail();
    return fd;
}

// Whether the server on `port` at `to` takes a connection (closed at once).
inline bool accepts(int port, const char* to = "127.0.0.1") {
    ClientOptions options;
    options.to = to;
    const int fd = connectClient(port, options);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// Sends all of `bytes`, waiting at most `limit` in all for the room; false
// when not all of them went (the limit passed, or the connection ended).
inline bool sendAll(int fd, std::string_view bytes,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = LoopbackClock::now() + limit;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        if (!readyBefore(fd, POLLOUT, end)) return false;
    }
    return true;
}
inline bool sendAll(int fd, const void* bytes, std::size_t size,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    return sendAll(fd, std::string_view(static_cast<const char*>(bytes), size), limit);
}

// One read of what comes before `end`, at most `most` bytes, appended to
// `out`: -1 when nothing came, 0 when the peer ended or reset the
// connection, else the bytes read.
inline int receiveBefore(int fd, std::string& out, LoopbackClock::time_point end, std::size_t most = 65536) {
    for (;;) {
        if (!readyBefore(fd, POLLIN, end)) return -1;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, most), MSG_DONTWAIT);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            return static_cast<int>(n);
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return 0;
    }
}
// The same within `limit`.
inline int receiveSome(int fd, std::string& out, std::chrono::milliseconds limit, std::size_t most = 65536) {
    return receiveBefore(fd, out, LoopbackClock::now() + limit, most);
}

// Appends to `out` what comes until it ends with `delimiter`, the peer
// ends, or `limit` passes in all; true when the delimiter came. Reads
// nothing past the delimiter: what follows it stays for the next read.
inline bool receiveUntil(int fd, std::string& out, char delimiter, std::chrono::milliseconds limit) {
    const auto end = LoopbackClock::now() + limit;
    for (;;) {
        if (!readyBefore(fd, POLLIN, end)) return false;
        char buffer[4096];
        const ssize_t seen = ::recv(fd, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
        if (seen == 0 || (seen < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
        if (seen < 0) continue;
        const char* at = std::find(buffer, buffer + seen, delimiter);
        const std::size_t take = at == buffer + seen ? static_cast<std::size_t>(seen)
                                                      : static_cast<std::size_t>(at - buffer) + 1;
        const ssize_t n = ::recv(fd, buffer, take, MSG_DONTWAIT);
        if (n <= 0) return false;
        out.append(buffer, static_cast<std::size_t>(n));
        if (at != buffer + seen) return true;
    }
}

// Appends to `out` what comes until it holds `count` bytes, the peer ends,
// or `limit` passes in all; true when it holds them. Reads nothing past
// them.
inline bool receiveCount(int fd, std::string& out, std::size_t count, std::chrono::milliseconds limit) {
    const auto end = LoopbackClock::now() + limit;
    while (out.size() < count)
        if (receiveBefore(fd, out, end, count - out.size()) <= 0) return false;
    return true;
}

// Reads away what is waiting, never blocking, appended to `into` when it
// is given: false once the peer has ended or reset the connection.
inline bool drainOpen(int fd, std::string* into = nullptr) {
    for (;;) {
        char buffer[16384];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            if (into != nullptr) into->append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
}

// Whether the peer ends or resets the connection within `limit`; what it
// sends before is read away, and appended to `seen` when that is given.
inline bool closedWithin(int fd, std::chrono::milliseconds limit, std::string* seen = nullptr) {
    const auto end = LoopbackClock::now() + limit;
    std::string got;
    for (;;) {
        const int n = receiveBefore(fd, got, end);
        if (n == 0) return true;
        if (n < 0 || LoopbackClock::now() >= end) return false;
        if (seen != nullptr) seen->append(got);
        got.clear();
    }
}

// A TCP listener on 127.0.0.1:port, held as long as the descriptor is
// open; port 0 lets the kernel pick it (boundPort reads it back). Address
// reuse is on, so that a port a server of the test has just let go is taken
// again despite its connections in TIME_WAIT. -1 when it cannot be had.
inline int listenerSocket(int port = 0, int backlog = 5) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    const sockaddr_in self = ipv4Address(port);
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A UDP socket bound to 127.0.0.1 on a port the kernel picks; -1 when none.
inline int udpSocket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in self = ipv4Address(0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One datagram of `size` bytes to 127.0.0.1:port; false when it did not go
// whole.
inline bool sendDatagram(int fd, int port, const void* bytes, std::size_t size) {
    const sockaddr_in to = ipv4Address(port);
    return ::sendto(fd, bytes, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(size);
}

// The next datagram that comes within `limit`, its first `most` bytes in
// `out` (the rest of it dropped, as a receive buffer of that size drops
// it), and its sender's port; false when none came.
inline bool receiveDatagram(int fd, std::string& out, std::chrono::milliseconds limit,
                            std::uint16_t* fromPort = nullptr, std::size_t most = 65536) {
    if (!readyBefore(fd, POLLIN, LoopbackClock::now() + limit)) return false;
    char buffer[65536];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(fd, buffer, std::min(sizeof buffer, most), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return false;
    out.assign(buffer, static_cast<std::size_t>(n));
    if (fromPort != nullptr) *fromPort = ntohs(from.sin_port);
    return true;
}

}  // namespace brix::test
