// The blend-ahead and posture-speed tasks (what a run writes into the robot
// model's motion parameters, which factors end in error without a change)
// and the move-correction tasks (the parameter set and command they hand to
// the force controller, the correction's activation, stop and safety stop),
// with their describe texts and registry entries.
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/task/TaskBeanFactory.h"
#include "control/model/DataBlock.h"
#include "control/task/force/ForceControlLinks.h"
#include "control/task/param/MoveCorrectionTasks.h"
#include "control/task/param/TrajectoryTuningTasks.h"

namespace rc::control {
namespace {

class MotionParameterTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The old pointer has to be read before the next line overwrites it, since TearDown has no
        // other way to put it back.
        saved_model = GlobalValue::s_robot_model.load();
        GlobalValue::s_robot_model = &model;
    }
    // The model is a member and dies with the fixture, so the global pointer must leave it here or
    // it would dangle for whatever runs next.
    void TearDown() override { GlobalValue::s_robot_model = saved_model; }

    RobotModel model;
    RobotModel* saved_model = nullptr;
};

// A blend ahead of less than one percent is no blending ahead: the early
// release by move count is off with it, and on for any real blend.
TEST_F(MotionParameterTasksTest, BlendAheadStoresAFractionAndSwitchesTheCountModeFromOnePercent) {
    // The rows alternate between mode 0 and mode 1 on one shared model, so a task that only
    // switched the mode on would fail at the third row, where 0.0 follows 1.0.
    struct Case {
        double percent;
        int aheadNum;
        double fraction;  // percent / 100
        int mode;         // 1 from one percent up
    };
    const Case cases[] = {
        {0.5, 2, 0.005, 0},
        {1.0, 1, 0.01, 1},
        {0.0, 3, 0.0, 0},
        {100.0, 1, 1.0, 1},
        {0.99, 1, 0.0099, 0},
        {50.0, 3, 0.5, 1},
    };
    for (const Case& c : cases) {
        SetBlendAheadTask task;
        task.blend_ahead = c.percent;
        task.ahead_num = c.aheadNum;
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), Task::Finished) << c.percent;
        // The tolerance leaves room for the last-bit rounding of the scaling by 100; the mode and
        // the count are integers and are compared exactly.
        EXPECT_NEAR(model.motionPara.blend_ahead, c.fraction, 1e-15) << c.percent;
        EXPECT_EQ(model.motionPara.blend_ahead_mode, c.mode) << c.percent;
        // The count is stored even where the mode stays 0: 0.5 percent with 2 moves gives mode 0
        // and count 2.
        EXPECT_EQ(model.motionPara.blend_ahead_move_task_num, c.aheadNum) << c.percent;
    }
}

