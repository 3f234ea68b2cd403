// The conveyor task: the description it hands the tracking controller (units
// and truncations), and its runs against a recording controller port as a
// table of situations (force-controlled move, refused description, safety
// stops, the controller's phases, move recovery), with the conveyor flag,
// the controller's reset and the motion re-synchronisation each implies.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/frame/ConvTask.h"
#include "control/task/frame/ConveyorTrackLinks.h"
#include "control/task/frame/test/ConveyorTaskCases.h"
#include "control/task/motion/MoveTaskLinks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

// A plain function rather than a lambda member, since the recording base takes it as a template
// argument. It reads the global at the moment of the call, so requestFold() captures the flag as
// it stood when the fold was asked for.
bool conveyorFlag() { return GlobalValue::s_data_robot.conveyorTrackingActive; }

// Stands in for the tracking controller: a test sets initResult, shown and foldAfter before the
// runs and reads the counters afterwards. The fold hand-shake comes from the base; configure() and
// listen() add the description, the command and the state.
class RecordingPort : public test::FoldRecordingPort<ConveyorTrackPort, conveyorFlag> {
public:
    int configure(const ConveyorConfigParam& c, std::string* reason) override {
        config = c;
        ++configures;
        flagAtConfigure = GlobalValue::s_data_robot.conveyorTrackingActive;
        // The text is written on a refusal alone, so a task error equal to it proves that the
        // reason was passed through from here.
        if (initResult != 0 && reason != nullptr) *reason = "Conveyor task error: Invalid encoder calibration points";
        return initResult;
    }
    void listen(const std::shared_ptr<Task>& task) override {
        ++listens;
        // The command is noted before the state is overwritten. The state a test later reads from
        // a tracking task is therefore the controller's answer, and lastCommand is the evidence of
        // what the task itself asked for.
        lastCommand = task->getTaskStateCommand();
        task->setTaskState(shown);
    }

    ConveyorConfigParam config;
    int initResult = 0;
    Task::StateTask shown = Task::Running;
    int configures = 0, listens = 0;
    // Starts false, so a run that never configures also satisfies the check that the flag was
    // down. flagAtReset in the base starts true instead, which is why its check is made only after
    // a reset.
    bool flagAtConfigure = false;
    TaskStateCommand lastCommand = TSC_None;
};

// A motion command controller that only answers whether a jog runs.
class JogReportingController : public MoveTaskController {
public:
    int init(const std::shared_ptr<Task>&) override { return 0; }
    void moveTaskStateListen(const std::shared_ptr<Task>&, bool&) override {}
    int moveRecoveryInit(const std::shared_ptr<Task>&) override { return 0; }
    void moveRecoveryStateListen(const std::shared_ptr<Task>&, bool&) override {}
    void reset() override {}
    void switchProtectiveStop(const bool&) override {}
    bool jogRunning() const override { return jog; }

    // Public and changeable while the object is installed, so that a jog can end between two runs
    // of the same task.
    bool jog = false;
};

// Puts a model and a port of its own behind the process-wide links for each test. The links hold
// addresses of members, so assigning a fresh RecordingPort to port clears the record in place and
// the link stays valid.
class ConvTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_model = GlobalValue::s_robot_model.load();
        GlobalValue::s_robot_model = &model;
        // The user frame starts out named "base", so any other name found later must have been
        // published by the task under test.
        RobotModel::CoordinateRecord record;
        record.userCoordinate().name = "base";
        model.coordinate.publish(record);
        ConveyorTrackLinks::setPort(&port);
        clearFlags();
    }
    void TearDown() override {
        // The links outlive the fixture; they are taken off its members here, before port and
        // model are destroyed.
        ConveyorTrackLinks::setPort(nullptr);
        GlobalValue::s_robot_model = saved_model;
        clearFlags();
    }
    // setSituation() does not touch the tracking flag, so it is lowered separately. At rest the
    // recovery flag is true, unlike the stops: false would mean that a move still waits for
    // recovery.
    static void clearFlags() {
        GlobalValue::s_data_robot.conveyorTrackingActive = false;
        test::setSituation(test::Before::kNothing);
    }

    RobotModel model;
    RobotModel* saved_model = nullptr;
    RecordingPort port;
};

