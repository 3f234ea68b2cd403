#include "control/channels/rpc/RPCServer.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <thrift/TApplicationException.h>
#include <thrift/TConfiguration.h>
#include <thrift/TOutput.h>
#include <thrift/TProcessor.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/protocol/TVirtualProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransportException.h>
#include <thrift/transport/TVirtualTransport.h>

#include "control/base/ConnectionSlots.h"
#include "control/base/PeerLogBudget.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

using apache::thrift::TConfiguration;
using apache::thrift::protocol::TBinaryProtocolT;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TType;
using apache::thrift::protocol::TVirtualProtocol;
using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TServerSocket;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;
using apache::thrift::transport::TVirtualTransport;

// Bounds on what a peer can make the server hold.
constexpr int kMaxMessageBytes = RpcServer::kMaxMessageBytes;
constexpr int kMaxStringBytes = 1024 * 1024;
constexpr int kMaxContainerElements = 100000;
constexpr int kMaxNesting = 64;
// The bytes of messages being read and served, all connections together,
// beyond the first kFreeMessageBytes of each (so a small call is never
// refused for a share others hold).
constexpr std::size_t kMaxReadingBytes = RpcServer::kMaxReadingBytes;
constexpr std::size_t kFreeMessageBytes = 64 * 1024;
// The bytes of replies being written, all connections together, beyond
// the first kFreeReplyBytes of each.
constexpr std::size_t kMaxReplyBytes = RpcServer::kMaxReplyBytes;
constexpr std::size_t kFreeReplyBytes = RpcServer::kFreeReplyBytes;
// A reply goes to its socket in pieces of this size, so that what its
// socket has taken is known as it goes.
constexpr std::size_t kReplyPiece = 64 * 1024;
// How long stop() waits for connection threads still inside a call.
constexpr auto kConnectionDrainLimit = std::chrono::seconds(2);

void log(spdlog::level::level_enum level, const std::string& text) {
    if (auto l = spdlog::get("global_logger")) l->log(level, text);
}

// Thrift's own lines (one for every peer that hangs up in mid-reply, at a
// peer's will) go into the process log within a peer's budget, never to
// standard output.
void thriftOutput(const char* text) {
    static PeerLogBudget budget("RPC transport");
    if (auto l = spdlog::get("global_logger")) budget.write(*l, "Thrift: ", text, spdlog::level::info);
}

// Closes for a peer's fault are logged at most once a second: a peer
// reconnecting fast with a bad message each time would otherwise push
// older lines out of the size-bounded process log.
constexpr auto kCloseLogGap = std::chrono::seconds(1);

}  // namespace

// One served connection as the slot rule sees it.
struct RpcConnection {
    ConnectionActivity activity;
    int fd = -1;
    // Its thread's: the call of the message being served has begun and its
    // reply is not yet on its way.
    bool inCall = false;
    // Under the state's mutex, while its reply is being written: what the
    // reply draws from the replies' budget (its buffer is held whole until
    // written), and of that what its socket has not yet taken; both zero
    // once another reply took them back by shutting its socket.
    std::size_t held = 0;
    std::size_t unsent = 0;
};

