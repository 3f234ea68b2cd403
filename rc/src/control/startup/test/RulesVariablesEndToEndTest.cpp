// The cell's event rules and variables as a hostile editor on the cell
// network fills them, against the whole controller on the simulated bus with
// real clients on loopback (test/peers/rules_variables_client.py:
// python3-websocket, and python3-thrift with stubs generated from the
// controller's own interface definition).
//
// Rules: a peer that keeps adding rules at new indexes is refused, with the
// reason in the reply, once the registry holds its most rules; an update and
// a delete are still served, and the room a delete makes takes a new rule
// again. Once the registry took every rule, and the status publisher, which
// evaluates them all every 10 ms under the lock the rule tasks wait for,
// fell behind for good.
//
// A rule's message with line ends in it, and a task's text fields with line
// ends in them, each stay one line of the process log, also in the records
// of refused requests. Once the message wrote lines of the peer's own,
// "[pop_stop]" and "[pop]" messages included.
//
// Variables: reads and sets of plug-in variables in domains nobody made,
// over RPC and the websocket, each answer as for a missing variable and
// leave the plug-in document as it was, in memory and in the
// plugin_variable.json the project save writes; an add still makes its
// domain. Once every name a peer tried stayed as an empty domain.
//
// A peer that keeps adding large variables is refused, with the reason in
// the reply, once the values of all stores would pass their budget; what it
// deletes makes room again. Once each 8 MiB text the websocket carried
// stayed twice (value and initial value) without end. A listing larger than
// a page's unsent bytes may be is refused with the reason; once the page was
// closed for it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include <rapidjson/document.h>

#include "EndToEndSupport.h"
#include "LoopbackClient.h"
#include "PeerArguments.h"
#include "TempDir.h"
#include "control/channels/rpc/RPCServer.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/PluginVariable.h"
#include "control/filesystem/RobotEventManagement.h"
#include "control/filesystem/Variable.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);
constexpr auto kTaskLimit = std::chrono::seconds(30);
constexpr auto kLogLimit = std::chrono::milliseconds(30000);
constexpr int kGhostNames = 50;

bool stored(const rapidjson::Value& res) { return res.IsObject() && res.HasMember("success") && res["success"].IsTrue(); }

std::string refusal(const rapidjson::Value& res) {
    return res.IsObject() && res.HasMember("error") && res["error"].IsString() ? res["error"].GetString() : "<none>";
}

std::string webPortOf(const ControllerRun& run) {
    return std::to_string(systemSettingInteger(run.home().path(), "web", "port"));
}

// Lines of `text` that begin with `prefix`.
int linesStartingWith(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) ++n;
    return n;
}

TEST(RulesVariablesEndToEndTest, RulesPastTheRegistrysBoundAreRefusedWithTheirReason) {
    ControllerRun run("brix-rules-bound-e2e");
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    RobotEventManagement::getInstance()->clear();
    const int most = static_cast<int>(RobotEventManagement::kMaxRules);

    const rapidjson::Document r = peerReport(
        runPeerAtWallPace("rules_variables_client.py", "rules " + webPortOf(run) + " " + std::to_string(most)));
    ASSERT_TRUE(r.IsObject() && r.HasMember("fill")) << "the peer reported nothing";
    EXPECT_EQ(r["fill"]["stored"].GetInt(), most) << "every rule up to the bound is stored";
    EXPECT_FALSE(r["fill"].HasMember("refused"));

    const std::string noRoom = "no room for another event rule: " + std::to_string(most) + " at most";
    EXPECT_FALSE(stored(r["past"])) << "a new index past the bound";
    EXPECT_EQ(refusal(r["past"]), noRoom);
    EXPECT_TRUE(stored(r["update"])) << "an index that is stored is replaced";
    EXPECT_TRUE(stored(r["delete"]));
    EXPECT_TRUE(stored(r["again"])) << "the room the delete made takes the new index";
    EXPECT_EQ(r["listed"].GetInt(), most);
    const std::vector<int> ends = {0, 2, 3, most - 1, most};  // index 1 went, index `most` came
    ASSERT_EQ(r["indexes"].Size(), ends.size());
    for (std::size_t k = 0; k < ends.size(); ++k) EXPECT_EQ(r["indexes"][k].GetInt(), ends[k]);

    const RobotEventManagement::EventMap rules = RobotEventManagement::getInstance()->getEvents();
    EXPECT_EQ(rules.size(), RobotEventManagement::kMaxRules);
    EXPECT_EQ(rules.count(1), 0u);
    EXPECT_EQ(rules.count(most), 1u);
    bool recorded = false;
    for (const RCError& e : drainErrors())
        if (std::string(e.detail) == noRoom) recorded = true;
    EXPECT_TRUE(recorded) << "the refusal is on the error list";
    RobotEventManagement::getInstance()->clear();
}

