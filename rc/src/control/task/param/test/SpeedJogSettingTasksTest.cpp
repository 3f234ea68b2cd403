// The speed override, the jog speed and the jog defaults: what each request
// reads, which values are refused before dispatch, what a run writes, and
// the texts the dispatcher logs.
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/model/RobotModel.h"
#include "control/task/RobotService.h"
#include "control/task/param/SpeedJogSettingTasks.h"

namespace rc::control {
namespace {

// A robot model of the process and the jog defaults, restored afterwards.
class SpeedJogSettingTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_model = GlobalValue::s_robot_model.load();
        GlobalValue::s_robot_model = &model;
        saved_type = GlobalValue::s_jog_type.load();
        saved_coord = GlobalValue::s_jog_coordinate.load();
        saved_teach_coord = GlobalValue::s_handteach_param.cartesian_teach_coord_type;
        saved_use_step = GlobalValue::s_use_step.load();
        saved_step_j = GlobalValue::s_step_joint_value.load();
        saved_step_l = GlobalValue::s_step_car_value.load();
        drainErrors();
    }
    void TearDown() override {
        GlobalValue::s_robot_model = saved_model;
        GlobalValue::s_jog_type = saved_type;
        GlobalValue::s_jog_coordinate = saved_coord;
        GlobalValue::s_handteach_param.cartesian_teach_coord_type = saved_teach_coord;
        GlobalValue::s_use_step = saved_use_step;
        GlobalValue::s_step_joint_value = saved_step_j;
        GlobalValue::s_step_car_value = saved_step_l;
        drainErrors();
    }
    static void drainErrors() {
        RCError e;
        while (RCError::s_error_list.dequeue(e)) {
        }
    }

    RobotModel model;
    RobotModel* saved_model = nullptr;
    std::uint8_t saved_type = 0, saved_coord = 0;
    std::int32_t saved_teach_coord = 0;
    bool saved_use_step = false;
    double saved_step_j = 0.0, saved_step_l = 0.0;
};

TEST_F(SpeedJogSettingTasksTest, SpeedsStartAtHalfUntilTheProjectSetsThem) {
    EXPECT_DOUBLE_EQ(50.0, model.globalSpeed);
    EXPECT_DOUBLE_EQ(50.0, model.jogSpeed);
}

