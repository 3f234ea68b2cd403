// Numbers no arm has, sent by real clients on every channel to the whole
// controller on the simulated bus: tools, work objects, offsets and payloads
// with a NaN, an infinity, 1e308 or a length past 10 m, a payload past ten
// times the rated payload of the arm's configuration (also as the tool or
// work object a move request carries of its own), kinematics arguments
// that are not finite, and command-port speeds that are no whole percentage.
// Each is refused with its channel's parameter error (RPC 8 or an empty list,
// the script's "Parameter mismatch" with its argument's number, the
// websocket's failed reply, the command port's "set fail"), the getters read
// what they read before, and a finite move then finishes. Where the task's
// own check at submission refuses the value, its one record names the field
// and the value, and the RPC client reads it as the last error.
//
// The clients: python3-thrift with stubs generated from the controller's own
// interface definition, a script host built as a program owner builds it
// running Lua programs, python3-websocket and a plain socket on the command
// port, all on loopback (test/peers/nonfinite_client.py).
//
// Should a non-finite tool reach the robot model by some other way (here the
// test writes it into the model's frame record itself), a finite tool and a
// power-off and -on bring the arm back: it enables and moves again.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "EndToEndSupport.h"
#include "common/CartesianAxes.h"
#include "common/JsonParse.h"
#include "LoopbackClient.h"
#include "TempDir.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/LuaErrMsg.h"
#include "control/compiler/RobotCompiler.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/rpc/RPCServer.h"
#include "control/task/RobotService.h"
#include "control/task/TaskRefusal.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/frame/FrameOperations.h"
#include "control/task/frame/FrameTasks.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);
constexpr auto kTaskLimit = std::chrono::seconds(30);
constexpr auto kSettleLimit = std::chrono::seconds(2);
constexpr double kJointTolerance = 1e-4;  // rad, the drives' following
// The getters carry single precision.
constexpr double kFloatTolerance = 1e-6;
constexpr int kParameterError = Task::ParameterMismatch;

int g_webPort = 0;
int g_commandPort = 0;

// The controller serves its websocket and its command port on free ports.
void prepareHome(const std::string& home) {
    g_webPort = unusedLoopbackPort();
    setWebPort(home, g_webPort);
    const RemotePorts ports = unusedRemotePorts();
    g_commandPort = ports.command;
    editSystemSettings(home, [&](rapidjson::Document& doc, auto&) {
        setRemotePorts(doc, ports);
        return true;
    });
}

// The rated payload as the arm's configuration states it (kg).
double configuredRatedPayload(const std::string& home) {
    rapidjson::Document doc;
    doc.Parse(brix::test::readText(home + "/util/SIM6/config/device.json").c_str());
    if (!doc.IsObject() || !doc.HasMember("rated_payload") || !doc["rated_payload"].IsNumber()) return -1.0;
    return doc["rated_payload"].GetDouble();
}

using brix::test::accepts;

std::string jsonList(const Joints& q) {
    std::string out = "[";
    char n[40];
    for (std::size_t i = 0; i < q.size(); ++i) {
        std::snprintf(n, sizeof n, "%.12f", q[i]);
        out += (i ? "," : "") + std::string(n);
    }
    return out + "]";
}

std::vector<double> numbers(const rapidjson::Value& v) {
    std::vector<double> out;
    if (!v.IsArray()) return out;
    for (const auto& x : v.GetArray()) out.push_back(x.IsNumber() ? x.GetDouble() : std::nan(""));
    return out;
}

void expectSame(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], kFloatTolerance) << what << " [" << i << "]";
}

// The program speed the model holds (%).
double globalSpeed() {
    const RobotModel* model = GlobalValue::s_robot_model.load();
    return model == nullptr ? -1.0 : model->globalSpeed;
}

bool succeeded(const rapidjson::Value& reply) {
    return reply.IsObject() && reply.HasMember("res") && reply["res"].IsObject() &&
           reply["res"].HasMember("success") && reply["res"]["success"].IsBool() && reply["res"]["success"].GetBool();
}

// ---- the script host ----

struct ScriptResult {
    int result = -2;
    int number = -2;
    std::string text;
};

// Runs the program file in a host of its own until it ends, on this thread.
ScriptResult runProgram(const std::string& file) {
    compiler::RobotCompiler host(
        [](lua_State* L, lua_Debug* ar, compiler::rsi_media* media) {
            compiler::CallContract::submitPending(L, ar, media);
        },
        [](lua_State* L) { registerSysFun(L); });
    host.setDebugMode(false);
    host.setSourceFrom(Task::Program);
    ScriptResult r;
    r.result = host.run(file.c_str());
    char text[compiler::ErrMsg::kTextCapacity] = {};
    int line = 0;
    host.getErrMsgInfo(&r.number, text, line);
    r.text = text;
    EXPECT_EQ(host.close(3), 0);
    return r;
}

class NonFiniteEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_rpcPort = unusedLoopbackPort();
        setenv(RpcServer::kPortEnv, std::to_string(s_rpcPort).c_str(), 1);
        s_stubs = std::make_unique<brix::test::TempDir>("brix-nonfinite-stubs");
        std::filesystem::create_directories(s_stubs->path() + "/gen-py");
        const std::string gen = std::string(BRIX_THRIFT_COMPILER) + " --gen py -out " + s_stubs->path() + "/gen-py " +
                                BRIX_SOURCE_DIR "/rc/src/control/channels/rpc/RPCRobot.thrift 2>&1";
        s_stubsMade = std::system(gen.c_str()) == 0;
        SuiteController::start(s_, "brix-nonfinite-e2e", bringUp, prepareHome);
    }
    static void TearDownTestSuite() {
        SuiteController::finish(s_);
        s_stubs.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(s_stubsMade) << "thrift --gen py failed";
        ASSERT_TRUE(s_->ready) << "the controller, its arm or its ports did not come up";
        drainErrors();
    }

    static bool bringUp() {
        if (!s_->run.waitReady(kReadyLimit)) return false;
        if (!startArm(s_->recorder, &s_->chain, [](const char* name, const std::string& request = std::string()) {
                return submitByName(name, request);
            }))
            return false;
        return waitUntilWall([] { return accepts(s_rpcPort) && accepts(g_webPort) && accepts(g_commandPort); },
                             std::chrono::milliseconds(30000));
    }

    static int submitByName(const char* name, const std::string& request = std::string()) {
        std::shared_ptr<Task> task = taskByName(name, request);
        return task ? e2e::submitAndWait(task, Task::WebUI, kTaskLimit) : -2;
    }

    static Joints restJoints() { return commandAtRest(*s_->recorder, kSettleLimit); }

    // A finite joint move from where the arm stands finishes and the arm
    // stands at its target.
    static void expectFiniteMoveFinishes(const char* after) {
        SCOPED_TRACE(after);
        ASSERT_TRUE(waitStopsEnded());
        const Joints target = plusDeg(restJoints(), {4, -3, 5, -4, 3, 2});
        ASSERT_EQ(submitByName("movej", jointRequest(target, 50)), Task::Finished) << armStates();
        const Joints rest = restJoints();
        for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(rest[j], target[j], kJointTolerance) << j;
    }

    static std::string peer(const std::string& args) { return runPeer("nonfinite_client.py", args); }

    static SuiteController* s_;
    static int s_rpcPort;
    static std::unique_ptr<brix::test::TempDir> s_stubs;
    static bool s_stubsMade;
};

SuiteController* NonFiniteEndToEndTest::s_ = nullptr;
int NonFiniteEndToEndTest::s_rpcPort = 0;
std::unique_ptr<brix::test::TempDir> NonFiniteEndToEndTest::s_stubs;
bool NonFiniteEndToEndTest::s_stubsMade = false;

TEST_F(NonFiniteEndToEndTest, RpcRefusesEachNumberNoArmHasAndLeavesTheGettersAsTheyWere) {
    const double rated = configuredRatedPayload(s_->run.home().path());
    ASSERT_GT(rated, 0.0) << "the arm's configuration states no rated payload";
    const Joints target = plusDeg(restJoints(), {6, -5, 7, -6, 5, 4});
    char ratedText[40];
    std::snprintf(ratedText, sizeof ratedText, "%.17g", rated);
    const std::string out = peer("rpc " + s_stubs->path() + " " + std::to_string(s_rpcPort) + " " + ratedText + " '" +
                                 jsonList(target) + "' " + std::to_string(g_webPort));
    rapidjson::Document r;
    (void)v::common::parseJson(r, out.data(), out.size());
    ASSERT_TRUE(r.IsObject()) << out;

    EXPECT_EQ(r["good_tool"].GetInt(), Task::Finished) << out;
    EXPECT_EQ(r["good_wobj"].GetInt(), Task::Finished) << out;
    for (const auto& c : r["refused"].GetArray())
        EXPECT_EQ(c["result"].GetInt(), kParameterError) << c["case"].GetString();
    for (const auto& c : r["kinematics"].GetArray())
        EXPECT_TRUE(c["result"].IsArray() && c["result"].Empty()) << c["case"].GetString() << ": " << out;
    EXPECT_EQ(numbers(r["fkine_good"]).size(), 6u) << out;

    // get_tcp_offset, the active tool, the active work object and the work
    // cell's records read what they read before the refusals.
    const std::vector<double> goodTool{0.01, -0.02, 0.12, 0.0, 0.0, 0.3};
    expectSame(numbers(r["before"]["tcp_offset"]), goodTool, "tcp offset before");
    for (const char* key : {"tcp_offset", "tool", "wobj", "cell_default", "cell_base"})
        expectSame(numbers(r["after"][key]), numbers(r["before"][key]), std::string(key) + " after the refusals");
    {
        const std::shared_ptr<Workcell> cell = FileSystem::getInstance()->getWorkcell();
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->findCoordUser("nf_new"), nullptr);
    }

    // Ten times the rated payload is still a payload: the active tool's own,
    // as the status page shows it (mass first).
    EXPECT_EQ(r["edge_mass"].GetInt(), Task::Finished) << out;
    const std::vector<double> edgeTool = numbers(r["edge_tool"]);
    ASSERT_GE(edgeTool.size(), 4u) << out;
    EXPECT_NEAR(edgeTool[0], 10.0 * rated, 10.0 * rated * 1e-6);
    EXPECT_EQ(r["good_again"].GetInt(), Task::Finished) << out;

    // The finite move after them all finishes at its target.
    EXPECT_EQ(r["movej"].GetInt(), Task::Finished) << out;
    const Joints rest = restJoints();
    for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(rest[j], target[j], kJointTolerance) << j;
    EXPECT_EQ(GlobalValue::s_state_robot.load(), kRobotEnabled);
}

