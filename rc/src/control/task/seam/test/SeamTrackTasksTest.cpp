// Seam tracking's settings and switch tasks against a recording tracker:
// the command each slow cycle relays, when tracking is switched, how stops
// end it, and what record the settings tasks store.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AllocCounter.h"

#include "control/base/GlobalValue.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/seam/SeamTrackLinks.h"
#include "control/task/seam/SeamTrackTasks.h"

namespace rc::control {
namespace {

// Stands in for the motion command controller and keeps the calls in order, so the tests can check
// sequences as well as counts. Its vectors grow as it records, which is why the allocation test
// uses another target.
class RecordingTracker : public SeamTrackTarget {
public:
    void setPathTrackParams(const v::tpl::PathTrackParam& p) override {
        // Only the latest record is kept; a test that runs several settings tasks has to look at
        // it between runs or rely on the last one.
        stored = p;
        ++stores;
    }
    void switchPathTrack(bool on) override { switches.push_back(on); }
    // Stored as numbers to compare with plain lists: 0 is run, 2 is stop and 3 is resume.
    void sendTrackerCommand(SeamTrackCommand c) override { commands.push_back(static_cast<int>(c)); }
    void resetTracker() override { ++resets; }
    // The arm cycle does a reset on the look after `resetLooksLeft` more.
    bool trackerResetDone() override {
        if (resetLooksLeft == 0) return true;
        --resetLooksLeft;
        return false;
    }
    void clearTrackerPositions() override { ++clears; }
    void resynchronise() override { ++resyncs; }

    // With 0 the reset counts as done at the first look, so a switch-off ends in the run that
    // posts it. With 2 the answers are no, no, yes.
    int resetLooksLeft = 0;
    v::tpl::PathTrackParam stored;
    int stores = 0;
    std::vector<bool> switches;
    std::vector<int> commands;
    int resets = 0, clears = 0, resyncs = 0;
};

// The tasks work on process-wide state: the registered target, the flags, the arc settings and one
// switch state per class. The fixture sets all of it to a known start, as otherwise the outcome
// would depend on which test ran before.
class SeamTrackTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        SeamTrackLinks::setTarget(&tracker);
        saved_arc = GlobalValue::s_arc_system_params;
        resetFlags();
        // These are static members and outlive the tasks. A b_init left true would make the next
        // enable task believe it had already switched tracking on, and a leftover delay would
        // upset the ten-cycle count.
        EnableLaserTrackTask::s_state = {};
        EnableArcTrackTask::s_state = {};
        DisableLaserTrackTask::s_state = {};
        DisableArcTrackTask::s_state = {};
        TaskBeanFactory::init();
    }
    void TearDown() override {
        // The tracker is a member of the fixture and dies with it, so the link must be dropped
        // here.
        SeamTrackLinks::setTarget(nullptr);
        GlobalValue::s_arc_system_params = saved_arc;
        resetFlags();
    }
    // Also called between the cases of a loop: a stop flag left set would end or pause the next
    // case's enable task before it had done its part.
    static void resetFlags() {
        GlobalValue::s_path_track = false;
        GlobalValue::s_safety_stop0 = false;
        GlobalValue::s_safety_stop1 = false;
        GlobalValue::s_safety_stop2 = false;
        GlobalValue::s_safety_zfstop = false;
    }
    // One slow cycle over the still active tasks, in order of arrival.
    static void cycle(const std::vector<std::shared_ptr<Task>>& tasks) {
        // List order decides whose command reaches the tracker last within a cycle. Ended tasks
        // are skipped, so callers can keep passing the same list. The tasks are run with a null
        // context throughout.
        for (const std::shared_ptr<Task>& t : tasks)
            if (!t->isEnded()) t->run(nullptr);
    }

    RecordingTracker tracker;
    ArcSystemParams saved_arc;
};

// The creator of an enable task sets the tracking flag as it submits.
template <class T>
std::shared_ptr<T> enableAsScriptsDo() {
    // Without the flag the first run would switch tracking on and end the task, as the test of
    // tasks made by name shows.
    GlobalValue::s_path_track = true;
    return std::make_shared<T>();
}

