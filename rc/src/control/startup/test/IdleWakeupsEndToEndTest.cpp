// The idle controller on the simulated bus: the threads that only wait for
// work (the fixed remote ports' listeners, the cloud connector's task and
// message threads, the Modbus TCP slave without a master) do not wake while
// none comes, and still serve what comes. Their
// wake-ups are the kernel's context-switch counts of the threads, read from
// /proc over a window of the controller's clock (and of wall time, for the
// listeners' waits, which are not on the controller's clock); a thread that
// polled (4 ms for the task thread, 100 ms for a listener or the Modbus
// slave) would count a switch per poll.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "EndToEndSupport.h"
#include "LoopbackClient.h"
#include "TempDir.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;
using std::chrono::milliseconds;

constexpr auto kReadyLimit = milliseconds(60000);
// The window: at least this much of the controller's clock and of wall time.
constexpr RTT::os::Nanos kWindowSimulated = 4 * RTT::os::kNanosPerSecond;
constexpr auto kWindowWall = milliseconds(2000);
// The cloud task and message threads' idle sleeps are bounded at 10 s of the
// controller's clock.
constexpr double kTaskIdleWaitSeconds = 10.0;

int g_commandPort = 0;

void prepareHome(const std::string& home) {
    const RemotePorts ports = unusedRemotePorts();
    g_commandPort = ports.command;
    editSystemSettings(home, [&](rapidjson::Document& doc, auto&) {
        setRemotePorts(doc, ports);
        return true;
    });
}

// Context switches (voluntary and involuntary) of this process's threads,
// by name; threads of one name are summed.
std::map<std::string, long> switchesByName() {
    std::map<std::string, long> out;
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return out;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(base + "/comm");
        std::string name;
        if (!std::getline(comm, name)) continue;
        std::ifstream status(base + "/status");
        std::string line;
        long switches = 0;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                switches += std::stol(line.substr(line.find(':') + 1));
        }
        out[name] += switches;
    }
    ::closedir(dir);
    return out;
}

// One command and its reply line on the command port; empty on failure.
std::string ask(int port, const std::string& command) {
    const int fd = brix::test::connectClient(port);
    if (fd < 0) return {};
    std::string reply;
    if (brix::test::sendAll(fd, command)) brix::test::receiveUntil(fd, reply, '\n', std::chrono::seconds(60));
    ::close(fd);
    return reply;
}

// The reply to one Modbus TCP "read holding registers" request (one
// register at 0) on `port`: the bytes received, empty on failure.
std::string askModbus(int port) {
    const int fd = brix::test::connectClient(port);
    if (fd < 0) return {};
    // Transaction 1, protocol 0, length 6, unit 1, function 3, address 0, count 1.
    const unsigned char request[] = {0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1};
    std::string reply;
    if (brix::test::sendAll(fd, request, sizeof request)) brix::test::receiveCount(fd, reply, 11, std::chrono::seconds(60));
    ::close(fd);
    return reply;
}

TEST(IdleWakeupsEndToEnd, ThreadsWaitingForWorkStayAsleepAndStillServe) {
    ControllerRun run("idle_wakeups", prepareHome);
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    // The cloud connector starts its task thread after its own start-up.
    const std::int64_t cloudEnd = RTT::os::Clock::now() + 120 * RTT::os::kNanosPerSecond;
    while (switchesByName().count("cloud_task") == 0 && RTT::os::Clock::now() < cloudEnd)
        std::this_thread::sleep_for(milliseconds(20));
    ASSERT_EQ(switchesByName().count("cloud_task"), 1u);
    // A first command: every listener has taken its first wait long since.
    EXPECT_EQ(ask(g_commandPort, "state").substr(0, 2), "4:");
    std::this_thread::sleep_for(milliseconds(300));

    const std::map<std::string, long> before = switchesByName();
    const std::int64_t simStart = RTT::os::Clock::now();
    const auto wallStart = std::chrono::steady_clock::now();
    while (RTT::os::Clock::now() - simStart < kWindowSimulated ||
           std::chrono::steady_clock::now() - wallStart < kWindowWall)
        std::this_thread::sleep_for(milliseconds(20));
    const double simulated = static_cast<double>(RTT::os::Clock::now() - simStart) / RTT::os::kNanosPerSecond;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const std::map<std::string, long> after = switchesByName();
    std::printf("[ idle     ] window: %.2f s simulated, %.2f s wall\n", simulated, wall);

    struct Case {
        const char* thread;
        long most;  // switches in the window
    };
    const Case cases[] = {
        {"remote2000", 2},
        {"remote2001", 2},
        {"remote2010", 2},
        {"remote2020", 2},
        {"modbus_tcp", 2},
        {"cloud_task", 2 + 2 * static_cast<long>(simulated / kTaskIdleWaitSeconds)},
        {"cloud_msg", 2 + 2 * static_cast<long>(simulated / kTaskIdleWaitSeconds)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.thread);
        ASSERT_EQ(before.count(c.thread), 1u);
        ASSERT_EQ(after.count(c.thread), 1u);
        const long woke = after.at(c.thread) - before.at(c.thread);
        std::printf("[ idle     ] %s: %ld switches\n", c.thread, woke);
        EXPECT_LE(woke, c.most);
    }

    // Work that comes after the quiet window is served at once.
    EXPECT_EQ(ask(g_commandPort, "state").substr(0, 2), "4:");
    const char* modbusPort = std::getenv("BRIX_MODBUS_PORT");
    ASSERT_NE(modbusPort, nullptr);
    const std::string answer = askModbus(std::atoi(modbusPort));
    // Header with transaction 1 and length 5, unit 1, function 3, 2 bytes.
    ASSERT_EQ(answer.size(), 11u);
    EXPECT_EQ(answer.substr(0, 9), std::string("\0\1\0\0\0\5\1\3\2", 9));
    EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