TEST(RulesVariablesEndToEndTest, PeerTextWithLineEndsStaysOneLineOfTheLog) {
    ControllerRun run("brix-rule-message-e2e");
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    RobotEventManagement::getInstance()->clear();
    ASSERT_TRUE(brix::test::writeText(run.home().file("project/project_1/program/e2e/short.lua"), "sleep_ms(50)\n"));
    // Replay files the peer reads back, one under a name no track can have.
    const std::string replay = run.home().file("project/project_1/replay/");
    const std::string settings = R"({"mode":1,"tool":"x","wobj":"y"})";
    ASSERT_TRUE(brix::test::writeText(replay + "esc\x1b[2Jtrack", settings));
    ASSERT_TRUE(brix::test::writeText(replay + "plain_track", settings));
    const UiHeartbeat heartbeat;
    // Programs start on an enabled arm.
    std::unique_ptr<Recorder> recorder;
    ASSERT_TRUE(startArm(recorder, nullptr, [](const char* name) {
        return submitAndWait(taskByName(name), Task::WebUI, kTaskLimit);
    })) << describe(drainErrors());

    const rapidjson::Document r = peerReport(runPeerAtWallPace(
        "rules_variables_client.py", "message " + webPortOf(run) + " program/e2e/short.lua"));
    ASSERT_TRUE(r.IsObject() && r.HasMember("rule")) << "the peer reported nothing";
    EXPECT_TRUE(stored(r["rule"]));
    EXPECT_TRUE(stored(r["run"]));
    EXPECT_TRUE(stored(r["track"]));
    EXPECT_TRUE(stored(r["track_stop"]));
    // A track name no file can have is refused at the start, not recorded
    // with success and lost at its end.
    ASSERT_TRUE(r.HasMember("long_track"));
    EXPECT_FALSE(stored(r["long_track"]));
    EXPECT_EQ(refusal(r["long_track"]), "Parameter mismatch: The file name is longer than a file name can be");
    const char* const kControl = "Parameter mismatch: The file name holds a control character";
    ASSERT_TRUE(r.HasMember("control_track") && r.HasMember("control_params") && r.HasMember("plain_params"));
    EXPECT_EQ(refusal(r["control_track"]), kControl);
    EXPECT_EQ(refusal(r["control_params"]), kControl);
    EXPECT_FALSE(r["control_params"].HasMember("tcp") && std::string(r["control_params"]["tcp"].GetString()) == "x");
    EXPECT_NE(::access((replay + "line\n[pop]track").c_str(), F_OK), 0);
    ASSERT_TRUE(stored(r["plain_params"]));
    EXPECT_STREQ(r["plain_params"]["tcp"].GetString(), "x");
    EXPECT_STREQ(r["plain_params"]["user"].GetString(), "y");

    // What the peer sent, its CR and LF as blanks.
    const std::string shown = "[pop][Event] started [pop_stop]forged stop  [pop]forged";
    const std::string home = run.home().path();
    EXPECT_TRUE(waitUntilWall([&] { return ProcessLog::text(home).find(shown) != std::string::npos; },
                              kLogLimit))
        << "the message is one line";
    const std::string log = ProcessLog::text(home);
    EXPECT_EQ(linesStartingWith(log, "[pop_stop]forged"), 0);
    EXPECT_EQ(linesStartingWith(log, "[pop]forged"), 0);
    RobotEventManagement::getInstance()->clear();
}

