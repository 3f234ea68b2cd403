// The program run task on a real script host, without the controller: the
// request it reads, the "Compiler error" records of programs that cannot
// run or fail, the start line, step mode, block and line breakpoints, pause
// and stop, and a refused task. The program's robot functions are small
// test functions that record what they were called with; expected texts
// follow the record's documented form, written out by hand.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/RobotCompiler.h"
#include "control/compiler/RobotCompilerHelp.h"
#include "control/compiler/ScriptErrors.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/compiler/rsi_media.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/motion/CoordinateQControl.h"
#include "control/program/ProgramControlTasks.h"
#include "control/program/RunProgramTask.h"
#include "control/program/ScriptSpeedRatio.h"
#include "control/script/block/ScriptTaskBlock.h"
#include "control/task/BaseHandler.h"
#include "control/task/RobotService.h"
#include "control/task/TaskControlTask.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/TaskRefusal.h"
#include "control/task/frame/FrameTasks.h"
#include "control/task/motion/MoveSpeedTask.h"
#include "control/task/motion/MoveTasks.h"
#include "control/task/seam/SeamTrackTasks.h"
#include "control/task/test/TaskTestSupport.h"

namespace rc::control {
namespace {

using namespace std::chrono_literals;
constexpr std::uint32_t kCompilerError = 192u << 16;
constexpr auto kLimit = 20s;

// ---- Test script functions ----

std::mutex g_mu;
std::vector<int> g_acts;   // robot functions that acted, in order
std::vector<int> g_notes;  // plain records (no start-line rule)
std::atomic<long> g_count{0};

// A robot function: keeps the start-line rule.
int testAct(lua_State* L) {
    if (rc::compiler::CallContract::skipForStartLine(L)) return 0;
    const int n = static_cast<int>(luaL_checkinteger(L, 1));
    std::lock_guard<std::mutex> lock(g_mu);
    g_acts.push_back(n);
    return 0;
}

int testNote(lua_State* L) {
    const int n = static_cast<int>(luaL_checkinteger(L, 1));
    std::lock_guard<std::mutex> lock(g_mu);
    g_notes.push_back(n);
    return 0;
}

// Records the line the program shows as running.
int testNoteLine(lua_State*) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_notes.push_back(ProgramRunState::relative_lua_line.load());
    return 0;
}

int testCount(lua_State*) {
    ++g_count;
    return 0;
}

// The block start as the translated programs call it.
int testSetLineCode(lua_State* L) {
    rc::compiler::rsi_media* m = rc::compiler::GlobalC::getMedia(L);
    const std::string id = luaL_checkstring(L, 1);
    m->line_code_changed = true;
    m->prev_line_code = m->line_code;
    m->line_code = id;
    if (m->main_state != 0 && m->start_line_code == id) m->start_line_code.clear();
    ProgramRunState::lua_line_step.store(false);
    m->line_code_line = m->line.load();
    return 0;
}

// A script thread's block start (its block id only).
int testSetThreadCode(lua_State* L) {
    rc::compiler::rsi_media* m = rc::compiler::GlobalC::getMedia(L);
    m->thread_line_code = luaL_checkstring(L, 1);
    m->thread_line_code_changed = true;
    return 0;
}

int testRaise(lua_State* L) { rc::compiler::CallContract::raiseParameterMismatch(L, 3); }

int testSetRatio(lua_State* L) {
    script_radio.store(luaL_checknumber(L, 1));
    return 0;
}

class PlainTask : public TaskHelp<30, 1> {
public:
    std::string getDescribe() override { return "PlainTask"; }
    std::shared_ptr<Task> copy() override { return std::make_shared<PlainTask>(*this); }
};

// Leaves a task for the line hook (refused where no dispatcher runs);
// leave_task(true) leaves it for the hook to wait on.
int testLeave(lua_State* L) {
    if (rc::compiler::CallContract::skipForStartLine(L)) return 0;
    auto task = std::make_shared<PlainTask>();
    if (lua_toboolean(L, 1) != 0) task->block.store(Task::SelfFollowed);
    rc::compiler::CallContract::leaveTask(L, task);
    return 0;
}

// Runs the Lua file at the given path in the calling state as a program
// call does: entered on the state's chain of program calls while it runs.
int testCallFile(lua_State* L) {
    const std::string path = luaL_checkstring(L, 1);
    rc::compiler::rsi_media* m = rc::compiler::GlobalC::getMedia(L);
    if (m->checkProgramArround(path, true)) return luaL_error(L, "already running");
    struct Leave {
        rc::compiler::rsi_media* media;
        const std::string& path;
        ~Leave() { media->exitProgramArround(path); }
    } leave{m, path};
    int status = luaL_loadfilex(L, path.c_str(), "t");
    if (status == LUA_OK) status = lua_pcall(L, 0, 0, 0);
    // The end of the state (a stop) goes on unwinding as it came.
    if (status < 0) throw rc::compiler::ScriptStop();
    if (status != LUA_OK) {
        const std::string message = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        return luaL_error(L, "%s", message.c_str());
    }
    return 0;
}

// movej_to(j): leaves a joint move to (j, j, ..., j) rad for the hook to
// submit and wait for, as the motion script functions do.
int testMovejTo(lua_State* L) {
    if (rc::compiler::CallContract::skipForStartLine(L)) return 0;
    const double j = luaL_checknumber(L, 1);
    auto task = std::make_shared<MovejTask>();
    task->data.target_pos.fill(j);
    task->data.vel = 20.0;
    task->data.acc = 30.0;
    task->block.store(Task::SelfFollowed);
    rc::compiler::CallContract::leaveTask(L, task);
    return 0;
}

// The queue conveyor the program end re-arms, and its sensor: q_edge()
// switches the sensor on for one frame and off for one, stepped as the arm
// cycle steps the conveyor (0.5 mm a frame).
constexpr int kQueueSensor = 3;
CoordinateQControl* g_queue = nullptr;
std::int32_t g_queue_count = 0;

void queueFrame() {
    g_queue->readEncoder(++g_queue_count);
    g_queue->conveyorObjExecute();
}

void queueEdge() {
    GlobalValue::s_data_robot.digitalInputs[kQueueSensor] = 1;
    queueFrame();
    GlobalValue::s_data_robot.digitalInputs[kQueueSensor] = 0;
    queueFrame();
}

int testQueueEdge(lua_State*) {
    if (g_queue != nullptr) queueEdge();
    return 0;
}

// Added to the system functions every host defines (this test process has
// no other robot functions).
void addTestFunctions() {
    SysFunRegistry::add({{"act", testAct},
                         {"note", testNote},
                         {"count", testCount},
                         {"set_line_code", testSetLineCode},
                         {"set_thread_code", testSetThreadCode},
                         {"raise_mismatch", testRaise},
                         {"set_ratio", testSetRatio},
                         {"leave_task", testLeave},
                         {"call_file", testCallFile},
                         {"note_line", testNoteLine},
                         {"movej_to", testMovejTo},
                         {"q_edge", testQueueEdge}});
}

using rc::control::test::drainErrors;

template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = kLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return pred();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::vector<int> acts() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_acts;
}
std::vector<int> notes() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_notes;
}

// A program run on a thread of the test, like the program handler runs it.
class ProgramRun {
public:
    explicit ProgramRun(std::shared_ptr<RunProgramTask> task) : task_(std::move(task)) {
        thread_ = std::thread([this] { task_->run(nullptr); });
    }
    ~ProgramRun() {
        if (!task_->isEnded()) task_->setTaskStateCommand(TSC_Stop);
        thread_.join();
    }
    bool ended() { return waitFor([this] { return task_->isEnded(); }); }
    RunProgramTask& task() { return *task_; }

    // Pauses the run: the program's count() must then stand still (one
    // call may be under way); `paused` gets the count once paused.
    void pauseAndHold(long& paused) {
        task_->setTaskStateCommand(TSC_Pause);
        ASSERT_TRUE(waitFor([this] { return task_->getTaskState() == Task::Paused; }));
        std::this_thread::sleep_for(20ms);
        paused = g_count.load();
        std::this_thread::sleep_for(100ms);
        EXPECT_LE(g_count.load(), paused + 1);
    }
    // Sets `table` as the breakpoints while the run does not step: it must
    // switch to line stepping.
    void breakAt(const BreakPointMap& table) {
        EXPECT_FALSE(task_->stepRunMode.load());
        RunProgramTask::updateBreakPoint(table);
        ASSERT_TRUE(waitFor([this] { return task_->stepRunMode.load(); }));
        EXPECT_TRUE(ProgramRunState::lua_line_step.load());
    }
    // A stop ends the program as finished.
    void stopFinished() {
        task_->setTaskStateCommand(TSC_Stop);
        ASSERT_TRUE(ended());
        EXPECT_EQ(task_->getTaskState(), Task::Finished);
    }

private:
    std::shared_ptr<RunProgramTask> task_;
    std::thread thread_;
};

class RunProgramTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        FileSystem::getInstance()->setParentPath(home_.path());
        // The template's settings name the project "project_1".
        FileSystem::getInstance()->getSystemSetting()->readFromFile(
            brix::test::copyInto(home_, BRIX_SOURCE_DIR "/rc/home-template/util/system.json", "util/system.json").c_str());
        addTestFunctions();
        RunProgramTask::updateBreakPoint({});
        // Line stepping outlives a program (a line breakpoint switches it
        // on, only a block start off): each case starts without it.
        ProgramRunState::lua_line_step.store(false);
        // So is the line shown: a case that waits for its program to show a
        // block id must not find the last case's still there.
        ProgramRunState::setText(ProgramRunState::lineCode, std::string());
        {
            std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
            StatusSnapshot::s_data_block.operationMode = 0;
        }
        std::lock_guard<std::mutex> lock(g_mu);
        g_acts.clear();
        g_notes.clear();
        g_count = 0;
        drainErrors();
    }
    void TearDown() override {
        RunProgramTask::updateBreakPoint({});
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        StatusSnapshot::s_data_block.operationMode = 0;
    }

    std::string save(const std::string& name, const std::string& text) {
        const std::string path = home_.file("project/project_1/program/" + name);
        EXPECT_TRUE(brix::test::writeText(path, text));
        return path;
    }

    static std::shared_ptr<RunProgramTask> request(const std::string& name, const std::string& extra = "") {
        auto task = std::make_shared<RunProgramTask>();
        task->fromString(R"({"task":"runProg","id":1,"req":{"name":")" + name + "\"" + extra + "}}");
        return task;
    }

    // The one "Compiler error" record of a run; empty detail when there
    // was none or more than one.
    static std::string compilerErrorDetail() {
        std::string detail;
        int n = 0;
        for (const RCError& e : drainErrors()) {
            if (e.code != kCompilerError) continue;
            ++n;
            detail = e.detail;
            EXPECT_EQ(e.event, RCError::STOP);
            EXPECT_TRUE(e.record);
            EXPECT_STREQ(e.message, "Compiler error");
        }
        EXPECT_EQ(n, 1);
        return n == 1 ? detail : std::string();
    }

    brix::test::TempDir home_{"brix-program"};
};

// ---- The request ----

