// The queue conveyor tasks against a recording controller port: the
// configuration request keys and the record in the controller's units, the
// tracking task's runs as a table of situations (force-controlled move,
// refused start, safety stops, the tracker's phases, move recovery) with the
// flag, reset, re-synchronisation and inverse-kinematics option each
// implies, and the drop task's post.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/frame/QConvTasks.h"
#include "control/task/frame/QConveyorLinks.h"
#include "control/task/frame/test/ConveyorTaskCases.h"

namespace rc::control {
namespace {

// Reads the flag afresh at each call. It is handed to the port's base template as a function, so
// the base can look at the same flag without naming it.
bool queueFlag() { return GlobalValue::s_data_robot.queueConveyorTrackingActive; }

// Stands in for the controller: an override stores its arguments or counts the call, then answers
// with what the test scripted in the fields below. Counters and switches used by the tests but not
// declared here, such as resets, resyncs, foldAfter and flagAtReset, come from the base.
class RecordingQPort : public test::FoldRecordingPort<QConveyorPort, queueFlag> {
public:
    // The reason is written only on a refusal and only when the caller gave a place for it. With
    // `refusal` left empty the caller gets an empty text, which is how the table of refusals
    // reaches the task's own wording.
    bool configure(int index, const ConveyorQConfigParam& c, std::string* reason) override {
        configuredIndex = index;
        config = c;
        ++configures;
        if (!configureResult && reason != nullptr) *reason = refusal;
        return configureResult;
    }
    // Zero accepts the start and any other value refuses it. The setup is stored and the start
    // counted in both cases, so a refused start still shows as one attempt.
    int startTracking(const QueueTrackSetup& s, std::string* reason) override {
        setup = s;
        ++starts;
        if (startResult != 0 && reason != nullptr) *reason = startRefusal;
        // Sampled inside the call, because afterwards the flag is up for any accepted start and
        // the order could no longer be told.
        flagAtStart = GlobalValue::s_data_robot.queueConveyorTrackingActive;
        return startResult;
    }
    // Kept as a sequence, not as the last value: {false, true} proves that the option was switched
    // off once and then back on once, in that order.
    void setIkErrorOption(bool on) override { ikOptions.push_back(on); }
    // Writes the scripted state straight into the calling task. This is how a test makes the
    // tracker appear to run, pause, finish or fail without any motion behind it.
    void listen(const std::shared_ptr<Task>& task) override {
        ++listens;
        task->setTaskState(shown);
    }
    // A refused drop is recorded too, so a comparison of `drops` has to come before the refusals
    // or count them in.
    bool dropObj(std::int32_t conv, std::int32_t obj, std::string* reason) override {
        drops.push_back({conv, obj});
        if (!dropResult && reason != nullptr) *reason = dropRefusal;
        return dropResult;
    }
    bool checkPopObj(std::int32_t conv) override { return conv == 2; }
    // The shift is in metres and on x alone, so a taught x of 0.5 comes back as 0.475 and a zero
    // pose as -0.025. The first pose argument has no name here because the answer does not depend
    // on it.
    std::array<double, 6> teachPose(std::int32_t conv, std::int32_t zeroBias, const std::array<double, 6>&,
                                    const std::array<double, 6>& pose) override {
        taught.push_back({conv, zeroBias});
        std::array<double, 6> out = pose;
        out[0] -= 0.025;  // as a line conveyor 25 mm on
        return out;
    }

