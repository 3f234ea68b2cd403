#pragma once
// One fixed remote port of the controller. The UDP recipe ports 2011 and
// 9350: the listener opens the socket and hands it to the interface cycle
// through TCPServerState (socket2011/socket9350, non-blocking, and the
// port's counter raised). The TCP ports 2000, 2001, 2010 and 2020: the
// listener accepts clients and gives each a TCP_SERVER_THREAD (the port's
// protocol, remote/port/), at most clientSlots() at once (one on 2000,
// 2010 and 2020, kMaxClients on 2001). A client beyond that takes the slot
// of the client silent longest when that one has sent nothing for 30 s
// (the shared rule of ConnectionSlots; the one it displaces is ended
// first), else it is closed at accept. A slot whose peer has already closed
// is the newcomer's: the listener waits for that connection's thread to see
// the close and end (at most kEndingWaitMs on the process's clock and
// kEndingWaitWallMs on the wall), so a client that reconnects at once is
// not refused beside one that has gone.
//
// Ownership: the start-up owns the listeners for the life of the process; a
// listener owns its socket and its connection objects. Destroying a UDP
// listener first withdraws its socket from TCPServerState (descriptor -1,
// counter lowered), then closes it, so the interface cycle must no longer
// run a pass on it. Destroying a TCP listener stops accepting, then
// destroys its connections (each stops and joins its thread).
// Threading: run() starts the listener thread; opening runs under the
// process-wide set-up lock, the hand-over and the console messages under
// the print lock. The accept loop waits for a client, the stop (an eventfd
// the destructor writes) or the close of a watched client's peer (the
// feedback clients', TCP_SERVER_THREAD::closeWatch), which it passes on to
// that client at once; while connections are open it looks at most
// kAcceptPollMs apart to reap the finished ones, so a port without clients
// sleeps until one comes. The destructor stops and joins the
// thread promptly.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace rc::control {

class TCP_SERVER_THREAD;

// Makes `fd` blocking (true: O_NONBLOCK cleared) or non-blocking. False for
// a negative descriptor or when its flags cannot be read; else whether
// setting them succeeded.
bool SetSocketBlockingEnabled(int fd, bool blocking);

class TCP_SERVER {
public:
    static constexpr int kRecipePort2011 = 2011;
    static constexpr int kRecipePort9350 = 9350;
    static constexpr int kListenBacklog = 5;
    // Clients served at once on one TCP port: a peer cannot make the
    // controller start threads without bound.
    static constexpr std::size_t kMaxClients = 32;
    static constexpr int kAcceptPollMs = 100;
    // How long a newcomer waits for a closed client's thread to end. The
    // command thread looks at its socket every 50 ms of the process's
    // clock, a feedback thread is told at once; the wall bound holds when
    // that clock is simulated and slow.
    static constexpr int kEndingWaitMs = 1000;
    static constexpr int kEndingWaitWallMs = 3000;
    static constexpr int kEndingStepMs = 2;
    // Clients a TCP port serves at once.
    static std::size_t clientSlots(int port);

    // Ignores SIGPIPE for the process: a write to a closed socket then fails
    // instead of ending the process.
    TCP_SERVER(int port, bool tcp);
    // Binds `bindPort` (0: any free port) while serving as `port`: the
    // hand-over follows `port`. For tests that must not take the fixed ports.
    TCP_SERVER(int port, bool tcp, int bindPort);
    ~TCP_SERVER();
    TCP_SERVER(const TCP_SERVER&) = delete;
    TCP_SERVER& operator=(const TCP_SERVER&) = delete;

    // Starts the listener thread; later calls do nothing.
    void run();

    int getPort() const { return m_port; }
    bool isTcp() const { return m_tcp; }
    // The opened socket, -1 before it is open or after a failure.
    int getSocket() const { return m_socket.load(); }
    // The local port the socket is bound to (what a bind to 0 chose); 0
    // before it is open or after a failure.
    int getBoundPort() const;
    // Whether the listener thread has finished opening, successfully or not.
    bool openDone() const { return m_openDone.load(); }

    static std::mutex s_setup_mutex;  // creating, binding and announcing a socket
    static std::mutex s_print_mutex;  // console messages and per-client set-up

private:
    void listen();
    void acceptClients(int fd);
    // Drops the connection objects whose connection has ended.
    void reapFinished();
    // Room for one more client: true when a slot is free, was freed by a
    // client whose peer had closed, or by ending the client silent longest
    // (at least 30 s).
    bool makeRoom();
    // Waits within the bounds above for a connection whose peer has gone
    // to end, and drops it; false when none has gone or none ended in time.
    bool awaitClosedClient();
    // Creates and binds the socket (and listens, for TCP); -1 (message
    // printed) on failure.
    int openSocket();
    bool stopRequested();
    // Publishes the UDP socket of ports 2011 and 9350 to the interface cycle.
    void handOver(int fd);
    void withdraw();
    // Sleeps up to `ms`; false when the stop flag was set meanwhile.
    bool sleepFor(int ms);

    const int m_port;
    const bool m_tcp;
    const int m_bindPort;
    std::atomic<int> m_socket{-1};
    std::atomic<bool> m_openDone{false};
    bool m_handedOver = false;
    bool m_stop = false;  // guarded by m_wake_mutex
    int m_stop_fd = -1;   // eventfd, written once at the stop; -1: none (then the loop polls)
    std::mutex m_wake_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    std::vector<std::unique_ptr<TCP_SERVER_THREAD>> m_clients;  // the listener thread's
};

}  // namespace rc::control
