// The whole controller on the simulated bus, its safety board configured
// from the websocket port by a real browser-side client (python3-websocket,
// on loopback) that takes the steps out of their order: a ROM write before
// anything was downloaded is refused with its reason and leaves the project's
// safety file as it was; a download that the board does not acknowledge
// ends with the step's reason in the reply; a download that a second page
// helps through (it keeps taking the board into configuration mode) is read
// back, and its ROM write saves a document the next start reads. On the
// 5-in-1 board that download carries a collision level beyond an int, which
// the board reads back as its unsigned word's largest value. A stop asked
// for while a download from a page that went away waits for the board's
// acknowledgement ends without that wait.
// Once the early ROM write replaced the saved configuration (names, planes,
// the soft joint limits) by the record's defaults and reported success; the
// failed download said nothing in its reply; the read-back collision level
// was converted to an int it does not fit; and the stop waited out the
// acknowledgement's 10 s.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include <rapidjson/document.h>

#include "EndToEndSupport.h"
#include "PeerArguments.h"
#include "control/filesystem/Safety.h"
#include "control/filesystem/Safety5in1.h"
#include "control/startup/FileSystemCheck.h"
#include "control/task/safety/SafetyGeneration.h"
#include "FileScope.h"
#include "WebReplies.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kScReadyLimit = std::chrono::seconds(60);
constexpr const char* kNoDownload = "Apply safety parameter error: No safety parameters downloaded";
// What the simulated board answers a download it was taken out of
// configuration mode for: the acknowledgement's time-out.
constexpr const char* kTagTimeout = "Operation timeout";

// A step of the peer's report, read as every browser reply is (WebReplies.h).
bool scSucceeded(const rapidjson::Value& report, const char* step) {
    return report.HasMember(step) && succeeded(report[step]);
}

std::string scError(const rapidjson::Value& report, const char* step) {
    return report.HasMember(step) ? errorOf(report[step]) : "<no reply>";
}

std::string scRead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The 5-in-1 controller (generation 2) on the template's simulated bus, its
// safety board the 5-in-1 one, the project with the start-up's 5-in-1
// safety document. Its settings folder is the template's, under the name
// the generation reads, so that the test's own ports reach it.
void prepareFiveInOne(const std::string& home) {
    std::filesystem::create_directory_symlink("util", home + "/util_2");
    const std::string map = home + "/util/SIM6/name_map.xml";
    std::string text = scRead(map);
    const std::string older = R"(name="safetyboard" link="true" type="1")";
    const std::size_t at = text.find(older);
    ASSERT_NE(at, std::string::npos) << "the template's safety board";
    text.replace(at, older.size(), R"(name="safetyboard" link="true" type="7")");
    std::ofstream(map, std::ios::trunc) << text;
    std::ofstream(home + "/pre_init.json", std::ios::trunc) << R"({"controller_type":2})";
    std::ofstream(home + "/project/project_1/safety_2.json", std::ios::trunc)
        << FileSystemCheck().tnv5Safety2Content();
}

// The steps every generation shares: the early ROM write refused with its
// reason and the file kept, the lone download failed with its reason, the
// helped one read back and written into the ROM, out of configuration mode.
void expectSequence(const rapidjson::Value& r, const std::string& out) {
    ASSERT_FALSE(r.HasMember("timeout")) << out;
    EXPECT_FALSE(scSucceeded(r, "rom_first")) << out;
    EXPECT_EQ(scError(r, "rom_first"), kNoDownload) << out;
    ASSERT_TRUE(r.HasMember("file_kept")) << out;
    EXPECT_TRUE(r["file_kept"].IsTrue()) << out;
    EXPECT_TRUE(scSucceeded(r, "enter")) << out;
    EXPECT_FALSE(scSucceeded(r, "set_alone")) << out;
    EXPECT_EQ(scError(r, "set_alone"), kTagTimeout) << out;
    for (const char* step : {"enter_again", "set_helped", "rom", "exit"})
        EXPECT_TRUE(scSucceeded(r, step)) << step << ": " << out;
}

