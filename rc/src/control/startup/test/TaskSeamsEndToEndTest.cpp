// The whole controller on the simulated bus, in this process and in
// simulated time, where a task hands its values to the parts behind it:
//
// - a move's trigger operations aimed at register outputs (io 150: bool
//   register output 50; io 205: word register output 5) write the register
//   banks, read back by a real Modbus master (peers/modbus_client.py,
//   pymodbus on loopback) at the map's references (coils 97-160 are the
//   bool register outputs, holding registers 41-72 the word ones);
// - a weave of 1 mm amplitude asked for by name as the user interface asks
//   ("setCombineMotionParameters", lengths in mm) moves the set-points 1 mm
//   off the straight line, measured on the arm's own chain;
// - a four-point tool calibration whose four poses share one orientation,
//   sent over the websocket (peers/task_seams_client.py, python3-websocket),
//   ends refused with its record in the error list the page shows, and the
//   vibration-learning switch answers on the same port.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "SharedArmTest.h"
#include "common/JsonParse.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/motion/MoveTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

// The peers' printed reports, read as any outside JSON is.
rapidjson::Document readJson(const std::string& text) {
    rapidjson::Document doc;
    v::common::parseJson(doc, text.data(), text.size());
    return doc;
}

constexpr auto kTaskLimit = std::chrono::seconds(30);
constexpr auto kSettleLimit = std::chrono::seconds(2);

// One controller for the suite. The register case runs first: it reads the
// banks as the start leaves them, and no later case reads them; the weave
// case switches the weave off again, the learning case leaves learning off.
class TaskSeamsTest : public SharedArmTest<TaskSeamsTest> {
public:
    static constexpr const char* kHome = "brix-task-seams";

protected:
    TaskSeamsTest() : SharedArmTest(kTaskLimit, kSettleLimit) {}

    // The port the controller's websocket serves, from its settings.
    int webPort() {
        const rapidjson::Document doc = readJson(brix::test::readText(run_.home().file("util/system.json")));
        if (!doc.IsObject() || !doc.HasMember("web") || !doc["web"].HasMember("port")) return 0;
        return doc["web"]["port"].GetInt();
    }

    // The Modbus master's results for `ops` (see the client).
    static rapidjson::Document master(const std::string& ops) {
        const char* port = std::getenv("BRIX_MODBUS_PORT");
        const std::string out =
            runPeerAtWallPace("modbus_client.py", std::string(port ? port : "0") + " '" + ops + "'");
        rapidjson::Document doc = readJson(out);
        EXPECT_TRUE(doc.IsArray()) << out;
        return doc;
    }
};

const Joints kClearPose{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};

// Bool register output 50 is coil reference 146 (wire address 145); word
// register output 5 is holding register reference 45 (wire address 44).
const char* const kRegisterReads = R"([["coils",145,1],["holding",44,1]])";

TEST_F(TaskSeamsTest, TriggerOperationsWriteTheRegisterOutputsAModbusMasterReads) {
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(kClearPose)) << describe(drainErrors());
    {
        const rapidjson::Document before = master(kRegisterReads);
        ASSERT_TRUE(before.IsArray() && before.Size() == 2);
        EXPECT_EQ(before[0]["bits"][0].GetInt(), 0);
        EXPECT_EQ(before[1]["registers"][0].GetInt(), 0);
    }
    // 100 ms into the move bool register 50 goes on; at its end word
    // register 5 takes 1234.7 as the integer 1234.
    Joints target = kClearPose;
    target[0] += 10 * v::mbl::deg2rad;
    std::shared_ptr<MovejTask> move = movej(target, 20.0);
    Op& op = move->getData().op;
    op.start_op.type = 1;
    op.start_op.io = 150;
    op.start_op.value = 1.0;
    op.start_op.time = 100.0;
    op.finish_op.type = 1;
    op.finish_op.io = 205;
    op.finish_op.value = 1234.7;
    op.finish_op.time = 0.0;
    ASSERT_EQ(submitAndWait(move), Task::Finished) << describe(drainErrors());
    ASSERT_TRUE(waitUntil(
        [] {
            std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
            return relaxedLoad(StatusSnapshot::s_data_block.wordRegisterOutputs[4]) != 0;
        },
        std::chrono::seconds(5)));
    const rapidjson::Document after = master(kRegisterReads);
    ASSERT_TRUE(after.IsArray() && after.Size() == 2);
    EXPECT_EQ(after[0]["bits"][0].GetInt(), 1) << "bool register output 50";
    EXPECT_EQ(after[1]["registers"][0].GetInt(), 1234) << "word register output 5";
    // Nothing else of the banks changed.
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    const DataBlock& s = StatusSnapshot::s_data_block;
    for (std::size_t k = 0; k < s.boolRegisterOutputs.size(); ++k)
        EXPECT_EQ(relaxedLoad(s.boolRegisterOutputs[k]), k == 49 ? 1 : 0) << "bool " << k;
    for (std::size_t k = 0; k < s.wordRegisterOutputs.size(); ++k)
        EXPECT_EQ(relaxedLoad(s.wordRegisterOutputs[k]), k == 4 ? 1234 : 0) << "word " << k;
}

