// The RPC service end to end: the whole controller on the simulated bus, in
// this process, and an independent client on loopback. The client is Debian's
// python3-thrift with stubs generated at test time from the controller's own
// interface definition (`thrift --gen py`), run with /usr/bin/python3; it
// powers the arm on, enables it, moves it and streams joint set-points to it
// through the service, and the test checks what came back against the
// targets it chose and the arm cycle's published set-points. The figures of the benchmarks (round trip
// of a status getter with ten concurrent clients; planning steps from a
// movej call to its first changed set-point) use the generated C++ client
// and are printed, never asserted: wall time is the machine's.
//
// Once it is up, the controller runs at wall pace (real-time factor 1,
// PeerPace): nearly every step here is a python client at the machine's
// pace, and at factor 0 the controller would simulate idle ticks flat out
// beside each of them (ten simulated seconds for every wall second the
// clients take), CPU that proves nothing. Its start-up, which waits on no
// client, runs at factor 0, and the table of every operation a few times
// faster than the wall (see there). Every limit and figure is still the
// controller's clock.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sstream>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <spdlog/spdlog.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#endif
#elif defined(__SANITIZE_ADDRESS__)
#include <sanitizer/allocator_interface.h>
#endif
#include <thrift/transport/TSocket.h>

#include "EndToEndSupport.h"
#include "MachinePace.h"
#include "RPCRobot.h"
#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/PeerLogBudget.h"
#include "logrt/Logrt.h"
#include "rtt/Clock.h"
#include "control/model/StatusSnapshot.h"
#include "control/motion/test/StreamFilterReference.h"
#include "control/channels/rpc/RPCServer.h"
#include "control/filesystem/ListingGate.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(50);
constexpr auto kSettleLimit = std::chrono::seconds(2);
// The simulated drives reach the commanded position to a few encoder
// counts; the snapshot carries it as a float.
constexpr double kJointTolerance = 1e-4;  // rad
// The set-points the drives receive carry the control offsets on top of
// the planned target.
constexpr double kSetPointTolerance = 1e-3;  // rad
constexpr double kPlanningStep = 0.016;   // s, the slow cycle's period
// Where the client moves the arm, from the rest pose after start-up.
constexpr std::array<double, kJoints> kMoveDeg{10, -8, 12, -10, 9, -7};

std::string csv(const Joints& q) {
    std::string out;
    char buf[32];
    for (double v : q) {
        std::snprintf(buf, sizeof buf, "%.9f", v);
        out += (out.empty() ? "" : ",") + std::string(buf);
    }
    return out;
}

// Runs a command and returns what it printed on standard output, one line
// per entry.
std::vector<std::string> runLines(const std::string& command) {
    std::vector<std::string> lines;
    std::string out;
    if (runShell(command, out) == -1) return lines;
    std::size_t from = 0;
    while (from < out.size()) {
        const std::size_t end = out.find('\n', from);
        if (end == std::string::npos) {
            lines.push_back(out.substr(from));
            break;
        }
        lines.push_back(out.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

// The JSON records a client scenario printed.
struct Replies {
    std::vector<std::shared_ptr<rapidjson::Document>> records;
    std::string raw;
    // The record whose "step" is `step` (or the i-th record when step is
    // null); an empty object when there is none.
    const rapidjson::Value& at(const char* step, std::size_t i = 0) const {
        static const rapidjson::Document kEmpty = [] {
            rapidjson::Document d;
            d.SetObject();
            return d;
        }();
        std::size_t n = 0;
        for (const auto& r : records) {
            if (step == nullptr) {
                if (n++ == i) return *r;
            } else if (r->HasMember("step") && std::string((*r)["step"].GetString()) == step) {
                return *r;
            }
        }
        return kEmpty;
    }
};

int intOf(const rapidjson::Value& v, const char* key) { return v.HasMember(key) && v[key].IsInt() ? v[key].GetInt() : -1000; }

std::vector<double> doublesOf(const rapidjson::Value& v, const char* key) {
    std::vector<double> out;
    if (!v.HasMember(key) || !v[key].IsArray()) return out;
    for (const auto& x : v[key].GetArray()) out.push_back(x.GetDouble());
    return out;
}

std::string textOf(const rapidjson::Value& v, const char* key) {
    return v.HasMember(key) && v[key].IsString() ? v[key].GetString() : std::string();
}

// The generated C++ client on its own connection, for the benchmarks.
struct CppClient {
    explicit CppClient(int port) {
        socket = std::make_shared<apache::thrift::transport::TSocket>("127.0.0.1", port);
        socket->setRecvTimeout(60000);
        transport = std::make_shared<apache::thrift::transport::TBufferedTransport>(socket);
        auto protocol = std::make_shared<apache::thrift::protocol::TBinaryProtocol>(transport);
        client = std::make_unique<rc::rpc::RPCRobotClient>(protocol);
        transport->open();
    }
    ~CppClient() { transport->close(); }
    std::shared_ptr<apache::thrift::transport::TSocket> socket;
    std::shared_ptr<apache::thrift::transport::TTransport> transport;
    std::unique_ptr<rc::rpc::RPCRobotClient> client;
};

rc::rpc::Op noTriggers() { return rc::rpc::Op(); }

class RpcEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_port = unusedLoopbackPort();
        setenv(RpcServer::kPortEnv, std::to_string(s_port).c_str(), 1);
        s_stubs = std::make_unique<brix::test::TempDir>("brix-rpc-stubs");
        const std::string gen = std::string(BRIX_THRIFT_COMPILER) + " --gen py -out " + s_stubs->path() + "/gen-py " +
                                BRIX_SOURCE_DIR "/rc/src/control/channels/rpc/RPCRobot.thrift 2>&1";
        std::filesystem::create_directories(s_stubs->path() + "/gen-py");
        s_stubsMade = std::system(gen.c_str()) == 0;
        SuiteController::start(s_, "brix-rpc-end-to-end", bringUp);
        // Every case waits on a client that works in wall time.
        s_->atWallPace();
    }
    static void TearDownTestSuite() {
        SuiteController::finish(s_);
        s_stubs.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(s_stubsMade) << "thrift --gen py failed";
        ASSERT_TRUE(s_->ready) << "the controller or its RPC port did not come up";
    }

    // The controller is ready and its RPC port answers connections.
    static bool bringUp() {
        if (!s_->run.waitReady(kReadyLimit)) return false;
        s_->recorder = std::make_unique<Recorder>();
        if (!waitPublishing(*s_->recorder)) return false;
        // Its server thread listens at the machine's pace.
        return waitUntilWall(
            [] {
                try {
                    CppClient c(s_port);
                    return true;
                } catch (const std::exception&) {
                    return false;
                }
            },
            std::chrono::milliseconds(20000));
    }

    static Replies client(const std::string& scenario, const std::string& args = std::string()) {
        const std::string command = "/usr/bin/python3 " BRIX_SOURCE_DIR "/rc/src/control/startup/test/rpc_client.py " +
                                    s_stubs->path() + " " + std::to_string(s_port) + " " + scenario + " " + args +
                                    " 2>&1";
        Replies r;
        for (const std::string& line : runLines(command)) {
            r.raw += line + "\n";
            auto doc = std::make_shared<rapidjson::Document>();
            doc->Parse(line.c_str());
            if (!doc->HasParseError() && doc->IsObject()) r.records.push_back(doc);
        }
        return r;
    }

    static Joints restJoints() { return commandAtRest(*s_->recorder, kSettleLimit); }

    static SuiteController* s_;
    static int s_port;
    static std::unique_ptr<brix::test::TempDir> s_stubs;
    static bool s_stubsMade;
};

SuiteController* RpcEndToEndTest::s_ = nullptr;
int RpcEndToEndTest::s_port = 0;
std::unique_ptr<brix::test::TempDir> RpcEndToEndTest::s_stubs;
bool RpcEndToEndTest::s_stubsMade = false;

void expectJoints(const std::vector<double>& got, const Joints& want, const char* what,
                  double tolerance = kJointTolerance) {
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kJoints)) << what;
    for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(got[j], want[j], tolerance) << what << " joint " << j + 1;
}

