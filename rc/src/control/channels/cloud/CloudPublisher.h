#pragma once
// What a cloud connector publishes of its own: the status messages (keep-
// alive, queued log lines, statistics), the device information after each
// connection, the push settings, the error reports, and the send interval
// that paces them. Owned by CloudHandler; sends through its CloudSession.
//
// Threads: "cloud_pub" (started here) runs one publishPass() every send
// interval (at least 1 s, at most cloud::kSendIntervalMax; a new interval
// acts within kIntervalLook even while a long pause runs); the message
// thread replaces the push settings or the interval and asks for the
// settings or an error report; the status publisher queues log lines
// (through CloudHandler::addLogMsg) from its own.
//
// Locks: the log queue is under cloud::connectorsMutex(); the push settings
// are read and replaced under the MQTT mutex, and a pass takes one copy of
// them. Every message is built under the locks it reads and sent after they
// are released: a send may block as long as the broker does not read, and
// the status publisher must go on queueing meanwhile. The interval is an atomic. The pass counter belongs to the pass's
// thread ("cloud_pub", or a test that drives publishPass itself).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "control/channels/cloud/CloudContext.h"
#include "rtt/Clock.h"

namespace rc::control {

class CloudSession;
struct CloudPushValues;

class CloudPublisher {
public:
    // Keeps references to all three; starts no thread.
    CloudPublisher(const CloudSettings& settings, RTT::os::StopFlag& stop, CloudSession& session);

    // Starts "cloud_pub"; returns at once.
    void start(bool secondary);
    // "cloud_pub", for the connector's stop to end (after the stop was
    // requested); it may be inside a send or waiting for the MQTT mutex.
    cloud::Worker& thread() { return thread_; }

    // One log line for the next pass: the same text queued again before it
    // is one entry with the level given last. A new text finding
    // kLogQueueMax lines queued is dropped, and the drops are counted on the
    // process log by the pass that takes the queue. The caller holds
    // cloud::connectorsMutex().
    void queueLogLine(const std::string& text, std::int32_t level);
    // The most distinct lines one pass takes: what the status publisher
    // reports in a pause of the longest interval stays in memory until the
    // pass.
    static constexpr std::size_t kLogQueueMax = 1024;
    // One publisher pass: while connected and "update" is on, the keep-alive
    // and the queued log lines as their switches say, and the statistics
    // every few passes. Every pass takes the log queue once, sent or not; a
    // line queued after that waits for the next pass.
    void publishPass();
    std::string taskUpdate();
    std::string statisticalInfo();
    std::string failureNumber();
    // {"arm_sn", "box_sn", "type", "version"} on <sn>/client/info/deviceInfo;
    // sent after every connection.
    void mqttPublishDeviceInfo();
    // The push settings, compact, on <sn>/client/require/varList.
    void mqttPublishVarList();
    // The push settings indented by four spaces on
    // <sn>/client/response/getVarListConfig (the server asked for them).
    void publishVarListConfig();
    // {"arm_sn", "box_sn", "error_id", "error_detail"} on <sn>/client/info/error.
    void publishError(std::int32_t id, const std::string& detail);

    // A server message with the whole push settings object: replaces the
    // document, saves it (unless it changes no value and the file is
    // there) and takes its "freq" as the send interval. A payload that is
    // no JSON object changes nothing.
    void varUpdateList(const std::string& payload);
    // A server message {"time": <s>}: the send interval until the push
    // settings are replaced or the process restarts (the file keeps "freq").
    void setSendInterval(const std::string& payload);
    // The push settings' "freq" as the send interval (the settings were just
    // read; the caller holds the MQTT mutex).
    void takeSettingsInterval();
    // Seconds between two passes.
    std::int32_t sendInterval() const { return send_interval_.load(); }

    // How often a pause longer than this looks at the interval again.
    static constexpr std::chrono::seconds kIntervalLook{10};

private:
    void threadBody();
    // Every new interval is taken here: one past cloud::kSendIntervalMax is
    // taken as that bound, with the reason on the process log; the stored
    // "freq" stays as the server sent it.
    void takeInterval(std::int32_t seconds);
    CloudPushValues pushValues() const;
    void publishLogLines(const std::string& sn);
    // The queued lines, leaving the queue empty.
    std::map<std::string, std::int32_t> takeLogLines();

    const CloudSettings& settings_;
    RTT::os::StopFlag& stop_;
    CloudSession& session_;
    std::atomic<std::int32_t> send_interval_{3};
    std::int64_t pass_counter_ = 0;
    std::map<std::string, std::int32_t> log_messages_;  // under cloud::connectorsMutex()
    std::size_t log_lines_dropped_ = 0;                 // since the last pass; under cloud::connectorsMutex()
    cloud::Worker thread_;
};

}  // namespace rc::control
