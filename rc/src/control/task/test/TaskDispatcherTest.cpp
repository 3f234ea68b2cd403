/*
 * Drives a task dispatcher through the life of a task: submission by RobotService::call or
 * admitTask, a place in a QueueHandler, the end set by the test in the robot's stead, removal by
 * the manager and the end callback. The manager and the callbacks run on threads started by
 * activate, so most results are polled for with waitFor, and a short sleep stands where something
 * must not happen. Tasks can also be put straight into the active list, which skips admission and
 * what it sets. Much of the state is process-wide (program state, heartbeat counts, raised errors,
 * status outputs, the log), so tests set it before they rely on it and several put it back. Locals
 * that a callback refers to have to outlive that callback, which decides the order of many of the
 * closing steps.
 */
#include "control/task/TaskDispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "AllocCounter.h"
#include "TempDir.h"
#include "TaskTestSupport.h"
#include "control/base/PeerLogBudget.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/TaskRefusal.h"
#include "control/task/EndedTaskRelease.h"
#include "control/task/RobotService.h"
#include "rtt/Clock.h"
#include "rtt/test/StillClock.h"

namespace rc::control::test {
namespace {

using namespace std::chrono_literals;

// A dispatcher with one handler, registered with RobotService but not yet activated. Each test
// activates it when its setup is done, so tasks and counts can be put in place before the manager
// runs.
class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetRobotState();
        // Drops records left by an earlier test; the tests look for particular records, and some
        // count them, so an old one would spoil the result.
        drainErrors();
        dispatcher = std::make_shared<TaskDispatcher>();
        // The pairs are the main and second type the handler takes. Among them 2/1 is found again
        // as JogTask, 2/2 as MoveTask and 5/67 as FileTask; a pair not in the list, such as 21/1,
        // finds no handler.
        handler = std::make_shared<QueueHandler>(std::vector<BaseHandler::TaskType>{{2, 1}, {2, 2}, {5, 67}, {4, 1}});
        dispatcher->addHandler(handler);
        RobotService::registerTaskDispatcher(dispatcher);
    }
    void TearDown() override {
        // RobotService lets go first, so that a call made from here on does not reach a dispatcher
        // that is stopping. Then deactivate ends the dispatcher's threads before the fixture's own
        // pointers go.
        RobotService::registerTaskDispatcher(nullptr);
        dispatcher->deactivate();
        // The reader is set on the class and not on this dispatcher, so without this it would last
        // into the next test.
        TaskDispatcher::setAdmissionInputsReader(nullptr);
        drainErrors();
    }

    // Lists a task directly, as if a handler had taken it.
    void list(const std::shared_ptr<Task>& t) {
        // The manager walks the same list on its own thread once the dispatcher is active. The
        // push does no more than list the task: no handler gets it, its source is not set and the
        // program state does not move, so tests that need those set them by hand.
        std::lock_guard<std::recursive_mutex> lk(dispatcher->getMutex());
        dispatcher->getActiveList().push_back(t);
    }

    // Held by the fixture and by RobotService at once; tests that check a missing dispatcher take
    // away RobotService's share and leave this one.
    std::shared_ptr<TaskDispatcher> dispatcher;
    std::shared_ptr<QueueHandler> handler;
};

// Code and detail must both match, the detail in full; the message text is not compared. One match
// among several records is enough, so unrelated records do no harm.
bool hasError(const std::vector<RCError>& errors, uint32_t code, const std::string& detail) {
    for (const auto& e : errors) {
        if (e.code == code && detail == e.detail) return true;
    }
    return false;
}

// --- every refusal ends the task, wakes a blocking caller and replies --------

struct RefusalCase {
    // Goes into the failure messages, since the generated test name carries an index and not the
    // case.
    const char* name;
    bool activate;
    int mainType;  // of the submitted task: 2/2 is taken by the handler, 21/1 by nobody
    bool valid;
    // Fills the handler to its capacity with tasks nobody takes, so that the task under test is
    // the first without room.
    bool fillQueue;
    int controlMode;
    // 7 is the state of a task the dispatcher turned away (Task::Illegal), 8 that of a task whose
    // own check failed (Task::ParameterMismatch).
    int expectedState;
    uint32_t expectedError;  // 0: none
};

// The parameter pairs a case with a flag: true submits the task as blocking, false as
// non-blocking. Both kinds must get the same return value, end state and single reply.
class DispatcherRefusalTest : public DispatcherTest, public ::testing::WithParamInterface<std::tuple<RefusalCase, bool>> {};

// The second type follows from the first: M of 2 gives 2/2, which the fixture's handler takes, and
// 21 gives 21/1, which it does not. The result is a plain Task pointer, so both can stand in one
// conditional expression.
template <int M>
std::shared_ptr<Task> makeProbe(bool valid) {
    auto t = std::make_shared<ProbeTask<M, M == 2 ? 2 : 1>>();
    t->valid = valid;
    return t;
}

TEST_P(DispatcherRefusalTest, CallReturnsEndStateWakesAndReplies) {
    const RefusalCase& c = std::get<0>(GetParam());
    const bool blocking = std::get<1>(GetParam());
    inputs().controlMode = c.controlMode;
    if (c.activate) dispatcher->activate();
    if (c.fillQueue) {
        for (std::size_t i = 0; i < BaseHandler::kQueueCapacity; ++i) {
            auto fill = makeProbe<2>(true);
            fill->source = Task::Program;  // admitted without touching the program state
            ASSERT_EQ(dispatcher->admitTask(fill), 0);
        }
    }
    auto task = c.mainType == 2 ? makeProbe<2>(c.valid) : makeProbe<21>(c.valid);
    task->block = blocking ? Task::Block : Task::NonBlock;
    std::promise<std::shared_ptr<Task>> replied;
    std::atomic<int> replies{0};
    // Counts every reply but fulfils the promise on the first one alone, because a second
    // set_value would throw. A repeated reply thus shows in the count that is read later.
    task->callback = [&](std::shared_ptr<Task> t) {
        if (replies.fetch_add(1) == 0) replied.set_value(t);
    };
    auto reply = replied.get_future();

    // The call runs on a thread of its own, so that a caller nobody wakes shows as a timeout and
    // can be reported with the name of the case.
    auto result = std::async(std::launch::async, [&] { return RobotService::call(task, Task::Rpc, -1, -1); });
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready) << c.name << ": the caller hangs";
    EXPECT_EQ(result.get(), c.expectedState) << c.name;
    EXPECT_TRUE(task->isEnded());
    EXPECT_EQ(task->getTaskState(), c.expectedState);
    // A refused task, one no handler had room for included, has no place
    // in the listing count.
    EXPECT_EQ(task->listedAs.load(), 0u) << c.name;
    ASSERT_EQ(reply.wait_for(2s), std::future_status::ready) << c.name << ": no reply";
    EXPECT_EQ(reply.get(), task);
    // Leaves time for a second reply, which would be wrong, to arrive before the count is read.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(replies.load(), 1);
    // A second type of -1 matches any, so this looks for whatever 21 task may still be listed
    // after the refusal.
    EXPECT_EQ(dispatcher->findCertainTask(21, -1), nullptr);

    const auto errors = drainErrors();
    if (c.expectedError != 0) {
        EXPECT_TRUE(hasError(errors, c.expectedError, task->getDescribe())) << c.name;
    }
    // The reply says why (its "error" text); only a dispatcher that has
    // stopped, at the shutdown, refuses without a word.
    if (c.activate || !c.valid) { EXPECT_FALSE(task->getErrorCode().empty()) << c.name; }
}

// Six cases, each blocking and non-blocking, make twelve runs. The last two expect 8 with the
// dispatcher active and inactive alike: a task's own check comes before the question whether the
// dispatcher runs. If that order changed, the inactive one would end with 7.
INSTANTIATE_TEST_SUITE_P(
    Paths, DispatcherRefusalTest,
    ::testing::Combine(::testing::Values(RefusalCase{"not active", false, 2, true, false, 0, 7, 0},
                                         RefusalCase{"filter", true, 2, true, false, 1, 7, 0},
                                         RefusalCase{"no handler", true, 21, true, false, 0, 7, 0x00000009},
                                         RefusalCase{"full queue", true, 2, true, true, 0, 7, 0x00000009},
                                         RefusalCase{"check failed", true, 2, false, false, 0, 8, 0x00C10001},
                                         RefusalCase{"check failed, inactive", false, 2, false, false, 0, 8,
                                                     0x00C10001}),
                       ::testing::Bool()));

