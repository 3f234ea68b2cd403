#include "control/channels/remote/web/WebServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <thread>
#include <utility>

#include <rapidjson/document.h>
#include <spdlog/spdlog.h>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include "common/JsonParse.h"
#include "common/StringUtil.h"
#include "control/base/GlobalValue.h"
#include "control/base/PeerLogBudget.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/model/StatusPublication.h"
#include "control/channels/remote/web/BrowserSlots.h"
#include "control/channels/remote/web/PageBudget.h"
#include "control/channels/remote/web/PagePool.h"
#include "control/channels/remote/web/PageMessages.h"
#include "control/channels/remote/web/StaticPath.h"
#include "control/channels/remote/web/StatusWriter.h"
#include "control/channels/remote/web/TaskSubmitter.h"
#include "control/task/RequestJson.h"
#include "control/task/RobotService.h"
#include "control/task/TaskBeanFactory.h"
#include "logrt/Logrt.h"
#include "rtt/Clock.h"

namespace rc::control {

std::mutex* WebLogSource::s_mutex = nullptr;
std::list<std::string>* WebLogSource::s_list = nullptr;

namespace {

using PageMessage = websocketpp::message_buffer::message<web::PageMessages>;

// The part every connection of the library's is made from first: it finds
// the connection's web::PageMessages (made right after it), so the server
// can ask what the connection's messages being read and frames going out
// hold.
struct PageConnectionPart {
    PageConnectionPart() { web::PageMessages<PageMessage>::claimNext(&messages); }
    PageConnectionPart(const PageConnectionPart&) = delete;
    PageConnectionPart& operator=(const PageConnectionPart&) = delete;
    // Owned by the connection; null only were the library to make its parts
    // in another order (its messages being read then go uncounted, and of
    // its frames going out only those queued count).
    web::PageMessages<PageMessage>* messages = nullptr;
    // The bytes of a static file's answer it holds until it ends (the body
    // and the copy of it being written): no message, so a peer that does not
    // read its download would otherwise hold it uncounted.
    std::size_t download = 0;
    // Its socket was shut for the pages' budget: never chosen again.
    bool shut = false;
};

// The library's own configuration, with the message buffers of
// web::PageMessages: a frame's declared length reserves nothing before its
// bytes come.
struct PageServerConfig : websocketpp::config::asio {
    using type = PageServerConfig;
    using message_type = PageMessage;
    using con_msg_manager_type = web::PageMessages<message_type>;
    using endpoint_msg_manager_type = websocketpp::message_buffer::alloc::endpoint_msg_manager<con_msg_manager_type>;
    using connection_base = PageConnectionPart;
};

using Endpoint = websocketpp::server<PageServerConfig>;
using ConnectionPtr = Endpoint::connection_ptr;
using websocketpp::connection_hdl;

constexpr int kTaskControlType = 3;
// The app's port takes motion tasks from robot state 4 (Poweroff) on.
constexpr int kLastStateWithoutMotion = 3;
constexpr auto kWorkerGrace = std::chrono::milliseconds(1000);
constexpr auto kCloseGrace = std::chrono::milliseconds(200);
// A peer that does not read its replies: past this many bytes queued and
// not yet written, its connection is closed (the replies would otherwise
// pile up in memory without end).
constexpr std::size_t kMaxUnsentBytes = std::size_t{8} << 20;
// A static file whose answer alone (its body and the copy being written)
// would pass the pages' budget is not read: it would be closed for the
// budget as soon as it was made.
constexpr std::size_t kMaxDownloadBytes = web::PageBudget::kBudgetBytes / 2;
// What a task's reply holds at most while it is made and handed over, in
// replies: the buffer it is written in (grown by half at a time) or the
// parts it is joined from, the text, and the frame's copy of it.
constexpr std::size_t kReplyMakingCopies = 3;
// Such a connection's peer gets this long (wall time) to take the replies its
// socket was writing already (those still queued are dropped) before the
// socket goes.
constexpr long kOverflowCloseMs = 20000;
// What a close frame sent when that time is up gets to be written (to a
// peer that reads: it has had the time to take what came before).
constexpr long kMutedCloseEndMs = 1000;
constexpr std::int64_t kNanosPerSecond = 1000000000;

std::int64_t wallNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void logWarning(const std::string& text) {
    v::logrt::Logrt* log = GlobalValue::s_global_log;
    if (log != nullptr && log->logger) log->logger->warn("{}", text);
    std::cout << text << std::endl;
}

// The length of the well-formed UTF-8 sequence at `p` (of `n` bytes left),
// 0 when the byte there starts none.
std::size_t utf8Sequence(const unsigned char* p, std::size_t n) {
    const unsigned char c = p[0];
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (c < 0x80) {
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0 || len > n) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (p[k] < 0x80 || p[k] > 0xBF) return 0;
    return len;
}

bool isUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0, len = 0; i < text.size(); i += len)
        if ((len = utf8Sequence(p + i, text.size() - i)) == 0) return false;
    return true;
}

// `text` with every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD. A text frame must be valid UTF-8, and replies echo what requests
// carried (names, values from binary frames); outside JSON strings no such
// byte can stand, so the JSON stays whole.
std::string validUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = utf8Sequence(p + i, text.size() - i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text, i, len);
            i += len;
        }
    }
    return out;
}

// A text frame's payload that has been made valid UTF-8 already, so that
// its send does not scan it again (a task's reply may be megabytes).
class Utf8Text {
public:
    // Scans `text` once, replacing what is not well-formed UTF-8.
    explicit Utf8Text(std::string text) : text_(isUtf8(text) ? std::move(text) : validUtf8(text)) {}
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

std::atomic<std::uint64_t> g_connection_label{0};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The host of "host", "host:port", "[v6]" or "[v6]:port", lower case.
std::string hostPart(const std::string& hostPort) {
    if (!hostPort.empty() && hostPort.front() == '[') {
        const std::size_t end = hostPort.find(']');
        return lower(end == std::string::npos ? hostPort : hostPort.substr(0, end + 1));
    }
    return lower(hostPort.substr(0, hostPort.find(':')));
}

// The host of an origin "scheme://host[:port]"; empty when it has no scheme.
std::string originHost(const std::string& origin) {
    const std::size_t scheme = origin.find("://");
    if (scheme == std::string::npos) return std::string();
    const std::string rest = origin.substr(scheme + 3);
    return hostPart(rest.substr(0, rest.find('/')));
}

// Whether a page that names `host` (lower case, IPv6 in brackets) in its
// Host header can only have come to this machine: an address literal,
// "localhost", the machine's own name (with or without ".local") or the host
// of an accepted origin. Any other name may be a DNS name an outside page
// has pointed at this machine, and its Origin matches that name.
bool hostAddressesThisMachine(const std::string& host, const std::vector<std::string>& allowed,
                              const std::string& machineName) {
    if (host.empty()) return false;
    unsigned char address[sizeof(in6_addr)];
    if (::inet_pton(AF_INET, host.c_str(), address) == 1) return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
        ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), address) == 1) {
        return true;
    }
    if (host == "localhost") return true;
    const std::string machine = lower(machineName);
    if (!machine.empty() && (host == machine || host == machine + ".local")) return true;
    for (const std::string& entry : allowed)
        if (originHost(entry) == host) return true;
    return false;
}

