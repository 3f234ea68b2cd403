// Robot programs move the simulated arm end to end: a Lua program saved
// under the project runs by the run-program task ("runProg", as a front end
// sends it), and its moves reach the drives. The program follows pause,
// resume and stop from another source and step commands that arrive as
// further run requests (back over the program's moves and forward again);
// a script error and a refused move end it with the "Compiler error"
// record, whose stop leaves a program started after the failure running
// however late the record is drained, as a change of operation mode's pause
// leaves a program started after the change to its operator; the script
// sandbox holds for programs; a run's end switches speed, acceleration,
// singularity, posture control and combined motion off. Programs poll their
// event queue; hook scripts run at a program's start and end (a failing one
// refuses the start); a background script moves the arm beside them with
// its own source.
//
// The programs' move function is a small test function, `test_movej`
// (joints, speed percent, acceleration percent [, block]), that leaves a
// joint move for the line hook as the motion script functions do, without
// their argument checks (so a move the controller refuses can be made);
// `set_line_code` marks block starts as translated block programs do.
// Targets are the programs' own numbers; the arm's position comes from the
// set-points the arm cycle publishes.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/rsi_media.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/motion/MoveControlNew.h"
#include "control/filesystem/EventManagement.h"
#include "control/info/ErrorDrain.h"
#include "control/model/DataBlock.h"
#include "control/model/StatusPublication.h"
#include "control/program/DaemonScriptTask.h"
#include "control/program/HookEventManagement.h"
#include "control/program/RunProgramTask.h"
#include "control/task/RobotService.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/TaskBeanFactory.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;
using namespace std::chrono_literals;

constexpr std::uint32_t kCompilerError = 192u << 16;
constexpr int kProgramStopped = 0;
constexpr int kProgramRunning = 2;
constexpr int kProgramPaused = 3;
constexpr auto kReadyLimit = std::chrono::seconds(50);
constexpr auto kRunLimit = std::chrono::seconds(120);
constexpr auto kStateLimit = std::chrono::seconds(10);
constexpr double kAtTarget = 1e-6;  // rad
// The simulated joints measure whole counts of 2^19 per turn; a position
// taken from the measurement lies within two counts of where the joint
// was commanded to rest.
constexpr double kMeasuredAtTarget = 2.0 * 2.0 * M_PI / 524288.0;  // rad

// ---- The program's script functions (test only) ----

int testMovej(lua_State* L) {
    if (rc::compiler::CallContract::skipForStartLine(L)) return 0;
    luaL_checktype(L, 1, LUA_TTABLE);
    Joints q{};
    for (int j = 0; j < kJoints; ++j) {
        lua_rawgeti(L, 1, j + 1);
        q[static_cast<std::size_t>(j)] = luaL_checknumber(L, -1);
        lua_pop(L, 1);
    }
    const double speed = luaL_checknumber(L, 2);
    const bool block = lua_gettop(L) < 4 || lua_toboolean(L, 4) != 0;
    std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName("movej");
    task->fromString(jointRequest(q, speed));
    task->block.store(block ? Task::SelfFollowed : Task::NonBlock);
    lua_pushinteger(L, rc::compiler::CallContract::leaveTask(L, task));
    return 1;
}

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

// `test_movej` always; `movej` and `set_line_code` where the build has no
// such script functions of its own (the template's sample calls `movej`).
void addProgramFunctions() {
    SysFunRegistry::add("test_movej", testMovej);
    if (SysFunRegistry::find("movej") == nullptr) SysFunRegistry::add("movej", testMovej);
    if (SysFunRegistry::find("set_line_code") == nullptr) SysFunRegistry::add("set_line_code", testSetLineCode);
}

bool near(const Joints& a, const Joints& b) {
    for (std::size_t j = 0; j < a.size(); ++j)
        if (std::fabs(a[j] - b[j]) > kAtTarget) return false;
    return true;
}

bool nearMeasured(const Joints& a, const Joints& b) {
    for (std::size_t j = 0; j < a.size(); ++j)
        if (std::fabs(a[j] - b[j]) > kMeasuredAtTarget) return false;
    return true;
}

// Whether the recorded set-points from `from` on came to `q`.
bool passedThrough(const std::vector<Sample>& samples, const Joints& q) {
    for (const Sample& s : samples)
        if (near(s.command, q)) return true;
    return false;
}

