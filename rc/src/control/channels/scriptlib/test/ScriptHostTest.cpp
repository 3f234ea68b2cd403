// The motion, wait and log script functions in a real script host, through
// the call contract: a move leaves its task in the pending slot, the owner's
// line hook submits it (program source, device -1) to a dispatcher whose
// handler the test drains, a blocking move holds the program until its task
// ended or entered its blend window, a non-blocking one lets it go on, and
// refused calls end the program with the call's script error and leave
// nothing behind.
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "LogCapture.h"
#include "ScriptTestHost.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/RobotCompiler.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/compiler/rsi_media.h"
#include "control/model/DataBlock.h"
#include "control/channels/scriptlib/LogScript.h"
#include "control/channels/scriptlib/ScriptLibrary.h"
#include "control/program/ScriptSpeedRatio.h"
#include "control/channels/scriptlib/TimingScript.h"
#include "control/task/BaseHandler.h"
#include "control/task/RobotService.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/motion/MoveTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace std::chrono_literals;

// The move types the script functions build, queued for the test to take.
class MoveQueue : public test::TaskCatcher {
public:
    MoveQueue() : TaskCatcher({{2, 2}, {2, 3}, {2, 4}, {2, 9}, {2, 17}, {2, 18}}) {}
};

// What the program reports through mark(value).
test::ScriptRecord<double> g_marks;

int mark(lua_State* L) {
    g_marks.add(lua_type(L, 1) == LUA_TBOOLEAN ? (lua_toboolean(L, 1) ? 1.0 : 0.0) : lua_tonumber(L, 1));
    return 0;
}

template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A program run in a host of its own on a thread of the test, as a program
// owner runs it (source: program, the call contract's submission in the hook).
class ProgramRun {
public:
    // Called with the main state's context at its first hook event.
    using Prepare = std::function<void(compiler::rsi_media*)>;

    ProgramRun(std::string program, Prepare prepare = nullptr)
        : prepare_(std::move(prepare)),
          run_(std::move(program),
               [this](lua_State* L, lua_Debug* ar, compiler::rsi_media* media) { hook(L, ar, media); }, mark) {}

    bool finish() { return run_.finish(5000ms); }
    bool done() const { return run_.done(); }
    int result() const { return run_.result(); }
    int number() const { return run_.number(); }
    const std::string& text() const { return run_.text(); }

private:
    void hook(lua_State* L, lua_Debug* ar, compiler::rsi_media* media) {
        if (prepare_ && media->main_state != 0 && !prepared_) {
            prepare_(media);
            prepared_ = true;
        }
        compiler::CallContract::submitPending(L, ar, media);
    }

    Prepare prepare_;
    bool prepared_ = false;
    // Last: the run ends before the members its hook reads go.
    test::ProgramThread run_;
};

class ScriptHostTest : public test::ScriptLibraryTest {
protected:

    void SetUp() override {
        GlobalValue::s_joint_count.store(6);
        script_radio.store(1.0);
        g_marks.clear();
        queue_ = std::make_shared<MoveQueue>();
        ASSERT_TRUE(test::serveTasks(dispatcher_, {queue_}));
    }
    void TearDown() override {
        test::stopServing(dispatcher_);
        script_radio.store(1.0);
        test::drainErrors();
    }

    // The next task the handler was given, or null after the limit.
    std::shared_ptr<Task> nextTask(std::chrono::milliseconds limit = 5000ms) {
        std::shared_ptr<Task> t;
        waitFor([&] { return queue_->take(t); }, limit);
        return t;
    }
    bool nothingQueued() {
        std::shared_ptr<Task> t;
        return !queue_->take(t);
    }

    std::shared_ptr<TaskDispatcher> dispatcher_;
    std::shared_ptr<MoveQueue> queue_;
};

// The speed of a queued move of the kinds these tests make.
double velOf(Task& t) {
    if (auto* j = dynamic_cast<MovejTask*>(&t)) return j->data.vel;
    if (auto* l = dynamic_cast<MovelTask*>(&t)) return l->data.vel;
    if (auto* j2 = dynamic_cast<Movej2Task*>(&t)) return j2->data.vel;
    return NAN;
}

