#pragma once
// The start-up object: brings the controller up in one fixed order on the
// main thread and then keeps that thread for pruning the logs every 12
// hours, until the operator stops the controller (StopSignal). Every wait of
// the sequence ends early on a stop; run() then stops what it started, in
// order, drains the logs and returns. Everything it creates lives until
// then. Main thread only.
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/startup/FrontEnds.h"

namespace v::logrt {
class Logrt;
}

namespace rc::control {

class WebServer;
class MbSlaveThread;
class TCP_SERVER;
class RCHandler;
class RobotCompilerHandler;
class FileHandler;
class SerialControlHandler;
class DataCommHandler;
class CloudHandler;
class RtCycle;
class ArmCycle6;
class SlowCycle;
class BusCycle;
class InfoReader;
class UnitClock;
class InterfaceCycle;
class BusController;
class TaskDispatcher;
class DeviceBringUp;
class ProfinetSlave;
class RpcServer;
class HttpServerPlugin;
struct RealtimeSettings;

// Written to /dev/cpu_dma_latency: no DMA latency allowed.
extern std::int32_t latency_target_value;

class StartControl {
public:
    StartControl();
    ~StartControl();
    StartControl(const StartControl&) = delete;
    StartControl& operator=(const StartControl&) = delete;

    // Exit status of run() after a stop that ended a start-up which had
    // stopped for good (documents not loaded).
    static constexpr int kExitHalted = 1;

    // The stop's share for the programs and the hook and background scripts
    // (wall time, from the stop's begin), within the 5 s a stop may take;
    // a program that has not ended by then is left running (see
    // threadsLeftBehind).
    static constexpr std::chrono::milliseconds kScriptStopLimit{1500};

    // The stop's share for the cloud connectors' threads (wall time, one
    // bound for both): a thread still inside a call to a broker that does
    // not answer by then is left running with its connector.
    static constexpr std::chrono::milliseconds kCloudStopLimit{1500};

    // True once a stop went on without a thread that did not end in its
    // share (the program's, a cloud connector's): the process must then end without running the
    // static destructors, which that thread may still use (the process
    // entry does). Any thread.
    static bool threadsLeftBehind();

    // Leaves run() when the home directory holds no system settings (an
    // empty home): nothing can start without them. what() is one line for
    // the operator that names the missing file.
    class MissingSettings : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // The start-up sequence, then the log pruning until a stop is asked for;
    // returns the process's exit status: 0, or kExitHalted. An exception of
    // a step is logged, the threads are stopped and the logs drained, and it
    // leaves run() for the process entry to report.
    int run(int argc, char** argv);

    // Small steps of the sequence.
    void initSystem();
    void checkManager();
    void cpuLatencyEnhance();
    void clockInit();
    // The process's clock (simulated without EtherCAT hardware) and the
    // real-time threads' policy, from the settings, machine and environment.
    void threadPolicyInit(const std::string& home, const RealtimeSettings& settings);
    // On a simulated clock: simulated time, wall time and their ratio.
    void logClockRatio();
    void writeVersion();

    // Real-time components, handlers and dispatcher.
    void initHandler();
    void startControl();
    void initFileSystem();

    // Servers, connectors and automatic login.
    void webInit();
    void remoteServerStart();
    void modbusStart();
    void profinetStart();
    void appWebSocketInit();
    void rpcServerStart();
    void eventInit();
    void ethernetStart();
    void httpServerStart();
    void autoLogin();

    // Registration of the property value types and their parsers.
    void propertyInit();

    // Loggers.
    void userLogInit();
    void systemLogInit();
    void diagnosisLogInit();
    void uiLogInit();

    // Log pruning.
    void logClear();
    void logEcMasterClear();

    // Identity, marker files, update packages and links.
    void checkClearRobotSN();
    void restoreFactorySettings();
    void updateProject();
    void initRobotSN();
    void createPluginsLink();
    void createWorkcellLink();
    void createPluginsProgLink();
    void createResourceLink();

    // A step whose subsystem this build does not contain yet: one line
    // "<step>: not available yet" in the process log (held back until the
    // process log exists, then written in order).
    void notAvailable(const std::string& step);
    // One info line in the process log (held back like notAvailable).
    void logInfo(const std::string& text);

    const std::shared_ptr<TaskDispatcher>& dispatcher() const { return task_dispatcher; }

private:
    // Thrown by a wait of the sequence when a stop is asked for: the only
    // way out of the middle of the start-up.
    struct StopRequested {};

