#pragma once
// What the end-to-end tests of the controller share: the controller run in
// a thread of the test, the recorder of the arm cycle's per-tick
// robot-state ring, the stand-in for the web interface's heartbeat,
// error-record helpers, waiting with a limit, submitting tasks through the
// service, bringing the arm up, the flange pose of a set-point, joint-space
// geometry, and the joint-limit and path-speed checks by finite differences
// of the recorded set-points. Test code only; every helper runs on the
// test's thread.
//
// One controller per process: the stop each controller ends with is
// process-wide and final (StopSignal), and its start-up leaves the process's
// singletons set up for it. A ControllerRun made after another in the same
// process does not start; it fails the test at once, saying so, where the
// controller would otherwise end before it is ready. So each group (one
// source file) runs in a process of its own: scripts/test.sh does, ctest
// runs every case alone, and a --gtest_filter by hand names one group's
// suites (rc/src/control/startup/CMakeLists.txt, end_to_end_groups.txt).
//
// The controller runs on the simulated bus, so on simulated time, at
// real-time factor 0 (as fast as the machine can; BRIX_SIM_FACTOR set
// before the start overrides it); a step that waits on a peer working at
// the machine's pace runs it at wall pace meanwhile (PeerPace). Every limit
// of a wait here is simulated time (Clock below), and so are the samples'
// stamps: a loaded machine makes a test slower, never different. A
// wall-time guard (kWallGuardFactor times the limit, at least
// kWallGuardMin) only keeps a hang from holding the test for ever.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProcessLog.h"
#include "TestPorts.h"
#include "common/ArmJoints.h"
#include "common/JsonParse.h"
#include "busdevice/ethercat/EcManager.h"
#include "busdevice/ethercat/EcMaster.h"
#include "busdevice/sim/SimDeviceBus.h"
#include "busdevice/sim/SimSafetyBoard.h"
#include "control/base/FileSystemSync.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/StringShellHelpers.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/info/ErrorDrain.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusPublication.h"
#include "control/model/RobotState.h"
#include "control/startup/StartControl.h"
#include "control/startup/StopSignal.h"
#include "control/task/RobotService.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/motion/MoveTasks.h"
#include "kdl/Chain.h"
#include "kdl/ChainFkSolver.h"
#include "mbl/Frame.h"
#include "rtt/Clock.h"
#include "TempDir.h"
#include "mbl/Constants.h"

namespace rc::control::e2e {

// The process's clock as a chrono clock: simulated time once the controller
// has chosen it (wall time before).
struct SimClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<SimClock>;
    static constexpr bool is_steady = true;
    static time_point now() { return time_point(duration(RTT::os::Clock::now())); }
};
using Clock = SimClock;

// Sleeps on the process's clock (simulated time).
template <class Rep, class Period>
void sleepFor(std::chrono::duration<Rep, Period> d) {
    RTT::os::Clock::sleepFor(d);
}

// The real-time factor the tests' controllers run at.
constexpr const char* kTestSimFactor = "0";
// The wall-time guard of a wait against hangs.
constexpr int kWallGuardFactor = 30;
constexpr std::chrono::milliseconds kWallGuardMin{120000};
// Wall time allowed for work done at the disk's pace (documents written with
// a backup pause and an fsync each), which a simulation running ahead of a
// loaded machine would outlast in a simulated wait.
constexpr std::chrono::milliseconds kDiskWallLimit{300000};

constexpr int kJoints = v::common::kArmJoints;
using Joints = std::array<double, kJoints>;
// A flange pose: x, y, z (m) and fixed-axis rotations about x, y, z (rad).
using Pose = std::array<double, 6>;
constexpr double kTick = 0.004;  // s, the arm cycle's period
constexpr std::int64_t kTickNs = 4000000;
// Stamps further apart than this are a lost record, not a late tick: the
// finite differences start a new run after them.
constexpr std::int64_t kGapNs = 3 * kTickNs;

// Robot states the filter and the power tasks read.
constexpr int kRobotPowered = 5;
constexpr int kRobotEnabled = 6;

// Ticks of unchanged set-points that count as "at rest".
constexpr std::size_t kRestTicks = 10;
// Finite differences of the set-points hold the joint limits to rounding.
constexpr double kLimitSlack = 1.0 + 1e-6;

struct Sample {
    std::int64_t stampNs = 0;
    std::array<double, kJoints> command{};
    std::array<double, kJoints> actual{};
};

template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit);
// The same in wall time, for what a peer process does at its own pace (a
// python server starting up): a simulation running ahead would end a
// simulated wait before the peer has even started.
template <class Pred>
bool waitUntilWall(Pred pred, std::chrono::milliseconds limit);
// Until `pred` holds, or both `limit` of simulated and `wallLimit` of wall
// time have passed: for an answer of a part that runs on the controller's
// clock but may first finish a write at the disk's pace (a document with its
// fsync), where a simulation running ahead would end a simulated wait alone.
template <class Pred>
bool waitUntilBoth(Pred pred, std::chrono::milliseconds limit, std::chrono::milliseconds wallLimit);

// Today's local date, as the date-named logs name the day's file (the
// process log is read through ProcessLog, whatever its files' dates).
inline std::string today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
    return day;
}

// Every error record the status publisher drains, in the order drained,
// until drainErrors takes them.
struct DrainedErrors {
    static std::mutex& mutex() {
        static std::mutex mu;
        return mu;
    }
    static std::vector<RCError>& list() {
        static std::vector<RCError> records;
        return records;
    }
    static void tap(const RCError& error) {
        std::lock_guard<std::mutex> lock(mutex());
        list().push_back(error);
    }
};

// The controller, started as the executable starts it, on a home copied from
// the default one, in a thread of the test process. It runs until stop()
// (the process-wide stop, final for this process) or the object goes. The
// first of the process only (see the top of this file).
// claimTestPort and unusedLoopbackPort: testsupport/TestPorts.h.
using brix::test::claimTestPort;
using brix::test::unusedLoopbackPort;