namespace {

// A message is a call on its peer's behalf from the moment its arguments
// have all been read until its reply (or exception) is ready to be
// written, however long the call blocks; its peer is heard when its name
// comes and when the call ends. Neither the bytes of a message that never
// ends nor a reply its peer does not take are a call: such a peer is as
// silent as one that says nothing, and a full server gives its place away
// after 30 s (its socket's shutdown ends the read or the write it hangs
// in).
class CallActivity : public apache::thrift::TProcessorEventHandler {
public:
    void* getContext(const char*, void* connection) override {
        if (auto* c = static_cast<RpcConnection*>(connection)) c->activity.heard();
        return connection;
    }
    void postRead(void* connection, const char*, uint32_t) override {
        auto* c = static_cast<RpcConnection*>(connection);
        if (c == nullptr) return;
        // The place went to a newcomer while the arguments came: nothing is
        // done for a peer that is no longer served.
        if (!c->activity.enterCall())
            throw TTransportException(TTransportException::INTERRUPTED, "the connection gave its place");
        c->inCall = true;
    }
    void preWrite(void* connection, const char*) override { leave(connection); }
    void handlerError(void* connection, const char*) override { leave(connection); }
    void freeContext(void* connection, const char*) override { leave(connection); }

private:
    static void leave(void* connection) {
        auto* c = static_cast<RpcConnection*>(connection);
        if (c == nullptr || !c->inCall) return;
        c->inCall = false;
        c->activity.leaveCall();
    }
};

// The connection's socket under its read buffer. A read waits for bytes
// (or the end) without taking them, takes hold of the connection's input,
// then takes them; the hold ends at the next read, when the buffer has
// given up all it had and the protocol asks for more. So from the moment a
// request's bytes leave the socket until its answer is written the
// connection is never without a hold, and the slot rule cannot take the
// place of a peer that half-closed after a request it still waits on.
//
// The bytes of a message past its first kFreeMessageBytes are drawn from
// the budget all connections share, from when they are read until the
// next message's first read (its arguments are held through the call);
// a read that would pass the budget ends its connection.
class HeldSocket : public TVirtualTransport<HeldSocket> {
public:
    HeldSocket(std::shared_ptr<TTransport> socket, RpcConnection& slot, std::atomic<std::size_t>& reading)
        : TVirtualTransport<HeldSocket>(socket->getConfiguration()),
          socket_(std::move(socket)),
          slot_(slot),
          reading_(reading) {}
    ~HeldSocket() override { reading_.fetch_sub(drawn_ + served_); }

    bool isOpen() const override { return socket_->isOpen(); }
    bool peek() override { return socket_->peek(); }
    void open() override { socket_->open(); }
    void close() override { socket_->close(); }
    void flush() override { socket_->flush(); }
    const std::string getOrigin() const override { return socket_->getOrigin(); }

    uint32_t read(uint8_t* buf, uint32_t len) {
        // The transport's own bound does not see the bytes of long strings
        // or of skipped fields, so a message of them would be read however
        // long it were: every byte of a message is counted here.
        if (messageBytes_ >= static_cast<std::size_t>(kMaxMessageBytes))
            throw TTransportException(TTransportException::CORRUPTED_DATA,
                                      "a message longer than " + std::to_string(kMaxMessageBytes >> 20) + " MiB");
        len = static_cast<uint32_t>(std::min<std::size_t>(len, kMaxMessageBytes - messageBytes_));
        release();
        reading_.fetch_sub(served_);
        served_ = 0;
        bool ready = true;
        try {
            ready = socket_->peek();
        } catch (const TTransportException&) {
            // A reset or a failed wait: the read below reports it as it
            // always has.
        }
        // The end, or the server interrupting the wait as it stops.
        if (!ready) return 0;
        if (!slot_.activity.holdInput()) return 0;
        held_ = true;
        const uint32_t got = socket_->read(buf, len);
        messageBytes_ += got;
        // Bytes of a string whose room was drawn when its length came are
        // drawn no second time.
        const std::size_t paid = std::min<std::size_t>(got, prepaid_);
        prepaid_ -= paid;
        draw(got - paid);
        return got;
    }

    // The protocol makes room for a string whose next `bytes` are still to
    // be read from the socket (those in the read buffer were drawn as they
    // came): drawn now, before they come, and not again as they are read.
    void drawAhead(std::size_t bytes) {
        draw(bytes);
        prepaid_ += bytes;
    }

    // Counts `bytes` more of what the message being read holds (its bytes
    // read, the room made for its containers and strings); past the
    // message's first kFreeMessageBytes they are drawn from the shared
    // budget, and a draw that would pass it ends the connection.
    void draw(std::size_t bytes) {
        const std::size_t before = messageCost_ > kFreeMessageBytes ? messageCost_ - kFreeMessageBytes : 0;
        messageCost_ += bytes;
        const std::size_t after = messageCost_ > kFreeMessageBytes ? messageCost_ - kFreeMessageBytes : 0;
        if (after == before) return;
        const std::size_t more = after - before;
        if (reading_.fetch_add(more) + more > kMaxReadingBytes) {
            reading_.fetch_sub(more);
            throw TTransportException(TTransportException::CORRUPTED_DATA,
                                      "the messages being read on all connections would pass " +
                                          std::to_string(kMaxReadingBytes >> 20) + " MiB");
        }
        drawn_ += more;
    }
    // The message read has ended; `carried` of the bytes read belong to the
    // next one. What it drew stays drawn while it is served.
    void messageEnded(std::size_t carried) {
        prepaid_ = 0;
        messageBytes_ = carried;
        messageCost_ = carried;
        served_ += drawn_;
        drawn_ = 0;
    }

private:
    void release() {
        if (!held_) return;
        held_ = false;
        slot_.activity.releaseInput();
    }

