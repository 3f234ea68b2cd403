// The servers' connection slots under idle peers, end to end on the
// simulated arm: the RPC service (real client: python3-thrift with stubs
// generated from our interface), the command port 2000 and the stream ports
// 2001, 2010 and 2020 (plain sockets), and the Modbus TCP slave (real
// client: pymodbus). Each port is filled with connections that never send a
// byte; a newcomer is refused while they are fresh, and once they have been
// silent for 30 s of the controller's clock a real client is admitted at
// once, in the slot of the one silent longest, and keeps working. A client
// that talks, or one inside a blocking call, keeps its slot. Then the
// command port's stream is cut into commands (a byte at a time, two in one
// read, an endless line), and UDP port 9350 takes frames only as whole
// datagrams and answers only senders it took.
//
// Idle peers here read what a stream port sends them (so the stream's own
// send bound never drops them) and send nothing. Once the arm is up the
// controller runs at real-time factor 1 (PeerPace; its start-up, before
// any peer, runs at factor 0): the peers' connects, the servers' accepts
// and the python clients go at the machine's pace, and a simulation running
// ahead of them would age a fresh peer past 30 s before the servers had
// even taken it. The waits on the controller's clock alone, once every
// peer is taken and none works meanwhile (the idle peers' 30 s of silence,
// the pauses between the talks, the rest of the program's sleep), run at
// factor 0 again (MachinePace). Every limit here is still the controller's
// clock; the admission times are taken on it (and in wall time for the
// record) and printed as "[ figure ]" lines.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "LoopbackClient.h"
#include "MachinePace.h"
#include "PortSockets.h"
#include "TempDir.h"
#include "ThriftCall.h"
#include "control/base/ConnectionSlots.h"
#include "control/base/SyncRegisters.h"
#include "control/base/values/InterfaceValues.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/modbus/kit/MbusTcpSlaveProtocol.h"
#include "control/channels/remote/port/TcpServerThread.h"
#include "control/channels/remote/recipe/Transport.h"
#include "control/channels/remote/socket/TCPServerManagement.h"
#include "control/channels/remote/socket/TCPServerNode.h"
#include "control/channels/remote/socket/TcpServer.h"
#include "control/channels/remote/socket/TransportManagement.h"
#include "control/channels/rpc/RPCServer.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;
using std::chrono::milliseconds;
using RTT::os::Nanos;

constexpr auto kReadyLimit = milliseconds(60000);
constexpr auto kTaskLimit = milliseconds(30000);
// Beyond the rule's 30 s, on the controller's clock.
constexpr auto kPastSilence = milliseconds(31000);
// A refused newcomer is closed, an admitted one answered, within this much
// of the controller's clock (the accept loops poll every 100 ms at most).
constexpr auto kAdmitLimit = milliseconds(5000);
constexpr std::size_t kFeedbackRecord = 1468;
constexpr std::size_t kCaptureRecord = 3288;
constexpr const char* kWaitProgram = "slot_wait.lua";

int g_rpc = 0, g_modbus = 0, g_command = 0, g_feedback = 0, g_capture = 0, g_captureDev = 0;

void prepareHome(const std::string& home) {
    const RemotePorts ports = unusedRemotePorts();
    g_command = ports.command;
    g_feedback = ports.feedback;
    g_capture = ports.capture;
    g_captureDev = ports.captureDev;
    editSystemSettings(home, [&](rapidjson::Document& doc, auto&) {
        setRemotePorts(doc, ports);
        return true;
    });
    // A program that waits 55 s of the controller's clock: the blocking call
    // that holds an RPC connection through the 35 s of talk and the
    // newcomers after them.
    std::filesystem::create_directories(home + "/project/project_1/program");
    brix::test::writeText(home + "/project/project_1/program/" + kWaitProgram, "sleep_ms(55000)\n");
}

Nanos simNow() { return RTT::os::Clock::now(); }

int snapshotProgramState() {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    return StatusSnapshot::s_data_block.programState;
}
Nanos wallNow() { return RTT::os::Clock::wallNow(); }
double ms(Nanos ns) { return static_cast<double>(ns) / 1e6; }

using brix::test::connectClient;
using brix::test::drainOpen;
using brix::test::sendAll;

