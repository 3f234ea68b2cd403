#pragma once
// One accepted client of a fixed remote TCP port and its thread:
//   2000 command port: one client at a time; chunks go to its CommandSession;
//   2001 feedback port: any number of clients, each sent its own 1468-byte
//        status record at the live port-2001 rate (1 to 100 per second);
//   2010 capture port: the arm cycle's 3288-byte capture records, every one
//        in order, to one client at a time (the arm cycle captures while it
//        is on);
//   2020 second capture port: 1256-byte records of the device-capture ring,
//        one client at a time, independent of 2010.
// The role follows the port the listener serves as (TCP_SERVER's port), not
// the port it is bound to, so tests can bind others.
//
// Threading: the listener creates the object and start()s its thread; the
// thread sets the connection up under TCP_SERVER::s_print_mutex, then loops
// until the peer closes, a send fails (2001), the user interface asks the
// port to drop its clients (TCPServerState), or the object is destroyed. The
// socket is non-blocking: a peer that sends nothing, sends too much or never
// reads holds no thread but its own, and no lock is held while the thread
// sleeps or waits on a task. Sleeps run on the process's clock and end at
// once on destruction. The destructor stops and joins the thread (a command
// that waits for a blocking task finishes first).
// A feedback thread sends and sleeps and never reads: on its own it would
// learn of its peer's close only from a failed send, one or two periods
// later (up to 2 s at the lowest rate), and a newcomer waiting for the slot
// would be refused meanwhile. So the listener watches the feedback sockets
// in its own wait (closeWatch) and ends the stream of a peer that closed at
// once (peerClosed). The other ports read their sockets themselves.
// Ownership: the object owns the client socket. The connection is shut
// down when it ends and the descriptor closed when the object is destroyed
// (by the listener, which drops ended connections within its poll step),
// so the descriptor the listener watches is never another's.
// TCPServerState's counters are raised at set-up and lowered exactly once
// at the end.
#include <atomic>
#include <memory>
#include <thread>

#include "control/base/ConnectionSlots.h"
#include "control/cycle/InfoData.h"
#include "control/channels/remote/port/RemoteFeedback.h"
#include "rtt/Clock.h"

namespace spdlog {
class logger;
}

namespace rc::control {

class CommandSession;

class TCP_SERVER_THREAD {
public:
    static constexpr int kCommandPort = 2000;
    static constexpr int kFeedbackPort = 2001;
    static constexpr int kCapturePort = 2010;
    static constexpr int kCaptureDevPort = 2020;
    static constexpr std::size_t kReceiveBytes = 8192;
    // What a capture pass reads at most of its peer's bytes, and drops.
    static constexpr std::size_t kCaptureDiscardBytes = 256 * 1024;
    // The fixed ports probe a silent peer after 1 s, three times 1 s apart.
    static constexpr KeepConfig kKeepAlive{1, 3, 1};

    // `fd`: the accepted client, now owned; `port`: the port's role.
    TCP_SERVER_THREAD(int fd, int port);
    ~TCP_SERVER_THREAD();
    TCP_SERVER_THREAD(const TCP_SERVER_THREAD&) = delete;
    TCP_SERVER_THREAD& operator=(const TCP_SERVER_THREAD&) = delete;

    // Starts the connection thread (dataUpdate); later calls do nothing.
    void start();
    // The connection thread's body: set-up, then the port's loop. 0.
    int dataUpdate();
    // The connection has ended (refused, closed or dropped).
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    int port() const { return port_; }
    // What the listener's slot rule reads: a command client is heard by
    // every chunk it sends and is inside a call while a command runs; the
    // stream clients by any byte they send.
    ConnectionActivity& activity() { return activity_; }
    // The listener takes this connection's slot: it ends at once (its
    // sleeps are cut short) unless a command began meanwhile; false then.
    bool evict();
    // The peer has closed or reset the connection, or the connection has
    // ended: the thread ends on its own once it sees that. Safe from the
    // listener's thread.
    bool peerGone();
    // The socket the listener watches for the peer's close: a feedback
    // client's while its stream runs and the watch has not reported; -1
    // otherwise. For the listener's thread.
    int closeWatch() const;
    // The watch (or the listener's slot rule) found the peer gone: a
    // feedback or capture stream ends at once (what a capture peer sent is
    // discarded anyway); the command port sees the close on its next read,
    // after what the peer sent before it. For the listener's thread.
    void peerClosed();

private:
    // Port-specific set-up; false when the client is refused.
    bool setUp();
    void serveCommand();
    void serveFeedback();
    template <class Record>
    void serveCapture(mpmc_bounded_queue<Record>& queue, std::atomic<int>& connected, Record& pending);
    // A socket read that tells the peer has gone (0, or an error other
    // than "nothing yet"); the byte count otherwise, 0 for nothing.
    long receive(char* into, std::size_t size, bool& closed);
    // A capture pass's read of its peer's bytes, dropped; true when the
    // peer has gone.
    bool discardInput();
    void logDisconnected();
    // Shuts the connection down and marks it finished. A serving loop
    // calls it before it lowers its port's counter: a newcomer that the
    // lowered counter admits then finds the slot free in the listener's list
    // too, instead of being refused beside a client that has already gone.
    void release();
    bool sleepFor(RTT::os::Nanos ns);

    const int fd_;
    const int port_;
    std::atomic<bool> finished_{false};
    bool closeSeen_ = false;  // the listener's
    ConnectionActivity activity_;
    RTT::os::StopFlag stop_;
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<CommandSession> session_;
    std::thread thread_;
    // Received text always ends: one byte more than a read takes.
    char buffer_[kReceiveBytes + 1] = {};
    RemoteFeedback feedback_{};
    InfoData capture_{};
    InfoDataDev captureDev_{};
};

}  // namespace rc::control
