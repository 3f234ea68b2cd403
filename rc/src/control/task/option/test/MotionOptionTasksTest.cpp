// The motion option switches: every name with its type and describe text,
// the value each run sets, the requests read (and not read), the controller
// switches handed on, and the TCP bias reference's hand-over.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "AllocCounter.h"
#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/motion/ServoMoveInterface.h"
#include "control/task/option/MotionOptionLinks.h"
#include "control/task/option/MotionOptionTasks.h"
#include "control/task/option/TcpBiasReference.h"

namespace rc::control {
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
    bool singularity = false;
    bool posture = false;
    RobotMotionPara applied{};
    int paraApplied = 0;
    int calls = 0;
};

struct RecordingServo : ServoMoveInterface {
    int init(std::shared_ptr<Task>) override { return 0; }
    int execute(std::shared_ptr<Task>) override { return 0; }
    void reset() override {}
    void setSingularityOption(bool on) override { singularity = on; }
    bool singularity = false;
};

class OptionTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        TaskBeanFactory::init();
        savedModel = GlobalValue::s_robot_model.load();
        savedServo = GlobalValue::s_servo_move.load();
        GlobalValue::s_robot_model = &model;
        GlobalValue::s_servo_move = &servo;
        MotionOptionLinks::setTarget(&controller);
        resetFlags();
    }
    void TearDown() override {
        MotionOptionLinks::setTarget(nullptr);
        GlobalValue::s_robot_model = savedModel;
        GlobalValue::s_servo_move = savedServo;
        resetFlags();
        TcpBiasReference::store(PoseVector{});
    }
    static void resetFlags() {
        GlobalValue::s_topp = false;
        GlobalValue::s_acc_opt = false;
        GlobalValue::s_vibration_control_active = false;
    }
    // Made by name and filled from `req` as the web interface sends it, then
    // run once as the slow cycle runs it.
    std::shared_ptr<Task> runByName(const std::string& name, const std::string& req = "{}") {
        auto task = TaskBeanFactory::createTaskByName(name);
        if (!task) return nullptr;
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
        {"vibrationControl", 11, 21, "VibrationControlTask:active:0, vibration_mode:0"},
        {"tcpBiasCalculateReset", 11, 32, "tcpBiasCalculateResetTask"},
        {"singlarityControl", 11, 33, "SinglarityControlTask:active:0"},
        {"enableMovePoseControl", 11, 37, "EnableMovePoseControl"},
        {"disableMovePoseControl", 11, 38, "DisableMovePoseControl"},
        {"blendTimeLookAheadSwitch", 11, 89, "BlendTimeLookAheadSwitchTask:active:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = TaskBeanFactory::createTaskByName(c.name);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->getMainTaskType(), c.main);
        EXPECT_EQ(task->getSubtaskType(), c.sub);
        EXPECT_EQ(task->getDescribe(), c.describe);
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
        if (!c.name) task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        EXPECT_EQ(c.value(), c.expected);
    }
}

TEST_F(OptionTaskTest, OnlyTheLiteralTrueSwitchesSingularityAndVibrationControlOn) {
    struct Case {
        const char* req;
        bool on;
    };
    const Case cases[] = {{R"({"active":true})", true},   {R"({"active":1})", false},
                          {R"({"active":"true"})", false}, {R"({"active":false})", false},
                          {R"({})", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.req);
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
    }
}

TEST_F(OptionTaskTest, BlendTimeLookAheadByNameSwitchesOffAndReappliesTheParameters) {
    model.motionPara.blendtime_lookahead = true;
    model.motionPara.blend_ahead = 0.7;
    auto task = runByName("blendTimeLookAheadSwitch", R"({"active":true})");  // "req" is not read
    EXPECT_EQ(task->getTaskState(), Task::Finished);
    EXPECT_FALSE(model.motionPara.blendtime_lookahead);
    ASSERT_EQ(controller.paraApplied, 1);
    EXPECT_FALSE(controller.applied.blendtime_lookahead);
    EXPECT_EQ(controller.applied.blend_ahead, 0.7);

    BlendTimeLookAheadSwitchTask on;
    on.active = true;
    on.run(nullptr);
    EXPECT_TRUE(model.motionPara.blendtime_lookahead);
    EXPECT_TRUE(controller.applied.blendtime_lookahead);
}

TEST_F(OptionTaskTest, WithoutControllerOrModelTheSwitchesStillFinish) {
    MotionOptionLinks::setTarget(nullptr);
    GlobalValue::s_robot_model = nullptr;
    GlobalValue::s_servo_move = nullptr;
    for (const char* name : {"singlarityControl", "enableMovePoseControl", "blendTimeLookAheadSwitch"}) {
        auto task = runByName(name, R"({"active":true})");
        EXPECT_EQ(task->getTaskState(), Task::Finished) << name;
    }
    EnableQnearConfTask qnear;
    qnear.run(nullptr);
    EXPECT_EQ(qnear.getTaskState(), Task::Finished);
    EXPECT_EQ(controller.calls, 0);
}

TEST_F(OptionTaskTest, RunsAllocateNothing) {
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

// The reference takes the published world pose of the TCP, widened from
// single precision; the observer's bias against it is then zero.
TEST_F(OptionTaskTest, TcpBiasResetTakesThePublishedTcpPose) {
    const FloatPose published = {0.41f, -0.12f, 0.63f, 3.1f, 0.02f, -1.5f};
    GlobalValue::s_data_robot.tcpPoseWorld = published;
    auto task = runByName("tcpBiasCalculateReset");
    EXPECT_EQ(task->getTaskState(), Task::Finished);
    const PoseVector& reference = TcpBiasReference::load();
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(reference[i], static_cast<double>(published[i])) << i;
    EXPECT_EQ(GlobalValue::s_ref_tcp_cart_pos, reference);
}

// A reader running against a writer sees only poses that were stored
// whole: every stored pose has six equal values.
TEST(TcpBiasReferenceTest, TheReaderNeverTakesAHalfWrittenPose) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int n = 1; !stop.load(); ++n) {
            PoseVector p;
            p.fill(static_cast<double>(n % 1000));
            TcpBiasReference::store(p);
        }
    });
    int torn = 0;
    for (int i = 0; i < 200000; ++i) {
        const PoseVector& p = TcpBiasReference::load();
        for (double v : p) torn += v != p[0] ? 1 : 0;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
    TcpBiasReference::store(PoseVector{});
}

}  // namespace
}  // namespace rc::control
