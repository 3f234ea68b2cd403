#include "control/startup/StartControl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <exception>
#include <thread>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <spdlog/spdlog.h>

#include "busdevice/ethercat/EcManager.h"
#include "common/CyclePeriods.h"
#include "control/base/FileSystemSync.h"
#include "control/bus/BusController.h"
#include "control/bus/SerialControlHandler.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/System.h"
#include "control/info/InfoLinks.h"
#include "control/info/DiagnosisLog.h"
#include "control/info/InfoReader.h"
#include "control/model/StatusPublication.h"
#include "control/filesystem/SystemHardware.h"
#include "control/script/PropertyInit.h"
#include "control/channels/scriptlib/ScriptLibrary.h"
#include "control/base/CrashSignal.h"
#include "control/cycle/ArmCycle6.h"
#include "control/cycle/BusCycle.h"
#include "control/cycle/CycleLinks.h"
#include "control/cycle/RtCycle.h"
#include "control/cycle/SlowCycle.h"
#include "control/cycle/UnitClock.h"
#include "control/startup/DeviceBringUp.h"
#include "control/startup/FileSystemCheck.h"
#include "control/startup/InterfaceWiring.h"
#include "control/channels/remote/InterfaceCycle.h"
#include "control/channels/remote/port/TcpServerThread.h"
#include "control/channels/remote/socket/TcpServer.h"
#include "control/channels/remote/socket/TransportManagement.h"
#include "control/channels/remote/web/HttpServerPlugin.h"
#include "control/channels/remote/web/WebServer.h"
#include "control/channels/rpc/RPCServer.h"
#include "control/channels/modbus/MbSlaveThread.h"
#include "control/channels/ethernetip/EthernetControl.h"
#include "control/channels/profinet/ProfinetSlave.h"
#include "control/base/GlobalValue.h"
#include "control/channels/cloud/CloudHandler.h"
#include "control/channels/component/KestrelTaskLinks.h"
#include "control/filesystem/UpdateParam.h"
#include "control/filesystem/Globalization.h"
#include "control/startup/LogClear.h"
#include "control/base/ArchiverRuns.h"
#include "control/startup/LogSetup.h"
#include "control/startup/ModbusMasterWiring.h"
#include "control/startup/MotionWiring.h"
#include "control/startup/ScriptWiring.h"
#include "control/startup/SrciWiring.h"
#include "control/base/MachineOps.h"
#include "control/base/RCError.h"
#include "control/task/RobotService.h"
#include "control/startup/StartupFiles.h"
#include "control/startup/StopSignal.h"
#include "control/startup/TaskCatalogueCheck.h"
#include "control/startup/ThreadPolicy.h"
#include "control/startup/ToolBoardOperation.h"
#include "control/startup/UISink.h"
#include "control/task/CompilerHandler.h"
#include "control/task/DataCommHandler.h"
#include "control/task/FileHandler.h"
#include "control/task/InitFileSystemTask.h"
#include "control/task/manage/ProjectTasks.h"
#include "control/task/option/MotionOptionTasks.h"
#include "control/task/RCHandler.h"
#include "control/program/ProgramControlTasks.h"
#include "control/program/RunProgramTask.h"
#include "control/compiler/RobotCompiler.h"
#include "control/compiler/RobotCompilerHelp.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskDispatcher.h"
#include "logrt/Logrt.h"
#include "rtt/Activity.h"
#include "rtt/Clock.h"
#include "rtt/Logger.h"


namespace rc::control {

std::int32_t latency_target_value = 0;

// The logger wrappers live as long as the process, also when an exception
// takes the start-up object away: held here, in the order they are built
// (external linkage, so that the stores are kept).
v::logrt::Logrt* g_process_loggers[4] = {};

namespace {

constexpr double kLogPrunePeriodSeconds = 43200.0;  // 12 hours
// Automatic login: first wait, looks at the bus and their spacing, and the
// pause after power-on and after enable.
constexpr double kAutoLoginDelaySeconds = 6.0;
constexpr int kBusLooks = 4;
constexpr double kBusLookSeconds = 3.0;
constexpr double kAutoLoginStepSeconds = 2.0;
// Wall time the stop gives the status publisher to show what the scripts'
// stop left (at most a few of its passes are needed).
constexpr std::int64_t kPublicationLimitNs = 1000000000;

const char* signalName(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a request";
    }
}

std::string homePath() { return FileSystem::getInstance()->getParentPath(); }

// Periods (s) and thread names of the components' activities; scheduling
// class, priority and CPU mask come from the system settings ("realtime").
// The cycles have no period: the clock triggers them.
constexpr double kTriggered = 0.0;
constexpr double kUnitClockPeriod = 0.001;
constexpr double kBusControllerPeriod = 0.1;
// The interface cycle keeps pace with the bus cycle it is wired to.
constexpr double kInterfaceCyclePeriod = v::common::kArmCycle;
constexpr ActivityScheduling kBusControllerScheduling{SCHED_OTHER, 0, 0u};
constexpr ActivityScheduling kInfoReaderScheduling{SCHED_OTHER, 0, 0u};

void giveActivity(RTT::TaskContext& component, const ActivityScheduling& s, double period, const char* name) {
    component.setActivity(new RTT::Activity(s.scheduler, s.priority, period, s.cpu_mask, nullptr, name));
}

// The tool board's LED as the slow cycle drives it: through the tool-board
// operations the document load made, when it made them (set before the
// clock starts, never replaced while it runs).
class ToolBoardLed : public ToolLedAction {
public:
    void ledLightAction(const std::shared_ptr<Task>& task) override {
        const std::shared_ptr<ToolBoardOperation>& operation = GlobalValue::s_toolboard_operation;
        if (operation) operation->ledLightAction(task);
    }
};
ToolBoardLed g_toolboard_led;

// The status publisher's view of the script transport sockets.
class TransportSockets : public TransportLookup {
public:
    bool socketConnected(const std::string& name) override {
        return TransportManagement::getInstance()->socketIsConnected(name);
    }
};
TransportSockets g_transport_sockets;

std::atomic<bool> g_threads_left{false};

// Wall time, for the stop's own bounds: its waits must not depend on the
// process's clock, whose sleeps the stop ends for a while.
std::int64_t wallNanos() { return RTT::os::Clock::wallNow(); }
void wallPause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// The running program's host has no state left running (or there is none).
bool programHostEnded() {
    std::lock_guard<std::mutex> lock(RunProgramTask::compiler_mu);
    return RunProgramTask::compiler == nullptr || RunProgramTask::compiler->isStoped();
}

void requestProgramHostStop() {
    std::lock_guard<std::mutex> lock(RunProgramTask::compiler_mu);
    if (RunProgramTask::compiler != nullptr) RunProgramTask::compiler->getRobotCompilerHelp()->requestStop();
}

// The management task's dump request, for the recorder of the moment.
void requestDiagnosisDump() {
    if (std::shared_ptr<DiagnosisLog> recorder = InfoReader::diagnosisLog()) recorder->writeDiagnosisLog();
}

}  // namespace

