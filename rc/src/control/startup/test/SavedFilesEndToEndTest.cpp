// The files the controller keeps, against real peers on loopback.
//
// One file changed by several peers at the same moment
// (test/peers/joint_file_writers_client.py): two RPC connections
// (python3-thrift, stubs generated from the controller's own interface
// definition) and two websocket connections (python3-websocket) each set a
// servo entry of their own in joint 1's file, round by round. Every writer's
// reply says it succeeded, and after every round the file on disk holds all
// four new values, the entries nobody touched as the template has them, and
// the other joints' files byte for byte as they were. Once the RPC
// connections (a thread each) and the file and bus-controller handlers each
// read the file, changed their copy and saved it, so that the last save
// dropped the others' changes while all of them were answered as done.
//
// Uploads cut off by a kill of the controller (the built binary as a child
// process, curl as the peer), one while its body comes, one while its
// archive unpacks: once the controller has started again on the same home
// the body staged so far and the half-unpacked folder are gone, what else
// lies in the staging folder stays, and the next upload is stored. Once
// every upload a crash cut off stayed on disk for good, up to a whole body
// (1 GiB), or all it had unpacked, each.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "ControllerProcess.h"
#include "CoreBinary.h"
#include "EndToEndSupport.h"
#include "LoopbackClient.h"
#include "PeerArguments.h"
#include "TempDir.h"
#include "control/channels/rpc/RPCServer.h"
#include "control/task/Task.h"
#include "rtt/Clock.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kSfReadyLimit = std::chrono::seconds(60);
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

TEST(SavedFilesEndToEndTest, WritersOfOneJointFileOnEveryChannelKeepEachOthersChanges) {
    brix::test::TempDir stubs("brix-saved-files-stubs");
    ASSERT_TRUE(makeRpcStubs(stubs.path())) << "thrift --gen py failed";
    const int rpcPort = unusedLoopbackPort();
    setenv(RpcServer::kPortEnv, std::to_string(rpcPort).c_str(), 1);
    ControllerRun run("brix-saved-files-e2e");
    ASSERT_TRUE(run.waitReady(kSfReadyLimit));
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

// The entries of the upload server's staging folder and their sizes.
std::map<std::string, long> stagedEntries(const std::string& folder) {
    std::map<std::string, long> out;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return out;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        out[name] = ::stat((folder + "/" + name).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
    }
    ::closedir(dir);
    return out;
}

// curl's form upload of `file` to <target><name> on the upload port
// (unpacked there when `unpack`): what the server answered ("done" or
// "fail"), empty when none came.
std::string uploadWithCurl(int port, const std::string& file, const std::string& target, const std::string& name,
                           const std::string& rate, bool unpack = false) {
    std::string out;
    runShell("curl -s -m 120 --limit-rate " + rate + " -F target=" + target + " -F fileName=" + name +
                 " -F unpack=" + (unpack ? "true" : "false") + " -F file=@'" + file + "' http://127.0.0.1:" +
                 std::to_string(port) + "/upload",
             out);
    return out;
}

// The entries of `folder` whose names begin with `prefix`.
std::vector<std::string> entriesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& [name, size] : stagedEntries(folder))
        if (name.compare(0, prefix.size(), prefix) == 0) out.push_back(name);
    return out;
}

// The controller killed while `peer` runs, once `underWay` holds.
template <class Peer, class UnderWay>
void killDuring(ControllerProcess& controller, Peer peer, UnderWay underWay, const char* what) {
    std::thread client(peer);
    const bool caught = waitUntilWall(underWay, std::chrono::milliseconds(60000));
    controller.signal(SIGKILL);
    const bool ended = controller.waitEnd(std::chrono::seconds(120));
    client.join();
    ASSERT_TRUE(caught) << what << " was never seen under way";
    ASSERT_TRUE(ended);
}

