// The system-function registry and the call contract: programs see the
// registered functions by name; a task a script function leaves is
// submitted by the owner's line hook with the host's source id, waited for
// when it blocks, and a refused one stays visible to pollers.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "HostTestSupport.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/RobotCompiler.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/task/RobotService.h"
#include "control/task/TaskDispatcher.h"
#include "control/task/test/TaskTestSupport.h"

namespace rc::compiler::test {
namespace {

using rc::control::MotionKind;
using rc::control::RobotService;
using rc::control::SysFunRegistry;
using rc::control::Task;
using rc::control::TaskDispatcher;
using rc::control::TaskFamily;
using rc::control::wireOf;
using ProbeFile = rc::control::test::ProbeTask<wireOf(TaskFamily::kManagement), 67>;
using ProbeMove = rc::control::test::ProbeTask<wireOf(TaskFamily::kMotion), MotionKind::kMovej>;
using ProbeUnhandled = rc::control::test::ProbeTask<wireOf(TaskFamily::kModbus), 99>;

// Two functions with different results let a test tell from the number alone which of them a name
// led to.
int answer42(lua_State* L) {
    lua_pushinteger(L, 42);
    return 1;
}
int answer7(lua_State* L) {
    lua_pushinteger(L, 7);
    return 1;
}

TEST(SysFunRegistry, ProgramsSeeRegisteredFunctionsByName) {
    // The list is shared by the whole process, so the test compares with the count it found. Of
    // the three additions below one is ignored, which leaves the count two higher.
    const std::size_t entries = SysFunRegistry::entryCount();
    SysFunRegistry::add("test_answer", &answer42);
    SysFunRegistry::add("test_answer", &answer42);  // the same pair again: ignored
    SysFunRegistry::add({{"test_other", &answer7}});
    EXPECT_EQ(SysFunRegistry::entryCount(), entries + 2);
    EXPECT_EQ(SysFunRegistry::find("test_answer"), &answer42);
    EXPECT_EQ(SysFunRegistry::find("no_such_function"), nullptr);

    const std::vector<std::string> names = SysFunRegistry::names();
    // The host's own contract functions come first, in their order.
    ASSERT_GE(names.size(), 7u);
    // The size check before this keeps begin() + 5 in range: five functions of the host and the
    // two just added make seven.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
              (std::vector<std::string>{"core", "start_rt_cycle_time", "waitLuaMove", "get_noneblock_taskstate",
                                        "lua_error"}));

    ScriptHome home;
    // The host fills its state through the callback while it is built, so both test functions had
    // to be added first.
    RobotCompiler host({}, &rc::control::registerSysFun);
    ASSERT_EQ(host.runString("r = test_answer() + test_other()\nkind = type(waitLuaMove)\n"), 0);
    EXPECT_EQ(globalNumber(host, "r"), 49);
    EXPECT_EQ(globalString(host, "kind"), "function");
    EXPECT_EQ(host.close(3), 0);

