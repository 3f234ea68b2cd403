#include "control/channels/remote/socket/TCPServerManagement.h"

#include <utility>

#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"
#include "control/channels/remote/recipe/Transport.h"
#include "control/channels/remote/socket/NamedSlots.h"

namespace rc::control {

void raiseSocketOpenError(unsigned number, const char* detail) {
    const std::string title = Globalization::T("Tcp socket open fail");
    const std::string text = Globalization::T(detail);
    RCError(0, TCPServerManagement::kErrorCategory, number, title.c_str(), text.c_str(), RCError::NONE, true,
            false, "", 0, false);
}

TCPServerManagement* TCPServerManagement::getInstance() {
    static TCPServerManagement instance;
    return &instance;
}

TCPServerManagement::TCPServerManagement(std::chrono::milliseconds period) : m_period(period) {
    for (auto& slot : m_slots) slot.store(nullptr);
}

TCPServerManagement::~TCPServerManagement() {
    stop();
    clearAll();
}

void TCPServerManagement::clearAll() {
    std::list<Pending> doomed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& slot : m_slots) {
            TCPServerNode* node = slot.exchange(nullptr);
            if (node != nullptr) doomed.push_back(Pending{std::unique_ptr<TCPServerNode>(node), 0});
        }
        doomed.splice(doomed.end(), m_pending);
    }
    // Each destructor waits for its node's thread, outside the lock.
}

void TCPServerManagement::init() {
    clearAll();
    {
        std::lock_guard<std::mutex> lock(m_wake_mutex);
        m_stop = false;
    }
    m_stop_steps.reset();
    if (!m_thread.joinable()) m_thread = std::thread([this] { serverSocketManagement(); });
    m_initialised.store(true);
}

void TCPServerManagement::stop() {
    {
        std::lock_guard<std::mutex> lock(m_wake_mutex);
        m_stop = true;
    }
    m_stop_steps.request();
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

bool TCPServerManagement::createServerSocket(const std::string& name, unsigned int port) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int index = -1;
    if (TCPServerNode* existing = findServerSocket(name, index)) {
        if (existing->getServerPort() == port) return true;
        raiseSocketOpenError(kOpenError, "socket name already exist");
        return false;
    }

    auto node = std::make_unique<TCPServerNode>(name, port);
    auto transport = std::make_shared<FlowTransport>();
    transport->init(TCPServerNode::kFrameLength);
    node->setFlowTransport(std::move(transport));

    // Every occupied slot is checked for the port, not only those before the
    // first free one: a second server on a port would never listen.
    int free = -1;
    for (int i = 0; i < MAXSERVERCOUNT; ++i) {
        TCPServerNode* held = m_slots[i].load();
        if (held == nullptr) {
            if (free < 0) free = i;
        } else if (held->getServerPort() == port) {
            raiseSocketOpenError(kPortBoundError, "The socket port has been bound");
            return false;
        }
    }
    if (free < 0) {
        raiseSocketOpenError(kOpenError, "socket num limit exceeded");
        return false;
    }
    TCPServerNode* placed = node.release();
    m_slots[free].store(placed);
    placed->run();
    return true;
}

TCPServerNode* TCPServerManagement::findServerSocket(const std::string& name, int& index) {
    const auto nameOf = [](const TCPServerNode& node) -> const std::string& { return node.getServerName(); };
    return findNamedSlot(m_slots, name, nameOf, index);
}

bool TCPServerManagement::socketIsConnected(const std::string& name) {
    int index = -1;
    const TCPServerNode* node = findServerSocket(name, index);
    return node != nullptr && node->isConnected();
}

int TCPServerManagement::closeServerSocket(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int index = -1;
    TCPServerNode* node = findServerSocket(name, index);
    if (node == nullptr) return 1;
    m_slots[index].store(nullptr);
    // The node's thread closes the client and the listening socket now, so
    // the port is free again within about half a second; the node itself
    // stays alive for the readers that took it from the table.
    node->setConnectedTag(false);
    node->setServerCloseTag(true);
    m_pending.push_back(Pending{std::unique_ptr<TCPServerNode>(node), 0});
    {
        std::lock_guard<std::mutex> wake(m_wake_mutex);
        m_pending_posted = true;
    }
    m_wake.notify_all();
    return 1;
}

std::size_t TCPServerManagement::pendingCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending.size();
}

void TCPServerManagement::serverSocketManagement() {
    for (;;) {
        {
            // Nothing pending: sleep until a close posts a node (the flag is
            // cleared before the look, so a node that joins after it posts
            // the wait) or the stop.
            {
                std::lock_guard<std::mutex> wake(m_wake_mutex);
                m_pending_posted = false;
            }
            if (pendingCount() == 0) {
                std::unique_lock<std::mutex> lock(m_wake_mutex);
                m_wake.wait(lock, [this] { return m_stop || m_pending_posted; });
                if (m_stop) return;
            }
        }
        if (!RTT::os::Clock::sleepFor(m_period, &m_stop_steps)) return;
        std::list<Pending> expired;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto it = m_pending.begin(); it != m_pending.end();) {
                it->waitedMs += kManagementPeriodMs;
                auto next = std::next(it);
                if (it->waitedMs >= REMOVEOUT) expired.splice(expired.end(), m_pending, it);
                it = next;
            }
        }
        // Destroyed outside the lock: each waits for its node's thread.
    }
}

}  // namespace rc::control
