// The task-control tasks, the task-control handler, the worker handlers and
// the task registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TaskTestSupport.h"
#include "control/task/RobotService.h"
#include "control/task/CompilerHandler.h"
#include "control/task/DataCommHandler.h"
#include "control/task/FileHandler.h"
#include "rtt/Clock.h"
#include "control/task/RCHandler.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskControlTask.h"
#include "control/task/ProgramEventLinks.h"
#include "control/filesystem/EventManagement.h"
#include "rtt/test/StillClock.h"

namespace rc::control::test {
namespace {

using namespace std::chrono_literals;

class ControlTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetRobotState();
        drainErrors();
        dispatcher = std::make_shared<TaskDispatcher>();
    }
    void TearDown() override {
        TaskDispatcher::setAdmissionInputsReader(nullptr);
        drainErrors();
    }
    template <typename T>
    std::shared_ptr<T> listed(int source = Task::Rpc) {
        auto t = std::make_shared<T>();
        t->source = source;
        std::lock_guard<std::recursive_mutex> lk(dispatcher->getMutex());
        dispatcher->getActiveList().push_back(t);
        return t;
    }
    std::shared_ptr<TaskDispatcher> dispatcher;
};

TEST_F(ControlTaskTest, StopWithNothingActiveEndsAtOnceAndStopsTheProgram) {
    GlobalValue::s_state_program.store(1);
    ProgramRunState::stepRunMode.store(1);
    StopTask stop;
    stop.run(dispatcher.get());
    EXPECT_EQ(stop.getTaskState(), Task::Finished);
    EXPECT_TRUE(stop.isEnded());
    EXPECT_EQ(GlobalValue::s_state_program.load(), 0);
    EXPECT_EQ(ProgramRunState::stepRunMode.load(), 0);
}

TEST_F(ControlTaskTest, StopWaitsForEveryMotionLikeTask) {
    auto move = listed<MoveTask>();
    auto file = listed<FileTask>();
    GlobalValue::s_state_program.store(1);
    StopTask stop;
    stop.run(dispatcher.get());
    EXPECT_FALSE(stop.isEnded());
    EXPECT_EQ(move->getTaskStateCommand(), TSC_Stop);
    EXPECT_EQ(file->getTaskStateCommand(), TSC_Stop);
    EXPECT_EQ(GlobalValue::s_state_program.load(), 1);
    move->setToEnd(Task::Stopped);
    stop.run(dispatcher.get());
    EXPECT_TRUE(stop.isEnded());
    EXPECT_EQ(GlobalValue::s_state_program.load(), 0);
}

