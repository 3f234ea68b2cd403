// The whole controller on the simulated bus, asked through its websocket port
// by a real client (python3-websocket, on loopback) for forward and inverse
// kinematics and for setting and reading back a standard digital output.
//
// The kinematic answers are checked against the arm's own solver on the
// model's chain, set up with the same frames, and the forward one also
// against the chain's forward kinematics composed with the frames here. The
// output is checked where it ends up: in the simulated I/O board's outputs.
// A request for an output that does not exist must be answered (the client
// would otherwise wait until its socket time-out) and end unsuccessfully.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "EndToEndSupport.h"
#include "busdevice/sim/SimDeviceBus.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "kdl/Solver6.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);
constexpr auto kBoardLimit = std::chrono::seconds(5);
constexpr double kSameSolver = 1e-9;  // the task's numbers against the solver's, through JSON
constexpr double kChainFk = 1e-9;     // the forward answer against the chain's own forward kinematics
constexpr double kReached = 1e-7;     // an inverse answer's pose against its target
constexpr int kOutput = 5;            // zero-based: output 6

std::uint16_t g_webPort = 0;

void useOwnWebPort(const std::string& home) { ASSERT_TRUE(setWebPort(home, g_webPort)); }

std::string jsonArray(const double* v, std::size_t n) {
    std::string out = "[";
    char number[40];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(number, sizeof number, "%.17g", v[i]);
        out += (i ? "," : "") + std::string(number);
    }
    return out + "]";
}

std::string runClient(const Joints& q, const Pose& tool, const Pose& wobj) {
    return runPeerAtWallPace("kine_io_client.py", std::to_string(g_webPort) + " '" + jsonArray(q.data(), q.size()) +
                                                      "' '" + jsonArray(tool.data(), tool.size()) + "' '" +
                                                      jsonArray(wobj.data(), wobj.size()) + "' " + std::to_string(kOutput));
}

v::mbl::Vector6 vec(const double* p) {
    v::mbl::Vector6 v;
    for (int i = 0; i < 6; ++i) v[i] = p[i];
    return v;
}

v::mbl::Vector6 numbers(const rapidjson::Value& array, unsigned n) {
    v::mbl::Vector6 v;
    EXPECT_TRUE(array.IsArray() && array.Size() == n);
    for (int i = 0; i < 6; ++i) v[i] = array.IsArray() && array.Size() > unsigned(i) ? array[i].GetDouble() : 1e9;
    return v;
}

v::mbl::Frame frameOf(const v::mbl::Vector6& p) { return v::mbl::Frame::fromCartVector(p, v::mbl::XYZ_FIXED); }
v::mbl::Frame product(const v::mbl::Frame& a, const v::mbl::Frame& b) {
    return v::mbl::Frame(a.homogeneous * b.homogeneous);
}

double frameGap(const v::mbl::Frame& a, const v::mbl::Frame& b) {
    double worst = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) worst = std::max(worst, std::fabs(a.homogeneous(i, j) - b.homogeneous(i, j)));
    return worst;
}

