// The operator's stop while a robot program runs, from outside as the
// operator gives it: the built controller runs as a child process on a fresh
// copy of the template home (simulated bus, simulated time as fast as the
// machine can), a browser client starts the program over the websocket, and
// `kill` sends SIGTERM (SIGINT once) while the program moves the arm, spins
// in a busy loop (also beside a hook script asleep for an hour), sleeps for
// an hour on the clock, waits for a slow blocking move, or sits inside a
// library call that takes for ever. Each time the
// process ends with status 0, well within a generous wall bound (the time
// from the signal to the exit is printed as measured), with the stop's lines
// in the process log: the signal, "Robot System Stop", the clock's line,
// and the program stopped (or, for a program that did not end in its share,
// the line saying the stop left its thread). So does the stop while peers
// hang on every TCP port without a robot program: none of the servers
// waits out its own bound for them; and the stop while a browser's call of
// an external task service waits for the service's answer, which comes a
// byte a second for longer than the bound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ComponentServicePeer.h"
#include "ControllerProcess.h"
#include "EndToEndSupport.h"
#include "LoopbackClient.h"
#include "TempDir.h"
#include "ThriftCall.h"
#include "FileScope.h"


namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using Wall = std::chrono::steady_clock;
using brix::test::readText;
using brix::test::TempDir;
using brix::test::writeText;

// The start-up waits 7 s of simulated time; the rest is file work at the
// machine's pace, slow on a loaded machine under the sanitizers.
constexpr auto kReadyLimit = std::chrono::seconds(300);
constexpr auto kRunningLimit = std::chrono::seconds(120);
// A stop must end the process within 5 s. The bound asserted here is a
// guard for a loaded machine (two cores under ASan and UBSan), not the
// measure: that is printed for each case.
constexpr auto kExitBound = std::chrono::seconds(30);
// How long a case waits, after its program has reached the state it is
// stopped in, before the signal.
constexpr auto kSettle = std::chrono::milliseconds(500);

const char kStoppedLine[] = "Program state changed:Stopped";
const char kLeftLine[] = "Stop: the program did not end within";

struct ProgramKind {
    const char* name;
    const char* program;  // the Lua program's text
    // A line of the process log that shows the program in the state it is
    // stopped in (after it was started).
    const char* reached;
    int signal;
    // The program may not end in its share of the stop (a library call the
    // stop cannot interrupt): the stop must then say that it left it.
    bool mayBeLeft;
    // The text of a hook script that starts, not waited for, with the
    // program (null: none).
    const char* hook = nullptr;
};

// How the test listing shows a case.
void PrintTo(const ProgramKind& kind, std::ostream* os) { *os << kind.name; }

// The sample program's joint targets, moved between for ever at its speed.
const char kMoving[] =
    "while true do\n"
    "  movej({0.5236, -0.2618, 1.3090, 0.0, 1.5708, 0.0}, 20, 50)\n"
    "  movej({-0.5236, 0.2618, 1.8326, 0.2618, 1.3090, 0.5236}, 20, 50)\n"
    "end\n";
// One blocking move at the lowest speed: the program waits in its line
// hook for the move's end for far longer than the test runs.
const char kBlockingMove[] = "movej({2.5, -1.0, 2.5, 1.5, -1.5, 3.0}, 1, 1)\n";
// A pattern search that backtracks 2^40 times, inside one library call.
const char kLongLibraryCall[] =
    "local s = string.rep('a', 40)\n"
    "string.find(s, string.rep('a?', 40) .. string.rep('a', 40) .. 'b')\n";

const ProgramKind kKinds[] = {
    {"Moving", kMoving, "addTask:MovejTask", SIGTERM, false},
    {"MovingStoppedBySigint", kMoving, "addTask:MovejTask", SIGINT, false},
    {"BusyLoop", "while true do end\n", "Program state changed:Running", SIGTERM, false},
    {"SleepingOnTheClock", "sleep_ms(3600000)\n", "Program state changed:Running", SIGTERM, false},
    {"BusyLoopBesideASleepingHookScript", "while true do end\n", "Program state changed:Running", SIGTERM, false,
     "while true do sleep_ms(3600000) end"},
    {"WaitingForABlockingMove", kBlockingMove, "addTask:MovejTask", SIGTERM, false},
    {"InsideALongLibraryCall", kLongLibraryCall, "Program state changed:Running", SIGTERM, true},
};

