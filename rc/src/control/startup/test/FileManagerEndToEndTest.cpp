// The whole controller on the simulated bus, its file manager and settings
// pages driven from its websocket port by a real browser-side client
// (python3-websocket, on loopback): folders and files are made, listed,
// copied, packed and removed inside the home; writes, listings and copies
// that name a folder outside the home are refused and leave it empty; a
// recipe file is written and read back inside the project folder only; the
// system register table comes from the running recipes; the settings tasks
// change the live project settings, which read back as one JSON object.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include <rapidjson/document.h>

#include "EndToEndSupport.h"
#include "PeerArguments.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/System.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kFmReadyLimit = std::chrono::seconds(60);

bool fmSucceeded(const rapidjson::Value& reply) {
    return reply.IsObject() && reply.HasMember("res") && reply["res"]["success"].IsBool() &&
           reply["res"]["success"].GetBool();
}

bool fmIsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(FileManagerEndToEndTest, FilesRecipesAndSettingsThroughTheWebsocket) {
    ControllerRun run("brix-filemanager-e2e");
    ASSERT_TRUE(run.waitReady(kFmReadyLimit));
    const std::string home = run.home().path();
    brix::test::TempDir outside("brix-filemanager-e2e-out");
    ASSERT_TRUE(brix::test::writeText(outside.file("kept.txt"), "kept"));
    const int port = systemSettingInteger(home, "web", "port");
    ASSERT_GT(port, 0);
    const std::string project = FileSystem::getInstance()->getSystemSetting()->getProject();
    ASSERT_FALSE(project.empty());
    // Larger than a browser connection takes in replies (8 MiB unsent).
    ASSERT_TRUE(brix::test::writeText(home + "/fm_big.bin", std::string((9 << 20) + 1, 'b')));
    // Within the 8 MiB a file may have, but not as a reply: each 0x01 is
    // sent as the six bytes \u0001 (2 MiB: 12 MiB), each 0xFF as the three
    // of U+FFFD (3 MiB: 9 MiB).
    ASSERT_TRUE(brix::test::writeText(home + "/fm_quoted.bin", std::string(2 << 20, '\x01')));
    ASSERT_TRUE(brix::test::writeText(home + "/fm_replaced.bin", std::string(3 << 20, '\xFF')));

    const std::string out =
        runPeerAtWallPace("file_manager_client.py", std::to_string(port) + " '" + outside.path() + "'");
    rapidjson::Document r;
    r.Parse(out.c_str());
    ASSERT_TRUE(r.IsObject()) << out;

    for (const char* step : {"root", "create", "save", "append", "list", "copy", "export2", "load", "delete_copy",
                             "create_recipe", "request_recipe", "system_table", "speed", "names", "endian",
                             "settings"}) {
        EXPECT_TRUE(fmSucceeded(r[step])) << step << ": " << out;
    }
    for (const char* step : {"save_outside", "save_climbing", "list_outside", "copy_out", "request_recipe_out",
                             "endian_bad", "load_big", "load_quoted", "load_replaced", "load_outside",
                             "delete_outside"}) {
        EXPECT_FALSE(fmSucceeded(r[step])) << step << ": " << out;
    }
    // Refusals say why.
    EXPECT_STREQ(r["load_big"]["res"]["error"].GetString(), "file larger than 8 MiB");
    // A reply past what a page may leave unsent is refused in its place, and
    // the page serves the requests after it (the steps below).
    for (const char* step : {"load_quoted", "load_replaced"}) {
        EXPECT_STREQ(r[step]["res"]["error"].GetString(), "reply larger than 8 MiB") << step;
        EXPECT_FALSE(r[step]["res"].HasMember("data")) << step;
    }
    EXPECT_STREQ(r["load_outside"]["res"]["error"].GetString(), "path outside the home");
    EXPECT_STREQ(r["delete_outside"]["res"]["error"].GetString(), "path outside the home");
    EXPECT_EQ(brix::test::readText(outside.file("kept.txt")), "kept");

    // Files and folders, on disk.
    EXPECT_EQ(brix::test::readText(home + "/fm/a.txt"), "hello world\n");
    EXPECT_EQ(std::string(r["list"]["res"]["list"][0]["name"].GetString()), "a.txt");
    EXPECT_EQ(std::string(r["load"]["res"]["data"].GetString()), "hello world\n");
    EXPECT_FALSE(fmIsFolder(home + "/fm2"));
    struct stat archive {};
    EXPECT_EQ(::stat((home + "/fm.tar").c_str(), &archive), 0);
    EXPECT_GT(archive.st_size, 0);
    EXPECT_TRUE(r["list_outside"]["res"]["list"].IsArray());
    EXPECT_EQ(r["list_outside"]["res"]["list"].Size(), 0u);
    EXPECT_EQ(brix::test::readText(outside.file("owned.txt")), "");
    EXPECT_EQ(brix::test::readText(outside.file("a.txt")), "");
    EXPECT_EQ(brix::test::readText(home + "/../owned.txt"), "");

    // The recipe file lies in the project folder and reads back as a value.
    EXPECT_EQ(brix::test::readText(home + "/project/" + project + "/fm_recipe.json"), R"({"in":[1,2]})");
    ASSERT_TRUE(r["request_recipe"]["res"]["data"].IsObject()) << out;
    EXPECT_EQ(r["request_recipe"]["res"]["data"]["in"][1].GetInt(), 2);
    // The running recipes' table of the thirteen system groups, as text.
    ASSERT_TRUE(r["system_table"]["res"]["recipeSystemTable"].IsString()) << out;
    rapidjson::Document table;
    table.Parse(r["system_table"]["res"]["recipeSystemTable"].GetString());
    ASSERT_TRUE(table.IsArray());
    EXPECT_EQ(table.Size(), 13u);

    // The settings changed the live document and read back as an object.
    const rapidjson::Value& settings = r["settings"]["res"]["projectSetting"];
    ASSERT_TRUE(settings.IsObject()) << out;
    EXPECT_EQ(settings["speed"].GetDouble(), 40.0);
    EXPECT_EQ(FileSystem::getInstance()->getProjectSetting()->getSpeed(), 40.0);
    EXPECT_EQ(FileSystem::getInstance()->getProjectSetting()->getEIPEndian(), 1);
    // The adapter's byte order followed.
    EXPECT_EQ(GlobalValue::s_eip_endian.load(), 1);
    ASSERT_TRUE(settings["config_name"].IsArray()) << out;
    bool named = false;
    for (const auto& entry : settings["config_name"].GetArray())
        named = named || (entry["type"].GetInt() == 1 && entry["num"].GetInt() == 2 &&
                          std::string(entry["name"].GetString()) == "gripper");
    EXPECT_TRUE(named) << out;
    EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
