// The whole controller on the simulated bus, one file changed by several
// real peers at the same moment (test/peers/joint_file_writers_client.py,
// on loopback): two RPC connections (python3-thrift, stubs generated from
// the controller's own interface definition) and two websocket connections
// (python3-websocket) each set a servo entry of their own in joint 1's file,
// round by round. Every writer's reply says it succeeded, and after every
// round the file on disk holds all four new values, the entries nobody
// touched as the template has them, and the other joints' files byte for
// byte as they were. Once the RPC connections (a thread each) and the file
// and bus-controller handlers each read the file, changed their copy and
// saved it, so that the last save dropped the others' changes while all of
// them were answered as done.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include <rapidjson/document.h>

#include "EndToEndSupport.h"
#include "LoopbackClient.h"
#include "PeerArguments.h"
#include "TempDir.h"
#include "control/channels/rpc/RPCServer.h"
#include "control/task/Task.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kCsReadyLimit = std::chrono::seconds(60);
constexpr int kRounds = 12;
const char* const kJointFolder = "/util/SIM6/config/";

// id -> value of each servo entry of a joint file's text.
std::map<int, double> servoValues(const std::string& text) {
    std::map<int, double> out;
    rapidjson::Document doc;
    v::common::parseJson(doc, text.data(), text.size());
    if (!doc.IsObject() || !doc.HasMember("servo_list") || !doc["servo_list"].IsArray()) return out;
    for (const auto& e : doc["servo_list"].GetArray()) out[e["id"].GetInt()] = e["value"].GetDouble();
    return out;
}

bool pageSucceeded(const rapidjson::Value& res) {
    return res.IsObject() && res.HasMember("success") && res["success"].IsTrue();
}

TEST(ConcurrentSavesEndToEndTest, WritersOfOneJointFileOnEveryChannelKeepEachOthersChanges) {
    brix::test::TempDir stubs("brix-concurrent-saves-stubs");
    ASSERT_TRUE(makeRpcStubs(stubs.path())) << "thrift --gen py failed";
    const int rpcPort = unusedLoopbackPort();
    setenv(RpcServer::kPortEnv, std::to_string(rpcPort).c_str(), 1);
    ControllerRun run("brix-concurrent-saves-e2e");
    ASSERT_TRUE(run.waitReady(kCsReadyLimit));
    ASSERT_TRUE(waitUntilWall([&] { return brix::test::accepts(rpcPort); }, std::chrono::milliseconds(30000)));
    const std::string home = run.home().path();
    const int webPort = systemSettingInteger(home, "web", "port");
    ASSERT_GT(webPort, 0);
    const std::string template_ = std::string(BRIX_SOURCE_DIR) + "/rc/home-template" + kJointFolder;
    std::map<std::string, std::string> others;
    for (int j = 2; j <= 6; ++j) {
        const std::string name = "joint" + std::to_string(j) + ".json";
        others[name] = brix::test::readText(home + kJointFolder + name);
    }

    const std::string jointFile = home + kJointFolder + "joint1.json";
    const rapidjson::Document r = peerReport(runPeerAtWallPace(
        "joint_file_writers_client.py", stubs.path() + " " + std::to_string(rpcPort) + " " +
                                            std::to_string(webPort) + " '" + jointFile + "' " +
                                            std::to_string(kRounds)));
    ASSERT_TRUE(r.IsObject() && r.HasMember("rounds") && r["rounds"].IsArray());
    ASSERT_EQ(r["rounds"].Size(), static_cast<rapidjson::SizeType>(kRounds));

    struct Writer {
        int id;
        int offset;  // round r writes 1000 + 10 r + offset
    };
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const rapidjson::Value& seen = r["rounds"][round];
        const rapidjson::Value& replies = seen["replies"];
        EXPECT_TRUE(pageSucceeded(replies["page"]));
        EXPECT_TRUE(pageSucceeded(replies["switch"]));
        EXPECT_EQ(replies["rpc_a"].GetInt(), Task::Finished);
        EXPECT_EQ(replies["rpc_b"].GetInt(), Task::Finished);
        const rapidjson::Value& disk = seen["on_disk"];
        for (const Writer& w : {Writer{9, 0}, Writer{10, 1}, Writer{17, 2}}) {
            const std::string key = std::to_string(w.id);
            ASSERT_TRUE(disk.HasMember(key.c_str())) << key;
            EXPECT_EQ(disk[key.c_str()].GetDouble(), 1000.0 + 10.0 * round + w.offset) << "id " << key;
        }
        ASSERT_TRUE(disk.HasMember("95"));
        EXPECT_EQ(disk["95"].GetDouble(), round % 2 == 1 ? 1.0 : 0.0) << "the compensation switch";
    }
    ASSERT_TRUE(r.HasMember("read_back") && r["read_back"].HasMember("res"));
    EXPECT_EQ(r["read_back"]["res"]["value"].GetDouble(), 1000.0 + 10.0 * (kRounds - 1));

    // What nobody wrote is as it was.
    const std::map<int, double> before = servoValues(brix::test::readText(template_ + "joint1.json"));
    const std::map<int, double> after = servoValues(brix::test::readText(jointFile));
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [id, value] : before) {
        if (id == 9 || id == 10 || id == 17 || id == 95) continue;
        ASSERT_TRUE(after.count(id)) << "id " << id;
        EXPECT_EQ(after.at(id), value) << "id " << id;
    }
    for (const auto& [name, text] : others) EXPECT_EQ(brix::test::readText(home + kJointFolder + name), text) << name;
    EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