// The stop an error record's reaction lists carries the record's reason to
// each task it stops (a program reports it as why it did not run to its
// end); a stop someone asked for carries none; an ended task, and a task
// listed later that the bound stop leaves running, hear nothing.
TEST_F(ControlTaskTest, ARecordsStopTellsTheTasksItStopsItsReason) {
    struct Hearing : ProbeTask<wireOf(TaskFamily::kProgram), ProgramKind::kRunProgram> {
        std::vector<std::string> heard;
        void stoppedByRecord(const std::string& reason) override { heard.push_back(reason); }
    };
    constexpr std::uint64_t kUnbound = std::numeric_limits<std::uint64_t>::max();
    const std::string r = "Weave beyond the joint limits: joint 1";
    struct Case {
        const char* name;
        std::string reason;
        std::uint64_t listedUpTo;
        bool earlierRuns;  // the task listed up to the bound (3) still runs
        std::vector<std::string> earlierHears, laterHears;
    };
    const Case cases[] = {
        {"someone's stop", "", kUnbound, true, {}, {}},
        {"a record's stop", r, kUnbound, true, {r}, {r}},
        {"a record's stop while the earlier task runs", r, 4, true, {r}, {r}},
        {"a record's stop once the earlier task ended", r, 4, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto earlier = std::make_shared<Hearing>();
        auto later = std::make_shared<Hearing>();
        earlier->listedAs = 3;
        later->listedAs = 6;
        if (!c.earlierRuns) earlier->setToEnd(Task::Stopped);
        {
            std::lock_guard<std::recursive_mutex> lk(dispatcher->getMutex());
            dispatcher->getActiveList().clear();
            dispatcher->getActiveList().push_back(earlier);
            dispatcher->getActiveList().push_back(later);
        }
        StopTask stop;
        stop.reason = c.reason;
        stop.listedUpTo = c.listedUpTo;
        stop.run(dispatcher.get());
        EXPECT_EQ(earlier->heard, c.earlierHears);
        EXPECT_EQ(later->heard, c.laterHears);
    }
    std::lock_guard<std::recursive_mutex> lk(dispatcher->getMutex());
    dispatcher->getActiveList().clear();
}

// A stop that cuts moves short gives its reason to each live move before
// its command, so that none ends on the command without it; a program, a
// file task and a move already ended keep theirs, and an operator's stop
// gives none.
TEST_F(ControlTaskTest, AStopWithAMoveReasonGivesItToTheLiveMovesOnly) {
    static const char kReason[] = "cut short";
    struct Case {
        const char* name;
        const char* moveReason;
        const char* liveMove;  // the reason the live move then has
    };
    const Case cases[] = {
        {"operator's stop", nullptr, nullptr},
        {"a stop with a move reason", kReason, kReason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::recursive_mutex> lk(dispatcher->getMutex());
            dispatcher->getActiveList().clear();
        }
        auto move = listed<MoveTask>();
        auto ended = listed<MoveTask>();
        ended->setToEnd(Task::Finished);
        auto program = listed<ProbeTask<wireOf(TaskFamily::kProgram), ProgramKind::kRunProgram>>();
        auto file = listed<FileTask>();
        StopTask stop;
        stop.moveReason = c.moveReason;
        stop.run(dispatcher.get());
        EXPECT_EQ(move->getFixedErrorCode(), c.liveMove);
        EXPECT_EQ(move->getTaskStateCommand(), TSC_Stop);
        EXPECT_EQ(ended->getFixedErrorCode(), nullptr);
        EXPECT_EQ(program->getFixedErrorCode(), nullptr);
        EXPECT_EQ(file->getFixedErrorCode(), nullptr);
    }
    std::lock_guard<std::recursive_mutex> lk(dispatcher->getMutex());
    dispatcher->getActiveList().clear();
}

// A stop bound to a listing stops what was listed up to it and, while any
// of that still runs, what was listed later too (a program's own move); once
// those have ended a task listed later runs on with its own state: the
// "stopping" that the stop's admission wrote gives way to it, or the stop
// and the pause of what runs on would be refused.
TEST_F(ControlTaskTest, ABoundStopLeavesATaskListedLaterAloneOnceTheEarlierOnesEnded) {
    using Program = ProbeTask<wireOf(TaskFamily::kProgram), ProgramKind::kRunProgram>;
    struct Case {
        const char* name;
        bool laterIsProgram;  // else a move from outside a program
        bool laterPaused;
        int programState;
    };
    const Case cases[] = {
        {"a program runs on", true, false, ProgramValues::kProgramRunning},
        {"a paused program stays paused", true, true, ProgramValues::kProgramPaused},
        {"a move outside a program runs on", false, false, ProgramValues::kProgramTaskRunning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::recursive_mutex> lk(dispatcher->getMutex());
            dispatcher->getActiveList().clear();
        }
        auto earlier = listed<Program>();
        auto follower = listed<MoveTask>();
        earlier->listedAs = 4;
        follower->listedAs = 5;
        StopTask stop;
        stop.listedUpTo = 4;
        stop.run(dispatcher.get());
        EXPECT_EQ(earlier->getTaskStateCommand(), TSC_Stop);
        EXPECT_EQ(follower->getTaskStateCommand(), TSC_Stop) << "listed while the earlier program ran";
        EXPECT_FALSE(stop.isEnded());
        earlier->setToEnd(Task::Stopped);
        follower->setToEnd(Task::Stopped);
        std::shared_ptr<Task> later;
        if (c.laterIsProgram) {
            later = listed<Program>();
        } else {
            later = listed<MoveTask>();
        }
        later->listedAs = 6;
        if (c.laterPaused) later->setTaskState(Task::Paused);
        GlobalValue::s_state_program.store(1);  // as the stop's admission left it
        ProgramRunState::stepRunMode.store(1);
        stop.run(dispatcher.get());
        EXPECT_TRUE(stop.isEnded());
        EXPECT_EQ(later->getTaskStateCommand(), TSC_None);
        EXPECT_EQ(GlobalValue::s_state_program.load(), c.programState);
        EXPECT_EQ(ProgramRunState::stepRunMode.load(), 1) << "the later program's step mode";
    }
    ProgramRunState::stepRunMode.store(0);
    GlobalValue::s_state_program.store(0);
    std::lock_guard<std::recursive_mutex> lk(dispatcher->getMutex());
    dispatcher->getActiveList().clear();
}

// The controller's own stop leaves the program state 0 where what it stops
// held none (conveyor tracking started outside a program), so a station may
// have a move admitted while the stop ends what it listed. That move's "a task runs" must outlast the stop's end: were it
// overwritten with "stopped", the operator's stop of it would be refused
// "No program is running" and a second move admitted beside it.
TEST_F(ControlTaskTest, AMoveAdmittedWhileTheControllersOwnStopEndsKeepsItsProgramState) {
    using Tracking = ProbeTask<wireOf(kConveyorKind.family), kConveyorKind.sub>;
    // Ends on the stop, and the station's move arrives at that moment:
    // after the stop read the list, before it wrote the state.
    class TrackingEndingAsAMoveArrives : public Tracking {
    public:
        std::function<void()> onStop;
        void stateCommandSet() override {
            if (getTaskStateCommand() != TSC_Stop || isEnded()) return;
            setToEnd(Task::Stopped);
            if (onStop) onStop();
        }
    };
    auto tracking = listed<TrackingEndingAsAMoveArrives>();
    tracking->listedAs = 4;
    auto move = std::make_shared<MoveTask>();
    move->source = Task::Rpc;
    tracking->onStop = [&] {
        ASSERT_NE(dispatcher->filterTask(move), nullptr) << "nothing holds the state: the move is admitted";
        move->listedAs = 5;
        std::lock_guard<std::recursive_mutex> lk(dispatcher->getMutex());
        dispatcher->getActiveList().push_back(move);
    };
    GlobalValue::s_state_program.store(ProgramValues::kProgramStopped);
    StopTask stop;
    stop.moveReason = "an error record's stop";
    stop.listedUpTo = 4;
    stop.run(dispatcher.get());
    EXPECT_TRUE(stop.isEnded());
    EXPECT_FALSE(move->isEnded());
    EXPECT_EQ(move->getTaskStateCommand(), TSC_None);
    EXPECT_EQ(GlobalValue::s_state_program.load(), ProgramValues::kProgramTaskRunning);
    GlobalValue::s_state_program.store(0);
    std::lock_guard<std::recursive_mutex> lk(dispatcher->getMutex());
    dispatcher->getActiveList().clear();
}

TEST_F(ControlTaskTest, PauseEndsWhenEveryMotionLikeTaskIsPaused) {
    auto run = listed<ProbeTask<wireOf(TaskFamily::kProgram), ProgramKind::kRunProgram>>();
    auto conv = listed<ProbeTask<wireOf(TaskFamily::kFrame), kConveyorKind.sub>>();
    GlobalValue::s_state_program.store(4);
    PauseTask pause;
    pause.run(dispatcher.get());
    EXPECT_FALSE(pause.isEnded());
    EXPECT_EQ(run->getTaskStateCommand(), TSC_Pause);
    run->setTaskState(Task::Paused);
    pause.run(dispatcher.get());
    EXPECT_FALSE(pause.isEnded());  // the conveyor still runs
    conv->setTaskState(Task::Paused);
    pause.run(dispatcher.get());
    EXPECT_TRUE(pause.isEnded());
    EXPECT_TRUE(pause.hookFired);
    EXPECT_EQ(GlobalValue::s_state_program.load(), 3);
}

// A pause for what ran at an event (a change of operation mode) pauses the
// tasks listed up to its bound and leaves one listed later running. Once
// the earlier ones are paused it ends without the hook of a paused arm while
// the later one runs, and gives the program state to what runs on: the
// "pausing" its admission wrote would refuse the operator's next pause or
// resume of it.
TEST_F(ControlTaskTest, ABoundPauseLeavesWhatIsListedLaterRunningWithItsOwnState) {
    using Program = ProbeTask<wireOf(TaskFamily::kProgram), ProgramKind::kRunProgram>;
    enum class Earlier { None, Move, Program };  // listed up to the bound
    enum class Later { Program, PausedProgram, Move, ProgramsOwnMove, Ended };
    struct Case {
        const char* name;
        Earlier earlier;
        Later later;
        int programState;
        bool hook;
        int operatorNext;  // the control task the operator may send next
    };
    const Case cases[] = {
        {"a program started after the event runs on", Earlier::None, Later::Program, ProgramValues::kProgramRunning,
         false, TaskControlKind::kPause},
        {"a program started after it and paused stays paused", Earlier::None, Later::PausedProgram,
         ProgramValues::kProgramPaused, false, TaskControlKind::kResume},
        {"a move outside a program runs on", Earlier::Move, Later::Move, ProgramValues::kProgramTaskRunning, false,
         TaskControlKind::kPause},
        {"the paused program's own move listed after the event runs on", Earlier::Program, Later::ProgramsOwnMove,
         ProgramValues::kProgramPaused, false, TaskControlKind::kResume},
        {"what was listed later has ended", Earlier::Move, Later::Ended, ProgramValues::kProgramPaused, true,
         TaskControlKind::kResume},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::recursive_mutex> lk(dispatcher->getMutex());
            dispatcher->getActiveList().clear();
        }
        std::shared_ptr<Task> earlier;
        if (c.earlier == Earlier::Program) {
            earlier = listed<Program>();
        } else if (c.earlier == Earlier::Move) {
            earlier = listed<MoveTask>();
        }
        if (earlier) earlier->listedAs = 4;
        std::shared_ptr<Task> later;
        if (c.later == Later::Program || c.later == Later::PausedProgram) {
            later = listed<Program>();
        } else {
            later = listed<MoveTask>(c.later == Later::ProgramsOwnMove ? Task::Program : Task::Rpc);
        }
        later->listedAs = 6;
        if (c.later == Later::PausedProgram) later->setTaskState(Task::Paused);
        if (c.later == Later::Ended) later->setToEnd(Task::Finished);
        GlobalValue::s_state_program.store(4);  // as the pause's admission left it
        PauseTask pause;
        pause.listedUpTo = 5;
        pause.run(dispatcher.get());
        if (earlier) {
            EXPECT_EQ(earlier->getTaskStateCommand(), TSC_Pause);
            EXPECT_FALSE(pause.isEnded()) << "the earlier task is not paused yet";
            earlier->setTaskState(Task::Paused);
            pause.run(dispatcher.get());
        }
        EXPECT_TRUE(pause.isEnded());
        EXPECT_EQ(later->getTaskStateCommand(), TSC_None);
        EXPECT_EQ(GlobalValue::s_state_program.load(), c.programState);
        EXPECT_EQ(pause.hookFired, c.hook);
        std::shared_ptr<Task> next = std::make_shared<ResumeTask>();
        if (c.operatorNext == TaskControlKind::kPause) next = std::make_shared<PauseTask>();
        next->source = Task::Rpc;
        EXPECT_TRUE(dispatcher->filterTask(next) == next) << "refused: " << next->getErrorCode();
        drainErrors();
    }
    GlobalValue::s_state_program.store(0);
    std::lock_guard<std::recursive_mutex> lk(dispatcher->getMutex());
    dispatcher->getActiveList().clear();
}

