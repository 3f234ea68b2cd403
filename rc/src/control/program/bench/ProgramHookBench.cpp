// What a running program's line hook costs a compute loop of 10^7
// iterations, and a loop of 10^6 different lines: plain Lua 5.3 without a
// hook against the same loop run as a robot program (the program run task on
// its own script host, with its line hook on every event), and the ratio of
// the two; both also against Lua's own empty hook, the lines against the
// bare host too, and the one-line loop as a background script.
// A breakpoint table that names another file and one that names this file
// are the same run with the breakpoint rule's look-up engaged.
//
// Run from an optimised build: the counter "ratio" of the program rows is
// the processor time of their fastest run over the plain row's fastest (the
// least disturbed runs of a loaded machine). In a sanitized build only the
// program rows against the bare host mean much: the Lua library there is the
// system's optimised one, while the hooks are instrumented.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <ctime>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "control/base/RCError.h"
#include "control/compiler/RobotCompiler.h"
#include "control/compiler/RobotCompilerHelp.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/model/StatusSnapshot.h"
#include "control/program/DaemonScriptTask.h"
#include "control/program/RunProgramTask.h"

namespace {

using rc::control::BreakPointLine;
using rc::control::RunProgramTask;

const char* const kOneLine = "local s = 0 for i = 1, 10000000 do s = s + i % 7 end result = s\n";
const char* const kThreeLines =
    "local s = 0\nfor i = 1, 10000000 do\n  local a = i * 2\n  local b = a + 1\n  s = s + b % 7\nend\nresult = s\n";

// The one-line loop in a script thread that the main state waits for.
const char* const kInThread =
    "local h = threadCreate(function() local s = 0 for i = 1, 10000000 do s = s + i % 7 end result = s end)\n"
    "threadWait(h)\n";

// First argument: 0 the one-line loop, 1 the three-line loop, 2 the
// one-line loop in a script thread (measured against the plain one-line loop).
const char* program(const benchmark::State& state) {
    switch (state.range(0)) {
        case 0: return kOneLine;
        case 1: return kThreeLines;
        default: return kInThread;
    }
}
std::size_t plainIndex(const benchmark::State& state) { return state.range(0) == 1 ? 1 : 0; }

double g_plainSeconds[2] = {0, 0};  // fastest run of each program

// Processor time of the whole process (a script thread's included): on a
// loaded machine the time the loop was not running is left out.
double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void PlainLua(benchmark::State& state) {
    for (auto _ : state) {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        luaL_loadstring(L, program(state));
        const double start = processSeconds();
        benchmark::DoNotOptimize(lua_pcall(L, 0, 0, 0));
        double& best = g_plainSeconds[plainIndex(state)];
        const double took = processSeconds() - start;
        if (best == 0 || took < best) best = took;
        lua_close(L);
    }
}

void noHook(lua_State*, lua_Debug*) {}

// The floor under the program rows: Lua's own dispatch of the host's events
// (its count, line, call, return) to a hook that does nothing.
void LuaEmptyHook(benchmark::State& state) {
    double best = 0;
    for (auto _ : state) {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        lua_sethook(L, &noHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT,
                    rc::compiler::RobotCompilerHelp::s_hook_count.load());
        luaL_loadstring(L, program(state));
        const double start = processSeconds();
        benchmark::DoNotOptimize(lua_pcall(L, 0, 0, 0));
        const double took = processSeconds() - start;
        if (best == 0 || took < best) best = took;
        lua_close(L);
    }
    const double plain = g_plainSeconds[plainIndex(state)];
    if (plain > 0) state.counters["ratio"] = best / plain;
}

// A home with one project whose program folder holds the loop.
class BenchHome {
public:
    BenchHome() {
        char pattern[] = "/tmp/brix-hookbench-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) std::abort();
        root_ = made;
        for (const char* dir : {"/util", "/project", "/project/bench", "/project/bench/program"})
            mkdir((root_ + dir).c_str(), 0755);
        rc::control::FileSystem::getInstance()->setParentPath(root_);
        // The home template's settings, naming this project.
        std::ofstream(root_ + "/util/system.json") << R"({"launguage":"en","project":"bench","wifi":{"name":"","password":"","physical":""},"local_net":{"ip":"192.168.1.10","mask":"255.255.255.0","gateway":"192.168.1.1","physical":"eth0","dhcp":false},"profinet":{"physical":"","enable":false},"controller_sn":"","debug":false,"topology":""})";
        rc::control::FileSystem::getInstance()->getSystemSetting()->readFromFile((root_ + "/util/system.json").c_str());
    }
    ~BenchHome() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    void save(const std::string& name, const char* text) {
        std::ofstream(root_ + "/project/bench/program/" + name) << text;
    }

private:
    std::string root_;
};

// Second argument: 0 no breakpoints, 1 a table naming another file, 2 a
// line breakpoint on this file at a line the loop never reaches. Third: the
// instructions between two instruction events of the host's hook (1, 100,
// and the host's own count, 1000).
void ProgramHook(benchmark::State& state) {
    const int savedCount = rc::compiler::RobotCompilerHelp::s_hook_count.load();
    rc::compiler::RobotCompilerHelp::s_hook_count.store(static_cast<int>(state.range(2)));
    BenchHome home;
    home.save("loop.lua", program(state));
    {
        std::lock_guard<std::mutex> lock(rc::control::StatusSnapshot::s_data_mutex);
        rc::control::StatusSnapshot::s_data_block.operationMode = 0;
    }
    switch (state.range(1)) {
        case 0: RunProgramTask::updateBreakPoint({}); break;
        case 1: RunProgramTask::updateBreakPoint({{"/program/other.lua", {BreakPointLine{"", 3}}}}); break;
        default: RunProgramTask::updateBreakPoint({{"/program/loop.lua", {BreakPointLine{"", 40}}}}); break;
    }
    double best = 0;
    for (auto _ : state) {
        auto task = std::make_shared<RunProgramTask>();
        task->fromString(R"({"task":"runProg","id":1,"req":{"name":"program/loop.lua"}})");
        const double start = processSeconds();
        task->run(nullptr);
        const double took = processSeconds() - start;
        if (best == 0 || took < best) best = took;
        if (task->getTaskState() != rc::control::Task::Finished) {
            rc::control::RCError e;
            std::string why = "the program did not finish";
            while (rc::control::RCError::s_error_list.dequeue(e)) why += std::string(": ") + e.detail;
            state.SkipWithError(why.c_str());
        }
    }
    RunProgramTask::updateBreakPoint({});
    rc::compiler::RobotCompilerHelp::s_hook_count.store(savedCount);
    const double plain = g_plainSeconds[plainIndex(state)];
    if (plain > 0) state.counters["ratio"] = best / plain;
}

// The one-line loop as a background script's text (its own host, its own
// thread, run synchronously): the ratio is its fastest processor time over
// the plain one-line loop's.
void BackgroundScript(benchmark::State& state) {
    BenchHome home;
    double best = 0;
    for (auto _ : state) {
        rc::control::DaemonScriptTask::ParamsTable params;
        params.use_file = false;
        params.sync = true;
        params.text = kOneLine;
        auto task = std::make_shared<rc::control::DaemonScriptTask>("bench", params);
        const double start = processSeconds();
        task->run();
        const double took = processSeconds() - start;
        if (best == 0 || took < best) best = took;
        if (task->getParams().result != rc::control::DaemonScriptTask::kResultOk)
            state.SkipWithError("the background script failed");
    }
    if (g_plainSeconds[0] > 0) state.counters["ratio"] = best / g_plainSeconds[0];
}

// ---- 10^6 simple lines ----
//
// A loop whose body is four one-statement lines, 250000 turns: 10^6 line
// events on four different lines, so no line repeats the one before it.
// Measured as plain Lua, Lua's own dispatch of the host's events to an
// empty hook (the host's count, line, call, return), the host with an
// owner hook that does nothing (the bare host hook), and the program run
// task. The counters give each row's fastest processor time over plain
// Lua's ("ratio") and, for the program rows, over the bare host hook's
// ("over_host").
const char* const kFourLines =
    "local a, b, c, d = 0, 0, 0, 0\n"
    "for i = 1, 250000 do\n"
    "  a = a + 1\n"
    "  b = b + a\n"
    "  c = b - a\n"
    "  d = c + 1\n"
    "end\n"
    "result = d\n";

double g_linesPlain = 0;
double g_linesHost = 0;

template <class Body>
double fastest(benchmark::State& state, Body body) {
    double best = 0;
    for (auto _ : state) {
        const double took = body();
        if (best == 0 || took < best) best = took;
    }
    return best;
}

void setRatios(benchmark::State& state, double best, bool overHost) {
    if (g_linesPlain > 0) state.counters["ratio"] = best / g_linesPlain;
    if (overHost && g_linesHost > 0) state.counters["over_host"] = best / g_linesHost;
}

void LinesPlainLua(benchmark::State& state) {
    g_linesPlain = fastest(state, [] {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        luaL_loadstring(L, kFourLines);
        const double start = processSeconds();
        benchmark::DoNotOptimize(lua_pcall(L, 0, 0, 0));
        const double took = processSeconds() - start;
        lua_close(L);
        return took;
    });
}

void emptyHook(lua_State*, lua_Debug*) {}

void LinesLuaEmptyHook(benchmark::State& state) {
    const double best = fastest(state, [] {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        lua_sethook(L, &emptyHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT,
                    rc::compiler::RobotCompilerHelp::s_hook_count.load());
        luaL_loadstring(L, kFourLines);
        const double start = processSeconds();
        benchmark::DoNotOptimize(lua_pcall(L, 0, 0, 0));
        const double took = processSeconds() - start;
        lua_close(L);
        return took;
    });
    setRatios(state, best, false);
}

void LinesBareHostHook(benchmark::State& state) {
    g_linesHost = fastest(state, [] {
        rc::compiler::RobotCompiler host([](lua_State*, lua_Debug*, rc::compiler::rsi_media*) {}, {});
        host.setDebugMode(false);
        const double start = processSeconds();
        benchmark::DoNotOptimize(host.runString(kFourLines));
        const double took = processSeconds() - start;
        host.close(3);
        return took;
    });
    setRatios(state, g_linesHost, false);
}

// Argument: 0 no breakpoints, 1 a table naming another file, 2 a line
// breakpoint on this file at a line the loop never reaches.
void LinesProgram(benchmark::State& state) {
    BenchHome home;
    home.save("lines.lua", kFourLines);
    {
        std::lock_guard<std::mutex> lock(rc::control::StatusSnapshot::s_data_mutex);
        rc::control::StatusSnapshot::s_data_block.operationMode = 0;
    }
    switch (state.range(0)) {
        case 0: RunProgramTask::updateBreakPoint({}); break;
        case 1: RunProgramTask::updateBreakPoint({{"/program/other.lua", {BreakPointLine{"", 3}}}}); break;
        default: RunProgramTask::updateBreakPoint({{"/program/lines.lua", {BreakPointLine{"", 40}}}}); break;
    }
    const double best = fastest(state, [&state] {
        auto task = std::make_shared<RunProgramTask>();
        task->fromString(R"({"task":"runProg","id":1,"req":{"name":"program/lines.lua"}})");
        const double start = processSeconds();
        task->run(nullptr);
        const double took = processSeconds() - start;
        if (task->getTaskState() != rc::control::Task::Finished) state.SkipWithError("the program did not finish");
        return took;
    });
    RunProgramTask::updateBreakPoint({});
    setRatios(state, best, true);
}

}  // namespace

BENCHMARK(LinesPlainLua)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(LinesLuaEmptyHook)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(LinesBareHostHook)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(LinesProgram)->Arg(0)->Arg(1)->Arg(2)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainLua)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(LuaEmptyHook)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BackgroundScript)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(ProgramHook)->ArgsProduct({{0, 1, 2}, {0, 1, 2}, {1, 100, 1000}})->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