    std::shared_ptr<TTransport> socket_;
    RpcConnection& slot_;
    bool held_ = false;
    std::size_t messageBytes_ = 0;
    std::size_t messageCost_ = 0;
    // Bytes still to come of a string whose room was drawn ahead.
    std::size_t prepaid_ = 0;
    std::atomic<std::size_t>& reading_;
    // Of the shared budget: the message being read's, and the one being
    // served's.
    std::size_t drawn_ = 0;
    std::size_t served_ = 0;
};

// The read buffer over a connection's socket, which tells the socket where
// each message's read ends (the processor ends each one so, a known call
// or not), and draws the room of a string before its bytes come.
//
// The binary protocol reads every string (a call's name, an argument, a
// field it skips) by first borrowing its whole declared length from this
// buffer; when the buffer does not hold it all, the borrow fails and the
// protocol makes room for all of it (up to 1 MiB) and then waits for its
// bytes. A peer that declares strings and never sends them would hold that
// room on every connection outside the budget, so a failed borrow of a
// whole string draws it.
class MessageBuffer : public TBufferedTransport {
public:
    MessageBuffer(std::shared_ptr<HeldSocket> socket, std::shared_ptr<TConfiguration> config)
        : TBufferedTransport(socket, std::move(config)), socket_(std::move(socket)) {}

    uint32_t readEnd() override {
        socket_->messageEnded(static_cast<std::size_t>(rBound_ - rBase_));
        return TBufferedTransport::readEnd();
    }

    const uint8_t* borrow_virt(uint8_t* buf, uint32_t* len) override {
        const std::size_t wanted = *len;
        const uint8_t* got = TBufferedTransport::borrow_virt(buf, len);
        if (got == nullptr && buf == nullptr) {
            const auto buffered = static_cast<std::size_t>(rBound_ - rBase_);
            if (wanted > buffered) socket_->drawAhead(wanted - buffered);
        }
        return got;
    }

private:
    std::shared_ptr<HeldSocket> socket_;
};

// The most room one element of a container in a call's arguments takes in
// memory, by its type on the wire.
std::size_t elementBytes(TType type) {
    switch (type) {
        case TType::T_BOOL:
        case TType::T_BYTE: return 1;
        case TType::T_I16: return 2;
        case TType::T_I32: return 4;
        case TType::T_I64:
        case TType::T_DOUBLE: return 8;
        case TType::T_STRING: return sizeof(std::string);
        case TType::T_STRUCT:
            return std::max({sizeof(rc::rpc::PointOp), sizeof(rc::rpc::RealTimeControlData), sizeof(rc::rpc::Op)});
        case TType::T_MAP: return sizeof(std::map<std::string, std::int32_t>);
        default: return sizeof(std::vector<double>);
    }
}

// The binary protocol, but room for a container's elements is drawn from
// the shared budget when its header comes: the generated readers make
// room for every element a header declares before any of them comes, so a
// few bytes declaring 100 000 elements would otherwise hold megabytes.
class ChargedProtocol : public TVirtualProtocol<ChargedProtocol, TBinaryProtocolT<TTransport>> {
public:
    ChargedProtocol(std::shared_ptr<TTransport> transport, HeldSocket& socket)
        : TVirtualProtocol<ChargedProtocol, TBinaryProtocolT<TTransport>>(std::move(transport)), socket_(socket) {
        setStringSizeLimit(kMaxStringBytes);
        setContainerSizeLimit(kMaxContainerElements);
        setStrict(/*strict_read=*/false, /*strict_write=*/true);
    }

    uint32_t readListBegin(TType& elemType, uint32_t& size) {
        const uint32_t got = TBinaryProtocolT<TTransport>::readListBegin(elemType, size);
        socket_.draw(size * elementBytes(elemType));
        return got;
    }
    uint32_t readSetBegin(TType& elemType, uint32_t& size) {
        const uint32_t got = TBinaryProtocolT<TTransport>::readSetBegin(elemType, size);
        socket_.draw(size * elementBytes(elemType));
        return got;
    }
    uint32_t readMapBegin(TType& keyType, TType& valType, uint32_t& size) {
        const uint32_t got = TBinaryProtocolT<TTransport>::readMapBegin(keyType, valType, size);
        socket_.draw(size * (elementBytes(keyType) + elementBytes(valType)));
        return got;
    }

private:
    HeldSocket& socket_;
};

}  // namespace

