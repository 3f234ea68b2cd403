#pragma once
// What every part of a cloud connector (CloudSession, CloudPublisher,
// CloudRouter, CloudTransfers, and the CloudHandler that owns them) reads
// from the process: the settings the start-up hands the connector, the
// serial numbers, the process log, the waits on the connector's stop, its threads, and
// the one lock the connectors share.
//
// Threads: any. The settings record is written by CloudHandler::configure
// before start() and only read afterwards; the parts keep a reference to the
// handler's copy.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "rtt/Clock.h"

namespace spdlog {
class logger;
}

namespace rc::control {

class UpdateParam;
class CloudParam;

// What the start-up hands a connector before start().
struct CloudSettings {
    std::shared_ptr<UpdateParam> updateParam;  // broker address, account, connect switch
    std::shared_ptr<CloudParam> cloudParam;    // push settings
    std::string mqttFilePath;                  // <util>/cloudMqttV2[_m].json
    std::string varListFilePath;               // <util>/cloudVarListV2[_m].json
    std::atomic<bool>* connectedFlag = nullptr;
    std::uint32_t startDelay = 0;              // s
};

namespace cloud {

// The connectors' shared lock (recursive): the registry of connectors, every
// log queue, and the building of each published document (which is sent
// after the lock is released, see CloudHandler.h).
// Lock order: this, then StatusSnapshot::s_data_mutex, then
// GlobalValue::_active_mqtt_mutex.
std::recursive_mutex& connectorsMutex();

// The robot's serial number (the SN settings); "" without a file system.
std::string armSerialNumber();
// The control box's serial number (the system settings' controller_sn).
std::string boxSerialNumber();

// The process log, or null before the start-up made it.
std::shared_ptr<spdlog::logger> processLog();
// One debug line on the process log (nothing without it).
void debugLine(const std::string& text);

// The connected flag the start-up handed over: false without one.
bool linkUp(const CloudSettings& settings);
void setLinkUp(const CloudSettings& settings, bool on);

// Sleeps on the process clock; false when `stop` was requested meanwhile
// (the request ends the sleep at once).
bool pause(RTT::os::StopFlag& stop, std::chrono::milliseconds duration);

// One of a connector's threads, named `base` with "_m" on the second
// connector. Its end can be waited for with a bound: a thread still inside
// a call to the broker's library when the bound passes is left running,
// never joined (its connector must then outlive it).
class Worker {
public:
    using Wall = std::chrono::steady_clock;

    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    // Joins a thread that is still there (an unbounded wait).
    ~Worker() { endBy(Wall::time_point::max()); }

    // Starts `body` on a new thread; once per worker.
    template <class Body>
    void start(const char* base, bool secondary, Body body) {
        name_ = std::string(base) + (secondary ? "_m" : "");
        ended_.store(false);
        thread_ = std::thread([this, body = std::move(body)]() mutable {
            body();
            ended_.store(true);
        });
        setName();
    }
    // Joins the thread once its body has returned, waiting in wall time
    // until `until` at most; true when it is joined (or was never started).
    bool endBy(Wall::time_point until);
    const std::string& name() const { return name_; }

private:
    void setName();

    std::thread thread_;
    std::atomic<bool> ended_{true};
    std::string name_;
};

}  // namespace cloud
}  // namespace rc::control
