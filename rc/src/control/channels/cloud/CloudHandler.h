#pragma once
// A cloud connector: one MQTT session with a remote service, its command
// topics, and (the main connector only) the handler of the cloud tasks
// (main type 15, sub types 1 to 5). A process has at most two connectors,
// the main one and a second whose settings files carry "_m".
//
// The connector owns four parts, each with its own header and its own rules:
//   CloudSession    the client, the broker's host pin, the supervisor
//                   ("cloud_conn") and every publish;
//   CloudPublisher  the status messages and the send interval ("cloud_pub");
//   CloudRouter     where each arrived message goes ("cloud_msg");
//   CloudTransfers  uploads, downloads and the server's file requests.
// The handler itself keeps the registry of connectors, the start and the
// stop, and the cloud tasks.
//
// Threads of the handler (names get "_m" on the second connector):
//   "cloud_start"   waits the start delay, pins the broker's host name in the
//                   hosts file (CloudSession::pinAtStart, through MachineOps),
//                   then starts the others and ends;
//   "cloud_task"    main connector only: runs the queued cloud tasks one
//                   after the other, 4 ms apart, with the connector's
//                   CloudTaskLinks as their argument (a task that ended
//                   itself keeps its end state, every other one ends
//                   Finished; with the link down a task ends Error unrun);
//                   with none queued it sleeps until one is.
// Every wait is on the process clock and ends at once at stop(); a thread
// inside one of the library's calls ends when the call returns (see
// CloudSession), which the process's stop waits for only a bounded time
// (stopBy).
//
// Publishing (CloudSession) holds the process-wide MQTT mutex only around
// the library's send of one message. Nothing outside the connectors waits
// for it.
//
// Lock order (every part): cloud::connectorsMutex(), then
// StatusSnapshot::s_data_mutex, then GlobalValue::_active_mqtt_mutex; the
// transfers' archive lock comes before all of them, the hosts-file lock is
// never held together with any of them. No call to the broker (send,
// subscribe) is made under the first two: the status publisher takes them
// every cycle (addLogMsg, the snapshot), and a broker that does not answer
// must never stall it, nor its stop after this connector left a thread
// inside such a call.
#include <memory>
#include <string>
#include <vector>

#include "control/channels/cloud/CloudContext.h"
#include "control/channels/cloud/CloudPublisher.h"
#include "control/channels/cloud/CloudRouter.h"
#include "control/channels/cloud/CloudSession.h"
#include "control/channels/cloud/CloudTransfers.h"
#include "control/task/BaseHandler.h"
#include "control/task/cloud/CloudTaskLinks.h"
#include "rtt/Clock.h"

namespace rc::control {

class CloudLogSink;

class CloudHandler : public BaseHandler, public CloudTaskLinks, private CloudSessionOwner {
public:
    using Settings = CloudSettings;

    // The main connector (secondary false) accepts the cloud tasks from any
    // source and device; the second accepts none. Starts no thread.
    explicit CloudHandler(bool secondary);
    // stop().
    ~CloudHandler() override;

    // Before start(); the parts read this copy.
    void configure(Settings settings);
    // Starts the start-up thread; returns at once.
    void start();
    // Ends every thread (their waits end at once; joined, however long a
    // call to the broker takes), disconnects (10 s at most) and destroys
    // the client.
    void stop() {
        endThreadsBy(cloud::Worker::Wall::time_point::max());
        closeLink();
    }
    // Asks every thread to end; returns at once.
    void requestStop();
    // The process's stop, first step: requestStop(), then each thread is
    // joined once it has ended, waiting until `until` (wall time) at most.
    // Returns "" when all are joined, else the names of the threads still
    // running (inside a call to a broker that does not answer): those use
    // this connector and its client, so it must then be kept (never
    // destroyed, never closed) for as long as the process runs.
    std::string endThreadsBy(cloud::Worker::Wall::time_point until);
    // Second step, once the threads are joined: disconnects (10 s at most,
    // and never past `until`: a broker that leaves its deliveries open must
    // not hold up the process's stop) and destroys the client. It takes the
    // process-wide MQTT mutex, which a thread left inside a send may hold.
    void closeLink(cloud::Worker::Wall::time_point until = cloud::Worker::Wall::time_point::max());

    static void registerCloudHandler(const std::shared_ptr<CloudHandler>& connector);
    static std::vector<std::shared_ptr<CloudHandler>> cloudList();
    static void unregisterCloudHandler(const std::shared_ptr<CloudHandler>& connector);

    // Queues a log line in every registered connector's publisher (an empty
    // text is ignored). Called by the status publisher.
    static void addLogMsg(const std::string& text, std::int32_t level);
    // The link the status publisher calls (InfoLinks::s_cloud_log).
    static CloudLogSink& logSink();

    CloudSession& session() { return session_; }
    CloudPublisher& publisher() { return publisher_; }
    CloudRouter& router() { return router_; }
    CloudTransfers& transfers() { return transfers_; }

    // ---- the cloud tasks' port (task thread) ----
    void publish(const std::string& topic, const std::string& payload) override {
        session_.publishOnClient(topic, payload);
    }
    TransferOutcome getObject(const OSS_Server_Para& para, const std::string& path) override {
        return transfers_.getObject(para, path);
    }
    TransferOutcome putObject(const OSS_Server_Para& para, const std::string& key, const std::string& path) override {
        return transfers_.putObject(para, key, path);
    }

private:
    void onMessage(const std::string& topic, const char* payload, std::size_t length) override {
        router_.take(topic, payload, length);
    }
    void onSettingsRead() override { publisher_.takeSettingsInterval(); }
    void onConnected() override;
    void startThreadBody();
    void taskThreadBody();

    const bool secondary_;
    Settings settings_;
    RTT::os::StopFlag stop_;
    CloudSession session_{settings_, stop_, *this};
    CloudPublisher publisher_{settings_, stop_, session_};
    CloudTransfers transfers_{settings_, session_, publisher_};
    CloudRouter router_{stop_, session_, publisher_, transfers_};
    cloud::Worker start_thread_, task_thread_;
    std::shared_ptr<Task> current_task_;

    static std::vector<std::shared_ptr<CloudHandler>> s_cloud_list;  // under cloud::connectorsMutex()
};

}  // namespace rc::control
