#pragma once
// The browser user interface's server: one instance per port (7000, 7001 and
// the app's 7030) speaks websocket JSON requests and serves the interface's
// static files over plain HTTP on the same port.
//
// A request either asks for a status message (built by the static builders
// below from the status snapshot and the process-wide values) or names a
// registered task, which the server creates by name and submits through the
// task service with its port's source. Task submissions leave the server's
// thread: they go, in arrival order, to the server's one submission worker,
// so a blocking task never holds up "update" and "ping" (the heartbeats the
// dispatcher stops web-UI moves without). Task-control requests (stop,
// pause, resume, abort) are submitted at once, so that they reach a
// blocking move that is still running.
//
// A request that cannot become a task (not a JSON object with a string
// "task", a name no task is registered under, a request the task rejects)
// is answered at once in the task reply's form, {"id", "task", "res":
// {"success": false, "error"}}; the last two also raise an error record
// ("Task undefined", "Task parse error") that changes nothing on the robot.
//
// Threads: each server runs one thread with its own event loop (all its
// handlers run there, one at a time, and every send) and one submission
// worker; replies of tasks sent with "ret": true are handed from the
// dispatcher's callback runner to the server's loop.
// Lock order: UISink's log mutex before the server's connection-list mutex;
// the status builders take their own locks and are called with no list
// mutex held. The network library stays inside the .cpp files.
//
// Peers: each server holds at most maxConnections connections
// (web::BrowserSlots says which one a newcomer may replace when all are
// taken: a stalled handshake, then the longest silent connection); every
// accepted socket has TCP keep-alive. A connection whose peer does not read
// is closed with 1008 (policy violation) once more than 8 MiB of replies
// wait unsent for it, with a warning naming the peer in the process log;
// the others go on as before. The replies still queued for it are dropped
// at once, and it is answered no more; its close frame follows after 20 s
// (what the peer had to read them in before), behind the replies its socket
// was writing already: the connection ends once that frame is written, and
// a socket ended while its peer still sends is reset, which would lose the
// frame. The connections of all page servers of the process
// together hold at most web::PageBudget's budget of buffers of messages
// being read and of unsent replies beyond a small share each
// (web::PagePool); past it, the one holding the most is closed by its own
// server, with 1009 (message too big) when that is mostly a message
// being read, whose buffers go at once, else with 1008, and a warning
// naming the peer in the process log (at most one a second, with the count
// of closes not shown). A variable listing ("getValueList",
// "getPluginValueList") or a task's "ret" reply that alone would pass that
// bound is not sent: the page gets its refusal, "list larger than 8 MiB"
// (id 0) or "reply larger than 8 MiB" (the task's id and name), in the task
// reply's form and stays open. Such a reply or listing larger than a
// connection's own share of the budget is sent only when it has room there:
// a task's reply gets its room before it is built (web::PagePool::reserve;
// the connections holding as much as it would or more are closed for it,
// the largest first, as few as make room once they have gone), a listing
// before it is queued (those holding more are closed for it first); one
// that finds none now gets "the pages' budget has no room for the reply
// now" (or "... for the list now") in the same form instead, so peers that
// do not read their large replies hold no more than the budget together.
// Task requests wait for the submission worker
// at most maxQueuedTasks of them and maxQueuedBytes of their texts together
// (web::TaskSubmitter); one past either is answered at once with "Task
// queue full" in the task reply's form. A ping is answered only while no
// earlier ping's pong waits unsent (that one answers for it), so a peer
// that pings and does not read piles up no pongs. A request whose head
// declares a body longer than WebServerOptions::kMaxHttpBodyBytes is
// answered 413 before any of the body is read, and its connection closed.
// The entries of "uiLog" go into "ui_logger" through one budget shared by
// every server (base/PeerLogBudget).
// Static files: a path that web::staticFilePath refuses, or that
// names no regular file inside the interface folder (where the start-up's
// links into it lead counts as inside, FileOperation::confineInterfacePath),
// is answered with 404. An answer being written counts in the pages'
// budget, its body twice (the body and the copy being written), so peers
// that do not read their downloads are held to it too: one chosen for the
// budget has its socket shut, and its answer goes with it. A file is read
// only once its answer has room: those holding more are closed for it
// first; a file of more than 32 MiB, whose answer alone would pass the
// budget, is answered with 500 and that reason as text, and one that finds
// no room now with 503 and that reason.
//
// Failure: a port that cannot be bound logs one line and stays closed until
// the process restarts; the other servers are unaffected. Every send to a
// connection that has gone is swallowed.
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/channels/remote/web/BrowserSlots.h"
#include "control/task/Task.h"