TEST_F(DispatcherTest, AdmittedNonBlockingReturnsZeroAndBlockingReturnsItsEndState) {
    dispatcher->activate();
    auto nb = std::make_shared<FileTask>();
    // Zero means admitted, not finished: the task is still Running right after the call. The third
    // argument ends up as the task's device and the fourth as its index id.
    EXPECT_EQ(RobotService::call(nb, Task::Rpc, 4, 9), 0);
    EXPECT_EQ(nb->source.load(), Task::Rpc);
    EXPECT_EQ(nb->device.load(), 4);
    EXPECT_EQ(nb->getIndexId(), 9);
    EXPECT_EQ(nb->getTaskState(), Task::Running);

    auto b = std::make_shared<FileTask>();
    b->block = Task::Block;
    std::thread runner([&] {
        std::shared_ptr<Task> t;
        // Two takes are needed because the first task is still in the queue ahead of the blocking
        // one. They are ended with different states, so the blocking call can return Stopped only
        // by reading its own task's end.
        for (int taken = 0; taken < 2;) {
            if (handler->take(t)) {
                ++taken;
                t->setToEnd(t == b ? Task::Stopped : Task::Finished);
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
    });
    EXPECT_EQ(RobotService::call(b, Task::Rpc, -1, -1), Task::Stopped);
    runner.join();
    EXPECT_TRUE(waitFor([&] { return dispatcher->getActiveListCopy().empty(); }));
}

TEST_F(DispatcherTest, EachListedTaskKeepsItsPlaceInTheListingCount) {
    dispatcher->activate();
    // The count belongs to the process and goes on from earlier tests, so the places are checked
    // relative to it: if it stands at 10, the two tasks get 11 and 12 and the count ends at 12. A
    // place of 0 means not listed.
    const std::uint64_t before = GlobalValue::s_tasks_listed.load();
    auto first = std::make_shared<FileTask>();
    auto second = std::make_shared<FileTask>();
    EXPECT_EQ(RobotService::call(first, Task::Rpc, -1, -1), 0);
    EXPECT_EQ(RobotService::call(second, Task::Rpc, -1, -1), 0);
    EXPECT_EQ(first->listedAs.load(), before + 1);
    EXPECT_EQ(second->listedAs.load(), before + 2);
    EXPECT_EQ(GlobalValue::s_tasks_listed.load(), before + 2);
    // A copy is a task of its own, not listed yet.
    EXPECT_EQ(first->copy()->listedAs.load(), 0u);
    first->setToEnd(Task::Finished);
    second->setToEnd(Task::Finished);
    EXPECT_TRUE(waitFor([&] { return dispatcher->getActiveListCopy().empty(); }));
}

// A handler may run a task the moment it is handed over, before the
// admission returns: a stop record the task raises then must count it among
// the tasks listed at the raise, or the stop would leave it running.
TEST_F(DispatcherTest, ARecordRaisedAsTheHandlerTakesTheTaskCountsItListed) {
    // Raises its record inside addTask, that is on the submitting thread and before admitTask
    // returns. This is the earliest moment at which a task could do so, and the task must already
    // have its place by then.
    struct RaisingHandler : QueueHandler {
        using QueueHandler::QueueHandler;
        bool addTask(std::shared_ptr<Task> task) override {
            if (!QueueHandler::addTask(task)) return false;
            RCError(0, 0, 1, "raised at once", "", RCError::STOP, true, false, "", 0, false);
            return true;
        }
    };
    auto raising = std::make_shared<RaisingHandler>(std::vector<BaseHandler::TaskType>{{4, 1}});
    // A dispatcher of its own, because the fixture's handler takes 4/1 too and might get the task
    // instead of the raising one.
    auto own = std::make_shared<TaskDispatcher>();
    own->addHandler(raising);
    ASSERT_TRUE(own->activate());
    drainErrors();
    auto program = std::make_shared<ProbeTask<4, 1>>();
    ASSERT_EQ(own->admitTask(program), 0);
    const std::vector<RCError> raised = drainErrors();
    ASSERT_EQ(raised.size(), 1u);
    // Checked before the comparison, as an unlisted task's 0 would pass it without proving
    // anything. With a place of 5 the record must say 5 or more; at 4 the task would count as
    // listed after the raise.
    EXPECT_NE(program->listedAs.load(), 0u);
    EXPECT_LE(program->listedAs.load(), raised[0].listedUpTo);
    // TearDown stops the fixture's dispatcher and knows nothing of this one.
    own->deactivate();
}

TEST_F(DispatcherTest, CallWithoutDispatcherEndsTheTaskAndReplies) {
    RobotService::registerTaskDispatcher(nullptr);
    auto t = std::make_shared<MoveTask>();
    t->block = Task::Block;
    // A plain int is enough: the count is read straight after the call without waiting, so the
    // reply has to come before call returns, even with no dispatcher to send it.
    int replies = 0;
    t->callback = [&](std::shared_ptr<Task>) { ++replies; };
    EXPECT_EQ(RobotService::call(t, Task::WebUI, -1, -1), Task::Illegal);
    EXPECT_EQ(replies, 1);
}

TEST_F(DispatcherTest, ActivateTwiceStartsNothingNewAndDeactivateRefusesAgain) {
    dispatcher->activate();
    dispatcher->activate();
    EXPECT_EQ(dispatcher->admitTask(std::make_shared<MoveTask>()), 0);
    dispatcher->deactivate();
    auto t = std::make_shared<MoveTask>();
    // addTask reports the outcome as a bool where admitTask returns a state, 0 standing for
    // admitted. Either way the refused task is ended and not left Running.
    EXPECT_FALSE(dispatcher->addTask(t));
    EXPECT_EQ(t->getTaskState(), Task::Illegal);
}

// A blocking submitter whose task nobody will end (the handler's thread has
// stopped: a shutdown) returns when the dispatcher stops, the task not
// ended; one that submits after the stop is refused at once.
TEST_F(DispatcherTest, DeactivateWakesBlockingSubmittersOfTasksNobodyEnds) {
    dispatcher->activate();
    constexpr int kSubmitters = 3;
    std::vector<std::shared_ptr<Task>> tasks;
    std::vector<std::future<int>> results;
    for (int i = 0; i < kSubmitters; ++i) {
        auto t = std::make_shared<FileTask>();
        t->block = Task::Block;
        tasks.push_back(t);
        // The task pointer is captured by value, since the loop variable is gone before the thread
        // is done with it.
        results.push_back(std::async(std::launch::async, [t] { return RobotService::call(t, Task::Rpc, -1, -1); }));
    }
    ASSERT_TRUE(waitFor([&] { return dispatcher->getActiveListCopy().size() == kSubmitters; }));
    // Shows that the submitters really wait. Had they returned early, the checks after the stop
    // would pass without any wake having taken place.
    for (auto& r : results) EXPECT_EQ(r.wait_for(50ms), std::future_status::timeout) << "woken before the stop";
    dispatcher->deactivate();
    for (std::size_t i = 0; i < results.size(); ++i) {
        ASSERT_EQ(results[i].wait_for(10s), std::future_status::ready) << "submitter " << i << " still waits";
        // The return value is the state the task has at the wake, here still Running. A caller of
        // a blocking call must therefore not take its return as proof that the task has ended.
        EXPECT_EQ(results[i].get(), Task::Running);
        EXPECT_FALSE(tasks[i]->isEnded());
    }
    auto late = std::make_shared<FileTask>();
    late->block = Task::Block;
    EXPECT_EQ(RobotService::call(late, Task::Rpc, -1, -1), Task::Illegal);
    EXPECT_TRUE(late->isEnded());
}

// --- history ------------------------------------------------------------------

TEST_F(DispatcherTest, HistoryKeepsNonBlockingTasksOfSomeSourcesUpTo500) {
    // Goes straight to the history without activating or admitting, so nothing but the history's
    // own rule decides what is kept. With 501 entries for 500 places, exactly the first one has to
    // go: index 0 is missing, index 1 is there.
    std::vector<std::shared_ptr<Task>> tasks;
    for (int i = 0; i < 501; ++i) {
        auto t = std::make_shared<FileTask>();
        t->source = Task::Rpc;
        dispatcher->addNoneBlockTaskToQueue(t);
        tasks.push_back(t);
    }
    EXPECT_EQ(dispatcher->getNoneBlockTask(tasks.front()->getId()), nullptr);
    EXPECT_EQ(dispatcher->getNoneBlockTask(tasks[1]->getId()), tasks[1]);
    EXPECT_EQ(dispatcher->getNoneBlockTask(tasks.back()->getId()), tasks.back());

    struct Case {
        int source;
        Task::BlockType block;
        bool kept;
    };
    // The rows separate the two conditions. Sources 1, 12 and 14 are kept when non-blocking;
    // source 6 is turned away here for its block type alone; sources 0, 2 and 13 are turned away
    // although they are non-blocking.
    for (const Case& c : {Case{1, Task::NonBlock, true}, Case{12, Task::NonBlock, true}, Case{14, Task::NonBlock, true},
                          Case{6, Task::Block, false}, Case{6, Task::SelfFollowed, false},
                          Case{0, Task::NonBlock, false}, Case{2, Task::NonBlock, false},
                          Case{13, Task::NonBlock, false}}) {
        auto t = std::make_shared<FileTask>();
        t->source = c.source;
        t->block = c.block;
        dispatcher->addNoneBlockTaskToQueue(t);
        EXPECT_EQ(dispatcher->getNoneBlockTask(t->getId()) != nullptr, c.kept) << "source " << c.source;
    }
}

// The 32-bit ids wrap after 2^32 tasks, some months of a program that
// submits a few hundred a second: the tasks after the wrap have the smallest
// ids but are the newest, and the history still drops its oldest.
TEST_F(DispatcherTest, HistoryDropsItsOldestAcrossTheIdWrap) {
    // The id counter serves the whole process, so its value is saved and later put back; otherwise
    // the tests that follow would number their tasks from the wrap.
    const std::uint32_t kept = Task::_task_self_increase_id.load();
    constexpr std::uint32_t kBeforeWrap = 250;
    // Sets the counter to 2^32 - 250. Tasks 0 to 249 get the ids up to 2^32 - 1, task 250 gets id
    // 0 and task 500 gets id 250. The one to drop is task 0 with its very large id; a history that
    // dropped the smallest id would lose task 250 instead.
    Task::_task_self_increase_id.store(std::numeric_limits<std::uint32_t>::max() - (kBeforeWrap - 1));
    std::vector<std::shared_ptr<Task>> tasks;
    for (int i = 0; i < 501; ++i) {
        auto t = std::make_shared<FileTask>();
        t->source = Task::Rpc;
        dispatcher->addNoneBlockTaskToQueue(t);
        tasks.push_back(t);
    }
    // Restored before the first assertion that can leave the test, so that a failure does not pass
    // the changed counter on.
    Task::_task_self_increase_id.store(kept);
    ASSERT_EQ(tasks[kBeforeWrap]->getId(), 0u);
    EXPECT_EQ(dispatcher->getNoneBlockTask(tasks.front()->getId()), nullptr);
    for (std::size_t i = 1; i < tasks.size(); ++i)
        EXPECT_EQ(dispatcher->getNoneBlockTask(tasks[i]->getId()), tasks[i]) << "task " << i;
}

TEST_F(DispatcherTest, RefusedNonBlockingTaskIsInTheHistoryWithState7) {
    dispatcher->activate();
    inputs().robotState = 5;  // not enabled: an RPC move is refused
    auto t = std::make_shared<MoveTask>();
    EXPECT_EQ(RobotService::call(t, Task::Rpc, -1, -1), Task::Illegal);
    auto h = dispatcher->getNoneBlockTask(t->getId());
    // The history holds the submitted object itself, so a peer asking by id sees the end state set
    // on it by the refusal.
    ASSERT_EQ(h, t);
    EXPECT_EQ(h->getTaskState(), Task::Illegal);
    EXPECT_TRUE(hasError(drainErrors(), 0x00A10006, "Robot is not enabled"));
}

// A non-blocking task that the service ends at submission is still answered
// by its id, with the end state it was given; a blocking one is not kept.
TEST_F(DispatcherTest, TaskEndedAtSubmissionIsInTheHistoryWithItsEndState) {
    struct Case {
        const char* name;
        bool valid;
        bool running;
        Task::BlockType block;
        int expected;  // -1: not in the history
    };
    // Running cases first: a stopped dispatcher is not started again.
    dispatcher->activate();
    for (const Case& c : {Case{"own check fails", false, true, Task::NonBlock, Task::ParameterMismatch},
                          Case{"own check fails, blocking", false, true, Task::Block, -1},
                          Case{"dispatcher not running", true, false, Task::NonBlock, Task::Illegal}}) {
        // The row that needs a stopped dispatcher comes last and stops it here.
        if (!c.running) dispatcher->deactivate();
        auto t = std::make_shared<MoveTask>();
        t->valid = c.valid;
        t->block = c.block;
        const int r = RobotService::call(t, Task::Rpc, -1, -1);
        // The return value depends on the task's check alone: a failed check gives
        // ParameterMismatch whether or not the call blocks. The history differs, and so has its
        // own expected value in the row.
        EXPECT_EQ(r, c.valid ? Task::Illegal : Task::ParameterMismatch) << c.name;
        auto h = dispatcher->getNoneBlockTask(t->getId());
        if (c.expected < 0) {
            EXPECT_EQ(h, nullptr) << c.name;
        } else {
            ASSERT_EQ(h, t) << c.name;
            EXPECT_EQ(h->getTaskState(), c.expected) << c.name;
        }
    }
    drainErrors();
}

// A task refused by its own check leaves one record, the one the peer reads
// as its last error: the check's own when it raised one (its reason also
// the task's error text), else the general "Task Parameter mismatch" with
// the task's description. A record another thread raises while the check
// runs is not the check's.
TEST_F(DispatcherTest, ACheckThatFailsLeavesOneRecordWithTheMostSpecificReason) {
    // A move whose check fails without exception. The hook runs first, inside the check and on the
    // submitting thread, which lets each case decide what is raised there and by whom.
    class CheckedTask : public MoveTask {
    public:
        std::function<void()> onCheck;
        bool checkValid() override {
            if (onCheck) onCheck();
            return false;
        }
    };
    const char* const kLimitDetail = "Target joint position exceeds joint limit,joint 1: 7.0000 rad not in [-6.2832, 6.2832]";
    // The second and third arguments make up the code: 3 and 2 give 0x00030002, and the 7 and 9
    // used further down give 0x00070009.
    const auto raiseLimit = [&] {
        RCError(0, 3, 2, "Single move error", kLimitDetail, RCError::NONE, true, false, "", 0, true);
    };
    const auto raiseElsewhere = [] {
        std::thread other([] { RCError(0, 7, 9, "Unrelated warning", "cycle", RCError::NONE, true, false, "", 0, false); });
        // Joined before the check returns, so this record surely falls between the check's start
        // and its end. The raising thread is then all that tells it from one of the check's own.
        other.join();
    };
    struct Case {
        const char* name;
        std::function<void()> onCheck;
        std::uint32_t code;  // of the refusal's record
        std::string message;
        std::string detail;  // "": the task's description
        std::string taskError;
    };
    // The task's error text joins message and detail with a colon, whereas the record keeps them
    // in separate fields.
    const std::string limitReason = std::string("Single move error: ") + kLimitDetail;
    const Case cases[] = {
        {"the check raises its reason", raiseLimit, 0x00030002u, "Single move error", kLimitDetail, limitReason},
        {"the check raises none", nullptr, 0x00C10001u, "Task Parameter mismatch", "", "Task Parameter mismatch"},
        {"another thread raises during a check that raises none", raiseElsewhere, 0x00C10001u,
         "Task Parameter mismatch", "", "Task Parameter mismatch"},
    };
    dispatcher->activate();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drainErrors();
        auto t = std::make_shared<CheckedTask>();
        t->onCheck = c.onCheck;
        EXPECT_EQ(RobotService::call(t, Task::Rpc, -1, -1), Task::ParameterMismatch);
        EXPECT_EQ(t->getTaskState(), Task::ParameterMismatch);
        EXPECT_EQ(t->getErrorCode(), c.taskError);
        std::vector<RCError> records = drainErrors();
        // Takes out the other thread's record, which is expected in one case and belongs to no
        // refusal. What is left must be exactly one: two would mean that the general record was
        // added to the check's own.
        records.erase(std::remove_if(records.begin(), records.end(), [](const RCError& e) { return e.code == 0x00070009u; }),
                      records.end());
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].code, c.code);
        EXPECT_EQ(std::string(records[0].message), c.message);
        EXPECT_EQ(std::string(records[0].detail), c.detail.empty() ? t->getDescribe() : c.detail);
    }
}

