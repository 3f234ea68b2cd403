#pragma once
// The 4 ms interface cycle: the real-time component that carries the bytes of
// the controller's external data interfaces. It reads what arrived on UDP
// ports 2011 and 9350, on the script client sockets and on the script TCP
// servers, hands each frame to the transport of its interface, lets that
// transport update and sends back the frame the transport produced. The
// RS485, CAN and tool-board frames come and go through the bus cycle; here
// only their recipes run. One pass, in order:
//   1.-3. RS485, CAN and (while its connector is the RS485 port) tool-board
//         transports: real-time update;
//   4.-6. UDP ports 2011, then 9350: one read while the port is open and
//         one look at both sockets found it readable (so that an idle pass
//         makes one socket call, not one per port; the sender becomes the
//         port's peer), update, and the transport's frame
//         to the port's peer once one is known (until then, and while the
//         port is closed, no update: the frame would go nowhere; a frame
//         queued by a script is still taken and dropped); a datagram longer than a
//         frame buffer is dropped whole, sender included; port 9350, the
//         dual-robot sync partner's, takes only whole frames of its cyclic
//         recipe (length, head and tail: a datagram is a frame or is
//         dropped; with no cyclic recipe loaded it takes nothing) and keeps
//         to its known peer while that peer is not silent; it answers only a
//         sender it took a frame from under the recipe loaded now; while it
//         holds its peer, a socket filter has the kernel drop everyone
//         else's datagrams, and it reads on past the datagrams it drops, up
//         to kGuardedReads, until it takes one;
//   7.    script clients: read, update, answer; a read of 0 bytes marks the
//         client not connected; a client that takes datagrams only from its
//         peer (the sync client) drops any other, and any not one whole frame
//         (an empty one too: it ends nothing), reading on as port 9350 does;
//   8.    RS485, CAN and tool-board transports: on-demand update;
//   9.    script servers: read, update, answer; a read of 0 bytes or a
//         failure other than "nothing waiting" clears the connected tag.
// A TCP connection (7. and 9.) gets its frames whole and in order: what its
// socket did not take of one goes out first in later passes, and until it
// has, no program's frame is taken from the transport.
//
// Inside the cyclic update of a transport with a real-time recipe the recipe
// layer calls the two hooks this component installs at construction:
// systemWriteCycle packs the robot's state into the output registers of
// Recipe::s_system_data, systemReadCycle applies the input registers whose
// updated flag is set (digital outputs, input registers, speed, synchronised
// motion) and clears those flags.
//
// The robot's I/O, registers and last error are read from, and the register
// inputs written to, the live robot record GlobalValue::s_data_robot: the
// status snapshot that would otherwise stand between them is a copy of that
// record with the same layout, and this build has no status publisher.
//
// Ownership: the start-up owns the component for the whole process; the
// transports it reaches belong to TransportManagement and TCPServerManagement
// (and the tool port to its setter's owner, which must outlive the
// component). Only one component may exist at a time: it installs the
// process-wide recipe hooks bound to itself and takes them back when it goes.
// Threading: updateHook and both hooks run on the component's own real-time
// thread; they take no lock, never wait (every socket is non-blocking, one
// read of at most 512 bytes per socket and pass, up to kGuardedReads on the
// sync partner's) and allocate nothing. The
// one exception is a changed output bit of a digital output command: the
// output task it submits is made on the heap and handed to the dispatcher.
#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "control/base/mpmc_bounded_queue.h"
#include "control/model/RealtimeControlData.h"
#include "control/channels/remote/recipe/Recipe.h"
#include "rtt/TaskContext.h"

namespace rc::control {

class FlowTransport;
struct StreamRest;
class Task;
class Transport;
class TransportManagement;
class TCPServerManagement;

class InterfaceCycle : public RTT::TaskContext {
public:
    // Largest read per socket and pass: one frame buffer.
    static constexpr int kMaxRead = Recipe::OneBuffer::kCapacity;
    // Speed percentages a received speed may take, and the least change
    // from the last applied one that counts.
    static constexpr float kMinSpeed = 0.0f;
    static constexpr float kMaxSpeed = 100.0f;
    static constexpr double kSpeedDeadband = 0.099;
    // RobotInfo 3 reports the TCP speed in mm/s from the record's m/s.
    static constexpr float kMillimetresPerMetre = 1000.0f;
    // Synchronised motion: the side that receives motion commands and the
    // side that receives the other side's state; the handshake step in
    // which received commands are streamed to the arm.
    static constexpr int kRoleCommandReceiver = 1;
    static constexpr int kRoleStateReceiver = 0;
    static constexpr int kSyncStreaming = 3;
    // Passes (4 ms each) without a datagram from port 9350's known peer
    // after which another sender may take its place: 1 s.
    static constexpr int kPeerHoldPasses = 250;
    // Datagrams a pass reads at most on a socket of the sync partner (port
    // 9350, the sync client) while it finds none to take: a sender of other
    // datagrams must send more than this each pass to crowd the partner's
    // frames out, and a pass under such a flood stays short.
    static constexpr int kGuardedReads = 64;

    // How an output task leaves the cycle: handed to the task service,
    // not waited for. The default submits with source 4, device -1, index -1.
    using TaskSubmit = void (*)(std::shared_ptr<Task> task);
    // Whether the tool connector currently serves as RS485 port.
    using ToolRs485Selected = bool (*)();

