// The remote TCP ports of the running controller on the simulated bus, with
// real peers on loopback: a python3 client drives the command port (power
// on, enable, state, speed, run, stop, uploads, malformed and over-long
// text, a second client, a run speed that is no number, an upload refused
// while a program runs and one past its bound, whose lines must not become
// commands; how the stream is cut
// into commands is the connection-slot group's) and a plain C++ client
// decodes the feedback stream's records byte by byte while the arm moves,
// counting them against simulated time; a feedback client that never reads
// is dropped while the others and the arm go on.
//
// The ports are bound to free ones through the system settings; the stream
// runs at 20 records per second ("port_2001_freq"). Once it is up, the
// controller runs at real-time factor 1 (PeerPace), so the peers' wall-time
// waits and the stream's simulated-time pacing agree; its start-up, before
// any peer, runs at factor 0. Every limit here is still simulated time.
//
// The status snapshot is filled by the controller's status publisher.
#include <gtest/gtest.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <spdlog/spdlog.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "LeftOutCount.h"
#include "LoopbackClient.h"
#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/PeerLogBudget.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "logrt/Logrt.h"
#include "rtt/Clock.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;
using std::chrono::milliseconds;

constexpr auto kReadyLimit = milliseconds(60000);
constexpr auto kTaskLimit = milliseconds(30000);
constexpr int kRate = 20;  // records per second, from the settings
constexpr std::size_t kRecord = 1468;
constexpr const char* kProgram = "remote_sample.lua";
// A program that runs for five seconds of its own CPU clock (the test stops
// it before).
constexpr const char* kProgramText = "local t = os.clock()\nwhile os.clock() - t < 5 do end\n";

// The ports the controller binds, chosen free before it starts.
int g_commandPort = 0;
int g_feedbackPort = 0;
int g_capturePort = 0;
int g_captureDevPort = 0;

// The settings name the free ports and the rate; the project gets its
// program folder with the sample program.
void prepareHome(const std::string& home) {
    const RemotePorts ports = unusedRemotePorts();
    g_commandPort = ports.command;
    g_feedbackPort = ports.feedback;
    g_capturePort = ports.capture;
    g_captureDevPort = ports.captureDev;
    editSystemSettings(home, [&](rapidjson::Document& doc, auto& a) {
        setRemotePorts(doc, ports);
        doc.AddMember("port_2001_freq", kRate, a);
        return true;
    });
    std::filesystem::create_directories(home + "/project/project_1/program");
    brix::test::writeText(home + "/project/project_1/program/" + kProgram, kProgramText);
}

int snapshotRobotState() {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    return StatusSnapshot::s_data_block.robotState;
}

// The python3 peer of the command port: runs the session below and prints
// what it received as one JSON object.
const char* const kPeer = R"PY(
import json, socket, struct, sys, time
port, program, feedback = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
out = {}
s = socket.create_connection(("127.0.0.1", port), timeout=120)
buf = b""
def line(timeout=120):
    global buf
    s.settimeout(timeout)
    while b"\n" not in buf:
        d = s.recv(4096)
        if not d:
            raise EOFError("closed")
        buf += d
    l, buf = buf.split(b"\n", 1)
    return l.decode()
def ask(cmd):
    s.sendall(cmd.encode())
    return line()
def quiet(seconds):
    lines = []
    try:
        while True:
            lines.append(line(seconds))
    except socket.timeout:
        pass
    return lines
def record():
    # One status record from the feedback port: (speed override byte,
    # robot state byte, joint 1 position).
    f = socket.create_connection(("127.0.0.1", feedback), timeout=60)
    data = b""
    while len(data) < 1468:
        d = f.recv(1468 - len(data))
        if not d:
            raise EOFError("feedback closed")
        data += d
    f.close()
    return [struct.unpack_from("<b", data, 660)[0], data[1449], struct.unpack_from("<f", data, 0)[0]]
def wait_field(index, value):
    st = ""
    for _ in range(600):
        st = ask("state")
        if st.split(":")[index] == value:
            break
        time.sleep(0.1)
    return st
