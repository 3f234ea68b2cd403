// The jog tasks: their requests in the full and the short form (which takes
// the current jog settings), their copies, descriptions and their run, which
// does not pretend to jog.
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotState.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveTaskRun.h"

namespace rc::control {
namespace {

// The global jog settings that a short request falls back on. It is filled by position, so the
// order of the members must match the braces in SetUp and in the tests.
struct JogSettings {
    std::uint8_t type;
    std::uint8_t coordinate;
    bool useStep;
    double stepJoint;
    double stepCart;
    double jogSpeed;
};

using rc::control::test::drainErrors;

// The jog settings are global to the process. The fixture saves them before each test and writes
// them back after it, so that no test depends on what another one applied.
class MoveJogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TaskBeanFactory::init(); }
    void SetUp() override {
        saved_ = {GlobalValue::s_jog_type.load(), GlobalValue::s_jog_coordinate.load(), GlobalValue::s_use_step.load(),
                  GlobalValue::s_step_joint_value.load(), GlobalValue::s_step_car_value.load(),
                  GlobalValue::s_data_robot.jogSpeed};
    }
    void TearDown() override { apply(saved_); drainErrors(); }
    // Serves both to set up a case and to restore the saved values, so a setting added to the
    // struct has to be added here as well.
    static void apply(const JogSettings& s) {
        GlobalValue::s_jog_type = s.type;
        GlobalValue::s_jog_coordinate = s.coordinate;
        GlobalValue::s_use_step = s.useStep;
        GlobalValue::s_step_joint_value = s.stepJoint;
        GlobalValue::s_step_car_value = s.stepCart;
        GlobalValue::s_data_robot.jogSpeed = s.jogSpeed;
    }
    // Takes a new task from the factory and reads the request into it. A short request takes the
    // settings as they are at this moment, so apply has to come first.
    static std::shared_ptr<MoveJogTask> jog(const std::string& text) {
        auto t = std::dynamic_pointer_cast<MoveJogTask>(TaskBeanFactory::createTaskByName("moveJog"));
        EXPECT_NE(nullptr, t);
        t->fromString(text);
        return t;
    }

    JogSettings saved_{};
};

struct JogCase {
    const char* name;
    JogSettings settings;
    std::string text;
    // expected fields
    std::int32_t direction, type, axis;
    double vel;
    std::int32_t coordinate;
    bool useStep;
    double stepJoint, stepCart;
};

TEST_F(MoveJogTest, RequestFormsFillTheJogFields) {
    // These values differ from the prototype's defaults, so a field that was not taken from the
    // settings shows up.
    const JogSettings cartesianStep{1, 3, true, 0.01, 0.002, 30.0};
    // Type 5 and coordinate 7 are outside what a jog accepts. The short form then falls back to
    // type 2 and coordinate 0, while the steps and the speed 12.5 are still taken.
    const JogSettings oddSettings{5, 7, false, 0.0087242, 0.0005, 12.5};
    // The presence of "type" decides the form. With it the settings are ignored, and a missing key
    // reads as zero: {"type":2} gives direction 0 and speed 0 even though the live speed is 30.
    // Without it the request supplies axis and direction, and the rest comes from the settings.
    const std::vector<JogCase> cases = {
        {"full form: everything from the request", cartesianStep,
         R"({"task":"moveJog","req":{"type":1,"dir":-1,"axis":4,"speed":0.3,"ref":2,"use_step":true,"step_j":0.05,"step_l":0.001}})",
         -1, 1, 4, 0.3, 2, true, 0.05, 0.001},
        {"full form: missing keys read as zero", cartesianStep, R"({"task":"moveJog","req":{"type":2}})", 0, 2, 0, 0.0,
         0, false, 0.0, 0.0},
        {"short form: settings and live jog speed", cartesianStep, R"({"task":"moveJog","req":{"axis":2,"dir":-1}})",
         -1, 1, 2, 30.0, 3, true, 0.01, 0.002},
        {"short form: direction 0 keeps the prototype's 1, other settings fall back", oddSettings,
         R"({"task":"moveJog","req":{"axis":5,"dir":0}})", 1, 2, 5, 12.5, 0, false, 0.0087242, 0.0005},
        {"short form: direction 2 keeps 1 too", oddSettings, R"({"task":"moveJog","req":{"dir":2}})", 1, 2, 0, 12.5,
         0, false, 0.0087242, 0.0005},
    };
    for (const JogCase& c : cases) {
        SCOPED_TRACE(c.name);
        apply(c.settings);
        auto t = jog(c.text);
        EXPECT_EQ(c.direction, t->jog_direction);
        EXPECT_EQ(c.type, t->jog_type);
        EXPECT_EQ(c.axis, t->axis_num);
        EXPECT_DOUBLE_EQ(c.vel, t->vel);
        EXPECT_EQ(c.coordinate, t->jog_coordinate);
        EXPECT_EQ(c.useStep, t->use_step);
        EXPECT_DOUBLE_EQ(c.stepJoint, t->step_jointValue);
        EXPECT_DOUBLE_EQ(c.stepCart, t->step_cartvalue);
    }
}

