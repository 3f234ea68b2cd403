// The motion option and laser seam-tracking operations against a real
// dispatcher whose handler the test drains: a refused argument answers 8
// and reaches no handler; an accepted call submits one task of its type
// whose fields are the arguments placed where the interface says, and
// answers that task's end state (the switch-on of seam tracking its id).
// The laser sample ring is fed and emptied directly. Expected values are
// the inputs converted by the interface's stated rules (ms to s, the
// trigger byte as its unsigned value, the settings record's stated
// defaults), never the operations' own output. The recording operations
// submit their tasks without waiting; a replay reads a file of a project's
// replay folder in a home of the test's own.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RPCRobot.h"
#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/filesystem/Workcell.h"
#include "control/model/RobotModel.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/channels/rpc/test/DrainedDispatcher.h"
#include "control/task/TaskRefusal.h"
#include "control/task/motion/MoveTasks.h"
#include "control/task/option/CombineMotionTasks.h"
#include "control/task/option/MotionOptionTasks.h"
#include "control/task/option/OptionOperations.h"
#include "control/task/param/SpeedJogSettingTasks.h"
#include "control/task/param/TrajectoryTuningTasks.h"
#include "control/task/power/RecordTrackTasks.h"
#include "control/task/seam/SeamOperations.h"
#include "control/task/seam/SeamTrackLinks.h"
#include "control/task/seam/SeamTrackTasks.h"

namespace rc::rpc {
namespace {

using namespace rc::control;

// Comparisons with NaN are false, so a check written as "below the least or above the greatest"
// lets it pass. The cases built with this value show that the operation asks for a finite number
// and does not rely on such bounds.
constexpr double kOptionSeamNaN = std::numeric_limits<double>::quiet_NaN();
using OptionSeamSample = std::array<double, 7>;

// Counts the tracker clears the seam target was asked for.
class OptionSeamTarget : public SeamTrackTarget {
public:
    // The overrides without effect exist because the interface asks for them. Tests that register
    // this target look at the clear count alone, so a call to one of the others would pass
    // unnoticed.
    void setPathTrackParams(const v::tpl::PathTrackParam&) override {}
    void switchPathTrack(bool) override {}
    void sendTrackerCommand(SeamTrackCommand) override {}
    void resetTracker() override {}
    // Answers true at once, so code that polls this target for the end of a reset does not wait
    // here.
    bool trackerResetDone() override { return true; }
    void clearTrackerPositions() override { ++clears; }
    void resynchronise() override {}
    // The count is cumulative and is not set back within a test: the reset test expects 1 after
    // its first reset and 2 after its second. It starts from 0 for the next test because gtest
    // builds a new fixture object for it.
    int clears = 0;
};

// Takes samples until the dequeue fails and throws them away. The ring is a static of the process,
// so a sample left by one test would be the first one the next test reads; the fixture therefore
// drains before and after.
void drainOptionSeamRing() {
    OptionSeamSample s;
    while (GlobalValue::s_path_search_data.dequeue(s)) {
    }
}

// The monotonic clock in whole milliseconds, cut off and not rounded: 12 s and 345678901 ns give
// 12 x 1000 + 345 = 12345. The sample test brackets a sample's stamp between two of these
// readings, which works as long as the stamp comes from the same clock and is cut off in the same
// way. The cast widens the seconds before they are multiplied.
double optionSeamNowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

class OptionSeamRpcTest : public ::testing::Test {
protected:
    // The globals are saved before they are changed, because TearDown puts them back for whatever
    // test runs next in the process. gtest runs TearDown also when the assertion at the end fails,
    // and skips the test body then.
    void SetUp() override {
        savedJoints_ = GlobalValue::s_joint_count.load();
        savedTrack_ = GlobalValue::s_path_track.load();
        // The cases below count on six joints: a laser sample needs six values and the hand-teach
        // joint scales must be six. One test raises the count to seven for its last calls and
        // leaves it to TearDown to restore.
        GlobalValue::s_joint_count = 6;
        // Lowered so that the switch-on test can tell that the call itself raised the flag.
        GlobalValue::s_path_track = false;
        drainOptionSeamRing();
        // Registers the address of a member, so the link must be cleared while the fixture object
        // still lives. TearDown does that before anything else.
        SeamTrackLinks::setTarget(&target_);
        ASSERT_TRUE(drained_.activated());
    }
    void TearDown() override {
        // After this no call can reach the target through the link, which matters because the
        // target is destroyed together with the fixture right after TearDown.
        SeamTrackLinks::setTarget(nullptr);
        drainOptionSeamRing();
        GlobalValue::s_joint_count = savedJoints_;
        GlobalValue::s_path_track = savedTrack_;
        // Refused calls leave records in a global error list. Tests that count records would
        // otherwise find those of the test before.
        rc::control::test::drainErrors();
    }
    std::vector<std::shared_ptr<Task>> takeAll() { return drained_.takeAll(); }
    // Expects exactly one submitted task and that it is of class T. The count failure is added by
    // hand and null is returned because gtest's ASSERT macros work only in functions returning
    // void; callers stop on null with their own ASSERT.
    template <class T>
    std::shared_ptr<T> takeOne() {
        const std::vector<std::shared_ptr<Task>> tasks = takeAll();
        if (tasks.size() != 1) {
            ADD_FAILURE() << tasks.size() << " tasks submitted, one expected";
            return nullptr;
        }
        // The cast gives null for a task of another class, so the caller's null check covers a
        // wrong class as well as a wrong count.
        auto task = std::dynamic_pointer_cast<T>(tasks[0]);
        EXPECT_NE(task, nullptr) << "a task of another class";
        return task;
    }