// Power on, enable, a blocking movej whose end state comes back and whose
// target the joints then hold; a non-blocking move followed by its id;
// refusals by the handler and by the task's own check; the handler's own
// checks of the settings.
TEST_F(RpcEndToEndTest, ClientPowersEnablesAndMovesTheArm) {
    const Joints start = restJoints();
    const Joints target = plusDeg(start, kMoveDeg);
    const Replies r = client("motion", csv(target) + " " + csv(start));
    ASSERT_FALSE(r.records.empty()) << r.raw;

    const rapidjson::Value& early = r.at("refused_by_filter");
    EXPECT_GE(intOf(early, "id"), 16) << r.raw;
    EXPECT_EQ(intOf(early, "state"), Task::Illegal) << "a move before power-on is refused by the filter";
    EXPECT_EQ(intOf(r.at("power_on"), "result"), Task::Finished) << r.raw;
    EXPECT_EQ(intOf(r.at("enable"), "result"), Task::Finished) << r.raw;
    EXPECT_EQ(intOf(r.at("movej"), "result"), Task::Finished) << r.raw;
    expectJoints(doublesOf(r.at("joints"), "value"), target, "actual joints after the blocking movej");
    expectJoints(doublesOf(r.at("target_joints"), "value"), target, "target joints after the blocking movej",
                 kSetPointTolerance);

    // The status record: per-joint lists of the joint count, the drive
    // temperature equal to the joint temperature, every drive ready, robot
    // state Enable, the optional torques sent.
    const rapidjson::Value& status = r.at("status");
    expectJoints(doublesOf(status, "expect"), target, "status: commanded joints", kSetPointTolerance);
    expectJoints(doublesOf(status, "actual"), target, "status: measured joints", kSetPointTolerance);
    EXPECT_EQ(doublesOf(status, "driver"), doublesOf(status, "temperature"));
    ASSERT_TRUE(status.HasMember("ready") && status["ready"].IsArray()) << r.raw;
    EXPECT_EQ(status["ready"].Size(), static_cast<rapidjson::SizeType>(kJoints));
    for (const auto& ready : status["ready"].GetArray()) EXPECT_TRUE(ready.GetBool());
    EXPECT_EQ(intOf(status, "robot_state"), kRobotEnabled);
    EXPECT_TRUE(status.HasMember("torques_sent") && status["torques_sent"].GetBool());

    // The I/O record's list sizes are the banks' sizes.
    const std::vector<double> sizes = doublesOf(r.at("io"), "sizes");
    const std::vector<double> banks{4, 4, 4, 4, 16, 16, 8, 8, 2, 16, 16, 64, 64, 32, 32, 32, 32};
    EXPECT_EQ(sizes, banks) << r.raw;

    // The TCP pose in the active tool and work object equals the plain
    // getter's; an unknown tool gives an empty list.
    const rapidjson::Value& tcp = r.at("tcp_pose");
    const std::vector<double> plain = doublesOf(tcp, "value"), coord = doublesOf(tcp, "coord");
    ASSERT_EQ(plain.size(), 6u) << r.raw;
    ASSERT_EQ(coord.size(), 6u) << r.raw;
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(coord[i], plain[i], 1e-4) << "tcp pose component " << i;
    EXPECT_TRUE(doublesOf(tcp, "unknown_tool").empty());

    // Forward kinematics of the standing joints is the TCP pose the status
    // shows; the state bytes read Enable first.
    const rapidjson::Value& kine = r.at("kinematics");
    const std::vector<double> fk = doublesOf(kine, "fk"), tcpNow = doublesOf(kine, "tcp");
    ASSERT_EQ(fk.size(), 6u) << r.raw;
    ASSERT_EQ(tcpNow.size(), 6u) << r.raw;
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(fk[i], tcpNow[i], 1e-4) << "forward kinematics component " << i;
    const std::vector<double> stateBytes = doublesOf(kine, "state");
    ASSERT_EQ(stateBytes.size(), 4u) << r.raw;
    EXPECT_EQ(stateBytes[0], kRobotEnabled);

    // A non-blocking move answers its id (the counter starts at 16), whose
    // polled state ends Finished, and the arm is back.
    const rapidjson::Value& nb = r.at("movej_nonblocking");
    EXPECT_GE(intOf(nb, "id"), 16) << r.raw;
    EXPECT_EQ(intOf(nb, "state"), Task::Finished) << r.raw;
    expectJoints(doublesOf(r.at("joints_back"), "value"), start, "actual joints after the non-blocking movej");

    // Refusals.
    EXPECT_EQ(intOf(r.at("bad_speed"), "result"), Task::ParameterMismatch) << "speed 0 is refused by the handler";
    const rapidjson::Value& refused = r.at("refused_nonblocking");
    EXPECT_GE(intOf(refused, "id"), 16) << "a blend value of 60 passes the handler: an id comes back";
    EXPECT_EQ(intOf(refused, "state"), Task::ParameterMismatch) << "and its state is the refusal";
    EXPECT_EQ(intOf(r.at("refused_blocking"), "result"), Task::ParameterMismatch);
    EXPECT_EQ(intOf(r.at("unknown_id"), "state"), Task::Idle);
    EXPECT_EQ(intOf(r.at("unbuilt"), "result"), -1) << "cal_traj_time answers its failure";

    const rapidjson::Value& speed = r.at("speed");
    EXPECT_EQ(intOf(speed, "good"), Task::Finished);
    EXPECT_EQ(intOf(speed, "global_speed"), 37) << "37.9 % reads back truncated";
    EXPECT_EQ(intOf(speed, "bad"), Task::ParameterMismatch);
    const rapidjson::Value& teach = r.at("teach_speed");
    EXPECT_EQ(intOf(teach, "zero"), Task::ParameterMismatch);
    EXPECT_EQ(intOf(teach, "one"), Task::Finished);
    EXPECT_EQ(intOf(teach, "read"), 1);
    EXPECT_EQ(intOf(teach, "high"), Task::ParameterMismatch);
    const rapidjson::Value& mode = r.at("switch_mode");
    EXPECT_EQ(intOf(mode, "high"), Task::ParameterMismatch);
    EXPECT_EQ(intOf(mode, "negative"), Task::ParameterMismatch);
    const rapidjson::Value& collision = r.at("collision");
    EXPECT_EQ(intOf(collision, "off"), Task::Finished) << r.raw;
    EXPECT_EQ(intOf(collision, "negative"), Task::ParameterMismatch);
    EXPECT_EQ(intOf(collision, "on"), Task::Finished);
    EXPECT_EQ(GlobalValue::s_collision_level.load(), 1);
    EXPECT_TRUE(r.at("heartbeat").HasMember("answered")) << "a void call gets its reply";
}

// Simulation on: a move changes the reported joints while the drives stay;
// simulation off (not blocking: its id answers its end) brings the joints
// and the commands back to where the drives stood. The operating mode goes
// to Auto and back through the safety board; the remote mode is refused.
TEST_F(RpcEndToEndTest, SimulationAndOperatingModeSwitchesReachTheArm) {
    const Joints start = restJoints();
    const Joints target = plusDeg(start, kMoveDeg);
    const Replies r = client("modes", csv(target));
    ASSERT_FALSE(r.records.empty()) << r.raw;
    EXPECT_EQ(intOf(r.at("power_on"), "result"), Task::Finished) << r.raw;
    EXPECT_EQ(intOf(r.at("enable"), "result"), Task::Finished) << r.raw;
    expectJoints(doublesOf(r.at("joints_before"), "value"), start, "joints before simulation");
    EXPECT_EQ(intOf(r.at("simulation_on"), "result"), Task::Finished) << r.raw;
    EXPECT_EQ(intOf(r.at("movej_simulated"), "result"), Task::Finished) << r.raw;
    expectJoints(doublesOf(r.at("joints_simulated"), "value"), target, "joints of the simulated move");
    const rapidjson::Value& off = r.at("simulation_off");
    EXPECT_GE(intOf(off, "id"), 16) << r.raw;
    EXPECT_EQ(intOf(off, "state"), Task::Finished) << r.raw;
    expectJoints(doublesOf(r.at("joints_after"), "value"), start, "joints after simulation");
    EXPECT_FALSE(GlobalValue::s_data_robot.simulation);
    const Joints commands = restJoints();
    expectJoints(std::vector<double>(commands.begin(), commands.end()), start, "commands after simulation");

    const rapidjson::Value& mode = r.at("switch_mode");
    EXPECT_EQ(intOf(mode, "auto"), Task::Finished) << r.raw << describe(drainErrors());
    EXPECT_EQ(intOf(mode, "manual"), Task::Finished) << r.raw;
    EXPECT_EQ(intOf(mode, "remote"), Task::ParameterMismatch) << "only Manual and Auto are switched";
}

// A method the service does not have: an exception reply of kind unknown
// method with the call's sequence id, and the connection stays usable.
TEST_F(RpcEndToEndTest, UnknownMethodGetsInvalidMethodNameAndTheConnectionStays) {
    const Replies r = client("unknown", "no_such_method");
    const rapidjson::Value& e = r.at(nullptr, 0);
    EXPECT_EQ(textOf(e, "message"), "Invalid method name: 'no_such_method'") << r.raw;
    EXPECT_EQ(intOf(e, "type"), 3) << "message type exception";
    EXPECT_EQ(intOf(e, "seqid"), 77);
    EXPECT_EQ(intOf(e, "error_type"), 1) << "unknown method";
    EXPECT_GE(intOf(r.at(nullptr, 1), "after"), 0) << r.raw;
}

// Idle connections never lock a further client out: more than a pool of ten.
TEST_F(RpcEndToEndTest, ElevenIdleConnectionsLeaveATwelfthClientServed) {
    const Replies r = client("idle", "11");
    EXPECT_EQ(intOf(r.at(nullptr, 0), "idle"), 11) << r.raw;
    EXPECT_EQ(intOf(r.at(nullptr, 0), "joints"), kJoints) << r.raw;
}

// A string, a list or a whole message over the limits closes only its own
// connection.
TEST_F(RpcEndToEndTest, OverLimitMessagesCloseOnlyTheirConnection) {
    const Replies r = client("overlimit");
    EXPECT_EQ(intOf(r.at(nullptr, 0), "before"), kJoints) << r.raw;
    EXPECT_EQ(textOf(r.at(nullptr, 1), "string"), "closed") << r.raw;
    EXPECT_EQ(textOf(r.at(nullptr, 1), "list"), "closed") << r.raw;
    EXPECT_EQ(textOf(r.at(nullptr, 1), "message"), "closed") << r.raw;
    EXPECT_EQ(intOf(r.at(nullptr, 2), "after"), kJoints) << r.raw;
}