StartControl::StartControl() = default;
StartControl::~StartControl() = default;

bool StartControl::threadsLeftBehind() { return g_threads_left.load(); }

void StartControl::sleepSeconds(double seconds) {
    if (StopSignal::waitFor(std::chrono::duration<double>(seconds))) throw StopRequested{};
}

int StartControl::run(int argc, char** argv) {
    const std::string home = argc > 1 && argv[1] ? std::string(argv[1]) : std::string();
    try {
        startUp(home);
        const std::string ready = front_ends_.readyLine(Globalization::T("Robot System Ready"));
        logInfo(ready);
        // The terminal's one sign that the controller serves (scripts/run.sh
        // follows it with the first command to try).
        std::printf("brixcore: %s\n", ready.c_str());
        std::fflush(stdout);

        // 41. From here the main thread only keeps the log folder bounded.
        for (;;) {
            sleepSeconds(kLogPrunePeriodSeconds);
            logClear();
        }
    } catch (const StopRequested&) {
        // Handled below, outside the handler: the stop is the normal end.
    } catch (const std::exception& e) {
        logError(fmt::format("Start-up ended: {}", e.what()));
        shutDown();
        throw;
    } catch (...) {
        logError("Start-up ended: unknown exception");
        shutDown();
        throw;
    }
    logInfo(fmt::format("Stop asked by {}", signalName(StopSignal::signalNumber())));
    logInfo(Globalization::T("Robot System Stop"));
    shutDown();
    return halted_ ? kExitHalted : 0;
}

void StartControl::startUp(const std::string& home) {
    // The home directory is needed before step 7 only to tell whether this
    // is a simulation, so that step 1 leaves the machine alone.
    MachineOps::configure(home);

    // 1.
    initSystem();

    // 2. Process identity.
    {
        uuid_t uuid;
        char text[37] = {};
        uuid_generate(uuid);
        uuid_unparse(uuid, text);
        GlobalValue::s_uuid = text;
    }

    // 3. to 5.
    CrashSignal::init();
    TaskBeanFactory::init();
    registerProgramTasks();
    propertyInit();
    // Every script host built from here on defines them.
    addScriptLibrary();
    ScriptWiring::wire();
    ModbusMasterWiring::wire();
    static KestrelTaskLinks component_services;
    ComponentLinks::setServices(&component_services);
    DiagnosisDumpLinks::s_dump.store(&requestDiagnosisDump);

    // 6.
    GlobalValue::s_state_robot = 0;

    // 7.
    FileSystem::getInstance()->setParentPath(home);

    // 8. to 10.
    writeVersion();
    checkManager();
    logClear();
    logEcMasterClear();

    // 11. to 15. One stateless checker serves all three checks.
    FileSystemCheck file_check;
    file_check.checkControllerType();
    // No later step makes the system settings, and nearly every one needs
    // them: a home without them (an empty one) gets the defaults of the
    // repairs and ends there. The marker actions rewrite the settings, so
    // they wait for a start that has them.
    const std::string system_path = FileSystem::getInstance()->getUtilPath() + "/system.json";
    const bool settings = access(system_path.c_str(), F_OK) == 0;
    if (settings) {
        checkClearRobotSN();
        restoreFactorySettings();
    }
    file_check.check();
    if (!settings)
        throw MissingSettings("the system settings " + system_path + " are missing: a home directory needs at least " +
                              GlobalValue::s_util_file + "/system.json (rc/home-template holds a complete home)");
    createPluginsLink();

    // 16. Nothing earlier logs through these loggers.
    userLogInit();
    systemLogInit();
    diagnosisLogInit();
    uiLogInit();
    flushPendingLines();

    // 17.
    clockInit();

    // 18., 19. Settings documents; an unreadable one ends the start-up.
    auto fs = FileSystem::getInstance();
    const std::string util = fs->getUtilPath();
    auto system_setting = fs->getSystemSetting();
    system_setting->readFromFile((util + "/system.json").c_str());
    const std::string hardware_path = util + "/system_hardware.json";
    if (access(hardware_path.c_str(), F_OK) == 0) {
        GlobalValue::s_system_hardware = true;
        fs->getSystemHardware()->readFromFile(hardware_path.c_str());
    }

    // The clock and the real-time threads' policy, before the threads they
    // concern start.
    threadPolicyInit(home, system_setting->realtime);

    // Every later step works on the current project: one that cannot be
    // loaded would stop the document load for good.
    StartupFiles::checkCurrentProject();

    // 20.
    file_check.checkSafety2File(system_setting->getProject());

    // 21. The only guarded step: a bad language file leaves English texts.
    Globalization::loadAtStartup(home, system_setting->getLaunguage());

    // 22.
    logInfo(Globalization::T("Robot System Start"));
    logInfo(fmt::format("Core version:{}", GlobalValue::s_softwareVersion));
    logInfo(fmt::format("Core build version:{}", GlobalValue::s_softwareBuildVersion));

    // 23. Script socket servers and recipe transports.
    InterfaceWiring::initManagements();

    // 24. to 26.
    cpuLatencyEnhance();
    GlobalValue::s_joint_count = 6;
    createWorkcellLink();

    // 27. to 30.
    initHandler();
    fs->initNetwork();
    sleepSeconds(1.0);
    webInit();

    // 31. to 33.
    startControl();
    createPluginsProgLink();
    createResourceLink();
    logInfo(fmt::format("Controller SN:{}", system_setting->controller_sn));
    auto sn_setting = fs->getSNSetting();
    logInfo(fmt::format("Robot Series:{}", sn_setting->series()));
    logInfo(fmt::format("Robot Type:{}", sn_setting->type()));
    logInfo(fmt::format("Robot SN:{}", sn_setting->sn()));

    // 34. to 37.
    setRobotState(1);
    remoteServerStart();
    modbusStart();
    profinetStart();
    sleepSeconds(5.0);
    setRobotState(4);

    // 38.
    appWebSocketInit();
    rpcServerStart();
    eventInit();
    ethernetStart();
    httpServerStart();

    // 39. Vibration control on (task 11/21, active, mode 0, not blocking).
    auto vibration = std::make_shared<VibrationControlTask>();
    vibration->active = true;
    const int admitted = RobotService::call(vibration, Task::Internal, -1, -1);
    logInfo(admitted == 0 ? std::string("Vibration control on")
                          : fmt::format("Vibration control refused (end state {})", admitted));

    // 40.
    autoLogin();
}