try:
    out["state0"] = wait_field(0, "4")
    out["poweron"] = ask("poweron")
    out["powered"] = wait_field(0, "5")
    out["poweron_again"] = ask("poweron")
    out["enable"] = ask("enable")
    out["enabled"] = wait_field(0, "6")
    out["enable_again"] = ask("enable")
    out["poweroff_enabled"] = ask("poweroff")
    out["line_end"] = ask("state\n")
    out["unknown"] = ask("jump(1)")
    out["close_first"] = ask(")state(")
    out["after_paren"] = ask("run(x)y")
    out["speed"] = ask("speed(30)")
    out["record_speed"] = record()
    out["speed_bad"] = ask("speed(101)")
    out["run_escape"] = ask("run(../project_setting.json)")
    out["run_missing"] = ask("run(missing.lua)")
    out["run_speed_bad"] = ask("run(%s,150)" % program)
    out["record_speed_bad"] = record()
    # The speed is set before the program file is looked for.
    out["run_missing_speed"] = ask("run(missing.lua,50)")
    out["record_missing_speed"] = record()
    # A speed that is no number, or a number with more behind it, is
    # refused before it reaches the override.
    out["run_speed_text"] = [ask("run(missing.lua,abc)"), ask("run(missing.lua,20abc)")]
    out["run_speed_text_error"] = ask("getlasterror")
    out["record_speed_text"] = record()
    out["stop_idle"] = ask("stop")
    out["isprogfinish"] = ask("isprogfinish")
    s2 = socket.create_connection(("127.0.0.1", port), timeout=30)
    out["second_closed"] = s2.recv(100) == b""
    s2.close()
    out["state_after_second"] = ask("state")
    s.sendall(b"y" * 20000)
    out["flood"] = quiet(3)
    out["state_after_flood"] = ask("state")
    out["run"] = ask("run(%s)" % program)
    if out["run"] == "run start":
        out["running"] = wait_field(1, "2")
        # An upload refused while the program runs, its body sent after the
        # refusal: its lines would each be a command (a speed, the
        # program's stop). The first reply after its end is the state's.
        out["refused_start"] = ask("<start>")
        s.sendall(b"speed(7)\nstop\n")
        s.sendall(b"poweroff\n<end>state")
        out["after_refused"] = line()
        out["record_after_refused"] = record()
        out["refused_error"] = ask("getlasterror")
        out["stop"] = ask("stop")
        out["stopped"] = wait_field(1, "0")
    s.sendall(b"<start>local a = (1)\n<end>")
    out["upload1"] = [line(), line(), line()]
    out["idle1"] = wait_field(1, "0")
    s.sendall(b"<start>local b = (")
    out["upload2_start"] = line()
    time.sleep(1)
    s.sendall(b"2)\n")
    out["upload2_middle"] = quiet(1)
    s.sendall(b"<end>")
    out["upload2_end"] = [line(), line()]
    out["idle2"] = wait_field(1, "0")
    # An upload past the bound, whose lines beyond it would each be a
    # command; the state asked after its end ends the replies it gets.
    s.sendall(b"<start>" + b"speed(7)\n" * ((4 << 20) // 9 + 8000) + b"<end>state")
    long_replies = []
    while True:
        l = line()
        if l[:2] == "6:":
            out["state_after_long"] = l
            break
        long_replies.append(l)
    out["upload_long"] = long_replies[:8]
    out["upload_long_error"] = ask("getlasterror")
    out["record_after_long"] = record()
except Exception as e:
    out["error"] = repr(e)
print(json.dumps(out))
)PY";

// Runs the peer and returns its JSON output (parsed into `doc`).
bool runPeer(const brix::test::TempDir& dir, rapidjson::Document& doc, std::string& text) {
    const std::string script = dir.file("command_peer.py");
    brix::test::writeText(script, kPeer);
    const std::string command =
        "/usr/bin/python3 " + script + " " + std::to_string(g_commandPort) + " " + kProgram + " " +
        std::to_string(g_feedbackPort) + " 2>&1";
    if (runShell(command, text) == -1) return false;
    doc.Parse(text.c_str());
    return !doc.HasParseError() && doc.IsObject();
}

std::string str(const rapidjson::Document& doc, const char* key) {
    auto it = doc.FindMember(key);
    return it != doc.MemberEnd() && it->value.IsString() ? it->value.GetString() : std::string("<missing>");
}

std::vector<std::string> lines(const rapidjson::Document& doc, const char* key) {
    std::vector<std::string> out;
    auto it = doc.FindMember(key);
    if (it == doc.MemberEnd() || !it->value.IsArray()) return out;
    for (const auto& v : it->value.GetArray()) out.push_back(v.IsString() ? v.GetString() : "<not text>");
    return out;
}

// A client of the feedback port that reads every record, stamped with the
// simulated time it arrived at, and keeps the bytes that matter here.
struct FeedbackSample {
    std::array<float, 7> position{};  // offset 0
    std::array<float, 7> command{};   // offset 112
    std::uint8_t robotState = 0;      // offset 1449
    bool gapsZero = true;
};

float f32(const std::uint8_t* b, std::size_t at) {
    const std::uint32_t w = static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
                            static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

class FeedbackReader {
public:
    explicit FeedbackReader(int port) {
        fd_ = brix::test::connectClient(port);
        if (fd_ >= 0) thread_ = std::thread([this] { loop(); });
    }
    ~FeedbackReader() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    std::vector<FeedbackSample> samples() {
        std::lock_guard<std::mutex> lock(mu_);
        return samples_;
    }
    std::size_t size() {
        std::lock_guard<std::mutex> lock(mu_);
        return samples_.size();
    }
    // Records the controller has sent so far, whether this reader has taken
    // them yet or they still wait in the socket (a reader behind on a loaded
    // machine), with the simulated time they were counted at: the count is
    // bracketed by two readings of the clock, taken again until those lie
    // within a few milliseconds of each other.
    struct SentCount {
        std::size_t records = 0;
        std::int64_t atNs = 0;
    };
    SentCount sent() {
        constexpr std::int64_t kBracketNs = 5'000'000;
        for (;;) {
            const std::int64_t before = RTT::os::Clock::now();
            std::size_t bytes = 0;
            {
                std::lock_guard<std::mutex> lock(io_);
                int queued = 0;
                if (::ioctl(fd_, FIONREAD, &queued) != 0) queued = 0;
                bytes = received_ + static_cast<std::size_t>(queued);
            }
            const std::int64_t after = RTT::os::Clock::now();
            if (after - before <= kBracketNs) return {bytes / kRecord, before + (after - before) / 2};
        }
    }

private:
    void loop() {
        std::vector<std::uint8_t> record;
        record.reserve(kRecord);
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            std::uint8_t chunk[8192];
            ssize_t n;
            {
                // What the socket holds and what was taken from it are
                // counted together (sent()).
                std::lock_guard<std::mutex> lock(io_);
                n = ::recv(fd_, chunk, std::min(sizeof chunk, kRecord - record.size()), MSG_DONTWAIT);
                if (n > 0) received_ += static_cast<std::size_t>(n);
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            if (n <= 0) break;
            record.insert(record.end(), chunk, chunk + n);
            if (record.size() == kRecord) {
                take(record.data());
                record.clear();
            }
        }
    }
    void take(const std::uint8_t* b) {
        FeedbackSample s;
        for (std::size_t j = 0; j < 7; ++j) {
            s.position[j] = f32(b, 4 * j);
            s.command[j] = f32(b, 112 + 4 * j);
        }
        s.robotState = b[1449];
        for (std::size_t i : {336u, 367u, 662u, 719u, 800u, 831u, 1376u, 1406u, 1432u, 1439u, 1442u, 1447u,
                              1460u, 1467u})
            s.gapsZero = s.gapsZero && b[i] == 0;
        std::lock_guard<std::mutex> lock(mu_);
        samples_.push_back(s);
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<FeedbackSample> samples_;
    std::mutex io_;
    std::size_t received_ = 0;  // bytes taken from the socket
    std::thread thread_;
};

class RemotePortEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SuiteController::start(
            s_, "brix-remote-port",
            [] {
                if (!s_->run.waitReady(kReadyLimit)) return false;
                s_->recorder = std::make_unique<Recorder>();
                if (!waitPublishing(*s_->recorder)) return false;
                // The status publisher brings the snapshot to the arm's state
                // within a few of its periods.
                return waitUntil([] { return snapshotRobotState() == GlobalValue::s_state_robot.load(); },
                                 milliseconds(2000));
            },
            prepareHome);
        // Every case's peers work in wall time.
        s_->atWallPace();
    }
    static void TearDownTestSuite() {
        SuiteController::finish(s_);
    }
    void SetUp() override { ASSERT_TRUE(s_->ready) << "the controller did not come up"; }

    static std::string home() { return s_->run.home().path(); }

    static SuiteController* s_;
};

SuiteController* RemotePortEndToEndTest::s_ = nullptr;

TEST_F(RemotePortEndToEndTest, ACommandClientPowersEnablesQueriesRunsAndUploads) {
    // The program run task is part of the build: run and the upload's
    // hand-over start programs.
    ASSERT_TRUE(TaskBeanFactory::createTaskByName("runProg") != nullptr);
    brix::test::TempDir scratch("brix-remote-peer");
    rapidjson::Document r;
    std::string text;
    ASSERT_TRUE(runPeer(scratch, r, text)) << text;
    ASSERT_FALSE(r.HasMember("error")) << text;

    EXPECT_EQ(str(r, "state0").substr(0, 4), "4:0:") << text;
    EXPECT_EQ(str(r, "poweron"), "poweron success");
    EXPECT_EQ(str(r, "powered").substr(0, 2), "5:");
    EXPECT_EQ(str(r, "poweron_again"), "already poweron");
    EXPECT_EQ(str(r, "enable"), "enable success");
    EXPECT_EQ(str(r, "enabled").substr(0, 4), "6:0:");
    EXPECT_EQ(str(r, "enable_again"), "already enable");
    EXPECT_EQ(str(r, "poweroff_enabled"), "poweroff fail");
    // A line end ends a command.
    EXPECT_EQ(str(r, "line_end").substr(0, 4), "6:0:");
    for (const char* key : {"unknown", "close_first", "after_paren"})
        EXPECT_EQ(str(r, key), "invalid command") << key;
    // The override as the feedback record's byte 660 shows it, with the
    // robot state byte 1449.
    auto recordAt = [&](const char* key) {
        std::vector<double> out;
        auto it = r.FindMember(key);
        if (it != r.MemberEnd() && it->value.IsArray())
            for (const auto& v : it->value.GetArray()) out.push_back(v.IsNumber() ? v.GetDouble() : -1.0);
        return out.size() == 3 ? out : std::vector<double>{-1, -1, -1};
    };
    EXPECT_EQ(str(r, "speed"), "set success");
    EXPECT_EQ(recordAt("record_speed")[0], 30.0);
    EXPECT_EQ(recordAt("record_speed")[1], kRobotEnabled);
    EXPECT_EQ(str(r, "speed_bad"), "set fail");
    for (const char* key : {"run_escape", "run_missing", "run_speed_bad", "run_missing_speed"})
        EXPECT_EQ(str(r, key), "run fail") << key;
    EXPECT_EQ(recordAt("record_speed_bad")[0], 30.0) << "a refused speed changes nothing";
    EXPECT_EQ(recordAt("record_missing_speed")[0], 50.0);
    EXPECT_EQ(lines(r, "run_speed_text"), (std::vector<std::string>{"run fail", "run fail"}));
    EXPECT_NE(str(r, "run_speed_text_error").find("The speed must be a number from 0 to 100"), std::string::npos)
        << str(r, "run_speed_text_error");
    EXPECT_EQ(recordAt("record_speed_text")[0], 50.0) << "a speed of text changes nothing";
    EXPECT_DOUBLE_EQ(GlobalValue::s_robot_model.load()->globalSpeed, 50.0);
    EXPECT_EQ(str(r, "stop_idle"), "stop fail");
    EXPECT_EQ(str(r, "isprogfinish"), "1");

    // A second client is closed at once; the first is served on.
    ASSERT_TRUE(r["second_closed"].IsBool());
    EXPECT_TRUE(r["second_closed"].GetBool());
    EXPECT_EQ(str(r, "state_after_second").substr(0, 4), "6:0:");
    // 20000 bytes that begin no command, at most 8192 a read: each read is
    // refused as it comes (at least three); then the next command is
    // answered.
    const std::vector<std::string> flood = lines(r, "flood");
    EXPECT_GE(flood.size(), 3u);
    for (const std::string& l : flood) EXPECT_EQ(l, "invalid command");
    EXPECT_EQ(str(r, "state_after_flood").substr(0, 4), "6:0:");

    EXPECT_EQ(str(r, "run"), "run start");
    EXPECT_EQ(str(r, "running").substr(0, 4), "6:2:");
    // The refused upload's body is dropped up to its end: the program still
    // runs, the speed is as it was, and its reason is the last error.
    EXPECT_EQ(str(r, "refused_start"), "run fail");
    EXPECT_EQ(str(r, "after_refused").substr(0, 4), "6:2:") << "the body's stop and speed are no commands";
    EXPECT_EQ(recordAt("record_after_refused")[0], 50.0);
    EXPECT_EQ(recordAt("record_after_refused")[1], kRobotEnabled);
    EXPECT_NE(str(r, "refused_error").find("A program is running"), std::string::npos) << str(r, "refused_error");
    EXPECT_EQ(str(r, "stop"), "stop success");
    EXPECT_EQ(str(r, "stopped").substr(0, 4), "6:0:");

    // The uploads: the markers are answered, the text between them is
    // saved as the remote-control program, and its run is reported.
    const char* handOver = "script finish";
    EXPECT_EQ(lines(r, "upload1"), (std::vector<std::string>{"prog mode start", "prog mode end", handOver}));
    EXPECT_EQ(str(r, "upload2_start"), "prog mode start");
    EXPECT_TRUE(lines(r, "upload2_middle").empty()) << "a middle chunk of an upload gets no reply";
    EXPECT_EQ(lines(r, "upload2_end"), (std::vector<std::string>{"prog mode end", handOver}));
    EXPECT_EQ(brix::test::readText(home() + "/project/project_1/program/script.folder/Remote_Control_Mode.script"),
              "local b = (2)\n");
    EXPECT_EQ(str(r, "idle2").substr(0, 4), "6:0:");
    // The upload past its bound is refused once and dropped up to its end:
    // none of its lines is taken as a command, nothing is saved, and the
    // command after it is answered.
    EXPECT_EQ(lines(r, "upload_long"), (std::vector<std::string>{"prog mode start", "run fail"}));
    EXPECT_NE(str(r, "upload_long_error").find("The script is longer than 4 MiB"), std::string::npos)
        << str(r, "upload_long_error");
    EXPECT_EQ(str(r, "state_after_long").substr(0, 4), "6:0:");
    EXPECT_EQ(recordAt("record_after_long")[0], 50.0) << "the upload's text is no command";
    EXPECT_EQ(brix::test::readText(home() + "/project/project_1/program/script.folder/Remote_Control_Mode.script"),
              "local b = (2)\n");
}

// The command port's peer that floods: the arm enabled, an uploaded program
// that logs `lines` lines as fast as it can, sleeps 1.1 s and logs
// "flood end" (so the count of the lines left out last comes ahead of it),
// then `commands` "state" commands back to back, each answered; 1.1 s later
// one more. Prints what it received as one JSON object.
const char* const kFloodPeer = R"PY(
import json, socket, sys, time
port, lines, commands = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
out = {}
s = socket.create_connection(("127.0.0.1", port), timeout=120)
buf = b""
def line():
    global buf
    while b"\n" not in buf:
        d = s.recv(65536)
        if not d:
            raise EOFError("closed")
        buf += d
    l, buf = buf.split(b"\n", 1)
    return l.decode()
def ask(cmd):
    s.sendall(cmd.encode())
    return line()
def wait_field(index, value):
    st = ""
    for _ in range(600):
        st = ask("state")
        if st.split(":")[index] == value:
            break
        time.sleep(0.1)
    return st
try:
    if ask("state")[:2] != "6:":
        ask("poweron")
        wait_field(0, "5")
        ask("enable")
    out["enabled"] = wait_field(0, "6")
    wait_field(1, "0")
    program = "for i = 1, %d do log('flood ' .. i) end sleep_ms(1100) log('flood end')\n" % lines
    s.sendall(("<start>" + program + "<end>").encode())
    out["upload"] = [line(), line(), line()]
    s.sendall(b"state\n" * commands)
    out["answered"] = sum(1 for _ in range(commands) if line()[:2] == "6:")
    time.sleep(1.1)
    out["after"] = ask("state")
except Exception as e:
    out["error"] = repr(e)
print(json.dumps(out))
)PY";

