// Script threads share the host's globals and take turns under the
// interpreter mutex; critical sections exclude each other; a stop or a
// failing thread ends every state of the host.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "HostTestSupport.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/RobotCompiler.h"

namespace rc::compiler::test {
namespace {

struct ErrorCase {
    const char* name;
    const char* program;
    // The message without its position, which the test puts in front.
    const char* message;
};

class ThreadErrors : public ::testing::TestWithParam<ErrorCase> {};

// Each is raised with number 0 and ends the program outside test mode.
TEST_P(ThreadErrors, RaiseTheirMessage) {
    const ErrorCase& c = GetParam();
    ScriptHome home;
    RobotCompiler host({}, {});
    const RunOutcome out = errorRecord(host, host.runString(c.program));
    EXPECT_EQ(out.result, -1);
    EXPECT_EQ(out.number, 0);
    EXPECT_EQ(out.text, std::string("doString:1: ") + c.message);
    EXPECT_EQ(host.close(3), 0);
}

// A number is no handle, even though a handle's text consists of digits. threadIsExist answers a
// wrong argument with the same text as threadWait. A missing argument is refused, while an
// explicit nil is accepted, as HandleNamesTheThreadUntilItEnds shows.
INSTANTIATE_TEST_SUITE_P(
    Threads, ThreadErrors,
    ::testing::Values(ErrorCase{"NamedWithoutFunction", "threadCreate('t', 5)", "threadCreate need function"},
                      ErrorCase{"NeitherNameNorFunction", "threadCreate(5)", "threadCreate need function"},
                      ErrorCase{"WaitWithoutArgument", "threadWait()", "threadWait need thread num"},
                      ErrorCase{"WaitWithANumber", "threadWait(123)", "threadWait need thread num"},
                      ErrorCase{"ExistWithANumber", "threadIsExist(123)", "threadWait need thread num"}),
    [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

// A period no long holds would be an undefined conversion.
TEST(ScriptThreads, ACyclePeriodNoLongHoldsIsRefusedWithItsReason) {
    ScriptHome home;
    // 0/0 is NaN, which every ordinary comparison with a bound lets slip as false. 2^63 is one
    // more than the largest 64-bit long; 2^63 - 1 has no exact double, so the bound has to exclude
    // 2^63 itself.
    for (const char* period : {"0/0", "math.huge", "-math.huge", "-1", "2^63", "1e20", "'x'"}) {
        SCOPED_TRACE(period);
        RobotCompiler host({}, {});
        // The registered name is also the one the error message quotes.
        host.registerCFun("start_rt_cycle_time", &start_rt_cycle_time);
        const RunOutcome out =
            errorRecord(host, host.runString(std::string("start_rt_cycle_time(") + period + ")\nreached = true"));
        EXPECT_EQ(out.result, 1);
        // Only 'x' fails by its type; the numbers fail by their range. The comparison goes through
        // std::string because two char pointers would compare addresses.
        const char* reason = std::string(period) == "'x'" ? "number expected, got string"
                                                            : "period must be from 0 to 2^63 - 1 ns";
        EXPECT_NE(out.text.find(std::string("bad argument #1 to 'start_rt_cycle_time' (") + reason + ")"),
                  std::string::npos)
            << out.text;
        // -1 stands for a global that was never set: the error ended the program before its second
        // line.
        EXPECT_EQ(globalBool(host, "reached"), -1);
        EXPECT_EQ(host.close(3), 0);
    }
    // The bounds themselves are periods; the run has a thread of its own,
    // whose scheduling the call may change.
    for (const char* period : {"0", "1e9", "4e6", "1e9 + 1", "2^62"}) {
        SCOPED_TRACE(period);
        RobotCompiler host({}, {});
        host.registerCFun("start_rt_cycle_time", &start_rt_cycle_time);
        int result = 2;
        // Joined at once, so `result` is written before it is read and needs no atomic.
        std::thread([&] { result = host.runString(std::string("start_rt_cycle_time(") + period + ")"); }).join();
        EXPECT_EQ(result, 0) << errorRecord(host, result).text;
        EXPECT_EQ(host.close(3), 0);
    }
}

// The thread spins on `go`, so it is sure to be alive when threadIsExist is asked. Its extra
// arguments 2 and 3 reach the function as a and b, and since threadWait returns only after the
// thread has ended, sum = 5 is set by then.
TEST(ScriptThreads, HandleNamesTheThreadUntilItEnds) {
    ScriptHome home;
    RobotCompiler host({}, {});
    const char* program = R"(
go = false
local h = threadCreate(function(a, b) while not go do end sum = a + b end, 2, 3)
handle = h
alive = threadIsExist(h)
go = true
threadWait(h)
gone = not threadIsExist(h)
nilWait = threadWait(nil)
nilExists = threadIsExist(nil)
)";
    ASSERT_EQ(host.runString(program), 0) << errorRecord(host, 0).text;
    EXPECT_EQ(globalNumber(host, "sum"), 5);
    const std::string handle = globalString(host, "handle");
    EXPECT_FALSE(handle.empty());
    // The handle is decimal text, with a minus sign allowed.
    EXPECT_EQ(handle.find_first_not_of("-0123456789"), std::string::npos);
    EXPECT_EQ(globalBool(host, "alive"), 1);
    EXPECT_EQ(globalBool(host, "gone"), 1);
    // 0 is a real false; an unset global would give -1.
    EXPECT_EQ(globalBool(host, "nilExists"), 0);
    EXPECT_EQ(host.close(3), 0);
}

// While the first thread holds the name 't', a second start under it returns nil and raises no
// error. Once the first has ended the name is free again. `go` must be set before the wait, or the
// wait would never return.
TEST(ScriptThreads, NamedThreadRunsOnceAtATime) {
    ScriptHome home;
    RobotCompiler host({}, {});
    const char* program = R"(
go = false
local f = function() while not go do end end
first = threadCreate('t', f)
second = threadCreate('t', f)
go = true
threadWait(first)
third = threadCreate('t', f)
threadWait(third)
)";
    ASSERT_EQ(host.runString(program), 0) << errorRecord(host, 0).text;
    EXPECT_NE(globalString(host, "first"), "<nil>");
    EXPECT_EQ(globalString(host, "second"), "<nil>");
    EXPECT_NE(globalString(host, "third"), "<nil>");
    EXPECT_EQ(host.close(3), 0);
}

TEST(ScriptThreads, TwentyRunAtOnceAndTheTwentyFirstIsRefused) {
    ScriptHome home;
    RobotCompiler host({}, {});
    // Outside test mode a thread error ends the program even under pcall; in test mode pcall can
    // catch the refusal and the program goes on to release its threads.
    host.registerCFun("enable_test_mode", [](lua_State* L) {
        GlobalC::getHelp(L)->setTestMode(true);
        return 0;
    });
    const char* program = R"(
enable_test_mode()
go = false
local hs = {}
for i = 1, 20 do hs[i] = threadCreate(function() while not go do end end) end
ok21, err21 = pcall(threadCreate, function() end)
go = true
for i = 1, 20 do threadWait(hs[i]) end
again = threadCreate(function() end)
threadWait(again)
)";
    ASSERT_EQ(host.runString(program), 0) << errorRecord(host, 0).text;
    // The twenty starts before it are not under pcall, so a refusal among them would have failed
    // the run itself.
    EXPECT_EQ(globalBool(host, "ok21"), 0);
    EXPECT_NE(globalString(host, "err21").find("thread count must < 20"), std::string::npos);
    EXPECT_NE(globalString(host, "again"), "<nil>");
    // Threads that have ended are no longer counted, which is also why `again` could start.
    EXPECT_EQ(host.getRobotCompilerHelp()->threadCount(), 0);
    EXPECT_EQ(host.close(3), 0);
}

// Two threads that never wait and the main state all make progress: the
// interpreter mutex passes between them at hook events.
TEST(ScriptThreads, BusyThreadsTakeTurns) {
    ScriptHome home;
    RobotCompiler host({}, {});
    const char* program = R"(
a, b = 0, 0
done = false
local ha = threadCreate(function() while not done do a = a + 1 end end)
local hb = threadCreate(function() while not done do b = b + 1 end end)
while a < 1000 or b < 1000 do end
done = true
threadWait(ha)
threadWait(hb)
)";
    ASSERT_EQ(host.runString(program), 0) << errorRecord(host, 0).text;
    // At least, not exactly: both threads keep counting until they next see `done`.
    EXPECT_GE(globalNumber(host, "a"), 1000);
    EXPECT_GE(globalNumber(host, "b"), 1000);
    EXPECT_EQ(host.close(3), 0);
}