void StartControl::shutDown() {
    script_stop_end_ =
        wallNanos() + std::chrono::duration_cast<std::chrono::nanoseconds>(kScriptStopLimit).count();
    logClockRatio();
    stopScripts(script_stop_end_);
    stopThreads();
    LogSetup::drain(std::vector<v::logrt::Logrt*>(std::begin(g_process_loggers), std::end(g_process_loggers)));
    global_log = nullptr;
    diagnosis_log = nullptr;
    // The drained process log starts no packing any more, and the recorder
    // no dump; an archiver still running (a packing, a dump of a recorder
    // someone still held) would be left running after the process (a stop
    // that was no signal, a start-up that failed). Its files stay whole.
    endArchiverRuns(std::chrono::seconds(2));
}

void StartControl::stopThreads() {
    // The servers first: they submit tasks, and their workers may wait on
    // one; a command waiting for its task ends while the cycles still run it.
    if (rpc_server) {
        rpc_server->stop();
        rpc_server.reset();
    }
    stopWebServers();
    if (http_server) http_server->stop();
    stopRemoteServers();
    stopCloud();
    if (mb_slave) mb_slave->stop();
    ModbusMasterWiring::stop();
    if (profinet_slave) profinet_slave->stop();
    EthernetControl::getInstance()->close();
    // Once more, for a program or script a server started meanwhile: they
    // hand tasks to the dispatcher too.
    stopScripts(script_stop_end_);
    // The status publisher next: it submits tasks and reads the bus.
    stopInfoReader();
    // The bus controller first: its transfers complete through the clock's
    // exchange, so a task or read under way ends while the clock still runs.
    stopBusController();
    stopCycles();
    stopInterfaces();
    if (task_dispatcher) {
        // No task is admitted from here on; the manager and the end-callback
        // runner are joined.
        task_dispatcher->deactivate();
        if (RobotService::getDispatcher() == task_dispatcher) RobotService::registerTaskDispatcher(nullptr);
        // The handlers hold the dispatcher by a plain pointer: they let go
        // of it before it goes. A pass of the task-control handler that had
        // already taken the pointer ends within its cycle.
        for (BaseHandler* handler : {static_cast<BaseHandler*>(arm_cycle.get()),
                                     static_cast<BaseHandler*>(bus_cycle.get()),
                                     static_cast<BaseHandler*>(bus_controller.get()),
                                     static_cast<BaseHandler*>(slow_cycle.get()),
                                     static_cast<BaseHandler*>(rc_handler.get()),
                                     static_cast<BaseHandler*>(file_handler.get()),
                                     static_cast<BaseHandler*>(compiler_handler.get()),
                                     static_cast<BaseHandler*>(serial_control_handler.get()),
                                     static_cast<BaseHandler*>(data_comm_handler.get()),
                                     static_cast<BaseHandler*>(cloud_handler.get()),
                                     static_cast<BaseHandler*>(cloud_handler_m.get())}) {
            if (handler) handler->setDispatcher(nullptr);
        }
        RTT::os::Clock::sleepFor(2 * RCHandler::kCycleMicroseconds * 1000);
        const std::weak_ptr<TaskDispatcher> dispatcher = task_dispatcher;
        task_dispatcher.reset();
        if (!dispatcher.expired()) logError("Stop: the task dispatcher is still referenced; its handlers keep running");
    }
    // Each handler's last reference: its destructor stops and joins its
    // thread. Reverse order of creation.
    cloud_handler_m.reset();
    cloud_handler.reset();
    data_comm_handler.reset();
    serial_control_handler.reset();
    file_handler.reset();
    // A handler whose program was left running is kept for ever: its
    // destructor would join that thread. The process then ends without its
    // static destructors (threadsLeftBehind).
    if (program_left_) new std::shared_ptr<RobotCompilerHandler>(std::move(compiler_handler));
    compiler_handler.reset();
    rc_handler.reset();
    // The participants before their cycles (whose threads are already
    // stopped), and the cycles' hooks with them.
    CycleLinks::s_toolboard_led = nullptr;
    MotionWiring::unwireMotion();
    InterfaceWiring::unwireCycles(bus_cycle.get(), interface_cycle.get());
    interface_cycle.reset();
    arm_cycle.reset();
    bus_cycle.reset();
    slow_cycle.reset();
    info_reader.reset();
    rt_cycle.reset();
    rt_cycle_slow.reset();
    bus_controller.reset();
    releaseBus();
}