// Peers that each stop inside a long message, every one within the bounds of
// a message, hold together no more than the server's shared budget: those
// the budget holds stay open, every later one is closed, a small call from
// another client is answered meanwhile, and once the stopped peers leave a
// new long message is read again.
TEST_F(RpcEndToEndTest, PeersStoppedInsideLongMessagesHoldNoMoreThanTheSharedBudget) {
    constexpr int kPeers = 8;
    const Replies r = client("budget", std::to_string(kPeers));
    const long sent = intOf(r.at(nullptr, 0), "sent");
    ASSERT_GT(sent, 12 << 20) << r.raw;
    // Each draws all it sent past the first 64 KiB free to every message.
    const int held = static_cast<int>(RpcServer::kMaxReadingBytes / static_cast<std::size_t>(sent - 64 * 1024));
    ASSERT_LT(held, kPeers);
    EXPECT_EQ(intOf(r.at(nullptr, 1), "open"), held) << r.raw;
    EXPECT_EQ(intOf(r.at(nullptr, 1), "closed"), kPeers - held) << r.raw;
    EXPECT_EQ(intOf(r.at(nullptr, 1), "joints"), kJoints) << r.raw;
    EXPECT_EQ(textOf(r.at(nullptr, 2), "late"), "open") << r.raw;
    EXPECT_EQ(intOf(r.at(nullptr, 2), "after"), kJoints) << r.raw;
}

// Peers that each send only the head of a call whose list declares 100 000
// points (a few bytes each) make the server hold no more than its shared
// budget between them: the process grows by at most the budget and the
// room each message has free (ASan's shadow of it too, and some slack for
// the rest of the controller), the peers past the budget are ended, and
// another client is served meanwhile.
TEST_F(RpcEndToEndTest, PeersDeclaringLongListsHoldNoMoreThanTheSharedBudget) {
    constexpr int kPeers = 16;
    const Replies r = client("presize", std::to_string(kPeers) + " " + std::to_string(::getpid()));
    const rapidjson::Value& seen = r.at(nullptr, 0);
    const long grownKib = static_cast<long>(intOf(seen, "during_kib")) - intOf(seen, "before_kib");
    const std::size_t held = RpcServer::kMaxReadingBytes + kPeers * 64 * 1024;
    const long boundKib = static_cast<long>((held + held / 8 + (16u << 20)) >> 10);
    EXPECT_LE(grownKib, boundKib) << r.raw;
    EXPECT_GT(intOf(seen, "closed"), 0) << r.raw;
    EXPECT_EQ(intOf(seen, "open") + intOf(seen, "closed"), kPeers) << r.raw;
    EXPECT_EQ(intOf(seen, "joints"), kJoints) << r.raw;
}

// Peers that each send only the head of a call whose string declares 1 MiB
// and then nothing (by turns the call's name and its argument), behind
// peers stopped inside long messages that take most of the shared budget,
// make the server hold no more than that budget: a string's room is drawn
// when its length comes, so only as many as the budget has room for stay
// open (their connections read their heads in no fixed order), the
// process grows by at most the budget and the room each message has free
// (with the slack of the lists' case), and another client is served
// meanwhile.
TEST_F(RpcEndToEndTest, PeersDeclaringLongStringsHoldNoMoreThanTheSharedBudget) {
    constexpr int kFill = 5;
    constexpr int kPeers = 56;  // with the fill and the client, within the 64 connections
    constexpr std::size_t kFree = 64 * 1024;
    constexpr std::size_t kDeclared = 1 << 20;
    const Replies r = client("strings", std::to_string(kFill) + " " + std::to_string(kPeers) + " " +
                                            std::to_string(::getpid()));
    const rapidjson::Value& seen = r.at(nullptr, 0);
    ASSERT_TRUE(seen.HasMember("head_bytes") && seen["head_bytes"].IsArray()) << r.raw;
    const auto sent = static_cast<std::size_t>(intOf(seen, "sent"));
    ASSERT_GT(sent, std::size_t{12} << 20) << r.raw;
    // A stopped long message draws what it sent past its free share; a
    // declared string, the head before it and its whole length. The room
    // left takes as many strings of either kind.
    ASSERT_LT(kFill * (sent - kFree), RpcServer::kMaxReadingBytes);
    const std::size_t left = RpcServer::kMaxReadingBytes - kFill * (sent - kFree);
    const auto cost = [&](int kind) {
        return static_cast<std::size_t>(seen["head_bytes"][kind].GetInt()) + kDeclared - kFree;
    };
    const auto held = static_cast<long>(left / cost(0));
    ASSERT_EQ(held, static_cast<long>(left / cost(1)));
    ASSERT_LT(held, kPeers / 2);  // so that peers of both kinds are ended
    const std::string open = textOf(seen, "open");
    ASSERT_EQ(open.size(), static_cast<std::size_t>(kPeers)) << r.raw;
    EXPECT_EQ(intOf(seen, "fill_open"), kFill) << r.raw;
    EXPECT_EQ(std::count(open.begin(), open.end(), 'o'), held) << r.raw;
    const long grownKib = static_cast<long>(intOf(seen, "during_kib")) - intOf(seen, "before_kib");
    const std::size_t bound = RpcServer::kMaxReadingBytes + (kFill + kPeers) * kFree;
    const long boundKib = static_cast<long>((bound + bound / 8 + (16u << 20)) >> 10);
    std::printf("[ figure   ] %d peers declaring 1 MiB strings behind %d long messages: resident growth %ld KiB "
                "(bound %ld KiB)\n",
                kPeers, kFill, grownKib, boundKib);
    EXPECT_LE(grownKib, boundKib) << r.raw;
    EXPECT_EQ(intOf(seen, "joints"), kJoints) << r.raw;
}

// What a peer's flood put into the process log: the lines of its channel
// written and the bytes of their text (from where `peerText` finds it), the
// lines left out that the channel's count lines give ("<head><n> lines left
// out (past ...)"), whether the controller's own line amid the flood is
// there.
struct FloodLines {
    std::uint64_t written = 0;
    std::uint64_t weight = 0;
    std::uint64_t counted = 0;
    bool ownLine = false;
};

template <class PeerText>
FloodLines tallyFlood(std::vector<std::string>::const_iterator begin, std::vector<std::string>::const_iterator end,
                      const std::string& countHead, PeerText peerText) {
    static const std::string kCountTail = " lines left out (past 10 lines or 4096 bytes a second)";
    FloodLines f;
    for (auto it = begin; it != end; ++it) {
        const std::string& line = *it;
        const std::size_t at = peerText(line);
        const std::size_t count = line.find(countHead);
        if (at != std::string::npos) {
            ++f.written;
            f.weight += line.size() - at;
        } else if (count != std::string::npos && line.size() > kCountTail.size() &&
                   line.compare(line.size() - kCountTail.size(), kCountTail.size(), kCountTail) == 0) {
            f.counted += std::stoull(line.substr(count + countHead.size()));
        } else if (line.find("[BrixZuruvAPI] Close pop-up window") != std::string::npos) {
            f.ownLine = true;
        }
    }
    return f;
}

// The flood's lines and bytes against the channel's budget over the
// controller's seconds it took, and the controller's own line among them.
void expectWithinBudget(const FloodLines& f, double seconds) {
    EXPECT_TRUE(f.ownLine) << "the controller's own line amid the flood";
    EXPECT_LE(f.written, PeerLogBudget::kBurstLines + PeerLogBudget::kLinesPerSecond * seconds) << seconds << " s";
    EXPECT_LE(f.weight, PeerLogBudget::kBurstBytes + PeerLogBudget::kBytesPerSecond * seconds) << seconds << " s";
}

// The bytes of lines of the log, their line ends counted.
std::size_t bytesOf(const std::vector<std::string>& lines) {
    std::size_t bytes = 0;
    for (const std::string& line : lines) bytes += line.size() + 1;
    return bytes;
}

// The lines the log took since `log`'s last take, once the logger has
// written every line queued so far.
std::vector<std::string> flushedLines(ProcessLog& log) {
    const std::shared_ptr<spdlog::logger> process = spdlog::get("global_logger");
    EXPECT_TRUE(process);
    EXPECT_TRUE(process && v::logrt::waitFlushed(*process, std::chrono::milliseconds(60000)));
    return log.take();
}