TEST_F(MoveJogTest, PrototypeIsTheDefaultJogAndCopiesAreIndependent) {
    auto a = std::dynamic_pointer_cast<MoveJogTask>(TaskBeanFactory::createTaskByName("moveJog"));
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(2, a->getMainTaskType());
    EXPECT_EQ(1, a->getSubtaskType());
    EXPECT_EQ(1, a->jog_direction);
    EXPECT_EQ(2, a->jog_type);
    EXPECT_EQ(0.0, a->vel);
    // The task must be owned by the same pointer the factory returned; a run hands that pointer
    // on.
    EXPECT_EQ(a.get(), a->getSelf().get());
    // Changes the first task before the second is made. If both shared data with the prototype,
    // the second would start with type 1 and axis 3 instead of 2 and 0.
    a->fromString(R"({"task":"moveJog","req":{"type":1,"axis":3}})");
    auto b = std::dynamic_pointer_cast<MoveJogTask>(TaskBeanFactory::createTaskByName("moveJog"));
    EXPECT_EQ(2, b->jog_type);
    EXPECT_EQ(0, b->axis_num);
    EXPECT_NE(a->getId(), b->getId());
}

// Reading a request is all or nothing: it throws before the first field is written.
TEST_F(MoveJogTest, RefusedRequestsChangeNothing) {
    // The second text has a valid type ahead of a bad speed, so writing field by field would leave
    // a half-changed task. 4294967296 is 2 to the power of 32, which would turn into axis 0 if cut
    // down to 32 bits.
    const char* texts[] = {
        R"({"task":"moveJog","req":{"type":"joint"}})",
        R"({"task":"moveJog","req":{"type":1,"speed":"fast"}})",
        R"({"task":"moveJog","req":{"dir":1.5}})",
        R"({"task":"moveJog","req":{"axis":4294967296}})",
        R"({"task":"moveJog","req":7})",
    };
    for (const char* text : texts) {
        auto t = std::dynamic_pointer_cast<MoveJogTask>(TaskBeanFactory::createTaskByName("moveJog"));
        // The description lists the jog's fields, so comparing it before and after covers them in
        // one go.
        const std::string before = t->getDescribe();
        EXPECT_THROW(t->fromString(text), std::logic_error) << text;
        EXPECT_EQ(before, t->getDescribe()) << text;
    }
}