// Values that only the task's own check refuses at submission, sent over
// RPC: each answered 8 with one record, "Task Parameter mismatch" naming
// the field and the value, which is the last error the client reads; a
// name past the interface's 30 characters likewise with its length and
// that limit. Values the shared move operations and the frame setters
// refuse before any task exists: 8 with one "Task refused" record naming
// the method, whose reason names the interface's argument, the value and
// the rule. The arm stays, nothing is stored or put in force, and the
// service answers on.
TEST_F(NonFiniteEndToEndTest, RpcRefusalsNameTheFieldAndTheValue) {
    const Joints before = restJoints();
    const ActiveFrames framesBefore = activeFrames();
    const RobotModel* model = GlobalValue::s_robot_model.load();
    ASSERT_NE(model, nullptr);
    const double frictionBefore = model->joints[2].fv;
    const double deltaBefore = model->dhCalibrationDelta[1][0];
    const std::string out = peer("rpc_named " + s_stubs->path() + " " + std::to_string(s_rpcPort));
    rapidjson::Document r;
    (void)v::common::parseJson(r, out.data(), out.size());
    ASSERT_TRUE(r.IsObject() && r.HasMember("calls") && r["calls"].IsArray()) << out;
    // By the task records' members and the bounds' rules: a NaN is shown
    // as nan, the frame lengths are held within +-10 m, a payload from 0.
    constexpr std::uint32_t kMismatch = (193u << 16) + 1u;
    constexpr std::uint32_t kRefused = (TaskRefusal::kCategory << 16) | TaskRefusal::kNumber;
    const struct {
        const char* message;
        const char* detail;
        std::uint32_t code;
    } expected[] = {
        {"Task Parameter mismatch", "q_near[3] nan is not finite", kMismatch},
        {"Task Parameter mismatch", "xyz[1] nan is not finite", kMismatch},
        {"Task Parameter mismatch", "xyz[3] -11 is beyond +-10 m", kMismatch},
        {"Task Parameter mismatch", "mass -2 is outside 0 to ten times the arm's rated payload (kg)", kMismatch},
        {"set_tool_data", "name of 31 bytes is longer than the 30 the service takes", kRefused},
        // The interface's argument, the value and its rule: percent within
        // (0, 100], a tool acceleration finite, six values a pose, the
        // planner's table the way points, speedj's acceleration within
        // 0.00001..50, a blend radius from 0.
        {"movej", "joints_list value 3 is not finite", kRefused},
        {"movej", "v 120 is outside 0 (excluded) to 100 %", kRefused},
        {"movel", "a is not finite", kRefused},
        {"movec", "p1 has 5 values, not 6", kRefused},
        {"spline", "pose_list point 2 value 3 is not finite", kRefused},
        {"speedj", "a 60 is outside 1e-05..50 rad/s^2", kRefused},
        {"tcp_move", "r -1 is below 0", kRefused},
        // set_load_data's own 35 kg; a record's name 1 to 30 characters,
        // none of them a zero byte.
        {"set_wobj_offset", "wobj has 5 values, not 6", kRefused},
        {"set_load_data", "value has 3 values, not 4", kRefused},
        {"set_load_data", "mass 40 is outside 0 to 35 kg", kRefused},
        {"set_tool_data_workcell", "name is empty", kRefused},
        {"set_wobj_workcell", "name of 31 bytes is longer than the 30 the service takes", kRefused},
        {"set_wobj", "name holds a zero byte", kRefused},
        {"set_wobj_workcell", "name holds a zero byte", kRefused},
        {"set_tool_data", "tool_offset has 5 values, not 6", kRefused},
        // The jogs' direction 0 or 1, type 1 to 3, percent within (0, 100],
        // steps finite; an external axis's speed from 0; the spiral's tool
        // speed within 0.00001..5 m/s, its target mode's six-value target.
        {"move_jog", "jog_direction 2 is neither 0 (positive) nor 1 (negative)", kRefused},
        {"move_jog", "vel 120 is outside 0 (excluded) to 100 %", kRefused},
        {"move_jog", "step_jointValue is not finite", kRefused},
        {"move_jog_eaxis", "vel -1 is below 0 m/s or rad/s", kRefused},
        {"move_spiral", "v 6 is outside 1e-05..5 m/s", kRefused},
        {"move_spiral", "mode 1 ends at p2, which has 5 values, not 6", kRefused},
        // A move of schemes names at least one, each configured; a
        // tracking point finite.
        {"move_eaxis", "scheme_name names no scheme", kRefused},
        {"move_fixed", "scheme_name value 1 (nf_rail) is no configured scheme", kRefused},
        {"trackEnqueue", "track point 2 value 5 is not finite", kRefused},
        // The axis record's members finite, an encoder resolution above 0;
        // a scheme of three axis numbers, its DH values finite; a replay's
        // mode 0 or 1, its file in the project's replay folder; the
        // service's weave types 0 to 7, two dwell times for a weave with
        // dwell; one finite calibration row per joint; the access code.
        {"set_eaxis_param", "ref_velo nan is not finite", kRefused},
        {"set_eaxis_param", "encoder_resolution 0 is not above 0", kRefused},
        {"set_eaxiss_scheme_param", "axis_link has 2 values, not 3", kRefused},
        {"set_eaxiss_scheme_param", "dh[2][3] nan is not finite", kRefused},
        {"replay", "mode 2 is neither 0 (joints) nor 1 (Cartesian)", kRefused},
        {"replay", "name: no replay file of that name can be read in the project's replay folder", kRefused},
        {"combine_motion_config", "type 9 is outside 0 to 7", kRefused},
        {"combine_motion_config", "time has 1 values, not the 2 dwell times of type 2", kRefused},
        // A weave's argument as the service names it and its value: 40 Hz
        // above the 31.25 Hz ceiling; 0.2 m at 2.5 Hz strokes at
        // 2 pi x 2.5 x 0.2 = 3.1 m/s, past the tool's 2.5 m/s. A stream
        // record's list and position, counted from 1. The force set-up's
        // list and position, and the bound a force wait's middle holds.
        {"combine_motion_config", "fq 40: the weave frequency is not a number from 0 to 31.25 Hz", kRefused},
        {"combine_motion_config",
         "amp 0.2 at fq 2.5: the weave amplitude at its frequency is faster than the arm's tool speed limit",
         kRefused},
        {"fc_config", "ref_ft[3] nan is not finite", kRefused},
        {"fc_wait_ft", "middle[1] 1000.5 is outside -1000 to 1000", kRefused},
        {"realtime_data_enqueue", "realtime_data record 3 joint_pos_cmd[5] nan is not finite", kRefused},
        {"set_dynamic_calibration_params", "params[3][2] nan is not finite", kRefused},
        {"set_kinematic_calibration_params", "params has 5 rows, fewer than the 6 joints", kRefused},
        {"save_kinematic_calibration_params", "passwd is not the factory access code", kRefused},
        // The operating modes 0 to 2, a teach speed of 1 to 100 %, the
        // speed operation's own reason, a baud rate above 0, one of the
        // six joints, three wait-logic values, signal types 0 to 3.
        {"switch_mode", "mode 5 is outside 0 to 2", kRefused},
        {"set_teach_speed", "v 0 is outside 1 to 100", kRefused},
        {"speed", "Speed out of range", kRefused},
        {"set_baudrate_485", "value 0 is not above 0", kRefused},
        {"set_servo_config", "axis_num 9 is not one of the 6 joints counted from 0", kRefused},
        {"fc_wait_logic", "value has 2 values, not 3", kRefused},
        {"modbus_add_signal", "signal_type 7 is outside 0 to 3", kRefused},
    };
    const auto& calls = r["calls"].GetArray();
    ASSERT_EQ(calls.Size(), std::size(expected)) << out;
    for (rapidjson::SizeType i = 0; i < calls.Size(); ++i) {
        SCOPED_TRACE(calls[i]["case"].GetString());
        EXPECT_EQ(calls[i]["result"].GetInt(), kParameterError);
        const std::string lastError = calls[i]["error"].GetString();
        EXPECT_NE(lastError.find(expected[i].message), std::string::npos) << lastError;
        EXPECT_NE(lastError.find(expected[i].detail), std::string::npos) << lastError;
        EXPECT_GT(calls[i]["version"].GetStringLength(), 0u) << "the service still answers";
    }
    const std::vector<RCError> records = drainErrors();
    ASSERT_EQ(records.size(), std::size(expected)) << describe(records);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].code & 0xFFFFFFu, expected[i].code) << describe(records);
        EXPECT_NE(records[i].compose().find(expected[i].detail), std::string::npos) << describe(records);
    }
    const Joints after = restJoints();
    for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(after[j], before[j], kJointTolerance) << j;
    {
        const std::shared_ptr<Workcell> cell = FileSystem::getInstance()->getWorkcell();
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->findCoordTcp("nf_named"), nullptr);
        EXPECT_EQ(cell->findCoordTcp(std::string(31, 'n')), nullptr);
        EXPECT_EQ(cell->findCoordUser("nf_named"), nullptr);
        EXPECT_EQ(cell->findCoordUser(std::string(31, 'w')), nullptr);
        EXPECT_EQ(cell->findCoordUser(std::string("nf\0named", 8)), nullptr);
        EXPECT_EQ(cell->findCoordUser(std::string("nf\0cell", 7)), nullptr);
        EXPECT_EQ(cell->findCoordUser("nf"), nullptr);
        EXPECT_EQ(cell->findCoordTcp(""), nullptr);
    }
    // The payload and work object in force are those before the refusals.
    const ActiveFrames framesAfter = activeFrames();
    EXPECT_EQ(framesAfter.load, framesBefore.load);
    EXPECT_EQ(framesAfter.wobj, framesBefore.wobj);
    // The calibration the refused setters carried never reached the model.
    EXPECT_EQ(model->joints[2].fv, frictionBefore);
    EXPECT_EQ(model->dhCalibrationDelta[1][0], deltaBefore);
    EXPECT_EQ(GlobalValue::s_state_robot.load(), kRobotEnabled);
}

