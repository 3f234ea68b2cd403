// The script host runs a program file or text to its end, reports how it
// ended, ends at a stop request wherever the program is, and keeps the
// last error with its chunk, line and number.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "HostTestSupport.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/LuaErrMsg.h"
#include "control/compiler/RobotCompiler.h"
#include "FileScope.h"

namespace rc::compiler::test {
namespace { namespace BRIX_UNITY_ID {
namespace {

int failWith3(lua_State* L) { ErrMsg::setErrMsgAndThrow(L, 3, "bad value", GlobalC::getLine(L)); }
int throwNative(lua_State*) { throw std::logic_error("a native failure"); }
int enableTestMode(lua_State* L) {
    GlobalC::getHelp(L)->setTestMode(true);
    return 0;
}

struct Case {
    const char* name;
    bool fromFile;
    const char* program;
    int result;
    int number;
    int line;
    // The whole text when exact, else a part it must contain.
    const char* text;
    bool exact;
};

// The chunk of a file program is "@" + its path; {file} stands for it.
std::string expand(const std::string& text, const std::string& file) {
    std::string out = text;
    const auto at = out.find("{file}");
    if (at != std::string::npos) out.replace(at, 6, file);
    return out;
}

class ProgramEnds : public ::testing::TestWithParam<Case> {};

TEST_P(ProgramEnds, ResultAndErrorRecord) {
    const Case& c = GetParam();
    ScriptHome home;
    RobotCompiler host({}, {});
    host.registerCFun("fail3", &failWith3);
    host.registerCFun("native", &throwNative);
    host.registerCFun("enable_test_mode", &enableTestMode);
    const std::string file = home.program("program/main.lua", c.program);
    const int result = c.fromFile ? host.run(file.c_str()) : host.runString(c.program);
    const RunOutcome out = errorRecord(host, result);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.number, c.number);
    EXPECT_EQ(out.line, c.line);
    const std::string expected = expand(c.text, file);
    if (c.exact) {
        EXPECT_EQ(out.text, expected);
    } else {
        EXPECT_NE(out.text.find(expected), std::string::npos) << out.text;
    }
    EXPECT_EQ(host.close(3), 0);
}

// A script function's error on line 7: "<chunk>:7: <text>", its number and line.
const char* kFailOnLine7 = "x = 1\n\n\n\n\n\nfail3()\nx = 2\n";

INSTANTIATE_TEST_SUITE_P(
    Host, ProgramEnds,
    ::testing::Values(
        Case{"NormalEndFile", true, "x = 1 + 1\n", 0, -1, 0, "", true},
        Case{"NormalEndText", false, "x = 1 + 1\n", 0, -1, 0, "", true},
        Case{"SyntaxError", false, "x = = 1\n", 1, 0, -1, "[string \"x = = 1...\"]:1: unexpected symbol", false},
        // Lua shows a long file name by its end ("..." and the rest), so
        // the message is matched from the program's folder on.
        Case{"RuntimeErrorFile", true, "local t = nil\nlocal y = t.x\n", 1, 0, -1,
             "/program/main.lua:2: attempt to index", false},
        Case{"ScriptFunctionErrorFile", true, kFailOnLine7, -1, 3, 7, "@{file}:7: bad value", true},
        Case{"ScriptFunctionErrorText", false, kFailOnLine7, -1, 3, 7, "doString:7: bad value", true},
        // The native exception case: the run ends with -1, the record untouched.
        Case{"NativeExceptionLeavesRecord", false, "native()\n", -1, -1, 0, "", true},
        // Outside test mode a pcall cannot keep the program going after a
        // script function's error.
        Case{"PcallCannotSwallowOutsideTestMode", false, "pcall(fail3)\nwhile true do end\n", -1, 3, 1,
             "doString:1: bad value", true},
        // In test mode the error is a Lua error the script may catch...
        Case{"TestModeCaught", false, "enable_test_mode()\nlocal ok = pcall(fail3)\nx = 1\n", 0, 3, 2,
             "doString:2: bad value", true},
        // ...and when it does not, Lua's message follows the formatted text.
        Case{"TestModeUncaught", false, "enable_test_mode()\nfail3()\n", 1, 0, -1,
             "doString:2: bad value[string \"enable_test_mode()...\"]:2: bad value", true}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(ScriptHost, MissingFileEndsWithLuasOpenMessage) {
    ScriptHome home;
    RobotCompiler host({}, {});
    const std::string missing = home.file("program/none.lua");
    const RunOutcome out = errorRecord(host, host.run(missing.c_str()));
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.number, 0);
    EXPECT_EQ(out.text.rfind("cannot open " + missing, 0), 0u) << out.text;
    EXPECT_EQ(host.close(3), 0);
}

TEST(ScriptHost, ProgramFileAndTextRunToTheirEnd) {
    ScriptHome home;
    const std::string file = home.program("program/sum.lua", "local s = 0\nfor i = 1, 100 do s = s + i end\ntotal = s\n");
    RobotCompiler fromFile({}, {});
    EXPECT_EQ(fromFile.run(file.c_str()), 0);
    EXPECT_EQ(globalNumber(fromFile, "total"), 5050);
    EXPECT_EQ(fromFile.close(3), 0);

    RobotCompiler fromText({}, {});
    EXPECT_EQ(fromText.runString("word = string.rep('ab', 3)\n"), 0);
    EXPECT_EQ(globalString(fromText, "word"), "ababab");
    EXPECT_EQ(fromText.close(3), 0);
}

// The owner's hook sees each new line of the main state, with the context
// marking the main state, and the return of every function.
TEST(ScriptHost, OwnersHookSeesLinesAndReturns) {
    ScriptHome home;
    std::vector<int> lines;
    std::vector<int> returnLines;
    std::vector<int> mainFlags;
    RobotCompiler host(
        [&](lua_State*, lua_Debug* ar, rsi_media* media) {
            // Calls are the host's own events.
            EXPECT_NE(ar->event, LUA_HOOKCALL);
            EXPECT_NE(ar->event, LUA_HOOKTAILCALL);
            if (ar->event == LUA_HOOKLINE) {
                lines.push_back(ar->currentline);
                mainFlags.push_back(media->main_state);
                EXPECT_EQ(media->line.load(), ar->currentline);
            }
            if (ar->event == LUA_HOOKRET) returnLines.push_back(ar->currentline);
        },
        {});
    host.registerCFun("noop", [](lua_State*) { return 0; });
    EXPECT_EQ(host.runString("local a = 1\nlocal b = 2\nnoop()\nc = a + b\n"), 0);
    EXPECT_EQ(lines, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(mainFlags, (std::vector<int>{1, 1, 1, 1}));
    // noop's return is seen on the line that called it (and the chunk's own).
    ASSERT_FALSE(returnLines.empty());
    EXPECT_EQ(returnLines.front(), 3);
    EXPECT_EQ(host.close(3), 0);
}

// A stop request ends the program wherever it is: in a tight loop at once,
// in a long native call as soon as that returns (nothing after it runs).
// Inside a coroutine too, whose resumer Lua hands the stop as an error: the
// run still ends as a stop, its error record untouched.
TEST(ScriptHost, StopEndsATightLoop) {
    const char* const programs[] = {
        "local i = 0\nwhile true do i = i + 1 end\n",
        "coroutine.wrap(function() local i = 0 while true do i = i + 1 end end)()\n",
        "local co = coroutine.wrap(function() coroutine.wrap(function() while true do end end)() end)\n"
        "while true do pcall(co) end\n",
        "threadCreate(function() coroutine.wrap(function() while true do end end)() end)\n"
        "while true do end\n",
    };
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        ScriptHome home;
        std::atomic<bool> running{false};
        RobotCompiler host([&](lua_State*, lua_Debug*, rsi_media*) { running = true; }, {});
        int result = 0;
        std::thread owner([&] { result = host.runString(program); });
        ASSERT_TRUE(eventually([&] { return running.load(); }));
        host.getRobotCompilerHelp()->requestStop();
        owner.join();
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(host.iscrash());
        EXPECT_EQ(errorRecord(host, result).number, -1);
        EXPECT_EQ(host.close(3), 0);
    }
}

// An owner's quiet check leaves its line hook out; the hook comes back at
// the first event the check lets through, with the line filled in. A critical section asked for is still entered at the
// next event.
std::atomic<bool> g_heldCritical{false};
int probeCritical(lua_State* L) {
    g_heldCritical = GlobalC::getMedia(L)->holds_critical;
    return 0;
}

TEST(ScriptHost, QuietCheckLeavesOutTheOwnersHookUntilItLetsAnEventThrough) {
    ScriptHome home;
    struct Seen {
        std::atomic<long> quietCalls{0};
        std::atomic<bool> letThrough{false};
        std::atomic<int> hookCalls{0};
        std::atomic<int> firstLine{0};
    } seen;
    RobotCompiler host(
        [&](lua_State* L, lua_Debug* ar, rsi_media*) {
            if (seen.hookCalls++ == 0) seen.firstLine = ar->currentline;
            GlobalC::getHelp(L)->requestStop();
        },
        {});
    host.getRobotCompilerHelp()->setQuietCheck(
        [](void* owner, lua_State*, lua_Debug*, const rsi_media*) {
            auto* s = static_cast<Seen*>(owner);
            ++s->quietCalls;
            return !s->letThrough.load();
        },
        &seen);
    int result = 0;
    std::thread owner([&] { result = host.runString("local i = 0\nwhile true do i = i + 1 end\n"); });
    ASSERT_TRUE(eventually([&] { return seen.quietCalls.load() > 10000; }));
    EXPECT_EQ(seen.hookCalls.load(), 0);
    seen.letThrough = true;
    owner.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(seen.hookCalls.load(), 1);
    EXPECT_EQ(seen.firstLine.load(), 2);
    EXPECT_EQ(host.close(3), 0);

    RobotCompiler quiet([](lua_State*, lua_Debug*, rsi_media*) {}, {});
    quiet.getRobotCompilerHelp()->setQuietCheck(
        [](void*, lua_State*, lua_Debug*, const rsi_media*) { return true; }, nullptr);
    quiet.registerCFun("probe", &probeCritical);
    EXPECT_EQ(quiet.runString("enter_critical()\nprobe()\nexit_critical()\n"), 0);
    EXPECT_TRUE(g_heldCritical.load());
    EXPECT_EQ(quiet.close(3), 0);
}

// Instruction events reach the owner's quiet check only while the owner's
// attention is raised. Raised between two instructions of one line, by a
// script function or from another thread while a one-line loop spins, it
// brings the owner's hook in at the next instruction, before any later
// line; lowered again, the instructions pass without the owner.
struct AttentionSeen {
    std::atomic<long> lineChecks{0};
    std::atomic<long> instructionChecks{0};
    std::atomic<int> hookCalls{0};
    std::atomic<int> hookEvent{-1};
    std::atomic<int> hookLine{0};
};

int raiseAttention(lua_State* L) {
    GlobalC::getHelp(L)->setOwnerAttention(true);
    return 0;
}

TEST(ScriptHost, InstructionEventsReachTheOwnerWhileItsAttentionIsRaised) {
    struct Case {
        const char* program;
        bool fromOutside;  // raised by the test while the program spins
        int line;          // of the instruction the owner's hook gets
    };
    const Case cases[] = {
        {"x = 0\nraise() x = x + 1 x = x + 2\nx = x + 3\n", false, 2},
        {"local i = 0\nwhile true do i = i + 1 end\n", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        ScriptHome home;
        AttentionSeen seen;
        RobotCompiler host(
            [&](lua_State* L, lua_Debug* ar, rsi_media*) {
                if (seen.hookCalls++ == 0) {
                    seen.hookEvent = ar->event;
                    seen.hookLine = ar->currentline;
                }
                GlobalC::getHelp(L)->setOwnerAttention(false);
            },
            {});
        host.getRobotCompilerHelp()->setQuietCheck(
            [](void* owner, lua_State*, lua_Debug* ar, const rsi_media*) {
                auto* s = static_cast<AttentionSeen*>(owner);
                if (ar->event != LUA_HOOKCOUNT) {
                    ++s->lineChecks;
                    return true;
                }
                ++s->instructionChecks;
                return false;
            },
            &seen);
        host.registerCFun("raise", &raiseAttention);
        int result = 0;
        std::thread owner([&] { result = host.runString(c.program); });
        if (c.fromOutside) {
            ASSERT_TRUE(eventually([&] { return seen.lineChecks.load() > 10000; }));
            EXPECT_EQ(seen.instructionChecks.load(), 0);
            host.getRobotCompilerHelp()->setOwnerAttention(true);
            ASSERT_TRUE(eventually([&] { return seen.hookCalls.load() > 0; }));
            const long lines = seen.lineChecks.load();
            ASSERT_TRUE(eventually([&] { return seen.lineChecks.load() > lines + 10000; }));
            host.getRobotCompilerHelp()->requestStop();
        }
        owner.join();
        EXPECT_EQ(result, c.fromOutside ? -1 : 0);
        EXPECT_EQ(seen.hookCalls.load(), 1);
        EXPECT_EQ(seen.instructionChecks.load(), 1);
        EXPECT_EQ(seen.hookEvent.load(), LUA_HOOKCOUNT);
        EXPECT_EQ(seen.hookLine.load(), c.line);
        if (!c.fromOutside) { EXPECT_EQ(globalNumber(host, "x"), 6); }
        EXPECT_EQ(host.close(3), 0);
    }
}

// A return comes with the line it happens on: the returning Lua function's
// current line, as Lua tells it, whatever ran before it on that line (a
// call, a call that returned, a coroutine, a protected call, a tail call,
// a metamethod); for a native function called from Lua code, that code's
// current line.
int noop(lua_State*) { return 0; }

TEST(ScriptHost, ReturnsComeWithTheLineTheyHappenOn) {
    ScriptHome home;
    const char* program =
        "local function leaf() return 1 end\n"
        "local function outer() leaf() return 2 end\n"
        "local function multi()\n"
        "  leaf()\n"
        "  noop()\n"
        "  return 3\n"
        "end\n"
        "local function tail() return leaf() end\n"
        "local function both() noop() leaf() noop() return leaf() + outer() end\n"
        "outer() multi() tail() both() noop()\n"
        "pcall(leaf) pcall(outer) pcall(error)\n"
        "coroutine.wrap(function() leaf() outer() end)()\n"
        "local co = coroutine.wrap(function() while true do leaf() coroutine.yield() noop() end end)\n"
        "co() noop() co() outer()\n"
        "local t = setmetatable({}, {__index = function() return leaf() end})\n"
        "local v = t.x + outer()\n"
        "for i = 1, 3 do outer() noop() end\n";
    struct Return {
        int expected;
        int given;
    };
    std::vector<Return> returns;
    int luaReturns = 0;
    int nativeReturns = 0;
    RobotCompiler host(
        [&](lua_State* L, lua_Debug* ar, rsi_media*) {
            if (ar->event != LUA_HOOKRET) return;
            lua_Debug own = *ar;
            lua_getinfo(L, "l", &own);
            int expected = own.currentline;
            if (expected >= 0) {
                ++luaReturns;
            } else {
                lua_Debug caller;
                if (lua_getstack(L, 1, &caller) == 0 || lua_getinfo(L, "l", &caller) == 0) return;
                // A native function called by another: not the case here.
                if (caller.currentline < 0) return;
                expected = caller.currentline;
                ++nativeReturns;
            }
            returns.push_back({expected, ar->currentline});
        },
        {});
    host.getRobotCompilerHelp()->setQuietCheck(
        [](void*, lua_State*, lua_Debug* ar, const rsi_media*) { return ar->event != LUA_HOOKRET; }, nullptr);
    host.registerCFun("noop", &noop);
    ASSERT_EQ(host.runString(program), 0) << errorRecord(host, 0).text;
    EXPECT_GT(luaReturns, 20);
    EXPECT_GT(nativeReturns, 15);
    for (std::size_t k = 0; k < returns.size(); ++k)
        EXPECT_EQ(returns[k].given, returns[k].expected) << "return " << k;
    EXPECT_EQ(host.close(3), 0);
}

std::mutex g_blockMu;
std::condition_variable g_blockCv;
bool g_blockEntered = false;
bool g_blockRelease = false;
int blockingCall(lua_State*) {
    std::unique_lock<std::mutex> lk(g_blockMu);
    g_blockEntered = true;
    g_blockCv.notify_all();
    g_blockCv.wait(lk, [] { return g_blockRelease; });
    return 0;
}

TEST(ScriptHost, StopDuringABlockingCallEndsWhenItReturns) {
    ScriptHome home;
    g_blockEntered = g_blockRelease = false;
    RobotCompiler host({}, {});
    host.registerCFun("block", &blockingCall);
    int result = 0;
    std::thread owner([&] { result = host.runString("block()\nafter = 1\n"); });
    {
        std::unique_lock<std::mutex> lk(g_blockMu);
        ASSERT_TRUE(g_blockCv.wait_for(lk, std::chrono::seconds(5), [] { return g_blockEntered; }));
    }
    // close() from another thread: it stops the host and waits for the end.
    int closed = 1;
    std::thread closer([&] { closed = host.close(5); });
    ASSERT_TRUE(eventually([&] { return host.iscrash(); }));
    {
        std::lock_guard<std::mutex> lk(g_blockMu);
        g_blockRelease = true;
    }
    g_blockCv.notify_all();
    owner.join();
    closer.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(host.isStoped());
}

std::atomic<int> g_destroyed{0};
struct Guard {
    ~Guard() { ++g_destroyed; }
};
int raiseGuarded(lua_State* L) {
    Guard g;
    return luaL_error(L, "boom");
}
int throwGuarded(lua_State*) {
    Guard g;
    throw std::runtime_error("native");
}

// Lua built as C++: a Lua error and a native exception both unwind the
// script function's frame, so its destructors run; the Lua error can be
// caught by the script, the native one ends the program.
TEST(ScriptHost, ErrorsUnwindNativeFramesWithTheirDestructors) {
    ScriptHome home;
    g_destroyed = 0;
    RobotCompiler host({}, {});
    host.registerCFun("raise_guarded", &raiseGuarded);
    host.registerCFun("throw_guarded", &throwGuarded);
    int result = host.runString("ok, e = pcall(raise_guarded)\nthrow_guarded()\nafter = 1\n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(g_destroyed.load(), 2);
    EXPECT_EQ(globalBool(host, "ok"), 0);
    EXPECT_NE(globalString(host, "e").find("boom"), std::string::npos);
    EXPECT_EQ(globalString(host, "after"), "<nil>");
    EXPECT_EQ(errorRecord(host, result).number, -1);
    EXPECT_EQ(host.close(3), 0);
}

TEST(ScriptHost, SecondRunOnTheSameHostEndsAtOnce) {
    ScriptHome home;
    RobotCompiler host({}, {});
    EXPECT_EQ(host.runString("x = 1\n"), 0);
    EXPECT_EQ(host.runString("y = 1\n"), -1);
    EXPECT_EQ(globalString(host, "y"), "<nil>");
    EXPECT_EQ(host.close(3), 0);
}

TEST(ScriptHost, CloseOfAHostThatNeverRanTimesOutAndDestructionStillFreesIt) {
    ScriptHome home;
    RobotCompiler host({}, {});
    EXPECT_FALSE(host.isStoped());
    EXPECT_EQ(host.close(0), -1);
    // (The destructor frees the state: the leak checker would report it.)
}

TEST(ScriptHost, ClearCallbackRunsAtTheEndAndItsExceptionIsSwallowed) {
    ScriptHome home;
    RobotCompiler host({}, {});
    int calls = 0;
    host.registerClearFun([&](lua_State* L) {
        ++calls;
        EXPECT_EQ(L, host.getRobotCompilerHelp()->getMainState());
        throw std::runtime_error("ignored");
    });
    EXPECT_EQ(host.runString("x = 1\n"), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(host.close(3), 0);
}

TEST(ScriptHost, SettersKeepTheirValues) {
    ScriptHome home;
    RobotCompiler host({}, {});
    EXPECT_TRUE(host.getDebugMode());
    EXPECT_FALSE(host.setDebugMode(false));
    EXPECT_FALSE(host.getDebugMode());
    EXPECT_EQ(host.getSourceFrom(), 1);
    host.setSourceFrom(12);
    EXPECT_EQ(host.getSourceFrom(), 12);
    EXPECT_TRUE(host.isMainState(host.getRobotCompilerHelp()->getMainState()));
    EXPECT_EQ(host.getRobotCompilerHelp()->getCompiler(), &host);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::compiler::test
