// The whole controller on the simulated bus: a text with zero bytes in it
// (a socket read, a binary record) kept by a robot program comes back with
// every byte, from each place that keeps one. A project variable set by the
// program reads back whole while the controller runs, is saved by the
// project save and read back from values.json as the start-up reads it; a
// value of the "property" library reads back whole in the program and
// through the external task service (the python3-thrift stand-in of the
// component tests, whose "echo" answers with the map it was sent).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "EndToEndSupport.h"
#include "ComponentServicePeer.h"
#include "TempDir.h"
#include "FileScope.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Variable.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);
constexpr auto kTaskLimit = std::chrono::seconds(30);
constexpr auto kProgramLimit = std::chrono::seconds(120);

// What the programs write for each text: its length, a colon, its bytes, a
// semicolon; the length tells a cut text from a whole one at a glance.
constexpr const char* kWriteTexts =
    "local function put(f, ...)\n"
    "  for _, s in ipairs({...}) do f:write(#s, ':', s, ';') end\n"
    "end\n";

std::string expectedTexts(std::initializer_list<std::string> texts) {
    std::string out;
    for (const std::string& t : texts) out += std::to_string(t.size()) + ":" + t + ";";
    return out;
}

const std::string kText("a\0b", 3);
const std::string kFirst("x\0y", 3);
const std::string kSecond("z\0", 2);

int runProgram(const std::string& path) {
    // waitEnd sees the last run ended as soon as it is marked so, before the
    // dispatcher's manager has found it and set the program state back to
    // stopped (a blocking caller is woken only then): a run submitted in
    // between is refused as "A program is already running".
    if (!waitUntil([] { return GlobalValue::s_state_program.load() == 0; }, kTaskLimit)) return -5;
    const std::shared_ptr<Task> task =
        taskByName("runProg", R"({"task":"runProg","id":1,"req":{"name":")" + path + R"("}})");
    if (!task) return -2;
    if (RobotService::call(task, Task::WebUI, -1, -1) != 0) return -3;
    if (waitEnd(task, kProgramLimit) < 0) return -4;
    return task->getTaskState();
}

int submitText(const char* name, const std::string& request) {
    const std::shared_ptr<Task> task = taskByName(name, request);
    return task ? submitAndWait(task, Task::WebUI, kTaskLimit) : -2;
}

TEST(TextValuesEndToEndTest, ATextWithZeroBytesComesBackWholeFromEveryPlaceThatKeepsIt) {
    brix::test::TempDir stubs("brix-text-values-e2e-stubs");
    const std::unique_ptr<test::LoopbackPeer> service = test::startComponentService(stubs);
    ASSERT_NE(service, nullptr) << "thrift --gen py failed";
    ASSERT_GT(service->port(), 0);

    ControllerRun run("brix-text-values-e2e");
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    const UiHeartbeat heartbeat;
    // Programs start on an enabled arm.
    std::unique_ptr<Recorder> recorder;
    ASSERT_TRUE(startArm(recorder, nullptr, [](const char* name) {
        return submitAndWait(taskByName(name), Task::WebUI, kTaskLimit);
    })) << describe(drainErrors());

    // Persistent, so that the load keeps the current values.
    ASSERT_EQ(submitText("addValue", R"({"task":"addValue","req":{"name":"g_text","type":2,"persistent":true,)"
                                     R"("value":""}})"),
              Task::Finished)
        << describe(drainErrors());
    ASSERT_EQ(submitText("addValue", R"({"task":"addValue","req":{"name":"g_texts","type":14,"persistent":true,)"
                                     R"("value":[]}})"),
              Task::Finished)
        << describe(drainErrors());

    const std::string programs = run.home().file("project/project_1/program/e2e");
    const std::string running = run.home().file("running.txt");
    const std::string property = run.home().file("property.txt");
    const std::string linked = run.home().file("linked.txt");
    const std::string reloaded = run.home().file("reloaded.txt");
    {
        SCOPED_TRACE("set and read by the program while the controller runs");
        const std::string program =
            std::string(kWriteTexts) +
            "set_value('g_text', 'a\\0b')\n"
            "set_value('g_texts', {'x\\0y', 'z\\0'})\n"
            "local f = assert(io.open('" + running + "', 'wb'))\n"
            "local l = get_value('g_texts')\n"
            "put(f, get_value('g_text'), l[1], l[2])\n"
            "f:close()\n";
        ASSERT_TRUE(brix::test::writeText(programs + "/set.lua", program));
        ASSERT_EQ(runProgram("program/e2e/set.lua"), Task::Finished) << describe(drainErrors());
        EXPECT_EQ(brix::test::readText(running), expectedTexts({kText, kFirst, kSecond}));
    }
    {
        SCOPED_TRACE("saved, changed, and read back from the saved file");
        ASSERT_EQ(submitText("saveProject", R"({"task":"saveProject","id":1,"req":{}})"), Task::Finished)
            << describe(drainErrors());
        const std::string values = run.home().file("project/project_1/values.json");
        EXPECT_NE(brix::test::readText(values).find(R"("a\u0000b")"), std::string::npos)
            << brix::test::readText(values);
        // The saved file, not what the store still holds, is what comes back.
        ASSERT_EQ(submitText("setValueInit", R"({"task":"setValueInit","req":{"name":"g_text","type":2,)"
                                             R"("persistent":true,"only_value":true,"value":"changed"}})"),
                  Task::Finished)
            << describe(drainErrors());
        FileSystem::getInstance()->getVariable()->readFromFile(values.c_str());
        const std::string program = std::string(kWriteTexts) +
                                    "local f = assert(io.open('" + reloaded + "', 'wb'))\n"
                                    "local l = get_value('g_texts')\n"
                                    "put(f, get_value('g_text'), l[1], l[2])\n"
                                    "f:close()\n";
        ASSERT_TRUE(brix::test::writeText(programs + "/get.lua", program));
        ASSERT_EQ(runProgram("program/e2e/get.lua"), Task::Finished) << describe(drainErrors());
        EXPECT_EQ(brix::test::readText(reloaded), expectedTexts({kText, kFirst, kSecond}));
    }
    {
        SCOPED_TRACE("a property's value in the program and through the task service");
        const std::string program =
            std::string(kWriteTexts) +
            "local c = component.new('script', '127.0.0.1', " + std::to_string(service->port()) + ")\n" +
            "local arg = property.new('PropertyMap', 'ret')\n"
            "local s = property.new('String', 's') s:setValue('a\\0b') arg:addProperty(s)\n"
            "local l = property.new('StringList', 'l') l:setValue({'x\\0y', 'z\\0'}) arg:addProperty(l)\n"
            "local f = assert(io.open('" + property + "', 'wb'))\n"
            "local held = l:getValue()\n"
            "put(f, s:getValue(), held[1], held[2])\n"
            "f:close()\n"
            "local r = c:call('echo', arg)\n"
            "local back = r:getProperty('l'):getValue()\n"
            "f = assert(io.open('" + linked + "', 'wb'))\n"
            "put(f, r:getProperty('s'):getValue(), back[1], back[2])\n"
            "f:close()\n"
            "c:close()\n";
        ASSERT_TRUE(brix::test::writeText(programs + "/property.lua", program));
        ASSERT_EQ(runProgram("program/e2e/property.lua"), Task::Finished) << describe(drainErrors());
        EXPECT_EQ(brix::test::readText(property), expectedTexts({kText, kFirst, kSecond}));
        EXPECT_EQ(brix::test::readText(linked), expectedTexts({kText, kFirst, kSecond}));
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