// A command peer's flood and its program's: what both put into the process
// log is held to their channels' budgets. The program's 20 000 lines are
// each either written or counted by the program channel's count lines, and
// no more are written than the burst and rate allow in the controller's
// seconds the flood took, in lines and in bytes; of the port's transcript
// (what each command read and each reply) no more lines are written than
// its budget allows, the rest counted. The program ran to its end, every
// command was answered and the port serves on.
TEST_F(RemotePortEndToEndTest, ACommandPeersFloodAndItsProgramsWriteNoMoreThanTheirBudgets) {
    constexpr int kLines = 20000;
    constexpr int kCommands = 5000;
    ProcessLog log(home());
    (void)log.take();
    const RTT::os::Nanos began = RTT::os::Clock::now();
    brix::test::TempDir scratch("brix-remote-flood");
    const std::string script = scratch.file("flood_peer.py");
    brix::test::writeText(script, kFloodPeer);
    std::string text;
    ASSERT_NE(runShell("/usr/bin/python3 " + script + " " + std::to_string(g_commandPort) + " " +
                           std::to_string(kLines) + " " + std::to_string(kCommands) + " 2>&1",
                       text),
              -1);
    const double seconds = static_cast<double>(RTT::os::Clock::now() - began) / RTT::os::kNanosPerSecond;
    rapidjson::Document r;
    r.Parse(text.c_str());
    ASSERT_TRUE(!r.HasParseError() && r.IsObject()) << text;
    ASSERT_FALSE(r.HasMember("error")) << text;
    EXPECT_EQ(str(r, "enabled").substr(0, 2), "6:") << text;
    EXPECT_EQ(lines(r, "upload"), (std::vector<std::string>{"prog mode start", "prog mode end", "script finish"}));
    ASSERT_TRUE(r["answered"].IsInt()) << text;
    EXPECT_EQ(r["answered"].GetInt(), kCommands);
    EXPECT_EQ(str(r, "after").substr(0, 2), "6:");

    const std::shared_ptr<spdlog::logger> process = spdlog::get("global_logger");
    ASSERT_TRUE(process);
    ASSERT_TRUE(v::logrt::waitFlushed(*process, std::chrono::milliseconds(60000)));
    const std::vector<std::string> added = log.take();
    std::size_t addedBytes = 0;
    // "[yy-mm-dd-hh:mm:ss][level]" ahead of every line's text.
    const auto message = [](const std::string& line) {
        const std::size_t at = line.find("][");
        const std::size_t end = at == std::string::npos ? at : line.find(']', at + 2);
        return end == std::string::npos ? std::string() : line.substr(end + 1);
    };
    std::uint64_t programWritten = 0, programWeight = 0, programCounted = 0;
    std::uint64_t portWritten = 0, portCounted = 0;
    bool ended = false;
    for (const std::string& line : added) {
        addedBytes += line.size() + 1;
        const std::string m = message(line);
        if (m == "[custom]flood end") {
            ended = true;
        } else if (m.rfind("[custom]flood ", 0) == 0) {
            ++programWritten;
            programWeight += m.size();
        } else if (m.rfind("Receive:", 0) == 0 ||
                   (!m.empty() && m.find_first_not_of("0123456789:-") == std::string::npos)) {
            ++portWritten;
        }
        programCounted += leftOutCount(m, "program log");
        portCounted += leftOutCount(m, "port 2000 commands");
    }
    EXPECT_TRUE(ended) << "the program's line after its flood";
    EXPECT_EQ(programWritten + programCounted, static_cast<std::uint64_t>(kLines));
    EXPECT_LE(programWritten, PeerLogBudget::kBurstLines + PeerLogBudget::kLinesPerSecond * seconds) << seconds;
    EXPECT_LE(programWeight, PeerLogBudget::kBurstBytes + PeerLogBudget::kBytesPerSecond * seconds) << seconds;
    // Each command's reply, and the reads they came in, written or counted.
    EXPECT_LE(portWritten, PeerLogBudget::kBurstLines + PeerLogBudget::kLinesPerSecond * seconds) << seconds;
    EXPECT_GE(portWritten + portCounted, static_cast<std::uint64_t>(kCommands));
    std::printf("[ figure   ] a program's %d log lines and %d commands in %.1f s: %zu bytes added to the process "
                "log; %llu program lines written, %llu counted; %llu transcript lines written, %llu counted\n",
                kLines, kCommands, seconds, addedBytes, static_cast<unsigned long long>(programWritten),
                static_cast<unsigned long long>(programCounted), static_cast<unsigned long long>(portWritten),
                static_cast<unsigned long long>(portCounted));
}