// --- handlers -----------------------------------------------------------------

TEST_F(DispatcherTest, LowerHandlerAddressWinsAndAHandlerIsKeptOnce) {
    auto a = std::make_shared<QueueHandler>(std::vector<BaseHandler::TaskType>{{9, 9}});
    auto b = std::make_shared<QueueHandler>(std::vector<BaseHandler::TaskType>{{9, 9}});
    dispatcher->addHandler(a);
    dispatcher->addHandler(b);
    // Adding the same handler again must not give it a second entry. The handler also learns its
    // dispatcher from addHandler.
    dispatcher->addHandler(a);
    EXPECT_EQ(a->getDispatcher(), dispatcher.get());
    dispatcher->activate();
    // Both handlers take 9/9 and nothing else, so the family's number on the wire has to be 9 for
    // these tasks to be admitted at all.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dispatcher->admitTask(std::make_shared<ProbeTask<wireOf(TaskFamily::kModbus), 9>>()), 0);
    // Which of the two lies lower in memory is up to the allocator, so it is worked out at run
    // time. All three tasks must go to the lower one; an even spread or the order of adding would
    // show in the counts.
    QueueHandler* low = a.get() < b.get() ? a.get() : b.get();
    QueueHandler* high = a.get() < b.get() ? b.get() : a.get();
    EXPECT_EQ(low->queued(), 3);
    EXPECT_EQ(high->queued(), 0);
}

// The bytes a handler's tasks keep: each counts its request text's size from
// its taking until the manager finds it ended; one past the bound is refused
// as one past the count is, the record saying why.
std::shared_ptr<FileTask> fileTaskOfBytes(std::size_t bytes) {
    static const std::string head = R"({"task":"saveFile","req":{"content":")";
    static const std::string tail = R"("}})";
    auto t = std::make_shared<FileTask>();
    // Pads the content so that the whole text has exactly the wanted length. The fixed parts take
    // 37 and 3 bytes, so 50 gives ten filler characters. The size asked for must be at least 40,
    // since the subtraction is unsigned and would wrap below that.
    t->fromString(head + std::string(bytes - head.size() - tail.size(), 'c') + tail);
    t->source = Task::Rpc;
    return t;
}

TEST_F(DispatcherTest, ATaskKeepsTheBytesOfItsRequestTextAndACopyKeepsThemToo) {
    struct Case {
        const char* name;
        std::size_t bytes;  // of the request text; 0: made without one
    };
    const Case cases[] = {{"made in code", 0}, {"smallest text", 50}, {"a largest message", std::size_t{16} << 20}};
    for (const Case& c : cases) {
        // Zero picks the task built without a text, since the helper cannot make a text that
        // short. Such a task holds no bytes, and its copy holds none either.
        const std::shared_ptr<Task> t = c.bytes == 0 ? std::make_shared<FileTask>() : fileTaskOfBytes(c.bytes);
        EXPECT_EQ(t->heldBytes(), c.bytes) << c.name;
        EXPECT_EQ(t->copy()->heldBytes(), c.bytes) << c.name;
    }
}