// A folder of many files in the home, whose listing is the largest reply
// the service gives, and that listing's bytes on the wire counted from the
// names alone: the reply's head (version word, the name, the sequence id),
// the result's field (type, id) and the map's head (two types, a count),
// then for each file its name's length, its name and its type, and the
// result's and the field's stops.
struct LargeFolder {
    static constexpr int kFiles = 100000;
    // Names long enough that a listing passes what the kernel buffers for
    // a peer that reads nothing (4 MiB at most for the server's socket).
    static constexpr const char* kStem = "a-file-name-as-long-as-a-program-with-its-project-and-date-";
    std::string path;
    std::size_t replyBytes = 0;
    explicit LargeFolder(const std::string& home, const char* folder = "listing", int files = kFiles,
                         const char* stem = kStem)
        : path(home + "/" + folder) {
        std::filesystem::create_directories(path);
        replyBytes = 4 + 4 + std::strlen("get_files_list") + 4 + 3 + 6 + 1;
        char name[256];  // the longest name a file may have, and its end
        for (int i = 0; i < files; ++i) {
            std::snprintf(name, sizeof name, "%s%06d.txt", stem, i);
            std::FILE* f = std::fopen((path + "/" + name).c_str(), "w");
            if (f != nullptr) std::fclose(f);
            replyBytes += 4 + std::strlen(name) + 4;
        }
    }
    ~LargeFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// The bytes of a get_files_list call for `path`, as the generated client
// sends them.
std::string filesListCall(const std::string& path) {
    auto memory = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    rc::rpc::RPCRobotClient encoder(std::make_shared<apache::thrift::protocol::TBinaryProtocol>(memory));
    encoder.send_get_files_list(path);
    return memory->getBufferAsString();
}

// A plain socket to the port with a small receive buffer, that has sent
// `call`; -1 when it could not.
int sentPeer(int port, const std::string& call) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int small = 4096;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        ::send(fd, call.data(), call.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(call.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The server has answered the peer's call: bytes of its reply wait unread,
// or the socket has ended.
bool answered(int fd) {
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) return true;
    char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// The controller's live heap under the address sanitizer (its quarantine of
// freed blocks would count in the resident size), the resident size
// otherwise.
double heapInUse() {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRIX_RPC_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(BRIX_RPC_ASAN)
    return static_cast<double>(__sanitizer_get_current_allocated_bytes());
#else
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f != nullptr) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
#endif
}

// Reads the whole reply of `bytes` on `fd` a piece of 16 KiB at a time with
// a pause after each, and decodes it as get_files_list's; the entries, or
// -1 when the reply did not come whole.
long readSlowly(int fd, std::size_t bytes) {
    std::string got;
    char piece[16 * 1024];
    while (got.size() < bytes) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) return -1;
        const ssize_t n = ::recv(fd, piece, std::min(sizeof piece, bytes - got.size()), 0);
        if (n <= 0) return -1;
        got.append(piece, static_cast<std::size_t>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto memory = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    memory->write(reinterpret_cast<const uint8_t*>(got.data()), static_cast<uint32_t>(got.size()));
    rc::rpc::RPCRobotClient decoder(std::make_shared<apache::thrift::protocol::TBinaryProtocol>(memory));
    std::map<std::string, int32_t> listed;
    try {
        decoder.recv_get_files_list(listed);
    } catch (const std::exception&) {
        return -1;
    }
    return static_cast<long>(listed.size());
}

// Peers that each ask for the listing of a folder of 100 000 files and never
// read it make the server hold no more than the replies' shared budget
// between them, beside the share each reply has free, one reply being
// gathered and some slack for the rest of the controller; without the
// budget each would keep its whole result (some 100 bytes a file in the
// heap) for as long as it stays. Meanwhile a client that reads at once and
// one that reads slowly but steadily each get the whole listing, and after
// them a further client is served.
TEST_F(RpcEndToEndTest, PeersThatNeverReadTheirRepliesHoldNoMoreThanTheRepliesBudget) {
    // Twice as many as the budget keeps replies for: without it they hold
    // some 14 MiB each, more than twice the bound together.
    constexpr int kPeers = 16;
    constexpr std::size_t kFree = 64 * 1024;
    const LargeFolder folder(s_->run.home().path());
    ASSERT_GT(folder.replyBytes, std::size_t{4} << 20) << "more than the kernel buffers";
    ASSERT_GT(folder.replyBytes - kFree, RpcServer::kMaxReplyBytes / kPeers) << "so that the peers pass the budget";
    const std::string call = filesListCall(folder.path);
    const double before = heapInUse();
    std::vector<int> peers;
    for (int i = 0; i < kPeers; ++i) {
        const int fd = sentPeer(s_port, call);
        ASSERT_GE(fd, 0) << "peer " << i;
        peers.push_back(fd);
    }
    double most = before;
    const auto allAnswered = [&] {
        most = std::max(most, heapInUse());
        return std::all_of(peers.begin(), peers.end(), answered);
    };
    EXPECT_TRUE(waitUntilWall(allAnswered, std::chrono::milliseconds(240000)));

    // At once, then slowly: a reply that has just begun draws all it has.
    std::map<std::string, int32_t> listed;
    {
        CppClient sound(s_port);
        sound.client->get_files_list(listed, folder.path);
    }
    EXPECT_EQ(listed.size(), static_cast<std::size_t>(LargeFolder::kFiles));
    EXPECT_EQ(listed.count(std::string(LargeFolder::kStem) + "000000.txt"), 1u);
    EXPECT_EQ(listed.count(std::string(LargeFolder::kStem) + "099999.txt"), 1u);
    const int slow = sentPeer(s_port, call);
    ASSERT_GE(slow, 0);
    EXPECT_EQ(readSlowly(slow, folder.replyBytes), LargeFolder::kFiles);
    ::close(slow);

    const double bound = static_cast<double>(RpcServer::kMaxReplyBytes + (kPeers + 2) * kFree +
                                             2 * folder.replyBytes + (std::size_t{16} << 20));
    double held = heapInUse() - before;
    // The shut connections' threads give their replies back as they end.
    waitUntilWall(
        [&] {
            held = heapInUse() - before;
            most = std::max(most, heapInUse());
            return held < bound;
        },
        std::chrono::milliseconds(30000));
    std::printf("[ figure   ] %d peers not reading a listing of %zu bytes: heap held %.1f MiB (bound %.1f MiB), "
                "most %.1f MiB\n",
                kPeers, folder.replyBytes, held / (1024.0 * 1024.0), bound / (1024.0 * 1024.0),
                (most - before) / (1024.0 * 1024.0));
    EXPECT_LT(held, bound);
    {
        CppClient after(s_port);
        std::vector<double> joints;
        after.client->get_actual_joints_position(joints);
        EXPECT_EQ(joints.size(), static_cast<std::size_t>(kJoints));
    }
    for (const int fd : peers) ::close(fd);
}

// Many peers asking at once for the listing of a folder of 100 000 files
// make the controller build no more than a few such listings at a time:
// the heap's peak stays within those listings, the replies' budget and the
// small share each waiting connection has read; without the turns every
// peer's listing would be built at once (some 27 MiB each). Each peer gets
// the whole listing, or none with the refusal's reason in the error
// records; a sound client listing a program-sized folder is served whole
// meanwhile, and a large listing is served whole after them.
TEST_F(RpcEndToEndTest, ManyPeersListingALargeFolderAtOnceBuildOnlyAFewListingsAtATime) {
    constexpr int kPeers = 48;
    const LargeFolder folder(s_->run.home().path());
    const std::string small = s_->run.home().path() + "/small-listing";
    constexpr int kSmallFiles = 40;
    std::filesystem::create_directories(small);
    for (int i = 0; i < kSmallFiles; ++i) {
        std::FILE* f = std::fopen((small + "/program-" + std::to_string(i) + ".txt").c_str(), "w");
        if (f != nullptr) std::fclose(f);
    }
    const double before = heapInUse();
    std::atomic<int> whole{0}, refused{0}, other{0}, finished{0};
    std::vector<std::thread> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.emplace_back([&] {
            try {
                CppClient peer(s_port);
                std::map<std::string, int32_t> listed;
                peer.client->get_files_list(listed, folder.path);
                if (listed.size() == static_cast<std::size_t>(LargeFolder::kFiles)) ++whole;
                else if (listed.empty()) ++refused;
                else ++other;
            } catch (const std::exception&) {
                ++other;
            }
            ++finished;
        });
    }
    double most = before;
    int soundServed = 0;
    {
        CppClient sound(s_port);
        while (finished.load() < kPeers) {
            most = std::max(most, heapInUse());
            std::map<std::string, int32_t> listed;
            sound.client->get_files_list(listed, small);
            if (listed.size() == static_cast<std::size_t>(kSmallFiles)) ++soundServed;
            else ADD_FAILURE() << "a small listing had " << listed.size() << " entries";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    for (std::thread& t : peers) t.join();
    EXPECT_GT(soundServed, 0);
    EXPECT_EQ(other.load(), 0);
    EXPECT_GE(whole.load(), ListingGate::kLargeAtOnce);
    EXPECT_EQ(whole.load() + refused.load(), kPeers);
    if (refused.load() > 0) {
        CppClient asker(s_port);
        std::vector<std::string> errors;
        asker.client->get_last_error(errors);
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& line) {
            return line.find(ListingGate::kBusy) != std::string::npos;
        }));
    }