// The path speed reaches the planner only inside (0.00001, 5) m/s; a speed
// outside, or no planner, is refused with Error and its reason instead of a
// success that changed nothing.
TEST(ChangeTrajVeloTask, HandsASpeedInsideItsRangeToThePlannerAndRefusesTheRest) {
    // Keeps every speed in call order instead of only the last one, so a speed handed over twice
    // shows up as well as one not handed over.
    struct Planner : TrajectorySpeedTarget {
        void changeTrajVelo(double metresPerSecond) override { speeds.push_back(metresPerSecond); }
        std::vector<double> speeds;
    } planner;
    struct Case {
        const char* request;
        double speed;  // read from the request
        Task::StateTask end;
        bool handed;
    };
    // Both bounds are excluded: 0.000011 and 4.999 pass, 0.00001 and 5 do not. The request without
    // a speed reads as 0.0 and is therefore refused by the same range test.
    const Case cases[] = {
        {R"({"task":"changeTrajVelo","id":1,"req":{"speed":0.2}})", 0.2, Task::Finished, true},
        {R"({"task":"changeTrajVelo","id":2,"req":{"speed":4.999}})", 4.999, Task::Finished, true},
        {R"({"task":"changeTrajVelo","id":3,"req":{"speed":0.000011}})", 0.000011, Task::Finished, true},
        {R"({"task":"changeTrajVelo","id":4,"req":{"speed":5}})", 5.0, Task::Error, false},
        {R"({"task":"changeTrajVelo","id":5,"req":{"speed":0.00001}})", 0.00001, Task::Error, false},
        {R"({"task":"changeTrajVelo","id":6,"req":{"speed":-1}})", -1.0, Task::Error, false},
        {R"({"task":"changeTrajVelo","id":7,"req":{}})", 0.0, Task::Error, false},
    };
    TaskBeanFactory::init();
    TrajectorySpeedLinks::setTarget(&planner);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // One planner serves all rows, so speeds of the row before must go or the comparison of
        // the whole list below would fail.
        planner.speeds.clear();
        std::shared_ptr<Task> made = TaskBeanFactory::createTaskByName("changeTrajVelo");
        // The raw pointer only gives access to the speed member; made keeps the ownership and has
        // to outlive it.
        auto* task = dynamic_cast<ChangeTrajVeloTask*>(made.get());
        ASSERT_NE(task, nullptr);
        task->fromString(c.request);
        EXPECT_EQ(task->speed, c.speed);
        task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), c.end);
        EXPECT_EQ(task->getErrorCode(), c.handed ? "" : "speed outside 0.00001 to 5 m/s (both excluded)");
        // Comparing the whole list demands exactly one call for an accepted speed and none for a
        // refused one.
        EXPECT_EQ(planner.speeds, c.handed ? std::vector<double>{c.speed} : std::vector<double>{});
    }
    // From here on the link is empty, which sets up the case without a planner.
    TrajectorySpeedLinks::setTarget(nullptr);
    ChangeTrajVeloTask orphan;
    // 0.2 lies inside the range, so the Error below can come only from the absent planner and not
    // from the range test.
    orphan.speed = 0.2;
    orphan.run(nullptr);
    EXPECT_EQ(orphan.getTaskState(), Task::Error) << "no planner to take the speed";
    EXPECT_EQ(orphan.getErrorCode(), "Motion command controller not available");
    EXPECT_EQ(orphan.getDescribe(), "ChangeTrajVeloTask:speed:0.200000");
    // A speed of the wrong JSON type throws out of fromString, unlike an absent speed, which
    // parses and is refused only in run.
    EXPECT_THROW(orphan.fromString(R"({"task":"changeTrajVelo","req":{"speed":"fast"}})"), std::logic_error);
}

// The range is half open: 0.001 is taken, 100 is not. NaN must be refused too, and a test of the
// form "below 0.001 or from 100 up" would let it through, because every ordered comparison with
// NaN is false.
TEST_F(MotionParameterTasksTest, PostureFactorOutsideItsRangeEndsInErrorAndKeepsTheOldValue) {
    struct Case {
        double factor;
        Task::StateTask end;
        double stored;  // posture_velo_factor2 after the run, from 0.25
    };
    const Case cases[] = {
        {0.001, Task::Finished, 0.001},
        {99.999, Task::Finished, 99.999},
        {0.5, Task::Finished, 0.5},
        {0.0009, Task::Error, 0.25},
        {100.0, Task::Error, 0.25},
        {200.0, Task::Error, 0.25},
        {-1.0, Task::Error, 0.25},
        {std::nan(""), Task::Error, 0.25},
    };
    for (const Case& c : cases) {
        // Set again for each row, since an accepted factor stays in the model: without this the
        // 0.0009 row would find the 0.5 of the row before it instead of 0.25.
        model.motionPara.posture_velo_factor2 = 0.25;
        SetPostureVeloFactorTask task;
        task.factor = c.factor;
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), c.end) << c.factor;
        EXPECT_EQ(task.getErrorCode(), c.end == Task::Finished ? "" : "factor outside 0.001 to 100 (100 excluded)")
            << c.factor;
        // The factor is stored unscaled, so exact equality holds here, unlike the blend
        // percentage.
        EXPECT_EQ(model.motionPara.posture_velo_factor2, c.stored) << c.factor;
    }
}

TEST_F(MotionParameterTasksTest, TypesDescriptionsAndDefaults) {
    SetBlendAheadTask blend;
    blend.blend_ahead = 12.5;
    blend.ahead_num = 3;
    EXPECT_EQ(blend.getMainTaskType(), 11);
    EXPECT_EQ(blend.getSubtaskType(), 60);
    // The text has no separator between the percentage and ahead_num; the comparison pins it
    // character by character, as it does the six decimals.
    EXPECT_EQ(blend.getDescribe(), "SetBlendAheadTask:blend_ahead:12.500000ahead_num:3");
    SetPostureVeloFactorTask posture;
    EXPECT_EQ(posture.getMainTaskType(), 11);
    EXPECT_EQ(posture.getSubtaskType(), 91);
    EXPECT_EQ(posture.factor, 0.25);
    EXPECT_EQ(posture.getDescribe(), "SetPostureVeloFactorTask:factor:0.250000");
    const std::shared_ptr<Task> copied = posture.copy();
    EXPECT_EQ(copied->getDescribe(), posture.getDescribe());

    TaskBeanFactory::init();
    const std::shared_ptr<Task> named = TaskBeanFactory::createTaskByName("setBlendAhead");
    ASSERT_NE(named, nullptr);
    auto* byName = dynamic_cast<SetBlendAheadTask*>(named.get());
    ASSERT_NE(byName, nullptr);
    // A task made by name starts from its defaults, here one move, whatever other instances such
    // as blend hold.
    EXPECT_EQ(byName->ahead_num, 1);
}


