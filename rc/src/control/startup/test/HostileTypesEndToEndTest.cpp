// The whole controller on the simulated bus under requests whose values are
// of the wrong kind, from a real browser-side client (python3-websocket, on
// loopback; test/peers/hostile_types_client.py):
// - "setInterferenceZoneParam" with an index that is a text or negative, a
//   "req" that is a list, a text among the zone's coefficients: each is
//   refused with the parse error naming the key, and zone 1 stays as set;
// - "deleteRobotEvent" with an index that is no integer: refused with the
//   reason, and both rules stay;
// - "setConfigName" with a description of 4 MiB and "setToolConfigName" with
//   a name of 64 KiB: refused with the bound, the names as they were, and
//   the project settings still served;
// - failures that raised their record, whose reply now gives its reason: the
//   log export into a missing folder, the folder import of a missing
//   archive, the listing of a missing folder, a second track recording while
//   one runs; and refusals that raised none: a port 2001 rate of 0 Hz, a
//   clear of the empty real-time stream queue, a program name that leads out
//   of the program folder, an RTU role for a port no RS485 port has; and a
//   servo parameter of 70000 at format 0, which the drive's 16-bit word
//   cannot hold, refused before it is written.
// Afterwards the controller answers an ordinary request.
// Once the zone requests replaced zone 1 with what they held, with success;
// the deletes removed rule 0 and answered success; the servo parameter went
// to the drive with its excess in the word's sign flag, with success; the
// names were kept whole, and seventeen such descriptions made every later
// reply of the settings and the next start's read of them too large; and
// the failures answered with an empty "error".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "EndToEndSupport.h"
#include "PeerArguments.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/model/InterferenceZoneSlot.h"
#include "control/program/ProgramFileTasks.h"
#include "control/task/param/RealtimeDataQueueTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kHtReadyLimit = std::chrono::seconds(60);

const rapidjson::Value* htReply(const rapidjson::Value& replies, const char* step) {
    const auto it = replies.FindMember(step);
    if (it == replies.MemberEnd() || !it->value.IsObject() || !it->value.HasMember("res") ||
        !it->value["res"].IsObject())
        return nullptr;
    return &it->value["res"];
}

bool htSucceeded(const rapidjson::Value* res) {
    return res != nullptr && res->HasMember("success") && (*res)["success"].IsTrue();
}

std::string htError(const rapidjson::Value* res) {
    if (res == nullptr) return "<no reply>";
    const auto it = res->FindMember("error");
    return it != res->MemberEnd() && it->value.IsString() ? it->value.GetString() : "<no error>";
}