TEST(SafetyConfigHostileEndToEndTest, TheOlderBoardsStepsOutOfOrder) {
    ControllerRun run("brix-safety-hostile-older-e2e");
    ASSERT_TRUE(run.waitReady(kScReadyLimit));
    const std::string home = run.home().path();
    const std::string path = home + "/project/project_1/safety.json";
    const int port = systemSettingInteger(home, "web", "port");
    ASSERT_GT(port, 0);

    const std::string out = runPeer("safety_config_client.py", std::to_string(port) + " '" + home + "' older '{}'");
    const rapidjson::Document r = peerReport(out);
    ASSERT_TRUE(r.IsObject()) << out;
    expectSequence(r, out);
    // What the ROM write saved is the board's read-back, and a document
    // reads it as the next start does.
    Safety next;
    EXPECT_NO_THROW(next.readFromFile(path.c_str())) << scRead(path);
    EXPECT_EQ(next.safetyConfig.tcp_name[0], "tcp_1") << scRead(path);
    EXPECT_EQ(run.stop(), 0);
}

TEST(SafetyConfigHostileEndToEndTest, TheFiveInOneBoardsCollisionLevelBeyondAnInt) {
    ControllerRun run("brix-safety-hostile-5in1-e2e", &prepareFiveInOne);
    ASSERT_TRUE(run.waitReady(kScReadyLimit));
    ASSERT_TRUE(fiveInOneSafetyBoardFitted());
    const std::string home = run.home().path();
    const std::string path = home + "/project/project_1/safety_2.json";
    const int port = systemSettingInteger(home, "web", "port");
    ASSERT_GT(port, 0);

    const std::string out = runPeer("safety_config_client.py",
                                    std::to_string(port) + " '" + home + "' 5in1 '{\"collision_level_normal\": 5e9}'");
    const rapidjson::Document r = peerReport(out);
    ASSERT_TRUE(r.IsObject()) << out;
    expectSequence(r, out);
    // The board keeps the level as an unsigned 32-bit word: 5e9 reads back
    // as that word's largest value, and the controller's level is the
    // largest an int holds.
    constexpr double kWordMax = 4294967295.0;
    ASSERT_TRUE(r.HasMember("set_helped") && r["set_helped"]["res"].HasMember("config")) << out;
    const rapidjson::Value& config = r["set_helped"]["res"]["config"];
    ASSERT_TRUE(config.HasMember("collision_level_normal") && config["collision_level_normal"].IsNumber()) << out;
    EXPECT_EQ(config["collision_level_normal"].GetDouble(), kWordMax) << out;
    EXPECT_EQ(GlobalValue::s_collision_level.load(), std::numeric_limits<int>::max());
    Safety5in1 next;
    EXPECT_NO_THROW(next.readFromFile(path.c_str())) << scRead(path);
    EXPECT_EQ(next.saved_param.collision_level_normal, kWordMax) << scRead(path);
    EXPECT_EQ(run.stop(), 0);
}

TEST(SafetyConfigHostileEndToEndTest, AStopDuringADownloadDoesNotWaitForTheBoard) {
    ControllerRun run("brix-safety-hostile-stop-e2e");
    ASSERT_TRUE(run.waitReady(kScReadyLimit));
    const std::string home = run.home().path();
    const int port = systemSettingInteger(home, "web", "port");
    ASSERT_GT(port, 0);
    // Outside configuration mode the board never acknowledges the download:
    // its step would wait the whole of its kind's wait.
    const std::string out = runPeer("safety_config_client.py", std::to_string(port) + " '" + home + "' leave");
    const rapidjson::Document r = peerReport(out);
    ASSERT_TRUE(r.IsObject()) << out;
    for (const char* step : {"safetyEnterConfigMode", "cancelSafetySetParameter"})
        ASSERT_TRUE(scSucceeded(r, step)) << step << ": " << out;
    constexpr int kDownloading = 5;
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_progress_type.load() == kDownloading; },
                          std::chrono::milliseconds(20000)));
    drainErrors();
    EXPECT_EQ(run.stop(), 0);
    // The acknowledgement ended with the stop, not after its wait: its
    // time-out record was never raised.
    constexpr std::uint32_t kTagTimeoutCode = 0x00070003;
    for (const RCError& e : drainErrors()) EXPECT_NE(e.code, kTagTimeoutCode) << e.compose();
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