TEST(KineIoEndToEndTest, ABrowserClientAsksForKinematicsAndSetsAndReadsAnOutput) {
    g_webPort = static_cast<std::uint16_t>(unusedLoopbackPort());
    ControllerRun run("brix-kine-io-e2e", useOwnWebPort);
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    const RobotModel* model = GlobalValue::s_robot_model.load();
    const RobotState* live = GlobalValue::s_robot_state.load();
    ASSERT_TRUE(model != nullptr && model->chain != nullptr && live != nullptr);
    v::busdevice::SimDeviceBus* bus = simulatedBus();
    ASSERT_TRUE(bus != nullptr && bus->ioBoard() != nullptr);
    drainErrors();

    const Joints q{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
    const Pose tool{0.01, 0.02, 0.12, 0.1, -0.05, 0.3};
    const Pose wobj{0.3, -0.1, 0.05, 0.02, -0.04, 0.4};
    const std::string out = runClient(q, tool, wobj);
    rapidjson::Document report;
    report.Parse(out.c_str());
    ASSERT_TRUE(report.IsObject()) << out;
    ASSERT_TRUE(report["error"].IsNull()) << out;
    const std::vector<RCError> errors = drainErrors();
    const rapidjson::Value& replies = report["replies"];

    // The arm's solver on the same chain with the same frames.
    const v::mbl::Vector6 base = vec(live->baseFrameCombined.data());
    v::kdl::Solver6 solver(*model->chain, 0.016);
    solver.setToolAndUserFrame_standard_unit(vec(tool.data()), vec(wobj.data()), base);

    // Forward: the TCP in the work object.
    const rapidjson::Value& forward = replies["forward"]["res"];
    ASSERT_TRUE(forward["success"].GetBool()) << out;
    const v::mbl::Vector6 cart = numbers(forward["cartesian"], 6);
    v::mbl::Vector6 expected;
    ASSERT_EQ(0, solver.fk_standard_unit(vec(q.data()), expected));
    solver.flangeBaseToUserToolFrame_Euler_standard_unit(expected);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(cart[i], expected[i], kSameSolver) << "cartesian " << i;
    const v::mbl::Frame composed =
        product(product(frameOf(vec(wobj.data())).Inverse(), frameOf(base)),
                product(frameOf(vec(flangePose(*model->chain, q).data())), frameOf(vec(tool.data()))));
    EXPECT_LT(frameGap(frameOf(cart), composed), kChainFk);

    // Inverse from a reference near q: the solver's answer from the same
    // reference, which is q itself; along the line it still reaches the pose.
    v::mbl::Vector6 reference = vec(q.data()), flangeTarget = cart, fromSolver;
    for (int i = 0; i < 6; ++i) reference[i] += 0.02;
    solver.userToolToFlangeBaseFrame_Euler_standard_unit(flangeTarget);
    ASSERT_EQ(0, solver.ik_standard_unit(reference, flangeTarget, false, fromSolver, true));
    for (const char* key : {"inverse", "inverse_line"}) {
        SCOPED_TRACE(key);
        const rapidjson::Value& res = replies[key]["res"];
        ASSERT_TRUE(res["success"].GetBool()) << out;
        const v::mbl::Vector6 joints = numbers(res["joint"], 7);
        EXPECT_EQ(res["joint"][6].GetDouble(), 0.0);
        for (int j = 0; j < 6; ++j) EXPECT_NEAR(joints[j], q[static_cast<std::size_t>(j)], 1e-6) << "joint " << j;
        if (std::string(key) == "inverse") {
            for (int j = 0; j < 6; ++j) EXPECT_NEAR(joints[j], fromSolver[j], kSameSolver) << "joint " << j;
        }
        v::mbl::Vector6 back;
        ASSERT_EQ(0, solver.fk_standard_unit(joints, back));
        EXPECT_LT(frameGap(frameOf(back), frameOf(flangeTarget)), kReached);
    }

    // An unreachable target: answered, unsuccessful, the reference echoed,
    // and the record with its code.
    const rapidjson::Value& unreachable = replies["unreachable"]["res"];
    EXPECT_FALSE(unreachable["success"].GetBool());
    const v::mbl::Vector6 echoed = numbers(unreachable["joint"], 7);
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(echoed[j], reference[j], 1e-12) << "joint " << j;
    bool kinematicsRecord = false, mismatchRecord = false;
    for (const RCError& e : errors) {
        if (e.code == 0x000F000Au) {
            kinematicsRecord = true;
            EXPECT_STREQ(e.message, "Kinematics calculation error");
            // The reply says why: the record's title and detail.
            EXPECT_EQ(std::string(unreachable["error"].GetString()), std::string(e.message) + ": " + e.detail);
            EXPECT_EQ(std::string(e.detail).rfind("0x", 0), 0u) << e.detail;
        }
        if (std::string(e.message) == "Task Parameter mismatch") mismatchRecord = true;
    }
    EXPECT_TRUE(kinematicsRecord) << describe(errors);

    // The output: set, on the board, read back; the others answered too.
    struct Reply {
        const char* key;
        bool success;
        int value;  // -1: no "value" in the reply
    } const io[] = {
        {"set_on", true, -1},       {"get_on", true, 1},       {"get_other", true, 0},
        {"get_unknown", false, 0},  {"set_unknown", false, -1}, {"get_unknown_kind", false, 0},
    };
    for (const Reply& r : io) {
        SCOPED_TRACE(r.key);
        const rapidjson::Value& reply = replies[r.key];
        ASSERT_TRUE(reply.IsObject()) << out;
        EXPECT_EQ(reply["res"]["success"].GetBool(), r.success) << out;
        if (r.value >= 0) { EXPECT_EQ(reply["res"]["value"].GetInt(), r.value) << out; }
    }
    EXPECT_TRUE(waitUntil([&] { return (bus->ioBoard()->digitalOutputs() & (1u << kOutput)) != 0; },
                          std::chrono::duration_cast<std::chrono::milliseconds>(kBoardLimit)))
        << "the board never saw output " << kOutput + 1;
    EXPECT_EQ(bus->ioBoard()->digitalOutputs() & (1u << ((kOutput + 1) % 16)), 0u);
    EXPECT_TRUE(mismatchRecord) << describe(errors);
    EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
