// The whole controller on the simulated bus with its home on a small file
// system of its own (a tmpfs in a mount namespace this test makes, so the
// machine's own mounts are never touched), driven from its websocket port
// by a real browser-side client (python3-websocket): a program, a file and
// the project saved while the file system is full end in failure with the
// reason, the files saved before stay whole, no temporary file is left, a
// second client is served meanwhile, and once space is freed the same
// saves succeed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "EndToEndSupport.h"
#include "PeerArguments.h"
#include "SmallFileSystem.h"
#include "UploadPeer.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/OwnDocuments.h"
#include "control/filesystem/ProjectProgram.h"
#include "control/filesystem/System.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kFullDiskReadyLimit = std::chrono::seconds(60);

using brix::test::SmallFileSystem;

bool succeeded(const rapidjson::Value& reply) {
    return reply.IsObject() && reply.HasMember("res") && reply["res"]["success"].IsBool() &&
           reply["res"]["success"].GetBool();
}

std::string errorOf(const rapidjson::Value& reply) {
    if (!reply.IsObject() || !reply.HasMember("res") || !reply["res"].HasMember("error") ||
        !reply["res"]["error"].IsString())
        return {};
    return reply["res"]["error"].GetString();
}

// Names in the folder (and its sub-folders) that are the temporary file of
// a save.
std::vector<std::string> leftTemporaries(const std::string& folder, int depth = 3) {
    std::vector<std::string> found;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return found;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (fsdetail::isAtomicTempName(name, "")) found.push_back(folder + "/" + name);
        if (e->d_type == DT_DIR && depth > 0) {
            for (const std::string& f : leftTemporaries(folder + "/" + name, depth - 1)) found.push_back(f);
        }
    }
    ::closedir(dir);
    return found;
}

TEST(FullDiskEndToEndTest, SavesOnAFullFileSystemFailWithTheReasonAndKeepTheOldFiles) {
    SmallFileSystem small("16m");
    if (!small.made()) GTEST_SKIP() << "needs root for a mount namespace with a tmpfs";
    ControllerRun run("brix-full-disk-e2e");
    ASSERT_TRUE(run.waitReady(kFullDiskReadyLimit));
    const std::string home = run.home().path();
    const int port = systemSettingInteger(home, "web", "port");
    ASSERT_GT(port, 0);
    const std::string project = FileSystem::getInstance()->getSystemSetting()->getProject();
    const std::string projectDir = home + "/project/" + project;
    const std::string program = projectDir + "/" + ProjectProgram::kProgramFolder + "/full_disk.lua";

    const std::string out = runPeerAtWallPace("full_disk_client.py", std::to_string(port) + " '" + home + "'");
    rapidjson::Document r;
    v::common::parseJson(r, out.data(), out.size());
    ASSERT_TRUE(r.IsObject()) << out;

    for (const char* step : {"save_old", "file_old", "project_old", "load_full", "save_freed", "project_freed"})
        EXPECT_TRUE(succeeded(r[step])) << step << ": " << out;
    // Neither save passes as done, and each says why.
    for (const char* step : {"save_full", "file_full", "project_full"}) {
        EXPECT_FALSE(succeeded(r[step])) << step << ": " << out;
        EXPECT_NE(errorOf(r[step]).find("No space left on device"), std::string::npos) << step << ": " << out;
    }
    // While the disk was full the program read back as it was saved before.
    ASSERT_TRUE(r["load_full"]["res"]["prog"].IsString()) << out;
    EXPECT_EQ(std::string(r["load_full"]["res"]["prog"].GetString()), "-- kept\nprint(1)\n");
    EXPECT_EQ(brix::test::readText(program), "-- kept\nprint(1)\nprint(3)\n");
    EXPECT_EQ(brix::test::readText(home + "/full_disk.txt"), "-- kept\nprint(1)\n");
    // The project's documents read back whole.
    for (const char* doc : {"values.json", "project_setting.json", "workcell/workcell.json"}) {
        rapidjson::Document d;
        const std::string text = brix::test::readText(projectDir + "/" + doc);
        v::common::parseJson(d, text.data(), text.size());
        EXPECT_TRUE(d.IsObject()) << doc << ": " << text;
    }
    EXPECT_EQ(leftTemporaries(home), std::vector<std::string>{});
    EXPECT_EQ(run.stop(), 0);
}

// The entries of the unpacked files, in a folder of the home.
int entriesOf(const std::string& folder) {
    int n = 0;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return -1;
    while (const dirent* e = ::readdir(dir)) n += e->d_name[0] != '.' ? 1 : 0;
    ::closedir(dir);
    return n;
}

