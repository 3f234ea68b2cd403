// Background scripts on real script hosts, without the controller: a run
// from text or file, synchronous or beside the caller, its result code and
// "bgscript error" record, the sandbox, stops and text changes, paths kept
// inside the home directory, block programs, and a task the dispatcher
// refuses. Expected details follow the record's documented form
// "(<name>)line:<line>:<message>" with Lua's own messages written out by
// hand. A task a script hands over meets a real dispatcher whose handler
// the test drains.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ScriptTestFunctions.h"
#include "TempDir.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/filesystem/FileSystem.h"
#include "control/program/DaemonManagement.h"
#include "control/program/DaemonScriptTask.h"
#include "control/script/block/BlockProgram.h"
#include "control/task/BaseHandler.h"
#include "control/task/RobotService.h"
#include "control/task/TaskDispatcher.h"

namespace rc::control {
namespace {

using namespace scripttest;
using namespace std::chrono_literals;
using Params = DaemonScriptTask::ParamsTable;

// Upper bound on waits for a script to go idle or for the registry to clear. A script that never
// ends then fails the test instead of hanging it.
constexpr auto kIdleLimit = 20000ms;

// The translated block programs mark their blocks; these tests only need
// the call to exist.
int ignoreLineCode(lua_State*) { return 0; }
// The wait block's call: records the 100 ms step it waits.
int recordSleep(lua_State*) {
    // Scripts may run on their own thread, so g_marks is only touched under g_mark_mu. The same
    // mutex guards g_left further down.
    std::lock_guard<std::mutex> lock(g_mark_mu);
    g_marks.push_back(100);
    // The return value of a Lua C function is its number of results: the script gets nothing back.
    return 0;
}

// With use_file false the script comes from text, and path and rel_path keep their defaults. sync
// decides whether run() returns after the script has ended or while it may still be running.
Params textParams(const std::string& text, bool sync) {
    Params p;
    p.text = text;
    p.sync = sync;
    p.use_file = false;
    return p;
}

// Points the process-wide FileSystem at a temporary home and gives scripts the functions they
// call. Function registry, marks, error records and DaemonManagement are shared by the whole
// process, so SetUp and TearDown have to leave them clean for the next test.
class BackgroundScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        FileSystem::getInstance()->setParentPath(home_.path());
        addFunctions();
        // Added only when absent and never removed, so a definition that is already there stays in
        // use. sleep_100 differs: it is added for each test and taken out again in TearDown.
        if (SysFunRegistry::find("set_line_code") == nullptr) SysFunRegistry::add("set_line_code", ignoreLineCode);
        SysFunRegistry::add("sleep_100", recordSleep);
        // Marks and error records left by earlier tests would otherwise count in this one, where
        // exact lists are compared.
        clearMarks();
        drainErrors();
    }
    void TearDown() override {
        SysFunRegistry::remove("sleep_100", recordSleep);
        // The process's registry outlives the test: the names a test
        // registered would make the next run's registrations no-ops.
        EXPECT_TRUE(DaemonManagement::getInstance()->clear(kIdleLimit));
    }

    // Returns the absolute path, which callers use as a script's path. The check is an EXPECT
    // because gtest's ASSERT macros only work in functions returning void.
    std::string save(const std::string& rel, const std::string& text) {
        const std::string path = home_.file(rel);
        EXPECT_TRUE(brix::test::writeText(path, text));
        return path;
    }

    // gtest builds a new fixture object for each test, so each one starts with its own empty home.
    brix::test::TempDir home_{"brix-bgscript"};
};