    // Starts outside the accepted range of 0 to 3, so a configuration that did not arrive cannot
    // pass for conveyor 0.
    int configuredIndex = -1;
    ConveyorQConfigParam config;
    bool configureResult = true;
    std::string refusal;  // the reason a refusal gives
    bool dropResult = true;
    std::string dropRefusal;  // the reason a refused drop gives
    std::string startRefusal;  // the reason a refused start gives
    QueueTrackSetup setup;
    int startResult = 0;
    // Running by default, so a test that scripts nothing sees a tracker that goes on until
    // something else ends the task.
    Task::StateTask shown = Task::Running;
    int configures = 0, starts = 0, listens = 0;
    // Also false when no start was made; it says something about the order only together with
    // `starts`.
    bool flagAtStart = false;
    std::vector<bool> ikOptions;
    // Each entry is conveyor, then object.
    std::vector<std::array<std::int32_t, 2>> drops;
    // Each entry is conveyor, then zero bias, in the order the port receives them.
    std::vector<std::array<std::int32_t, 2>> taught;
};

// Puts the recording port in place of the controller for one test and lowers the shared flags on
// both sides of it. The tasks find the port through QConveyorLinks, so none of the tests passes it
// to a task.
class QConvTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        QConveyorLinks::setPort(&port);
        clearFlags();
    }
    // The link is cleared while the port still exists. The port is a member of the fixture, so a
    // pointer left behind would outlive it and the next user of the link would call into a
    // destroyed object.
    void TearDown() override {
        QConveyorLinks::setPort(nullptr);
        clearFlags();
    }
    // These globals belong to the process, not to the fixture. The tables therefore call this
    // again before each row, or a flag raised by one row would decide the next.
    static void clearFlags() {
        GlobalValue::s_data_robot.queueConveyorTrackingActive = false;
        test::setSituation(test::Before::kNothing);
    }
    // The text in `req` goes in unquoted, so it has to be complete JSON by itself. The id 7 comes
    // back at the head of the teach reply.
    static std::string request(const std::string& name, const std::string& req) {
        return "{\"id\":7,\"task\":\"" + name + "\",\"req\":" + req + "}";
    }

    RecordingQPort port;
};

