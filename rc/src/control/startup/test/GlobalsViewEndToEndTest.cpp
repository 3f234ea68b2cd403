// The whole controller on the simulated bus, its variable view asked for by
// real browser-side clients (python3-websocket, on loopback) while a robot
// program holds forty tables, each holding the previous one twice: the view
// unfolds a table once per path, 2^40 paths here. The view answers with at
// most its bound of entries, a second connection is answered too, and the
// program stops. Once the first request took the web server's thread and
// the controller's memory without end.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <cstdio>
#include <string>

#include "EndToEndSupport.h"
#include "common/JsonParse.h"
#include "control/compiler/RobotCompilerHelp.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);
constexpr auto kTaskLimit = std::chrono::seconds(60);

constexpr const char* kFanProgram =
    "local t = {leaf = true}\n"
    "for i = 1, 40 do t = {a = t, b = t} end\n"
    "fan = t\n"
    "marker = 1\n"
    "while true do sleep_ms(100) end\n";

std::uint16_t g_webPort = 0;

void useOwnWebPort(const std::string& home) { ASSERT_TRUE(setWebPort(home, g_webPort)); }

TEST(GlobalsViewEndToEndTest, AProgramsSharedTablesFillTheViewOnlyUpToItsBound) {
    g_webPort = static_cast<std::uint16_t>(unusedLoopbackPort());
    ControllerRun run("brix-globals-view-e2e", useOwnWebPort);
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    ASSERT_TRUE(brix::test::writeText(run.home().file("project/project_1/program/e2e/fan.lua"), kFanProgram));
    const UiHeartbeat heartbeat;
    // Programs start on an enabled arm.
    std::unique_ptr<Recorder> recorder;
    ASSERT_TRUE(startArm(recorder, nullptr, [](const char* name) {
        return submitAndWait(taskByName(name), Task::WebUI, kTaskLimit);
    })) << describe(drainErrors());

    const std::string out =
        runPeerAtWallPace("globals_view_client.py", std::to_string(g_webPort) + " program/e2e/fan.lua");
    rapidjson::Document report;
    ASSERT_TRUE(v::common::parseJson(report, out.data(), out.size())) << out.substr(0, 2000);
    ASSERT_TRUE(report.IsObject() && report.HasMember("second")) << out.substr(0, 2000);
    EXPECT_NE(std::string(out).find("\"marker\""), std::string::npos) << "the program ran";
    const auto bound = static_cast<std::int64_t>(compiler::RobotCompilerHelp::kMaxViewNodes);
    for (const char* view : {"first", "second"}) {
        SCOPED_TRACE(view);
        // Within the bound, and filled to it: the fan alone has more.
        EXPECT_EQ(report[view]["nodes"].GetInt64(), bound);
        std::printf("[ measure  ] %s view: %lld entries, %lld bytes\n", view,
                    static_cast<long long>(report[view]["nodes"].GetInt64()),
                    static_cast<long long>(report[view]["bytes"].GetInt64()));
    }
    EXPECT_TRUE(report["after_stop"]["res"]["success"].IsTrue()) << "the second connection is served";
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