const char* const kJoints = "{0.1, -0.2, 0.3, -0.4, 0.5, -0.6}";

TEST_F(ScriptHostTest, BlockingMovesHoldTheProgramUntilTheirEndOrBlendWindow) {
    ProgramRun run(std::string("mark(1) mark(movej(") + kJoints + ", 50, 40)) mark(2)" +
                   " mark(movel({0.4, 0.1, 0.3, 3.1, 0, 0}, 0.2, 1.5, 0.01)) mark(3)");
    const std::shared_ptr<Task> first = nextTask();
    ASSERT_TRUE(first);
    auto* movej = dynamic_cast<MovejTask*>(first.get());
    ASSERT_NE(movej, nullptr);
    EXPECT_EQ(first->source.load(), Task::Program);
    EXPECT_EQ(first->block.load(), Task::SelfFollowed);
    EXPECT_EQ(movej->data.target_pos, (MoveJoints{0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.0}));
    EXPECT_EQ(movej->data.vel, 50.0);
    EXPECT_EQ(movej->data.acc, 40.0);
    // The hook waits for the move: nothing after it runs meanwhile.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(g_marks.all(), (std::vector<double>{1.0}));
    first->setToEnd(Task::Finished);

    const std::shared_ptr<Task> second = nextTask();
    ASSERT_TRUE(second);
    auto* movel = dynamic_cast<MovelTask*>(second.get());
    ASSERT_NE(movel, nullptr);
    EXPECT_EQ(movel->data.target_pose, (MovePose{0.4, 0.1, 0.3, 3.1, 0.0, 0.0}));
    EXPECT_EQ(movel->data.rad, 0.01);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(g_marks.all().size(), 3u);
    // Its blend window lets the program go on while it still runs.
    second->setTaskState(Task::Interrupt);
    ASSERT_TRUE(run.finish());
    EXPECT_FALSE(second->isEnded());
    EXPECT_EQ(run.result(), 0) << run.text();
    EXPECT_EQ(run.number(), -1);
    EXPECT_EQ(g_marks.all(), (std::vector<double>{1.0, static_cast<double>(first->getId()), 2.0,
                                                  static_cast<double>(second->getId()), 3.0}));
}

TEST_F(ScriptHostTest, NonBlockingMovesLetTheProgramGoOnAndAnswerTheirState) {
    ProgramRun run(std::string("local id = movej(") + kJoints +
                   ", 50, 40, 0, false) mark(id) mark(get_noneblock_taskstate(id))" +
                   " mark(movec({0.45, 0.15, 0.3, 3.1, 0, 0}, {0.4, 0.1, 0.3, 3.1, 0, 0}, 0.1, 1, 0, 1, nil, '', '', false))");
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.result(), 0) << run.text();
    const std::shared_ptr<Task> first = nextTask();
    const std::shared_ptr<Task> second = nextTask();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(first->isEnded());
    EXPECT_EQ(first->block.load(), Task::NonBlock);
    auto* arc = dynamic_cast<MoveArcTask*>(second.get());
    ASSERT_NE(arc, nullptr);
    EXPECT_EQ(arc->block.load(), Task::NonBlock);
    EXPECT_EQ(arc->data.mode, 1);
    EXPECT_FALSE(arc->data.circle);
    // The id the program got is the task's, and the history answers the
    // state the dispatcher gave it.
    EXPECT_NE(first->getTaskState(), Task::ParameterMismatch);
    EXPECT_EQ(g_marks.all(), (std::vector<double>{static_cast<double>(first->getId()),
                                                  static_cast<double>(first->getTaskState()),
                                                  static_cast<double>(second->getId())}));
}