// ---- move correction ----

class FakeForcePort : public ForceControlPort {
public:
    // Keeps the last set and counts the calls, so a test can tell a set stored once from one
    // stored repeatedly.
    void storeParameters(const ForceParameterSet& set) override {
        stored = set;
        ++stores;
    }
    ForceParameterSet storedParameters() const override { return stored; }
    void activateStoredParameters() override {}
    void setToolSetting(const ForceToolSetting& s) override { setting = s; }
    // Only counts the request. Whether the restart has been taken is answered separately by
    // restartDone, which lets a test put runs between the two.
    void restartControl() override { ++restarts; }
    // The arm cycle takes a restart on the look after `restartLooksLeft`
    // more looks.
    bool restartDone() override {
        // Each look uses up one count: with restartLooksLeft at 1 the first call returns false and
        // the second true. With 0 the restart counts as taken at the first look.
        if (restartLooksLeft > 0) {
            --restartLooksLeft;
            return false;
        }
        return true;
    }
    int restartLooksLeft = 0;
    // Tells the task that the controller is at rest; both the Paused state and the counting of a
    // stop depend on it.
    bool pauseDone() const override { return paused; }
    void setMoveCorrectionCommand(const std::array<double, 6>& c) override {
        command = c;
        ++commands;
    }

    ForceParameterSet stored;
    ForceToolSetting setting;
    // Starts at -1 on each axis so that the zero command written by an activation can be told from
    // no command at all.
    std::array<double, 6> command{-1, -1, -1, -1, -1, -1};
    int stores = 0, restarts = 0, commands = 0;
    bool paused = true;
};

class MoveCorrectionTasksTest : public MotionParameterTasksTest {
protected:
    void SetUp() override {
        // The base fixture goes first here and last in TearDown, so the model is in place for as
        // long as the port is linked.
        MotionParameterTasksTest::SetUp();
        ForceControlLinks::setPort(&port);
        resetFlags();
    }
    void TearDown() override {
        // Unlinks the port before the fixture, and the port member with it, is destroyed.
        ForceControlLinks::setPort(nullptr);
        resetFlags();
        MotionParameterTasksTest::TearDown();
    }
    // These flags are process-wide and would carry over into the next test. s_move_recovery_finish
    // is the one that rests at true: while it is false a stop does not count its cycles.
    static void resetFlags() {
        GlobalValue::s_moving_with_force_control = false;
        GlobalValue::s_move_recovery_finish = true;
        GlobalValue::s_safety_stop0 = false;
        GlobalValue::s_safety_stop1 = false;
        GlobalValue::s_safety_stop2 = false;
        GlobalValue::s_safety_zfstop = false;
        GlobalValue::s_data_robot.forceControlActive = false;
    }
    // Runs a stop to its end so that the next test starts inactive.
    static void finish(EnableMoveCorrectionTask& task) {
        task.setTaskStateCommand(TSC_Stop);
        // A stop at rest takes eleven runs, so 20 are enough, and the bound keeps a task that does
        // not end from hanging the test.
        for (int i = 0; i < 20 && !task.isEnded(); ++i) task.run(nullptr);
    }

    FakeForcePort port;
};

