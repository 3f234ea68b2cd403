// Runs the built controller on a temporary simulated home directory and
// watches its start-up from outside, as an operator would.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"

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

std::string today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// The controller as a child process; killed when the object goes away.
class Controller {
public:
    Controller(const std::string& home, const std::string& output) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::string bin = BRIX_CORE_BINARY;
        std::vector<char*> argv{bin.data(), const_cast<char*>(home.c_str()), nullptr};
        spawned_ = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Controller() { kill(); }

    bool spawned() const { return spawned_; }
    // True while the process runs; records its status once it has ended.
    bool running() {
        if (!spawned_ || ended_) return false;
        if (waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
        return !ended_;
    }
    // Waits (bounded) for the process to end on its own.
    bool waitEnd(std::chrono::seconds limit) {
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
    pid_t pid_ = -1;
    bool spawned_ = false;
    bool ended_ = false;
    int status_ = 0;
};

class ProcessStartTest : public ::testing::Test {
protected:
    void SetUp() override {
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
                                "project/project_1/workcell/workcell.json", "util/info.json", "util/time.json"}) {
            writeText(home.file(rel), readText(tpl + rel));
        }
    }

    std::string processLog() const {
        return readText(home.file("logs/process_logger_" + today()));
    }

    // Waits until the process log holds the text (bounded); false when the
    // process ended or the time ran out first.
    bool waitForLine(Controller& c, const std::string& text, std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (processLog().find(text) != std::string::npos) return true;
            if (!c.running()) return processLog().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    TempDir home{"brix-home"};
    TempDir scratch{"brix-out"};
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
    Controller c(home.path(), scratch.file("out.txt"));
    ASSERT_TRUE(c.spawned());

    ASSERT_TRUE(waitForLine(c, "Robot state:1 (Initialize)", std::chrono::seconds(30)))
        << readText(scratch.file("out.txt")) << processLog();
    const auto initialize_seen = Clock::now();
    ASSERT_TRUE(waitForLine(c, "VibrationControlTask: not available yet", std::chrono::seconds(30)))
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
    for (const std::string& rel : {"logs/process_logger_" + today(), "logs/ec_logger_" + today(),
                                   "logs/ui_logger_" + today(), std::string("logs/diagnosis/diagnosis_logger")}) {
        EXPECT_TRUE(fs::is_regular_file(home.file(rel))) << rel;
    }

    // The start lines, the robot state steps and the steps still missing,
    // in the order of the sequence.
    const std::string log = processLog();
    const std::vector<std::string> order = {
        "][info]Robot System Start\n",
        "][info]Core version:V4.3.1_20251114\n",
        "][info]Core build version:202511141017-67a2c0ffa\n",
        "TCPServerManagement::init: not available yet",
        "TransportManagement::init: not available yet",
        "RtCycle \"RtCycle\": not available yet",
        "WebServer 7000: not available yet",
        "Controller SN:CB-0001\n",
        "Robot Series:\n",
        "Robot Type:SIM6\n",
        "Robot SN:SIM000001\n",
        "Robot state:1 (Initialize)",
        "TCP_SERVER 2000 (TCP): not available yet",
        "TCP_SERVER 9350 (UDP): not available yet",
        "ProfinetSlave: not available yet",
        "Robot state:4 (Poweroff)",
        "RpcServer 7003: not available yet",
        "HttpServerPlugin 7020: not available yet",
        "VibrationControlTask: not available yet",
    };
    const std::vector<long> at = positions(log, order);
    for (std::size_t i = 0; i < order.size(); ++i) {
        ASSERT_GE(at[i], 0) << "missing: " << order[i] << "\n" << log;
        if (i > 0) {
            EXPECT_GT(at[i], at[i - 1]) << order[i] << " out of order";
        }
    }
    // A step that is missing is reported once, never as done.
    EXPECT_EQ(log.find("RpcServer 7003: not available yet"), log.rfind("RpcServer 7003: not available yet"));

    c.kill();
    EXPECT_TRUE(WIFSIGNALED(c.status()));
}

TEST_F(ProcessStartTest, UnreadableSystemSettingsEndTheStartUpWithMinusOne) {
    writeText(home.file("util/system.json"), "{ not json");
    Controller c(home.path(), scratch.file("out.txt"));
    ASSERT_TRUE(c.spawned());
    ASSERT_TRUE(c.waitEnd(std::chrono::seconds(30))) << processLog();
    ASSERT_TRUE(WIFEXITED(c.status()));
    EXPECT_EQ(WEXITSTATUS(c.status()), 255);  // main returned -1
    EXPECT_NE(readText(scratch.file("out.txt")).find("exception"), std::string::npos);
    // The steps before the settings ran; the start lines never came.
    EXPECT_EQ(readText(home.file(".info")), "{\"version\":\"V4.3.1_20251114\"}\n");
    EXPECT_EQ(processLog().find("Robot System Start"), std::string::npos);
}

}  // namespace
