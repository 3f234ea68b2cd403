#pragma once
// A cloud connector: one MQTT session with a remote service, its command
// topics, and (the main connector only) the handler of the cloud tasks
// (main type 15, sub types 1 to 5). A process has at most two connectors,
// the main one and a second whose settings files carry "_m".
//
// Threads per connector (names get "_m" on the second):
//   "cloud_start"   waits the start delay, pins the broker's host name in the
//                   hosts file (through MachineOps), then starts the others
//                   and ends;
//   "cloud_task"    main connector only: runs the queued cloud tasks one
//                   after the other, 4 ms apart, with the connector's
//                   CloudTaskPort as their argument (a task that ended
//                   itself keeps its end state, every other one ends
//                   Finished); with none queued it sleeps until one is;
//   "cloud_conn"    the supervisor: once a second connects while
//                   "mqtt_connect" is set and the link is down, disconnects
//                   when it is cleared or the address changed;
//   "cloud_pub"     the publisher: every send interval (at least 1 s) one
//                   pass of keep-alive, queued log lines and, every few
//                   passes, the statistics, as the push settings say.
// The MQTT library calls the arrival, connection-lost and delivery callbacks
// on a thread of its own; the message handlers run there and may publish.
// The file requests and downloads also run there: a transfer holds up the
// other messages of its connector until it ends (the other connector goes
// on); the two connectors' archives are packed, sent and removed under one
// lock of this file's own, taken before s_cloud_mutex.
// Every wait is on the process clock and ends early at the destructor's stop.
//
// What never blocks on the broker: publishing from any thread takes the
// process-wide MQTT mutex only around the library's send of one message
// (QoS 0: the library does not wait for the broker); a publish while the
// link is down is dropped. Nothing outside this connector waits for it.
//
// Lock order: s_cloud_mutex, then StatusSnapshot::s_data_mutex, then
// GlobalValue::_active_mqtt_mutex; the hosts-file mutex is never held
// together with any of them. The push settings are read and replaced under
// the MQTT mutex; the publisher takes one copy of them per pass. The connection
// attempt itself runs on the supervisor without any of them.
//
// Credentials: the broker's user name and password go to the library and
// nowhere else: no log line, reply or published message carries them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/task/BaseHandler.h"
#include "control/task/cloud/CloudTaskPort.h"
#include "rtt/Clock.h"

namespace rc::control {

class UpdateParam;
class CloudParam;
class CloudLogSink;
struct CloudPushValues;

class CloudHandler : public BaseHandler, public CloudTaskPort {
public:
    // What the start-up hands a connector before start().
    struct Settings {
        std::shared_ptr<UpdateParam> updateParam;  // broker address, account, connect switch
        std::shared_ptr<CloudParam> cloudParam;    // push settings
        std::string mqttFilePath;                  // <util>/cloudMqttV2[_m].json
        std::string varListFilePath;               // <util>/cloudVarListV2[_m].json
        std::atomic<bool>* connectedFlag = nullptr;
        std::uint32_t startDelay = 0;              // s
    };

    // The main connector (secondary false) accepts the cloud tasks from any
    // source and device; the second accepts none. Starts no thread.
    explicit CloudHandler(bool secondary);
    // stop().
    ~CloudHandler() override;

    void configure(Settings settings);
    // Starts the start-up thread; returns at once.
    void start();
    // Ends every thread (their waits end at once; joined), disconnects
    // (10 s at most) and destroys the client. For the process's stop.
    void stop();

    static void registerCloudHandler(const std::shared_ptr<CloudHandler>& connector);
    static std::vector<std::shared_ptr<CloudHandler>> cloudList();
    static void unregisterCloudHandler(const std::shared_ptr<CloudHandler>& connector);

    // QoS 0, not retained; dropped while the link is down.
    void mqttPublish(const std::string& topic, const char* data, std::size_t length);
    void mqttPublish(const std::string& topic, const std::string& payload) {
        mqttPublish(topic, payload.data(), payload.size());
    }
    // Subscribes while connected; otherwise skipped (the next connection
    // subscribes everything again).
    void mqttSubscribe(const std::string& topic);
    // 0, or -1 when the library refused the disconnect (nothing changed).
    int disconnectCloud();
    bool connected() const;
    // The client identifier of the current (or last) connection.
    std::string clientId() const;