// The disable task holds for ten runs and switches off in its eleventh. The enable task runs first
// in each cycle, so it has already passed its check of the flag in that cycle and ends one cycle
// later.
TEST_F(SeamTrackTasksTest, DisableAfterTenCyclesHoldsTenMoreThenBothEnd) {
    auto enable = enableAsScriptsDo<EnableLaserTrackTask>();
    for (int i = 0; i < 10; ++i) cycle({enable});
    EXPECT_FALSE(enable->isEnded());
    EXPECT_EQ(std::vector<bool>{true}, tracker.switches);
    auto disable = std::make_shared<DisableLaserTrackTask>();
    int disableRuns = 0;
    // The bound turns a task that never ends into a failed count instead of a hang.
    while (!disable->isEnded() && disableRuns < 50) {
        cycle({enable, disable});
        ++disableRuns;
        EXPECT_FALSE(enable->isEnded());
        // Both ran: the disable task's stop came last.
        EXPECT_EQ(2, tracker.commands.back());
    }
    EXPECT_EQ(11, disableRuns);
    EXPECT_EQ(Task::Finished, disable->getTaskState());
    EXPECT_FALSE(GlobalValue::s_path_track.load());
    // The disable task is skipped by now. The enable task finds the flag false and ends without a
    // second switch-off, which is why the lists below still show one off, one reset and one
    // re-basing.
    cycle({enable, disable});
    EXPECT_TRUE(enable->isEnded());
    EXPECT_EQ(Task::Finished, enable->getTaskState());
    EXPECT_EQ((std::vector<bool>{true, false}), tracker.switches);
    EXPECT_EQ(1, tracker.resets);
    EXPECT_EQ(1, tracker.resyncs);
}

// With tracking off there is nothing to hold or reset: the task passes on the off switch and ends,
// with neither ten cycles of waiting nor a tracker reset.
TEST_F(SeamTrackTasksTest, DisableWhileOffEndsInItsFirstRun) {
    for (auto disable : std::vector<std::shared_ptr<Task>>{std::make_shared<DisableLaserTrackTask>(),
                                                            std::make_shared<DisableArcTrackTask>()}) {
        // Both tasks share one tracker, so the first one's entry has to go before the second is
        // checked.
        tracker.switches.clear();
        disable->run(nullptr);
        EXPECT_TRUE(disable->isEnded()) << disable->getDescribe();
        EXPECT_EQ(Task::Finished, disable->getTaskState());
        EXPECT_EQ(std::vector<bool>{false}, tracker.switches);
        EXPECT_EQ(0, tracker.resets);
    }
}

// A pause is repeated as a stop in every paused cycle, while the resume is sent once and then
// gives way to run. The five cycles give six commands because the switch-on cycle sends two.
TEST_F(SeamTrackTasksTest, PauseAndResumeAreRelayedOnce) {
    auto enable = enableAsScriptsDo<EnableArcTrackTask>();
    cycle({enable});
    // Only sets the request; the task acts on it in its next run.
    enable->setTaskStateCommand(TSC_Pause);
    cycle({enable});
    cycle({enable});
    EXPECT_EQ(Task::Paused, enable->getTaskState());
    enable->setTaskStateCommand(TSC_Resume);
    cycle({enable});
    cycle({enable});
    EXPECT_EQ(Task::Running, enable->getTaskState());
    // On: run (switch-on) and run; paused: stop, stop; resumed: resume, run.
    EXPECT_EQ((std::vector<int>{0, 0, 2, 2, 3, 0}), tracker.commands);
    EXPECT_FALSE(enable->isEnded());
}

