#pragma once
// The process-wide owner of every byte-frame transport that is not a script
// TCP server's: the four fixed transports (RS485, CAN, UDP ports 2011 and
// 9350) and a table of up to MAXCLIENTCOUNT named script client sockets. A
// management thread reconnects client sockets that lost their connection and
// destroys closed ones REMOVEOUT after they left the table.
//
// Ownership: the fixed transports are shared with their users (bus cycle,
// interface cycle, scripts, tasks); the table and the pending list own their
// nodes.
// Threading: slots are atomic pointers, written by createSocket/closeSocket
// under m_mutex and read without a lock by the interface cycle (4 ms), the
// management thread and the status builder. A node that leaves the table
// lives on the pending list for REMOVEOUT, so readers never see it freed,
// and keeps its socket open as long. Beyond the newest kMaxPendingSockets,
// the sockets of pending nodes are closed at the next management step, once
// no pass of the interface cycle uses them (the close clears the connected
// flag first): sockets opened and closed in a loop would otherwise hold a
// descriptor each for the whole wait and run the process out of them. A
// node's descriptor and connected flag are written by the management thread
// (or createSocket, before the node is in the table) only while it is not
// connected, and by the interface cycle only while it is connected; the
// connected flag hands the node over. createSocket holds m_mutex while it
// connects (at most about 200 ms); the reconnect pass holds no lock. The
// management steps are waits on the process clock (rtt/Clock.h), so a
// simulation counts its periods in the controller's time; stop() ends them
// at once.
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "control/channels/remote/socket/StreamRest.h"
#include "rtt/Clock.h"

namespace rc::control {

class FlowTransport;
class IdTransport;

class TransportManagement {
public:
    static constexpr int MAXCLIENTCOUNT = 10;
    static constexpr int kRs485FrameLength = 64;
    static constexpr int kCanFrameLength = 64;
    static constexpr int kUdpFrameLength = 256;
    static constexpr int kClientFrameLength = 256;
    static constexpr int kTickMs = 10;  // management thread step
    // Closed nodes that keep their sockets open for the removal delay.
    static constexpr std::size_t kMaxPendingSockets = 2 * MAXCLIENTCOUNT;

    class SocketNode {
    public:
        static constexpr int CONNECTMINTIMEOUT = 100;  // ms, longest wait for a TCP connect
        static constexpr int CONNECTTIMEOUT = 3000;    // ms, period of reconnect attempts
        static constexpr int REMOVEOUT = 3000;         // ms a closed node lives on
        static constexpr int kReopenPauseMs = 100;     // after closing a stale descriptor

        SocketNode(const std::string& name, const std::string& ip, unsigned int port, bool tcp);
        // Closes the socket.
        ~SocketNode();
        SocketNode(const SocketNode&) = delete;
        SocketNode& operator=(const SocketNode&) = delete;

        bool isConnected() const { return connected.load(std::memory_order_acquire); }
        void setConnected(bool flag) { connected.store(flag, std::memory_order_release); }
        // The interface cycle's use of the socket: true, and the descriptor
        // stays open until leaveSocket, while the node is connected; false
        // (and no leaveSocket) otherwise.
        bool useSocket();
        void leaveSocket() { uses.fetch_sub(1); }
        bool isTcp() const { return tcp; }
        int getSocket() const { return fd.load(std::memory_order_acquire); }
        // Destination of outgoing UDP frames; recvfrom replaces it with each
        // sender, unless the node takes datagrams only from its own peer.
        // A UDP node whose address names one host (not the wildcard, a
        // broadcast or a group) has its socket connected to ip:port, so its
        // senders are that peer alone. Used by the interface cycle only
        // while connected.
        sockaddr_in& peerAddress() { return address; }
        // A UDP node that takes datagrams only from ip:port (and only whole
        // frames of a cyclic recipe): its socket is connected to the peer,
        // so the kernel drops other senders' datagrams, and the interface
        // cycle drops what is not a whole frame.
        bool onlyFromPeer() const { return only_from_peer.load(std::memory_order_acquire); }
        const std::shared_ptr<FlowTransport>& getFlowTransport() const { return transport; }