TEST_F(ScriptHostTest, TheSpeedRatioScalesLaterMoves) {
    ProgramRun run(std::string("set_script_speed_ratio(2) movej(") + kJoints +
                   ", 40, 40, 0, false) movel({0.4, 0.1, 0.3, 3.1, 0, 0}, 2, 1, 0, nil, '', '', false)" +
                   " set_script_speed_ratio(0.5) movej2(" + kJoints + ", 1, 1, 0, false)");
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.result(), 0) << run.text();
    const double expected[] = {80.0, 4.0, 0.5};
    for (double v : expected) {
        const std::shared_ptr<Task> t = nextTask();
        ASSERT_TRUE(t);
        EXPECT_EQ(velOf(*t), v);
    }
    EXPECT_EQ(script_radio.load(), 0.5);
}

TEST_F(ScriptHostTest, ASpeedTheRatioPushesPastItsBoundIsRefusedAtSubmission) {
    // 80 % passes the call's own check; 160 % is the task's to refuse, and
    // the refusal stays visible to the program by the task's id.
    ProgramRun run(std::string("set_script_speed_ratio(2)\nlocal id = movej(") + kJoints +
                   ", 80, 40, 0, false)\nmark(get_noneblock_taskstate(id))");
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.result(), 0) << run.text();
    EXPECT_TRUE(nothingQueued());
    EXPECT_EQ(g_marks.all(), (std::vector<double>{static_cast<double>(Task::ParameterMismatch)}));
}

// The call is the whole program.
using Refused = test::ProgramRefusal;

class ScriptHostRefusal : public ScriptHostTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(ScriptHostRefusal, EndsTheProgramWithTheCallsErrorAndSubmitsNothing) {
    const Refused& c = GetParam();
    ProgramRun run(c.call, c.realtime ? ProgramRun::Prepare([](compiler::rsi_media* m) { m->rt_thread = true; })
                                         : ProgramRun::Prepare());
    ASSERT_TRUE(run.finish());
    test::expectRunRefused({run.result(), run.number(), run.text()}, c);
    EXPECT_TRUE(nothingQueued());
    EXPECT_EQ(g_marks.all(), (std::vector<double>{1.0}));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ScriptHostRefusal,
    ::testing::Values(
        Refused{"joint_past_a_turn", "mark(1)\nmovej({0, 0, 0, 0, 0, 7}, 50, 50)\nmark(2)", -1, 2,
                "doString:2: Parameter mismatch"},
        Refused{"unknown_tool_on_line_2", "mark(1)\n\nmovel({0, 0, 0, 0, 0, 0}, 0.1, 1, 0, nil, 'nope')\nmark(2)", -1, 6,
                "doString:3: Can not find tcp(nope)"},
        Refused{"blocking_in_a_realtime_loop", "mark(1)\nmovej({0, 0, 0, 0, 0, 0}, 50, 50)\nmark(2)", -1, 5,
                "doString:2: You cannot use blocking functions with real-time thread", true},
        Refused{"move_from_a_script_thread",
                "mark(1) threadCreate(function() movej({0, 0, 0, 0, 0, 0}, 50, 50, 0, false) end) sleep_ms(2000) mark(2)",
                -1, 0, "Move must in main"},
        Refused{"after_another_call_on_the_line", "mark(1) movej({0, 0, 0, 0, 0, 7}, 50, 50)", -1, 2,
                "doString:1: Parameter mismatch"},
        Refused{"after_a_lua_function_returned_on_the_line",
                "mark(1)\nlocal function f()\n  return 1\nend\nlocal x = f() movel({0, 0, 0, 0, 0, 0}, 9, 1)", -1, 3,
                "doString:5: Parameter mismatch"},
        Refused{"speed_a_string", "mark(1) movel({0, 0, 0, 0, 0, 0}, 'x', 1) mark(2)", 1, 0,
                "bad argument #2 to 'movel' (number expected, got string)"},
        Refused{"sleep_without_duration", "mark(1)\nsleep_ms()\nmark(2)", -1, 1, "doString:2: Too few parameters"},
        Refused{"log_without_text", "mark(1)\nlog()\nmark(2)", -1, 1, "doString:2: Too few parameters"},
        Refused{"log_of_a_number", "mark(1) log(5) mark(2)", 1, 0, "bad argument #1 to 'log'"},
        Refused{"ratio_a_string", "mark(1) set_script_speed_ratio('a') mark(2)", 1, 0,
                "bad argument #1 to 'set_script_speed_ratio'"}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

TEST_F(ScriptHostTest, WhileRunningForwardToTheStartLineMovesWaitsAndLogsDoNothing) {
    ProgramRun run(std::string("mark(select('#', movej(") + kJoints + ", 50, 50)))" +
                       " mark(select('#', movel({0, 0, 0, 0, 0, 0}, 99, 1))) sleep_ms() log()" +
                       " mark(select('#', set_script_speed_ratio('x'))) mark(is_moving())",
                   [](compiler::rsi_media* m) { m->start_line_code = "block-7"; });
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.result(), 0) << run.text();
    EXPECT_TRUE(nothingQueued());
    // is_moving answers even then.
    EXPECT_EQ(g_marks.all(), (std::vector<double>{0.0, 0.0, 0.0, 0.0}));
}

TEST_F(ScriptHostTest, IsMovingReadsTheArmCyclesFlag) {
    for (bool moving : {true, false}) {
        GlobalValue::s_data_robot.moving = moving;
        g_marks.clear();
        ProgramRun run("mark(is_moving()) threadCreate(function() mark(is_moving()) end) sleep_ms(100)");
        ASSERT_TRUE(run.finish());
        EXPECT_EQ(run.result(), 0) << run.text();
        const double v = moving ? 1.0 : 0.0;
        EXPECT_EQ(g_marks.all(), (std::vector<double>{v, v}));
    }
    GlobalValue::s_data_robot.moving = false;
}

TEST_F(ScriptHostTest, SleepGivesUpTheInterpreterForItsWait) {
    // Were the long sleep to hold the interpreter, the thread's mark would
    // come only after it, behind the main state's.
    ProgramRun run("threadCreate(function() sleep_ms(20) mark(5) end) sleep_ms(1500) mark(6) sleep_100() mark(7)");
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.result(), 0) << run.text();
    EXPECT_EQ(g_marks.all(), (std::vector<double>{5.0, 6.0, 7.0}));
}

