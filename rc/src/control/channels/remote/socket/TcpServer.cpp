/*
 * Opens one fixed port on a listener thread and serves it until the object is destroyed. A UDP
 * socket is published through TCPServerState and the thread then just sleeps; a TCP socket goes to
 * an accept loop that owns the connection objects. Before each accept that loop passes on peer
 * closes and reaps finished connections, and a newcomer gets in only once a slot has been found
 * for it. Stopping uses two signals, a flag with a condition variable for the sleeps and an
 * eventfd for poll, and the destructor joins the thread before it touches anything the thread
 * uses.
 */
#include "control/channels/remote/socket/TcpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/AcceptErrors.h"
#include "control/base/ConnectionSlots.h"
#include "control/base/values/InterfaceValues.h"
#include "control/channels/remote/port/TcpServerThread.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {
// The listener of a UDP port has nothing to do after the hand-over; it
// wakes at this period to see the stop flag (and at once when stopped).
constexpr int kIdleStepMs = 10000;
}  // namespace

// Where both locks are held, set-up is taken first and print second (openSocket); taking them the
// other way round elsewhere could deadlock.
std::mutex TCP_SERVER::s_setup_mutex;
std::mutex TCP_SERVER::s_print_mutex;

bool SetSocketBlockingEnabled(int fd, bool blocking) {
    if (fd < 0) return false;
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags == -1) return false;
    // Only O_NONBLOCK changes; the descriptor's other status flags are written back as read.
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

TCP_SERVER::TCP_SERVER(int port, bool tcp) : TCP_SERVER(port, tcp, port) {}

TCP_SERVER::TCP_SERVER(int port, bool tcp, int bindPort) : m_port(port), m_tcp(tcp), m_bindPort(bindPort) {
    std::signal(SIGPIPE, SIG_IGN);
    // If this fails the value is -1, which poll ignores; the accept loop then uses its timed wait
    // to notice the stop flag.
    m_stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// The order matters: the thread is joined before the eventfd it polls is closed and before its
// client list is cleared, and the socket is withdrawn before its descriptor is closed.
TCP_SERVER::~TCP_SERVER() {
    {
        // Setting the flag under the mutex keeps a sleeper from missing it between testing the
        // flag and starting to wait.
        std::lock_guard<std::mutex> lock(m_wake_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_stop_fd >= 0) {
        // Nobody reads the eventfd back, so it stays readable and a poll that begins after this
        // write returns at once too.
        const std::uint64_t one = 1;
        (void)!::write(m_stop_fd, &one, sizeof one);
    }
    if (m_thread.joinable()) m_thread.join();
    if (m_stop_fd >= 0) ::close(m_stop_fd);
    m_clients.clear();
    withdraw();
    const int fd = m_socket.exchange(-1);
    if (fd >= 0) ::close(fd);
}

void TCP_SERVER::run() {
    if (m_thread.joinable()) return;
    m_thread = std::thread([this] { listen(); });
    // Linux limits thread names to 15 characters; "remote" plus a five-digit port makes 11.
    const std::string name = "remote" + std::to_string(m_port);
    pthread_setname_np(m_thread.native_handle(), name.c_str());
}

int TCP_SERVER::getBoundPort() const {
    const int fd = m_socket.load();
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
}

bool TCP_SERVER::stopRequested() {
    std::lock_guard<std::mutex> lock(m_wake_mutex);
    return m_stop;
}

bool TCP_SERVER::sleepFor(int ms) {
    std::unique_lock<std::mutex> lock(m_wake_mutex);
    // wait_for returns the predicate's value, so the negation is true only when the whole time
    // passed without a stop, whatever spurious wake-ups occur.
    return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop; });
}

int TCP_SERVER::openSocket() {
    std::lock_guard<std::mutex> setup(s_setup_mutex);
    // Close-on-exec: a program the controller starts must not keep its
    // ports (a child that outlives it would hold them against its restart).
    const int fd = ::socket(AF_INET, (m_tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::lock_guard<std::mutex> print(s_print_mutex);
        std::printf("Port %d, server create error\n", m_port);
        std::fflush(stdout);
        return -1;
    }
    // Lets a restarted controller bind while old connections of the port are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(m_bindPort));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        std::lock_guard<std::mutex> print(s_print_mutex);
        std::printf("Port %d, Bind error\n", m_port);
        std::fflush(stdout);
        return -1;
    }
    if (m_tcp) {
        std::lock_guard<std::mutex> print(s_print_mutex);
        // The leading :: is needed, as the member function listen() would hide the system call.
        if (::listen(fd, kListenBacklog) != 0) {
            ::close(fd);
            std::printf("Port %d, Listen error\n", m_port);
            std::fflush(stdout);
            return -1;
        }
        if (m_port == TCP_SERVER_THREAD::kCommandPort) std::printf("Remote port listening %d\n", fd);
        if (m_port == TCP_SERVER_THREAD::kFeedbackPort) std::printf("Remote feedback port listening %d\n", fd);
        std::fflush(stdout);
    }
    return fd;
}

