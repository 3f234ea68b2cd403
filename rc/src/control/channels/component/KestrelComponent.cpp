#include "control/channels/component/KestrelComponent.h"

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolDecorator.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransportException.h>
#include <thrift/transport/TVirtualTransport.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>

#include "APIVision.h"
#include "control/base/GlobalValue.h"
#include "rtt/Clock.h"

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocolDecorator;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransportException;

namespace {

constexpr const char* kStopped = "the call was stopped";

void settle() { RTT::os::Clock::sleepFor(std::chrono::milliseconds(KestrelComponent::kSettleMs)); }

// The caller is to stop, or the process shuts down.
bool stopped(const KestrelComponent::StopAsked& stopAsked) {
    return rc::control::GlobalValue::s_shutdown.load() || (stopAsked && stopAsked());
}

// Numbers the calls of one connection (the generated client sends every
// call as 0) and takes a message as the answer to the last call only when
// it is a reply or an exception to the same method under the same number.
// Anything else would be read as this call's answer, or make the client
// skip it and read on into the stream.
class AnswerCheck : public TProtocolDecorator {
public:
    using TProtocolDecorator::TProtocolDecorator;

    std::uint32_t writeMessageBegin_virt(const std::string& name, const TMessageType type,
                                         const std::int32_t) override {
        sent_ = name;
        // Positive, wrapping back to 1.
        seqid_ = seqid_ == std::numeric_limits<std::int32_t>::max() ? 1 : seqid_ + 1;
        return TProtocolDecorator::writeMessageBegin_virt(name, type, seqid_);
    }

    std::uint32_t readMessageBegin_virt(std::string& name, TMessageType& type, std::int32_t& seqid) override {
        const std::uint32_t read = TProtocolDecorator::readMessageBegin_virt(name, type, seqid);
        if (type != apache::thrift::protocol::T_REPLY && type != apache::thrift::protocol::T_EXCEPTION) {
            throw TProtocolException(TProtocolException::INVALID_DATA,
                                     "the reply is no reply (message type " + std::to_string(type) + ")");
        }
        if (name != sent_) throw TProtocolException(TProtocolException::INVALID_DATA, "the reply answers another method");
        if (seqid != seqid_) {
            throw TProtocolException(TProtocolException::INVALID_DATA,
                                     "the reply answers another call (sequence id " + std::to_string(seqid) +
                                         ", the call's " + std::to_string(seqid_) + ")");
        }
        return read;
    }

private:
    std::string sent_;
    std::int32_t seqid_ = 0;
};

}  // namespace

// The socket under the buffered transport. Inside an exchange every read
// and write first waits for the socket in steps of kStopLookMs, asking the
// call's stop and the process's shutdown between them, and up to the
// exchange's due time: the request's bytes must all leave within the send
// time-out, the answer's all arrive within the receive time-out, each
// counted from the exchange's first write or read. So a service that
// trickles its answer, or takes the request a byte at a time, fails the
// call at its time-out, and a stop or a shutdown ends the call within a
// step, wherever in the answer the service went silent.
class KestrelComponent::WaitingSocket : public apache::thrift::transport::TVirtualTransport<WaitingSocket> {
public:
    WaitingSocket(std::shared_ptr<TSocket> socket, const KestrelTimeouts& timeouts)
        : TVirtualTransport(socket->getConfiguration()), socket_(std::move(socket)), timeouts_(timeouts) {}

    bool isOpen() const override { return socket_->isOpen(); }
    bool peek() override { return socket_->peek(); }
    void open() override { socket_->open(); }
    void close() override { socket_->close(); }
    void flush() override { socket_->flush(); }
    // A socket that is not open fails in the socket's own call, at once.
    void write(const std::uint8_t* buf, std::uint32_t len) {
        if (!inside_ || !socket_->isOpen()) {
            socket_->write(buf, len);
            return;
        }
        if (!sendDue_) sendDue_ = dueIn(timeouts_.sendMs);
        while (len > 0) {
            await(POLLOUT, *sendDue_, "send timeout expired");
            const ssize_t sent = ::send(socket_->getSocketFD(), buf, len, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                throw TTransportException(TTransportException::UNKNOWN, "write() send()", errno);
            }
            buf += sent;
            len -= static_cast<std::uint32_t>(sent);
        }
    }
    std::uint32_t read(std::uint8_t* buf, std::uint32_t len) {
        if (inside_ && socket_->isOpen()) {
            if (!receiveDue_) receiveDue_ = dueIn(timeouts_.receiveMs);
            await(POLLIN, *receiveDue_, "THRIFT_EAGAIN (timed out)");
        }
        return socket_->read(buf, len);
    }

    // The exchange the reads and writes belong to from now on, and the stop
    // it asks (empty: none but the shutdown's).
    void begin(const StopAsked& stopAsked) {
        inside_ = true;
        stopAsked_ = &stopAsked;
        sendDue_.reset();
        receiveDue_.reset();
    }
    void end() {
        inside_ = false;
        stopAsked_ = &kNoStop;
    }

private:
    using Due = std::chrono::steady_clock::time_point;