TEST_F(DispatcherTest, AHandlersTasksStopAtItsByteBoundWithTheReasonAndTheBytesComeBackAsTheyEnd) {
    constexpr std::size_t kBound = BaseHandler::kQueueByteCapacity;
    // Four quarters reach the bound exactly, provided it is a multiple of four bytes. The refusals
    // below rest on that: with a remainder left over, a small request might still fit.
    constexpr std::size_t kQuarter = kBound / 4;
    const std::string message = "Unregistered task or queue is full";
    auto otherHandler = std::make_shared<QueueHandler>(std::vector<BaseHandler::TaskType>{{5, 68}});
    dispatcher->addHandler(otherHandler);
    dispatcher->activate();
    drainErrors();

    // Filled to the byte: four quarters, and a task made in code, which
    // keeps nothing of a peer's.
    std::vector<std::shared_ptr<Task>> taken;
    for (int i = 0; i < 4; ++i) {
        taken.push_back(fileTaskOfBytes(kQuarter));
        ASSERT_EQ(dispatcher->admitTask(taken.back()), 0) << i;
    }
    auto inCode = std::make_shared<FileTask>();
    // Holds zero bytes, so it is let in with the byte bound already reached. It does take a place
    // in the queue, which makes five.
    EXPECT_EQ(dispatcher->admitTask(inCode), 0);
    EXPECT_EQ(handler->queued(), 5);

    // One byte past the bound is more than the smallest request: refused
    // (7, the full queue's reply text and record with the reason), and the
    // queue is as it was. Another handler's tasks are not held up.
    auto past = fileTaskOfBytes(50);
    EXPECT_EQ(dispatcher->admitTask(past), Task::Illegal);
    EXPECT_TRUE(past->isEnded());
    EXPECT_EQ(past->getTaskState(), Task::Illegal);
    EXPECT_EQ(past->getErrorCode(), message);
    EXPECT_EQ(handler->queued(), 5);
    // The shift turns bytes into whole MiB for the text: 4194304 >> 20 is 4. The record's detail
    // is the task's description with this reason added, while the task's own error text stays the
    // general message.
    const std::string reason = past->getDescribe() + ": its handler's tasks would keep more than " +
                               std::to_string(kBound >> 20) + " MiB of their requests";
    EXPECT_TRUE(hasError(drainErrors(), 0x00000009, reason));
    auto other = std::make_shared<ProbeTask<5, 68>>();
    other->fromString(R"({"task":"appendFile","req":{"content":")" + std::string(kQuarter, 'c') + R"("}})");
    EXPECT_EQ(dispatcher->admitTask(other), 0);
    EXPECT_EQ(otherHandler->queued(), 1);

    // Taken off the queue, a task still keeps its bytes while it runs.
    std::shared_ptr<Task> running;
    // The queue is first in, first out, so the first quarter comes off. The refusal that follows
    // shows that the bytes are tied to the task's life and not to its place in the queue.
    ASSERT_TRUE(handler->take(running));
    ASSERT_EQ(running, taken[0]);
    EXPECT_EQ(dispatcher->admitTask(fileTaskOfBytes(50)), Task::Illegal);

    // Ended and dropped from the list by the manager, its bytes come back:
    // exactly its quarter fits again, one byte more does not.
    running->setToEnd(Task::Finished);
    // Six tasks are listed before the end: four quarters, the one made in code and the other
    // handler's. The refused ones were not listed. Five left means that the manager has dropped
    // the ended task, and until then its bytes still count.
    ASSERT_TRUE(waitFor([&] { return dispatcher->getActiveListCopy().size() == 5; }));
    auto tooLarge = fileTaskOfBytes(kQuarter + 1);
    EXPECT_EQ(dispatcher->admitTask(tooLarge), Task::Illegal);
    EXPECT_EQ(tooLarge->getErrorCode(), message);
    EXPECT_EQ(dispatcher->admitTask(fileTaskOfBytes(kQuarter)), 0);
    EXPECT_EQ(dispatcher->admitTask(fileTaskOfBytes(50)), Task::Illegal);
    drainErrors();
}

// --- manager ------------------------------------------------------------------

TEST_F(DispatcherTest, LostHeartbeatStopsOnlyUserInterfaceMoves) {
    struct Case {
        int source;
        bool motion;
        bool stopped;
    };
    // Pairs that differ in one thing at a time: sources 0 and 13 are stopped when the task is a
    // motion and left alone when it is not, and motions of sources 6 and 1 go on.
    const Case cases[] = {{0, true, true}, {13, true, true}, {6, true, false}, {1, true, false},
                          {0, false, false}, {13, false, false}};
    std::vector<std::shared_ptr<Task>> tasks;
    for (const Case& c : cases) {
        std::shared_ptr<Task> t = c.motion ? std::shared_ptr<Task>(std::make_shared<MoveTask>())
                                           : std::shared_ptr<Task>(std::make_shared<FileTask>());
        t->source = c.source;
        list(t);
        tasks.push_back(t);
    }
    // Both counts are put far beyond the limit before the manager starts, so its first look at the
    // listed tasks already finds the heartbeat lost.
    GlobalValue::s_heartbeat_count.store(100000);
    GlobalValue::s_heartbeat_pad_count.store(100000);
    dispatcher->activate();
    ASSERT_TRUE(waitFor([&] { return tasks[0]->getTaskStateCommand() == TSC_Stop; }));
    ASSERT_TRUE(waitFor([&] { return tasks[1]->getTaskStateCommand() == TSC_Stop; }));
    // The two tasks to be stopped have their command by now; this gives the manager further passes
    // in which it could wrongly stop one of the others.
    std::this_thread::sleep_for(5ms);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        EXPECT_EQ(tasks[i]->getTaskStateCommand() == TSC_Stop, cases[i].stopped) << i;
    }
}

TEST_F(DispatcherTest, HeartbeatWithinLimitStopsNothing) {
    auto t = std::make_shared<MoveTask>();
    t->source = Task::WebUI;
    list(t);
    dispatcher->activate();
    // There is no event to wait for when nothing should happen, so the manager simply gets 20 ms
    // in which it could send a stop.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(t->getTaskStateCommand(), TSC_None);
}

// With nothing listed the manager sleeps, yet the heartbeat counts keep
// following the clock's milliseconds (simulated here, so that the figures are
// exact): a time that stands still counts nothing, and a listed UI move after
// a long silence is stopped as at once.
// What a real-time handler handed over is freed by the manager, on the
// manager's thread.
TEST_F(DispatcherTest, TheManagerFreesTheTasksTheRealTimeHandlersLetGo) {
    // Empties what earlier tests handed over, so that the pending count of exactly one further
    // down holds.
    EndedTaskRelease::release();
    // Reports the thread on which it is destroyed. The promise is kept by pointer and has to
    // outlive the task, which is why it is declared ahead of it.
    struct Watched : public MoveTask {
        explicit Watched(std::promise<std::thread::id>* freedOn) : freedOn(freedOn) {}
        ~Watched() override { freedOn->set_value(std::this_thread::get_id()); }
        std::promise<std::thread::id>* freedOn;
    };
    std::promise<std::thread::id> freedOn;
    std::future<std::thread::id> freed = freedOn.get_future();
    {
        std::shared_ptr<Task> t = std::make_shared<Watched>(&freedOn);
        t->setToEnd(Task::Finished);
        // On success handOver empties the caller's pointer. Were the reference kept, the task
        // would be destroyed at the end of this block on the test's own thread, which is just what
        // a real-time handler must avoid.
        ASSERT_TRUE(EndedTaskRelease::handOver(t));
        EXPECT_EQ(t, nullptr);
    }
    EXPECT_EQ(EndedTaskRelease::pending(), 1u);
    EXPECT_EQ(freed.wait_for(0s), std::future_status::timeout);  // nobody has released it yet
    dispatcher->activate();
    ASSERT_EQ(freed.wait_for(5s), std::future_status::ready);
    EXPECT_NE(freed.get(), std::this_thread::get_id());
    // The count follows the release of the whole batch, after the task's end.
    EXPECT_TRUE(waitFor([] { return EndedTaskRelease::pending() == 0u; }));
}

