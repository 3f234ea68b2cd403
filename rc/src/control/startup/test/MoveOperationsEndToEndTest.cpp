// The moves that the RPC service and robot programs build through one shared
// operation, end to end: the whole controller on the simulated bus, in this
// process, and independent clients on loopback (peers/move_operations_client.py,
// run with /usr/bin/python3 once for the group, PeerSession.h): Debian's
// python3-thrift with stubs generated at test time from the controller's own
// interface definition, and a plain socket on the command port that runs the
// programs.
//
// - The same faulty move (and external-axis or force set-up request) is
//   refused on both channels, each in its own form:
//   RPC's 8 with the "Task refused" record naming the method, the program's
//   script error with its text; the arm stays where it was.
// - The same good move, from either channel, brings the arm to its target.
//
// - The same kinematics request gives the same pose from either channel, and
//   the same faulty one is refused on both: RPC's empty list, the program's
//   "Parameter mismatch".
//
// The clients run in wall time, and while one runs the controller is at wall
// pace (real-time factor 1, PeerPace): at factor 0 it would simulate idle
// ticks flat out beside them, CPU that proves nothing. Its start-up runs at
// factor 0, as fast as the machine can. Every assertion is on replies,
// records and joints, never on time.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "PeerSession.h"
#include "TempDir.h"
#include "control/channels/rpc/RPCServer.h"
#include "control/model/StatusSnapshot.h"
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
        // The scheme lists and the force set-up have their shared operations too.
        {"move_eaxis scheme not configured", R"(["move_eaxis", ["no_scheme"], [[0.1, 0, 0]], [0.1], true])",
         "move_eaxis(\"no_scheme\", {0.1, 0, 0}, 0.1)", "Parameter mismatch"},
        {"fc_guard_act infinite limit",
         R"(["fc_guard_act", [true, true, true, true, true, true], [0, 0, 0, Infinity, 0, 0], "", "", 0, 0])",
         "fc_guard_act({true, true, true, true, true, true}, {0, 0, 0, 1/0, 0, 0}, '', '', 0, 0)",
         "Parameter mismatch"},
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
        s_peer = std::make_unique<PeerSession>("move_operations_client.py");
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
        s_peer.reset();
        s_stubs.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(s_stubsMade) << "thrift --gen py failed";
        ASSERT_TRUE(s_->ready) << "the controller did not come up with the arm enabled over RPC";
    }
    static rapidjson::Document rpc(const std::string& calls) {
        return ask({"rpc", s_stubs->path(), std::to_string(g_rpc), calls});
    }
    static rapidjson::Document programs(const std::string& names) {
        return ask({"programs", std::to_string(g_ports.command), names});
    }
    // At wall pace while the client works (PeerPace).
    static rapidjson::Document ask(const std::vector<std::string>& args) {
        const PeerPace pace;
        return s_peer->ask(args);
    }

    static SuiteController* s_;
    static std::unique_ptr<brix::test::TempDir> s_stubs;
    static inline std::unique_ptr<PeerSession> s_peer;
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

// The witness a program writes once its answer matched: word register 7.
constexpr int kWitnessRegister = 7;
constexpr int kWitness = 4242;
std::uint16_t witness() {
    return relaxedLoad(StatusSnapshot::s_data_block.wordRegisterOutputs[static_cast<std::size_t>(kWitnessRegister - 1)]);
}

// The values written back exactly, between `open` and `close`.
std::string numberList(const std::vector<double>& v, const char* open, const char* close) {
    std::string out = open;
    char text[40];
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::snprintf(text, sizeof text, "%s%.17g", i ? ", " : "", v[i]);
        out += text;
    }
    return out + close;
}

std::vector<double> numbersOf(const rapidjson::Value& r, rapidjson::SizeType k) {
    std::vector<double> out;
    if (!r.IsObject() || !r["results"].IsArray() || r["results"].Size() <= k || !r["results"][k].IsArray()) return out;
    for (const auto& v : r["results"][k].GetArray()) out.push_back(v.IsNumber() ? v.GetDouble() : std::nan(""));
    return out;
}