TEST_F(ControlTaskTest, AnUnboundPauseReachesEveryListedTask) {
    auto move = listed<MoveTask>();
    move->listedAs = 1000;
    PauseTask pause;
    pause.run(dispatcher.get());
    EXPECT_EQ(move->getTaskStateCommand(), TSC_Pause);
}

TEST_F(ControlTaskTest, ResumeUnderCollisionRaisesAndSendsNothing) {
    inputs().collision = true;
    auto move = listed<MoveTask>();
    move->setTaskStateCommand(TSC_Pause);
    GlobalValue::s_state_program.store(3);
    ResumeTask resume;
    resume.run(dispatcher.get());
    EXPECT_EQ(resume.getTaskState(), Task::Error);
    EXPECT_EQ(move->getTaskStateCommand(), TSC_Pause);
    EXPECT_EQ(GlobalValue::s_state_program.load(), 3);
    const auto errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 0x0000000Au);
    EXPECT_STREQ(errors[0].message, "Task resume fail");
    EXPECT_STREQ(errors[0].detail, "Please remove the current collision state");
    EXPECT_EQ(resume.getErrorCode(), "Task resume fail: Please remove the current collision state");
}

TEST_F(ControlTaskTest, ResumeWithoutProgramSetsTaskRunningWithProgramRunning) {
    auto move = listed<MoveTask>();
    GlobalValue::s_state_program.store(3);
    ResumeTask resume;
    resume.run(dispatcher.get());
    EXPECT_EQ(resume.getTaskState(), Task::Finished);
    EXPECT_EQ(move->getTaskStateCommand(), TSC_Resume);
    EXPECT_EQ(GlobalValue::s_state_program.load(), 5);

    listed<ProbeTask<wireOf(TaskFamily::kProgram), ProgramKind::kRunProgram>>(Task::WebUI);
    dispatcher->activate();
    ASSERT_TRUE(waitFor([&] { return dispatcher->isProgramTaskPresent(); }));
    GlobalValue::s_state_program.store(3);
    ResumeTask again;
    again.run(dispatcher.get());
    EXPECT_EQ(GlobalValue::s_state_program.load(), 2);
    dispatcher->deactivate();
}

