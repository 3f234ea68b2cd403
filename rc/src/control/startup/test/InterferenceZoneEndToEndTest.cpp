// Interference zones end to end: the whole controller on the simulated bus,
// its websocket served to a real browser-side client (python3-websocket, on
// loopback) that sets four active zones by name and sends a blocking joint
// move whose path enters zone 1. A move outside a program that enters a
// zone is stopped there (a pause would hold it inside the zone, waiting for
// a leave its own pause keeps from coming): the client's blocking call is
// answered as no success, with why, one record names the zone, the arm rests
// inside it short of the target, and the next move, back out of the zone, is
// served to its end. An RPC client (python3-thrift) then sends the same
// blocking move and is answered Stopped, not Finished.
// The zones the client set are what the zone getter reads back, and the
// getter itself is refused by the dispatcher, which has no handler for it.
//
// Times are the controller's: the recorded ticks' stamps, from the tick on
// which the measured joint 1 entered the zone to the first tick of rest.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "PeerArguments.h"
#include "TempDir.h"
#include "control/channels/rpc/RPCServer.h"
#include "WebReplies.h"
#include "common/JsonParse.h"
#include "control/base/GlobalValue.h"
#include "control/task/RobotService.h"
#include "control/task/calc/ZoneAndMeasureTasks.h"
#include "control/task/motion/MoveTaskRun.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);
constexpr auto kTaskLimit = std::chrono::seconds(60);
constexpr auto kSettleLimit = std::chrono::seconds(5);

// Zone 1, as the client sets it: joint 1 within [start + 10, start + 40]
// degrees, 1 degree of tolerance; the move goes 60 degrees past the start.
constexpr double kZoneLow = 10.0 * v::mbl::deg2rad;
constexpr double kZoneHigh = 40.0 * v::mbl::deg2rad;
constexpr double kZoneTolerance = 1.0 * v::mbl::deg2rad;
constexpr double kMovePast = 60.0;  // deg
// From the entry to rest: the status publisher's 10 ms step, the stop's
// hand-over and the stop ramp from the joint move's speed (some 0.3 s);
// far below the 3 s the whole move takes without the zones.
constexpr double kStopBound = 1.5;  // s on the controller's clock
constexpr std::uint32_t kZoneRecord = 0x00A10008;
constexpr std::uint32_t kUnhandledRecord = 9;  // "Unregistered task or queue is full"

std::uint16_t g_webPort = 0;

void useOwnWebPort(const std::string& home) { ASSERT_TRUE(setWebPort(home, g_webPort)); }

Joints jointsOf(const rapidjson::Value& array) {
    Joints q{};
    if (!array.IsArray() || array.Size() != kJoints) return q;
    for (rapidjson::SizeType j = 0; j < kJoints; ++j) q[j] = array[j].IsNumber() ? array[j].GetDouble() : 1e9;
    return q;
}

std::vector<double> numbers(const rapidjson::Value& a) {
    std::vector<double> out;
    if (a.IsArray())
        for (const rapidjson::Value& v : a.GetArray()) out.push_back(v.IsNumber() ? v.GetDouble() : 1e9);
    return out;
}