enum class StaticRead { kRead, kMissing, kTooLarge, kNoRoom };

// The whole of the regular file at `path` into `body`, when it holds at
// most `limit` bytes and `room` takes its size: the size is taken from the
// opened file, so the body is made once at its size and a file that grows
// meanwhile adds nothing.
template <class Room>
StaticRead readStaticFile(const std::string& path, std::size_t limit, const Room& room, std::string& body) {
    // Never waits: a fifo or device put in the folder is no regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return StaticRead::kMissing;
    struct stat st {};
    StaticRead result = StaticRead::kRead;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result = StaticRead::kMissing;
    } else if (static_cast<std::uint64_t>(st.st_size) > limit) {
        result = StaticRead::kTooLarge;
    } else if (!room(static_cast<std::size_t>(st.st_size))) {
        result = StaticRead::kNoRoom;
    } else {
        body.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < body.size()) {
            const ssize_t n = ::read(fd, body.data() + got, body.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        body.resize(got);
    }
    ::close(fd);
    return result;
}

// The file of the interface folder `root` that the checked relative `path`
// names (the start-up's links into it included), or empty when it would lie
// outside (a link that leads out) or does not exist.
std::string confinedFile(const std::string& root, const std::string& path) {
    std::string file;
    if (!FileOperation::confineInterfacePath(root, path, file)) return std::string();
    char resolved[PATH_MAX];
    if (realpath(file.c_str(), resolved) == nullptr) return std::string();
    return resolved;
}

// Whether the socket has room for more bytes now (the peer reads what it
// is sent).
bool socketTakesMore(int fd) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    do {
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & POLLOUT) != 0;
}

// Every text frame the servers send goes out here, as valid UTF-8 (on the
// server's thread).
websocketpp::lib::error_code sendText(const ConnectionPtr& con, const std::string& text) {
    if (isUtf8(text)) return con->send(text, websocketpp::frame::opcode::text);
    return con->send(validUtf8(text), websocketpp::frame::opcode::text);
}

websocketpp::lib::error_code sendText(const ConnectionPtr& con, const Utf8Text& text) {
    return con->send(text.text(), websocketpp::frame::opcode::text);
}

// The reply a request gets when it is refused before any task exists.
std::string refusalReply(std::int64_t id, const std::string& name, const std::string& error) {
    web::StatusWriter w;
    w.startObject();
    w.key("id");
    w.integer(id);
    w.key("task");
    w.string(name);
    w.key("res");
    w.startObject();
    w.key("success");
    w.flag(false);
    w.key("error");
    w.string(error);
    w.endObject();
    w.endObject();
    return w.text();
}

// What a page gets in place of a reply that alone would pass the bound on
// its unsent bytes and so close it; "what" names the reply.
Utf8Text oversized(std::int64_t id, const std::string& name, const char* what) {
    return Utf8Text(refusalReply(id, name,
                                 std::string(what) + " larger than " + std::to_string(kMaxUnsentBytes >> 20) + " MiB"));
}

// What a page gets in place of a reply that finds no room in the pages'
// budget now (the replies of peers that do not read their own hold it).
Utf8Text noRoom(std::int64_t id, const std::string& name, const char* what) {
    return Utf8Text(refusalReply(id, name, std::string("the pages' budget has no room for the ") + what + " now"));
}

// The reply as it goes out (valid UTF-8, which may be larger), or in its
// place its refusal (oversized).
Utf8Text fitting(std::string text, std::int64_t id, const std::string& name, const char* what) {
    Utf8Text valid(std::move(text));
    if (valid.text().size() <= kMaxUnsentBytes) return valid;
    return oversized(id, name, what);
}

void raiseRequestError(const char* message, const std::string& detail) {
    const std::string text = Globalization::T(message);
    const std::string translatedDetail = detail.empty() ? std::string() : Globalization::T(detail);
    // A request that cannot become a task changes nothing on the robot: the
    // record is kept for the user, and the robot keeps going.
    RCError(0, 0, 0, text.c_str(), translatedDetail.c_str(), RCError::NONE, true, false, "", 0, false);
}

// Shared by every server: a peer may connect to each port.
PeerLogBudget& browserLogLines() {
    static PeerLogBudget budget("Browser log");
    return budget;
}

}  // namespace

// The server's state, shared with its thread and with the reply targets of
// its tasks (weakly): it outlives every handler that runs.
class WebServerCore : public std::enable_shared_from_this<WebServerCore> {
public:
    explicit WebServerCore(const WebServerOptions& options)
        : options_(options),
          submitter_(options.maxQueuedTasks, options.maxQueuedBytes, "web_task_" + std::to_string(options.port)),
          slots_(web::SlotLimits{options.maxConnections, options.silentAfterNs, options.handshakeYieldNs}) {
        uiLogger_ = spdlog::get("ui_logger");
        endpoint_.set_access_channels(websocketpp::log::alevel::none);
    }

    void start();
    void stop();
    bool waitListening(long limitMs);
    std::uint16_t port() const { return boundPort_.load(); }

    // Sends to one connection from any thread: the send itself runs on the
    // server's thread, where every send and the library's writes happen,
    // so the count of unsent bytes is read where it is written. With `room`
    // (reserved for it in the pages' budget, given back once it is sent) it
    // is sent as it is, else `refusal` goes in its place when it finds no
    // room (sendWithinBudget). False when the connection has gone already.
    bool send(const connection_hdl& hdl, Utf8Text text, Utf8Text refusal,
              std::shared_ptr<web::PagePool::Room> room = nullptr);

private:
    struct ConnectionRecord {
        ConnectionPtr connection;
        std::string label;
        bool control = false;
    };