// What the pause and resume tasks asked of the hook scripts, and the
// answer the hooks give (a failure with its reason).
std::mutex g_hook_mu;
std::vector<std::string> g_hook_types;
int g_hook_result = 0;

int recordHook(const char* type, std::string* why) {
    std::lock_guard<std::mutex> lock(g_hook_mu);
    g_hook_types.emplace_back(type);
    if (g_hook_result != 0 && why != nullptr) *why = "bgscript error: (h)line:1: hold";
    return g_hook_result;
}

std::vector<std::string> takeHookTypes() {
    std::lock_guard<std::mutex> lock(g_hook_mu);
    return std::exchange(g_hook_types, {});
}

TEST_F(ControlTaskTest, PauseAndResumeFireTheirHookScriptsAndResumeTellsThePrograms) {
    ProgramEventLinks::s_pop_hook_event.store(&recordHook);
    auto queue = std::make_shared<EventTransport>();
    EventManagement::getInstance()->registerTransport("control-test", queue);

    auto run = listed<ProbeTask<wireOf(TaskFamily::kProgram), ProgramKind::kRunProgram>>(Task::WebUI);
    PauseTask pause;
    pause.run(dispatcher.get());
    EXPECT_TRUE(takeHookTypes().empty());  // not paused yet: no hook
    run->setTaskState(Task::Paused);
    pause.run(dispatcher.get());
    pause.run(dispatcher.get());
    EXPECT_EQ(takeHookTypes(), std::vector<std::string>{"after_paused"});

    dispatcher->activate();
    ASSERT_TRUE(waitFor([&] { return dispatcher->isProgramTaskPresent(); }));
    g_hook_result = -1;
    GlobalValue::s_state_program.store(3);
    ResumeTask refused;
    refused.run(dispatcher.get());
    EXPECT_EQ(refused.getTaskState(), Task::Error);
    EXPECT_EQ(refused.getErrorCode(), "bgscript error: (h)line:1: hold") << "the hook's reason";
    EXPECT_EQ(takeHookTypes(), std::vector<std::string>{"before_resume"});
    EXPECT_EQ(run->getTaskStateCommand(), TSC_Pause);
    EXPECT_EQ(GlobalValue::s_state_program.load(), 3);
    EXPECT_EQ(queue->popEvent(), "");

    g_hook_result = 0;
    ResumeTask resume;
    resume.run(dispatcher.get());
    EXPECT_EQ(resume.getTaskState(), Task::Finished);
    EXPECT_EQ(takeHookTypes(), std::vector<std::string>{"before_resume"});
    EXPECT_EQ(run->getTaskStateCommand(), TSC_Resume);
    // No status cycle ran to report the pause: the resume reports it first.
    EXPECT_EQ(queue->popEvent(), "PAUSED");
    EXPECT_EQ(queue->popEvent(), "RESUME");
    EXPECT_EQ(queue->popEvent(), "");
    dispatcher->deactivate();

    EventManagement::getInstance()->removeTransport("control-test");
    ProgramEventLinks::s_pop_hook_event.store(nullptr);
}

