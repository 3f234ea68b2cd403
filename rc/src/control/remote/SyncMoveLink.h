#pragma once
// One end of the dual-robot sync link: a UDP socket that carries the sync
// register block (SyncRegisters) between two controllers. The server end
// listens on its port (9350 unless told otherwise), learns the client's
// address from the client's frames and answers each pass with its 168-byte
// frame; the client end sends its 16-byte frame to the server every pass and
// takes the server's frames. A frame is the head bytes FF FF, the registers
// back to back as 4-byte words least significant byte first (floats as their
// bit patterns), and the tail bytes EE EE:
//   server frame: the 38 value registers, then the server's safety state,
//                 robot state and handshake step (2 + 38 * 4 + 3 * 4 + 2);
//   client frame: the client's safety state, robot state and step (2 + 3 * 4 + 2).
// Datagrams of the wrong size, with the wrong head or tail, or from an
// unexpected sender are dropped: a client takes frames only from the
// server's address and port; a server keeps to the client it knows until
// that client has been silent for kPeerHoldPasses passes.
//
// Ownership and threading: the owner (the transport, or a test) keeps the
// link and the register block it was built on. Opening and closing are
// requests that any one thread may post (a single lock-free word); the
// thread that runs exchange(), the 4 ms interface pass, carries them out and
// is the only one that touches the socket. exchange() never waits on the
// socket (non-blocking calls only) and allocates nothing, so a stalled or
// vanished peer never holds up a cycle.
#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "control/base/SyncRegisters.h"

namespace rc::control {

class SyncMoveLink {
public:
    static constexpr std::uint16_t kDefaultPort = 9350;
    static constexpr std::uint8_t kHeadByte = 0xFF;
    static constexpr std::uint8_t kTailByte = 0xEE;
    static constexpr std::size_t kMarkLength = 2;  // head and tail, each
    static constexpr std::size_t kWordLength = 4;
    static constexpr std::size_t kServerFrameSize =
        kMarkLength + (SyncRegisters::kValueCount + SyncRegisters::kStateCount) * kWordLength + kMarkLength;
    static constexpr std::size_t kClientFrameSize =
        kMarkLength + SyncRegisters::kStateCount * kWordLength + kMarkLength;
    // Largest datagram a pass reads; anything longer is dropped unread.
    static constexpr std::size_t kMaxDatagram = 512;
    // Datagrams a pass takes at most: a burst after a stall drains within a
    // few passes, and a flood of foreign datagrams cannot starve the peer.
    static constexpr int kMaxDatagramsPerPass = 8;
    // Passes (4 ms each) without a frame from the known client after which
    // a server accepts a new client address: 1 s.
    static constexpr int kPeerHoldPasses = 250;

    enum class Mode : int { Closed = 0, Server = 1, Client = 2 };

    explicit SyncMoveLink(SyncRegisters& block);
    ~SyncMoveLink();
    SyncMoveLink(const SyncMoveLink&) = delete;
    SyncMoveLink& operator=(const SyncMoveLink&) = delete;

    // Requests for the next pass. The address is dotted IPv4 text; false
    // (and nothing requested) for text that is not one. Port 0 lets the
    // server take any free port (see localPort).
    bool requestServer(std::uint16_t port = kDefaultPort, const char* bindAddress = "0.0.0.0");
    bool requestClient(const char* serverAddress, std::uint16_t port = kDefaultPort);
    void requestClose();

    // One 4 ms pass: carry out a pending request, take up to
    // kMaxDatagramsPerPass datagrams, then send this end's frame (a server
    // only once it knows a client).
    void exchange();

    Mode mode() const { return mode_.load(std::memory_order_acquire); }
    // The bound port of an open socket, 0 while closed or not bound yet.
    std::uint16_t localPort() const { return localPort_.load(std::memory_order_acquire); }
    bool peerKnown() const { return peerKnown_.load(std::memory_order_acquire); }
    std::uint32_t acceptedFrames() const { return accepted_.load(std::memory_order_relaxed); }
    std::uint32_t droppedFrames() const { return dropped_.load(std::memory_order_relaxed); }
    std::uint32_t sentFrames() const { return sent_.load(std::memory_order_relaxed); }

    // Frame layout; out must hold the frame's size. Return the size written.
    static std::size_t packServerFrame(const SyncRegisters& block, std::uint8_t* out);
    static std::size_t packClientFrame(const SyncRegisters& block, std::uint8_t* out);
    // Deliver a frame of exactly the frame's size with head and tail into
    // the block; false (block untouched) for anything else.
    static bool deliverServerFrame(const std::uint8_t* data, std::size_t size, SyncRegisters& block);
    static bool deliverClientFrame(const std::uint8_t* data, std::size_t size, SyncRegisters& block);

private:
    void applyRequest();
    void openSocket(Mode mode, std::uint32_t address, std::uint16_t port);
    void closeSocket();
    void takeDatagram(std::size_t size, const sockaddr_in& from);
    void sendFrame();
    void post(Mode mode, std::uint32_t address, std::uint16_t port);

    SyncRegisters& block_;
    // Pending request: bit 63 set, mode in bits 48-55, port in 32-47, IPv4
    // address (network order) in 0-31.
    std::atomic<std::uint64_t> request_{0};
    int fd_ = -1;
    std::atomic<Mode> mode_{Mode::Closed};
    std::atomic<std::uint16_t> localPort_{0};
    std::atomic<bool> peerKnown_{false};
    sockaddr_in peer_{};
    int passesSincePeer_ = 0;
    std::atomic<std::uint32_t> accepted_{0};
    std::atomic<std::uint32_t> dropped_{0};
    std::atomic<std::uint32_t> sent_{0};
    std::uint8_t rx_[kMaxDatagram] = {};
    std::uint8_t tx_[kServerFrameSize] = {};
};

}  // namespace rc::control
