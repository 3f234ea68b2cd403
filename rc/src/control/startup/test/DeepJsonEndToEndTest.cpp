// The whole controller on the simulated bus under requests nested far
// deeper than any stack, from a real browser-side client (python3-websocket,
// on loopback): each program and hook task sent a request a million levels
// deep is refused with the parse error, and the same connection's next task
// is answered; setSyncMove with an array for "req" is refused and changes
// nothing; a block program nested one level past the translator's bound
// ends with the nesting error instead of finishing, one at the bound runs.
// Once any of these requests ended the process.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <rapidjson/document.h>

#include "EndToEndSupport.h"
#include "WebReplies.h"
#include "common/JsonParse.h"
#include "control/base/GlobalValue.h"
#include "control/script/block/ScriptTaskBlock.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);
constexpr auto kTaskLimit = std::chrono::seconds(60);
constexpr int kDepth = 1000000;

std::uint16_t g_webPort = 0;

void useOwnWebPort(const std::string& home) { ASSERT_TRUE(setWebPort(home, g_webPort)); }

// The main block and `levels` groups nested inside it.
std::string blockProgram(int levels) {
    std::string open = R"({"modules":[{"tag":"Main","id":"m","tasks":[)";
    std::string close = "]}]}";
    for (int k = 0; k < levels; ++k) {
        open += R"({"tag":"Group","tasks":[)";
        close += "]}";
    }
    return open + close;
}

// The process's resident size (kB), from /proc.
long residentKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST(DeepJsonEndToEndTest, DeepRequestsAreRefusedAndTheControllerKeepsServing) {
    g_webPort = static_cast<std::uint16_t>(unusedLoopbackPort());
    ControllerRun run("brix-deep-json-e2e", useOwnWebPort);
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    ASSERT_TRUE(brix::test::writeText(run.home().file("project/project_1/program/e2e/at_bound.jspf"),
                                      blockProgram(kMaxBlockDepth)));
    ASSERT_TRUE(brix::test::writeText(run.home().file("project/project_1/program/e2e/one_past.jspf"),
                                      blockProgram(kMaxBlockDepth + 1)));
    const UiHeartbeat heartbeat;
    // Programs start on an enabled arm.
    std::unique_ptr<Recorder> recorder;
    ASSERT_TRUE(startArm(recorder, nullptr, [](const char* name) {
        return submitAndWait(taskByName(name), Task::WebUI, kTaskLimit);
    })) << describe(drainErrors());
    drainErrors();
    const int roleBefore = GlobalValue::s_sync_move_role.load();
    const bool activeBefore = GlobalValue::s_sync_move_active.load();
    const std::string settingsBefore = brix::test::readText(run.home().file("project/project_1/project_setting.json"));

    const long rssBefore = residentKb();
    const std::string out =
        runPeerAtWallPace("deep_json_client.py", std::to_string(g_webPort) + " " + std::to_string(kDepth) +
                                                     " program/e2e/at_bound.jspf program/e2e/one_past.jspf");
    const long rssAfter = residentKb();
    std::printf("[ measure  ] resident size %ld kB before the deep requests, %ld kB after\n", rssBefore, rssAfter);

    rapidjson::Document report;
    ASSERT_TRUE(v::common::parseJson(report, out.data(), out.size())) << out.substr(0, 2000);
    ASSERT_TRUE(report.IsObject()) << out.substr(0, 2000);
    for (const char* name : {"runProg", "stepRunProg", "setBreakpoint", "setCompilerDebugMode", "addHookFun",
                             "removeHookFun", "stopHookFun", "changeHandleEvent"}) {
        SCOPED_TRACE(name);
        const rapidjson::Value& deep = report["deep"][name];
        EXPECT_FALSE(succeeded(deep));
        EXPECT_EQ(errorOf(deep), "Task parse error");
        EXPECT_TRUE(succeeded(report["after"][name])) << "the next task on the connection is answered";
    }

    const rapidjson::Value& sync = report["sync_array"];
    EXPECT_FALSE(succeeded(sync));
    EXPECT_EQ(errorOf(sync), "Task parse error");
    EXPECT_STREQ(sync["task"].GetString(), "setSyncMove");
    EXPECT_EQ(GlobalValue::s_sync_move_role.load(), roleBefore);
    EXPECT_EQ(GlobalValue::s_sync_move_active.load(), activeBefore);
    EXPECT_EQ(brix::test::readText(run.home().file("project/project_1/project_setting.json")), settingsBefore);

    EXPECT_TRUE(succeeded(report["run_bound"])) << "a program at the bound runs";
    const rapidjson::Value& past = report["run_past"];
    EXPECT_FALSE(succeeded(past));
    EXPECT_EQ(errorOf(past), "block program nested too deep");
    bool recorded = false;
    for (const RCError& e : drainErrors())
        if (std::string(e.detail).find("/program/e2e/one_past.jspf : block program nested too deep") !=
            std::string::npos)
            recorded = true;
    EXPECT_TRUE(recorded) << "the nesting error is on the error list";
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