// Two threads loop inside critical sections, a third outside any: the
// sections never overlap, and the third runs while a section is held.
TEST(ScriptThreads, CriticalSectionsExcludeEachOtherOnly) {
    ScriptHome home;
    RobotCompiler host({}, {});
    // A worker first waits until the third thread has run. Inside its section it then spins until
    // `free` changes, giving up after 1000000 turns, so a round counts in freeDuring only if the
    // third thread ran while the section was held. `done` is set after both workers have ended,
    // because they need the third thread to keep counting.
    const char* program = R"(
inside, most, free, freeDuring = 0, 0, 0, 0
done = false
local function worker()
  while free == 0 do end
  for round = 1, 20 do
    enter_critical()
    inside = inside + 1
    if inside > most then most = inside end
    local before = free
    local i = 0
    while free == before and i < 1000000 do i = i + 1 end
    if free > before then freeDuring = freeDuring + 1 end
    inside = inside - 1
    exit_critical()
  end
end
local h3 = threadCreate(function() while not done do free = free + 1 end end)
local h1 = threadCreate(worker)
local h2 = threadCreate(worker)
threadWait(h1)
threadWait(h2)
done = true
threadWait(h3)
)";
    ASSERT_EQ(host.runString(program), 0) << errorRecord(host, 0).text;
    // `inside` would reach 2, and `most` with it, if the sections ever overlapped. Two workers of
    // 20 rounds each give the 40 below.
    EXPECT_EQ(globalNumber(host, "most"), 1);
    EXPECT_EQ(globalNumber(host, "freeDuring"), 40);
    EXPECT_EQ(host.close(3), 0);
}

