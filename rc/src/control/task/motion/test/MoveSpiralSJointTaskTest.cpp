// The spiral and the S-joint move tasks: their descriptions, types, copies
// and registry entry, and their run step against a scripted controller (the
// common step on their own checkpoint ranges, the recovery start asked for in
// every cycle of a pending recovery, no allocation, no run without an owner).
#include <array>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AllocCounter.h"
#include "control/base/CrashSignal.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/model/DataBlock.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/motion/MotionOperations.h"
#include "control/task/motion/MoveSJointTask.h"
#include "control/task/motion/MoveSpiralTask.h"
#include "control/task/motion/MoveTaskLinks.h"
#include "control/task/motion/MoveTasks.h"
#include "control/task/motion/test/MoveStepSuite.h"

namespace rc::control {
namespace {

using State = Task::StateTask;

// The text of the three triggers when none is set: a trigger of type 0 prints its type and nothing
// else. With type 1 the io, value, time, dist and event follow, as the S-joint case with a trigger
// spells out.
const char* const kNoOps = "start_op:{type:0},finish_op:{type:0},pause_op:{type:0}";

// --- descriptions -----------------------------------------------------------

struct DescribeCase {
    // Shown only in the failure message, to tell which row of the table broke.
    const char* name;
    // Held by the base pointer, so both task classes go through the same loop and getDescribe is
    // reached as a virtual call.
    std::shared_ptr<Task> task;
    std::string text;
};

// Builds a new task on each call, so a test may change or run its spiral without touching
// another's. The use_q_near, use_tcp and use_wobj flags are left at their defaults, which print as
// 0. The values set here reappear in the expected texts below, so a change here must be made there
// too.
std::shared_ptr<MoveSpiralTask> spiral() {
    auto t = std::make_shared<MoveSpiralTask>();
    t->center_pose = {0.4, -0.1, 0.3, 3.1, 0.0, -1.5};
    t->target_pose = {0.5, 0.0, 0.25, 0.0, 0.1, 0.0};
    t->q_near = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    t->rev = 3.5;
    t->axis_length = 0.02;
    t->target_radius = 0.01;
    t->mode = 1;
    t->vel = 0.05;
    t->acc = 0.5;
    t->defined_acc = true;
    return t;
}

// Builds a task with the given number of points; 0 gives an empty list. Only the first joint
// differs between points: it is 0.1 * (i + 1), so two points start with 0.1 and 0.2 and a wrong
// order or a repeated point shows in the text.
std::shared_ptr<MoveSJointTask> sjoint(std::size_t points) {
    auto t = std::make_shared<MoveSJointTask>();
    for (std::size_t i = 0; i < points; ++i) {
        MoveSJointTask::JointData p;
        // Seven entries, the last one not zero, so a text that stopped after six joints would not
        // match.
        p.pos = {0.1 * static_cast<double>(i + 1), -0.5, 0, 0, 0, 0, 0.25};
        p.vel = 1.0;
        p.acc = 2.5;
        p.time = 0.004;
        t->getData().points.push_back(p);
    }
    return t;
}

TEST(MoveSpiralSJointDescribe, TextsByClass) {
    // Turns on what the plain spiral leaves off: tcp_name, tcp_bias, wobj_name and wobj_bias
    // appear in the text only with their use flag set, whereas q_near is printed either way and
    // only its flag changes from 0 to 1.
    auto withFrames = spiral();
    withFrames->use_q_near = true;
    withFrames->use_tcp = true;
    withFrames->tool.setName("torch");
    withFrames->tool.bias = {0, 0, 0.2, 0, 0, 0};
    withFrames->use_wobj = true;
    withFrames->wobj.setName("table");
    withFrames->wobj.bias = {1, 0, 0, 0, 0, -0.5};
    withFrames->defined_acc = false;
    auto triggered = sjoint(1);
    triggered->getData().op.start_op.type = 1;
    triggered->getData().op.start_op.io = 7;

    // The texts are compared character by character, so spelling, blanks and separators all count.
    // Numbers have six decimals (3.5 becomes 3.500000) and flags print as 0 or 1. For the S-joint,
    // one blank stands before "Op:" when the list is empty and two when it follows a point.
    const std::vector<DescribeCase> cases = {
        {"spiral: no colon after the prefix, target pose separated by comma and blank", spiral(),
         "MoveSprialTaskcenter_pose:0.400000,-0.100000,0.300000,3.100000,0.000000,-1.500000 "
         "target_pose:0.500000, 0.000000, 0.250000, 0.000000, 0.100000, 0.000000 use_q_near:0 "
         "q_near:0.100000,0.200000,0.300000,0.400000,0.500000,0.600000 rev:3.500000 axis_length:0.020000 "
         "target_radius:0.010000 mode:1 vel:0.050000 acc:0.500000 use_tcp:0 use_wobj:0 Op:" +
             std::string(kNoOps) + " defined_acc:1"},
        {"spiral with its own tool and work object", withFrames,
         "MoveSprialTaskcenter_pose:0.400000,-0.100000,0.300000,3.100000,0.000000,-1.500000 "
         "target_pose:0.500000, 0.000000, 0.250000, 0.000000, 0.100000, 0.000000 use_q_near:1 "
         "q_near:0.100000,0.200000,0.300000,0.400000,0.500000,0.600000 rev:3.500000 axis_length:0.020000 "
         "target_radius:0.010000 mode:1 vel:0.050000 acc:0.500000 use_tcp:1 tcp_name:torch "
         "tcp_bias:0.000000,0.000000,0.200000,0.000000,0.000000,0.000000 use_wobj:1 wobj_name:table "
         "wobj_bias:1.000000,0.000000,0.000000,0.000000,0.000000,-0.500000 Op:" +
             std::string(kNoOps) + " defined_acc:0"},
        {"S-joint without points: the label, then the blank before the triggers", sjoint(0),
         "MoveSJointTask:joints_data: Op:" + std::string(kNoOps)},
        {"S-joint with one point and a trigger", triggered,
         "MoveSJointTask:joints_data:{pos:0.100000,-0.500000,0.000000,0.000000,0.000000,0.000000,0.250000 "
         "vel:1.000000 acc:2.500000 time:0.004000}  Op:start_op:{type:1,io:7,value:0.000000,time:0.000000,"
         "dist:0.000000,event:},finish_op:{type:0},pause_op:{type:0}"},
        {"S-joint with two points", sjoint(2),
         "MoveSJointTask:joints_data:{pos:0.100000,-0.500000,0.000000,0.000000,0.000000,0.000000,0.250000 "
         "vel:1.000000 acc:2.500000 time:0.004000},{pos:0.200000,-0.500000,0.000000,0.000000,0.000000,0.000000,"
         "0.250000 vel:1.000000 acc:2.500000 time:0.004000}  Op:" +
             std::string(kNoOps)},
    };
    for (const DescribeCase& c : cases) EXPECT_EQ(c.text, c.task->getDescribe()) << c.name;
}

TEST(MoveSpiralSJointTask, TypesRegistryAndCopies) {
    // Comes before the lookup by name, here and in the request test below, so that neither depends
    // on another test having run first.
    TaskBeanFactory::init();
    auto made = TaskBeanFactory::createTaskByName("moveSJoint");
    // A fatal check, because the lines below dereference the made task.
    ASSERT_NE(nullptr, std::dynamic_pointer_cast<MoveSJointTask>(made));
    EXPECT_EQ(2, made->getMainTaskType());
    EXPECT_EQ(5, made->getSubtaskType());
    EXPECT_TRUE(made->checkValid()) << "never refused at submission";

    auto s = spiral();
    EXPECT_EQ(2, s->getMainTaskType());
    EXPECT_EQ(20, s->getSubtaskType());
    EXPECT_TRUE(s->checkValid());
    auto spiralCopy = std::dynamic_pointer_cast<MoveSpiralTask>(s->copy());
    ASSERT_NE(nullptr, spiralCopy);
    // Equal texts stand for equal fields, which covers what the text prints. With both use flags
    // off, the tool and the work object are not part of this comparison.
    EXPECT_EQ(s->getDescribe(), spiralCopy->getDescribe());
    EXPECT_EQ(spiralCopy, spiralCopy->getSelf()) << "the copy's self reference is its own";

    auto j = sjoint(3);
    auto jointCopy = std::dynamic_pointer_cast<MoveSJointTask>(j->copy());
    ASSERT_NE(nullptr, jointCopy);
    // Changes the copy and then reads the original: if the two shared one list, the original would
    // show 9.0 instead of 1.0.
    jointCopy->getData().points[0].vel = 9.0;
    EXPECT_EQ(1.0, j->getData().points[0].vel) << "the copy holds its own points";
    EXPECT_EQ(jointCopy, jointCopy->getSelf());
}

// The joint spline as every channel builds it: a list without a point is
// refused (the whole path takes the first point's speed), any other list is
// the task's, points and triggers as given; the websocket's request, which
// has no key for a point, is refused with that reason whatever it holds.
TEST(MoveSpiralSJointTask, ASplineWithoutAPointIsRefusedOnEveryChannel) {
    const MoveSJointTask::DataType none;
    // The qualified name is needed to reach the builder under test. A plain sjoint in this file
    // means the helper above, which takes a point count and hides the builder of the same name.
    const Built<MoveSJointTask> refused = rc::control::sjoint(none);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.refusal.argument, kSJointPoints);
    EXPECT_EQ(refused.refusal.reason, "Parameter mismatch");

