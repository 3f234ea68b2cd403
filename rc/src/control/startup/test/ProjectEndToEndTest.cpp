// The whole controller on the simulated bus, its projects managed from its
// websocket port by a real browser-side client (python3-websocket, on
// loopback): a project added from the current one is a copy of it on disk
// and in the list, a second add of the name and a name leading out of the
// project folder are refused and touch nothing, a switch names the new
// project in system.json while the running one stays, and a delete removes
// the folder and the name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include <rapidjson/document.h>

#include "EndToEndSupport.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"

namespace rc::control {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);

rapidjson::Document readJson(const std::string& path) {
    rapidjson::Document doc;
    doc.Parse(brix::test::readText(path).c_str());
    return doc;
}

std::string runClient(int port, const char* phase, const std::string& project) {
    return runPeer("project_client.py", std::to_string(port) + " " + phase + " '" + project + "'");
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

TEST(ProjectEndToEndTest, AddSwitchAndDeleteAProject) {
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
    EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}  // namespace rc::control