TEST(InterferenceZoneEndToEndTest, AMoveEnteringAZoneStopsThereWithItsRecordAndTheNextIsServed) {
    g_webPort = static_cast<std::uint16_t>(unusedLoopbackPort());
    ControllerRun run("brix-zone-e2e", useOwnWebPort);
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    const UiHeartbeat heartbeat;
    std::unique_ptr<Recorder> recorder;
    ASSERT_TRUE(startArm(recorder, nullptr, [](const char* name) {
        return submitAndWait(taskByName(name), Task::WebUI, kTaskLimit);
    })) << describe(drainErrors());
    const Joints start = commandAtRest(*recorder, kSettleLimit);
    drainErrors();
    const std::size_t from = recorder->size();

    const std::string out = runPeer("zone_stop_client.py", std::to_string(g_webPort) + " " + std::to_string(kMovePast));
    rapidjson::Document report;
    ASSERT_TRUE(v::common::parseJson(report, out.data(), out.size())) << out.substr(0, 2000);
    ASSERT_TRUE(report.IsObject()) << out.substr(0, 2000);
    const std::vector<Sample> ticks = recorder->since(from);
    const std::vector<RCError> records = drainErrors();

    for (const rapidjson::Value& z : report["zones"].GetArray()) EXPECT_TRUE(succeeded(z)) << out.substr(0, 2000);

    // The blocking move was answered as no success, with why it ended short;
    // the arm stopped inside zone 1, short of the target.
    ASSERT_TRUE(report["into_zone"].IsObject());
    EXPECT_EQ(report["into_zone"]["id"].GetInt(), 3);
    EXPECT_FALSE(succeeded(report["into_zone"])) << out.substr(0, 2000);
    EXPECT_EQ(errorOf(report["into_zone"]), MoveTaskRun::kStoppedAtZoneEntry);
    const Joints stoppedAt = jointsOf(report["rest_in_zone"]);
    EXPECT_LT(stoppedAt[0], start[0] + kMovePast * v::mbl::deg2rad - 1e-3) << "the arm reached the target";
    EXPECT_GT(stoppedAt[0], start[0] + kZoneLow - kZoneTolerance) << "the arm rests short of the zone";
    EXPECT_LT(stoppedAt[0], start[0] + kZoneHigh + kZoneTolerance) << "the arm rests past the zone";
    std::size_t zoneRecords = 0;
    for (const RCError& e : records) {
        if (e.code != kZoneRecord) continue;
        ++zoneRecords;
        EXPECT_EQ(e.event, RCError::NONE) << e.compose();
        EXPECT_NE(std::string(e.detail).find("1 (cell door)"), std::string::npos) << e.compose();
    }
    EXPECT_EQ(zoneRecords, 1u) << describe(records);

    // On the controller's clock: the first tick inside the zone's narrowed
    // range, then the first of kRestTicks unchanged set-points after it.
    std::size_t entry = ticks.size();
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        if (ticks[i].actual[0] > start[0] + kZoneLow + kZoneTolerance) {
            entry = i;
            break;
        }
    }
    ASSERT_LT(entry, ticks.size()) << "the arm never entered zone 1";
    std::size_t rest = ticks.size();
    for (std::size_t i = entry + 1; i + kRestTicks < ticks.size(); ++i) {
        bool still = true;
        for (std::size_t k = 1; still && k <= kRestTicks; ++k) still = ticks[i + k].command == ticks[i].command;
        if (still) {
            rest = i;
            break;
        }
    }
    ASSERT_LT(rest, ticks.size()) << "the arm never came to rest after the zone";
    const double stopTaken = static_cast<double>(ticks[rest].stampNs - ticks[entry].stampNs) * 1e-9;
    std::printf("[ measure  ] zone entry to rest %.3f s on the controller's clock; the blocking call answered after "
                "%.3f s wall time\n",
                stopTaken, report["into_zone_wall_s"].GetDouble());
    EXPECT_LE(stopTaken, kStopBound);

    // The next command is served: the move back leaves the zone and ends at
    // the start.
    EXPECT_TRUE(succeeded(report["back"])) << out.substr(0, 2000);
    const Joints back = jointsOf(report["rest_back"]);
    for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(back[j], start[j], 1e-3) << "joint " << j + 1;
    EXPECT_EQ(report["final_state"]["robot_state"].GetInt(), kRobotEnabled);
    EXPECT_EQ(report["final_state"]["program_state"].GetInt(), 0);

    // The zone getter reads back the four zones as the client set them, and
    // the two it left as the template has them.
    GetInterferenceZoneParamTask get;
    get.run(nullptr);
    rapidjson::Document zones;
    const std::string answer = get.toString();
    ASSERT_TRUE(v::common::parseJson(zones, answer.data(), answer.size())) << answer;
    const rapidjson::Value& param = zones["res"]["param"];
    ASSERT_TRUE(param.IsArray() && param.Size() == 6u) << answer;
    const rapidjson::Value& sent = report["zone_requests"];
    for (rapidjson::SizeType i = 0; i < sent.Size(); ++i) {
        SCOPED_TRACE(i);
        const rapidjson::Value& want = sent[i];
        const rapidjson::Value& got = param[want["index"].GetUint()];
        EXPECT_STREQ(got["name"].GetString(), want["name"].GetString());
        EXPECT_TRUE(got["active"].GetBool());
        EXPECT_EQ(got["type"].GetInt(), want["type"].GetInt());
        EXPECT_EQ(got["axis_para"]["num"].GetInt(), want["axis_para"]["num"].GetInt());
        EXPECT_EQ(numbers(got["axis_para"]["pos_limit"]), numbers(want["axis_para"]["pos_limit"]));
        EXPECT_DOUBLE_EQ(got["axis_para"]["tolerance"].GetDouble(), want["axis_para"]["tolerance"].GetDouble());
        EXPECT_STREQ(got["eaxis_para"]["name"].GetString(), want["eaxis_para"]["name"].GetString());
    }
    for (const rapidjson::SizeType i : {4u, 5u}) {
        EXPECT_STREQ(param[i]["name"].GetString(), ("zone_" + std::to_string(i + 1)).c_str());
        EXPECT_FALSE(param[i]["active"].GetBool());
    }
    // The same over RPC (python3-thrift): the blocking joint move into zone
    // 1 answers Stopped, not Finished, the arm rests inside the zone short
    // of the target, the last error names the zone, and the move back is
    // served to its end.
    {
        const brix::test::TempDir stubs("brix-zone-stubs");
        ASSERT_TRUE(makeRpcStubs(stubs.path())) << "thrift --gen py failed";
        const char* rpcPort = std::getenv(RpcServer::kPortEnv);
        ASSERT_NE(rpcPort, nullptr);
        auto rpcMove = [&](const Joints& q) {
            const std::string text = runPeer("joint_limits_client.py", "rpc_movej '" + stubs.path() + "' " + rpcPort +
                                                                           " '" + jointsJson(q) + "'");
            rapidjson::Document d;
            EXPECT_TRUE(v::common::parseJson(d, text.data(), text.size()) && d.IsObject()) << text.substr(0, 2000);
            return d;
        };
        Joints target = start;
        target[0] += kMovePast * v::mbl::deg2rad;
        const rapidjson::Document into = rpcMove(target);
        ASSERT_TRUE(into.IsObject());
        EXPECT_EQ(into["code"].GetInt(), static_cast<int>(Task::Stopped));
        const Joints at = jointsOf(into["joints"]);
        EXPECT_GT(at[0], start[0] + kZoneLow - kZoneTolerance) << "the arm rests short of the zone";
        EXPECT_LT(at[0], start[0] + kZoneHigh + kZoneTolerance) << "the arm rests past the zone";
        EXPECT_NE(std::string(into["error"].GetString()).find("1 (cell door)"), std::string::npos)
            << into["error"].GetString();
        const rapidjson::Document home = rpcMove(start);
        ASSERT_TRUE(home.IsObject());
        EXPECT_EQ(home["code"].GetInt(), static_cast<int>(Task::Finished));
        const Joints atHome = jointsOf(home["joints"]);
        for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(atHome[j], start[j], 1e-3) << "joint " << j + 1;
        drainErrors();
    }

    const std::shared_ptr<Task> submitted = std::make_shared<GetInterferenceZoneParamTask>();
    EXPECT_EQ(submitAndWait(submitted, Task::WebUI, kTaskLimit), Task::Illegal);
    bool unhandled = false;
    for (const RCError& e : drainErrors())
        if (e.code == kUnhandledRecord && std::string(e.detail) == "GetInterferenceZoneParamTask") unhandled = true;
    EXPECT_TRUE(unhandled) << "the refusal left no record";
    EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