TEST_F(NonFiniteEndToEndTest, ScriptRefusesEachNumberNoArmHasWithItsArgumentsMismatch) {
    const std::string before = [] {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        const DataBlock& d = StatusSnapshot::s_data_block;
        char text[256];
        std::snprintf(text, sizeof text, "%g %g %g %g %g %g / %g", d.toolOffset[0], d.toolOffset[1], d.toolOffset[2],
                      d.toolOffset[3], d.toolOffset[4], d.toolOffset[5], d.toolLoad[0]);
        return std::string(text);
    }();
    struct Refused {
        const char* program;
        int number;
    };
    // 0/0 is a NaN, 1/0 and math.huge infinities; each line is one program.
    const Refused cases[] = {
        {"set_tool_data('nf', {0/0, 0, 0.1, 0, 0, 0}, {})", 2},
        {"set_tool_data('nf', {0, 0, 0.1, 0, 1/0, 0}, {})", 2},
        {"set_tool_data('nf', {0, 10.001, 0.1, 0, 0, 0}, {})", 2},
        {"set_tool_data('nf', {0, 0, 0.1, 0, 0, 0}, {0/0, 0, 0, 0})", 3},
        {"set_tool_data('nf', {0, 0, 0.1, 0, 0, 0}, {1e308, 0, 0, 0})", 3},
        {"set_tool_data('nf', {0, 0, 0.1, 0, 0, 0}, {math.huge, 0, 0, 0})", 3},
        {"set_tool_data('nf', {0, 0, 0.1, 0, 0, 0}, {1, 0, 0, -10.5})", 3},
        {"set_tool_data('nf', {0, 0, 0.1, 0, 0, 0}, {1, 0, 0, 0}, {0.01, 0, 0, 0/0, 0, 0.01})", 4},
        {"set_tool_data('nf', {0, 0, 0.1, 0, 0, 0}, {1, 0, 0, 0}, {-0.01, 0, 0, 0.01, 0, 0.01})", 4},
        {"set_tool_data_workcell('default', {1/0, 0, 0, 0, 0, 0}, {})", 2},
        {"set_wobj('nf', {0, 0, 0, 0/0, 0, 0})", 2},
        {"set_wobj('nf', {-1e308, 0, 0, 0, 0, 0})", 2},
        {"set_wobj_workcell('base', {0, 0, 1/0, 0, 0, 0})", 2},
        {"set_wobj_offset(true, {0, 0/0, 0, 0, 0, 0})", 2},
        {"set_wobj_offset(true, {0, 0, 11, 0, 0, 0})", 2},
        {"set_load_data({0/0, 0, 0, 0})", 1},
        {"set_load_data({1, 1/0, 0, 0})", 1},
        {"cal_fkine({0/0, 0, 0, 0, 0, 0}, {}, {})", 1},
        {"cal_fkine({0, 0, 0, 0, 0, 0}, {0, 0, 1/0, 0, 0, 0}, {})", 1},
        {"cal_ikine({1/0, 0, 0.5, 0, 0, 0}, {}, {}, {})", 1},
        {"cal_ikine({0.3, 0.1, 0.5, 0, 0, 0}, {}, {}, {0, 0, 0, 0/0, 0, 0})", 1},
    };
    const std::string path = s_->run.home().path() + "/nonfinite_refused.lua";
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.program);
        std::ofstream(path, std::ios::trunc) << c.program << "\n";
        const ScriptResult r = runProgram(path);
        EXPECT_EQ(r.result, -1) << r.text;
        EXPECT_EQ(r.number, c.number) << r.text;
        EXPECT_NE(r.text.find("Parameter mismatch"), std::string::npos) << r.text;
    }
    const std::string after = [] {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        const DataBlock& d = StatusSnapshot::s_data_block;
        char text[256];
        std::snprintf(text, sizeof text, "%g %g %g %g %g %g / %g", d.toolOffset[0], d.toolOffset[1], d.toolOffset[2],
                      d.toolOffset[3], d.toolOffset[4], d.toolOffset[5], d.toolLoad[0]);
        return std::string(text);
    }();
    EXPECT_EQ(after, before);
    {
        const std::shared_ptr<Workcell> cell = FileSystem::getInstance()->getWorkcell();
        ASSERT_TRUE(cell);
        const std::shared_ptr<WorkcellTcp> tool = cell->findCoordTcp("default");
        ASSERT_TRUE(tool);
        for (double v : tool->xyz) EXPECT_TRUE(std::isfinite(v));
        const std::shared_ptr<WorkcellUser> base = cell->findCoordUser("base");
        ASSERT_TRUE(base);
        for (double v : base->xyz) EXPECT_TRUE(std::isfinite(v));
    }

    // A finite tool, then a finite move, from a program of the same host.
    const Joints target = plusDeg(restJoints(), {-5, 4, -6, 5, -4, 3});
    std::string q = "{";
    for (std::size_t j = 0; j < kJoints; ++j) q += (j ? ", " : "") + std::to_string(target[j]);
    q += "}";
    std::ofstream(path, std::ios::trunc) << "set_tool_data('nf_script', {0, 0, 0.1, 0, 0, 0}, {1, 0, 0, 0.02})\n"
                                         << "movej(" << q << ", 50, 50, 0, true)\n";
    const ScriptResult moved = runProgram(path);
    EXPECT_EQ(moved.result, 0) << moved.text;
    const Joints rest = restJoints();
    for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(rest[j], target[j], 1e-3) << j;
}