// Lengths go from metres to millimetres, angles from radians to degrees and times from seconds to
// milliseconds: 0.1 becomes 100, half of pi becomes 90 and a delay of 0.2 becomes 200. Nearly
// every input has a value of its own, so that a swapped field shows.
TEST_F(ConvTaskTest, DescriptionReachesTheControllerInItsUnits) {
    auto task = std::make_shared<ConvTask>();
    task->conv_base = {0.1, -0.2, 0.3, 0.0, 0.0, 1.5707963267948966};
    task->conv_direction1 = {0.5, 0.0, 0.0, 3.141592653589793, 0.0, 0.0};
    task->conv_type = 2;
    task->using_encoder = true;
    // The two fractions tell truncation from its neighbours: rounding would give 13 and -4, and
    // rounding down would give 12 and -4, where 12 and -3 are expected.
    task->encoder_record1 = 12.9;
    task->encoder_record2 = -3.7;
    task->encoder_revolution = 0.025;
    task->track_distance = 0.25;
    task->conv_speed = 0.1;
    task->limit_distance = 1.5;
    task->wait_delay_time = 0.2;
    task->wait_delay_distance = 0.01;
    task->digital_input_channel = 3;
    task->mode = 1;
    task->limit_distance_action = 3;
    task->limit_distance_trig_io = 7;
    task->limit_distance_trig_io_value = 1.0;
    task->limit_distance_trig_event = "belt_full";
    const ConveyorConfigParam c = task->controllerConfig();
    EXPECT_EQ(c.enabled, 1);
    const std::array<double, 6> base{100.0, -200.0, 300.0, 0.0, 0.0, 90.0};
    const std::array<double, 6> p1{500.0, 0.0, 0.0, 180.0, 0.0, 0.0};
    for (std::size_t k = 0; k < 6; ++k) {
        // The tolerance allows for rounding in the unit factors; the streamed index names the
        // component that failed.
        EXPECT_NEAR(c.convBase[k], base[k], 1e-12) << k;
        EXPECT_NEAR(c.convDirection1[k], p1[k], 1e-12) << k;
    }
    EXPECT_EQ(c.convType, 2);
    EXPECT_TRUE(c.usingEncoder);
    EXPECT_EQ(c.encoderRecord1, 12) << "toward zero";
    EXPECT_EQ(c.encoderRecord2, -3) << "toward zero";
    EXPECT_DOUBLE_EQ(c.encoderRevolution, 0.025) << "unchanged";
    // Both ramps are expected at 250, which is 1000 times the 0.25 given as track_distance.
    EXPECT_DOUBLE_EQ(c.rampUpTime, 250.0);
    EXPECT_DOUBLE_EQ(c.rampDownTime, 250.0);
    EXPECT_DOUBLE_EQ(c.convSpeed, 100.0);
    EXPECT_DOUBLE_EQ(c.limitDistance, 1500.0);
    EXPECT_DOUBLE_EQ(c.waitDelayTime, 200.0);
    EXPECT_DOUBLE_EQ(c.waitDelayDistance, 10.0);
    EXPECT_EQ(c.digitalInputChannel, 3);
    EXPECT_TRUE(c.rotateWithConveyor);
    EXPECT_EQ(c.limitAction, 3);
    EXPECT_EQ(c.limitTrigIo, 7);
    EXPECT_DOUBLE_EQ(c.limitTrigIoValue, 1.0);
    EXPECT_STREQ(c.limitTrigEvent.data(), "belt_full");
    task->mode = 2;
    EXPECT_FALSE(task->controllerConfig().rotateWithConveyor) << "only mode 1 turns with the conveyor";

    // By name: a new task's description, the envelope only.
    TaskBeanFactory::init();
    std::shared_ptr<Task> byName = TaskBeanFactory::createTaskByName("conv");
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->getMainTaskType(), 6);
    EXPECT_EQ(byName->getSubtaskType(), 9);
    // The factory hands out the base type; the cast proves the concrete class and gives access to
    // controllerConfig().
    auto conv = std::dynamic_pointer_cast<ConvTask>(byName);
    ASSERT_NE(conv, nullptr);
    const ConveyorConfigParam fresh = conv->controllerConfig();
    // Enabled is 1 although no field was filled in, so it does not depend on the description's
    // content.
    EXPECT_EQ(fresh.enabled, 1);
    EXPECT_EQ(fresh.convType, 0);
    EXPECT_FALSE(fresh.usingEncoder);
    EXPECT_EQ(fresh.convSpeed, 0.0);
    EXPECT_EQ(fresh.convBase, (std::array<double, 6>{}));
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // "begins with". Whatever follows conv_type in the text is left unchecked.
    EXPECT_EQ(conv->getDescribe().rfind("ConvTask:conv_base:0.000000,0.000000,0.000000,0.000000,0.000000,0.000000 "
                                        "conv_type:0 ",
                                        0),
              0u)
        << conv->getDescribe();
}