TEST_F(RunProgramTaskTest, ReadsItsRequest) {
    struct Case {
        const char* name;
        const char* text;
        const char* program;
        const char* startLine;
        bool stepRunMode;
        int stepRunIndex;
    };
    const Case cases[] = {
        {"all values", R"({"task":"stepRunProg","id":7,"req":{"name":"program/a.lua","startLine":"b3","stepRunMode":true,"stepRunIndex":-1}})",
         "program/a.lua", "b3", true, -1},
        {"defaults", R"({"task":"runProg","req":{"name":"program/b.lua"}})", "program/b.lua", "none", false, 0},
        {"start line not a string, mode not true", R"({"task":"runProg","req":{"name":"program/c.lua","startLine":5,"stepRunMode":"yes"}})",
         "program/c.lua", "none", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunProgramTask task;
        task.fromString(c.text);
        EXPECT_EQ(task.programName, c.program);
        EXPECT_EQ(task.startLine, c.startLine);
        EXPECT_EQ(task.stepRunMode.load(), c.stepRunMode);
        EXPECT_EQ(task.stepRunIndex.load(), c.stepRunIndex);
        EXPECT_EQ(task.getDescribe(), std::string("RunProgramTask:value{name:") + c.program + ", startLine:" + c.startLine + "}");
        const std::shared_ptr<Task> copy = task.copy();
        auto* same = dynamic_cast<RunProgramTask*>(copy.get());
        ASSERT_NE(same, nullptr);
        EXPECT_EQ(same->programName, c.program);
        EXPECT_EQ(same->stepRunIndex.load(), c.stepRunIndex);
        EXPECT_EQ(copy->getMainTaskType(), 4);
        EXPECT_EQ(copy->getSubtaskType(), 1);
    }
    {
        // A peer's start line as the log shows it: line ends as blanks, a
        // long one by its start and size.
        RunProgramTask task;
        task.fromString(R"({"task":"runProg","req":{"name":"program/a.lua","startLine":"\r\n[pop]x"}})");
        EXPECT_EQ(task.getDescribe(), "RunProgramTask:value{name:program/a.lua, startLine:  [pop]x}");
        task.fromString(R"({"task":"runProg","req":{"name":"program/a.lua","startLine":")" + std::string(2000, 'b') +
                        R"("}})");
        EXPECT_EQ(task.getDescribe(),
                  "RunProgramTask:value{name:program/a.lua, startLine:" + std::string(1024, 'b') + "... (2000 bytes)}");
    }
    for (const char* bad : {R"({"task":"runProg","req":{}})", R"({"task":"runProg","req":{"name":3}})",
                            R"({"task":"runProg"})", R"({"task":"runProg","req":{"name":"x","stepRunIndex":"1"}})"}) {
        SCOPED_TRACE(bad);
        RunProgramTask task;
        EXPECT_THROW(task.fromString(bad), std::logic_error);
    }
}

// ---- Programs that cannot run ----