void StartControl::stopScripts(std::int64_t end) {
    using RTT::os::Clock;
    const std::shared_ptr<TaskDispatcher> dispatcher = task_dispatcher;
    const auto programListed = [&] { return dispatcher && dispatcher->findCertainTask(kProgramRunKind.main(), kProgramRunKind.sub) != nullptr; };
    // The moves with the program: a blocking move's wait ends with it.
    if (dispatcher)
        for (const std::shared_ptr<Task>& t : dispatcher->getActiveListCopy()) t->setTaskStateCommand(TSC_Stop);
    requestProgramHostStop();
    // A script asleep (for an hour, or on its poll loop's next step) wakes
    // and meets the stop at its next line; the sleeps stay stopped only
    // until the scripts' states have ended, so that the end of the program
    // (its last tasks, the host's close) and every other thread keep their
    // pace.
    Clock::stopSleeps();
    bool scriptsIdle = false;
    for (;;) {
        scriptsIdle = ScriptWiring::stop(std::chrono::milliseconds(0));
        if ((scriptsIdle && programHostEnded()) || wallNanos() >= end) break;
        wallPause();
    }
    Clock::resumeSleeps();
    while (programListed() && wallNanos() < end) wallPause();
    if (!scriptsIdle && !ScriptWiring::stop(std::chrono::milliseconds(0)) && !scripts_left_) {
        logError("Stop: a hook or background script is still running; the stop goes on and leaves its thread running");
        scripts_left_ = true;
        g_threads_left.store(true);
    }
    if (!programListed() || program_left_) return;
    logError(fmt::format("Stop: the program did not end within {} ms; the stop goes on and leaves its thread running",
                         kScriptStopLimit.count()));
    program_left_ = true;
    g_threads_left.store(true);
}

void StartControl::stopInfoReader() {
    if (!info_reader) return;
    // The state the scripts' stop left is published, its change logged,
    // before the publisher stops: once the program's own tasks (its moves,
    // stopped with it) have left the dispatcher's list, which sets the
    // program's state, a snapshot begun after that; stop() then waits for
    // the pass in progress, which logs the changes it found. Nothing else
    // in the stop waits long enough to leave the moves their end and the
    // publisher its passes. Without the clock nothing moves or is published.
    const std::shared_ptr<TaskDispatcher> dispatcher = task_dispatcher;
    const auto programTasksListed = [&] {
        if (!dispatcher) return false;
        for (const std::shared_ptr<Task>& t : dispatcher->getActiveListCopy())
            if (t->source.load() == Task::Program) return true;
        return false;
    };
    const bool publishing = info_reader->isRunning() && unit_clock && unit_clock->isRunning();
    const std::int64_t end = wallNanos() + kPublicationLimitNs;
    while (publishing && (programTasksListed() || !StatusPublication::awaitCurrent()) && wallNanos() < end)
        wallPause();
    info_reader->stop();
    info_reader->stopActivity();
    // Its saves read the arm cycle's identifiers, which go with the cycles.
    info_reader->stopSlowThread();
    InfoLinks::s_transports = nullptr;
    InfoLinks::s_cloud_log = nullptr;
    SrciWiring::unwire();
    // The recorder ends with its requester (a dump under way finishes
    // first) and lets go of the diagnosis logger before the loggers drain.
    InfoReader::releaseDiagnosisLog();
}

void StartControl::stopBusController() {
    if (!bus_controller) return;
    // The period ends after a task it is running; the bus thread after its
    // pass (a reaction's pauses end at once).
    bus_controller->stop();
    bus_controller->stopActivity();
    bus_controller->stopThreads();
}

void StartControl::stopInterfaces() {
    // The interface cycle first: it reads the UDP ports' sockets and the
    // transports every pass.
    if (interface_cycle) {
        interface_cycle->stop();
        interface_cycle->stopActivity();
    }
    udp_server_2011.reset();
    udp_server_9350.reset();
    InterfaceWiring::stopManagements();
}

void StartControl::releaseBus() {
    if (bring_up) bring_up->releaseBus();
}

void StartControl::stopCycles() {
    // The clock first, so that nothing triggers the cycles any more; then
    // the cycles' threads, each after its run in progress.
    if (unit_clock) {
        unit_clock->stop();
        unit_clock->stopActivity();
    }
    if (rt_cycle) rt_cycle->stopActivity();
    if (rt_cycle_slow) rt_cycle_slow->stopActivity();
    unit_clock.reset();
}

// ---------------------------------------------------------------------------
// Small steps

void StartControl::initSystem() {
    // Through the machine-operations door: in simulation it is only logged.
    MachineOps::instance().stopDhcpClient();
    sleepSeconds(1.0);
}

void StartControl::checkManager() {
    if (FileOperation::fileIsExist("/opt/.manager") == 0) GlobalValue::s_use_management = true;
}