    void serve();
    void onMessage(connection_hdl hdl, Endpoint::message_ptr message);
    void handleMessage(const connection_hdl& hdl, const std::string& payload);
    void handleTask(const connection_hdl& hdl, const rapidjson::Document& doc, const std::string& name,
                    const std::string& payload);
    void onHttp(connection_hdl hdl);
    bool onValidate(connection_hdl hdl);
    void onFail(connection_hdl hdl);
    void onClose(connection_hdl hdl);
    void onTcpPreInit(connection_hdl hdl);
    void onOpen(connection_hdl hdl);
    bool onPing(connection_hdl hdl, std::string payload);
    void onPong(connection_hdl hdl, std::string payload);
    // Closes a connection whose peer leaves too much unsent.
    void boundUnsent(const ConnectionPtr& con);
    // Closes a connection for the replies its peer does not read, with 1008.
    // Those still queued go at once: a peer that does not read would never
    // take them. The close frame waits kOverflowCloseMs, the time the peer
    // had to read them: the library ends the connection as soon as a 1008
    // frame is written, and a socket ended while its peer still sends is
    // reset, losing what the peer had not read yet, the close frame with
    // it. Meanwhile the connection is muted: answered no more, sent nothing.
    void closeForUnsent(const ConnectionPtr& con);
    // Sends the close frames whose wait is over.
    void closeMuted();
    bool muted(const ConnectionPtr& con) const;
    // Closes those of its connections that hold the most while the page
    // connections of all servers together pass web::PageBudget
    // (web::PagePool).
    void boundHoldings();
    // Whether `bytes` more for `con` (a download's answer, a large reply)
    // fit in the pages' budget, once the connections that hold more than
    // `con` would then are closed to make room: such a text is made whole
    // before the budget can weigh it, and stays until its socket takes it.
    bool roomFor(const ConnectionPtr& con, std::size_t bytes);
    // Sends `text`, or `refusal` in its place when it is larger than a
    // connection's own share and finds no room in the pages' budget.
    void sendWithinBudget(const ConnectionPtr& con, const Utf8Text& text, const Utf8Text& refusal);
    // holdings_ and held_ of the connections alive now.
    void gatherHoldings();
    void closeOverBudget(const ConnectionPtr& con, const web::PageHolding& holding);
    template <class Text>
    void sendTo(const ConnectionPtr& con, const Text& text);

    bool findHdl(const connection_hdl& hdl, bool& control);
    bool setControl(const connection_hdl& hdl);
    bool removeHdl(const connection_hdl& hdl);
    void registerConnection(const connection_hdl& hdl);
    void broadcast(const std::string& text);
    template <class Text>
    void sendOrThrow(const connection_hdl& hdl, const Text& text);
    // A variable listing, or in its place its refusal when the listing alone
    // would pass the bound on a page's unsent bytes (and close the page).
    // The listing is taken over, not copied: it may hold the variables'
    // whole budget.
    void sendListing(const connection_hdl& hdl, const std::string& name, std::string text);
    void uiLog(const rapidjson::Document& doc);
    void tcpDisconnect(const rapidjson::Document& doc);
    void getErrorList();

    const WebServerOptions options_;
    Endpoint endpoint_;
    std::shared_ptr<spdlog::logger> uiLogger_;
    std::thread thread_;
    web::TaskSubmitter submitter_;
    web::BrowserSlots slots_;

    std::recursive_mutex listMutex_;
    std::vector<ConnectionRecord> connections_;
    // Every connection accepted and not yet destroyed; the server thread
    // only.
    std::vector<std::weak_ptr<void>> live_;

    std::mutex stateMutex_;
    std::condition_variable stateCv_;
    bool settled_ = false;  // listening, or given up
    // Whether the loop runs: a stop that came before it never will, and
    // nothing is left for its closing step to close.
    bool looping_ = false;
    std::atomic<std::uint16_t> boundPort_{0};
    std::atomic<bool> stopped_{false};
    // The fail handler's lines (the server thread only).
    std::int64_t lastFailLine_ = 0;
    std::uint64_t failsUnshown_ = 0;
    // boundHoldings' records, kept for their room (the server thread only),
    // and its lines: at most one a second, with the closes not shown.
    std::vector<web::PageHolding> holdings_;
    std::vector<ConnectionPtr> held_;
    // The server's number in the process's web::PagePool while its loop
    // runs (0 before and after).
    std::uint64_t poolMember_ = 0;
    // Connections closed for their unsent replies whose close frame waits,
    // with the wall time (ns) it waits until (the server thread only).
    struct Muted {
        std::weak_ptr<void> connection;
        std::int64_t until = 0;
    };
    std::vector<Muted> muted_;
    std::int64_t lastBudgetLine_ = 0;
    std::uint64_t budgetClosesUnshown_ = 0;
};

void WebServerCore::start() {
    thread_ = std::thread([self = shared_from_this()] { self->serve(); });
    pthread_setname_np(thread_.native_handle(), ("web_" + std::to_string(options_.port)).c_str());
}

