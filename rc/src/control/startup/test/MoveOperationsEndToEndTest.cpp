// The moves that the RPC service and robot programs build through one shared
// operation, end to end: the whole controller on the simulated bus, in this
// process, and independent clients on loopback (peers/move_operations_client.py,
// run with /usr/bin/python3): Debian's python3-thrift with stubs generated at
// test time from the controller's own interface definition, and a plain
// socket on the command port that runs the programs.
//
// - The same faulty move is refused on both channels, each in its own form:
//   RPC's 8 with the "Task refused" record naming the method, the program's
//   script error with its text; the arm stays where it was.
// - The same good move, from either channel, brings the arm to its target.
//
// The clients run in wall time beside a controller at the tests' real-time
// factor; every assertion is on replies, records and joints, never on time.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "TempDir.h"
#include "control/channels/rpc/RPCServer.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);
// At rest the drives hold the set-point within a few encoder counts.
constexpr double kJointTolerance = 1e-3;  // rad
// Targets inside the simulated arm's joint limits (rad).
const char* const kRpcTarget = "[0.2, -0.3, 1.4, 0.1, 1.2, 0.3]";
const double kRpcJoints[] = {0.2, -0.3, 1.4, 0.1, 1.2, 0.3};
const char* const kLuaTarget = "{-0.3, 0.2, 1.9, -0.2, 1.5, -0.4}";
const double kLuaJoints[] = {-0.3, 0.2, 1.9, -0.2, 1.5, -0.4};

int g_rpc = 0;
RemotePorts g_ports;

// The same request on both channels: the RPC call (the trigger record
// added by the client) and the program's one line.
struct SameRequest {
    const char* name;
    const char* rpcCall;
    const char* program;
    const char* scriptText;  // what the program's error says
};

const std::vector<SameRequest>& sameRequests() {
    static const std::vector<SameRequest> cases = {
        {"movej joint beyond one turn", R"(["movej", [6.3, 0, 1.4, 0, 1.2, 0], 50, 50, 0, true, false])",
         "movej({6.3, 0, 1.4, 0, 1.2, 0}, 50, 50)", "Parameter mismatch"},
        {"movej2 above 500 deg/s", R"(["movej2", [0.2, -0.3, 1.4, 0.1, 1.2, 0.3], 9, 1, 0, true, false])",
         "movej2({0.2, -0.3, 1.4, 0.1, 1.2, 0.3}, 9, 1)", "Parameter mismatch"},
        {"movel above 5 m/s", R"(["movel", [0.4, 0.1, 0.3, 3.1, 0.0, 1.0], 5.01, 1, 0, [], "", "", true, false])",
         "movel({0.4, 0.1, 0.3, 3.1, 0.0, 1.0}, 5.01, 1)", "Parameter mismatch"},
        {"movel negative blend radius",
         R"(["movel", [0.4, 0.1, 0.3, 3.1, 0.0, 1.0], 0.1, 1, -0.001, [], "", "", true, false])",
         "movel({0.4, 0.1, 0.3, 3.1, 0.0, 1.0}, 0.1, 1, -0.001)", "Parameter mismatch"},
        {"movel tool the cell lacks",
         R"(["movel", [0.4, 0.1, 0.3, 3.1, 0.0, 1.0], 0.1, 1, 0, [], "nope", "", true, false])",
         "movel({0.4, 0.1, 0.3, 3.1, 0.0, 1.0}, 0.1, 1, 0, nil, \"nope\", \"\")", "Can not find tcp(nope)"},
        {"movec via pose not finite",
         // The client reads JSON with Python's reader, which takes NaN.
         R"(["movec", [NaN, 0.1, 0.3, 3.1, 0.0, 1.0], [0.4, 0.1, 0.3, 3.1, 0.0, 1.0], 0.1, 1, 0, 0, [], "", "", true,)"
         R"( false, 0])",
         "movec({0/0, 0.1, 0.3, 3.1, 0.0, 1.0}, {0.4, 0.1, 0.3, 3.1, 0.0, 1.0}, 0.1, 1, 0, 0)", "Parameter mismatch"},
    };
    return cases;
}

