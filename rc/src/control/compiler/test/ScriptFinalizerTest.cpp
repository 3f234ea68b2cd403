// Lua runs a finalizer with the debug hooks off: a loop in one would hold
// its host past every stop, and its state's close past the owner's wait. A
// program gets no finalizer of its own, nor one of a native type's, and a
// host that ran it still stops and closes.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "HostTestSupport.h"
#include "control/compiler/RobotCompiler.h"
#include "control/compiler/RobotCompilerHelp.h"

namespace rc::compiler::test {
namespace {

using std::chrono::seconds;

struct FinalizerCase {
    const char* name;
    const char* program;
    int result;            // of the run
    const char* errorHas;  // in the error record; empty: no script error
    const char* r;         // the global r after the run
};

const FinalizerCase kFinalizerCases[] = {
    {"TableFinalizerIsRefused",
     "setmetatable({}, {__gc = function() while true do end end})\ncollectgarbage()\nr = 'ran on'\n", 1,
     "a metatable with __gc is not allowed", "<nil>"},
    // Left to the state's close, the finalizer would run on the owner's thread.
    {"RefusalCaughtLeavesNothingForTheClose",
     "local ok, e = pcall(setmetatable, {}, {__gc = function() while true do end end})\nr = tostring(ok) .. ' ' .. e\n",
     0, "", "false bad argument #2 to 'setmetatable' (a metatable with __gc is not allowed: a finalizer runs where no "
            "stop reaches it)"},
    // Lua marks a table for finalization only as its metatable is set.
    {"FinalizerAddedLaterNeverRuns",
     "local mt = {}\nlocal t = setmetatable({}, mt)\nmt.__gc = function() while true do end end\nt = nil\n"
     "collectgarbage()\nr = 'ran on'\n",
     0, "", "ran on"},
    // A file handle's finalizer is out of reach; its methods still work.
    {"FileHandleFinalizerIsOutOfReach",
     "local loop = function() while true do end end\n"
     "local a = pcall(function() getmetatable(io.stdout).__gc = loop end)\n"
     "local b = pcall(function() io.stdout.__index.__gc = loop end)\n"
     "local c = pcall(function() io.stdout.__gc = loop end)\n"
     "local f = assert(io.open('note.txt', 'w'))\nf:write('kept')\nf:close()\nf = nil\ncollectgarbage()\n"
     "local g = assert(io.open('note.txt'))\n"
     "r = tostring(a) .. tostring(b) .. tostring(c) .. ' ' .. g:read('a') .. ' ' .. tostring(getmetatable(g))\n"
     "g:close()\n",
     0, "", "falsefalsefalse kept false"},
};

// The run and close of `program` on a host of its own, on a thread of its
// own; false when they have not ended within the bound, a stop asked on
// the way (the thread and the host are then left to themselves).
struct FinalizerOutcome {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    RunOutcome run;
    std::string r;
    int closed = 1;
};

bool runAndClose(const std::string& file, const std::shared_ptr<FinalizerOutcome>& out) {
    auto* host = new RobotCompiler({}, {});
    std::thread([host, file, out] {
        const int result = host->run(file.c_str());
        RunOutcome run = errorRecord(*host, result);
        std::string r = globalString(*host, "r");
        const int closed = host->close(3);
        {
            std::lock_guard<std::mutex> lock(out->mu);
            out->run = run;
            out->r = r;
            out->closed = closed;
            out->done = true;
            out->cv.notify_all();
        }
        // Only once done is set: until then the waiter may still ask the
        // host to stop, holding the mutex.
        delete host;
    }).detach();
    std::unique_lock<std::mutex> lock(out->mu);
    if (out->cv.wait_for(lock, seconds(2), [&] { return out->done; })) return true;
    host->getRobotCompilerHelp()->requestStop();
    return out->cv.wait_for(lock, seconds(20), [&] { return out->done; });
}

class ScriptFinalizer : public ::testing::TestWithParam<FinalizerCase> {};

TEST_P(ScriptFinalizer, NoProgramFinalizerOutlivesAStop) {
    ScriptHome home;
    const FinalizerCase& c = GetParam();
    const std::string file = home.program("program/main.lua", c.program);
    auto out = std::make_shared<FinalizerOutcome>();
    ASSERT_TRUE(runAndClose(file, out)) << "the host never ended: a finalizer ran where no stop reaches";
    std::lock_guard<std::mutex> lock(out->mu);
    EXPECT_EQ(out->run.result, c.result) << out->run.text;
    if (*c.errorHas != '\0') {
        EXPECT_NE(out->run.text.find(c.errorHas), std::string::npos) << out->run.text;
        EXPECT_NE(out->run.text.find("main.lua:1: "), std::string::npos) << out->run.text;
    }
    EXPECT_EQ(out->r, c.r);
    EXPECT_EQ(out->closed, 0);
}

INSTANTIATE_TEST_SUITE_P(Finalizers, ScriptFinalizer, ::testing::ValuesIn(kFinalizerCases),
                         [](const ::testing::TestParamInfo<FinalizerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rc::compiler::test
