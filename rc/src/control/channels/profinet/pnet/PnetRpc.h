#pragma once
// The connection manager on UDP 34964: a controller's Connect, record
// Write and Read (and the implicit read of I&M0), Control (PrmEnd) and
// Release, each answered once the stack has carried it out; and the
// device's own call, ApplicationReady, to the controller once the
// application is ready.
//
// A call from the wire becomes a Stack::Request, queued on the receive
// thread and carried out by the next pnet_handle_periodic (which runs the
// application's callbacks); periodic() on that thread then answers it
// from the stack's outcome. One controller call is under way at a time:
// another arriving meanwhile is dropped and its caller's retry finds the
// answer. The last answers of a few calls are kept, so a repeated call
// (same address, activity and sequence number) is answered again instead of
// carried out twice. The controller of the latest AR has answers of its own,
// apart from everyone else's: a stranger's calls, refused or not, cannot
// push out the answer its retry needs. The AR's calls (Release, PrmEnd, Write,
// Read) are taken only from the address its Connect came from; from any
// other they find no AR ("AR UUID unknown"), whatever UUID and session key
// they carry.
//
// The device sends its input frames, every cycle, to the controller MAC of
// the Connect's AR block: a Connect is taken only when that MAC is the one
// this machine reaches the caller's address at (its neighbour entry on the
// interface, where the Connect's answer goes), else it is refused with the
// AR block's fault on that field (0xDB810107) before anything starts. So
// no caller has the device flood a third station it does not answer for.
// A caller the machine has no entry for is refused alike; a controller
// resolves the device's address before its first datagram, which gives the
// machine the entry back. One beyond a router has none: the cyclic frames
// are Ethernet frames and never reach it. The entry is looked up before
// the mutex is taken, only for a Connect, at a cost that does not grow
// with the table: a flood of Connects from forged sources leaves an entry
// for each source it answered.
// The UDP port does not show the Connect frame's own Ethernet source, and
// that would be no better: a source MAC is as free to forge as the field.
//
// An AR ends by the controller's Release, by the stack's abort, or here:
// when the controller stays silent for its activity time-out (the AR
// block's factor x 100 ms) between the Connect and its PrmEnd, or leaves
// the device's ApplicationReady unanswered after kReadyAttempts calls of
// kReadyRetryMicros each, both measured on the process clock. The error
// codes of those aborts (class 0xFD): kAbortActivityTimeout,
// kAbortReadyUnanswered, kAbortReadyRefused, and kAbortProtocol for a
// Connect whose answer exceeds the controller's room.
//
// Threads: onDatagram on the wire's receive thread, periodic on the
// stack's periodic thread. One mutex guards the state here; it may be held
// while the stack's mutex is taken, never the other way round. Fixed
// buffers; nothing allocates after construction.
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "control/channels/profinet/pnet/Pnet.h"
#include "pnio/ArSetup.h"
#include "pnio/Blocks.h"
#include "pnio/Rpc.h"

namespace rc::control::pnet {

class PnetWire;

class RpcEndpoint {
public:
    static constexpr std::uint16_t kAbortClass = 0xFD;
    static constexpr std::uint16_t kAbortActivityTimeout = 0x04;
    static constexpr std::uint16_t kAbortReadyUnanswered = 0x0A;
    static constexpr std::uint16_t kAbortReadyRefused = 0x16;
    static constexpr std::uint16_t kAbortProtocol = 0x10;
    static constexpr std::uint32_t kReadyRetryMicros = 1000000;
    static constexpr int kReadyAttempts = 5;
    // The largest datagram sent or taken.
    static constexpr std::size_t kMaxDatagram = 1464;

    explicit RpcEndpoint(PnetWire& wire);
    void onDatagram(const std::uint8_t* data, std::size_t length, std::uint32_t ipHostOrder, std::uint16_t port);
    void periodic();
    PnetWire& wire() { return wire_; }

private:
    enum class Call { None, Connect, Release, PrmEnd, Write, Read, WriteMultiple };

    struct Answer {
        v::pnio::Uuid activity{};
        std::uint32_t sequence = 0;
        std::uint32_t ip = 0;
        bool used = false;
        std::size_t length = 0;
        std::uint8_t bytes[kMaxDatagram] = {};
    };
    static constexpr int kAnswers = 4;
    // The oldest answer gives way to the newest.
    struct Answers {
        std::array<Answer, kAnswers> kept{};
        int next = 0;
        Answer& take() {
            Answer& a = kept[static_cast<std::size_t>(next)];
            next = (next + 1) % kAnswers;
            return a;
        }
    };