void StartControl::cpuLatencyEnhance() {
    // Holding the request changes the power management of the whole machine
    // for as long as the process lives: a simulation does not ask for it.
    if (MachineOps::instance().isSimulation()) {
        logInfo("cpuLatencyEnhance: simulation, /dev/cpu_dma_latency left alone");
        return;
    }
    struct stat st;
    if (stat("/dev/cpu_dma_latency", &st) != 0) return;
    const int fd = open("/dev/cpu_dma_latency", O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    if (write(fd, &latency_target_value, sizeof latency_target_value) !=
        static_cast<ssize_t>(sizeof latency_target_value)) {
        close(fd);
        return;
    }
    latency_fd_ = fd;
}

void StartControl::clockInit() {
    GlobalValue::s_time_rt = timespec{};
    GlobalValue::s_next = timespec{};
    GlobalValue::s_start = timespec{};
    clock_gettime(CLOCK_MONOTONIC, &GlobalValue::s_start);
}

void StartControl::threadPolicyInit(const std::string& home, const RealtimeSettings& settings) {
    const bool simulated = selectClock(home, settings);
    const ThreadPolicy policy = ThreadPolicy::resolve(settings, MachineOps::instance().onControlBox());
    policy.apply();
    if (simulated) {
        logInfo(fmt::format("Clock: simulated (no EtherCAT hardware bound), real-time factor {}",
                            RTT::os::Clock::factor()));
    } else {
        logInfo("Clock: real (EtherCAT hardware bound)");
    }
    logInfo(fmt::format("Real-time threads: priorities {}, CPU pinning {}", policy.realtime ? "asked" : "not asked",
                        policy.pinning ? "on" : "off"));
}

void StartControl::logClockRatio() {
    if (!RTT::os::Clock::simulated()) return;
    const RTT::os::Clock::Elapsed e = RTT::os::Clock::elapsed();
    logInfo(fmt::format("Simulated time {:.3f} s in {:.3f} s wall time (ratio {:.3f})", e.simulated, e.wall,
                        e.wall > 0.0 ? e.simulated / e.wall : 0.0));
}

void StartControl::writeVersion() {
    // A home that is not there yet has nothing to describe.
    if (FileOperation::folerIsExist(homePath()) != 0) return;
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("version");
    writer.String(GlobalValue::s_softwareVersion.c_str(),
                  static_cast<rapidjson::SizeType>(GlobalValue::s_softwareVersion.size()));
    writer.EndObject();
    // Replaced whole, so that a full disk keeps the last start's file.
    std::string reason;
    if (FileOperation::saveFile(homePath() + "/.info", std::string(buffer.GetString(), buffer.GetSize()) + "\n",
                                &reason) != 0)
        logError("Version file not written: " + reason);
}

// ---------------------------------------------------------------------------
// Logging of the start-up itself

void StartControl::logInfo(const std::string& text) {
    if (global_log && global_log->logger) {
        global_log->logger->info("{}", text);
    } else {
        pending_lines_.push_back(text);
    }
}

void StartControl::logError(const std::string& text) {
    if (global_log && global_log->logger) {
        global_log->logger->error("{}", text);
    } else {
        pending_lines_.push_back(text);
    }
}

void StartControl::notAvailable(const std::string& step) { logInfo(step + ": not available yet"); }

void StartControl::flushPendingLines() {
    if (!global_log || !global_log->logger) return;
    for (const std::string& line : pending_lines_) global_log->logger->info("{}", line);
    pending_lines_.clear();
}

void StartControl::setRobotState(int state) {
    GlobalValue::s_state_robot = state;
    logInfo(fmt::format("Robot state:{} ({})", state, robotStateName(state)));
}

// ---------------------------------------------------------------------------
// Registration, loggers, pruning, identity and links: owned by their own
// units; these members only call them in the sequence's order.

void StartControl::propertyInit() { registerPropertyTypes(); }

void StartControl::userLogInit() {
    global_log = LogSetup::userLogInit(homePath());
    g_process_loggers[0] = global_log;
    // From now on the component layer's warnings go to the process log.
    RTT::Logger::setHandler([](RTT::Logger::LogLevel level, const std::string& text) {
        auto logger = spdlog::get("global_logger");
        if (!logger) return;
        switch (level) {
        case RTT::Logger::Debug: logger->debug("{}", text); break;
        case RTT::Logger::Info: logger->info("{}", text); break;
        case RTT::Logger::Warning: logger->warn("{}", text); break;
        default: logger->error("{}", text); break;
        }
    });
}
void StartControl::systemLogInit() { g_process_loggers[1] = LogSetup::systemLogInit(homePath()); }
void StartControl::diagnosisLogInit() {
    diagnosis_log = LogSetup::diagnosisLogInit(homePath());
    g_process_loggers[2] = diagnosis_log;
}
void StartControl::uiLogInit() { g_process_loggers[3] = LogSetup::uiLogInit(homePath()); }

void StartControl::logClear() { LogClear::logClear(homePath()); }
void StartControl::logEcMasterClear() { LogClear::logEcMasterClear(homePath()); }

void StartControl::checkClearRobotSN() { StartupFiles::checkClearRobotSN(); }
void StartControl::restoreFactorySettings() { StartupFiles::restoreFactorySettings(); }
void StartControl::updateProject() { StartupFiles::updateProject(); }
void StartControl::initRobotSN() { StartupFiles::initRobotSN(); }
void StartControl::createPluginsLink() { StartupFiles::createPluginsLink(); }
void StartControl::createWorkcellLink() { StartupFiles::createWorkcellLink(); }
void StartControl::createPluginsProgLink() { StartupFiles::createPluginsProgLink(); }
void StartControl::createResourceLink() { StartupFiles::createResourceLink(); }

// ---------------------------------------------------------------------------
// Real-time components, handlers and dispatcher

void StartControl::initHandler() {
    // 1. Handlers and components, in the order of creation.
    rc_handler = std::make_shared<RCHandler>();
    compiler_handler = std::make_shared<RobotCompilerHandler>();
    file_handler = std::make_shared<FileHandler>();
    // The power board's and the teach pendant's lines, from the system
    // settings. A simulation has neither device: the handler opens no port
    // (it still takes shutdown and restart, whose halt is only logged).
    {
        const auto system_setting = FileSystem::getInstance()->getSystemSetting();
        const bool simulation = MachineOps::instance().isSimulation();
        serial_control_handler = std::make_shared<SerialControlHandler>(
            simulation ? std::string() : system_setting->power_serial,
            simulation ? std::string() : system_setting->teach_pendant_serial);
    }
    // The participants attach in construction order: the arm cycle runs
    // before the bus cycle in every 4 ms run.
    rt_cycle = std::make_shared<RtCycle>("RtCycle");
    rt_cycle_slow = std::make_shared<RtCycle>("RtCycleSlow");
    arm_cycle = std::make_shared<ArmCycle6>(rt_cycle.get());
    slow_cycle = std::make_shared<SlowCycle>(rt_cycle_slow.get());
    bus_cycle = std::make_shared<BusCycle>(rt_cycle.get());
    info_reader = std::make_shared<InfoReader>("info_reader");
    InfoLinks::s_transports = &g_transport_sockets;
    InfoLinks::s_cloud_log = &CloudHandler::logSink();
    SrciWiring::wire();
    unit_clock = std::make_shared<UnitClock>("unit_clock");
    interface_cycle = std::make_shared<InterfaceCycle>("interface_cycle");
    bus_controller = std::make_shared<BusController>("controller");
    data_comm_handler = std::make_shared<DataCommHandler>();
    CycleLinks::s_toolboard_led = &g_toolboard_led;

    // 2. Activities.
    const RealtimeSettings& rt = FileSystem::getInstance()->getSystemSetting()->realtime;
    giveActivity(*rt_cycle, rt.rt_cycle, kTriggered, "RT_CYCLE");
    giveActivity(*rt_cycle_slow, rt.rt_slow, kTriggered, "RT_SLOW");
    giveActivity(*info_reader, kInfoReaderScheduling, InfoReader::kPeriod, "Activity");
    giveActivity(*bus_controller, kBusControllerScheduling, kBusControllerPeriod, "Activity");
    giveActivity(*unit_clock, rt.unit_clock, kUnitClockPeriod, "UNIT_CLOCK");
    giveActivity(*interface_cycle, rt.interface_cycle, kInterfaceCyclePeriod, "Activity");
    // The frames of the bus ports travel with the bus cycle; the tool
    // board's port is carried only while its connector serves as RS485.
    InterfaceWiring::wireCycles(*bus_cycle, *interface_cycle);

    // 3., 4. Registration order: arm cycle, bus cycle, bus controller,
    // RCHandler, FileHandler, RobotCompilerHandler, SerialControlHandler,
    // DataCommHandler, slow cycle.
    task_dispatcher = std::make_shared<TaskDispatcher>();
    task_dispatcher->addHandler(arm_cycle);
    task_dispatcher->addHandler(bus_cycle);
    task_dispatcher->addHandler(bus_controller);
    task_dispatcher->addHandler(rc_handler);
    task_dispatcher->addHandler(file_handler);
    task_dispatcher->addHandler(compiler_handler);
    task_dispatcher->addHandler(serial_control_handler);
    task_dispatcher->addHandler(data_comm_handler);
    task_dispatcher->addHandler(slow_cycle);
    // Every handler but the cloud link's (attached later, when configured)
    // exists now, and every folder has registered its names: a catalogue
    // that does not match them refuses the start.
    requireTaskCatalogue({{TaskHandler::kArmCycle, arm_cycle->getRegisterTaskList()},
                          {TaskHandler::kBusCycle, bus_cycle->getRegisterTaskList()},
                          {TaskHandler::kBusController, bus_controller->getRegisterTaskList()},
                          {TaskHandler::kTaskControl, rc_handler->getRegisterTaskList()},
                          {TaskHandler::kFile, file_handler->getRegisterTaskList()},
                          {TaskHandler::kCompiler, compiler_handler->getRegisterTaskList()},
                          {TaskHandler::kSerialControl, serial_control_handler->getRegisterTaskList()},
                          {TaskHandler::kDataComm, data_comm_handler->getRegisterTaskList()},
                          {TaskHandler::kSlowCycle, slow_cycle->getRegisterTaskList()}});

    // 5. Peers.
    RTT::connectPeers(info_reader.get(), rt_cycle.get());
    RTT::connectPeers(rt_cycle.get(), bus_controller.get());
    RTT::connectPeers(rt_cycle.get(), unit_clock.get());
    RTT::connectPeers(rt_cycle_slow.get(), unit_clock.get());
    RTT::connectPeers(bus_controller.get(), unit_clock.get());

    // 6.
    RobotService::registerTaskDispatcher(task_dispatcher);
}

void StartControl::startControl() {
    // 1. to 3.
    compiler_handler->start();
    task_dispatcher->activate();
    info_reader->configure();
    info_reader->start();

    // 4., 5.
    updateProject();
    initRobotSN();
    // A stop ends the identity wait early, without an identity to load the
    // documents with.
    if (StopSignal::requested()) throw StopRequested{};
    auto fs = FileSystem::getInstance();
    FileSystemCheck().checkAdaptiveFrictionParamFile(fs->getSNSetting()->getConfigName());

    // 6.
    initFileSystem();

    // 7., 8. A connector exists only when its configuration file does.
    const std::string util = fs->getUtilPath();
    startCloud(false, util, cloud_handler);
    startCloud(true, util, cloud_handler_m);

    // 9. to 14.
    data_comm_handler->start();
    // The bus thread brings the bus up from here on, a second before the
    // clock exchanges process data.
    bus_controller->configure();
    sleepSeconds(1.0);
    // Results are not checked: a clock that fails to configure never ticks.
    unit_clock->configure();
    interface_cycle->configure();
    bus_controller->start();
    interface_cycle->start();
    // The arm cycle reads the model, the state and the set-up that
    // initFileSystem handed it above (robot model pointer, feed-forward
    // scales, chains) without a lock, from its first tick on. They are
    // complete before any tick: the clock's thread runs its update only once
    // it sees the running state this start stores (sequentially consistent),
    // and each tick reaches "RT_CYCLE" through that cycle's operation queue
    // (released by the clock's send, acquired by the cycle's take), so every
    // write this thread made before the start happens before the tick.
    unit_clock->start();
    // Never started: their operation is served from the clock's first tick.
    rt_cycle->configure();
    rt_cycle_slow->configure();
}

void StartControl::startCloud(bool secondary, const std::string& util, std::shared_ptr<CloudHandler>& out) {
    const std::string suffix = secondary ? "_m" : "";
    const std::string mqttFile = util + "/" + (secondary ? UpdateParam::kSecondFileName : UpdateParam::kFileName);
    if (access(mqttFile.c_str(), F_OK) != 0) return;
    auto fs = FileSystem::getInstance();
    CloudHandler::Settings settings;
    settings.updateParam = secondary ? fs->getUpdateParaM() : fs->getUpdatePara();
    settings.cloudParam = secondary ? fs->getCloudParaM() : fs->getCloudPara();
    settings.mqttFilePath = mqttFile;
    settings.varListFilePath = util + "/cloudVarListV2" + suffix + ".json";
    settings.connectedFlag = secondary ? &GlobalValue::s_cloudstate_m : &GlobalValue::s_cloudstate;
    settings.startDelay = secondary ? 2 : 0;
    out = std::make_shared<CloudHandler>(secondary);
    CloudHandler::registerCloudHandler(out);
    out->configure(std::move(settings));
    task_dispatcher->addHandler(out);
    out->start();
}

// The library cannot be called away from a connect or subscribe waiting for
// its broker (up to its 30 s connect time-out), nor from a send to a broker
// that stopped reading. When a thread is left so, no connector is closed
// (a close takes the MQTT mutex such a thread may hold) and both are kept,
// never freed under it nor unregistered (it may hold the registry's lock).
void StartControl::stopCloud() {
    const auto connectors = {&cloud_handler_m, &cloud_handler};
    for (std::shared_ptr<CloudHandler>* connector : connectors)
        if (*connector) (*connector)->requestStop();
    const auto until = cloud::Worker::Wall::now() + kCloudStopLimit;
    bool allEnded = true;
    for (std::shared_ptr<CloudHandler>* connector : connectors) {
        if (!*connector) continue;
        const std::string left = (*connector)->endThreadsBy(until);
        if (left.empty()) continue;
        allEnded = false;
        logError(fmt::format("Stop: the cloud connector left {} running, still inside a call to its broker after {} "
                             "ms; the stop goes on without it",
                             left, kCloudStopLimit.count()));
    }
    for (std::shared_ptr<CloudHandler>* connector : connectors) {
        if (!*connector) continue;
        if (allEnded) {
            (*connector)->closeLink(until);
            CloudHandler::unregisterCloudHandler(*connector);
        } else {
            new std::shared_ptr<CloudHandler>(*connector);
        }
    }
    if (!allEnded) g_threads_left.store(true);
}

void StartControl::initFileSystem() {
    // The documents are loaded by the file-system initialisation task, which
    // also builds the robot model; without it no controller can be made.
    bring_up = std::make_shared<DeviceBringUp>();
    FileSystem::getInstance()->setDocumentLinks(bring_up);
    auto task = std::make_shared<InitFileSystemTask>();
    task->block = Task::Block;
    task->type = GlobalValue::init_type;
    RobotService::call(task, Task::Internal, -1, -1);
    if (task->getTaskState() != Task::Finished) {
        const std::string title = Globalization::T("Init filesystem error");
        const RCError err(0, 1, 769, title.c_str(), "", RCError::PAUSE, true, false, "", 0, false);
        // Nothing can run without the documents: start-up stops here for
        // good, while what already runs keeps running until the stop. The
        // operator learns it on the terminal too, and the log holds it now.
        halted_ = true;
        logError(title + ": the start-up stops here");
        std::fprintf(stderr,
                     "brixcore: %s: the start-up stops here (see %s/logs); stop the controller with "
                     "Ctrl-C or kill %d\n",
                     title.c_str(), homePath().c_str(), static_cast<int>(::getpid()));
        std::fflush(stderr);
        for (v::logrt::Logrt* log : g_process_loggers)
            if (log && log->logger) log->logger->flush();
        for (;;) sleepSeconds(5.0);
    }
    arm_cycle->setRobotModelAndRobotState(GlobalValue::s_robot_model.load(), GlobalValue::s_robot_state.load());
    arm_cycle->initParam();
    MotionWiring::wireMotion(GlobalValue::s_robot_model.load(), GlobalValue::s_robot_state.load());
}

// ---------------------------------------------------------------------------
// Servers, connectors and automatic login

namespace {

// A browser server on `port` with the settings' accepted origins, started.
std::unique_ptr<WebServer> startWebServer(std::uint16_t port, Task::SourceFrom source, bool appPort) {
    WebServerOptions options;
    options.port = port;
    options.source = source;
    options.appPort = appPort;
    options.allowedOrigins = FileSystem::getInstance()->getSystemSetting()->web.allowed_origins;
    auto server = std::make_unique<WebServer>(options);
    server->run();
    return server;
}

}  // namespace

void StartControl::webInit() {
    // The "Log2UI" message drains the user-interface log sink's lines.
    WebLogSource::s_mutex = &UISink::s_mutex;
    WebLogSource::s_list = &UISink::s_ui_log_list;
    const WebSettings& web = FileSystem::getInstance()->getSystemSetting()->web;
    web_server_7000 = startWebServer(web.port, Task::WebUI, false);
    logInfo(fmt::format("WebServer {} started", web.port));
    web_server_7001 = startWebServer(web.second_port, Task::WebUI, false);
    logInfo(fmt::format("WebServer {} started", web.second_port));
    checkWebServer("websocket", *web_server_7000, web.port);
    checkWebServer("websocket", *web_server_7001, web.second_port);
}

void StartControl::checkWebServer(const char* name, WebServer& server, int port) {
    front_ends_.check(name, port, [&server] {
        return server.waitListening(FrontEnds::kSettleLimit.count()) ? FrontEnds::Probe::kOpen
                                                                      : FrontEnds::Probe::kClosed;
    });
}

void StartControl::checkRemotePort(const char* name, const TCP_SERVER& server, int port) {
    front_ends_.check(name, port, [&server] {
        if (!server.openDone()) return FrontEnds::Probe::kPending;
        return server.getSocket() >= 0 ? FrontEnds::Probe::kOpen : FrontEnds::Probe::kClosed;
    });
}

void StartControl::stopWebServers() {
    for (std::unique_ptr<WebServer>* server : {&app_web_server_7030, &web_server_7001, &web_server_7000}) {
        if (*server) (*server)->stop();
    }
}

void StartControl::remoteServerStart() {
    // The TCP ports bind what the system settings name (the known ports by
    // default); each serves the protocol of its fixed port.
    SystemSetting::RemotePorts ports;
    if (auto settings = FileSystem::getInstance()->getSystemSetting()) ports = settings->remote_ports;
    auto tcpPort = [](int role, int bindPort) {
        auto server = std::make_unique<TCP_SERVER>(role, true, bindPort);
        server->run();
        return server;
    };
    tcp_server_2000 = tcpPort(TCP_SERVER_THREAD::kCommandPort, ports.command);
    tcp_server_2001 = tcpPort(TCP_SERVER_THREAD::kFeedbackPort, ports.feedback);
    tcp_server_2010 = tcpPort(TCP_SERVER_THREAD::kCapturePort, ports.capture);
    udp_server_2011 = std::make_unique<TCP_SERVER>(TCP_SERVER::kRecipePort2011, false);
    udp_server_2011->run();
    tcp_server_2020 = tcpPort(TCP_SERVER_THREAD::kCaptureDevPort, ports.capture_dev);
    udp_server_9350 = std::make_unique<TCP_SERVER>(TCP_SERVER::kRecipePort9350, false);
    udp_server_9350->run();
    checkRemotePort("command port", *tcp_server_2000, ports.command);
    checkRemotePort("status port", *tcp_server_2001, ports.feedback);
    checkRemotePort("capture port", *tcp_server_2010, ports.capture);
    checkRemotePort("recipe port (UDP)", *udp_server_2011, TCP_SERVER::kRecipePort2011);
    checkRemotePort("capture device port", *tcp_server_2020, ports.capture_dev);
    checkRemotePort("sync move port (UDP)", *udp_server_9350, TCP_SERVER::kRecipePort9350);
}

void StartControl::stopRemoteServers() {
    tcp_server_2000.reset();
    tcp_server_2001.reset();
    tcp_server_2010.reset();
    tcp_server_2020.reset();
}

void StartControl::modbusStart() {
    mb_slave = std::make_unique<MbSlaveThread>();
    mb_slave->run();
    MbSlaveThread& slave = *mb_slave;
    front_ends_.check("Modbus TCP", slave.port(), [&slave] {
        switch (slave.startState()) {
        case MbSlaveThread::Start::kServing: return FrontEnds::Probe::kOpen;
        case MbSlaveThread::Start::kFailed: return FrontEnds::Probe::kClosed;
        default: return FrontEnds::Probe::kPending;
        }
    });
}
void StartControl::profinetStart() {
    profinet_slave = std::make_unique<ProfinetSlave>();
    profinet_slave->run();
}
void StartControl::appWebSocketInit() {
    const std::uint16_t port = FileSystem::getInstance()->getSystemSetting()->web.app_port;
    app_web_server_7030 = startWebServer(port, Task::AppWebsocket, true);
    logInfo(fmt::format("WebServer {} started", port));
    checkWebServer("app websocket", *app_web_server_7030, port);
}
void StartControl::rpcServerStart() {
    rpc_server = std::make_unique<RpcServer>("Any", RpcServer::configuredPort());
    rpc_server->start();
    const RpcServer& server = *rpc_server;
    front_ends_.check("RPC", server.port(), [&server] {
        if (server.listening()) return FrontEnds::Probe::kOpen;
        return server.failed() ? FrontEnds::Probe::kClosed : FrontEnds::Probe::kPending;
    });
}
void StartControl::eventInit() { ScriptWiring::eventInit(); }
void StartControl::ethernetStart() {
    // The adapter runs only where the system settings turn the bus on (off by default).
    if (!FileSystem::getInstance()->getSystemSetting()->getIndustriaBusConfig(ProjectSetting::kEthernetIP).enable) return;
    EthernetControl::getInstance()->run();
}
void StartControl::httpServerStart() {
    http_server = std::make_unique<HttpServerPlugin>();
    http_server->run();
    HttpServerPlugin& server = *http_server;
    front_ends_.check("HTTP upload", FileSystem::getInstance()->getSystemSetting()->web.upload_port, [&server] {
        return server.waitListening(FrontEnds::kSettleLimit.count()) ? FrontEnds::Probe::kOpen
                                                                      : FrontEnds::Probe::kClosed;
    });
}

void StartControl::autoLogin() {
    sleepSeconds(kAutoLoginDelaySeconds);
    // Up to four looks at the bus, 3 s apart, for at least Stopped; a bus
    // that never gets there does not stop the login.
    for (int i = 0; i < kBusLooks; ++i) {
        EcManager* manager = GlobalValue::s_ecmanager.load(std::memory_order_acquire);
        if (manager && manager->getCurrentState() > kEcBoot) break;
        sleepSeconds(kBusLookSeconds);
    }
    auto project = FileSystem::getInstance()->getProjectSetting();
    if (!project || !project->getAutologin()) return;
    logInfo(Globalization::T("Robot auto login"));

    // Power-on and enable wait for their ends; a refusal or failure ends the
    // login quietly (the tasks raise their own records).
    for (const char* name : {"powerOn", "enable"}) {
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        if (!task) {
            notAvailable(std::string("autoLogin: task \"") + name + "\"");
            return;
        }
        task->block = Task::Block;
        RobotService::call(task, Task::Internal, -1, -1);
        if (task->getTaskState() != Task::Finished) return;
        sleepSeconds(kAutoLoginStepSeconds);
    }
    // The program as the project settings file named it; an empty name or
    // the bare folder selects nothing.
    const std::string program = project->getDefalutProgram();
    if (program.empty() || program == "program/") return;
    notAvailable("autoLogin: SetDefaultProgramTask (" + program + ")");
}

}  // namespace rc::control