// Edits the copied home's system settings before the start: reads
// util/system.json and hands the document to `edit`, which says whether it
// changed it; writes it back only then. False when the file does not read
// as an object.
template <class Edit>
inline bool editSystemSettings(const std::string& home, Edit edit) {
    const std::string path = home + "/util/system.json";
    rapidjson::Document doc;
    if (doc.Parse(brix::test::readText(path).c_str()).HasParseError() || !doc.IsObject()) return false;
    if (!edit(doc, doc.GetAllocator())) return true;
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    doc.Accept(writer);
    return brix::test::writeText(path, out.GetString());
}

// The fixed TCP ports of a test's controller: the command port (2000 on the
// box), the feedback port (2001), the capture port (2010) and its device
// stream (2020).
struct RemotePorts {
    int command = 0;
    int feedback = 0;
    int capture = 0;
    int captureDev = 0;
};
inline RemotePorts unusedRemotePorts() {
    RemotePorts ports;
    ports.command = unusedLoopbackPort();
    ports.feedback = unusedLoopbackPort();
    ports.capture = unusedLoopbackPort();
    ports.captureDev = unusedLoopbackPort();
    return ports;
}
// The settings' "remote_ports" object for `ports`, replacing any earlier one.
inline void setRemotePorts(rapidjson::Document& doc, const RemotePorts& ports) {
    rapidjson::Document::AllocatorType& a = doc.GetAllocator();
    rapidjson::Value value(rapidjson::kObjectType);
    value.AddMember("command", ports.command, a);
    value.AddMember("feedback", ports.feedback, a);
    value.AddMember("capture", ports.capture, a);
    value.AddMember("capture_dev", ports.captureDev, a);
    doc.RemoveMember("remote_ports");
    doc.AddMember("remote_ports", value, a);
}

// The settings' fieldbus object `member` ("profinet", "ethernet"), enabled
// on the interface `physical`, replacing any earlier one.
inline void enableFieldbus(rapidjson::Document& doc, const char* member, const std::string& physical) {
    rapidjson::Document::AllocatorType& a = doc.GetAllocator();
    rapidjson::Value value(rapidjson::kObjectType);
    value.AddMember("physical", rapidjson::Value(physical.c_str(), a), a);
    value.AddMember("enable", true, a);
    doc.RemoveMember(member);
    doc.AddMember(rapidjson::Value(member, a), value, a);
}

// Gives the servers of a test's controller ports of their own wherever the
// test chose none: controllers of tests that run side by side, and clients
// elsewhere on the machine, never reach each other's servers. The test's own
// choices (its "web" and "remote_ports" settings, BRIX_RPC_PORT) stand.
inline void giveOwnServerPorts(const std::string& home) {
    editSystemSettings(home, [](rapidjson::Document& doc, rapidjson::Document::AllocatorType& a) {
        bool changed = false;
        if (!doc.HasMember("web")) {
            rapidjson::Value web(rapidjson::kObjectType);
            web.AddMember("port", unusedLoopbackPort(), a);
            web.AddMember("second_port", unusedLoopbackPort(), a);
            web.AddMember("app_port", unusedLoopbackPort(), a);
            web.AddMember("upload_port", unusedLoopbackPort(), a);
            doc.AddMember("web", web, a);
            changed = true;
        }
        if (!doc.HasMember("remote_ports")) {
            setRemotePorts(doc, unusedRemotePorts());
            changed = true;
        }
        return changed;
    });
    setenv("BRIX_RPC_PORT", std::to_string(unusedLoopbackPort()).c_str(), 0);
    setenv("BRIX_MODBUS_PORT", std::to_string(unusedLoopbackPort()).c_str(), 0);
}

// Serves the test's controller's websocket on `port`: written into the
// copied home's settings before the start (the second and the app port get
// free ports of their own).
inline bool setWebPort(const std::string& home, int port) {
    return editSystemSettings(home, [port](rapidjson::Document& doc, rapidjson::Document::AllocatorType& a) {
        rapidjson::Value web(rapidjson::kObjectType);
        web.AddMember("port", port, a);
        web.AddMember("second_port", unusedLoopbackPort(), a);
        web.AddMember("app_port", unusedLoopbackPort(), a);
        web.AddMember("upload_port", unusedLoopbackPort(), a);
        doc.RemoveMember("web");
        doc.AddMember("web", web, a);
        return true;
    });
}

// The test homes run both operation modes at the speed factor 1: the
// simulated arm starts in the manual mode, where the template's factor 0.25
// would slow every move a test plans from the speed percentages alone. A
// test of the factors sets them itself (the "setManualAutoModeConfig" task).
inline bool neutralModeSpeedFactors(const std::string& home) {
    // Edited in place, as text: the tests' own edits of the settings look for
    // the template's text as it is written.
    const std::string path = home + "/project/project_1/project_setting.json";
    std::string text = brix::test::readText(path);
    bool changed = false;
    for (const char* key : {"\"jog_speed_scale\"", "\"global_speed_scale\""}) {
        const std::size_t at = text.find(key);
        const std::size_t open = at == std::string::npos ? at : text.find('[', at);
        const std::size_t close = open == std::string::npos ? open : text.find(']', open);
        if (close == std::string::npos) continue;
        text.replace(open, close - open + 1, "[1.0, 1.0]");
        changed = true;
    }
    return changed && brix::test::writeText(path, text);
}