// A sine weave of 1 mm at 2.5 Hz over a 60 mm line at 50 mm/s: the weave
// lays its stroke across the travel, so each set-point's flange lies
// |1 mm x sin(phase)| off the straight line from start to target. Sampled
// every 4 ms, the peak is met within 2 ms of phase, where the sine's stroke
// is short of its peak by 1 - cos(2 pi 2.5 Hz x 2 ms) = 0.05 %: the largest
// distance is 1 mm within 0.001 mm (tolerance 0.005 mm), never more.
TEST_F(TaskSeamsTest, WeaveAmplitudeGivenInMillimetresMovesTheArmThatFarOffThePath) {
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(bringUp(kClearPose)) << describe(drainErrors());
    ASSERT_EQ(submitByName("setCombineMotionParameters",
                           R"({"task":"setCombineMotionParameters","req":{"type":2,"frequency":2.5,"amplitude":1,)"
                           R"("dwell_time":[0,0]}})"),
              Task::Finished);
    ASSERT_EQ(submitByName("enableCombineMotion"), Task::Finished);

    const Joints rest = commandAtRest();
    const Pose start = flangePose(rest);
    Pose target = start;
    target[0] += 0.06;
    const std::size_t from = recorder_->size();
    ASSERT_EQ(submitByName("movel", movelRequest(target)), Task::Finished) << describe(drainErrors());
    EXPECT_EQ(submitByName("disableCombineMotion"), Task::Finished);

    double farthest = 0.0;  // mm from the line
    std::size_t moving = 0;
    for (const Sample& s : recorder_->since(from)) {
        const Pose p = flangePose(s.command);
        // Distance from the line through start along x.
        const double dy = p[1] - start[1];
        const double dz = p[2] - start[2];
        farthest = std::max(farthest, std::hypot(dy, dz) * 1000.0);
        if (std::fabs(p[0] - start[0]) > 1e-6) ++moving;
    }
    ASSERT_GT(moving, 250u) << "a move of over a second";
    std::printf("[ weave    ] largest distance from the line %.6f mm\n", farthest);
    EXPECT_NEAR(farthest, 1.0, 0.005) << "mm";
}

TEST_F(TaskSeamsTest, CalibrationOfOneOrientationIsRefusedWithItsRecordAndLearningSwitchesOverTheWebsocket) {
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(run_.waitReady(std::chrono::seconds(50)));
    const int port = webPort();
    ASSERT_GT(port, 0);
    GlobalValue::s_vibration_learning = false;

    const std::string out = runPeerAtWallPace("task_seams_client.py", std::to_string(port) + " calibrate");
    const rapidjson::Document report = readJson(out);
    ASSERT_TRUE(report.IsObject()) << out;
    ASSERT_TRUE(report["calibrate"].IsObject()) << out;
    const rapidjson::Value& res = report["calibrate"]["res"];
    EXPECT_FALSE(res["success"].GetBool()) << out;
    // The list's line: code, title, the record's text, then its (empty)
    // detail after ". ".
    const std::string expected = "[0x00040003]Tcp calibration error:Calibration points locate in the same plane";
    bool listed = false;
    for (const rapidjson::Value& line : report["error_list"].GetArray())
        listed = listed || std::string(line.GetString()).rfind(expected, 0) == 0;
    EXPECT_TRUE(listed) << out;
    EXPECT_TRUE(report["learn"]["res"]["success"].GetBool()) << out;
    EXPECT_TRUE(GlobalValue::s_vibration_learning.load());

    // Only the JSON literal true switches it on: 1 switches it off.
    const std::string off = runPeerAtWallPace("task_seams_client.py", std::to_string(port) + " learn_one");
    const rapidjson::Document second = readJson(off);
    ASSERT_TRUE(second.IsObject()) << off;
    EXPECT_TRUE(second["learn"]["res"]["success"].GetBool()) << off;
    EXPECT_FALSE(GlobalValue::s_vibration_learning.load());
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
