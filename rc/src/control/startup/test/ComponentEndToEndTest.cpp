// The whole controller on the simulated bus, asked through its websocket port
// by a real client (python3-websocket, on loopback) to link to an external
// task service (the python3-thrift stand-in of the component tests, with
// stubs generated from our interface definition), call it, and refuse
// requests with missing keys, each refusal with its reason. The replies
// are checked as the client got them; the service's answer is its own echo of the input. Then a robot
// program, started as the web interface starts one, calls the same service
// through the "component" library with a map of the "property" library.
// A service that trickles its answer fails the browser's call at the link's
// time-out, and the file tasks go on.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "EndToEndSupport.h"
#include "common/JsonParse.h"
#include "ComponentServicePeer.h"
#include "control/channels/component/KestrelComManagement.h"
#include "TempDir.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);
constexpr auto kProgramLimit = std::chrono::seconds(120);

std::uint16_t g_webPort = 0;

void useOwnWebPort(const std::string& home) { ASSERT_TRUE(setWebPort(home, g_webPort)); }

TEST(ComponentEndToEndTest, ABrowserClientLinksCallsAndClosesAnExternalTaskService) {
    brix::test::TempDir stubs("brix-component-e2e-stubs");
    const std::unique_ptr<test::LoopbackPeer> service = test::startComponentService(stubs);
    ASSERT_NE(service, nullptr) << "thrift --gen py failed";
    ASSERT_GT(service->port(), 0);

    g_webPort = static_cast<std::uint16_t>(unusedLoopbackPort());
    ControllerRun run("brix-component-e2e", useOwnWebPort);
    ASSERT_TRUE(run.waitReady(kReadyLimit));

    const std::string out =
        runPeerAtWallPace("component_client.py", std::to_string(g_webPort) + " " + std::to_string(service->port()));
    rapidjson::Document report;
    (void)v::common::parseJson(report, out.data(), out.size());
    ASSERT_TRUE(report.IsObject()) << out;
    ASSERT_TRUE(report["error"].IsNull()) << out;
    const rapidjson::Value& replies = report["replies"];

    struct Reply {
        const char* key;
        bool success;
        const char* list;  // the "list" as compact JSON, or null
        const char* ret;   // the "ret", or null
        const char* error;
    } const expected[] = {
        {"create", true, nullptr, nullptr, ""},
        {"list_unconnected", true, "[]", nullptr, ""},
        {"connect", true, nullptr, nullptr, ""},
        {"list_connected", true, "[\"vision\"]", nullptr, ""},
        {"call", true, nullptr, "{\"part\":7}", ""},
        {"call_unknown", false, nullptr, "", R"(no component link named "nobody")"},
        {"call_without_arg", false, nullptr, "", R"("com_name", "task_name" and "arg" (strings) are required)"},
        {"create_without_ip", false, nullptr, nullptr,
         R"("name", "ip" (strings) and "port" (0 to 65535) are required)"},
        {"connect_without_name", false, nullptr, nullptr, R"("name" (a string) is required)"},
        {"close", true, nullptr, nullptr, ""},
        {"list_closed", true, "[]", nullptr, ""},
    };
    for (const Reply& r : expected) {
        SCOPED_TRACE(r.key);
        ASSERT_TRUE(replies.HasMember(r.key) && replies[r.key].IsObject()) << out;
        const rapidjson::Value& res = replies[r.key]["res"];
        EXPECT_EQ(res["success"].GetBool(), r.success) << out;
        EXPECT_STREQ(res["error"].GetString(), r.error) << out;
        if (r.list != nullptr) {
            std::string names;
            for (const auto& n : res["list"].GetArray()) {
                names += std::string(names.empty() ? "" : ",") + "\"" + n.GetString() + "\"";
            }
            EXPECT_EQ("[" + names + "]", r.list) << out;
        }
        if (r.ret != nullptr) { EXPECT_STREQ(res["ret"].GetString(), r.ret) << out; }
    }

    {
        SCOPED_TRACE("a robot program calls the service with a property map");
        const std::string result = run.home().file("project/project_1/program/e2e/component.txt");
        const std::string program =
            "local c = component.new('script', '127.0.0.1', " + std::to_string(service->port()) + ")\n" +
            "local arg = property.new('PropertyMap', 'ret')\n"
            "local part = property.new('Int', 'part') part:setValue(7.9) arg:addProperty(part)\n"
            "local r = c:call('echo', arg)\n"
            "local f = assert(io.open('" + result + "', 'w'))\n"
            "f:write(tostring(r:getProperty('part'):getValue()))\n"
            "f:close()\n"
            "c:close()\n";
        ASSERT_TRUE(brix::test::writeText(run.home().file("project/project_1/program/e2e/component.lua"), program));
        const UiHeartbeat heartbeat;
        // Programs start on an enabled arm.
        std::unique_ptr<Recorder> recorder;
        ASSERT_TRUE(startArm(recorder, nullptr, [](const char* name) {
            return submitAndWait(taskByName(name), Task::WebUI, kProgramLimit);
        })) << describe(drainErrors());
        const std::shared_ptr<Task> task = taskByName(
            "runProg", R"({"task":"runProg","id":1,"req":{"name":"program/e2e/component.lua"}})");
        ASSERT_NE(task, nullptr);
        ASSERT_EQ(RobotService::call(task, Task::WebUI, -1, -1), 0) << describe(drainErrors());
        ASSERT_GE(waitEnd(task, kProgramLimit), 0);
        EXPECT_EQ(task->getTaskState(), Task::Finished) << describe(drainErrors());
        EXPECT_EQ(brix::test::readText(result), "7.0");
    }
}