TEST_F(DispatcherTest, IdleManagerCountsTheHeartbeatInClockMilliseconds) {
    // Made before activate, so that the manager reads the simulated time from its first pass on.
    // From here the time moves by advance alone; sleeps pass wall time without moving it.
    const RTT::os::test::StillClock simulated;
    // The manager may be asleep when the clock moves, so its count can lag by up to one idle wait,
    // here turned into milliseconds.
    const int idleSlack = static_cast<int>(TaskDispatcher::kManagerIdleWait / RTT::os::kNanosPerMilli);
    GlobalValue::s_heartbeat_count.store(0);
    GlobalValue::s_heartbeat_pad_count.store(0);
    dispatcher->activate();
    // The first pass counts one; then the manager sleeps, with the time still.
    ASSERT_TRUE(waitFor([&] { return GlobalValue::s_heartbeat_count.load() >= 1; }));
    std::this_thread::sleep_for(20ms);
    // Starts at one for the first pass. The steps of 300 and 1300 then bring it to 301 and 1601,
    // and both counts must lie between that less the idle slack and that plus one.
    int advanced = 1;
    for (int ms : {300, 1300}) {
        for (int i = 0; i < ms; ++i) {
            RTT::os::Clock::advance(RTT::os::kNanosPerMilli);
            // Paced, so that the manager's own few microseconds between two
            // sleeps rarely fall on a step.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        advanced += ms;
        SCOPED_TRACE(advanced);
        ASSERT_TRUE(waitFor([&] { return GlobalValue::s_heartbeat_count.load() >= advanced - idleSlack; }))
            << GlobalValue::s_heartbeat_count.load();
        std::this_thread::sleep_for(30ms);  // wall time only
        EXPECT_LE(GlobalValue::s_heartbeat_count.load(), advanced + 1);
        EXPECT_LE(GlobalValue::s_heartbeat_pad_count.load(), advanced + 1);
        EXPECT_GE(GlobalValue::s_heartbeat_pad_count.load(), advanced - idleSlack);
    }
    // 1601 ms counted: beyond the limit.
    auto t = std::make_shared<MoveTask>();
    t->source = Task::WebUI;
    ASSERT_EQ(dispatcher->admitTask(t), 0);
    // One more millisecond lets the manager see time pass with the task listed. The counts built
    // up while nothing was listed must be enough to stop it.
    RTT::os::Clock::advance(RTT::os::kNanosPerMilli);
    EXPECT_TRUE(waitFor([&] { return t->getTaskStateCommand() == TSC_Stop; }));
}

TEST_F(DispatcherTest, BlockingRpcMoveInBlendWindowWakesCallerButStaysListed) {
    dispatcher->activate();
    auto t = std::make_shared<MoveTask>();
    t->block = Task::Block;
    std::atomic<bool> called{false};
    t->callback = [&](std::shared_ptr<Task>) { called = true; };
    auto result = std::async(std::launch::async, [&] { return RobotService::call(t, Task::Rpc, -1, -1); });
    std::shared_ptr<Task> taken;
    ASSERT_TRUE(waitFor([&] { return handler->take(taken); }));
    // Interrupt wakes the blocking caller, who gets that state back, but it is not an end: the
    // task stays in the list and its callback has to wait for setToEnd.
    taken->setTaskState(Task::Interrupt);
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(result.get(), Task::Interrupt);
    // Gives the manager several passes in which it could wrongly drop the task or run its
    // callback.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(dispatcher->findCertainTask(2, 2), t);
    EXPECT_FALSE(called.load());
    t->setToEnd(Task::Finished);
    EXPECT_TRUE(waitFor([&] { return called.load(); }));
    // Needs no wait, since a task leaves the active list before its callback runs and the callback
    // has just been seen.
    EXPECT_EQ(dispatcher->findCertainTask(2, 2), nullptr);
}

// A task that ends aborted sets every function output configured as the
// aborted-motion indication (type 16), of both channel sets; one that ends
// otherwise sets none.
TEST_F(DispatcherTest, AnAbortedTaskLatchesTheAbortedMotionOutputs) {
    brix::test::TempDir home("brix-dispatcher-outputs");
    const std::string path = home.path() + "/project_setting.json";
    // Type 16 stands at places 0 and 3 of the digital set and at 11 and 15 of the register set.
    // The 5 at place 2 is another type and must stay at 0 when the aborted task latches its
    // outputs.
    ASSERT_TRUE(brix::test::writeText(path, R"({"io_config_output":[16,0,5,16,0,0,0,0],)"
                                            R"("register_output":[0,0,0,0,0,0,0,0,0,0,0,16,0,0,0,16]})"));
    auto setting = FileSystem::getInstance()->getProjectSetting();
    setting->readFromFile(path.c_str());
    StatusSnapshot::s_fun_digital_output.fill(0);
    StatusSnapshot::s_data_block.funBoolRegisterOutputs.fill(0);
    dispatcher->activate();

    auto finished = std::make_shared<MoveTask>();
    ASSERT_EQ(RobotService::call(finished, Task::Rpc, -1, -1), 0);
    finished->setToEnd(Task::Finished);
    // The program state going back to 0 shows that the manager has dealt with the ended task, so
    // outputs still at 0 after that are a real result and not just an early look.
    EXPECT_TRUE(waitFor([] { return GlobalValue::s_state_program.load() == 0; }));
    std::this_thread::sleep_for(5ms);
    for (std::uint8_t v : StatusSnapshot::s_fun_digital_output) EXPECT_EQ(v, 0);

    auto aborted = std::make_shared<MoveTask>();
    ASSERT_EQ(RobotService::call(aborted, Task::Rpc, -1, -1), 0);
    aborted->setToEnd(Task::Aborted);
    EXPECT_TRUE(waitFor([] { return StatusSnapshot::s_fun_digital_output[3] == 1; }));
    const std::uint8_t digital[8] = {1, 0, 0, 1, 0, 0, 0, 0};
    for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(StatusSnapshot::s_fun_digital_output[k], digital[k]) << k;
    const auto& registers = StatusSnapshot::s_data_block.funBoolRegisterOutputs;
    for (std::size_t k = 0; k < registers.size(); ++k) EXPECT_EQ(registers[k], k == 11 || k == 15 ? 1 : 0) << k;
    // The outputs are static and stay latched, so both sets are cleared again for the tests that
    // follow.
    StatusSnapshot::s_fun_digital_output.fill(0);
    StatusSnapshot::s_data_block.funBoolRegisterOutputs.fill(0);
}

TEST_F(DispatcherTest, ProgramStateReturnsToStoppedWhenLastOutsideMoveEnds) {
    dispatcher->activate();
    auto t = std::make_shared<MoveTask>();
    ASSERT_EQ(RobotService::call(t, Task::Rpc, -1, -1), 0);
    // A move from outside any program puts the program state at 5 on admission, and it must stay
    // there through the manager's passes while the move is listed. It falls to 0 once the last
    // such move is gone.
    EXPECT_EQ(GlobalValue::s_state_program.load(), 5);
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(GlobalValue::s_state_program.load(), 5);
    t->setToEnd(Task::Finished);
    EXPECT_TRUE(waitFor([] { return GlobalValue::s_state_program.load() == 0; }));
}

TEST_F(DispatcherTest, MoveEndingUnderPausedProgramRunSetsPaused) {
    auto run = std::make_shared<ProbeTask<wireOf(TaskFamily::kProgram), ProgramKind::kRunProgram>>();
    run->source = Task::WebUI;
    // The run carries a pause command while it stays listed. That is what makes the end of its
    // last move lead to paused (3) here and not to stopped (0).
    run->setTaskStateCommand(TSC_Pause);
    auto move = std::make_shared<MoveTask>();
    move->source = Task::Program;
    list(run);
    list(move);
    // Listing a task directly does not move the program state, so the state of a running program
    // is set by hand.
    GlobalValue::s_state_program.store(2);
    dispatcher->activate();
    // Waits for a manager pass that has seen the listed run, so the state still being 2 afterwards
    // is the manager's doing and not a sign that it has yet to look.
    ASSERT_TRUE(waitFor([&] { return dispatcher->isProgramTaskPresent(); }));
    EXPECT_EQ(GlobalValue::s_state_program.load(), 2);
    move->setToEnd(Task::Paused);
    EXPECT_TRUE(waitFor([] { return GlobalValue::s_state_program.load() == 3; }));

    // While pausing (4) the state is left alone.
    auto move2 = std::make_shared<MoveTask>();
    move2->source = Task::Program;
    list(move2);
    GlobalValue::s_state_program.store(4);
    move2->setToEnd(Task::Finished);
    ASSERT_TRUE(waitFor([&] { return dispatcher->findCertainTask(2, -1) == nullptr; }));
    EXPECT_EQ(GlobalValue::s_state_program.load(), 4);
}

// The caller of a blocking program run is woken with the program state
// already back to stopped, so its next run is admitted at once.
TEST_F(DispatcherTest, ABlockingProgramRunWakesItsCallerWithTheProgramStopped) {
    auto run = std::make_shared<ProbeTask<wireOf(TaskFamily::kProgram), ProgramKind::kRunProgram>>();
    run->source = Task::Rpc;
    run->block = Task::Block;
    list(run);
    GlobalValue::s_state_program.store(2);
    dispatcher->activate();
    ASSERT_TRUE(waitFor([&] { return dispatcher->isProgramTaskPresent(); }));
    // Reads the state at once after the wake, as a caller starting its next run would. If the wake
    // came before the state change, this could still read 2.
    auto woken = std::async(std::launch::async, [&] {
        run->waitForEnd();
        return GlobalValue::s_state_program.load();
    });
    run->setToEnd(Task::Finished);
    ASSERT_EQ(woken.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(woken.get(), 0);
}

// --- end callbacks --------------------------------------------------------------

// Records which task's callback ran, in what order and when.
class CallbackLog {
public:
    Task::EndCallback recorder() {
        return [this](std::shared_ptr<Task> task) {
            std::lock_guard<std::mutex> lk(mu_);
            calls_.emplace_back(task->getId(), std::chrono::steady_clock::now());
        };
    }
    std::size_t size() {
        std::lock_guard<std::mutex> lk(mu_);
        return calls_.size();
    }
    // Returns a copy taken under the lock, so the caller can go through it while further callbacks
    // are still being recorded.
    std::vector<std::pair<unsigned, std::chrono::steady_clock::time_point>> calls() {
        std::lock_guard<std::mutex> lk(mu_);
        return calls_;
    }
    std::vector<unsigned> ids() {
        std::vector<unsigned> out;
        // Goes through calls() and takes no lock itself: the mutex is not recursive, so locking
        // here as well would block the thread on itself.
        for (const auto& c : calls()) out.push_back(c.first);
        return out;
    }

private:
    std::mutex mu_;
    std::vector<std::pair<unsigned, std::chrono::steady_clock::time_point>> calls_;
};

std::vector<unsigned> idsOf(const std::vector<std::shared_ptr<Task>>& tasks) {
    std::vector<unsigned> out;
    for (const auto& t : tasks) out.push_back(t->getId());
    return out;
}

TEST_F(DispatcherTest, CallbacksOfOnePassRunInListOrderWithoutPacing) {
    dispatcher->activate();
    constexpr int kTasks = 100;
    CallbackLog log;
    std::vector<std::shared_ptr<Task>> tasks;
    for (int i = 0; i < kTasks; ++i) {
        auto t = std::make_shared<FileTask>();
        t->log = false;
        t->callback = log.recorder();
        list(t);
        tasks.push_back(t);
    }
    {
        // End them all in the same pass.
        std::lock_guard<std::recursive_mutex> lk(dispatcher->getMutex());
        for (auto& t : tasks) t->setToEnd(Task::Finished);
    }
    ASSERT_TRUE(waitFor([&] { return log.size() == kTasks; }, 5000ms));
    EXPECT_EQ(log.ids(), idsOf(tasks));
    // Paced at one per 10 ms they would take about a second.
    const auto calls = log.calls();
    EXPECT_LT(calls.back().second - calls.front().second, 500ms);
    // The last record is made while its callback is still running, and the place in the backlog is
    // given back after that, so the count is polled.
    EXPECT_TRUE(waitFor([&] { return dispatcher->callbackBacklog().owed == 0; }));
}

TEST_F(DispatcherTest, CallbacksOfSuccessivePassesRunInEndOrderBehindASlowOne) {
    dispatcher->activate();
    constexpr int kTasks = 10;
    CallbackLog log;
    std::vector<std::shared_ptr<Task>> tasks;
    for (int i = 0; i < kTasks; ++i) {
        auto t = std::make_shared<FileTask>();
        auto record = log.recorder();
        // The first one is slow, so that the others queue up behind it.
        t->callback = i == 0 ? Task::EndCallback([record](std::shared_ptr<Task> task) {
            std::this_thread::sleep_for(50ms);
            record(task);
        })
                             : record;
        list(t);
        tasks.push_back(t);
    }
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        tasks[i]->setToEnd(Task::Finished);
        // Waits for each task to leave the list before the next one ends, which puts their ends in
        // separate passes. After the first end nine are left, after the last none. The callbacks
        // meanwhile pile up behind the slow first one.
        ASSERT_TRUE(waitFor([&] { return dispatcher->getActiveListCopy().size() == tasks.size() - i - 1; }));
    }
    ASSERT_TRUE(waitFor([&] { return log.size() == kTasks; }, 5000ms));
    EXPECT_EQ(log.ids(), idsOf(tasks));
}

// The misbehaviour runs within the first callback. The number thrown in one case is not a
// std::exception, so a runner that caught just that type would be ended by it.
struct MisbehaviourCase {
    const char* name;
    std::function<void()> misbehave;  // what the first callback does
};

class CallbackMisbehaviourTest : public DispatcherTest, public ::testing::WithParamInterface<MisbehaviourCase> {};

TEST_P(CallbackMisbehaviourTest, OthersStillRunOnceAndInOrder) {
    dispatcher->activate();
    CallbackLog log;
    std::atomic<int> badCalls{0};
    auto bad = std::make_shared<FileTask>();
    const auto misbehave = GetParam().misbehave;
    bad->callback = [&badCalls, misbehave](std::shared_ptr<Task>) {
        ++badCalls;
        misbehave();
    };
    std::vector<std::shared_ptr<Task>> good;
    for (int i = 0; i < 5; ++i) {
        auto t = std::make_shared<FileTask>();
        t->callback = log.recorder();
        good.push_back(t);
    }
    // Listed ahead of the others, so its callback comes first and the good ones have to get past
    // it.
    list(bad);
    for (auto& t : good) list(t);
    {
        std::lock_guard<std::recursive_mutex> lk(dispatcher->getMutex());
        bad->setToEnd(Task::Finished);
        for (auto& t : good) t->setToEnd(Task::Finished);
    }
    ASSERT_TRUE(waitFor([&] { return log.size() == good.size(); }, 5000ms)) << GetParam().name;
    EXPECT_EQ(log.ids(), idsOf(good)) << GetParam().name;
    // A callback that failed must not be run a second time, since it may already have sent part of
    // its reply.
    EXPECT_EQ(badCalls.load(), 1) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, CallbackMisbehaviourTest,
    ::testing::Values(MisbehaviourCase{"throws a standard exception", [] { throw std::runtime_error("reply lost"); }},
                      MisbehaviourCase{"throws something else", [] { throw 42; }},
                      MisbehaviourCase{"blocks briefly", [] { std::this_thread::sleep_for(100ms); }}),
    [](const ::testing::TestParamInfo<MisbehaviourCase>& info) {
        // Test names may hold letters, digits and underscores, so the spaces are replaced: "blocks
        // briefly" becomes blocks_briefly.
        std::string name = info.param.name;
        for (char& c : name) {
            if (c == ' ') c = '_';
        }
        return name;
    });

// A task whose text fields hold a peer's line ends.
class PeerTextTask : public FileTask {
public:
    // The carriage return and the line feed each become one space in the log, which is why the
    // expected text has two spaces before [pop].
    std::string getDescribe() override { return "PeerTextTask:value{name:a\r\n[pop]forged}"; }
};

// The warnings about a task carry its describe text, a peer's fields with
// it: each stays one line of the log.
TEST_F(DispatcherTest, AFailedCallbacksWarningIsOneLineWhateverTheTasksText) {
    std::ostringstream lines;
    auto logger = std::make_shared<spdlog::logger>("global_logger",
                                                   std::make_shared<spdlog::sinks::ostream_sink_mt>(lines));
    logger->set_pattern("%v");
    v::logrt::Logrt* const kept = GlobalValue::s_global_log;
    // With this pointer null and a logger of the same name registered, the process log's lines end
    // up in the string stream. The old logger is dropped first because spdlog throws when a name
    // is registered twice.
    GlobalValue::s_global_log = nullptr;
    spdlog::drop("global_logger");
    spdlog::register_logger(logger);
    dispatcher->activate();
    std::atomic<bool> called{false};
    auto task = std::make_shared<PeerTextTask>();
    task->callback = [&called](std::shared_ptr<Task>) {
        called = true;
        throw std::runtime_error("reply lost");
    };
    list(task);
    {
        std::lock_guard<std::recursive_mutex> lk(dispatcher->getMutex());
        task->setToEnd(Task::Finished);
    }
    const bool ran = waitFor([&] { return called.load(); }, 5000ms);
    // The flag is set before the throw and the warning is written after it, so seeing the flag is
    // not enough. deactivate joins the thread that runs the callbacks; after it the text is
    // complete and nothing writes to the stream any more.
    dispatcher->deactivate();
    spdlog::drop("global_logger");
    GlobalValue::s_global_log = kept;
    // Asserted after the log has been put back, so that a failure does not leave the process
    // writing to a stream that is gone.
    ASSERT_TRUE(ran);
    EXPECT_NE(lines.str().find("end callback of PeerTextTask:value{name:a  [pop]forged} failed: reply lost\n"),
              std::string::npos)
        << lines.str();
    EXPECT_EQ(lines.str().find("\n[pop]forged"), std::string::npos) << lines.str();
}

TEST_F(DispatcherTest, CallbackBlockedForGoodDoesNotStallTheOthers) {
    dispatcher->activate();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> blockerReturned{false};
    auto blocker = std::make_shared<FileTask>();
    // The shared future is captured by value, so the callback has its own; the flag is captured by
    // reference and needs this test body to be alive.
    blocker->callback = [&, released](std::shared_ptr<Task>) {
        released.wait();
        blockerReturned = true;
    };
    CallbackLog log;
    std::vector<std::shared_ptr<Task>> good;
    for (int i = 0; i < 3; ++i) {
        auto t = std::make_shared<FileTask>();
        t->callback = log.recorder();
        good.push_back(t);
    }
    list(blocker);
    for (auto& t : good) list(t);
    {
        std::lock_guard<std::recursive_mutex> lk(dispatcher->getMutex());
        blocker->setToEnd(Task::Finished);
        for (auto& t : good) t->setToEnd(Task::Finished);
    }
    // The others cannot be expected before the dispatcher gives up on the blocked callback, so the
    // wait is the stall limit plus five seconds of slack.
    const bool othersRan = waitFor([&] { return log.size() == good.size(); },
                                   TaskDispatcher::kCallbackStallLimit + 5000ms);
    // Read before the release; afterwards it would no longer show whether the others ran past a
    // callback that was still blocked.
    const bool blockerStillBlocked = !blockerReturned.load();
    // The blocker is let go before the first assertion that can leave the test, since its callback
    // still writes to a local of this body.
    release.set_value();
    ASSERT_TRUE(othersRan);
    EXPECT_TRUE(blockerStillBlocked);
    EXPECT_EQ(log.ids(), idsOf(good));
    EXPECT_TRUE(waitFor([&] { return blockerReturned.load(); }));
    EXPECT_TRUE(waitFor([&] { return dispatcher->callbackBacklog().owed == 0; }));
}

// Admission reserves a place for every callback it lets in; past the limit a
// task with a callback is refused and replied to on the submitter's thread.
TEST_F(DispatcherTest, FullCallbackBacklogRefusesAndRepliesOnTheSubmittersThread) {
    dispatcher->activate();
    constexpr std::size_t kLimit = TaskDispatcher::kCallbackBacklogLimit;
    CallbackLog log;
    std::vector<std::shared_ptr<Task>> held;  // taken by the "handler", not yet ended
    for (std::size_t i = 0; i < kLimit; ++i) {
        auto t = std::make_shared<FileTask>();
        t->log = false;
        t->callback = log.recorder();
        ASSERT_EQ(RobotService::call(t, Task::Rpc, -1, -1), 0) << i;
        std::shared_ptr<Task> taken;
        // Taken at once, so the handler's queue stays empty and its capacity cannot be the cause
        // of a refusal. The tasks are not ended, so each still owes a callback and the backlog
        // climbs to its limit.
        ASSERT_TRUE(handler->take(taken));
        held.push_back(taken);
    }
    EXPECT_EQ(dispatcher->callbackBacklog().owed, kLimit);
    drainErrors();

    auto refused = std::make_shared<FileTask>();
    std::thread::id repliedOn;
    int replies = 0;
    refused->callback = [&](std::shared_ptr<Task>) {
        // Written without a lock, which holds because the reply comes on the submitting thread and
        // before call returns. The same id check would fail if the refusal were passed to the
        // callback thread.
        repliedOn = std::this_thread::get_id();
        ++replies;
    };
    EXPECT_EQ(RobotService::call(refused, Task::Rpc, -1, -1), Task::Illegal);
    EXPECT_EQ(refused->getTaskState(), Task::Illegal);
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(repliedOn, std::this_thread::get_id());
    EXPECT_TRUE(hasError(drainErrors(), 0x00000009, refused->getDescribe()));
    EXPECT_EQ(handler->queued(), 0);

    // A task without a callback adds nothing to the backlog and is let in.
    auto plain = std::make_shared<FileTask>();
    EXPECT_EQ(RobotService::call(plain, Task::Rpc, -1, -1), 0);
    std::shared_ptr<Task> taken;
    ASSERT_TRUE(handler->take(taken));
    taken->setToEnd(Task::Finished);

    {
        std::lock_guard<std::recursive_mutex> lk(dispatcher->getMutex());
        for (auto& t : held) t->setToEnd(Task::Finished);
    }
    ASSERT_TRUE(waitFor([&] { return log.size() == kLimit; }, 10000ms));
    EXPECT_EQ(log.ids(), idsOf(held));
    ASSERT_TRUE(waitFor([&] { return dispatcher->callbackBacklog().owed == 0; }));
    // The high-water mark is checked last, after the whole backlog has drained: at no time may
    // more callbacks be owed than the limit.
    EXPECT_LE(dispatcher->callbackBacklog().highWater, kLimit);

    // Room again.
    auto next = std::make_shared<FileTask>();
    std::atomic<int> nextReplies{0};
    next->callback = [&](std::shared_ptr<Task>) { ++nextReplies; };
    EXPECT_EQ(RobotService::call(next, Task::Rpc, -1, -1), 0);
    ASSERT_TRUE(handler->take(taken));
    taken->setToEnd(Task::Finished);
    EXPECT_TRUE(waitFor([&] { return nextReplies.load() == 1; }));
}

// 8 clients submit 500 tasks a second in all for 2 s, each task with an end
// callback; a worker ends every task as soon as it takes it.
TEST_F(DispatcherTest, CallbacksKeepUpWithSustainedLoad) {
    dispatcher->activate();
    constexpr int kClients = 8;
    constexpr int kRatePerSecond = 500;
    constexpr auto kDuration = 2s;
    // 500 a second for 2 s among 8 clients is 125 tasks each, one every 16000 us, and 125 times 16
    // ms is the full 2 s. The factor 2 repeats the duration, which the static_assert keeps in
    // step.
    constexpr int kPerClient = kRatePerSecond * 2 / kClients;
    constexpr auto kPeriod = std::chrono::microseconds(1000000 * kClients / kRatePerSecond);
    // Generous for a loaded two-core machine and the sanitizer build; paced
    // callbacks fall behind by seconds.
    constexpr auto kMaxLateness = 1s;
    static_assert(kPeriod * kPerClient == kDuration, "the rate and duration disagree");

    constexpr int kTasks = kClients * kPerClient;
    using Clock = std::chrono::steady_clock;
    std::vector<std::atomic<int>> calls(kTasks);
    std::vector<std::atomic<Clock::rep>> endedAt(kTasks);
    std::vector<std::atomic<Clock::rep>> calledAt(kTasks);
    for (int i = 0; i < kTasks; ++i) {
        calls[static_cast<size_t>(i)] = 0;
        endedAt[static_cast<size_t>(i)] = 0;
        calledAt[static_cast<size_t>(i)] = 0;
    }

    std::atomic<bool> clientsDone{false};
    std::thread worker([&] {
        std::shared_ptr<Task> t;
        for (;;) {
            if (handler->take(t)) {
                // The task id carries the slot, so the worker can find the entry without a map.
                // The time is taken before setToEnd, since the callback may run right after it and
                // its lateness would otherwise come out negative.
                endedAt[static_cast<size_t>(t->getTaskId())] = Clock::now().time_since_epoch().count();
                t->setToEnd(Task::Finished);
                t.reset();
            } else if (clientsDone.load()) {
                break;
            } else {
                std::this_thread::sleep_for(100us);
            }
        }
    });

    std::vector<std::vector<int>> results(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            // Spreads the starts over one period: client 3 begins 6 ms after client 0. Together
            // the clients submit one task every 2 ms and not eight at once every 16 ms.
            auto next = Clock::now() + kPeriod * c / kClients;
            for (int i = 0; i < kPerClient; ++i) {
                std::this_thread::sleep_until(next);  // pacing of the load, not synchronisation
                next += kPeriod;
                // Gives every client its own stretch of the arrays: task 10 of client 3 is slot
                // 385.
                const int slot = c * kPerClient + i;
                auto t = std::make_shared<FileTask>();
                t->log = false;
                t->setTaskId(slot);
                t->callback = [&, slot](std::shared_ptr<Task>) {
                    // The time is stored before the count goes up, because the test waits for the
                    // counts and then reads the times.
                    calledAt[static_cast<size_t>(slot)] = Clock::now().time_since_epoch().count();
                    ++calls[static_cast<size_t>(slot)];
                };
                results[static_cast<size_t>(c)].push_back(RobotService::call(t, Task::Rpc, -1, -1));
            }
        });
    }
    for (auto& t : clients) t.join();
    clientsDone = true;
    worker.join();

    for (const auto& r : results) {
        for (int v : r) ASSERT_EQ(v, 0) << "a task was refused under a load the dispatcher must carry";
    }
    auto ran = [&] {
        for (const auto& c : calls) {
            if (c.load() == 0) return false;
        }
        return true;
    };
    EXPECT_TRUE(waitFor(ran, 10000ms));
    dispatcher->deactivate();  // joins the runner: no callback can come later

    Clock::duration maxLateness{0};
    for (int i = 0; i < kTasks; ++i) {
        const auto s = static_cast<size_t>(i);
        EXPECT_EQ(calls[s].load(), 1) << "task " << i;
        const auto late = Clock::duration(calledAt[s].load() - endedAt[s].load());
        if (late > maxLateness) maxLateness = late;
    }
    const auto backlog = dispatcher->callbackBacklog();
    RecordProperty("max_lateness_us",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(maxLateness).count()));
    RecordProperty("backlog_high_water", static_cast<int>(backlog.highWater));
    // Printed as well as recorded, so the figures can be read from a run that passes and a slow
    // drift towards the limit can be seen.
    std::printf("max callback lateness %lld us, backlog high-water %zu\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(maxLateness).count()),
                backlog.highWater);
    EXPECT_LT(maxLateness, kMaxLateness);
    EXPECT_LT(backlog.highWater, TaskDispatcher::kCallbackBacklogLimit);
    EXPECT_EQ(backlog.owed, 0u);
}

