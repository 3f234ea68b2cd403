// The hook-script tasks: what they read from a request, their describe
// texts, and what they do to the process' hook manager and background
// scripts.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "ScriptTestFunctions.h"
#include "TempDir.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/program/DaemonManagement.h"
#include "control/program/HookEventManagement.h"
#include "control/program/HookFunTasks.h"
#include "control/task/DescribeText.h"
#include "control/task/TaskBeanFactory.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace std::chrono_literals;

// Passed to each stop, clear and idle wait in these tests, whose results are checked, so a script
// that does not end in 20 seconds fails the test.
constexpr auto kIdleLimit = 20000ms;

// Pastes req in as it stands, without quoting or escaping, so it must be complete JSON itself. The
// id is 3 for each request.
std::string request(const char* task, const std::string& req) {
    return std::string(R"({"task":")") + task + R"(","id":3,"req":)" + req + "}";
}

// The tasks act on the process's hook manager and background-script
// registry, which outlive a test: what a test left there (a hook of its
// name, the event script) would change the next one's start.
class HookFunTasksTest : public ::testing::Test {
protected:
    void TearDown() override {
        auto hooks = HookEventManagement::getInstance();
        // Tag 0 takes the hook out of the lists and asks its task to stop; the stopAll after it
        // waits for the scripts to end. Deleting a name that the test did not add is harmless
        // here, since the result is not looked at.
        for (const char* name : {"tasks-h", "tasks-x"}) hooks->deleteHookEvent(name, 0);
        EXPECT_TRUE(hooks->stopAll(kIdleLimit));
        EXPECT_TRUE(DaemonManagement::getInstance()->clear(kIdleLimit));
    }
};

// Each row is read into a fresh task and compared through its describe text. That text leaves out
// rel_path, so relPath is checked on its own.
TEST_F(HookFunTasksTest, ReadRequestsAndDescribeThemselves) {
    struct Case {
        const char* name;
        std::string req;
        std::string describe;
        std::string relPath;
    };
    // The last row shows that the flags need a JSON true: the number 1 for sync and the string
    // "true" for use_file both read as 0. Absent keys give empty texts, 0 flags and tag 0.
    const Case cases[] = {
        {"all keys", R"({"name":"h","type":"before_resume","path":"/p.lua","rel_path":"r.lua","text":"t","sync":true,"use_file":true,"tag":2})",
         "AddHookFunTask:name:h type:before_resume path:/p.lua text:t sync:1 use_file:1 run_state:0 tag:2 ", "r.lua"},
        {"defaults: no use_file runs the text", R"({"name":"h","type":"after_paused"})",
         "AddHookFunTask:name:h type:after_paused path: text: sync:0 use_file:0 run_state:0 tag:0 ", ""},
        {"flags only when true", R"({"name":"h","type":"x","sync":1,"use_file":"true"})",
         "AddHookFunTask:name:h type:x path: text: sync:0 use_file:0 run_state:0 tag:0 ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddHookFunTask task;
        task.fromString(request("addHookFun", c.req));
        EXPECT_EQ(task.getDescribe(), c.describe);
        EXPECT_EQ(task.relPath, c.relPath);
        // The copy must carry the fields that were read, not just the type, so its describe text
        // is compared with the same expected string.
        const std::shared_ptr<Task> copy = task.copy();
        EXPECT_EQ(copy->getDescribe(), c.describe);
        EXPECT_EQ(copy->getMainTaskType(), 11);
        EXPECT_EQ(copy->getSubtaskType(), 29);
    }
    // In turn: no "req" at all, a name that is a number, a tag that is a string, and text that is
    // not JSON. Each is refused with a std::logic_error instead of falling back to a default.
    for (const char* bad : {R"({"task":"addHookFun"})", R"({"task":"addHookFun","req":{"name":5}})",
                            R"({"task":"addHookFun","req":{"name":"h","tag":"1"}})", "not json"}) {
        SCOPED_TRACE(bad);
        AddHookFunTask task;
        EXPECT_THROW(task.fromString(bad), std::logic_error);
    }

    RemoveHookFunTask remove;
    remove.fromString(request("removeHookFun", R"({"name":"h","tag":1})"));
    EXPECT_EQ(remove.getDescribe(), "RemoveHookFunTask:name:h tag:1 ");
    EXPECT_EQ(remove.getSubtaskType(), 30);
    StopHookFunTask stop;
    stop.fromString(request("stopHookFun", R"({"name":"h"})"));
    EXPECT_EQ(stop.getDescribe(), "StopHookFunTask");
    EXPECT_EQ(stop.name, "h");
    EXPECT_EQ(stop.getSubtaskType(), 63);
    ChangeHandleEventTask change;
    // The raw string needs the delimiter j because the program text contains a closing parenthesis
    // followed by a quote, which would end a plain raw string early.
    change.fromString(request("changeHandleEvent", R"j({"prog":"sleep_100()"})j"));
    EXPECT_EQ(change.getDescribe(), "ChangeHandleEventTask:event:sleep_100()");
    EXPECT_EQ(change.getSubtaskType(), 19);
}

// A request as long as the websocket takes: its text field is not copied
// whole into the describe text every log line and error record is built from.
TEST_F(HookFunTasksTest, ALongFieldIsShownByItsStartAndSize) {
    // 16 MiB less 256 bytes is 16776960; the 256 bytes leave room for the keys and braces around
    // the text, so the whole request stays below 16 MiB.
    const std::size_t bytes = (16u << 20) - 256;
    AddHookFunTask add;
    add.fromString(request("addHookFun", R"({"name":"h","type":"after_paused","text":")" + std::string(bytes, 'x') +
                                              R"("})"));
    // Only the describe text is shortened: the field itself keeps every byte, as it is the script
    // to run.
    ASSERT_EQ(add.text.size(), bytes);
    // The first kFieldBytes characters, then the full size, here "... (16776960 bytes)".
    const std::string shown = std::string(describetext::kFieldBytes, 'x') + "... (" + std::to_string(bytes) + " bytes)";
    EXPECT_EQ(add.getDescribe(),
              "AddHookFunTask:name:h type:after_paused path: text:" + shown + " sync:0 use_file:0 run_state:0 tag:0 ");
    ChangeHandleEventTask change;
    change.fromString(request("changeHandleEvent", R"({"prog":")" + std::string(bytes, 'x') + R"("})"));
    EXPECT_EQ(change.getDescribe(), "ChangeHandleEventTask:event:" + shown);
}

TEST_F(HookFunTasksTest, EditTheProcessHookLists) {
    auto hooks = HookEventManagement::getInstance();
    // Reads the request and runs the task on the calling thread, then returns its end state. The
    // caller can keep its own pointer to the task, as the unknown-type case does to read the error
    // code.
    const auto run = [](auto task, const std::string& req, const char* name) {
        task->fromString(request(name, req));
        task->run(nullptr);
        return task->getTaskState();
    };
    const std::string add = R"j({"name":"tasks-h","type":"before_run_prog","text":"bg_mark(1)"})j";
    EXPECT_EQ(run(std::make_shared<AddHookFunTask>(), add, "addHookFun"), Task::Finished);
    std::vector<HookEvent> listed = hooks->findHookEvent("before_run_prog");
    ASSERT_EQ(listed.size(), 1u);
    const std::shared_ptr<DaemonScriptTask> first = listed[0].task;
    EXPECT_TRUE(listed[0].registered);
    EXPECT_FALSE(first->getParams().use_file);
    EXPECT_EQ(first->getName(), "tasks-h");

    // The same request again replaces the hook under its name: still one entry, but with a new
    // task, while the old one is asked to stop. Holding first keeps the old task alive, so the
    // pointer comparison cannot be fooled by a reused address.
    EXPECT_EQ(run(std::make_shared<AddHookFunTask>(), add, "addHookFun"), Task::Finished);
    listed = hooks->findHookEvent("before_run_prog");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_NE(listed[0].task, first);
    EXPECT_EQ(first->getCommand(), DaemonScriptTask::kCommandStop);

    // An unlisted type ends in Error, and the error code names at least one type that would have
    // been accepted.
    const auto unknown = std::make_shared<AddHookFunTask>();
    EXPECT_EQ(run(unknown, R"({"name":"tasks-x","type":"on_magic"})", "addHookFun"), Task::Error);
    EXPECT_NE(unknown->getErrorCode().find("before_run_prog"), std::string::npos) << "the reply says why";

    // Tag 2 only takes back the registration. The hook stays in its list, which is why it is still
    // found below with registered false.
    EXPECT_EQ(run(std::make_shared<RemoveHookFunTask>(), R"({"name":"tasks-h","tag":2})", "removeHookFun"),
              Task::Finished);
    listed = hooks->findHookEvent("before_run_prog");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_FALSE(listed[0].registered);
    // Stopping leaves the entry in place. The list fetched before is a copy, but it shares the
    // task pointer, so the stop command shows through it.
    EXPECT_EQ(run(std::make_shared<StopHookFunTask>(), R"({"name":"tasks-h"})", "stopHookFun"), Task::Finished);
    EXPECT_EQ(listed[0].task->getCommand(), DaemonScriptTask::kCommandStop);
    // Without a tag the request reads as tag 0, which removes the entry.
    EXPECT_EQ(run(std::make_shared<RemoveHookFunTask>(), R"({"name":"tasks-h"})", "removeHookFun"), Task::Finished);
    EXPECT_TRUE(hooks->findHookEvent("before_run_prog").empty());
}

// Takes the place of sleep_100 and records the mark 100 instead of waiting. Scripts may run on
// another thread, hence the lock around the shared marks. The returned 0 tells Lua that there are
// no results.
int markWait(lua_State*) {
    std::lock_guard<std::mutex> lock(scripttest::g_mark_mu);
    scripttest::g_marks.push_back(100);
    return 0;
}
int ignoreLineCode(lua_State*) { return 0; }

// Without a current project there is no folder for the event program: the
// change is refused with its reason, and nothing is registered or written.
TEST_F(HookFunTasksTest, AnEventProgramWithoutAProjectIsRefusedWithItsReason) {
    // Starts as an empty folder and becomes the parent path, so the is_empty check at the end
    // catches a file or folder written by any of the refused changes.
    brix::test::TempDir home("brix-event-no-project");
    FileSystem::getInstance()->setParentPath(home.path());
    const std::shared_ptr<SystemSetting> setting = FileSystem::getInstance()->getSystemSetting();
    // The setting belongs to the process-wide FileSystem, so the project name is kept here and put
    // back after the loop.
    const std::string project = setting->getProject();
    registerHookFunTasks();
    auto daemons = DaemonManagement::getInstance();
    ASSERT_EQ(daemons->find(ChangeHandleEventTask::kEventScript), nullptr);
    // No name, the parent folder, and a path that climbs out and names a project: none of them
    // counts as a project, and the error code has to mention "project" for each.
    for (const char* name : {"", "..", "../project_1"}) {
        SCOPED_TRACE(name);
        setting->startWithProject(name);
        std::shared_ptr<Task> change = TaskBeanFactory::createTaskByName("changeHandleEvent");
        ASSERT_TRUE(change);
        change->fromString(request("changeHandleEvent", R"j({"prog":"sleep_100()"})j"));
        change->run(nullptr);
        EXPECT_EQ(change->getTaskState(), Task::Error);
        EXPECT_NE(change->getErrorCode().find("project"), std::string::npos) << change->getErrorCode();
        EXPECT_EQ(daemons->find(ChangeHandleEventTask::kEventScript), nullptr);
    }
    setting->startWithProject(project);
    EXPECT_TRUE(std::filesystem::is_empty(home.path())) << "nothing is written";
}

TEST_F(HookFunTasksTest, TheFirstEventProgramRegistersTheEventScript) {
    brix::test::TempDir home("brix-event-program");
    FileSystem::getInstance()->setParentPath(home.path());
    FileSystem::getInstance()->getSystemSetting()->readFromFile(
            brix::test::copyInto(home, BRIX_SOURCE_DIR "/rc/home-template/util/system.json", "util/system.json").c_str());
    const std::string file = home.file("project/project_1/pop_event.jspf");
    ASSERT_TRUE(brix::test::writeText(file, ""));  // the default runs nothing
    scripttest::addFunctions();
    scripttest::clearMarks();
    // Scripts find their functions in a process-wide registry, so this entry is taken out again at
    // the end. set_line_code is added only if nothing has registered it yet.
    SysFunRegistry::add("sleep_100", markWait);
    if (SysFunRegistry::find("set_line_code") == nullptr) SysFunRegistry::add("set_line_code", ignoreLineCode);
    auto daemons = DaemonManagement::getInstance();
    ASSERT_EQ(daemons->find(ChangeHandleEventTask::kEventScript), nullptr);

    const std::string program =
        R"({"name":"oth.jspf","modules":[{"tag":"Main","name":"Main","repeat":false,"tasks":[)"
        R"({"id":"w1","tag":"Wait","expanded":false,"disabled":false,)"
        R"("params":{"type":"delay","var":"","val":100,"comment":"","expr":""}}],"expanded":true}],)"
        R"("variables":[],"plugins":[]})";
    // The program is itself JSON and travels as a string inside the request, so its quotes must be
    // escaped. The writer does that, and the comparison with change->program shows that reading
    // undoes it exactly.
    rapidjson::Document req;
    req.SetObject();
    req.AddMember("prog", rapidjson::Value(program.c_str(), req.GetAllocator()), req.GetAllocator());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    req.Accept(writer);
    auto change = std::make_shared<ChangeHandleEventTask>();
    change->fromString(request("changeHandleEvent", buffer.GetString()));
    EXPECT_EQ(change->program, program);
    change->run(nullptr);
    EXPECT_EQ(change->getTaskState(), Task::Finished);

    const std::shared_ptr<DaemonScriptTask> script = daemons->find(ChangeHandleEventTask::kEventScript);
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->getParams().path, file);
    EXPECT_EQ(brix::test::readText(file), program);
    // Wait for the mark first: an idle check alone could pass before the script has started. The
    // mark is the constant from markWait, so it proves that the function was called, not which
    // value it was given.
    ASSERT_TRUE(scripttest::marksReach(1));
    ASSERT_TRUE(script->waitIdle(kIdleLimit));
    EXPECT_EQ(scripttest::marks(), std::vector<int>{100});
    EXPECT_EQ(script->getParams().result, 0);
    EXPECT_TRUE(scripttest::bgscriptErrors().empty());
    // Stop the scripts before taking sleep_100 out of the registry, so that none is still running
    // that could look it up.
    EXPECT_TRUE(daemons->stopAll(kIdleLimit));
    SysFunRegistry::remove("sleep_100", markWait);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