// While it lives, the controller's simulated time runs at wall pace
// (factor 1) instead of as fast as the machine can: for a step where the
// test waits on a peer that works at the machine's pace (a python client, a
// broker and its command-line clients), during which the controller would
// otherwise simulate idle ticks flat out, CPU taken from the tests beside
// it that proves nothing. The same holds for the test's own checks of what
// it recorded (finite differences, the flange pose of every set-point),
// which take the machine's time on the test's thread and wait for nothing
// on the controller. Only how fast the controller's clock runs against
// the wall changes: every limit is still on that clock, and a step is right
// at any factor. A run already at or below wall pace (BRIX_SIM_FACTOR) is
// left as it is. Scopes may overlap, on any threads: the factor goes back
// when the last one ends. Before the controller has chosen its clock (and
// after a run's stop) it does nothing.
class PeerPace {
public:
    PeerPace() {
        std::lock_guard<std::mutex> lock(mutex());
        Shared& s = shared();
        if (s.scopes++ > 0) return;
        s.changed = false;
        const double factor = RTT::os::Clock::factor();
        if (!RTT::os::Clock::simulated() || (factor > 0.0 && factor <= 1.0)) return;
        s.before = factor;
        s.changed = true;
        RTT::os::Clock::setFactor(1.0);
    }
    ~PeerPace() {
        std::lock_guard<std::mutex> lock(mutex());
        Shared& s = shared();
        if (--s.scopes > 0 || !s.changed) return;
        s.changed = false;
        // A controller started anew meanwhile has chosen its own factor.
        if (RTT::os::Clock::simulated() && RTT::os::Clock::factor() == 1.0) RTT::os::Clock::setFactor(s.before);
    }
    PeerPace(const PeerPace&) = delete;
    PeerPace& operator=(const PeerPace&) = delete;

private:
    struct Shared {
        int scopes = 0;
        bool changed = false;
        double before = 0.0;
    };
    static std::mutex& mutex() {
        static std::mutex mu;
        return mu;
    }
    static Shared& shared() {
        static Shared s;
        return s;
    }
};

// Runs a command line of the test's own making through /bin/sh and keeps
// what it prints on standard output in `out`, bounded as the controller
// bounds a program's output (runProgram): a child that writes more than
// kProgramOutputLimit is ended and its status is kOutputPastLimit, so a
// runaway peer fails its test instead of taking the test's memory. Returns
// the raw wait status (0 for exit code 0), -1 when the shell cannot start.
inline int runShell(const std::string& command, std::string& out) {
    return rc::control::runProgram({"/bin/sh", "-c", command}, out);
}

// Runs the test peer test/peers/<script> with /usr/bin/python3 and `args`
// (quoted by the caller): what it printed, standard error included. A peer
// that does not exit with 0 fails the test.
inline std::string runPeer(const std::string& script, const std::string& args) {
    const std::string command = std::string("/usr/bin/python3 ") + BRIX_SOURCE_DIR +
                                "/rc/src/control/startup/test/peers/" + script + " " + args + " 2>&1";
    std::string out;
    const int status = runShell(command, out);
    if (status == -1) ADD_FAILURE() << "could not start " << command;
    else EXPECT_EQ(status, 0) << out;
    return out;
}

// runPeer at wall pace (PeerPace): for a peer whose requests the controller
// answers in little simulated time.
inline std::string runPeerAtWallPace(const std::string& script, const std::string& args) {
    PeerPace pace;
    return runPeer(script, args);
}

// A peer's report: the JSON object on the last line it printed (an empty
// document, and a failure showing all it printed, when there is none).
inline rapidjson::Document peerReport(const std::string& out) {
    rapidjson::Document doc;
    const std::size_t end = out.find_last_not_of('\n');
    const std::size_t begin = end == std::string::npos ? 0 : out.rfind('\n', end);
    const std::string last = out.substr(begin == std::string::npos ? 0 : begin + 1);
    if (!v::common::parseJson(doc, last.data(), last.size()) || !doc.IsObject())
        ADD_FAILURE() << "the peer printed:\n" << out;
    return doc;
}

#ifdef BRIX_THRIFT_COMPILER
// Python stubs of the controller's RPC interface, generated from its own
// definition into <folder>/gen-py; false when the generator failed.
inline bool makeRpcStubs(const std::string& folder) {
    std::filesystem::create_directories(folder + "/gen-py");
    const std::string gen = std::string(BRIX_THRIFT_COMPILER) + " --gen py -out " + folder + "/gen-py " +
                            BRIX_SOURCE_DIR "/rc/src/control/channels/rpc/RPCRobot.thrift 2>&1";
    return std::system(gen.c_str()) == 0;
}
#endif

class ControllerRun {
    static void skipFileSystemSync() {}

public:
    // Edits the copied home (the path) before the controller starts: a
    // test's own settings and topology.
    using PrepareHome = void (*)(const std::string& home);

    // The failure of a ControllerRun after the process's first.
    static constexpr const char* kNotFirst =
        "a controller has already run in this process, or a stop was asked for: the stop is process-wide and "
        "final and the start-up state the process's own, so this controller is not started (one controller "
        "per process: run each end-to-end group in a process of its own, as scripts/test.sh does)";