void WebServerCore::serve() {
    try {
        endpoint_.clear_access_channels(websocketpp::log::alevel::all);
        // The library's warnings and recoverable errors are a peer's doing
        // (a line per frame sent after the close, per broken handshake):
        // unbounded output for a hostile peer. The fail handler tells of
        // failed handshakes at a bounded rate; fatal errors stay.
        endpoint_.clear_error_channels(websocketpp::log::elevel::all);
        endpoint_.set_error_channels(websocketpp::log::elevel::fatal);
        endpoint_.set_open_handshake_timeout(options_.handshakeTimeoutMs);
        endpoint_.set_max_message_size(options_.maxMessageBytes);
        endpoint_.set_max_http_body_size(WebServerOptions::kMaxHttpBodyBytes);
        endpoint_.init_asio();
        // Another server's thread may find one of ours to close: it wakes
        // our loop, whose next weighing closes it.
        poolMember_ = web::PagePool::process().join([this] { endpoint_.get_io_service().post([] {}); });
        endpoint_.set_reuse_addr(true);
        using websocketpp::lib::placeholders::_1;
        using websocketpp::lib::placeholders::_2;
        endpoint_.set_message_handler(websocketpp::lib::bind(&WebServerCore::onMessage, this, _1, _2));
        endpoint_.set_http_handler(websocketpp::lib::bind(&WebServerCore::onHttp, this, _1));
        endpoint_.set_fail_handler(websocketpp::lib::bind(&WebServerCore::onFail, this, _1));
        endpoint_.set_close_handler(websocketpp::lib::bind(&WebServerCore::onClose, this, _1));
        endpoint_.set_validate_handler(websocketpp::lib::bind(&WebServerCore::onValidate, this, _1));
        endpoint_.set_tcp_pre_init_handler(websocketpp::lib::bind(&WebServerCore::onTcpPreInit, this, _1));
        endpoint_.set_open_handler(websocketpp::lib::bind(&WebServerCore::onOpen, this, _1));
        endpoint_.set_ping_handler(websocketpp::lib::bind(&WebServerCore::onPing, this, _1, _2));
        endpoint_.set_pong_handler(websocketpp::lib::bind(&WebServerCore::onPong, this, _1, _2));
        // asio opens its listener without close-on-exec.
        endpoint_.set_tcp_pre_bind_handler([](const auto& acceptor) {
            set_close_on_exec(acceptor->native_handle());
            return websocketpp::lib::error_code{};
        });
        endpoint_.listen(boost::asio::ip::tcp::v4(), options_.port);
        boost::system::error_code ec;
        boundPort_ = endpoint_.get_local_endpoint(ec).port();
        endpoint_.start_accept();
        bool loop = false;
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            settled_ = true;
            looping_ = loop = !stopped_;
        }
        stateCv_.notify_all();
        // The loop's own steps, one event at a time: after each, what the
        // connections hold is weighed against their budget (the library
        // grows their buffers inside its reads, where nothing else looks).
        if (loop) {
            auto& events = endpoint_.get_io_service();
            while (events.run_one() > 0) boundHoldings();
        }
        // A stop that came before the loop ran never ran its closing step
        // on the loop: the listener closes here, or the port would go on
        // taking connections into its backlog after the stop.
        websocketpp::lib::error_code ec2;
        endpoint_.stop_listening(ec2);
    } catch (const websocketpp::exception& e) {
        std::cout << e.what() << std::endl;
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
    } catch (...) {
        std::cout << "other exception" << std::endl;
    }
    web::PagePool::process().leave(poolMember_);
    poolMember_ = 0;
    if (boundPort_ == 0) {
        if (auto log = spdlog::get("global_logger")) log->error("WebServer {}: the port stays closed", options_.port);
    }
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        settled_ = true;
    }
    stateCv_.notify_all();
}

bool WebServerCore::waitListening(long limitMs) {
    std::unique_lock<std::mutex> lock(stateMutex_);
    stateCv_.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return settled_; });
    return boundPort_ != 0;
}

void WebServerCore::stop() {
    if (stopped_.exchange(true)) return;
    submitter_.stop(kWorkerGrace);
    if (!thread_.joinable()) return;
    // A stop while the server starts waits until it listens or has given
    // up: before that its loop has no service to post the closing step to.
    bool looping = false;
    {
        std::unique_lock<std::mutex> lock(stateMutex_);
        stateCv_.wait(lock, [&] { return settled_; });
        looping = looping_;
    }
    // It gave up (the port taken), or saw this stop before its loop ran and
    // closes its listener without one: its thread has ended or ends on its
    // own, and no closing step posted now would ever run.
    if (boundPort_ == 0 || !looping) {
        thread_.join();
        return;
    }
    // Close on the server's own thread, give the closes a moment to go out,
    // then end the loop. Once the loop has closed the listener and found no
    // open connection, there is nothing to give a moment to: every
    // controller's stop would otherwise wait the grace once per port.
    struct Closing {
        std::mutex mu;
        std::condition_variable done;
        bool ran = false;
        int closed = 0;
    };
    const auto closing = std::make_shared<Closing>();
    const auto graceEnd = std::chrono::steady_clock::now() + kCloseGrace;
    endpoint_.get_io_service().post([this, closing] {
        websocketpp::lib::error_code ec;
        endpoint_.stop_listening(ec);
        int closed = 0;
        for (const std::weak_ptr<void>& weak : live_) {
            // A connection gone since it was listed says nothing of the next
            // (the library sets a code for a handle gone, never clears one).
            ConnectionPtr con = std::static_pointer_cast<ConnectionPtr::element_type>(weak.lock());
            if (!con) continue;
            if (con->get_state() == websocketpp::session::state::open) {
                con->close(websocketpp::close::status::going_away, "", ec);
                ++closed;
            }
        }
        std::lock_guard<std::mutex> lock(closing->mu);
        closing->ran = true;
        closing->closed = closed;
        closing->done.notify_all();
    });
    bool nothingToClose = false;
    {
        std::unique_lock<std::mutex> lock(closing->mu);
        if (closing->done.wait_until(lock, graceEnd, [&] { return closing->ran; })) nothingToClose = closing->closed == 0;
    }
    if (!nothingToClose) std::this_thread::sleep_until(graceEnd);
    endpoint_.stop();
    thread_.join();
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    connections_.clear();
}

bool WebServerCore::send(const connection_hdl& hdl, Utf8Text text, Utf8Text refusal,
                         std::shared_ptr<web::PagePool::Room> room) {
    if (hdl.expired() || stopped_) return false;
    endpoint_.get_io_service().post(
        [this, hdl, text = std::move(text), refusal = std::move(refusal), room = std::move(room)] {
            websocketpp::lib::error_code ec;
            ConnectionPtr con = endpoint_.get_con_from_hdl(hdl, ec);
            if (ec || !con || muted(con)) return;
            // Its room goes back with this step, before the budget weighs
            // what the connection holds after it: its frame then.
            if (room) {
                if (!sendText(con, text)) boundUnsent(con);
                return;
            }
            sendWithinBudget(con, text, refusal);
        });
    return true;
}

void WebServerCore::sendWithinBudget(const ConnectionPtr& con, const Utf8Text& text, const Utf8Text& refusal) {
    const std::size_t bytes = text.text().size();
    const bool room = bytes <= web::PageBudget::kFreeBytes || roomFor(con, bytes);
    if (!sendText(con, room ? text : refusal)) boundUnsent(con);
}

template <class Text>
void WebServerCore::sendOrThrow(const connection_hdl& hdl, const Text& text) {
    sendTo(endpoint_.get_con_from_hdl(hdl), text);
}

template <class Text>
void WebServerCore::sendTo(const ConnectionPtr& con, const Text& text) {
    if (muted(con)) return;
    const websocketpp::lib::error_code ec = sendText(con, text);
    if (ec) throw websocketpp::exception(ec);
    boundUnsent(con);
}