TEST_F(ControlTaskTest, SomeOneStopFilters) {
    auto a = listed<MoveTask>();
    auto b = listed<JogTask>();
    SomeOneStopTask byName;  // no filter entries: ends at once, touches nothing
    byName.run(dispatcher.get());
    EXPECT_TRUE(byName.isEnded());
    EXPECT_EQ(a->getTaskStateCommand(), TSC_None);

    SomeOneStopTask subZero;
    subZero.filters = {{0, 2, -1}};
    subZero.run(dispatcher.get());
    EXPECT_TRUE(subZero.isEnded());
    EXPECT_EQ(a->getTaskStateCommand(), TSC_None);

    SomeOneStopTask all;
    all.filters = {{-1, 2, -1}};
    all.run(dispatcher.get());
    EXPECT_EQ(a->getTaskStateCommand(), TSC_Stop);
    EXPECT_EQ(b->getTaskStateCommand(), TSC_None);  // the first running match holds the entry
    a->setToEnd(Task::Stopped);
    all.run(dispatcher.get());
    EXPECT_EQ(b->getTaskStateCommand(), TSC_Stop);
    EXPECT_FALSE(all.isEnded());
    b->setToEnd(Task::Stopped);
    all.run(dispatcher.get());
    EXPECT_TRUE(all.isEnded());
}

TEST_F(ControlTaskTest, SomeOneAbortSparesBrakeTestAndTrackingAndKeepsItsSnapshot) {
    auto move = listed<MoveTask>();
    auto brake = listed<ProbeTask<wireOf(TaskFamily::kMotion), MotionKind::kBrakeTest>>();
    auto track = listed<ProbeTask<wireOf(TaskFamily::kMotion), MotionKind::kMoveTrackCart>>();
    SomeOneAbortTask abort;
    abort.filters = {{0, 2, -1}};
    abort.run(dispatcher.get());
    EXPECT_EQ(move->getTaskStateCommand(), TSC_Abort);
    EXPECT_EQ(brake->getTaskStateCommand(), TSC_None);
    EXPECT_EQ(track->getTaskStateCommand(), TSC_None);
    EXPECT_FALSE(abort.isEnded());
    auto later = listed<MoveTask>();
    move->setToEnd(Task::Aborted);
    abort.run(dispatcher.get());
    EXPECT_TRUE(abort.isEnded());
    EXPECT_EQ(later->getTaskStateCommand(), TSC_None);

    auto copy = std::static_pointer_cast<SomeOneAbortTask>(abort.copy());
    EXPECT_EQ(copy->filters.size(), 1u);
    EXPECT_EQ(copy->snapshot.size(), 3u);
    EXPECT_FALSE(copy->snapshotPending);
}

// Only the motion family's brake test and tracking moves are spared: a
// kind of another family with one of their sub numbers is aborted.
TEST_F(ControlTaskTest, SomeOneAbortSparesOnlyTheMotionKinds) {
    auto brake = listed<ProbeTask<wireOf(TaskFamily::kMotion), MotionKind::kBrakeTest>>();
    auto param = listed<ProbeTask<wireOf(TaskFamily::kParam), MotionKind::kBrakeTest>>();
    auto force = listed<ProbeTask<wireOf(TaskFamily::kForce), MotionKind::kMoveTrackCart>>();
    auto frame = listed<ProbeTask<wireOf(TaskFamily::kFrame), MotionKind::kMoveTrackJoint>>();
    const std::shared_ptr<Task> others[] = {param, force, frame};
    SomeOneAbortTask abort;
    abort.filters = {{0, -1, -1}};
    // It aborts one task at a time and goes on once that one has ended.
    for (int pass = 0; pass < 4 && !abort.isEnded(); ++pass) {
        abort.run(dispatcher.get());
        for (const auto& t : others)
            if (t->getTaskStateCommand() == TSC_Abort) t->setToEnd(Task::Aborted);
    }
    EXPECT_TRUE(abort.isEnded());
    EXPECT_EQ(brake->getTaskStateCommand(), TSC_None);
    for (const auto& t : others) EXPECT_EQ(t->getTaskStateCommand(), TSC_Abort) << t->getMainTaskType();
}

