// The whole controller on the simulated bus, its account list one short of
// full, driven from its websocket port by a real browser-side client
// (python3-websocket, on loopback): an account name one byte past the bound
// and an account past the full list are refused with the reason and the
// file keeps what the next start can read; a login name with line breaks
// stays on its log line; a serial number with a line break is refused and
// nothing of it is in force or on disk; a serial number, a language code, a
// topology name or a WiFi passphrase past its bound is refused and the
// settings still load and are served; a clock setting out of range says
// why; a user or tool frame taught from points too far apart to solve, or
// so far apart that the frame lies beyond what its setters take, is refused
// with the reason and the next one is served; the pose between two robot
// bases from four equal points is refused with the reason; a joint
// position bias calibration whose bias change is not finite or beyond a
// whole turn is refused with the reason, the model and the calibration file
// unchanged, and the valid one after it is served.
// Once every addAccount was taken whatever its size, so that a few requests
// grew the account file past what the start-up reads and the next start
// stopped at it; a name could start a forged pop-up line of the log; the
// serial number's line break was taken in memory while the reply failed
// without a reason; a passphrase of megabytes went into wifi.config, which
// the next start then could not read, and texts of megabytes into
// system.json made every reply of the settings too large for its page; the
// far frames were successes whose replies were no JSON, and the farther
// ones successes no setter would store; the bases' refusal had an
// empty reason; and a bias of 1e300 rad was applied and saved.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "EndToEndSupport.h"
#include "PeerArguments.h"
#include "WebReplies.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/AccountManagement.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/manage/RobotIdentityTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kHsReadyLimit = std::chrono::seconds(60);
constexpr const char* kAccountFile = "/util/account_management.json";
constexpr const char* kCalibrationFile = "/util/SIM6/config/KinematicCalibration.json";

std::string plantedName(std::size_t k) {
    char name[16];
    std::snprintf(name, sizeof name, "hs%04zu", k);
    return name;
}

// An account list one short of full, each with the password "pw" (hashed
// once, at the lowest work factor: the start-up verifies none of them).
void plantAccounts(const std::string& home) {
    AccountManagement::setIterationsForTest(1);
    const std::string stored = AccountManagement::hashPassword("pw");
    AccountManagement::setIterationsForTest(0);
    std::string text = "{\"account\":[";
    for (std::size_t k = 0; k + 1 < AccountManagement::kMaxAccounts; ++k) {
        if (k != 0) text += ",";
        text += "{\"name\":\"" + plantedName(k) + "\",\"password\":\"" + stored + "\",\"level\":1}";
    }
    text += "]}";
    ASSERT_TRUE(brix::test::writeText(home + kAccountFile, text));
}

rapidjson::Document hsJson(const std::string& text) {
    rapidjson::Document doc;
    v::common::parseJson(doc, text.data(), text.size());
    return doc;
}

float publishedJoint1() {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    return StatusSnapshot::s_data_block.joints[0].position;
}

double storedBias1(const std::string& home) {
    const rapidjson::Document doc = hsJson(brix::test::readText(home + kCalibrationFile));
    if (!doc.IsObject() || !doc.HasMember("links_kinematic_calibration")) return NAN;
    const rapidjson::Value& links = doc["links_kinematic_calibration"];
    return links.IsArray() && !links.Empty() && links[0].HasMember("pos_bias") ? links[0]["pos_bias"].GetDouble()
                                                                                : NAN;
}

// One reply as text, for a failure's message (the whole report holds the
// list of a thousand accounts).
std::string hsText(const rapidjson::Value& reply) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    reply.Accept(writer);
    return buffer.GetString();
}

double modelBias1() { return GlobalValue::s_robot_model.load()->primaryEncoder[0].bias; }