TEST_F(NonFiniteEndToEndTest, WebsocketRefusesEachNumberNoArmHas) {
    const std::string out = peer("web " + std::to_string(g_webPort));
    rapidjson::Document r;
    (void)v::common::parseJson(r, out.data(), out.size());
    ASSERT_TRUE(r.IsObject()) << out;
    EXPECT_TRUE(succeeded(r["good_tool"])) << out;
    std::vector<double> tool;
    {
        const RobotModel* model = GlobalValue::s_robot_model.load();
        const auto frames = model->coordinate.read();
        EXPECT_EQ(frames->tool.coordinate.name, "nf_web");
        EXPECT_DOUBLE_EQ(frames->tool.tool.mass, 1.0);
        for (double v : frames->tool.coordinate.pose) EXPECT_TRUE(std::isfinite(v));
        EXPECT_DOUBLE_EQ(frames->tool.coordinate.pose[2], 0.1);
        for (double v : frames->userCoordinate().pose) EXPECT_TRUE(std::isfinite(v));
    }
    for (const auto& c : r["refused"].GetArray())
        EXPECT_FALSE(succeeded(c["reply"])) << c["task"].GetString() << " " << c["case"].GetString() << ": " << out;
    // Numbers JSON cannot carry: the server reads no such text; it answers
    // each with the parse refusal, which names no task.
    EXPECT_EQ(r["unreadable"].Size(), r["refused_raw"].Size()) << out;
    for (const auto& c : r["unreadable"].GetArray()) EXPECT_FALSE(succeeded(c)) << out;
    for (const auto& c : r["refused_raw"].GetArray())
        if (c.HasMember("reply")) {
            EXPECT_FALSE(succeeded(c["reply"])) << c["task"].GetString() << " " << c["case"].GetString() << ": " << out;
        }
    EXPECT_TRUE(succeeded(r["good_kine"])) << out;
    {
        const std::shared_ptr<Workcell> cell = FileSystem::getInstance()->getWorkcell();
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->findCoordTcp("nf_web_new"), nullptr);
        EXPECT_EQ(cell->findCoordUser("nf_web_new"), nullptr);
        const std::shared_ptr<WorkcellTcp> def = cell->findCoordTcp("default");
        ASSERT_TRUE(def);
        EXPECT_LT(std::fabs(def->xyz[0]), 10.0);
        const std::shared_ptr<WorkcellUser> base = cell->findCoordUser("base");
        ASSERT_TRUE(base);
        EXPECT_LT(std::fabs(base->xyz[0]), 10.0);
    }
    expectFiniteMoveFinishes("the websocket's refusals");
}