// The abort task is listed while it runs: a snapshot holding it would keep
// it, and every task it took, alive for ever.
TEST_F(ControlTaskTest, SomeOneAbortLeavesItselfOutOfItsSnapshot) {
    auto move = listed<MoveTask>();
    std::weak_ptr<Task> abortGone;
    {
        auto abort = listed<SomeOneAbortTask>();
        abort->filters = {{0, 2, -1}};
        abort->run(dispatcher.get());
        move->setToEnd(Task::Aborted);
        abort->run(dispatcher.get());
        EXPECT_TRUE(abort->isEnded());
        ASSERT_EQ(abort->snapshot.size(), 1u) << "only the move";
        for (const auto& t : abort->snapshot) EXPECT_NE(t.get(), abort.get());
        abortGone = abort;
        std::lock_guard<std::recursive_mutex> lk(dispatcher->getMutex());
        dispatcher->getActiveList().clear();
    }
    EXPECT_TRUE(abortGone.expired()) << "the ended abort task outlives its last owner";
}

TEST_F(ControlTaskTest, StopManualMoveAndJogStopChooseTheirTargets) {
    auto program = listed<MoveTask>(Task::Program);
    auto manual = listed<MoveTask>(Task::WebUI);
    auto jog = listed<JogTask>(Task::Program);
    StopManualMoveTask manualStop;
    manualStop.run(dispatcher.get());
    EXPECT_EQ(program->getTaskStateCommand(), TSC_None);
    EXPECT_EQ(manual->getTaskStateCommand(), TSC_Stop);
    EXPECT_FALSE(manualStop.isEnded());
    manual->setToEnd(Task::Stopped);
    manualStop.run(dispatcher.get());
    EXPECT_TRUE(manualStop.isEnded());

    JogStopTask jogStop;
    jogStop.run(dispatcher.get());
    EXPECT_EQ(jog->getTaskStateCommand(), TSC_Stop);
    EXPECT_EQ(program->getTaskStateCommand(), TSC_None);
}

// --- task-control handler ------------------------------------------------------

class RCHandlerTest : public ControlTaskTest {
protected:
    void SetUp() override {
        ControlTaskTest::SetUp();
        handler = std::make_shared<RCHandler>();
        dispatcher->addHandler(handler);
        dispatcher->activate();
    }
    void TearDown() override {
        dispatcher->deactivate();
        handler.reset();
        ControlTaskTest::TearDown();
    }
    std::shared_ptr<RCHandler> handler;
};

TEST_F(RCHandlerTest, StopSupersedesAPendingPause) {
    auto move = listed<MoveTask>(Task::Program);
    GlobalValue::s_state_program.store(2);
    auto pause = std::make_shared<PauseTask>();
    ASSERT_EQ(dispatcher->admitTask(pause), 0);
    ASSERT_TRUE(waitFor([&] { return move->getTaskStateCommand() == TSC_Pause; }));
    auto stop = std::make_shared<StopTask>();
    stop->block = Task::Block;
    RobotService::registerTaskDispatcher(dispatcher);
    auto result = std::async(std::launch::async, [&] { return RobotService::call(stop, Task::Rpc, -1, -1); });
    ASSERT_TRUE(waitFor([&] { return pause->isEnded(); }));
    EXPECT_EQ(pause->getTaskState(), Task::Finished);
    EXPECT_FALSE(pause->hookFired);
    ASSERT_TRUE(waitFor([&] { return move->getTaskStateCommand() == TSC_Stop; }));
    EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);  // the move has not ended
    move->setToEnd(Task::Stopped);
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(result.get(), Task::Finished);
    RobotService::registerTaskDispatcher(nullptr);
    EXPECT_EQ(GlobalValue::s_state_program.load(), 0);
}

// A jog stop that keeps the process clock's time of the handler's pass
// that ended it.
class TimedJogStop : public JogStopTask {
public:
    void run(void* dispatcher) override {
        JogStopTask::run(dispatcher);
        if (isEnded() && endedAt.load() == 0) endedAt.store(RTT::os::Clock::now());
    }
    std::atomic<RTT::os::Nanos> endedAt{0};
};

