#pragma once
// The process-wide table of named script TCP servers (at most
// MAXSERVERCOUNT). A closed server leaves its slot at once and lives on the
// pending list for REMOVEOUT before it is destroyed, so that a reader that
// took it from the table (the interface cycle, the status builder) never
// sees it freed.
//
// Ownership: the table and the pending list own their nodes.
// Threading: slots are atomic pointers, written by the creating and closing
// callers under m_mutex and read without a lock by the interface cycle every
// 4 ms. The management thread (started by init, stopped by stop or the
// destructor) destroys pending nodes and sleeps while there are none; no
// lock is held while waiting on a peer or on a node's thread. Its steps are
// waits on the process clock (rtt/Clock.h), so a simulation counts the
// removal delay in the controller's time; stop() ends them at once.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "control/channels/remote/socket/TCPServerNode.h"
#include "rtt/Clock.h"

namespace rc::control {

class TCPServerManagement {
public:
    static constexpr int MAXSERVERCOUNT = 10;
    static constexpr int REMOVEOUT = 3000;  // ms a closed server waits before it is destroyed
    static constexpr int kManagementPeriodMs = 100;
    // Error record of a refused server (category, numbers).
    static constexpr unsigned kErrorCategory = 10;
    static constexpr unsigned kOpenError = 1;
    static constexpr unsigned kPortBoundError = 9;

    using ServerList = std::array<std::atomic<TCPServerNode*>, MAXSERVERCOUNT>;

    // The process-wide table, created empty on first use.
    static TCPServerManagement* getInstance();

    // A separate table (tests). `period` is the management thread's step,
    // which counts as kManagementPeriodMs of waiting: a shorter one only
    // speeds the pending list up.
    explicit TCPServerManagement(std::chrono::milliseconds period = std::chrono::milliseconds(kManagementPeriodMs));
    // Stops the management thread and destroys every node.
    ~TCPServerManagement();
    TCPServerManagement(const TCPServerManagement&) = delete;
    TCPServerManagement& operator=(const TCPServerManagement&) = delete;

    // Empties the table and the pending list and starts the management thread.
    void init();
    // Ends the management thread (shutdown, tests); the running system never
    // calls it. Nodes stay until the destructor.
    void stop();
    bool initialised() const { return m_initialised.load(); }

    // True when the server exists now (also when it already existed with
    // this port); false with an error record otherwise.
    bool createServerSocket(const std::string& name, unsigned int port);
    // The first node with this name and its slot, or null and -1.
    TCPServerNode* findServerSocket(const std::string& name, int& index);
    bool socketIsConnected(const std::string& name);
    // Moves the named node to the pending list; 1 whether or not it existed.
    int closeServerSocket(const std::string& name);
    ServerList& getServerSocketList() { return m_slots; }
    // Nodes waiting to be destroyed.
    std::size_t pendingCount();

private:
    struct Pending {
        std::unique_ptr<TCPServerNode> node;
        int waitedMs = 0;
    };

    void serverSocketManagement();
    void clearAll();

    const std::chrono::milliseconds m_period;
    ServerList m_slots{};
    std::list<Pending> m_pending;
    std::mutex m_mutex;  // slot writes and the pending list
    std::atomic<bool> m_initialised{false};
    bool m_stop = false;            // guarded by m_wake_mutex
    bool m_pending_posted = false;  // guarded by m_wake_mutex: a node joined the pending list
    std::mutex m_wake_mutex;
    std::condition_variable m_wake;  // the wait for a first pending node
    RTT::os::StopFlag m_stop_steps;  // ends the steps' waits
    std::thread m_thread;
};

// Raises the record of a script socket that could not be opened: category
// 10, `number`, title "Tcp socket open fail", the detail given; both texts
// translated. No reaction, recorded.
void raiseSocketOpenError(unsigned number, const char* detail);

}  // namespace rc::control