void WebServerCore::sendListing(const connection_hdl& hdl, const std::string& name, std::string text) {
    const ConnectionPtr con = endpoint_.get_con_from_hdl(hdl);
    if (muted(con)) return;
    sendWithinBudget(con, fitting(std::move(text), 0, name, "list"), noRoom(0, name, "list"));
}

void WebServerCore::boundUnsent(const ConnectionPtr& con) {
    const std::size_t unsent = con->get_buffered_amount();
    if (unsent <= kMaxUnsentBytes) return;
    if (con->get_state() != websocketpp::session::state::open) return;
    const std::string peer = con->get_remote_endpoint();
    closeForUnsent(con);
    logWarning("WebServer " + std::to_string(options_.port) + ": closed " + peer + ", " + std::to_string(unsent) +
               " bytes not taken by the peer");
}

void WebServerCore::closeForUnsent(const ConnectionPtr& con) {
    if (muted(con)) return;
    if (web::PageMessages<PageMessage>* messages = static_cast<PageConnectionPart&>(*con).messages) {
        messages->dropQueued(con->get_buffered_amount());
    }
    muted_.push_back({con, wallNowNs() + kOverflowCloseMs * (kNanosPerSecond / 1000)});
    // An event of its own at the end of the wait, should nothing else come.
    endpoint_.set_timer(kOverflowCloseMs, [this](const websocketpp::lib::error_code&) { closeMuted(); });
}

bool WebServerCore::muted(const ConnectionPtr& con) const {
    for (const Muted& m : muted_)
        if (m.connection.lock() == con) return true;
    return false;
}

void WebServerCore::closeMuted() {
    const std::int64_t now = wallNowNs();
    for (auto it = muted_.begin(); it != muted_.end();) {
        ConnectionPtr con = std::static_pointer_cast<ConnectionPtr::element_type>(it->connection.lock());
        if (!con || con->get_state() != websocketpp::session::state::open) {
            it = muted_.erase(it);
            continue;
        }
        if (now < it->until) {
            ++it;
            continue;
        }
        it = muted_.erase(it);
        websocketpp::lib::error_code ec;
        // The frame goes now, to a peer that reads, or the connection ends
        // without it.
        con->set_close_handshake_timeout(kMutedCloseEndMs);
        con->close(websocketpp::close::status::policy_violation, "unsent replies over limit", ec);
    }
}

void WebServerCore::boundHoldings() {
    if (!muted_.empty()) closeMuted();
    gatherHoldings();
    for (const std::size_t i : web::PagePool::process().weigh(poolMember_, holdings_))
        closeOverBudget(held_[i], holdings_[i]);
    held_.clear();
}

bool WebServerCore::roomFor(const ConnectionPtr& con, std::size_t bytes) {
    gatherHoldings();
    for (std::size_t i = 0; i < held_.size(); ++i) {
        if (held_[i] != con) continue;
        holdings_[i].reading += bytes;
        holdings_[i].open = true;
    }
    bool fits = true;
    for (const std::size_t i : web::PagePool::process().weigh(poolMember_, holdings_)) {
        if (held_[i] == con) {
            fits = false;
        } else {
            closeOverBudget(held_[i], holdings_[i]);
        }
    }
    held_.clear();
    return fits;
}

void WebServerCore::gatherHoldings() {
    holdings_.clear();
    held_.clear();
    for (const std::weak_ptr<void>& weak : live_) {
        // As in the stop: one gone (until the next connection prunes the
        // list) must not hide those after it.
        ConnectionPtr con = std::static_pointer_cast<ConnectionPtr::element_type>(weak.lock());
        if (!con) continue;
        const PageConnectionPart& part = static_cast<PageConnectionPart&>(*con);
        web::PageMessages<PageMessage>* messages = part.messages;
        const bool page = con->get_state() == websocketpp::session::state::open && !muted(con);
        // A download's answer counts as the buffers of a message being
        // read do: it goes soon after its socket is shut, not only when the
        // peer has taken what the socket was writing.
        // The library's count of its queue goes stale once a close has
        // dropped the frames in it: it counts for open pages only.
        const std::size_t unsent = messages != nullptr ? messages->sendingBytes() : con->get_buffered_amount();
        holdings_.push_back({(messages != nullptr ? messages->readingBytes() : 0) + part.download, unsent,
                             page || (part.download > 0 && !part.shut),
                             page ? std::min(con->get_buffered_amount(), unsent) : 0});
        held_.push_back(std::move(con));
    }
}

void WebServerCore::closeOverBudget(const ConnectionPtr& con, const web::PageHolding& holding) {
    PageConnectionPart& part = static_cast<PageConnectionPart&>(*con);
    if (part.messages != nullptr) part.messages->release();
    // Mostly a message being read: too big to be taken. Mostly replies the
    // peer has not read: as for the bound on one connection's. A download
    // has no close frame: its socket goes, and the answer with it once the
    // library sees its write fail.
    const bool reading = holding.reading >= holding.unsent;
    if (part.download > 0) {
        part.shut = true;
        boost::system::error_code ignored;
        con->get_raw_socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    } else if (reading) {
        // Its queued replies go at once, as for a close for unsent ones:
        // the budget takes them as dropped by the close.
        if (part.messages != nullptr) part.messages->dropQueued(con->get_buffered_amount());
        websocketpp::lib::error_code ec;
        con->close(websocketpp::close::status::message_too_big, "messages being read over limit", ec);
    } else {
        closeForUnsent(con);
    }
    // Every peer may make closes like this one: at most a line a second.
    const std::int64_t now = wallNowNs();
    if (lastBudgetLine_ != 0 && now - lastBudgetLine_ < kNanosPerSecond) {
        ++budgetClosesUnshown_;
        return;
    }
    lastBudgetLine_ = now;
    const std::string held = part.download > 0 ? std::to_string(part.download) + " bytes of a file's answer"
                                               : std::to_string(holding.reading) + " bytes of messages being read and " +
                                                     std::to_string(holding.unsent) + " unsent";
    std::string line = "WebServer " + std::to_string(options_.port) + ": closed " + con->get_remote_endpoint() +
                       ", it held " + held + ": all pages together would pass " +
                       std::to_string(web::PageBudget::kBudgetBytes >> 20) + " MiB beyond " +
                       std::to_string(web::PageBudget::kFreeBytes >> 10) + " KiB each";
    if (budgetClosesUnshown_ > 0) line += " (" + std::to_string(budgetClosesUnshown_) + " more closed, not shown)";
    budgetClosesUnshown_ = 0;
    logWarning(line);
}

