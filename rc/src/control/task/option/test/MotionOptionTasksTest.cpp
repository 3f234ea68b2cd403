// The motion option switches: every name with its type and describe text,
// the value each run sets, the requests read (and not read), the controller
// switches handed on, and the TCP bias reference's hand-over.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <memory>
#include <string>
#include <thread>

#include "AllocCounter.h"
#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/motion/ServoMoveInterface.h"
#include "control/task/option/CombineMotionTasks.h"
#include "control/task/option/MotionOptionLinks.h"
#include "control/task/option/MotionOptionTasks.h"
#include "control/task/option/TcpBiasReference.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

// Records what the switches ask of the motion command controller.
struct RecordingController : MotionOptionTarget {
    void switchSingularityControl(bool on) override {
        singularity = on;
        ++calls;
    }
    void switchPoseControl(bool on) override {
        posture = on;
        ++calls;
    }
    void setMotionPara(const RobotMotionPara& para) override {
        applied = para;
        ++paraApplied;
        ++calls;
    }
    void switchCombineMotion(bool on) override {
        combine = on;
        ++calls;
    }
    // Hands back whatever weld and weaveOp hold, so a test can lay down the controller's held
    // record by writing those two fields before it runs a request.
    void getCombineMotionParams(v::tpl::WeldInputParams& params, WeaveOp& op) override {
        params = weld;
        op = weaveOp;
    }
    void setCombineMotionParams(const v::tpl::WeldInputParams& params, const WeaveOp& op) override {
        weld = params;
        weaveOp = op;
        ++weldSets;
        ++calls;
    }
    bool singularity = false;
    bool posture = false;
    RobotMotionPara applied{};
    int paraApplied = 0;
    bool combine = false;
    v::tpl::WeldInputParams weld;
    WeaveOp weaveOp;
    int weldSets = 0;
    // Counts the calls that switch or set something. Reading the held weave record with
    // getCombineMotionParams is not counted.
    int calls = 0;
};

// Keeps the last singularity option it is given. The other overrides only satisfy the interface:
// they report 0 or do nothing.
struct RecordingServo : ServoMoveInterface {
    int init(std::shared_ptr<Task>) override { return 0; }
    int follow(std::shared_ptr<Task>, const ServoStreamTarget&) override { return 0; }
    int execute(std::shared_ptr<Task>) override { return 0; }
    void reset() override {}
    void setSingularityOption(bool on) override { singularity = on; }
    bool singularity = false;
};

// Puts its own model, servo follower and controller behind the process-wide pointers, because the
// tasks find them there and take none of them as a parameter. Each test gets a new fixture, so the
// recorded values start afresh, while the globals have to be put back by hand.
class OptionTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        TaskBeanFactory::init();
        // Both pointers are read before they are overwritten; the other way round TearDown would
        // put back the fixture's own objects, which end with the test.
        savedModel = GlobalValue::s_robot_model.load();
        savedServo = GlobalValue::s_servo_move.load();
        GlobalValue::s_robot_model = &model;
        GlobalValue::s_servo_move = &servo;
        MotionOptionLinks::setTarget(&controller);
        resetFlags();
    }
    void TearDown() override {
        // The controller ends with the fixture, so the link to it must be cleared here or a later
        // task would call an object that is gone.
        MotionOptionLinks::setTarget(nullptr);
        GlobalValue::s_robot_model = savedModel;
        GlobalValue::s_servo_move = savedServo;
        resetFlags();
        // The reference pose outlives the test as well; zero is what it held before the first
        // store.
        TcpBiasReference::store(PoseVector{});
    }
    static void resetFlags() {
        GlobalValue::s_topp = false;
        GlobalValue::s_acc_opt = false;
        GlobalValue::s_vibration_control_active = false;
        GlobalValue::s_vibration_learning = false;
    }
    // Made by name and filled from `req` as the web interface sends it, then
    // run once as the slow cycle runs it.
    std::shared_ptr<Task> runByName(const std::string& name, const std::string& req = "{}") {
        auto task = TaskBeanFactory::createTaskByName(name);
        // An unknown name comes back as null, which lets the caller's assertion report it under
        // its own trace.
        if (!task) return nullptr;
        // For "vibrationLearn" with {"active":true} the text becomes
        // {"task":"vibrationLearn","id":4,"req":{"active":true}}. The request is pasted in as it
        // is, so it must be valid JSON itself.
        task->fromString(R"({"task":")" + name + R"(","id":4,"req":)" + req + "}");
        task->run(nullptr);
        return task;
    }

    RobotModel model;
    RecordingController controller;
    RecordingServo servo;

