// Runs the built controller on a temporary simulated home directory and
// watches its start-up from outside, as an operator would.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcessLog.h"
#include "TempDir.h"
#include "TestPorts.h"
#include "rtt/Clock.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using brix::test::readText;
using brix::test::TempDir;
using brix::test::writeText;

const char kSystemJson[] =
    R"({"launguage":"en","project":"project_1","wifi":{"name":"","password":"","physical":""},)"
    R"("local_net":{"ip":"192.168.1.10","mask":"255.255.255.0","gateway":"192.168.1.1",)"
    R"("physical":"eth0","dhcp":false},"profinet":{"physical":"","enable":false},"controller_sn":"CB-0001"})";

// The controller as a child process; killed when the object goes away.
// It inherits the test's environment (BRIX_SIMULATION=1), never a
// control-box marker. Where the test may (as root, which CI is), it runs in
// a network namespace of its own with loopback up: the homes here serve the
// known ports (7000, 2000, 7020, ...), which other test processes running
// beside this one may hold too. unshare and the shell exec in place, so the
// process spawned is the controller's (its pid, its signals).
// A port for a server of the controller spawned next, which binds it only
// once it has started: drawn and claimed as every test's servers' ports are.
int freeLoopbackPort() { return brix::test::unusedLoopbackPort(); }

class Controller {
public:
    // Standard output and error both go to output.
    Controller(const std::string& home, const std::string& output) : Controller({home}, output, output, "") {}

