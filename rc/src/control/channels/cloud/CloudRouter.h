#pragma once
// Where a cloud connector's arrived messages go: the routing table of
// CloudTopics.h maps each subscribed topic to one handler, here (the object
// store's parameters, the position request), in the CloudPublisher (push
// settings, send interval) or in the CloudTransfers (update answers, file
// requests). A topic outside the table is answered with error 100. Owned by
// CloudHandler.
//
// Threads: the MQTT library's thread only queues each arrived message
// (take()); "cloud_msg" (started here) routes them one after the other, in
// arrival order (a test may call route() itself). A handler never runs on
// the library's thread: that thread is the one that writes out a publish
// the socket did not take at once, so a reply sent from it (a position
// answer echoing an id of megabytes) would wait for itself for ever. A
// transfer a message starts holds up that connector's later messages until
// it ends. The position segment is mapped once per process, by the first
// connection of either connector, under a lock of this file's own.
//
// Peers: any client of the broker may publish on the command topics, and a
// broker takes messages of up to 256 MiB. The library reads each message
// whole into memory before it hands it over (about twice its size at the
// peak; MQTT 3.1.1 cannot ask the broker for less, and the library has no
// receive bound), and frees it when take() returns. A payload past
// kMessageMax is dropped there, before any copy, with a warning on the
// process log at most once a second that counts the drops since the last
// one. At most kQueuedMessages messages and kQueuedBytes of their topics and
// payloads wait to be routed. A message that finds no room waits for it up
// to kRoomWait (so a burst is slowed down to the pace it is handled at, as
// the broker's socket would), then is dropped, with a warning on the process
// log once until the queue was empty again: the library's thread must not
// wait longer, see above.
//
// Locks: the replies are built under cloud::connectorsMutex() and published
// after it is released;
// the object store's parameters change under
// GlobalValue::oss_server_para_mutex.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "control/channels/cloud/CloudContext.h"
#include "rtt/Clock.h"
#include "rtt/WakeSignal.h"

namespace rc::control {

class CloudSession;
class CloudPublisher;
class CloudTransfers;

class CloudRouter {
public:
    // Keeps references to all four; starts no thread.
    CloudRouter(RTT::os::StopFlag& stop, CloudSession& session, CloudPublisher& publisher,
                CloudTransfers& transfers);

    // Starts "cloud_msg"; returns at once.
    void start(bool secondary);
    // "cloud_msg", for the connector's stop to end (after the stop was
    // requested and wake() called); it may be inside a transfer.
    cloud::Worker& thread() { return thread_; }
    // Ends the wait of "cloud_msg" (the connector's stop).
    void wake() { queued_signal_.post(); }
    // One arrived message for "cloud_msg" (the library's thread): queued,
    // or dropped when it is past kMessageMax or there is no room within
    // kRoomWait.
    void take(const std::string& topic, const char* payload, std::size_t length);
    // The largest payload the connector handles, the bound of the browser
    // ports' messages too: the service's commands and answers are far
    // smaller, a position request echoing an id of megabytes still fits.
    static constexpr std::size_t kMessageMax = 16u << 20;
    static constexpr std::size_t kQueuedMessages = 256;
    static constexpr std::size_t kQueuedBytes = 4 * kMessageMax;
    static constexpr std::chrono::milliseconds kRoomWait{100};

    // One arrived message: `payload` is exactly `length` bytes (no
    // terminating zero needed).
    void route(const std::string& topic, const char* payload, std::size_t length);

    // Creates and maps the segment "/mobile_memory" (4096 bytes, mode 0600)
    // once per process: 0, or 1 when that first attempt failed.
    static int createSharedMemory();

    static constexpr std::size_t kPositionBytes = 300;
    static constexpr std::size_t kSharedMemoryBytes = 4096;
    static constexpr const char* kSharedMemoryName = "/mobile_memory";

private:
    struct Arrived {
        std::string topic;
        std::string payload;
    };
    void threadBody();
    void dropOversized(const std::string& topic, std::size_t length);
    void ossServerAddress(const std::string& payload);
    void position(const std::string& payload);

    RTT::os::StopFlag& stop_;
    CloudSession& session_;
    CloudPublisher& publisher_;
    CloudTransfers& transfers_;
    std::mutex queue_mutex_;
    std::deque<Arrived> queue_;      // under queue_mutex_
    std::size_t queued_bytes_ = 0;   // under queue_mutex_
    bool dropping_ = false;          // under queue_mutex_
    std::size_t oversized_unreported_ = 0;    // drops past kMessageMax not logged yet; under queue_mutex_
    std::optional<RTT::os::Nanos> oversized_reported_;  // process time of the last such line; under queue_mutex_
    std::condition_variable room_signal_;
    RTT::os::WakeSignal queued_signal_;
    cloud::Worker thread_;
};

}  // namespace rc::control
