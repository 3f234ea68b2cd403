#pragma once
// The upload server of the browser user interface: HTTP on port 7020 (the
// web settings' "upload_port") with
// one route, "/upload" (OPTIONS and POST of a multipart form). A plain file
// is stored at a destination under the controller's home; a tar archive
// (plain or compressed) is unpacked into a destination folder.
//
// What a request can reach: the destination is the file "fileName" (one
// plain file name, PlainFileName) in the folder "target" (relative to the
// home or absolute below it), strictly inside one of the folders uploads
// are served to: the browser interface's content run/dist (with what the
// start-up links into it, FileOperation::confineInterfacePath), the
// projects' folder project and the update packages' folder update. Anything
// else is refused: the home's other folders and files (util/system.json and
// the accounts among them), absolute names
// elsewhere, "..", links leading out of the served folder, the staging
// folder run/dist/.temp. The form's file part streams to a staged file under the
// home as it arrives (an upload never sits in memory whole; what a killed
// process left staged or half unpacked is removed when the server starts); a plain file
// is then renamed over the destination, so a reader sees the old or the new
// file, never a torn one. An archive is unpacked member by member (no shell, nothing
// outside the new folder) into a fresh sibling folder, whose folders get
// mode 0755 and files 0644; only a complete unpack takes the destination's
// place, so a broken archive leaves the destination as it was.
//
// Browsers: a request with an Origin that WebServer::originAccepted refuses
// is answered with 403 and "fail", its body unread; requests without an
// Origin (apps, scripts) are served. The Access-Control-Allow-Origin header
// echoes an accepted origin.
//
// Every answer of a route is "done" or "fail" as plain text (what the page
// compares); every refusal of a request (a refused upload, a foreign
// origin's 403, the 503 of a connection that found no place, the library's
// own answers from 400 up: a request it could not read or bound, a path it
// does not serve; a request ended for its head's or body's size or pace,
// below) leaves its reason in the error list as "Task refused"
// (TaskRefusal, command "upload") and in the log, one record a request. Uploads run one at a time
// from the first byte of their bodies (the others' bodies wait unread),
// bodies up to 1 GiB. An upload that would leave the home's file system
// less than OwnDocuments::kKeepFreeBytes free is refused as it comes, its
// staged part removed (an archive's unpack keeps the same floor), so that
// uploads one after another never fill the disk the controller's own logs
// and documents are written to.
//
// Peers: at most maxConnections connections are served at once, each by a
// worker of its own. When all are taken, a newcomer takes the place of a
// connection whose first request has not brought its head within a second
// of its accept (a real client sends it in milliseconds), or of one that
// has sent nothing for 30 s on the controller's clock; a connection inside
// a request keeps its place however long its upload takes. Otherwise the
// newcomer waits for a place in arrival order, at most kMaxWaiting of them
// for at most 10 s each, and is then answered 503 ("fail"). The kernel
// queues as many connects as the places and the waiting list hold together,
// so a burst of them, or a listener thread kept off its core on a busy
// machine, never has a handshake dropped and retried seconds later. Every
// request's head must arrive within 5 s of its first byte, a body must
// bring 16 KiB for every 5 s the server waits for it (about 3 KiB/s), and a
// connection quiet between requests for 5 s is closed, so no peer holds a
// place, or the turn of the uploads, by trickling or by saying nothing.
// Accepted sockets have TCP keep-alive.
//
// Threads: run() starts the server thread, which binds, accepts and admits
// connections until stop(); one worker thread per place serves a
// connection and runs the handlers. Failure: a
// port that cannot be bound leaves the thread ended and the port closed,
// without a message; nothing else depends on this server.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rc::control {

struct HttpUploadOptions {
    std::string host = "0.0.0.0";
    // 0: any free port (tests).
    std::uint16_t port = 7020;
    // The controller's home: every destination lies below it, and archives
    // are staged in its "run/dist/.temp".
    std::string home;
    // Origins accepted besides the request's own host (exact texts).
    std::vector<std::string> allowedOrigins;
    std::size_t maxBodyBytes = std::size_t{1} << 30;
    // Connections served at once (as many as the browser ports take).
    std::size_t maxConnections = 32;
};

class HttpServerPlugin {
public:
    // Connections that wait for a place at one time.
    static constexpr std::size_t kMaxWaiting = 64;

    // The system settings' upload port (7020 by default) and accepted
    // origins, the file system's home.
    HttpServerPlugin();
    explicit HttpServerPlugin(HttpUploadOptions options);
    // Stops the server (see stop).
    virtual ~HttpServerPlugin();
    HttpServerPlugin(const HttpServerPlugin&) = delete;
    HttpServerPlugin& operator=(const HttpServerPlugin&) = delete;

    // Starts the server thread; returns at once.
    virtual void run();
    // Until the port listens or the thread has given up; true when it
    // listens. Bounded by `limitMs` of wall time.
    bool waitListening(long limitMs);
    // Ends serving and joins the server thread.
    void stop();
    // The bound port (0 before binding or when it failed).
    std::uint16_t port() const;

    class Core;

private:
    void runThread();
    std::unique_ptr<Core> core_;
};

}  // namespace rc::control