TEST_F(MoveCorrectionTasksTest, ParameterSetActsInTheChosenDirectionsWithinTheSpeedCeiling) {
    // Ceiling L = limit - 2 tolerance = 0.6 - 2 * 0.05 = 0.5 m/s.
    model.tcpSpeedLimit = 0.6;
    model.tcpSpeedTolerance = 0.05;
    SetMoveCorrectionParamTask task;
    task.direction = {true, true, true, true, true, true};
    // Only the first three axes meet the ceiling: 2.0 is cut to 0.5, while 0.25 and -1.0 are not
    // above it and stay. The last three pass as given, so 2.0 and 3.0 survive although they exceed
    // 0.5.
    task.max_vel = {2.0, 0.25, -1.0, 2.0, 0.5, 3.0};
    task.anti_factor = {10, 20, 30, -40, 50, 1000};
    // Ten values go in, but the stored bias takes the first six; 1.5, 0.01, 0.02 and 0.03 must not
    // appear in it.
    task.tcp_bias = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 1.5, 0.01, 0.02, 0.03};
    task.wobj_bias = {1, 2, 3, 0, 0, 0.5};
    task.type = 1;
    task.run(nullptr);
    EXPECT_EQ(task.getTaskState(), Task::Finished);
    ASSERT_EQ(port.stores, 1);
    const ForceParameterSet& s = port.stored;
    // A chosen direction becomes 1 on the first three axes and -1 on the last three; one not
    // chosen becomes 0, as the second task shows.
    EXPECT_EQ(s.direction, (ForceParameterSet::Codes{1, 1, 1, -1, -1, -1}));
    EXPECT_EQ(s.max_vel, (ForceParameterSet::Axes{0.5, 0.25, -1.0, 2.0, 0.5, 3.0}));
    // z: the negated -1 is 1, not below -L, so it stays.
    EXPECT_EQ(s.min_vel, (ForceParameterSet::Axes{-0.5, -0.25, 1.0, -2.0, -0.5, -3.0}));
    EXPECT_EQ(s.ft_deadzone, task.anti_factor);
    EXPECT_EQ(s.tcp_bias, (ForceParameterSet::Axes{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}));
    EXPECT_EQ(s.wobj_bias, task.wobj_bias);
    EXPECT_EQ(s.type, 1);
    EXPECT_EQ(s.ref_ft, ForceParameterSet::Axes{});
    // Mass, damping and stiffness come from the model's force control parameters, not from the
    // task.
    EXPECT_EQ(s.mass, model.motionPara.force_control_para.mass);
    EXPECT_EQ(s.damp, model.motionPara.force_control_para.damp);
    EXPECT_EQ(s.stiff, model.motionPara.force_control_para.stiff);
    EXPECT_EQ(s.extra_options, ForceParameterSet::Codes{});
    EXPECT_TRUE(s.extra_flag);
    // The same run also hands the six bias values to the port as its tool setting, so the two must
    // agree.
    EXPECT_EQ(port.setting.tcp_bias, (std::array<double, 6>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}));

    // No direction chosen: nothing acts; no speed limit configured: no ceiling.
    model.tcpSpeedLimit = 0.0;
    SetMoveCorrectionParamTask none;
    none.max_vel = {2.0, 0, 0, 0, 0, 0};
    none.run(nullptr);
    EXPECT_EQ(port.stored.direction, ForceParameterSet::Codes{});
    // With the limit at 0 and the tolerance still 0.05 the formula would give 0 - 0.1 = -0.1, so a
    // limit of 0 has to switch the ceiling off: 2.0 and -2.0 come through uncut.
    EXPECT_EQ(port.stored.max_vel[0], 2.0);
    EXPECT_EQ(port.stored.min_vel[0], -2.0);
}

TEST_F(MoveCorrectionTasksTest, ActivationWaitsForAForceControlledMoveAndZeroesTheCommand) {
    GlobalValue::s_moving_with_force_control = true;
    EnableMoveCorrectionTask task;
    // Two runs, because the wait has to last over cycles without ending the task or posting a
    // restart.
    task.run(nullptr);
    task.run(nullptr);
    EXPECT_FALSE(task.isEnded());
    EXPECT_EQ(port.restarts, 0);
    EXPECT_FALSE(GlobalValue::s_data_robot.forceControlActive);
    EXPECT_FALSE(EnableMoveCorrectionTask::active());

    GlobalValue::s_moving_with_force_control = false;
    // The same task object carries on: once the move is over, this single run restarts the
    // controller, zeroes the command and marks the correction active.
    task.run(nullptr);
    EXPECT_FALSE(task.isEnded());
    EXPECT_EQ(port.restarts, 1);
    EXPECT_EQ(port.command, (std::array<double, 6>{}));
    EXPECT_TRUE(GlobalValue::s_data_robot.forceControlActive);
    EXPECT_TRUE(EnableMoveCorrectionTask::active());
    task.run(nullptr);
    EXPECT_EQ(port.restarts, 1);  // activated once

    // A pause holds it, paused once the controller is at rest.
    task.setTaskStateCommand(TSC_Pause);
    port.paused = false;
    task.run(nullptr);
    // The pause command alone is not enough; the state must not read Paused while pauseDone is
    // still false.
    EXPECT_NE(task.getTaskState(), Task::Paused);
    port.paused = true;
    task.run(nullptr);
    EXPECT_EQ(task.getTaskState(), Task::Paused);
    EXPECT_FALSE(task.isEnded());
    // active() is state outside the task object and resetFlags does not touch it, so the
    // correction has to be stopped properly here.
    finish(task);
}

