// The speed override, the jog speed and the jog defaults: what each request
// reads, which values are refused before dispatch, what a run writes, and
// the texts the dispatcher logs.
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/RobotModel.h"
#include "control/task/RobotService.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/param/SpeedJogSettingTasks.h"

namespace rc::control {
namespace {

using rc::control::test::drainErrors;

// A robot model of the process and the jog defaults, restored afterwards.
class SpeedJogSettingTasksTest : public ::testing::Test {
protected:
    // Installs the fixture's own model behind the process-wide pointer and keeps a copy of each
    // jog default that the cases below overwrite.
    void SetUp() override {
        // The old pointer has to be read before the next line replaces it. In the other order
        // TearDown would put back the address of this fixture's member, which dies with the
        // fixture.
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
    // GoogleTest runs this after a failed fatal assertion too, so a case that stops halfway still
    // hands the globals back to the tests that follow.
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

    // GoogleTest builds a new fixture object for each test, so each one starts with an untouched
    // model whatever an earlier test stored.
    RobotModel model;
    RobotModel* saved_model = nullptr;
    std::uint8_t saved_type = 0, saved_coord = 0;
    std::int32_t saved_teach_coord = 0;
    bool saved_use_step = false;
    double saved_step_j = 0.0, saved_step_l = 0.0;
};

// SetUp writes neither percentage, so the 50 comes from RobotModel itself. The refusal loop in the
// next test relies on it as its "unchanged" value.
TEST_F(SpeedJogSettingTasksTest, SpeedsStartAtHalfUntilTheProjectSetsThem) {
    EXPECT_DOUBLE_EQ(50.0, model.globalSpeed);
    EXPECT_DOUBLE_EQ(50.0, model.jogSpeed);
}

// Submitted as a front end does: a refused speed ends with 8 before any
// handler sees it and leaves both percentages as they were.
TEST_F(SpeedJogSettingTasksTest, SpeedsOutsideTheirRangeAreRefusedBeforeDispatch) {
    // The flag jog picks the task class, since the two ranges differ at their lower end.
    struct Case {
        const char* name;
        bool jog;
        double speed;
        bool valid;
    };
    // The override accepts 0 to 100 with both ends included, while the jog speed must lie above 0:
    // 0 is refused and 0.01 passes. NaN has its own row because ordered comparisons with it are
    // false, so a check that merely looked for "below 0 or above 100" would let it through.
    const Case cases[] = {
        {"override 0", false, 0.0, true},           {"override 100", false, 100.0, true},
        {"override 100.5", false, 100.5, false},    {"override -0.5", false, -0.5, false},
        {"override NaN", false, std::nan(""), false}, {"jog 0", true, 0.0, false},
        {"jog 0.01", true, 0.01, true},             {"jog 100", true, 100.0, true},
        {"jog 100.5", true, 100.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The checks after the branches are shared through the base pointer. The speed is a member
        // of the concrete classes, so it is set before the task is handed to this pointer.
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
        // Accepted speeds are not dispatched. A run would store them in the model, and the
        // comparisons with 50 for the later rows would fail.
        if (c.valid) continue;
        // The refusal is visible in two places, the value returned by the call and the state left
        // in the task, and both must agree.
        EXPECT_EQ(Task::ParameterMismatch, RobotService::call(task, Task::Rpc, -1, -1));
        EXPECT_EQ(Task::ParameterMismatch, task->getTaskState());
        // Both percentages are compared for either class, so a refused speed that landed in the
        // wrong one would show as well.
        EXPECT_DOUBLE_EQ(50.0, model.globalSpeed);
        EXPECT_DOUBLE_EQ(50.0, model.jogSpeed);
    }
}

// Calls run directly, without the dispatcher's check in front. After each run the other percentage
// is compared too: the override goes to 0 while jog stays at 50, then jog goes to 12.5 while the
// override stays at 0.
TEST_F(SpeedJogSettingTasksTest, ARunStoresTheSpeedInTheModel) {
    ChangeSpeedTask speed;
    // Zero is a legal override and must be stored like any other number, not be taken for "no
    // speed given".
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
    // The run notices the null pointer and reports it through the task state instead of writing.
    // The model member is still alive here; just the global pointer was cleared, and TearDown sets
    // it again.
    EXPECT_EQ(Task::Error, early.getTaskState());
}

// The type is stored as it comes except for 255, which swaps 1 and 2.
TEST_F(SpeedJogSettingTasksTest, JogTypeIsSetOrToggled) {
    struct Case {
        const char* name;
        std::uint8_t before;
        std::uint8_t type;
        std::uint8_t after;
    };
    // A type outside the pair, such as 7, is stored unchecked. The toggle acts on 1 and 2; from 0
    // it leaves 0, so an unset type does not turn into a joint or Cartesian one.
    const Case cases[] = {
        {"set Cartesian", 2, 1, 1},     {"set joint", 1, 2, 2},      {"set unchecked", 1, 7, 7},
        {"toggle 1 to 2", 1, 255, 2},   {"toggle 2 to 1", 2, 255, 1}, {"toggle leaves 0", 0, 255, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded on each pass, because the previous row left its own result in the global.
        GlobalValue::s_jog_type = c.before;
        SetJogTypeTask t;
        t.type = c.type;
        t.run(nullptr);
        EXPECT_EQ(Task::Finished, t.getTaskState());
        EXPECT_EQ(c.after, GlobalValue::s_jog_type.load());
    }
    // Toggled twice from 1: back at 1.
    GlobalValue::s_jog_type = 1;
    // A new task is made each round, so the state between the two toggles lives in the global
    // alone: 1 becomes 2, then 1. The single toggles in the table above rule out a run that does
    // nothing.
    for (int i = 0; i < 2; ++i) {
        SetJogTypeTask t;
        t.type = SetJogTypeTask::kToggle;
        t.run(nullptr);
    }
    EXPECT_EQ(1, GlobalValue::s_jog_type.load());
}

// One frame request writes two places, the jog coordinate and the frame inside the hand-guiding
// record. Both are compared because they have to stay in step.
TEST_F(SpeedJogSettingTasksTest, JogFrameAndStepsAreStored) {
    SetJogRefCoordTask frame;
    frame.type = 3;
    frame.run(nullptr);
    EXPECT_EQ(Task::Finished, frame.getTaskState());
    EXPECT_EQ(3, GlobalValue::s_jog_coordinate.load());
    EXPECT_EQ(3, GlobalValue::s_handteach_param.cartesian_teach_coord_type);

    // The joint and Cartesian steps get different numbers, so storing them the wrong way round
    // would be noticed.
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

// Whole and fractional JSON numbers are both accepted for a speed. The same task object is read
// three times on purpose, so values left from an earlier read can be told from new ones.
TEST_F(SpeedJogSettingTasksTest, RequestsAreReadAsTheirKeysSay) {
    ChangeSpeedTask speed;
    speed.fromString(R"({"task":"changeSpeed","id":4,"req":{"speed":35}})");
    EXPECT_DOUBLE_EQ(35.0, speed.speed);
    speed.fromString(R"({"task":"changeSpeed","req":{"speed":12.25}})");
    EXPECT_DOUBLE_EQ(12.25, speed.speed);
    // The object still holds 12.25 at this point. Ending at 0 shows that a missing key writes zero
    // and does not keep the earlier value.
    speed.fromString(R"({"task":"changeSpeed","req":{}})");
    EXPECT_DOUBLE_EQ(0.0, speed.speed);

    ChangeJogSpeedTask jog;
    jog.fromString(R"({"task":"changeJogSpeed","req":{"speed":80}})");
    EXPECT_DOUBLE_EQ(80.0, jog.speed);

    // One table serves the jog type and the jog frame, as both tasks read the key "type" in the
    // same way.
    struct TypeCase {
        const char* name;
        const char* text;
        std::uint8_t type;
    };
    // The number is cut to its low byte rather than refused: 258 is 256 + 2, so 2 is stored. A
    // missing key gives 0.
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
    // The step switch turns on for the JSON literal true alone, so the number 1 reads as off. The
    // step sizes accept whole numbers, and 1 and 2 become 1.0 and 2.0.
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

// A request is taken whole or not at all: the throw has to come before the first member is
// written. Callers can rely on std::logic_error for each of these failures.
TEST_F(SpeedJogSettingTasksTest, MalformedRequestsChangeNothing) {
    // In order: no JSON, JSON that is no object, no "req", and a value of the wrong kind. A
    // missing "req" throws, whereas the empty "req" of the test above reads as zeros.
    const char* bad[] = {
        "not json", R"([1,2])", R"({"task":"changeSpeed"})", R"({"task":"t","req":{"speed":"fast"}})",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        ChangeSpeedTask t;
        // The marker differs from the 0 that a missing speed would give, so a member cleared
        // before the failure would be seen.
        t.speed = 42.0;
        EXPECT_THROW(t.fromString(text), std::logic_error);
        EXPECT_DOUBLE_EQ(42.0, t.speed);
    }
    SetJogTypeTask type;
    type.type = 2;
    // A fraction is refused for the type, although a whole number that is too large is merely cut
    // to its low byte.
    EXPECT_THROW(type.fromString(R"({"task":"t","req":{"type":1.5}})"), std::logic_error);
    EXPECT_EQ(2, type.type);
    SetJogStepModeTask steps;
    steps.step_j = 0.5;
    EXPECT_THROW(steps.fromString(R"({"task":"t","req":{"step_j":"x"}})"), std::logic_error);
    EXPECT_DOUBLE_EQ(0.5, steps.step_j);
}

// Numbers of type double are printed with six decimals and booleans as 0 or 1. The blank at the
// end of the type and frame texts belongs to the expected string.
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
    // Seven decimals are given so that the rounding to six is visible: 0.0087242 is logged as
    // 0.008724.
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

// The numbers belong to the class, not to a request, so default-made temporaries are enough to ask
// for them.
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

namespace rc::control {
namespace {

// The hand-guiding record, the joint count and the jog frame, restored
// afterwards.
class HandTeachParameterTaskTest : public ::testing::Test {
protected:
    // Fixes the joint count at six after saving the old one. The record has ten joint slots, and
    // this count decides how many of them are filled by one overall number, checked and logged.
    void SetUp() override {
        saved_param = GlobalValue::s_handteach_param;
        saved_joints = GlobalValue::s_joint_count.load();
        saved_coord = GlobalValue::s_jog_coordinate.load();
        GlobalValue::s_joint_count = 6;
    }
    void TearDown() override {
        GlobalValue::s_handteach_param = saved_param;
        GlobalValue::s_joint_count = saved_joints;
        GlobalValue::s_jog_coordinate = saved_coord;
    }
    // Wraps the text of a "req" object into a full request, so req must be a JSON object by
    // itself. The task is new on each call, hence keys left out show what the reader puts in their
    // place.
    static std::shared_ptr<SetHandTeachParameterTask> fromReq(const std::string& req) {
        auto task = std::make_shared<SetHandTeachParameterTask>();
        task->fromString(R"({"id":3,"task":"setHandTeachParameter","req":)" + req + "}");
        return task;
    }

    HandTeachParam saved_param;
    int saved_joints = 0;
    std::uint8_t saved_coord = 0;
};

using HandTeachScales10 = std::array<std::int32_t, HandTeachParam::kJoints>;
using HandTeachScales6 = std::array<std::int32_t, HandTeachParam::kDirections>;
using HandTeachDirections = std::array<bool, HandTeachParam::kDirections>;

TEST_F(HandTeachParameterTaskTest, RequestsAreReadAsTheirKeysSay) {
    // Each row lists the full expected record, including the slots its request does not name.
    // Empty braces for the directions stand for six times false.
    struct HandTeachReadCase {
        const char* name;
        const char* req;
        std::int32_t space, joint, cart;
        HandTeachScales10 joints;
        HandTeachScales6 carts;
        HandTeachDirections directions;
        // A joint scale of 20 fills slots 0 to 5 for the six-joint arm and leaves slots 6 to 9 at
        // 50. An array writes just the slots it has: [10,20] changes two. A missing gravity key
        // reads as true, but the number 1 reads as false, since a given value must be the literal
        // true.
        bool gravity;
    } const cases[] = {
        {"only the space: every scale 50, gravity check on", R"({"active_space":1})", 1, 50, 50,
         {50, 50, 50, 50, 50, 50, 50, 50, 50, 50}, {50, 50, 50, 50, 50, 50}, {}, true},
        {"one number for the Cartesian scales", R"({"cartesian_teach_scale_advanced":30})", 0, 50, 50,
         {50, 50, 50, 50, 50, 50, 50, 50, 50, 50}, {30, 30, 30, 30, 30, 30}, {}, true},
        {"directions true only for the literal true", R"({"cartesian_teach_direction":[true,1,true]})", 0, 50,
         50, {50, 50, 50, 50, 50, 50, 50, 50, 50, 50}, {50, 50, 50, 50, 50, 50},
         {true, false, true, false, false, false}, true},
        {"overall scales fill the arm joints and all directions",
         R"({"joint_teach_scale":20,"cartesian_teach_scale":70,"check_gravity":false})", 0, 20, 70,
         {20, 20, 20, 20, 20, 20, 50, 50, 50, 50}, {70, 70, 70, 70, 70, 70}, {}, false},
        {"arrays slot by slot, the rest kept",
         R"({"joint_teach_scale_advanced":[10,20],"cartesian_teach_scale_advanced":[1,2,3],"check_gravity":1})",
         0, 50, 50, {10, 20, 50, 50, 50, 50, 50, 50, 50, 50}, {1, 2, 3, 50, 50, 50}, {}, false},
        {"one number for the arm joints", R"({"joint_teach_scale_advanced":40})", 0, 50, 50,
         {40, 40, 40, 40, 40, 40, 50, 50, 50, 50}, {50, 50, 50, 50, 50, 50}, {}, true},
    };
    // None of the requests names a frame, so the 3 found in the record can come from this global
    // alone.
    GlobalValue::s_jog_coordinate = 3;
    for (const HandTeachReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto task = fromReq(c.req);
        const HandTeachParam& p = task->param;
        EXPECT_EQ(c.space, p.active_space);
        EXPECT_EQ(c.joint, p.joint_teach_scale);
        EXPECT_EQ(c.cart, p.cartesian_teach_scale);
        EXPECT_EQ(c.joints, p.joint_teach_scale_advanced);
        EXPECT_EQ(c.carts, p.cartesian_teach_scale_advanced);
        EXPECT_EQ(c.directions, p.cartesian_teach_direction);
        EXPECT_EQ(c.gravity, p.check_gravity);
        EXPECT_EQ(3, p.cartesian_teach_coord_type) << "the frame is the current jog frame";
    }
}

// Each scale the check covers, at both bounds; the slots beyond the arm's
// joints and the unchecked members do not count.
TEST_F(HandTeachParameterTaskTest, ScalesOutsideOneToHundredAreRefusedBeforeDispatch) {
    // The change is a plain function pointer, so the lambdas in the table must not capture
    // anything.
    struct HandTeachCheckCase {
        const char* name;
        void (*change)(HandTeachParam&);
        // Scales from 1 to 100 are accepted with both ends included. Slots count from 0, so "joint
        // 6" is slot 5 and is checked, while "joint 7" is slot 6 and is skipped for an arm of six
        // joints.
        bool valid;
    } const cases[] = {
        {"defaults", [](HandTeachParam&) {}, true},
        {"overall joint scale 0", [](HandTeachParam& p) { p.joint_teach_scale = 0; }, false},
        {"overall joint scale 100", [](HandTeachParam& p) { p.joint_teach_scale = 100; }, true},
        {"overall joint scale 101", [](HandTeachParam& p) { p.joint_teach_scale = 101; }, false},
        {"joint 2 at 0", [](HandTeachParam& p) { p.joint_teach_scale_advanced[1] = 0; }, false},
        {"joint 6 at 101", [](HandTeachParam& p) { p.joint_teach_scale_advanced[5] = 101; }, false},
        {"joint 7 of a six-joint arm at 0", [](HandTeachParam& p) { p.joint_teach_scale_advanced[6] = 0; }, true},
        {"overall Cartesian scale 0", [](HandTeachParam& p) { p.cartesian_teach_scale = 0; }, false},
        {"Cartesian rz at 1", [](HandTeachParam& p) { p.cartesian_teach_scale_advanced[5] = 1; }, true},
        {"Cartesian rz at 0", [](HandTeachParam& p) { p.cartesian_teach_scale_advanced[5] = 0; }, false},
        {"space and frame unchecked",
         [](HandTeachParam& p) {
             p.active_space = -4;
             p.cartesian_teach_coord_type = -1;
         },
         true},
    };
    for (const HandTeachCheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = std::make_shared<SetHandTeachParameterTask>();
        // The change is applied straight to the default record, which is valid by itself as the
        // first row shows. The single altered member therefore decides the outcome.
        c.change(task->param);
        EXPECT_EQ(c.valid, task->checkValid());
        if (c.valid) continue;
        // A marker no task here carries: had the run been reached, it would have replaced the
        // whole record and this 9 with it.
        GlobalValue::s_handteach_param.active_space = 9;
        EXPECT_EQ(Task::ParameterMismatch, RobotService::call(task, Task::Rpc, -1, -1));
        EXPECT_EQ(9, GlobalValue::s_handteach_param.active_space) << "a refused record changes nothing";
    }
    // Unlike the fixture above, this one does not drain in SetUp or TearDown, so the test that
    // goes through the dispatcher does it itself.
    test::drainErrors();
}

// Arrays longer than their slots are refused, eleven entries for ten joints and seven for six
// directions. The directions must be an array, while the scales also take one number.
TEST_F(HandTeachParameterTaskTest, MalformedRequestsChangeNothing) {
    const char* const reqs[] = {
        R"({"joint_teach_scale_advanced":[1,2,3,4,5,6,7,8,9,10,11]})",
        R"({"cartesian_teach_scale_advanced":[1,2,3,4,5,6,7]})",
        R"({"cartesian_teach_direction":[true,true,true,true,true,true,true]})",
        R"({"cartesian_teach_direction":true})",
        R"({"joint_teach_scale":30.5})",
        R"({"joint_teach_scale_advanced":[50,"x"]})",
    };
    for (const char* req : reqs) {
        SCOPED_TRACE(req);
        auto task = std::make_shared<SetHandTeachParameterTask>();
        // No request below names the active space, and a missing one would read as 0. The 7
        // survives only if the failed read wrote nothing back.
        task->param.active_space = 7;
        EXPECT_THROW(task->fromString(std::string(R"({"id":3,"req":)") + req + "}"), std::logic_error);
        EXPECT_EQ(7, task->param.active_space);
        // For the array of eleven entries, writing slot by slot before checking the length would
        // leave 1 here.
        EXPECT_EQ(50, task->param.joint_teach_scale_advanced[0]);
    }
}

TEST_F(HandTeachParameterTaskTest, ARunReplacesTheWholeRecordAndDescribesIt) {
    auto task = std::make_shared<SetHandTeachParameterTask>();
    HandTeachParam& p = task->param;
    p.active_space = 1;
    p.joint_teach_scale = 60;
    // The scales differ from slot to slot, so a copy that shifts or mixes slots cannot pass.
    p.joint_teach_scale_advanced = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    p.cartesian_teach_direction = {true, false, false, true, false, true};
    p.cartesian_teach_scale = 70;
    p.cartesian_teach_scale_advanced = {21, 22, 23, 24, 25, 26};
    p.cartesian_teach_coord_type = 2;
    p.check_gravity = true;
    // Sets the global back to defaults first, so the values compared below must come from this
    // run.
    GlobalValue::s_handteach_param = HandTeachParam();
    task->run(nullptr);
    EXPECT_EQ(Task::Finished, task->getTaskState());
    const HandTeachParam& g = GlobalValue::s_handteach_param;
    EXPECT_EQ(1, g.active_space);
    EXPECT_EQ(60, g.joint_teach_scale);
    EXPECT_EQ(p.joint_teach_scale_advanced, g.joint_teach_scale_advanced);
    EXPECT_EQ(p.cartesian_teach_direction, g.cartesian_teach_direction);
    EXPECT_EQ(70, g.cartesian_teach_scale);
    EXPECT_EQ(p.cartesian_teach_scale_advanced, g.cartesian_teach_scale_advanced);
    EXPECT_EQ(2, g.cartesian_teach_coord_type);
    EXPECT_TRUE(g.check_gravity);
    // The log names the first six of the ten joint scales, as the joint count is six: 11 to 16
    // appear, 17 to 20 do not.
    EXPECT_EQ(
        "SetHandTeachParameterTask:param:active_space:1 joint_teach_scale:60 "
        "joint_teach_scale_advanced:11,12,13,14,15,16 cartesian_teach_direction:1,0,0,1,0,1 "
        "cartesian_teach_scale:70 cartesian_teach_scale_advanced:21,22,23,24,25,26 "
        "cartesian_teach_coord_type:2 check_gravity:1 ",
        task->getDescribe());
    // With no joints the list is empty and its separating blank goes too, so the next key follows
    // the colon directly.
    GlobalValue::s_joint_count = 0;
    EXPECT_NE(std::string::npos, task->getDescribe().find("joint_teach_scale_advanced:cartesian_teach_direction:"));
    EXPECT_EQ(15, SetHandTeachParameterTask().getSubtaskType());
    EXPECT_EQ(11, SetHandTeachParameterTask().getMainTaskType());
}

// Made by name: the prototype's record, a copy keeps the whole record.
TEST_F(HandTeachParameterTaskTest, TheNamedPrototypeCarriesTheDefaultRecord) {
    // The factory is initialised before it is asked for a task by name.
    TaskBeanFactory::init();
    const std::shared_ptr<Task> named = TaskBeanFactory::createTaskByName("setHandTeachParameter");
    ASSERT_NE(named, nullptr);
    // A borrowed view of the object that named owns. The assertions before it and after it stop
    // the test before a null pointer could be used.
    auto* byName = dynamic_cast<SetHandTeachParameterTask*>(named.get());
    ASSERT_NE(byName, nullptr);
    const HandTeachParam& p = byName->param;
    EXPECT_EQ(0, p.active_space);
    EXPECT_EQ(50, p.joint_teach_scale);
    EXPECT_EQ(HandTeachScales10({50, 50, 50, 50, 50, 50, 50, 50, 50, 50}), p.joint_teach_scale_advanced);
    EXPECT_EQ(HandTeachDirections{}, p.cartesian_teach_direction);
    EXPECT_EQ(50, p.cartesian_teach_scale);
    EXPECT_EQ(HandTeachScales6({50, 50, 50, 50, 50, 50}), p.cartesian_teach_scale_advanced);
    EXPECT_EQ(0, p.cartesian_teach_coord_type);
    // The default record has the gravity check off. It is the reading of a request that turns it
    // on when the key is missing.
    EXPECT_FALSE(p.check_gravity);
    // Slot 9 lies beyond a six-joint arm, so the copy has to carry the ten slots whatever the
    // joint count is.
    byName->param.joint_teach_scale_advanced[9] = 7;
    byName->param.check_gravity = true;
    const auto copied = std::dynamic_pointer_cast<SetHandTeachParameterTask>(named->copy());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(7, copied->param.joint_teach_scale_advanced[9]);
    EXPECT_TRUE(copied->param.check_gravity);
}

}  // namespace
}  // namespace rc::control