    static Due dueIn(int ms) { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); }

    void await(short events, Due due, const char* timedOut) {
        for (;;) {
            if (stopped(*stopAsked_)) throw TTransportException(TTransportException::INTERRUPTED, kStopped);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now()).count();
            if (left <= 0) throw TTransportException(TTransportException::TIMED_OUT, timedOut);
            pollfd ready{socket_->getSocketFD(), events, 0};
            const int n = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, kStopLookMs)));
            // Ready, closed or failed: the socket's own call tells which.
            if (n > 0 || (n < 0 && errno != EINTR)) return;
        }
    }

    const std::shared_ptr<TSocket> socket_;
    const KestrelTimeouts timeouts_;
    bool inside_ = false;
    static inline const StopAsked kNoStop;
    const StopAsked* stopAsked_ = &kNoStop;
    std::optional<Due> sendDue_;
    std::optional<Due> receiveDue_;
};

KestrelComponent::Exchange::Exchange(WaitingSocket& socket, const StopAsked& stopAsked) : socket_(socket) {
    socket_.begin(stopAsked);
}

KestrelComponent::Exchange::~Exchange() { socket_.end(); }

KestrelComponent::KestrelComponent(const std::string& host_, std::uint32_t port_, const KestrelTimeouts& timeouts)
    : host(host_), port(port_) {
    socket = std::make_shared<TSocket>(host, static_cast<int>(port));
    socket->setConnTimeout(timeouts.connectMs);
    socket->setSendTimeout(timeouts.sendMs);
    socket->setRecvTimeout(timeouts.receiveMs);
    waiting = std::make_shared<WaitingSocket>(socket, timeouts);
    buildStack();
}

KestrelComponent::~KestrelComponent() {
    std::lock_guard<std::timed_mutex> guard(lock);
    closeTransport();
    connected.store(false, std::memory_order_release);
}

void KestrelComponent::closeTransport() {
    try {
        transport->close();
    } catch (const std::exception&) {
        // The flush of what a failed send left behind: the socket closes below.
    }
    socket->close();
}

std::unique_lock<std::timed_mutex> KestrelComponent::hold(const StopAsked& stopAsked) {
    std::unique_lock<std::timed_mutex> held(lock, std::defer_lock);
    while (!held.try_lock_for(std::chrono::milliseconds(kStopLookMs))) {
        if (stopped(stopAsked)) break;
    }
    return held;
}

bool KestrelComponent::connect(const StopAsked& stopAsked) {
    const std::unique_lock<std::timed_mutex> held = hold(stopAsked);
    if (!held) return false;
    if (connected.load(std::memory_order_acquire)) {
        try {
            const Exchange probe(*waiting, stopAsked);
            apiClient->testConnect();
            return true;
        } catch (const std::exception&) {
            drop();
            settle();
            connected.store(false, std::memory_order_release);
            // A caller that is to stop does not wait for a fresh connection too.
            if (stopAsked && stopAsked()) return false;
        }
    }
    return open();
}

bool KestrelComponent::open() {
    try {
        transport->open();
    } catch (const std::exception&) {
        return false;
    }
    settle();
    if (!transport->isOpen()) return false;
    connected.store(true, std::memory_order_release);
    return true;
}

bool KestrelComponent::close(const StopAsked& stopAsked) {
    const std::unique_lock<std::timed_mutex> held = hold(stopAsked);
    if (!held) return true;
    if (!connected.load(std::memory_order_acquire)) return true;
    closeTransport();
    connected.store(false, std::memory_order_release);
    settle();
    return true;
}

template <typename Run>
void KestrelComponent::exchange(const StopAsked& stopAsked, Run&& run) {
    std::exception_ptr failure;
    {
        const std::unique_lock<std::timed_mutex> held = hold(stopAsked);
        if (!held) throw TTransportException(TTransportException::INTERRUPTED, kStopped);
        try {
            const Exchange watched(*waiting, stopAsked);
            run();
        } catch (const TTransportException&) {
            failure = std::current_exception();
            drop();
        } catch (const TProtocolException&) {
            failure = std::current_exception();
            drop();
        } catch (...) {
            // The service's exception or a reply without a result: the reply
            // was read whole, so the stream is intact.
            failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void KestrelComponent::drop() {
    socket->close();
    buildStack();
}

void KestrelComponent::buildStack() {
    transport = std::make_shared<TBufferedTransport>(waiting, kBufferBytes, kBufferBytes);
    protocol = std::make_shared<AnswerCheck>(std::make_shared<TBinaryProtocol>(
        transport, kMaxAnswerTextBytes, kMaxAnswerElements, /*strict_read=*/false, /*strict_write=*/true));
    apiClient = std::make_shared<APIVisionClient>(protocol);
}

void KestrelComponent::call_general_task(Result& result, const std::string& fun_name, const std::string& input,
                                         bool block, const StopAsked& stopAsked) {
    exchange(stopAsked, [&] { apiClient->call_general_task(result, fun_name, input, block); });
}

void KestrelComponent::get_general_task_state(Result& result, std::int32_t task_id) {
    exchange({}, [&] { apiClient->get_general_task_state(result, task_id); });
}