TEST(SleepMilliseconds, TruncatesAndBoundsTheDuration) {
    struct Case {
        double ms;
        long long slept;
    };
    const Case cases[] = {{1.9, 1},        {0.0, 0},          {-5.0, 0},
                          {NAN, 0},        {250.0, 250},      {2147483647.5, 2147483647},
                          {1e12, 2147483647}};
    for (const Case& c : cases) EXPECT_EQ(sleepMilliseconds(c.ms), c.slept) << c.ms;
}

// The process log's user lines: the logger the task framework finds.
class LogCapture : public test::LogCapture {
public:
    LogCapture() : test::LogCapture("%v") {}
};

TEST_F(ScriptHostTest, LogWritesTheUserLine) {
    LogCapture capture;
    ProgramRun run(
        "log('plain') log('speed', 0.5) log('flag', true) log('list', {1, 'a', true, {}}) log('none', nil)"
        " log('numeric', '12') log('text', 'abc') log('first', 'second', 'third') log('hole', {1, nil, 3})");
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.result(), 0) << run.text();
    EXPECT_EQ(capture.lines(),
              "[custom]plain\n"
              "[custom]speed : 0.500000\n"
              "[custom]flag : true\n"
              "[custom]list : {1.000000,a,true,UNKNOWN}\n"
              "[custom]none : \n"
              "[custom]numeric : 12.000000\n"
              "[custom]text : abc\n"
              "[custom]first : second\n"
              "[custom]hole : {1.000000,UNKNOWN,3.000000}\n");
}

// An ASCII line cut to the log's cap: its first kLogLineBytes - 3 bytes,
// then "...".
std::string cutLine(const std::string& whole) { return whole.substr(0, kLogLineBytes - 3) + "..."; }