// Shared by the server thread and the connection threads, so that a
// connection that outlives stop() never reaches into a destroyed server.
struct RpcServer::State {
    std::atomic<bool> stopping{false};
    std::atomic<bool> listening{false};
    std::atomic<bool> failed{false};
    std::mutex mu;
    std::condition_variable idle;
    int connections = 0;  // threads serving, evicted ones included
    // Drawn from the budget of bytes being read (kMaxReadingBytes).
    std::atomic<std::size_t> reading{0};
    // Drawn from the budget of replies being written (kMaxReplyBytes):
    // the sum of every connection's `held`. Under `mu`.
    std::size_t replying = 0;
    // The connections holding a slot (evicted ones leave at once).
    std::vector<std::shared_ptr<RpcConnection>> open;
    bool overflowLogged = false;
    // The last close logged, and those not logged since.
    std::chrono::steady_clock::time_point lastCloseLog;
    unsigned closesUnlogged = 0;
    std::shared_ptr<TServerSocket> socket;
    std::shared_ptr<rc::rpc::PRCRobotHandler> handler;
    std::shared_ptr<rc::rpc::RPCRobotProcessor> processor;
    std::shared_ptr<TConfiguration> config;
};

namespace {

void logClose(RpcServer::State& state, spdlog::level::level_enum level, const std::string& why, unsigned closes = 1);

// A connection's reply, gathered whole in memory and written to its socket
// only once its call has returned (`send`), so that while a peer does not
// take it the server holds its bytes alone, not the call's result beside
// them, and their count is known before any goes out.
//
// Past its first kFreeReplyBytes a reply draws from the budget all
// connections share, from its flush until it is written. When a reply
// would pass the budget, the sockets of the other connections whose
// replies have the most bytes their sockets have not yet taken are shut,
// the largest first, until it fits: a peer that reads steadily leaves
// fewer and fewer, one that reads nothing keeps all the kernel did not
// buffer.
// A reply that alone would pass the budget is replaced by a
// TApplicationException its peer can read, and the connection stays.
// Thread: its connection's.
class ReplyBuffer : public TVirtualTransport<ReplyBuffer> {
public:
    ReplyBuffer(RpcServer::State& state, std::shared_ptr<TTransport> socket, RpcConnection& slot)
        : TVirtualTransport<ReplyBuffer>(socket->getConfiguration()),
          state_(state),
          socket_(std::move(socket)),
          slot_(slot) {}
    ~ReplyBuffer() override { release(); }

    bool isOpen() const override { return socket_->isOpen(); }
    void open() override {}
    void close() override {}

    // The name and sequence number of the reply being written, for the
    // refusal that may take its place.
    void begin(const std::string& name, int32_t seqid) {
        name_ = name;
        seqid_ = seqid;
    }

    void write(const uint8_t* buf, uint32_t len) {
        // The result stays whole in the call meanwhile: the copy stops at
        // what the budget could ever take.
        if (tooLong_) {
            written_ += len;
            return;
        }
        if (pending_.size() + len > RpcServer::kMaxOneReplyBytes) {
            tooLong_ = true;
            written_ = pending_.size() + len;
            std::string().swap(pending_);
            return;
        }
        pending_.append(reinterpret_cast<const char*>(buf), len);
    }

    void flush() override {
        const std::size_t bytes = tooLong_ ? written_ : pending_.size();
        tooLong_ = false;
        if (bytes > RpcServer::kMaxOneReplyBytes) {
            refuse("the reply of " + std::to_string(bytes) + " bytes would pass the " +
                   std::to_string(kMaxReplyBytes >> 20) + " MiB the server holds for replies being written");
            return;
        }
        drawn_ = bytes > kFreeReplyBytes ? bytes - kFreeReplyBytes : 0;
        if (drawn_ == 0) return;
        // What it holds is what it draws, not the room its growth made.
        pending_.shrink_to_fit();
        unsigned shut = 0;
        {
            std::lock_guard<std::mutex> lock(state_.mu);
            slot_.held = drawn_;
            slot_.unsent = drawn_;
            state_.replying += drawn_;
            while (state_.replying > kMaxReplyBytes) {
                RpcConnection* most = nullptr;
                for (const std::shared_ptr<RpcConnection>& c : state_.open) {
                    if (c.get() != &slot_ && c->held > 0 && (most == nullptr || c->unsent > most->unsent))
                        most = c.get();
                }
                // Cannot happen while this reply fits alone; kept so that
                // the loop ends whatever the counts say.
                if (most == nullptr) break;
                state_.replying -= most->held;
                most->held = 0;
                most->unsent = 0;
                if (most->fd >= 0) ::shutdown(most->fd, SHUT_RDWR);
                ++shut;
            }
        }
        if (shut > 0)
            logClose(state_, spdlog::level::info,
                     std::to_string(shut) + " whose peers took not their replies, to make room for one of " +
                         std::to_string(bytes) + " bytes (replies being written may hold " +
                         std::to_string(kMaxReplyBytes >> 20) + " MiB)",
                     shut);
    }

