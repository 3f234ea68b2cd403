// A host's state inside a long library call (a pattern match that would
// take minutes, a long sort, a table function over a length or a range a
// program claims) ends at a stop: the host's stop flag (a close,
// a background script's stop) or its owner's stop probe (a program's stop
// command), on the main state and on script threads alike.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "HostTestSupport.h"
#include "control/compiler/RobotCompiler.h"
#include "control/compiler/RobotCompilerHelp.h"

namespace rc::compiler::test {
namespace {

using std::chrono::milliseconds;

constexpr const char* kLongCalls[] = {
    "local s = string.rep('a', 3000)\nstarted()\nfound = s:find(string.rep('a-', 12) .. 'b')\nreturned = true\n",
    "local t = {} for i = 1, 4000000 do t[i] = (i * 7919) % 1000003 end\nstarted()\n"
    "for k = 1, 100 do table.sort(t) table.sort(t, nil) end\nreturned = true\n",
    "local t = setmetatable({}, {__len = function() return math.maxinteger - 1 end})\nstarted()\n"
    "table.insert(t, 1, 0)\nreturned = true\n",
    "local t = setmetatable({}, {__len = function() return math.maxinteger - 1 end})\nstarted()\n"
    "table.remove(t, 1)\nreturned = true\n",
    "started()\ntable.move({}, 1, math.maxinteger - 1, 2)\nreturned = true\n",
    // On a script thread: the main state waits for it.
    "local h = threadCreate(function() local s = string.rep('a', 3000) started() "
    "s:find(string.rep('a-', 12) .. 'b') returned = true end)\nthreadWait(h)\n",
};

std::atomic<bool> g_probe{false};
std::atomic<bool> g_started{false};
// The long call holds the interpreter mutex: the program says it has come
// this far through a native function.
int started(lua_State*) {
    g_started.store(true);
    return 0;
}

enum class Stop { Flag, Probe };

class ScriptStopCheck : public ::testing::TestWithParam<Stop> {};

TEST_P(ScriptStopCheck, EndsALongLibraryCallWithinABoundedTime) {
    ScriptHome home;
    for (const char* program : kLongCalls) {
        SCOPED_TRACE(program);
        RobotCompiler host({}, {});
        g_probe.store(false);
        g_started.store(false);
        host.getRobotCompilerHelp()->setStopProbe([](void*) { return g_probe.load(); }, nullptr);
        host.registerCFun("started", &started);
        const std::string file = home.program("program/long.lua", program);
        std::atomic<int> result{2};
        std::thread runner([&] { result.store(host.run(file.c_str())); });
        for (int i = 0; i < 3000 && !g_started.load(); ++i) std::this_thread::sleep_for(milliseconds(10));
        ASSERT_TRUE(g_started.load());
        std::this_thread::sleep_for(milliseconds(100));
        const auto t0 = std::chrono::steady_clock::now();
        if (GetParam() == Stop::Flag) {
            host.getRobotCompilerHelp()->requestStop();
        } else {
            g_probe.store(true);
        }
        runner.join();
        const auto took = std::chrono::steady_clock::now() - t0;
        // A wall bound that only a call no stop reaches (minutes) exceeds.
        EXPECT_LT(took, std::chrono::seconds(20));
        EXPECT_EQ(result.load(), -1) << errorRecord(host, result.load()).text;
        EXPECT_EQ(globalBool(host, "returned"), -1);
        // A stop is no script error.
        EXPECT_EQ(errorRecord(host, result.load()).number, -1);
        EXPECT_EQ(host.close(3), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, ScriptStopCheck, ::testing::Values(Stop::Flag, Stop::Probe),
                         [](const ::testing::TestParamInfo<Stop>& info) {
                             return info.param == Stop::Flag ? std::string("StopFlag") : std::string("OwnerProbe");
                         });

}  // namespace
}  // namespace rc::compiler::test
