#include "control/channels/remote/socket/TransportManagement.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "control/cycle/BusCycle.h"
#include "control/channels/remote/recipe/IdTransport.h"
#include "control/channels/remote/recipe/Transport.h"
#include "control/channels/remote/socket/NamedSlots.h"
#include "control/channels/remote/socket/TCPServerManagement.h"
#include "control/channels/remote/socket/TcpServer.h"

namespace rc::control {

namespace {
constexpr int ticksOf(int ms) { return ms / TransportManagement::kTickMs; }

// A UDP socket that takes datagrams only from its peer has the kernel drop
// everyone else's: a stranger's flood then never reaches its queue, however
// fast it sends. The interface cycle's own check stays for what passes.
bool restrictToPeer(int fd, const sockaddr_in& peer) {
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
}

// An address that names one host: not the wildcard, a broadcast or a group,
// whose answers may come from anyone.
bool namesOneHost(const sockaddr_in& address) {
    const std::uint32_t host = ntohl(address.sin_addr.s_addr);
    return host != INADDR_ANY && host != INADDR_BROADCAST && !IN_MULTICAST(host);
}

// A fresh transport of kind T holding its empty recipe of the frame length;
// handed out only once initialised.
template <class T>
std::shared_ptr<T> initialisedTransport(int frameLength) {
    auto transport = std::make_shared<T>();
    transport->init(frameLength);
    return transport;
}
}  // namespace

TransportManagement::SocketNode::SocketNode(const std::string& name_, const std::string& ip_, unsigned int port_,
                                            bool tcp_)
    : name(name_), ip(ip_), port(port_), tcp(tcp_) {}

TransportManagement::SocketNode::~SocketNode() {
    const int old = fd.exchange(-1);
    if (old >= 0) ::close(old);
}

bool TransportManagement::SocketNode::useSocket() {
    uses.fetch_add(1);
    if (isConnected()) return true;
    uses.fetch_sub(1);
    return false;
}

TransportManagement* TransportManagement::getInstance() {
    static TransportManagement instance;
    return &instance;
}

TransportManagement::TransportManagement(std::chrono::milliseconds tick) : m_tick(tick) {
    for (auto& slot : m_slots) slot.store(nullptr);
}

TransportManagement::~TransportManagement() {
    stop();
    clearAll();
}

void TransportManagement::clearAll() {
    std::list<std::unique_ptr<SocketNode>> doomed;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& slot : m_slots) {
        SocketNode* node = slot.exchange(nullptr);
        if (node != nullptr) doomed.emplace_back(node);
    }
    doomed.splice(doomed.end(), m_pending);
}

void TransportManagement::init() {
    // The fixed transports live for the whole process: a repeated init keeps
    // the ones their users already hold.
    if (!m_rs485) {
        // The controller board's serial slot carries 32 bytes of a frame: the
        // port's frames are cut to it, so a raw write of any length reaches
        // the board whole.
        auto rs485 = std::make_shared<FlowTransport>();
        rs485->limitFrames(static_cast<int>(BusCycle::kSerialBytes));
        rs485->init(kRs485FrameLength);
        m_rs485 = std::move(rs485);
    }
    if (!m_can) m_can = initialisedTransport<IdTransport>(kCanFrameLength);
    for (std::shared_ptr<FlowTransport>* udp : {&m_udp2011, &m_udp9350}) {
        if (*udp) continue;
        *udp = initialisedTransport<FlowTransport>(kUdpFrameLength);
        (*udp)->cyclicOnly(true);
    }
    clearAll();
    {
        std::lock_guard<std::mutex> lock(m_wake_mutex);
        m_stop = false;
    }
    m_stop_steps.reset();
    if (!m_thread.joinable()) m_thread = std::thread([this] { clientManagement(); });
    m_initialised.store(true);
}