// Only a Cartesian step about an axis turns the rotation step as a
// rotation, which reaches half a turn (pi rad) and beyond only as its
// remainder or either way round: that jog is refused with the reason; the same number as a joint's step, a
// continuous jog's unused step or a step along an axis is left as it is.
TEST_F(MoveJogTest, ACartesianRotationStepOfHalfATurnOrMoreIsRefusedWithItsReason) {
    const double pi = std::acos(-1.0);
    // Types and axes work together here: with type 1, axes 3, 4 and 5 turn about x, y and z, and
    // axis 0 moves along x. With type 2 the axis is a joint. The nextafter rows use the doubles
    // directly beside pi, which shows that pi itself is already refused.
    const struct {
        const char* name;
        std::int32_t type, axis;
        bool useStep;
        double stepJoint;
        bool refused;
    } cases[] = {
        {"about x by 1e5 rad", 1, 3, true, 1e5, true},
        {"about z, just past half a turn", 1, 5, true, std::nextafter(pi, 4.0), true},
        {"about y the other way round", 1, 4, true, -4.0, true},
        {"half a turn, which turns either way", 1, 3, true, pi, true},
        {"just short of half a turn", 1, 3, true, std::nextafter(pi, 0.0), false},
        {"a small step", 1, 5, true, 0.05, false},
        {"along x: the rotation step is not taken", 1, 0, true, 1e5, false},
        {"continuous: no step is taken", 1, 3, false, 1e5, false},
        {"a joint's step past half a turn", 2, 3, true, 4.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = std::dynamic_pointer_cast<MoveJogTask>(TaskBeanFactory::createTaskByName("moveJog"));
        ASSERT_NE(nullptr, t);
        t->jog_type = c.type;
        t->axis_num = c.axis;
        t->use_step = c.useStep;
        t->step_jointValue = c.stepJoint;
        // This step and the speed are kept at ordinary values, so that a refusal can come from the
        // rotation step alone.
        t->step_cartvalue = 0.001;
        t->vel = 20.0;
        EXPECT_EQ(!c.refused, t->checkValid());
        // An accepted jog must leave the error text empty, not merely return true.
        EXPECT_EQ(t->getErrorCode(), c.refused ? MoveJogTask::kRotationStepBeyondHalfTurn : "");
    }
}

TEST_F(MoveJogTest, JogDescriptionShowsTheCommandedJoints) {
    // The global pointer is borrowed for this test and has to be put back at its end.
    RobotState* savedState = GlobalValue::s_robot_state.load();
    // The test owns this state, while the global holds a bare pointer to it. The old pointer must
    // be back before this object is destroyed, or the global would point at freed memory.
    auto state = std::make_unique<RobotState>();
    state->commandPosition[0] = 0.5;
    state->commandPosition[6] = -1.0;
    state->commandPosition[7] = 9.0;  // beyond the seven shown
    GlobalValue::s_robot_state = state.get();
    MoveJogTask t;
    t.vel = 0.1;
    // Numbers appear with six decimals and the bool use_step as 0. Direction 1 and type 2 are the
    // defaults of a new jog.
    EXPECT_EQ("MoveJogTask:current_joint_pos:0.500000,0.000000,0.000000,0.000000,0.000000,0.000000,-1.000000 "
              "jog_direction:1 jog_type:2 axis_num:0 vel:0.100000 jog_coordinate:0 use_step:0 "
              "step_jointValue:0.000000 step_cartvalue:0.000000",
              t.getDescribe());
    GlobalValue::s_robot_state = savedState;
}

TEST_F(MoveJogTest, ExternalAxisJogRequest) {
    auto t = std::dynamic_pointer_cast<MoveJogEAxisTask>(TaskBeanFactory::createTaskByName("moveJogEAxis"));
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(35, t->getSubtaskType());
    // The id stands beside "req", not inside it, and becomes the task's id. There is no
    // "robot_link" here, so b_link stays false.
    t->fromString(R"({"task":"moveJogEAxis","id":2,"req":{"name":"rail_1","jog_direction":-1,"vel":0.2}})");
    EXPECT_EQ("rail_1", t->name);
    EXPECT_EQ(-1, t->jog_direction);
    EXPECT_DOUBLE_EQ(0.2, t->vel);
    EXPECT_FALSE(t->b_link);
    EXPECT_EQ(2, t->getTaskId());
    EXPECT_EQ("MoveJogEAxisTask:name:rail_1 jog_direction:-1 vel:0.200000 b_link:0", t->getDescribe());
    t->fromString(R"({"task":"moveJogEAxis","req":{"name":"rail_2","robot_link":true}})");
    EXPECT_TRUE(t->b_link);
    // A name is required. The request gives a valid vel without one and must be refused as a
    // whole.
    EXPECT_THROW(t->fromString(R"({"task":"moveJogEAxis","req":{"vel":1}})"), std::logic_error);
    EXPECT_EQ("rail_2", t->name) << "a refused request leaves the task as it was";
}

TEST_F(MoveJogTest, JogsEndAsErrorsWhileTheirCycleIsMissing) {
    std::shared_ptr<Task> tasks[] = {TaskBeanFactory::createTaskByName("moveJog"),
                                     TaskBeanFactory::createTaskByName("moveJogEAxis")};
    for (const auto& t : tasks) {
        // Emptied for each task, so that the single record expected below comes from this task's
        // run.
        drainErrors();
        t->run(nullptr);
        EXPECT_TRUE(t->isEnded());
        EXPECT_EQ(Task::Error, t->getTaskState());
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(1u, errors.size());
        // The code is put together as the category in the upper 16 bits and the number in the
        // lower ones, the same layout the other move errors have.
        EXPECT_EQ((MoveTaskRun::kErrorCategory << 16) | MoveTaskRun::kUnavailableNumber, errors[0].code);
        // A second step on the ended jog must not report the same error again; otherwise a jog
        // stepped in each cycle would flood the list.
        t->run(nullptr);
        EXPECT_TRUE(drainErrors().empty()) << "an ended jog is left alone";
    }
}

}  // namespace
}  // namespace rc::control