void TCP_SERVER::listen() {
    const int fd = openSocket();
    if (fd < 0) {
        // Set on failure as well, so whoever waits for openDone() is released and then finds
        // getSocket() at -1.
        m_openDone.store(true);
        return;
    }
    m_socket.store(fd);
    if (m_tcp) {
        // Announced before the accept loop, which returns only at the stop or on a failed accept.
        m_openDone.store(true);
        acceptClients(fd);
        m_clients.clear();
        return;
    }
    handOver(fd);
    // Announced after the hand-over, so a caller that sees openDone() finds the UDP socket already
    // published.
    m_openDone.store(true);
    while (sleepFor(kIdleStepMs)) {
    }
}

void TCP_SERVER::reapFinished() {
    m_clients.erase(std::remove_if(m_clients.begin(), m_clients.end(),
                                   [](const std::unique_ptr<TCP_SERVER_THREAD>& c) { return c->finished(); }),
                    m_clients.end());
}

std::size_t TCP_SERVER::clientSlots(int port) {
    return port == TCP_SERVER_THREAD::kFeedbackPort ? kMaxClients : 1;
}

bool TCP_SERVER::awaitClosedClient() {
    bool anyGone = false;
    for (const std::unique_ptr<TCP_SERVER_THREAD>& c : m_clients) {
        if (!c->peerGone()) continue;
        anyGone = true;
        // Every departed client is told before the wait starts, so their threads can end side by
        // side within the one time limit.
        c->peerClosed();
    }
    if (!anyGone) return false;
    const RTT::os::Nanos due = RTT::os::Clock::now() + kEndingWaitMs * RTT::os::kNanosPerMilli;
    const auto wallDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndingWaitWallMs);
    for (;;) {
        reapFinished();
        // Success means a free slot, whichever connection ended: on a single-client port the list
        // must be empty, on the feedback port 31 or fewer must remain.
        if (m_clients.size() < clientSlots(m_port)) return true;
        if (RTT::os::Clock::now() >= due || std::chrono::steady_clock::now() >= wallDue) return false;
        if (!sleepFor(kEndingStepMs)) return false;
    }
}

bool TCP_SERVER::makeRoom() {
    reapFinished();
    if (m_clients.size() < clientSlots(m_port)) return true;
    if (awaitClosedClient()) return true;
    std::vector<const ConnectionActivity*> activity;
    activity.reserve(m_clients.size());
    // Built in the order of m_clients, so the chosen index fits both lists; m_clients must not
    // change until the erase below.
    for (const std::unique_ptr<TCP_SERVER_THREAD>& c : m_clients) activity.push_back(&c->activity());
    const int chosen = ConnectionSlots::evictable(activity, RTT::os::Clock::now());
    if (chosen < 0) return false;
    std::unique_ptr<TCP_SERVER_THREAD>& silent = m_clients[static_cast<std::size_t>(chosen)];
    if (!silent->evict()) return false;
    // Its thread ends at once (it is in no command) and lowers the port's
    // counter before the newcomer's set-up looks at it.
    m_clients.erase(m_clients.begin() + chosen);
    {
        std::lock_guard<std::mutex> print(s_print_mutex);
        std::printf("Port %d, a client silent for 30 s gave its place to a new one\n", m_port);
        std::fflush(stdout);
    }
    return true;
}

