// The whole controller on the simulated bus, its projects managed from its
// websocket port by a real browser-side client (python3-websocket, on
// loopback): a project added from the current one is a copy of it on disk
// and in the list, a second add of the name and a name leading out of the
// project folder are refused and touch nothing, a switch names the new
// project in system.json while the running one stays, and a delete removes
// the folder and the name. The identity tasks over the same port: the
// controller serial number reaches system.json and the access point's file,
// the facts are those the controller holds, and a joint position bias
// calibration makes the running arm report the target at its pose.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

#include <rapidjson/document.h>

#include "EndToEndSupport.h"
#include "control/filesystem/FileSystem.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/System.h"
#include "control/model/StatusSnapshot.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);

rapidjson::Document readJson(const std::string& path) {
    rapidjson::Document doc;
    doc.Parse(brix::test::readText(path).c_str());
    return doc;
}

std::string runClient(int port, const char* phase, const std::string& project) {
    return runPeerAtWallPace("project_client.py", std::to_string(port) + " " + phase + " '" + project + "'");
}

bool succeeded(const rapidjson::Value& reply) {
    return reply.IsObject() && reply.HasMember("res") && reply["res"]["success"].IsBool() &&
           reply["res"]["success"].GetBool();
}

bool listed(const rapidjson::Value& reply, const std::string& name) {
    const rapidjson::Value& list = reply["res"]["list"];
    if (!list.IsArray()) return false;
    for (const auto& entry : list.GetArray())
        if (entry["name"].GetString() == name) return true;
    return false;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string storedProject(const std::string& home) {
    const rapidjson::Document doc = readJson(home + "/util/system.json");
    return doc.IsObject() && doc["project"].IsString() ? doc["project"].GetString() : "";
}

float publishedJoint1() {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    return StatusSnapshot::s_data_block.joints[0].position;
}

std::string fileCode(const std::string& home) {
    const rapidjson::Document doc = readJson(home + "/util/robot_sn.json");
    return doc.IsObject() && doc.HasMember("file_code") && doc["file_code"].IsString() ? doc["file_code"].GetString()
                                                                                         : "";
}

// The identity phase on the running controller.
void identityPhase(const std::string& home, int port) {
    // Powered, not enabled: the drives report their positions and hold no
    // command, so a new bias shows in the reported position only.
    const std::shared_ptr<Task> power = taskByName("powerOn");
    ASSERT_TRUE(power);
    ASSERT_EQ(submitAndWait(power, Task::WebUI, std::chrono::milliseconds(10000)), Task::Finished)
        << describe(drainErrors());
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotPowered; },
                          std::chrono::milliseconds(3000)))
        << armStates();
    // A few published ticks of the powered drives.
    sleepFor(std::chrono::milliseconds(200));
    const std::string codeBefore = fileCode(home);
    const double target = static_cast<double>(publishedJoint1()) + 0.01;

    char targetText[64];
    std::snprintf(targetText, sizeof targetText, "%.17g", target);
    const std::string out = runPeerAtWallPace("identity_client.py", std::to_string(port) + " " + targetText);
    rapidjson::Document reply;
    reply.Parse(out.c_str());
    ASSERT_TRUE(reply.IsObject()) << out;
    for (const char* key : {"set_sn", "get_sn", "structure", "bus_port", "uuid", "version", "elastic_off", "calib"})
        EXPECT_TRUE(succeeded(reply[key])) << key << ": " << out;
    EXPECT_STREQ(reply["get_sn"]["res"]["sn"].GetString(), "RC20251234");
    EXPECT_NE(brix::test::readText(home + "/util/system.json").find("\"controller_sn\":\"RC20251234\""),
              std::string::npos);
    EXPECT_NE(brix::test::readText(home + "/util/wifi.config").find("\nssid=BrixZuruv_51234\n"), std::string::npos);
    EXPECT_EQ(reply["uuid"]["res"]["id"].GetString(), GlobalValue::s_uuid);
    EXPECT_EQ(GlobalValue::s_uuid.size(), 36u);
    EXPECT_STREQ(reply["uuid_again"]["res"]["id"].GetString(), reply["uuid"]["res"]["id"].GetString());
    EXPECT_EQ(reply["version"]["res"]["softwareVersion"].GetString(), GlobalValue::s_softwareVersion);
    EXPECT_TRUE(reply["bus_port"]["res"]["port"].IsArray());

    // The arm cycle takes the new bias at a tick start; the publisher then
    // reports the target at the unchanged pose.
    EXPECT_TRUE(waitUntil([&] { return std::fabs(static_cast<double>(publishedJoint1()) - target) < 1e-5; },
                          std::chrono::milliseconds(10000)))
        << publishedJoint1() << " for " << target;
    EXPECT_NE(fileCode(home), codeBefore) << "the identity's consistency code is renewed";
    EXPECT_EQ(fileCode(home).size(), 10u);
    EXPECT_FALSE(GlobalValue::s_elastic_compensation_active.load());
}

