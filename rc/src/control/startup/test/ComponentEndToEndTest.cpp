// The whole controller on the simulated bus, asked through its websocket port
// by a real client (python3-websocket, on loopback) to link to an external
// task service (the python3-thrift stand-in of the component tests, with
// stubs generated from our interface definition), call it, and refuse
// requests with missing keys. The replies are checked as the client got
// them; the service's answer is its own echo of the input.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "EndToEndSupport.h"
#include "LoopbackPeer.h"
#include "TempDir.h"

namespace rc::control {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);

std::uint16_t g_webPort = 0;

void useOwnWebPort(const std::string& home) { ASSERT_TRUE(setWebPort(home, g_webPort)); }

TEST(ComponentEndToEndTest, ABrowserClientLinksCallsAndClosesAnExternalTaskService) {
    brix::test::TempDir stubs("brix-component-e2e-stubs");
    std::filesystem::create_directories(stubs.file("gen-py"));
    const std::string gen = std::string(BRIX_THRIFT_COMPILER) + " -nowarn --gen py -out " + stubs.file("gen-py") +
                            " " BRIX_SOURCE_DIR "/rc/src/control/component/APIVision.thrift 2>&1";
    ASSERT_EQ(std::system(gen.c_str()), 0) << "thrift --gen py failed";
    test::LoopbackPeer service("rc/src/control/component/test/component_service.py", {stubs.path()});
    ASSERT_GT(service.port(), 0);

    g_webPort = static_cast<std::uint16_t>(unusedLoopbackPort());
    ControllerRun run("brix-component-e2e", useOwnWebPort);
    ASSERT_TRUE(run.waitReady(kReadyLimit));

    const std::string out =
        runPeer("component_client.py", std::to_string(g_webPort) + " " + std::to_string(service.port()));
    rapidjson::Document report;
    report.Parse(out.c_str());
    ASSERT_TRUE(report.IsObject()) << out;
    ASSERT_TRUE(report["error"].IsNull()) << out;
    const rapidjson::Value& replies = report["replies"];

    struct Reply {
        const char* key;
        bool success;
        const char* list;  // the "list" as compact JSON, or null
        const char* ret;   // the "ret", or null
    } const expected[] = {
        {"create", true, nullptr, nullptr},
        {"list_unconnected", true, "[]", nullptr},
        {"connect", true, nullptr, nullptr},
        {"list_connected", true, "[\"vision\"]", nullptr},
        {"call", true, nullptr, "{\"part\":7}"},
        {"call_unknown", false, nullptr, ""},
        {"call_without_arg", false, nullptr, ""},
        {"create_without_ip", false, nullptr, nullptr},
        {"connect_without_name", false, nullptr, nullptr},
        {"close", true, nullptr, nullptr},
        {"list_closed", true, "[]", nullptr},
    };
    for (const Reply& r : expected) {
        SCOPED_TRACE(r.key);
        ASSERT_TRUE(replies.HasMember(r.key) && replies[r.key].IsObject()) << out;
        const rapidjson::Value& res = replies[r.key]["res"];
        EXPECT_EQ(res["success"].GetBool(), r.success) << out;
        EXPECT_STREQ(res["error"].GetString(), "") << out;
        if (r.list != nullptr) {
            std::string names;
            for (const auto& n : res["list"].GetArray()) {
                names += std::string(names.empty() ? "" : ",") + "\"" + n.GetString() + "\"";
            }
            EXPECT_EQ("[" + names + "]", r.list) << out;
        }
        if (r.ret != nullptr) EXPECT_STREQ(res["ret"].GetString(), r.ret) << out;
    }
}

}  // namespace
}  // namespace rc::control