std::string programFile(std::size_t k) { return "same_request_" + std::to_string(k) + ".lua"; }

void prepareHome(const std::string& home) {
    g_ports = unusedRemotePorts();
    editSystemSettings(home, [](rapidjson::Document& doc, rapidjson::Document::AllocatorType&) {
        setRemotePorts(doc, g_ports);
        return true;
    });
    const std::string programs = home + "/project/project_1/program/";
    std::filesystem::create_directories(programs);
    for (std::size_t k = 0; k < sameRequests().size(); ++k)
        brix::test::writeText(programs + programFile(k), std::string(sameRequests()[k].program) + "\n");
    brix::test::writeText(programs + "good_move.lua", std::string("movej(") + kLuaTarget + ", 30, 50)\n");
}

class MoveOperationsEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_rpc = unusedLoopbackPort();
        setenv(RpcServer::kPortEnv, std::to_string(g_rpc).c_str(), 1);
        s_stubs = std::make_unique<brix::test::TempDir>("brix-moveops-stubs");
        s_stubsMade = makeRpcStubs(s_stubs->path());
        SuiteController::start(
            s_, "brix-moveops-e2e",
            [] {
                if (!s_->run.waitReady(kReadyLimit)) return false;
                const rapidjson::Document up = rpc(R"([["power_on", true], ["enable", true]])");
                return up.IsObject() && up.HasMember("results") && up["results"].IsArray() &&
                       up["results"].Size() == 2 && up["results"][1].GetInt() == Task::Finished;
            },
            prepareHome);
    }
    static void TearDownTestSuite() {
        SuiteController::finish(s_);
        s_stubs.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(s_stubsMade) << "thrift --gen py failed";
        ASSERT_TRUE(s_->ready) << "the controller did not come up with the arm enabled over RPC";
    }
    static rapidjson::Document rpc(const std::string& calls) {
        return peerReport(runPeer("move_operations_client.py",
                                  "rpc " + s_stubs->path() + " " + std::to_string(g_rpc) + " '" + calls + "'"));
    }
    static rapidjson::Document programs(const std::string& names) {
        return peerReport(
            runPeer("move_operations_client.py", "programs " + std::to_string(g_ports.command) + " '" + names + "'"));
    }

    static SuiteController* s_;
    static std::unique_ptr<brix::test::TempDir> s_stubs;
    static bool s_stubsMade;
};

SuiteController* MoveOperationsEndToEndTest::s_ = nullptr;
std::unique_ptr<brix::test::TempDir> MoveOperationsEndToEndTest::s_stubs;
bool MoveOperationsEndToEndTest::s_stubsMade = false;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Entry k of the list `key` of a report, as a text ("(none)" when missing).
std::string entry(const rapidjson::Value& r, const char* key, rapidjson::SizeType k) {
    if (!r.IsObject() || !r.HasMember(key) || !r[key].IsArray() || r[key].Size() <= k || !r[key][k].IsString())
        return "(none)";
    return r[key][k].GetString();
}

// The largest difference between the joints of entry k of "joints" and `q`.
double jointsOff(const rapidjson::Value& r, rapidjson::SizeType k, const double* q) {
    if (!r.IsObject() || !r["joints"].IsArray() || r["joints"].Size() <= k || r["joints"][k].Size() < 6) return 1e9;
    double worst = 0.0;
    for (rapidjson::SizeType j = 0; j < 6; ++j)
        worst = std::max(worst, std::fabs(r["joints"][k][j].GetDouble() - q[j]));
    return worst;
}

