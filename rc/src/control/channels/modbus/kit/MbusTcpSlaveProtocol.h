#pragma once
// The Modbus TCP slave: listens on a port of every interface (502 unless
// set otherwise) through libmodbus and serves up to kMaxMasters masters at
// once, each request against the data table of its unit address.
//
// Each connection keeps its own frame buffer: a pass reads what a readable
// socket holds, without waiting, and serves one complete frame of each
// master (the next pass follows at once while frames are waiting). So a
// master that connects and stays silent, or sends half a frame, holds up no
// other; a frame whose header is not Modbus (protocol id not 0, length
// outside 2 to 254) ends its connection. A connection beyond kMaxMasters
// takes the slot of a master that has hung up (its end is all its socket
// holds: a master that half-closed keeps its slot until the requests still
// in its socket are answered), else of the master silent longest, when that
// one has sent nothing for 30 s (the shared rule of ConnectionSlots; that
// master's connection is closed), else it is closed as soon as it is
// accepted. Every accepted socket has keep-alive (60 s idle). An answer
// that the socket cannot take at once (a master that never reads) ends that
// connection too. An accept that fails for want of descriptors or memory
// (v::common::acceptOutOfResources) leaves the newcomer in the backlog: the
// listening socket then sits out the passes of the next 100 ms, the masters
// still served, and the newcomer is taken once there are descriptors again.
//
// A request for a unit without a table is answered with exception 0x0B
// (gateway target failed to respond). A write's table call, tasks included,
// ends before its answer is sent; meanwhile the other masters wait, at
// most for one request of each.
//
// A pass waits at most 100 ms, so that a caller that stops by a flag of its
// own sees it. An owner that stops the server through wake() may ask
// (useWake) that a pass with nothing timed to do, no master heard within
// the time-out, wait for a socket or wake() alone: an idle slave then
// sleeps until a master comes.
//
// Threading: every call on the server's one thread, except
// getConnectionStatus and wake. Nothing of libmodbus appears in this header.
// Connections are watched with poll (no limit on descriptor numbers).
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "control/base/ConnectionSlots.h"
#include "control/channels/modbus/kit/MbusSlaveServer.h"

struct _modbus;

namespace rc::control {

class MbusTcpSlaveProtocol : public MbusSlaveServer {
public:
    static constexpr int kDefaultPort = 502;
    static constexpr int kMaxMasters = 8;
    static constexpr std::size_t kMaxFrame = 260;  // MBAP header (7) and the PDU (253)

    MbusTcpSlaveProtocol() = default;
    ~MbusTcpSlaveProtocol() override;
    MbusTcpSlaveProtocol(const MbusTcpSlaveProtocol&) = delete;
    MbusTcpSlaveProtocol& operator=(const MbusTcpSlaveProtocol&) = delete;

    // Before startupServer.
    void setPort(int port) { port_ = port; }
    int getPort() const { return port_; }

    // Binds and listens; kOpenFailed when the port cannot be had.
    int startupServer() override;
    int serverLoop() override;
    // Closes the listening socket and every connection.
    void shutdownServer() override;
    // Connections open now.
    int connections() const;
    // From now on an idle pass waits without a limit (see above); false
    // when the wake-up could not be made (passes stay bounded).
    bool useWake();
    // Ends the pass in progress (or the next one) at once. Any thread.
    void wake();

private:
    struct Connection {
        int fd = -1;
        std::array<std::uint8_t, kMaxFrame> frame{};
        std::size_t fill = 0;
        // Made at accept: when the master was last heard.
        std::unique_ptr<ConnectionActivity> activity;
    };

    // A free slot for a new master, or the slot of one that has hung up or
    // been silent for 30 s (closed first); null when none may be had.
    Connection* slotForNewcomer();

    void acceptMaster();
    // Reads what the socket holds (as far as the frame buffer takes it) and
    // serves the first complete frame; false when the connection is to end.
    bool receive(Connection& c);
    // The length of the complete frame at the start of the buffer; 0 while
    // it is incomplete, -1 for a header that is not Modbus.
    static long frameLength(const Connection& c);
    bool serveFrame(Connection& c, std::size_t length);
    void close(Connection& c);

    int port_ = kDefaultPort;
    _modbus* ctx_ = nullptr;
    int listen_fd_ = -1;
    int wake_fd_ = -1;  // an eventfd, once useWake made it
    // Until then the listening socket is left out of the passes.
    std::chrono::steady_clock::time_point listen_rests_until_{};
    std::array<Connection, kMaxMasters> masters_{};
};

}  // namespace rc::control
