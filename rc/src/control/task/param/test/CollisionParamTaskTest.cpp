// The live collision settings: what a request reads, what a run writes.
#include <string>

#include <gtest/gtest.h>

#include "control/base/GlobalValue.h"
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

}  // namespace
}  // namespace rc::control