    MoveSJointTask::DataType two = sjoint(2)->getData();
    two.op.start_op.type = 1;
    two.op.start_op.io = 3;
    const Built<MoveSJointTask> built = rc::control::sjoint(two);
    // Stops here on a refusal, since the checks that follow read through the built task.
    ASSERT_TRUE(built.ok()) << built.refusal.reason;
    ASSERT_EQ(built.task->getData().points.size(), 2u);
    EXPECT_EQ(built.task->getData().points[1].pos, two.points[1].pos);
    EXPECT_EQ(built.task->getData().op.start_op.io, 3u);
    EXPECT_EQ(built.task, built.task->getSelf()) << "owned, so the run can hand it over";

    TaskBeanFactory::init();
    for (const char* request : {R"({"task":"moveSJoint","id":4})",
                                R"({"task":"moveSJoint","id":5,"req":{}})",
                                R"({"task":"moveSJoint","id":6,"block":true,"req":{"points":[{"pos":[0,0,0,0,0,0]}]}})"}) {
        SCOPED_TRACE(request);
        const std::shared_ptr<Task> made = TaskBeanFactory::createTaskByName("moveSJoint");
        ASSERT_NE(made, nullptr);
        // The exception is caught by hand because its text is checked as well: it must hold both
        // the general reason and the hint about the point. Reaching the line after fromString
        // means the request was accepted, which fails the test.
        try {
            made->fromString(request);
            ADD_FAILURE() << "a request without points was read as a move";
        } catch (const std::logic_error& e) {
            const std::string why = e.what();
            EXPECT_NE(why.find("Parameter mismatch"), std::string::npos) << why;
            EXPECT_NE(why.find("at least one point"), std::string::npos) << why;
        }
    }
}

// --- run step ---------------------------------------------------------------

// A controller that reports Running (or what `report` says) and counts calls.
class CountingController : public MoveTaskController {
public:
    // Keeps a plain pointer to the task for comparing identity; it does not own the task and must
    // not be used once the task is gone.
    int init(const std::shared_ptr<Task>& task) override {
        ++inits;
        last = task.get();
        return 0;
    }
    // Plays the motion by writing the scripted state into the task. The flag passed by reference
    // is left as it came.
    void moveTaskStateListen(const std::shared_ptr<Task>& task, bool&) override {
        ++listens;
        task->setTaskState(report);
    }
    int moveRecoveryInit(const std::shared_ptr<Task>&) override {
        ++recoveryInits;
        return 0;
    }
    // Writes the state just as the normal listen does, so a call that should not happen shows in
    // the task's state as well as in the counter.
    void moveRecoveryStateListen(const std::shared_ptr<Task>& task, bool&) override {
        ++recoveryListens;
        task->setTaskState(report);
    }
    void reset() override { ++resets; }
    void switchProtectiveStop(const bool&) override {}