        const std::string name;
        const std::string ip;  // dotted IPv4 text
        const unsigned int port;  // peer port, its low 16 bits used
        std::atomic<int> fd{-1};
        const bool tcp;
        std::shared_ptr<FlowTransport> transport;
        std::atomic<bool> connected{false};
        std::atomic<int> uses{0};
        std::atomic<bool> only_from_peer{false};
        int tick = 0;  // management thread only
        sockaddr_in address{};
        // A TCP client's: what its socket still owes of a frame; the
        // interface cycle's while connected.
        StreamRest rest;
    };

    using ClientList = std::array<std::atomic<SocketNode*>, MAXCLIENTCOUNT>;

    // The process-wide instance, created empty on first use.
    static TransportManagement* getInstance();

    // A separate instance (tests). `tick` is the management thread's step,
    // which counts as kTickMs: the tick counts stay those of the timing
    // constants, a shorter step only runs them faster.
    explicit TransportManagement(std::chrono::milliseconds tick = std::chrono::milliseconds(kTickMs));
    // Stops the management thread and destroys every node.
    ~TransportManagement();
    TransportManagement(const TransportManagement&) = delete;
    TransportManagement& operator=(const TransportManagement&) = delete;

    // Creates the fixed transports, empties the table and the pending list
    // and starts the management thread. Once, at start-up.
    void init();
    // Ends the management thread (shutdown, tests); the running system never
    // calls it. Nodes stay until the destructor.
    void stop();
    bool initialised() const { return m_initialised.load(); }

    // True when the client exists now (also when it already existed with the
    // same address, port and protocol); false with an error record when the
    // name is taken otherwise or the table is full. onlyFromPeer (UDP): see
    // SocketNode::onlyFromPeer; also set on a node that already existed.
    bool createSocket(const std::string& name, const std::string& ip, const unsigned int& port,
                      const bool& tcp, bool onlyFromPeer = false);
    // The first node with this name and its slot, or null and -1.
    SocketNode* findSocket(const std::string& name, int& index);
    bool socketIsConnected(const std::string& name);
    // Moves the named node to the pending list; 1 whether or not it existed.
    int closeSocket(const std::string& name);
    ClientList& getSocketClientList() { return m_slots; }
    std::size_t pendingCount();

    // The fixed transports, null before init.
    const std::shared_ptr<FlowTransport>& rs485() const { return m_rs485; }
    const std::shared_ptr<IdTransport>& can() const { return m_can; }
    const std::shared_ptr<FlowTransport>& udp2011() const { return m_udp2011; }
    const std::shared_ptr<FlowTransport>& udp9350() const { return m_udp9350; }

    // One connect attempt of a node that is not connected: true when it is
    // connected afterwards.
    bool connectNode(SocketNode& node);

private:
    void clientManagement();
    void reconnectPass();
    void pendingPass();
    void clearAll();
    // Sleeps `ticks` management steps; false when stopping.
    bool sleepTicks(int ticks);
    // True while a node is in the table or on the pending list.
    bool hasNodes();
    // Wakes the thread's wait for a first node (after a slot or the pending
    // list changed).
    void postNodes();
    // Sleeps until postNodes() unless a node is there; false when stopping.
    bool waitForNodes();

    const std::chrono::milliseconds m_tick;
    std::shared_ptr<FlowTransport> m_rs485;
    std::shared_ptr<IdTransport> m_can;
    std::shared_ptr<FlowTransport> m_udp2011;
    std::shared_ptr<FlowTransport> m_udp9350;
    ClientList m_slots{};
    std::list<std::unique_ptr<SocketNode>> m_pending;
    std::mutex m_mutex;  // node creation, slot writes and the pending list
    std::atomic<bool> m_initialised{false};
    bool m_stop = false;         // guarded by m_wake_mutex
    bool m_nodes_posted = false;  // guarded by m_wake_mutex
    std::mutex m_wake_mutex;
    std::condition_variable m_wake;  // the wait for a first node
    RTT::os::StopFlag m_stop_steps;  // ends the steps' waits
    std::thread m_thread;
};

}  // namespace rc::control