// Submitted as a front end does: a refused speed ends with 8 before any
// handler sees it and leaves both percentages as they were.
TEST_F(SpeedJogSettingTasksTest, SpeedsOutsideTheirRangeAreRefusedBeforeDispatch) {
    struct Case {
        const char* name;
        bool jog;
        double speed;
        bool valid;
    };
    const Case cases[] = {
        {"override 0", false, 0.0, true},           {"override 100", false, 100.0, true},
        {"override 100.5", false, 100.5, false},    {"override -0.5", false, -0.5, false},
        {"override NaN", false, std::nan(""), false}, {"jog 0", true, 0.0, false},
        {"jog 0.01", true, 0.01, true},             {"jog 100", true, 100.0, true},
        {"jog 100.5", true, 100.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Task> task;
        if (c.jog) {
            auto t = std::make_shared<ChangeJogSpeedTask>();
            t->speed = c.speed;
            task = t;
        } else {
            auto t = std::make_shared<ChangeSpeedTask>();
            t->speed = c.speed;
            task = t;
        }
        EXPECT_EQ(c.valid, task->checkValid());
        if (c.valid) continue;
        EXPECT_EQ(Task::ParameterMismatch, RobotService::call(task, Task::Rpc, -1, -1));
        EXPECT_EQ(Task::ParameterMismatch, task->getTaskState());
        EXPECT_DOUBLE_EQ(50.0, model.globalSpeed);
        EXPECT_DOUBLE_EQ(50.0, model.jogSpeed);
    }
}

TEST_F(SpeedJogSettingTasksTest, ARunStoresTheSpeedInTheModel) {
    ChangeSpeedTask speed;
    speed.speed = 0.0;
    speed.run(nullptr);
    EXPECT_EQ(Task::Finished, speed.getTaskState());
    EXPECT_DOUBLE_EQ(0.0, model.globalSpeed);
    EXPECT_DOUBLE_EQ(50.0, model.jogSpeed);

    ChangeJogSpeedTask jog;
    jog.speed = 12.5;
    jog.run(nullptr);
    EXPECT_EQ(Task::Finished, jog.getTaskState());
    EXPECT_DOUBLE_EQ(12.5, model.jogSpeed);
    EXPECT_DOUBLE_EQ(0.0, model.globalSpeed);

    // Before the documents built a model there is nothing to set.
    GlobalValue::s_robot_model = nullptr;
    ChangeSpeedTask early;
    early.speed = 30.0;
    early.run(nullptr);
    EXPECT_EQ(Task::Error, early.getTaskState());
}

TEST_F(SpeedJogSettingTasksTest, JogTypeIsSetOrToggled) {
    struct Case {
        const char* name;
        std::uint8_t before;
        std::uint8_t type;
        std::uint8_t after;
    };
    const Case cases[] = {
        {"set Cartesian", 2, 1, 1},     {"set joint", 1, 2, 2},      {"set unchecked", 1, 7, 7},
        {"toggle 1 to 2", 1, 255, 2},   {"toggle 2 to 1", 2, 255, 1}, {"toggle leaves 0", 0, 255, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_jog_type = c.before;
        SetJogTypeTask t;
        t.type = c.type;
        t.run(nullptr);
        EXPECT_EQ(Task::Finished, t.getTaskState());
        EXPECT_EQ(c.after, GlobalValue::s_jog_type.load());
    }
    // Toggled twice from 1: back at 1.
    GlobalValue::s_jog_type = 1;
    for (int i = 0; i < 2; ++i) {
        SetJogTypeTask t;
        t.type = SetJogTypeTask::kToggle;
        t.run(nullptr);
    }
    EXPECT_EQ(1, GlobalValue::s_jog_type.load());
}

TEST_F(SpeedJogSettingTasksTest, JogFrameAndStepsAreStored) {
    SetJogRefCoordTask frame;
    frame.type = 3;
    frame.run(nullptr);
    EXPECT_EQ(Task::Finished, frame.getTaskState());
    EXPECT_EQ(3, GlobalValue::s_jog_coordinate.load());
    EXPECT_EQ(3, GlobalValue::s_handteach_param.cartesian_teach_coord_type);

    SetJogStepModeTask steps;
    steps.use_step = true;
    steps.step_j = 0.01;
    steps.step_l = 0.002;
    steps.run(nullptr);
    EXPECT_EQ(Task::Finished, steps.getTaskState());
    EXPECT_TRUE(GlobalValue::s_use_step.load());
    EXPECT_DOUBLE_EQ(0.01, GlobalValue::s_step_joint_value.load());
    EXPECT_DOUBLE_EQ(0.002, GlobalValue::s_step_car_value.load());
}

TEST_F(SpeedJogSettingTasksTest, RequestsAreReadAsTheirKeysSay) {
    ChangeSpeedTask speed;
    speed.fromString(R"({"task":"changeSpeed","id":4,"req":{"speed":35}})");
    EXPECT_DOUBLE_EQ(35.0, speed.speed);
    speed.fromString(R"({"task":"changeSpeed","req":{"speed":12.25}})");
    EXPECT_DOUBLE_EQ(12.25, speed.speed);
    speed.fromString(R"({"task":"changeSpeed","req":{}})");
    EXPECT_DOUBLE_EQ(0.0, speed.speed);

    ChangeJogSpeedTask jog;
    jog.fromString(R"({"task":"changeJogSpeed","req":{"speed":80}})");
    EXPECT_DOUBLE_EQ(80.0, jog.speed);

    struct TypeCase {
        const char* name;
        const char* text;
        std::uint8_t type;
    };
    const TypeCase types[] = {
        {"plain", R"({"task":"t","req":{"type":1}})", 1},
        {"low byte of 258", R"({"task":"t","req":{"type":258}})", 2},
        {"toggle", R"({"task":"t","req":{"type":255}})", 255},
        {"missing", R"({"task":"t","req":{}})", 0},
    };
    for (const TypeCase& c : types) {
        SCOPED_TRACE(c.name);
        SetJogTypeTask t;
        t.fromString(c.text);
        EXPECT_EQ(c.type, t.type);
        SetJogRefCoordTask f;
        f.fromString(c.text);
        EXPECT_EQ(c.type, f.type);
    }

    struct StepCase {
        const char* name;
        const char* text;
        bool use_step;
        double step_j, step_l;
    };
    const StepCase steps[] = {
        {"on", R"({"task":"t","req":{"use_step":true,"step_j":0.02,"step_l":0.001}})", true, 0.02, 0.001},
        {"number 1 is not true", R"({"task":"t","req":{"use_step":1,"step_j":1,"step_l":2}})", false, 1.0, 2.0},
        {"missing", R"({"task":"t","req":{}})", false, 0.0, 0.0},
    };
    for (const StepCase& c : steps) {
        SCOPED_TRACE(c.name);
        SetJogStepModeTask t;
        t.fromString(c.text);
        EXPECT_EQ(c.use_step, t.use_step);
        EXPECT_DOUBLE_EQ(c.step_j, t.step_j);
        EXPECT_DOUBLE_EQ(c.step_l, t.step_l);
    }
}

TEST_F(SpeedJogSettingTasksTest, MalformedRequestsChangeNothing) {
    const char* bad[] = {
        "not json", R"([1,2])", R"({"task":"changeSpeed"})", R"({"task":"t","req":{"speed":"fast"}})",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        ChangeSpeedTask t;
        t.speed = 42.0;
        EXPECT_THROW(t.fromString(text), std::logic_error);
        EXPECT_DOUBLE_EQ(42.0, t.speed);
    }
    SetJogTypeTask type;
    type.type = 2;
    EXPECT_THROW(type.fromString(R"({"task":"t","req":{"type":1.5}})"), std::logic_error);
    EXPECT_EQ(2, type.type);
    SetJogStepModeTask steps;
    steps.step_j = 0.5;
    EXPECT_THROW(steps.fromString(R"({"task":"t","req":{"step_j":"x"}})"), std::logic_error);
    EXPECT_DOUBLE_EQ(0.5, steps.step_j);
}

TEST_F(SpeedJogSettingTasksTest, DescribeTexts) {
    auto speed = std::make_shared<ChangeSpeedTask>();
    speed->speed = 35.5;
    auto jog = std::make_shared<ChangeJogSpeedTask>();
    jog->speed = 20.0;
    auto type = std::make_shared<SetJogTypeTask>();
    type->type = 255;
    auto frame = std::make_shared<SetJogRefCoordTask>();
    frame->type = 2;
    auto steps = std::make_shared<SetJogStepModeTask>();
    steps->use_step = true;
    steps->step_j = 0.0087242;
    steps->step_l = 0.0005;
    const struct {
        std::shared_ptr<Task> task;
        const char* text;
    } cases[] = {
        {speed, "ChangeSpeedTask:speed:35.500000"},
        {jog, "ChangeJogSpeedTask:jog_speed:20.000000"},
        {type, "SetJogTypeTask:type:255 "},
        {frame, "SetJogRefCoordTask:type:2 "},
        {steps, "SetJogStepModeTask:use_step:1 step_j:0.008724 step_l:0.000500"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.task->getDescribe());
}

TEST_F(SpeedJogSettingTasksTest, TypesAreTheirOwn) {
    EXPECT_EQ(11, ChangeSpeedTask().getMainTaskType());
    EXPECT_EQ(3, ChangeSpeedTask().getSubtaskType());
    EXPECT_EQ(47, ChangeJogSpeedTask().getSubtaskType());
    EXPECT_EQ(7, SetJogTypeTask().getSubtaskType());
    EXPECT_EQ(8, SetJogRefCoordTask().getSubtaskType());
    EXPECT_EQ(9, SetJogStepModeTask().getSubtaskType());
}

}  // namespace
}  // namespace rc::control
