// The event rules' program runner: the program-run task is made by its
// registry name from the request a front end would send, with the program
// name as one JSON string whatever it holds, and submitted without waiting
// with the internal source and no device; without the task class nothing
// is submitted.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>

#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/startup/EventProgramRun.h"
#include "control/task/Task.h"
#include "control/task/TaskBeanFactory.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

// A program-run task that keeps its request and what the submission stamped.
class RunProbe : public TaskHelp<wireOf(TaskFamily::kProgram), ProgramKind::kRunProgram> {
public:
    std::string getDescribe() override { return "RunProbe"; }
    std::shared_ptr<Task> copy() override { return std::make_shared<RunProbe>(*this); }
    void fromString(const std::string& text) override {
        Task::fromString(text);
        s_request = text;
    }
    bool checkValid() override {
        s_source = source.load();
        s_device = device.load();
        s_block = block.load();
        return true;
    }
    static std::string s_request;
    static int s_source;
    static int s_device;
    static int s_block;
};
std::string RunProbe::s_request;
int RunProbe::s_source = -2;
int RunProbe::s_device = -2;
int RunProbe::s_block = -2;

class EventProgramRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& registry = TaskBeanFactory::s_task_map;
        auto it = registry.find("runProg");
        if (it != registry.end()) saved = it->second;
        registry.erase("runProg");
    }
    void TearDown() override {
        auto& registry = TaskBeanFactory::s_task_map;
        registry.erase("runProg");
        if (saved) registry["runProg"] = saved;
        test::drainErrors();
    }
    std::shared_ptr<Task> saved;
};

TEST_F(EventProgramRunTest, SubmitsTheRunRequestWithTheInternalSource) {
    TaskBeanFactory::registerTask<RunProbe>("runProg");
    for (const std::string program : {"program/a.jspf", "program/sub/b c.lua", "program/q\"uote\\{x}.lua"}) {
        SCOPED_TRACE(program);
        RunProbe::s_request.clear();
        RunProbe::s_source = RunProbe::s_device = RunProbe::s_block = -2;
        EventProgramRun runner;
        runner.runProgram(program, "/checked/path");
        rapidjson::Document doc;
        doc.Parse(RunProbe::s_request.c_str());
        ASSERT_FALSE(doc.HasParseError()) << RunProbe::s_request;
        EXPECT_EQ(std::string(doc["task"].GetString()), "runProg");
        EXPECT_EQ(std::string(doc["req"]["name"].GetString()), program);
        EXPECT_EQ(RunProbe::s_source, Task::Internal);
        EXPECT_EQ(RunProbe::s_device, -1);
        EXPECT_EQ(RunProbe::s_block, Task::NonBlock);
        EXPECT_NE(runner.lastResult(), -1);
    }
}

TEST_F(EventProgramRunTest, WithoutTheTaskClassNothingIsSubmitted) {
    RunProbe::s_source = -2;
    EventProgramRun runner;
    runner.runProgram("program/a.jspf", "/checked/path");
    EXPECT_EQ(runner.lastResult(), -1);
    EXPECT_EQ(RunProbe::s_source, -2);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