// Each row sends only the keys it is about, so the other columns show the defaults: conveyor 0,
// type 1, active, with encoder, speed 0, input 0. Reading the request and converting the units are
// checked together, through the record that arrives at the port.
TEST_F(QConvTasksTest, ConfigurationRequestKeysAndTheirRecord) {
    TaskBeanFactory::init();
    struct Case {
        const char* name;
        std::string req;
        std::int32_t index;
        std::int32_t type;
        std::int32_t active;
        bool encoder;
        // The request gives metres or radians per second and the type picks the factor: 0.5 on a
        // line becomes 500 mm/s, 0.5 on a circle becomes 0.5 * 180 / pi = 28.6479 deg/s.
        double speed;  // mm/s or deg/s as handed over
        // Example: 258 is 0x102, whose low byte is 2.
        int input;     // the record's byte
        std::array<double, 6> point2;
    };
    const std::array<double, 6> zero{};
    const Case cases[] = {
        {"only the index", "{\"conv_index\":2}", 2, 1, 1, true, 0.0, 0, zero},
        // Flags count only as the literal true.
        {"flags not literally true", "{\"using_encoder\":1,\"conv_active\":\"true\"}", 0, 1, 0, false, 0.0, 0, zero},
        {"input keeps its low byte", "{\"digital_input_channel\":258}", 0, 1, 1, true, 0.0, 2, zero},
        // The byte is an input number up to 254; 255 (the low byte of -1) names none.
        {"input 200 is an input", "{\"digital_input_channel\":200}", 0, 1, 1, true, 0.0, 200, zero},
        {"input 254 is an input", "{\"digital_input_channel\":254}", 0, 1, 1, true, 0.0, 254, zero},
        {"input -1 names none", "{\"digital_input_channel\":-1}", 0, 1, 1, true, 0.0, kNoConveyorInput, zero},
        {"circle speed in degrees", "{\"conv_type\":2,\"conv_speed\":0.5}", 0, 2, 1, true, 28.64788975654116, 0,
         zero},
        {"line speed in mm", "{\"conv_type\":1,\"conv_speed\":0.5}", 0, 1, 1, true, 500.0, 0, zero},
        // The second point keeps its position and takes the first's angles.
        {"second point with the first's angles",
         "{\"conv_direction1\":[0,0,0,0.5,0,0],\"conv_direction2\":[0.1,0.2,0.3,0.1,0.2,0.3]}", 0, 1, 1, true, 0.0, 0,
         {100.0, 200.0, 300.0, 28.64788975654116, 0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning a fresh port clears the counters and the scripted answers but keeps the object
        // at its address, so the link set in SetUp stays valid.
        port = RecordingQPort{};
        std::shared_ptr<Task> t = TaskBeanFactory::createTaskByName("qConvConfigTask");
        // The factory returns the base type. The cast proves that the name leads to this class,
        // and the assertion stops the test before a null pointer is used.
        auto task = std::dynamic_pointer_cast<QConvConfigTask>(t);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->getMainTaskType(), 24);
        EXPECT_EQ(task->getSubtaskType(), 10);
        task->fromString(request("qConvConfigTask", c.req));
        task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        ASSERT_EQ(port.configures, 1);
        EXPECT_EQ(port.configuredIndex, c.index);
        EXPECT_EQ(port.config.convIndex, c.index);
        EXPECT_EQ(port.config.convType, c.type);
        EXPECT_EQ(port.config.convActive, c.active);
        EXPECT_EQ(port.config.usingEncoder, c.encoder);
        EXPECT_NEAR(port.config.convSpeed, c.speed, 1e-9);
        EXPECT_EQ(port.config.digitalInputChannel, c.input);
        for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(port.config.convDirection2[k], c.point2[k], 1e-12) << k;
        // No row sends a key for these two, so they show what the record carries by itself: the
        // first-signal flag up and a centre of zeros.
        EXPECT_TRUE(port.config.firstSignal);
        EXPECT_EQ(port.config.circleCenter, (std::array<double, 3>{}));
    }
}

// Fills the lists beforehand so that three outcomes can be told apart: an empty list sets zeros, a
// value that is not a list leaves the old numbers, and a circle centre absent from the request is
// zeroed.
TEST_F(QConvTasksTest, ConfigurationListsZeroOnEmptyKeepOnNonListAndDistancesInMm) {
    QConvConfigTask task;
    task.conv_direction2 = {1, 2, 3, 4, 5, 6};
    task.conv_direction3 = {1, 2, 3, 4, 5, 6};
    task.circle_center = {1, 2, 3};
    task.fromString(request("qConvConfigTask",
                            "{\"conv_direction2\":[],\"conv_direction3\":5,\"sync_keep\":0.02,"
                            "\"sync_separation\":0.05,\"queue_track_distance\":0.3,\"start_window_width\":0.1,"
                            "\"limit_distance\":0.4,\"encoder_revolution\":0.01,\"encoder_bit_number\":24}"));
    EXPECT_EQ(task.conv_direction2, (std::array<double, 6>{}));
    EXPECT_EQ(task.conv_direction3, (std::array<double, 6>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(task.circle_center, (std::array<double, 3>{})) << "zero unless given";
    // The distances are sent in metres and reach the record as millimetres: 0.02 becomes 20. The
    // encoder revolution goes through without that factor, although it stands among the distances
    // in the request.
    const ConveyorQConfigParam c = task.controllerConfig();
    EXPECT_DOUBLE_EQ(c.syncKeep, 20.0);
    EXPECT_DOUBLE_EQ(c.syncSeparation, 50.0);
    EXPECT_DOUBLE_EQ(c.queueTrackDistance, 300.0);
    EXPECT_DOUBLE_EQ(c.startWindowWidth, 100.0);
    EXPECT_DOUBLE_EQ(c.limitDistance, 400.0);
    EXPECT_DOUBLE_EQ(c.encoderRevolution, 0.01) << "unchanged";
    EXPECT_EQ(c.encoderBitNumber, 24);
    // A fraction for an integer key is refused by an exception instead of being rounded to 1 or 2.
    EXPECT_THROW(task.fromString(request("qConvConfigTask", "{\"conv_index\":1.5}")), std::logic_error);
}

// Two kinds of refusal end in the same state. A bad index is caught by the task itself, so the
// port is not asked (0 configurations), while a refusal by the controller comes after exactly one
// call.
TEST_F(QConvTasksTest, RefusedIndexOrConfigurationEndsInError) {
    struct Case {
        const char* name;
        std::int32_t index;
        bool accepted;
        const char* refusal;  // the controller's reason
        int configures;
        const char* error;    // the task's
    };
    const Case cases[] = {
        {"index 4", 4, true, "", 0, "conv_index outside 0 to 3"},
        {"index -1", -1, true, "", 0, "conv_index outside 0 to 3"},
        {"refused by the controller without a reason", 1, false, "", 1, "the conveyor takes no configuration now"},
        {"refused with the controller's reason", 1, false, "conv_speed is faster than the tool may move", 1,
         "conv_speed is faster than the tool may move"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port = RecordingQPort{};
        // Set after the port was replaced; the other way round the assignment would wipe the
        // scripted refusal.
        port.configureResult = c.accepted;
        port.refusal = c.refusal;
        auto task = std::make_shared<QConvConfigTask>();
        task->conv_index = c.index;
        task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), Task::Error);
        EXPECT_EQ(port.configures, c.configures);
        EXPECT_EQ(task->getErrorCode(), c.error);
    }
}

// Each row runs one task `runs` times and then compares everything it left behind. Rows with
// several runs also show that repeating is harmless: the first one runs three times and still has
// a single start.
TEST_F(QConvTasksTest, TrackingRunsFollowTheSituationAsATable) {
    using test::Before;
    struct Case {
        const char* name;
        int startResult;
        std::int32_t index;
        Before situation;
        // What the port writes into the task at each listen. In the rows with a stop of category 1
        // or zero force it stays Running, so the Error at the end can come only from the stop.
        Task::StateTask shown;
        int runs;
        bool ended;
        Task::StateTask state;
        bool flag;
        int starts, resets, resyncs;
        // Empty when the start was refused or not tried, {false} while the task tracks or is held,
        // {false, true} once an end after an accepted start has put the option back.
        std::vector<bool> ik;
        const char* reason = nullptr;  // the reply's "error"; null: not asked
        const char* startRefusal = "";  // the controller's reason for a refused start
    };
    // The refused start without a reason shows its result as 32-bit hexadecimal, so -1 reads
    // 0xFFFFFFFF. When the controller gives a reason, that text replaces the code altogether.
    const Case cases[] = {
        {"tracking runs on", 0, 1, Before::kNothing, Task::Interrupt, 3, false, Task::Interrupt, true, 1, 0, 0,
         {false}},
        // Unlike the encoder conveyor task it does not wait for the move.
        {"starts during a force-controlled move", 0, 1, Before::kForceMove, Task::Interrupt, 1, false,
         Task::Interrupt, true, 1, 0, 0, {false}},
        {"a refused start ends it", -1, 1, Before::kNothing, Task::Running, 2, true, Task::Error, false, 1, 0, 0, {},
         "conveyor tracking did not start, 0xFFFFFFFF"},
        {"a start refused with its reason says it", 0x40005, 1, Before::kNothing, Task::Running, 2, true, Task::Error,
         false, 1, 0, 0, {}, "Conveyor frame or point is not a finite pose",
         "Conveyor frame or point is not a finite pose"},
        {"an index past the conveyors ends it untouched", 0, 4, Before::kNothing, Task::Running, 1, true,
         Task::Error, false, 0, 0, 0, {}},
        {"the tracker finished: ended, reset", 0, 1, Before::kNothing, Task::Finished, 1, true, Task::Finished,
         false, 1, 1, 1, {false, true}},
        {"the tracker's error ends it", 0, 1, Before::kNothing, Task::Error, 1, true, Task::Error, false, 1, 1, 1,
         {false, true}},
        {"finished while a move waits for recovery: held", 0, 1, Before::kRecoveryPending, Task::Finished, 2, false,
         Task::Finished, true, 1, 0, 0, {false}},
        {"a category-1 stop ends it", 0, 1, Before::kStop1, Task::Running, 1, true, Task::Error, false, 1, 1, 1,
         {false, true}, "Safety stop 1 is active"},
        {"a zero-force stop ends it", 0, 1, Before::kZeroForce, Task::Running, 1, true, Task::Error, false, 1, 1, 1,
         {false, true}, "The zero-force stop is active"},
        {"a category-2 stop pauses it", 0, 1, Before::kStop2, Task::Paused, 2, false, Task::Paused, true, 1, 0, 0,
         {false}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Has to come before setSituation below, since it also sets the situation back to nothing.
        clearFlags();
        port = RecordingQPort{};
        port.startResult = k.startResult;
        // Left empty by most rows; the task then builds its message from the numeric result.
        port.startRefusal = k.startRefusal;
        port.shown = k.shown;
        test::setSituation(k.situation);
        auto task = std::make_shared<QConvTask>();
        task->conv_index = k.index;
        // A task that ended early is run on all the same: the refused starts are run twice and
        // must still count one start and no reset.
        for (int r = 0; r < k.runs; ++r) task->run(nullptr);
        EXPECT_EQ(task->isEnded(), k.ended);
        EXPECT_EQ(task->getTaskState(), k.state);
        // In the row that waits for move recovery the tracker reports Finished, yet the flag has
        // to stay up and no reset may be posted until the recovery is settled.
        EXPECT_EQ(GlobalValue::s_data_robot.queueConveyorTrackingActive, k.flag);
        EXPECT_EQ(port.starts, k.starts);
        EXPECT_EQ(port.resets, k.resets);
        EXPECT_EQ(port.resyncs, k.resyncs);
        EXPECT_EQ(port.ikOptions, k.ik);
        EXPECT_FALSE(port.flagAtStart) << "the tracker is armed while the flag is down";
        // Without a reset the sampled value means nothing, so it is looked at only when one was
        // made.
        if (port.resets > 0) { EXPECT_FALSE(port.flagAtReset) << "the flag is down before the reset"; }
        if (k.reason != nullptr) { EXPECT_EQ(task->getErrorCode(), k.reason); }
        // For this stop the state alone is not enough, because the port wrote Paused itself; the
        // pending command shows that the task asked for the pause.
        if (k.situation == Before::kStop2) { EXPECT_EQ(task->getTaskStateCommand(), TSC_Pause); }
    }
}

// Until the arm cycle has acknowledged the fold, the task neither rebuilds
// the motion controller's ring, nor switches the inverse-kinematics error
// option back, nor reports itself ended.
TEST_F(QConvTasksTest, TheEndWaitsForTheArmCyclesFoldBeforeItRebuildsOrReportsDone) {
    // Both ways to an end are tried, the tracker's own and a safety stop, since each must wait for
    // the fold and then report its own final state.
    struct QFoldWaitCase {
        const char* name;
        Task::StateTask shown;
        bool stop1;
        Task::StateTask ended;
    } const cases[] = {
        {"the tracker finished", Task::Finished, false, Task::Finished},
        {"a category-1 stop", Task::Running, true, Task::Error},
    };
    // The port withholds the acknowledgement for this many looks, so runs one and two leave the
    // task open and the third run closes it.
    constexpr int kUnacknowledgedLooks = 2;
    for (const QFoldWaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        clearFlags();
        port = RecordingQPort{};
        port.shown = c.shown;
        port.foldAfter = kUnacknowledgedLooks;
        GlobalValue::s_safety_stop1 = c.stop1;
        auto task = std::make_shared<QConvTask>();
        task->conv_index = 1;
        for (int r = 0; r < kUnacknowledgedLooks; ++r) {
            task->run(nullptr);
            EXPECT_FALSE(task->isEnded()) << "run " << r;
            // The flag drops in the first run already, well before the task reports its end.
            // Whoever reads only the flag would take the tracker for free too early.
            EXPECT_FALSE(GlobalValue::s_data_robot.queueConveyorTrackingActive);
            EXPECT_EQ(port.resets, 1) << "posted once";
            EXPECT_EQ(port.resyncs, 0) << "no rebuild before the fold";
            EXPECT_EQ(port.ikOptions, std::vector<bool>{false});
        }
        // Remembered so that the closing run can be shown to make no further listen, which could
        // overwrite the final state with the tracker's.
        const int listens = port.listens;
        task->run(nullptr);
        EXPECT_TRUE(task->isEnded());
        EXPECT_EQ(task->getTaskState(), c.ended);
        EXPECT_EQ(port.listens, listens) << "the tracker is left alone";
        EXPECT_EQ(port.resyncs, 1) << "rebuilt once the fold was done";
        EXPECT_EQ(port.ikOptions, (std::vector<bool>{false, true}));
        EXPECT_EQ(port.starts, 1);
    }
}

// The first's end lowers its flag before the arm cycle's fold, which the
// port holds back here for one look: a start in between would arm the
// tracker, whose init takes the offsets, before the fold.
TEST_F(QConvTasksTest, ASecondTaskWhileOneTracksEndsErrorAndLeavesTheTrackerToTheFirst) {
    // The two rows need different grounds for the refusal. In the first the raised flag is enough;
    // in the second the flag is already down, so the second task has to learn in another way that
    // the fold is outstanding.
    struct Case {
        const char* name;
        Task::StateTask shown;  // what the tracker reports to the first
        bool flag;              // the first's flag once it has run
        int resets;
    } const cases[] = {
        {"one tracks", Task::Running, true, 0},
        {"the end of one waits for its fold", Task::Finished, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearFlags();
        port = RecordingQPort{};
        port.shown = c.shown;
        port.foldAfter = 1;
        auto first = std::make_shared<QConvTask>();
        first->conv_index = 0;
        first->run(nullptr);
        // Both conditions are asserted because the rest of the row means nothing unless the first
        // task is still open when the second one comes.
        ASSERT_FALSE(first->isEnded());
        ASSERT_EQ(GlobalValue::s_data_robot.queueConveyorTrackingActive, c.flag);
        auto second = std::make_shared<QConvTask>();
        second->conv_index = 1;
        second->run(nullptr);
        EXPECT_TRUE(second->isEnded());
        EXPECT_EQ(second->getTaskState(), Task::Error);
        EXPECT_FALSE(second->getErrorCode().empty()) << "the reason is given";
        EXPECT_EQ(port.starts, 1) << "not re-armed while it tracks";
        // The second task carries index 1, so a 0 here proves that its setup did not replace the
        // first's.
        EXPECT_EQ(port.setup.convIndex, 0);
        EXPECT_EQ(port.listens, 1) << "only the first hands over its command";
        EXPECT_EQ(port.resets, c.resets);
        EXPECT_EQ(port.ikOptions, std::vector<bool>{false}) << "the first's option stays";
        EXPECT_EQ(GlobalValue::s_data_robot.queueConveyorTrackingActive, c.flag) << "as the first left it";
        // The first task's next run finds the fold acknowledged and closes. It would not end as
        // Finished if the refused second task had disturbed the pending end.
        if (c.shown == Task::Finished) {
            first->run(nullptr);
            EXPECT_EQ(first->getTaskState(), Task::Finished) << "the first's end goes on";
        }
    }
}

// Checks the conversion without a port: metres to millimetres, radians to degrees (pi/2 becomes
// 90) and seconds to milliseconds. The single track time of 0.2 s fills both ramps with 200.
TEST_F(QConvTasksTest, TrackingSetupReachesTheControllerInItsUnits) {
    auto task = std::make_shared<QConvTask>();
    task->conv_index = 3;
    task->conv_base = {0.1, -0.2, 0.3, 0.0, 0.0, 1.5707963267948966};
    task->track_time = 0.2;
    task->mode = 1;
    task->limit_distance_action = 3;
    task->limit_distance_trig_io = 7;
    task->limit_distance_trig_io_value = 1.0;
    task->limit_distance_trig_event = std::string(80, 'e');  // longer than the record holds
    const QueueTrackSetup s = task->controllerSetup();
    EXPECT_EQ(s.convIndex, 3);
    const std::array<double, 6> base{100.0, -200.0, 300.0, 0.0, 0.0, 90.0};
    for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(s.convBase[k], base[k], 1e-12) << k;
    EXPECT_DOUBLE_EQ(s.rampUpTime, 200.0);
    EXPECT_DOUBLE_EQ(s.rampDownTime, 200.0);
    EXPECT_TRUE(s.rotateWithConveyor);
    EXPECT_EQ(s.limitAction, 3);
    EXPECT_EQ(s.limitTrigIo, 7);
    EXPECT_DOUBLE_EQ(s.limitTrigIoValue, 1.0);
    // The 80 characters are cut to one less than the buffer, which leaves room for the terminating
    // zero. Building the string from data() relies on that zero to stop.
    EXPECT_EQ(std::string(s.limitTrigEvent.data()), std::string(QueueTrackSetup::kEventSize - 1, 'e'));
    task->mode = 2;
    EXPECT_FALSE(task->controllerSetup().rotateWithConveyor) << "only mode 1 turns with the conveyor";
}

// Goes through creation by name, an index past the last conveyor and a refusal by the port. The
// bad index leaves no entry among the drops, so the task rejects it before the port is called.
TEST_F(QConvTasksTest, DropPostsTheObjectAndRefusesAnIndexPastTheConveyors) {
    TaskBeanFactory::init();
    auto byName = std::dynamic_pointer_cast<QConvDropObjTask>(TaskBeanFactory::createTaskByName("qConvDropObjTask"));
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->getMainTaskType(), 24);
    EXPECT_EQ(byName->getSubtaskType(), 11);
    // Run without reading a request, so what is posted comes from the values the task is created
    // with.
    byName->run(nullptr);
    EXPECT_EQ(byName->getTaskState(), Task::Finished);
    auto far = std::make_shared<QConvDropObjTask>();
    far->conv_index = 4;
    far->run(nullptr);
    EXPECT_EQ(far->getTaskState(), Task::Error);
    // The prototype: conveyor 0, the second object.
    EXPECT_EQ(port.drops, (std::vector<std::array<std::int32_t, 2>>{{0, 1}}));
    // A drop the controller cannot take now (its posts full) is no success,
    // and its reason is the controller's; one without a reason of its own
    // gets the generic one.
    port.dropResult = false;
    // The braced list holds character pointers, and each pass turns one into a string so that it
    // can be tested for empty and compared as text.
    for (const std::string given : {"the conveyor object ring is full: the step has not yet taken its 1024 posts",
                                    ""}) {
        port.dropRefusal = given;
        auto refused = std::make_shared<QConvDropObjTask>();
        refused->run(nullptr);
        EXPECT_EQ(refused->getTaskState(), Task::Error);
        EXPECT_EQ(refused->getErrorCode(), given.empty() ? "the conveyor takes no drop now" : given) << given;
    }
    EXPECT_NE(std::dynamic_pointer_cast<QConvTask>(TaskBeanFactory::createTaskByName("qConvTask")), nullptr);
}


// The reply is checked as text, not parsed, because the order of its keys is part of what is
// compared. A pose that cannot be used is reported, yet the task goes on with zeros.
TEST_F(QConvTasksTest, TeachRepliesWithThePoseAtZeroTravel) {
    TaskBeanFactory::init();
    // Clears records left by earlier tests, since the rows below count them exactly.
    test::drainErrors();
    struct Case {
        const char* name;
        std::string req;
        std::array<double, 6> pose;  // in the reply
        bool refusedPose;            // a "Task Parameter mismatch" record
    };
    const Case cases[] = {
        {"taught pose moved back", "{\"conv_index\":1,\"encoder_index\":2,\"zero_bias\":100,\"pose\":[0.5,0.1,0.2,0,0,1]}",
         {0.475, 0.1, 0.2, 0, 0, 1}, false},
        {"empty pose: zeros, still runs", "{\"conv_index\":1,\"encoder_index\":2,\"zero_bias\":100,\"pose\":[]}",
         {-0.025, 0, 0, 0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port = RecordingQPort{};
        auto task = std::dynamic_pointer_cast<QConvTeachTask>(TaskBeanFactory::createTaskByName("qConvTeachTask"));
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->getMainTaskType(), 24);
        EXPECT_EQ(task->getSubtaskType(), 12);
        task->fromString(request("qConvTeachTask", c.req));
        // Drained between reading and running, so the count covers the request alone.
        const std::vector<RCError> raised = test::drainErrors();
        ASSERT_EQ(raised.size(), c.refusedPose ? 1u : 0u);
        if (c.refusedPose) { EXPECT_EQ(raised[0].code, 0x00C10001u); }
        task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        EXPECT_EQ(port.taught, (std::vector<std::array<std::int32_t, 2>>{{1, 100}}));
        // In the row with the empty pose, -0.025 in x shows that the port was asked with zeros and
        // its answer kept.
        for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(task->pose[k], c.pose[k], 1e-12) << k;
        const std::string reply = task->toString();
        const std::string head =
            "{\"id\":7,\"task\":\"qConvTeachTask\",\"res\":{\"success\":true,\"error\":\"\","
            "\"conv_index\":1,\"encoder_index\":2,\"zero_bias\":100,\"pose\":[";
        EXPECT_EQ(reply.rfind(head, 0), 0u) << reply;
        EXPECT_EQ(reply.substr(reply.size() - 3), "]}}") << reply;
        // Counting the commas makes sure that nothing was added between the head and the tail:
        // seven separate the keys up to the pose and five separate its six numbers, twelve in all.
        EXPECT_EQ(std::count(reply.begin(), reply.end(), ','), 7 + 5) << reply;  // seven keys before six pose values
    }
    auto far = std::make_shared<QConvTeachTask>();
    far->conv_index = 4;
    far->run(nullptr);
    EXPECT_EQ(far->getTaskState(), Task::Error);
}


// An index outside 0 to 3 is no error here, unlike in the drop and teach tasks: the answer is 0
// and the task finishes.
TEST_F(QConvTasksTest, CheckPopReadsTheFlagOfConveyorsZeroToThree) {
    struct Case {
        std::int32_t index;
        std::uint8_t popped;  // the port raises only conveyor 2's flag
    };
    const Case cases[] = {{2, 1}, {1, 0}, {-1, 0}, {4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        auto task = std::make_shared<QConvCheckPopObjTask>();
        EXPECT_EQ(task->getMainTaskType(), 24);
        EXPECT_EQ(task->getSubtaskType(), 13);
        task->conv_index = c.index;
        task->run(nullptr);
        EXPECT_EQ(task->b_pop_obj, c.popped);
        EXPECT_EQ(task->getTaskState(), Task::Finished);
    }
}

}  // namespace
}  // namespace rc::control