TEST(HostileTypesEndToEndTest, ValuesOfTheWrongKindAreRefusedAndFailuresSayWhy) {
    ControllerRun run("brix-hostile-types-e2e");
    ASSERT_TRUE(run.waitReady(kHtReadyLimit));
    const std::string home = run.home().path();
    ASSERT_EQ(::mkdir((home + "/ht_in").c_str(), 0755), 0);
    const int port = systemSettingInteger(home, "web", "port");
    ASSERT_GT(port, 0);
    drainErrors();

    const std::string out = runPeerAtWallPace("hostile_types_client.py", std::to_string(port) + " '" + home + "'");
    const rapidjson::Document r = peerReport(out);
    ASSERT_TRUE(r.IsObject() && r.HasMember("replies") && r["replies"].IsObject()) << out;
    const rapidjson::Value& replies = r["replies"];
    const std::vector<RCError> records = drainErrors();
    const auto recorded = [&](const std::string& detail) {
        for (const RCError& e : records)
            if (std::string(e.message) == "Task parse error" && std::string(e.detail) == detail) return true;
        return false;
    };

    ASSERT_TRUE(htSucceeded(htReply(replies, "zone_0"))) << out;
    const char* const zoneDetails[] = {"\"index\" is not a zone's index", "\"index\" is not a zone's index",
                                       "\"req\" is not an object", "\"zone_coe\" holds a value that is not a number"};
    ASSERT_EQ(r["zones"].Size(), std::size(zoneDetails)) << out;
    for (rapidjson::SizeType i = 0; i < r["zones"].Size(); ++i) {
        const char* step = r["zones"][i].GetString();
        const rapidjson::Value* res = htReply(replies, step);
        EXPECT_FALSE(htSucceeded(res)) << step << ": " << out;
        EXPECT_EQ(htError(res), "Task parse error") << step;
        EXPECT_TRUE(recorded(zoneDetails[i])) << step << ": no record \"" << zoneDetails[i] << "\"";
    }
    {
        InterferenceZoneSlot::Table zones{};
        FileSystem::getInstance()->getProjectSetting()->getInterferenceZoneParam(zones);
        EXPECT_EQ(zones[0].name, "ht_zone");
    }

    ASSERT_TRUE(htSucceeded(htReply(replies, "rule_0")) && htSucceeded(htReply(replies, "rule_1"))) << out;
    for (const rapidjson::Value& step : r["deletes"].GetArray()) {
        const rapidjson::Value* res = htReply(replies, step.GetString());
        EXPECT_FALSE(htSucceeded(res)) << step.GetString() << ": " << out;
        EXPECT_EQ(htError(res), "\"index\" is not an integer") << step.GetString();
    }
    const rapidjson::Value* rules = htReply(replies, "rules");
    ASSERT_TRUE(htSucceeded(rules) && rules->HasMember("list") && (*rules)["list"].IsArray()) << out;
    std::vector<int> indices;
    for (const rapidjson::Value& rule : (*rules)["list"].GetArray()) indices.push_back(rule["index"].GetInt());
    EXPECT_EQ(indices, (std::vector<int>{0, 1})) << out;

    ASSERT_TRUE(htSucceeded(htReply(replies, "config_name"))) << out;
    for (const char* step : {"config_name_long", "tool_name_long"}) {
        const rapidjson::Value* res = htReply(replies, step);
        EXPECT_FALSE(htSucceeded(res)) << step << ": " << out;
        EXPECT_EQ(htError(res), ProjectSetting::configNameRefusal(ProjectSetting::kConfigTextTooLong)) << step;
    }
    EXPECT_TRUE(htSucceeded(htReply(replies, "settings"))) << out;
    {
        const std::shared_ptr<ProjectSetting> setting = FileSystem::getInstance()->getProjectSetting();
        EXPECT_EQ(setting->getConfigNames(), (std::vector<ProjectSetting::ConfigName>{{0, 0, "ht_name", ""}}));
        EXPECT_TRUE(setting->getToolBoard().config_name.empty());
    }

    ASSERT_TRUE(htSucceeded(htReply(replies, "record_first"))) << out;
    EXPECT_TRUE(htSucceeded(htReply(replies, "record_stop"))) << out;
    struct Reason {
        const char* step;
        std::string reason;
    } const reasons[] = {
        {"export_logs_no_folder", "Export directory error: Compress file fail:" + home + "/logs"},
        {"import_folder_no_archive", "import compressed file error: Extract file fail:" + home + "/ht_missing.tgz"},
        {"list_no_folder", "Load directory list error: Open ht_missing folder fail"},
        {"record_second", "Start record error: record task exist"},
        {"frequency_zero", "\"freq\" outside 1 to 100 Hz"},
        {"clear_empty_queue", kQueueEmpty},
        {"program_outside", kProgramNameRefused},
        {"rtu_unknown_port", "rtu_type is neither \"controller\" nor \"tool\""},
        {"servo_value_past_word",
         "Set servo parameter fail: Value outside the drive parameter's 16-bit word at its number format"},
    };
    for (const Reason& k : reasons) {
        const rapidjson::Value* res = htReply(replies, k.step);
        EXPECT_FALSE(htSucceeded(res)) << k.step << ": " << out;
        EXPECT_EQ(htError(res), k.reason) << k.step;
    }
    EXPECT_TRUE(htSucceeded(htReply(replies, "ordinary"))) << out;
    EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