    // args: the command-line arguments after the program; output and errors
    // into files of their own (the same file when equal); cwd: the working
    // folder (the test's own when empty).
    Controller(const std::vector<std::string>& args, const std::string& output, const std::string& errors,
               const std::string& cwd) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (errors == output) {
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        std::string bin = BRIX_CORE_BINARY;
        std::vector<std::string> words;
        if (::geteuid() == 0 && ::access(kUnshare, X_OK) == 0)
            words = {kUnshare, "--net", "--", "/bin/sh", "-c", "ip link set lo up >/dev/null 2>&1; exec \"$0\" \"$@\""};
        words.push_back(bin);
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        spawned_ = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Controller() { kill(); }

    bool spawned() const { return spawned_; }
    pid_t pid() const { return pid_; }
    void signal(int sig) { ::kill(pid_, sig); }
    // True while the process runs; records its status once it has ended.
    bool running() {
        if (!spawned_ || ended_) return false;
        if (waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
        return !ended_;
    }
    // Waits (bounded) for the process to end on its own.
    template <typename Duration>
    bool waitEnd(Duration limit) {
        const auto end = Clock::now() + limit;
        while (running() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return ended_;
    }
    int status() const { return status_; }
    void kill() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            ended_ = true;
        }
    }

private:
    static constexpr const char* kUnshare = "/usr/bin/unshare";
    pid_t pid_ = -1;
    bool spawned_ = false;
    bool ended_ = false;
    int status_ = 0;
};

// A simulated home with what the start-up needs.
// Ports of its own for a controller spawned next: its settings' browser,
// upload and remote ports, and (through the environment the spawn hands
// on) its RPC and Modbus ports.
void giveOwnPorts(const TempDir& home) {
    std::string system = readText(home.file("util/system.json"));
    const std::string ports =
        R"(,"web":{"port":)" + std::to_string(freeLoopbackPort()) + R"(,"second_port":)" +
        std::to_string(freeLoopbackPort()) + R"(,"app_port":)" + std::to_string(freeLoopbackPort()) +
        R"(,"upload_port":)" + std::to_string(freeLoopbackPort()) + R"(},"remote_ports":{"command":)" +
        std::to_string(freeLoopbackPort()) + R"(,"feedback":)" + std::to_string(freeLoopbackPort()) +
        R"(,"capture":)" + std::to_string(freeLoopbackPort()) + R"(,"capture_dev":)" +
        std::to_string(freeLoopbackPort()) + "}";
    system.insert(system.rfind('}'), ports);
    writeText(home.file("util/system.json"), system);
    setenv("BRIX_RPC_PORT", std::to_string(freeLoopbackPort()).c_str(), 1);
    setenv("BRIX_MODBUS_PORT", std::to_string(freeLoopbackPort()).c_str(), 1);
}

void fillHome(const TempDir& home) {
    writeText(home.file(".simulation"), "simulation\n");
    writeText(home.file("util/system.json"), kSystemJson);
    writeText(home.file("util/robot_sn.json"),
              R"({"type":"SIM6","sn":"SIM000001","file_code":"","series":"","ext":""})");
    writeText(home.file("project/template/safety_2.json"), R"({"checksum":51395})");
    fs::create_directories(home.file("project/project_1"));
    // The robot documents the start-up load needs (the adaptive ones are
    // left to the start-up file check).
    const std::string tpl = std::string(BRIX_SOURCE_DIR) + "/rc/home-template/";
    for (const char* rel : {"util/SIM6/config/device.json", "util/SIM6/config/joint1.json",
                            "util/SIM6/config/joint2.json", "util/SIM6/config/joint3.json",
                            "util/SIM6/config/joint4.json", "util/SIM6/config/joint5.json",
                            "util/SIM6/config/joint6.json", "util/SIM6/config/DynamicCalibration.json",
                            "util/SIM6/config/KinematicCalibration.json", "util/SIM6/config/motion_para.json",
                            "project/project_1/workcell/workcell.json", "project/project_1/project_setting.json",
                            "project/project_1/safety.json", "util/info.json", "util/time.json",
                            "util/account_management.json"}) {
        writeText(home.file(rel), readText(tpl + rel));
    }
}

std::string processLogOf(const TempDir& home) { return rc::control::e2e::ProcessLog::text(home.path()); }

// Waits until the home's process log holds the text (bounded); false when
// the process ended or the time ran out first.
bool waitForLineIn(const TempDir& home, Controller& c, const std::string& text, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (processLogOf(home).find(text) != std::string::npos) return true;
        if (!c.running()) return processLogOf(home).find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Waits until a file holds the text (bounded).
bool waitForText(const std::string& path, const std::string& text, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (readText(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Time the start-up may take up to its ready line (it waits 26 s by
// itself), with room for a loaded machine and the sanitizers.
constexpr std::chrono::seconds kReadyLimit{120};
// A guard against a stop that never ends, not a measure of how fast it is:
// a stop takes about 2 s here and 5 s was seen on two loaded cores under the
// sanitizers. That a stop cuts the start-up's and the idle loop's sleeps
// instead of waiting them out is shown on the clock itself
// (ClockTest.StopFlagEndsSleepsEarly, a one-hour sleep); these cases show
// that the signal ends the whole process, in order, with its exit status.
constexpr std::chrono::seconds kStopHangGuard{60};

class ProcessStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        fillHome(home);
        // The controllers started here serve RPC and Modbus on ports of
        // their own, not on the machine's 7003 and 502.
        setenv("BRIX_RPC_PORT", std::to_string(freeLoopbackPort()).c_str(), 1);
        setenv("BRIX_MODBUS_PORT", std::to_string(freeLoopbackPort()).c_str(), 1);
        // They run as fast as the machine can (a factor in the test's own
        // environment wins): the start-up's fixed waits pass in simulated
        // time.
        const char* factor = std::getenv(RTT::os::Clock::kFactorEnv);
        savedFactor = factor != nullptr ? std::optional<std::string>(factor) : std::nullopt;
        setenv(RTT::os::Clock::kFactorEnv, "0", 0);
    }
    void TearDown() override {
        if (savedFactor) {
            setenv(RTT::os::Clock::kFactorEnv, savedFactor->c_str(), 1);
        } else {
            unsetenv(RTT::os::Clock::kFactorEnv);
        }
    }

    // For a case that times the controller's waits on the wall, or signals
    // it between two of them: the controllers it spawns keep wall pace.
    static void atWallPace() { setenv(RTT::os::Clock::kFactorEnv, "1", 1); }

    std::string processLog() const { return processLogOf(home); }

    bool waitForLine(Controller& c, const std::string& text, std::chrono::seconds limit) {
        return waitForLineIn(home, c, text, limit);
    }

    TempDir home{"brix-home"};
    TempDir scratch{"brix-out"};
    std::optional<std::string> savedFactor;
};

// Positions of the texts in the log, in the given order; -1 for a missing one.
std::vector<long> positions(const std::string& log, const std::vector<std::string>& texts) {
    std::vector<long> at;
    for (const auto& t : texts) {
        const auto p = log.find(t);
        at.push_back(p == std::string::npos ? -1 : static_cast<long>(p));
    }
    return at;
}

TEST_F(ProcessStartTest, StartsOnASimulatedHomeAndKeepsRunning) {
    atWallPace();
    Controller c(home.path(), scratch.file("out.txt"));
    ASSERT_TRUE(c.spawned());

    ASSERT_TRUE(waitForLine(c, "Robot state:1 (Initialize)", std::chrono::seconds(30)))
        << readText(scratch.file("out.txt")) << processLog();
    const auto initialize_seen = Clock::now();
    ASSERT_TRUE(waitForLine(c, "][info]Vibration control on\n", std::chrono::seconds(30)))
        << readText(scratch.file("out.txt")) << processLog();
    // The robot stays in Initialize for the fixed 5 s wait before Poweroff.
    EXPECT_GE(Clock::now() - initialize_seen, std::chrono::milliseconds(4500));
    EXPECT_TRUE(c.running());

    // Version file: one compact JSON line.
    EXPECT_EQ(readText(home.file(".info")), "{\"version\":\"V4.3.1_20251114\"}\n");

    // Files and folders the start-up creates when missing.
    EXPECT_EQ(readText(home.file("pre_init.json")), "{\"controller_type\":1}");
    for (const char* rel : {"plugins_custom", ".temp", "topology", "logs/diagnosis", "logs/ecmaster",
                            "safety_template/tnv3", "safety_template/tnv5", "safety_template/tnv10",
                            "safety_template/tnv14", "safety_template/tnv20"}) {
        EXPECT_TRUE(fs::is_directory(home.file(rel))) << rel;
    }
    for (const char* rel : {"util/cloudMqtt.json", "util/cloudVarList.json", "util/sensor_config.json",
                            "logs/brake_test.log", "safety_template/tnv10/safety.json",
                            "safety_template/tnv10/safety_2.json", "project/project_1/event_action.json"}) {
        EXPECT_TRUE(fs::is_regular_file(home.file(rel))) << rel;
    }
    EXPECT_EQ(readText(home.file("project/project_1/event_action.json")), "{\"events\":[]}");
    EXPECT_EQ(readText(home.file("project/project_1/safety_2.json")), R"({"checksum":51395})");
    // The model folder of the identity, with its friction parameters.
    EXPECT_EQ(readText(home.file("util/SIM6/config/AdaptiveFrictionParam.json")), "{}");

    // The four loggers' files.
    using rc::control::OwnDocuments;
    for (const char* log : {OwnDocuments::kProcessLog, OwnDocuments::kEtherCatLog, OwnDocuments::kUserInterfaceLog})
        EXPECT_FALSE(rc::control::e2e::ProcessLog::files(home.path(), log).empty()) << log;
    EXPECT_TRUE(fs::is_regular_file(home.file("logs/diagnosis/diagnosis_logger")));

    // The RPC server listens from its own thread, which on a busy machine
    // writes its line after the start-up's last step.
    ASSERT_TRUE(waitForLine(c, "RPC server Any listening on port", std::chrono::seconds(30))) << processLog();

    // The start lines, the robot state steps and the steps still missing,
    // in the order of the sequence.
    const std::string log = processLog();
    const std::vector<std::string> order = {
        "][info]Robot System Start\n",
        "][info]Core version:V4.3.1_20251114\n",
        "][info]Core build version:202511141017-67a2c0ffa\n",
        "WebServer 7000 started",
        "Controller SN:CB-0001\n",
        "Robot Series:\n",
        "Robot Type:SIM6\n",
        "Robot SN:SIM000001\n",
        "Robot state:1 (Initialize)",
        // The PROFINET device loads the VLAN module; with no interface
        // configured it starts nothing more.
        "simulation: not performing \"sudo modprobe 8021q\"",
        "Robot state:4 (Poweroff)",
        "][info]Vibration control on\n",
    };
    const std::vector<long> at = positions(log, order);
    for (std::size_t i = 0; i < order.size(); ++i) {
        ASSERT_GE(at[i], 0) << "missing: " << order[i] << "\n" << log;
        if (i > 0) {
            EXPECT_GT(at[i], at[i - 1]) << order[i] << " out of order";
        }
    }
    // The RPC server starts after the Poweroff state and listens from its own
    // thread, so its line follows that state but not the steps after it.
    const std::size_t poweroff = log.find("Robot state:4 (Poweroff)");
    const std::size_t rpc = log.find("RPC server Any listening on port");
    ASSERT_NE(rpc, std::string::npos) << log;
    EXPECT_GT(rpc, poweroff);
    // The socket managements, the interface cycle, the UDP recipe ports, the
    // tool board's recipe transport and its bus objects, the motion
    // controller with its Cartesian hand guiding, the drives' servo lists, the safety model and the external
    // axes' parameters are built: none is reported missing.
    for (const char* built : {"TCPServerManagement::init", "TransportManagement::init",
                              "InterfaceCycle \"interface_cycle\"", "interface_cycle configure",
                              "interface_cycle start", "TCP_SERVER 2011 (UDP)", "TCP_SERVER 9350 (UDP)",
                              "TCP_SERVER 2000 (TCP)", "TCP_SERVER 2001 (TCP)", "TCP_SERVER 2010 (TCP)",
                              "TCP_SERVER 2020 (TCP)",
                              "FlowTransport (tool recipe transport)", "ArmCycle MotionController",
                              "MotionController (restart at power-on and enable)",
                              "MotionController Cartesian impedance hand guiding",
                              "BusControl tool-board control and tool board",
                              "AxisControl::setServoParamList/setServoKeyParams (servo parameters)",
                              "SafetyControl::setRobotModelParam (safety model parameters)",
                              "EAxisControl::setEAxisParam (external-axis parameters)", "RpcServer 7003",
                              "HttpServerPlugin 7020",
                              "MbSlaveThread", "ArmCycle CoordinateControl (conveyor tracking)",
                              "ArmCycle CoordinateQControl (queue conveyor tracking)",
                              "process-wide controllers (MotionController, CoordinateQControl)",
                              "process-wide controllers (MotionController)", "ArmCycle dual-robot registers",
                              "ArmCycle stiffness and kinematic-error corrections of the set-points",
                              "InfoReader::s_data_block run-time total (TimeRecord::getDeviceRunTimeAll)"}) {
        EXPECT_EQ(std::string::npos, log.find(std::string(built) + ": not available yet")) << built;
    }

    // The conveyor tracking controller is built: no line names it missing.
    EXPECT_EQ(std::string::npos, log.find("CoordinateControl6")) << log;

    c.kill();
    EXPECT_TRUE(WIFSIGNALED(c.status()));
}

// Settings that cannot be read end the start-up through the process entry;
// the lines that explain it still reach the process log and the terminal.
TEST_F(ProcessStartTest, SystemSettingsThatCannotBeReadEndTheStartUpWithMinusOne) {
    TempDir h{"brix-home"};
    fillHome(h);
    writeText(h.file("util/system.json"), "{ not json");
    Controller c({h.path()}, scratch.file("out.txt"), scratch.file("err.txt"), "");
    ASSERT_TRUE(c.spawned());
    ASSERT_TRUE(c.waitEnd(std::chrono::seconds(30))) << processLogOf(h);
    ASSERT_TRUE(WIFEXITED(c.status()));
    EXPECT_EQ(WEXITSTATUS(c.status()), 255);  // main returned -1
    const std::string err = readText(scratch.file("err.txt"));
    EXPECT_NE(err.find("exception"), std::string::npos) << err;
    EXPECT_NE(err.find("system.json"), std::string::npos) << err;
    // The steps before the settings ran; the start lines never came.
    EXPECT_EQ(readText(h.file(".info")), "{\"version\":\"V4.3.1_20251114\"}\n");
    const std::string log = processLogOf(h);
    EXPECT_EQ(log.find("Robot System Start"), std::string::npos);
    // Read at once after the end: written out before the process ended.
    EXPECT_NE(log.find("][error]Start-up ended: "), std::string::npos) << log;
    EXPECT_NE(log.find("system.json"), std::string::npos) << log;
}

// A home without system settings (an empty one above all) cannot start:
// one line on stderr names the missing file and the exit status is 1. The
// start-up first writes the defaults of its repairs (those whose folder is
// there), so the home is a step nearer to one that starts; it ends before
// its process log exists.
TEST_F(ProcessStartTest, AHomeWithoutSystemSettingsIsRefusedInOneLine) {
    enum class Fill { kNothing, kUtilAndLogs, kAllButSettings };
    struct Case {
        const char* name;
        Fill fill;
    } const cases[] = {
        {"empty home", Fill::kNothing},
        {"home of only util/ and logs/", Fill::kUtilAndLogs},
        {"home without util/system.json", Fill::kAllButSettings},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir h{"brix-home"};
        if (k.fill == Fill::kAllButSettings) {
            fillHome(h);
            fs::remove(h.file("util/system.json"));
        } else if (k.fill == Fill::kUtilAndLogs) {
            fs::create_directories(h.file("util"));
            fs::create_directories(h.file("logs"));
        }
        Controller c({h.path()}, scratch.file("out.txt"), scratch.file("err.txt"), "");
        ASSERT_TRUE(c.spawned());
        ASSERT_TRUE(c.waitEnd(std::chrono::seconds(30))) << processLogOf(h);
        ASSERT_TRUE(WIFEXITED(c.status()));
        EXPECT_EQ(WEXITSTATUS(c.status()), 1);
        const std::string err = readText(scratch.file("err.txt"));
        const std::string line = "the system settings " + h.file("util/system.json") + " are missing";
        EXPECT_NE(err.find(line), std::string::npos) << err;
        EXPECT_EQ(err.find("exception"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        for (const char* made : {"logs/brake_test.log", "plugins_custom", ".temp", "topology", "logs/diagnosis",
                                 "logs/ecmaster", "safety_template/tnv10/safety_2.json", "pre_init.json"}) {
            EXPECT_TRUE(fs::exists(h.file(made))) << made;
        }
        // The settings' own folder gets its defaults only where it is.
        EXPECT_EQ(fs::exists(h.file("util/cloudMqtt.json")), k.fill != Fill::kNothing);
        EXPECT_FALSE(fs::exists(h.file("util/system.json")));
        EXPECT_EQ(rc::control::e2e::ProcessLog::files(h.path()), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(h.file(".brixcore.lock"))) << "a refused start leaves no lock file";
    }
}

// Nothing is written anywhere (no home, no lock, nothing in the working
// folder) for a command line that does not run the controller.
TEST_F(ProcessStartTest, CommandLineIsCheckedBeforeAnythingRuns) {
    TempDir cwd{"brix-cwd"};
    writeText(scratch.file("a-file"), "x");
    const bool controlBox = ::access("/etc/brixcore/control-box", F_OK) == 0;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        bool toStdout;     // the text is on standard output, else on standard error
        std::string text;
    } const cases[] = {
        {"help", {"--help"}, 0, true, "usage: "},
        {"help after a home", {home.path(), "--help"}, 0, true, "usage: "},
        {"version", {"--version"}, 0, true, "V4.3.1_20251114"},
        {"unknown option", {"-x"}, 2, false, "unknown option -x"},
        {"option that looks like a home", {"--home"}, 2, false, "unknown option --home"},
        {"missing home", {home.file("missing")}, 2, false, "does not exist"},
        {"missing relative home", {"missing"}, 2, false, "does not exist"},
        {"home that is a file", {scratch.file("a-file")}, 2, false, "is not a directory"},
        {"two homes", {home.path(), home.path()}, 2, false, "more than one home directory"},
        {"no home", {}, 2, false, "no home directory given"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.args.empty() && controlBox) continue;  // on the control box an empty home is the documented default
        Controller c(k.args, scratch.file("out.txt"), scratch.file("err.txt"), cwd.path());
        ASSERT_TRUE(c.spawned());
        ASSERT_TRUE(c.waitEnd(std::chrono::seconds(10)));
        ASSERT_TRUE(WIFEXITED(c.status()));
        EXPECT_EQ(WEXITSTATUS(c.status()), k.status);
        const std::string out = readText(scratch.file("out.txt"));
        const std::string err = readText(scratch.file("err.txt"));
        EXPECT_NE((k.toStdout ? out : err).find(k.text), std::string::npos) << "out: " << out << "\nerr: " << err;
        if (k.status == 0) {
            EXPECT_EQ(err, "");
        }
        EXPECT_TRUE(fs::is_empty(cwd.path()));
        EXPECT_FALSE(fs::exists(home.file(".info")));
        EXPECT_FALSE(fs::exists(home.file(".brixcore.lock")));
        EXPECT_FALSE(fs::exists(home.file("logs")));
        EXPECT_FALSE(fs::exists(home.file("missing")));
    }
}

// SIGTERM (kill) and SIGINT (Ctrl-C) after the start-up: the stop is logged
// after the ready line, the logs are on disk when the process has ended, and
// the exit status is 0. Both run at once, on homes of their own.
TEST_F(ProcessStartTest, StopSignalsEndTheControllerInOrder) {
    struct Case {
        const char* name;
        int signal;
        std::unique_ptr<TempDir> home;
        std::unique_ptr<Controller> controller;
    };
    Case cases[] = {{"SIGTERM", SIGTERM, nullptr, nullptr}, {"SIGINT", SIGINT, nullptr, nullptr}};
    for (Case& k : cases) {
        k.home = std::make_unique<TempDir>("brix-home");
        fillHome(*k.home);
        // Side by side, each on ports of its own: a port the other holds
        // would be reported closed in the ready line.
        giveOwnPorts(*k.home);
        k.controller = std::make_unique<Controller>(std::vector<std::string>{k.home->path()},
                                                    k.home->file("out.txt"), k.home->file("out.txt"), "");
        ASSERT_TRUE(k.controller->spawned());
    }
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(waitForLineIn(*k.home, *k.controller, "][info]Robot System Ready\n", kReadyLimit))
            << readText(k.home->file("out.txt")) << processLogOf(*k.home);
        k.controller->signal(k.signal);
        ASSERT_TRUE(k.controller->waitEnd(kStopHangGuard)) << "still running after the signal";
        ASSERT_TRUE(WIFEXITED(k.controller->status())) << "ended by a signal";
        EXPECT_EQ(WEXITSTATUS(k.controller->status()), 0);

        const std::string log = processLogOf(*k.home);
        const std::vector<long> at = positions(
            log, {"][info]Vibration control on\n", "][info]Robot System Ready\n",
                  std::string("][info]Stop asked by ") + k.name + "\n", "][info]Robot System Stop\n"});
        for (std::size_t i = 0; i < at.size(); ++i) {
            ASSERT_GE(at[i], 0) << "line " << i << " missing:\n" << log;
            if (i > 0) {
                EXPECT_GT(at[i], at[i - 1]) << "line " << i << " out of order";
            }
        }
        EXPECT_EQ(readText(k.home->file("out.txt")).find("exception"), std::string::npos);
    }
}

// SIGTERM while the start-up packs a process log left unpacked on the
// newest past day: the packing's archiver (a stand-in tar first on the
// controller's PATH that never ends by itself, in a process group of its
// own) is ended at once, the controller ends, nothing of the archiver is
// left running, and the file stays whole with no archive or part of one.
TEST_F(ProcessStartTest, SigtermEndsALogPackingAtOnceAndLeavesNoArchiverRunning) {
    const std::time_t dayBefore = std::time(nullptr) - 24 * 3600;
    std::tm local{};
    ::localtime_r(&dayBefore, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    const std::string file = home.file(std::string("logs/process_logger_") + date);
    ASSERT_TRUE(writeText(file, "yesterday's lines\n"));
    const std::string pids = scratch.file("archiver-pids");
    ASSERT_TRUE(writeText(scratch.file("bin/tar"),
                          "#!/bin/sh\necho $$ >> '" + pids + "'\nsleep 987654 & echo $! >> '" + pids + "'\nwait\n"));
    ASSERT_EQ(::chmod(scratch.file("bin/tar").c_str(), 0755), 0);
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (scratch.file("bin") + ":" + path).c_str(), 1);
    Controller controller({home.path()}, scratch.file("out.txt"), scratch.file("out.txt"), "");
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(controller.spawned());
    const auto archivers = [&] {
        std::vector<pid_t> out;
        std::istringstream in(readText(pids));
        for (long pid = 0; in >> pid;) out.push_back(static_cast<pid_t>(pid));
        return out;
    };
    const auto running = [](pid_t pid) {
        const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        return !stat.empty() && !(close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
    };
    const auto end = Clock::now() + kReadyLimit;
    while (archivers().size() < 2 && controller.running() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(archivers().size(), 2u) << readText(scratch.file("out.txt"));
    controller.signal(SIGTERM);
    const bool ended = controller.waitEnd(kStopHangGuard);
    std::vector<pid_t> left;
    for (const pid_t pid : archivers()) {
        const auto gone = Clock::now() + std::chrono::seconds(5);
        while (running(pid) && Clock::now() < gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (running(pid)) left.push_back(pid);
    }
    for (const pid_t pid : left) {
        if (readText("/proc/" + std::to_string(pid) + "/cmdline").find("987654") != std::string::npos ||
            readText("/proc/" + std::to_string(pid) + "/cmdline").find(scratch.path()) != std::string::npos)
            ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(ended) << "still running after the signal";
    EXPECT_TRUE(left.empty()) << left.size() << " of the archiver's processes left running";
    EXPECT_EQ(readText(file), "yesterday's lines\n");
    EXPECT_FALSE(fs::exists(file + ".tar.gz"));
    EXPECT_FALSE(fs::exists(file + ".tar.gz.part"));
}

// One controller per home: a second start is refused at once, names the
// first one's pid and leaves it running; the first then stops in the middle
// of its start-up, in order.
TEST_F(ProcessStartTest, ASecondControllerOnTheSameHomeIsRefused) {
    atWallPace();
    Controller first({home.path()}, scratch.file("first.txt"), scratch.file("first.txt"), "");
    ASSERT_TRUE(first.spawned());
    const std::string pid = std::to_string(first.pid());
    ASSERT_TRUE(waitForText(home.file(".brixcore.lock"), pid + "\n", std::chrono::seconds(10)))
        << readText(scratch.file("first.txt"));

    Controller second({home.path()}, scratch.file("second-out.txt"), scratch.file("second-err.txt"), "");
    ASSERT_TRUE(second.spawned());
    ASSERT_TRUE(second.waitEnd(std::chrono::seconds(10)));
    ASSERT_TRUE(WIFEXITED(second.status()));
    EXPECT_EQ(WEXITSTATUS(second.status()), 1);
    const std::string err = readText(scratch.file("second-err.txt"));
    EXPECT_NE(err.find("(pid " + pid + ")"), std::string::npos) << err;
    EXPECT_EQ(readText(home.file(".brixcore.lock")), pid + "\n");
    EXPECT_TRUE(first.running());

    // The start lines come before the sequence's first long waits end.
    ASSERT_TRUE(waitForLine(first, "][info]Robot System Start\n", kReadyLimit)) << readText(scratch.file("first.txt"));
    first.signal(SIGTERM);
    ASSERT_TRUE(first.waitEnd(kStopHangGuard)) << "still running after the signal";
    ASSERT_TRUE(WIFEXITED(first.status()));
    EXPECT_EQ(WEXITSTATUS(first.status()), 0);
    const std::string log = processLog();
    EXPECT_NE(log.find("][info]Robot System Stop\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Robot System Ready"), std::string::npos) << log;

    // The lock went with the process: the home can be served again.
    Controller again({home.path()}, scratch.file("again.txt"), scratch.file("again.txt"), "");
    ASSERT_TRUE(again.spawned());
    ASSERT_TRUE(waitForText(home.file(".brixcore.lock"), std::to_string(again.pid()) + "\n", std::chrono::seconds(10)))
        << readText(scratch.file("again.txt"));
    EXPECT_TRUE(again.running());
}

// Without a robot identity the start-up waits for one to be entered; a stop
// ends that wait too, as a stop and not as a failed start-up.
TEST_F(ProcessStartTest, AStopEndsTheWaitForTheRobotIdentity) {
    writeText(home.file("util/robot_sn.json"), R"({"type":"","sn":"","file_code":"","series":"","ext":""})");
    Controller c({home.path()}, scratch.file("out.txt"), scratch.file("err.txt"), "");
    ASSERT_TRUE(c.spawned());
    // The last line before the identity wait, then a little into it.
    ASSERT_TRUE(waitForLine(c, "WebServer 7001 started", kReadyLimit)) << processLog();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(c.running());
    EXPECT_EQ(processLog().find("Controller SN:"), std::string::npos) << "the start-up went past the wait";

    c.signal(SIGTERM);
    ASSERT_TRUE(c.waitEnd(kStopHangGuard)) << "still running after the signal";
    ASSERT_TRUE(WIFEXITED(c.status()));
    EXPECT_EQ(WEXITSTATUS(c.status()), 0);
    const std::string log = processLog();
    EXPECT_NE(log.find("][info]Robot System Stop\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Init filesystem error"), std::string::npos) << log;
    EXPECT_EQ(readText(scratch.file("err.txt")).find("Init filesystem error"), std::string::npos);
}

// Documents that cannot be loaded stop the start-up for good: it says so on
// the terminal and in the log (written out at once), keeps running without
// them until the stop, and then ends non-zero.
TEST_F(ProcessStartTest, DocumentsThatCannotBeLoadedHaltTheStartUpUntilTheStop) {
    writeText(home.file("util/SIM6/config/joint1.json"), "{ broken");
    Controller c({home.path()}, scratch.file("out.txt"), scratch.file("err.txt"), "");
    ASSERT_TRUE(c.spawned());
    ASSERT_TRUE(waitForText(scratch.file("err.txt"), "Init filesystem error: the start-up stops here", kReadyLimit))
        << readText(scratch.file("err.txt")) << processLog();
    EXPECT_NE(readText(scratch.file("err.txt")).find("kill " + std::to_string(c.pid())), std::string::npos);
    ASSERT_TRUE(waitForLine(c, "][error]Init filesystem error: the start-up stops here\n", std::chrono::seconds(10)))
        << processLog();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(c.running()) << "the halted start-up keeps the process";

    c.signal(SIGTERM);
    ASSERT_TRUE(c.waitEnd(kStopHangGuard)) << "still running after the signal";
    ASSERT_TRUE(WIFEXITED(c.status()));
    EXPECT_EQ(WEXITSTATUS(c.status()), 1);
    const std::string log = processLog();
    EXPECT_NE(log.find("][info]Robot System Stop\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Robot state:1"), std::string::npos) << log;
}

// A document that does not parse is named in the log with the byte offset
// of the parse error ("{ broken": the member name is missing at byte 2).
TEST_F(ProcessStartTest, ABrokenDocumentIsNamedWithItsParsePositionInTheLog) {
    writeText(home.file("util/SIM6/config/joint1.json"), "{ broken");
    Controller c({home.path()}, scratch.file("out.txt"), scratch.file("err.txt"), "");
    ASSERT_TRUE(c.spawned());
    ASSERT_TRUE(waitForText(scratch.file("err.txt"), "Init filesystem error", kReadyLimit)) << processLog();
    c.signal(SIGTERM);
    ASSERT_TRUE(c.waitEnd(kStopHangGuard));
    const std::string log = processLog();
    EXPECT_NE(log.find("Parse error in " + home.file("util/SIM6/config/joint1.json") + " at byte 2: "),
              std::string::npos)
        << log;
}


// A document whose place holds something else than a file of a document's
// size: a folder, a FIFO (a read of it would wait for a writer forever, and
// the stop with it) or a file far larger than any document. The start-up
// stops, the log names the file and what is wrong with it, and the stop
// signal ends the process.
TEST_F(ProcessStartTest, ADocumentThatIsNoFileOfADocumentsSizeIsNamedAndTheStopEndsTheStartUp) {
    const std::string joint = "util/SIM6/config/joint1.json";
    struct Case {
        const char* what;
        void (*replace)(const std::string& path);
        const char* reason;
    };
    const Case cases[] = {
        {"a folder", [](const std::string& p) { fs::create_directories(p); }, ": is a folder"},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, ": is not a regular file"},
        {"65 MiB", [](const std::string& p) {
             ASSERT_TRUE(writeText(p, "{}"));
             fs::resize_file(p, std::uintmax_t{65} << 20);
         },
         ": is larger than 67108864 bytes"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir own("brix-home");
        fillHome(own);
        fs::remove(own.file(joint));
        k.replace(own.file(joint));
        Controller c({own.path()}, scratch.file("out.txt"), scratch.file("err.txt"), "");
        ASSERT_TRUE(c.spawned());
        ASSERT_TRUE(waitForText(scratch.file("err.txt"), "Init filesystem error: the start-up stops here", kReadyLimit))
            << readText(scratch.file("err.txt")) << processLogOf(own);
        c.signal(SIGTERM);
        ASSERT_TRUE(c.waitEnd(kStopHangGuard)) << "still running after the signal";
        ASSERT_TRUE(WIFEXITED(c.status()));
        EXPECT_EQ(WEXITSTATUS(c.status()), 1);
        const std::string log = processLogOf(own);
        EXPECT_NE(log.find("Cannot read " + own.file(joint) + k.reason), std::string::npos) << log;
    }
}


// A FIFO where the access point's settings belong: the start-up stops with
// the file named and what is wrong with it, instead of waiting for a writer
// forever, and the stop signal ends the process.
TEST_F(ProcessStartTest, AFifoInPlaceOfTheWifiSettingsIsNamedAndTheStopEndsTheStartUp) {
    const std::string wifi = home.file("util/wifi.config");
    fs::remove(wifi);
    ASSERT_EQ(::mkfifo(wifi.c_str(), 0600), 0);
    Controller c({home.path()}, scratch.file("out.txt"), scratch.file("err.txt"), "");
    ASSERT_TRUE(c.spawned());
    const bool stopped =
        waitForText(scratch.file("err.txt"), "Init filesystem error: the start-up stops here", kReadyLimit);
    if (!stopped) {
        // Let a reader held in the FIFO go, so that the failing run ends.
        const int fd = ::open(wifi.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    c.signal(SIGTERM);
    ASSERT_TRUE(c.waitEnd(kStopHangGuard)) << "still running after the signal";
    EXPECT_TRUE(stopped) << readText(scratch.file("err.txt")) << processLog();
    const std::string log = processLog();
    EXPECT_NE(log.find("Cannot read " + wifi + ": is not a regular file"), std::string::npos) << log;
}

// A document whose name in the home is a link to a file outside it (a
// maintainer's shortcut, or a link left by an unpacked archive): the
// controller runs on, its periodic saves leave the outside file as it was,
// and the log says why the document was not saved.
TEST_F(ProcessStartTest, ADocumentLinkedOutOfTheHomeIsNeverWrittenThrough) {
    const std::string outside = scratch.file("time.json");
    const std::string foreign = R"({"time":7,"brake_test_time":1,"kept":"another program's file"})";
    ASSERT_TRUE(writeText(outside, foreign));
    fs::remove(home.file("util/time.json"));
    fs::create_symlink(outside, home.file("util/time.json"));
    Controller c(home.path(), scratch.file("out.txt"));
    ASSERT_TRUE(c.spawned());
    ASSERT_TRUE(waitForLine(c, "Robot System Ready", kReadyLimit)) << readText(scratch.file("out.txt")) << processLog();
    EXPECT_TRUE(waitForLine(c, "Not saved: " + home.file("util/time.json") + " is a link that leads out of the home",
                            kReadyLimit))
        << processLog();
    EXPECT_TRUE(c.running());
    c.signal(SIGTERM);
    ASSERT_TRUE(c.waitEnd(kStopHangGuard));
    EXPECT_EQ(readText(outside), foreign);
}

}  // namespace