    // Taken out again because the list outlives the test; a leftover would show up in the counts
    // and hosts of later tests.
    SysFunRegistry::remove("test_answer", &answer42);
    SysFunRegistry::remove("test_other", &answer7);
    EXPECT_EQ(SysFunRegistry::entryCount(), entries);
    EXPECT_EQ(SysFunRegistry::find("test_answer"), nullptr);
}

TEST(SysFunRegistry, ASystemNameReplacesTheStandardGlobal) {
    SysFunRegistry::add("tostring", &answer7);
    ScriptHome home;
    RobotCompiler host({}, &rc::control::registerSysFun);
    ASSERT_EQ(host.runString("r = tostring(1)\n"), 0);
    EXPECT_EQ(globalNumber(host, "r"), 7);
    EXPECT_EQ(host.close(3), 0);
    // Without the entry, later hosts have Lua's own function again.
    SysFunRegistry::remove("tostring", &answer7);
    // A new host is needed to see the removal, since the globals of the first one were set when it
    // was built and stay as they are.
    RobotCompiler later({}, &rc::control::registerSysFun);
    ASSERT_EQ(later.runString("r = tostring(1)\n"), 0);
    EXPECT_EQ(globalString(later, "r"), "1");
    EXPECT_EQ(later.close(3), 0);
}

// One call of lua_error and the text expected from it. Strings and numbers appear by value,
// booleans as words and anything else by type name, so an empty table gives "table"; without
// arguments only the prefix is left.
struct LuaErrorCase {
    const char* name;
    const char* call;
    const char* message;  // the text after Lua's position
};

class LuaError : public ::testing::TestWithParam<LuaErrorCase> {};

TEST_P(LuaError, JoinsItsArguments) {
    ScriptHome home;
    RobotCompiler host({}, &rc::control::registerSysFun);
    // The call stands on a line of its own, the second of the program, which is where the ":2:" in
    // the expected position comes from. The pcall keeps the error inside the script, so the run
    // itself still returns 0.
    const std::string program = std::string("local ok, e = pcall(function()\n") + GetParam().call + "\nend)\nr = e\n";
    ASSERT_EQ(host.runString(program), 0);
    // A chunk loaded from a string is named after its source, of which Lua shows the first line
    // followed by three dots.
    EXPECT_EQ(globalString(host, "r"), std::string("[string \"local ok, e = pcall(function()...\"]:2: ") +
                                           GetParam().message);
    EXPECT_EQ(host.close(3), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Contract, LuaError,
    ::testing::Values(LuaErrorCase{"Mixed", "lua_error('a', 1, true, nil)", "Custom error: a, 1, true, nil"},
                      LuaErrorCase{"None", "lua_error()", "Custom error: "},
                      LuaErrorCase{"FloatAndTable", "lua_error(2.5, {}, false)", "Custom error: 2.5, table, false"}),
    [](const ::testing::TestParamInfo<LuaErrorCase>& i) { return std::string(i.param.name); });

// ---- tasks through the owner's line hook ----

// What the script functions of these tests build.
std::atomic<int> g_kind{0};  // 0 file task, 1 move task, 2 unhandled type
// Read only for the file task, whose own check it decides. Like g_kind it is atomic, because a
// test may run the program on another thread than the one that sets it.
std::atomic<bool> g_valid{true};

// Builds a new task at each call from the current g_kind and g_valid, so a test sets both before
// its program runs. The block mode is stored here, before the task is handed to the call contract.
std::shared_ptr<Task> makeProbe(Task::BlockType block) {
    std::shared_ptr<Task> task;
    switch (g_kind.load()) {
        case 1: task = std::make_shared<ProbeMove>(); break;
        case 2: task = std::make_shared<ProbeUnhandled>(); break;
        default: {
            auto t = std::make_shared<ProbeFile>();
            t->valid = g_valid.load();
            task = t;
        }
    }
    task->block.store(block);
    return task;
}

// leave_probe(block): leaves a task in the pending slot, returns its id.
int leaveProbe(lua_State* L) {
    // Comes before the argument check, so a muted call returns no value, which the script sees as
    // nil, and its arguments are not looked at.
    if (CallContract::skipForStartLine(L)) return 0;
    CallContract::checkArgCount(L, 1, 1);
    const auto block = static_cast<Task::BlockType>(luaL_checkinteger(L, 1));
    lua_pushinteger(L, CallContract::leaveTask(L, makeProbe(block)));
    return 1;
}
// leave_two(): the second task replaces the first before any hook event.
int leaveTwo(lua_State* L) {
    // Both tasks are left within one native call, so no hook event can come between them. The id
    // of the first is dropped; the script gets only that of the second.
    CallContract::leaveTask(L, makeProbe(Task::NonBlock));
    lua_pushinteger(L, CallContract::leaveTask(L, makeProbe(Task::NonBlock)));
    return 1;
}
// call_probe(): a direct blocking call; returns the end state.
int callProbe(lua_State* L) {
    // The task is submitted inside this function and not left in the pending slot, so the owner's
    // hook has nothing to take for it.
    lua_pushinteger(L, CallContract::callTask(L, makeProbe(Task::Block), Task::Block));
    return 1;
}
// Shows how far a program got: a mark() placed after a waiting call is counted only once that call
// has let the program go on.
std::atomic<int> g_marks{0};
int mark(lua_State*) {
    ++g_marks;
    return 0;
}

// Setup and teardown walk the same table, because remove() needs exactly the name and function
// that were added.
const rc::control::SysFunEntry kProbeFunctions[] = {
    {"leave_probe", &leaveProbe}, {"leave_two", &leaveTwo}, {"call_probe", &callProbe}, {"mark", &mark}};

// Runs real hosts against a running dispatcher whose handler only queues tasks. The test plays the
// part of the robot: it takes a task from the queue and decides when and how it ends, while the
// hook's record shows what the owner learned.
class OwnerHook : public ::testing::Test {
protected:
    void SetUp() override {
        rc::control::test::resetRobotState();
        rc::control::test::drainErrors();
        dispatcher = std::make_shared<TaskDispatcher>();
        // These pairs cover the file and the move probe but not the third kind, which therefore
        // finds no handler and is refused.
        handler = std::make_shared<rc::control::test::QueueHandler>(
            std::vector<rc::control::BaseHandler::TaskType>{{5, 67}, {2, 2}});
        dispatcher->addHandler(handler);
        RobotService::registerTaskDispatcher(dispatcher);
        dispatcher->activate();
        g_kind = 0;
        g_valid = true;
        g_marks = 0;
        // Done before a test builds its host, since a host gets only the functions listed at that
        // time.
        for (const auto& e : kProbeFunctions) SysFunRegistry::add(e.name, e.function);
    }
    void TearDown() override {
        for (const auto& e : kProbeFunctions) SysFunRegistry::remove(e.name, e.function);
        // Unregistered before it is stopped, so that nothing can fetch a stopped dispatcher
        // through the service in between.
        RobotService::registerTaskDispatcher(nullptr);
        dispatcher->deactivate();
        TaskDispatcher::setAdmissionInputsReader(nullptr);
        rc::control::test::drainErrors();
    }

    // A host whose owner hook follows the contract and keeps what it did.
    std::unique_ptr<RobotCompiler> makeHost(int source, SubmitWait wait = SubmitWait()) {
        // The wait settings are captured by value because the hook goes on being called long after
        // makeHost has returned.
        auto host = std::make_unique<RobotCompiler>(
            [this, wait](lua_State* L, lua_Debug* ar, rsi_media* media) {
                PendingSubmission s = CallContract::submitPending(L, ar, media, wait);
                // The hook runs at many events and finds a pending task at few of them; the others
                // leave no record.
                if (!s.submitted()) return;
                // The hook runs on the thread of whichever state raised the event, which need not
                // be the test's own.
                std::lock_guard<std::mutex> lk(mu);
                submissions.push_back(s);
            },
            &rc::control::registerSysFun);
        host->setSourceFrom(source);
        return host;
    }
    std::vector<PendingSubmission> taken() {
        std::lock_guard<std::mutex> lk(mu);
        return submissions;
    }
    // A program on another thread may not have submitted yet, so the queue is polled for a while;
    // null means that no task came in that time.
    std::shared_ptr<Task> queuedTask() {
        std::shared_ptr<Task> t;
        return eventually([&] { return handler->take(t); }) ? t : nullptr;
    }

    ScriptHome home;
    std::shared_ptr<TaskDispatcher> dispatcher;
    std::shared_ptr<rc::control::test::QueueHandler> handler;
    std::mutex mu;
    std::vector<PendingSubmission> submissions;
};

TEST_F(OwnerHook, NonBlockingTaskIsSubmittedWithTheHostsSourceAndPolledById) {
    auto host = makeHost(Task::BackgroundScript);
    // The task is submitted at the return event of leave_probe, so by the second line its id can
    // already be polled. The last id belongs to no task and gives -1.
    ASSERT_EQ(host->runString("id = leave_probe(0)\nstate = get_noneblock_taskstate(id)\nnone = get_noneblock_taskstate(123456789)\n"), 0);
    const auto subs = taken();
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].callResult, 0);
    EXPECT_FALSE(subs[0].refused);
    const auto task = queuedTask();
    ASSERT_TRUE(task);
    EXPECT_EQ(task, subs[0].task);
    EXPECT_EQ(task->source.load(), Task::BackgroundScript);
    EXPECT_EQ(task->device.load(), -1);
    EXPECT_EQ(task->getIndexId(), -1);
    // The script got its id before the task was submitted; it must still name the same task
    // afterwards.
    EXPECT_EQ(globalNumber(*host, "id"), task->getId());
    EXPECT_EQ(globalNumber(*host, "state"), Task::Running);  // admitted, in its handler's queue
    EXPECT_EQ(globalNumber(*host, "none"), -1);
    EXPECT_EQ(host->close(3), 0);
}