// A stop request ends the main state and every thread, each in a tight loop.
TEST(ScriptThreads, StopEndsEveryState) {
    ScriptHome home;
    std::atomic<int> threadEvents{0};
    // Counts hook events of script threads only. The callback runs on several threads, hence the
    // atomic.
    RobotCompiler host(
        [&](lua_State*, lua_Debug*, rsi_media* media) {
            if (!media->main_state) ++threadEvents;
        },
        {});
    int result = 0;
    // runString returns only when the program ends, so it runs on a thread of its own while this
    // one asks for the stop.
    std::thread owner([&] {
        result = host.runString(R"(
for i = 1, 3 do threadCreate(function() while true do end end) end
while true do end
)");
    });
    // Waits until script threads are really executing, so that the close meets running loops and
    // not threads about to start.
    ASSERT_TRUE(eventually([&] { return threadEvents.load() > 100; }));
    EXPECT_EQ(host.close(5), 0);
    // The join comes before `result` is read, as it is a plain int written by the other thread.
    owner.join();
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(host.isStoped());
}

// When the main chunk returns, threads still running end at their next event.
TEST(ScriptThreads, ThreadsEndWithTheMainChunk) {
    ScriptHome home;
    RobotCompiler host({}, {});
    // The main chunk does not wait for its thread, and its result is still 0: ending a leftover
    // thread is no error.
    EXPECT_EQ(host.runString("threadCreate(function() while true do end end)\nfor i = 1, 1000 do end\n"), 0);
    EXPECT_EQ(host.close(5), 0);
    EXPECT_TRUE(host.isStoped());
}

TEST(ScriptThreads, AFailingThreadStopsTheProgramWithItsError) {
    ScriptHome home;
    RobotCompiler host({}, {});
    // The main state loops for ever, so the run can return only because the thread's error stops
    // it too. The record then holds the thread's message.
    const RunOutcome out =
        errorRecord(host, host.runString("threadCreate(function() local t = nil\nreturn t.x end)\nwhile true do end\n"));
    EXPECT_EQ(out.result, -1);
    EXPECT_EQ(out.number, 0);
    EXPECT_NE(out.text.find("attempt to index"), std::string::npos) << out.text;
    EXPECT_EQ(host.close(5), 0);
}

// A coroutine runs under the state that resumes it: its script functions
// find their context and the program's lines go on being followed.
TEST(ScriptThreads, CoroutinesRunUnderTheirResumer) {
    ScriptHome home;
    std::atomic<int> lines{0};
    RobotCompiler host([&](lua_State*, lua_Debug* ar, rsi_media*) { lines += ar->event == LUA_HOOKLINE; }, {});
    host.registerCFun("line_here", [](lua_State* L) {
        // Called from within the coroutine, so L is the coroutine's state and not the one the host
        // started.
        lua_pushinteger(L, GlobalC::getLine(L));
        return 1;
    });
    const char* program = R"(
local co = coroutine.wrap(function(a)
  local b = coroutine.yield(a + 1)
  return line_here() * 100 + b
end)
first = co(1)
second = co(5)
)";
    ASSERT_EQ(host.runString(program), 0) << errorRecord(host, 0).text;
    EXPECT_EQ(globalNumber(host, "first"), 2);
    EXPECT_EQ(globalNumber(host, "second"), 4 * 100 + 5);
    EXPECT_GT(lines.load(), 5);
    EXPECT_EQ(host.close(3), 0);
}

}  // namespace
}  // namespace rc::compiler::test