TEST(ProjectEndToEndTest, ProjectsThenIdentityAndAJointBiasCalibration) {
    ControllerRun run("brix-project-e2e");
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    const std::string home = run.home().path();
    const rapidjson::Document system = readJson(home + "/util/system.json");
    ASSERT_TRUE(system.IsObject() && system.HasMember("web"));
    const int port = system["web"]["port"].GetInt();
    const std::string current = FileSystem::getInstance()->getSystemSetting()->getProject();
    ASSERT_FALSE(current.empty());
    ASSERT_TRUE(isFolder(home + "/project/" + current));
    drainErrors();

    const std::string out = runClient(port, "add_switch", current);
    rapidjson::Document first;
    first.Parse(out.c_str());
    ASSERT_TRUE(first.IsObject()) << out;
    EXPECT_TRUE(succeeded(first["list_before"])) << out;
    EXPECT_FALSE(listed(first["list_before"], "cell2")) << out;
    EXPECT_TRUE(succeeded(first["add"])) << out;
    EXPECT_FALSE(succeeded(first["add_again"])) << out;
    EXPECT_FALSE(succeeded(first["add_outside"])) << out;
    EXPECT_TRUE(listed(first["list_after"], "cell2")) << out;
    EXPECT_TRUE(listed(first["list_after"], current)) << out;
    EXPECT_TRUE(succeeded(first["switch"])) << out;
    // The copy holds the template's project settings; nothing landed beside the project folder.
    const std::string settings = brix::test::readText(home + "/project/" + current + "/project_setting.json");
    EXPECT_FALSE(settings.empty());
    EXPECT_EQ(brix::test::readText(home + "/project/cell2/project_setting.json"), settings);
    EXPECT_TRUE(isFolder(home + "/project/cell2/program"));
    EXPECT_FALSE(isFolder(home + "/escape"));
    EXPECT_EQ(storedProject(home), "cell2");
    EXPECT_EQ(FileSystem::getInstance()->getSystemSetting()->getProject(), current);

    const std::string second = runClient(port, "delete", current);
    rapidjson::Document after;
    after.Parse(second.c_str());
    ASSERT_TRUE(after.IsObject()) << second;
    EXPECT_TRUE(succeeded(after["switch_back"])) << second;
    EXPECT_TRUE(succeeded(after["delete"])) << second;
    EXPECT_FALSE(succeeded(after["delete_again"])) << second;
    EXPECT_FALSE(listed(after["list_end"], "cell2")) << second;
    EXPECT_TRUE(listed(after["list_end"], current)) << second;
    EXPECT_FALSE(isFolder(home + "/project/cell2"));
    EXPECT_TRUE(isFolder(home + "/project/" + current));
    EXPECT_EQ(storedProject(home), current);

    identityPhase(home, port);
    EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