// Three control tasks queued at once end on three passes of the handler, a
// cycle of the process clock apart, one each. The clock is simulated and
// only this test moves it, a millisecond at a time: however late the
// threads run on a busy machine, no wall time brings two passes closer.
TEST_F(RCHandlerTest, OneControlTaskIsTakenPerCycle) {
    const RTT::os::test::StillClock clock;
    std::vector<std::shared_ptr<TimedJogStop>> tasks;
    for (int i = 0; i < 3; ++i) tasks.push_back(std::make_shared<TimedJogStop>());
    for (auto& t : tasks) ASSERT_EQ(dispatcher->admitTask(t), 0);
    const auto ended = [&] {
        int n = 0;
        for (const auto& t : tasks) n += t->isEnded() ? 1 : 0;
        return n;
    };
    int seen = 0;
    // Far more than the three cycles (60 ms) it takes.
    for (int ms = 0; ms < 3000 && seen < 3; ++ms) {
        const int now = ended();
        EXPECT_LE(now, seen + 1) << "two tasks ended within a millisecond, at " << ms << " ms";
        seen = now;
        RTT::os::Clock::advance(RTT::os::kNanosPerMilli);
        // Paced, so that the handler, the dispatcher and the clock's own
        // posts get a turn between two steps.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    ASSERT_EQ(ended(), 3);
    std::vector<RTT::os::Nanos> ends;
    for (const auto& t : tasks) ends.push_back(t->endedAt.load());
    std::sort(ends.begin(), ends.end());
    const RTT::os::Nanos cycle = static_cast<RTT::os::Nanos>(RCHandler::kCycleMicroseconds) * 1000;
    for (std::size_t k = 1; k < ends.size(); ++k) EXPECT_GE(ends[k] - ends[k - 1], cycle) << "end " << k;
}

TEST_F(RCHandlerTest, PauseWithNothingActiveEndsAndUpkeepReturnsToStopped) {
    // The handler's own upkeep may return the program state to 0 between the
    // store and the admission, and a pause is then refused; only a pause that
    // met state 5 says anything, so try again until one does.
    RobotService::registerTaskDispatcher(dispatcher);
    int result = -1;
    for (int attempt = 0; attempt < 50 && result != Task::Finished; ++attempt) {
        GlobalValue::s_state_program.store(5);
        auto pause = std::make_shared<PauseTask>();
        pause->block = Task::Block;
        result = RobotService::call(pause, Task::Rpc, -1, -1);
    }
    EXPECT_EQ(result, Task::Finished);
    RobotService::registerTaskDispatcher(nullptr);
    EXPECT_TRUE(waitFor([] { return GlobalValue::s_state_program.load() == 0; }));
}

// --- worker handlers ---------------------------------------------------------

TEST(WorkerHandlerTest, FileTasksRunInOrderWithNullContext) {
    FileHandler handler;
    std::mutex mu;
    std::vector<int> order;
    std::vector<std::shared_ptr<FileTask>> tasks;
    for (int i = 0; i < 5; ++i) {
        auto t = std::make_shared<FileTask>();
        t->onRun = [&, i](FileTask& self) {
            std::lock_guard<std::mutex> lk(mu);
            order.push_back(i);
            self.setToEnd(Task::Finished);
        };
        tasks.push_back(t);
        ASSERT_TRUE(handler.addTask(t));
    }
    ASSERT_TRUE(waitFor([&] { return tasks.back()->isEnded(); }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(tasks[0]->lastContext, nullptr);
    EXPECT_TRUE(handler.addTask(std::make_shared<ProbeTask<wireOf(TaskFamily::kManagement), 118>>()));
    EXPECT_FALSE(handler.addTask(std::make_shared<ProbeTask<wireOf(TaskFamily::kManagement), 119>>()));
    EXPECT_FALSE(handler.addTask(std::make_shared<ProbeTask<wireOf(TaskFamily::kProgram), ProgramKind::kRunProgram>>()));
}

// An idle handler sleeps until a task is queued instead of looking every
// millisecond: with the simulated clock standing still (no period of the
// clock can end) a queued task still runs at once.
TEST(WorkerHandlerTest, IdleHandlersWakeForAQueuedTaskWhileTheClockStandsStill) {
    FileHandler files;
    DataCommHandler data;
    data.start();
    // Destroyed before the handlers: their stops must not wait for a time
    // that never comes.
    const RTT::os::test::StillClock still;
    std::this_thread::sleep_for(20ms);  // both threads are asleep by now
    auto file = std::make_shared<FileTask>();
    file->onRun = [](FileTask& self) { self.setToEnd(Task::Finished); };
    auto comm = std::make_shared<ProbeTask<wireOf(TaskFamily::kDataComm), 3>>();
    comm->onRun = [](ProbeTask<wireOf(TaskFamily::kDataComm), 3>& self) { self.setToEnd(Task::Finished); };
    const RTT::os::Nanos before = RTT::os::Clock::now();
    ASSERT_TRUE(files.addTask(file));
    ASSERT_TRUE(data.addTask(comm));
    EXPECT_TRUE(waitFor([&] { return file->isEnded() && comm->isEnded(); }));
    EXPECT_EQ(RTT::os::Clock::now(), before);
}

// Whatever a task throws, it ends Error with a reason and the next one runs.
TEST(WorkerHandlerTest, ThrowingTaskEndsWithErrorAndTheHandlerGoesOn) {
    using Probe = ProbeTask<wireOf(TaskFamily::kDataComm), 3>;
    struct Row {
        std::function<void()> raise;
        std::string reason;
    };
    const Row rows[] = {
        {[] { throw std::runtime_error("socket gone"); }, "socket gone"},
        {[] { throw 42; }, detail::kUnknownFailure},
    };
    DataCommHandler handler;
    handler.start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        auto bad = std::make_shared<Probe>();
        bad->onRun = [&row](Probe&) { row.raise(); };
        auto good = std::make_shared<ProbeTask<wireOf(TaskFamily::kToolBoard), 8>>();
        good->onRun = [](ProbeTask<wireOf(TaskFamily::kToolBoard), 8>& self) { self.setToEnd(Task::Finished); };
        ASSERT_TRUE(handler.addTask(bad));
        ASSERT_TRUE(handler.addTask(good));
        ASSERT_TRUE(waitFor([&] { return good->isEnded(); }));
        EXPECT_EQ(bad->getTaskState(), Task::Error);
        EXPECT_EQ(bad->getErrorCode(), row.reason);
    }
}

TEST(WorkerHandlerTest, TasksQueuedBeforeStartWaitAndProgramsRunOneAtATime) {
    RobotCompilerHandler handler;
    std::atomic<int> running{0};
    std::atomic<int> overlap{0};
    std::vector<std::shared_ptr<ProbeTask<wireOf(TaskFamily::kProgram), ProgramKind::kRunProgram>>> programs;
    for (int i = 0; i < 2; ++i) {
        auto t = std::make_shared<ProbeTask<wireOf(TaskFamily::kProgram), ProgramKind::kRunProgram>>();
        t->onRun = [&](ProbeTask<wireOf(TaskFamily::kProgram), ProgramKind::kRunProgram>& self) {
            if (running.fetch_add(1) != 0) ++overlap;
            std::this_thread::sleep_for(10ms);
            running.fetch_sub(1);
            self.setToEnd(Task::Finished);
        };
        programs.push_back(t);
        ASSERT_TRUE(handler.addTask(t));
    }
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(programs[0]->runs.load(), 0);
    handler.start();
    ASSERT_TRUE(waitFor([&] { return programs[1]->isEnded(); }));
    EXPECT_EQ(overlap.load(), 0);
}

// --- registry ------------------------------------------------------------------

TEST(TaskBeanFactoryTest, CreatesFreshCopiesByExactName) {
    if (TaskBeanFactory::s_task_map.empty()) {
        EXPECT_EQ(TaskBeanFactory::createTaskByName("stop"), nullptr);  // before init
    }
    TaskBeanFactory::init();
    auto a = TaskBeanFactory::createTaskByName("stop");
    auto b = TaskBeanFactory::createTaskByName("stop");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(a->getId(), b->getId());
    EXPECT_NE(dynamic_cast<StopTask*>(a.get()), nullptr);
    EXPECT_EQ(a->getName(), "stop");
    EXPECT_EQ(a->getMainTaskType(), 3);
    EXPECT_EQ(a->getSubtaskType(), 1);
    a->fromString(R"({"task":"stop","id":5,"block":true})");
    EXPECT_EQ(b->getTaskId(), 0);
    auto c = TaskBeanFactory::createTaskByName("stop");
    EXPECT_EQ(c->getTaskId(), 0);
    EXPECT_EQ(c->block.load(), Task::NonBlock);

    const std::pair<const char*, int> names[] = {{"pause", 2}, {"resume", 3}, {"someOneStop", 4},
                                                 {"jogStop", 5}, {"stopManualMove", 6}, {"someOneAbort", 7}};
    for (const auto& n : names) {
        auto t = TaskBeanFactory::createTaskByName(n.first);
        ASSERT_NE(t, nullptr) << n.first;
        EXPECT_EQ(t->getSubtaskType(), n.second);
        EXPECT_EQ(t->getName(), n.first);
    }
}

TEST(TaskBeanFactoryTest, UnknownNamesGiveNothing) {
    TaskBeanFactory::init();
    const std::vector<std::string> names = {"Stop", "stop ", " stop", "", "STOP", "stop\n", std::string("stop\0", 5),
                                            std::string(100000, 's'), "movej-unknown"};
    for (const std::string& name : names) {
        EXPECT_EQ(TaskBeanFactory::createTaskByName(name), nullptr) << name.size();
    }
}

TEST(TaskBeanFactoryTest, RegisteringANameAgainKeepsTheLaterPrototype) {
    TaskBeanFactory::init();
    TaskBeanFactory::registerTask<JogStopTask>("stop");
    EXPECT_NE(dynamic_cast<JogStopTask*>(TaskBeanFactory::createTaskByName("stop").get()), nullptr);
    EXPECT_EQ(TaskBeanFactory::s_task_map.count("stop"), 1u);
    TaskBeanFactory::init();
}

}  // namespace
}  // namespace rc::control::test