TEST_F(BackgroundScriptTest, ErrorDetailNamesTheLineAndTheMessage) {
    struct Case {
        const char* name;
        const char* text;
        int recordLine;
        const char* detail;
    };
    const Case cases[] = {
        {"runtime error", "[string \"x()\"]:3: attempt to call a nil value (global 'x')", 3,
         "(h)line:3: attempt to call a nil value (global 'x')"},
        {"the text's line wins over the record's", "a.lua:12: boom", 40, "(h)line:12: boom"},
        {"goto: the line of the goto", "a.lua:9: no visible label 'done' for <goto> at line 7", 9,
         "(h)line:7: no visible label 'done' for <goto> "},
        {"message cut at its next colon", "a.lua:2: bad: worse", 2, "(h)line:2: bad"},
        {"fewer than three parts: the whole text", "cannot open /x.lua", -1, "(h)line:-1:cannot open /x.lua"},
        {"two parts", "Task refused (7): plain", 5, "(h)line:5:Task refused (7): plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DaemonScriptTask::errorDetail("h", c.text, c.recordLine), c.detail);
    }
}

// Because sync is true, run() comes back only when the script has ended, so status, result and
// marks can be read straight away without waiting.
TEST_F(BackgroundScriptTest, SynchronousTextRunReportsThisRunsResultUnderTheSandbox) {
    struct Case {
        const char* name;
        const char* text;
        int result;
        std::vector<int> marks;
        const char* detail;  // "" when no record
    };
    const Case cases[] = {
        {"plain", "bg_mark(1)\nbg_mark(2)\n", 0, {1, 2}, ""},
        {"error on the first line", "error(\"boom\")", -1, {}, "(t)line:1: boom"},
        {"runtime error on line 2", "bg_mark(1)\nlocal x = nil; x.y = 1\nbg_mark(3)\n", -1, {1},
         "(t)line:2: attempt to index a nil value (local 'x')"},
        {"no shell", "os.execute(\"true\")", -1, {}, "(t)line:1: attempt to call a nil value (field 'execute')"},
        {"no pipes", "io.popen(\"true\")", -1, {}, "(t)line:1: attempt to call a nil value (field 'popen')"},
        {"no file outside the home", "local f = io.open(\"/etc/hostname\")\nif f == nil then bg_mark(4) end\n", 0,
         {4}, ""},
        {"a load error", "bg_mark(", -1, {}, "(t)line:1: unexpected symbol near <eof>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearMarks();
        auto task = std::make_shared<DaemonScriptTask>("t", textParams(c.text, true));
        task->run();
        EXPECT_EQ(task->getStatus(), DaemonScriptTask::kIdle);
        EXPECT_EQ(task->getParams().result, c.result);
        EXPECT_EQ(marks(), c.marks);
        // Read in every case, even when no record is expected. Nothing else in the loop drains the
        // records, so this call has to take them out, or the next failing case would see two.
        const std::vector<std::string> errors = bgscriptErrors();
        if (*c.detail == '\0') {
            EXPECT_TRUE(errors.empty());
        } else {
            EXPECT_EQ(errors, std::vector<std::string>{c.detail});
        }
    }
}

// The endless loop keeps the script running for as long as the test needs, so only requestStop can
// end it.
TEST_F(BackgroundScriptTest, RunsBesideTheCallerOnceAndAStopIsNoError) {
    auto task = std::make_shared<DaemonScriptTask>("beside", textParams("bg_mark(1)\nwhile true do end\n", false));
    EXPECT_EQ(task->getStatus(), DaemonScriptTask::kIdle);
    EXPECT_EQ(task->getCommand(), DaemonScriptTask::kCommandNone);
    task->run();
    // Waiting for the mark proves that the script's own code is executing. Without it, the status
    // checks and the stop could come before the script has begun.
    ASSERT_TRUE(marksReach(1));
    EXPECT_EQ(task->getStatus(), DaemonScriptTask::kRunning);
    EXPECT_EQ(task->getCommand(), DaemonScriptTask::kCommandRun);
    task->run();  // running: starts nothing
    task->requestStop();
    ASSERT_TRUE(task->waitIdle(kIdleLimit));
    // A second mark here would mean that the second run() had started another copy of the script.
    EXPECT_EQ(marks(), std::vector<int>{1});
    // A stopped run ends with 0 and no record, the same as one that reaches its end.
    EXPECT_EQ(task->getParams().result, 0);
    EXPECT_TRUE(bgscriptErrors().empty());

    // The stop mark is only a mark: it stops nothing.
    task->stop();
    EXPECT_TRUE(task->isStop());
}

// Most events of a background script leave its hook out: a stop still ends
// a loop of every shape, and is no error.
TEST_F(BackgroundScriptTest, AStopEndsATightLoopOfAnyShape) {
    struct Case {
        const char* name;
        const char* text;
    };
    // Every text marks 1 just before it starts to spin. In the last case the mark and the loop are
    // in a script thread while the main state sits in threadWait, so the stop has to end both.
    const Case cases[] = {
        {"empty loop", "bg_mark(1)\nwhile true do end\n"},
        {"one line of arithmetic", "bg_mark(1)\nlocal a = 0 while true do a = a + 1 end\n"},
        {"a Lua function each turn",
         "bg_mark(1)\nlocal function f(x)\n  return x + 1\nend\nlocal a = 0\nwhile true do\n  a = f(a)\nend\n"},
        {"a script thread the script waits for",
         "threadWait(threadCreate(function()\n  bg_mark(1)\n  while true do end\nend))\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearMarks();
        auto task = std::make_shared<DaemonScriptTask>("spin", textParams(c.text, false));
        task->run();
        ASSERT_TRUE(marksReach(1));
        // The mark is made before the loop begins. These 20 ms let the script get well into the
        // loop, so that the stop meets the loop and not the lines ahead of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(task->getStatus(), DaemonScriptTask::kRunning);
        task->requestStop();
        ASSERT_TRUE(task->waitIdle(kIdleLimit));
        EXPECT_EQ(task->getParams().result, 0);
        EXPECT_TRUE(bgscriptErrors().empty());
    }
}

TEST_F(BackgroundScriptTest, AChangeRestartsTheScriptAndWritesItsFile) {
    // Both texts loop forever, so a later mark can only come from a restart: the change has to end
    // the old run before the new one can replace it.
    const std::string path = save("scripts/loop.lua", "bg_mark(1)\nwhile true do end\n");
    Params p;
    p.path = path;
    p.use_file = true;
    auto task = std::make_shared<DaemonScriptTask>("loop", p);
    task->run();
    ASSERT_TRUE(marksReach(1));

    // An empty text changes neither the file nor the stored text, but the script still restarts
    // and marks 1 again.
    task->changeDaemonScript("");  // same parameters
    // Marks are not cleared within this test, so the counts add up: 1 after the first run, 2 after
    // the restart, 3 after the new text.
    ASSERT_TRUE(marksReach(2));
    EXPECT_EQ(marks(), (std::vector<int>{1, 1}));
    EXPECT_EQ(task->getParams().text, "");

    const std::string next = "bg_mark(3)\nwhile true do end\n";
    task->changeDaemonScript(next);
    ASSERT_TRUE(marksReach(3));
    EXPECT_EQ(marks(), (std::vector<int>{1, 1, 3}));
    // For a script with use_file set, the new text has to be in the file as well as in the
    // parameters, since the file is what gets run.
    EXPECT_EQ(brix::test::readText(path), next);
    EXPECT_EQ(task->getParams().text, next);
    EXPECT_EQ(task->getNewText(), next);

    task->requestStop();
    ASSERT_TRUE(task->waitIdle(kIdleLimit));
    EXPECT_TRUE(bgscriptErrors().empty());
}

TEST_F(BackgroundScriptTest, AChangeOfATextScriptRunsTheNewText) {
    auto task = std::make_shared<DaemonScriptTask>("text", textParams("bg_mark(1)\nwhile true do end\n", false));
    task->run();
    ASSERT_TRUE(marksReach(1));
    task->changeDaemonScript("bg_mark(2)\n");
    // The new text ends by itself, so no stop is requested. The check needs the new run to be
    // under way when changeDaemonScript returns; otherwise waitIdle could succeed in the gap
    // between the two runs.
    ASSERT_TRUE(task->waitIdle(kIdleLimit));
    EXPECT_EQ(marks(), (std::vector<int>{1, 2}));
}

TEST_F(BackgroundScriptTest, ScriptFilesLieInsideTheHome) {
    save("scripts/a.lua", "bg_mark(5)\n");
    // A block program with one Main module holding a single delay of 100. Its translation calls
    // sleep_100(), which recordSleep turns into the mark 100, so the mark proves that the
    // translated script really ran.
    save("scripts/b.jspf",
         R"({"name":"b.jspf","modules":[{"tag":"Main","name":"Main","repeat":false,"tasks":[)"
         R"({"id":"w1","tag":"Wait","expanded":false,"disabled":false,)"
         R"("params":{"type":"delay","var":"","val":100,"comment":"","expr":""}}],"expanded":true}],)"
         R"("variables":[],"plugins":[]})");
    // Refused by the translator: its script would do nothing, and the run
    // would end as if it had run.
    save("scripts/large.jspf", "{}" + std::string(kBlockProgramMaxBytes, ' '));
    struct Case {
        const char* name;
        std::string path;
        std::string relPath;
        int result;
        std::vector<int> marks;
        std::string detail;
    };
    // rel_path is taken from the home and wins over path when both are set, which is why the third
    // case runs a.lua and ignores /etc/hostname. path alone must be absolute and inside the home.
    // Each refusal gives result -1, no marks and line -1, since no Lua line was reached, and the
    // detail repeats the path as it was given.
    const Case cases[] = {
        {"relative path", "", "scripts/a.lua", 0, {5}, ""},
        {"absolute path in the home", home_.file("scripts/a.lua"), "", 0, {5}, ""},
        {"relative path wins", "/etc/hostname", "scripts/a.lua", 0, {5}, ""},
        {"block program: its translation", "", "scripts/b.jspf", 0, {100}, ""},
        {"block program too large", "", "scripts/large.jspf", -1, {},
         "(f)line:-1:scripts/large.jspf: block program too large"},
        {"outside the home", "/etc/hostname", "", -1, {}, "(f)line:-1:cannot open /etc/hostname"},
        {"up and out", "", "../a.lua", -1, {}, "(f)line:-1:cannot open ../a.lua"},
        {"a path that is not absolute", "scripts/a.lua", "", -1, {}, "(f)line:-1:cannot open scripts/a.lua"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearMarks();
        Params p;
        p.path = c.path;
        p.rel_path = c.relPath;
        p.sync = true;
        p.use_file = true;
        auto task = std::make_shared<DaemonScriptTask>("f", p);
        task->run();
        EXPECT_EQ(task->getParams().result, c.result);
        EXPECT_EQ(marks(), c.marks);
        const std::vector<std::string> errors = bgscriptErrors();
        if (c.detail.empty()) {
            EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0]);
        } else {
            EXPECT_EQ(errors, std::vector<std::string>{c.detail});
        }
    }
    // The translation is written beside its source with the extension .script. It is read after
    // the loop, because the block program case is what creates it.
    std::string translated = brix::test::readText(home_.file("scripts/b.script"));
    EXPECT_NE(translated.find("sleep_100()"), std::string::npos) << translated;
}

// This fixture registers no dispatcher itself, unlike BackgroundTaskTest, so the task that
// bg_leave hands over is refused. The refusal must stop the script whether or not the call would
// have waited for the task.
TEST_F(BackgroundScriptTest, ARefusedTaskIsTheScriptsErrorAndCarriesSourceTwelve) {
    for (const bool blocking : {false, true}) {
        SCOPED_TRACE(blocking ? "blocking" : "not blocking");
        clearMarks();
        auto task = std::make_shared<DaemonScriptTask>(
            "mover", textParams(std::string("bg_mark(1)\nbg_leave(") + (blocking ? "true" : "false") + ")\nbg_mark(2)\n",
                                true));
        task->run();
        EXPECT_EQ(task->getParams().result, -1);
        EXPECT_EQ(marks(), std::vector<int>{1});
        std::shared_ptr<Task> left;
        {
            // g_left is written by the script's call, so it is copied out under the same lock as
            // the marks.
            std::lock_guard<std::mutex> lock(g_mark_mu);
            left = g_left;
        }
        ASSERT_NE(left, nullptr);
        EXPECT_EQ(left->source.load(), Task::BackgroundScript);
        // A refused task must itself be ended too, or anything waiting on it would wait forever.
        EXPECT_TRUE(left->isEnded());
        const std::vector<std::string> errors = bgscriptErrors();
        // An ASSERT, because errors[0] below must not be read from an empty list.
        ASSERT_EQ(errors.size(), 1u);
        // The line is 2 because bg_leave is on the second line of the text. The number in brackets
        // is the state the refused task was left in, so it is read from the task itself.
        EXPECT_EQ(errors[0], "(mover)line:2: Task refused (" + std::to_string(left->getTaskState()) + ") LeftTask");
    }
}

// Uses the process-wide registry, whose names last beyond the test; TearDown clears them. Adding a
// name also starts its script beside the caller, so the marks show each start.
TEST_F(BackgroundScriptTest, RegistryStartsChangesAndStopsNamedScripts) {
    const std::string path = save("scripts/named.lua", "bg_mark(6)\nwhile true do end\n");
    auto registry = DaemonManagement::getInstance();
    EXPECT_EQ(registry, DaemonManagement::getInstance());
    std::string why;
    EXPECT_FALSE(registry->changeDaemonScript("missing", "bg_mark(9)", &why)) << "a name not registered took no text";
    EXPECT_NE(why.find("\"missing\""), std::string::npos) << why;
    // Stopping an unknown name must do nothing, and above all must not create an entry for it.
    registry->setStopTag("missing");
    EXPECT_EQ(registry->find("missing"), nullptr);

    registry->addDaemonScript("named", path);
    ASSERT_TRUE(marksReach(1));
    // The name is already taken, so the new path is ignored and the running script is left alone.
    // The path check below confirms it.
    registry->addDaemonScript("named", "/elsewhere.lua");  // the first registration stays
    const std::shared_ptr<DaemonScriptTask> named = registry->find("named");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->getParams().path, path);
    EXPECT_FALSE(named->getParams().sync);

    registry->changeDaemonScript("named", "bg_mark(7)\nwhile true do end\n");
    ASSERT_TRUE(marksReach(2));
    EXPECT_EQ(marks(), (std::vector<int>{6, 7}));
    // The registry only asks for the stop. The wait goes through the task pointer fetched earlier.
    registry->setStopTag("named");
    ASSERT_TRUE(named->waitIdle(kIdleLimit));
    EXPECT_EQ(named->getCommand(), DaemonScriptTask::kCommandStop);
    EXPECT_TRUE(bgscriptErrors().empty());
}

// The registry's names and the texts it hands on stop at their bounds: past
// one nothing is registered, started or written, and the reason is given.
TEST_F(BackgroundScriptTest, TheRegistryStopsAtItsBoundsAndSaysWhy) {
    constexpr std::size_t kMax = DaemonManagement::kMaxScripts;
    // An empty script ends by itself at once and makes no marks, so filling the registry leaves
    // the mark count at 0 for the second half of the test.
    const std::string empty = save("scripts/empty.lua", "");
    DaemonManagement registry;
    std::string why;
    // Registers kMax - 1 names and leaves one place free. With a bound of 4 this would be s0, s1
    // and s2; "last" then takes the fourth place and "one more" is refused.
    for (std::size_t i = 0; i + 1 < kMax; ++i)
        ASSERT_TRUE(registry.addDaemonScript("s" + std::to_string(i), empty, &why)) << i << ": " << why;
    EXPECT_TRUE(registry.addDaemonScript("last", empty, &why)) << why;
    // A name already listed needs no new place, so it is accepted even when the registry is full,
    // and its first path stays.
    EXPECT_TRUE(registry.addDaemonScript("s0", "/elsewhere.lua", &why)) << "a listed name at the bound: nothing";
    EXPECT_EQ(registry.find("s0")->getParams().path, empty);
    EXPECT_FALSE(registry.addDaemonScript("one more", empty, &why));
    EXPECT_NE(why.find(std::to_string(kMax)), std::string::npos) << why;
    EXPECT_EQ(registry.find("one more"), nullptr);

    const std::string file = save("scripts/changed.lua", "bg_mark(1)\n");
    // A second registry, because the first one is full. Both are local, so TearDown's clear of the
    // process-wide one does not reach them and stopAll is called on each below.
    DaemonManagement one;
    ASSERT_TRUE(one.addDaemonScript("changed", file, &why)) << why;
    ASSERT_TRUE(marksReach(1));
    ASSERT_TRUE(one.find("changed")->waitIdle(kIdleLimit));
    struct Case {
        const char* name;
        std::size_t bytes;
        bool accepted;
    };
    // The refused text goes first: its checks expect the original file and an empty stored text,
    // which no longer hold once the other text has been accepted.
    const Case cases[] = {
        {"one byte past", DaemonScriptTask::kMaxTextBytes + 1, false},
        {"at the bound", DaemonScriptTask::kMaxTextBytes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = brix::test::readText(file);
        // A single Lua comment of exactly c.bytes characters: two dashes and c.bytes - 2 more. It
        // is valid Lua that does nothing, so the accepted one runs without an error.
        const std::string text = "--" + std::string(c.bytes - 2, '-');
        why.clear();
        EXPECT_EQ(one.changeDaemonScript("changed", text, &why), c.accepted) << why;
        EXPECT_EQ(DaemonManagement::textRefusal(text).empty(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(brix::test::readText(file), text);
        } else {
            EXPECT_NE(why.find(std::to_string(DaemonScriptTask::kMaxTextBytes)), std::string::npos) << why;
            EXPECT_EQ(brix::test::readText(file), before);
            EXPECT_EQ(one.find("changed")->getParams().text, "");
        }
    }
    EXPECT_TRUE(one.stopAll(kIdleLimit));
    EXPECT_TRUE(registry.stopAll(kIdleLimit));
    EXPECT_TRUE(bgscriptErrors().empty());
}

TEST_F(BackgroundScriptTest, AChangeWritesOnlyAnAbsoluteFileInsideTheHome) {
    brix::test::TempDir outside("brix-bgscript-outside");
    const std::string outsideFile = outside.file("hook.lua");
    ASSERT_TRUE(brix::test::writeText(outsideFile, "bg_mark(1)\n"));
    save("scripts/rel.lua", "bg_mark(2)\n");
    struct Case {
        const char* name;
        std::string path;
        std::string file;  // what must still hold its old text
        std::string old;
    };
    // The second path does name a file that exists in the home, but only relative to it. As path
    // must be absolute, that file is neither written nor run.
    const Case cases[] = {
        {"outside the home", outsideFile, outsideFile, "bg_mark(1)\n"},
        {"relative to the working folder", "scripts/rel.lua", home_.file("scripts/rel.lua"), "bg_mark(2)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearMarks();
        Params p;
        p.path = c.path;
        p.use_file = true;
        auto task = std::make_shared<DaemonScriptTask>("w", p);
        // The script was never started with run(): the change itself starts it, and that attempt
        // is what yields the -1 and the record checked below.
        task->changeDaemonScript("bg_mark(9)\n");
        ASSERT_TRUE(task->waitIdle(kIdleLimit));
        EXPECT_EQ(brix::test::readText(c.file), c.old);
        // The text is kept, the file that cannot be run is not run.
        EXPECT_EQ(task->getParams().text, "bg_mark(9)\n");
        EXPECT_EQ(task->getParams().result, -1);
        EXPECT_TRUE(marks().empty());
        EXPECT_EQ(bgscriptErrors(), std::vector<std::string>{"(w)line:-1:cannot open " + c.path});
    }
}

// The task types the scripts below hand over, kept for the test.
class LeftQueue : public BaseHandler {
public:
    LeftQueue() { registerType(30, 2); }
    // Lets the test pull queued tasks by hand. The result is false while there is nothing to take,
    // which is what taken() polls on.
    bool take(std::shared_ptr<Task>& out) { return takeTask(out); }
};

// Fixed inputs for the dispatcher's admission check, so that handed-over tasks are admitted
// without a real controller to report its state.
AdmissionInputs enabledRobot() {
    AdmissionInputs in;
    in.robotState = 6;
    in.safetyState = 5;
    in.publishedSafetyState = 5;
    return in;
}

// Adds a live dispatcher to the base fixture, with a queue that the test empties itself. No
// handler carries the tasks out, so the test alone decides when and how each one ends.
class BackgroundTaskTest : public BackgroundScriptTest {
protected:
    // The inputs reader and the handler are in place before activate(), and the dispatcher is
    // registered last, so scripts can only reach it once it is ready.
    void SetUp() override {
        BackgroundScriptTest::SetUp();
        TaskDispatcher::setAdmissionInputsReader(&enabledRobot);
        dispatcher_ = std::make_shared<TaskDispatcher>();
        queue_ = std::make_shared<LeftQueue>();
        dispatcher_->addHandler(queue_);
        ASSERT_TRUE(dispatcher_->activate());
        RobotService::registerTaskDispatcher(dispatcher_);
    }
    // Undoes SetUp in reverse: the dispatcher is unregistered first, so no script can hand it a
    // task while it shuts down.
    void TearDown() override {
        RobotService::registerTaskDispatcher(nullptr);
        dispatcher_->deactivate();
        TaskDispatcher::setAdmissionInputsReader(nullptr);
        BackgroundScriptTest::TearDown();
    }
    // Waits for the next task a script hands over. The outcome of waitFor is not checked: if none
    // arrives the pointer stays null, so callers have to test it.
    std::shared_ptr<Task> taken() {
        std::shared_ptr<Task> t;
        waitFor([&] { return queue_->take(t); });
        return t;
    }

    std::shared_ptr<TaskDispatcher> dispatcher_;
    std::shared_ptr<LeftQueue> queue_;
};

TEST_F(BackgroundTaskTest, ABlockingTaskHoldsTheScriptUntilItEndsOrTheScriptIsStopped) {
    enum class End { TaskFinished, TaskInterrupt, ScriptStopped };
    struct Case {
        const char* name;
        End end;
        std::vector<int> marks;
    };
    // An interrupted task releases the script just as a finished one does, so 2 is marked in both
    // cases. A stop ends the script inside bg_leave, so 2 is never marked, yet the result is still
    // 0 and there is no record.
    const Case cases[] = {
        {"the task ends", End::TaskFinished, {1, 2}},
        {"the move enters its blend window", End::TaskInterrupt, {1, 2}},
        {"a stop cuts the wait", End::ScriptStopped, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearMarks();
        auto script =
            std::make_shared<DaemonScriptTask>("mover", textParams("bg_mark(1)\nbg_leave(true)\nbg_mark(2)\n", false));
        script->run();
        const std::shared_ptr<Task> task = taken();
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->source.load(), Task::BackgroundScript);
        // Handed over and not ended: the script waits for it.
        EXPECT_EQ(script->getStatus(), DaemonScriptTask::kRunning);
        // Only mark 1 is there although the task has already been taken from the queue: being
        // taken is not enough to let the script go on.
        EXPECT_EQ(marks(), std::vector<int>{1});
        switch (c.end) {
            case End::TaskFinished: task->setToEnd(Task::Finished); break;
            case End::TaskInterrupt: task->setTaskState(Task::Interrupt); break;
            case End::ScriptStopped: script->requestStop(); break;
        }
        ASSERT_TRUE(script->waitIdle(kIdleLimit));
        EXPECT_EQ(marks(), c.marks);
        EXPECT_EQ(script->getParams().result, 0);
        EXPECT_TRUE(bgscriptErrors().empty());
        // After an interrupt or a stop of the script the task itself can still be open; it is
        // ended here so that none is left over for the next case.
        if (!task->isEnded()) task->setToEnd(Task::Finished);
    }
}

// The script runs synchronously and the task is only taken afterwards. If bg_leave(false) waited
// for the task, run() could not return, because nobody would be there to end it.
TEST_F(BackgroundTaskTest, ANonBlockingTaskLetsTheScriptGoOn) {
    auto script = std::make_shared<DaemonScriptTask>("mover", textParams("bg_leave(false)\nbg_mark(2)\n", true));
    script->run();
    EXPECT_EQ(marks(), std::vector<int>{2});
    EXPECT_EQ(script->getParams().result, 0);
    const std::shared_ptr<Task> task = taken();
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->source.load(), Task::BackgroundScript);
    // The script has finished while its task is still open, so the end of a script does not end a
    // task it handed over.
    EXPECT_FALSE(task->isEnded());
    task->setToEnd(Task::Finished);
}

}  // namespace
}  // namespace rc::control
