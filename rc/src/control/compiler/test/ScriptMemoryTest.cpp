// A host's Lua state allocates within its budget: a program that fills its
// memory ends with Lua's "not enough memory" as a script error, the budget
// is the system setting "script_memory_mib", and what the state frees is
// counted back.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <memory>
#include <string>

#include "HostTestSupport.h"
#include "control/compiler/RobotCompiler.h"
#include "control/compiler/ScriptMemory.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"

namespace rc::compiler::test {
namespace {

constexpr std::size_t kMib = std::size_t{1} << 20;

// Fills a table with distinct strings of 64 KiB until memory runs out.
constexpr const char* kFill =
    "local t = {} local piece = string.rep('x', 65536) local i = 0 "
    "while true do i = i + 1 t[i] = piece .. i end";

TEST(ScriptMemory, AStateThatFillsItsBudgetGetsNotEnoughMemoryAndGoesOn) {
    ScriptMemory budget(8 * kMib);
    lua_State* L = ScriptMemory::newState(budget);
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    ASSERT_EQ(luaL_loadstring(L, kFill), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRMEM);
    EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
    lua_pop(L, 1);
    EXPECT_LE(budget.peak(), budget.limit());
    // The table went with the failed call: the state works on.
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_LT(budget.used(), 1 * kMib);
    ASSERT_EQ(luaL_loadstring(L, "return ('ab'):rep(3)"), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    EXPECT_STREQ(lua_tostring(L, -1), "ababab");
    lua_close(L);
    EXPECT_EQ(budget.used(), 0u);
}

// One request larger than the whole budget (string.rep, table.concat and
// the buffers of the string library) is refused at once: these calls never
// get to write that much.
TEST(ScriptMemory, OneRequestBeyondTheBudgetIsRefused) {
    const char* programs[] = {
        "return string.rep('x', 1 << 30)",
        "return string.rep('abc', 1 << 28, ',')",
        "local t = {} for i = 1, 64 do t[i] = string.rep('y', 1 << 20) end return table.concat(t, '', 1, 64)",
        "return string.format('%s%s%s%s%s%s%s%s%s', string.rep('z', 1 << 20), string.rep('z', 1 << 20), "
        "string.rep('z', 1 << 20), string.rep('z', 1 << 20), string.rep('z', 1 << 20), string.rep('z', 1 << 20), "
        "string.rep('z', 1 << 20), string.rep('z', 1 << 20), string.rep('z', 1 << 20))",
    };
    for (const char* program : programs) {
        ScriptMemory budget(4 * kMib);
        lua_State* L = ScriptMemory::newState(budget);
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
        ASSERT_EQ(luaL_loadstring(L, program), LUA_OK);
        // The library's buffers raise "not enough memory for buffer
        // allocation" as a plain error.
        EXPECT_NE(lua_pcall(L, 0, 1, 0), LUA_OK) << program;
        EXPECT_NE(std::string(lua_tostring(L, -1)).find("not enough memory"), std::string::npos) << program;
        EXPECT_LE(budget.peak(), budget.limit()) << program;
        lua_close(L);
        EXPECT_EQ(budget.used(), 0u);
    }
}

// The host's budget is the system setting when the host is made.
TEST(ScriptMemory, AHostRunsWithinTheSystemSetting) {
    ScriptHome home;
    const std::shared_ptr<rc::control::SystemSetting> settings =
        rc::control::FileSystem::getInstance()->getSystemSetting();
    ASSERT_TRUE(settings);
    const int before = settings->script_memory_mib;
    settings->script_memory_mib = 16;
    {
        RobotCompiler host({}, {});
        EXPECT_EQ(host.getRobotCompilerHelp()->memory().limit(), 16 * kMib);
        const std::string file = home.program("program/fill.lua", kFill);
        const int result = host.run(file.c_str());
        const RunOutcome out = errorRecord(host, result);
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.number, 0);
        EXPECT_NE(out.text.find("not enough memory"), std::string::npos) << out.text;
        EXPECT_LE(host.getRobotCompilerHelp()->memory().peak(), 16 * kMib);
        EXPECT_EQ(host.close(3), 0);
    }
    settings->script_memory_mib = before;
    RobotCompiler host({}, {});
    EXPECT_EQ(host.getRobotCompilerHelp()->memory().limit(), static_cast<std::size_t>(before) * kMib);
}

}  // namespace
}  // namespace rc::compiler::test
