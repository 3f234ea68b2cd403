// The move argument rules read from a real Lua stack: values of the wrong
// kind raise the interpreter's own argument error naming the function and
// the position, a refusal comes back as the rule's number, and an accepted
// call fills the record from the Lua values.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "control/channels/scriptlib/LuaArgs.h"
#include "control/channels/scriptlib/MotionScript.h"
#include "control/channels/scriptlib/MoveArgs.h"
#include "control/channels/scriptlib/ScriptFault.h"

namespace rc::control {
namespace {

MoveCall g_last;

// movel's rules on the call's stack: the fault number, or -1 when accepted.
int movelProbe(lua_State* L) {
    LuaArgs args(L);
    MoveScriptEnv env;
    int number = -1;
    try {
        g_last = readMovel(args, env);
    } catch (const ScriptFault& f) {
        number = f.number;
    }
    lua_pushinteger(L, number);
    return 1;
}

int movecProbe(lua_State* L) {
    LuaArgs args(L);
    MoveScriptEnv env;
    int number = -1;
    try {
        g_last = readMovec(args, env);
    } catch (const ScriptFault& f) {
        number = f.number;
    }
    lua_pushinteger(L, number);
    return 1;
}

class LuaArgsTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        lua_register(L, "movel", movelProbe);
        lua_register(L, "movec", movecProbe);
    }
    void TearDown() override { lua_close(L); }

    // Runs `chunk`; the error text, or "" when it ran.
    std::string run(const std::string& chunk) {
        if (luaL_dostring(L, chunk.c_str()) == LUA_OK) return "";
        std::string e = lua_tostring(L, -1);
        lua_pop(L, 1);
        return e;
    }
    lua_Integer global(const char* name) {
        lua_getglobal(L, name);
        const lua_Integer v = lua_tointeger(L, -1);
        lua_pop(L, 1);
        return v;
    }

    lua_State* L = nullptr;
};

TEST_F(LuaArgsTest, WrongKindsRaiseTheInterpretersArgumentError) {
    struct Case {
        const char* chunk;
        const char* message;
    };
    const Case cases[] = {
        {"movel('p', 0.1, 1)", "bad argument #1 to 'movel' (table expected, got string)"},
        {"movel({0, 0, 'z', 0, 0, 0}, 0.1, 1)", "bad argument #1 to 'movel' (number expected at element 3, got string)"},
        {"movel({0, 0, 0, 0, 0, 0}, '0.1', 1)", "bad argument #2 to 'movel' (number expected, got string)"},
        {"movel({0, 0, 0, 0, 0, 0}, 0.1, 1, 0, nil, 5)", "bad argument #6 to 'movel' (string expected, got number)"},
        {"movel({0, 0, 0, 0, 0, 0}, 0.1, 1, 0, nil, '', '', 1)",
         "bad argument #8 to 'movel' (boolean expected, got number)"},
        {"movec({0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 0.1, 1)",
         "bad argument #6 to 'movec' (number expected, got no value)"},
        {"movec({0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 0.1, 1, 0, 0, nil, '', '', true, '0.5')",
         "bad argument #11 to 'movec' (number expected, got string)"},
    };
    for (const Case& c : cases) {
        const std::string e = run(c.chunk);
        EXPECT_NE(e.find(c.message), std::string::npos) << c.chunk << " -> " << e;
    }
}