    explicit ControllerRun(const char* homeName, PrepareHome prepare = nullptr) : home_(homeName) {
        if (StopSignal::requested() || s_started.exchange(true)) {
            finished_ = true;
            ADD_FAILURE() << kNotFirst;
            return;
        }
        std::filesystem::copy(std::string(BRIX_SOURCE_DIR) + "/rc/home-template", home_.path(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        neutralModeSpeedFactors(home_.path());
        if (prepare != nullptr) prepare(home_.path());
        giveOwnServerPorts(home_.path());
        // The home is the test's own and thrown away after it: a system-wide
        // flush would only wait for what the rest of the machine writes.
        setFileSystemSyncForTest(&skipFileSystemSync);
        // Errors the status publisher drains stay visible to the test.
        ErrorDrain::s_tap = &DrainedErrors::tap;
        // Kept when the caller set one (a test that needs wall pacing).
        setenv(RTT::os::Clock::kFactorEnv, kTestSimFactor, 0);
        runner_ = std::thread([this] {
            std::string program = "brixcore";
            std::string home = home_.path();
            char* argv[] = {program.data(), home.data(), nullptr};
            try {
                exit_ = control_.run(2, argv);
            } catch (...) {
                exit_ = -1;
            }
            finished_ = true;
        });
    }
    ~ControllerRun() {
        if (runner_.joinable()) stop();
        setFileSystemSyncForTest(nullptr);
    }
    ControllerRun(const ControllerRun&) = delete;
    ControllerRun& operator=(const ControllerRun&) = delete;

    // The controller's exit code (-2 when it never started).
    int stop() {
        if (!runner_.joinable()) return exit_;
        StopSignal::request(SIGTERM);
        runner_.join();
        // The controller's simulated time against wall time, for the run's
        // record (the process log has the same line).
        const RTT::os::Clock::Elapsed e = RTT::os::Clock::elapsed();
        std::printf("[ clock    ] simulated %.3f s in %.3f s wall time\n", e.simulated, e.wall);
        return exit_;
    }
    // Until the process log says the system is ready; false when the limit
    // has passed both in simulated and in wall time, or the controller
    // ended first. The start-up is simulated waits and file work done at
    // the machine's pace (its documents, the system's writes to disk): a
    // simulation running ahead of a slow disk must not end the wait, nor a
    // fast disk beside a slow simulation. Its fsyncs last, on a machine
    // writing heavily beside it, until the other writers' data in the same
    // journal commit has reached the disk: whatever `limit` a caller gives,
    // the wait allows the start-up at least kStartUpWallFloor of wall time.
    static constexpr std::chrono::milliseconds kStartUpWallFloor{300000};
    bool waitReady(std::chrono::milliseconds limit) {
        ProcessLog log(home_.path());
        bool said = false;
        const auto ready = [&] {
            if (!said)
                for (const std::string& line : log.take())
                    if (line.find("Robot System Ready") != std::string::npos) said = true;
            return finished_.load() || said;
        };
        const std::int64_t span = std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
        const std::int64_t simEnd = RTT::os::Clock::now() + span;
        const std::int64_t wallEnd =
            RTT::os::Clock::wallNow() +
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(limit, kStartUpWallFloor)).count();
        const std::int64_t guardEnd =
            RTT::os::Clock::wallNow() +
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(limit * kWallGuardFactor, kWallGuardMin))
                .count();
        while (!ready()) {
            const std::int64_t wall = RTT::os::Clock::wallNow();
            if ((RTT::os::Clock::now() > simEnd && wall > wallEnd) || wall > guardEnd) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return ready() && !finished_.load();
    }
    const brix::test::TempDir& home() const { return home_; }
    // The start-up object, for what a test reads from the running
    // controller.
    StartControl& control() { return control_; }

private:
    static inline std::atomic<bool> s_started{false};

    brix::test::TempDir home_;
    StartControl control_;
    std::thread runner_;
    std::atomic<int> exit_{-2};
    std::atomic<bool> finished_{false};
};

// Drains the arm cycle's per-tick robot-state ring (this process has no
// other reader) into a list of samples the test reads under its lock; each
// tick becomes one sample through `take`. Ticks lost to a full ring show as
// a gap of stamps.
template <class SampleT>
class StateRecorder {
public:
    using Take = SampleT (*)(const RobotState&);
    explicit StateRecorder(Take take) : take_(take) {
        samples_.reserve(kReserve);
        GlobalValue::s_diagnosis_robot_state.attach();
        thread_ = std::thread([this] { loop(); });
    }
    ~StateRecorder() {
        stop_ = true;
        thread_.join();
        GlobalValue::s_diagnosis_robot_state.detach();
    }
    std::size_t size() {
        std::lock_guard<std::mutex> lock(mu_);
        return samples_.size();
    }
    std::vector<SampleT> slice(std::size_t from, std::size_t to) {
        std::lock_guard<std::mutex> lock(mu_);
        to = std::min(to, samples_.size());
        if (from >= to) return {};
        return {samples_.begin() + static_cast<std::ptrdiff_t>(from), samples_.begin() + static_cast<std::ptrdiff_t>(to)};
    }
    // Everything recorded from `from` on.
    std::vector<SampleT> since(std::size_t from) {
        std::lock_guard<std::mutex> lock(mu_);
        if (from >= samples_.size()) return {};
        return {samples_.begin() + static_cast<std::ptrdiff_t>(from), samples_.end()};
    }
    SampleT last() {
        std::lock_guard<std::mutex> lock(mu_);
        return samples_.empty() ? SampleT{} : samples_.back();
    }

private:
    static constexpr std::size_t kReserve = 1u << 16;
    void loop() {
        RobotState cell;
        while (!stop_) {
            bool any = false;
            while (GlobalValue::s_diagnosis_robot_state.dequeue(cell)) {
                any = true;
                const SampleT s = take_(cell);
                std::lock_guard<std::mutex> lock(mu_);
                samples_.push_back(s);
            }
            if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    Take take_;
    std::mutex mu_;
    std::vector<SampleT> samples_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The set-points and the measured joints of a tick, with its stamp.
inline Sample positionSample(const RobotState& cell) {
    Sample s;
    s.stampNs = cell.cycleTime[0] * 1000000000LL + cell.cycleTime[1];
    for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j) {
        s.command[j] = cell.commandPosition[j];
        s.actual[j] = cell.jointPosition[j];
    }
    return s;
}

class Recorder : public StateRecorder<Sample> {
public:
    Recorder() : StateRecorder<Sample>(positionSample) {}
};

// Stands in for the web interface's heartbeat: the dispatcher stops every
// move from the web interface once that heartbeat is lost, and the counter
// starts out lost until the first one arrives.
class UiHeartbeat {
public:
    UiHeartbeat() {
        beat();
        thread_ = std::thread([this] {
            while (!stop_) {
                beat();
                sleepFor(kPeriod);
            }
        });
    }
    ~UiHeartbeat() {
        stop_ = true;
        thread_.join();
    }

private:
    static constexpr auto kPeriod = std::chrono::milliseconds(20);
    static void beat() { GlobalValue::s_heartbeat_count.store(0); }
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The samples without the ticks the arm cycle held: a tick that repeats the
// set-point before it is one the planning step missed its period for (the
// sanitized build on a loaded machine); the plan is delayed by a tick, not
// changed, so finite differences leave held ticks out.
inline std::vector<Sample> withoutHeldTicks(const std::vector<Sample>& recorded) {
    std::vector<Sample> kept;
    kept.reserve(recorded.size());
    for (const Sample& r : recorded)
        if (kept.empty() || r.command != kept.back().command) kept.push_back(r);
    return kept;
}

// Every error raised since the last call, oldest first. While a status
// publisher runs, a record is only ever taken from it: one popped from the
// ring here would never be drained (no reaction, no place in the error
// list, no log line), so the controller would behave unlike production.
// Then this waits, at most kPublisherDrainLimit of process time, until the
// ring is empty and the publisher's step in flight is done, and returns
// what the tap collected; a record still in the ring at the limit (a raise
// faster than the drain) stays there for the publisher and a later call.
// Only where no publisher runs (before the start, after the stop,
// in-process tests without one) and in the shutdown, once the clock's
// sleeps are stopped, does it pop the ring, after the tapped ones.
inline std::vector<RCError> drainErrors() {
    // The publisher works off one record per 10 ms cycle: a full ring in
    // kErrorListCapacity cycles, with a margin.
    constexpr std::chrono::milliseconds kPublisherDrainLimit{
        static_cast<std::int64_t>(RCError::kErrorListCapacity) * 10 + 400};
    const bool publisherRuns = StatusPublication::publisherRunning() && !RTT::os::Clock::sleepsStopped();
    if (publisherRuns && !StatusPublication::awaitCurrent()) {
        const bool drained = waitUntil([] { return RCError::s_error_list.is_empty(); }, kPublisherDrainLimit);
        // The step that took the last record calls the tap under this lock.
        if (drained) {
            std::lock_guard<std::mutex> step(RCError::s_mutex);
        }
    }
    std::vector<RCError> out;
    {
        std::lock_guard<std::mutex> lock(DrainedErrors::mutex());
        out.swap(DrainedErrors::list());
    }
    if (publisherRuns) return out;
    const std::vector<RCError> listed = test::drainErrors();
    out.insert(out.end(), listed.begin(), listed.end());
    return out;
}

// The records raised so far, taken until `done` holds for what was taken
// or `limit` has passed: the status publisher's drain holds a record for a
// moment between the error list and the tap, so one look can miss it.
template <typename Done>
std::vector<RCError> drainErrorsUntil(Done done, std::chrono::milliseconds limit) {
    std::vector<RCError> out;
    auto take = [&] {
        for (RCError& e : drainErrors()) out.push_back(std::move(e));
        return done(out);
    };
    (void)waitUntil(take, limit);
    return out;
}

inline std::string describe(const std::vector<RCError>& records) {
    std::string out;
    for (const RCError& e : records) out += e.compose() + "\n";
    return out;
}

template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    const std::int64_t guard =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(limit * kWallGuardFactor, kWallGuardMin))
            .count();
    const std::int64_t wallEnd = RTT::os::Clock::wallNow() + guard;
    while (!pred()) {
        if (Clock::now() > end || RTT::os::Clock::wallNow() > wallEnd) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A joint vector or a pose as a Lua table in a program's text, to twelve
// decimals (far below what the tests resolve).
inline std::string luaList(const std::array<double, kJoints>& v) {
    std::string out = "{";
    for (std::size_t i = 0; i < v.size(); ++i) {
        char n[32];
        std::snprintf(n, sizeof n, "%.12f", v[i]);
        out += (i ? ", " : "") + std::string(n);
    }
    return out + "}";
}

inline std::string jointRequest(const std::array<double, kJoints>& q, double speedPercent) {
    std::string pos;
    for (double v : q) pos += (pos.empty() ? "" : ",") + std::to_string(v);
    return R"({"task":"movej","req":{"pos":[)" + pos + R"(],"speed":)" + std::to_string(speedPercent) + "}}";
}

template <class Pred>
bool waitUntilWall(Pred pred, std::chrono::milliseconds limit) {
    const std::int64_t end =
        RTT::os::Clock::wallNow() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
    while (!pred()) {
        if (RTT::os::Clock::wallNow() > end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

template <class Pred>
bool waitUntilBoth(Pred pred, std::chrono::milliseconds limit, std::chrono::milliseconds wallLimit) {
    const auto end = Clock::now() + limit;
    const std::int64_t wallEnd =
        RTT::os::Clock::wallNow() + std::chrono::duration_cast<std::chrono::nanoseconds>(wallLimit).count();
    while (!pred()) {
        if (Clock::now() > end && RTT::os::Clock::wallNow() > wallEnd) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Until a category-1 stop in force has ended: a failed move asks for one,
// and it holds every move back until it has ended.
inline bool waitStop1Ended() {
    return waitUntil([] { return !GlobalValue::s_safety_stop1.load(); }, std::chrono::milliseconds(3000));
}

// Until no category-1 or category-2 stop is in force.
inline bool waitStopsEnded() {
    return waitUntil([] { return !GlobalValue::s_safety_stop1.load() && !GlobalValue::s_safety_stop2.load(); },
                     std::chrono::milliseconds(3000));
}

// The robot and program states, for a failure message.
inline std::string armStates() {
    return "robot state " + std::to_string(GlobalValue::s_state_robot.load()) + ", program state " +
           std::to_string(GlobalValue::s_state_program.load());
}

// ---- Tasks through the service ----

// Waits (bounded) for the task's end; its end state, or -1.
inline int waitEnd(const std::shared_ptr<Task>& task, std::chrono::milliseconds limit) {
    if (!waitUntil([&] { return task->isEnded(); }, limit)) return -1;
    return task->getTaskState();
}

// Submits and, unless the service refused it, waits with `wait` (bool(done),
// `done` telling whether the task has ended) for the end: the service's
// refusal, the end state, or -1.
template <class Wait>
int submitAndWaitWith(const std::shared_ptr<Task>& task, Task::SourceFrom source, Wait wait) {
    const int r = RobotService::call(task, source, -1, -1);
    if (r == Task::Illegal || r == Task::ParameterMismatch) return r;
    if (!wait([&] { return task->isEnded(); })) return -1;
    return task->getTaskState();
}

// Submits and waits (bounded) for the end.
inline int submitAndWait(const std::shared_ptr<Task>& task, Task::SourceFrom source,
                         std::chrono::milliseconds limit) {
    return submitAndWaitWith(task, source, [limit](auto done) { return waitUntil(done, limit); });
}

// As submitAndWait, bounded in wall time: for tasks that work at the disk's
// pace (a project save writes every document with a backup pause and an
// fsync), which a simulation running ahead would outlast in a simulated wait
// while a busy disk is still writing.
inline int submitAndWaitWall(const std::shared_ptr<Task>& task, Task::SourceFrom source,
                             std::chrono::milliseconds limit) {
    return submitAndWaitWith(task, source, [limit](auto done) { return waitUntilWall(done, limit); });
}

// The task by its interface name, from `request` when given; null when the
// name is unknown.
inline std::shared_ptr<Task> taskByName(const char* name, const std::string& request = std::string()) {
    std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
    if (task && !request.empty()) task->fromString(request);
    return task;
}

// As submitAndWait from the web interface, the task by its interface name;
// -2 for an unknown name.
inline int submitByName(const char* name, const std::string& request, std::chrono::milliseconds limit) {
    std::shared_ptr<Task> task = taskByName(name, request);
    return task ? submitAndWait(task, Task::WebUI, limit) : -2;
}

// Powers and enables the arm through `submitByName` (int(const char*):
// the end state of the named task); false when a step fails or the robot
// state does not follow.
template <class SubmitByName>
bool powerOnAndEnable(SubmitByName submitByName) {
    constexpr auto kStateLimit = std::chrono::milliseconds(3000);
    if (submitByName("powerOn") != Task::Finished) return false;
    if (!waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotPowered; }, kStateLimit)) return false;
    if (submitByName("enable") != Task::Finished) return false;
    return waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotEnabled; }, kStateLimit);
}

// Until the arm cycle's ticks reach `recorder`.
template <class SampleT>
bool waitPublishing(StateRecorder<SampleT>& recorder) {
    return waitUntil([&] { return recorder.size() > 10; }, std::chrono::milliseconds(5000));
}

// On a ready controller: copies the arm's chain into `chain` (unless null),
// starts `recorder`, and powers and enables the arm; false when any of that
// fails.
template <class RecorderT, class SubmitByName>
bool startArm(std::unique_ptr<RecorderT>& recorder, std::unique_ptr<v::kdl::Chain>* chain,
              SubmitByName submitByName) {
    if (chain != nullptr) {
        const RobotModel* model = GlobalValue::s_robot_model.load();
        if (model == nullptr || model->chain == nullptr) return false;
        *chain = std::make_unique<v::kdl::Chain>(*model->chain);
    }
    recorder = std::make_unique<RecorderT>();
    return waitPublishing(*recorder) && powerOnAndEnable(submitByName);
}

// For a suite that brings its arm up in its first case that moves: starts
// `recorder` and powers and enables the arm unless `recorder` already runs;
// whether the arm is enabled now.
template <class RecorderT, class SubmitByName>
bool armEnabledOnce(std::unique_ptr<RecorderT>& recorder, SubmitByName submitByName) {
    if (!recorder && !startArm(recorder, nullptr, submitByName)) return false;
    return GlobalValue::s_state_robot.load() == kRobotEnabled;
}

// Waits (bounded by `settle`) until the set-points have not changed for
// `restTicks` ticks and returns them; after the limit, the last ones.
template <class SampleT>
Joints commandAtRest(StateRecorder<SampleT>& recorder, std::chrono::milliseconds settle,
                     std::size_t restTicks = kRestTicks) {
    const auto end = Clock::now() + settle;
    for (;;) {
        const std::size_t from = recorder.size();
        waitUntil([&] { return recorder.size() >= from + restTicks; }, std::chrono::milliseconds(1000));
        const std::vector<SampleT> s = recorder.slice(from, from + restTicks);
        bool rest = s.size() == restTicks;
        for (std::size_t i = 1; rest && i < s.size(); ++i) rest = s[i].command == s[0].command;
        if (rest || Clock::now() > end) return recorder.last().command;
    }
}

// Brings the enabled arm to `q` by a joint move at half speed, waits
// (bounded by `settle`) until its set-points rest and drops the records so
// far; false when the move does not finish.
template <class SampleT, class SubmitByName>
bool moveToRest(const Joints& q, SubmitByName submitByName, StateRecorder<SampleT>& recorder,
                std::chrono::milliseconds settle) {
    if (submitByName("movej", jointRequest(q, 50)) != Task::Finished) return false;
    commandAtRest(recorder, settle);
    drainErrors();
    return true;
}

// ---- The simulated bus ----

inline v::busdevice::SimDeviceBus* simulatedBus() {
    EcManager* manager = GlobalValue::s_ecmanager.load();
    return manager != nullptr ? manager->master().simulatedDevices() : nullptr;
}

// The simulated safety board the controller's bus runs on, or null.
inline v::busdevice::SimSafetyBoard* safetyBoard() {
    v::busdevice::SimDeviceBus* devices = simulatedBus();
    return devices != nullptr ? devices->safetyBoard() : nullptr;
}

// ---- Geometry ----

// The flange pose (base frame, fixed-axis angles) of the joints `q`.
inline Pose flangePose(const v::kdl::Chain& chain, const Joints& q) {
    v::mbl::Vector10 in;
    for (int j = 0; j < kJoints; ++j) in[j] = q[static_cast<std::size_t>(j)];
    v::kdl::ChainFKSolverPos fk(chain, kTick);
    v::mbl::Frame f;
    fk.JntToCart(in, f, -1);
    const v::mbl::Vector6 pose = f.toCartVector(v::mbl::XYZ_FIXED);
    Pose out{};
    for (int c = 0; c < kJoints; ++c) out[static_cast<std::size_t>(c)] = pose[c];
    return out;
}

// Distance of the positions of two poses (m).
inline double distance3(const Pose& a, const Pose& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Euclidean distance in joint space (rad).
inline double jointDistance(const Joints& a, const Joints& b) {
    double sum = 0.0;
    for (std::size_t j = 0; j < kJoints; ++j) sum += (a[j] - b[j]) * (a[j] - b[j]);
    return std::sqrt(sum);
}

// The point of the joint-space segment a-b nearest `p` (Euclidean).
inline Joints nearestOnJointLine(const Joints& p, const Joints& a, const Joints& b) {
    double len2 = 0.0, dot = 0.0;
    for (std::size_t j = 0; j < kJoints; ++j) {
        len2 += (b[j] - a[j]) * (b[j] - a[j]);
        dot += (p[j] - a[j]) * (b[j] - a[j]);
    }
    const double t = len2 > 0.0 ? std::clamp(dot / len2, 0.0, 1.0) : 0.0;
    Joints q{};
    for (std::size_t j = 0; j < kJoints; ++j) q[j] = a[j] + t * (b[j] - a[j]);
    return q;
}

// Euclidean distance of `p` from the joint-space segment a-b (rad).
inline double distToJointLine(const Joints& p, const Joints& a, const Joints& b) {
    return jointDistance(p, nearestOnJointLine(p, a, b));
}

// `q` with every joint turned by `deg` (degrees).
inline Joints plusDeg(const Joints& q, const std::array<double, kJoints>& deg) {
    Joints out = q;
    for (std::size_t j = 0; j < kJoints; ++j) out[j] += deg[j] * v::mbl::deg2rad;
    return out;
}

// Stop time of a jerk-limited ramp from speed v with deceleration A and
// jerk J: 2 sqrt(v / J) while v <= A^2 / J, else v / A + A / J.
inline double stopTime(double v, double A, double J) {
    return v <= A * A / J ? 2.0 * std::sqrt(v / J) : v / A + A / J;
}

// The index of the last tick whose set-points differ from the tick before
// (0 when none does): the ticks the arm took to come to rest.
inline std::size_t lastMovingTick(const std::vector<Sample>& samples) {
    std::size_t lastMove = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        if (samples[i].command != samples[i - 1].command) lastMove = i;
    return lastMove;
}

// The largest distance of the set-points from the joint-space segment a-b (rad).
inline double worstOffJointLine(const std::vector<Sample>& samples, const Joints& a, const Joints& b) {
    double worst = 0.0;
    for (const Sample& s : samples) worst = std::max(worst, distToJointLine(s.command, a, b));
    return worst;
}

// Percent joint move: speed and acceleration in percent, blend radius in
// percent of the move (0: exact stop).
inline std::shared_ptr<MovejTask> movej(const Joints& q, double speedPercent, double radiusPercent = 0.0) {
    auto t = std::make_shared<MovejTask>();
    MoveData& d = t->getData();
    for (std::size_t j = 0; j < kJoints; ++j) d.target_pos[j] = q[j];
    d.vel = speedPercent;
    d.acc = speedPercent;
    d.rad = radiusPercent;
    d.defined_acc = false;
    return t;
}

// ---- A test with a controller of its own ----

// The fixture of a test that starts its own controller (on a home named
// `homeName`) and drives its arm through the service: the recorder of the
// set-points and a copy of the arm's chain exist from bringUp() on; the
// controller stops with the case.
class ArmTest : public ::testing::Test {
protected:
    ArmTest(const char* homeName, std::chrono::milliseconds taskLimit, std::chrono::milliseconds settleLimit)
        : run_(homeName), taskLimit_(taskLimit), settleLimit_(settleLimit) {}

    void TearDown() override {
        recorder_.reset();
        EXPECT_EQ(run_.stop(), 0);
    }

    // Submits from the web interface and waits (bounded) for the end: the
    // refusal, the end state, or -1.
    int submitAndWait(const std::shared_ptr<Task>& task) { return e2e::submitAndWait(task, Task::WebUI, taskLimit_); }
    int waitEnd(const std::shared_ptr<Task>& task) { return e2e::waitEnd(task, taskLimit_); }
    // As submitAndWait, by interface name; -2 for an unknown name.
    int submitByName(const char* name, const std::string& request = std::string()) {
        return e2e::submitByName(name, request, taskLimit_);
    }

    RobotModel& model() { return *GlobalValue::s_robot_model.load(); }
    Pose flangePose(const Joints& q) { return e2e::flangePose(*chain_, q); }
    Joints commandAtRest() { return e2e::commandAtRest(*recorder_, settleLimit_); }

    // Starts the controller, powers and enables the arm and brings it to a
    // pose clear of singularities; false when any of that fails.
    bool bringUp(const Joints& q) {
        constexpr auto kReadyLimit = std::chrono::seconds(50);
        auto submit = [&](const char* name, const std::string& request = std::string()) {
            return submitByName(name, request);
        };
        return run_.waitReady(kReadyLimit) && startArm(recorder_, &chain_, submit) &&
               moveToRest(q, submit, *recorder_, settleLimit_);
    }

    ControllerRun run_;
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<v::kdl::Chain> chain_;

private:
    std::chrono::milliseconds taskLimit_;
    std::chrono::milliseconds settleLimit_;
};

// ---- A controller shared by a suite ----

// The controller, its recorder, a copy of the arm's chain and the heartbeat,
// shared by the cases of a suite: the stop that ends the controller is
// process-wide and final, so it starts once. The suite fills `recorder`,
// `chain` and `ready` when it brings the arm up.
struct SuiteController {
    explicit SuiteController(const char* homeName, ControllerRun::PrepareHome prepare = nullptr)
        : run(homeName, prepare), heartbeat(std::make_unique<UiHeartbeat>()) {}
    // For SetUpTestSuite: starts the controller (on a home edited by
    // `prepare`, when given) and brings the arm up with `bringUp` (bool(),
    // reads the controller through the returned pointer once `shared` holds
    // it).
    template <class BringUp>
    static void start(SuiteController*& shared, const char* homeName, BringUp bringUp,
                      ControllerRun::PrepareHome prepare = nullptr) {
        shared = new SuiteController(homeName, prepare);
        shared->ready = bringUp();
    }
    // For TearDownTestSuite: the controller must end cleanly.
    static void finish(SuiteController*& shared) {
        EXPECT_EQ(shared->stop(), 0);
        delete shared;
        shared = nullptr;
    }
    // From here to stop() the controller runs at wall pace (PeerPace): for
    // a suite whose cases all wait on peers working at the machine's pace.
    void atWallPace() { pace = std::make_unique<PeerPace>(); }
    // Ends the pace, stops recording, then the controller, then the
    // heartbeat; the controller's exit code.
    int stop() {
        pace.reset();
        recorder.reset();
        const int exitCode = run.stop();
        heartbeat.reset();
        return exitCode;
    }

    ControllerRun run;
    std::unique_ptr<Recorder> recorder;
    std::unique_ptr<v::kdl::Chain> chain;
    std::unique_ptr<UiHeartbeat> heartbeat;
    bool ready = false;

private:
    std::unique_ptr<PeerPace> pace;
};

// ---- Limits by finite differences of the set-points ----

// Per-joint speed (rad/s), acceleration (rad/s^2) and jerk (rad/s^3) limits.
struct JointLimits {
    std::array<double, kJoints> velo{}, acc{}, jerk{};
};

// The limits every planned move keeps: the loaded motion parameters, the
// speed at `speedPercent` of the joints' default speed.
inline JointLimits motionLimits(const RobotModel& model, double speedPercent = 100.0) {
    const RobotMotionPara::Joint_para& para = model.motionPara.joint_para;
    JointLimits l;
    for (std::size_t j = 0; j < kJoints; ++j) {
        l.velo[j] = speedPercent / 100.0 * para.joint_default_velo[j];
        l.acc[j] = para.joint_default_acc[j];
        l.jerk[j] = para.joint_default_jerk[j];
    }
    return l;
}

// The model's current joint limits: the ones a stream or a servo's
// set-points are checked against.
inline JointLimits modelJointLimits(const RobotModel& model) {
    JointLimits l;
    for (std::size_t j = 0; j < kJoints; ++j) {
        l.velo[j] = model.jointSpeedLimit[j];
        l.acc[j] = model.jointAccLimit[j];
        l.jerk[j] = model.jointJerkLimit[j];
    }
    return l;
}

// Whether the first difference across a gap of stamps counts as a speed:
// it spans the lost ticks, so it overstates the speed.
enum class GapStep { Differenced, Skipped };

// The largest speed, acceleration and jerk as ratios of their limits.
struct JointWorst {
    double v = 0, a = 0, j = 0;
};

// Over how many ticks a jerk is taken: the third difference of one tick, or
// the mean of the last ten, the window over which the planner's speed
// prediction holds the joints' jerk on Cartesian paths (a Cartesian blend is
// planned against the Cartesian limits, and one entered a tick later starts
// with a single-tick joint jerk the mean does not show).
enum JerkTicks : std::size_t { kTickJerk = 1, kPlannerJerkWindow = 10 };

// Finite differences of the set-points against `limits`: held ticks left
// out, a gap of stamps restarts the acceleration and jerk differences. The
// mean jerk over n ticks is the change of the acceleration across them
// divided by their time.
inline JointWorst jointExtremes(const std::vector<Sample>& recorded, const JointLimits& limits,
                                GapStep gapStep = GapStep::Differenced, JerkTicks jerkTicks = kTickJerk) {
    const PeerPace pace;
    const std::vector<Sample> s = withoutHeldTicks(recorded);
    auto acc = [&s](std::size_t i, std::size_t j) {
        return (s[i].command[j] - 2 * s[i - 1].command[j] + s[i - 2].command[j]) / (kTick * kTick);
    };
    JointWorst w;
    std::size_t runStart = 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i].stampNs - s[i - 1].stampNs > kGapNs) {
            runStart = i;
            if (gapStep == GapStep::Skipped) continue;
        }
        for (std::size_t j = 0; j < kJoints; ++j) {
            const double v = (s[i].command[j] - s[i - 1].command[j]) / kTick;
            w.v = std::max(w.v, std::fabs(v) / limits.velo[j]);
            if (i >= runStart + 2) w.a = std::max(w.a, std::fabs(acc(i, j)) / limits.acc[j]);
            if (i >= runStart + 2 + jerkTicks) {
                const double jerk = (acc(i, j) - acc(i - jerkTicks, j)) / (static_cast<double>(jerkTicks) * kTick);
                w.j = std::max(w.j, std::fabs(jerk) / limits.jerk[j]);
            }
        }
    }
    return w;
}

// Which of the joint limits a check holds the set-points to.
enum JointChecks : unsigned { kSpeedChecked = 1, kAccelerationChecked = 2, kJerkChecked = 4, kAllChecked = 7 };

inline void expectJointLimits(const std::vector<Sample>& recorded, const JointLimits& limits, const char* what,
                              unsigned checks = kAllChecked, GapStep gapStep = GapStep::Differenced,
                              JerkTicks jerkTicks = kTickJerk) {
    const JointWorst w = jointExtremes(recorded, limits, gapStep, jerkTicks);
    if ((checks & kSpeedChecked) != 0) {
        EXPECT_LE(w.v, kLimitSlack) << what << ": joint speed / limit";
    }
    if ((checks & kAccelerationChecked) != 0) {
        EXPECT_LE(w.a, kLimitSlack) << what << ": joint acceleration / limit";
    }
    if ((checks & kJerkChecked) != 0) {
        EXPECT_LE(w.j, kLimitSlack) << what << ": joint jerk / limit"
                                    << (jerkTicks == kTickJerk ? "" : " (mean over the planner's window)");
    }
}

// The flange's speed along its path never above `slack` x `pathSpeed`
// (m/s); held ticks left out, a pair across a gap of stamps not differenced.
inline void expectPathSpeed(const std::vector<Sample>& recorded, const v::kdl::Chain& chain, double pathSpeed,
                            double slack, const char* what) {
    const PeerPace pace;
    const std::vector<Sample> s = withoutHeldTicks(recorded);
    double worst = 0.0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i].stampNs - s[i - 1].stampNs > kGapNs) continue;
        const double step = distance3(flangePose(chain, s[i].command), flangePose(chain, s[i - 1].command));
        worst = std::max(worst, step / kTick / pathSpeed);
    }
    EXPECT_LE(worst, slack) << what << ": flange path speed / requested speed";
}

}  // namespace rc::control::e2e
