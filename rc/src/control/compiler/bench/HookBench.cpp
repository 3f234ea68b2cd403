// What the script host's per-instruction hook costs a compute loop of 10^7
// iterations: plain Lua 5.3 without a hook against a host, with an owner
// hook that does nothing and with one that follows the call contract
// (pending-slot check and a state-command poll, as a program owner does).
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <atomic>

#include "control/compiler/CallContract.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/RobotCompiler.h"

namespace {

const char* const kOneLine = "local s = 0 for i = 1, 10000000 do s = s + i % 7 end result = s";
const char* const kThreeLines =
    "local s = 0\nfor i = 1, 10000000 do\n  local a = i * 2\n  local b = a + 1\n  s = s + b % 7\nend\nresult = s";

const char* program(const benchmark::State& state) { return state.range(0) == 0 ? kOneLine : kThreeLines; }

// Instruction events every instruction (0) or every 1000 (1): the second
// argument sets RobotCompilerHelp::s_hook_count.
void setCount(const benchmark::State& state) {
    rc::compiler::RobotCompilerHelp::s_hook_count.store(state.range(1) == 0 ? 1 : 1000);
}

void PlainLua(benchmark::State& state) {
    for (auto _ : state) {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        luaL_loadstring(L, program(state));
        benchmark::DoNotOptimize(lua_pcall(L, 0, 0, 0));
        lua_close(L);
    }
}

// The floor: Lua's own dispatch of the same events to a hook that does nothing.
void emptyHook(lua_State*, lua_Debug*) {}
void LuaEmptyHook(benchmark::State& state) {
    for (auto _ : state) {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        lua_sethook(L, &emptyHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT,
                    state.range(1) == 0 ? 1 : 1000);
        luaL_loadstring(L, program(state));
        benchmark::DoNotOptimize(lua_pcall(L, 0, 0, 0));
        lua_close(L);
    }
}

void HostEmptyOwnerHook(benchmark::State& state) {
    setCount(state);
    for (auto _ : state) {
        rc::compiler::RobotCompiler host([](lua_State*, lua_Debug*, rc::compiler::rsi_media*) {}, {});
        host.setDebugMode(false);
        benchmark::DoNotOptimize(host.runString(program(state)));
        host.close(3);
    }
}

std::atomic<int> g_stateCommand{0};

void HostContractOwnerHook(benchmark::State& state) {
    setCount(state);
    for (auto _ : state) {
        rc::compiler::RobotCompiler host(
            [](lua_State* L, lua_Debug* ar, rc::compiler::rsi_media* media) {
                rc::compiler::CallContract::submitPending(L, ar, media);
                if (g_stateCommand.load(std::memory_order_relaxed) == 4) {
                    rc::compiler::GlobalC::getHelp(L)->requestStop();
                }
            },
            {});
        host.setDebugMode(false);
        benchmark::DoNotOptimize(host.runString(program(state)));
        host.close(3);
    }
}

}  // namespace

BENCHMARK(PlainLua)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(LuaEmptyHook)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(HostEmptyOwnerHook)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(HostContractOwnerHook)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