TEST_F(DispatcherTest, CallbackRunsOffTheLockAndMaySubmit) {
    dispatcher->activate();
    std::promise<void> inCallback;
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();
    std::shared_ptr<Task> followUp = std::make_shared<MoveTask>();
    std::atomic<int> followUpResult{-1};
    auto t = std::make_shared<FileTask>();
    t->callback = [&](std::shared_ptr<Task>) {
        // Tells the test that the callback has begun; it then stays in there until released, so
        // the steps in between all take place during a running callback.
        inCallback.set_value();
        releaseFuture.wait();
        // Submits from within a callback, which must be admitted like any other call. A dispatcher
        // that waited for the callback to finish before admitting would never come back from here.
        followUpResult = RobotService::call(followUp, Task::Internal, -1, -1);
    };
    ASSERT_EQ(RobotService::call(t, Task::Rpc, -1, -1), 0);
    std::shared_ptr<Task> taken;
    ASSERT_TRUE(waitFor([&] { return handler->take(taken); }));
    taken->setToEnd(Task::Finished);
    ASSERT_EQ(inCallback.get_future().wait_for(2s), std::future_status::ready);

    // While the callback is running, admission, finders and the manager go on.
    auto other = std::make_shared<FileTask>();
    // If the callback ran with the dispatcher's lock held, this admission would have to wait for
    // it. On its own thread that shows as a timeout.
    auto admitted = std::async(std::launch::async, [&] { return dispatcher->admitTask(other); });
    ASSERT_EQ(admitted.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(admitted.get(), 0);
    ASSERT_TRUE(waitFor([&] { return handler->take(taken); }));
    taken->setToEnd(Task::Finished);
    // The second file task goes from the list while the first one's callback still waits, so the
    // manager keeps making its passes.
    EXPECT_TRUE(waitFor([&] { return dispatcher->findCertainTask(5, 67) == nullptr; }));

    release.set_value();
    EXPECT_TRUE(waitFor([&] { return followUpResult.load() == 0; }));
}

TEST_F(DispatcherTest, FindersAndActiveNames) {
    auto a = std::make_shared<MoveTask>();
    a->setName("movej");
    a->source = Task::Program;
    auto b = std::make_shared<JogTask>();
    b->setName("moveJog");
    b->source = Task::Program;
    b->setTaskState(Task::Interrupt);
    auto c = std::make_shared<FileTask>();
    c->setName("a rather long task name that does not fit small strings");
    // The order of listing is file, move, jog, and the finders return the first match in it. So
    // 2/-1 gives the move, -1/-1 the file task, and 2/1 skips ahead to the jog.
    list(c);
    list(a);
    list(b);
    a->lineCode = "L12";
    EXPECT_EQ(dispatcher->findCertainTask(2, -1), a);
    EXPECT_EQ(dispatcher->findCertainTask(-1, -1), c);
    EXPECT_EQ(dispatcher->findCertainTask(2, 1), b);
    EXPECT_EQ(dispatcher->findCertainTask(7, -1), nullptr);
    EXPECT_EQ(dispatcher->findMoveTaskState(Task::Interrupt), b);
    EXPECT_EQ(dispatcher->findFirstMoveTask(), a);
    a->setToEnd(Task::Finished);
    // An ended move is passed over here even though the manager, not yet active, has left it in
    // the list.
    EXPECT_EQ(dispatcher->findFirstMoveTask(), b);
    a->setTaskState(Task::Running);  // still listed while ended: found by type
    EXPECT_EQ(dispatcher->findCertainTask(2, 2), a);

    b->lineCode = "L13";
    dispatcher->activate();
    // The names come from the manager's passes, so they are polled. The ended move has been
    // dropped by then, which leaves two names in list order; the long one shows that a name is not
    // cut short.
    EXPECT_TRUE(waitFor([&] { return dispatcher->getActiveTaskListToString().size() == 2; }));
    EXPECT_EQ(dispatcher->getActiveTaskListToString(),
              (std::vector<std::string>{"a rather long task name that does not fit small strings", "moveJog"}));
    EXPECT_TRUE(waitFor([] { return ProgramRunState::moveLineCode == "L13"; }));
}

TEST_F(DispatcherTest, AdmissionOfAnUnloggedTaskAllocatesNothing) {
    dispatcher->activate();
    std::vector<std::shared_ptr<Task>> tasks;
    for (int i = 0; i < 100; ++i) {
        auto t = std::make_shared<FileTask>();
        t->log = false;
        t->source = Task::WebUI;
        tasks.push_back(t);
    }
    // Opened after the tasks have been made, so that their own allocations are not counted and the
    // figure is that of the hundred admissions alone.
    brix::test::ThreadAllocScope scope;
    for (auto& t : tasks) ASSERT_EQ(dispatcher->admitTask(t), 0);
    EXPECT_EQ(scope.count(), 0u);
}

// The process log's lines while it lives, bare (pattern %v, every level).
struct CapturedTaskLog {
    std::ostringstream lines;
    // Initialised ahead of the constructor's body, which then sets the global to null, so this
    // holds the earlier logger for the destructor to put back. Two of these at once would get in
    // each other's way, as both use the same name and global.
    v::logrt::Logrt* const kept = GlobalValue::s_global_log;
    CapturedTaskLog() {
        auto logger = std::make_shared<spdlog::logger>("global_logger",
                                                       std::make_shared<spdlog::sinks::ostream_sink_mt>(lines));
        logger->set_pattern("%v");
        logger->set_level(spdlog::level::trace);
        GlobalValue::s_global_log = nullptr;
        spdlog::drop("global_logger");
        spdlog::register_logger(logger);
    }
    ~CapturedTaskLog() {
        // The logger writes into the stream held here, so it leaves the registry before the stream
        // is destroyed.
        spdlog::drop("global_logger");
        GlobalValue::s_global_log = kept;
    }
};

// Every task writes its take into the process log, its describe text with
// it. The lines of tasks a peer's channel sends are held to that channel's
// budget (burst + rate x time), each channel its own; the controller's own
// tasks, and tasks of no channel, write every line.
TEST_F(DispatcherTest, TaskLinesOfOutsideChannelsKeepToABudgetEachAndTheControllersOwnAreAllWritten) {
    struct Row {
        Task::SourceFrom source;
        bool bounded;
    };
    const Row rows[] = {{Task::Rpc, true},      {Task::WebUI, true},    {Task::Program, true},
                        {Task::TcpPort, true},  {Task::Internal, false}, {Task::NoSource, false}};
    constexpr int kTasks = 100;  // twice a budget's burst
    CapturedTaskLog log;
    std::ostringstream& lines = log.lines;
    dispatcher->activate();
    for (const Row& row : rows) {
        lines.str("");
        // The budget refills with time, so the allowance depends on how long the hundred
        // admissions take. The time is measured around them and not assumed.
        const RTT::os::Nanos began = RTT::os::Clock::now();
        for (int i = 0; i < kTasks; ++i) {
            auto t = std::make_shared<FileTask>();
            t->source = row.source;
            ASSERT_EQ(dispatcher->admitTask(t), 0) << row.source;
        }
        const double seconds = static_cast<double>(RTT::os::Clock::now() - began) / RTT::os::kNanosPerSecond;
        // The commas on both sides keep one source's number from matching within a longer one:
        // without them 1 would be found in 12 as well.
        const std::string from = ",from:" + std::to_string(row.source) + ",";
        std::istringstream in(lines.str());
        std::uint64_t written = 0;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("addTask:", 0) == 0 && line.find(from) != std::string::npos) ++written;
        if (row.bounded) {
            // A hundred tasks are twice the burst of 50, so a channel without a budget would go
            // over this bound unless the loop was slow enough to earn the other fifty lines.
            EXPECT_LE(written, PeerLogBudget::kBurstLines + PeerLogBudget::kLinesPerSecond * seconds)
                << row.source << ", " << seconds << " s";
        } else {
            EXPECT_EQ(written, static_cast<std::uint64_t>(kTasks)) << row.source;
        }
        // Empties the handler between rows. The six rows submit 600 tasks, more than its queue
        // holds, and a refused task would break the assertion on admission.
        for (std::shared_ptr<Task> taken; handler->take(taken);) {
        }
    }
    dispatcher->deactivate();
}