TEST_F(LuaArgsTest, RefusalsAndAcceptedCallsReadTheLuaValues) {
    ASSERT_EQ(run("r = movel({0, 0, 0, 0, 0, 0}, 0, 1)"), "");
    EXPECT_EQ(global("r"), 3);
    ASSERT_EQ(run("r = movel({0, 0, 0, 0, 0}, 0.1, 1)"), "");
    EXPECT_EQ(global("r"), 1);
    // A length operator of the table's own decides the length.
    ASSERT_EQ(run("r = movel(setmetatable({0.5, 0.1, 0.2, 3.1, 0, 0}, {__len = function() return 5 end}), 0.1, 1)"),
              "");
    EXPECT_EQ(global("r"), 1);
    ASSERT_EQ(run("r = movel({0.5, -0.1, 0.2, 3.1, 0, 1.5, 9}, 0.1, 0.8, 0.01, nil, '', '', false, {1, 2, true, 0, 0, 0, 250, 9, 0, 0}, true)"),
              "");
    EXPECT_EQ(global("r"), -1);
    EXPECT_EQ(g_last.data.target_pose, (MovePose{0.5, -0.1, 0.2, 3.1, 0.0, 1.5}));
    EXPECT_EQ(g_last.data.vel, 0.1);
    EXPECT_EQ(g_last.data.acc, 0.8);
    EXPECT_EQ(g_last.data.rad, 0.01);
    EXPECT_EQ(g_last.block, Task::NonBlock);
    EXPECT_TRUE(g_last.data.defined_acc);
    EXPECT_EQ(g_last.data.op.start_op.io, 2u);
    EXPECT_EQ(g_last.data.op.start_op.value, 1.0);
    EXPECT_EQ(g_last.data.op.finish_op.io, 250u);
    EXPECT_EQ(g_last.data.op.finish_op.value, 9.0);
    // Integers and floats are both numbers; the Lua stack is left as found.
    ASSERT_EQ(run("r = movec({1, 2, 3, 0, 0, 0}, {4, 5, 6, 0, 0, 0}, 1, 1, 0, 3, nil, '', '', true, 0.25)"), "");
    EXPECT_EQ(global("r"), -1);
    EXPECT_EQ(g_last.data.cross_pose, (MovePose{1, 2, 3, 0, 0, 0}));
    EXPECT_EQ(g_last.data.arc_rad, 0.25);
    EXPECT_EQ(g_last.data.mode, 3);
    EXPECT_EQ(lua_gettop(L), 0);
}

// The unchecked one-trigger reader, straight from a table on the stack.
TEST_F(LuaArgsTest, GeneralSingleOpReadsOneTriggerUnchecked) {
    struct Case {
        const char* table;
        SingleOp expected;
    };
    auto op = [](std::int32_t type, std::uint32_t io, double value, double time, double dist, const char* event) {
        SingleOp o;
        o.type = type;
        o.io = io;
        o.value = value;
        o.time = time;
        o.dist = dist;
        o.event = event;
        return o;
    };
    const Case cases[] = {
        {"{1, 3, true, 0.5, 0.02, 'grip'}", op(1, 3, 1.0, 0.5, 0.02, "grip")},
        {"{2.7, 150, false, 0, -1}", op(2, 150, 0.0, 0.0, -1.0, "")},
        // No range checks: the I/O number and kind pass as given.
        {"{9, 0, 1, 0, 0, 5}", op(9, 0, 1.0, 0.0, 0.0, "5")},
        {"{1, 250, 7.5, 1, 2, {}}", op(1, 250, 7.5, 1.0, 2.0, "")},
        {"{1, 450.9, '3.25'}", op(1, 450, 3.25, 0.0, 0.0, "")},
        {"{}", op(0, 0, 0.0, 0.0, 0.0, "")},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(std::string("t = ") + c.table), "") << c.table;
        lua_getglobal(L, "t");
        SingleOp o;
        o.event = "stale";
        generalSingleOp(L, o);
        EXPECT_EQ(lua_gettop(L), 1) << c.table;
        lua_pop(L, 1);
        EXPECT_EQ(o.type, c.expected.type) << c.table;
        EXPECT_EQ(o.io, c.expected.io) << c.table;
        EXPECT_EQ(o.value, c.expected.value) << c.table;
        EXPECT_EQ(o.time, c.expected.time) << c.table;
        EXPECT_EQ(o.dist, c.expected.dist) << c.table;
        EXPECT_EQ(o.event, c.expected.event) << c.table;
    }
}

}  // namespace
}  // namespace rc::control