    // The pairs are main type and subtype, as the switch test reads them back from its tasks: {11,
    // 33} is the singularity switch, for example. An operation whose task should be drained here
    // needs its pair in this list.
    test::DrainedDispatcher drained_{{{11, 17}, {11, 18}, {11, 22}, {11, 23}, {11, 35}, {11, 34}, {11, 33},
                                      {11, 21}, {11, 60}, {11, 36}, {11, 15}, {11, 39}, {11, 40}, {11, 41}}};
    PRCRobotHandler handler_;
    OptionSeamTarget target_;
    int savedJoints_ = 0;
    bool savedTrack_ = false;
};

// ---- motion options ----

// Each switch submits its own task, blocking; the answer is the end state
// the task reached, so an error end is not reported as success.
TEST_F(OptionSeamRpcTest, SwitchesSubmitTheirTaskAndAnswerItsEndState) {
    // One row for a handler call: the subtype its task must have and the switch value it must
    // carry. The main type is 11 for the whole table and is therefore not a column.
    struct OptionSwitchCase {
        const char* name;
        std::function<int32_t(PRCRobotHandler&)> call;
        int sub;
        int active;  // -1: the task has no switch value
    } const cases[] = {
        {"speed optimisation on", [](PRCRobotHandler& h) { return h.enable_speed_optimization(); }, 17, -1},
        {"speed optimisation off", [](PRCRobotHandler& h) { return h.disable_speed_optimization(); }, 18, -1},
        {"acc optimisation on", [](PRCRobotHandler& h) { return h.enable_acc_optimization(); }, 22, -1},
        {"acc optimisation off", [](PRCRobotHandler& h) { return h.disable_acc_optimization(); }, 23, -1},
        {"combined motion on", [](PRCRobotHandler& h) { return h.enable_combine_motion(); }, 35, -1},
        {"combined motion off", [](PRCRobotHandler& h) { return h.disable_combine_motion(); }, 34, -1},
        {"singularity control on", [](PRCRobotHandler& h) { return h.enable_singularity_control(); }, 33, 1},
        {"singularity control off", [](PRCRobotHandler& h) { return h.disable_singularity_control(); }, 33, 0},
        {"vibration control on", [](PRCRobotHandler& h) { return h.enable_vibration_control(); }, 21, 1},
        {"vibration control off", [](PRCRobotHandler& h) { return h.disable_vibration_control(); }, 21, 0},
    };
    // The whole table runs twice, once with tasks ending well and once with tasks ending in error.
    // An operation that answered a fixed success would pass the first round and fail the second.
    for (const Task::StateTask end : {Task::Finished, Task::Error}) {
        // Sets the end state for the calls that follow, so it has to come before them.
        drained_.endWith(end);
        for (const OptionSwitchCase& c : cases) {
            SCOPED_TRACE(c.name);
            // The call comes back after its task ended, so the submitted task can be taken right
            // away without polling.
            EXPECT_EQ(c.call(handler_), end);
            const std::vector<std::shared_ptr<Task>> tasks = takeAll();
            // Fatal, because the checks below index the first task.
            ASSERT_EQ(tasks.size(), 1u);
            EXPECT_EQ(tasks[0]->getMainTaskType(), 11);
            EXPECT_EQ(tasks[0]->getSubtaskType(), c.sub);
            EXPECT_EQ(tasks[0]->source.load(), Task::Rpc);
            // On and off share subtype 33 here and subtype 21 below, so the field in the task is
            // what tells the two calls apart. The other switches have one subtype for on and
            // another for off and need no such look.
            if (c.sub == 33) {
                EXPECT_EQ(std::dynamic_pointer_cast<SinglarityControlTask>(tasks[0])->active, c.active == 1);
            }
            if (c.sub == 21) {
                EXPECT_EQ(std::dynamic_pointer_cast<VibrationControlTask>(tasks[0])->active, c.active == 1);
            }
        }
    }
}

// The percentage bounds on both sides; the move count passes as given, and
// the submitted task sets the model's fraction (percent / 100) and its
// count mode (on below 1 percent).
TEST_F(OptionSeamRpcTest, BlendAheadTakesZeroToHundredPercent) {
    // A row gives the call's two arguments, whether it is refused, and what the model must hold
    // after the task ran. The count mode is 0 at 0 percent and 1 at 1, 55 and 100 percent. The
    // counts -4 and 0 are there to show that the move count is not range checked.
    struct BlendAheadCase {
        int32_t per, num;
        bool refused;
        double fraction;
        int32_t mode;
    } const cases[] = {
        {-1, 2, true, 0, 0},    {101, 2, true, 0, 0},   {0, 3, false, 0.0, 0},
        {1, 2, false, 0.01, 1}, {100, -4, false, 1.0, 1}, {55, 0, false, 0.55, 1},
    };
    // The task writes its result through the global model pointer. Pointing it at a local model
    // lets the test read the values back and keeps them out of the model other tests use.
    RobotModel model;
    RobotModel* const saved = GlobalValue::s_robot_model.load();
    GlobalValue::s_robot_model.store(&model);
    for (const BlendAheadCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "per " << c.per << " num " << c.num);
        const int32_t answer = handler_.set_blend_ahead(c.per, c.num);
        if (c.refused) {
            EXPECT_EQ(answer, Task::ParameterMismatch);
            EXPECT_TRUE(takeAll().empty());
            // A refused call submitted nothing, so there is no task to take or to run.
            continue;
        }
        EXPECT_EQ(answer, Task::Finished);
        const auto task = takeOne<SetBlendAheadTask>();
        ASSERT_NE(task, nullptr);
        // The task keeps the percentage and the division happens when it runs: 55 stays 55.0 here
        // and becomes 0.55 in the model.
        EXPECT_DOUBLE_EQ(task->blend_ahead, static_cast<double>(c.per));
        EXPECT_EQ(task->ahead_num, c.num);
        // The test runs the task itself, since the expectations below are about what running it
        // leaves in the model and not about the submission.
        task->run(nullptr);
        // Compared with a tolerance, since a percentage divided by 100 need not give the same last
        // bit as the literal in the table.
        EXPECT_NEAR(model.motionPara.blend_ahead, c.fraction, 1e-12);
        EXPECT_EQ(model.motionPara.blend_ahead_mode, c.mode);
        EXPECT_EQ(model.motionPara.blend_ahead_move_task_num, c.num);
    }
    // Must happen before the local model goes out of scope, or the global would point at a dead
    // object.
    GlobalValue::s_robot_model.store(saved);
}

// Builds one trigger record with groups 1 and 2 from the arguments, in the order kind, output,
// value, time, distance, event. The outputs are signed bytes, as in the interface, so an output
// above 127 is passed as a negative number.
Op optionSeamOp(int8_t kind1, int8_t io1, bool value1, double time1, double dist1, const std::string& event1,
                int8_t kind2, int8_t io2, bool value2, double time2, double dist2, const std::string& event2) {
    Op op;
    op.time_or_dist_1 = kind1;
    op.trig_io_1 = io1;
    op.trig_value_1 = value1;
    op.trig_time_1 = time1;
    op.trig_dist_1 = dist1;
    op.trig_event_1 = event1;
    op.time_or_dist_2 = kind2;
    op.trig_io_2 = io2;
    op.trig_value_2 = value2;
    op.trig_time_2 = time2;
    op.trig_dist_2 = dist2;
    op.trig_event_2 = event2;
    // Group 3 is given fixed values no test expects anywhere. The setters also mark the optional
    // fields as present, so an operation that read group 3 would produce an output 9 and fail a
    // trigger check.
    op.__set_time_or_dist_3(1);
    op.__set_trig_io_3(9);
    return op;
}

// Compares a whole trigger. The output is unsigned here while the record's is a signed byte, and
// the value is a number: a true in the record is expected as 1.0 and a false as 0.0.
void expectOptionSeamTrigger(const SingleOp& op, int32_t type, uint32_t io, double value, double time, double dist,
                             const std::string& event) {
    EXPECT_EQ(op.type, type);
    EXPECT_EQ(op.io, io);
    EXPECT_DOUBLE_EQ(op.value, value);
    EXPECT_DOUBLE_EQ(op.time, time);
    EXPECT_DOUBLE_EQ(op.dist, dist);
    EXPECT_EQ(op.event, event);
}

// The one "Task refused" record of a refused call: the method and, in the
// interface's words, the argument, its value and the rule.
void expectOptionRefusalNamed(const char* method, const std::string& reason) {
    // Takes all records out of the list, so the caller must have emptied it before the refused
    // call; an older record would break the count of one. Afterwards the list is empty for the
    // next case.
    const std::vector<RCError> records = rc::control::test::drainErrors();
    ASSERT_EQ(records.size(), 1u);
    // The low 24 bits hold the category above a 16-bit number: category 2 with number 5 would be
    // 0x020005. The mask drops the top byte, so whatever the code carries there is not compared.
    EXPECT_EQ(records[0].code & 0xFFFFFFu, (TaskRefusal::kCategory << 16) | TaskRefusal::kNumber);
    // Both texts are searched for anywhere in the composed message, so the words around them may
    // change without breaking the tests. The full message is printed on failure.
    EXPECT_NE(records[0].compose().find(method), std::string::npos) << records[0].compose();
    EXPECT_NE(records[0].compose().find(reason), std::string::npos) << records[0].compose();
}

// The service's weave types 0 to 7 (WeaveRules), planes from 0; a weave
// with dwell needs both dwell times.
TEST_F(OptionSeamRpcTest, CombineMotionConfigRefusesBadTypesPlanesAndShortDwellLists) {
    // The upper bound in the message is read from the rule's constant, while the cases use the
    // literals 7 and 8. If the last weave type changes, the rows at the border have to change with
    // it.
    const std::string types = "is outside 0 to " + std::to_string(WeaveRules::kLastWeaveType);
    // The rows vary the type, the plane and the dwell times and leave the other arguments alone.
    // The accepted row with type 7 and plane 9 shows two more rules: no upper bound stops plane 9,
    // and a third dwell value is no reason to refuse.
    struct CombineCheckCase {
        const char* name;
        int32_t type, plane;
        std::vector<int32_t> time;
        std::string reason;  // empty: accepted
    } const cases[] = {
        {"type -1", -1, 0, {100, 100}, "type -1 " + types},
        {"type 8", 8, 0, {100, 100}, "type 8 " + types},
        {"plane -1", 2, -1, {100, 100}, "ref_plane -1 is below 0"},
        {"type 0 with one dwell time", 0, 0, {100}, "time has 1 values, not the 2 dwell times of type 0"},
        {"type 2 without dwell times", 2, 0, {}, "time has 0 values, not the 2 dwell times of type 2"},
        {"type 0", 0, 0, {100, 100}, ""},
        {"type 7, plane 9", 7, 9, {100, 100, 5}, ""},
        {"type 1 needs no dwell times", 1, 0, {}, ""},
    };
    // The refusal check counts records, so the list has to be empty before the first case.
    rc::control::test::drainErrors();
    for (const CombineCheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool refused = !c.reason.empty();
        const int32_t answer = handler_.combine_motion_config(c.type, c.plane, 1, 1, 0, 0, 0, c.time, false, {});
        // The tasks are taken whether or not the call should be refused, so an unexpected
        // submission counts against its own case and not against the next one.
        const std::size_t submitted = takeAll().size();
        EXPECT_EQ(answer, refused ? Task::ParameterMismatch : Task::Finished);
        EXPECT_EQ(submitted, refused ? 0u : 1u);
        // The refusal check empties the list itself. After an accepted call it is emptied here, so
        // each case starts without records.
        if (refused) expectOptionRefusalNamed("combine_motion_config", c.reason);
        else rc::control::test::drainErrors();
    }
}

// A weave the arm cannot follow is refused naming the argument as the
// service calls it and the value given, then the shared rule. With the
// tool held to 2.5 m/s and 50 m/s^2: 0.2 m at 2.5 Hz strokes at
// 2 pi x 2.5 x 0.2 = 3.14 m/s (the sign is the side, so -0.2 too); 0.02 m
// at 10 Hz at 1.26 m/s, but accelerates at (2 pi x 10)^2 x 0.02 = 79 m/s^2;
// 1 mm at 2.5 Hz (16 mm/s, 0.25 m/s^2) weaves.
TEST_F(OptionSeamRpcTest, CombineMotionConfigNamesTheWeaveArgumentAndItsValue) {
    // The limits are chosen so that the rows break one of the two at a time. 0.2 m at 2.5 Hz is
    // too fast but accelerates at (2 pi x 2.5)^2 x 0.2 = 49.3 m/s^2, just under 50; 0.02 m at 10
    // Hz is slow enough but accelerates too hard.
    RobotModel model;
    model.tcpSpeedLimit = 2.5;
    model.tcpAccLimit = 50.0;
    RobotModel* const saved = GlobalValue::s_robot_model.load();
    // The operation finds its limits through the global model pointer, so the local model has to
    // be in place before the first call.
    GlobalValue::s_robot_model.store(&model);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // At 40 Hz a 1 mm weave would also accelerate at about 63 m/s^2, above the limit of 50, yet
    // the row expects this message: the frequency is judged first.
    const std::string frequency = ": the weave frequency is not a number from 0 to 31.25 Hz";
    const std::string tooFast = ": the weave amplitude at its frequency is faster than the arm's tool speed limit";
    // The numbers follow the order of the call's arguments. The row just above the ceiling needs
    // the value written with enough digits: with six significant digits 31.250001 would read
    // 31.25, which is allowed. Its amplitude of 0.1 mm stays far below both limits, so the
    // frequency alone refuses it.
    struct WeaveValueCase {
        const char* name;
        double fq, amp, el, az, up;
        std::string reason;  // empty: accepted
    } const cases[] = {
        {"fq 40", 40, 0.001, 0, 0, 0, "fq 40" + frequency},
        {"fq just above the ceiling", 31.250001, 0.0001, 0, 0, 0, "fq 31.250001" + frequency},
        {"fq -1", -1, 0.001, 0, 0, 0, "fq -1" + frequency},
        {"fq NaN", nan, 0.001, 0, 0, 0, "fq nan" + frequency},
        {"amp NaN", 2.5, nan, 0, 0, 0, "amp nan at fq 2.5: the weave amplitude is not a number"},
        {"amp 0.2 at 2.5 Hz", 2.5, 0.2, 0, 0, 0, "amp 0.2 at fq 2.5" + tooFast},
        {"amp -0.2 at 2.5 Hz", 2.5, -0.2, 0, 0, 0, "amp -0.2 at fq 2.5" + tooFast},
        {"amp 0.02 at 10 Hz", 10, 0.02, 0, 0, 0,
         "amp 0.02 at fq 10: the weave amplitude at its frequency accelerates past the arm's tool acceleration limit"},
        {"el_offset infinite", 2.5, 0.001, inf, 0, 0, "el_offset inf: the weave elevation is not a number"},
        {"az_offset NaN", 2.5, 0.001, 0, nan, 0, "az_offset nan: the weave azimuth is not a number"},
        {"up_height -infinite", 2.5, 0.001, 0, 0, -inf, "up_height -inf: the weave uplift height is not a number"},
        {"1 mm at 2.5 Hz", 2.5, 0.001, 10, -20, 0.002, ""},
    };
    rc::control::test::drainErrors();
    for (const WeaveValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool refused = !c.reason.empty();
        // Type 2, plane 0 and two dwell times pass the checks of the test above, so a refusal here
        // comes from the weave numbers.
        const int32_t answer =
            handler_.combine_motion_config(2, 0, c.fq, c.amp, c.el, c.az, c.up, {100, 100}, false, {});
        EXPECT_EQ(answer, refused ? Task::ParameterMismatch : Task::Finished);
        EXPECT_EQ(takeAll().size(), refused ? 0u : 1u);
        if (refused) expectOptionRefusalNamed("combine_motion_config", c.reason);
        else rc::control::test::drainErrors();
    }
    // Put back while the local model still exists, so the global never outlives what it points at.
    GlobalValue::s_robot_model.store(saved);
}

// Dwell times in ms become seconds (none for type 1); the four weave
// triggers are groups 1 and 2 of the first and the second record, the
// output byte read as its unsigned value; one record alone sets none.
TEST_F(OptionSeamRpcTest, CombineMotionConfigFillsTheWholeWeaveRecord) {
    // Output -56 is the byte 256 - 56 = 200, and 127 is the largest byte that reads the same
    // either way. The third record is filled in both groups with times, distances and events found
    // nowhere in the expected triggers, so reading past the second record would show.
    const std::vector<Op> ops{optionSeamOp(1, -56, true, 0.5, 0.0, "left", 0, 3, false, 0.0, 0.02, ""),
                              optionSeamOp(0, 7, false, 0.0, 0.01, "", 1, 127, true, 1.25, 0.0, "right"),
                              optionSeamOp(1, 1, true, 9.0, 9.0, "unused", 1, 1, true, 9.0, 9.0, "unused")};
    // Apart from the zero plane and offsets of other tests, the arguments here differ from one
    // another, so two fields filled from each other's argument would fail.
    ASSERT_EQ(handler_.combine_motion_config(3, 2, 1.5, 2.5, 10.0, -20.0, 0.75, {250, 1500, 9000}, true, ops),
              Task::Finished);
    auto task = takeOne<SetCombineMotionParametersTask>();
    ASSERT_NE(task, nullptr);
    EXPECT_TRUE(task->whole);
    const v::tpl::WeldInputParams& p = task->params;
    EXPECT_EQ(p.weaveType, 3);
    EXPECT_EQ(p.motionPlane, 2);
    EXPECT_DOUBLE_EQ(p.frequency, 1.5);
    EXPECT_DOUBLE_EQ(p.amplitude, 2.5);
    EXPECT_DOUBLE_EQ(p.elevation, 10.0);
    EXPECT_DOUBLE_EQ(p.azimuth, -20.0);
    EXPECT_DOUBLE_EQ(p.upliftHeight, 0.75);
    // 250 ms and 1500 ms become 0.25 s and 1.5 s. The third value, 9000, belongs to neither dwell
    // time.
    EXPECT_DOUBLE_EQ(p.dwell[0], 0.25);
    EXPECT_DOUBLE_EQ(p.dwell[1], 1.5);
    EXPECT_TRUE(p.pathDwell);
    EXPECT_EQ(p.trackPointCount, 0);
    // The first record gives the triggers at the two sides: group 1 the left, group 2 the right.
    // The second gives those at the middle: group 1 on the way from left to right, group 2 on the
    // way back.
    expectOptionSeamTrigger(task->op.left_op, 1, 200, 1.0, 0.5, 0.0, "left");
    expectOptionSeamTrigger(task->op.right_op, 0, 3, 0.0, 0.0, 0.02, "");
    expectOptionSeamTrigger(task->op.left_to_right_middle_op, 0, 7, 0.0, 0.0, 0.01, "");
    expectOptionSeamTrigger(task->op.right_to_left_middle_op, 1, 127, 1.0, 1.25, 0.0, "right");

    // Two rules in one accepted call: type 1 leaves out the dwell times although two are given,
    // and a single trigger record is not used in part. Its left trigger alone would have set
    // output 200.
    ASSERT_EQ(handler_.combine_motion_config(1, 0, 2.0, 3.0, 0, 0, 0, {400, 600}, false, {ops[0]}), Task::Finished);
    task = takeOne<SetCombineMotionParametersTask>();
    ASSERT_NE(task, nullptr);
    EXPECT_DOUBLE_EQ(task->params.dwell[0], 0.0) << "type 1 ignores the dwell times";
    EXPECT_DOUBLE_EQ(task->params.dwell[1], 0.0);
    EXPECT_FALSE(task->params.pathDwell);
    // All four triggers must be at zero with an empty event, including left and right, for which
    // the single record did hold values.
    for (const SingleOp* op : {&task->op.left_op, &task->op.right_op, &task->op.left_to_right_middle_op,
                               &task->op.right_to_left_middle_op})
        expectOptionSeamTrigger(*op, 0, 0, 0.0, 0.0, 0.0, "");
}

// The checks in their stated order, each on its own; a scale of 0 passes
// them and is refused by the task's own check before any handler sees it.
TEST_F(OptionSeamRpcTest, HandTeachParameterChecksTheListsAndTheScales) {
    // Six scales in range, used for the list a row is not about, so that a row breaks one rule.
    const std::vector<int32_t> six{50, 50, 50, 50, 50, 50};
    // The operation's checks name the argument by the interface, its value
    // and the rule: one joint scale per joint, six Cartesian scales, each
    // scale from 0 to the task's largest.
    const std::string scales = " is outside 0 to " + std::to_string(SetHandTeachParameterTask::kMaxScale);
    // Built from the joint count in force now, which SetUp made six. Read before SetUp it could
    // name another number than the operation does.
    const std::string perJoint =
        " values, not one per joint (" + std::to_string(GlobalValue::s_joint_count.load()) + ")";
    // Positions in the reasons count from 1: a 101 as third joint scale is "value 3 (101)". Since
    // the operation's checks and the task's own check answer the same code, an empty reason marks
    // the rows where the operation's checks pass, either up to the task's check or to the end.
    struct HandTeachRpcCase {
        const char* name;
        int32_t space;
        std::vector<int32_t> joints, carts;
        int32_t coord;
        int32_t answer;
        std::size_t submitted;
        std::string reason;  // the operation's own refusal
    } const cases[] = {
        {"space -1", -1, six, six, 0, Task::ParameterMismatch, 0, "space -1 is below 0"},
        {"7 joint scales on a 6-joint arm", 0, {50, 50, 50, 50, 50, 50, 50}, six, 0, Task::ParameterMismatch, 0,
         "joint_scale has 7" + perJoint},
        {"5 joint scales", 0, {50, 50, 50, 50, 50}, six, 0, Task::ParameterMismatch, 0, "joint_scale has 5" + perJoint},
        {"5 Cartesian scales", 0, six, {50, 50, 50, 50, 50}, 0, Task::ParameterMismatch, 0,
         "cart_scale has 5 values, not 6"},
        {"7 Cartesian scales", 0, six, {50, 50, 50, 50, 50, 50, 50}, 0, Task::ParameterMismatch, 0,
         "cart_scale has 7 values, not 6"},
        {"frame -1", 0, six, six, -1, Task::ParameterMismatch, 0, "coord_type -1 is below 0"},
        {"joint scale 101", 0, {50, 50, 101, 50, 50, 50}, six, 0, Task::ParameterMismatch, 0,
         "joint_scale value 3 (101)" + scales},
        {"Cartesian scale -1", 0, six, {50, 50, 50, 50, 50, -1}, 0, Task::ParameterMismatch, 0,
         "cart_scale value 6 (-1)" + scales},
        {"joint scale 0: the task's check", 0, {50, 0, 50, 50, 50, 50}, six, 0, Task::ParameterMismatch, 0, ""},
        {"Cartesian scale 0: the task's check", 0, six, {0, 50, 50, 50, 50, 50}, 0, Task::ParameterMismatch, 0, ""},
        {"scales 1 and 100", 2, {1, 100, 1, 100, 1, 100}, {100, 1, 100, 1, 100, 1}, 4, Task::Finished, 1, ""},
    };
    for (const HandTeachRpcCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One record is taken per case below, so leftovers of the case before must go first or
        // they would be read in its place.
        rc::control::test::drainErrors();
        EXPECT_EQ(handler_.set_hand_teach_parameter(c.space, c.joints, c.carts, c.coord, {true}), c.answer);
        EXPECT_EQ(takeAll().size(), c.submitted);
        // The task's own check raises the mismatch record; the operation's
        // checks before it say why in a refusal record naming the operation.
        const bool taskCheck = std::string(c.name).find("the task's check") != std::string::npos;
        RCError raised;
        const bool any = RCError::s_error_list.dequeue(raised);
        // A record is there exactly when the call was not accepted: the last row must leave the
        // list empty.
        EXPECT_EQ(any, c.answer != Task::Finished);
        // Which record is expected hangs on the case's name: the rows containing "the task's
        // check" expect the mismatch record, the others the refusal. Renaming a row can therefore
        // change what is tested.
        if (any && taskCheck) { EXPECT_STREQ(raised.message, "Task Parameter mismatch"); }
        if (any && !taskCheck) {
            EXPECT_STREQ(raised.message, "Task refused");
            // The operation's name follows the reason in brackets, as in "cart_scale has 5 values,
            // not 6 (set_hand_teach_parameter)".
            EXPECT_NE(std::string(raised.detail).find(c.reason + " (set_hand_teach_parameter)"), std::string::npos)
                << raised.detail;
        }
    }
}

TEST_F(OptionSeamRpcTest, HandTeachParameterBuildsTheWholeRecord) {
    // The direction list may have any of these lengths: three flags are filled up with false, of
    // eight the first six count, and an empty list switches all six off. Unlike the scale lists,
    // its length is no reason to refuse.
    struct HandTeachDirectionCase {
        std::vector<bool> given;
        std::array<bool, 6> expected;
    } const cases[] = {
        {{true, false, true}, {true, false, true, false, false, false}},
        {{false, true, true, true, true, true, true, true}, {false, true, true, true, true, true}},
        {{}, {false, false, false, false, false, false}},
    };
    for (const HandTeachDirectionCase& c : cases) {
        SCOPED_TRACE(c.given.size());
        ASSERT_EQ(handler_.set_hand_teach_parameter(1, {10, 20, 30, 40, 50, 60}, {61, 62, 63, 64, 65, 66}, 3,
                                                    c.given),
                  Task::Finished);
        const auto task = takeOne<SetHandTeachParameterTask>();
        ASSERT_NE(task, nullptr);
        const HandTeachParam& p = task->param;
        EXPECT_EQ(p.active_space, 1);
        // Not taken from an argument: the single joint scale is 50 although the list runs from 10
        // to 60. The single Cartesian scale below is the same.
        EXPECT_EQ(p.joint_teach_scale, 50);
        // The record has ten joint slots. The six given scales fill the first ones and the other
        // four hold 50.
        const std::array<int32_t, 10> joints{10, 20, 30, 40, 50, 60, 50, 50, 50, 50};
        EXPECT_EQ(p.joint_teach_scale_advanced, joints);
        EXPECT_EQ(p.cartesian_teach_direction, c.expected);
        EXPECT_EQ(p.cartesian_teach_scale, 50);
        const std::array<int32_t, 6> carts{61, 62, 63, 64, 65, 66};
        EXPECT_EQ(p.cartesian_teach_scale_advanced, carts);
        EXPECT_EQ(p.cartesian_teach_coord_type, 3);
        // The call has no argument for this flag, so it must come out off.
        EXPECT_FALSE(p.check_gravity);
    }
}

// ---- laser seam tracking ----

const std::vector<double> kOptionSeamPair{0.5, 0.25};

TEST_F(OptionSeamRpcTest, LaserTrackParamsRefusesPlanesAndListsOutsideTheirShape) {
    // A short name for a valid pair, so that the one list a row changes stands out in the table.
    const std::vector<double>& p2 = kOptionSeamPair;
    // A list not of two values is named with its length; a plane and a
    // value that is no number get the shared operation's reason.
    struct LaserCheckCase {
        // Rows change one argument each, or none. Plane 6 is the last one allowed and 7 the first
        // refused. A NaN in the on/off list is named with its position, counted from 1, while a
        // NaN or an infinity in the gains or offsets gets the shared text without the list's name.
        const char* name;
        int32_t plane;
        std::vector<double> active, kp, kd, offset, offsetVel, filter;
        std::string reason;  // empty: accepted
    } const cases[] = {
        {"plane 0", 0, p2, p2, p2, p2, p2, p2, ""},
        {"plane 6", 6, p2, p2, p2, p2, p2, p2, ""},
        {"plane 7", 7, p2, p2, p2, p2, p2, p2, seam_text::kPlaneOutOfRange},
        {"plane -1", -1, p2, p2, p2, p2, p2, p2, seam_text::kPlaneOutOfRange},
        {"active of one", 0, {1.0}, p2, p2, p2, p2, p2, "active has 1 values, not 2"},
        {"kp of three", 0, p2, {1, 2, 3}, p2, p2, p2, p2, "kp has 3 values, not 2"},
        {"kd empty", 0, p2, p2, {}, p2, p2, p2, "kd has 0 values, not 2"},
        {"offset of three", 0, p2, p2, p2, {1, 2, 3}, p2, p2, "offset has 3 values, not 2"},
        {"offset speed of one", 0, p2, p2, p2, p2, {1}, p2, "offset_vel has 1 values, not 2"},
        {"filter of three", 0, p2, p2, p2, p2, p2, {1, 2, 3}, "filter_coe has 3 values, not 2"},
        {"active NaN", 0, {1.0, kOptionSeamNaN}, p2, p2, p2, p2, p2, "active value 2 is not finite"},
        {"NaN gain", 0, p2, {kOptionSeamNaN, 1.0}, p2, p2, p2, p2, seam_text::kNotFinite},
        {"infinite offset", 0, p2, p2, p2, {0.01, std::numeric_limits<double>::infinity()}, p2, p2,
         seam_text::kNotFinite},
    };
    rc::control::test::drainErrors();
    for (const LaserCheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool refused = !c.reason.empty();
        // The two numbers after the plane and the two flags at the end are the same for all rows,
        // so a refusal comes from the plane or from a list.
        const int32_t answer = handler_.set_laser_track_params(c.plane, 16, 30, c.active, c.kp, c.kd, c.offset,
                                                               c.offsetVel, c.filter, false, false);
        EXPECT_EQ(answer, refused ? Task::ParameterMismatch : Task::Finished);
        EXPECT_EQ(takeAll().size(), refused ? 0u : 1u);
        if (refused) expectOptionRefusalNamed("set_laser_track_params", c.reason);
        else rc::control::test::drainErrors();
    }
}

TEST_F(OptionSeamRpcTest, LaserTrackParamsFillsTheSettingsRecord) {
    // The last argument selects the track type, and the mapping runs against the usual reading of
    // a flag: true gives 0 and false gives 1.
    struct LaserTypeCase {
        bool replay;
        int32_t trackType;
    } const types[] = {{true, 0}, {false, 1}};
    for (const LaserTypeCase& t : types) {
        SCOPED_TRACE(t.replay);
        // The lists hold values that differ from list to list and within a pair. A swap of two
        // lists, or of the two directions in one, would therefore show below.
        ASSERT_EQ(handler_.set_laser_track_params(5, 20, 35, {0, 0.5}, {0.1, 0.2}, {0.3, 0.4}, {0.005, 0.006},
                                                  {0.01, 0.02}, {0.7, 0.8}, true, t.replay),
                  Task::Finished);
        const auto task = takeOne<SetLaserTrackParametersTask>();
        ASSERT_NE(task, nullptr);
        const v::tpl::PathTrackParam& p = task->track_param;
        EXPECT_EQ(p.trackType, t.trackType);
        EXPECT_EQ(p.sensorMode, 5);
        EXPECT_FALSE(p.lateralOn) << "0 switches a direction off";
        EXPECT_TRUE(p.verticalOn) << "any other value switches it on";
        EXPECT_DOUBLE_EQ(p.compKp[0], 0.1);
        EXPECT_DOUBLE_EQ(p.compKp[1], 0.2);
        EXPECT_DOUBLE_EQ(p.compKd[0], 0.3);
        EXPECT_DOUBLE_EQ(p.compKd[1], 0.4);
        EXPECT_DOUBLE_EQ(p.offsetLimit[0], 0.005);
        EXPECT_DOUBLE_EQ(p.offsetLimit[1], 0.006);
        EXPECT_DOUBLE_EQ(p.compSpeedLimit[0], 0.01);
        EXPECT_DOUBLE_EQ(p.compSpeedLimit[1], 0.02);
        // The filter pair is carried in the fields named reserved, so these are not free for other
        // use.
        EXPECT_DOUBLE_EQ(p.reserved[0], 0.7);
        EXPECT_DOUBLE_EQ(p.reserved[1], 0.8);
        // The whole numbers after the plane arrive as floating-point values: 20 as the sample
        // window here and 35 as the sensor distance below.
        EXPECT_DOUBLE_EQ(p.sampleWindow, 20.0);
        EXPECT_TRUE(p.trackLengthAdjust);
        EXPECT_DOUBLE_EQ(p.sensorDistance, 35.0);
        // From here to the end of the test the values come from no argument. They are the record's
        // fixed defaults and must be the same for both track types.
        EXPECT_DOUBLE_EQ(p.sampleScale, 1.0);
        EXPECT_DOUBLE_EQ(p.refCurrent, 200.0);
        EXPECT_DOUBLE_EQ(p.periodOffset, 2.0);
        EXPECT_DOUBLE_EQ(p.clockOffset, 0.165);
        EXPECT_DOUBLE_EQ(p.lagStartTime, 2.0);
        EXPECT_DOUBLE_EQ(p.gain[0], 0.5);
        EXPECT_DOUBLE_EQ(p.gain[1], 0.5);
        EXPECT_DOUBLE_EQ(p.gainDivisor, 12.0);
        EXPECT_DOUBLE_EQ(p.deadband, 2.0);
        EXPECT_FALSE(p.invertVertical);
        EXPECT_FALSE(p.lagMeasure);
        EXPECT_FALSE(p.arcFrameTurn);
        EXPECT_EQ(p.option, 1);
    }
}

// The switch-on raises the flag first and answers its task's id, whose
// state the poll answers once the task ended; the switch-off waits.
TEST_F(OptionSeamRpcTest, LaserTrackSwitchOnAnswersItsIdAndSwitchOffWaits) {
    const int32_t id = handler_.enable_laser_track();
    // Checked before any waiting, so the flag has to be up when the call returns, whether or not
    // the task has run by then.
    EXPECT_TRUE(GlobalValue::s_path_track.load());
    // The poll ends after ten seconds at the latest, so a task that never finishes fails the test
    // and does not hang it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (handler_.get_noneblock_taskstate(id) != Task::Finished && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Asked once more because the loop also ends at the deadline, and then the state is not the
    // expected one.
    EXPECT_EQ(handler_.get_noneblock_taskstate(id), Task::Finished);
    const auto enable = takeOne<EnableLaserTrackTask>();
    ASSERT_NE(enable, nullptr);
    // The interface answers a signed number while the task's id is unsigned, hence the cast for
    // the comparison.
    EXPECT_EQ(static_cast<uint32_t>(id), enable->getId());

    // This answer is the task's end state and not an id, so the task can be taken at once without
    // a poll.
    EXPECT_EQ(handler_.disable_laser_track(), Task::Finished);
    EXPECT_NE(takeOne<DisableLaserTrackTask>(), nullptr);
}

TEST_F(OptionSeamRpcTest, LaserSamplesTakeSixFiniteValuesWithTheirTime) {
    // The list must have at least as many values as the arm has joints, and extra ones are
    // dropped: the 99.0 of the last row is not looked for in the sample. The NaN and infinity rows
    // have the right length, so they fail for their value alone.
    struct LaserSampleCase {
        const char* name;
        std::vector<double> p;
        int32_t answer;
    } const cases[] = {
        {"five values", {1, 2, 3, 4, 5}, Task::ParameterMismatch},
        {"none", {}, Task::ParameterMismatch},
        {"NaN", {1, 2, kOptionSeamNaN, 4, 5, 6}, Task::ParameterMismatch},
        {"infinite", {1, 2, 3, 4, 5, -std::numeric_limits<double>::infinity()}, Task::ParameterMismatch},
        {"six values", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, Task::Finished},
        {"seven values: the first six", {1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 99.0}, Task::Finished},
    };
    for (const LaserSampleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock is read on both sides of the call, so the sample's time can be checked without
        // knowing it exactly.
        const double before = optionSeamNowMs();
        EXPECT_EQ(handler_.write_laser_search_pos(c.p), c.answer);
        const double after = optionSeamNowMs();
        OptionSeamSample s{};
        // Tried after refused calls as well, to show that nothing was queued. After an accepted
        // call it also empties the ring for the next case.
        const bool queued = GlobalValue::s_path_search_data.dequeue(s);
        EXPECT_EQ(queued, c.answer == Task::Finished);
        if (!queued) continue;
        for (std::size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(s[i], c.p[i]) << i;
        // The seventh entry of a sample is its time. Both bounds are inclusive because the three
        // readings can fall into the same millisecond.
        EXPECT_GE(s[6], before);
        EXPECT_LE(s[6], after);
        EXPECT_EQ(s[6], std::floor(s[6])) << "whole milliseconds";
    }
    EXPECT_TRUE(takeAll().empty()) << "samples go to the ring, not to a task";

    // The needed length follows the joint count at the time of the call: the same six values that
    // passed above are refused now, and seven pass.
    GlobalValue::s_joint_count = 7;
    EXPECT_EQ(handler_.write_laser_search_pos({1, 2, 3, 4, 5, 6}), Task::ParameterMismatch)
        << "a seven-joint arm's list is seven long";
    EXPECT_EQ(handler_.write_laser_search_pos({1, 2, 3, 4, 5, 6, 7}), Task::Finished);
}

// A full ring keeps its 2048 samples, and the dropped one is reported: the
// answer 6, and for the first drop since the ring last took a sample one
// refusal record naming the full ring and its size (a sensor streaming into
// a full ring leaves no flood); the reset empties the ring and posts the
// tracker's clear, also when empty.
TEST_F(OptionSeamRpcTest, AFullRingDropsTheSampleVisiblyAndTheResetEmptiesIt) {
    // Has to match the ring's real capacity. A smaller ring would fail while it is being filled, a
    // larger one would take the sample that should be dropped.
    constexpr int kRing = 2048;
    const std::string full =
        "the laser sample ring is full: the tracker has not yet taken its " + std::to_string(kRing) + " samples";
    rc::control::test::drainErrors();
    // The first value numbers the samples, so the one read later shows which sample is at the
    // front.
    for (int i = 0; i < kRing; ++i)
        ASSERT_EQ(handler_.write_laser_search_pos({static_cast<double>(i), 0, 0, 0, 0, 0}), Task::Finished) << i;
    EXPECT_EQ(handler_.write_laser_search_pos({-1, 0, 0, 0, 0, 0}), Task::Error);
    expectOptionRefusalNamed("write_laser_search_pos", full);
    // The check before this call emptied the error list, so anything found after it would come
    // from this second drop.
    EXPECT_EQ(handler_.write_laser_search_pos({-2, 0, 0, 0, 0, 0}), Task::Error);
    EXPECT_TRUE(rc::control::test::drainErrors().empty()) << "the ring still full: no second record";
    OptionSeamSample s{};
    // Taking one sample shows that the drops did not push out the oldest: it is still number 0 and
    // not 1 or a negative one. The other 2047 stay for the reset to remove.
    ASSERT_TRUE(GlobalValue::s_path_search_data.dequeue(s));
    EXPECT_DOUBLE_EQ(s[0], 0.0) << "the oldest sample stays first";

    EXPECT_EQ(handler_.reset_laser_track(), Task::Finished);
    EXPECT_FALSE(GlobalValue::s_path_search_data.dequeue(s)) << "the reset empties the ring";
    EXPECT_EQ(target_.clears, 1);
    // The ring is already empty here, and the tracker is still told to clear.
    EXPECT_EQ(handler_.reset_laser_track(), Task::Finished);
    EXPECT_EQ(target_.clears, 2);
    // This sample stays in the ring, which is why the filling loop below starts at 1: 1 + 2047 =
    // 2048.
    EXPECT_EQ(handler_.write_laser_search_pos({7, 0, 0, 0, 0, 0}), Task::Finished) << "room again";
    EXPECT_TRUE(takeAll().empty());

    // Full again after it took a sample: the first drop says so again.
    for (int i = 1; i < kRing; ++i)
        ASSERT_EQ(handler_.write_laser_search_pos({static_cast<double>(i), 0, 0, 0, 0, 0}), Task::Finished) << i;
    // The list must hold nothing but the coming drop's record when the check counts.
    rc::control::test::drainErrors();
    EXPECT_EQ(handler_.write_laser_search_pos({-3, 0, 0, 0, 0, 0}), Task::Error);
    expectOptionRefusalNamed("write_laser_search_pos", full);
}

// ---- recording and replay ----

class OptionSeamReplayRpcTest : public ::testing::Test {
protected:
    // The file system is one shared instance, so its home and its system settings are saved before
    // the test's own home replaces them. The project is chosen after the move to the new home.
    void SetUp() override {
        savedJoints_ = GlobalValue::s_joint_count.load();
        GlobalValue::s_joint_count = 6;
        fs_ = FileSystem::getInstance();
        savedHome_ = fs_->getParentPath();
        fs_->getSystemSetting()->toDom(savedSystem_);
        fs_->setParentPath(home_.path());
        useProject("P");
        // Once this file is written the project's replay folder exists, also for the test that
        // writes no replay file.
        ASSERT_TRUE(brix::test::writeText(home_.file("project/P/replay/.keep"), ""));
        auto cell = fs_->getWorkcell();
        ASSERT_NE(cell, nullptr);
        // All these numbers are sums of powers of two and so exact in binary, which lets the
        // Cartesian replay test compare whole arrays with equality. The angles are passed before
        // the position here.
        double rpy[3] = {0.5, 0.0, 1.5}, xyz[3] = {0.125, 0.0, 0.25}, centroid[3] = {0.0, 0.0, 0.0625};
        double inertia[6] = {};
        // Added only if absent, because the shared cell may still hold the tool from an earlier
        // test of this fixture. The work object below is handled the same way.
        if (!cell->findCoordTcp("replay_gun")) {
            ASSERT_EQ(0, cell->addTcp("replay_gun", rpy, xyz, 1.5, centroid, inertia));
        }
        double userRpy[3] = {0.0, 0.0, 0.25}, userXyz[3] = {0.5, -0.5, 0.0};
        if (!cell->findCoordUser("replay_table")) {
            ASSERT_EQ(0, cell->addCoordUser("replay_table", userRpy, userXyz));
        }
        ASSERT_TRUE(drained_.activated());
    }
    void TearDown() override {
        // Undoes the changes to the shared instance: first the settings as saved, then the home
        // they belong to.
        fs_->getSystemSetting()->fromDom(savedSystem_);
        fs_->setParentPath(savedHome_);
        GlobalValue::s_joint_count = savedJoints_;
        rc::control::test::drainErrors();
    }
    // The system settings as they are, with `project` the current project.
    void useProject(const char* project) {
        // Reads the settings, changes one member and writes them all back, so the others keep
        // their values.
        rapidjson::Document doc;
        fs_->getSystemSetting()->toDom(doc);
        // The bracket access asserts in RapidJSON when the member is missing, so a missing one is
        // added and not assigned. Both ways copy the text into the document's allocator.
        if (doc.HasMember("project"))
            doc["project"].SetString(project, doc.GetAllocator());
        else
            doc.AddMember("project", rapidjson::Value(project, doc.GetAllocator()), doc.GetAllocator());
        fs_->getSystemSetting()->fromDom(doc);
        ASSERT_EQ(fs_->getSystemSetting()->getProject(), project);
    }
    // The name is used as it stands, without an extension, and is the same one the replay call is
    // given.
    void writeReplay(const std::string& name, const std::string& text) const {
        ASSERT_TRUE(brix::test::writeText(home_.file("project/P/replay/" + name), text)) << name;
    }
    // The state the poll answers once the drained handler ended the task.
    int32_t endedState(int32_t id) {
        // Waits up to ten seconds for a good end and then returns the last state seen, so a
        // caller's comparison shows what the task was stuck in. An error end is not recognised
        // early and takes the full time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int32_t state = handler_.get_noneblock_taskstate(id);
        while (state != Task::Finished && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            state = handler_.get_noneblock_taskstate(id);
        }
        return state;
    }
    // Returns null after a failed count or for a task of another class, so callers check the
    // pointer before they read fields.
    template <class T>
    std::shared_ptr<T> takeOne() {
        const std::vector<std::shared_ptr<Task>> tasks = drained_.takeAll();
        if (tasks.size() != 1) {
            ADD_FAILURE() << tasks.size() << " tasks submitted, one expected";
            return nullptr;
        }
        auto task = std::dynamic_pointer_cast<T>(tasks[0]);
        EXPECT_NE(task, nullptr) << "a task of another class";
        return task;
    }

    // Declared first and therefore destroyed last, after the dispatcher and the handler that work
    // with files in it.
    const brix::test::TempDir home_{"brix-rpc-replay"};
    test::DrainedDispatcher drained_{{{4, 4}, {4, 5}, {2, 13}, {2, 24}}};
    PRCRobotHandler handler_;
    std::shared_ptr<FileSystem> fs_;
    std::string savedHome_;
    rapidjson::Document savedSystem_;
    int savedJoints_ = 0;
};

TEST_F(OptionSeamReplayRpcTest, RecordingStartChecksModeAndIntervalAndNeverWaits) {
    // The interval has to be above zero also as a float, the type the task stores. 1e39 is beyond
    // the largest float, about 3.4e38, and 1e-50 is below the smallest, about 1.4e-45, and becomes
    // 0. As doubles both would look like valid intervals.
    struct RecordCheckCase {
        const char* name;
        int32_t mode;
        double interval;
    } const refused[] = {
        {"mode 2", 2, 0.05},
        {"mode -1", -1, 0.05},
        {"interval 0", 1, 0.0},
        {"interval -0.5", 0, -0.5},
        {"interval NaN", 1, kOptionSeamNaN},
        {"interval beyond a float", 1, 1e39},
        {"interval that a float makes 0", 1, 1e-50},
    };
    for (const RecordCheckCase& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(handler_.start_record_track("path1", c.mode, "", "", c.interval), Task::ParameterMismatch);
        EXPECT_TRUE(drained_.takeAll().empty());
    }

    // The answer is the task's id, not its end state, so success is read from the poll. Tool and
    // work object are the ones SetUp put into the cell.
    const int32_t id = handler_.start_record_track("path1", 1, "replay_gun", "replay_table", 0.05);
    EXPECT_EQ(endedState(id), Task::Finished);
    const auto start = takeOne<StartRecordTrackTask>();
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->getId(), static_cast<uint32_t>(id));
    EXPECT_EQ(start->name, "path1");
    EXPECT_EQ(start->mode, 1);
    EXPECT_EQ(start->tool, "replay_gun");
    EXPECT_EQ(start->wobj, "replay_table");
    // Compared as floats, because 0.05 stored as a float is not the same number as the double
    // passed in.
    EXPECT_FLOAT_EQ(start->interval, 0.05f);
    EXPECT_EQ(start->block.load(), Task::NonBlock);

    const int32_t stopId = handler_.stop_record_track();
    EXPECT_EQ(endedState(stopId), Task::Finished);
    const auto stop = takeOne<StopRecordTrackTask>();
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->getId(), static_cast<uint32_t>(stopId));
}