    // The controller call under way.
    struct Pending {
        Call call = Call::None;
        v::pnio::RpcHeader header;
        std::uint32_t argsMaximum = 0;
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
        unsigned doneAt = 0;
        v::pnio::RecordHeader record;
        v::pnio::ControlBlock control;
        // A multiple write's writes, carried out one after the other; each
        // answer's status in its header.
        int writes = 0;
        int written = 0;
        std::array<v::pnio::RecordHeader, v::pnio::kMaxWriteMultiple> headers{};
        std::array<std::array<std::uint8_t, kMaxRecordData>, v::pnio::kMaxWriteMultiple> data{};
    };

    struct ArState {
        bool active = false;
        std::uint32_t arep = kNoAr;
        v::pnio::Uuid arUuid{};
        std::uint16_t sessionKey = 0;
        std::uint32_t ip = 0;
        std::uint16_t rpcPort = 0;
        v::pnio::Uuid controllerObject{};
        std::uint64_t timeoutMicros = 0;
        std::uint64_t lastHeard = 0;
        bool prmEnded = false;
        bool readySent = false;
        bool readyConfirmed = false;
        int readyAttempts = 0;
        std::uint64_t readySentAt = 0;
        v::pnio::Uuid readyActivity{};
        std::uint32_t readySequence = 0;
        bool aborting = false;
    };

    // Under mutex_.
    // reached: the MAC the caller is reached at, nullptr when none.
    void takeRequest(const v::pnio::RpcHeader& h, v::common::ByteReader& body, std::uint32_t ip, std::uint16_t port,
                     const v::pnio::MacAddress* reached);
    void takeResponse(const v::pnio::RpcHeader& h, v::common::ByteReader& body);
    void takePing(const v::pnio::RpcHeader& h, std::uint32_t ip, std::uint16_t port);
    // Decodes a Connect from a caller reached at `reached` and queues it;
    // false with the fault that refuses it.
    bool startConnect(v::common::ByteReader& blocks, const v::pnio::MacAddress* reached, v::pnio::BlockFault& fault);
    void finishPending();
    // Queues the next write of a multiple write that can be carried out,
    // or answers the whole once none is left; false while one is queued.
    bool nextWrite();
    void finishConnect();
    void sendReady();
    void abortAr(std::uint16_t code);
    const Answer* answerOf(const v::pnio::RpcHeader& h, std::uint32_t ip) const;
    // Sends the response to the call of h with the blocks (of blocksLength)
    // and keeps it for a repeated call; blocks beyond the caller's
    // argsMaximum are not sent: the call is refused with "args length
    // invalid" instead.
    void respond(const v::pnio::RpcHeader& h, std::uint32_t ip, std::uint16_t port, v::pnio::PnioStatusBytes status,
                 std::uint32_t argsMaximum, const std::uint8_t* blocks, std::size_t blocksLength);
    // A header-only answer (working, nocall), or a reject with its status.
    void sendShort(const v::pnio::RpcHeader& h, v::pnio::RpcType type, std::uint32_t ip, std::uint16_t port,
                   std::uint32_t rejectStatus = 0);

    PnetWire& wire_;
    Stack& stack_;
    const std::uint32_t boot_time_;
    v::pnio::Uuid object_{};

    // Under mutex_: now_micros_ from the process clock (us), never behind
    // its last reading. The time-outs count the clock, not the periodic
    // calls, which a busy machine makes late and a late serving thread
    // merges.
    void readClock();

    std::mutex mutex_;
    std::uint64_t now_micros_ = 0;
    Pending pending_;
    ArState ar_;
    // The Connect being carried out.
    v::pnio::ConnectRequest connect_;
    // The answers to the latest AR's controller (its address in
    // owner_ip_, kept after the AR ends for a repeated Release), and to
    // everyone else.
    Answers owner_answers_;
    Answers other_answers_;
    std::uint32_t owner_ip_ = 0;
    bool has_owner_ = false;
    std::uint32_t activity_counter_ = 0;
    std::uint8_t scratch_[kMaxDatagram] = {};
};

}  // namespace rc::control::pnet