void WebServerCore::broadcast(const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    for (const ConnectionRecord& record : connections_) {
        // One connection that has gone does not keep the message from the
        // others.
        try {
            sendTo(record.connection, text);
        } catch (const std::exception&) {
        }
    }
}

void WebServerCore::onTcpPreInit(connection_hdl hdl) {
    live_.erase(std::remove_if(live_.begin(), live_.end(), [](const std::weak_ptr<void>& w) { return w.expired(); }),
                live_.end());
    websocketpp::lib::error_code ec;
    ConnectionPtr con = endpoint_.get_con_from_hdl(hdl, ec);
    if (ec || !con) return;
    boost::system::error_code ignored;
    const web::BrowserSlots::Admission admission = slots_.admit(hdl, RTT::os::Clock::now(), wallNowNs());
    if (!admission.admitted) {
        con->get_raw_socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        return;
    }
    // asio accepts without close-on-exec (its listener: the pre-bind handler in serve).
    set_close_on_exec(con->get_raw_socket().native_handle());
    set_tcp_keepalive_cfg(con->get_raw_socket().native_handle());
    live_.push_back(hdl);
    if (ConnectionPtr replaced = endpoint_.get_con_from_hdl(admission.replaced, ec); !ec && replaced) {
        // Its place is the newcomer's already; the socket goes now, with a
        // close frame where the handshake was done.
        if (replaced->get_state() == websocketpp::session::state::open) {
            replaced->close(websocketpp::close::status::try_again_later, "idle connection replaced", ec);
        }
        replaced->get_raw_socket().shutdown(boost::asio::ip::tcp::socket::shutdown_receive, ignored);
    }
}

void WebServerCore::onOpen(connection_hdl hdl) { slots_.opened(hdl, RTT::os::Clock::now()); }

bool WebServerCore::onPing(connection_hdl hdl, std::string) {
    slots_.heard(hdl, RTT::os::Clock::now());
    // A pong waits in the library's queue like any reply, but the bound on
    // unsent replies counts payload bytes, and a pong may have none: a peer
    // that pings without reading would pile them up without end. Nor does
    // the socket's room bound them: the library queues frames while its
    // socket writes those before them, and a flood of pings read meanwhile
    // queued nearly a million pongs (200 MiB) in 30 s. So while the last
    // pong waits unsent, a ping goes unanswered: that pong answers for it
    // (RFC 6455, 5.5.3), and a connection holds at most one.
    websocketpp::lib::error_code ec;
    ConnectionPtr con = endpoint_.get_con_from_hdl(hdl, ec);
    if (ec || !con || con->get_state() != websocketpp::session::state::open || muted(con)) return false;
    web::PageMessages<PageMessage>* messages = static_cast<PageConnectionPart&>(*con).messages;
    // Without its buffers' record (see PageConnectionPart), the socket's
    // room is all there is to go by.
    if (messages == nullptr) return socketTakesMore(con->get_raw_socket().native_handle());
    if (messages->pongWaiting()) return false;
    messages->answeringPing();
    return true;
}

void WebServerCore::onPong(connection_hdl hdl, std::string) { slots_.heard(hdl, RTT::os::Clock::now()); }

bool WebServerCore::onValidate(connection_hdl hdl) {
    ConnectionPtr con = endpoint_.get_con_from_hdl(hdl);
    const std::string origin = con->get_request_header("Origin");
    const std::string host = con->get_request_header("Host");
    if (!WebServer::originAccepted(origin, host, options_.allowedOrigins)) {
        con->set_status(websocketpp::http::status_code::forbidden);
        return false;
    }
    return true;
}

void WebServerCore::onFail(connection_hdl hdl) {
    websocketpp::lib::error_code lookup;
    ConnectionPtr con = endpoint_.get_con_from_hdl(hdl, lookup);
    if (lookup || !con) return;
    const websocketpp::lib::error_code ec = con->get_ec();
    // The stop closes the listener, and the library ends the connection its
    // accept had waiting for the next peer as cancelled: no peer's failure.
    if (stopped_ && ec == websocketpp::error::operation_canceled) return;
    // A peer decides how often handshakes fail: at most one line a second,
    // with the count of those not shown.
    const std::int64_t now = wallNowNs();
    if (now - lastFailLine_ < kNanosPerSecond) {
        ++failsUnshown_;
        return;
    }
    lastFailLine_ = now;
    std::cout << "Fail handler: " << ec.category().name() << ":" << ec.value() << " " << ec.message();
    if (failsUnshown_ > 0) std::cout << " (" << failsUnshown_ << " more not shown)";
    std::cout << std::endl;
    failsUnshown_ = 0;
}

void WebServerCore::onClose(connection_hdl hdl) {
    slots_.remove(hdl);
    removeHdl(hdl);
}

bool WebServerCore::findHdl(const connection_hdl& hdl, bool& control) {
    control = false;
    websocketpp::lib::error_code ec;
    ConnectionPtr con = endpoint_.get_con_from_hdl(hdl, ec);
    if (ec || !con) return false;
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    for (const ConnectionRecord& record : connections_) {
        if (record.connection == con) {
            control = record.control;
            return true;
        }
    }
    return false;
}

bool WebServerCore::setControl(const connection_hdl& hdl) {
    websocketpp::lib::error_code ec;
    ConnectionPtr con = endpoint_.get_con_from_hdl(hdl, ec);
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    bool found = false;
    for (ConnectionRecord& record : connections_) {
        record.control = !ec && con && record.connection == con;
        found = found || record.control;
    }
    return found;
}

bool WebServerCore::removeHdl(const connection_hdl& hdl) {
    websocketpp::lib::error_code ec;
    ConnectionPtr con = endpoint_.get_con_from_hdl(hdl, ec);
    if (ec || !con) return true;
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    auto it = std::find_if(connections_.begin(), connections_.end(),
                           [&](const ConnectionRecord& r) { return r.connection == con; });
    if (it != connections_.end()) connections_.erase(it);
    return true;
}

void WebServerCore::registerConnection(const connection_hdl& hdl) {
    websocketpp::lib::error_code ec;
    ConnectionPtr con = endpoint_.get_con_from_hdl(hdl, ec);
    if (ec || !con) return;
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    connections_.push_back({con, "connection_" + std::to_string(WebServer::nextConnectionLabel()), false});
}