void TCP_SERVER::acceptClients(int fd) {
    bool toldFull = false;
    bool toldShort = false;
    // The listening socket, the stop, then the sockets of the clients that
    // are watched for their peer's close (watched[i] at ready[kFirstWatched + i]).
    constexpr std::size_t kFirstWatched = 2;
    std::array<pollfd, kFirstWatched + kMaxClients> ready{};
    std::array<TCP_SERVER_THREAD*, kMaxClients> watched{};
    while (!stopRequested()) {
        ready[0] = {fd, POLLIN, 0};
        ready[1] = {m_stop_fd, POLLIN, 0};  // a negative descriptor is ignored
        std::size_t count = 0;
        for (const std::unique_ptr<TCP_SERVER_THREAD>& c : m_clients) {
            const int watch = c->closeWatch();
            if (watch < 0 || count == watched.size()) continue;
            ready[kFirstWatched + count] = {watch, POLLRDHUP, 0};
            watched[count++] = c.get();
        }
        // With no clients there is nothing to reap and the eventfd reports the stop, so poll may
        // wait without limit.
        const int limit = m_clients.empty() && m_stop_fd >= 0 ? -1 : kAcceptPollMs;
        const int polled = ::poll(ready.data(), kFirstWatched + count, limit);
        // Must run before reapFinished(), which may destroy the objects these raw pointers refer
        // to.
        for (std::size_t i = 0; polled > 0 && i < count; ++i) {
            if ((ready[kFirstWatched + i].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) watched[i]->peerClosed();
        }
        reapFinished();
        if (polled <= 0 || ready[0].revents == 0) continue;
        const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // Saved at once, since later calls may overwrite errno.
            const int error = errno;
            // A client that went before it was taken is no failure of the port.
            if (error == EINTR || error == ECONNABORTED || error == EAGAIN || error == EPROTO) continue;
            if (v::common::acceptOutOfResources(error)) {
                if (!toldShort) {
                    std::lock_guard<std::mutex> print(s_print_mutex);
                    std::printf("Port %d, no descriptor for a new client (%s): accepting again shortly\n", m_port,
                                std::strerror(error));
                    std::fflush(stdout);
                }
                toldShort = true;
                // The waiting client keeps the listening socket readable, so without this pause
                // the loop would spin.
                sleepFor(kAcceptPollMs);
                continue;
            }
            std::lock_guard<std::mutex> print(s_print_mutex);
            std::printf("Port %d, Listen failed\n", m_port);
            std::fflush(stdout);
            return;
        }
        toldShort = false;
        {
            std::lock_guard<std::mutex> print(s_print_mutex);
            std::printf("remote connectted!\n");
            std::fflush(stdout);
        }
        // Called with the print lock released: makeRoom() takes that non-recursive mutex itself
        // when it evicts a client.
        if (!makeRoom()) {
            ::close(client);
            // The single-client ports refuse silently, as they always have.
            if (!toldFull && clientSlots(m_port) > 1) {
                std::lock_guard<std::mutex> print(s_print_mutex);
                std::printf("Port %d, client limit %zu reached\n", m_port, clientSlots(m_port));
                std::fflush(stdout);
            }
            toldFull = true;
            continue;
        }
        toldFull = false;
        m_clients.push_back(std::make_unique<TCP_SERVER_THREAD>(client, m_port));
        m_clients.back()->start();
        std::lock_guard<std::mutex> print(s_print_mutex);
        std::printf("server open %d\n", m_port);
        std::fflush(stdout);
    }
}

void TCP_SERVER::handOver(int fd) {
    std::lock_guard<std::mutex> print(s_print_mutex);
    if (m_port == kRecipePort2011) {
        SetSocketBlockingEnabled(fd, false);
        // Descriptor first, counter second: a reader that sees the raised counter finds a valid,
        // already non-blocking socket. withdraw() undoes the two in reverse order.
        TCPServerState::socket2011.store(fd);
        TCPServerState::port2011connected.fetch_add(1);
        m_handedOver = true;
    } else if (m_port == kRecipePort9350) {
        SetSocketBlockingEnabled(fd, false);
        TCPServerState::socket9350.store(fd);
        TCPServerState::port9350connected.fetch_add(1);
        m_handedOver = true;
    }
}

void TCP_SERVER::withdraw() {
    // A plain bool suffices: the listener thread writes it and the destructor reads it after the
    // join. It stays false for TCP ports and failed opens, which leaves their counters untouched.
    if (!m_handedOver) return;
    std::lock_guard<std::mutex> print(s_print_mutex);
    if (m_port == kRecipePort2011) {
        TCPServerState::port2011connected.fetch_sub(1);
        TCPServerState::socket2011.store(-1);
    } else {
        TCPServerState::port9350connected.fetch_sub(1);
        TCPServerState::socket9350.store(-1);
    }
    m_handedOver = false;
}

}  // namespace rc::control
