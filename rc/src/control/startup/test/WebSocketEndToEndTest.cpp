// The whole controller on the simulated bus, commanded from its websocket
// port by a real browser-side client (python3-websocket, on loopback): power
// on, enable, a blocking joint move and a linear move, each with its "ret"
// reply; the "update" messages a second client polls on the same port keep
// coming while the blocking move runs, and their joint positions follow the
// arm to each target; requests that cannot become a task are answered with
// an error and leave the robot moving; a stop sent on the same port reaches
// a blocking move that is still running.
//
// The client speaks in wall time (its polls are the heartbeat the
// dispatcher stops web moves without), so this controller is paced at the
// real-time factor 1 while it runs (PeerPace); the start-up before it, which
// waits on no client, runs at factor 0. Targets are checked against the forward kinematics of
// the arm's own chain, never against the controller's output.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "EndToEndSupport.h"
#include "control/cycle/RtCycle.h"
#include "control/model/DataBlock.h"
#include "control/model/StatusSnapshot.h"
#include "rtt/Port.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);
// At rest the measured joints are the target within the drives' encoder
// resolution; the snapshot carries them in single precision.
constexpr double kJointTolerance = 1e-3;  // rad
constexpr double kPoseTolerance = 5e-4;   // m

std::uint16_t g_ports[3];

// The home's system settings put the three web ports and the upload port where this test alone
// listens.
void useOwnPorts(const std::string& home) {
    const std::string path = home + "/util/system.json";
    rapidjson::Document doc;
    const std::string text = brix::test::readText(path);
    doc.Parse(text.c_str());
    ASSERT_TRUE(doc.IsObject());
    rapidjson::Value web(rapidjson::kObjectType);
    web.AddMember("port", g_ports[0], doc.GetAllocator());
    web.AddMember("second_port", g_ports[1], doc.GetAllocator());
    web.AddMember("app_port", g_ports[2], doc.GetAllocator());
    web.AddMember("upload_port", unusedLoopbackPort(), doc.GetAllocator());
    doc.AddMember("web", web, doc.GetAllocator());
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    doc.Accept(writer);
    ASSERT_TRUE(brix::test::writeText(path, out.GetString()));
}

std::string jsonArray(const std::array<double, kJoints>& v) {
    std::string out = "[";
    char number[40];
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::snprintf(number, sizeof number, "%.12f", v[i]);
        out += (i ? "," : "") + std::string(number);
    }
    return out + "]";
}

Joints jointsOf(const rapidjson::Value& array) {
    Joints q{};
    if (!array.IsArray() || array.Size() != kJoints) return q;
    for (rapidjson::SizeType j = 0; j < kJoints; ++j) q[j] = array[j].IsNumber() ? array[j].GetDouble() : 1e9;
    return q;
}

std::string runClient(std::uint16_t port, const Joints& q1, const Pose& p2, std::uint16_t appPort) {
    return runPeer("web_motion_client.py",
                   std::to_string(port) + " '" + jsonArray(q1) + "' '" + jsonArray(p2) + "' " + std::to_string(appPort));
}