void WebServerCore::onMessage(connection_hdl hdl, Endpoint::message_ptr message) {
    slots_.heard(hdl, RTT::os::Clock::now());
    websocketpp::lib::error_code ec;
    ConnectionPtr con = endpoint_.get_con_from_hdl(hdl, ec);
    // A connection on its way out (closed for its unsent bytes) is not
    // answered any more.
    if (ec || !con || con->get_state() != websocketpp::session::state::open) return;
    if (muted(con)) return;
    try {
        handleMessage(hdl, message->get_payload());
    } catch (const websocketpp::exception& e) {
        std::cout << "Echo failed because: (" << e.what() << ")" << std::endl;
    } catch (const std::exception& e) {
        // Never let one request end the server's loop.
        std::cout << "Echo failed because: (" << e.what() << ")" << std::endl;
    }
}

void WebServerCore::handleMessage(const connection_hdl& hdl, const std::string& payload) {
    rapidjson::Document doc;
    const bool parsed = static_cast<bool>(v::common::parseJson(doc, payload.data(), payload.size()));
    const rapidjson::Value::ConstMemberIterator task =
        parsed && doc.IsObject() ? doc.FindMember("task") : rapidjson::Value::ConstMemberIterator();
    if (!parsed || !doc.IsObject() || task == doc.MemberEnd() || !task->value.IsString()) {
        sendOrThrow(hdl, refusalReply(0, "", Globalization::T("Task parse error")));
        return;
    }
    const std::string name(task->value.GetString(), task->value.GetStringLength());

    if (name == "update") {
        sendOrThrow(hdl, WebServer::taskUpdate());
    } else if (name == "ioInfo") {
        bool control = false;
        if (!findHdl(hdl, control)) registerConnection(hdl);
        {
            std::lock_guard<std::recursive_mutex> lock(listMutex_);
            if (connections_.size() == 1) connections_.front().control = true;
        }
        sendOrThrow(hdl, WebServer::IOUpdate(control));
    } else if (name == "tcpInfo") {
        sendOrThrow(hdl, WebServer::taskTcpInfo());
    } else if (name == "tcpDisconnect") {
        tcpDisconnect(doc);
    } else if (name == "modbusInfo") {
        sendOrThrow(hdl, WebServer::taskModbusInfo());
    } else if (name == "getErrorList") {
        getErrorList();
    } else if (name == "getValueList") {
        sendListing(hdl, name, WebServer::valueUpdate());
    } else if (name == "getPluginValueList") {
        try {
            sendListing(hdl, name, WebServer::pluginValueUpdate());
        } catch (...) {
            std::cout << "getPluginValueList" << std::endl;
        }
    } else if (name == "preemptControl") {
        setControl(hdl);
    } else if (name == "uiLog") {
        uiLog(doc);
    } else if (name == "ping") {
        GlobalValue::s_heartbeat_pad_count.store(0);
    } else {
        handleTask(hdl, doc, name, payload);
    }
}

void WebServerCore::tcpDisconnect(const rapidjson::Document& doc) {
    int port = 0;
    const auto req = doc.FindMember("req");
    if (req != doc.MemberEnd() && req->value.IsObject()) {
        const auto p = req->value.FindMember("port");
        if (p != req->value.MemberEnd() && p->value.IsInt()) port = p->value.GetInt();
    }
    switch (port) {
    case 2000:
        if (TCPServerState::port2000connected != 0) TCPServerState::disconnectPort2000 = true;
        break;
    case 2001:
        if (TCPServerState::port2001connected != 0) TCPServerState::disconnectPort2001 = true;
        break;
    case 9350:
        if (TCPServerState::port9350connected != 0) TCPServerState::disconnectPort9350 = true;
        break;
    default: break;
    }
}

void WebServerCore::uiLog(const rapidjson::Document& doc) {
    const auto req = doc.FindMember("req");
    if (req == doc.MemberEnd() || !req->value.IsObject()) return;
    const auto info = req->value.FindMember("info");
    if (info == req->value.MemberEnd() || !info->value.IsArray()) return;
    if (!uiLogger_) uiLogger_ = spdlog::get("ui_logger");
    if (!uiLogger_) return;
    for (const rapidjson::Value& line : info->value.GetArray()) {
        if (!line.IsString()) continue;
        // One entry, one line of the log: a line end inside would let a
        // peer write lines that read as the controller's own.
        browserLogLines().write(*uiLogger_, {},
                                v::common::StringUtil::oneLine(std::string(line.GetString(), line.GetStringLength())));
    }
}

void WebServerCore::getErrorList() {
    bool notEmpty = false;
    const std::string errors = WebServer::errorUpdate(notEmpty);
    if (notEmpty) broadcast(errors);
    if (WebLogSource::s_mutex == nullptr) return;
    std::lock_guard<std::mutex> logLock(*WebLogSource::s_mutex);
    if (WebLogSource::s_list == nullptr || WebLogSource::s_list->empty()) return;
    broadcast(WebServer::log2UIUpdate());
}

void WebServerCore::handleTask(const connection_hdl& hdl, const rapidjson::Document& doc, const std::string& name,
                               const std::string& payload) {
    std::int64_t id = 0;
    const auto idMember = doc.FindMember("id");
    if (idMember != doc.MemberEnd() && idMember->value.IsInt64()) id = idMember->value.GetInt64();

    std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
    if (!task) {
        raiseRequestError("Task undefined", validUtf8(name));
        sendOrThrow(hdl, refusalReply(id, name, Globalization::T("Task undefined")));
        return;
    }
    // The record says why the request was not read (the reader's reason);
    // the reply keeps the one text pages know.
    std::string unread;
    try {
        // The task's readers take the document parsed above instead of
        // parsing the request once more each.
        const RequestJson::Lend lend(payload, doc);
        task->fromString(payload);
    } catch (const std::exception& e) {
        unread = e.what();
        if (unread.empty()) unread = "the request does not fit the task";
    } catch (...) {
        unread = "the request does not fit the task";
    }
    if (!unread.empty()) {
        raiseRequestError("Task parse error", validUtf8(unread));
        sendOrThrow(hdl, refusalReply(id, name, Globalization::T("Task parse error")));
        return;
    }
    const auto ret = doc.FindMember("ret");
    if (ret != doc.MemberEnd() && ret->value.IsTrue()) {
        task->hdl = std::make_shared<HdlWrap>(weak_from_this(), hdl);
        task->callback = [](std::shared_ptr<Task> ended) { WebServer::webFunCall(ended); };
    }

    const int mainType = task->getMainTaskType();
    if (options_.appPort && inFamily(mainType, TaskFamily::kMotion) &&
        GlobalValue::s_state_robot.load() <= kLastStateWithoutMotion) {
        return;
    }
    // A stop, pause, resume or abort acts on tasks that are running, the
    // blocking one the worker waits on among them: it goes at once.
    if (mainType == kTaskControlType && task->block.load() != Task::Block) {
        RobotService::call(task, options_.source, -1, -1);
        return;
    }
    // The connection is busy, not silent, until the submission returns (a
    // blocking task's end).
    slots_.taskStarted(hdl);
    const std::weak_ptr<WebServerCore> self = weak_from_this();
    const bool queued = submitter_.post(task, options_.source, payload.size(), [self, hdl] {
        if (const std::shared_ptr<WebServerCore> server = self.lock()) server->slots_.taskEnded(hdl);
    });
    if (!queued) {
        slots_.taskEnded(hdl);
        sendOrThrow(hdl, refusalReply(id, name, "Task queue full"));
    }
}

