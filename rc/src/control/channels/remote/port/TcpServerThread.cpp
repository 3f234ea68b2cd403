#include "control/channels/remote/port/TcpServerThread.h"

#include <netinet/in.h>
#include <pthread.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "control/base/GlobalValue.h"
#include "control/filesystem/Globalization.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/remote/port/CommandSession.h"
#include "control/channels/remote/socket/TcpServer.h"

namespace rc::control {

namespace {

constexpr RTT::os::Nanos kPass = RTT::os::kNanosPerMilli;           // after every pass
constexpr RTT::os::Nanos kCommandPoll = 50 * RTT::os::kNanosPerMilli;  // before every command read
constexpr int kCommandReceiveTimeoutUs = 500000;
constexpr int kStreamReceiveTimeoutUs = 10000;
constexpr int kSendTimeoutUs = 20000;
// The feedback stream's send buffer: about a second of records at the top
// rate. A client that reads nothing for longer is dropped; without a bound
// the kernel would queue megabytes of stale status for it first.
constexpr int kFeedbackSendBuffer = 64 * 1024;

void setTimeout(int fd, int option, int micros) {
    timeval tv{};
    tv.tv_sec = micros / 1000000;
    tv.tv_usec = micros % 1000000;
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// The set-up every served client gets: non-blocking, its receive and send
// time-outs, keep-alive.
void prepareSocket(int fd, int receiveMicros) {
    SetSocketBlockingEnabled(fd, false);
    setTimeout(fd, SO_RCVTIMEO, receiveMicros);
    setTimeout(fd, SO_SNDTIMEO, kSendTimeoutUs);
    set_tcp_keepalive_cfg(fd, TCP_SERVER_THREAD::kKeepAlive);
}

}  // namespace

TCP_SERVER_THREAD::TCP_SERVER_THREAD(int fd, int port)
    : fd_(fd), port_(port), logger_(spdlog::get("global_logger")) {}

TCP_SERVER_THREAD::~TCP_SERVER_THREAD() {
    stop_.request();
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

void TCP_SERVER_THREAD::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { dataUpdate(); });
    // "remote2001c": one of the port's clients, as ps and a debugger show it.
    const std::string name = "remote" + std::to_string(port_) + "c";
    pthread_setname_np(thread_.native_handle(), name.c_str());
}

bool TCP_SERVER_THREAD::evict() {
    if (!activity_.tryEvict()) return false;
    stop_.request();
    return true;
}

bool TCP_SERVER_THREAD::sleepFor(RTT::os::Nanos ns) { return RTT::os::Clock::sleepFor(ns, &stop_); }

void TCP_SERVER_THREAD::logDisconnected() {
    if (logger_) logger_->info("{} {}", Globalization::T("Port disconnected:"), port_);
}

long TCP_SERVER_THREAD::receive(char* into, std::size_t size, bool& closed) {
    const long n = static_cast<long>(::recv(fd_, into, size, MSG_DONTWAIT));
    // A reset peer reads as an error, not as 0: it has gone all the same.
    closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    if (n > 0) activity_.heard();
    return n > 0 ? n : 0;
}

bool TCP_SERVER_THREAD::setUp() {
    std::lock_guard<std::mutex> print(TCP_SERVER::s_print_mutex);
    auto connected = [&](const char* text, std::atomic<int>& counter, int receiveMicros) {
        if (logger_) logger_->info("{} {}, {}", Globalization::T(text), fd_, port_);
        counter.fetch_add(1);
        prepareSocket(fd_, receiveMicros);
    };
    switch (port_) {
        case kCommandPort:
            if (TCPServerState::port2000connected.load() > 0) return false;
            connected("Remote socket connected:", TCPServerState::port2000connected, kCommandReceiveTimeoutUs);
            session_ = std::make_shared<CommandSession>(fd_);
            return true;
        case kFeedbackPort:
            connected("Remote feed back socket connected:", TCPServerState::port2001connected,
                      kStreamReceiveTimeoutUs);
            ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &kFeedbackSendBuffer, sizeof kFeedbackSendBuffer);
            return true;
        case kCapturePort:
        case kCaptureDevPort: {
            // One client per capture port. The ports stream different rings,
            // so a client on one never keeps the other closed: an idle client
            // on the device port would otherwise lock the arm's capture out.
            std::atomic<int>& counter =
                port_ == kCapturePort ? TCPServerState::port2010connected : TCPServerState::port2020connected;
            if (counter.load() > 0) return false;
            connected("Remote datacapture socket connected:", counter, kStreamReceiveTimeoutUs);
            return true;
        }
        default:
            return false;
    }
}

int TCP_SERVER_THREAD::dataUpdate() {
    if (setUp()) {
        switch (port_) {
            case kCommandPort:
                serveCommand();
                break;
            case kFeedbackPort:
                serveFeedback();
                break;
            case kCapturePort:
                serveCapture(DataCapture::s_data_capture_queue, TCPServerState::port2010connected, capture_);
                break;
            default:
                serveCapture(DataCapture::s_data_capturedev_queue, TCPServerState::port2020connected, captureDev_);
                break;
        }
    }
    release();
    return 0;
}