    // Writes the reply gathered, if any, and gives back its memory and its
    // draw; a failed write throws as the socket's write does.
    void send() {
        if (pending_.empty()) return;
        std::size_t sent = 0;
        try {
            while (sent < pending_.size()) {
                const std::size_t piece = std::min(kReplyPiece, pending_.size() - sent);
                socket_->write(reinterpret_cast<const uint8_t*>(pending_.data()) + sent,
                               static_cast<uint32_t>(piece));
                sent += piece;
                const std::size_t left = std::min(drawn_, pending_.size() - sent);
                std::lock_guard<std::mutex> lock(state_.mu);
                slot_.unsent = std::min(slot_.unsent, left);
            }
            socket_->flush();
        } catch (...) {
            release();
            throw;
        }
        release();
    }

private:
    void refuse(const std::string& reason) {
        auto memory = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
        apache::thrift::protocol::TBinaryProtocol protocol(memory);
        protocol.writeMessageBegin(name_, apache::thrift::protocol::T_EXCEPTION, seqid_);
        apache::thrift::TApplicationException(apache::thrift::TApplicationException::INTERNAL_ERROR, reason)
            .write(&protocol);
        protocol.writeMessageEnd();
        pending_ = memory->getBufferAsString();
        drawn_ = 0;
        // At a peer's will, as often as it likes.
        static PeerLogBudget refusals("RPC refused replies");
        if (auto l = spdlog::get("global_logger")) refusals.write(*l, "RPC reply refused: ", reason);
    }

    void release() {
        std::string().swap(pending_);
        drawn_ = 0;
        std::lock_guard<std::mutex> lock(state_.mu);
        state_.replying -= slot_.held;
        slot_.held = 0;
        slot_.unsent = 0;
    }

