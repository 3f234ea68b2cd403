#pragma once
// The connection slots of one browser server: the rule every server of the
// controller applies when full (base/ConnectionSlots: the longest silent,
// silent at least kEvictSilence on the controller's clock, never one inside
// a call), with the browser ports' own first step, a stalled handshake given
// up. Accepted sockets get the servers' keep-alive (set_tcp_keepalive_cfg).
//
// In detail (the websocket ports and the upload port, where the head of a
// connection's first request stands for the handshake): a fixed number of
// places, each held by one accepted connection from its accept until it
// ends. When every place is taken, a newcomer may take over the place of a holder that
// blocks the port without using it:
//
//   order  holder given up                          kept when
//   1      a handshake still in progress after      the newcomer is refused
//          `handshakeYield` of wall time (a real    otherwise
//          client's takes milliseconds; a peer that
//          opens connections and sends nothing
//          renews them as the handshake time-out
//          drops them)
//   2      an upgraded connection that has sent     it is inside a task it
//          nothing for `silentAfter` on the         submitted (a blocking
//          controller's clock, the longest silent   call is not silence)
//          first
//   -      none: the newcomer is refused
//
// Traffic is anything the peer sends: requests, pings and pongs. A task
// is whatever the connection waits on for the peer's sake: a submitted
// task, an HTTP request being served.
//
// Threads: every member may be called from any thread (one mutex; the
// server's thread admits and ends connections, the submission worker marks
// tasks done). Allocation: the table grows to its capacity once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "control/base/ConnectionSlots.h"

namespace rc::control::web {

struct SlotLimits {
    std::size_t capacity = 32;
    // Controller clock (ns) without traffic after which a connection may be
    // replaced: the servers' one silence.
    std::int64_t silentAfterNs = ConnectionSlots::kEvictSilence;
    // Wall time (ns) after which a handshake still in progress may be
    // replaced.
    std::int64_t handshakeYieldNs = std::int64_t{1} * 1000000000;
};

class BrowserSlots {
public:
    using Key = std::weak_ptr<void>;

    explicit BrowserSlots(const SlotLimits& limits);

    struct Admission {
        bool admitted = false;
        // The holder whose place the newcomer took (empty when a place was
        // free); the caller ends it.
        Key replaced;
    };
    // A new connection at controller time `now` and wall time `wallNow`
    // (both ns). Connections that have gone free their places first.
    Admission admit(const Key& connection, std::int64_t now, std::int64_t wallNow);

    // The handshake is done: the connection counts as upgraded, heard now.
    void opened(const Key& connection, std::int64_t now);
    // The peer sent something.
    void heard(const Key& connection, std::int64_t now);
    // A task of the connection's starts or ends (counted: several may run).
    void taskStarted(const Key& connection);
    void taskEnded(const Key& connection);
    void remove(const Key& connection);

    // Places held by connections that have not gone.
    std::size_t held();

private:
    struct Slot {
        Key connection;
        std::int64_t acceptedWall = 0;
        std::int64_t lastHeard = 0;
        bool open = false;
        int tasks = 0;
    };
    Slot* find(const Key& connection);
    void sweep();

    const SlotLimits limits_;
    std::mutex mutex_;
    std::vector<Slot> slots_;
};

}  // namespace rc::control::web