// A service that trickles its answer a byte a second, each byte well inside
// the link's receive time-out: the call ends Error at the time-out with its
// reason, instead of holding the file handler, and every file task queued
// behind it, for as long as the service goes on; the handler then lists the
// links (the failed one still connected) and a new link to the same service
// is served.
TEST(ComponentEndToEndTest, AServiceThatTricklesItsAnswerFailsTheCallAndTheFileTasksGoOn) {
    const std::unique_ptr<test::LoopbackPeer> service = test::startRawComponentService();
    ASSERT_GT(service->port(), 0);
    KestrelTimeouts quick;
    quick.receiveMs = 3000;
    KestrelComManagement::getInstance()->setTimeouts(quick);

    g_webPort = static_cast<std::uint16_t>(unusedLoopbackPort());
    ControllerRun run("brix-component-trickle-e2e", useOwnWebPort);
    ASSERT_TRUE(run.waitReady(kReadyLimit));

    const std::string out = runPeerAtWallPace("component_trickle_client.py",
                                              std::to_string(g_webPort) + " " + std::to_string(service->port()) +
                                                  " wait");
    rapidjson::Document report;
    (void)v::common::parseJson(report, out.data(), out.size());
    ASSERT_TRUE(report.IsObject()) << out;
    ASSERT_TRUE(report["error"].IsNull()) << out;
    const rapidjson::Value& replies = report["replies"];
    struct Reply {
        const char* key;
        bool success;
        const char* error;
        const char* ret;  // null: none in the reply
    } const expected[] = {
        {"create", true, "", nullptr},
        {"connect", true, "", nullptr},
        {"call", false, "the call failed: THRIFT_EAGAIN (timed out)", ""},
        {"list", true, "", nullptr},
        {"create_next", true, "", nullptr},
        {"connect_next", true, "", nullptr},
        {"call_next", true, "", "ok"},
    };
    for (const Reply& r : expected) {
        SCOPED_TRACE(r.key);
        ASSERT_TRUE(replies.HasMember(r.key) && replies[r.key].IsObject()) << out;
        const rapidjson::Value& res = replies[r.key];
        EXPECT_EQ(res["success"].GetBool(), r.success) << out;
        EXPECT_STREQ(res["error"].GetString(), r.error) << out;
        if (r.ret != nullptr) { EXPECT_STREQ(res["ret"].GetString(), r.ret) << out; }
    }
    ASSERT_TRUE(replies["list"]["list"].IsArray()) << out;
    ASSERT_EQ(replies["list"]["list"].Size(), 1u) << out;
    EXPECT_STREQ(replies["list"]["list"][0].GetString(), "slow") << out;
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