// An archive of a few kilobytes unpacks to one inode per member: one of more
// members than the home's file system has inodes to spare is refused whole
// with the reason, before it takes any, and the controller goes on serving.
TEST(FullDiskEndToEndTest, AnArchiveOfMoreEntriesThanFreeInodesIsRefusedWithTheReason) {
    SmallFileSystem small("64m", 8192);
    if (!small.made()) GTEST_SKIP() << "needs root for a mount namespace with a tmpfs";
    ControllerRun run("brix-archive-entries-e2e");
    ASSERT_TRUE(run.waitReady(kFullDiskReadyLimit));
    const std::string home = run.home().path();
    const int port = systemSettingInteger(home, "web", "port");
    ASSERT_GT(port, 0);
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(home.c_str(), &fs), 0);
    // What an unpack may take while 4096 inodes stay free for the
    // controller's own files; the large archive passes it.
    const long spare = static_cast<long>(fs.f_favail) - 4096;
    ASSERT_GT(spare, 1000);
    const long large = spare + 200;

    const std::string out = runPeerAtWallPace(
        "archive_entries_client.py", std::to_string(port) + " '" + home + "' 100 " + std::to_string(large));
    rapidjson::Document r;
    v::common::parseJson(r, out.data(), out.size());
    ASSERT_TRUE(r.IsObject()) << out;
    EXPECT_TRUE(succeeded(r["small"])) << out;
    EXPECT_FALSE(succeeded(r["large"])) << out;
    EXPECT_EQ(errorOf(r["large"]), "the archive holds more entries than the file system has room for") << out;
    EXPECT_TRUE(succeeded(r["after"])) << out;
    EXPECT_EQ(entriesOf(home + "/ae_in"), 100);
    EXPECT_EQ(run.stop(), 0);
}

// An archive of a few hundred kilobytes whose sparse member claims one byte
// while its map places more zeros than the home's file system holds: the
// unpack fails at that member with the reason instead of filling the file
// system, the file the archive replaced first is back as it was, nothing of
// the archive is left, and a second client is served.
TEST(FullDiskEndToEndTest, ASparseMemberWithMoreDataThanItsSizeFailsWithTheReasonAndKeepsTheFolder) {
    SmallFileSystem small("96m");
    if (!small.made()) GTEST_SKIP() << "needs root for a mount namespace with a tmpfs";
    ControllerRun run("brix-sparse-bomb-e2e");
    ASSERT_TRUE(run.waitReady(kFullDiskReadyLimit));
    const std::string home = run.home().path();
    const int port = systemSettingInteger(home, "web", "port");
    ASSERT_GT(port, 0);
    ASSERT_EQ(::mkdir((home + "/sb_in").c_str(), 0755), 0);
    ASSERT_TRUE(brix::test::writeText(home + "/sb_in/keep", "kept"));

    const std::string out = runPeerAtWallPace("sparse_bomb_client.py", std::to_string(port) + " '" + home + "' 160");
    rapidjson::Document r;
    v::common::parseJson(r, out.data(), out.size());
    ASSERT_TRUE(r.IsObject()) << out;
    EXPECT_FALSE(succeeded(r["unpack"])) << out;
    EXPECT_EQ(errorOf(r["unpack"]), "the archive's member \"bomb\" holds data past its size") << out;
    EXPECT_TRUE(succeeded(r["second"])) << out;
    EXPECT_EQ(brix::test::readText(home + "/sb_in/keep"), "kept");
    EXPECT_EQ(entriesOf(home + "/sb_in"), 1);
    EXPECT_EQ(run.stop(), 0);
}

// Uploads one after another through the upload port into a home on a small
// file system: one that leaves the room the controller keeps for its own
// files is stored; the next, which would take that room, is refused as it
// comes with the reason and leaves nothing staged; the file system keeps
// its room, and a small upload after it is stored.
TEST(FullDiskEndToEndTest, UploadsOneAfterAnotherStopAtTheRoomKeptForTheControllersOwnFiles) {
    SmallFileSystem small("128m");
    if (!small.made()) GTEST_SKIP() << "needs root for a mount namespace with a tmpfs";
    ControllerRun run("brix-upload-floor-e2e");
    ASSERT_TRUE(run.waitReady(kFullDiskReadyLimit));
    const std::string home = run.home().path();
    const int port = systemSettingInteger(home, "web", "upload_port");
    ASSERT_GT(port, 0);
    const auto freeBytes = [&] {
        struct statvfs fs {};
        return ::statvfs(home.c_str(), &fs) == 0 ? static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize : 0;
    };
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    const std::uint64_t floor = OwnDocuments::kKeepFreeBytes;
    const std::uint64_t before = freeBytes();
    ASSERT_GT(before, floor + 16 * kMiB);
    // Leaves 4 MiB above the floor; the next 6 MiB would take it.
    const std::string first(static_cast<std::size_t>(before - floor - 4 * kMiB), 'f');
    EXPECT_EQ(peerUpload(port, "project", "first.bin", first), "done");
    const std::size_t refusedBefore = uploadRefusals("free on the home's file system");
    EXPECT_EQ(peerUpload(port, "project", "second.bin", std::string(6 * kMiB, 's')), "fail");
    EXPECT_TRUE(waitUntilWall([&] { return uploadRefusals("the upload would leave less than 64 MiB free on the "
                                                          "home's file system") > refusedBefore; },
                              std::chrono::milliseconds(30000)));
    EXPECT_FALSE(std::filesystem::exists(home + "/project/second.bin"));
    std::size_t staged = 0;
    for (const auto& e : std::filesystem::directory_iterator(home + "/run/dist/.temp"))
        staged += e.path().filename().string().rfind(".upload-", 0) == 0 ? 1 : 0;
    EXPECT_EQ(staged, 0u);
    EXPECT_GE(freeBytes(), floor);
    EXPECT_EQ(peerUpload(port, "project", "third.txt", "small"), "done");
    EXPECT_EQ(brix::test::readText(home + "/project/third.txt"), "small");
    EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