// Bad arguments and every file the replay cannot use answer 8 before any
// move is submitted; names stay inside the project's replay folder.
TEST_F(OptionSeamReplayRpcTest, ReplayRefusesBadArgumentsAndUnusableFiles) {
    // A usable file with rows of seven values. It is also the content of the files placed outside
    // the folder, so those can be refused for their place alone.
    const std::string joints = R"({"replay":[[0,0,0,0,0,0,0]],"mode":0,"interval":0.1})";
    writeReplay("good", joints);
    writeReplay("brace", "{");
    writeReplay("no_samples", R"({"replay_cart":[[0,0,0,0,0,0]],"mode":0,"interval":0.1})");
    writeReplay("short_row", R"({"replay":[[0,0,0,0,0]]})");
    writeReplay("mode_without_interval", R"({"replay":[[0,0,0,0,0,0]],"mode":1})");
    writeReplay("bad_tool", R"({"replay_cart":[[0,0,0,0,0,0]],"tool":"nosuch","wobj":""})");
    // Names a tool that exists, so that the look-up gets past it and fails at the work object.
    writeReplay("bad_wobj", R"({"replay_cart":[[0,0,0,0,0,0]],"tool":"replay_gun","wobj":"nosuch"})");
    ASSERT_TRUE(brix::test::writeText(home_.file("project/P/outside"), joints));
    ASSERT_TRUE(brix::test::writeText(home_.file("elsewhere"), joints));
    // The link's name lies inside the replay folder but leads to a valid file outside the project.
    // A check of the name alone would let it through.
    ASSERT_EQ(::symlink(home_.file("elsewhere").c_str(), home_.file("project/P/replay/link").c_str()), 0);
    // One reason serves a missing file, a folder and all the ways out of the replay folder, so the
    // answer does not tell whether a file exists elsewhere.
    const std::string unread = "name: no replay file of that name can be read in the project's replay folder";
    const std::string unlike = "name: the replay file is not one the recorder writes";
    // The first four rows fail on the arguments and the rest on the file. In the reasons the speed
    // is called "value", its name in the interface.
    struct ReplayCheckCase {
        const char* name;
        std::string file;
        int32_t value, mode;
        std::string reason;
    } const cases[] = {
        {"empty name", "", 50, 0, "name is empty"},
        {"speed -1", "good", -1, 0, "value -1 is below 0"},
        {"mode 2", "good", 50, 2, "mode 2 is neither 0 (joints) nor 1 (Cartesian)"},
        {"mode -1", "good", 50, -1, "mode -1 is neither 0 (joints) nor 1 (Cartesian)"},
        {"no such file", "missing", 50, 0, unread},
        {"not JSON", "brace", 50, 0, unlike},
        {"no joint samples", "no_samples", 50, 0, "name: the replay file holds no joint samples (\"replay\")"},
        {"a row shorter than the joints", "short_row", 50, 0, unlike},
        {"a mode without its interval", "mode_without_interval", 50, 0,
         "name: the replay file gives a mode without its interval"},
        {"a tool the cell lacks", "bad_tool", 50, 1, "Can not find tcp(nosuch)"},
        {"a work object the cell lacks", "bad_wobj", 50, 1, "Can not find wobj(nosuch)"},
        {"out through ..", "../outside", 50, 0, unread},
        {"an absolute name", home_.file("project/P/outside"), 50, 0, unread},
        {"a link leading out", "link", 50, 0, unread},
        {"a folder", ".", 50, 0, unread},
    };
    rc::control::test::drainErrors();
    for (const ReplayCheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(handler_.replay(c.file, c.value, c.mode), Task::ParameterMismatch);
        EXPECT_TRUE(drained_.takeAll().empty());
        expectOptionRefusalNamed("replay", c.reason);
    }
    // The counterpart to the refusals: with a plain name and valid arguments the same content is
    // replayed, so the rows above failed for the reason they state.
    EXPECT_EQ(handler_.replay("good", 50, 0), Task::Finished) << "the same file is usable";
    EXPECT_NE(takeOne<MoveTeachReplayTask>(), nullptr);
}

