#pragma once
// One named script TCP server: its listening socket, at most one connected
// client at a time and the byte-stream transport that turns the client's
// bytes into register values. The node's thread accepts and supervises the
// client; it never reads or writes the client's data, the interface cycle
// does (getClientSocket, getFlowTransport) while isConnected() holds, and
// clears the connected tag when the client has closed or failed.
//
// A newcomer waits in the listen backlog while a client is served, unless
// the served one has sent nothing for ConnectionSlots::kEvictSilence on the
// process's clock: then it is dropped and the newcomer taken, so a peer
// that connects and says nothing holds the server only until a real client
// comes. The interface cycle tells what it reads (heard). Accepted clients
// get the servers' keep-alive, so a peer that vanished is found too. What
// the transport still holds to send when a client goes is dropped with it:
// one peer's data never reaches the next.
//
// Ownership: owned by TCPServerManagement (table slot, then pending list);
// the transport is shared with whoever changes its recipe.
// Threading: the flags are atomic and written by the node's thread, the
// interface cycle and the closing caller. The client descriptor and address
// are written by the node's thread only while the node is not connected.
// The interface cycle uses the descriptor only between useClient and
// leaveClient; the node's thread closes it only once the connected tag is
// clear and no such use runs, so the cycle never reads or writes a closed
// descriptor, nor one that the process has handed to another socket.
// The destructor sets the close tag and joins the thread, which notices it
// within one of its waits (at most about 200 ms).
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "control/channels/remote/socket/StreamRest.h"
#include "rtt/Clock.h"

namespace rc::control {

class FlowTransport;

class TCPServerNode {
public:
    static constexpr int kListenBacklog = 5;
    static constexpr int kFrameLength = 256;   // frame length of a new transport
    static constexpr int kAcceptRetryMs = 200;  // no client waiting
    static constexpr int kSupervisionWaitMs = 100;
    static constexpr int kSupervisionPauseMs = 100;
    static constexpr int kAfterClientMs = 100;  // after closing a client
    static constexpr int kAfterCloseMs = 100;   // after closing the listener

    // Ignores SIGPIPE for the process.
    TCPServerNode(const std::string& name, unsigned int port);
    ~TCPServerNode();
    TCPServerNode(const TCPServerNode&) = delete;
    TCPServerNode& operator=(const TCPServerNode&) = delete;

    // Starts the node's thread (serverOpen); later calls do nothing.
    void run();

    const std::string& getServerName() const { return m_name; }
    unsigned int getServerPort() const { return m_port; }
    bool isConnected() const { return m_connected.load(); }
    // The client's dotted IPv4 address, "0.0.0.0" when not connected.
    std::string getClientIP() const;
    // The connected client's non-blocking socket, -1 when none.
    int getClientSocket() const { return m_clientFd.load(); }
    // The interface cycle's use of the client: true, and the descriptor
    // stays open until leaveClient, while a client is connected; false
    // (and no leaveClient) otherwise.
    bool useClient();
    void leaveClient() { m_uses.fetch_sub(1); }
    // The client sent bytes.
    void heard() { m_lastHeard.store(RTT::os::Clock::now()); }
    // What the client's socket still owes of a frame sent to it; the
    // interface cycle's, between useClient and leaveClient.
    StreamRest& streamRest() { return m_rest; }
    // Whether the listening socket is open (the thread has bound and listens).
    bool isListening() const { return m_listenFd.load() >= 0; }
    // Whether the node's thread has ended (opening failed or it was closed).
    bool threadEnded() const { return m_ended.load(); }

    void setServerCloseTag(bool tag);
    void setConnectedTag(bool tag) { m_connected.store(tag); }
    // Clears the connected tag: the thread drops the client.
    void closeClientConnection() { m_connected.store(false); }

    // Before run(): the thread gives a node without transport a new one
    // while it opens, and the transport is read without a lock afterwards.
    void setFlowTransport(std::shared_ptr<FlowTransport> transport);
    const std::shared_ptr<FlowTransport>& getFlowTransport() const { return m_transport; }

private:
    void serverOpen();
    // Serves one accepted client until it is dropped or the node closes.
    void serveClient(int fd, const sockaddr_in& address);
    // Drops the frames still queued for the client that has just gone: they
    // were written for it, and the next client must not receive them. Only
    // while no pass of the interface cycle uses the client.
    void dropUnsent();
    // A newcomer is waiting on `listenFd` and the client has been silent
    // long enough to give it its place.
    bool yieldsToNewcomer(int listenFd) const;
    // Sleeps up to `ms`; false when the close tag was set meanwhile.
    bool pause(int ms);
    bool closing() const { return m_closeTag.load(); }

    const std::string m_name;
    const unsigned int m_port;
    std::atomic<int> m_listenFd{-1};
    std::atomic<int> m_clientFd{-1};
    sockaddr_in m_clientAddress{};
    mutable std::mutex m_address_mutex;  // m_clientAddress, read by getClientIP
    std::atomic<bool> m_closeTag{false};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_ended{false};
    std::atomic<int> m_uses{0};
    std::atomic<RTT::os::Nanos> m_lastHeard{0};
    StreamRest m_rest;
    std::shared_ptr<FlowTransport> m_transport;
    std::mutex m_wake_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
};

}  // namespace rc::control