// Stop and abort take the same path: ten held runs, then the switch-off in the eleventh. Both
// count as a normal end, so the state is Finished and not Error.
TEST_F(SeamTrackTasksTest, StopHoldsTenCyclesThenSwitchesOff) {
    struct Case {
        const char* name;
        TaskStateCommand command;
    };
    for (const Case& c : {Case{"stop", TSC_Stop}, Case{"abort", TSC_Abort}}) {
        // Assigning a new value clears the records but keeps the object's address, so the target
        // registered in SetUp stays valid.
        tracker = RecordingTracker();
        auto enable = enableAsScriptsDo<EnableLaserTrackTask>();
        // Given before the first run, so that run both switches tracking on and begins the hold.
        // This is why eleven runs give twelve commands: one run, then eleven stops.
        enable->setTaskStateCommand(c.command);
        int runs = 0;
        while (!enable->isEnded() && runs < 50) {
            cycle({enable});
            ++runs;
        }
        EXPECT_EQ(11, runs) << c.name;
        EXPECT_EQ(Task::Finished, enable->getTaskState()) << c.name;
        EXPECT_FALSE(GlobalValue::s_path_track.load()) << c.name;
        // The switch-on's run, then a stop in every run.
        std::vector<int> expect(12, 2);
        expect[0] = 0;
        EXPECT_EQ(expect, tracker.commands) << c.name;
        EXPECT_EQ((std::vector<bool>{true, false}), tracker.switches) << c.name;
        // The counter and the flag belong to the class, so the ending task must clear them for the
        // next one. The second case depends on it, as nothing resets them between the cases.
        EXPECT_EQ(0, EnableLaserTrackTask::s_state.delay) << c.name;
        EXPECT_FALSE(EnableLaserTrackTask::s_state.b_init) << c.name;
    }
}

// A category 2 stop is treated as a pause: the tracker is held stopped, but tracking stays on and
// the task can go on afterwards. The flag is left set over two cycles to show that a lasting stop
// does not end it either.
TEST_F(SeamTrackTasksTest, CategoryTwoStopPausesAndStaysActive) {
    auto enable = enableAsScriptsDo<EnableLaserTrackTask>();
    cycle({enable});
    GlobalValue::s_safety_stop2 = true;
    cycle({enable});
    cycle({enable});
    EXPECT_FALSE(enable->isEnded());
    EXPECT_EQ(Task::Paused, enable->getTaskState());
    EXPECT_EQ(2, tracker.commands.back());
    EXPECT_TRUE(GlobalValue::s_path_track.load());
}

// A protective stop skips the ten-cycle hold: the run that sees it switches off and ends with
// Error. Only the arc task also clears the tracker's recorded positions.
TEST_F(SeamTrackTasksTest, ProtectiveStopsEndTrackingWithAnError) {
    struct Case {
        const char* name;
        // Points at the flag to raise, so one loop body serves all the stops.
        std::atomic<bool>* stop;
        bool arc;
    };
    const Case cases[] = {
        {"laser, category 1", &GlobalValue::s_safety_stop1, false},
        {"arc, category 1", &GlobalValue::s_safety_stop1, true},
        {"laser, category 0", &GlobalValue::s_safety_stop0, false},
        {"arc, collision stop", &GlobalValue::s_safety_zfstop, true},
    };
    for (const Case& c : cases) {
        tracker = RecordingTracker();
        // Takes back the previous case's stop, which would otherwise meet the new task in its
        // first run.
        resetFlags();
        // Both branches are converted to the base pointer because the conditional operator needs
        // one common type.
        std::shared_ptr<Task> enable = c.arc ? std::shared_ptr<Task>(enableAsScriptsDo<EnableArcTrackTask>())
                                             : std::shared_ptr<Task>(enableAsScriptsDo<EnableLaserTrackTask>());
        // Tracking has to be on before the stop arrives, so that there is something to switch off.
        cycle({enable});
        c.stop->store(true);
        cycle({enable});
        EXPECT_TRUE(enable->isEnded()) << c.name;
        EXPECT_EQ(Task::Error, enable->getTaskState()) << c.name;
        EXPECT_FALSE(GlobalValue::s_path_track.load()) << c.name;
        // The laser class comes up twice in the table. Its second "on" appears only because the
        // first task cleared the class's state as it ended.
        EXPECT_EQ((std::vector<bool>{true, false}), tracker.switches) << c.name;
        EXPECT_EQ(1, tracker.resets) << c.name;
        EXPECT_EQ(c.arc ? 1 : 0, tracker.clears) << c.name;
        EXPECT_EQ(1, tracker.resyncs) << c.name;
    }
}