TEST_F(MoveCorrectionTasksTest, StopEndsInTheEleventhCycleAtRest) {
    EnableMoveCorrectionTask task;
    task.run(nullptr);  // activates
    ASSERT_EQ(port.restarts, 1);
    task.setTaskStateCommand(TSC_Stop);
    // Not at rest, recovering, or a force-controlled move: no count.
    port.paused = false;
    // Each of these three runs has exactly one condition against it, so each is tested alone. If
    // one of them counted, the loop below would see the task end by its tenth run.
    task.run(nullptr);
    port.paused = true;
    GlobalValue::s_move_recovery_finish = false;
    task.run(nullptr);
    GlobalValue::s_move_recovery_finish = true;
    GlobalValue::s_moving_with_force_control = true;
    task.run(nullptr);
    GlobalValue::s_moving_with_force_control = false;
    for (int cycle = 1; cycle <= 10; ++cycle) {
        task.run(nullptr);
        ASSERT_FALSE(task.isEnded()) << cycle;
    }
    // Ten counted cycles change nothing yet: force control stays on until the eleventh run
    // switches it off and ends the task together.
    EXPECT_TRUE(GlobalValue::s_data_robot.forceControlActive);
    task.run(nullptr);
    EXPECT_TRUE(task.isEnded());
    EXPECT_EQ(task.getTaskState(), Task::Finished);
    EXPECT_FALSE(GlobalValue::s_data_robot.forceControlActive);
    // One restart belongs to the activation and one to the switch-off.
    EXPECT_EQ(port.restarts, 2);
    EXPECT_FALSE(EnableMoveCorrectionTask::active());

    // The count starts afresh for the next correction.
    EnableMoveCorrectionTask next;
    // Activates in its first run; a count left over from the task before would end this one in
    // fewer than eleven runs.
    next.run(nullptr);
    next.setTaskStateCommand(TSC_Stop);
    for (int cycle = 1; cycle <= 10; ++cycle) next.run(nullptr);
    EXPECT_FALSE(next.isEnded());
    next.run(nullptr);
    EXPECT_EQ(next.getTaskState(), Task::Finished);
}

// The switch-off's restart folds the correction on the arm cycle: the task
// ends only in the run that finds it done, however late that is.
TEST_F(MoveCorrectionTasksTest, TheStopEndsOnlyOnceTheArmCycleHasTakenTheRestart) {
    struct LateRestartCase {
        const char* name;
        int looksLeft;
    } const cases[] = {{"taken at once", 0}, {"taken one run later", 1}, {"taken three runs later", 3}};
    for (const LateRestartCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The port is shared by the rows, so its count starts over for the check of two restarts
        // at the end.
        port.restarts = 0;
        EnableMoveCorrectionTask task;
        task.run(nullptr);  // activates
        task.setTaskStateCommand(TSC_Stop);
        for (int cycle = 1; cycle <= 10; ++cycle) task.run(nullptr);
        // Set only after the ten counted runs, so that neither the activation nor the counting can
        // use up a look. The next run is the eleventh, which posts the switch-off restart.
        port.restartLooksLeft = c.looksLeft;
        // With three looks left, runs eleven to thirteen find the restart not yet taken and the
        // fourteenth ends the task. Force control already reads off during that wait.
        for (int r = 0; r < c.looksLeft; ++r) {
            task.run(nullptr);
            EXPECT_FALSE(task.isEnded()) << r;
            EXPECT_FALSE(GlobalValue::s_data_robot.forceControlActive) << "switched off at once";
        }
        task.run(nullptr);
        EXPECT_TRUE(task.isEnded());
        EXPECT_EQ(task.getTaskState(), Task::Finished);
        // The runs that wait only look again; they must not post another restart.
        EXPECT_EQ(port.restarts, 2) << "posted once for the switch-off";
        EXPECT_FALSE(EnableMoveCorrectionTask::active());
    }
}