    // The real-time command ring shared with the remote-call interface and
    // consumed by the real-time control move: the process's streaming ring.
    static mpmc_bounded_queue<RealtimeControlData>& s_real_data;

    // Creates the component Stopped and installs the two recipe hooks, bound
    // to this object.
    explicit InterfaceCycle(const std::string& name);
    // Stops the activity and, if they are still this component's, takes the
    // recipe hooks back.
    ~InterfaceCycle() override;

    // One pass (see the file comment). Public so that a test can run passes
    // without an activity.
    void updateHook() override;
    bool configureHook() override { return true; }
    void stopHook() override {}
    // Does nothing.
    void rtu_test() {}

    // Output registers <- the robot's state; while the sync is active also
    // this robot's sync registers. Update flags are not touched.
    void systemWriteCycle();
    // The robot <- input registers whose updated flag is set; the flags are
    // cleared. Synchronised motion: the peer's sync slots a frame delivered
    // go to the cycles' SyncRegisters block, and a client at step 3 streams
    // one record per delivered server frame (none when no frame came, so the
    // stream's loss monitoring sees a silent server); the peer's three
    // states are copied every time.
    void systemReadCycle(Recipe::SystemData& data);

    // The tool board's RS485 transport and the test for its selection; the
    // tool-board objects live above this library, so the start-up hands them
    // in. Null transport or test: no tool-board updates.
    void setToolPort(Transport* transport, ToolRs485Selected selected);
    // Replaces how output tasks are submitted (a test records them).
    void setTaskSubmit(TaskSubmit submit);
    // The transport table and the script server table a pass works on: the
    // process-wide ones unless a test gives its own (which must outlive the
    // component's passes). Null: that part of the pass is skipped.
    void setManagement(TransportManagement* transports, TCPServerManagement* servers);

    // Whether a datagram was received on the port since the component was
    // made; once set, stays set.
    bool peerKnown2011() const { return peer2011_.known; }
    bool peerKnown9350() const { return peer9350_.known; }

private:
    // Sender of the last datagram of one UDP port. A guarded port (9350,
    // the sync partner's) keeps to its known peer until that peer has been
    // silent for kPeerHoldPasses, and takes only datagrams of exactly one
    // frame of a cyclic recipe.
    struct UdpPeer {
        sockaddr_in address{};
        socklen_t length = sizeof(sockaddr_in);
        bool known = false;
        bool guarded = false;
        int silentPasses = 0;
        // The recipe the peer's frame was taken under (only compared).
        const void* recipe = nullptr;
        // The socket whose kernel filter lets only the peer's datagrams in
        // (a guarded port's, while it holds its peer); -1: none. The socket
        // the port had at the last pass.
        int filteredFd = -1;
        int seenFd = -1;
    };

    // The n bytes just read into the pass's frame go to the transport.
    void pushRead(Transport& transport, ssize_t n);
    // The transport's update in the given mode; the frame it produced (or
    // none: length 0) is left in the pass's frame.
    void exchange(Transport& transport, bool cyclic);
    // A UDP port's socket while the port is open and has a transport, else -1.
    static int openUdpSocket(const std::atomic<int>& open, const std::atomic<int>& socket,
                             const FlowTransport* transport);
    // One look, without waiting, at both ports' sockets (-1: not looked at):
    // whether a read would find something. Left true where the look tells
    // nothing.
    static void datagramsWaiting(int fd2011, int fd9350, bool& waiting2011, bool& waiting9350);
    // Read (only when `waiting`), update and answer of one UDP port; fd -1:
    // the port is closed.
    void udpPort(int fd, bool waiting, FlowTransport* transport, UdpPeer& peer);
    // A script socket's share of the pass once its read gave n (n <= 0:
    // nothing to push): push, update in the recipe's own mode and, with a
    // descriptor, the answer (to the peer `to`, or on the connection when
    // null; a connection's `rest` keeps what its socket did not take).
    // Nothing without a transport.
    void scriptAnswer(int fd, ssize_t n, Transport* transport, const sockaddr_in* to, socklen_t toLength,
                      StreamRest* rest);
    void scriptClients(TransportManagement& transports);
    void scriptServers(TCPServerManagement& servers);
    void toolUpdate(bool cyclic);
    // Sends the pass's frame when the transport produced one; the result is
    // ignored (a short or failed send is not repeated).
    void sendFrame(int fd, const sockaddr_in* to, socklen_t toLength);

    // Digital output command bits against the current outputs.
    void generalOutputs(Recipe::OneData& command, int first);
    void toolOutputs(Recipe::OneData& command);
    void speed(Recipe::OneData& info);
    void syncMotion(Recipe::SystemData& data);
    // This robot's sync registers (SyncRegisters, written by the arm cycle)
    // into their Out slots while the sync is active.
    void syncPublish(Recipe::SystemData& data);
    void submit(std::shared_ptr<Task> task);

    UdpPeer peer2011_;
    UdpPeer peer9350_;
    // The speed last applied from RobotInfo 1.
    float eip_last_speed_ = 0.0f;
    std::atomic<Transport*> tool_transport_{nullptr};
    std::atomic<ToolRs485Selected> tool_selected_{nullptr};
    std::atomic<TaskSubmit> task_submit_;
    std::atomic<TransportManagement*> transports_;
    std::atomic<TCPServerManagement*> servers_;
    // One buffer for every frame of a pass: nothing on the stack, nothing
    // allocated.
    Recipe::OneBuffer frame_;
};

}  // namespace rc::control