TEST_F(OptionSeamReplayRpcTest, JointReplayTakesTheArmJointsAndTheFilesTiming) {
    // The file's "mode" is not the call's mode: the call's 0 selects the joint samples, while the
    // file's 1 goes into the move together with its interval. The Cartesian samples are there to
    // show that a joint replay ignores them.
    writeReplay("timed", R"({"replay":[[0.1,0.2,0.3,0.4,0.5,0.6,0.7],[1,2,3,4,5,6,7]],"mode":1,"interval":0.02,)"
                         R"("replay_cart":[[9,9,9,9,9,9]]})");
    writeReplay("untimed", R"({"replay":[[0.1,0.2,0.3,0.4,0.5,0.6,0.7]],"interval":0.02})");
    struct JointReplayCase {
        const char* file;
        int32_t value;
        std::size_t rows;
        int mode;
        double interval;
    } const cases[] = {
        {"timed", 30, 2, 1, 0.02},
        {"untimed", 0, 1, 0, 5.0},  // no mode: 5 s apart whatever the interval says
    };
    for (const JointReplayCase& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(handler_.replay(c.file, c.value, 0), Task::Finished);
        const auto task = takeOne<MoveTeachReplayTask>();
        ASSERT_NE(task, nullptr);
        const MoveData& d = task->getData();
        ASSERT_EQ(d.joints_data.size(), c.rows);
        // The move has seven joint slots. On this arm the file's seventh value, 0.7, is not taken
        // over.
        const MoveJoints first{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.0};
        EXPECT_EQ(d.joints_data[0], first) << "the seventh value of a six-joint arm stays 0";
        if (c.rows > 1) { EXPECT_EQ(d.joints_data[1], (MoveJoints{1, 2, 3, 4, 5, 6, 0})); }
        EXPECT_EQ(d.mode, c.mode);
        EXPECT_DOUBLE_EQ(d.interval, c.interval);
        // The call's value becomes the speed as it is, 30 as 30.0, and 0 is accepted.
        EXPECT_DOUBLE_EQ(d.vel, static_cast<double>(c.value));
        EXPECT_TRUE(d.pose_data.empty());
        EXPECT_EQ(task->block.load(), Task::Block);
    }
}