TEST_F(RemotePortEndToEndTest, TheFeedbackStreamCarriesTheMovingJointsAtTheConfiguredRate) {
    // The arm is enabled (by the command port above, or here).
    if (GlobalValue::s_state_robot.load() != kRobotEnabled) {
        ASSERT_TRUE(powerOnAndEnable([](const char* name) {
            std::shared_ptr<Task> task = taskByName(name);
            return task ? e2e::submitAndWait(task, Task::WebUI, kTaskLimit) : -2;
        }));
    }
    GlobalValue::s_robot_model.load()->globalSpeed = 100.0;
    FeedbackReader reader(g_feedbackPort);
    ASSERT_TRUE(reader.connected());
    // A client that never reads, with a small receive buffer.
    brix::test::ClientOptions small;
    small.receiveBuffer = 4096;
    const int silent = brix::test::connectClient(g_feedbackPort, small);
    ASSERT_GE(silent, 0);
    ASSERT_TRUE(waitUntil([] { return TCPServerState::port2001connected.load() == 2; }, milliseconds(3000)));

    // The rate over four seconds of simulated time at rest, counted as the
    // controller sends (a reader late on a loaded machine takes them later,
    // not fewer). The records are due a period (1 s / rate) apart on the
    // controller's clock, however late its sender wakes: the window holds
    // its length in periods, one more or less for where its edges fall
    // between two due times and one for a send late at either edge.
    ASSERT_TRUE(waitUntil([&] { return reader.size() >= 2; }, milliseconds(3000)));
    const FeedbackReader::SentCount from = reader.sent();
    sleepFor(milliseconds(4000));
    const FeedbackReader::SentCount to = reader.sent();
    const double inWindow = static_cast<double>(to.records - from.records);
    const double expected = kRate * static_cast<double>(to.atNs - from.atNs) / 1e9;
    std::printf("feedback stream: %.0f records in %.1f simulated ms (expected %.2f)\n", inWindow,
                static_cast<double>(to.atNs - from.atNs) / 1e6, expected);
    EXPECT_NEAR(inWindow, expected, 2.0) << "records in " << (to.atNs - from.atNs) / 1e6 << " ms";

    // A joint move: the records follow the arm to its target.
    const Joints start = commandAtRest(*s_->recorder, milliseconds(5000));
    const Joints target = plusDeg(start, {20, -15, 10, 0, 0, 0});
    const std::size_t before = reader.size();
    const std::size_t ticksBefore = s_->recorder->size();
    ASSERT_EQ(e2e::submitAndWait(movej(target, 50), Task::WebUI, kTaskLimit), Task::Finished)
        << describe(drainErrors());
    commandAtRest(*s_->recorder, milliseconds(5000));
    sleepFor(milliseconds(500));
    const std::vector<FeedbackSample> all = reader.samples();
    ASSERT_GT(all.size(), before + 10);
    std::size_t between = 0;
    for (std::size_t i = before; i < all.size(); ++i) {
        const FeedbackSample& s = all[i];
        EXPECT_EQ(s.robotState, kRobotEnabled) << "record " << i;
        EXPECT_TRUE(s.gapsZero) << "record " << i;
        const double p = s.position[0];
        if (p > start[0] + 0.01 && p < target[0] - 0.01) ++between;
    }
    EXPECT_GE(between, 5u) << "records while joint 1 moved";
    const FeedbackSample& last = all.back();
    for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j) {
        EXPECT_NEAR(last.position[j], target[j], 2e-3) << "joint " << j + 1 << " measured";
        EXPECT_NEAR(last.command[j], target[j], 1e-4) << "joint " << j + 1 << " commanded";
    }

    // The silent client is dropped once its buffers are full; the reader
    // and the arm cycle went on meanwhile.
    EXPECT_TRUE(waitUntil([] { return TCPServerState::port2001connected.load() == 1; }, milliseconds(30000)));
    const std::size_t afterDrop = reader.size();
    sleepFor(milliseconds(500));
    EXPECT_GT(reader.size(), afterDrop);
    EXPECT_GT(s_->recorder->size(), ticksBefore + 100);
    ::close(silent);
}

