// The whole controller on the simulated bus with files planted where the
// file tasks read, driven from its websocket port by a real browser-side
// client (python3-websocket, on loopback): a file holding zero bytes loads
// whole; a FIFO named by "loadFile", "appendFile" or "copyFile", read as a
// recipe or as a log ("loadLogById") or named as an archive to unpack is
// refused (with the reason where the reply has one), and the next file task,
// from another connection, is answered; an archive of more members than
// allowed is refused with the reason and leaves nothing behind; a folder of
// too long a name is refused with the reason.
// Once a FIFO held the file tasks' thread (and every later file task) for
// as long as no writer came, and the zero byte cut the loaded text short
// while the reply said success.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <rapidjson/document.h>

#include "EndToEndSupport.h"
#include "PeerArguments.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kHfReadyLimit = std::chrono::seconds(60);

// A reader or writer blocked opening the FIFO at `path` (the fault this test
// guards) is let go, so that a failing run still ends.
void releaseFifo(const std::string& path) {
    for (const int direction : {O_WRONLY, O_RDONLY}) {
        const int fd = ::open(path.c_str(), direction | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
}

std::string hfError(const rapidjson::Value& reply) {
    if (!reply.IsObject() || !reply.HasMember("res") || !reply["res"].IsObject()) return "<no reply>";
    const auto it = reply["res"].FindMember("error");
    return it != reply["res"].MemberEnd() && it->value.IsString() ? it->value.GetString() : "<no error>";
}

bool hfSucceeded(const rapidjson::Value& reply) {
    return reply.IsObject() && reply.HasMember("res") && reply["res"].IsObject() &&
           reply["res"].HasMember("success") && reply["res"]["success"].IsTrue();
}

TEST(HostileFilesEndToEndTest, FifosAreRefusedAndZeroBytesLoadWhole) {
    ControllerRun run("brix-hostile-files-e2e");
    ASSERT_TRUE(run.waitReady(kHfReadyLimit));
    const std::string home = run.home().path();
    const std::string fifo = home + "/hf_fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((home + "/hf_in").c_str(), 0755), 0);
    const std::string recipe = home + "/project/" + FileSystem::getInstance()->getSystemSetting()->getProject() +
                               "/hf_recipe.json";
    ASSERT_EQ(::mkfifo(recipe.c_str(), 0600), 0);
    const std::string logFifo = home + "/logs/hf_fifo.log";
    ASSERT_EQ(::mkfifo(logFifo.c_str(), 0600), 0);
    ASSERT_TRUE(brix::test::writeText(home + "/hf_plain.txt", "plain\n"));
    const std::string zero("ab\0cd\x01\n", 7);
    ASSERT_TRUE(brix::test::writeText(home + "/hf_zero.bin", zero));
    const int port = systemSettingInteger(home, "web", "port");
    ASSERT_GT(port, 0);

    const std::string out = runPeerAtWallPace("hostile_files_client.py", std::to_string(port) + " '" + home + "'");
    releaseFifo(fifo);
    releaseFifo(recipe);
    releaseFifo(logFifo);
    rapidjson::Document r;
    v::common::parseJson(r, out.data(), out.size());
    ASSERT_TRUE(r.IsObject()) << out;

    ASSERT_TRUE(r.HasMember("fifo")) << out;
    EXPECT_FALSE(hfSucceeded(r["fifo"])) << out;
    EXPECT_EQ(hfError(r["fifo"]), "is not a regular file") << out;
    // Opened for writing it would wait for a reader the same way.
    ASSERT_TRUE(r.HasMember("fifo_append")) << out;
    EXPECT_FALSE(hfSucceeded(r["fifo_append"])) << out;
    EXPECT_EQ(hfError(r["fifo_append"]), "is not a regular file") << out;
    // A FIFO as a recipe is refused (its record says which) without holding
    // the file tasks.
    ASSERT_TRUE(r.HasMember("fifo_recipe") && r.HasMember("after_recipe")) << out;
    EXPECT_FALSE(hfSucceeded(r["fifo_recipe"])) << out;
    EXPECT_TRUE(hfSucceeded(r["after_recipe"])) << out;
    // The other refusals of the file manager say why.
    struct Refusal {
        const char* step;
        const char* reason;
    };
    for (const Refusal& k : {Refusal{"fifo_copy", "is not a regular file"},
                             Refusal{"fifo_log", "is not a regular file"},
                             Refusal{"long_folder", "File name too long"}}) {
        ASSERT_TRUE(r.HasMember(k.step)) << k.step << ": " << out;
        EXPECT_FALSE(hfSucceeded(r[k.step])) << k.step << ": " << out;
        EXPECT_EQ(hfError(r[k.step]), k.reason) << k.step << ": " << out;
    }
    // The log's FIFO held no later file task.
    ASSERT_TRUE(r.HasMember("after_log")) << out;
    EXPECT_TRUE(hfSucceeded(r["after_log"])) << out;
    ASSERT_TRUE(r.HasMember("plain") && r.HasMember("zero")) << out;
    ASSERT_TRUE(hfSucceeded(r["plain"])) << out;
    EXPECT_EQ(std::string(r["plain"]["res"]["data"].GetString()), "plain\n");
    // The FIFO named as an archive to unpack, the same.
    ASSERT_TRUE(r.HasMember("fifo_archive") && r.HasMember("after_archive")) << out;
    EXPECT_FALSE(hfSucceeded(r["fifo_archive"])) << out;
    EXPECT_EQ(hfError(r["fifo_archive"]), "the archive is not a regular file") << out;
    EXPECT_TRUE(hfSucceeded(r["after_archive"])) << out;
    // An archive of a million empty files is a few megabytes; one member past
    // the bound is refused whole, with the reason, before anything is made.
    ASSERT_TRUE(r.HasMember("many")) << out;
    EXPECT_FALSE(hfSucceeded(r["many"])) << out;
    EXPECT_EQ(hfError(r["many"]), "the archive holds more than 100000 entries") << out;
    EXPECT_EQ(::rmdir((home + "/hf_in").c_str()), 0) << "the folder is left empty";
    ASSERT_TRUE(hfSucceeded(r["zero"])) << out;
    const rapidjson::Value& data = r["zero"]["res"]["data"];
    EXPECT_EQ(std::string(data.GetString(), data.GetStringLength()), zero) << out;
    // Nothing was written in the FIFO's place.
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