    RpcServer::State& state_;
    std::shared_ptr<TTransport> socket_;
    RpcConnection& slot_;
    std::string pending_;
    bool tooLong_ = false;
    std::size_t written_ = 0;
    std::size_t drawn_ = 0;
    std::string name_;
    int32_t seqid_ = 0;
};

// The binary protocol writing into a ReplyBuffer, which it tells each
// reply's name and sequence number.
class ReplyProtocol : public TVirtualProtocol<ReplyProtocol, TBinaryProtocolT<TTransport>> {
public:
    explicit ReplyProtocol(std::shared_ptr<ReplyBuffer> reply)
        : TVirtualProtocol<ReplyProtocol, TBinaryProtocolT<TTransport>>(reply), reply_(*reply) {
        setStrict(/*strict_read=*/false, /*strict_write=*/true);
    }
    uint32_t writeMessageBegin(const std::string& name, const apache::thrift::protocol::TMessageType type,
                               const int32_t seqid) {
        reply_.begin(name, seqid);
        return TBinaryProtocolT<TTransport>::writeMessageBegin(name, type, seqid);
    }

private:
    ReplyBuffer& reply_;
};

// Logs the close of `closes` connections for `why`, or counts them towards
// the next line while the last one is less than kCloseLogGap old.
void logClose(RpcServer::State& state, spdlog::level::level_enum level, const std::string& why, unsigned closes) {
    const auto now = std::chrono::steady_clock::now();
    unsigned count = 0;
    {
        std::lock_guard<std::mutex> lock(state.mu);
        state.closesUnlogged += closes;
        if (state.lastCloseLog != std::chrono::steady_clock::time_point{} && now - state.lastCloseLog < kCloseLogGap)
            return;
        count = state.closesUnlogged;
        state.closesUnlogged = 0;
        state.lastCloseLog = now;
    }
    log(level, "RPC connection closed: " + why + " (" + std::to_string(count) + " closed since the last line)");
}

// One connection for its life: messages one after the other until the peer
// closes, a transport or decoding error (an over-limit message) ends it, or
// the server stops.
void serveConnection(std::shared_ptr<RpcServer::State> state, std::shared_ptr<TTransport> client,
                     std::shared_ptr<RpcConnection> slot) {
    pthread_setname_np(pthread_self(), "rpc_conn");
    auto socket = std::make_shared<HeldSocket>(client, *slot, state->reading);
    auto transport = std::make_shared<MessageBuffer>(socket, state->config);
    std::shared_ptr<TProtocol> protocol = std::make_shared<ChargedProtocol>(transport, *socket);
    auto reply = std::make_shared<ReplyBuffer>(*state, client, *slot);
    std::shared_ptr<TProtocol> out = std::make_shared<ReplyProtocol>(reply);
    try {
        while (!state->stopping.load() && !slot->activity.evicted() &&
               state->processor->process(protocol, out, slot.get())) {
            reply->send();
        }
    } catch (const TTransportException& e) {
        if (e.getType() != TTransportException::END_OF_FILE && e.getType() != TTransportException::INTERRUPTED)
            logClose(*state, spdlog::level::info, e.what());
    } catch (const std::exception& e) {
        logClose(*state, spdlog::level::warn, e.what());
    }
    // The slot goes before its socket closes: the accepting thread shuts
    // the socket of the slot it takes, and a closed descriptor's number is
    // soon another socket's (often the very newcomer being accepted).
    {
        std::lock_guard<std::mutex> lock(state->mu);
        for (auto it = state->open.begin(); it != state->open.end(); ++it) {
            if (*it == slot) {
                state->open.erase(it);
                break;
            }
        }
    }
    try {
        transport->close();
    } catch (const std::exception&) {
    }
    std::lock_guard<std::mutex> lock(state->mu);
    --state->connections;
    state->idle.notify_all();
}

// With every slot taken: the slot of a connection whose peer has hung up,
// else of the one silent longest, when silent for 30 s. Its socket is shut
// (its thread's wait ends and the thread goes, closing the socket); it is
// never closed here, as the descriptor stays its thread's. False when none
// may be taken. Under the state's mutex.
bool takeSlot(RpcServer::State& state) {
    for (auto it = state.open.begin(); it != state.open.end(); ++it) {
        RpcConnection& gone = **it;
        if (!gone.activity.tryEvictHungUp(gone.fd)) continue;
        ::shutdown(gone.fd, SHUT_RDWR);
        state.open.erase(it);
        return true;
    }
    std::vector<const ConnectionActivity*> activity;
    activity.reserve(state.open.size());
    for (const std::shared_ptr<RpcConnection>& c : state.open) activity.push_back(&c->activity);
    const int chosen = ConnectionSlots::evictable(activity, RTT::os::Clock::now());
    if (chosen < 0) return false;
    const std::shared_ptr<RpcConnection> silent = state.open[static_cast<std::size_t>(chosen)];
    if (!silent->activity.tryEvict()) return false;
    if (silent->fd >= 0) ::shutdown(silent->fd, SHUT_RDWR);
    state.open.erase(state.open.begin() + chosen);
    log(spdlog::level::info, "RPC server: a connection silent for 30 s gave its place to a new one");
    return true;
}

}  // namespace

int RpcServer::configuredPort() {
    const char* text = std::getenv(kPortEnv);
    if (text == nullptr || *text == '\0') return kDefaultPort;
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (*end != '\0' || port < 1 || port > 65535) return kDefaultPort;
    return static_cast<int>(port);
}

RpcServer::RpcServer(const std::string& name, int port)
    : name_(name), port_(port), state_(std::make_shared<State>()) {}

RpcServer::~RpcServer() { stop(); }

void RpcServer::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { runThread(); });
}

bool RpcServer::listening() const { return state_->listening.load(); }

bool RpcServer::failed() const { return state_->failed.load(); }