TEST_F(RunProgramTaskTest, ProgramsThatCannotRunAreReportedAsMissing) {
    save("other.txt", "act(1)\n");
    save("ok.lua", "act(1)\n");
    brix::test::writeText(home_.file("project/project_1/project_setting.json"), "{}");
    const std::string base = home_.path() + "/project/project_1";
    struct Case {
        const char* name;
        std::string detail;
    };
    const Case cases[] = {
        {"program/none.lua", "/program/none.lua : No such file or directory | none | none"},
        {"program/other.txt", "/program/other.txt : No such file or directory | none | none"},
        {"program/folder/none.jspf", "/program/folder/none.jspf : No such file or directory | none | none"},
        {"program/../project_setting.json", "/program/../project_setting.json : No such file or directory | none | none"},
        {"project_setting.json", base + "/project_setting.json : No such file or directory | none | none"},
        {"/etc/passwd", base + "//etc/passwd : No such file or directory | none | none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run(request(c.name));
        ASSERT_TRUE(run.ended());
        EXPECT_EQ(run.task().getTaskState(), Task::Error);
        EXPECT_EQ(compilerErrorDetail(), c.detail);
        EXPECT_EQ(RunProgramTask::compiler, nullptr);
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        EXPECT_EQ(StatusSnapshot::s_data_block.currentProgram, "");
    }
    EXPECT_TRUE(acts().empty());
}

TEST_F(RunProgramTaskTest, EmptyBlockProgramRunsAsAnEmptyProgram) {
    save("d.1/empty.jspf", "");
    ProgramRun run(request("program/d.1/empty.jspf"));
    ASSERT_TRUE(run.ended());
    EXPECT_EQ(run.task().getTaskState(), Task::Finished);
    EXPECT_EQ(brix::test::readText(home_.file("project/project_1/program/d.1/empty.script")),
              "--This program was automatically created by robot-control\n--Do not modify it\n\n--JSON file is empty\n");
    EXPECT_TRUE(drainErrors().empty());
}

// A block program whose blocks nest deeper than the translator takes, or
// that is larger than it reads, is written as a script that does nothing;
// running that would report a program that never ran as finished. At the
// bound it runs.
TEST_F(RunProgramTaskTest, BlockProgramTheTranslatorRefusesEndsWithItsReason) {
    // The main block and `levels` groups nested inside it.
    auto program = [](int levels) {
        std::string open = R"({"modules":[{"tag":"Main","id":"m","tasks":[)";
        std::string close = "]}]}";
        for (int k = 0; k < levels; ++k) {
            open += R"({"tag":"Group","tasks":[)";
            close = "]}" + close;
        }
        return open + close;
    };
    save("at_bound.jspf", program(kMaxBlockDepth));
    {
        ProgramRun run(request("program/at_bound.jspf"));
        ASSERT_TRUE(run.ended());
        EXPECT_EQ(run.task().getTaskState(), Task::Finished);
        EXPECT_TRUE(drainErrors().empty());
    }
    struct Case {
        const char* file;
        std::string text;
        const char* reason;
        const char* comment;
    };
    const Case cases[] = {
        {"one_past.jspf", program(kMaxBlockDepth + 1), "block program nested too deep",
         "--Block program nested too deep\n"},
        // Deeper than the parser takes a block program at all.
        {"json_deep.jspf", std::string(1000000, '['), "block program nested too deep",
         "--Block program nested too deep\n"},
        {"too_large.jspf", "{}" + std::string(16 * 1024 * 1024 - 1, ' '), "block program too large",
         "--Block program too large\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        save(c.file, c.text);
        ProgramRun run(request(std::string("program/") + c.file));
        ASSERT_TRUE(run.ended());
        EXPECT_EQ(run.task().getTaskState(), Task::Error);
        EXPECT_EQ(compilerErrorDetail(), std::string("/program/") + c.file + " : " + c.reason + " | none | none");
        EXPECT_EQ(run.task().getErrorCode(), c.reason);
        EXPECT_EQ(RunProgramTask::compiler, nullptr);
        std::string script = c.file;
        script.replace(script.size() - 5, 5, ".script");
        EXPECT_EQ(brix::test::readText(home_.file("project/project_1/program/" + script)),
                  std::string("--This program was automatically created by robot-control\n--Do not modify it\n\n") +
                      c.comment);
    }
    EXPECT_TRUE(acts().empty());
}

// ---- Script errors ----

TEST_F(RunProgramTaskTest, RuntimeErrorReportsFileLineAndSourceLines) {
    std::string text;
    for (int k = 1; k <= 14; ++k) text += k == 12 ? "local x = nil; x.y = 1\n" : "note(" + std::to_string(k) + ")\n";
    save("err.lua", text);
    script_radio.store(0.5);
    ProgramRun run(request("program/err.lua"));
    ASSERT_TRUE(run.ended());
    EXPECT_EQ(run.task().getTaskState(), Task::Error);
    EXPECT_EQ(compilerErrorDetail(),
              "/program/err.lua:12: attempt to index a nil value (local 'x') |  | 11. note(11)\n12. local x = nil; x.y = 1\n13. note(13)\n");
    EXPECT_EQ(notes().size(), 11u);
    EXPECT_EQ(script_radio.load(), 1.0);
    EXPECT_EQ(RunProgramTask::compiler, nullptr);
}

// Lua names a long file by "..." and its end, which here cuts into
// "/program" (a part from "/program" on of 60 characters) or past it (120):
// the error still names the program's file, its line and source lines, and
// a line breakpoint of the file still halts it.
TEST_F(RunProgramTaskTest, ProgramUnderALongPathIsFoundByItsErrorAndItsBreakpoints) {
    for (std::size_t length : {60u, 120u}) {
        SCOPED_TRACE(length);
        const auto shown = [length](const std::string& name) {
            return "/program/" + std::string(length - std::string("/program/").size() - 1 - name.size(), 'f') + "/" + name;
        };
        save(shown("err.lua").substr(9), "note(1)\nlocal x = nil; x.y = 1\nnote(3)\n");
        {
            ProgramRun run(request(shown("err.lua").substr(1)));
            ASSERT_TRUE(run.ended());
            EXPECT_EQ(run.task().getTaskState(), Task::Error);
            EXPECT_EQ(compilerErrorDetail(), shown("err.lua") +
                                                 ":2: attempt to index a nil value (local 'x') |  | 1. note(1)\n"
                                                 "2. local x = nil; x.y = 1\n3. note(3)\n");
        }

        {
            std::lock_guard<std::mutex> lock(g_mu);
            g_acts.clear();
        }
        save(shown("lines.lua").substr(9), "act(1)\nact(2)\nact(3)\n");
        RunProgramTask::updateBreakPoint({{shown("lines.lua"), {BreakPointLine{"", 2}}}});
        ProgramRun run(request(shown("lines.lua").substr(1)));
        ASSERT_TRUE(waitFor([&] { return run.task().stepRunMode.load(); }));
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(run.task().isEnded());
        EXPECT_EQ(acts(), std::vector<int>{1});
        EXPECT_EQ(ProgramRunState::relative_lua_line.load(), 2);
        EXPECT_EQ(ProgramRunState::getText(ProgramRunState::path), shown("lines.lua"));
        ASSERT_NO_FATAL_FAILURE(run.stopFinished());
        RunProgramTask::updateBreakPoint({});
        ProgramRunState::lua_line_step.store(false);
    }
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(RunProgramTaskTest, GotoWithoutLabelIsReportedAtTheGoto) {
    save("g.lua", "note(1)\nnote(2)\nnote(3)\nnote(4)\nnote(5)\nnote(6)\ngoto done\nnote(8)\nnote(9)\n");
    ProgramRun run(request("program/g.lua"));
    ASSERT_TRUE(run.ended());
    const std::string detail = compilerErrorDetail();
    EXPECT_EQ(detail.rfind("/program/g.lua:", 0), 0u) << detail;
    EXPECT_NE(detail.find(": no visible label 'done' for <goto>  | "), std::string::npos) << detail;
    EXPECT_EQ(detail.find("at line"), std::string::npos) << detail;
    EXPECT_NE(detail.find("| 6. note(6)\n7. goto done\n8. note(8)\n"), std::string::npos) << detail;
    EXPECT_TRUE(notes().empty());
}

TEST_F(RunProgramTaskTest, ScriptFunctionErrorNamesItsBlock) {
    save("f.lua", "set_line_code(\"blk_a\")\nnote(1)\nraise_mismatch()\nnote(4)\n");
    ProgramRun run(request("program/f.lua"));
    ASSERT_TRUE(run.ended());
    EXPECT_EQ(run.task().getTaskState(), Task::Error);
    EXPECT_EQ(compilerErrorDetail(),
              "/program/f.lua:3: Parameter mismatch | blk_a | 2. note(1)\n3. raise_mismatch()\n4. note(4)\n");
    EXPECT_EQ(notes(), std::vector<int>{1});
}

// The dispatcher's refusal (here: none runs) stops the program at the
// line that made the task.
TEST_F(RunProgramTaskTest, RefusedTaskStopsTheProgramWithItsRecord) {
    save("r.lua", "note(1)\nleave_task()\nnote(3)\n");
    ProgramRun run(request("program/r.lua"));
    ASSERT_TRUE(run.ended());
    EXPECT_EQ(run.task().getTaskState(), Task::Error);
    EXPECT_EQ(compilerErrorDetail(), "/program/r.lua:2: Task refused (7) PlainTask |  | 1. note(1)\n2. leave_task()\n3. note(3)\n");
    EXPECT_EQ(notes(), std::vector<int>{1});
}

// A handler of the test tasks that ends each in the state the test chose.
class EndingHandler : public BaseHandler {
public:
    EndingHandler() {
        registerType(30, 1);
        thread_ = std::thread([this] {
            while (!stop_) {
                std::shared_ptr<Task> t;
                if (takeTask(t)) {
                    std::this_thread::sleep_for(20ms);
                    {
                        std::lock_guard<std::mutex> lock(mu_);
                        if (beforeEnd_) beforeEnd_(*t);
                    }
                    t->setToEnd(endState.load());
                } else {
                    std::this_thread::sleep_for(1ms);
                }
            }
        });
    }
    ~EndingHandler() override {
        stop_ = true;
        thread_.join();
    }
    std::atomic<Task::StateTask> endState{Task::Finished};
    // What the handler does to a task right before it ends it.
    void setBeforeEnd(std::function<void(Task&)> act) {
        std::lock_guard<std::mutex> lock(mu_);
        beforeEnd_ = std::move(act);
    }

private:
    std::mutex mu_;
    std::function<void(Task&)> beforeEnd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// With a dispatcher: a task the program waits for and that ends in error
// stops the program before its next line, without a script error, and the
// run ends in error with the task's reason ("Refused" when it gave none);
// one that finishes lets it go on. A user's stop given before the task
// ended ends the run as a stop does, whatever the task ended in.
TEST_F(RunProgramTaskTest, WaitedTaskThatEndsInErrorStopsTheProgram) {
    auto dispatcher = std::make_shared<TaskDispatcher>();
    auto handler = std::make_shared<EndingHandler>();
    dispatcher->addHandler(handler);
    ASSERT_TRUE(dispatcher->activate());
    RobotService::registerTaskDispatcher(dispatcher);
    save("w.lua", "note(1)\nleave_task(true)\nnote(3)\n");
    struct Case {
        const char* name;
        Task::StateTask end;    // the waited task's
        const char* taskError;  // the waited task's error text
        bool stopFirst;         // the user's stop comes before the task's end
        const char* record;     // an error record's stop reaction comes first with this reason
        Task::StateTask runEnd;
        const char* runError;
        std::vector<int> notes;
    };
    const Case cases[] = {
        {"finished", Task::Finished, "", false, "", Task::Finished, "", {1, 3}},
        {"error with its reason", Task::Error, "why A", false, "", Task::Error, "why A", {1}},
        {"error without a reason", Task::Error, "", false, "", Task::Error, "Refused", {1}},
        {"error after the user's stop", Task::Error, "why B", true, "", Task::Finished, "", {1}},
        {"finished after the user's stop", Task::Finished, "", true, "", Task::Finished, "", {1}},
        // The reaction reaches the program while the task that raised the
        // record still ends: the record's reason is the run's.
        {"error after a record's stop", Task::Error, "why C", false, "Own failure: why D", Task::Error,
         "Own failure: why D", {1}},
        {"finished after a record's stop", Task::Finished, "", false, "Own failure: why E", Task::Error,
         "Own failure: why E", {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_notes.clear();
        handler->endState.store(c.end);
        std::shared_ptr<RunProgramTask> task = request("program/w.lua");
        RunProgramTask* runTask = task.get();
        handler->setBeforeEnd([&c, runTask](Task& t) {
            if (c.stopFirst) runTask->setTaskStateCommand(TSC_Stop);
            if (*c.record != '\0') {
                static_cast<Task*>(runTask)->stoppedByRecord(c.record);
                runTask->setTaskStateCommand(TSC_Stop);
            }
            if (*c.taskError != '\0') t.setErrorCode(c.taskError);
        });
        ProgramRun run(task);
        ASSERT_TRUE(run.ended());
        EXPECT_EQ(run.task().getTaskState(), c.runEnd);
        EXPECT_EQ(run.task().getErrorCode(), c.runError);
        EXPECT_EQ(notes(), c.notes);
        for (const RCError& e : drainErrors()) EXPECT_NE(e.code, kCompilerError) << e.detail;
    }
    handler->setBeforeEnd(nullptr);
    RobotService::registerTaskDispatcher(nullptr);
    dispatcher->deactivate();
}

// A waited task that ends in error stops the program with one "Task
// refused" record naming the task and its reason ("Refused" when it gave
// none), whatever else was raised while it ran; the task's own record,
// once the publisher has listed it, is the only one.
TEST_F(RunProgramTaskTest, WaitedTaskThatEndsInErrorLeavesItsReasonInTheErrorList) {
    auto dispatcher = std::make_shared<TaskDispatcher>();
    auto handler = std::make_shared<EndingHandler>();
    dispatcher->addHandler(handler);
    ASSERT_TRUE(dispatcher->activate());
    RobotService::registerTaskDispatcher(dispatcher);
    handler->endState.store(Task::Error);
    save("w.lua", "note(1)\nleave_task(true)\nnote(3)\n");
    constexpr std::uint32_t kTaskRefused = (TaskRefusal::kCategory << 16) | TaskRefusal::kNumber;
    // Another channel's refusal, raised while the task runs.
    const auto otherRefusal = [] { TaskRefusal::refuseCommand("set_standard_digital_out", "Out of range"); };
    // The task's own record, listed as the status publisher lists it.
    const auto ownRecord = [](Task& t) {
        const RCError own(0, 7, 9, "Own failure", "why D", RCError::NONE, true, false, "", 0, false);
        std::lock_guard<std::mutex> lock(RCError::s_mutex);
        RCError::s_error_queue.push_back(own);
        t.setErrorCode(own.reason());
    };
    struct Case {
        const char* name;
        std::function<void(Task&)> beforeEnd;
        std::vector<std::string> details;  // of the "Task refused" records, in order
    };
    const Case cases[] = {
        {"its text only", [](Task& t) { t.setErrorCode("why A"); }, {"why A (PlainTask)"}},
        {"neither text nor record", [](Task&) {}, {"Refused (PlainTask)"}},
        {"its text, another channel's refusal meanwhile",
         [&](Task& t) {
             otherRefusal();
             t.setErrorCode("why B");
         },
         {"Out of range (set_standard_digital_out)", "why B (PlainTask)"}},
        {"no text, another channel's refusal meanwhile", [&](Task&) { otherRefusal(); },
         {"Out of range (set_standard_digital_out)", "Refused (PlainTask)"}},
        {"its own record, another channel's refusal meanwhile",
         [&](Task& t) {
             otherRefusal();
             ownRecord(t);
         },
         {"Out of range (set_standard_digital_out)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_notes.clear();
        (void)drainErrors();
        handler->setBeforeEnd(c.beforeEnd);
        ProgramRun run(request("program/w.lua"));
        ASSERT_TRUE(run.ended());
        EXPECT_EQ(notes(), std::vector<int>{1});
        std::vector<std::string> details;
        for (const RCError& e : drainErrors())
            if (e.code == kTaskRefused) details.emplace_back(e.detail);
        EXPECT_EQ(details, c.details);
    }
    handler->setBeforeEnd(nullptr);
    {
        std::lock_guard<std::mutex> lock(RCError::s_mutex);
        RCError::s_error_queue.clear();
    }
    RobotService::registerTaskDispatcher(nullptr);
    dispatcher->deactivate();
}

// A handler of the test tasks that takes them and never ends one: a move
// that does not come to an end, or a task whose cycles have stopped.
class HoldingHandler : public BaseHandler {
public:
    HoldingHandler() { registerType(30, 1); }
    bool holds() {
        std::shared_ptr<Task> t;
        if (takeTask(t)) held_.push_back(t);
        return !held_.empty();
    }

private:
    std::vector<std::shared_ptr<Task>> held_;
};

// The line hook's wait for a blocking task ends on the program's stop (the
// stop command's state command) and on the host's stop (what a shutdown
// requests), even when nothing ever ends the task; the program then ends
// without running its next line.
TEST_F(RunProgramTaskTest, WaitForATaskThatNeverEndsEndsOnTheStop) {
    auto dispatcher = std::make_shared<TaskDispatcher>();
    auto handler = std::make_shared<HoldingHandler>();
    dispatcher->addHandler(handler);
    ASSERT_TRUE(dispatcher->activate());
    RobotService::registerTaskDispatcher(dispatcher);
    save("hold.lua", "note(1)\nleave_task(true)\nnote(3)\n");
    for (const bool hostStop : {false, true}) {
        SCOPED_TRACE(hostStop ? "the host's stop" : "the stop command");
        g_notes.clear();
        ProgramRun run(request("program/hold.lua"));
        ASSERT_TRUE(waitFor([&] { return handler->holds(); }));
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(run.task().isEnded()) << "the wait ended before the stop";
        if (hostStop) {
            std::lock_guard<std::mutex> lock(RunProgramTask::compiler_mu);
            ASSERT_NE(RunProgramTask::compiler, nullptr);
            RunProgramTask::compiler->getRobotCompilerHelp()->requestStop();
        } else {
            run.task().setTaskStateCommand(TSC_Stop);
        }
        ASSERT_TRUE(run.ended());
        EXPECT_EQ(run.task().getTaskState(), Task::Finished) << "a stop ends the run as a stop";
        EXPECT_EQ(notes(), std::vector<int>{1});
        for (const RCError& e : drainErrors()) EXPECT_NE(e.code, kCompilerError) << e.detail;
    }
    RobotService::registerTaskDispatcher(nullptr);
    dispatcher->deactivate();
}

// Stands for the cycles that run the program end's frame and tracking
// tasks: steps each task it takes until it ends, then keeps it.
class SteppingHandler : public BaseHandler {
public:
    SteppingHandler() {
        registerType(6, 7);
        registerType(11, 53);
        thread_ = std::thread([this] {
            while (!stop_) {
                std::shared_ptr<Task> t;
                if (!takeTask(t)) {
                    std::this_thread::sleep_for(1ms);
                    continue;
                }
                while (!t->isEnded()) t->run(nullptr);
                std::lock_guard<std::mutex> lock(mu_);
                taken_.push_back(t);
            }
        });
    }
    ~SteppingHandler() override {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::shared_ptr<Task>> taken() {
        std::lock_guard<std::mutex> lock(mu_);
        return taken_;
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<std::shared_ptr<Task>> taken_;
    std::thread thread_;
};

// The end of a program switches the user frame's offset off, and seam
// tracking off when it is still on.
TEST_F(RunProgramTaskTest, EndSwitchesTheUserOffsetAndSeamTrackingOff) {
    RobotModel model;
    RobotModel::CoordinateRecord frames;
    frames.userCoordinate().bias = {0.01, 0.02, 0, 0, 0, 0};
    frames.userCoordinate().biasActive = true;
    RobotModel* const savedModel = GlobalValue::s_robot_model.exchange(&model);
    auto dispatcher = std::make_shared<TaskDispatcher>();
    auto handler = std::make_shared<SteppingHandler>();
    dispatcher->addHandler(handler);
    ASSERT_TRUE(dispatcher->activate());
    RobotService::registerTaskDispatcher(dispatcher);
    save("end.lua", "note(1)\n");
    struct Case {
        const char* name;
        bool tracking;
    };
    for (const Case& c : {Case{"tracking on", true}, Case{"tracking off", false}}) {
        SCOPED_TRACE(c.name);
        model.coordinate.publish(frames);
        GlobalValue::s_path_track = c.tracking;
        const std::size_t before = handler->taken().size();
        const std::size_t expected = before + (c.tracking ? 2u : 1u);
        {
            ProgramRun run(request("program/end.lua"));
            ASSERT_TRUE(run.ended());
            EXPECT_EQ(run.task().getTaskState(), Task::Finished);
        }
        ASSERT_TRUE(waitFor([&] { return handler->taken().size() >= expected; }));
        std::this_thread::sleep_for(20ms);
        const std::vector<std::shared_ptr<Task>> taken = handler->taken();
        ASSERT_EQ(expected, taken.size());
        int offsets = 0, trackOffs = 0;
        for (std::size_t i = before; i < taken.size(); ++i) {
            EXPECT_EQ(Task::Internal, taken[i]->source.load());
            EXPECT_EQ(Task::Finished, taken[i]->getTaskState());
            if (auto offset = std::dynamic_pointer_cast<SetCoordinateUserOffsetTask>(taken[i])) {
                ++offsets;
                EXPECT_FALSE(offset->active);
            }
            if (std::dynamic_pointer_cast<DisableArcTrackTask>(taken[i])) ++trackOffs;
        }
        EXPECT_EQ(1, offsets);
        EXPECT_EQ(c.tracking ? 1 : 0, trackOffs);
        EXPECT_FALSE(GlobalValue::s_path_track.load());
        const auto now = model.coordinate.read();
        EXPECT_FALSE(now->userCoordinate().biasActive);
        EXPECT_EQ(0.0, now->userCoordinate().bias[0]);
        EXPECT_EQ(0.0, now->userCoordinate().bias[1]);
    }
    RobotService::registerTaskDispatcher(nullptr);
    dispatcher->deactivate();
    GlobalValue::s_robot_model = savedModel;
}

// The stop a program's end submits takes the speed moves (2/10 Cartesian,
// 2/11 joint) and the force control (13/7, "enableForceControl") the program
// started, and nothing else: no other move, no other source's force control.
TEST(RunProgramEndStop, StopsTheProgramsSpeedMovesAndForceControlOnly) {
    auto dispatcher = std::make_shared<TaskDispatcher>();
    const auto listed = [&](std::shared_ptr<Task> t, int source) {
        t->source = source;
        std::lock_guard<std::recursive_mutex> lk(dispatcher->getMutex());
        dispatcher->getActiveList().push_back(t);
        return t;
    };
    using test::ProbeTask;
    constexpr int kMotion = wireOf(TaskFamily::kMotion);
    constexpr int kForce = wireOf(TaskFamily::kForce);
    const std::shared_ptr<Task> stopped[] = {
        listed(std::make_shared<ProbeTask<kMotion, 10>>(), Task::Program),
        listed(std::make_shared<ProbeTask<kMotion, 11>>(), Task::Program),
        listed(std::make_shared<ProbeTask<kForce, 7>>(), Task::Program),
    };
    const std::shared_ptr<Task> kept[] = {
        listed(std::make_shared<ProbeTask<kForce, 7>>(), Task::Rpc),
        listed(std::make_shared<ProbeTask<kMotion, 2>>(), Task::Program),
        listed(std::make_shared<ProbeTask<wireOf(TaskFamily::kMode), 13>>(), Task::Program),
    };
    const std::shared_ptr<SomeOneStopTask> stop = RunProgramTask::endOfRunStop();
    EXPECT_EQ(stop->block.load(), Task::Block);
    stop->run(dispatcher.get());
    for (const auto& t : stopped)
        EXPECT_EQ(t->getTaskStateCommand(), TSC_Stop) << t->getMainTaskType() << "/" << t->getSubtaskType();
    for (const auto& t : kept)
        EXPECT_EQ(t->getTaskStateCommand(), TSC_None) << t->getMainTaskType() << "/" << t->getSubtaskType();
}

// The end of a program re-arms each queue conveyor's first-object
// acceptance: the first object after the program is taken however close it
// follows the last one, while objects during the program keep their
// separation from the one before. The conveyor needs 1 m between leading
// edges; every edge here comes 1 mm after the previous one.
TEST_F(RunProgramTaskTest, EndRearmsTheQueueConveyorsFirstObject) {
    CoordinateQControl queue(nullptr, nullptr, 0.004);
    CoordinateQControl* const saved = GlobalValue::s_coord_q_control.exchange(&queue);
    GlobalValue::s_data_robot.digitalInputs.fill(0);
    g_queue = &queue;
    g_queue_count = 0;
    ConveyorQConfigParam p;
    p.convIndex = 0;
    p.convType = 1;
    p.convActive = 1;
    p.usingEncoder = true;
    p.encoderRevolution = 0.5;
    p.digitalInputChannel = kQueueSensor;
    p.syncSeparation = 1000.0;
    p.queueTrackDistance = 1.0e6;  // every object stays queued
    p.startWindowWidth = 100.0;
    ASSERT_TRUE(queue.setCoordinateConfigParam(0, p));
    queueFrame();
    queueEdge();
    ASSERT_EQ(queue.objQueue(0).size(), 1u) << "the first object after the configuration";
    queueEdge();
    ASSERT_EQ(queue.objQueue(0).size(), 1u) << "1 mm after the first: too close";

    save("queue.lua", "q_edge()\n");
    {
        ProgramRun run(request("program/queue.lua"));
        ASSERT_TRUE(run.ended());
        EXPECT_EQ(run.task().getTaskState(), Task::Finished);
    }
    EXPECT_EQ(queue.objQueue(0).size(), 1u) << "an object during the program keeps its separation";
    queueEdge();
    EXPECT_EQ(queue.objQueue(0).size(), 2u) << "the first object after the program's end";
    queueEdge();
    EXPECT_EQ(queue.objQueue(0).size(), 2u) << "and the one after it is too close again";

    g_queue = nullptr;
    GlobalValue::s_data_robot.digitalInputs.fill(0);
    GlobalValue::s_coord_q_control = saved;
}

// ---- Start line, step mode, breakpoints ----

const char* const kThreeBlocks =
    "set_line_code(\"b1\")\nact(1)\nplain = 1\n"
    "set_line_code(\"b2\")\nact(2)\nplain = plain + 1\n"
    "set_line_code(\"b3\")\nact(3)\nnote(plain)\n";

TEST_F(RunProgramTaskTest, StartLineSkipsTheRobotFunctionsBeforeIt) {
    save("blocks.lua", kThreeBlocks);
    ProgramRun run(request("program/blocks.lua", R"(,"startLine":"b3")"));
    ASSERT_TRUE(run.ended());
    EXPECT_EQ(run.task().getTaskState(), Task::Finished);
    EXPECT_EQ(acts(), std::vector<int>{3});
    EXPECT_EQ(notes(), std::vector<int>{2});
}

TEST_F(RunProgramTaskTest, StepModeHaltsAtEveryBlockStart) {
    save("blocks.lua", kThreeBlocks);
    ProgramRun run(request("program/blocks.lua", R"(,"stepRunMode":true)"));
    const auto halted = [&](const char* block, std::size_t done) {
        return waitFor([&] { return ProgramRunState::getText(ProgramRunState::lineCode) == block && acts().size() == done; });
    };
    ASSERT_TRUE(halted("b1", 0)) << ProgramRunState::getText(ProgramRunState::lineCode);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(acts().empty());
    EXPECT_EQ(ProgramRunState::stepRunMode.load(), 1);
    // One forward step runs exactly to the next block start.
    run.task().takeStepRun(true, 1);
    ASSERT_TRUE(halted("b2", 1));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(acts(), std::vector<int>{1});
    EXPECT_EQ(run.task().stepRunIndex.load(), 0);
    // A back step with nothing recorded stays where it is.
    run.task().takeStepRun(true, -1);
    ASSERT_TRUE(waitFor([&] { return run.task().stepRunIndex.load() == 0; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(acts(), std::vector<int>{1});
    // Step mode off: the program runs on to its end.
    run.task().takeStepRun(false, 0);
    ASSERT_TRUE(run.ended());
    EXPECT_EQ(run.task().getTaskState(), Task::Finished);
    EXPECT_EQ(acts(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ProgramRunState::stepRunMode.load(), 0);
}

TEST_F(RunProgramTaskTest, BlockBreakpointHaltsOnlyInManualMode) {
    save("bp.lua", kThreeBlocks);
    RunProgramTask::updateBreakPoint({{"/program/bp.lua", {BreakPointLine{"b2", -1}}}});
    {
        ProgramRun run(request("program/bp.lua"));
        ASSERT_TRUE(waitFor([&] { return run.task().stepRunMode.load(); }));
        ASSERT_TRUE(waitFor([&] { return ProgramRunState::getText(ProgramRunState::lineCode) == "b2"; }));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(acts(), std::vector<int>{1});
        EXPECT_FALSE(run.task().isEnded());
        run.task().takeStepRun(false, 0);
        ASSERT_TRUE(run.ended());
        EXPECT_EQ(acts(), (std::vector<int>{1, 2, 3}));
    }
    {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        StatusSnapshot::s_data_block.operationMode = 1;
    }
    g_acts.clear();
    ProgramRun run(request("program/bp.lua"));
    ASSERT_TRUE(run.ended());
    EXPECT_FALSE(run.task().stepRunMode.load());
    EXPECT_EQ(acts(), (std::vector<int>{1, 2, 3}));
}

TEST_F(RunProgramTaskTest, LineBreakpointStepsLineByLineToTheNextBlock) {
    // Lines of block b1 count from its set_line_code line (line 1).
    save("lines.lua", "set_line_code(\"b1\")\nact(1)\nact(2)\nact(3)\nset_line_code(\"b2\")\nact(4)\n");
    RunProgramTask::updateBreakPoint({{"/program/lines.lua", {BreakPointLine{"b1", 2}}}});
    ProgramRun run(request("program/lines.lua"));
    const auto haltsWith = [&](std::vector<int> done) {
        if (!waitFor([&] { return acts() == done; })) return false;
        std::this_thread::sleep_for(50ms);
        return acts() == done && !run.task().isEnded();
    };
    // Halts before line 3 (relative line 2), then before every further line.
    ASSERT_TRUE(haltsWith({1})) << acts().size();
    EXPECT_TRUE(run.task().stepRunMode.load());
    EXPECT_EQ(ProgramRunState::relative_lua_line.load(), 2);
    run.task().takeStepRun(true, 1);
    ASSERT_TRUE(haltsWith({1, 2}));
    run.task().takeStepRun(true, 1);
    ASSERT_TRUE(haltsWith({1, 2, 3}));
    // The next block start ends line stepping; step mode stays on.
    run.task().takeStepRun(true, 1);
    ASSERT_TRUE(waitFor([&] { return ProgramRunState::getText(ProgramRunState::lineCode) == "b2"; }));
    EXPECT_TRUE(haltsWith({1, 2, 3}));
    EXPECT_FALSE(ProgramRunState::lua_line_step.load());
    run.task().takeStepRun(false, 0);
    ASSERT_TRUE(run.ended());
    EXPECT_EQ(acts(), (std::vector<int>{1, 2, 3, 4}));
}

// ---- Pause and stop ----

TEST_F(RunProgramTaskTest, ScriptThreadRunsThroughStepPointsButPausesWithTheProgram) {
    save("t.lua", "threadCreate(function() while true do count() end end)\nset_line_code(\"b1\")\nact(1)\n");
    ProgramRun run(request("program/t.lua", R"(,"stepRunMode":true)"));
    ASSERT_TRUE(waitFor([&] { return ProgramRunState::getText(ProgramRunState::lineCode) == "b1"; }));
    // The main state stands at its step point; the thread goes on.
    const long before = g_count.load();
    ASSERT_TRUE(waitFor([&] { return g_count.load() > before + 1000; }));
    EXPECT_TRUE(acts().empty());

    long paused = 0;
    ASSERT_NO_FATAL_FAILURE(run.pauseAndHold(paused));

    run.task().setTaskStateCommand(TSC_Resume);
    ASSERT_TRUE(waitFor([&] { return run.task().getTaskState() == Task::Running; }));
    ASSERT_TRUE(waitFor([&] { return g_count.load() > paused + 1000; }));

    // A stop ends the program without an error.
    ASSERT_NO_FATAL_FAILURE(run.stopFinished());
    EXPECT_TRUE(acts().empty());
    EXPECT_TRUE(drainErrors().empty());
    EXPECT_EQ(RunProgramTask::compiler, nullptr);
}

// A loop on one line passes the hook with nothing new on most events: what
// arrives from outside while it spins still reaches it at once.
TEST_F(RunProgramTaskTest, TightLoopOnOneLineStillFollowsWhatArrivesFromOutside) {
    save("spin.lua", "set_line_code(\"b1\")\nwhile true do count() end\n");
    ProgramRun run(request("program/spin.lua"));
    ASSERT_TRUE(waitFor([&] { return g_count.load() > 1000; }));

    // A step index handed over while the program runs is cleared by its hook.
    run.task().takeStepRun(false, 1);
    ASSERT_TRUE(waitFor([&] { return run.task().stepRunIndex.load() == 0; }));

    long paused = 0;
    ASSERT_NO_FATAL_FAILURE(run.pauseAndHold(paused));
    run.task().setTaskStateCommand(TSC_Resume);
    ASSERT_TRUE(waitFor([&] { return g_count.load() > paused + 1000; }));

    // A breakpoint table that names the spinning line: its line (1 within
    // block b1) is matched at once, which switches step mode on.
    ASSERT_NO_FATAL_FAILURE(run.breakAt({{"/program/spin.lua", {BreakPointLine{"b1", 1}}}}));
    ASSERT_TRUE(waitFor([&] { return ProgramRunState::stepRunMode.load() == 1; }));
    EXPECT_EQ(ProgramRunState::getText(ProgramRunState::lineCode), "b1");
    EXPECT_EQ(ProgramRunState::getText(ProgramRunState::path), "/program/spin.lua");

    ASSERT_NO_FATAL_FAILURE(run.stopFinished());
    EXPECT_TRUE(drainErrors().empty());
}

// Two script threads that spin in blocks of their own: the shared thread
// block id keeps showing the one of whichever passed its hook last, so both
// turn up while they take turns.
TEST_F(RunProgramTaskTest, ThreadBlockIdFollowsTheThreadsThatTakeTurns) {
    save("two.lua",
         "threadCreate(function() set_thread_code(\"ta\") while true do count() end end)\n"
         "threadCreate(function() set_thread_code(\"tb\") while true do count() end end)\n"
         "set_line_code(\"b1\")\nact(1)\n");
    ProgramRun run(request("program/two.lua", R"(,"stepRunMode":true)"));
    bool seenA = false;
    bool seenB = false;
    ASSERT_TRUE(waitFor([&] {
        const std::string shown = ProgramRunState::getText(ProgramRunState::threadLineCode);
        seenA = seenA || shown == "ta";
        seenB = seenB || shown == "tb";
        return seenA && seenB;
    })) << seenA << seenB;
    run.task().setTaskStateCommand(TSC_Stop);
    ASSERT_TRUE(run.ended());
    EXPECT_TRUE(acts().empty());
}

// A script thread that shows a block id and spins on in it shows its next
// one from its next line on, and keeps showing it.
TEST_F(RunProgramTaskTest, ThreadBlockIdShowsTheThreadsNextId) {
    save("ids.lua",
         "threadCreate(function()\n  set_thread_code(\"t1\")\n  for i = 1, 2000 do count() end\n"
         "  set_thread_code(\"t2\")\n  while true do count() end\nend)\n"
         "set_line_code(\"b1\")\nact(1)\n");
    ProgramRun run(request("program/ids.lua", R"(,"stepRunMode":true)"));
    const auto shown = [] { return ProgramRunState::getText(ProgramRunState::threadLineCode); };
    ASSERT_TRUE(waitFor([&] { return g_count.load() > 2000 + 1000; })) << g_count.load();
    EXPECT_EQ(shown(), "t2");
    run.task().setTaskStateCommand(TSC_Stop);
    ASSERT_TRUE(run.ended());
    EXPECT_TRUE(acts().empty());
}

// ---- Lines of one function between the hook's full steps ----

// Line breakpoints of plain Lua files count lines from the file's start. A
// program runs many different lines of one function before each case's
// stop line; the halt comes before the stop line runs, so the robot
// functions done then are those of the lines before it.
TEST_F(RunProgramTaskTest, LineBreakpointsHaltAfterFunctionChangesAndInCalledFiles) {
    // Its line 11 is an act too.
    std::string subText = "local a = 1\nact(a)\nact(2)\n";
    for (int k = 4; k <= 10; ++k) subText += "a = a + 1\n";
    subText += "act(3)\na = a + 1\n";
    const std::string sub = save("sub.lua", subText);
    // Lines: 1-3 a function, 4-7 a loop, 8 a call of the function, 9 an act
    // after its return, 10 the call of the sub-program file, 11 the last act.
    save("main.lua", "local function f(x)\n  act(x)\nend\nlocal s = 0\nfor i = 1, 200 do\n  s = s + i\nend\n"
                     "f(10)\nact(20)\ncall_file(\"" + sub + "\")\nact(30)\n");
    struct Case {
        const char* name;
        BreakPointMap table;
        std::vector<int> actsAtHalt;
        int lineShown;
        const char* pathShown;
    };
    const Case cases[] = {
        {"first line of a called function", {{"/program/main.lua", {BreakPointLine{"", 2}}}}, {}, 2,
         "/program/main.lua"},
        {"line after the function's return", {{"/program/main.lua", {BreakPointLine{"", 9}}}}, {10}, 9,
         "/program/main.lua"},
        {"line of a called file", {{"/program/sub.lua", {BreakPointLine{"", 3}}}}, {10, 20, 1}, 3,
         "/program/sub.lua"},
        // Line 11 of the called file is not line 11 of the caller.
        {"the caller's line after the called file", {{"/program/main.lua", {BreakPointLine{"", 11}}}},
         {10, 20, 1, 2, 3}, 11, "/program/main.lua"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(g_mu);
            g_acts.clear();
        }
        ProgramRunState::lua_line_step.store(false);
        RunProgramTask::updateBreakPoint(c.table);
        ProgramRun run(request("program/main.lua"));
        ASSERT_TRUE(waitFor([&] { return run.task().stepRunMode.load(); }));
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(run.task().isEnded());
        EXPECT_EQ(acts(), c.actsAtHalt);
        EXPECT_TRUE(ProgramRunState::lua_line_step.load());
        EXPECT_EQ(ProgramRunState::relative_lua_line.load(), c.lineShown);
        EXPECT_EQ(ProgramRunState::getText(ProgramRunState::path), c.pathShown);
        ASSERT_NO_FATAL_FAILURE(run.stopFinished());
    }
    EXPECT_TRUE(drainErrors().empty());
}

// The line shown is the one running, in a function, after its return, in a
// called file and back in the caller; a function of another file that the
// running file calls runs without changing the line shown (its lines are
// not the running file's).
TEST_F(RunProgramTaskTest, LineShownFollowsFunctionsAndCalledFiles) {
    const std::string sub = save("sub.lua", "local b = 0\nnote_line()\n");
    const std::string lib = save("lib.lua", "function g()\n\n\n  local z = 0\n  z = z + 1\n  note_line()\nend\n");
    struct Case {
        const char* name;
        std::string text;
        std::vector<int> shown;
    };
    const Case cases[] = {
        {"function and called file",
         "local function f()\n  note_line()\nend\nfor i = 1, 2 do\n  note_line()\n  f()\nend\ncall_file(\"" + sub +
             "\")\nnote_line()\n",
         {5, 2, 5, 2, 2, 9}},
        {"function of another file", "call_file(\"" + lib + "\")\ng()\nnote_line()\ng()\n", {2, 3, 4}},
        // A tail call replaces the running function without a return.
        {"tail call into another file's function",
         "call_file(\"" + lib + "\")\nlocal function h()\n  return g()\nend\nh()\nnote_line()\n", {3, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(g_mu);
            g_notes.clear();
        }
        save("shown.lua", c.text);
        ProgramRun run(request("program/shown.lua"));
        ASSERT_TRUE(run.ended());
        EXPECT_EQ(run.task().getTaskState(), Task::Finished);
        EXPECT_EQ(notes(), c.shown);
    }
}

// Step mode halts at every block start, also at one a function starts and
// at the first after the function returned.
TEST_F(RunProgramTaskTest, StepModeHaltsAtBlocksInsideAndAfterAFunction) {
    save("fun.lua",
         "local function f()\n  set_line_code(\"b2\")\n  act(2)\n  local x = 0\n  for i = 1, 50 do x = x + i end\nend\n"
         "set_line_code(\"b1\")\nact(1)\nf()\nset_line_code(\"b3\")\nact(3)\n");
    ProgramRun run(request("program/fun.lua", R"(,"stepRunMode":true)"));
    const auto halted = [&](const char* block, std::vector<int> done) {
        if (!waitFor([&] {
                return ProgramRunState::getText(ProgramRunState::lineCode) == block && acts() == done;
            }))
            return false;
        std::this_thread::sleep_for(50ms);
        return acts() == done && !run.task().isEnded();
    };
    ASSERT_TRUE(halted("b1", {}));
    run.task().takeStepRun(true, 1);
    ASSERT_TRUE(halted("b2", {1}));
    run.task().takeStepRun(true, 1);
    ASSERT_TRUE(halted("b3", {1, 2}));
    run.task().takeStepRun(true, 1);
    ASSERT_TRUE(run.ended());
    EXPECT_EQ(run.task().getTaskState(), Task::Finished);
    EXPECT_EQ(acts(), (std::vector<int>{1, 2, 3}));
}

// A program that runs through different lines of one loop: a pause from
// another thread holds it between two of them, the line shown is one of
// the loop's, and a breakpoint set on a loop line meanwhile halts it there.
TEST_F(RunProgramTaskTest, LoopOfManyLinesFollowsPauseAndANewBreakpoint) {
    save("many.lua", "local a = 0\nwhile true do\n  count()\n  a = a + 1\n  a = a - 1\n  count()\nend\n");
    ProgramRun run(request("program/many.lua"));
    ASSERT_TRUE(waitFor([&] { return g_count.load() > 1000; }));

    long paused = 0;
    ASSERT_NO_FATAL_FAILURE(run.pauseAndHold(paused));
    const int shown = ProgramRunState::relative_lua_line.load();
    EXPECT_TRUE(shown >= 2 && shown <= 7) << shown;
    EXPECT_EQ(ProgramRunState::getText(ProgramRunState::path), "/program/many.lua");
    run.task().setTaskStateCommand(TSC_Resume);
    ASSERT_TRUE(waitFor([&] { return g_count.load() > paused + 1000; }));

    ASSERT_NO_FATAL_FAILURE(run.breakAt({{"/program/many.lua", {BreakPointLine{"", 5}}}}));
    ASSERT_TRUE(waitFor([&] { return ProgramRunState::relative_lua_line.load() == 5; }));
    std::this_thread::sleep_for(50ms);
    // Halted before line 5: the count of line 3 done, that of line 6 not.
    const long halted = g_count.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(g_count.load(), halted);
    EXPECT_EQ(halted % 2, 1) << halted;

    ASSERT_NO_FATAL_FAILURE(run.stopFinished());
    EXPECT_TRUE(drainErrors().empty());
}

// What another thread sets while a loop spins reaches the hook at the
// loop's next lines, in the main state and in a script thread the main
// state waits for: the step mode a step request hands over is shown, a
// step index is cleared, a breakpoint on a loop line halts the loop there,
// and a pause holds a loop without calls, whose lines are one or two
// instructions long.
TEST_F(RunProgramTaskTest, WhatArrivesFromOutsideReachesASpinningLoop) {
    const std::string mainLoop = "local a = 0\nwhile true do\n  count()\n  a = a + 1\nend\n";
    const std::string threadLoop =
        "threadWait(threadCreate(function()\n  local a = 0\n  while true do\n    count()\n    a = a + 1\n"
        "  end\nend))\n";
    const std::string noCalls = "count()\nlocal a = 0\nwhile true do a = a + 1 end\n";
    const auto stepModeShown = [](ProgramRun& run) {
        run.task().takeStepRun(true, 0);
        ASSERT_TRUE(waitFor([] { return ProgramRunState::stepRunMode.load() == 1; }));
        run.task().takeStepRun(false, 0);
        ASSERT_TRUE(waitFor([] { return ProgramRunState::stepRunMode.load() == 0; }));
    };
    const auto pauseHolds = [](ProgramRun& run) {
        long paused = 0;
        ASSERT_NO_FATAL_FAILURE(run.pauseAndHold(paused));
        run.task().setTaskStateCommand(TSC_Resume);
        ASSERT_TRUE(waitFor([&] { return g_count.load() > paused + 1000; }));
    };
    struct Case {
        const char* name;
        const std::string& program;
        std::function<void(ProgramRun&)> change;
    };
    const Case cases[] = {
        {"main state: step mode shown", mainLoop, stepModeShown},
        {"script thread: step mode shown", threadLoop, stepModeShown},
        {"main state: step index cleared",
         mainLoop,
         [](ProgramRun& run) {
             run.task().takeStepRun(false, 1);
             ASSERT_TRUE(waitFor([&] { return run.task().stepRunIndex.load() == 0; }));
         }},
        {"main state: breakpoint on a loop line",
         mainLoop,
         [](ProgramRun& run) {
             ASSERT_NO_FATAL_FAILURE(run.breakAt({{"/program/loop.lua", {BreakPointLine{"", 4}}}}));
             ASSERT_TRUE(waitFor([] { return ProgramRunState::relative_lua_line.load() == 4; }));
             // Halted before line 4, after the count of line 3.
             const long halted = g_count.load();
             std::this_thread::sleep_for(100ms);
             EXPECT_EQ(g_count.load(), halted);
         }},
        {"main state: pause", mainLoop, pauseHolds},
        {"script thread: pause", threadLoop, pauseHolds},
        {"loop without calls: pause",
         noCalls,
         [](ProgramRun& run) {
             std::this_thread::sleep_for(20ms);
             run.task().setTaskStateCommand(TSC_Pause);
             ASSERT_TRUE(waitFor([&] { return run.task().getTaskState() == Task::Paused; }));
             EXPECT_EQ(ProgramRunState::relative_lua_line.load(), 3);
             run.task().setTaskStateCommand(TSC_Resume);
             ASSERT_TRUE(waitFor([&] { return run.task().getTaskState() == Task::Running; }));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunProgramTask::updateBreakPoint({});
        ProgramRunState::lua_line_step.store(false);
        g_count = 0;
        save("loop.lua", c.program);
        ProgramRun run(request("program/loop.lua"));
        const long started = &c.program == &noCalls ? 1 : 1000;
        ASSERT_TRUE(waitFor([&] { return g_count.load() >= started; }));
        ASSERT_NO_FATAL_FAILURE(c.change(run));
        ASSERT_NO_FATAL_FAILURE(run.stopFinished());
        EXPECT_TRUE(drainErrors().empty());
    }
}

// ---- What a line costs ----

// The line hook of a program that runs many different lines keeps no
// per-line copy of the breakpoint table (nor any other allocation): the
// allocations of a run do not grow with the lines it runs, whichever table
// is set, and a breakpoint on the running file still halts it afterwards.
TEST_F(RunProgramTaskTest, LinesRunWithoutAllocatingWhateverBreakpointsAreSet) {
    const auto loop = [](int turns) {
        return "local a, b = 0, 0\nfor i = 1, " + std::to_string(turns) +
               " do\n  a = a + 1\n  b = b + a\n  a = b - a\nend\n";
    };
    struct Case {
        const char* name;
        BreakPointMap table;
    };
    const Case cases[] = {
        {"no breakpoints", {}},
        {"another file's", {{"/program/other.lua", {BreakPointLine{"", 3}, BreakPointLine{"x", -1}}}}},
        // Listed in manual mode: the table applies, at a line never run.
        {"this file's", {{"/program/few.lua", {BreakPointLine{"", 40}}}, {"/program/many.lua", {BreakPointLine{"", 40}}}}},
    };
    save("few.lua", loop(100));
    save("many.lua", loop(20000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunProgramTask::updateBreakPoint(c.table);
        std::size_t allocations[2] = {0, 0};
        const char* names[2] = {"program/few.lua", "program/many.lua"};
        for (int k = 0; k < 2; ++k) {
            auto task = request(names[k]);
            brix::test::ThreadAllocScope scope;
            task->run(nullptr);
            allocations[k] = scope.count();
            EXPECT_EQ(task->getTaskState(), Task::Finished);
        }
        // 59700 more lines: any per-line allocation would show by thousands.
        EXPECT_LT(allocations[1], allocations[0] + 50) << allocations[0] << " " << allocations[1];
    }
    // The table is still read: a line breakpoint on the running file halts
    // the same program at that line.
    RunProgramTask::updateBreakPoint({{"/program/many.lua", {BreakPointLine{"", 4}}}});
    ProgramRun run(request("program/many.lua"));
    ASSERT_TRUE(waitFor([&] { return run.task().stepRunMode.load(); }));
    EXPECT_TRUE(ProgramRunState::lua_line_step.load());
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(run.task().isEnded());
    EXPECT_EQ(ProgramRunState::relative_lua_line.load(), 4);
    run.task().setTaskStateCommand(TSC_Stop);
    ASSERT_TRUE(run.ended());
}

// ---- The tasks that act on programs from outside ----

TEST_F(RunProgramTaskTest, BreakpointTableIsReplacedWhole) {
    SetBreakpointTask task;
    task.fromString(R"({"task":"setBreakpoint","req":{"break_point":[)"
                    R"({"path":"a.lua","break_point":[{"line_number":3,"line_code":"x"},{"line_number":-1,"line_code":"y"}]},)"
                    R"({"path":"d/b.script","break_point":[]},)"
                    R"({"path":"a.lua","break_point":[{"line_number":5,"line_code":"z"}]}]}})");
    task.run(nullptr);
    EXPECT_EQ(task.getTaskState(), Task::Finished);
    BreakPointMap table = RunProgramTask::getBreakPoint();
    ASSERT_EQ(table.size(), 2u);
    ASSERT_EQ(table["/program/a.lua"].size(), 1u);
    EXPECT_EQ(table["/program/a.lua"][0].line_code, "z");
    EXPECT_EQ(table["/program/a.lua"][0].line_number, 5);
    EXPECT_TRUE(table["/program/d/b.script"].empty());

    SetBreakpointTask clear;
    clear.fromString(R"({"task":"setBreakpoint","req":{"break_point":[]}})");
    clear.run(nullptr);
    EXPECT_TRUE(RunProgramTask::getBreakPoint().empty());

    SetBreakpointTask bad;
    EXPECT_THROW(bad.fromString(R"({"task":"setBreakpoint","req":{"break_point":[{"path":1,"break_point":[]}]}})"),
                 std::logic_error);
}

TEST_F(RunProgramTaskTest, DebugModeWithoutProgramChangesOnlyTheValue) {
    for (bool on : {true, false}) {
        SetCompilerDebugModeTask task;
        task.fromString(on ? R"({"task":"setCompilerDebugMode","req":{"debug":true}})"
                           : R"({"task":"setCompilerDebugMode","req":{"debug":1}})");
        EXPECT_EQ(task.getDescribe(), std::string("SetCompilerDebugModeTask:value{debug:") + (on ? "1" : "0") + " }");
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), Task::Finished);
        EXPECT_EQ(RunProgramTask::s_debug_mode.load(), on);
        EXPECT_EQ(RunProgramTask::compiler, nullptr);
    }
}

// ---- Footprints and back-stepping ----

using FootprintJoints = std::array<double, 7>;
using FootprintPose = std::array<double, 6>;
using FootprintMatrix = std::array<std::array<double, 4>, 4>;

// The homogeneous matrix of a pose (x, y, z, rx, ry, rz), R = Rz(rz) Ry(ry) Rx(rx),
// written out from the three elementary rotations.
FootprintMatrix footprintFrame(const FootprintPose& p) {
    const double ca = std::cos(p[3]), sa = std::sin(p[3]);
    const double cb = std::cos(p[4]), sb = std::sin(p[4]);
    const double cc = std::cos(p[5]), sc = std::sin(p[5]);
    return {{{cc * cb, cc * sb * sa - sc * ca, cc * sb * ca + sc * sa, p[0]},
             {sc * cb, sc * sb * sa + cc * ca, sc * sb * ca - cc * sa, p[1]},
             {-sb, cb * sa, cb * ca, p[2]},
             {0.0, 0.0, 0.0, 1.0}}};
}

FootprintMatrix footprintCompose(const FootprintMatrix& a, const FootprintMatrix& b) {
    FootprintMatrix out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k) out[r][c] += a[r][k] * b[k][c];
    return out;
}

void expectSameFrame(const FootprintMatrix& a, const FootprintMatrix& b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a[r][c], b[r][c], 1e-12) << "element " << r << "," << c;
}

template <std::size_t N>
void expectArray(const std::array<double, N>& got, const std::array<double, N>& want) {
    for (std::size_t k = 0; k < N; ++k) EXPECT_NEAR(got[k], want[k], 1e-12) << "index " << k;
}

// The arm as the line hook saw it before the motion was submitted.
RunProgramTask::MotionStart footprintStart() {
    RunProgramTask::MotionStart s;
    s.joints = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7};
    s.tcpPose = {0.4, -0.2, 0.3, 3.0, 0.1, -1.2};
    s.toolOffset = {0.0, 0.0, 0.12, 0.0, 0.0, 0.5};
    s.wobj = {0.5, 0.1, 0.0, 0.0, 0.0, 1.5};
    return s;
}

template <typename T>
std::shared_ptr<T> footprintMove(double vel, double acc) {
    auto task = std::make_shared<T>();
    task->data.vel = vel;
    task->data.acc = acc;
    task->data.rad = 0.05;
    task->lineCode = "task-line";
    return task;
}

template <typename T>
std::function<std::shared_ptr<Task>()> footprintJointMove(const FootprintJoints& target) {
    return [target] {
        auto task = footprintMove<T>(20, 30);
        task->data.target_pos = target;
        return std::shared_ptr<Task>(task);
    };
}

// A pose target, or the increment of a tool-relative move.
template <typename T>
std::function<std::shared_ptr<Task>()> footprintPoseMove(const FootprintPose& target) {
    return [target] {
        auto task = footprintMove<T>(0.1, 1);
        task->data.target_pose = target;
        return std::shared_ptr<Task>(task);
    };
}

std::function<std::shared_ptr<Task>()> footprintSplineMove(const std::vector<FootprintPose>& way) {
    return [way] {
        auto task = footprintMove<MoveSPLineTask>(0.1, 1);
        task->data.pose_data = way;
        return std::shared_ptr<Task>(task);
    };
}

TEST_F(RunProgramTaskTest, FootprintsRecordEachMotionWithItsStartAndTarget) {
    const RunProgramTask::MotionStart start = footprintStart();
    const FootprintPose target = {0.6, 0.2, 0.25, 3.1, -0.1, 0.4};
    const FootprintJoints poseStart = {0.4, -0.2, 0.3, 3.0, 0.1, -1.2, 0.0};
    const FootprintJoints poseTarget = {0.6, 0.2, 0.25, 3.1, -0.1, 0.4, 0.0};
    const FootprintPose increment = {0.01, 0.0, 0.0, 0.0, 0.0, 0.1};
    // The increment that undoes a move by (p, Rz(0.1)) is (-Rz(0.1)^T p, Rz(-0.1)).
    const FootprintJoints tcpBack = {-0.01 * std::cos(0.1), 0.01 * std::sin(0.1), 0.0, 0.0, 0.0, -0.1, 0.0};
    const std::vector<FootprintPose> way = {{0.1, 0, 0, 0, 0, 0}, {0.2, 0, 0, 0, 0, 0}, {0.3, 0, 0, 0, 0, 0}};
    struct FootprintCase {
        const char* what;
        std::function<std::shared_ptr<Task>()> make;
        int moveType;
        FootprintJoints start;
        FootprintJoints target;
        std::size_t pathSize;
    };
    const FootprintCase cases[] = {
        {"joint move", footprintJointMove<MovejTask>({1, 2, 3, 4, 5, 6, 7}), 2, start.joints, {1, 2, 3, 4, 5, 6, 7}, 0},
        {"joint move in rad/s", footprintJointMove<Movej2Task>({7, 6, 5, 4, 3, 2, 1}), 17, start.joints,
         {7, 6, 5, 4, 3, 2, 1}, 0},
        {"linear move", footprintPoseMove<MovelTask>(target), 3, poseStart, poseTarget, 0},
        {"joint move to a pose", footprintPoseMove<MovejPoseTask>(target), 9, poseStart, poseTarget, 0},
        {"joint move to a pose in rad/s", footprintPoseMove<MovejPose2Task>(target), 18, poseStart, poseTarget, 0},
        {"arc", footprintPoseMove<MoveArcTask>(target), 4, poseStart, poseTarget, 0},
        {"tool-relative move", footprintPoseMove<MoveTcpTask>(increment), 6, tcpBack, {0.01, 0, 0, 0, 0, 0.1, 0}, 0},
        {"spline", footprintSplineMove(way), 7, {}, {}, 3},
        {"speed move (header only)", [] { return std::shared_ptr<Task>(std::make_shared<MoveSpeedTask>()); }, 10, {},
         {}, 0},
    };
    for (const FootprintCase& c : cases) {
        SCOPED_TRACE(c.what);
        RunProgramTask run;
        run.motionStart = start;
        std::shared_ptr<Task> task = c.make();
        run.recordTaskFootprints(task, "prev", "cur", 12);
        ASSERT_EQ(run.footprints.size(), 1u);
        const footprintStructure& f = run.footprints.front();
        EXPECT_EQ(f.moveType, c.moveType);
        EXPECT_EQ(f.prevLineCode, "prev");
        EXPECT_EQ(f.curLineCode, "cur");
        EXPECT_EQ(f.luaLine, 12);
        EXPECT_EQ(f.taskLineCode, c.moveType == 10 ? "" : "task-line");
        expectArray(f.startPos, c.start);
        expectArray(f.targetPos, c.target);
        EXPECT_EQ(f.path.size(), c.pathSize);
        EXPECT_EQ(f.reversePath.size(), c.pathSize == 0 ? 0 : c.pathSize + 1);
    }

    // What the pose kinds carry besides their ends.
    RunProgramTask run;
    run.motionStart = start;
    auto arc = footprintMove<MoveArcTask>(0.2, 1.5);
    arc->data.target_pose = target;
    arc->data.cross_pose = {0.5, 0.0, 0.3, 3.0, 0.0, 0.0};
    arc->data.mode = 2;
    arc->data.q_near = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.0};
    arc->data.use_q_near = true;
    ASSERT_TRUE(arc->data.tcp.setName("gripper"));
    arc->data.tcp.bias = {0, 0, 0.2, 0, 0, 0};
    arc->data.tcp.mass = 1.5;
    arc->data.use_tcp = true;
    ASSERT_TRUE(arc->data.wobj.setName("table"));
    arc->data.wobj.bias = {1, 0, 0, 0, 0, 0};
    arc->data.use_wobj = true;
    run.recordTaskFootprints(arc, "", "a", 1);
    const footprintStructure& f = run.footprints.front();
    expectArray(f.viaPose, FootprintPose{0.5, 0.0, 0.3, 3.0, 0.0, 0.0});
    EXPECT_EQ(f.arcMode, 2);
    expectArray(f.qNear, FootprintJoints{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.0});
    EXPECT_TRUE(f.useQNear);
    EXPECT_STREQ(f.tool.name, "gripper");
    EXPECT_DOUBLE_EQ(f.tool.mass, 1.5);
    EXPECT_TRUE(f.useTcp);
    EXPECT_STREQ(f.wobj.name, "table");
    EXPECT_TRUE(f.useWobj);
    expectArray(f.startTcpOffset, start.toolOffset);
    expectArray(f.startWobj, start.wobj);
    EXPECT_DOUBLE_EQ(f.moveVel, 0.2);
    EXPECT_DOUBLE_EQ(f.moveAcc, 1.5);

    // A spline's way back: its way-points from last to first, then the start.
    auto spline = footprintMove<MoveSPLineTask>(0.1, 1);
    spline->data.pose_data = way;
    run.recordTaskFootprints(spline, "a", "s", 2);
    const std::vector<FootprintPose> back = {way[2], way[1], way[0], start.tcpPose};
    EXPECT_EQ(run.footprints.front().reversePath, back);
    EXPECT_EQ(run.footprints.front().path, way);

    // A task that moves nothing leaves no footprint.
    run.recordTaskFootprints(std::make_shared<PlainTask>(), "s", "io", 3);
    EXPECT_EQ(run.footprints.size(), 2u);
}

TEST_F(RunProgramTaskTest, FootprintListKeepsTheNewestFifty) {
    RunProgramTask run;
    EXPECT_EQ(run.footprintLimit, 50);
    for (int k = 1; k <= 51; ++k) {
        auto move = footprintMove<MovejTask>(20, 30);
        move->data.target_pos.fill(k);
        run.recordTaskFootprints(move, "", std::to_string(k), k);
    }
    ASSERT_EQ(run.footprints.size(), 50u);
    EXPECT_EQ(run.footprints.front().curLineCode, "51");
    EXPECT_DOUBLE_EQ(run.footprints.front().targetPos[6], 51.0);
    EXPECT_EQ(run.footprints.back().curLineCode, "2") << "the oldest is dropped";
    // A copy of the run task carries its footprints.
    EXPECT_EQ(std::dynamic_pointer_cast<RunProgramTask>(run.copy())->footprints.size(), 50u);
    run.initMoveFootprints();
    EXPECT_TRUE(run.footprints.empty());
}

// Three joint moves A, B, C (L = C, B, A), stepped back past the oldest and
// forward to the live position again.
TEST_F(RunProgramTaskTest, BackStepsWalkTheFootprintsBothWays) {
    RunProgramTask run;
    const char* const names[] = {"A", "B", "C"};
    std::string prev = "start";
    for (int k = 0; k < 3; ++k) {
        run.motionStart.joints.fill(k);  // each move starts where the one before ended
        auto move = footprintMove<MovejTask>(20 + k, 30 + k);
        move->data.target_pos.fill(k + 1);
        move->lineCode = std::string("task ") + names[k];
        run.recordTaskFootprints(move, prev, names[k], 10 * (k + 1));
        prev = names[k];
    }
    drainErrors();
    struct BackStepCase {
        int direction;
        bool moves;
        double to;  // every joint of the move's target
        int position;
        int lastDirection;
        const char* line;  // the line code shown next
        int luaLine;
    };
    const BackStepCase steps[] = {
        {-1, false, 0, -1, -1, "C", -1},       // turns only; shows what the next step retraces
        {-1, true, 2, 0, -1, "B", 30},         // C back to its start
        {-1, true, 1, 1, -1, "A", 20},         // B back
        {-1, true, 0, 2, -1, "start", 10},     // A back
        {-1, false, 0, 2, -1, "start", -1},    // nothing older: "No nodes on the front"
        {1, false, 0, 2, 1, "A", -1},          // turns only
        {1, true, 1, 1, 1, "B", 10},           // A again
        {1, true, 2, 0, 1, "C", 20},           // B again
        {1, true, 3, -1, 1, "live", 30},       // C again; the caller's line stays
        {1, false, 0, -1, 1, "live", -1},      // nothing left to replay
    };
    int k = 0;
    for (const BackStepCase& c : steps) {
        SCOPED_TRACE("step " + std::to_string(k++));
        std::string line = "live";
        int luaLine = -1;
        std::shared_ptr<Task> move = run.backStepRun(c.direction, line, luaLine);
        EXPECT_EQ(run.backStepPosition, c.position);
        EXPECT_EQ(run.lastStepDirection, c.lastDirection);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(luaLine, c.luaLine);
        ASSERT_EQ(move != nullptr, c.moves);
        if (move) {
            auto* movej = dynamic_cast<MovejTask*>(move.get());
            ASSERT_NE(movej, nullptr);
            expectArray(movej->data.target_pos, FootprintJoints{c.to, c.to, c.to, c.to, c.to, c.to, c.to});
            EXPECT_EQ(move->block.load(), Task::SelfFollowed);
            EXPECT_EQ(movej->data.rad, 0.0);
            EXPECT_EQ(move->lineCode, std::string("task ") + (c.luaLine == 10 ? "A" : c.luaLine == 20 ? "B" : "C"));
            EXPECT_DOUBLE_EQ(movej->data.vel, 20 + c.luaLine / 10 - 1);
        }
        const std::vector<RCError> raised = drainErrors();
        const bool pastOldest = c.direction == -1 && !c.moves && k == 5;
        ASSERT_EQ(raised.size(), pastOldest ? 1u : 0u);
        if (pastOldest) {
            EXPECT_EQ(raised[0].code, 192u);
            EXPECT_STREQ(raised[0].message, "No nodes on the front");
            EXPECT_EQ(raised[0].event, RCError::NONE);
            EXPECT_TRUE(raised[0].record);
        }
    }

    // With no motion recorded a step back reads nothing.
    RunProgramTask empty;
    std::string line = "live";
    int luaLine = -1;
    EXPECT_EQ(empty.backStepRun(-1, line, luaLine), nullptr);
    EXPECT_EQ(empty.backStepRun(-1, line, luaLine), nullptr);
    EXPECT_EQ(empty.backStepPosition, -1);
    EXPECT_EQ(line, "live");
    EXPECT_EQ(drainErrors().size(), 1u);
}

// Each back step ends where its forward step began: checked by composing
// the recorded motion with the way back, frames written out by hand.
TEST_F(RunProgramTaskTest, BackStepMovesUndoTheirForwardMoves) {
    const RunProgramTask::MotionStart start = footprintStart();
    const FootprintPose target = {0.6, 0.2, 0.25, 3.1, -0.1, 0.4};

    // Tool-relative: start * F(forward) * F(back) is the start again, also
    // for a turn about two axes with a shift.
    const FootprintPose increments[] = {
        {0.01, 0, 0, 0, 0, 0}, {0.01, 0, 0, 0, 0, 0.1}, {0.02, -0.01, 0.03, 0.3, -0.2, 0.1}};
    for (const FootprintPose& inc : increments) {
        SCOPED_TRACE(inc[5]);
        RunProgramTask run;
        run.motionStart = start;
        auto tcp = footprintMove<MoveTcpTask>(0.1, 1);
        tcp->data.target_pose = inc;
        run.recordTaskFootprints(tcp, "", "t", 1);
        std::string line;
        int luaLine = 0;
        run.backStepRun(-1, line, luaLine);
        std::shared_ptr<Task> back = run.backStepRun(-1, line, luaLine);
        auto* backTcp = dynamic_cast<MoveTcpTask*>(back.get());
        ASSERT_NE(backTcp, nullptr);
        const FootprintMatrix s = footprintFrame(start.tcpPose);
        const FootprintMatrix there = footprintCompose(s, footprintFrame(inc));
        expectSameFrame(footprintCompose(there, footprintFrame(backTcp->data.target_pose)), s);
        // And forward again repeats the recorded increment.
        run.backStepRun(1, line, luaLine);
        const std::shared_ptr<Task> forward = run.backStepRun(1, line, luaLine);
        auto* again = dynamic_cast<MoveTcpTask*>(forward.get());
        ASSERT_NE(again, nullptr);
        expectArray(again->data.target_pose, inc);
    }
    {
        // The plain shift of the tool goes back by the opposite shift.
        RunProgramTask run;
        auto tcp = footprintMove<MoveTcpTask>(0.1, 1);
        tcp->data.target_pose = {0.01, 0, 0, 0, 0, 0};
        run.recordTaskFootprints(tcp, "", "t", 1);
        expectArray(run.footprints.front().startPos, FootprintJoints{-0.01, 0, 0, 0, 0, 0, 0});
    }

    // Pose moves go back to the start pose with the move's own frames; an
    // arc keeps its intermediate pose.
    {
        RunProgramTask run;
        run.motionStart = start;
        auto arc = footprintMove<MoveArcTask>(0.2, 1.5);
        arc->data.target_pose = target;
        arc->data.cross_pose = {0.5, 0.0, 0.3, 3.0, 0.0, 0.0};
        arc->data.mode = 1;
        arc->data.q_near = {1, 1, 1, 1, 1, 1, 0};
        arc->data.use_q_near = true;
        ASSERT_TRUE(arc->data.tcp.setName("gripper"));
        arc->data.use_tcp = true;
        run.recordTaskFootprints(arc, "", "a", 1);
        std::string line;
        int luaLine = 0;
        run.backStepRun(-1, line, luaLine);
        const std::shared_ptr<Task> backward = run.backStepRun(-1, line, luaLine);
        auto* back = dynamic_cast<MoveArcTask*>(backward.get());
        ASSERT_NE(back, nullptr);
        expectArray(back->data.target_pose, start.tcpPose);
        expectArray(back->data.cross_pose, FootprintPose{0.5, 0.0, 0.3, 3.0, 0.0, 0.0});
        EXPECT_EQ(back->data.mode, 1);
        EXPECT_STREQ(back->data.tcp.name, "gripper");
        EXPECT_TRUE(back->data.use_tcp);
        EXPECT_FALSE(back->data.use_q_near);
        EXPECT_EQ(back->data.rad, 0.0);
        EXPECT_DOUBLE_EQ(back->data.vel, 0.2);
    }

    // A spline goes back through its way-points to the start pose, with the
    // tool and work object that were active at its start.
    {
        RunProgramTask run;
        run.motionStart = start;
        auto spline = footprintMove<MoveSPLineTask>(0.1, 1);
        spline->data.pose_data = {{0.1, 0, 0, 0, 0, 0}, {0.2, 0, 0, 0, 0, 0}};
        ASSERT_TRUE(spline->data.tcp.setName("gripper"));
        spline->data.tcp.mass = 2.0;
        spline->data.use_tcp = true;
        run.recordTaskFootprints(spline, "", "s", 1);
        std::string line;
        int luaLine = 0;
        run.backStepRun(-1, line, luaLine);
        const std::shared_ptr<Task> backward = run.backStepRun(-1, line, luaLine);
        auto* back = dynamic_cast<MoveSPLineTask*>(backward.get());
        ASSERT_NE(back, nullptr);
        const std::vector<FootprintPose> way = {{0.2, 0, 0, 0, 0, 0}, {0.1, 0, 0, 0, 0, 0}, start.tcpPose};
        EXPECT_EQ(back->data.pose_data, way);
        EXPECT_STREQ(back->data.tcp.name, "");
        expectArray(back->data.tcp.bias, start.toolOffset);
        EXPECT_EQ(back->data.tcp.mass, 0.0);
        expectArray(back->data.wobj.bias, start.wobj);
        EXPECT_TRUE(back->data.use_tcp);
        run.backStepRun(1, line, luaLine);
        const std::shared_ptr<Task> forward = run.backStepRun(1, line, luaLine);
        auto* again = dynamic_cast<MoveSPLineTask*>(forward.get());
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->data.pose_data.size(), 2u);
        EXPECT_STREQ(again->data.tcp.name, "gripper");
    }

    // A footprint of another kind is stepped over without a move.
    {
        RunProgramTask run;
        run.recordTaskFootprints(std::make_shared<MoveSpeedTask>(), "", "v", 1);
        std::string line;
        int luaLine = 0;
        run.backStepRun(-1, line, luaLine);
        EXPECT_EQ(run.backStepRun(-1, line, luaLine), nullptr);
        EXPECT_EQ(run.backStepPosition, 0);
    }
}

// Stands for the arm: a joint move ends with the measured joints at its
// target.
class FootprintArmHandler : public BaseHandler {
public:
    FootprintArmHandler() {
        registerType(2, 2);
        thread_ = std::thread([this] {
            while (!stop_) {
                std::shared_ptr<Task> t;
                if (!takeTask(t)) {
                    std::this_thread::sleep_for(1ms);
                    continue;
                }
                auto* move = dynamic_cast<MovejTask*>(t.get());
                if (move != nullptr) {
                    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
                    for (std::size_t j = 0; j < StatusSnapshot::s_data_block.joints.size(); ++j)
                        StatusSnapshot::s_data_block.joints[j].position = static_cast<float>(move->data.target_pos[j]);
                }
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    ++moves_;
                }
                t->setToEnd(move != nullptr ? Task::Finished : Task::Error);
            }
        });
    }
    ~FootprintArmHandler() override {
        stop_ = true;
        thread_.join();
    }
    int moves() {
        std::lock_guard<std::mutex> lock(mu_);
        return moves_;
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    int moves_ = 0;
    std::thread thread_;
};

float footprintArmJoint() {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    return StatusSnapshot::s_data_block.joints[0].position;
}

// A program in step mode walks back over its two joint moves to where it
// started and forward again, then runs on.
TEST_F(RunProgramTaskTest, StepModeMovesTheArmBackAndForwardAlongTheProgramsMotions) {
    {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        for (auto& j : StatusSnapshot::s_data_block.joints) j.position = 0.0f;
    }
    auto dispatcher = std::make_shared<TaskDispatcher>();
    auto arm = std::make_shared<FootprintArmHandler>();
    dispatcher->addHandler(arm);
    ASSERT_TRUE(dispatcher->activate());
    RobotService::registerTaskDispatcher(dispatcher);
    save("moves.lua",
         "set_line_code(\"b1\")\nmovej_to(1)\n"
         "set_line_code(\"b2\")\nmovej_to(2)\n"
         "set_line_code(\"b3\")\nact(3)\n");
    {
        ProgramRun run(request("program/moves.lua", R"(,"stepRunMode":true)"));
        const auto shown = [] { return ProgramRunState::getText(ProgramRunState::lineCode); };
        const auto step = [&](int index, const char* line, float joint, int moves) {
            SCOPED_TRACE(std::to_string(index) + " to " + line);
            run.task().takeStepRun(true, index);
            ASSERT_TRUE(waitFor([&] {
                return run.task().stepRunIndex.load() == 0 && arm->moves() == moves && shown() == line &&
                       footprintArmJoint() == joint;
            })) << shown() << " " << footprintArmJoint() << " " << arm->moves();
        };
        ASSERT_TRUE(waitFor([&] { return shown() == "b1"; }));
        step(1, "b2", 1.0f, 1);
        step(1, "b3", 2.0f, 2);
        ASSERT_EQ(run.task().footprints.size(), 2u);
        step(-1, "b2", 2.0f, 2);  // turns only
        step(-1, "b1", 1.0f, 3);  // the second move back
        step(-1, "", 0.0f, 4);    // the first move back, to where the program began
        step(1, "b1", 0.0f, 4);   // turns only
        step(1, "b2", 1.0f, 5);
        step(1, "b3", 2.0f, 6);
        EXPECT_TRUE(acts().empty());
        // At the live position the next step runs the program on.
        run.task().takeStepRun(false, 1);
        ASSERT_TRUE(run.ended());
        EXPECT_EQ(run.task().getTaskState(), Task::Finished);
        EXPECT_EQ(acts(), std::vector<int>{3});
        EXPECT_EQ(arm->moves(), 6);
        EXPECT_TRUE(run.task().footprints.empty()) << "emptied at the end";
    }
    RobotService::registerTaskDispatcher(nullptr);
    dispatcher->deactivate();
}

}  // namespace
}  // namespace rc::control