// `n` times "é" (two bytes in UTF-8).
std::string twoByteText(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "\xC3\xA9";
    return s;
}

// "{" and the elements 1 to `count` as log writes them, for a table whose
// element i is `element(i)`.
std::string tableText(std::size_t count, const std::function<std::string(std::size_t)>& element) {
    std::string t = "{";
    for (std::size_t i = 1; i <= count; ++i) t += (i > 1 ? "," : "") + element(i);
    return t;
}

TEST_F(ScriptHostTest, LogCutsALongLineAtItsCapAndEndsATableOfAnyStatedLengthThere) {
    // Far more elements than fit the cap: the expected line is cut anyway.
    const std::size_t kPast = kLogLineBytes;
    auto power = [](std::size_t i) { return (i & (i - 1)) == 0 ? std::string("0.000000") : std::string("UNKNOWN"); };
    struct Case {
        const char* name;
        std::string program;
        std::string line;
    } const cases[] = {
        {"a text past the cap", "log(string.rep('a', 20000))", cutLine(std::string(20000, 'a'))},
        // The cap less the mark is odd: the last whole character before it.
        {"a cut inside a two-byte sequence", "log('" + twoByteText(kLogLineBytes) + "')",
         twoByteText((kLogLineBytes - 4) / 2) + "..."},
        {"a table of endless #", std::string("log('t', ") + test::kLuaEndlessLength + ")",
         cutLine("t : " + tableText(kPast, [](std::size_t) { return std::string("UNKNOWN"); }))},
        {"a sparse table of raw length 2^50", "log('s', " + test::luaSparseTable() + ")",
         cutLine("s : " + tableText(kPast, power))},
        {"a line exactly at the cap", "log(string.rep('b', " + std::to_string(kLogLineBytes) + "))",
         std::string(kLogLineBytes, 'b')},
        {"a text at the cap and a value", "log(string.rep('b', " + std::to_string(kLogLineBytes) + "), 1)",
         cutLine(std::string(kLogLineBytes, 'b'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        ProgramRun run(c.program + " mark(1)");
        ASSERT_TRUE(run.finish());
        EXPECT_EQ(run.result(), 0) << run.text();
        const std::string got = capture.lines();
        EXPECT_EQ(got.size(), std::string("[custom]\n").size() + c.line.size());
        EXPECT_EQ(got, "[custom]" + c.line + "\n");
    }
}

// What a program hands the other functions that log its text goes into the
// logger's queue, which copies each line it holds: cut as log's own line.
TEST_F(ScriptHostTest, TheOtherFunctionsThatLogAProgramsTextCutItAsLogDoes) {
    const std::string kLong = "string.rep('m', 20000)";
    struct Case {
        const char* name;
        std::string program;
        std::string line;
    } const cases[] = {
        {"message", "message(" + kLong + ", 1)", "[pop_none]" + cutLine(std::string(20000, 'm'))},
        {"error", "error(" + kLong + ")", cutLine(std::string(20000, 'm'))},
        {"a line exactly at the cap", "error(string.rep('b', " + std::to_string(kLogLineBytes) + "))",
         std::string(kLogLineBytes, 'b')},
        {"throw_error", "pcall(throw_error, " + kLong + ")", cutLine(std::string(20000, 'm'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        ProgramRun run(c.program + " mark(1)");
        ASSERT_TRUE(run.finish());
        const std::string got = capture.lines();
        EXPECT_EQ(got.substr(0, got.find('\n') + 1), c.line + "\n");
    }
}

TEST(ScriptLibrary, AddsItsFunctionsToEveryHost) {
    addScriptLibrary();
    for (const char* name : {"sleep_100", "sleep_ms", "log", "movej", "set_script_speed_ratio", "is_moving", "movej2",
                             "movej_pose", "movej_pose2", "movel", "movec", "move_circle"})
        EXPECT_NE(SysFunRegistry::find(name), nullptr) << name;
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