// Holds the status publisher inside its drain step, at a record raised for
// that, as a loaded publisher would be late: the cycle that drained the
// record has made its checks of state changes, the next one makes them only
// once the hold ends. Every record still reaches the test's collection.
class PublisherHold {
public:
    PublisherHold() {
        s_release = false;
        s_held = false;
        ErrorDrain::s_tap = &tap;
        RCError(0, 0, 1, kMarker, "", RCError::NONE, true, false, "", 0, false);
    }
    ~PublisherHold() {
        s_release = true;
        ErrorDrain::s_tap = &DrainedErrors::tap;
    }
    PublisherHold(const PublisherHold&) = delete;
    PublisherHold& operator=(const PublisherHold&) = delete;

    static bool held() { return waitUntil([] { return s_held.load(); }, kStateLimit); }

private:
    static constexpr const char* kMarker = "status publisher held by the test";
    static void tap(const RCError& error) {
        DrainedErrors::tap(error);
        if (std::strcmp(error.message, kMarker) != 0) return;
        s_held = true;
        while (!s_release.load()) std::this_thread::sleep_for(1ms);
    }
    static inline std::atomic<bool> s_held{false};
    static inline std::atomic<bool> s_release{false};
};

const Joints kA{0.2, -0.3, 1.4, 0.1, 1.2, 0.3};
const Joints kB{-0.3, 0.2, 1.9, -0.2, 1.5, -0.4};
const Joints kC{0.1, 0.1, 1.6, 0.0, 1.4, 0.0};

class ProgramRunMotionTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(run_.stop(), 0); }

    std::string save(const std::string& name, const std::string& text) {
        const std::string path = run_.home().file("project/project_1/" + name);
        EXPECT_TRUE(brix::test::writeText(path, text));
        return path;
    }

    static int submitByName(const char* name, const std::string& request = std::string()) {
        return e2e::submitByName(name, request, std::chrono::seconds(60));
    }

    // A run request as the web interface sends it.
    static std::shared_ptr<Task> runRequest(const char* taskName, const std::string& program, const std::string& extra = "") {
        return taskByName(taskName,
                          std::string(R"({"task":")") + taskName + R"(","id":1,"req":{"name":")" + program + "\"" + extra + "}}");
    }

    // Starts a program from the web interface and waits until the program
    // state says Running.
    std::shared_ptr<Task> start(const std::string& program, const std::string& extra = "") {
        // The program before has left the dispatcher.
        EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == kProgramStopped; }, kStateLimit));
        std::shared_ptr<Task> run = runRequest("runProg", program, extra);
        EXPECT_EQ(RobotService::call(run, Task::WebUI, -1, -1), 0) << describe(drainErrors()) << armStates();
        EXPECT_TRUE(waitUntil([&] { return GlobalValue::s_state_program.load() == kProgramRunning || run->isEnded(); },
                              kStateLimit));
        return run;
    }

    // The records raised so far, once one of them is a "Compiler error": the
    // status publisher may still hold it between the error list and the tap
    // when the program's task has ended.
    static std::vector<RCError> recordsWithCompilerError() {
        return drainErrorsUntil(
            [](const std::vector<RCError>& records) {
                return std::any_of(records.begin(), records.end(),
                                   [](const RCError& e) { return e.code == kCompilerError; });
            },
            kStateLimit);
    }

    // The one "Compiler error" record among the records; its detail.
    static std::string compilerError(const std::vector<RCError>& records) {
        std::string detail;
        int n = 0;
        for (const RCError& e : records) {
            if (e.code != kCompilerError) continue;
            ++n;
            detail = e.detail;
            EXPECT_STREQ(e.message, "Compiler error");
            EXPECT_EQ(e.event, RCError::STOP);
        }
        EXPECT_EQ(n, 1) << describe(records);
        return detail;
    }

    Joints rest() { return commandAtRest(*recorder_, std::chrono::seconds(5)); }

    ControllerRun run_{"brix-program-run"};
    std::unique_ptr<Recorder> recorder_;
};