void WebServerCore::onHttp(connection_hdl hdl) {
    ConnectionPtr con = endpoint_.get_con_from_hdl(hdl);
    slots_.heard(hdl, RTT::os::Clock::now());
    const std::string root = FileSystem::getInstance()->getParentPath() + "/run/dist";
    std::string relative;
    const std::string file = web::staticFilePath(con->get_resource(), relative) ? confinedFile(root, relative) : "";
    std::string body;
    const auto room = [&](std::size_t size) { return roomFor(con, 2 * size); };
    const StaticRead read =
        file.empty() ? StaticRead::kMissing : readStaticFile(file, kMaxDownloadBytes, room, body);
    if (read == StaticRead::kMissing) {
        con->set_body("");
        con->set_status(websocketpp::http::status_code::not_found);
        return;
    }
    if (read == StaticRead::kTooLarge) {
        con->append_header("Content-Type", "text/plain");
        con->set_body("the file is larger than the " + std::to_string(kMaxDownloadBytes >> 20) +
                      " MiB a page may download\n");
        con->set_status(websocketpp::http::status_code::internal_server_error);
        return;
    }
    if (read == StaticRead::kNoRoom) {
        con->append_header("Content-Type", "text/plain");
        con->set_body("the pages' budget has no room for the file now\n");
        con->set_status(websocketpp::http::status_code::service_unavailable);
        return;
    }
    const std::string type = web::staticContentType(relative);
    if (!type.empty()) con->append_header("Content-Type", type);
    con->set_body(body);
    static_cast<PageConnectionPart&>(*con).download = 2 * body.size();
    con->set_status(websocketpp::http::status_code::ok);
}

// ---------------------------------------------------------------------------

WebServer::WebServer(const WebServerOptions& options) : core_(std::make_shared<WebServerCore>(options)) {}

WebServer::~WebServer() { stop(); }

void WebServer::run() { core_->start(); }

bool WebServer::waitListening(long limitMs) { return core_->waitListening(limitMs); }

void WebServer::stop() { core_->stop(); }

std::uint16_t WebServer::port() const { return core_->port(); }

void WebServer::webFunCall(const std::shared_ptr<Task>& task) {
    if (!task || !task->hdl) return;
    const std::shared_ptr<WebServerCore> server = task->hdl->server.lock();
    if (!server) return;
    // A "ret": true request is answered once the getters show its effect,
    // as a blocking call of every other channel returns.
    if (task->block.load() == Task::Block && task->isEnded()) StatusPublication::awaitCurrent();
    try {
        // The name as the task's own reply gives it: up to its first zero
        // character. A reply already known to be past the bound is not
        // built (a loaded file's may be several times the file).
        const int id = task->getTaskId();
        const std::string name = task->getName().c_str();
        const std::size_t atLeast = task->replyBytesAtLeast();
        if (atLeast > kMaxUnsentBytes) {
            server->send(task->hdl->connection, oversized(id, name, "reply"), Utf8Text(std::string()));
            return;
        }
        // A large reply gets its room in the pages' budget before it is
        // built: its callers may be many, each reply megabytes.
        std::shared_ptr<web::PagePool::Room> room;
        if (atLeast > web::PageBudget::kFreeBytes) {
            room = std::make_shared<web::PagePool::Room>(web::PagePool::process(), kReplyMakingCopies * atLeast,
                                                         atLeast);
            if (!*room) {
                server->send(task->hdl->connection, noRoom(id, name, "reply"), Utf8Text(std::string()));
                return;
            }
        }
        server->send(task->hdl->connection, fitting(task->toString(), id, name, "reply"), noRoom(id, name, "reply"),
                     std::move(room));
    } catch (...) {
    }
}

std::uint64_t WebServer::nextConnectionLabel() { return ++g_connection_label; }

unsigned char WebServer::toHex(unsigned char x) { return static_cast<unsigned char>(x > 9 ? x + 55 : x + 48); }

unsigned char WebServer::fromHex(unsigned char x) {
    if (x >= 'A' && x <= 'F') return static_cast<unsigned char>(x - 'A' + 10);
    if (x >= 'a' && x <= 'f') return static_cast<unsigned char>(x - 'a' + 10);
    if (x >= '0' && x <= '9') return static_cast<unsigned char>(x - '0');
    return 0;
}

std::string WebServer::urlDecode(const std::string& text) { return web::decodeRequestPath(text); }

std::string WebServer::urlEncode(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '_' || c == '~' || c == '-' || c == '.') {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(static_cast<char>(toHex(c >> 4)));
            out.push_back(static_cast<char>(toHex(c & 0x0F)));
        }
    }
    return out;
}

bool WebServer::originAccepted(const std::string& origin, const std::string& host,
                               const std::vector<std::string>& allowed) {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
    return originAccepted(origin, host, allowed, name);
}

bool WebServer::originAccepted(const std::string& origin, const std::string& host,
                               const std::vector<std::string>& allowed, const std::string& machineName) {
    if (origin.empty()) return true;
    if (!hostAddressesThisMachine(hostPart(host), allowed, machineName)) return false;
    const std::string wanted = lower(origin);
    for (const std::string& entry : allowed)
        if (lower(entry) == wanted) return true;
    if (wanted == "null") return false;
    const std::string fromOrigin = originHost(origin);
    return !fromOrigin.empty() && fromOrigin == hostPart(host);
}

}  // namespace rc::control
