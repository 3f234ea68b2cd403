#pragma once
// What the sync tasks need from layers above the task folder: the link's
// transports (the UDP recipe transport of either role, remote/) and the motion side
// (the client's real-time streaming task and the motion command
// controller's re-configuration). Each owner implements its interface and
// registers once at start-up; the pointers are not owned here.
//
// Nothing registered means the function is not there: a set-up request
// still records its settings and logs the missing transport; a client sync
// move submits its streaming task to the dispatcher itself and logs the
// missing re-configuration.
//
// Threading: set before the cycles start; read by the file-handler thread
// (link control) and the slow cycle (motion services), an atomic load per use.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace rc::control {

class Task;

// The link's transports. The client role exchanges its frames through a
// named UDP script socket towards the server; the server role through the
// fixed UDP port 9350 transport. The frames are the stream recipes' (the
// sync registers of the recipe system data); the 4 ms interface cycle
// carries them.
class SyncLinkControl {
public:
    // Name of the client role's socket.
    static constexpr const char* kClientSocket = "syncmove_client";

    virtual ~SyncLinkControl() = default;
    // The client role's socket towards the server at ip:port, with the
    // recipe file at recipePath loaded into its transport. A socket of that
    // name towards another address is replaced. 0, or -1 for an address
    // that is not dotted IPv4 or a socket that cannot be made.
    virtual int openClient(const std::string& ip, std::uint16_t port, const std::string& recipePath) = 0;
    virtual void closeClient() = 0;
    // The server role: the recipe file at recipePath into the fixed UDP
    // port 9350 transport. 0, or -1 when it cannot be loaded.
    virtual int openServer(const std::string& recipePath) = 0;
};

class SyncMotionServices {
public:
    virtual ~SyncMotionServices() = default;
    // Submits the client's streaming task as a program command; 0 when
    // admitted, else the end state the refusal gave it. Without registered
    // services the task goes to the dispatcher (RobotService::call).
    virtual int submitStreamingTask(const std::shared_ptr<Task>& task);
    // The motion command controller reloads its configuration before a
    // tracking client's own moves start in the moving work object; 0 done.
    virtual int configMotion() = 0;
};

class SyncMoveLinks {
public:
    SyncMoveLinks() = delete;

    static void setLinkControl(SyncLinkControl* link) { s_link.store(link, std::memory_order_release); }
    static void setMotionServices(SyncMotionServices* services) {
        s_motion.store(services, std::memory_order_release);
    }
    static SyncLinkControl* linkControl() { return s_link.load(std::memory_order_acquire); }
    static SyncMotionServices* motionServices() { return s_motion.load(std::memory_order_acquire); }

private:
    static std::atomic<SyncLinkControl*> s_link;
    static std::atomic<SyncMotionServices*> s_motion;
};

}  // namespace rc::control