// A refusal of the controller's own tasks and of the SRCI link's is a log
// line, no record (a PLC may send a stop that finds nothing to stop every
// cycle): the link's lines keep to its channel's budget, the controller's
// own are all written.
TEST(TaskRefusalLog, TheLinkRefusalsKeepToTheirBudgetAndTheControllersOwnAreAllWritten) {
    struct Row {
        Task::SourceFrom source;
        bool bounded;
    };
    const Row rows[] = {{Task::Srci, true}, {Task::Internal, false}};
    constexpr int kTasks = 100;  // twice a budget's burst
    CapturedTaskLog log;
    for (const Row& row : rows) {
        log.lines.str("");
        const RTT::os::Nanos began = RTT::os::Clock::now();
        for (int i = 0; i < kTasks; ++i) {
            FileTask t;
            t.source = row.source;
            // Called directly on a local task, with no dispatcher involved. The task gets its
            // error text in all hundred rounds, also in those whose log line the budget holds
            // back.
            TaskRefusal::refuse(t, "nothing to stop");
            EXPECT_FALSE(t.getErrorCode().empty());
        }
        const double seconds = static_cast<double>(RTT::os::Clock::now() - began) / RTT::os::kNanosPerSecond;
        std::istringstream in(log.lines.str());
        std::uint64_t written = 0;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("refused ", 0) == 0 && line.find("nothing to stop") != std::string::npos) ++written;
        if (row.bounded) {
            // An upper bound alone would also pass if the link's refusals were not logged at all.
            EXPECT_GT(written, 0u) << row.source;
            EXPECT_LE(written, PeerLogBudget::kBurstLines + PeerLogBudget::kLinesPerSecond * seconds)
                << row.source << ", " << seconds << " s";
        } else {
            EXPECT_EQ(written, static_cast<std::uint64_t>(kTasks)) << row.source;
        }
    }
}