    // What one listing of n-byte names may take: for each file its entry
    // (a string and its n + 1 bytes), its JSON object (n + 29 bytes), its
    // parsed object (three values, two members, the name copied) and its
    // result's node (tree links, a string, the name again), each name
    // rounded up to the allocator's 16 bytes; then the reply gathered.
    const std::size_t n = std::strlen(LargeFolder::kStem) + 6 + 4;
    const std::size_t name = (n + 1 + 15) / 16 * 16;
    const std::size_t perFile = (32 + name) + (n + 29) + (3 * 16 + 2 * 32 + name) + (32 + 32 + 8 + name);
    const std::size_t listing = LargeFolder::kFiles * perFile + folder.replyBytes;
    const std::size_t waiting = static_cast<std::size_t>(ListingGate::kSmallEntries) * (32 + name);
    const double bound = static_cast<double>(ListingGate::kLargeAtOnce * listing + RpcServer::kMaxReplyBytes +
                                             kPeers * waiting + (std::size_t{16} << 20));
    std::printf("[ figure   ] %d peers listing %d files at once: %d whole, %d refused; heap's peak %.1f MiB "
                "(bound %.1f MiB), %d small listings served meanwhile\n",
                kPeers, LargeFolder::kFiles, whole.load(), refused.load(), (most - before) / (1024.0 * 1024.0),
                bound / (1024.0 * 1024.0), soundServed);
    EXPECT_LT(most - before, bound);
    {
        CppClient after(s_port);
        std::map<std::string, int32_t> listed;
        after.client->get_files_list(listed, folder.path);
        EXPECT_EQ(listed.size(), static_cast<std::size_t>(LargeFolder::kFiles));
    }
    std::error_code ignored;
    std::filesystem::remove_all(small, ignored);
}