TEST_F(MoveOperationsEndToEndTest, TheSameKinematicsRequestGetsTheSameAnswerFromEitherChannel) {
    const std::vector<double> q(std::begin(kRpcJoints), std::end(kRpcJoints));
    const std::string joints = "[0.2, -0.3, 1.4, 0.1, 1.2, 0.3]";
    const rapidjson::Document r = rpc("[[\"cal_fkine\", " + joints + ", [], []]]");
    const std::vector<double> p = numbersOf(r, 0);
    ASSERT_EQ(p.size(), 6u) << entry(r, "errors", 0);
    ASSERT_TRUE(std::all_of(p.begin(), p.end(), [](double v) { return std::isfinite(v); }));
    // The pose is the joints' own: solved back from the same joints it gives them again.
    const rapidjson::Document back = rpc("[[\"cal_ikine\", " + numberList(p, "[", "]") + ", " + joints + ", [], []]]");
    const std::vector<double> solved = numbersOf(back, 0);
    ASSERT_EQ(solved.size(), 6u);
    for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(solved[j], q[j], 1e-9) << j;

    // The program computes the same request and writes its witness only when
    // its answer is RPC's to the last bits a solve can differ in.
    const std::string folder = s_->run.home().path() + "/project/project_1/program/";
    relaxedStore(StatusSnapshot::s_data_block.wordRegisterOutputs[kWitnessRegister - 1], std::uint16_t{0});
    brix::test::writeText(folder + "kine_same.lua",
                          "local p = cal_fkine({0.2, -0.3, 1.4, 0.1, 1.2, 0.3}, {}, {})\n"
                          "local want = " + numberList(p, "{", "}") + "\n"
                          "local worst = 0\n"
                          "for i = 1, 6 do worst = math.max(worst, math.abs(p[i] - want[i])) end\n"
                          "if #p == 6 and worst <= 1e-12 then write_reg(" + std::to_string(kWitnessRegister) +
                          ", 2, " + std::to_string(kWitness) + ") end\n");
    const rapidjson::Document good = programs(R"(["kine_same.lua"])");
    EXPECT_EQ(entry(good, "finished", 0), "1");
    EXPECT_TRUE(waitUntil([] { return witness() == kWitness; }, std::chrono::seconds(5)))
        << "the program's pose differs from RPC's; last error: " << entry(good, "errors", 0);

    // The same faulty requests: a joint that is not finite, a list one joint short.
    struct Faulty {
        const char* name;
        const char* rpcCall;
        const char* program;
    } const faulty[] = {
        {"a joint not finite", R"(["cal_fkine", [0.2, NaN, 1.4, 0.1, 1.2, 0.3], [], []])",
         "cal_fkine({0.2, 0/0, 1.4, 0.1, 1.2, 0.3}, {}, {})"},
        {"five joints on six", R"(["cal_fkine", [0.2, -0.3, 1.4, 0.1, 1.2], [], []])",
         "cal_fkine({0.2, -0.3, 1.4, 0.1, 1.2}, {}, {})"},
        {"a pose of five values", R"(["cal_ikine", [0.4, 0.1, 0.3, 3.1, 0.0], [], [], []])",
         "cal_ikine({0.4, 0.1, 0.3, 3.1, 0.0}, {}, {}, {})"},
    };
    for (const Faulty& f : faulty) {
        SCOPED_TRACE(f.name);
        const rapidjson::Document answer = rpc(std::string("[") + f.rpcCall + "]");
        ASSERT_TRUE(answer.IsObject() && answer["results"].IsArray() && answer["results"].Size() == 1);
        EXPECT_TRUE(answer["results"][0].IsArray() && answer["results"][0].Empty()) << "RPC answered a value";
        brix::test::writeText(folder + "kine_bad.lua", std::string(f.program) + "\n");
        const rapidjson::Document bad = programs(R"(["kine_bad.lua"])");
        EXPECT_EQ(entry(bad, "finished", 0), "1");
        const std::string scriptError = entry(bad, "errors", 0);
        EXPECT_TRUE(has(scriptError, "kine_bad.lua:1:") && has(scriptError, "Parameter mismatch")) << scriptError;
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