// Each row runs a new task against a cleared port and compares the end state. Rows that should
// hold or stay ended run two or three times, so that a repeated configure or reset would show in
// the counts.
TEST_F(ConvTaskTest, RunsFollowTheSituationAsATable) {
    using test::Before;
    struct Case {
        const char* name;
        int initResult;
        Before situation;
        Task::StateTask shown;  // what the controller reports
        int runs;
        // Kept apart from state, because the two can differ: with a recovery pending the task
        // shows Finished, as the controller reported, and yet has not ended.
        bool ended;
        Task::StateTask state;
        bool flag;
        // A refused description expects 1, 0, 0: tracking never began, so there are no offsets to
        // fold. An end after a successful configure expects 1, 1, 1, even when the stop was
        // already there at the first run.
        int configures, resets, resyncs;
        const char* reason = nullptr;  // the reply's "error"; null: not asked
    };
    const Case cases[] = {
        {"tracking runs on", 0, Before::kNothing, Task::Interrupt, 3, false, Task::Interrupt, true, 1, 0, 0},
        {"a force-controlled move keeps it unconfigured", 0, Before::kForceMove, Task::Running, 3, false,
         Task::Idle, false, 0, 0, 0},
        {"a refused description ends it at once", 0x40005, Before::kNothing, Task::Running, 2, true, Task::Error,
         false, 1, 0, 0, "Conveyor task error: Invalid encoder calibration points"},
        {"the controller finished: ended, reset", 0, Before::kNothing, Task::Finished, 1, true, Task::Finished,
         false, 1, 1, 1},
        {"the controller's error ends it", 0, Before::kNothing, Task::Error, 1, true, Task::Error, false, 1, 1, 1,
         "the conveyor tracking controller reported an error"},
        {"finished while a move waits for recovery: held", 0, Before::kRecoveryPending, Task::Finished, 2, false,
         Task::Finished, true, 1, 0, 0},
        {"a category-1 stop found at the first run", 0, Before::kStop1, Task::Running, 1, true, Task::Error, false,
         1, 1, 1, "Safety stop 1 is active"},
        {"a zero-force stop ends it too", 0, Before::kZeroForce, Task::Running, 1, true, Task::Error, false, 1, 1,
         1, "The zero-force stop is active"},
        {"a category-2 stop pauses it", 0, Before::kStop2, Task::Paused, 2, false, Task::Paused, true, 1, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Needed between rows: the first one leaves the tracking flag up, and a new task that
        // finds it up ends with Error instead of configuring.
        clearFlags();
        port = RecordingPort{};
        port.initResult = k.initResult;
        port.shown = k.shown;
        test::setSituation(k.situation);
        auto task = std::make_shared<ConvTask>();
        // With foldAfter at 0 the first look is already acknowledged (1 is past 0), so request,
        // acknowledgement and end fit into a single run.
        for (int r = 0; r < k.runs; ++r) task->run(nullptr);
        EXPECT_EQ(task->isEnded(), k.ended);
        EXPECT_EQ(task->getTaskState(), k.state);
        EXPECT_EQ(GlobalValue::s_data_robot.conveyorTrackingActive, k.flag);
        EXPECT_EQ(port.configures, k.configures);
        EXPECT_EQ(port.resets, k.resets);
        EXPECT_EQ(port.resyncs, k.resyncs);
        EXPECT_FALSE(port.flagAtConfigure) << "the block is written while the flag is down";
        if (port.resets > 0) { EXPECT_FALSE(port.flagAtReset) << "the flag is down before the reset"; }
        // The Paused state is only what the port was told to show; the command is what proves that
        // the task turned the stop into a pause.
        if (k.situation == Before::kStop2) { EXPECT_EQ(port.lastCommand, TSC_Pause); }
        if (k.reason != nullptr) { EXPECT_EQ(task->getErrorCode(), k.reason); }
    }
}

// The arm cycle folds the offsets at the start of one of its ticks: until
// it has acknowledged, the task neither rebuilds the motion controller's
// ring nor reports itself ended, and the controller is left alone.
TEST_F(ConvTaskTest, TheEndWaitsForTheArmCyclesFoldBeforeItRebuildsOrReportsDone) {
    struct FoldWaitCase {
        const char* name;
        Task::StateTask shown;
        bool stop1;
        Task::StateTask ended;
        // Finished and Error are learned by listening, hence 1. The stop is noticed before the
        // controller is asked, hence 0.
        int listens;  // before the end began
    } const cases[] = {
        {"the controller finished", Task::Finished, false, Task::Finished, 1},
        {"the controller's error", Task::Error, false, Task::Error, 1},
        {"a category-1 stop", Task::Running, true, Task::Error, 0},
    };
    // One look per run: looks 1 and 2 are refused because they do not exceed 2, and look 3 in the
    // run after the loop is acknowledged.
    constexpr int kUnacknowledgedLooks = 2;
    for (const FoldWaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        clearFlags();
        port = RecordingPort{};
        port.shown = c.shown;
        port.foldAfter = kUnacknowledgedLooks;
        GlobalValue::s_safety_stop1 = c.stop1;
        auto task = std::make_shared<ConvTask>();
        for (int r = 0; r < kUnacknowledgedLooks; ++r) {
            task->run(nullptr);
            EXPECT_FALSE(task->isEnded()) << "run " << r;
            // The flag falls in the run that requests the fold, well before the task counts as
            // ended.
            EXPECT_FALSE(GlobalValue::s_data_robot.conveyorTrackingActive);
            EXPECT_EQ(port.resets, 1) << "posted once";
            EXPECT_EQ(port.resyncs, 0) << "no rebuild before the fold";
            EXPECT_EQ(port.listens, c.listens) << "the controller is left alone";
        }
        task->run(nullptr);
        EXPECT_TRUE(task->isEnded());
        // In the stop row the port still shows Running, so Error here is the task's own verdict.
        EXPECT_EQ(task->getTaskState(), c.ended);
        EXPECT_EQ(port.resets, 1);
        EXPECT_EQ(port.resyncs, 1) << "rebuilt once the fold was done";
        EXPECT_EQ(port.configures, 1);
    }
}

// The blocks share one fixture. Every block after the first begins with clearFlags() and a fresh
// port, because the one before may leave the flag up or counters raised.
TEST_F(ConvTaskTest, LaterChangesEndWhatTheFirstRunsStarted) {
    {
        SCOPED_TRACE("the force-controlled move ends: tracking starts in the next run");
        GlobalValue::s_moving_with_force_control = true;
        auto task = std::make_shared<ConvTask>();
        task->run(nullptr);
        EXPECT_EQ(port.configures, 0);
        GlobalValue::s_moving_with_force_control = false;
        task->run(nullptr);
        EXPECT_EQ(port.configures, 1);
        EXPECT_TRUE(task->tracking_started);
        EXPECT_TRUE(GlobalValue::s_data_robot.conveyorTrackingActive);
    }
    {
        SCOPED_TRACE("a category-1 stop during tracking ends it in that run");
        clearFlags();
        port = RecordingPort{};
        auto task = std::make_shared<ConvTask>();
        task->run(nullptr);
        ASSERT_TRUE(GlobalValue::s_data_robot.conveyorTrackingActive);
        // Raised after a run that started tracking, so this covers the stop arriving midway, where
        // the table covers one present from the start.
        GlobalValue::s_safety_stop1 = true;
        task->run(nullptr);
        EXPECT_TRUE(task->isEnded());
        EXPECT_EQ(task->getTaskState(), Task::Error);
        EXPECT_FALSE(GlobalValue::s_data_robot.conveyorTrackingActive);
        EXPECT_EQ(port.resets, 1);
    }
    {
        SCOPED_TRACE("recovery finishes: the held finish ends it");
        clearFlags();
        port = RecordingPort{};
        port.shown = Task::Finished;
        // The same condition as kRecoveryPending, set directly so that it can be lifted between
        // runs of one task.
        GlobalValue::s_move_recovery_finish = false;
        auto task = std::make_shared<ConvTask>();
        task->run(nullptr);
        task->run(nullptr);
        ASSERT_FALSE(task->isEnded());
        GlobalValue::s_move_recovery_finish = true;
        task->run(nullptr);
        EXPECT_TRUE(task->isEnded());
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        EXPECT_EQ(port.resets, 1);
    }
    {
        SCOPED_TRACE("a jog ends: the held finish ends it");
        clearFlags();
        port = RecordingPort{};
        port.shown = Task::Finished;
        JogReportingController motion;
        // The motion link is process-wide and motion is local to this block, so the previous
        // controller must be put back. The checks up to that point are EXPECTs: a failing ASSERT
        // would return early and leave the link on a destroyed object.
        MoveTaskController* const saved = MoveTaskLinks::moveControl();
        MoveTaskLinks::setMoveControl(&motion);
        motion.jog = true;
        auto task = std::make_shared<ConvTask>();
        task->run(nullptr);
        task->run(nullptr);
        EXPECT_FALSE(task->isEnded());
        EXPECT_EQ(port.resets, 0) << "no fold while the jog runs";
        EXPECT_TRUE(GlobalValue::s_data_robot.conveyorTrackingActive) << "tracking goes on";
        motion.jog = false;
        task->run(nullptr);
        MoveTaskLinks::setMoveControl(saved);
        EXPECT_TRUE(task->isEnded());
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        EXPECT_EQ(port.resets, 1) << "the end's fold after the jog";
    }
    {
        SCOPED_TRACE("the active user frame is replaced even when the description is refused");
        clearFlags();
        port = RecordingPort{};
        // The refusal shows the order of steps: the frame is published although the task ends in
        // this very run.
        port.initResult = 0x40005;
        auto task = std::make_shared<ConvTask>();
        task->use_wobj = true;
        std::snprintf(task->wobj_name.data(), task->wobj_name.size(), "%s", "belt");
        task->wobj_bias = {0.4, 0.1, 0.0, 0.0, 0.0, 0.5};
        task->run(nullptr);
        EXPECT_TRUE(task->isEnded());
        // Copied out of the model, so the checks below work on one consistent record.
        const RobotModel::CoordinateRecord frames = *model.coordinate.read();
        EXPECT_EQ(frames.userCoordinate().name, "belt");
        EXPECT_EQ(frames.userCoordinate().pose, task->wobj_bias) << "unchanged: metres and radians";
    }
    {
        SCOPED_TRACE("a second task while one tracks ends Error and leaves the controller to the first");
        clearFlags();
        port = RecordingPort{};
        auto first = std::make_shared<ConvTask>();
        first->run(nullptr);
        ASSERT_TRUE(GlobalValue::s_data_robot.conveyorTrackingActive);
        auto second = std::make_shared<ConvTask>();
        second->run(nullptr);
        EXPECT_TRUE(second->isEnded());
        EXPECT_EQ(second->getTaskState(), Task::Error);
        EXPECT_FALSE(second->getErrorCode().empty()) << "the reason is given";
        EXPECT_EQ(port.configures, 1) << "not reconfigured while it tracks";
        EXPECT_EQ(port.listens, 1) << "only the first hands over its command";
        EXPECT_EQ(port.resets, 0);
        EXPECT_TRUE(GlobalValue::s_data_robot.conveyorTrackingActive) << "the first still tracks";
        first->setTaskStateCommand(TSC_Stop);
        first->run(nullptr);
        // The second task runs last on purpose: were it still to listen after its end, its own
        // command would replace the stop in lastCommand.
        second->run(nullptr);
        EXPECT_EQ(port.lastCommand, TSC_Stop) << "the stop is the last command the controller heard";
    }
    {
        // The first's flag is down before the arm cycle folds: a start then
        // would run the controller's init, which takes the offsets, first.
        SCOPED_TRACE("a second task while the first's end waits for its fold ends Error and leaves the fold");
        clearFlags();
        port = RecordingPort{};
        port.shown = Task::Finished;
        // The first task's run uses up look 1, which is refused. If the second task looked as
        // well, that would be look 2, the acknowledgement would go to it and resyncs would be 1.
        port.foldAfter = 1;
        auto first = std::make_shared<ConvTask>();
        first->run(nullptr);
        ASSERT_FALSE(first->isEnded());
        ASSERT_FALSE(GlobalValue::s_data_robot.conveyorTrackingActive);
        auto second = std::make_shared<ConvTask>();
        second->run(nullptr);
        EXPECT_TRUE(second->isEnded());
        EXPECT_EQ(second->getTaskState(), Task::Error);
        EXPECT_FALSE(second->getErrorCode().empty()) << "the reason is given";
        EXPECT_EQ(port.configures, 1) << "not reconfigured before the fold";
        EXPECT_EQ(port.resyncs, 0) << "nothing rebuilt before the first's fold";
        EXPECT_FALSE(GlobalValue::s_data_robot.conveyorTrackingActive);
        // This is look 2, past foldAfter, so the fold completes for the task that asked for it.
        first->run(nullptr);
        EXPECT_EQ(first->getTaskState(), Task::Finished) << "the first's end goes on";
    }
    {
        SCOPED_TRACE("no tracking controller: Error at once");
        clearFlags();
        // Last in the test because it removes the fixture's port; a block placed after it would
        // have to install the port again.
        ConveyorTrackLinks::setPort(nullptr);
        auto task = std::make_shared<ConvTask>();
        task->run(nullptr);
        EXPECT_TRUE(task->isEnded());
        EXPECT_EQ(task->getTaskState(), Task::Error);
        EXPECT_EQ(task->getErrorCode(), "conveyor tracking is not available");
        EXPECT_FALSE(GlobalValue::s_data_robot.conveyorTrackingActive);
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