// Until the server has closed `fd` (true), or `limit` of the controller's
// clock has passed.
bool closedWithin(int fd, milliseconds limit) {
    return waitUntil([&] { return !drainOpen(fd); }, limit);
}

// Connections that send nothing; a thread reads and drops whatever the
// server streams to them and notes which ones the server closed.
class IdlePeers {
public:
    IdlePeers() : thread_([this] { loop(); }) {}
    ~IdlePeers() {
        stop_ = true;
        thread_.join();
        for (const Peer& p : peers_) ::close(p.fd);
    }
    // Opens `count` connections to `port`; false when one could not be made.
    bool open(const std::string& group, int port, int count) {
        for (int i = 0; i < count; ++i) {
            const int fd = connectClient(port);
            if (fd < 0) return false;
            std::lock_guard<std::mutex> lock(mu_);
            peers_.push_back({group, fd, false});
        }
        return true;
    }
    // Connections of `group` the server has closed.
    int closed(const std::string& group) {
        std::lock_guard<std::mutex> lock(mu_);
        int n = 0;
        for (const Peer& p : peers_) n += p.group == group && p.closed ? 1 : 0;
        return n;
    }

private:
    struct Peer {
        std::string group;
        int fd;
        bool closed;
    };
    void loop() {
        while (!stop_) {
            {
                std::lock_guard<std::mutex> lock(mu_);
                for (Peer& p : peers_)
                    if (!p.closed && !drainOpen(p.fd)) p.closed = true;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
    }
    std::mutex mu_;
    std::vector<Peer> peers_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A python peer run in the background; every line it prints is stamped on
// the controller's clock and in wall time as it arrives. Its output is
// bounded as runShell bounds a command's: past kProgramOutputLimit bytes the
// pipe is closed, which ends the peer at its next write, and its exit code
// is kOutputPastLimit.
class LinePeer {
public:
    struct Line {
        Nanos sim, wall;
        std::string text;
    };
    explicit LinePeer(const std::string& command) : startSim_(simNow()), startWall_(wallNow()) {
        thread_ = std::thread([this, command] {
            FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
            if (pipe == nullptr) return;
            char buffer[8192];
            std::size_t total = 0;
            bool past = false;
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
                std::string text(buffer);
                total += text.size();
                if (total > rc::control::kProgramOutputLimit) {
                    past = true;
                    break;
                }
                while (!text.empty() && text.back() == '\n') text.pop_back();
                std::lock_guard<std::mutex> lock(mu_);
                lines_.push_back({simNow(), wallNow(), text});
            }
            const int status = ::pclose(pipe);
            exit_ = past ? rc::control::kOutputPastLimit : status;
            done_ = true;
        });
    }
    ~LinePeer() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    bool done() const { return done_.load(); }
    int exitCode() const { return exit_; }
    // The first line starting with `prefix`, or null.
    const Line* first(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(mu_);
        for (const Line& l : lines_)
            if (l.text.compare(0, prefix.size(), prefix) == 0) return &l;
        return nullptr;
    }
    // The last line as JSON (the peer's summary).
    rapidjson::Document summary() {
        rapidjson::Document doc;
        std::lock_guard<std::mutex> lock(mu_);
        if (!lines_.empty()) doc.Parse(lines_.back().text.c_str());
        return doc;
    }
    std::string all() {
        std::lock_guard<std::mutex> lock(mu_);
        std::string out;
        for (const Line& l : lines_) out += l.text + "\n";
        return out;
    }
    Nanos startSim_, startWall_;

private:
    std::mutex mu_;
    std::vector<Line> lines_;
    std::atomic<bool> done_{false};
    int exit_ = -1;
    std::thread thread_;
};

std::string g_stubs;

std::string rpcClient(int calls, const char* blockingProgram = nullptr) {
    std::string command = std::string("/usr/bin/python3 ") + BRIX_SOURCE_DIR +
                          "/rc/src/control/startup/test/peers/slot_client.py rpc " + g_stubs + " " +
                          std::to_string(g_rpc) + " " + std::to_string(calls);
    if (blockingProgram != nullptr) command += std::string(" blocking ") + blockingProgram;
    return command;
}

std::string modbusClient(int reads) {
    return std::string("/usr/bin/python3 ") + BRIX_SOURCE_DIR + "/rc/src/control/startup/test/peers/slot_client.py modbus " +
           std::to_string(g_modbus) + " " + std::to_string(reads);
}

// One call of the RPC service in the binary protocol (get_global_speed, no
// arguments), and its reply's first bytes; false when none came.
bool rawRpcCall(int fd) {
    if (!sendAll(fd, brix::test::thriftCallWithoutArguments("get_global_speed"))) return false;
    std::string reply;
    return waitUntil([&] { return !drainOpen(fd, &reply) || reply.size() >= 4; }, milliseconds(5000)) &&
           reply.size() >= 4;
}

// One Modbus read of holding register 1 and whether it was answered.
bool rawModbusRead(int fd) {
    const std::uint8_t request[] = {0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1};
    if (!sendAll(fd, request, sizeof request)) return false;
    std::string reply;
    return waitUntil([&] { return !drainOpen(fd, &reply) || reply.size() >= 9; }, milliseconds(5000)) &&
           reply.size() >= 9;
}

// One line from the command port (the reply to what was sent), within the
// limit of the controller's clock; "<closed>" or "<none>" otherwise.
std::string replyLine(int fd, std::string& buffer, milliseconds limit = milliseconds(5000)) {
    bool open = true;
    waitUntil([&] { return !(open = drainOpen(fd, &buffer)) || buffer.find('\n') != std::string::npos; }, limit);
    const std::size_t end = buffer.find('\n');
    if (end == std::string::npos) return open ? "<none>" : "<closed>";
    const std::string line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    return line;
}

// Every line the command port sends within `limit` of the controller's clock.
std::vector<std::string> repliesWithin(int fd, milliseconds limit) {
    std::string buffer;
    sleepFor(limit);
    drainOpen(fd, &buffer);
    std::vector<std::string> out;
    std::size_t from = 0, end;
    while ((end = buffer.find('\n', from)) != std::string::npos) {
        out.push_back(buffer.substr(from, end - from));
        from = end + 1;
    }
    return out;
}

// Reads until `bytes` have come on `fd` (true) or the limit passed.
bool readBytes(int fd, std::size_t bytes, milliseconds limit) {
    std::string got;
    return waitUntil([&] { return !drainOpen(fd, &got) || got.size() >= bytes; }, limit) && got.size() >= bytes;
}

// Until the server on `port` holds `connections` connections it took
// besides its listener, in wall time: the servers take their peers at the
// machine's pace, and a peer's silence counts from when its server took it,
// so the controller's clock may run ahead of the wall only after that.
::testing::AssertionResult takenBy(int port, int connections) {
    int seen = 0;
    const auto held = [&] {
        seen = test::socketsOnPort(static_cast<std::uint16_t>(port)).open;
        return seen == connections + 1;
    };
    if (waitUntilWall(held, milliseconds(20000))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << seen << " sockets on port " << port << ", " << connections + 1
                                         << " expected";
}

void figure(const char* port, Nanos sim, Nanos wall) {
    std::printf("[ figure   ] %s: a client admitted into the full port in %.1f ms of the controller's clock, %.1f ms "
                "wall\n",
                port, ms(sim), ms(wall));
    std::fflush(stdout);
}

class ConnectionSlotsEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_rpc = unusedLoopbackPort();
        g_modbus = unusedLoopbackPort();
        setenv(RpcServer::kPortEnv, std::to_string(g_rpc).c_str(), 1);
        setenv("BRIX_MODBUS_PORT", std::to_string(g_modbus).c_str(), 1);
        s_stubs = std::make_unique<brix::test::TempDir>("brix-slot-stubs");
        g_stubs = s_stubs->path();
        std::filesystem::create_directories(g_stubs + "/gen-py");
        const std::string gen = std::string(BRIX_THRIFT_COMPILER) + " --gen py -out " + g_stubs + "/gen-py " +
                                BRIX_SOURCE_DIR "/rc/src/control/channels/rpc/RPCRobot.thrift 2>&1";
        s_stubsMade = std::system(gen.c_str()) == 0;
        SuiteController::start(
            s_, "brix-connection-slots",
            [] {
                if (!s_->run.waitReady(kReadyLimit)) return false;
                s_->recorder = std::make_unique<Recorder>();
                // Enabled, so that a program can run behind a blocking call.
                return startArm(s_->recorder, nullptr, [](const char* name) {
                    std::shared_ptr<Task> task = taskByName(name);
                    return task ? e2e::submitAndWait(task, Task::WebUI, kTaskLimit) : -2;
                });
            },
            prepareHome);
        // Every case waits on peers that work in wall time.
        s_->atWallPace();
        // The RPC port answers once its server thread listens, at the
        // machine's pace.
        int probe = -1;
        if (s_->ready) s_->ready = waitUntilWall([&probe] { return (probe = connectClient(g_rpc)) >= 0; },
                                                 milliseconds(20000));
        // The probe stays open until the server has taken it: one still in
        // the listener's queue leaves the count of the server's sockets as
        // it was, yet takes a slot when accepted, perhaps while a case fills
        // the port. Once taken, its going from the count says that its slot
        // is free again.
        if (s_->ready) s_->ready = takenBy(g_rpc, 1);
        if (probe >= 0) ::close(probe);
        if (s_->ready) s_->ready = takenBy(g_rpc, 0);
    }
    static void TearDownTestSuite() {
        SuiteController::finish(s_);
        s_stubs.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(s_stubsMade) << "thrift --gen py failed";
        ASSERT_TRUE(s_->ready) << "the controller did not come up";
    }

    static SuiteController* s_;
    static std::unique_ptr<brix::test::TempDir> s_stubs;
    static bool s_stubsMade;
};

SuiteController* ConnectionSlotsEndToEndTest::s_ = nullptr;
std::unique_ptr<brix::test::TempDir> ConnectionSlotsEndToEndTest::s_stubs;
bool ConnectionSlotsEndToEndTest::s_stubsMade = false;

struct PortSlots {
    const char* name;
    int* port;
    int slots;
};

TEST_F(ConnectionSlotsEndToEndTest, AFullPortTakesARealClientInTheSlotOfOneSilentFor30s) {
    const PortSlots ports[] = {
        {"rpc", &g_rpc, RpcServer::kMaxConnections},
        {"2000", &g_command, 1},
        {"2001", &g_feedback, static_cast<int>(TCP_SERVER::kMaxClients)},
        {"2010", &g_capture, 1},
        {"2020", &g_captureDev, 1},
        {"modbus", &g_modbus, MbusTcpSlaveProtocol::kMaxMasters},
    };
    IdlePeers idle;
    for (const PortSlots& p : ports) ASSERT_TRUE(idle.open(p.name, *p.port, p.slots)) << p.name;
    ASSERT_TRUE(waitUntil(
        [] {
            return TCPServerState::port2000connected.load() == 1 &&
                   TCPServerState::port2001connected.load() == static_cast<int>(TCP_SERVER::kMaxClients) &&
                   TCPServerState::port2010connected.load() == 1 && TCPServerState::port2020connected.load() == 1;
        },
        milliseconds(5000)));
    for (const PortSlots& p : ports) {
        if (p.port == &g_rpc || p.port == &g_modbus) { ASSERT_TRUE(takenBy(*p.port, p.slots)) << p.name; }
    }
    sleepFor(milliseconds(1000));
    const Nanos filled = simNow();
    // Fresh idle peers hold their slots: a newcomer is closed at once.
    for (const PortSlots& p : ports) {
        const int fd = connectClient(*p.port);
        ASSERT_GE(fd, 0) << p.name;
        EXPECT_TRUE(closedWithin(fd, kAdmitLimit)) << p.name << ": a newcomer while the idle peers are fresh";
        ::close(fd);
        EXPECT_EQ(idle.closed(p.name), 0) << p.name;
    }
    {
        // The idle peers' silence, counted on the controller's clock alone.
        const MachinePace fast;
        sleepFor(milliseconds(kPastSilence.count()) - std::chrono::nanoseconds(simNow() - filled));
    }

    // The real clients, one port after the other: each is admitted at once,
    // in the place of exactly one idle peer, and keeps working.
    {
        LinePeer rpc(rpcClient(3));
        rpc.join();
        const rapidjson::Document r = rpc.summary();
        ASSERT_TRUE(r.IsObject()) << rpc.all();
        EXPECT_EQ(r["answers"].GetInt(), 3) << rpc.all();
        const LinePeer::Line* open = rpc.first("open");
        const LinePeer::Line* answer = rpc.first("answer 1");
        ASSERT_TRUE(open != nullptr && answer != nullptr) << rpc.all();
        EXPECT_LE(answer->sim - open->sim, std::chrono::nanoseconds(kAdmitLimit).count());
        figure("RPC", answer->sim - open->sim, answer->wall - open->wall);
        EXPECT_EQ(idle.closed("rpc"), 1);
    }
    {
        LinePeer master(modbusClient(3));
        master.join();
        const rapidjson::Document r = master.summary();
        ASSERT_TRUE(r.IsObject()) << master.all();
        EXPECT_EQ(r["answers"].GetInt(), 3) << master.all();
        const LinePeer::Line* open = master.first("open");
        const LinePeer::Line* answer = master.first("answer 1");
        ASSERT_TRUE(open != nullptr && answer != nullptr) << master.all();
        EXPECT_LE(answer->sim - open->sim, std::chrono::nanoseconds(kAdmitLimit).count());
        figure("Modbus TCP", answer->sim - open->sim, answer->wall - open->wall);
        EXPECT_EQ(idle.closed("modbus"), 1);
    }
    {
        const Nanos sim0 = simNow(), wall0 = wallNow();
        const int fd = connectClient(g_command);
        ASSERT_GE(fd, 0);
        std::string buffer;
        sendAll(fd, "state");
        const std::string state = replyLine(fd, buffer);
        figure("2000", simNow() - sim0, wallNow() - wall0);
        EXPECT_EQ(state.substr(0, 2), "6:") << state;
        sendAll(fd, "isprogfinish\n");
        EXPECT_EQ(replyLine(fd, buffer), "1");
        EXPECT_EQ(idle.closed("2000"), 1);
        ::close(fd);
    }
    struct Stream {
        const char* name;
        int port;
        std::size_t record;  // 0: the port sends nothing (2020)
    } const streams[] = {{"2001", g_feedback, kFeedbackRecord},
                         {"2010", g_capture, kCaptureRecord},
                         {"2020", g_captureDev, 0}};
    for (const Stream& s : streams) {
        const Nanos sim0 = simNow(), wall0 = wallNow();
        const int fd = connectClient(s.port);
        ASSERT_GE(fd, 0) << s.name;
        if (s.record > 0) {
            EXPECT_TRUE(readBytes(fd, s.record, kAdmitLimit)) << s.name;
            figure(s.name, simNow() - sim0, wallNow() - wall0);
            EXPECT_TRUE(readBytes(fd, 2 * s.record, kAdmitLimit)) << s.name << ": the stream goes on";
        } else {
            // Admitted: its place was made by closing the idle one, and it
            // stays open.
            EXPECT_TRUE(waitUntil([&] { return idle.closed(s.name) == 1; }, kAdmitLimit)) << s.name;
            figure(s.name, simNow() - sim0, wallNow() - wall0);
            EXPECT_FALSE(closedWithin(fd, milliseconds(1000))) << s.name;
        }
        EXPECT_EQ(idle.closed(s.name), 1) << s.name;
        ::close(fd);
    }
}

TEST_F(ConnectionSlotsEndToEndTest, AClientThatTalksOrWaitsForItsCallKeepsItsSlot) {
    // The last case's connections have gone from the servers.
    sleepFor(milliseconds(2000));
    ASSERT_TRUE(takenBy(g_rpc, 0));
    ASSERT_TRUE(takenBy(g_modbus, 0));
    IdlePeers idle;
    // RPC: one talker, one inside a blocking call, the rest idle.
    const int talker = connectClient(g_rpc);
    ASSERT_GE(talker, 0);
    ASSERT_TRUE(idle.open("rpc", g_rpc, RpcServer::kMaxConnections - 2));
    LinePeer blocked(rpcClient(1, kWaitProgram));
    ASSERT_TRUE(waitUntil([] { return snapshotProgramState() == 2; }, milliseconds(20000)))
        << blocked.all();
    // Modbus: one talker, the rest idle. Ports 2000 and 2010: their one
    // client talks.
    const int master = connectClient(g_modbus);
    ASSERT_GE(master, 0);
    ASSERT_TRUE(idle.open("modbus", g_modbus, MbusTcpSlaveProtocol::kMaxMasters - 1));
    ASSERT_TRUE(takenBy(g_rpc, RpcServer::kMaxConnections));
    ASSERT_TRUE(takenBy(g_modbus, MbusTcpSlaveProtocol::kMaxMasters));
    ASSERT_TRUE(waitUntil([] { return TCPServerState::port2000connected.load() == 0; }, milliseconds(5000)));
    const int command = connectClient(g_command);
    const int capture = connectClient(g_capture);
    ASSERT_TRUE(command >= 0 && capture >= 0);
    std::string commandBuffer;
    // 35 s of the controller's clock, every client that talks doing so
    // every 5 s.
    const Nanos from = simNow();
    while (simNow() - from < std::chrono::nanoseconds(kPastSilence).count() + 4 * RTT::os::kNanosPerSecond) {
        EXPECT_TRUE(rawRpcCall(talker));
        EXPECT_TRUE(rawModbusRead(master));
        sendAll(command, "state\n");
        EXPECT_EQ(replyLine(command, commandBuffer).substr(0, 2), "6:");
        sendAll(capture, "x");
        drainOpen(capture);
        // Between the talks no peer does anything in wall time.
        const MachinePace fast;
        sleepFor(milliseconds(5000));
    }
    // The single-client ports: their talking client keeps the slot.
    for (int port : {g_command, g_capture}) {
        const int fd = connectClient(port);
        EXPECT_TRUE(closedWithin(fd, kAdmitLimit)) << port;
        ::close(fd);
    }
    sendAll(command, "state\n");
    EXPECT_EQ(replyLine(command, commandBuffer).substr(0, 2), "6:");
    // The shared ports: every idle peer gives its slot to a newcomer, the
    // talkers talking on meanwhile; then a newcomer finds none silent and
    // is refused.
    struct Shared {
        const char* name;
        int port;
        int idle;
    } const shared[] = {{"rpc", g_rpc, RpcServer::kMaxConnections - 2},
                        {"modbus", g_modbus, MbusTcpSlaveProtocol::kMaxMasters - 1}};
    std::vector<int> newcomers;
    for (const Shared& s : shared) {
        for (int k = 0; k < s.idle; ++k) {
            const int fd = connectClient(s.port);
            ASSERT_GE(fd, 0);
            newcomers.push_back(fd);
        }
    }
    const Nanos admitFrom = simNow();
    bool allTaken = false;
    while (!allTaken && simNow() - admitFrom < 60 * RTT::os::kNanosPerSecond) {
        EXPECT_TRUE(rawRpcCall(talker));
        EXPECT_TRUE(rawModbusRead(master));
        sleepFor(milliseconds(2000));
        allTaken = true;
        for (const Shared& s : shared) allTaken = allTaken && idle.closed(s.name) == s.idle;
    }
    for (const Shared& s : shared) {
        EXPECT_EQ(idle.closed(s.name), s.idle) << s.name;
        const int refused = connectClient(s.port);
        EXPECT_TRUE(closedWithin(refused, kAdmitLimit)) << s.name;
        ::close(refused);
    }
    std::printf("[ figure   ] %d RPC and %d Modbus newcomers admitted in %.1f ms of the controller's clock\n",
                shared[0].idle, shared[1].idle, ms(simNow() - admitFrom));
    EXPECT_TRUE(rawRpcCall(talker)) << "the talking RPC client was kept";
    EXPECT_TRUE(rawModbusRead(master)) << "the talking Modbus master was kept";
    EXPECT_FALSE(blocked.done()) << "the call still runs on its kept connection: " << blocked.all();
    // The program ends: the blocking call returns on its own connection.
    // Till then only the program's sleep runs, on the controller's clock.
    {
        const MachinePace fast;
        blocked.join();
    }
    const rapidjson::Document r = blocked.summary();
    ASSERT_TRUE(r.IsObject()) << blocked.all();
    EXPECT_EQ(r["answers"].GetInt(), 1) << blocked.all();
    for (int fd : newcomers) ::close(fd);
    for (int fd : {talker, master, command, capture}) ::close(fd);
}

TEST_F(ConnectionSlotsEndToEndTest, ThePortCutsCommandsFromTheStream) {
    ASSERT_TRUE(waitUntil([] { return TCPServerState::port2000connected.load() == 0; }, milliseconds(5000)));
    const int fd = connectClient(g_command);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(waitUntil([] { return TCPServerState::port2000connected.load() == 1; }, milliseconds(5000)));
    // A byte every 200 ms of wall time: one reply, once the word is whole.
    for (const char c : std::string("state")) {
        sendAll(fd, &c, 1);
        std::this_thread::sleep_for(milliseconds(200));
    }
    const std::vector<std::string> slow = repliesWithin(fd, milliseconds(2000));
    ASSERT_EQ(slow.size(), 1u);
    EXPECT_EQ(slow[0].substr(0, 4), "6:0:");
    // Two commands in one read: two replies, in order.
    sendAll(fd, "state\nisprogfinish\n");
    const std::vector<std::string> two = repliesWithin(fd, milliseconds(2000));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].substr(0, 4), "6:0:");
    EXPECT_EQ(two[1], "1");
    // A line without end, over a MiB long: refused once, never held whole;
    // the port serves on.
    const std::string chunk = "run(" + std::string(65536, 'x');
    sendAll(fd, chunk);
    const std::string more(65536, 'y');
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(sendAll(fd, more, milliseconds(60000)));
    sendAll(fd, "\nstate\n");
    std::vector<std::string> after;
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<std::string> got = repliesWithin(fd, milliseconds(500));
            after.insert(after.end(), got.begin(), got.end());
            return !after.empty() && after.back().substr(0, 2) == "6:";
        },
        milliseconds(60000)));
    EXPECT_EQ(after, (std::vector<std::string>{"invalid command", after.back()}));
    EXPECT_EQ(TCPServerState::port2000connected.load(), 1);
    ::close(fd);
}