struct RefusalCase {
    const char* name;
    int kind;
    bool valid;
    bool dispatcherStopped;
    int endState;
};

class OwnerHookRefusal : public OwnerHook, public ::testing::WithParamInterface<RefusalCase> {};

// A refused non-blocking task: the owner learns of it, and the id the
// program got answers the end state, not "idle".
TEST_P(OwnerHookRefusal, StaysVisible) {
    g_kind = GetParam().kind;
    g_valid = GetParam().valid;
    // Stopped before the host runs, so the submission itself meets a dispatcher that is not
    // running.
    if (GetParam().dispatcherStopped) dispatcher->deactivate();
    auto host = makeHost(Task::Program);
    ASSERT_EQ(host->runString("id = leave_probe(0)\nstate = get_noneblock_taskstate(id)\n"), 0);
    const auto subs = taken();
    ASSERT_EQ(subs.size(), 1u);
    // A refused task still counts as submitted, which is why the hook recorded it; only the flag
    // and the result tell it from an accepted one.
    EXPECT_TRUE(subs[0].refused);
    EXPECT_EQ(subs[0].callResult, GetParam().endState);
    EXPECT_EQ(globalNumber(*host, "state"), GetParam().endState);
    EXPECT_EQ(host->close(3), 0);
}

// The three refusals come from different places: the task's own check gives ParameterMismatch,
// while a missing handler and a stopped dispatcher both give Illegal.
INSTANTIATE_TEST_SUITE_P(Contract, OwnerHookRefusal,
                         ::testing::Values(RefusalCase{"OwnCheckFails", 0, false, false, Task::ParameterMismatch},
                                           RefusalCase{"NoHandlerTakesIt", 2, true, false, Task::Illegal},
                                           RefusalCase{"DispatcherNotRunning", 0, true, true, Task::Illegal}),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

// Block mode 2: the program goes on only once the task has ended, or has
// reached its blend window.
TEST_F(OwnerHook, BlockingTaskHoldsTheProgramUntilItEndsOrBlends) {
    for (const Task::StateTask release : {Task::Finished, Task::Interrupt}) {
        submissions.clear();
        g_marks = 0;
        auto host = makeHost(Task::Program);
        int result = 1;
        // runString returns only when the program has ended, so it needs a thread of its own while
        // the test holds the task. The result starts at 1 so that the expected 0 must come from
        // the run.
        std::thread owner([&] { result = host->runString("leave_probe(2)\nmark()\n"); });
        const auto task = queuedTask();
        ASSERT_TRUE(task);
        // Gives a program that wrongly does not wait the time to reach mark().
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(g_marks.load(), 0) << "the program went on while its task ran";
        if (release == Task::Finished) {
            // The end state is set before the waiters are woken, so that they find it when they
            // look.
            task->setToEnd(Task::Finished);
            task->notifyTaskEnd();
        } else {
            // The task has not ended here, so no end is notified; the change of state alone has to
            // release the program.
            task->setTaskState(Task::Interrupt);
        }
        owner.join();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(g_marks.load(), 1);
        const auto subs = taken();
        ASSERT_EQ(subs.size(), 1u);
        EXPECT_FALSE(subs[0].waitCut);
        EXPECT_EQ(host->close(3), 0);
        // An interrupted task is still open after its program has gone on, so the test ends it
        // before the teardown.
        if (release == Task::Interrupt) {
            task->setToEnd(Task::Finished);
            task->notifyTaskEnd();
        }
    }
}

// A stop, or the owner's own condition, ends the wait for a blocking task;
// after a stop the program ends without running on.
TEST_F(OwnerHook, StopEndsTheWaitForABlockingTask) {
    auto host = makeHost(Task::Program);
    int result = 1;
    std::thread owner([&] { result = host->runString("leave_probe(2)\nmark()\n"); });
    const auto task = queuedTask();
    ASSERT_TRUE(task);
    // The task has already reached the handler, so the stop meets a program held by its blocking
    // task. The run then returns -1 and mark() is not reached.
    host->getRobotCompilerHelp()->requestStop();
    owner.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(g_marks.load(), 0);
    const auto subs = taken();
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_TRUE(subs[0].waitCut);
    EXPECT_EQ(host->close(3), 0);
    // The stop cut only the program's wait; the task itself is still open and has to be ended
    // separately.
    task->setToEnd(Task::Stopped);
    task->notifyTaskEnd();

    std::atomic<bool> keep{true};
    SubmitWait wait;
    // The lambda refers to keep, which is declared before the host and so outlives it.
    wait.keepWaiting = [&] { return keep.load(); };
    submissions.clear();
    auto second = makeHost(Task::Program, wait);
    std::thread owner2([&] { result = second->runString("leave_probe(2)\nmark()\n"); });
    const auto task2 = queuedTask();
    ASSERT_TRUE(task2);
    keep = false;
    owner2.join();
    // Unlike a stop, the owner's condition ends only the wait: the run succeeds and mark() is
    // reached. The count was still 0 from the first half, so it is now 1.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(g_marks.load(), 1);
    ASSERT_EQ(taken().size(), 1u);
    EXPECT_TRUE(taken()[0].waitCut);
    EXPECT_EQ(second->close(3), 0);
    task2->setToEnd(Task::Stopped);
    task2->notifyTaskEnd();
}

TEST_F(OwnerHook, ASecondTaskBeforeAnyHookEventReplacesTheFirst) {
    auto host = makeHost(Task::Program);
    ASSERT_EQ(host->runString("id = leave_two()\n"), 0);
    const auto subs = taken();
    ASSERT_EQ(subs.size(), 1u);
    // The single submission carries the id the script got, which is that of the second task.
    EXPECT_EQ(subs[0].task->getId(), static_cast<unsigned>(globalNumber(*host, "id")));
    std::shared_ptr<Task> t;
    ASSERT_TRUE(handler->take(t));
    // An empty queue after one take shows that the replaced task never reached the handler.
    EXPECT_FALSE(handler->take(t));
    EXPECT_EQ(host->close(3), 0);
}

// The start-line marker mutes the main state's script functions; a script
// thread's call acts.
TEST_F(OwnerHook, StartLineMarkerMutesTheMainStateOnly) {
    std::atomic<bool> marked{false};
    auto host = std::make_unique<RobotCompiler>(
        [this, &marked](lua_State* L, lua_Debug* ar, rsi_media* media) {
            // The exchange stands last, so the one-time flag is used up only by an event of the
            // main state whose marker is still empty; an event of the script thread cannot spend
            // it.
            if (media->main_state && media->start_line_code.empty() && !marked.exchange(true)) {
                media->start_line_code = "block-7";
            }
            PendingSubmission s = CallContract::submitPending(L, ar, media);
            if (s.submitted()) {
                std::lock_guard<std::mutex> lk(mu);
                submissions.push_back(s);
            }
        },
        &rc::control::registerSysFun);
    // The thread has a context of its own, in which no marker is set. Waiting for it makes sure
    // that "acted" is written before the test reads it.
    ASSERT_EQ(host->runString("muted = leave_probe(0)\nthreadWait(threadCreate(function() acted = leave_probe(0) end))\n"), 0);
    EXPECT_EQ(globalString(*host, "muted"), "<nil>");
    EXPECT_NE(globalString(*host, "acted"), "<nil>");
    // The one submission is the thread's; the muted call built no task.
    EXPECT_EQ(taken().size(), 1u);
    EXPECT_EQ(host->close(3), 0);
}

// A direct blocking call returns the task's end state to the script.
TEST_F(OwnerHook, DirectBlockingCallAnswersTheEndState) {
    auto host = makeHost(Task::Program);
    int result = 1;
    std::thread owner([&] { result = host->runString("r = call_probe()\n"); });
    const auto task = queuedTask();
    ASSERT_TRUE(task);
    // A direct call carries the host's source just as a task submitted by the hook does.
    EXPECT_EQ(task->source.load(), Task::Program);
    task->setToEnd(Task::Error);
    task->notifyTaskEnd();
    owner.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(globalNumber(*host, "r"), Task::Error);
    // Nothing passed through the pending slot, so the hook recorded no submission.
    EXPECT_TRUE(taken().empty());
    EXPECT_EQ(host->close(3), 0);
}

// waitLuaMove returns at once with no motion task, and waits while one is active.
TEST_F(OwnerHook, WaitLuaMoveWaitsForTheActiveMotionTask) {
    auto idle = makeHost(Task::Program);
    // Run on the test's own thread because without a motion task nothing holds the program up.
    EXPECT_EQ(idle->runString("waitLuaMove()\n"), 0);
    EXPECT_EQ(idle->close(3), 0);

    g_kind = 1;
    auto host = makeHost(Task::Program);
    int result = 1;
    // leave_probe(0) does not block, so the program reaches waitLuaMove while the move is still
    // active and is held only there.
    std::thread owner([&] { result = host->runString("leave_probe(0)\nwaitLuaMove()\nmark()\n"); });
    const auto task = queuedTask();
    ASSERT_TRUE(task);
    // Makes sure that the dispatcher knows the move as active; otherwise the count checked below
    // would say nothing about waiting.
    ASSERT_TRUE(eventually([&] { return dispatcher->findCertainTask(2, -1) != nullptr; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g_marks.load(), 0);
    // Once the move has ended, the next look of waitLuaMove, at most about 10 ms of sleep later,
    // finds no motion task and lets the program reach mark().
    task->setToEnd(Task::Finished);
    task->notifyTaskEnd();
    owner.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(g_marks.load(), 1);
    EXPECT_EQ(host->close(3), 0);
}

}  // namespace
}  // namespace rc::compiler::test