    void startUp(const std::string& home);
    // Stops the scripts (stopScripts), then the dispatcher and the handler
    // threads, then drains every logger into its files. Lines logged later
    // are not written.
    void shutDown();
    // The first step of a stop, while everything the scripts wait for still
    // runs: every listed task is told to stop (as the stop command does),
    // the running program's host is stopped, the hook and background
    // scripts are asked to stop, and the sleeps on the clock are stopped
    // (RTT::os::Clock::stopSleeps) until the scripts' states have ended;
    // then the program task is waited for, until `end` (wall time). A
    // program or script still running then is left (logged); the program's
    // handler is never joined. Called again after the servers stopped, for
    // what they started meanwhile: with nothing running it returns at once.
    void stopScripts(std::int64_t end);
    void stopThreads();
    // Stops the unit clock, then the threads of both cycles.
    void stopCycles();
    // Stops the status publisher's cycle and its activity.
    void stopInfoReader();
    // Stops the bus controller's activity and threads.
    void stopBusController();
    // Closes the remote TCP ports and ends their clients' connections.
    void stopRemoteServers();
    // A cloud connector (the main one, or the second with secondary) when
    // its settings file <util>/cloudMqttV2[_m].json exists: made, registered,
    // handed its documents, added to the dispatcher and started.
    void startCloud(bool secondary, const std::string& util, std::shared_ptr<CloudHandler>& out);
    // Ends both connectors within kCloudStopLimit; when one left a thread
    // running, both are kept for ever, unclosed and still registered (see
    // threadsLeftBehind).
    void stopCloud();
    // Stops the browser servers: no request becomes a task from here on.
    void stopWebServers();
    // Stops the interface cycle, then closes the UDP recipe ports and ends
    // the socket managements' threads.
    void stopInterfaces();
    // After every user has stopped: the bus control, then the state manager
    // (with the master), taken out of GlobalValue first.
    void releaseBus();
    // The start of a browser or remote port, reported through front_ends_.
    void checkWebServer(const char* name, WebServer& server, int port);
    void checkRemotePort(const char* name, const TCP_SERVER& server, int port);
    void logError(const std::string& text);
    void flushPendingLines();
    void setRobotState(int state);
    // Waits unless a stop is asked for; then throws StopRequested.
    static void sleepSeconds(double seconds);

    // The servers join as their subsystems arrive; until then the start-up
    // only logs their steps as not available.
    std::unique_ptr<WebServer> web_server_7000;
    std::unique_ptr<WebServer> web_server_7001;
    std::unique_ptr<WebServer> app_web_server_7030;
    v::logrt::Logrt* global_log = nullptr;
    v::logrt::Logrt* diagnosis_log = nullptr;
    std::unique_ptr<MbSlaveThread> mb_slave;
    std::unique_ptr<TCP_SERVER> tcp_server_2000;
    std::unique_ptr<TCP_SERVER> tcp_server_2001;
    std::unique_ptr<TCP_SERVER> tcp_server_2010;
    std::unique_ptr<TCP_SERVER> udp_server_2011;
    std::unique_ptr<TCP_SERVER> tcp_server_2020;
    std::unique_ptr<TCP_SERVER> udp_server_9350;
    std::shared_ptr<RCHandler> rc_handler;
    std::shared_ptr<RobotCompilerHandler> compiler_handler;
    std::shared_ptr<FileHandler> file_handler;
    std::shared_ptr<SerialControlHandler> serial_control_handler;
    std::shared_ptr<DataCommHandler> data_comm_handler;
    std::shared_ptr<CloudHandler> cloud_handler;
    std::shared_ptr<CloudHandler> cloud_handler_m;
    std::shared_ptr<RtCycle> rt_cycle;
    std::shared_ptr<RtCycle> rt_cycle_slow;
    std::shared_ptr<ArmCycle6> arm_cycle;
    std::shared_ptr<SlowCycle> slow_cycle;
    std::shared_ptr<BusCycle> bus_cycle;
    std::shared_ptr<InfoReader> info_reader;
    std::shared_ptr<UnitClock> unit_clock;
    std::shared_ptr<InterfaceCycle> interface_cycle;
    std::shared_ptr<BusController> bus_controller;
    std::shared_ptr<TaskDispatcher> task_dispatcher;
    // The document load's hand-offs to the devices; they make and own the
    // state manager and the bus control.
    std::shared_ptr<DeviceBringUp> bring_up;
    std::unique_ptr<ProfinetSlave> profinet_slave;
    std::unique_ptr<RpcServer> rpc_server;
    std::unique_ptr<HttpServerPlugin> http_server;
    // Which of the servers above listen; the ready line names the others.
    FrontEnds front_ends_;

    // Held open for the life of the process: closing it would lift the
    // latency request.
    int latency_fd_ = -1;
    std::vector<std::string> pending_lines_;
    // The documents could not be loaded: the start-up stopped for good.
    bool halted_ = false;
    // Wall time (ns, CLOCK_MONOTONIC) by which the scripts must have ended.
    std::int64_t script_stop_end_ = 0;
    // The program, or a hook or background script, did not end in the
    // scripts' share of the stop.
    bool program_left_ = false;
    bool scripts_left_ = false;
};

}  // namespace rc::control
