#include "control/channels/component/KestrelComponent.h"

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolDecorator.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransportException.h>
#include <thrift/transport/TVirtualTransport.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>

#include "APIVision.h"
#include "rtt/Clock.h"

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocolDecorator;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransportException;

namespace {

void settle() { RTT::os::Clock::sleepFor(std::chrono::milliseconds(KestrelComponent::kSettleMs)); }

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

// The socket under the buffered transport. Every read first waits for bytes
// in steps of kStopLookMs, asking the call's stop between them, up to the
// receive time-out; so a service that goes silent anywhere in its answer
// (before it or after its first byte) holds a caller that is to stop no
// longer than a step.
class KestrelComponent::WaitingSocket : public apache::thrift::transport::TVirtualTransport<WaitingSocket> {
public:
    WaitingSocket(std::shared_ptr<TSocket> socket, int receiveMs)
        : TVirtualTransport(socket->getConfiguration()), socket_(std::move(socket)), receiveMs_(receiveMs) {}

    bool isOpen() const override { return socket_->isOpen(); }
    bool peek() override { return socket_->peek(); }
    void open() override { socket_->open(); }
    void close() override { socket_->close(); }
    void flush() override { socket_->flush(); }
    void write(const std::uint8_t* buf, std::uint32_t len) { socket_->write(buf, len); }
    std::uint32_t read(std::uint8_t* buf, std::uint32_t len) {
        if (stopAsked_ != nullptr && *stopAsked_) awaitBytes();
        return socket_->read(buf, len);
    }

    // The stop the reads ask while a call runs; null: none.
    void watch(const StopAsked* stopAsked) { stopAsked_ = stopAsked; }

private:
    void awaitBytes() {
        const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(receiveMs_);
        for (;;) {
            if ((*stopAsked_)()) throw TTransportException(TTransportException::INTERRUPTED, "the call was stopped");
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now()).count();
            if (left <= 0) throw TTransportException(TTransportException::TIMED_OUT, "THRIFT_EAGAIN (timed out)");
            pollfd ready{socket_->getSocketFD(), POLLIN, 0};
            const int n = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, kStopLookMs)));
            // Readable, closed or failed: the socket's read tells which.
            if (n > 0 || (n < 0 && errno != EINTR)) return;
        }
    }

    const std::shared_ptr<TSocket> socket_;
    const int receiveMs_;
    const StopAsked* stopAsked_ = nullptr;
};

KestrelComponent::StopWatch::StopWatch(WaitingSocket& socket, const StopAsked& stopAsked) : socket_(socket) {
    socket_.watch(&stopAsked);
}

KestrelComponent::StopWatch::~StopWatch() { socket_.watch(nullptr); }

KestrelComponent::KestrelComponent(const std::string& host_, std::uint32_t port_, const KestrelTimeouts& timeouts)
    : host(host_), port(port_) {
    socket = std::make_shared<TSocket>(host, static_cast<int>(port));
    socket->setConnTimeout(timeouts.connectMs);
    socket->setSendTimeout(timeouts.sendMs);
    socket->setRecvTimeout(timeouts.receiveMs);
    waiting = std::make_shared<WaitingSocket>(socket, timeouts.receiveMs);
    buildStack();
}

KestrelComponent::~KestrelComponent() {
    std::lock_guard<std::mutex> guard(lock);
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

bool KestrelComponent::connect() {
    std::lock_guard<std::mutex> guard(lock);
    if (connected.load(std::memory_order_acquire)) {
        try {
            apiClient->testConnect();
            return true;
        } catch (const std::exception&) {
            drop();
            settle();
            connected.store(false, std::memory_order_release);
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

bool KestrelComponent::close() {
    std::lock_guard<std::mutex> guard(lock);
    if (!connected.load(std::memory_order_acquire)) return true;
    closeTransport();
    connected.store(false, std::memory_order_release);
    settle();
    return true;
}

template <typename Exchange>
void KestrelComponent::exchange(Exchange&& run) {
    std::exception_ptr failure;
    {
        std::lock_guard<std::mutex> guard(lock);
        try {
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
    exchange([&] {
        const StopWatch watch(*waiting, stopAsked);
        apiClient->call_general_task(result, fun_name, input, block);
    });
}

void KestrelComponent::get_general_task_state(Result& result, std::int32_t task_id) {
    exchange([&] { apiClient->get_general_task_state(result, task_id); });
}
