// The program and hook tasks' request readers under nesting from a peer: a
// request nested far deeper than any stack is refused as unreadable (once it
// ended the process), while nesting within the bound beside the keys is
// read as before.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "common/JsonParse.h"
#include "control/program/ProgramControlTasks.h"
#include "control/task/TaskBeanFactory.h"

namespace rc::control {
namespace {

// Arrays and objects in turn, `depth` levels.
std::string nested(std::size_t depth) {
    std::string open;
    std::string close;
    for (std::size_t k = 0; k < depth; ++k) {
        open += k % 2 == 0 ? "[" : "{\"k\":";
        close += k % 2 == 0 ? "]" : "}";
    }
    return open + "0" + std::string(close.rbegin(), close.rend());
}

// Each reader with a "req" it accepts.
struct Reader {
    const char* name;
    const char* req;
};
const Reader kReaders[] = {
    {"runProg", R"({"name":"program/a.lua")"},
    {"stepRunProg", R"({"name":"program/a.lua","stepRunMode":true)"},
    {"setBreakpoint", R"({"break_point":[])"},
    {"setCompilerDebugMode", R"({"debug":true)"},
    {"addHookFun", R"({"name":"h","type":"before_resume")"},
    {"removeHookFun", R"({"name":"h")"},
    {"stopHookFun", R"({"name":"h")"},
    {"changeHandleEvent", R"({"prog":"e.lua")"},
};

std::shared_ptr<Task> read(const char* name, const std::string& text) {
    std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
    EXPECT_TRUE(task) << name;
    if (task) task->fromString(text);
    return task;
}

TEST(DeepRequestTest, EachReaderRefusesNestingBeyondTheBound) {
    registerProgramTasks();
    const std::string deep = nested(1000000);
    for (const Reader& r : kReaders) {
        SCOPED_TRACE(r.name);
        const std::string head = std::string(R"({"task":")") + r.name + R"(","id":5,)";
        // As "req", inside it, and beside it.
        for (const std::string& text :
             {head + R"("req":)" + deep + "}", head + R"("req":)" + r.req + R"(,"x":)" + deep + "}}",
              head + R"("x":)" + deep + R"(,"req":)" + r.req + "}}"}) {
            EXPECT_THROW(read(r.name, text), std::logic_error);
        }
        // The request's own object and "req" take two levels of the bound.
        const std::size_t room = v::common::kJsonMaxDepth - 2;
        const auto task = read(r.name, head + R"("req":)" + r.req + R"(,"x":)" + nested(room) + "}}");
        ASSERT_TRUE(task);
        EXPECT_EQ(task->getTaskId(), 5);
        EXPECT_THROW(read(r.name, head + R"("req":)" + r.req + R"(,"x":)" + nested(room + 1) + "}}"),
                     std::logic_error);
    }
}

}  // namespace
}  // namespace rc::control