// The switch-off's reset folds the tracker's offsets on the arm cycle: the
// controller is re-based on the arm, and the task ends, only in the run
// that finds it done.
TEST_F(SeamTrackTasksTest, SwitchOffRebasesAndEndsOnlyOnceTheArmCycleHasResetTheTracker) {
    enum class SeamOffPath { kProtectiveStop, kStopCommand, kDisable };
    struct SeamOffCase {
        const char* name;
        SeamOffPath path;
        Task::StateTask ended;
    } const cases[] = {
        {"protective stop", SeamOffPath::kProtectiveStop, Task::Error},
        {"stop command", SeamOffPath::kStopCommand, Task::Finished},
        {"disable task", SeamOffPath::kDisable, Task::Finished},
    };
    // Two looks answer "not done". The run that posts the reset uses up the first, the next run
    // the second, and the run after that finds the reset done and ends.
    constexpr int kUnacknowledgedLooks = 2;
    for (const SeamOffCase& c : cases) {
        SCOPED_TRACE(c.name);
        tracker = RecordingTracker();
        resetFlags();
        // Switched on in all three paths. In the disable path it then stays idle while only the
        // disable task is run.
        auto enable = enableAsScriptsDo<EnableLaserTrackTask>();
        auto disable = std::make_shared<DisableLaserTrackTask>();
        cycle({enable});
        std::shared_ptr<Task> ending = enable;
        if (c.path == SeamOffPath::kProtectiveStop) GlobalValue::s_safety_stop1 = true;
        if (c.path == SeamOffPath::kStopCommand) enable->setTaskStateCommand(TSC_Stop);
        if (c.path == SeamOffPath::kDisable) ending = disable;
        // Set after the switch-on and before any switch-off. The held runs of the stop and disable
        // paths do not look at the reset, so both looks remain for the posting run and the one
        // after it.
        tracker.resetLooksLeft = kUnacknowledgedLooks;
        // Up to the run that posts the reset (which looks once).
        for (int r = 0; r < 50 && tracker.resets == 0; ++r) cycle({ending});
        // The posting comes in the first run after a protective stop, but in the eleventh for a
        // stop command or a disable task. Nothing below makes sense unless it happened, hence the
        // assertion.
        ASSERT_EQ(tracker.resets, 1);
        EXPECT_FALSE(ending->isEnded());
        EXPECT_EQ(tracker.resyncs, 0) << "no re-basing before the reset";
        // With two looks this makes a single pass, as the posting run already had the first.
        for (int r = 1; r < kUnacknowledgedLooks; ++r) {
            cycle({ending});
            EXPECT_FALSE(ending->isEnded()) << r;
            EXPECT_EQ(tracker.resyncs, 0);
        }
        cycle({ending});
        EXPECT_TRUE(ending->isEnded());
        EXPECT_EQ(ending->getTaskState(), c.ended);
        EXPECT_EQ(tracker.resyncs, 1);
        // Still one: while waiting the task only asks whether the reset is done and does not post
        // it again.
        EXPECT_EQ(tracker.resets, 1);
        EXPECT_FALSE(GlobalValue::s_path_track.load());
        // Whatever of the enable task is left ends as the switch-off left it.
        if (!enable->isEnded()) cycle({enable});
    }
}