// A folder whose listing no reply could carry (256 000 files of the
// longest names a file may have, a reply past the most one reply may
// hold) is refused before its listing is built: its client gets the empty
// map of a folder that cannot be listed, not an exception, and the reason
// in the error records. The heap's peak during the call stays within the
// entries read until the bound passed (each a string and its name, their
// array grown up to twice what it holds) and some slack: no text, document,
// result or reply of them is made, which each would take as much again.
// A listing of a sound folder is served after.
TEST_F(RpcEndToEndTest, AListingNoReplyCouldCarryIsRefusedBeforeItIsBuilt) {
    constexpr int kFiles = 256000;
    // 245 + 6 digits + ".txt": 255 bytes, the longest a name may be.
    const std::string stem(245, 'n');
    const LargeFolder folder(s_->run.home().path(), "unlistable", kFiles, stem.c_str());
    ASSERT_GT(folder.replyBytes, RpcServer::kMaxOneReplyBytes) << "a reply no budget could carry";
    const std::string small = s_->run.home().path() + "/listable";
    std::filesystem::create_directories(small);
    for (const char* name : {"a.txt", "b.txt"}) std::ofstream(small + "/" + name) << "x";

    const double before = heapInUse();
    std::atomic<bool> finished{false};
    std::map<std::string, int32_t> listed{{"stale", 5}};
    std::string failure;
    std::thread asker([&] {
        try {
            CppClient client(s_port);
            client.client->get_files_list(listed, folder.path);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        finished = true;
    });
    double most = before;
    while (!finished.load()) {
        most = std::max(most, heapInUse());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    asker.join();
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(listed.empty());
    const std::size_t name = (255 + 1 + 15) / 16 * 16;
    const double bound = static_cast<double>(kFiles * (2 * 40 + name) + (std::size_t{16} << 20));
    std::printf("[ figure   ] a listing of %d files (reply of %zu bytes) refused: heap's peak %.1f MiB (bound %.1f "
                "MiB)\n",
                kFiles, folder.replyBytes, (most - before) / (1024.0 * 1024.0), bound / (1024.0 * 1024.0));
    EXPECT_LT(most - before, bound);

    CppClient after(s_port);
    const std::string reason = "Open unlistable folder fail: the listing is larger than " +
                               std::to_string(RpcServer::kMaxOneReplyBytes - (4 + 4 + 14 + 4 + 3 + 6 + 1)) +
                               " bytes";
    std::vector<std::string> errors;
    EXPECT_TRUE(waitUntilWall(
        [&] {
            after.client->get_last_error(errors);
            return std::any_of(errors.begin(), errors.end(), [&](const std::string& line) {
                return line.find("Load directory list error") != std::string::npos &&
                       line.find(reason) != std::string::npos;
            });
        },
        std::chrono::milliseconds(30000)))
        << (errors.empty() ? std::string("no errors") : errors.back());
    after.client->get_files_list(listed, small);
    EXPECT_EQ(listed, (std::map<std::string, int32_t>{{"a.txt", 1}, {"b.txt", 1}}));
    std::error_code ignored;
    std::filesystem::remove_all(small, ignored);
}

// Peers that hang up in mid-reply, each a line of Thrift's own about the
// broken write, put those lines into the process log within a peer's
// budget (none to standard output), and a client is served after them.
TEST_F(RpcEndToEndTest, PeersHangingUpInMidReplyFloodNotTheLog) {
    constexpr int kPeers = 20;
    const LargeFolder folder(s_->run.home().path());
    const std::string call = filesListCall(folder.path);
    ProcessLog log(s_->run.home().path());
    (void)log.take();
    const RTT::os::Nanos began = RTT::os::Clock::now();
    for (int i = 0; i < kPeers; ++i) {
        const int fd = sentPeer(s_port, call);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(waitUntilWall([&] { return answered(fd); }, std::chrono::milliseconds(60000)));
        // A reset at once, with the reply's rest still to be written.
        const linger reset{1, 0};
        (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
    }
    {
        CppClient after(s_port);
        std::vector<double> joints;
        after.client->get_actual_joints_position(joints);
        EXPECT_EQ(joints.size(), static_cast<std::size_t>(kJoints));
    }
    const double seconds = static_cast<double>(RTT::os::Clock::now() - began) / RTT::os::kNanosPerSecond;
    std::uint64_t written = 0;
    std::uint64_t weight = 0;
    for (const std::string& line : flushedLines(log)) {
        const std::size_t at = line.find("Thrift: ");
        if (at == std::string::npos) continue;
        ++written;
        weight += line.size() - at - std::strlen("Thrift: ");
    }
    EXPECT_GE(written, 1u) << "Thrift's lines reach the process log";
    EXPECT_LE(written, PeerLogBudget::kBurstLines + PeerLogBudget::kLinesPerSecond * seconds) << seconds << " s";
    EXPECT_LE(weight, PeerLogBudget::kBurstBytes + PeerLogBudget::kBytesPerSecond * seconds) << seconds << " s";
}

// A peer reconnecting fast with an over-limit message each time puts at
// most a line a second into the process log, each counting the closes it
// stands for (the last close, a second after the others, brings the count
// of those not yet logged), and another client is served after it all.
TEST_F(RpcEndToEndTest, APeerClosedOverAndOverFloodsNotTheLog) {
    constexpr int kCloses = 200;
    ProcessLog log(s_->run.home().path());
    (void)log.take();
    const Replies r = client("flood", std::to_string(kCloses));
    EXPECT_EQ(intOf(r.at(nullptr, 0), "closed"), kCloses + 1) << r.raw;
    const rapidjson::Value& took = r.at(nullptr, 0);
    ASSERT_TRUE(took.HasMember("seconds") && took["seconds"].IsNumber()) << r.raw;
    const double seconds = took["seconds"].GetDouble();
    EXPECT_EQ(intOf(r.at(nullptr, 1), "after"), kJoints) << r.raw;

    const char* kLine = "RPC connection closed: ";
    std::vector<std::string> lines;
    const auto take = [&] {
        for (std::string& line : log.take()) lines.push_back(std::move(line));
    };
    // The log is written behind the lines' makers, every 3 s at least.
    waitUntilWall(
        [&] {
            take();
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& line) { return line.find(kLine) != std::string::npos; });
        },
        std::chrono::milliseconds(10000));
    std::this_thread::sleep_for(std::chrono::seconds(4));
    take();
    int logged = 0;
    int counted = 0;
    std::string uncounted;
    for (const std::string& line : lines) {
        const std::size_t at = line.find(kLine);
        if (at == std::string::npos) continue;
        ++logged;
        const std::size_t count = line.rfind(" (");
        if (count != std::string::npos && line.find(" closed since the last line)", count) != std::string::npos)
            counted += std::atoi(line.c_str() + count + 2);
        else if (uncounted.empty())
            uncounted = line;
    }
    EXPECT_EQ(uncounted, "") << "every line counts the closes it stands for";
    // At most one line for each second the closes took, and one more; the
    // first lines may count closes of earlier cases too.
    EXPECT_GE(logged, 1);
    EXPECT_LE(logged, 2 + static_cast<int>(seconds)) << "in " << seconds << " s";
    EXPECT_GE(counted, kCloses + 1);
}

// A peer's flood of log_info calls (20 000 lines of 1000 bytes, back to
// back) writes no more of its text into the process log than the channel's
// budget: at most its burst and its rate times the controller's seconds the
// flood took, in lines and in bytes. Every line left out is counted by the
// count lines (the last one ahead of the peer's next line, a second later),
// the controller's own line written amid the flood is there, and another
// client is served after it.
TEST_F(RpcEndToEndTest, APeersLogInfoFloodWritesNoMoreThanItsBudget) {
    constexpr int kCalls = 20000;
    constexpr int kBytes = 1000;
    ProcessLog log(s_->run.home().path());
    (void)log.take();
    const RTT::os::Nanos began = RTT::os::Clock::now();
    const Replies r = client("logflood", std::to_string(kCalls) + " " + std::to_string(kBytes));
    const double seconds = static_cast<double>(RTT::os::Clock::now() - began) / RTT::os::kNanosPerSecond;
    EXPECT_EQ(intOf(r.at(nullptr, 0), "answered"), kCalls) << r.raw;
    EXPECT_EQ(intOf(r.at(nullptr, 1), "after"), kJoints) << r.raw;
    const std::vector<std::string> added = flushedLines(log);

    // From the peer's first line on: the count lines before it may count
    // earlier cases' lines.
    const std::string peer = "[BrixZuruvAPI info]:";
    const auto peerSays = [&](const std::string& line, const char* text) {
        const std::size_t at = line.find(peer);
        return at != std::string::npos && line.compare(at + peer.size(), std::string::npos, text) == 0;
    };
    const auto start =
        std::find_if(added.begin(), added.end(), [&](const std::string& line) { return peerSays(line, "flood start"); });
    EXPECT_NE(start, added.end());
    bool ended = false;
    const FloodLines f =
        tallyFlood(start == added.end() ? start : start + 1, added.end(), "RPC log_info: ", [&](const std::string& line) {
            const std::size_t at = line.find(peer);
            if (at == std::string::npos || line.compare(at + peer.size(), 6, "flood ") != 0) return std::string::npos;
            if (peerSays(line, "flood end")) {
                ended = true;
                return std::string::npos;
            }
            EXPECT_EQ(line.size() - at - peer.size(), static_cast<std::size_t>(kBytes)) << "whole lines only";
            return at;
        });
    EXPECT_TRUE(ended) << "the peer's line after the flood";
    EXPECT_EQ(f.written + f.counted, static_cast<std::uint64_t>(kCalls)) << "every line written or counted";
    expectWithinBudget(f, seconds);
    std::printf("[ figure   ] %d log_info calls of %d bytes in %.1f s: %zu bytes added to the process log, %llu "
                "peer lines written, %llu counted\n",
                kCalls, kBytes, seconds, bytesOf(added), static_cast<unsigned long long>(f.written),
                static_cast<unsigned long long>(f.counted));
}

// Each task a request becomes writes its take and its end into the process
// log. A peer's flood of cheap valid calls (blocking trackClearQueue on an
// empty queue, each a task of the RPC channel, from 32 connections at once)
// writes no more of those lines than the channel's budget: at most its burst
// and its rate times the controller's seconds the flood took, in lines and
// in bytes. Every call is still answered with the end state of an empty
// queue's clearing, every line left out is counted, the controller's own
// line amid the flood is there, and another client is served after it.
TEST_F(RpcEndToEndTest, APeersTaskFloodWritesNoMoreTaskLinesThanItsBudget) {
    constexpr int kConnections = 32;
    constexpr int kCallsEach = 60;
    constexpr int kCalls = kConnections * kCallsEach;
    ProcessLog log(s_->run.home().path());
    (void)log.take();
    const RTT::os::Nanos began = RTT::os::Clock::now();
    const Replies r = client("taskflood", std::to_string(kConnections) + " " + std::to_string(kCallsEach));
    const double seconds = static_cast<double>(RTT::os::Clock::now() - began) / RTT::os::kNanosPerSecond;
    EXPECT_EQ(intOf(r.at(nullptr, 0), "answered"), kCalls) << r.raw;
    const rapidjson::Value& flood = r.at(nullptr, 0);
    const auto states = flood.FindMember("states");
    ASSERT_TRUE(states != flood.MemberEnd() && states->value.IsArray()) << r.raw;
    ASSERT_EQ(states->value.Size(), 1u) << r.raw;
    ASSERT_TRUE(states->value[0].IsInt()) << r.raw;
    EXPECT_EQ(states->value[0].GetInt(), Task::Error) << "an empty queue's clearing, as without the flood: " << r.raw;
    EXPECT_EQ(intOf(r.at(nullptr, 1), "after"), kJoints) << r.raw;
    const std::vector<std::string> added = flushedLines(log);

    const std::string rpcTask = ",from:" + std::to_string(Task::Rpc) + ",";
    const FloodLines f = tallyFlood(added.begin(), added.end(), "Tasks from RPC: ", [&](const std::string& line) {
        if (line.find(rpcTask) == std::string::npos) return std::string::npos;
        const std::size_t at = line.find("addTask:");
        return at != std::string::npos ? at : line.find("finish:");
    });
    // A take and an end for each call of the flood and the one after it;
    // the other client's getter and earlier cases' tasks may add some.
    EXPECT_GE(f.written + f.counted, 2 * static_cast<std::uint64_t>(kCalls + 1)) << "every line written or counted";
    expectWithinBudget(f, seconds);
    std::printf("[ figure   ] %d blocking trackClearQueue calls from %d connections in %.1f s: %zu bytes added to "
                "the process log, %llu RPC task lines written, %llu counted\n",
                kCalls, kConnections, seconds, bytesOf(added), static_cast<unsigned long long>(f.written),
                static_cast<unsigned long long>(f.counted));
}

// The streaming operations over the wire. The client checks the queue on
// its own and starts refused for their filter bandwidth, then queues a cycloidal joint stream ahead of a joint-position
// stream move: the commanded set-points are the stream filter's answer to
// exactly those records, one per tick, the arm reaches the stream's end and
// end_realtime_mode stops the move. A second stream whose feed stops at
// full speed is lost after its com_lost_time: the move ends in error, the
// loss is reported and a category-1 stop brings the arm to rest beyond the
// last record.
TEST_F(RpcEndToEndTest, StreamedJointSetPointsAreFollowedEndedAndLost) {
    // The stream: every joint by its amplitude over kDuration, then held.
    constexpr std::array<double, kJoints> kAmplitude{0.12, -0.10, 0.15, 0.20, -0.15, 0.25};  // rad
    constexpr double kDuration = 1.6;   // s
    constexpr std::size_t kMoving = 400;  // records of the move (kDuration / tick)
    constexpr std::size_t kHeld = 150;    // records holding its end
    constexpr std::size_t kCut = 250;     // records of the lost stream
    constexpr double kBandwidth = 20.0;   // Hz
    constexpr double kDamping = 0.707;    // of the joint-position stream filter
    constexpr double kLostTime = 0.1;     // s
    constexpr double kFilterTolerance = 1e-9;  // rad: the same recursion on the same records
    auto cycloid = [&](const Joints& from, const std::array<double, kJoints>& amplitude, std::size_t k) {
        const double u = std::min(1.0, static_cast<double>(k) * kTick / kDuration);
        Joints q = from;
        for (std::size_t j = 0; j < kJoints; ++j) q[j] += amplitude[j] * (u - std::sin(2.0 * v::mbl::PI * u) / (2.0 * v::mbl::PI));
        return q;
    };
    auto list = [](const std::array<double, kJoints>& v) {
        Joints q;
        std::copy(v.begin(), v.end(), q.begin());
        return csv(q);
    };
    const Joints from = restJoints();
    const Joints target = cycloid(from, kAmplitude, kMoving + kHeld);
    const std::size_t first = s_->recorder->size();
    drainErrors();
    char tail[160];
    std::snprintf(tail, sizeof tail, " %.17g %zu %zu %zu %.17g %.17g", kDuration, kMoving, kHeld, kCut, kBandwidth,
                  kLostTime);
    const Replies r = client("stream", csv(from) + " " + list(kAmplitude) + tail);
    ASSERT_FALSE(r.records.empty()) << r.raw;
    EXPECT_EQ(intOf(r.at("power_on"), "result"), Task::Finished) << r.raw;
    EXPECT_EQ(intOf(r.at("enable"), "result"), Task::Finished) << r.raw;
    EXPECT_EQ(intOf(r.at("collision_off"), "result"), Task::Finished) << r.raw;

    const rapidjson::Value& checks = r.at("queue_checks");
    EXPECT_EQ(intOf(checks, "empty_size"), 0) << r.raw;
    EXPECT_EQ(intOf(checks, "clear_empty"), Task::Error) << "clearing an empty queue ends 6";
    EXPECT_EQ(intOf(checks, "enqueue_none"), Task::ParameterMismatch) << "an empty list";
    EXPECT_EQ(intOf(checks, "bad_mode"), Task::ParameterMismatch) << "a mode with no command";
    EXPECT_EQ(intOf(checks, "overlong"), Task::ParameterMismatch) << "eleven joint values";
    // Cut-offs past 125 Hz, the Nyquist frequency of the 4 ms cycle, or below
    // 1 / (2 pi 60 s) are refused with the reason, and no stream starts (the
    // end below finds none to stop): 1e308 once turned every set-point into
    // NaN, 1e-300 once froze the filter and the stream ended a success.
    const rapidjson::Value& bands = r.at("bandwidth_refusals");
    ASSERT_TRUE(bands.HasMember("rows") && bands["rows"].IsArray()) << r.raw;
    ASSERT_EQ(bands["rows"].Size(), 4u) << r.raw;
    const double nyquist = 1.0 / (2.0 * kTick), slowest = 1.0 / (2.0 * v::mbl::PI * 60.0);
    const double sent[] = {std::nextafter(nyquist, 1e9), 1e308, std::nextafter(slowest, 0.0), 1e-300};
    for (rapidjson::SizeType k = 0; k < 4; ++k) {
        const rapidjson::Value& row = bands["rows"][k];
        SCOPED_TRACE(sent[k]);
        EXPECT_EQ(row["answer"].GetInt(), Task::ParameterMismatch);
        // Each refusal names its value, so repeated refusals of one call
        // are records of their own.
        char value[40];
        std::snprintf(value, sizeof value, ": %.10g", sent[k]);
        bool said = false;
        for (const auto& e : row["errors"].GetArray()) {
            const std::string text = e.GetString();
            said = said || (text.find("start_realtime_mode") != std::string::npos &&
                            text.find(std::string("the stream's filter bandwidth is not a number from 1 / (2 pi 60 s) "
                                                  "to 125 Hz") +
                                      value) != std::string::npos);
        }
        EXPECT_TRUE(said) << r.raw;
    }
    const rapidjson::Value& ten = r.at("ten_queued");
    EXPECT_EQ(intOf(ten, "result"), Task::Finished) << r.raw;
    EXPECT_EQ(intOf(ten, "size"), 10);
    EXPECT_EQ(intOf(ten, "clear"), Task::Finished);
    EXPECT_EQ(intOf(ten, "size_after"), 0);
    EXPECT_EQ(intOf(r.at("end_without_stream"), "state"), Task::Finished) << "nothing to stop ends at once";

    const rapidjson::Value& queued = r.at("queued");
    EXPECT_EQ(intOf(queued, "first"), Task::Finished) << r.raw;
    EXPECT_EQ(intOf(queued, "second"), Task::Finished) << r.raw;
    EXPECT_EQ(intOf(queued, "size"), static_cast<int>(kMoving + kHeld)) << "queued before the stream starts";
    const rapidjson::Value& followed = r.at("followed");
    EXPECT_GE(intOf(followed, "id"), 16) << r.raw;
    EXPECT_EQ(intOf(followed, "left"), 0) << "the stream took every record";
    expectJoints(doublesOf(followed, "joints"), target, "joints at the stream's end");
    const rapidjson::Value& ended = r.at("ended");
    EXPECT_EQ(intOf(ended, "stop_state"), Task::Finished) << r.raw;
    EXPECT_EQ(intOf(ended, "stream_state"), Task::Finished) << "end_realtime_mode stops the stream move";
    // The planner takes the arm back where the stream left it, never where
    // it had planned before the stream.
    expectJoints(doublesOf(ended, "joints"), target, "joints after the stream ended");

    // Every tick of the stream commanded the filter's answer to one more
    // record, from the first tick that left the rest pose.
    const std::vector<Sample> samples = s_->recorder->since(first);
    std::size_t i = 0;
    while (i < samples.size() && samples[i].command == from) ++i;
    std::array<motiontest::StreamFilterReference, kJoints> filters{
        motiontest::StreamFilterReference(kBandwidth, kDamping, kTick, from[0]),
        motiontest::StreamFilterReference(kBandwidth, kDamping, kTick, from[1]),
        motiontest::StreamFilterReference(kBandwidth, kDamping, kTick, from[2]),
        motiontest::StreamFilterReference(kBandwidth, kDamping, kTick, from[3]),
        motiontest::StreamFilterReference(kBandwidth, kDamping, kTick, from[4]),
        motiontest::StreamFilterReference(kBandwidth, kDamping, kTick, from[5])};
    ASSERT_GE(samples.size(), i + kMoving + kHeld) << "the recorder missed the stream";
    double worst = 0.0;
    for (std::size_t k = 1; k <= kMoving + kHeld; ++k, ++i) {
        const Joints q = cycloid(from, kAmplitude, k);
        for (std::size_t j = 0; j < kJoints; ++j)
            worst = std::max(worst, std::fabs(filters[j].step(q[j]) - samples[i].command[j]));
    }
    EXPECT_LE(worst, kFilterTolerance) << "commanded joints against the stream filter over the sent records (rad)";

    // Lost in mid-swing.
    EXPECT_EQ(intOf(r.at("lost_queued"), "result"), Task::Finished) << r.raw;
    const rapidjson::Value& lost = r.at("lost");
    EXPECT_EQ(intOf(lost, "state"), Task::Error) << r.raw;
    EXPECT_EQ(intOf(lost, "size"), 0);
    auto lossRecord = [](const RCError& e) {
        return std::string(e.detail) == "Realtime communication lost" && e.code == 0x00030009u;
    };
    const std::vector<RCError> errors = drainErrorsUntil(
        [&](const std::vector<RCError>& got) { return std::any_of(got.begin(), got.end(), lossRecord); },
        std::chrono::milliseconds(2000));
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), lossRecord)) << describe(errors);
    EXPECT_TRUE(waitStop1Ended());
    const Joints rest = restJoints();
    std::array<double, kJoints> back{};
    for (std::size_t j = 0; j < kJoints; ++j) back[j] = -kAmplitude[j];
    const Joints last = cycloid(target, back, kCut);
    for (std::size_t j = 0; j < kJoints; ++j)
        EXPECT_GT((rest[j] - last[j]) * back[j], 0.0) << "joint " << j + 1 << " ramped down past the last record";
    EXPECT_EQ(GlobalValue::s_robot_control_mode.load(), 0) << "the control mode is back to normal";
    // Both streams, the hand-backs after them and the category-1 stop keep
    // the limits the stream is checked against: no set-point jumps.
    const JointLimits limits = modelJointLimits(*GlobalValue::s_robot_model.load());
    expectJointLimits(s_->recorder->since(first), limits, "streams, their ends and the stop", kAllChecked,
                      GapStep::Skipped);
}