bool TCP_SERVER_THREAD::peerGone() {
    if (finished() || fd_ < 0) return true;
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

int TCP_SERVER_THREAD::closeWatch() const {
    return port_ == kFeedbackPort && !closeSeen_ && !finished() ? fd_ : -1;
}

void TCP_SERVER_THREAD::peerClosed() {
    if (port_ == kCommandPort || closeSeen_) return;
    closeSeen_ = true;
    stop_.request();
}

void TCP_SERVER_THREAD::release() {
    if (finished()) return;
    // Shut down, not closed: the peer sees the end now, and the descriptor
    // stays this connection's until the listener drops the object.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    finished_.store(true, std::memory_order_release);
}

void TCP_SERVER_THREAD::serveCommand() {
    while (sleepFor(kCommandPoll)) {
        bool closed = false;
        const long n = receive(buffer_, kReceiveBytes, closed);
        if (closed || TCPServerState::disconnectPort2000.load()) {
            TCPServerState::disconnectPort2000.store(false);
            break;
        }
        if (n > 0) {
            buffer_[n] = '\0';
            // A command waits for its task on this thread: the connection
            // is not silent meanwhile. Once evicted it takes no command.
            if (!activity_.enterCall()) break;
            session_->commandTranslate(buffer_, n);
            activity_.leaveCall();
        }
        std::memset(buffer_, 0, static_cast<std::size_t>(n) + 1);
        if (!sleepFor(kPass)) break;
    }
    logDisconnected();
    session_->detach();
    release();
    TCPServerState::port2000connected.store(0);
}

void TCP_SERVER_THREAD::serveFeedback() {
    DataBlock& live = GlobalValue::s_data_robot;
    // Each record is due one period after the one before it on the clock,
    // not a period after this thread last woke: its wake-ups (late on a
    // loaded machine) and the send would otherwise add to every period and
    // the stream fall short of its rate. A thread more than a period behind
    // takes its schedule up from now instead of sending a burst.
    RTT::os::Nanos due = RTT::os::Clock::now();
    for (;;) {
        prepareFeedbackData(feedback_);
        const long sent =
            static_cast<long>(::send(fd_, &feedback_, sizeof feedback_, MSG_NOSIGNAL | MSG_DONTWAIT));
        // A record cut by a full send buffer would shift every later one for
        // the peer: a short send ends the client like a failed one.
        if (sent != static_cast<long>(sizeof feedback_) || TCPServerState::disconnectPort2001.load()) break;
        const FeedbackPace pace = feedbackPace(relaxedLoad(live.port2001Frequency));
        if (pace.storedRate != relaxedLoad(live.port2001Frequency)) relaxedStore(live.port2001Frequency, pace.storedRate);
        const RTT::os::Nanos period = RTT::os::kNanosPerSecond / pace.storedRate;
        due += period;
        const RTT::os::Nanos now = RTT::os::Clock::now();
        if (now - due >= period) due = now;
        if (!RTT::os::Clock::sleepUntil(due, &stop_)) break;
    }
    release();
    if (TCPServerState::port2001connected.fetch_sub(1) == 1) TCPServerState::disconnectPort2001.store(false);
    logDisconnected();
}

bool TCP_SERVER_THREAD::discardInput() {
    // What a capture peer sends means nothing, but a close it sends after
    // megabytes comes only behind them: read a few bytes a pass and the
    // slot stays taken for minutes after the peer has gone. So each pass
    // takes what is there, up to kCaptureDiscardBytes, which a peer that
    // keeps sending cannot turn into a pass that never ends.
    std::size_t taken = 0;
    while (taken < kCaptureDiscardBytes) {
        bool closed = false;
        const long n = receive(buffer_, kReceiveBytes, closed);
        if (closed) return true;
        if (n == 0) return false;
        taken += static_cast<std::size_t>(n);
    }
    return false;
}

template <class Record>
void TCP_SERVER_THREAD::serveCapture(mpmc_bounded_queue<Record>& queue, std::atomic<int>& connected,
                                     Record& pending) {
    // Every pass sends what the ring holds until the socket takes no more. A
    // record the send buffer did not take (whole or in part) stays pending
    // and goes first in the next pass, so the peer gets every record, whole
    // and in order; a peer that has gone is seen by the next read.
    std::size_t sent = sizeof(Record);
    for (;;) {
        if (discardInput()) break;
        while (connected.load() != 0) {
            if (sent == sizeof(Record)) {
                if (!queue.dequeue(pending)) break;
                sent = 0;
            }
            const auto* bytes = reinterpret_cast<const char*>(&pending);
            const long n = static_cast<long>(
                ::send(fd_, bytes + sent, sizeof(Record) - sent, MSG_NOSIGNAL | MSG_DONTWAIT));
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        if (!sleepFor(kPass)) break;
    }
    release();
    connected.fetch_sub(1);
    logDisconnected();
}

}  // namespace rc::control