TEST_F(MoveOperationsEndToEndTest, TheSameFaultyMoveIsRefusedOnBothChannelsAndTheArmStays) {
    // Where the arm stands before any refused request.
    const rapidjson::Document start = rpc(std::string(R"([["movej", )") + kRpcTarget + ", 30, 50, 0, true, false]]");
    ASSERT_EQ(start["results"][0].GetInt(), Task::Finished) << entry(start, "errors", 0);
    ASSERT_LT(jointsOff(start, 0, kRpcJoints), kJointTolerance);

    std::string calls = "[";
    std::string names = "[";
    for (std::size_t k = 0; k < sameRequests().size(); ++k) {
        calls += (k ? "," : "") + std::string(sameRequests()[k].rpcCall);
        names += (k ? ",\"" : "\"") + programFile(k) + "\"";
    }
    calls += ",[\"get_robot_state\"]]";
    names += "]";
    const rapidjson::Document r = rpc(calls);
    ASSERT_TRUE(r.IsObject() && r["results"].IsArray() && r["results"].Size() == sameRequests().size() + 1);
    const rapidjson::Document p = programs(names);
    ASSERT_TRUE(p.IsObject() && p["errors"].IsArray() && p["errors"].Size() == sameRequests().size());

    for (std::size_t k = 0; k < sameRequests().size(); ++k) {
        const SameRequest& c = sameRequests()[k];
        const auto i = static_cast<rapidjson::SizeType>(k);
        SCOPED_TRACE(c.name);
        // RPC: 8, and the newest error names the refused method.
        EXPECT_EQ(r["results"][i].GetInt(), Task::ParameterMismatch);
        const std::string rpcError = entry(r, "errors", i);
        EXPECT_TRUE(has(rpcError, "Task refused")) << rpcError;
        const std::string method = c.rpcCall + 2;  // past `["`
        EXPECT_TRUE(has(rpcError, "(" + method.substr(0, method.find('"')) + ")")) << rpcError;
        EXPECT_LT(jointsOff(r, i, kRpcJoints), kJointTolerance) << "a refused call moved the arm";
        // The program: run, ended, with the script error of the same fault.
        EXPECT_EQ(entry(p, "runs", i), "run start");
        EXPECT_EQ(entry(p, "finished", i), "1") << "the program did not end";
        const std::string scriptError = entry(p, "errors", i);
        EXPECT_TRUE(has(scriptError, c.scriptText)) << scriptError;
        EXPECT_TRUE(has(scriptError, programFile(k) + ":1:")) << "file and line: " << scriptError;
        std::printf("[ figure   ] %s: RPC %d \"%s\"; program \"%s\"\n", c.name, r["results"][i].GetInt(),
                    rpcError.c_str(), scriptError.c_str());
    }
    // After every program the arm still stands where RPC left it.
    EXPECT_LT(jointsOff(r, static_cast<rapidjson::SizeType>(sameRequests().size()), kRpcJoints), kJointTolerance);
    const rapidjson::Document after = rpc(R"([["get_robot_state"]])");
    EXPECT_LT(jointsOff(after, 0, kRpcJoints), kJointTolerance) << "a refused program moved the arm";
}

TEST_F(MoveOperationsEndToEndTest, TheSameGoodMoveReachesItsTargetFromEitherChannel) {
    const rapidjson::Document byRpc = rpc(std::string(R"([["movej", )") + kRpcTarget + ", 30, 50, 0, true, false]]");
    ASSERT_TRUE(byRpc.IsObject() && byRpc["results"].IsArray() && byRpc["results"].Size() == 1);
    EXPECT_EQ(byRpc["results"][0].GetInt(), Task::Finished) << entry(byRpc, "errors", 0);
    EXPECT_LT(jointsOff(byRpc, 0, kRpcJoints), kJointTolerance);

    const rapidjson::Document byProgram = programs(R"(["good_move.lua"])");
    EXPECT_EQ(entry(byProgram, "runs", 0), "run start");
    EXPECT_EQ(entry(byProgram, "finished", 0), "1");
    const rapidjson::Document after = rpc(R"([["get_robot_state"]])");
    EXPECT_LT(jointsOff(after, 0, kLuaJoints), kJointTolerance) << "last error: " << entry(after, "errors", 0);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