// --- load ---------------------------------------------------------------------

TEST_F(DispatcherTest, EightSubmittersUntilQueuesAreFull) {
    dispatcher->activate();
    constexpr int kThreads = 8;
    constexpr int kPerThread = 120;
    std::atomic<bool> producersDone{false};
    std::mutex takenMu;
    std::set<unsigned> takenIds;
    std::atomic<int> duplicates{0};
    constexpr int kEarly = 40;  // each producer's first submissions, none blocking
    std::atomic<int> earlyDone{0};

    std::thread consumer([&] {
        // Starts once every producer has made its first 40 submissions (320,
        // none blocking, more than the queue holds), so that refusals are
        // certain however the threads are scheduled; the bound only keeps a
        // fault from hanging the test.
        waitFor([&] { return earlyDone.load() == kThreads * kEarly; }, 60000ms);
        std::shared_ptr<Task> t;
        for (;;) {
            if (handler->take(t)) {
                {
                    std::lock_guard<std::mutex> lk(takenMu);
                    // insert reports whether the id is new, so a task handed out twice by the
                    // queue is counted as a duplicate.
                    if (!takenIds.insert(t->getId()).second) ++duplicates;
                }
                t->setToEnd(Task::Finished);
                t.reset();
            } else if (producersDone.load()) {
                break;
            } else {
                std::this_thread::sleep_for(100us);
            }
        }
    });

    std::vector<std::vector<std::shared_ptr<MoveTask>>> all(kThreads);
    std::vector<std::vector<int>> results(kThreads);
    std::atomic<int> callbacks{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kThreads; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerThread; ++i) {
                auto t = std::make_shared<MoveTask>();
                t->log = false;
                // Blocking ones start at 49 and then come every tenth: 8 for each producer, 64 in
                // all. None may fall in the first 40, because the consumer waits for those to be
                // submitted and the producer would be waiting for the consumer.
                t->block = (i >= kEarly && i % 10 == 9) ? Task::Block : Task::NonBlock;
                // Submissions 0, 40 and 80 have a callback, three for each producer and 24 in all.
                if (i % 40 == 0) t->callback = [&](std::shared_ptr<Task>) { ++callbacks; };
                // Each producer appends to its own inner vector and the outer ones were sized
                // beforehand, so no lock is needed.
                all[static_cast<size_t>(p)].push_back(t);
                results[static_cast<size_t>(p)].push_back(RobotService::call(t, Task::Program, -1, -1));
                if (i < kEarly) ++earlyDone;
            }
        });
    }
    for (auto& t : producers) t.join();
    // Set once all producers are joined, so no further task can be submitted; the consumer then
    // takes what is left in the queue and stops when it finds it empty.
    producersDone = true;
    consumer.join();

    int admitted = 0, refused = 0, withCallback = 0;
    for (int p = 0; p < kThreads; ++p) {
        for (int i = 0; i < kPerThread; ++i) {
            const auto& t = all[static_cast<size_t>(p)][static_cast<size_t>(i)];
            const int r = results[static_cast<size_t>(p)][static_cast<size_t>(i)];
            EXPECT_TRUE(t->isEnded());
            if (t->callback) ++withCallback;
            // The return value has to agree with what the consumer saw: a refused task was not
            // taken, an admitted one was taken once. A blocking call returns Finished and a
            // non-blocking one 0.
            if (r == Task::Illegal) {
                ++refused;
                EXPECT_EQ(t->getTaskState(), Task::Illegal);
                EXPECT_EQ(takenIds.count(t->getId()), 0u);
            } else {
                ++admitted;
                EXPECT_EQ(r, t->block.load() == Task::Block ? Task::Finished : 0);
                EXPECT_EQ(takenIds.count(t->getId()), 1u);
            }
        }
    }
    EXPECT_EQ(duplicates.load(), 0);
    EXPECT_EQ(admitted + refused, kThreads * kPerThread);
    EXPECT_GT(refused, 0) << "the queue never filled";
    EXPECT_EQ(static_cast<size_t>(admitted), takenIds.size());
    EXPECT_TRUE(hasError(drainErrors(), 0x00000009, "ProbeTask:value{2/2}"));
    // Counts the callbacks of refused tasks too, since a refusal is also a reply. The sleep and
    // second look further down catch one that runs twice.
    EXPECT_TRUE(waitFor([&] { return callbacks.load() == withCallback; }, 3000ms));
    EXPECT_TRUE(waitFor([&] { return dispatcher->getActiveListCopy().empty(); }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(callbacks.load(), withCallback);
}

}  // namespace
}  // namespace rc::control::test