// UDP frames of the sync server's recipe as a client sends them: FF FF, its
// three states as 4-byte words, EE EE.
std::string clientFrame(std::uint32_t robotState) {
    std::string f = "\xFF\xFF";
    for (std::uint32_t w : {1u, robotState, 0u})
        for (int b = 0; b < 4; ++b) f.push_back(static_cast<char>((w >> (8 * b)) & 0xFF));
    return f + "\xEE\xEE";
}

TEST_F(ConnectionSlotsEndToEndTest, Port9350TakesWholeDatagramsAndAnswersOnlyTheSendersItTook) {
    // The port's listener of this test takes over the hand-over of 9350, so
    // that controllers side by side never share it.
    auto port = std::make_unique<TCP_SERVER>(TCP_SERVER::kRecipePort9350, false, 0);
    port->run();
    ASSERT_TRUE(waitUntil([&] { return port->openDone(); }, milliseconds(5000)));
    ASSERT_GE(port->getSocket(), 0);
    const int target = port->getBoundPort();
    int peers[3];
    for (int& p : peers) {
        brix::test::ClientOptions datagrams;
        datagrams.type = SOCK_DGRAM;
        p = connectClient(target, datagrams);
        ASSERT_GE(p, 0);
    }
    auto answers = [&](int p) {
        std::string got;
        drainOpen(p, &got);
        return got.size();
    };
    SyncRegisters& block = SyncRegisters::process();
    // No cyclic recipe yet: a whole frame is taken from nobody, answered to
    // nobody.
    ::send(peers[0], clientFrame(7).data(), 16, 0);
    sleepFor(milliseconds(500));
    EXPECT_EQ(answers(peers[0]), 0u);
    // The sync server's recipe: a frame cut across two datagrams of one
    // peer is not decoded, and that peer gets no answer.
    ASSERT_EQ(e2e::submitAndWait(taskByName("setSyncMove", R"({"task":"setSyncMove","req":{"mode":0,"active":true}})"),
                                 Task::WebUI, kTaskLimit),
              Task::Finished);
    // Its recipe is loaded by a task of its own.
    ASSERT_TRUE(waitUntil([] { return TransportManagement::getInstance()->udp9350()->isReal(); }, milliseconds(5000)));
    sleepFor(milliseconds(200));
    for (int p : peers) answers(p);
    const std::uint32_t framesBefore = block.deliveredFrames();
    const std::string cut = clientFrame(9);
    ::send(peers[0], cut.data(), 8, 0);
    ::send(peers[0], cut.data() + 8, 8, 0);
    sleepFor(milliseconds(500));
    EXPECT_EQ(block.deliveredFrames(), framesBefore);
    EXPECT_NE(block.getState(SyncRegisters::kC2SRobotState), 9);
    EXPECT_EQ(answers(peers[0]), 0u) << "a peer whose datagram was never taken";
    // A whole frame of the second peer is taken: it alone is answered, and
    // the third peer's frames are not taken while it talks.
    for (int i = 0; i < 10; ++i) {
        ::send(peers[1], clientFrame(5).data(), 16, 0);
        ::send(peers[2], clientFrame(3).data(), 16, 0);
        sleepFor(milliseconds(50));
    }
    EXPECT_TRUE(waitUntil([&] { return block.getState(SyncRegisters::kC2SRobotState) == 5; }, milliseconds(2000)));
    sleepFor(milliseconds(200));
    EXPECT_GT(answers(peers[1]), 0u);
    EXPECT_EQ(answers(peers[0]), 0u);
    EXPECT_EQ(answers(peers[2]), 0u);
    EXPECT_EQ(block.getState(SyncRegisters::kC2SRobotState), 5);
    EXPECT_EQ(e2e::submitAndWait(taskByName("setSyncMove", R"({"task":"setSyncMove","req":{"mode":0,"active":false}})"),
                                 Task::WebUI, kTaskLimit),
              Task::Finished);
    for (int p : peers) ::close(p);
    port.reset();
}

