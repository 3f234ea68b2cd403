#pragma once
// One connection to one external task service (the `APIVision` interface
// over Thrift: TCP socket, buffered transport with 512-byte buffers, binary
// protocol, the synchronous client). Construction builds the stack without
// opening anything.
//
// Time-outs: the socket waits at most `KestrelTimeouts::connectMs` for the
// connection; in an exchange (a call, a task state, connect's probe) the
// request must leave whole within `sendMs` and the service's answer arrive
// whole within `receiveMs`, so a service that accepts and stays silent, or
// trickles its answer a byte at a time, fails its caller instead of holding
// it, and everyone queued on this connection, for good.
//
// A call that fails in the transport or the protocol (time-out, lost peer,
// a malformed answer) closes the socket but leaves `isConnected` as it was:
// the stream may still carry the late or rest of an answer, which must not
// be read as the answer to the next call; the next `connect` finds the probe
// failing and opens a fresh connection. An exception the service answered
// with leaves the connection open.
//
// Threading: every operation but `isConnected` holds the connection's own
// mutex for its whole run, the remote call included, so one connection
// serves one caller at a time; different connections are independent.
// `isConnected` reads an atomic and never waits.
//
// `connect`, `close` and a call may be given what tells that the caller is
// to stop (a program's stop): the wait for the mutex and every wait for the
// socket ask it, and the process's shutdown, every kStopLookMs. When either
// says so, a call ends as a transport failure ("the call was stopped"),
// `connect` returns false and `close` true (having closed nothing when the
// mutex was still held by another caller).
//
// Errors: `call_general_task` and `get_general_task_state` throw the Thrift
// exceptions (transport, protocol, the service's application exception, or
// the missing-result application exception) after the mutex is released.
// Blocking: `connect` and `close` pause 200 ms each time they open or close.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class APIVisionClient;
class Result;
namespace apache::thrift::transport {
class TSocket;
class TTransport;
}  // namespace apache::thrift::transport
namespace apache::thrift::protocol {
class TProtocol;
}  // namespace apache::thrift::protocol

// How long a connection waits on the service, in milliseconds.
struct KestrelTimeouts {
    int connectMs = 3000;
    int sendMs = 5000;
    int receiveMs = 30000;
};

class KestrelComponent {
public:
    // Pause after opening and after closing the transport.
    static constexpr int kSettleMs = 200;
    // Read and write buffer of the buffered transport.
    static constexpr std::uint32_t kBufferBytes = 512;
    // The longest text and the most elements of a list, set or map an
    // answer may carry: the binary protocol sizes its buffer from the
    // length a service claims before any of the bytes arrive, so without a
    // bound one answer could take gigabytes.
    static constexpr std::int32_t kMaxAnswerTextBytes = 16 * 1024 * 1024;
    static constexpr std::int32_t kMaxAnswerElements = 100000;
    // How often a wait for the mutex or the socket asks whether to stop.
    static constexpr int kStopLookMs = 50;
    // True when the caller is to stop; asked from the calling thread.
    using StopAsked = std::function<bool()>;

    KestrelComponent(const std::string& host, std::uint32_t port, const KestrelTimeouts& timeouts = KestrelTimeouts{});
    ~KestrelComponent();
    KestrelComponent(const KestrelComponent&) = delete;
    KestrelComponent& operator=(const KestrelComponent&) = delete;

    // True when the connection is usable: a connected one is probed with
    // testConnect first; a failed probe closes, pauses and reopens once.
    bool connect(const StopAsked& stopAsked = {});
    // Always true; closes and pauses only when connected.
    bool close(const StopAsked& stopAsked = {});
    void call_general_task(Result& result, const std::string& fun_name, const std::string& input, bool block,
                           const StopAsked& stopAsked = {});
    void get_general_task_state(Result& result, std::int32_t task_id);
    bool isConnected() const { return connected.load(std::memory_order_acquire); }

    const std::string& getHost() const { return host; }
    std::uint32_t getPort() const { return port; }

private:
    bool open();
    // The mutex, taken; not taken when the caller was to stop first.
    std::unique_lock<std::timed_mutex> hold(const StopAsked& stopAsked);
    // Flushes and closes; a flush that fails still closes the socket.
    void closeTransport();
    // Closes the socket and builds a fresh transport, protocol and client
    // over it, so no byte buffered from the old stream survives.
    void drop();
    void buildStack();
    // Runs one remote exchange; a transport or protocol failure closes the
    // socket (see above) and rethrows.
    template <typename Run>
    void exchange(const StopAsked& stopAsked, Run&& run);
    class WaitingSocket;
    // One exchange's reads and writes, with the stop they ask, while it lives.
    class Exchange {
    public:
        Exchange(WaitingSocket& socket, const StopAsked& stopAsked);
        ~Exchange();
        Exchange(const Exchange&) = delete;
        Exchange& operator=(const Exchange&) = delete;

    private:
        WaitingSocket& socket_;
    };

    const std::string host;
    const std::uint32_t port;
    std::atomic<bool> connected{false};
    std::shared_ptr<apache::thrift::transport::TSocket> socket;
    std::shared_ptr<WaitingSocket> waiting;
    std::shared_ptr<apache::thrift::transport::TTransport> transport;
    std::shared_ptr<apache::thrift::protocol::TProtocol> protocol;
    std::shared_ptr<APIVisionClient> apiClient;
    std::timed_mutex lock;
};