// A client that falls silent in mid-swing with its stream's loss check off
// (com_lost_time 0): the stream is never lost, and the arm must not carry
// on with the swing. The missing records are bridged for half a second
// (125 ticks, each by the extrapolation rule x += T v + T^2 a / 2
// from the last three records), then each joint runs down the stop ramp
// from its speed w = v + T a / 2 (D = 100 deg/s^2, J = 5000 deg/s^3 for a
// joint slower than 31 deg/s: w^2 / (2 D) + w D / (2 J) beyond w = D^2 / J)
// and rests there, the stream still running, with no error. The client's
// end then ends the stream where the arm rests.
TEST_F(RpcEndToEndTest, AStreamWhoseClientFallsSilentInMidSwingComesToRest) {
    constexpr std::array<double, kJoints> kAmplitude{0.12, -0.10, 0.15, 0.20, -0.15, 0.25};  // rad
    constexpr double kDuration = 1.6;    // s
    constexpr std::size_t kCut = 200;    // records sent: half the swing, every joint at full speed
    constexpr double kBandwidth = 20.0;  // Hz
    constexpr int kBridged = 125;
    constexpr double kRampDecel = 100.0;  // deg/s^2
    constexpr double kRampJerk = 5000.0;  // deg/s^3
    auto cycloid = [&](const Joints& from, std::size_t k) {
        const double u = std::min(1.0, static_cast<double>(k) * kTick / kDuration);
        Joints q = from;
        for (std::size_t j = 0; j < kJoints; ++j)
            q[j] += kAmplitude[j] * (u - std::sin(2.0 * v::mbl::PI * u) / (2.0 * v::mbl::PI));
        return q;
    };
    Joints amplitude;
    std::copy(kAmplitude.begin(), kAmplitude.end(), amplitude.begin());
    const Joints from = restJoints();
    const std::size_t first = s_->recorder->size();
    drainErrors();
    char tail[96];
    std::snprintf(tail, sizeof tail, " %.17g %zu %.17g", kDuration, kCut, kBandwidth);
    const Replies r = client("silent", csv(from) + " " + csv(amplitude) + tail);
    ASSERT_FALSE(r.records.empty()) << r.raw;
    EXPECT_EQ(intOf(r.at("enable"), "result"), Task::Finished) << r.raw;
    EXPECT_EQ(intOf(r.at("queued"), "result"), Task::Finished) << r.raw;
    const rapidjson::Value& silent = r.at("silent");
    EXPECT_EQ(intOf(silent, "left"), 0) << "the stream took every record";
    EXPECT_EQ(intOf(silent, "state"), Task::Running) << "a stream without a loss check is never lost";

    const Joints q1 = cycloid(from, kCut), q2 = cycloid(from, kCut - 1), q3 = cycloid(from, kCut - 2);
    Joints expected;
    for (std::size_t j = 0; j < kJoints; ++j) {
        const double v = (q1[j] - q2[j]) / kTick;
        const double a = (q1[j] - 2.0 * q2[j] + q3[j]) / (kTick * kTick);
        const double w = v + 0.5 * kTick * a;
        const double wd = std::fabs(w) * v::mbl::rad2deg;
        ASSERT_LT(wd, 31.0) << "joint " << j + 1;
        const double ramp = wd <= kRampDecel * kRampDecel / kRampJerk
                                ? wd * std::sqrt(wd / kRampJerk)
                                : wd * wd / (2.0 * kRampDecel) + wd * kRampDecel / (2.0 * kRampJerk);
        expected[j] = q1[j] + kBridged * kTick * w + std::copysign(ramp * v::mbl::deg2rad, w);
    }
    // The ramp samples its closed form to within a tick of travel; the
    // drives follow the set-point to their tolerance.
    const Joints rest = restJoints();
    for (std::size_t j = 0; j < kJoints; ++j) {
        const double tickTravel = std::fabs(q1[j] - q2[j]);
        EXPECT_NEAR(rest[j], expected[j], tickTravel + kSetPointTolerance) << "joint " << j + 1 << " rests";
    }
    expectJoints(doublesOf(silent, "joints"), rest, "the joints the client read at rest", kSetPointTolerance);
    const std::vector<RCError> errors = drainErrors();
    EXPECT_TRUE(std::none_of(errors.begin(), errors.end(), [](const RCError& e) { return e.code == 0x00030009u; }))
        << describe(errors);

    const rapidjson::Value& ended = r.at("ended");
    EXPECT_EQ(intOf(ended, "stop_state"), Task::Finished) << r.raw;
    EXPECT_EQ(intOf(ended, "stream_state"), Task::Finished) << "end_realtime_mode ends the silent stream";
    expectJoints(doublesOf(ended, "joints"), rest, "joints after the stream ended", kSetPointTolerance);
    EXPECT_EQ(GlobalValue::s_robot_control_mode.load(), 0) << "the control mode is back to normal";
    const JointLimits limits = modelJointLimits(*GlobalValue::s_robot_model.load());
    expectJointLimits(s_->recorder->since(first), limits, "the stream, its silence and its end", kAllChecked,
                      GapStep::Skipped);
}