namespace rc::control {

class WebServerCore;

// Where a task's "ret" reply goes: the server and one websocket connection.
// Both are weak: a reply after the server or the connection has gone is
// dropped.
class HdlWrap {
public:
    HdlWrap(std::weak_ptr<WebServerCore> server, std::weak_ptr<void> connection)
        : server(std::move(server)), connection(std::move(connection)) {}
    std::weak_ptr<WebServerCore> server;
    std::weak_ptr<void> connection;
};

// What a server is started with; the defaults are the ports' fixed limits.
struct WebServerOptions {
    std::uint16_t port = 0;
    // 0 on the browser ports, 13 on the app's.
    Task::SourceFrom source = Task::WebUI;
    // The app's port drops motion tasks before the robot has reached
    // Poweroff.
    bool appPort = false;
    // Origins accepted besides the one of the request's own host (exact
    // texts, compared without regard to case).
    std::vector<std::string> allowedOrigins;
    std::size_t maxConnections = 32;
    // When every connection place is taken, a newcomer takes the place of a
    // connection silent this long on the controller's clock (ns), or of a
    // handshake in progress this long in wall time (ns).
    std::int64_t silentAfterNs = web::SlotLimits{}.silentAfterNs;
    std::int64_t handshakeYieldNs = web::SlotLimits{}.handshakeYieldNs;
    std::size_t maxMessageBytes = 16u << 20;
    // The longest body a request may declare: the ports serve only bodiless
    // requests (a page's GET, the websocket upgrade), and the library reads
    // a declared body whole before it answers, outside the pages' budget.
    static constexpr std::size_t kMaxHttpBodyBytes = 4096;
    long handshakeTimeoutMs = 5000;
    // Task requests waiting for the submission worker, and the bytes of
    // their request texts together (at least maxMessageBytes).
    std::size_t maxQueuedTasks = 256;
    std::size_t maxQueuedBytes = 64u << 20;
};

// Where the "Log2UI" message takes its lines from: the user-interface log
// sink's list and its mutex, registered once by the start-up (null before:
// the list counts as empty).
struct WebLogSource {
    static std::mutex* s_mutex;
    static std::list<std::string>* s_list;
};

class WebServer {
public:
    explicit WebServer(const WebServerOptions& options);
    // Stops the server (see stop).
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Starts the server thread (set-up, listen, event loop); returns at once.
    void run();
    // Until the port listens or the server thread has given up; true when
    // it listens. Bounded by `limitMs` of wall time.
    bool waitListening(long limitMs);
    // Closes the listener and every connection, ends the event loop and the
    // submission worker. A worker still waiting on a blocking task after a
    // short grace is left to finish on its own (its replies are dropped).
    void stop();

    std::uint16_t port() const;

    // ---- Status messages: compact JSON text, members in fixed order.
    // "update"; resets the web-UI heartbeat counter first.
    static std::string taskUpdate();
    // "ioInfo" with the sender's control flag.
    static std::string IOUpdate(bool has_control);
    static std::string taskTcpInfo();
    static std::string taskModbusInfo();
    // "getErrorList"; the empty text and not_empty false when the error
    // history is empty.
    static std::string errorUpdate(bool& not_empty);
    // "Log2UI": empties the log list; the caller holds its mutex.
    static std::string log2UIUpdate();
    static std::string valueUpdate();
    static std::string pluginValueUpdate();

    // The task reply of a "ret" request: the result JSON to the connection
    // of its reply target.
    static void webFunCall(const std::shared_ptr<Task>& task);

    // Request paths: "+" is a blank, "%XX" the byte (upper- or lower-case
    // digits), "?" ends the path; a "%" without two digits stays as it is.
    static std::string urlDecode(const std::string& text);
    static std::string urlEncode(const std::string& text);
    static unsigned char toHex(unsigned char x);
    static unsigned char fromHex(unsigned char x);

    // Whether a browser request with these headers is accepted: one
    // without Origin always; one with an Origin only when the Host header
    // names this machine (an address literal, "localhost", the machine's
    // name with or without ".local", or the host of an entry of `allowed`:
    // a page on any other name may be one an outside site has pointed at
    // this machine), and then when the Origin's host is the Host header's
    // host or the Origin is listed in `allowed` (without regard to case).
    // "null" is refused unless listed. `machineName` defaults to the
    // machine's host name.
    static bool originAccepted(const std::string& origin, const std::string& host,
                               const std::vector<std::string>& allowed);
    static bool originAccepted(const std::string& origin, const std::string& host,
                               const std::vector<std::string>& allowed, const std::string& machineName);

    // The process-wide label counter ("connection_<n>", first n = 1).
    static std::uint64_t nextConnectionLabel();

private:
    std::shared_ptr<WebServerCore> core_;
};

}  // namespace rc::control