    // What the arrival callback does with one message: `payload` is exactly
    // `length` bytes (no terminating zero needed).
    void route(const std::string& topic, const char* payload, std::size_t length);
    // What the connection-lost callback does: clears the connected flag; the
    // client stays until the next connection replaces it.
    void connectionLost() { setFlag(false); }
    // {"arm_sn", "box_sn", "error_id", "error_detail"} on <sn>/client/info/error.
    void publishError(std::int32_t id, const std::string& detail);

    // ---- status publishing ----
    // Queues a log line in every registered connector: the same text queued
    // again before the next pass is one entry with the level given last; an
    // empty text is ignored. Called by the status publisher.
    static void addLogMsg(const std::string& text, std::int32_t level);
    // The link the status publisher calls (InfoLinks::s_cloud_log).
    static CloudLogSink& logSink();
    // One publisher pass (what "cloud_pub" runs every interval): while
    // connected and "update" is on, the keep-alive and the queued log lines
    // as their switches say, and the statistics every few passes; the log
    // queue is emptied in every case.
    void publishPass();
    std::string taskUpdate();
    std::string statisticalInfo();
    std::string failureNumber();
    // {"arm_sn", "box_sn", "type", "version"} on <sn>/client/info/deviceInfo;
    // sent after every connection.
    void mqttPublishDeviceInfo();
    // The push settings, compact, on <sn>/client/require/varList.
    void mqttPublishVarList();
    // A server message with the whole push settings object: replaces the
    // document, saves it and takes its "freq" as the send interval. A
    // payload that is no JSON object changes nothing.
    void varUpdateList(const std::string& payload);
    // A server message {"time": <s>}: the send interval until the push
    // settings are replaced or the process restarts (the file keeps "freq").
    void setSendInterval(const std::string& payload);

    // ---- the cloud tasks' port (task thread) ----
    void publish(const std::string& topic, const std::string& payload) override;
    // Over ObjectStoreClient with the account of `para`; a failed download
    // leaves no file. putObject takes the connection settings' route:
    // "proprietary" true sends the file by FTP (`key` as the remote path).
    TransferOutcome getObject(const OSS_Server_Para& para, const std::string& path) override;
    TransferOutcome putObject(const OSS_Server_Para& para, const std::string& key, const std::string& path) override;

    // ---- transfers (the calling thread; block until the transfer ends) ----
    // The file as the object `objectKey` of the announced bucket, with the
    // announced account (a copy taken at the start); the store's error
    // message (empty on success) goes to standard output. true when stored.
    bool ossUploadFile(const std::string& localPath, const std::string& objectKey);
    // The file to `remotePath` below the FTP login folder with the account
    // of the connection settings; missing folders are made. true when stored.
    bool ftpUploadFile(const std::string& localPath, const std::string& remotePath);
    // Kind "software": the announced package into
    // <home>/update/version_update/v<version>.update; kind "project": the
    // archive to recover into <home>/update/project_update/<project>.tar.gz.
    // The folder must exist; the file appears only once whole (a failure
    // leaves what was there). Any other kind, a version or project that is
    // no plain name, or a recover key naming no project: false, no request.
    bool ossServerDownload(const std::string& kind);
    // The connection settings' route: FTP when "proprietary", else the store.
    bool uploadFile(const std::string& localPath, const std::string& remotePath);

    // ---- the server's answers to the cloud tasks (message thread) ----
    // Each logs user messages ("[message]...") and records for the user
    // interface ("[cloud]{...}") on the process log; none replies. A payload
    // that is no JSON object counts as one without keys; a key of another
    // type than expected counts as absent.
    // Update check: takes the storage keys and "version"; "force" true
    // downloads the package at once, otherwise "update" is stored in the
    // connection settings with the version (file saved).
    void availableUpdate(const std::string& payload);
    // Takes the project store keys and downloads the archive to recover at
    // the next start.
    void recoverProjectFile(const std::string& payload);
    void showProjectList(const std::string& payload);
    void showBackupProjectSuccess(const std::string& payload);