// A script TCP server serves one client; a peer that connects and says
// nothing holds it only until a newcomer comes after 30 s of its silence.
// The peers come from their own loopback addresses, so the server's client
// address tells which one it serves.
TEST_F(ConnectionSlotsEndToEndTest, AScriptServerGivesASilentClientsPlaceToANewcomerAfter30s) {
    const int port = unusedLoopbackPort();
    const std::string open = R"({"task":"socketOpen","req":{"name":"slot_srv","port":)" + std::to_string(port) +
                             R"(,"server":true}})";
    ASSERT_EQ(submitAndWait(taskByName("socketOpen", open), Task::WebUI, kTaskLimit), Task::Finished);
    int index = -1;
    TCPServerNode* node = TCPServerManagement::getInstance()->findServerSocket("slot_srv", index);
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(waitUntil([&] { return node->isListening(); }, kAdmitLimit));
    auto connectFrom = [port](const char* from) {
        brix::test::ClientOptions options;
        options.from = from;
        return connectClient(port, options);
    };
    const int idle = connectFrom("127.0.0.2");
    ASSERT_GE(idle, 0);
    ASSERT_TRUE(waitUntil([&] { return node->getClientIP() == "127.0.0.2"; }, kAdmitLimit));
    // Found even when it vanishes without a word.
    const int served = node->getClientSocket();
    int keepAlive = 0;
    socklen_t size = sizeof keepAlive;
    ASSERT_EQ(::getsockopt(served, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &size), 0);
    EXPECT_EQ(keepAlive, 1);
    const Nanos connected = simNow();

    // While the idle peer is fresh the newcomer waits its turn.
    const int next = connectFrom("127.0.0.3");
    ASSERT_GE(next, 0);
    sleepFor(milliseconds(1000));
    EXPECT_EQ(node->getClientIP(), "127.0.0.2");
    EXPECT_TRUE(drainOpen(idle));
    {
        const MachinePace fast;
        sleepFor(milliseconds(kPastSilence.count()) - std::chrono::nanoseconds(simNow() - connected));
    }
    // Then it is served at once, in the place of the silent one.
    EXPECT_TRUE(waitUntil([&] { return node->getClientIP() == "127.0.0.3"; }, kAdmitLimit)) << node->getClientIP();
    EXPECT_TRUE(closedWithin(idle, kAdmitLimit));
    EXPECT_TRUE(node->isConnected());
    ::close(idle);
    ::close(next);
    EXPECT_TRUE(waitUntil([&] { return !node->isConnected(); }, kAdmitLimit));
    const std::string close = R"({"task":"socketClose","req":{"name":"slot_srv"}})";
    EXPECT_EQ(submitAndWait(taskByName("socketClose", close), Task::WebUI, kTaskLimit), Task::Finished);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
