/*
 * Runs one listening socket on its own thread and serves one client at a time, while other threads
 * use the connected client. The thread accepts a client, publishes its socket, then only
 * supervises it for errors, silence and the close tag. The connected tag and the use count form
 * the handshake with the users: the tag is cleared first, and the socket is closed only once the
 * count is zero. The waits between steps end early when the close tag is set, which keeps closing
 * quick.
 */
#include "control/channels/remote/socket/TCPServerNode.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>

#include "common/AcceptErrors.h"
#include "control/base/ConnectionSlots.h"
#include "control/channels/remote/recipe/FlowRecipeBuffer.h"
#include "control/channels/remote/recipe/Transport.h"
#include "control/channels/remote/socket/TcpServer.h"

namespace rc::control {

TCPServerNode::TCPServerNode(const std::string& name, unsigned int port) : m_name(name), m_port(port) {
    // Applies to the whole process: a write to a connection the peer has closed then fails with an
    // error instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);
}

TCPServerNode::~TCPServerNode() {
    m_connected.store(false);
    setServerCloseTag(true);
    // The thread leaves serveClient only when m_uses is zero, so a use that is still held keeps
    // this join waiting.
    if (m_thread.joinable()) m_thread.join();
    // A node whose thread never ran has no sockets; one whose thread ended
    // closed them itself.
}

void TCPServerNode::run() {
    // A thread that has ended stays joinable until it is joined, so a node runs once and cannot be
    // restarted.
    if (m_thread.joinable()) return;
    m_thread = std::thread([this] {
        serverOpen();
        m_ended.store(true);
    });
}

std::string TCPServerNode::getClientIP() const {
    sockaddr_in address;
    {
        std::lock_guard<std::mutex> lock(m_address_mutex);
        address = m_clientAddress;
    }
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    if (!m_connected.load()) return text;
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

void TCPServerNode::setServerCloseTag(bool tag) {
    {
        // The tag is changed under the mutex that pause() waits with; otherwise the change could
        // fall between its test and its sleep, and the wake-up would be lost.
        std::lock_guard<std::mutex> lock(m_wake_mutex);
        m_closeTag.store(tag);
    }
    m_wake.notify_all();
}

// Call before run(): the pointer has no lock, and the node's thread reads it.
void TCPServerNode::setFlowTransport(std::shared_ptr<FlowTransport> transport) {
    m_transport = std::move(transport);
}

// True when the full time passed, false as soon as the close tag is set.
bool TCPServerNode::pause(int ms) {
    std::unique_lock<std::mutex> lock(m_wake_mutex);
    return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_closeTag.load(); });
}

void TCPServerNode::serverOpen() {
    {
        std::lock_guard<std::mutex> lock(m_address_mutex);
        m_clientAddress = sockaddr_in{};
    }
    const int port = static_cast<int>(m_port);
    // Close-on-exec, as every port of the controller (TcpServer.cpp).
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::printf("Port %d, server create error\n", port);
        std::fflush(stdout);
        return;
    }
    // Lets the port be bound again while old connections on it are still in TIME_WAIT, as when a
    // server is closed and soon reopened.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A blocking accept would keep the loop from seeing the close tag while no client comes.
    SetSocketBlockingEnabled(fd, false);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(m_port));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        std::printf("Port %d, Bind error\n", port);
        std::fflush(stdout);
        return;
    }
    if (::listen(fd, kListenBacklog) != 0) {
        ::close(fd);
        std::printf("Port %d, Listen error\n", port);
        std::fflush(stdout);
        return;
    }
    m_listenFd.store(fd);
    if (!m_transport) {
        auto transport = std::make_shared<FlowTransport>();
        transport->init(kFrameLength);
        m_transport = std::move(transport);
    }

    while (!closing()) {
        sockaddr_in client{};
        socklen_t length = sizeof client;
        const int clientFd = ::accept4(fd, reinterpret_cast<sockaddr*>(&client), &length, SOCK_CLOEXEC);
        if (clientFd < 0) {
            // No client waiting, an interrupted call or a passing lack of resources is retried
            // after a pause; any other error ends the server.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || v::common::acceptOutOfResources(errno)) {
                pause(kAcceptRetryMs);
                continue;
            }
            break;
        }
        serveClient(clientFd, client);
    }

    m_listenFd.store(-1);
    ::close(fd);
    // Waits the full time only when an accept error ended the loop; with the close tag set it
    // returns at once.
    pause(kAfterCloseMs);
}

bool TCPServerNode::useClient() {
    // Counting before testing closes the gap with serveClient, which clears the tag before it
    // reads the count: either this call sees the cleared tag, or serveClient sees the use and
    // waits.
    m_uses.fetch_add(1);
    if (m_connected.load()) return true;
    m_uses.fetch_sub(1);
    return false;
}

void TCPServerNode::dropUnsent() {
    if (!m_transport) return;
    // Bounded by one queue's worth: a program that keeps writing cannot hold
    // the thread here.
    Recipe::OneBuffer frame;
    // The transport outlives the connection, so frames left for this client would otherwise go to
    // the next one.
    for (int k = 0; k < FlowRecipeBuffer::kQueueCells && m_transport->get(&frame); ++k) {
    }
}

bool TCPServerNode::yieldsToNewcomer(int listenFd) const {
    if (RTT::os::Clock::now() - m_lastHeard.load() < ConnectionSlots::kEvictSilence) return false;
    // A zero timeout only looks: the newcomer stays in the backlog until the accept loop takes it.
    pollfd waiting{listenFd, POLLIN, 0};
    return ::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0;
}

void TCPServerNode::serveClient(int fd, const sockaddr_in& address) {
    SetSocketBlockingEnabled(fd, false);
    set_tcp_keepalive_cfg(fd);
    {
        std::lock_guard<std::mutex> lock(m_address_mutex);
        m_clientAddress = address;
    }
    m_clientFd.store(fd);
    // Starts the silence afresh; a time left from an earlier client could make this one yield at
    // once.
    m_lastHeard.store(RTT::os::Clock::now());
    m_rest.clear();
    // Set last, since users act on this tag and must find the socket and the emptied rest ready.
    m_connected.store(true);

    while (!closing() && m_connected.load()) {
        if (yieldsToNewcomer(m_listenFd.load())) {
            std::printf("Port %u, a client silent for 30 s gave its place to a new one\n", m_port);
            std::fflush(stdout);
            break;
        }
        pollfd watch{fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, kSupervisionWaitMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready > 0 && (watch.revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
            int error = 0;
            socklen_t size = sizeof error;
            // Waiting data alone leaves no pending error, so the client stays connected; this
            // thread never reads the data itself.
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
                m_connected.store(false);
            }
        }
        // Unread data makes poll return at once, so without this pause the loop would spin.
        pause(kSupervisionPauseMs);
    }

    // Once the tag is clear the interface cycle takes no new use; the one
    // it may be in the middle of ends within its pass.
    m_connected.store(false);
    while (m_uses.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_clientFd.store(-1);
    ::close(fd);
    dropUnsent();
    {
        std::lock_guard<std::mutex> lock(m_address_mutex);
        m_clientAddress = sockaddr_in{};
    }
    pause(kAfterClientMs);
}

}  // namespace rc::control
