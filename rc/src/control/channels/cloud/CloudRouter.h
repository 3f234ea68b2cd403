#pragma once
// Where a cloud connector's arrived messages go: the routing table of
// CloudTopics.h maps each subscribed topic to one handler, here (the object
// store's parameters, the position request), in the CloudPublisher (push
// settings, send interval) or in the CloudTransfers (update answers, file
// requests). A topic outside the table is answered with error 100. Owned by
// CloudHandler.
//
// Threads: route() runs on the MQTT library's message thread (or a test's);
// a transfer it starts holds up that connector's later messages until it
// ends. The position segment is mapped once per process, by the first
// connection of either connector, under a lock of this file's own.
//
// Locks: the replies are built under cloud::connectorsMutex() and published
// after it is released;
// the object store's parameters change under
// GlobalValue::oss_server_para_mutex.
#include <cstddef>
#include <string>

namespace rc::control {

class CloudSession;
class CloudPublisher;
class CloudTransfers;

class CloudRouter {
public:
    // Keeps references to all three.
    CloudRouter(CloudSession& session, CloudPublisher& publisher, CloudTransfers& transfers);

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
    void ossServerAddress(const std::string& payload);
    void position(const std::string& payload);

    CloudSession& session_;
    CloudPublisher& publisher_;
    CloudTransfers& transfers_;
};

}  // namespace rc::control