// A move request may carry a tool or work object the cell lacks, values and
// all: it becomes the active frame and payload, so it is held to the bounds
// of the frame setters. Each form that reads one refuses it with its reason,
// the active tool stays what it was, and a tool an arm may carry is taken.
TEST_F(NonFiniteEndToEndTest, WebsocketMoveRefusesAToolOrWorkObjectOfItsOwnThatNoArmHas) {
    const double rated = configuredRatedPayload(s_->run.home().path());
    ASSERT_GT(rated, 0.0) << "the arm's configuration states no rated payload";
    struct Frames {
        std::string tool;
        std::array<double, v::common::kCartesianAxes> pose;
        double mass;
        std::string wobj;
        std::array<double, v::common::kCartesianAxes> wobjPose;
    };
    const auto active = [] {
        const RobotModel* model = GlobalValue::s_robot_model.load();
        const auto frames = model->coordinate.read();
        return Frames{frames->tool.coordinate.name, frames->tool.coordinate.pose, frames->tool.payload.mass,
                      frames->userCoordinate().name, frames->userCoordinate().pose};
    };
    ASSERT_TRUE(waitStopsEnded());
    // Away from the wrist's singularity, so that the good move below has a
    // straight line to follow.
    const Joints clear{0.0, -0.3, 1.2, 0.3, 1.2, 0.0};
    ASSERT_EQ(submitByName("movej", jointRequest(clear, 50)), Task::Finished) << armStates();
    restJoints();
    const Frames before = active();
    char ratedText[40];
    std::snprintf(ratedText, sizeof ratedText, "%.17g", rated);
    const std::string peerArgs = "web_move " + std::to_string(g_webPort) + " " + ratedText;
    const std::string out = peer(peerArgs + " refused");
    rapidjson::Document r;
    (void)v::common::parseJson(r, out.data(), out.size());
    ASSERT_TRUE(r.IsArray()) << out;
    ASSERT_EQ(r.Size(), 18u) << out;
    for (const auto& c : r.GetArray()) {
        SCOPED_TRACE(std::string(c["task"].GetString()) + ", " + c["case"].GetString());
        const rapidjson::Value& reply = c["reply"];
        EXPECT_FALSE(succeeded(reply)) << out;
        ASSERT_TRUE(reply.HasMember("res") && reply["res"].HasMember("error") && reply["res"]["error"].IsString());
        EXPECT_STRNE(reply["res"]["error"].GetString(), "") << "refused without its reason";
    }
    const Frames after = active();
    EXPECT_EQ(after.tool, before.tool);
    EXPECT_EQ(after.pose, before.pose);
    EXPECT_EQ(after.mass, before.mass);
    EXPECT_EQ(after.wobj, before.wobj);
    EXPECT_EQ(after.wobjPose, before.wobjPose);

    const std::string good = peer(peerArgs + " good");
    rapidjson::Document g;
    (void)v::common::parseJson(g, good.data(), good.size());
    EXPECT_TRUE(succeeded(g)) << good << "\n" << describe(drainErrors()) << armStates();
    const Frames taken = active();
    EXPECT_EQ(taken.tool, "nf_move_ghost");
    EXPECT_DOUBLE_EQ(taken.mass, 1.5);
    for (std::size_t i = 0; i < taken.pose.size(); ++i) EXPECT_NEAR(taken.pose[i], before.pose[i], kFloatTolerance) << i;
    EXPECT_EQ(taken.wobj, "nf_move_ghost_user");
    expectFiniteMoveFinishes("the moves' own tools and work objects");
}

