#pragma once
// The one rule every server of the controller applies when its connection
// slots are all taken (RPC, the fixed TCP ports 2000 to 2020, the Modbus TCP
// slave): a newcomer takes the slot of the connection whose peer has been
// silent longest, when that peer has sent nothing for at least kEvictSilence
// on the process's clock; a connection inside a call made on its peer's
// behalf (a blocking task it waits for) is never silent. Otherwise the
// newcomer is refused as before. So idle peers can hold a full server only
// until a real client comes, never for ever, and a client that talks (or
// waits for its answer) keeps its slot whatever others do.
//
// Silence is measured on RTT::os::Clock, the controller's clock: simulated
// time where the controller runs simulated, so a test reaches the 30 s by
// letting its controller's time run, not by waiting them out on the wall.
//
// Before any of that, a newcomer takes the slot of a connection whose peer
// has hung up (tryEvictHungUp): its end of stream, or a reset, is all its
// socket still holds, and the connection is inside no call. Its own thread
// would see the end and leave, but under load it may run only seconds
// later, and a client that reconnects at once (a PLC's or a user
// interface's loop) must not be refused meanwhile. A peer that is merely
// silent is not hung up, nor is one that half-closed (shutdown SHUT_WR)
// after a request: its unread bytes stay in the socket, or the connection
// holds them (holdInput) from before it takes them until it has answered,
// so it keeps its slot and gets its answer. A hold says nothing of
// silence: a peer whose bytes make no whole request is silent all the same.
//
// And every accepted TCP socket gets keep-alive (kKeepAlive unless its
// protocol names its own), so a peer that vanished without a word is found
// and its slot freed even when nobody needs it.
//
// Threading: ConnectionActivity is atomics only; heard/enterCall/leaveCall/
// holdInput/releaseInput on the connection's own thread, silentSince/tryEvict/
// tryEvictHungUp from the accepting thread, at any time, while the socket
// is still open (its owner closes it only after the slot is left).
// evictable() is pure.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtt/Clock.h"

namespace rc::control {

// What a server keeps of one connection for the slot rule.
class ConnectionActivity {
public:
    // A connection just accepted: heard now.
    ConnectionActivity();
    ConnectionActivity(const ConnectionActivity&) = delete;
    ConnectionActivity& operator=(const ConnectionActivity&) = delete;

    // The peer sent something (bytes, a message).
    void heard();
    // A call on the peer's behalf begins (the connection waits for it and
    // reads nothing meanwhile); false, and nothing begins, once the
    // connection has been evicted. leaveCall ends it and counts as heard.
    bool enterCall();
    void leaveCall();
    // The connection is about to take bytes from its socket: they are held
    // until releaseInput, when it has acted on all it took and comes back
    // for more. False, and nothing held, once evicted.
    bool holdInput();
    void releaseInput();
    // The accepting side takes the slot: true once this connection is
    // evicted (then it must end); false when a call began meanwhile.
    bool tryEvict();
    // The same for a connection whose peer has hung up (peerHungUp of its
    // socket `fd`): true once evicted; false when the peer has not hung up,
    // or a call runs, or bytes are held. One look at the socket, without
    // blocking.
    bool tryEvictHungUp(int fd);
    bool evicted() const { return calls_.load(std::memory_order_acquire) < 0; }
    // When the peer was last heard (clock ns); kNotSilent while a call runs
    // or after eviction.
    RTT::os::Nanos silentSince() const;

    static constexpr RTT::os::Nanos kNotSilent = INT64_MAX;

private:
    std::atomic<RTT::os::Nanos> lastHeard_;
    // Calls in progress; -1 once evicted.
    std::atomic<int> calls_{0};
    // Holds on taken bytes (the connection's own thread: 0 or 1).
    std::atomic<int> held_{0};
};

struct ConnectionSlots {
    // How long a peer must have sent nothing before a newcomer may take its
    // slot.
    static constexpr RTT::os::Nanos kEvictSilence = 30 * RTT::os::kNanosPerSecond;

    // Of `connections` (nulls skipped), the index of the one a newcomer
    // takes the place of at `now`: the longest silent, when silent for at
    // least kEvictSilence; -1 when none is (the newcomer is refused).
    static int evictable(const std::vector<const ConnectionActivity*>& connections, RTT::os::Nanos now);
};

// Whether the peer of connected socket `fd` has hung up: its end of stream
// or a reset is all the socket holds (bytes still unread, or no end yet,
// are no hang-up). Never blocks.
bool peerHungUp(int fd);

// Keep-alive of an accepted socket: idle time before the first probe (s),
// probe count, probe interval (s).
struct KeepConfig {
    int idle;
    int count;
    int interval;
};
// The servers' keep-alive: a silent dead peer is found within about two
// minutes of its last word (60 s idle, then 6 probes 10 s apart).
constexpr KeepConfig kKeepAlive{60, 6, 10};

// Enables SO_KEEPALIVE, then sets TCP_KEEPCNT, TCP_KEEPIDLE and
// TCP_KEEPINTVL, stopping at the first call that fails.
void set_tcp_keepalive_cfg(int fd, const KeepConfig& config = kKeepAlive);

// Marks a socket close-on-exec, for those a library opens without it: a
// program the controller starts (a shell helper) would otherwise inherit the
// listener or the connection and hold the port against the controller's
// restart.
void set_close_on_exec(int fd);

}  // namespace rc::control