std::string decimal(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

TEST(HostileSettingsEndToEndTest, AccountsSettingsAndABiasOutsideTheirBoundsAreRefusedWithTheReason) {
    ControllerRun run("brix-hostile-settings-e2e", plantAccounts);
    ASSERT_TRUE(run.waitReady(kHsReadyLimit));
    const std::string home = run.home().path();
    const int port = systemSettingInteger(home, "web", "port");
    ASSERT_GT(port, 0);
    ASSERT_NE(GlobalValue::s_robot_model.load(), nullptr);
    const std::string systemBefore = brix::test::readText(home + "/util/system.json");
    const std::string calibrationBefore = brix::test::readText(home + kCalibrationFile);
    const double fileBias = storedBias1(home);
    const double liveBias = modelBias1();
    ASSERT_TRUE(std::isfinite(fileBias)) << calibrationBefore;

    // Not finite, a little more than a whole turn away, then a small change.
    const double measured = static_cast<double>(publishedJoint1());
    const double valid = measured + 0.01;
    const std::string out =
        runPeerAtWallPace("hostile_settings_client.py", std::to_string(port) + " " +
                                                            std::to_string(AccountManagement::kMaxNameBytes) +
                                                            " " + std::to_string(SetControllerSNTask::kMaxSnBytes) +
                                                            " 1e300 " + decimal(measured + 6.3) + " " +
                                                            decimal(valid));
    const rapidjson::Document r = peerReport(out);
    ASSERT_TRUE(r.IsObject()) << out;

    // Accounts: the refusals say why; the name at the bound fills the list
    // and logs in.
    struct Step {
        const char* key;
        bool served;
        const char* error;
    };
    for (const Step& s : {Step{"too_long", false, "Add account error: Account name too long"},
                          Step{"at_bound", true, ""}, Step{"over_count", false, "Add account error: Too many accounts"},
                          Step{"login", true, ""},
                          Step{"forged_login", false, "Login error: Wrong account number or password"},
                          Step{"broken_sn", false, "Task Parameter mismatch"}, Step{"plain_sn", true, ""},
                          Step{"long_sn", false, "Task Parameter mismatch"},
                          Step{"long_language", false, "not a language name"},
                          Step{"long_topology", false, "not a topology folder name: The file name is longer than a file name can be"},
                          Step{"long_wifi", false, "Task Parameter mismatch"}, Step{"language", true, ""},
                          Step{"system", true, ""}, Step{"clock", false, "date or time out of range"},
                          Step{"far_frame", false,
                               "User Coordinate calibration error: Calibration result is not finite"},
                          Step{"farther_frame", false,
                               "User Coordinate calibration error: Calibration result is farther than 10 m"},
                          Step{"frame", true, ""},
                          Step{"far_tool", false, "Tcp calibration error: Calibration result is not finite"},
                          Step{"farther_tool", false,
                               "Tcp calibration error: Calibration result is farther than 10 m"}}) {
        ASSERT_TRUE(r.HasMember(s.key)) << s.key;
        EXPECT_EQ(succeeded(r[s.key]), s.served) << s.key << ": " << hsText(r[s.key]);
        EXPECT_EQ(errorOf(r[s.key]), s.error) << s.key << ": " << hsText(r[s.key]);
    }
    EXPECT_EQ(r["login"]["res"]["level"].GetInt(), 2) << hsText(r["login"]);
    ASSERT_TRUE(r.HasMember("equal_bases"));
    EXPECT_FALSE(succeeded(r["equal_bases"])) << hsText(r["equal_bases"]);
    EXPECT_EQ(errorOf(r["equal_bases"]).rfind("Dual robot calibration error: Calibration calculation fail, code: ", 0), 0u)
        << hsText(r["equal_bases"]);
    ASSERT_TRUE(r.HasMember("list") && succeeded(r["list"]));
    EXPECT_EQ(r["list"]["res"]["list"].Size(), AccountManagement::kMaxAccounts);
    // What the next start reads: the full list, nothing of the refused ones,
    // and the file still the owner's alone.
    const std::string path = home + kAccountFile;
    AccountManagement reread;
    reread.readFromFile(path.c_str());
    EXPECT_EQ(reread.getAccountList().size(), AccountManagement::kMaxAccounts);
    EXPECT_NE(reread.findAccount(std::string(AccountManagement::kMaxNameBytes, 'n')), nullptr);
    EXPECT_EQ(reread.findAccount("hs_over"), nullptr);
    EXPECT_EQ(reread.findAccount(std::string(AccountManagement::kMaxNameBytes + 1, 'n')), nullptr);
    EXPECT_NE(reread.findAccount(plantedName(0)), nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The serial number with a line break was never in force nor written;
    // the plain one after it was.
    ASSERT_TRUE(r.HasMember("sn_before") && r.HasMember("sn_after"));
    EXPECT_STREQ(r["sn_after"]["res"]["sn"].GetString(), r["sn_before"]["res"]["sn"].GetString());
    EXPECT_EQ(systemBefore.find("RC12"), std::string::npos);
    EXPECT_EQ(brix::test::readText(home + "/util/system.json").find("RC12"), std::string::npos);
    // The settings the next start reads hold the plain number and none of
    // the refused texts.
    const std::string system = brix::test::readText(home + "/util/system.json");
    const rapidjson::Document stored = hsJson(system);
    ASSERT_TRUE(stored.IsObject() && stored.HasMember("controller_sn") && stored["controller_sn"].IsString()) << system;
    EXPECT_STREQ(stored["controller_sn"].GetString(), "RC20270001");
    EXPECT_LT(system.size(), std::size_t{64} << 10);
    EXPECT_EQ(system.find("ppppppppp"), std::string::npos);
    EXPECT_LT(brix::test::readText(home + "/util/wifi.config").size(), std::size_t{64} << 10);
    EXPECT_STREQ(r["system"]["res"]["system"]["controller_sn"].GetString(), "RC20270001");

    // Bias: the two refusals give their reason and leave model and file as
    // they were; the valid one is taken as the formula says.
    ASSERT_TRUE(r.HasMember("calib") && r["calib"].IsArray() && r["calib"].Size() == 3);
    const rapidjson::Value& calib = r["calib"];
    for (rapidjson::SizeType k = 0; k < 2; ++k) {
        EXPECT_FALSE(succeeded(calib[k])) << hsText(calib[k]);
        EXPECT_EQ(errorOf(calib[k]), "position bias change not finite or beyond a whole turn") << hsText(calib[k]);
    }
    EXPECT_TRUE(succeeded(calib[2])) << hsText(calib[2]);
    EXPECT_NEAR(storedBias1(home), fileBias + measured - valid, 1e-6);
    EXPECT_NEAR(modelBias1(), liveBias + measured - valid, 1e-6);
    EXPECT_EQ(run.stop(), 0);

    // No line of the log starts where the name's line break was.
    const std::string log = ProcessLog::text(home);
    std::istringstream lines(log);
    std::size_t forged = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("[pop]hs forged", 0) == 0) ++forged;
    EXPECT_EQ(forged, 0u);
    EXPECT_NE(log.find("hs  [pop]hs forged login"), std::string::npos);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
