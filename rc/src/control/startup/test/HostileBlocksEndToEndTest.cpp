// The whole controller on the simulated bus under block programs from a
// hostile editor, over the real websocket port (python3-websocket, on
// loopback): programs saved with "saveProg" and run with "runProg".
// - The Set, Wait and If blocks take an I/O number; given a text that sets
//   another output when it runs as Lua, the text stays a string in the Lua
//   program: the run ends with the function's refusal and the output stays
//   off. Once the text ran as code.
// - A program that calls a block program nested past the translator's bound
//   ends with the nesting error at the call, and its block after the call
//   does not run. Once the call did nothing and the program went on.
// - A block program larger than the translator takes is refused with its
//   reason before it is read. Once the translator built its tree whatever
//   the size, many times the document's bytes.
// - A Subprogram block that names a Lua program ends the run with the
//   parse failure, and the Lua program stays as it was. Once its
//   "translation" replaced the program with a comment and the run went on.
// Afterwards a plain block program runs and sets its output.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <rapidjson/document.h>

#include "EndToEndSupport.h"
#include "WebReplies.h"
#include "control/base/GlobalValue.h"
#include "control/model/StatusSnapshot.h"
#include "control/script/block/BlockProgram.h"
#include "control/script/block/ScriptTaskBlock.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);
constexpr auto kTaskLimit = std::chrono::seconds(60);
// Outputs as the blocks number them.
constexpr int kMarkerOutput = 9;  // set only by the injected texts
constexpr int kAfterCallOutput = 10;
constexpr int kPlainOutput = 11;

std::uint16_t g_webPort = 0;

void useOwnWebPort(const std::string& home) { ASSERT_TRUE(setWebPort(home, g_webPort)); }

bool outputOn(int output) {
    return relaxedLoad(GlobalValue::s_data_robot.digitalOutputs[static_cast<std::size_t>(output - 1)]) != 0;
}

// Whether an error record's detail holds `text`.
bool recorded(const std::vector<RCError>& errors, const std::string& text) {
    for (const RCError& e : errors)
        if (std::string(e.detail).find(text) != std::string::npos) return true;
    return false;
}

TEST(HostileBlocksEndToEndTest, BlockFieldsStayDataAndRefusedProgramsSayWhy) {
    g_webPort = static_cast<std::uint16_t>(unusedLoopbackPort());
    ControllerRun run("brix-hostile-blocks-e2e", useOwnWebPort);
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    // A valid program padded past the bound: refused for its size alone.
    const std::string program = R"({"modules":[]})";
    ASSERT_TRUE(brix::test::writeText(run.home().file("project/project_1/program/e2e/oversized.jspf"),
                                      program + std::string(kBlockProgramMaxBytes + 1 - program.size(), ' ')));
    const std::string luaProgram = "x = 1\n";
    ASSERT_TRUE(brix::test::writeText(run.home().file("project/project_1/program/e2e/own.script"), luaProgram));
    const UiHeartbeat heartbeat;
    std::unique_ptr<Recorder> recorder;
    ASSERT_TRUE(startArm(recorder, nullptr, [](const char* name) {
        return submitAndWait(taskByName(name), Task::WebUI, kTaskLimit);
    })) << describe(drainErrors());
    drainErrors();

    const std::string out = runPeerAtWallPace(
        "hostile_blocks_client.py", std::to_string(g_webPort) + " " + std::to_string(kMarkerOutput) + " " +
                                        std::to_string(kAfterCallOutput) + " " + std::to_string(kPlainOutput) + " " +
                                        std::to_string(kMaxBlockDepth + 1) +
                                        " program/e2e/oversized.jspf e2e/own.script");
    const rapidjson::Document report = peerReport(out);
    ASSERT_TRUE(report.IsObject() && report.HasMember("hostile")) << out.substr(0, 2000);
    const std::vector<RCError> errors = drainErrors();

    for (const char* name : {"set_output", "set_mode", "set_analog", "wait_input", "if_input"}) {
        SCOPED_TRACE(name);
        const rapidjson::Value& replies = report["hostile"][name];
        EXPECT_TRUE(succeeded(replies["save"]));
        EXPECT_FALSE(succeeded(replies["run"])) << "the function refuses the text";
        EXPECT_TRUE(recorded(errors, std::string("/program/e2e/") + name + ".script:")) << describe(errors);
        const std::string script =
            brix::test::readText(run.home().file(std::string("project/project_1/program/e2e/") + name + ".script"));
        // The texts hold no byte that the literal escapes.
        const std::string literal = std::string("\"") + replies["text"].GetString() + "\"";
        EXPECT_NE(script.find(literal), std::string::npos) << "the number's text a string\n" << script;
    }
    EXPECT_FALSE(outputOn(kMarkerOutput)) << "no injected text ran";

    EXPECT_FALSE(succeeded(report["calls_deep"]));
    EXPECT_TRUE(recorded(errors, "calls_deep.script:11: block program nested too deep")) << describe(errors);
    EXPECT_FALSE(outputOn(kAfterCallOutput)) << "the program ended at the call";

    EXPECT_FALSE(succeeded(report["oversized"]));
    EXPECT_EQ(errorOf(report["oversized"]), "block program too large");
    EXPECT_TRUE(recorded(errors, "/program/e2e/oversized.jspf : block program too large | none | none"))
        << describe(errors);
    EXPECT_EQ(brix::test::readText(run.home().file("project/project_1/program/e2e/oversized.script")),
              "--This program was automatically created by robot-control\n--Do not modify it\n\n"
              "--Block program too large\n");

    EXPECT_FALSE(succeeded(report["calls_lua"]));
    EXPECT_TRUE(recorded(errors, "calls_lua.script:11: Program parse failed")) << describe(errors);
    EXPECT_EQ(brix::test::readText(run.home().file("project/project_1/program/e2e/own.script")), luaProgram);

    EXPECT_TRUE(succeeded(report["plain"])) << describe(drainErrors());
    EXPECT_TRUE(outputOn(kPlainOutput)) << "the controller still runs block programs";
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