TEST(WebSocketEndToEndTest, ABrowserClientMovesTheArmAndWatchesItThroughUpdates) {
    for (std::uint16_t& p : g_ports) p = unusedLoopbackPort();
    ControllerRun run("brix-web-e2e", useOwnPorts);
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    const RobotModel* model = GlobalValue::s_robot_model.load();
    ASSERT_TRUE(model != nullptr && model->chain != nullptr);
    const v::kdl::Chain chain(*model->chain);
    drainErrors();

    const Joints q1{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
    Pose p2 = e2e::flangePose(chain, q1);
    p2[0] += 0.05;
    p2[1] -= 0.03;
    p2[2] += 0.04;

    const std::string out = [&] {
        const PeerPace pace;
        return runClient(g_ports[0], q1, p2, g_ports[2]);
    }();
    rapidjson::Document report;
    report.Parse(out.c_str());
    ASSERT_TRUE(report.IsObject()) << out;
    const std::vector<RCError> errors = drainErrors();

    const rapidjson::Value& replies = report["replies"];
    struct Reply {
        const char* key;
        int id;
        const char* task;
        int success;  // 1 true, 0 false, -1 either (a stopped move's end is its controller's)
        const char* error;
    };
    const Reply expected[] = {
        {"powerOn", 1, "powerOn", 1, nullptr}, {"enable", 2, "enable", 1, nullptr},
        {"movej", 3, "movej", 1, nullptr},     {"movel", 4, "movel", 1, nullptr},
        {"unknown", 5, "noSuchTask", 0, "Task undefined"}, {"bad_json", 0, "", 0, "Task parse error"},
        {"stop", 7, "stop", 1, nullptr},       {"stopped_movej", 6, "movej", -1, nullptr},
    };
    for (const Reply& r : expected) {
        const rapidjson::Value& reply = replies[r.key];
        ASSERT_TRUE(reply.IsObject()) << r.key << ": " << out;
        EXPECT_EQ(reply["id"].GetInt(), r.id) << r.key;
        EXPECT_STREQ(reply["task"].GetString(), r.task) << r.key;
        ASSERT_TRUE(reply["res"]["success"].IsBool()) << r.key;
        if (r.success >= 0) {
            EXPECT_EQ(reply["res"]["success"].GetBool(), r.success == 1) << r.key << ": " << describe(errors);
        }
        if (r.error) { EXPECT_STREQ(reply["res"]["error"].GetString(), r.error) << r.key; }
    }
    // The refusals were answered while the linear move still ran.
    const rapidjson::Value& order = report["answer_order"];
    ASSERT_EQ(order.Size(), 3u);
    EXPECT_STREQ(order[2].GetString(), "movel");

    // The blocking move held the worker, never the server: the other client's
    // updates kept coming, and they show the arm on its way.
    const Joints start = jointsOf(report["start_update"]);
    const rapidjson::Value& during = report["updates_during_movej"];
    ASSERT_GE(during.Size(), 3u) << out;
    bool seenOnTheWay = false;
    for (const rapidjson::Value& q : during.GetArray()) {
        const Joints j = jointsOf(q);
        if (jointDistance(j, start) > kJointTolerance && jointDistance(j, q1) > kJointTolerance) seenOnTheWay = true;
        // Every sample lies on the joint move's straight line.
        EXPECT_LT(distToJointLine(j, start, q1), 0.01) << "update off the joint move's line";
    }
    EXPECT_TRUE(seenOnTheWay);
    std::printf("[ client   ] %u updates while the blocking joint move ran\n", during.Size());
    const Joints atQ1 = jointsOf(report["movej_rest"]);
    for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(atQ1[j], q1[j], kJointTolerance) << "joint " << j;

    // The linear move's end, from the joints the updates report.
    const Pose reached = e2e::flangePose(chain, jointsOf(report["movel_rest"]));
    EXPECT_LT(distance3(reached, p2), kPoseTolerance);

    // The stop reached the blocking move on its way back: the arm rests
    // short of the start, on the move's line.
    const Joints stopped = jointsOf(report["stopped_rest"]);
    const Joints fromP2 = jointsOf(report["movel_rest"]);
    EXPECT_GT(jointDistance(stopped, start), kJointTolerance) << "the move back had ended before the stop";
    EXPECT_GT(jointDistance(stopped, fromP2), kJointTolerance);
    EXPECT_LT(distToJointLine(stopped, fromP2, start), 0.01);

    // Nothing paused or stopped the robot: it is still enabled, no program
    // was paused, and the refused requests raised records without reaction.
    EXPECT_EQ(report["final_state"]["robot_state"].GetInt(), kRobotEnabled);
    EXPECT_EQ(report["final_state"]["program_state"].GetInt(), 0);
    bool undefined = false;
    for (const RCError& e : errors) {
        if (std::string(e.message) == "Task undefined") {
            undefined = true;
            EXPECT_STREQ(e.detail, "noSuchTask");
        }
        if (std::string(e.message) == "Task undefined" || std::string(e.message) == "Task parse error") {
            EXPECT_EQ(e.event, RCError::NONE) << e.compose();
        }
    }
    EXPECT_TRUE(undefined) << describe(errors);
    EXPECT_TRUE(report["poller_error"].IsNull()) << out;

    // A page from another host is refused on the browser and the app ports;
    // a client without Origin (an app, a script) is served.
    const rapidjson::Value& handshakes = report["handshakes"];
    for (const char* key : {"foreign", "app_foreign"}) {
        ASSERT_TRUE(handshakes[key].IsInt()) << key << ": " << out;
        EXPECT_EQ(handshakes[key].GetInt(), 403) << key;
    }
    for (const char* key : {"none", "app_none"}) {
        ASSERT_TRUE(handshakes[key].IsString()) << key << ": " << out;
        EXPECT_STREQ(handshakes[key].GetString(), "update") << key;
    }
    EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