    // ---- the server's file requests (message thread) ----
    // Each packs below the home with tar (an argument vector, no shell),
    // uploads by uploadFile and replies on its reply topic (CloudRequests.h)
    // with "success" = the upload's result. Names from the request must be
    // cloud::messageName. Nothing is uploaded when there is nothing to send:
    // a missing project, log or file is a failure (or an error report), never
    // an empty archive.
    // The logs of one day ({"year","month","day","id"}): error 200 when the
    // EtherCAT or process log is missing.
    void uploadLog(const std::string& payload);
    // One project ({"name"}, empty: the current project).
    void uploadProject(const std::string& payload);
    // A backup ({"project_name"}): error 300 when it is no project folder.
    void requireBackupProject(const std::string& payload);
    // A file of the logs folder ({"name","id"}), or with no name a new
    // archive of the diagnosis folder, which stays there.
    void requireDiagnosisLog(const std::string& payload);
    // Every project but the template, in name order ({"id"}).
    void responseProjectList(const std::string& payload);
    // The logs folder's "diagnosis_" entries with their change times ({"id"}).
    void responseDiagnosisLogList(const std::string& payload);

    // The CA file that verifies the transfer servers' certificates: the
    // environment's BRIX_CLOUD_CA_FILE, or empty for the system trust store.
    static std::string transferCaFile();
    static constexpr const char* kCaFileVariable = "BRIX_CLOUD_CA_FILE";

    // Where published messages go instead of the broker (tests of the
    // routing); empty: the broker.
    using PublishSink = std::function<void(const std::string& topic, const std::string& payload)>;
    void setPublishSink(PublishSink sink);

    // Creates and maps the segment "/mobile_memory" (4096 bytes, mode 0600)
    // once per process: 0, or 1 when that first attempt failed.
    static int createSharedMemory();
    // Seconds between two publisher passes; the push settings' "freq".
    std::int32_t sendInterval() const { return send_interval_.load(); }

    static constexpr int kDisconnectTimeoutMs = 10000;
    static constexpr int kConnectAttempts = 11;
    static constexpr int kKeepAliveSeconds = 20;
    static constexpr int kConnectTimeoutSeconds = 30;
    static constexpr std::size_t kPositionBytes = 300;
    static constexpr std::size_t kSharedMemoryBytes = 4096;
    static constexpr const char* kSharedMemoryName = "/mobile_memory";

private:
    void startThreadBody();
    void taskThreadBody();
    void connectThreadBody();
    void publishThreadBody();
    CloudPushValues pushValues() const;
    void publishLogLines(const std::string& sn);
    // One connection: up to 11 attempts 5 s apart (Algorithms of the session).
    void mqttInit();
    void subscribeAll();
    void destroyClient();
    bool pinBrokerHost(const std::string& address, bool firstPass, bool flushCache);
    void retryGetDnsIp(bool flushCache);
    // Sleeps on the process clock; false when stopped meanwhile.
    bool pause(std::chrono::milliseconds duration);
    bool stopping() const { return stop_.requested(); }
    bool flag() const { return settings_.connectedFlag != nullptr && settings_.connectedFlag->load(); }
    void setFlag(bool on);

    void ossServerAddress(const std::string& payload);
    void getVarListConfig();
    void position(const std::string& payload);
    std::string serialNumber() const;
    // A reply of the file requests: built and published under s_cloud_mutex.
    void publishReply(const char* suffix, const std::string& payload);
    // One archive of `members` (below `folder`) at `archive`: true when tar
    // made it. The archive is removed when tar failed.
    static bool packArchive(const std::string& archive, const std::string& folder,
                            const std::vector<std::string>& members, bool compress);
    // uploadProject and requireBackupProject past their name checks.
    bool packAndUploadProject(const std::string& name, const std::string& archive, const std::string& remoteDir);

    const bool secondary_;
    Settings settings_;
    std::string broker_address_;  // the address the current client was made for
    mutable std::mutex id_mutex_;
    std::string client_id_;
    std::atomic<std::int32_t> send_interval_{3};
    std::atomic<void*> client_{nullptr};  // MQTTClient; swapped under the MQTT mutex
    PublishSink sink_;
    RTT::os::StopFlag stop_;
    std::thread start_thread_, task_thread_, connect_thread_, publish_thread_;
    std::int64_t pass_counter_ = 0;  // publisher thread (or a test driving publishPass)
    std::shared_ptr<Task> current_task_;
    std::map<std::string, std::int32_t> log_messages_;  // under s_cloud_mutex

    static std::recursive_mutex s_cloud_mutex;
    static std::recursive_mutex s_file_mutex;
    static std::vector<std::shared_ptr<CloudHandler>> s_cloud_list;
};

}  // namespace rc::control