// A servo move submitted while a planned move runs is admitted beside it
// and takes the arm; its end resets the planner, which stops the planned
// move's plan. The planned move then ends as an error instead of running on
// for ever unmoving (holding every later move back, and a blocking stop
// with it): a blocking stop returns and the next move is admitted and
// reaches its target.
TEST_F(RpcEndToEndTest, APlannedMoveWhoseArmAServoTookEndsAndTheNextMoveRuns) {
    const Joints from = restJoints();
    Joints far = from, last = from;
    far[0] += 0.5;
    last[2] += 0.05;
    drainErrors();
    const Replies r = client("takeover", csv(far) + " " + csv(last));
    ASSERT_FALSE(r.records.empty()) << r.raw;
    EXPECT_EQ(intOf(r.at("enable"), "result"), Task::Finished) << r.raw;
    const rapidjson::Value& taken = r.at("taken_over");
    ASSERT_EQ(intOf(taken, "under_way"), Task::Running) << "the planned move ran when the servo came: " << r.raw;
    EXPECT_EQ(intOf(taken, "servo_state"), Task::Finished) << r.raw;
    EXPECT_EQ(intOf(taken, "planned_state"), Task::Error) << "the move whose plan the reset stopped ends";
    EXPECT_NE(intOf(r.at("stop"), "result"), -1000) << "the blocking stop returned: " << r.raw;
    const rapidjson::Value& next = r.at("next_move");
    EXPECT_EQ(intOf(next, "result"), Task::Finished) << r.raw;
    expectJoints(doublesOf(next, "joints"), last, "the next move's target");
    EXPECT_EQ(GlobalValue::s_robot_control_mode.load(), 0) << "the control mode is back to normal";
}

// Every operation of the service from the independent client, one table row
// per case (rpc_operations.py): each answers on its connection, a bad
// argument gets the end state it must, a getter equals the status record, a
// move moves the arm. The rows of operations still being built only check
// that they answer; they are reported by name so that none is forgotten.
// At wall pace four fifths of the table's wall time were the controller's
// own (moves, the sample program, the power board's give-up times), so it
// runs four times faster than the wall meanwhile: the client's own steps
// cost four simulated seconds per wall second, and every wait of the client
// is only longer on the controller's clock.
TEST_F(RpcEndToEndTest, EveryOperationAnswersItsTableOfCases) {
    constexpr double kTablePace = 4.0;
    const MachinePace ahead(kTablePace);
    constexpr int kOperations = 261;
    const std::string command = "/usr/bin/python3 " BRIX_SOURCE_DIR
                                "/rc/src/control/startup/test/rpc_operations.py " +
                                s_stubs->path() + " " + std::to_string(s_port) + " 2>&1";
    std::string raw;
    std::vector<std::string> loose;
    int rows = 0, failedRows = 0;
    const rapidjson::Value* summary = nullptr;
    std::vector<std::shared_ptr<rapidjson::Document>> records;
    for (const std::string& line : runLines(command)) {
        raw += line + "\n";
        auto doc = std::make_shared<rapidjson::Document>();
        doc->Parse(line.c_str());
        if (doc->HasParseError() || !doc->IsObject()) continue;
        records.push_back(doc);
        const rapidjson::Value& r = *doc;
        if (r.HasMember("summary")) {
            summary = &r;
            continue;
        }
        if (r.HasMember("step")) {
            ADD_FAILURE() << "a set-up step failed: " << line;
            continue;
        }
        ++rows;
        const bool ok = r.HasMember("ok") && r["ok"].IsBool() && r["ok"].GetBool();
        failedRows += ok ? 0 : 1;
        EXPECT_TRUE(ok) << textOf(r, "op") << " (" << textOf(r, "case") << "): wanted " << textOf(r, "want")
                        << ", line " << line;
        if (r.HasMember("loose") && r["loose"].GetBool()) loose.push_back(textOf(r, "op"));
    }
    // The whole table for the record when a row failed: the rows around a
    // failure tell what state the arm was in.
    // The error records of the whole table too: a row that got no answer
    // left its task with the controller, whose records tell where it stood.
    if (failedRows > 0) std::printf("%s\n%s\n", raw.c_str(), describe(drainErrors()).c_str());
    ASSERT_NE(summary, nullptr) << "the client did not finish its table:\n" << raw;
    EXPECT_EQ(intOf(*summary, "methods"), kOperations) << "the service's operations as the stubs have them";
    EXPECT_EQ(intOf(*summary, "called"), kOperations) << raw;
    ASSERT_TRUE((*summary)["missing"].IsArray());
    for (const auto& m : (*summary)["missing"].GetArray()) ADD_FAILURE() << "no row calls " << m.GetString();
    EXPECT_EQ(intOf(*summary, "rows"), rows);
    std::string names;
    for (const std::string& op : loose) names += " " + op;
    std::printf("[ rows     ] %d rows over %d operations; answer-only rows:%s\n", rows,
                intOf(*summary, "called"), names.c_str());
}

// Figures for the record, not assertions on time: the round trip of a status
// getter with ten concurrent clients, and the planning steps from a movej
// call to its first changed set-point.
TEST_F(RpcEndToEndTest, BenchmarkFigures) {
    constexpr int kClients = 10;
    constexpr int kCalls = 400;
    std::vector<std::vector<double>> perClient(kClients);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            try {
                CppClient client(s_port);
                std::vector<double> joints;
                for (int i = 0; i < kCalls; ++i) {
                    const auto t0 = std::chrono::steady_clock::now();
                    client.client->get_actual_joints_position(joints);
                    const auto t1 = std::chrono::steady_clock::now();
                    perClient[static_cast<std::size_t>(c)].push_back(
                        std::chrono::duration<double, std::micro>(t1 - t0).count());
                    if (joints.size() != static_cast<std::size_t>(kJoints)) ++failures;
                }
            } catch (const std::exception&) {
                ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    std::vector<double> all;
    for (const auto& v : perClient) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    if (!all.empty()) {
        const auto pct = [&](double p) { return all[std::min(all.size() - 1, static_cast<std::size_t>(p * all.size()))]; };
        std::printf("[ figure   ] get_actual_joints_position round trip, %d clients x %d calls: p50 %.0f us, "
                    "p99 %.0f us, max %.0f us\n",
                    kClients, kCalls, pct(0.50), pct(0.99), all.back());
    }

    // The arm enabled and at rest; a non-blocking movej from the C++ client;
    // the first tick whose set-point differs, in planning steps after the
    // call was sent (simulated time, the samples' clock).
    CppClient c(s_port);
    if (GlobalValue::s_state_robot.load() != kRobotEnabled) {
        ASSERT_EQ(c.client->power_on(true), Task::Finished);
        ASSERT_EQ(c.client->enable(true), Task::Finished);
    }
    const Joints rest = restJoints();
    const Joints target = plusDeg(rest, {5, 0, 0, 0, 0, 0});
    const std::size_t from = s_->recorder->size();
    const std::int64_t sent = Clock::now().time_since_epoch().count();
    const int id = c.client->movej(std::vector<double>(target.begin(), target.end()), 50, 50, 0, false, noTriggers(),
                                   false);
    const std::int64_t returned = Clock::now().time_since_epoch().count();
    ASSERT_GE(id, 16);
    std::int64_t firstChange = -1;
    waitUntil(
        [&] {
            for (const Sample& s : s_->recorder->since(from)) {
                if (s.stampNs >= sent && s.command != rest) {
                    firstChange = s.stampNs;
                    return true;
                }
            }
            return false;
        },
        std::chrono::milliseconds(5000));
    ASSERT_GE(firstChange, 0) << "the move never changed a set-point";
    std::printf("[ figure   ] movej call to first changed set-point: %.2f planning steps after the send "
                "(%.2f after the reply)\n",
                static_cast<double>(firstChange - sent) * 1e-9 / kPlanningStep,
                static_cast<double>(firstChange - returned) * 1e-9 / kPlanningStep);
    EXPECT_EQ(c.client->get_noneblock_taskstate(id) >= Task::Running, true);
    waitUntil([&] { return c.client->get_noneblock_taskstate(id) == Task::Finished; }, std::chrono::milliseconds(30000));
}


}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
