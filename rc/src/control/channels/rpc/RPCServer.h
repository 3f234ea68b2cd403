#pragma once
// The RPC service's server: TCP port 7003 (a setting: BRIX_RPC_PORT in the
// environment names another, for tests), the binary protocol over a buffered
// transport, every connection served by one handler object.
//
// Threads: `start` makes the server thread ("rpc_server"), which builds the
// handler (and so its heartbeat watchdog), listens and accepts; each accepted
// connection gets a thread of its own ("rpc_conn") for its life, at most
// kMaxConnections at once. A connection beyond that takes the slot of a
// connection whose peer has hung up, though its thread has not yet seen
// the end, or else of the connection silent longest, when that one has sent
// nothing for 30 s and is inside no call (the shared rule of
// ConnectionSlots: a call is from its message's last argument to its reply
// being ready, however long the task behind it blocks, so a peer that stops
// inside a message, or does not read its reply, is silent; and a
// connection holds the bytes it has read until it has answered them, so a
// peer that half-closed after a call still gets its answer); the displaced
// connection's socket is shut and its thread closes it. Otherwise the newcomer is
// closed at accept (the first of a run of them is logged). So idle clients
// can never lock others out for good. Every accepted socket has keep-alive
// (60 s idle). A message over the limits (16 MiB, strings 1 MiB, containers 100 000
// elements, nesting 64) closes only its own connection, and so does one
// whose bytes would pass what all connections together may hold
// (kMaxReadingBytes); either close is logged with its reason, at most one
// such line a second, with the count of closes since the last one. A reply
// is gathered whole and written once its call has returned; what replies
// being written hold, all connections together, is bounded the same way
// (kMaxReplyBytes): a reply that would pass it shuts the connections whose
// sockets have the most of their replies still to take until it fits, and
// one that alone would pass it is answered with a TApplicationException
// saying so, the connection kept. A folder's listing is built within the
// turns of ListingGate, so that many peers asking for large folders at once
// do not build them all, and one no reply could carry is not built at all.
// Thrift's own lines (a peer hanging up in mid-reply) go into the process
// log within a peer's budget (PeerLogBudget "RPC transport").
//
// When the port cannot be bound, "rpc server error!" goes to standard output
// and the service stays down while the rest of the controller runs.
// `stop` ends accepting, interrupts every connection waiting for a message,
// shuts the socket of every connection inside no call (one writing a reply
// its peer does not take ends too) and waits (bounded) for the connection
// threads; a connection inside a blocking task call ends when that call
// returns. No Thrift type appears
// here: the implementation keeps it to its own .cpp.
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

namespace rc::control {

class RpcServer {
public:
    static constexpr int kDefaultPort = 7003;
    static constexpr const char* kPortEnv = "BRIX_RPC_PORT";
    static constexpr int kMaxConnections = 64;
    // The most bytes one message may take, from its header to its last
    // argument.
    static constexpr int kMaxMessageBytes = 16 * 1024 * 1024;
    // The most bytes all connections together may hold of the messages
    // they read and serve (the bytes read, and the room made for the
    // elements a container's header declares and for a string before its
    // bytes come), beyond the first 64 KiB of each: 64 peers each sending a
    // long message at once would otherwise hold 1 GiB, or declaring long
    // lists of points about 1.5 GiB.
    static constexpr std::size_t kMaxReadingBytes = 64 * 1024 * 1024;
    // The most bytes all connections together may hold of replies being
    // written to peers that do not take them, beyond the first 64 KiB of
    // each. The
    // largest reply is a folder's listing (get_files_list): 8 bytes and
    // the name for each file, some 2.4 MiB for 100 000 files of 16-byte
    // names and at most 26 MiB for as many of 255 bytes, so two of the
    // longest fit at once; 64 peers not reading listings of a large folder
    // would otherwise hold them all, and the call's result beside each.
    static constexpr std::size_t kMaxReplyBytes = 64 * 1024 * 1024;
    // What each reply holds free of that budget, and so the most one reply
    // may have; a longer one is refused whole.
    static constexpr std::size_t kFreeReplyBytes = 64 * 1024;
    static constexpr std::size_t kMaxOneReplyBytes = kMaxReplyBytes + kFreeReplyBytes;

    // The port the start-up serves on: BRIX_RPC_PORT when it holds a port
    // number (1 to 65535), else 7003.
    static int configuredPort();

    RpcServer(const std::string& name, int port);
    ~RpcServer();
    RpcServer(const RpcServer&) = delete;
    RpcServer& operator=(const RpcServer&) = delete;

    // Starts the server thread and returns at once.
    void start();
    // Stops accepting and serving; idempotent.
    void stop();
    // True once the port is bound and listening.
    bool listening() const;
    // True once serving has failed for good (the port could not be bound).
    bool failed() const;
    const std::string& name() const { return name_; }
    int port() const { return port_; }

    // What the server thread and the connection threads share (opaque).
    struct State;

private:
    void runThread();

    std::string name_;
    int port_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace rc::control