// A task made by name leaves s_path_track alone. The run finds it false, passes on the switch-on
// and ends Finished, with no off switch following. The two names belong to different classes, so
// the first task's class state does not reach the second.
TEST_F(SeamTrackTasksTest, EnableByNameSwitchesOnAndEndsAtOnce) {
    for (const char* name : {"enableLaserTrack", "enableArcTrack"}) {
        tracker = RecordingTracker();
        std::shared_ptr<Task> enable = TaskBeanFactory::createTaskByName(name);
        ASSERT_TRUE(enable) << name;
        enable->fromString(std::string(R"({"task":")") + name + R"(","req":{}})");
        enable->run(nullptr);
        EXPECT_TRUE(enable->isEnded()) << name;
        EXPECT_EQ(Task::Finished, enable->getTaskState()) << name;
        EXPECT_EQ(std::vector<bool>{true}, tracker.switches) << name;
        EXPECT_FALSE(GlobalValue::s_path_track.load()) << name;
    }
}

// The arc task lays the process's settings over the arc fields and keeps the rest of its record.
// Every setting below differs from a new record's default, for example 3.0 against 2.0 or 4
// against 1, so a field that was not copied would be noticed.
TEST_F(SeamTrackTasksTest, ArcSettingsTakeTheProcessArcSettings) {
    // A reference to the process's own settings, not a copy; TearDown puts the saved ones back.
    ArcSystemParams& arc = GlobalValue::s_arc_system_params;
    arc.queue_coeff_K = 3.0;
    arc.lag_time = 0.2;
    arc.track_start_time = 1.5;
    arc.sensitivity_coeff[0] = 0.25;
    arc.sensitivity_coeff[1] = 0.75;
    arc.current_diff_constant = 10.0;
    arc.current_diff_value = 1.0;
    arc.vertical_sign_inverted = true;
    arc.measure_lag = true;
    arc.arc_frame_rotated = true;
    arc.confirm_count = 4;

    std::shared_ptr<Task> byName = TaskBeanFactory::createTaskByName("setArcTrackParameters");
    ASSERT_TRUE(byName);
    auto built = std::make_shared<SetArcTrackParametersTask>();
    // Must lose against the process's 0.2, whereas compKp is outside the arc fields and must
    // survive.
    built->track_param.clockOffset = 0.5;  // the creator's lag time
    built->track_param.compKp[0] = 0.7;    // and a laser field, kept
    // The order matters: the built task runs last, so its record is the one left in the tracker
    // for the compKp check after the loop.
    for (const std::shared_ptr<Task>& t : std::vector<std::shared_ptr<Task>>{byName, built}) {
        t->run(nullptr);
        EXPECT_EQ(Task::Finished, t->getTaskState());
        const v::tpl::PathTrackParam& p = tracker.stored;
        // The two records name these fields differently: queue_coeff_K goes to periodOffset,
        // lag_time to clockOffset, the sensitivity pair to gain, the current constant to
        // gainDivisor and confirm_count to option.
        EXPECT_EQ(3.0, p.periodOffset);
        EXPECT_EQ(0.2, p.clockOffset);
        EXPECT_EQ(1.5, p.lagStartTime);
        EXPECT_EQ(0.25, p.gain[0]);
        EXPECT_EQ(0.75, p.gain[1]);
        EXPECT_EQ(10.0, p.gainDivisor);
        EXPECT_EQ(1.0, p.deadband);
        EXPECT_TRUE(p.invertVertical);
        EXPECT_TRUE(p.lagMeasure);
        EXPECT_TRUE(p.arcFrameTurn);
        EXPECT_EQ(4, p.option);
        // The rest is the creator's record: the defaults by name.
        EXPECT_EQ(v::tpl::TRACK_LASER, p.trackType);
        EXPECT_EQ(16.0, p.sampleWindow);
        EXPECT_EQ(200.0, p.refCurrent);
    }
    EXPECT_EQ(0.7, tracker.stored.compKp[0]);
    // Storing settings must not switch tracking by itself.
    EXPECT_TRUE(tracker.switches.empty());

    // A laser task after it stores its own arc fields: the defaults.
    std::shared_ptr<Task> laser = TaskBeanFactory::createTaskByName("setLaserTrackParameters");
    // The process's arc settings still hold the changed values here. Getting the defaults back
    // shows that the laser task does not read them and that a stored record replaces the earlier
    // one as a whole.
    laser->run(nullptr);
    const v::tpl::PathTrackParam& p = tracker.stored;
    EXPECT_EQ(2.0, p.periodOffset);
    EXPECT_EQ(0.165, p.clockOffset);
    EXPECT_EQ(2.0, p.lagStartTime);
    EXPECT_EQ(0.5, p.gain[0]);
    EXPECT_EQ(0.5, p.gain[1]);
    EXPECT_EQ(12.0, p.gainDivisor);
    EXPECT_EQ(2.0, p.deadband);
    EXPECT_FALSE(p.invertVertical);
    EXPECT_FALSE(p.lagMeasure);
    EXPECT_FALSE(p.arcFrameTurn);
    EXPECT_EQ(1, p.option);
    // One store for each run: the arc task by name, the built one and the laser task.
    EXPECT_EQ(3, tracker.stores);
}

// Pins the texts character by character, including the six decimals of each floating-point value.
// The tasks are described without having run, so the arc text shows the record's own defaults and
// not the process's settings.
TEST_F(SeamTrackTasksTest, DescriptionTexts) {
    // The part both settings texts share. The arc text goes on with its own fields after it; the
    // laser text stops here.
    constexpr const char* kDefaultItems =
        "track_type:1 motion_plane:0 data_freq:16.000000 active:0,0 laser_lead_length:0.000000 "
        "kp:0.000000,0.000000 kd:0.000000,0.000000 max_displacement:0.000000,0.000000 "
        "max_displacement_vel:0.000000,0.000000 input_filter_coe:0.000000,0.000000 filter_bandwidth:1.000000 "
        "ref_current:200.000000";
    struct Case {
        const char* name;
        std::string expect;
    };
    const Case cases[] = {
        {"setLaserTrackParameters", std::string("SetLaserTrackParameters:") + kDefaultItems},
        {"setArcTrackParameters", std::string("SetArcTrackParametersTask:") + kDefaultItems +
                                      " queue_coeff_K:2.000000 lag_time:0.165000 track_start_time:2.000000 "
                                      "sensitivity_coeff:0.500000,0.500000 current_diff_constant:12.000000 "
                                      "current_diff_value:2.000000"},
        {"enableLaserTrack", "EnableLaserTrack"},
        {"disableLaserTrack", "DisableLaserTrack"},
        {"enableArcTrack", "EnableArcTrackTask"},
        {"disableArcTrack", "DisableArcTrackTask"},
    };
    for (const Case& c : cases) {
        std::shared_ptr<Task> t = TaskBeanFactory::createTaskByName(c.name);
        ASSERT_TRUE(t) << c.name;
        EXPECT_EQ(c.expect, t->getDescribe()) << c.name;
    }
}

// Counts the calls only, so that it allocates nothing itself.
class CountingTracker : public SeamTrackTarget {
public:
    void setPathTrackParams(const v::tpl::PathTrackParam&) override { ++calls; }
    void switchPathTrack(bool) override { ++calls; }
    void sendTrackerCommand(SeamTrackCommand) override { ++calls; }
    void resetTracker() override { ++calls; }
    // Answers yes at once, so no run is spent waiting for the reset. It is not counted as a call.
    bool trackerResetDone() override { return true; }
    void clearTrackerPositions() override { ++calls; }
    void resynchronise() override { ++calls; }
    int calls = 0;
};

// Takes the tasks through storing, switch-on, pause, resume, hold and switch-off, since each of
// these runs in the slow cycle.
TEST_F(SeamTrackTasksTest, SwitchTasksAllocateNothingInTheCycle) {
    CountingTracker counting;
    SeamTrackLinks::setTarget(&counting);
    auto laser = std::make_shared<SetLaserTrackParametersTask>();
    auto enable = enableAsScriptsDo<EnableArcTrackTask>();
    auto disable = std::make_shared<DisableArcTrackTask>();
    // Opened only after the tasks exist, because creating them allocates.
    const brix::test::ThreadAllocScope scope;
    laser->run(nullptr);
    enable->run(nullptr);
    enable->setTaskStateCommand(TSC_Pause);
    enable->run(nullptr);
    enable->setTaskStateCommand(TSC_Resume);
    // Twelve rounds are needed: the disable task clears the flag in its eleventh run, after the
    // enable task has had its turn, so the enable task ends in the twelfth.
    for (int i = 0; i < 12; ++i) {
        if (!enable->isEnded()) enable->run(nullptr);
        if (!disable->isEnded()) disable->run(nullptr);
    }
    EXPECT_EQ(0u, scope.count());
    EXPECT_TRUE(enable->isEnded());
    EXPECT_TRUE(disable->isEnded());
    // Guards against an empty success: the zero above means something only if the tasks really
    // reached the target.
    EXPECT_GT(counting.calls, 12);
}

// With no target the switch-off has no reset to wait for and counts as done at once. The flag is
// still cleared, so the enable task sees it and ends instead of staying active for good.
TEST_F(SeamTrackTasksTest, WithoutAControllerTheFlagStillFollowsTheTasks) {
    SeamTrackLinks::setTarget(nullptr);
    auto enable = enableAsScriptsDo<EnableArcTrackTask>();
    auto disable = std::make_shared<DisableArcTrackTask>();
    for (int i = 0; i < 12; ++i) cycle({enable, disable});
    EXPECT_TRUE(disable->isEnded());
    EXPECT_TRUE(enable->isEnded());
    EXPECT_EQ(Task::Finished, enable->getTaskState());
    EXPECT_FALSE(GlobalValue::s_path_track.load());
}

}  // namespace
}  // namespace rc::control