TEST_F(RemotePortEndToEndTest, ACaptureClientReceivesOneWholeRecordPerArmCycleTick) {
    constexpr std::size_t kCapture = 3288;
    const int fd = brix::test::connectClient(g_capturePort);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(waitUntil([] { return TCPServerState::port2010connected.load() == 1; }, milliseconds(3000)));

    // Records read for two seconds of simulated time, stamped on arrival;
    // the client never sends a byte.
    struct Capture {
        std::int64_t arrivedNs;
        std::int64_t stampSeconds, stampNanoseconds;
        double joint1Deg;  // joint block 0, measured position
    };
    std::vector<Capture> got;
    std::string record;
    const std::int64_t end = RTT::os::Clock::now() + 2 * RTT::os::kNanosPerSecond;
    while (RTT::os::Clock::now() < end) {
        const int n = brix::test::receiveSome(fd, record, milliseconds(20), kCapture - record.size());
        if (n < 0) continue;
        ASSERT_GT(n, 0) << "the capture port closed";
        if (record.size() < kCapture) continue;
        Capture c{RTT::os::Clock::now(), 0, 0, 0.0};
        std::memcpy(&c.stampSeconds, record.data(), 8);
        std::memcpy(&c.stampNanoseconds, record.data() + 8, 8);
        std::memcpy(&c.joint1Deg, record.data() + 24 + 5 * 8, 8);
        got.push_back(c);
        record.clear();
    }
    ::close(fd);
    ASSERT_GT(got.size(), 100u);
    // One record per 4 ms tick, counted away from the window's edges.
    const std::int64_t from = got.front().arrivedNs + 200 * RTT::os::kNanosPerMilli;
    const std::int64_t to = got.back().arrivedNs - 200 * RTT::os::kNanosPerMilli;
    std::size_t inWindow = 0;
    for (const Capture& c : got) inWindow += c.arrivedNs >= from && c.arrivedNs < to ? 1 : 0;
    const double expected = static_cast<double>(to - from) / 4e6;
    EXPECT_NEAR(static_cast<double>(inWindow), expected, 0.1 * expected);
    // In the order the arm cycle stamped them, and the arm's joint 1 (in
    // degrees there) where the feedback record has it in radians.
    for (std::size_t i = 1; i < got.size(); ++i) {
        const double t0 = static_cast<double>(got[i - 1].stampSeconds) + got[i - 1].stampNanoseconds * 1e-9;
        const double t1 = static_cast<double>(got[i].stampSeconds) + got[i].stampNanoseconds * 1e-9;
        EXPECT_GT(t1, t0) << "record " << i;
    }
    float joint1Rad;
    {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        joint1Rad = StatusSnapshot::s_data_block.joints[0].position;
    }
    EXPECT_NEAR(got.back().joint1Deg, joint1Rad / v::mbl::deg2rad, 0.05);
    EXPECT_TRUE(waitUntil([] { return TCPServerState::port2010connected.load() == 0; }, milliseconds(3000)));
}