void TransportManagement::stop() {
    {
        std::lock_guard<std::mutex> lock(m_wake_mutex);
        m_stop = true;
    }
    m_stop_steps.request();
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

bool TransportManagement::sleepTicks(int ticks) { return RTT::os::Clock::sleepFor(m_tick * ticks, &m_stop_steps); }

bool TransportManagement::hasNodes() {
    for (auto& slot : m_slots)
        if (slot.load() != nullptr) return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_pending.empty();
}

void TransportManagement::postNodes() {
    {
        std::lock_guard<std::mutex> lock(m_wake_mutex);
        m_nodes_posted = true;
    }
    m_wake.notify_all();
}

bool TransportManagement::waitForNodes() {
    {
        // Cleared before the look, so that a node published after it posts
        // the wait below.
        std::lock_guard<std::mutex> lock(m_wake_mutex);
        m_nodes_posted = false;
    }
    if (hasNodes()) return true;
    std::unique_lock<std::mutex> lock(m_wake_mutex);
    m_wake.wait(lock, [this] { return m_stop || m_nodes_posted; });
    return !m_stop;
}

bool TransportManagement::createSocket(const std::string& name, const std::string& ip, const unsigned int& port,
                                       const bool& tcp, bool onlyFromPeer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int index = -1;
    if (SocketNode* existing = findSocket(name, index)) {
        if (existing->ip == ip && existing->port == port && existing->tcp == tcp) {
            if (onlyFromPeer && !tcp && !existing->only_from_peer.exchange(true, std::memory_order_acq_rel)) {
                const int fd = existing->getSocket();
                if (fd >= 0) (void)restrictToPeer(fd, existing->address);
            }
            return true;
        }
        raiseSocketOpenError(TCPServerManagement::kOpenError, "socket name already exist");
        return false;
    }

    int free = -1;
    for (int i = 0; i < MAXCLIENTCOUNT && free < 0; ++i) {
        if (m_slots[i].load() == nullptr) free = i;
    }
    if (free < 0) {
        raiseSocketOpenError(TCPServerManagement::kOpenError, "socket num limit exceeded");
        return false;
    }

    auto node = std::make_unique<SocketNode>(name, ip, port, tcp);
    node->only_from_peer.store(onlyFromPeer && !tcp, std::memory_order_relaxed);
    auto transport = std::make_shared<FlowTransport>();
    transport->init(kClientFrameLength);
    node->transport = std::move(transport);
    // Connected before it is published: no reader sees the node while this
    // thread still writes its descriptor and address. A failed attempt is
    // retried by the management thread.
    connectNode(*node);
    m_slots[free].store(node.release());
    postNodes();
    return true;
}

TransportManagement::SocketNode* TransportManagement::findSocket(const std::string& name, int& index) {
    const auto nameOf = [](const SocketNode& node) -> const std::string& { return node.name; };
    return findNamedSlot(m_slots, name, nameOf, index);
}

bool TransportManagement::socketIsConnected(const std::string& name) {
    int index = -1;
    const SocketNode* node = findSocket(name, index);
    return node != nullptr && node->isConnected();
}

int TransportManagement::closeSocket(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int index = -1;
    SocketNode* node = findSocket(name, index);
    if (node == nullptr) return 1;
    m_slots[index].store(nullptr);
    // No new use of its socket from here on: the pending pass may close it
    // early (see kMaxPendingSockets) once the use a pass may be in has ended.
    node->setConnected(false);
    m_pending.emplace_back(node);
    postNodes();
    return 1;
}

std::size_t TransportManagement::pendingCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending.size();
}

bool TransportManagement::connectNode(SocketNode& node) {
    const int stale = node.fd.exchange(-1);
    if (stale >= 0) {
        ::close(stale);
        if (!sleepTicks(ticksOf(SocketNode::kReopenPauseMs))) return false;
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(node.port));
    if (::inet_pton(AF_INET, node.ip.c_str(), &address.sin_addr) != 1) return false;

    const int fd = ::socket(AF_INET, (node.tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    node.address = address;
    SetSocketBlockingEnabled(fd, false);
    if (!node.tcp && namesOneHost(address)) {
        // A UDP client that names its server's host takes only that
        // server's datagrams: a stranger can neither feed it data nor end
        // it with an empty datagram, which from the server itself still
        // marks the client not connected. Without the restriction it would
        // take anyone's, so a socket that cannot have it is not used; the
        // node is tried again later, as a TCP client whose connect failed.
        if (!restrictToPeer(fd, address)) {
            ::close(fd);
            return false;
        }
    } else if (!node.tcp && node.onlyFromPeer()) {
        (void)restrictToPeer(fd, address);
    }

    if (node.tcp && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        bool connected = false;
        if (errno == EINPROGRESS) {
            pollfd watch{fd, POLLIN | POLLOUT, 0};
            int ready;
            do {
                ready = ::poll(&watch, 1, SocketNode::CONNECTMINTIMEOUT);
            } while (ready < 0 && errno == EINTR);
            int error = 0;
            socklen_t size = sizeof error;
            connected = ready > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        if (!connected) {
            ::close(fd);
            return false;
        }
    }
    node.fd.store(fd, std::memory_order_release);
    node.rest.clear();
    node.setConnected(true);
    return true;
}

void TransportManagement::reconnectPass() {
    for (auto& slot : m_slots) {
        SocketNode* node = slot.load();
        if (node == nullptr || node->isConnected()) continue;
        if (++node->tick >= ticksOf(SocketNode::CONNECTTIMEOUT)) {
            node->tick = 0;
            connectNode(*node);
        }
    }
}

void TransportManagement::pendingPass() {
    std::list<std::unique_ptr<SocketNode>> expired;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The list is in the order of the closes: the oldest come first.
        std::size_t beyondBound =
            m_pending.size() > kMaxPendingSockets ? m_pending.size() - kMaxPendingSockets : 0;
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            auto next = std::next(it);
            SocketNode& node = **it;
            if (beyondBound > 0) {
                --beyondBound;
                if (node.uses.load() == 0) {
                    const int fd = node.fd.exchange(-1);
                    if (fd >= 0) ::close(fd);
                }
            }
            if (++node.tick >= ticksOf(SocketNode::REMOVEOUT)) expired.splice(expired.end(), m_pending, it);
            it = next;
        }
    }
    // Each node closes its socket and releases its transport here.
}

void TransportManagement::clientManagement() {
    // Without a node there is nothing to count: the steps start again with
    // the first one.
    while (waitForNodes() && sleepTicks(1)) {
        reconnectPass();
        pendingPass();
    }
}

}  // namespace rc::control