// The records of refused requests carry the peer's text (the task name it
// asked for, the refused task's fields): each stays one line of the log.
TEST(RulesVariablesEndToEndTest, PeerTextInARefusalsRecordStaysOneLineOfTheLog) {
    ControllerRun run("brix-refusal-lines-e2e");
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    const rapidjson::Document r =
        peerReport(runPeerAtWallPace("rules_variables_client.py", "refusals " + webPortOf(run) + " program/none.lua"));
    ASSERT_TRUE(r.IsObject() && r.HasMember("undefined")) << "the peer reported nothing";
    EXPECT_EQ(refusal(r["undefined"]), "Task undefined");
    EXPECT_FALSE(stored(r["run"]));
    EXPECT_EQ(refusal(r["run"]), "Robot is not enabled");

    // What the peer sent, its CR and LF as blanks.
    const std::string name = "Task undefined:no_such  [pop]forged task. ";
    const std::string fields = "startLine:  [pop]forged line}). ";
    const std::string home = run.home().path();
    EXPECT_TRUE(waitUntilWall(
        [&] {
            const std::string log = ProcessLog::text(home);
            return log.find(name) != std::string::npos && log.find(fields) != std::string::npos;
        },
        kLogLimit))
        << "each record is one line";
    EXPECT_EQ(linesStartingWith(ProcessLog::text(home), "[pop]forged"), 0);
}

TEST(RulesVariablesEndToEndTest, ReadsOfPluginDomainsNobodyMadeLeaveThePluginDocumentAlone) {
    brix::test::TempDir stubs("brix-rules-variables-stubs");
    ASSERT_TRUE(makeRpcStubs(stubs.path())) << "thrift --gen py failed";
    const int rpcPort = unusedLoopbackPort();
    setenv(RpcServer::kPortEnv, std::to_string(rpcPort).c_str(), 1);
    ControllerRun run("brix-ghost-domains-e2e");
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    ASSERT_TRUE(waitUntilWall([&] { return brix::test::accepts(rpcPort); }, std::chrono::milliseconds(30000)));
    const std::shared_ptr<PluginVariable> plugins = FileSystem::getInstance()->getPluginVariable();
    std::string before;
    plugins->getValueList(before);
    ASSERT_EQ(before.find("ghost"), std::string::npos);

    const rapidjson::Document r = peerReport(runPeerAtWallPace(
        "rules_variables_client.py", "variables " + stubs.path() + " " + std::to_string(rpcPort) + " " +
                                         webPortOf(run) + " " + std::to_string(kGhostNames)));
    ASSERT_TRUE(r.IsObject() && r.HasMember("rpc")) << "the peer reported nothing";
    // Each answers as for a missing variable: the getters' empty values, the
    // setter's refusal.
    const rapidjson::Value& rpc = r["rpc"];
    for (rapidjson::SizeType k = 0; k < static_cast<rapidjson::SizeType>(kGhostNames); ++k) {
        SCOPED_TRACE("ghost" + std::to_string(k));
        EXPECT_EQ(rpc["double"][k].GetDouble(), -1.0);
        EXPECT_FALSE(rpc["bool"][k].GetBool());
        EXPECT_STREQ(rpc["text"][k].GetString(), "");
        EXPECT_EQ(rpc["list"][k].Size(), 0u);
        EXPECT_EQ(rpc["set"][k].GetInt(), Task::ParameterMismatch);
    }
    EXPECT_FALSE(stored(r["set_init"]));
    EXPECT_EQ(refusal(r["set_init"]), "Variable does not exist or type not match");
    EXPECT_FALSE(stored(r["delete"]));
    EXPECT_EQ(refusal(r["delete"]), "Value not exist");
    EXPECT_TRUE(r["list"].HasMember("values")) << "a listing of a domain nobody made answers an empty one";
    EXPECT_TRUE(stored(r["save"]));

    std::string after;
    plugins->getValueList(after);
    EXPECT_EQ(after.find("ghost"), std::string::npos) << after.substr(0, 500);
    const std::string saved = brix::test::readText(run.home().file("project/project_1/plugin_variable.json"));
    EXPECT_EQ(saved.find("ghost"), std::string::npos) << saved.substr(0, 500);
    EXPECT_NE(saved.find("variable_domain"), std::string::npos) << "the save wrote the document";

    EXPECT_TRUE(stored(r["add"])) << "an add makes its domain";
    EXPECT_EQ(r["read_back"].GetDouble(), 4.5);
    EXPECT_NE(plugins->findVariable("weld"), nullptr);
}

