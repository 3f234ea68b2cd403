#pragma once
// What the named-socket, RS485 and CAN frame tasks reach above the task
// folder: the tables of named client and server sockets, and the control
// box's RS485 and CAN transports. The start-up installs one object of each
// before the handlers run and clears them at the stop; the pointers are not
// owned here. Nothing installed: every socket task that needs a socket
// fails as if the name did not exist (an open is refused), and the frame
// tasks fail as a refused transport would.
//
// Threading: called from the data-communication handler's thread, one task
// at a time; the tables and transports serialise their own operations
// against the scripts, the interface cycle and the bus cycle.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rc::control {

// One named client socket's transport. A task holds the reference for its
// whole run, so a client closed meanwhile is not freed under it.
class CommSocketChannel {
public:
    virtual ~CommSocketChannel() = default;
    // Queues n bytes for sending; negative when the transport refuses them.
    virtual int write(const std::uint8_t* bytes, int n) = 0;
    // Takes up to n of the bytes received so far out of the receive buffer
    // (none when nothing waits).
    virtual std::vector<std::uint8_t> takeUpTo(int n) = 0;
};

class NamedSocketTargets {
public:
    virtual ~NamedSocketTargets() = default;
    // A client to ip:port over TCP (tcp true) or UDP: true when it exists
    // now (also when it existed with the same address, port and protocol);
    // false, with the table's own record, when refused.
    virtual bool openClient(const std::string& name, const std::string& ip, unsigned port, bool tcp) = 0;
    virtual bool clientConnected(const std::string& name) = 0;
    // A TCP server on every local address: as openClient.
    virtual bool openServer(const std::string& name, unsigned port) = 0;
    // Closes the client and the server of that name, whichever exist.
    virtual void close(const std::string& name) = 0;
    // Makes the named server drop its current client; the server stays.
    virtual void dropServerClient(const std::string& name) = 0;
    // The named client's transport, or null when no client has the name
    // (servers are not searched).
    virtual std::shared_ptr<CommSocketChannel> client(const std::string& name) = 0;
};

// A CAN frame as the tasks carry it: identifier and up to 8 data bytes.
struct CommCanFrame {
    static constexpr int kMaxData = 8;
    std::int32_t id = 0;
    std::uint8_t data[kMaxData] = {};
    std::int32_t len = 0;  // 0 to kMaxData
};

class CommFramePorts {
public:
    virtual ~CommFramePorts() = default;
    // Queues n bytes on the RS485 port, cut into its frames; negative when
    // the port's recipe is cyclic or its send queue is full.
    virtual int writeRs485(const std::uint8_t* bytes, int n) = 0;
    // Exactly n of the oldest received bytes, taken out of the buffer; false
    // with nothing taken when fewer wait or the recipe is cyclic.
    virtual bool readRs485(int n, std::vector<std::uint8_t>& out) = 0;
    // Queues one frame; negative when refused (cyclic recipe, full queue).
    virtual int writeCan(const CommCanFrame& frame) = 0;
    // The oldest received frame, taken out of the queue; nothing when none
    // waits or the recipe is cyclic.
    virtual std::optional<CommCanFrame> readCan() = 0;
};

class CommFrameLinks {
public:
    CommFrameLinks() = delete;

    static void setSockets(NamedSocketTargets* t) { s_sockets.store(t, std::memory_order_release); }
    static NamedSocketTargets* sockets() { return s_sockets.load(std::memory_order_acquire); }
    static void setPorts(CommFramePorts* p) { s_ports.store(p, std::memory_order_release); }
    static CommFramePorts* ports() { return s_ports.load(std::memory_order_acquire); }

private:
    static inline std::atomic<NamedSocketTargets*> s_sockets{nullptr};
    static inline std::atomic<CommFramePorts*> s_ports{nullptr};
};

}  // namespace rc::control