    // Read afresh at every listen, so a test can change it between two runs to let a move finish.
    State report = State::Running;
    int inits = 0, listens = 0, recoveryInits = 0, recoveryListens = 0, resets = 0;
    Task* last = nullptr;
};

using MoveSpiralSJointRunTest = test::MoveStepSuite<CountingController>;

struct RunCase {
    const char* name;
    std::shared_ptr<Task> task;
    // The first checkpoint id of the class; the expected ids are offsets from it.
    int base;
};

TEST_F(MoveSpiralSJointRunTest, CommonStepOnTheClassesOwnCheckpoints) {
    const std::vector<RunCase> cases = {
        {"spiral", spiral(), 0x3000000},
        {"S-joint", sjoint(2), 0x3000800},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the counters and the last pointer back for each row, while the controller object
        // itself stays the same one.
        controller = CountingController();
        controller.report = State::Running;
        // Taken before the first run, so the stop below meets a task that has not started yet.
        const std::shared_ptr<Task> again = c.task->copy();
        c.task->run(nullptr);
        EXPECT_EQ(c.task.get(), controller.last) << "the controller gets the task itself";
        // For the spiral these are 0x3000000, 0x3000006, 0x3000007 and 0x3000008; for the S-joint
        // 0x3000800, 0x3000806, 0x3000807 and 0x3000808.
        EXPECT_EQ((std::vector<int>{c.base, c.base + 6, c.base + 7, c.base + 8}), checkpoints());
        EXPECT_FALSE(c.task->isEnded());
        controller.report = State::Finished;
        c.task->run(nullptr);
        EXPECT_TRUE(c.task->isEnded());
        EXPECT_EQ(State::Finished, c.task->getTaskState());

        // A category-1 stop pauses a program's move on the stop's own id.
        again->source = Task::Program;
        // Called for its effect: it drops the ids recorded by the finishing run, so the next
        // comparison sees those of the stopped run alone.
        checkpoints();
        GlobalValue::s_safety_stop1 = true;
        again->run(nullptr);
        EXPECT_EQ((std::vector<int>{c.base, c.base + 2, c.base + 8}), checkpoints());
        EXPECT_EQ(State::Paused, again->getTaskState());
        // The stop flag is global; left set, it would also hold up the next row's first run.
        test::clearMoveFlags();
    }
}

TEST_F(MoveSpiralSJointRunTest, RecoveryIsStartedInEveryCycleWhateverTheState) {
    struct Case {
        const char* name;
        std::shared_ptr<Task> task;
        int recoveryInits;  // expected with the task already in an end state
    };
    const std::vector<Case> cases = {
        {"spiral", spiral(), 1},
        {"S-joint", sjoint(1), 1},
        {"a planned move keeps the common rule", std::make_shared<MovelTask>(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller = CountingController();
        GlobalValue::s_move_recovery_finish = false;
        // The task has ended before its only run, which separates the two rules: spiral and
        // S-joint still ask for the recovery start, the planned move does not. The controller
        // would report Running, so a state that is still Finished confirms that no listen took
        // place.
        c.task->setTaskState(State::Finished);
        c.task->run(nullptr);
        EXPECT_EQ(c.recoveryInits, controller.recoveryInits);
        EXPECT_EQ(0, controller.recoveryListens);
        EXPECT_TRUE(c.task->isEnded());
        EXPECT_EQ(State::Finished, c.task->getTaskState());
        test::clearMoveFlags();
    }
}

TEST_F(MoveSpiralSJointRunTest, ATaskNoPointerOwnsEndsAsAnErrorWithoutTheController) {
    // A local object has no shared pointer that owns it, so there is nothing to hand to the
    // controller.
    MoveSpiralTask unownedSpiral;
    unownedSpiral.run(nullptr);
    EXPECT_TRUE(unownedSpiral.isEnded());
    EXPECT_EQ(State::Error, unownedSpiral.getTaskState());
    MoveSJointTask unownedJoint;
    unownedJoint.run(nullptr);
    EXPECT_EQ(State::Error, unownedJoint.getTaskState());
    EXPECT_EQ(0, controller.inits + controller.recoveryInits + controller.resets);
}

TEST_F(MoveSpiralSJointRunTest, StepsAllocateNothing) {
    auto s = spiral();
    auto j = sjoint(4);
    // One run of each task before counting starts, so that work done only in a first cycle is not
    // counted.
    s->run(nullptr);
    j->run(nullptr);
    // Counting begins here, so building the tasks and their points stays outside it.
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 50; ++i) {
        s->run(nullptr);
        j->run(nullptr);
    }
    GlobalValue::s_move_recovery_finish = false;  // and the recovery branch
    for (int i = 0; i < 10; ++i) {
        s->run(nullptr);
        j->run(nullptr);
    }
    EXPECT_EQ(0u, scope.count());
    // Each normal run calls init once: 50 rounds of two tasks plus the two runs before counting
    // give 102. The ten recovery rounds add nothing to it and give 10 * 2 = 20 recovery starts
    // instead, one in every cycle.
    EXPECT_EQ(100 + 2, controller.inits);
    EXPECT_EQ(20, controller.recoveryInits);
}

}  // namespace
}  // namespace rc::control