// A port the home's settings give the controller: `member` of the
// settings' object `group` ("web", "remote_ports"); 0 when there is none.
int settingPort(const std::string& home, const char* group, const char* member) {
    rapidjson::Document doc;
    doc.Parse(readText(home + "/util/system.json").c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember(group) || !doc[group].IsObject()) return 0;
    const auto& ports = doc[group];
    return ports.HasMember(member) && ports[member].IsInt() ? ports[member].GetInt() : 0;
}

using e2e::ControllerProcess;

// A fresh home for one controller process, and its process log.
class ShutdownHome {
protected:
    void prepareHome() {
        std::filesystem::copy(std::string(BRIX_SOURCE_DIR) + "/rc/home-template", home.path(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        writeText(home.file(".simulation"), "simulation\n");
        // Ports of this controller's own, and fresh ones for each case.
        setenv("BRIX_RPC_PORT", std::to_string(e2e::unusedLoopbackPort()).c_str(), 1);
        setenv("BRIX_MODBUS_PORT", std::to_string(e2e::unusedLoopbackPort()).c_str(), 1);
        e2e::giveOwnServerPorts(home.path());
        setenv(RTT::os::Clock::kFactorEnv, e2e::kTestSimFactor, 1);
    }

    std::string log() const { return e2e::ProcessLog::text(home.path()); }

    // Until the process log holds `text` (bounded); false when the process
    // ended or the time ran out first.
    bool waitForLine(ControllerProcess& c, const std::string& text, Wall::duration limit) {
        const auto end = Wall::now() + limit;
        while (Wall::now() < end) {
            if (log().find(text) != std::string::npos) return true;
            if (!c.running()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    TempDir home{"brix-shutdown-home"};
    TempDir scratch{"brix-shutdown-out"};
};

class ShutdownProgramTest : public ::testing::TestWithParam<ProgramKind>, protected ShutdownHome {
protected:
    void SetUp() override { prepareHome(); }
};

INSTANTIATE_TEST_SUITE_P(, ShutdownProgramTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<ProgramKind>& info) { return info.param.name; });

TEST_P(ShutdownProgramTest, TheStopSignalEndsTheProcessWithStatusZeroAndItsLogs) {
    const ProgramKind kind = GetParam();
    writeText(home.file("project/project_1/program/stop_case.lua"), kind.program);
    const int port = settingPort(home.path(), "web", "port");
    ASSERT_GT(port, 0);

    ControllerProcess controller(home.path(), scratch.file("out.txt"));
    ASSERT_TRUE(controller.spawned());
    ASSERT_TRUE(waitForLine(controller, "Robot System Ready", kReadyLimit)) << readText(scratch.file("out.txt"));
    std::string args = std::to_string(port) + " program/stop_case.lua";
    if (kind.hook != nullptr) args += std::string(" '") + kind.hook + "'";
    const std::string answers = e2e::runPeer("program_start_client.py", args);
    EXPECT_NE(answers.find(R"("powerOn": {"success": true)"), std::string::npos) << answers;
    EXPECT_NE(answers.find(R"("enable": {"success": true)"), std::string::npos) << answers;
    if (kind.hook != nullptr) { EXPECT_NE(answers.find(R"("hook": {"success": true)"), std::string::npos) << answers; }
    const std::size_t started = log().size();
    ASSERT_TRUE(waitForLine(controller, "Program state changed:Running", kRunningLimit)) << log();
    ASSERT_TRUE(waitForLine(controller, kind.reached, kRunningLimit)) << log();
    std::this_thread::sleep_for(kSettle);
    ASSERT_TRUE(controller.running());
    ASSERT_EQ(log().find(kStoppedLine, started), std::string::npos) << "the program ended by itself\n" << log();

    const auto signalled = Wall::now();
    controller.signal(kind.signal);
    const bool ended = controller.waitEnd(kExitBound);
    const double seconds = std::chrono::duration<double>(Wall::now() - signalled).count();
    std::printf("[ measure  ] %s: %s to exit %.3f s\n", kind.name, kind.signal == SIGINT ? "SIGINT" : "SIGTERM",
                seconds);
    ASSERT_TRUE(ended) << "still running " << seconds << " s after the signal\n" << log();
    ASSERT_TRUE(WIFEXITED(controller.status())) << "status " << controller.status();
    EXPECT_EQ(WEXITSTATUS(controller.status()), 0) << readText(scratch.file("out.txt"));

    // The stop's lines, in their order, and the program's end (or the
    // stop's word that it left the program's thread).
    const std::string text = log();
    const std::size_t asked =
        text.find(kind.signal == SIGINT ? "Stop asked by SIGINT" : "Stop asked by SIGTERM", started);
    ASSERT_NE(asked, std::string::npos) << text;
    const std::size_t stop = text.find("Robot System Stop", asked);
    ASSERT_NE(stop, std::string::npos) << text;
    EXPECT_NE(text.find("][info]Simulated time ", stop), std::string::npos) << "the stop's last line is missing\n"
                                                                          << text;
    const bool stopped = text.find(kStoppedLine, stop) != std::string::npos;
    const bool left = text.find(kLeftLine, stop) != std::string::npos;
    EXPECT_EQ(text.find("Stop: a hook or background script is still running", stop), std::string::npos) << text;
    if (kind.mayBeLeft) {
        EXPECT_TRUE(stopped || left) << text;
    } else {
        EXPECT_TRUE(stopped) << text;
        EXPECT_FALSE(left) << text;
    }
}

class ShutdownPeersTest : public ::testing::Test, protected ShutdownHome {
protected:
    void SetUp() override { prepareHome(); }

    // SIGTERM to the running `controller`, which its peers hold as `what`
    // says: it ends within the bound with status 0, and the log from its
    // stop's line on (`stopText`, for the case's own checks) holds the
    // simulated time's line.
    void expectTheStopSignalEnds(ControllerProcess& controller, const char* what, std::string& stopText) {
        ASSERT_TRUE(controller.running());
        const std::size_t before = log().size();

        const auto signalled = Wall::now();
        controller.signal(SIGTERM);
        const bool ended = controller.waitEnd(kExitBound);
        const double seconds = std::chrono::duration<double>(Wall::now() - signalled).count();
        std::printf("[ measure  ] %s: SIGTERM to exit %.3f s\n", what, seconds);
        ASSERT_TRUE(ended) << "still running " << seconds << " s after the signal\n" << log();
        ASSERT_TRUE(WIFEXITED(controller.status())) << "status " << controller.status();
        EXPECT_EQ(WEXITSTATUS(controller.status()), 0) << readText(scratch.file("out.txt"));
        const std::string text = log().substr(before);
        const std::size_t stop = text.find("Robot System Stop", text.find("Stop asked by SIGTERM"));
        ASSERT_NE(stop, std::string::npos) << text;
        stopText = text.substr(stop);
        EXPECT_NE(stopText.find("][info]Simulated time "), std::string::npos) << text;
    }
};

// Until what `fd` has received holds `text`, within 10 s; false when the
// peer ended first or it did not come.
bool received(int fd, const std::string& text) {
    std::string got;
    const auto end = Wall::now() + std::chrono::seconds(10);
    while (got.find(text) == std::string::npos) {
        if (Wall::now() >= end || brix::test::receiveSome(fd, got, std::chrono::milliseconds(500)) == 0) return false;
    }
    return true;
}

// When the stop comes, a peer hangs on each TCP port as a slow or stalled
// one would: the RPC service has one that reads none of the replies to the
// calls it sent (its connection's thread hangs writing them) and one that
// stopped inside a call's arguments; each browser port one upgraded
// connection inside half a frame; the upload port a form cut in its body;
// the command port half a command; the stream ports a client that reads
// nothing; the Modbus slave half a request header. The process ends with
// status 0 and its stop's lines, and no server has waited out its bound for
// a connection.
TEST_F(ShutdownPeersTest, TheStopSignalEndsTheProcessWhilePeersHangOnEveryPort) {
    ControllerProcess controller(home.path(), scratch.file("out.txt"));
    ASSERT_TRUE(controller.spawned());
    ASSERT_TRUE(waitForLine(controller, "Robot System Ready", kReadyLimit)) << readText(scratch.file("out.txt"));
    const int rpc = std::atoi(std::getenv("BRIX_RPC_PORT"));
    const int modbus = std::atoi(std::getenv("BRIX_MODBUS_PORT"));
    std::vector<brix::test::Fd> peers;
    const auto connected = [&peers](int port, const brix::test::ClientOptions& options = {}) {
        peers.emplace_back(brix::test::connectClient(port, options));
        return peers.back().get();
    };

    const std::string call = brix::test::thriftCallWithoutArguments("get_global_speed");
    peers.emplace_back(brix::test::peerReadingNoReplies(rpc, call));
    ASSERT_GE(peers.back().get(), 0) << "the RPC service kept taking the calls of a peer that reads no replies";
    ASSERT_TRUE(brix::test::sendAll(connected(rpc), call.substr(0, call.size() - 1)));
    for (const char* web : {"port", "second_port", "app_port"}) {
        const int port = settingPort(home.path(), "web", web);
        const int fd = connected(port);
        ASSERT_TRUE(brix::test::sendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                                "Sec-WebSocket-Version: 13\r\n\r\n"))
            << web;
        ASSERT_TRUE(received(fd, "\r\n\r\n")) << web << ": no upgrade";
        // A masked text frame of 10 bytes, 2 of them sent.
        const unsigned char half[] = {0x81, 0x8A, 1, 2, 3, 4, 'a', 'b'};
        ASSERT_TRUE(brix::test::sendAll(fd, half, sizeof half)) << web;
    }
    ASSERT_TRUE(brix::test::sendAll(connected(settingPort(home.path(), "web", "upload_port")),
                                    "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Content-Type: multipart/form-data; boundary=XX\r\n"
                                    "Content-Length: 100000\r\n\r\n--XX\r\n"));
    ASSERT_TRUE(brix::test::sendAll(connected(settingPort(home.path(), "remote_ports", "command")), "sta"));
    brix::test::ClientOptions reading;
    reading.receiveBuffer = 4096;
    ASSERT_GE(connected(settingPort(home.path(), "remote_ports", "feedback"), reading), 0);
    ASSERT_GE(connected(settingPort(home.path(), "remote_ports", "capture"), reading), 0);
    const unsigned char header[] = {0, 1, 0, 0};
    ASSERT_TRUE(brix::test::sendAll(connected(modbus), header, sizeof header));
    std::this_thread::sleep_for(kSettle);
    std::string stopText;
    ASSERT_NO_FATAL_FAILURE(expectTheStopSignalEnds(controller, "peers hanging on every port", stopText));
    EXPECT_EQ(stopText.find("still inside a call"), std::string::npos) << stopText;
}

// The file handler waits inside a browser's call of an external task
// service that trickles its answer a byte a second, each byte well inside
// the link's receive time-out, for longer than the wall bound: the process
// ends with status 0 and its stop's lines all the same.
TEST_F(ShutdownPeersTest, TheStopSignalEndsTheProcessWhileAServiceTricklesItsAnswer) {
    const std::unique_ptr<test::LoopbackPeer> service = test::startRawComponentService();
    ASSERT_GT(service->port(), 0);
    ControllerProcess controller(home.path(), scratch.file("out.txt"));
    ASSERT_TRUE(controller.spawned());
    ASSERT_TRUE(waitForLine(controller, "Robot System Ready", kReadyLimit)) << readText(scratch.file("out.txt"));
    const std::string out =
        e2e::runPeer("component_trickle_client.py", std::to_string(settingPort(home.path(), "web", "port")) + " " +
                                                        std::to_string(service->port()) + " leave");
    // The service has the call: the handler waits for its answer.
    ASSERT_NE(service->readLine().find("\"call_general_task\""), std::string::npos) << out;
    std::this_thread::sleep_for(kSettle);
    std::string stopText;
    ASSERT_NO_FATAL_FAILURE(expectTheStopSignalEnds(controller, "a service trickling its answer", stopText));
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