TEST_F(ProgramRunMotionTest, ProgramsMoveTheArmFollowCommandsAndReportTheirErrors) {
    ASSERT_TRUE(run_.waitReady(kReadyLimit)) << "the start-up did not reach \"Robot System Ready\"";
    // The home made from the template has the project's program and replay
    // folders (a track recording writes into replay/).
    EXPECT_TRUE(std::filesystem::is_directory(run_.home().file("project/project_1/program")));
    EXPECT_TRUE(std::filesystem::is_directory(run_.home().file("project/project_1/replay")));
    addProgramFunctions();
    const UiHeartbeat heartbeat;
    ASSERT_TRUE(startArm(recorder_, nullptr, [](const char* name) { return submitByName(name); }))
        << describe(drainErrors()) << armStates();
    drainErrors();

    {
        SCOPED_TRACE("the home template's sample program runs to its end");
        const Joints first{0.0, 0.0, 1.5708, 0.0, 1.5708, 0.0};
        const Joints second{0.5236, -0.2618, 1.3090, 0.0, 1.5708, 0.0};
        const Joints third{-0.5236, 0.2618, 1.8326, 0.2618, 1.3090, 0.5236};
        const std::size_t from = recorder_->size();
        std::shared_ptr<Task> run = start("program/sample.lua");
        EXPECT_EQ(GlobalValue::s_state_program.load(), kProgramRunning);
        ASSERT_GE(waitEnd(run, kRunLimit), 0) << armStates();
        EXPECT_EQ(run->getTaskState(), Task::Finished) << describe(drainErrors());
        EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == kProgramStopped; }, kStateLimit));
        EXPECT_TRUE(near(rest(), first));
        const std::vector<Sample> moved = recorder_->since(from);
        EXPECT_TRUE(passedThrough(moved, second));
        EXPECT_TRUE(passedThrough(moved, third));
        EXPECT_EQ(RunProgramTask::compiler, nullptr);
        EXPECT_TRUE(drainErrors().empty());
    }

    {
        SCOPED_TRACE("pause, resume and stop from the RPC side act on a program started from the web");
        save("program/e2e/loop.lua", "for i = 1, 40 do\n  test_movej(" + luaList(kA) + ", 30, 50)\n  test_movej(" + luaList(kB) +
                                         ", 30, 50)\nend\n");
        std::shared_ptr<Task> run = start("program/e2e/loop.lua");
        ASSERT_FALSE(run->isEnded()) << describe(drainErrors());
        // Moving: the set-points change.
        const Joints before = recorder_->last().command;
        ASSERT_TRUE(waitUntil([&] { return recorder_->last().command != before; }, kStateLimit));

        ASSERT_EQ(submitAndWait(taskByName("pause"), Task::Rpc, kStateLimit), Task::Finished) << armStates();
        EXPECT_TRUE(waitUntil([&] { return run->getTaskState() == Task::Paused; }, kStateLimit));
        EXPECT_EQ(GlobalValue::s_state_program.load(), kProgramPaused);
        const Joints held = rest();
        const std::size_t heldFrom = recorder_->size();
        waitUntil([&] { return recorder_->size() >= heldFrom + 50; }, kStateLimit);
        for (const Sample& s : recorder_->since(heldFrom)) ASSERT_EQ(s.command, held) << "the paused program moved";

        ASSERT_EQ(submitAndWait(taskByName("resume"), Task::Rpc, kStateLimit), Task::Finished) << describe(drainErrors());
        EXPECT_TRUE(waitUntil([&] { return recorder_->last().command != held; }, kStateLimit)) << "no move after resume";
        EXPECT_TRUE(waitUntil([&] { return run->getTaskState() == Task::Running; }, kStateLimit));
        EXPECT_EQ(GlobalValue::s_state_program.load(), kProgramRunning);

        ASSERT_GE(submitAndWait(taskByName("stop"), Task::Rpc, kStateLimit), 0) << armStates();
        ASSERT_GE(waitEnd(run, kRunLimit), 0);
        EXPECT_EQ(run->getTaskState(), Task::Finished);
        EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == kProgramStopped; }, kStateLimit));
        rest();
        drainErrors();
        waitStopsEnded();
    }

    {
        SCOPED_TRACE("a script error ends the program with the record of file, line and message");
        ASSERT_EQ(submitByName("movej", jointRequest(kC, 50)), Task::Finished) << describe(drainErrors());
        save("program/e2e/err.lua", "test_movej(" + luaList(kA) + ", 50, 50)\nlocal x = nil\nx.y = 1\ntest_movej(" + luaList(kB) +
                                        ", 50, 50)\n");
        std::shared_ptr<Task> run = start("program/e2e/err.lua");
        ASSERT_GE(waitEnd(run, kRunLimit), 0);
        EXPECT_EQ(run->getTaskState(), Task::Error);
        EXPECT_EQ(compilerError(recordsWithCompilerError()), "/program/e2e/err.lua:3: attempt to index a nil value (local 'x') |  | "
                                                "2. local x = nil\n3. x.y = 1\n4. test_movej(" +
                                                    luaList(kB) + ", 50, 50)\n");
        EXPECT_TRUE(near(rest(), kA));
        EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == kProgramStopped; }, kStateLimit));
    }

    {
        SCOPED_TRACE("a script error's stop leaves a program started before its record was drained running");
        save("program/e2e/fails.lua", "local x = nil\nx.y = 1\n");
        save("program/e2e/after.lua", "test_movej(" + luaList(kC) + ", 30, 50)\ntest_movej(" + luaList(kA) + ", 30, 50)\n");
        ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == kProgramStopped; }, kStateLimit));
        drainErrors();
        std::shared_ptr<Task> failed = runRequest("runProg", "program/e2e/fails.lua");
        std::shared_ptr<Task> after = runRequest("runProg", "program/e2e/after.lua");
        {
            // The drain is held, as a loaded publisher would be late, from
            // before the failure until the next program runs: the failure's
            // record and its stop wait in the ring meanwhile.
            const std::lock_guard<std::mutex> drainHeld(RCError::s_mutex);
            ASSERT_EQ(RobotService::call(failed, Task::Rpc, -1, -1), 0);
            ASSERT_GE(waitEnd(failed, kRunLimit), 0);
            EXPECT_EQ(failed->getTaskState(), Task::Error);
            ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == kProgramStopped; }, kStateLimit));
            ASSERT_EQ(RobotService::call(after, Task::Rpc, -1, -1), 0) << armStates();
            ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == kProgramRunning; }, kStateLimit));
        }
        // The publisher, not this test, takes the record out of the ring, so
        // that its stop is listed; the drain step ends before its lock is free.
        ASSERT_TRUE(waitUntil([] { return RCError::s_error_list.is_empty(); }, kStateLimit));
        { const std::lock_guard<std::mutex> drained(RCError::s_mutex); }
        EXPECT_EQ(compilerError(recordsWithCompilerError()).rfind("/program/e2e/fails.lua:2:", 0), 0u);
        // Its stop, listed by the drain step, has ended and left the program
        // state to the program that runs on (an operator may stop it).
        ASSERT_TRUE(waitUntil(
            [] {
                return RobotService::getDispatcher()->findCertainTask(wireOf(TaskFamily::kTaskControl),
                                                                      TaskControlKind::kStop) == nullptr;
            },
            kStateLimit));
        const int stateAfterStop = GlobalValue::s_state_program.load();
        if (!after->isEnded()) { EXPECT_EQ(stateAfterStop, kProgramRunning); }
        ASSERT_GE(waitEnd(after, kRunLimit), 0);
        EXPECT_EQ(after->getTaskState(), Task::Finished) << after->getErrorCode();
        EXPECT_EQ(after->getErrorCode(), "");
        EXPECT_TRUE(near(rest(), kA)) << "the later program ran to its end";
    }

    {
        SCOPED_TRACE("a change of operation mode's pause leaves a program started after the change to its operator");
        save("program/e2e/afterMode.lua",
             "for i = 1, 40 do\n  test_movej(" + luaList(kA) + ", 30, 50)\n  test_movej(" + luaList(kB) + ", 30, 50)\nend\n");
        ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == kProgramStopped; }, kStateLimit));
        const int foundMode = GlobalValue::s_data_robot.operationMode;
        const int otherMode = foundMode == 0 ? 1 : 0;
        auto switchMode = [](int mode) {
            return submitAndWait(taskByName("switchMode", R"({"task":"switchMode","req":{"mode":)" +
                                                              std::to_string(mode) + "}}"),
                                 Task::WebUI, kStateLimit) == Task::Finished &&
                   waitUntil([mode] { return GlobalValue::s_data_robot.operationMode == mode; }, kStateLimit);
        };
        std::shared_ptr<Task> run = runRequest("runProg", "program/e2e/afterMode.lua");
        {
            // The publisher sees the change only once the program started
            // after it runs: the change's pause finds that program listed
            // past the change.
            const PublisherHold hold;
            ASSERT_TRUE(PublisherHold::held());
            ASSERT_TRUE(switchMode(otherMode)) << describe(drainErrors());
            ASSERT_EQ(RobotService::call(run, Task::Rpc, -1, -1), 0) << armStates();
            ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == kProgramRunning; }, kStateLimit));
        }
        // The second copy comes after the checks of the first, which held
        // the new mode: the change's pause is listed by then, then it ends.
        StatusPublication::awaitCurrent();
        StatusPublication::awaitCurrent();
        ASSERT_TRUE(waitUntil(
            [] {
                return RobotService::getDispatcher()->findCertainTask(wireOf(TaskFamily::kTaskControl),
                                                                      TaskControlKind::kPause) == nullptr;
            },
            kStateLimit));
        EXPECT_EQ(GlobalValue::s_state_program.load(), kProgramRunning);
        EXPECT_EQ(run->getTaskState(), Task::Running) << "the change's pause is not the later program's";
        // The operator pauses the program that runs on, and stops it.
        std::shared_ptr<Task> pause = taskByName("pause");
        EXPECT_EQ(submitAndWait(pause, Task::Rpc, kStateLimit), Task::Finished) << pause->getErrorCode();
        EXPECT_TRUE(waitUntil([&] { return run->getTaskState() == Task::Paused; }, kStateLimit));
        EXPECT_EQ(GlobalValue::s_state_program.load(), kProgramPaused);
        ASSERT_GE(submitAndWait(taskByName("stop"), Task::Rpc, kStateLimit), 0) << armStates();
        ASSERT_GE(waitEnd(run, kRunLimit), 0);
        EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == kProgramStopped; }, kStateLimit));
        ASSERT_TRUE(switchMode(foundMode)) << describe(drainErrors());
        waitStopsEnded();
        rest();
        drainErrors();
    }

    {
        SCOPED_TRACE("a move the controller refuses stops the program with its record");
        save("program/e2e/refused.lua", "test_movej(" + luaList(kB) + ", 50, 50)\ntest_movej(" + luaList(kC) +
                                            ", 250, 50)\ntest_movej(" + luaList(kA) + ", 50, 50)\n");
        const std::size_t from = recorder_->size();
        std::shared_ptr<Task> run = start("program/e2e/refused.lua");
        ASSERT_GE(waitEnd(run, kRunLimit), 0);
        EXPECT_EQ(run->getTaskState(), Task::Error);
        const std::string detail = compilerError(recordsWithCompilerError());
        EXPECT_EQ(detail.rfind("/program/e2e/refused.lua:2: Task refused (8) MovejTask | ", 0), 0u) << detail;
        EXPECT_TRUE(near(rest(), kB));
        EXPECT_FALSE(passedThrough(recorder_->since(from), kC));
    }

    {
        SCOPED_TRACE("step commands reach a running program as further run requests");
        save("program/e2e/steps.lua", "set_line_code(\"b1\")\ntest_movej(" + luaList(kA) + ", 50, 50)\nset_line_code(\"b2\")\ntest_movej(" +
                                          luaList(kC) + ", 50, 50)\n");
        std::shared_ptr<Task> run = start("program/e2e/steps.lua", R"(,"stepRunMode":true)");
        ASSERT_TRUE(waitUntil([] { return ProgramRunState::getText(ProgramRunState::lineCode) == "b1"; }, kStateLimit));
        EXPECT_TRUE(near(rest(), kB)) << "the program moved before its first step";
        // Refused (a program runs), but its step command is handed over.
        std::shared_ptr<Task> step = runRequest("stepRunProg", "program/e2e/steps.lua", R"(,"stepRunMode":true,"stepRunIndex":1)");
        EXPECT_EQ(RobotService::call(step, Task::Rpc, -1, -1), Task::Illegal);
        ASSERT_TRUE(waitUntil([] { return ProgramRunState::getText(ProgramRunState::lineCode) == "b2"; }, kRunLimit));
        EXPECT_TRUE(near(rest(), kA));
        EXPECT_FALSE(run->isEnded());
        // Back over the first move to where the program began, and forward
        // again: the first request of each direction only turns it.
        auto* program = dynamic_cast<RunProgramTask*>(run.get());
        ASSERT_NE(program, nullptr);
        const auto stepTo = [&](int index, const char* shown) {
            SCOPED_TRACE(std::to_string(index) + " shows \"" + shown + "\"");
            const std::string extra = R"(,"stepRunMode":true,"stepRunIndex":)" + std::to_string(index);
            std::shared_ptr<Task> request = runRequest("stepRunProg", "program/e2e/steps.lua", extra);
            EXPECT_EQ(RobotService::call(request, Task::Rpc, -1, -1), Task::Illegal);
            const auto done = [&] {
                return program->stepRunIndex.load() == 0 &&
                       ProgramRunState::getText(ProgramRunState::lineCode) == shown;
            };
            EXPECT_TRUE(waitUntil(done, kRunLimit));
        };
        stepTo(-1, "b1");
        EXPECT_TRUE(near(rest(), kA));
        stepTo(-1, "");
        // The way back goes to the joints measured when the first move was
        // submitted: the start within the measurement's resolution.
        EXPECT_TRUE(nearMeasured(rest(), kB)) << "the back step ends where the first move began";
        stepTo(1, "b1");
        stepTo(1, "b2");
        EXPECT_TRUE(near(rest(), kA));
        EXPECT_FALSE(run->isEnded());
        std::shared_ptr<Task> off = runRequest("runProg", "program/e2e/steps.lua", R"(,"stepRunMode":false)");
        EXPECT_EQ(RobotService::call(off, Task::WebUI, -1, -1), Task::Illegal);
        ASSERT_GE(waitEnd(run, kRunLimit), 0);
        EXPECT_EQ(run->getTaskState(), Task::Finished) << describe(drainErrors());
        EXPECT_TRUE(near(rest(), kC));
        drainErrors();
    }

    {
        SCOPED_TRACE("a non-blocking move lets the program end at once; the run waits for the move");
        save("program/e2e/nonblock.lua", "test_movej(" + luaList(kB) + ", 20, 50, false)\n");
        std::shared_ptr<Task> run = start("program/e2e/nonblock.lua");
        ASSERT_GE(waitEnd(run, kRunLimit), 0);
        EXPECT_EQ(run->getTaskState(), Task::Finished) << describe(drainErrors());
        // The run ended only after its last move had left the dispatcher.
        EXPECT_EQ(RobotService::getDispatcher()->findCertainTask(2, -1), nullptr);
        EXPECT_TRUE(near(rest(), kB));
    }

    {
        SCOPED_TRACE("the sandbox holds for programs");
        const std::string out = run_.home().file("project/project_1/program/e2e/out.txt");
        save("program/e2e/sandbox.lua", "assert(os.execute == nil, 'os.execute')\nassert(io.popen == nil, 'io.popen')\n"
                                        "assert(io.open('/etc/hostname') == nil, 'outside the home')\n"
                                        "local f = assert(io.open('" + out + "', 'w'))\nf:write('inside')\nf:close()\n");
        std::shared_ptr<Task> run = start("program/e2e/sandbox.lua");
        ASSERT_GE(waitEnd(run, kRunLimit), 0);
        EXPECT_EQ(run->getTaskState(), Task::Finished) << describe(drainErrors());
        EXPECT_EQ(brix::test::readText(out), "inside");
        EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == kProgramStopped; }, kStateLimit));
    }

    {
        SCOPED_TRACE("a program's end switches speed, acceleration, singularity, posture and combined motion off");
        // The start-up has switched vibration shaping on.
        EXPECT_TRUE(waitUntil([] { return GlobalValue::s_vibration_control_active.load(); }, kStateLimit));
        for (const char* name :
             {"enableSpeedOptimization", "enableAccOptimization", "enableMovePoseControl", "enableCombineMotion"})
            EXPECT_EQ(submitByName(name), Task::Finished) << name;
        EXPECT_EQ(submitByName("singlarityControl", R"({"task":"singlarityControl","id":1,"req":{"active":true}})"),
                  Task::Finished);
        MoveControlNew* control = GlobalValue::s_move_control.load();
        ASSERT_NE(control, nullptr);
        ASSERT_NE(control->traj_planner, nullptr);
        const v::rtl::TrajectoryPlanner& planner = *control->traj_planner;
        EXPECT_TRUE(GlobalValue::s_topp.load());
        EXPECT_TRUE(GlobalValue::s_acc_opt.load());
        EXPECT_TRUE(planner.postureOption);
        EXPECT_TRUE(planner.singularityOpt);
        EXPECT_TRUE(control->combine_motion_on.load());

        save("program/e2e/options.lua", "test_movej(" + luaList(kC) + ", 50, 50)\n");
        std::shared_ptr<Task> run = start("program/e2e/options.lua");
        ASSERT_GE(waitEnd(run, kRunLimit), 0);
        EXPECT_EQ(run->getTaskState(), Task::Finished) << describe(drainErrors());
        // The switches run after the run's end, on the slow cycle.
        EXPECT_TRUE(waitUntil([&] {
            return !GlobalValue::s_topp.load() && !GlobalValue::s_acc_opt.load() && !planner.postureOption &&
                   !planner.singularityOpt && !control->combine_motion_on.load();
        }, kStateLimit)) << GlobalValue::s_topp.load() << GlobalValue::s_acc_opt.load() << planner.postureOption
                          << planner.singularityOpt << control->combine_motion_on.load();
        EXPECT_TRUE(GlobalValue::s_vibration_control_active.load()) << "vibration shaping keeps its setting";
        EXPECT_TRUE(near(rest(), kC));
        drainErrors();
    }

    {
        SCOPED_TRACE("a program hears of its pause and resume from its event queue");
        const std::string seen = run_.home().file("project/project_1/program/e2e/events.txt");
        // Moves long enough for the pause to find the program moving.
        save("program/e2e/events.lua", "for i = 1, 8 do\n  test_movej(" + luaList(kA) + ", 30, 50)\n  test_movej(" +
                                           luaList(kB) + ", 30, 50)\nend\n"
                                       "local f = assert(io.open('" + seen + "', 'w'))\n"
                                       "for e in function() local n = pop_event('Event') if n ~= '' then return n end end do\n"
                                       "  f:write(e, '\\n')\nend\nf:close()\n");
        ASSERT_EQ(submitByName("movej", jointRequest(kB, 50)), Task::Finished) << describe(drainErrors());
        auto queue = EventManagement::getInstance()->getTransport("Event");
        ASSERT_NE(queue, nullptr);
        queue->clear();  // what the programs before left unread
        std::shared_ptr<Task> run = start("program/e2e/events.lua");
        ASSERT_FALSE(run->isEnded()) << describe(drainErrors());
        const Joints before = recorder_->last().command;
        ASSERT_TRUE(waitUntil([&] { return recorder_->last().command != before; }, kStateLimit));
        ASSERT_EQ(submitAndWait(taskByName("pause"), Task::Rpc, kStateLimit), Task::Finished) << armStates();
        EXPECT_TRUE(waitUntil([&] { return run->getTaskState() == Task::Paused; }, kStateLimit));
        ASSERT_EQ(submitAndWait(taskByName("resume"), Task::Rpc, kStateLimit), Task::Finished) << describe(drainErrors());
        ASSERT_GE(waitEnd(run, kRunLimit), 0);
        EXPECT_EQ(run->getTaskState(), Task::Finished) << describe(drainErrors());
        // Only the earlier programs' ends may come before this program's pause.
        const std::string text = brix::test::readText(seen);
        ASSERT_GE(text.size(), std::string("PAUSED\nRESUME\n").size()) << text;
        EXPECT_EQ(text.substr(text.size() - 14), "PAUSED\nRESUME\n") << text;
        for (std::size_t at = 0; at + 14 < text.size(); at += 8) EXPECT_EQ(text.substr(at, 8), "STOPPED\n") << text;
        // Its end reaches the queue after it.
        EXPECT_TRUE(waitUntil([&] { return queue->popEvent() == "STOPPED"; }, kStateLimit));
        EXPECT_TRUE(near(rest(), kB));
        EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == kProgramStopped; }, kStateLimit));
    }

    {
        SCOPED_TRACE("hook scripts run at the program's start and end, and a failing one refuses the start");
        auto hooks = HookEventManagement::getInstance();
        const std::string mark = run_.home().file("project/project_1/program/e2e/hook.txt");
        const std::string after = run_.home().file("project/project_1/program/e2e/after.txt");
        const auto writer = [](const std::string& path, const char* text) {
            return "local f = assert(io.open('" + path + "', 'w'))\nf:write('" + text + "')\nf:close()\n";
        };
        const auto textHook = [](const std::string& name, const std::string& text, bool sync) {
            DaemonScriptTask::ParamsTable p;
            p.text = text;
            p.sync = sync;
            p.use_file = false;
            return HookEvent{name, "", false, std::make_shared<DaemonScriptTask>(name, p)};
        };
        HookEvent before = textHook("e2e-before", writer(mark, "before"), true);
        HookEvent end = textHook("e2e-after", writer(after, "after"), false);
        ASSERT_EQ(hooks->addHookEvent("before_run_prog", before, 1), 0);
        ASSERT_EQ(hooks->addHookEvent("after_stopped", end, 1), 0);
        // The program reads what its start hook wrote, and moves.
        save("program/e2e/hooked.lua", "local f = assert(io.open('" + mark + "'))\nassert(f:read('a') == 'before')\n"
                                       "f:close()\ntest_movej(" + luaList(kC) + ", 50, 50)\n");
        std::shared_ptr<Task> run = start("program/e2e/hooked.lua");
        ASSERT_GE(waitEnd(run, kRunLimit), 0);
        EXPECT_EQ(run->getTaskState(), Task::Finished) << describe(drainErrors());
        EXPECT_TRUE(near(rest(), kC));
        EXPECT_TRUE(waitUntil([&] { return brix::test::readText(after) == "after"; }, kStateLimit));
        EXPECT_TRUE(end.task->waitIdle(kStateLimit));
        EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == kProgramStopped; }, kStateLimit));

        // A start hook whose move the dispatcher refuses (a program is
        // running) fails, and with it the program's start.
        HookEvent refuse = textHook("e2e-refuse", "test_movej(" + luaList(kA) + ", 50, 50)\n", true);
        ASSERT_EQ(hooks->addHookEvent("before_run_prog", refuse, 1), 0);
        const std::size_t from = recorder_->size();
        run = start("program/e2e/hooked.lua");
        ASSERT_GE(waitEnd(run, kRunLimit), 0);
        EXPECT_EQ(run->getTaskState(), Task::Error);
        bool reported = false;
        for (const RCError& e : drainErrors()) {
            if (e.code != (193u << 16)) continue;
            EXPECT_STREQ(e.message, "bgscript error");
            EXPECT_EQ(std::string(e.detail).rfind("(e2e-refuse)line:1: Task refused (", 0), 0u) << e.detail;
            reported = true;
        }
        EXPECT_TRUE(reported);
        EXPECT_FALSE(passedThrough(recorder_->since(from), kA));
        for (const char* name : {"e2e-before", "e2e-after", "e2e-refuse"}) hooks->deleteHookEvent(name, 0);
        EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == kProgramStopped; }, kStateLimit));
    }

    {
        SCOPED_TRACE("a background script moves the arm with its own source and stops when asked");
        // One move: the dispatcher admits a move from a source other than
        // the program only while no other task moves the arm.
        DaemonScriptTask::ParamsTable p;
        p.text = "test_movej(" + luaList(kA) + ", 50, 50)\nwhile true do end\n";
        p.use_file = false;
        auto script = std::make_shared<DaemonScriptTask>("e2e-background", p);
        ASSERT_FALSE(near(rest(), kA));
        script->run();
        EXPECT_TRUE(waitUntil([&] { return near(recorder_->last().command, kA); }, kRunLimit)) << describe(drainErrors());
        EXPECT_EQ(script->getStatus(), DaemonScriptTask::kRunning);
        script->requestStop();
        EXPECT_TRUE(script->waitIdle(kStateLimit));
        EXPECT_EQ(script->getParams().result, 0);
        EXPECT_TRUE(near(rest(), kA));
        EXPECT_TRUE(drainErrors().empty());
    }

    {
        SCOPED_TRACE("a program that does not exist");
        std::shared_ptr<Task> run = start("program/e2e/none.lua");
        ASSERT_GE(waitEnd(run, kStateLimit), 0);
        EXPECT_EQ(run->getTaskState(), Task::Error);
        EXPECT_EQ(compilerError(recordsWithCompilerError()), "/program/e2e/none.lua : No such file or directory | none | none");
        EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_program.load() == kProgramStopped; }, kStateLimit));
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
