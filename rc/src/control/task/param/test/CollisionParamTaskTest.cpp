// The live collision settings: what a request reads, what a run writes.
#include <string>

#include <gtest/gtest.h>

#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/task/param/CollisionParamTask.h"

namespace rc::control {
namespace {

class CollisionParamTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        level_ = GlobalValue::s_collision_level.load();
        reaction_ = GlobalValue::s_collision_reaction.load();
        auto_ = GlobalValue::s_collision_auto_reset.load();
    }
    void TearDown() override {
        GlobalValue::s_collision_level = level_;
        GlobalValue::s_collision_reaction = reaction_;
        GlobalValue::s_collision_auto_reset = auto_;
    }
    int level_ = 0, reaction_ = 0;
    bool auto_ = false;
};

TEST_F(CollisionParamTaskTest, RequestKeysAndMissingOnes) {
    struct Case {
        const char* request;
        unsigned level;
        int action;
        bool autoReset;
    };
    for (const Case& c : {
             Case{R"({"task":"setCollisionParam","req":{"level":3,"action":1,"auto":true}})", 3, 1, true},
             Case{R"({"task":"setCollisionParam","req":{"level":0}})", 0, 0, false},
             Case{R"({"task":"setCollisionParam","req":{"level":2,"action":2,"auto":1}})", 2, 2, false},
         }) {
        SetCollisionParamTask t;
        t.fromString(c.request);
        EXPECT_EQ(t.level, c.level) << c.request;
        EXPECT_EQ(t.action, c.action) << c.request;
        EXPECT_EQ(t.auto_reset, c.autoReset) << c.request << ": only the literal true sets it";
    }
    SetCollisionParamTask bad;
    bad.level = 4;
    EXPECT_THROW(bad.fromString(R"({"task":"setCollisionParam","req":{"level":"high"}})"), std::logic_error);
    EXPECT_EQ(bad.level, 4u) << "a refused request changes nothing";
}

TEST_F(CollisionParamTaskTest, RunWritesTheLiveSettingsAndEndsFinished) {
    SetCollisionParamTask t;
    t.level = 0;  // switches detection off
    t.action = 1;
    t.auto_reset = true;
    t.run(nullptr);
    EXPECT_EQ(t.getTaskState(), Task::Finished);
    EXPECT_EQ(GlobalValue::s_collision_level.load(), 0);
    EXPECT_EQ(GlobalValue::s_collision_reaction.load(), 1);
    EXPECT_TRUE(GlobalValue::s_collision_auto_reset.load());
    EXPECT_EQ(t.getDescribe(), "SetCollisionParamTask:level:0 action:1 auto_reset:1 ");
}

// The two end thresholds are taken both or neither, each in [0.0001, 500).
TEST(EndCollisionThresholdTask, RangeOfEachThresholdAndTheRequestArray) {
    RobotModel model;
    RobotModel* saved = GlobalValue::s_robot_model.load();
    GlobalValue::s_robot_model = &model;
    struct EndThresholdCase {
        const char* name;
        const char* request;
        Task::StateTask end;
        double first, second;  // thresholds afterwards
    };
    const EndThresholdCase cases[] = {
        {"both in range", R"({"task":"setEndCollisionTh","id":1,"req":{"value":[0.0001,499.9]}})", Task::Finished,
         0.0001, 499.9},
        {"integers", R"({"task":"setEndCollisionTh","id":1,"req":{"value":[30,40]}})", Task::Finished, 30.0, 40.0},
        {"first too small", R"({"task":"setEndCollisionTh","id":1,"req":{"value":[0.00005,30]}})", Task::Error, 7.0,
         8.0},
        {"second at 500", R"({"task":"setEndCollisionTh","id":1,"req":{"value":[30,500]}})", Task::Error, 7.0, 8.0},
        {"no array: nothing to take", R"({"task":"setEndCollisionTh","id":1,"req":{"value":30}})", Task::Error, 7.0,
         8.0},
        {"three values: nothing to take", R"({"task":"setEndCollisionTh","id":1,"req":{"value":[30,40,50]}})",
         Task::Error, 7.0, 8.0},
    };
    for (const EndThresholdCase& c : cases) {
        SCOPED_TRACE(c.name);
        model.motionPara.collision_para.end_collision_th = {7.0, 8.0};
        SetEndCollisionThTask task;
        task.fromString(c.request);
        task.run(nullptr);
        EXPECT_EQ(c.end, task.getTaskState());
        EXPECT_EQ(task.getErrorCode(), c.end == Task::Error ? "value outside 0.0001 to 500 (500 excluded)" : "");
        EXPECT_DOUBLE_EQ(c.first, model.motionPara.collision_para.end_collision_th[0]);
        EXPECT_DOUBLE_EQ(c.second, model.motionPara.collision_para.end_collision_th[1]);
    }
    SetEndCollisionThTask shown;
    shown.value = {1.25, 30.0};
    EXPECT_EQ("SetEndCollisionThTask:value:{1.250000,30.000000} ", shown.getDescribe());
    GlobalValue::s_robot_model = saved;
}

TEST(CollisionReset, ClearsTheDetectedCollisionAndEndsFinishedAlsoWithoutOne) {
    RobotState state;
    RobotState* saved = GlobalValue::s_robot_state.load();
    GlobalValue::s_robot_state = &state;
    for (bool flagged : {true, false}) {
        state.collisionDetected = flagged;
        state.collisionAxis = flagged ? 3 : 0;
        CollisionResetTask task;
        task.run(nullptr);
        EXPECT_EQ(Task::Finished, task.getTaskState());
        EXPECT_FALSE(state.collisionDetected);
        EXPECT_EQ(0, state.collisionAxis);
    }
    GlobalValue::s_robot_state = saved;
}

TEST(DefaultCollisionParamTask, ReadsTheLiveTaskKeysAndDescribesWithoutTheAction) {
    SetDefaultCollisionParamTask task;
    task.fromString(R"({"task":"setDefaultCollisionParam","id":2,"req":{"level":3,"action":2,"auto":true}})");
    EXPECT_EQ(3u, task.level);
    EXPECT_EQ(2, task.action);
    EXPECT_TRUE(task.auto_reset);
    EXPECT_EQ("SetDefaultCollisionParamTask:level:3 auto_reset:1 ", task.getDescribe());
}

}  // namespace
}  // namespace rc::control