// The end's reason names the stop.
TEST_F(MoveCorrectionTasksTest, SafetyStopsEndItInErrorWithoutARestart) {
    // Holds the address of the flag because a std::atomic cannot be copied and the task reads the
    // global itself.
    struct Case {
        std::atomic<bool>* stop;
        const char* reason;
    };
    const Case cases[] = {{&GlobalValue::s_safety_stop0, "Safety stop 0 is active"},
                          {&GlobalValue::s_safety_stop1, "Safety stop 1 is active"},
                          {&GlobalValue::s_safety_zfstop, "The zero-force stop is active"}};
    for (const Case& c : cases) {
        std::atomic<bool>* stop = c.stop;
        SCOPED_TRACE(c.reason);
        port.restarts = 0;
        *stop = true;  // in the very cycle of activation
        EnableMoveCorrectionTask task;
        // This one run both activates and meets the stop, which is why one restart is counted
        // although the task ends in Error.
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), Task::Error);
        EXPECT_EQ(task.getErrorCode(), c.reason);
        EXPECT_EQ(port.restarts, 1);  // the activation's only
        EXPECT_FALSE(GlobalValue::s_data_robot.forceControlActive);
        // The error end also releases the correction, so the next row can activate a new task
        // without calling finish.
        EXPECT_FALSE(EnableMoveCorrectionTask::active());
        *stop = false;
    }
    // Without a force controller there is nothing to correct with.
    ForceControlLinks::setPort(nullptr);
    EnableMoveCorrectionTask orphan;
    orphan.run(nullptr);
    EXPECT_EQ(orphan.getTaskState(), Task::Error);
}

TEST_F(MoveCorrectionTasksTest, CommandReachesTheForceControllerAndNamesGiveZeroTasks) {
    SetMoveCorrectionCommandTask task;
    task.cmd = {0.5, -1, 0, 0, 0, 2.25};
    task.run(nullptr);
    EXPECT_EQ(task.getTaskState(), Task::Finished);
    // The command arrives unchanged, with no ceiling applied as there is for the parameter set.
    EXPECT_EQ(port.command, task.cmd);
    EXPECT_EQ(task.getDescribe(),
              "SetMoveCorrectionCommandTask:cmd:0.500000,-1.000000,0.000000,0.000000,0.000000,2.250000 ");

    TaskBeanFactory::init();
    struct Named {
        const char* name;
        int sub;
    };
    for (const Named& n : {Named{"setMoveCorrectionParam", 80}, Named{"enableMoveCorrection", 81},
                           Named{"setMoveCorrectionCommand", 82}}) {
        const std::shared_ptr<Task> t = TaskBeanFactory::createTaskByName(n.name);
        ASSERT_NE(t, nullptr) << n.name;
        EXPECT_EQ(t->getMainTaskType(), 11) << n.name;
        EXPECT_EQ(t->getSubtaskType(), n.sub) << n.name;
    }
    // The cast pointer shares ownership with the temporary returned by the factory, so the task
    // lives on after this statement.
    const auto byName = std::dynamic_pointer_cast<SetMoveCorrectionCommandTask>(
        TaskBeanFactory::createTaskByName("setMoveCorrectionCommand"));
    ASSERT_NE(byName, nullptr);
    // Without values the command is six zeros, which replaces the 0.5, -1 and 2.25 still held by
    // the port.
    byName->run(nullptr);
    EXPECT_EQ(port.command, (std::array<double, 6>{}));

    SetMoveCorrectionParamTask param;
    param.direction = {true, false, true, false, false, true};
    param.max_vel = {0.5, 0, 0, 0, 0, 0};
    param.type = 2;
    param.use_wobj = true;
    // The name lives in a fixed-size buffer; passing its size makes snprintf cut a longer name and
    // still terminate it.
    std::snprintf(param.wobj_name.data(), param.wobj_name.size(), "table");
    EXPECT_EQ(param.getDescribe(),
              "SetMoveCorrectionParamTask:type:2 direction:1,0,1,0,0,1 "
              "max_vel:0.500000,0.000000,0.000000,0.000000,0.000000,0.000000 "
              "anti_factor:0.000000,0.000000,0.000000,0.000000,0.000000,0.000000 use_tcp:0 use_wobj:1 "
              "wobj_name:table wobj_bias:0.000000,0.000000,0.000000,0.000000,0.000000,0.000000 ");
}

}  // namespace
}  // namespace rc::control