private:
    RobotModel* savedModel = nullptr;
    ServoMoveInterface* savedServo = nullptr;
};

// Types and texts are written out here instead of being read from the classes, so a changed
// template argument or table row fails the test.
TEST_F(OptionTaskTest, EveryNameHasItsTypeAndDescription) {
    struct Case {
        const char* name;
        int main, sub;
        const char* describe;
    };
    const Case cases[] = {
        {"enableSpeedOptimization", 11, 17, "EnableSpeedOptimaTask"},
        {"disableSpeedOptimization", 11, 18, "DisableSpeedOptimaTask"},
        {"enableAccOptimization", 11, 22, "EnableAccOptimaTask"},
        {"disableAccOptimization", 11, 23, "DisableAccOptimaTask"},
        {"vibrationLearn", 11, 20, "VibrationLearnTask:active:0"},
        {"vibrationControl", 11, 21, "VibrationControlTask:active:0, vibration_mode:0"},
        {"tcpBiasCalculateReset", 11, 32, "tcpBiasCalculateResetTask"},
        {"singlarityControl", 11, 33, "SinglarityControlTask:active:0"},
        {"enableMovePoseControl", 11, 37, "EnableMovePoseControl"},
        {"disableMovePoseControl", 11, 38, "DisableMovePoseControl"},
        {"blendTimeLookAheadSwitch", 11, 89, "BlendTimeLookAheadSwitchTask:active:0"},
        {"enableCombineMotion", 11, 35, "EnableCombineMotion"},
        {"disableCombineMotion", 11, 34, "DisableCombineMotion"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = TaskBeanFactory::createTaskByName(c.name);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->getMainTaskType(), c.main);
        EXPECT_EQ(task->getSubtaskType(), c.sub);
        EXPECT_EQ(task->getDescribe(), c.describe);
        // The copy is made through the base class pointer and still has to describe itself as the
        // original does.
        EXPECT_EQ(task->copy()->getDescribe(), c.describe);
        EXPECT_TRUE(task->checkValid());
    }
    // The q-near switches are made only by scripts: no name.
    EXPECT_EQ(EnableQnearConfTask().getSubtaskType(), 70);
    EXPECT_EQ(DisableQnearConfTask().getSubtaskType(), 71);
    EXPECT_EQ(EnableQnearConfTask().getDescribe(), "EnableQnearConfTask");
    EXPECT_EQ(DisableQnearConfTask().getDescribe(), "DisableQnearConfTask");
}