// A percent speed too small to plan with, as RPC takes one (any speed above
// 0 %), moves the joints at the slowest speed the planner takes, 0.01 deg/s;
// it once ran them at their full speed.
TEST_F(NonFiniteEndToEndTest, ATinyPercentSpeedCrawlsInsteadOfRunningAtFullSpeed) {
    ASSERT_TRUE(waitStopsEnded());
    const Joints start = restJoints();
    const Joints target = plusDeg(start, {12, 0, 0, 0, 0, 0});
    const std::size_t from = s_->recorder->size();
    const std::string stubs = s_stubs->path() + " " + std::to_string(s_rpcPort) + " ";
    const std::string out = peer("crawl " + stubs + "'" + jsonList(target) + "'");
    rapidjson::Document r;
    (void)v::common::parseJson(r, out.data(), out.size());
    ASSERT_TRUE(r.IsObject() && r.HasMember("movej")) << out;
    EXPECT_GT(r["movej"].GetInt(), 0) << "the non-blocking movej was not taken: " << out;
    // Two seconds of the controller's time.
    (void)waitUntil([] { return false; }, std::chrono::milliseconds(2000));
    const std::vector<Sample> samples = s_->recorder->since(from);
    const std::string stopped = peer("crawl " + stubs + "stop");
    ASSERT_GE(samples.size(), 2u);
    const double seconds = 1e-9 * static_cast<double>(samples.back().stampNs - samples.front().stampNs);
    EXPECT_GT(seconds, 1.5);
    double farthest = 0.0;
    for (const Sample& s : samples)
        for (std::size_t j = 0; j < kJoints; ++j) farthest = std::max(farthest, std::fabs(s.command[j] - start[j]));
    // 0.01 deg/s over the time recorded, and a little for rounding.
    EXPECT_LE(farthest, 0.01 * v::mbl::deg2rad * seconds + 1e-9)
        << "moved " << farthest * v::mbl::rad2deg << " deg in " << seconds << " s; stop: " << stopped;
    expectFiniteMoveFinishes("the crawl");
}

TEST_F(NonFiniteEndToEndTest, CommandPortSpeedTakesOnlyAWholePercentage) {
    const auto speedIs = [](double percent) {
        return waitUntil([&] { return std::fabs(globalSpeed() - percent) < 1e-9; }, std::chrono::milliseconds(2000));
    };
    const auto replies = [](const std::string& out) {
        rapidjson::Document r;
        (void)v::common::parseJson(r, out.data(), out.size());
        std::vector<std::pair<std::string, std::string>> got;
        if (!r.IsObject() || !r.HasMember("replies")) return got;
        for (const auto& c : r["replies"].GetArray()) got.emplace_back(c["arg"].GetString(), c["reply"].GetString());
        return got;
    };
    const auto first = replies(peer("speed " + std::to_string(g_commandPort) + " 30"));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].second, "set success");
    ASSERT_TRUE(speedIs(30.0)) << globalSpeed();

    const std::string out =
        peer("speed " + std::to_string(g_commandPort) + " nan 1e999 0 101 2.5 -5 inf 1e2 0x10 '' 50,50 ' 7x'");
    const auto refused = replies(out);
    ASSERT_EQ(refused.size(), 12u) << out;
    for (const auto& c : refused) EXPECT_EQ(c.second, "set fail") << "speed(" << c.first << ")";
    // Nothing changed the speed: a refused one would have been set by now.
    sleepFor(std::chrono::milliseconds(200));
    EXPECT_DOUBLE_EQ(globalSpeed(), 30.0);

    const auto good = replies(peer("speed " + std::to_string(g_commandPort) + " 50"));
    ASSERT_EQ(good.size(), 1u);
    EXPECT_EQ(good[0].second, "set success");
    EXPECT_TRUE(speedIs(50.0)) << globalSpeed();
    expectFiniteMoveFinishes("the command port's refusals");
}