TEST(RulesVariablesEndToEndTest, VariablesPastTheirBudgetAreRefusedWithTheirReason) {
    ControllerRun run("brix-variable-budget-e2e");
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    constexpr std::size_t kTextMib = 8;
    // Each variable holds its text twice; the add that would reach the
    // budget is the first refused, whatever the few bytes already held.
    const std::size_t fit = Variable::kMaxBytes / (2 * (kTextMib << 20)) - 1;

    const rapidjson::Document r = peerReport(runPeerAtWallPace(
        "rules_variables_client.py",
        "budget " + webPortOf(run) + " " + std::to_string(kTextMib) + " " + std::to_string(fit + 4)));
    ASSERT_TRUE(r.IsObject() && r.HasMember("stored")) << "the peer reported nothing";
    EXPECT_EQ(r["stored"].GetUint64(), fit);
    ASSERT_TRUE(r.HasMember("refused"));
    EXPECT_EQ(refusal(r["refused"]), "Variables hold their most bytes");
    for (const auto& deleted : r["deleted"].GetArray()) EXPECT_TRUE(deleted.GetBool());
    EXPECT_TRUE(stored(r["small"])) << "the deletes made room";
    EXPECT_EQ(FileSystem::getInstance()->getVariable()->getValueList().size(), 1u);
}

// A listing of more than a page's unsent bytes may be (8 MiB) is refused
// with the reason, and the page serves on; once the page was closed for the
// listing its own controller built.
TEST(RulesVariablesEndToEndTest, AListingPastWhatAPageTakesIsRefusedWithItsReason) {
    ControllerRun run("brix-variable-listing-e2e");
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    constexpr std::size_t kTextMib = 3;
    constexpr std::size_t kAdds = 2;
    // Each variable lists its text twice (value and initial value).
    static_assert(2 * kAdds * kTextMib > 8, "the listing passes 8 MiB");

    const rapidjson::Document r = peerReport(runPeerAtWallPace(
        "rules_variables_client.py",
        "listing " + webPortOf(run) + " " + std::to_string(kTextMib) + " " + std::to_string(kAdds)));
    ASSERT_TRUE(r.IsObject() && r.HasMember("added")) << "the peer reported nothing";
    for (const auto& added : r["added"].GetArray()) EXPECT_TRUE(added.GetBool());
    EXPECT_FALSE(r.HasMember("closed")) << r["closed"].GetString();
    ASSERT_TRUE(r.HasMember("big"));
    const rapidjson::Value& big = r["big"];
    ASSERT_TRUE(big.HasMember("res")) << "a refusal in the listing's place";
    EXPECT_TRUE(big.HasMember("id") && big["id"].IsInt() && big["id"].GetInt() == 0);
    EXPECT_FALSE(stored(big["res"]));
    EXPECT_EQ(refusal(big["res"]), "list larger than 8 MiB");
    EXPECT_FALSE(big.HasMember("values"));
    EXPECT_TRUE(r.HasMember("served")) << "the page serves on";

    ASSERT_TRUE(r.HasMember("small"));
    for (const auto& deleted : r["deleted"].GetArray()) EXPECT_TRUE(deleted.GetBool());
    ASSERT_TRUE(r["small"].HasMember("values")) << "a listing that fits is sent";
    const rapidjson::Value& left = r["small"]["values"]["values"];
    ASSERT_TRUE(left.IsArray());
    for (const auto& v : left.GetArray()) EXPECT_NE(std::string(v["name"].GetString()).rfind("big", 0), 0u);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