TEST_F(OptionSeamReplayRpcTest, CartesianReplayTakesThePosesAndTheFilesFrames) {
    writeReplay("framed", R"({"replay_cart":[[0.1,0.2,0.3,1,2,3],[0.4,0.5,0.6,-1,-2,-3]],"mode":0,"interval":0.1,)"
                          R"("tool":"replay_gun","wobj":"replay_table"})");
    writeReplay("unframed", R"({"replay_cart":[[0.1,0.2,0.3,1,2,3]],"mode":0,"interval":0.1,"tool":"","wobj":""})");
    // The same unknown work object is refused in the test above, where the file also names a tool.
    // Without a tool member the file is accepted and no frame is used.
    writeReplay("no_tool", R"({"replay_cart":[[0.1,0.2,0.3,1,2,3]],"wobj":"nosuch"})");
    // The flag stands for both frames, since in these files the tool and the work object are used
    // together or not at all. Empty names, as in "unframed", also mean no frame.
    struct CartReplayCase {
        const char* file;
        std::size_t rows;
        bool tool;
    } const cases[] = {{"framed", 2, true}, {"unframed", 1, false}, {"no_tool", 1, false}};
    for (const CartReplayCase& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(handler_.replay(c.file, 80, 1), Task::Finished);
        const auto task = takeOne<MoveTeachReplayCartTask>();
        ASSERT_NE(task, nullptr);
        const MoveData& d = task->getData();
        ASSERT_EQ(d.pose_data.size(), c.rows);
        EXPECT_EQ(d.pose_data[0], (MovePose{0.1, 0.2, 0.3, 1, 2, 3}));
        if (c.rows > 1) { EXPECT_EQ(d.pose_data[1], (MovePose{0.4, 0.5, 0.6, -1, -2, -3})); }
        EXPECT_DOUBLE_EQ(d.vel, 80.0);
        EXPECT_EQ(d.use_tcp, c.tool);
        EXPECT_EQ(d.use_wobj, c.tool) << "without a tool member the work object is not looked up";
        if (!c.tool) continue;
        EXPECT_STREQ(d.tcp.name, "replay_gun");
        // The bias holds the position first and then the angles, the reverse of the order in which
        // SetUp passed them: xyz 0.125, 0, 0.25 and then rpy 0.5, 0, 1.5. The work object's bias
        // below follows the same order.
        EXPECT_EQ(d.tcp.bias, (std::array<double, 6>{0.125, 0.0, 0.25, 0.5, 0.0, 1.5}));
        EXPECT_DOUBLE_EQ(d.tcp.mass, 1.5);
        EXPECT_EQ(d.tcp.centroid, (std::array<double, 3>{0.0, 0.0, 0.0625}));
        EXPECT_STREQ(d.wobj.name, "replay_table");
        EXPECT_EQ(d.wobj.bias, (std::array<double, 6>{0.5, -0.5, 0.0, 0.0, 0.0, 0.25}));
    }
}

}  // namespace
}  // namespace rc::rpc