TEST_F(OptionTaskTest, EachRunSetsItsValueAndFinishes) {
    struct Case {
        const char* name;  // null: made by class
        std::function<std::shared_ptr<Task>()> make;
        std::function<bool()> value;
        bool expected;
    };
    // The inner lambda keeps a reference to the flag and loads it when called. A value read while
    // the table is built would be the one from before the run.
    auto global = [](std::atomic<bool>& flag) { return [&flag] { return flag.load(); }; };
    const Case cases[] = {
        {"enableSpeedOptimization", nullptr, global(GlobalValue::s_topp), true},
        {"disableSpeedOptimization", nullptr, global(GlobalValue::s_topp), false},
        {"enableAccOptimization", nullptr, global(GlobalValue::s_acc_opt), true},
        {"disableAccOptimization", nullptr, global(GlobalValue::s_acc_opt), false},
        {"enableMovePoseControl", nullptr, [this] { return controller.posture; }, true},
        {"disableMovePoseControl", nullptr, [this] { return controller.posture; }, false},
        {nullptr, [] { return std::make_shared<EnableQnearConfTask>(); }, [this] { return model.motionPara.qnear_conf; }, true},
        {nullptr, [] { return std::make_shared<DisableQnearConfTask>(); }, [this] { return model.motionPara.qnear_conf; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "by class");
        // Start from the opposite value, so that the run visibly sets it.
        GlobalValue::s_topp = !c.expected;
        GlobalValue::s_acc_opt = !c.expected;
        controller.posture = !c.expected;
        model.motionPara.qnear_conf = !c.expected;
        std::shared_ptr<Task> task = c.name ? runByName(c.name) : c.make();
        ASSERT_NE(task, nullptr);
        // runByName has already run a named task, so only a task made by class is run here, and
        // each row runs once.
        if (!c.name) task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        EXPECT_EQ(c.value(), c.expected);
    }
}

// The number 1 and the string "true" count as off, as does a request without the key, so a client
// has to send the boolean itself.
TEST_F(OptionTaskTest, OnlyTheLiteralTrueSwitchesSingularityAndVibrationControlAndLearningOn) {
    struct Case {
        const char* req;
        bool on;
    };
    const Case cases[] = {{R"({"active":true})", true},   {R"({"active":1})", false},
                          {R"({"active":"true"})", false}, {R"({"active":false})", false},
                          {R"({})", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.req);
        // Both receivers start at the opposite of what is expected, so a run that reaches only one
        // of them fails on the other.
        controller.singularity = servo.singularity = !c.on;
        auto task = runByName("singlarityControl", c.req);
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        EXPECT_EQ(controller.singularity, c.on);
        EXPECT_EQ(servo.singularity, c.on);
        EXPECT_EQ(task->getDescribe(), std::string("SinglarityControlTask:active:") + (c.on ? "1" : "0"));

        GlobalValue::s_vibration_control_active = !c.on;
        auto vibration = runByName("vibrationControl", c.req);
        EXPECT_EQ(GlobalValue::s_vibration_control_active.load(), c.on);
        EXPECT_EQ(vibration->getDescribe(),
                  std::string("VibrationControlTask:active:") + (c.on ? "1" : "0") + ", vibration_mode:0");

        // Learning is a flag of its own: vibration shaping keeps its state.
        GlobalValue::s_vibration_learning = !c.on;
        const bool shaping = GlobalValue::s_vibration_control_active.load();
        auto learn = runByName("vibrationLearn", c.req);
        EXPECT_EQ(learn->getTaskState(), Task::Finished);
        EXPECT_EQ(GlobalValue::s_vibration_learning.load(), c.on);
        EXPECT_EQ(GlobalValue::s_vibration_control_active.load(), shaping);
        EXPECT_EQ(learn->getDescribe(), std::string("VibrationLearnTask:active:") + (c.on ? "1" : "0"));
        // The copy has to carry the active flag too, which shows in the row with true: a copy that
        // fell back to the default would describe itself with 0.
        EXPECT_EQ(learn->copy()->getDescribe(), learn->getDescribe());
    }
}

TEST_F(OptionTaskTest, BlendTimeLookAheadByNameSwitchesOffAndReappliesTheParameters) {
    model.motionPara.blendtime_lookahead = true;
    // A value the switch has no business with. Finding 0.7 again in what the controller received
    // shows that the whole parameter set is handed on, not just the changed flag.
    model.motionPara.blend_ahead = 0.7;
    auto task = runByName("blendTimeLookAheadSwitch", R"({"active":true})");  // "req" is not read
    EXPECT_EQ(task->getTaskState(), Task::Finished);
    EXPECT_FALSE(model.motionPara.blendtime_lookahead);
    ASSERT_EQ(controller.paraApplied, 1);
    EXPECT_FALSE(controller.applied.blendtime_lookahead);
    EXPECT_EQ(controller.applied.blend_ahead, 0.7);

    // Switching on takes a task whose active member is set in code, since a request for this
    // switch leaves it false.
    BlendTimeLookAheadSwitchTask on;
    on.active = true;
    on.run(nullptr);
    EXPECT_TRUE(model.motionPara.blendtime_lookahead);
    EXPECT_TRUE(controller.applied.blendtime_lookahead);
}

TEST_F(OptionTaskTest, WithoutControllerOrModelTheSwitchesStillFinish) {
    MotionOptionLinks::setTarget(nullptr);
    // TearDown puts the saved pointers back, so the test may leave these at null.
    GlobalValue::s_robot_model = nullptr;
    GlobalValue::s_servo_move = nullptr;
    for (const char* name : {"singlarityControl", "enableMovePoseControl", "blendTimeLookAheadSwitch"}) {
        auto task = runByName(name, R"({"active":true})");
        EXPECT_EQ(task->getTaskState(), Task::Finished) << name;
    }
    EnableQnearConfTask qnear;
    qnear.run(nullptr);
    EXPECT_EQ(qnear.getTaskState(), Task::Finished);
    // The fixture's controller still exists but is no longer linked, so a count above 0 would mean
    // that a task reached it by some other way than the link.
    EXPECT_EQ(controller.calls, 0);
}

TEST_F(OptionTaskTest, RunsAllocateNothing) {
    // The tasks are made before the counting scope opens, because creating shared objects
    // allocates. Only the five runs fall inside it, and the controller, model and servo they call
    // are the fixture's.
    std::shared_ptr<Task> tasks[] = {
        TaskBeanFactory::createTaskByName("enableSpeedOptimization"),
        TaskBeanFactory::createTaskByName("singlarityControl"),
        TaskBeanFactory::createTaskByName("blendTimeLookAheadSwitch"),
        TaskBeanFactory::createTaskByName("tcpBiasCalculateReset"),
        TaskBeanFactory::createTaskByName("vibrationControl"),
    };
    brix::test::ThreadAllocScope scope;
    for (auto& t : tasks) t->run(nullptr);
    EXPECT_EQ(scope.count(), 0u);
}

// ------------------------------------------------------------ combined motion

TEST_F(OptionTaskTest, CombinedMotionSwitchesOnAndOff) {
    // The third turn shows that switching on also works after an off, not only from the initial
    // state.
    for (bool on : {true, false, true}) {
        // The request says "active":false each time, yet the first and third turns end switched
        // on: the task's name alone decides.
        auto task = runByName(on ? "enableCombineMotion" : "disableCombineMotion", R"({"active":false})");
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        EXPECT_EQ(controller.combine, on);
    }
    EXPECT_EQ(controller.weldSets, 0) << "the switch leaves the parameters";
}

TEST_F(OptionTaskTest, CombinedMotionParametersNameOnlyWhatTheyChange) {
    // What the controller holds before each request.
    v::tpl::WeldInputParams held;
    // Every field set here is non-zero, so one that is lost or cleared in the merge differs from
    // what is expected.
    held.weaveType = 6;
    held.frequency = 2.0;
    held.amplitude = 3.0;
    held.elevation = 10.0;
    held.azimuth = 20.0;
    held.upliftHeight = 1.5;
    held.motionPlane = 1;
    held.dwell[0] = 0.1;
    held.dwell[1] = 0.2;
    held.trackPointCount = 4;
    // Index 3 is the last of the four counted points. No request key reaches the points, so this
    // value and the count must come through every case unchanged.
    held.trackPoints[3][2] = 7.0;
    WeaveOp heldOp;
    heldOp.left_op.type = 1;
    heldOp.left_op.io = 3;
    heldOp.right_to_left_middle_op.event = "mid";

    struct Case {
        const char* name;
        const char* req;
        std::function<void(v::tpl::WeldInputParams&)> expect;  // changes to `held`
    };
    const Case cases[] = {
        {"an empty request re-applies what is held", "{}", [](v::tpl::WeldInputParams&) {}},
        {"dwell times in ms", R"({"dwell_time":[200,350]})",
         [](v::tpl::WeldInputParams& p) {
             // 200 ms and 350 ms of the request are 0.2 s and 0.35 s in the record.
             p.dwell[0] = 0.2;
             p.dwell[1] = 0.35;
         }},
        {"every key", R"({"type":2,"frequency":1.5,"amplitude":4,"elevation":-5,"azimuth":30,"uplift_height":0.5,"motion_plane":0})",
         [](v::tpl::WeldInputParams& p) {
             p.weaveType = 2;
             p.frequency = 1.5;
             p.amplitude = 0.004;  // m of the record from the request's mm
             p.elevation = -5.0;
             p.azimuth = 30.0;
             // 0.5 mm of the request, in m.
             p.upliftHeight = 0.0005;
             p.motionPlane = 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A run replaces the controller's record, so every case lays the held one down again and
        // does not depend on the case before it.
        controller.weld = held;
        controller.weaveOp = heldOp;
        const int sets = controller.weldSets;
        auto task = runByName("setCombineMotionParameters", c.req);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        // One set per request, the empty one included: naming no field still hands the held record
        // back once.
        EXPECT_EQ(controller.weldSets, sets + 1);
        // Starts as the held record and is changed only where the case says so, which means each
        // field the request leaves out is compared with its held value.
        v::tpl::WeldInputParams want = held;
        c.expect(want);
        const v::tpl::WeldInputParams& got = controller.weld;
        EXPECT_EQ(got.weaveType, want.weaveType);
        EXPECT_EQ(got.frequency, want.frequency);
        // Fields converted from mm or ms are compared within rounding, and those passed through
        // unconverted must match exactly.
        EXPECT_DOUBLE_EQ(got.amplitude, want.amplitude);
        EXPECT_EQ(got.elevation, want.elevation);
        EXPECT_EQ(got.azimuth, want.azimuth);
        EXPECT_DOUBLE_EQ(got.upliftHeight, want.upliftHeight);
        EXPECT_EQ(got.motionPlane, want.motionPlane);
        EXPECT_DOUBLE_EQ(got.dwell[0], want.dwell[0]);
        EXPECT_DOUBLE_EQ(got.dwell[1], want.dwell[1]);
        EXPECT_EQ(got.trackPointCount, 4);
        EXPECT_EQ(got.trackPoints[3][2], 7.0);
        // The triggers are never read from a request.
        EXPECT_EQ(controller.weaveOp.getDescribe(), heldOp.getDescribe());
    }
}

// Covers a fraction where an integer is due, text where a number is due, and dwell times that are
// too few, not an array or not all numbers. The throw comes from fromString, so such a request is
// stopped before any run.
TEST_F(OptionTaskTest, CombinedMotionParametersOfTheWrongKindAreRefused) {
    auto task = TaskBeanFactory::createTaskByName("setCombineMotionParameters");
    for (const char* req : {R"({"type":1.5})", R"({"motion_plane":"xy"})", R"({"frequency":"fast"})",
                            R"({"dwell_time":[100]})", R"({"dwell_time":100})", R"({"dwell_time":[1,"b"]})"}) {
        EXPECT_THROW(task->fromString(std::string(R"({"task":"setCombineMotionParameters","id":2,"req":)") + req + "}"),
                     std::logic_error)
            << req;
    }
}

TEST_F(OptionTaskTest, CombinedMotionParametersBuiltWholeReplaceTheTriggersToo) {
    SetCombineMotionParametersTask task;
    task.params.weaveType = 1;
    task.params.frequency = 0.5;
    task.op.right_op.type = 2;
    task.op.right_op.value = 1.0;
    // The controller holds a left trigger and the task names none. The task's empty one, type 0,
    // has to replace it, where a request by name would have kept it.
    controller.weaveOp.left_op.type = 1;
    task.run(nullptr);
    EXPECT_EQ(task.getTaskState(), Task::Finished);
    EXPECT_EQ(controller.weld.weaveType, 1);
    EXPECT_EQ(controller.weld.frequency, 0.5);
    EXPECT_EQ(controller.weaveOp.left_op.type, 0);
    EXPECT_EQ(controller.weaveOp.right_op.type, 2);
}

TEST_F(OptionTaskTest, CombinedMotionParametersDescribeEveryField) {
    SetCombineMotionParametersTask task;
    task.params.weaveType = 3;
    task.params.frequency = 1.25;
    task.params.dwell[1] = 0.5;
    // The describe text prints this count as "dof" and leftDwellIndex as "l_index".
    task.params.trackPointCount = 2;
    task.params.leftDwellIndex = 1;
    // This point lies beyond the two that are counted. It is still expected in the text, because
    // all ten points are listed whatever the count.
    task.params.trackPoints[9][0] = -2.0;
    // A trigger with a type is printed with all its fields, and one of type 0 with the type alone,
    // so the text holds both forms.
    task.op.left_op.type = 1;
    task.op.left_op.io = 4;
    std::string points;
    // Points 0 to 8 each give "{0.000000,0.000000,0.000000}," and point 9 gives
    // "{-2.000000,0.000000,0.000000} ", closed by a blank in place of the comma.
    for (int i = 0; i < 10; ++i) points += std::string(i == 9 ? "{-2.000000" : "{0.000000") + ",0.000000,0.000000" + (i < 9 ? "}," : "} ");
    const std::string want =
        "SetCombineMotionParameters:params:{type:3 frequency:1.250000 amplitude:0.000000 elevation:0.000000 "
        "azimuth:0.000000 uplift_height:0.000000 motion_plane:0 dwell:0.000000,0.500000 stop_type:0 "
        "custom_weave_param:{dof:2 l_index:1 r_index:0 track_points:" +
        points +
        "}}op:left_op:{type:1,io:4,value:0.000000,time:0.000000,dist:0.000000,event:},right_op:{type:0},"
        "left_to_right_middle_op:{type:0},right_to_left_middle_op:{type:0}";
    EXPECT_EQ(task.getDescribe(), want);
    EXPECT_EQ(task.copy()->getDescribe(), want);
}

// The reference takes the published world pose of the TCP, widened from
// single precision; the observer's bias against it is then zero.
TEST_F(OptionTaskTest, TcpBiasResetTakesThePublishedTcpPose) {
    const FloatPose published = {0.41f, -0.12f, 0.63f, 3.1f, 0.02f, -1.5f};
    GlobalValue::s_data_robot.tcpPoseWorld = published;
    auto task = runByName("tcpBiasCalculateReset");
    EXPECT_EQ(task->getTaskState(), Task::Finished);
    const PoseVector& reference = TcpBiasReference::load();
    // Widening a float to double is exact, so equality holds. The double literal 0.41 would not
    // match, as the published value was already rounded to single precision.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(reference[i], static_cast<double>(published[i])) << i;
    EXPECT_EQ(GlobalValue::s_ref_tcp_cart_pos, reference);
}

// A reader running against a writer sees only poses that were stored
// whole: every stored pose has six equal values.
TEST(TcpBiasReferenceTest, TheReaderNeverTakesAHalfWrittenPose) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Counting from 1 makes the first stored pose differ from the zero pose a reader begins
        // with. The values run from 1 to 999, then 0, and repeat.
        for (int n = 1; !stop.load(); ++n) {
            PoseVector p;
            p.fill(static_cast<double>(n % 1000));
            TcpBiasReference::store(p);
        }
    });
    int torn = 0;
    for (int i = 0; i < 200000; ++i) {
        // This thread is the single reader that load allows. When a write is under way it gets the
        // pose taken before, which is whole as well, so no turn has to be skipped.
        const PoseVector& p = TcpBiasReference::load();
        // Each element that differs from the first is counted: three values of 41 followed by
        // three of 42 would add 3.
        for (double v : p) torn += v != p[0] ? 1 : 0;
    }
    // Must come before the join, as the writer leaves its loop only once it sees the flag.
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
    // Stored only after the writer has been joined, because store allows one writer at a time. It
    // leaves the zero pose for the tests that follow.
    TcpBiasReference::store(PoseVector{});
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