// A capture peer sends megabytes it knows are dropped, then hangs up (its
// close comes behind them); a client that connects right after is served
// at once on either capture port, instead of being closed at accept while
// the controller reads away what the gone peer left. The peer keeps its
// socket open after its close, so the close is the end of its stream and
// never a reset: a reset would end the connection before its bytes.
TEST_F(RemotePortEndToEndTest, ACapturePeerThatFloodsAndHangsUpLeavesTheSlotToTheNextClientAtOnce) {
    constexpr std::size_t kFlood = 8u << 20;  // tried; the kernel takes what it takes
    constexpr std::size_t kLeastFlood = 1u << 20;
    struct Case {
        const char* name;
        int port;
        std::atomic<int>& connected;
        std::size_t record;  // bytes of a record the newcomer must get; 0: the ring stays empty
    } const cases[] = {
        {"capture port", g_capturePort, TCPServerState::port2010connected, 3288},
        {"device capture port", g_captureDevPort, TCPServerState::port2020connected, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int>& counter = c.connected;
        const int hostile = brix::test::connectClient(c.port);
        ASSERT_GE(hostile, 0);
        ASSERT_TRUE(waitUntil([&] { return counter.load() == 1; }, milliseconds(3000)));
        const std::vector<char> chunk(64 * 1024, 'x');
        std::size_t flooded = 0;
        while (flooded < kFlood) {
            pollfd p{hostile, POLLOUT, 0};
            if (::poll(&p, 1, 500) <= 0) break;  // the controller's side is full
            const ssize_t n = ::send(hostile, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) break;
            flooded += static_cast<std::size_t>(n);
        }
        ASSERT_GE(flooded, kLeastFlood);
        ASSERT_EQ(::shutdown(hostile, SHUT_WR), 0);
        // The close travels behind the bytes: the peer has hung up, for the
        // controller, once its socket has delivered them all.
        EXPECT_TRUE(waitUntil(
            [&] {
                int unsent = -1;
                return ::ioctl(hostile, TIOCOUTQ, &unsent) == 0 && unsent == 0;
            },
            milliseconds(2000)))
            << "the controller has not taken the gone peer's " << flooded << " bytes";

        const int next = brix::test::connectClient(c.port);
        ASSERT_GE(next, 0);
        // Served: still open two seconds on, the port's one client, and
        // given whole records where the ring has them.
        std::string got;
        bool closed = false;
        const std::int64_t end = RTT::os::Clock::now() + 2 * RTT::os::kNanosPerSecond;
        while (RTT::os::Clock::now() < end && !closed)
            closed = brix::test::receiveSome(next, got, milliseconds(20), 4096) == 0;
        EXPECT_FALSE(closed) << "the newcomer was closed after " << flooded << " bytes of the gone peer";
        EXPECT_EQ(counter.load(), 1);
        if (c.record > 0) { EXPECT_GE(got.size(), 2 * c.record); }
        ::close(next);
        ::close(hostile);
        EXPECT_TRUE(waitUntil([&] { return counter.load() == 0; }, milliseconds(3000)));
    }
}

// A client that sends its commands and half-closes at once (what
// "printf cmd | nc -N" does) gets every answer, then the end, and the
// port's one slot is free for the next client.
TEST_F(RemotePortEndToEndTest, AClientThatHalfClosesAfterItsCommandsGetsEveryAnswerAndLeavesTheSlot) {
    // Everything the controller sends until it ends the connection, or
    // until `limit` passes.
    auto readToEnd = [](int fd, milliseconds limit, bool& ended) {
        std::string got;
        ended = false;
        const std::int64_t end = RTT::os::Clock::now() + static_cast<std::int64_t>(limit.count()) * 1000000;
        while (!ended && RTT::os::Clock::now() < end)
            ended = brix::test::receiveSome(fd, got, milliseconds(20), 1024) == 0;
        return got;
    };
    auto linesOf = [](const std::string& text) {
        std::vector<std::string> out;
        std::size_t from = 0;
        for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
            out.push_back(text.substr(from, at - from));
        if (from < text.size()) out.push_back(text.substr(from));
        return out;
    };
    // "r:p:s:m", four whole numbers.
    auto isState = [](const std::string& line) {
        int fields[4];
        char rest = '\0';
        return std::sscanf(line.c_str(), "%d:%d:%d:%d%c", &fields[0], &fields[1], &fields[2], &fields[3], &rest) == 4;
    };
    ASSERT_TRUE(waitUntil([] { return TCPServerState::port2000connected.load() == 0; }, milliseconds(3000)));
    const int first = brix::test::connectClient(g_commandPort);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(brix::test::sendAll(first, "state\nisprogfinish\nstate\n"));
    ASSERT_EQ(::shutdown(first, SHUT_WR), 0);
    bool ended = false;
    const std::vector<std::string> answers = linesOf(readToEnd(first, milliseconds(5000), ended));
    EXPECT_TRUE(ended) << "the controller kept the half-closed connection";
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_TRUE(isState(answers[0])) << answers[0];
    EXPECT_TRUE(answers[1] == "0" || answers[1] == "1") << answers[1];
    EXPECT_TRUE(isState(answers[2])) << answers[2];
    ::close(first);

    ASSERT_TRUE(waitUntil([] { return TCPServerState::port2000connected.load() == 0; }, milliseconds(3000)));
    const int next = brix::test::connectClient(g_commandPort);
    ASSERT_GE(next, 0);
    ASSERT_TRUE(brix::test::sendAll(next, "state\n"));
    ASSERT_EQ(::shutdown(next, SHUT_WR), 0);
    const std::vector<std::string> nextAnswers = linesOf(readToEnd(next, milliseconds(5000), ended));
    ASSERT_EQ(nextAnswers.size(), 1u);
    EXPECT_TRUE(isState(nextAnswers[0])) << nextAnswers[0];
    ::close(next);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