TEST(SavedFilesEndToEndTest, UploadsCutOffByAKillLeaveNothingBehindOnceTheControllerStartsAgain) {
    constexpr auto kLimit = std::chrono::seconds(120);
    brix::test::TempDir home("brix-saved-files-kill-home");
    brix::test::TempDir scratch("brix-saved-files-kill-out");
    std::filesystem::copy(std::string(BRIX_SOURCE_DIR) + "/rc/home-template", home.path(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    setenv("BRIX_RPC_PORT", std::to_string(unusedLoopbackPort()).c_str(), 1);
    setenv("BRIX_MODBUS_PORT", std::to_string(unusedLoopbackPort()).c_str(), 1);
    giveOwnServerPorts(home.path());
    setenv(RTT::os::Clock::kFactorEnv, kTestSimFactor, 1);
    const int port = systemSettingInteger(home.path(), "web", "upload_port");
    ASSERT_GT(port, 0);
    const std::string staging = home.file("run/dist/.temp");
    std::filesystem::create_directories(staging);
    // Not left by an upload: every start leaves it.
    ASSERT_TRUE(brix::test::writeText(staging + "/notes.txt", "kept\n"));
    const std::map<std::string, long> onlyNotes{{"notes.txt", 5}};
    const std::string project = home.file("project/project_1");
    // 4 MiB sent at 256 KiB/s: the upload is well under way when the kill comes.
    const std::string body = scratch.file("body.bin");
    ASSERT_TRUE(brix::test::writeText(body, std::string(std::size_t{4} << 20, 'b')));
    // 20000 members of 4 KiB: the unpack takes a while after the body has come.
    const std::string archive = scratch.file("many.tar.gz");
    std::string made;
    ASSERT_EQ(runShell("/usr/bin/python3 -c 'import io, sys, tarfile\n"
                       "with tarfile.open(sys.argv[1], \"w:gz\") as t:\n"
                       "    for i in range(20000):\n"
                       "        m = tarfile.TarInfo(\"f%05d\" % i); m.size = 4096\n"
                       "        t.addfile(m, io.BytesIO(bytes(4096)))' '" +
                           archive + "'",
                       made),
              0)
        << made;

    {
        ControllerProcess first(home.path(), scratch.file("first.out"));
        ASSERT_TRUE(first.spawned());
        ASSERT_TRUE(first.waitReady(kLimit)) << first.output();
        killDuring(
            first, [&] { uploadWithCurl(port, body, "project/project_1/", "cut.bin", "256k"); },
            [&] {
                for (const auto& [name, size] : stagedEntries(staging))
                    if (name != "notes.txt" && size > 0) return true;
                return false;
            },
            "the upload's body");
    }
    ASSERT_GT(stagedEntries(staging).size(), 1u) << "the kill left the body staged";
    EXPECT_FALSE(std::filesystem::exists(project + "/cut.bin"));

    {
        ControllerProcess second(home.path(), scratch.file("second.out"));
        ASSERT_TRUE(second.spawned());
        ASSERT_TRUE(second.waitReady(kLimit)) << second.output();
        EXPECT_EQ(onlyNotes, stagedEntries(staging));
        killDuring(
            second, [&] { uploadWithCurl(port, archive, "project/project_1/", "unpacked", "100M", true); },
            [&] {
                for (const std::string& fresh : entriesStartingWith(project, ".unpacked.unpack-"))
                    if (stagedEntries(project + "/" + fresh).size() >= 100) return true;
                return false;
            },
            "the unpack");
    }
    ASSERT_EQ(entriesStartingWith(project, ".unpacked.unpack-").size(), 1u) << "the kill left the unpack's folder";
    EXPECT_FALSE(std::filesystem::exists(project + "/unpacked"));

    ControllerProcess again(home.path(), scratch.file("again.out"));
    ASSERT_TRUE(again.spawned());
    ASSERT_TRUE(again.waitReady(kLimit)) << again.output();
    EXPECT_EQ(onlyNotes, stagedEntries(staging));
    EXPECT_EQ(entriesStartingWith(project, ".unpacked.unpack-"), std::vector<std::string>{});
    const std::string small = scratch.file("small.lua");
    ASSERT_TRUE(brix::test::writeText(small, "print(1)\n"));
    EXPECT_EQ(uploadWithCurl(port, small, "project/project_1/program/", "after.lua", "100M"), "done");
    EXPECT_EQ(brix::test::readText(project + "/program/after.lua"), "print(1)\n");
    EXPECT_EQ(onlyNotes, stagedEntries(staging));
    EXPECT_EQ(again.stop(), 0) << again.output();
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