void RpcServer::stop() {
    state_->stopping.store(true);
    std::shared_ptr<TServerSocket> socket;
    {
        std::lock_guard<std::mutex> lock(state_->mu);
        socket = state_->socket;
        // The interrupt below ends the waits for a message, not a write of
        // a reply the peer does not take: that connection's socket is shut
        // (its descriptor is still its thread's while it is listed). One
        // inside a call keeps its socket for the reply.
        for (const std::shared_ptr<RpcConnection>& c : state_->open) {
            const bool inCall = c->activity.silentSince() == ConnectionActivity::kNotSilent;
            if (c->fd >= 0 && !inCall) ::shutdown(c->fd, SHUT_RDWR);
        }
    }
    if (socket) {
        socket->interrupt();
        socket->interruptChildren();
    }
    if (thread_.joinable()) thread_.join();
    std::unique_lock<std::mutex> lock(state_->mu);
    if (!state_->idle.wait_for(lock, kConnectionDrainLimit, [&] { return state_->connections == 0; })) {
        log(spdlog::level::warn, "RPC server stopped with " + std::to_string(state_->connections) +
                                     " connection(s) still inside a call");
    }
}

void RpcServer::runThread() {
    pthread_setname_np(pthread_self(), "rpc_server");
    std::shared_ptr<State> state = state_;
    static std::once_flag routed;
    std::call_once(routed, [] { apache::thrift::GlobalOutput.setOutputFunction(thriftOutput); });
    try {
        state->handler = std::make_shared<rc::rpc::PRCRobotHandler>();
        state->processor = std::make_shared<rc::rpc::RPCRobotProcessor>(state->handler);
        state->processor->setEventHandler(std::make_shared<CallActivity>());
        auto socket = std::make_shared<TServerSocket>(port_);
        socket->setKeepAlive(true);
        // Thrift opens and accepts without close-on-exec. And it defers a
        // connection until its peer's first bytes (TCP_DEFER_ACCEPT): a
        // silent peer would be taken only at the kernel's retransmitted
        // handshake, a second of wall time after it came and behind every
        // peer that came later and spoke, so its silence would count from
        // a moment of the kernel's choosing and a full port would admit a
        // later peer before it. Every connection is taken as it comes.
        socket->setListenCallback([](int fd) {
            set_close_on_exec(fd);
            const int off = 0;
            (void)::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &off, sizeof off);
        });
        socket->setAcceptCallback(set_close_on_exec);
        const int frameSize = TConfiguration::DEFAULT_MAX_FRAME_SIZE;
        state->config = std::make_shared<TConfiguration>(kMaxMessageBytes, frameSize, kMaxNesting);
        {
            std::lock_guard<std::mutex> lock(state->mu);
            state->socket = socket;
        }
        if (state->stopping.load()) return;
        socket->listen();
        state->listening.store(true);
        log(spdlog::level::info, "RPC server " + name_ + " listening on port " + std::to_string(port_));
        while (!state->stopping.load()) {
            std::shared_ptr<TTransport> client;
            try {
                client = socket->accept();
            } catch (const TTransportException& e) {
                if (state->stopping.load()) break;
                log(spdlog::level::warn, std::string("RPC accept failed: ") + e.what());
                continue;
            }
            auto slot = std::make_shared<RpcConnection>();
            if (auto socketOf = std::dynamic_pointer_cast<apache::thrift::transport::TSocket>(client)) {
                slot->fd = socketOf->getSocketFD();
                if (slot->fd >= 0) set_tcp_keepalive_cfg(slot->fd);
            }
            std::unique_lock<std::mutex> lock(state->mu);
            // Evicted connections still ending are not counted against the
            // slots, but threads stay bounded: at most as many again.
            const bool room = static_cast<int>(state->open.size()) < kMaxConnections || takeSlot(*state);
            if (!room || state->connections >= 2 * kMaxConnections) {
                const bool first = !state->overflowLogged;
                state->overflowLogged = true;
                lock.unlock();
                client->close();
                if (first)
                    log(spdlog::level::warn, "RPC server: " + std::to_string(kMaxConnections) +
                                                 " connections in use, refusing further ones");
                continue;
            }
            ++state->connections;
            state->open.push_back(slot);
            if (static_cast<int>(state->open.size()) < kMaxConnections) state->overflowLogged = false;
            lock.unlock();
            std::thread(serveConnection, state, client, slot).detach();
        }
        socket->close();
    } catch (const std::exception& e) {
        state->failed.store(true);
        std::printf("rpc server error!\n");
        std::fflush(stdout);
        log(spdlog::level::err, std::string("rpc server error: ") + e.what());
    }
    state->listening.store(false);
}

}  // namespace rc::control
