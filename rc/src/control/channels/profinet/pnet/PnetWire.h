#pragma once
// The stack on the wire: the raw Ethernet port of the device's interface
// (EtherType 0x8892: DCP, RT cyclic frames, alarms), the LLDP port, and
// the connection manager's UDP port 34964. A Stack whose interface exists
// on this machine opens one; without it the stack serves the in-process IO
// controller only, as before.
//
// The EtherType has two receiving sockets, each with a kernel filter
// (pnio/FrameFilter.h), so that no station's flood of one kind of frame
// takes the room of another in a shared receive buffer: ethernet() queues
// the DCP frames only (and sends every frame of the EtherType), arPort()
// only the live AR's own frames, the output frames of its frame id and
// the alarms from its controller's MAC to ours (none without an AR). A
// stranger's frames then never reach the AR's buffer; a station forging
// the controller's MAC does, and is the controller as far as any frame
// tells. That buffer, the kernel's default (net.core.rmem_default, 208
// KiB on a stock kernel), holds about a hundred full frames: 100 ms of a
// 1 ms output CR, far more than one turn of the receive thread.
//
// Threads: one receive thread polls the four sockets and a stop event,
// the AR's port first, and hands each frame by its frame id to its part
// (DCP, cyclic and alarm frames, RPC datagrams), at most a burst of 64
// from one port before the next port's turn (LLDP frames are read and
// dropped); periodic() runs on
// the thread that calls pnet_handle_periodic and lets each part send what
// is due. Each part guards its own state; they reach the stack's tables
// under the stack's mutex, never while a callback runs. Nothing here
// allocates after start().
//
// The interface: the stack's name up to its first ':' ("eth1:p" is the
// label of eth1's address; the raw socket binds eth1 itself).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "pnio/ArSetup.h"
#include "pnio/RawEthernet.h"

namespace rc::control::pnet {

class Stack;
class DcpResponder;
class RpcEndpoint;
class CyclicExchange;

constexpr std::uint16_t kRpcPort = 34964;

class PnetWire {
public:
    explicit PnetWire(Stack& stack);
    ~PnetWire();
    PnetWire(const PnetWire&) = delete;
    PnetWire& operator=(const PnetWire&) = delete;

    // The kernel interface the stack name labels ("eth1" for "eth1:p").
    static std::string interfaceOf(const std::string& stackInterface);

    // Opens the ports and starts the receive thread. False (and the reason
    // in error()) when the interface is missing or a port cannot be opened;
    // nothing stays open then.
    bool start(const std::string& stackInterface);
    // Ends the receive thread and closes the ports; safe to call twice.
    void stop();
    bool running() const { return running_.load(std::memory_order_acquire); }
    const std::string& error() const { return error_; }

    // From pnet_handle_periodic, once a tick.
    void periodic();

    v::pnio::RawEthernet& ethernet() { return ethernet_; }
    v::pnio::RawEthernet& lldp() { return lldp_; }
    // Receives the live AR's frames; the cyclic side sets its filter.
    v::pnio::RawEthernet& arPort() { return ar_port_; }
    // A datagram from the connection manager's port; false when it could
    // not be sent. One to an address without a neighbour entry (whose
    // resolution holds it in the kernel) is sent only while less than half
    // of the port's send buffer is taken.
    bool sendUdp(const std::uint8_t* data, std::size_t length, std::uint32_t ipHostOrder, std::uint16_t port);
    // The MAC the machine sends datagrams to ipHostOrder through (the
    // interface's resolved neighbour entry, which the UDP port's answers
    // follow); false when it has none. One lookup of the kernel's entry,
    // however many the table holds.
    bool neighbourOf(std::uint32_t ipHostOrder, v::pnio::MacAddress& mac) const;

    Stack& stack() { return stack_; }
    DcpResponder& dcp() { return *dcp_; }
    RpcEndpoint& rpc() { return *rpc_; }
    CyclicExchange& cyclic() { return *cyclic_; }

    // The AR's life, told to the cyclic and alarm side and the connection
    // manager alike (from the periodic thread).
    void arStarted(const v::pnio::ArSetup& ar);
    void arEnded();

private:
    void receiveLoop();
    // Hands a frame of the EtherType to its part by its frame id.
    void dispatch(const std::uint8_t* frame, std::size_t size);

    Stack& stack_;
    std::unique_ptr<DcpResponder> dcp_;
    std::unique_ptr<RpcEndpoint> rpc_;
    std::unique_ptr<CyclicExchange> cyclic_;
    v::pnio::RawEthernet ethernet_;
    v::pnio::RawEthernet lldp_;
    v::pnio::RawEthernet ar_port_;
    int udp_ = -1;
    int send_room_ = 0;  // the UDP port's send buffer, bytes
    std::string interface_;  // set by start(), before the receive thread
    int wake_ = -1;  // eventfd that ends the receive thread
    std::thread receiver_;
    std::atomic<bool> running_{false};
    std::string error_;
};

}  // namespace rc::control::pnet