// A tool and a payload with NaNs handed to the dispatcher past every check,
// as no channel can any more: they run as the tasks run (the frame record,
// the tool-load refresh), the drives may fall out, and a finite tool and
// payload with a power-off and -on bring the arm back.
TEST_F(NonFiniteEndToEndTest, ANonFiniteToolThatReachedTheModelLeavesNothingBehind) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::shared_ptr<TaskDispatcher> dispatcher = RobotService::getDispatcher();
    ASSERT_TRUE(dispatcher);
    const auto pastTheChecks = [&](const std::shared_ptr<Task>& task) {
        task->source.store(Task::Internal);
        task->block.store(Task::Block);
        ASSERT_EQ(dispatcher->admitTask(task), 0);
        EXPECT_EQ(waitEnd(task, kTaskLimit), Task::Finished);
    };
    auto badTool = std::make_shared<SetCoordTcpTask>();
    ASSERT_TRUE(badTool->name.set("nf_nan"));
    badTool->xyz = {nan, 0.0, 0.1};
    badTool->mass = nan;
    badTool->centroid = {0.0, nan, 0.0};
    badTool->inertiatensor = {nan, 0, 0, nan, 0, nan};
    pastTheChecks(badTool);
    auto badLoad = std::make_shared<SetLoadDataTask>();
    badLoad->mass = nan;
    badLoad->mass_centre = {nan, 0.0, 0.0};
    pastTheChecks(badLoad);
    // The drives refuse the set-points that are not numbers and fall out: on
    // the controller's clock, how long that takes (printed, not asserted).
    const auto injected = Clock::now();
    const bool fellOut = waitUntil([] { return GlobalValue::s_state_robot.load() != kRobotEnabled; },
                                   std::chrono::milliseconds(1000));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - injected).count();
    std::printf("[ nan tool ] robot state %d %s %.0f ms (controller time) after a NaN tool and payload\n",
                GlobalValue::s_state_robot.load(), fellOut ? "within" : "still enabled after", ms);
    // The drives' records reach the error list over a few status periods.
    sleepFor(std::chrono::seconds(1));
    const std::vector<RCError> faults = drainErrors();
    std::printf("[ nan tool ] %s\n", describe(faults).c_str());

    auto tool = std::make_shared<SetCoordTcpTask>();
    ASSERT_TRUE(tool->name.set("nf_recovered"));
    tool->xyz = {0.0, 0.0, 0.1};
    tool->mass = 1.0;
    ASSERT_EQ(e2e::submitAndWait(tool, Task::WebUI, kTaskLimit), Task::Finished);
    auto load = std::make_shared<SetLoadDataTask>();
    ASSERT_EQ(e2e::submitAndWait(load, Task::WebUI, kTaskLimit), Task::Finished);
    ASSERT_EQ(submitByName("powerOff"), Task::Finished) << armStates();
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() < kRobotPowered; },
                          std::chrono::milliseconds(5000)))
        << armStates();
    // A power-on while a power task of the drives' own fault reaction is
    // still listed is refused: asked again until the listed one has ended.
    int on = -1;
    const auto asked = Clock::now();
    waitUntil([&] { return (on = submitByName("powerOn")) == Task::Finished; }, std::chrono::milliseconds(10000));
    std::printf("[ nan tool ] power-on admitted after %.0f ms (controller time)\n",
                std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    ASSERT_EQ(on, Task::Finished) << armStates() << "\n" << describe(drainErrors());
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotPowered; },
                          std::chrono::milliseconds(3000)))
        << armStates() << "\n" << describe(drainErrors());
    const int enabled = submitByName("enable");
    ASSERT_EQ(enabled, Task::Finished) << armStates() << "\n" << describe(drainErrors());
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotEnabled; },
                          std::chrono::milliseconds(3000)))
        << armStates() << "\n" << describe(drainErrors());
    expectFiniteMoveFinishes("a non-finite tool in the model");
    // Nothing new after the recovery: at most a drive's record of the NaN
    // event drained late, each drive's once, and the reasons of the power-ons
    // this test asked for while the power-off was still listed.
    std::vector<RCError> all = faults;
    for (const RCError& e : drainErrors()) {
        const std::string text = e.compose();
        if (text.find("Task refused") != std::string::npos && text.find("PowerOnTask") != std::string::npos) continue;
        const bool driveRecord = text.find("status abnormal") != std::string::npos;
        EXPECT_TRUE(driveRecord) << "raised after the recovery: " << text;
        all.push_back(e);
    }
    for (std::size_t i = 0; i < all.size(); ++i)
        for (std::size_t k = i + 1; k < all.size(); ++k)
            EXPECT_NE(all[i].code, all[k].code) << "raised twice: " << all[k].compose();
    // Nothing the cycles publish still carries a NaN: the tool, the loads,
    // the force and every joint's commanded and measured torque.
    std::vector<float> published;
    {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        const DataBlock& d = StatusSnapshot::s_data_block;
        published.insert(published.end(), d.toolOffset.begin(), d.toolOffset.end());
        published.insert(published.end(), d.toolLoad.begin(), d.toolLoad.end());
        published.insert(published.end(), d.toolInertia.begin(), d.toolInertia.end());
        published.insert(published.end(), d.activeLoad.begin(), d.activeLoad.end());
        published.insert(published.end(), d.tcpForce.begin(), d.tcpForce.end());
        published.insert(published.end(), d.tcpPose.begin(), d.tcpPose.end());
        for (std::size_t j = 0; j < kJoints; ++j) {
            published.push_back(d.joints[j].commandTorque);
            published.push_back(d.joints[j].torque);
            published.push_back(d.joints[j].commandPosition);
        }
    }
    for (std::size_t i = 0; i < published.size(); ++i) EXPECT_TRUE(std::isfinite(published[i])) << i;
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
