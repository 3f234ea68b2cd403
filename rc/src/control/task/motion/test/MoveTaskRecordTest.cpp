// The move data record, the move task base (blend permission, self reference,
// record access, copies) and the description texts.
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/base/GlobalValue.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "control/task/motion/MoveTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

// NaN compares false with any number, so a test written as rad > 0 refuses it, while one written
// as not rad <= 0 would let it through. The blend permission cases rely on this difference.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The record is read through a freshly made task, so the test covers what the task's construction
// leaves behind as well as the record's own defaults.
TEST(MoveData, NewTaskStartsCleared) {
    auto t = std::make_shared<MovejTask>();
    const MoveData& d = t->getData();
    for (double v : d.target_pos) EXPECT_EQ(0.0, v);
    for (double v : d.target_pose) EXPECT_EQ(0.0, v);
    for (double v : d.q_near) EXPECT_EQ(0.0, v);
    EXPECT_EQ(0, d.op.start_op.type);
    EXPECT_EQ(0, d.op.finish_op.type);
    EXPECT_EQ(0, d.op.pause_op.type);
    EXPECT_TRUE(d.op.start_op.event.empty());
    // Unlike the numbers and flags around them, interval and defined_acc do not start at zero or
    // false. Filling the record with zero bytes would therefore not give a cleared record.
    EXPECT_EQ(1.0, d.interval);
    EXPECT_TRUE(d.defined_acc);
    EXPECT_FALSE(d.use_q_near);
    EXPECT_FALSE(d.use_tcp);
    EXPECT_FALSE(d.use_wobj);
    EXPECT_EQ('\0', d.tcp.name[0]);
    EXPECT_EQ('\0', d.wobj.name[0]);
    EXPECT_TRUE(d.pose_data.empty());
    EXPECT_TRUE(d.eaxis_scheme_name.empty());
    EXPECT_EQ(0.0, d.vel);
    EXPECT_EQ(0.0, d.acc);
    EXPECT_EQ(0.0, d.rad);
    EXPECT_FALSE(t->getBlendPermission());
    // The pair 2 and 2 is what routes a joint move: the dispatcher test of the run step registers
    // its handler for exactly this pair and receives a MovejTask through it.
    EXPECT_EQ(2, t->getMainTaskType());
    EXPECT_EQ(2, t->getSubtaskType());
    EXPECT_FALSE(t->checkValid()) << "a zero speed is no valid joint move";
}

// Samples of the different kinds of storage are changed first: fixed arrays, lists, nested trigger
// texts, tool and work object, plain numbers and flags. Nothing enumerates the fields of the
// record, so a new field is covered when it gets a line both before and after the clear.
TEST(MoveData, ClearUndoesEveryField) {
    MoveData d;
    // Index 6 is the last of the seven joint values, and bias[5] below is the last of six. A clear
    // that stops one entry short would leave them set and fail here.
    d.target_pos[6] = 1;
    d.pose_data.resize(3);
    d.point_ops.resize(2);
    d.op.pause_op.type = 2;
    d.op.pause_op.event = "x";
    d.tcp.setName("t");
    d.tcp.mass = 2;
    d.wobj.bias[5] = 1;
    // The chosen values differ from the defaults, so that restoring them can be seen: interval has
    // to come back from 0.2 to 1.0, and defined_acc from false to true.
    d.interval = 0.2;
    d.defined_acc = false;
    d.mode = -3;
    d.timer = 10;
    d.dwell_time.push_back(1);
    d.clear();
    EXPECT_EQ(0.0, d.target_pos[6]);
    EXPECT_TRUE(d.pose_data.empty());
    EXPECT_TRUE(d.point_ops.empty());
    EXPECT_EQ(0, d.op.pause_op.type);
    EXPECT_TRUE(d.op.pause_op.event.empty());
    EXPECT_EQ('\0', d.tcp.name[0]);
    EXPECT_EQ(0.0, d.tcp.mass);
    EXPECT_EQ(0.0, d.wobj.bias[5]);
    EXPECT_EQ(1.0, d.interval);
    EXPECT_TRUE(d.defined_acc);
    EXPECT_EQ(0, d.mode);
    EXPECT_EQ(0, d.timer);
    EXPECT_TRUE(d.dwell_time.empty());
}

// The rule is a strict comparison with zero: 0.0 is refused and 1e-6 is permitted. There is no
// upper bound and no check for a finite value at this point, as the infinite radius shows.
TEST(MoveData, BlendPermissionOnlyForAPositiveRadius) {
    struct Case {
        const char* name;
        double rad;
        bool permitted;
    };
    const Case cases[] = {
        {"zero", 0.0, false},          {"negative", -0.5, false},      {"NaN", kNaN, false},
        {"one micrometre", 1e-6, true}, {"one millimetre", 0.001, true}, {"infinite", HUGE_VAL, true},
    };
    // One task serves all the cases, so the permission has to be worked out from the radius at the
    // time of the call. A value remembered from the first case would stay false and fail from the
    // one micrometre case on.
    auto t = std::make_shared<MovelTask>();
    for (const Case& c : cases) {
        t->getData().rad = c.rad;
        EXPECT_EQ(c.permitted, t->getBlendPermission()) << c.name;
    }
}

// Callers fill a move in place through this reference. If getData returned a copy, the two
// addresses would differ and the speed written below would not reach the task.
TEST(MoveData, GetDataIsTheTasksOwnRecord) {
    auto t = std::make_shared<MovejTask>();
    EXPECT_EQ(&t->getData(), &t->getData());
    t->getData().vel = 42;
    EXPECT_EQ(42, t->data.vel);
}

TEST(MoveData, SetDataReplacesTheWholeRecordWithACopy) {
    auto t = std::make_shared<MoveSPLineTask>();
    // Five way-points are put in before a record with two is set. Finding two afterwards shows
    // replacement; appending would give seven, and overwriting in place would leave five.
    t->getData().pose_data.assign(5, MovePose{1, 1, 1, 1, 1, 1});
    MoveData d;
    d.pose_data.assign(2, MovePose{2, 0, 0, 0, 0, 0});
    d.op.start_op.event = "go";
    t->setData(d);
    // This has to be an ASSERT, because the next line reads index 1 and would run past the end of
    // a shorter list.
    ASSERT_EQ(2u, t->getData().pose_data.size());
    EXPECT_EQ(2.0, t->getData().pose_data[1][0]);
    // Both a list and a string of the source are changed, since these are the members that would
    // betray a shallow copy sharing its storage.
    d.pose_data.clear();
    d.op.start_op.event = "changed";
    EXPECT_EQ(2u, t->getData().pose_data.size()) << "later changes of the source do not reach the task";
    EXPECT_EQ("go", t->getData().op.start_op.event);
}

// The count must rise by exactly one. A self reference with a control block of its own would point
// to the same task but leave this count unchanged, and the task would later be deleted twice.
TEST(MoveTaskBase, SelfReferenceSharesOwnership) {
    auto t = std::make_shared<MovejTask>();
    const long before = t.use_count();
    std::shared_ptr<Task> self = t->getSelf();
    EXPECT_EQ(t.get(), self.get());
    EXPECT_EQ(before + 1, t.use_count());
}

// A task on the stack has no shared owner, and the standard's shared_from_this mechanism reports
// that by throwing. Code that reaches getSelf therefore needs a task held by a shared_ptr, as
// make_shared gives.
TEST(MoveTaskBase, SelfReferenceOfAnUnownedTaskThrows) {
    MovejTask unowned;
    EXPECT_THROW(unowned.getSelf(), std::bad_weak_ptr);
}

TEST(MoveTaskBase, CopyIsIndependentAndOwnsItself) {
    auto original = std::make_shared<MoveSPLineTask>();
    original->setName("moveSPLine");
    original->getData().pose_data.assign(3, MovePose{});
    original->getData().tcp.setName("gripper");
    std::shared_ptr<Task> c = original->copy();
    // The copy comes back as the base type. The cast proves that the concrete class survived and
    // gives access to the move record.
    auto copy = std::dynamic_pointer_cast<MoveSPLineTask>(c);
    ASSERT_NE(nullptr, copy);
    // The name is carried over but the id is not, so the original and its copy stay
    // distinguishable.
    EXPECT_NE(original->getId(), copy->getId());
    EXPECT_EQ("moveSPLine", copy->getName());
    EXPECT_EQ(copy.get(), copy->getSelf().get()) << "the copy's self reference is bound to its new owner";
    // The copy is changed and the original inspected, once for a heap list and once for the fixed
    // name array inside the tool.
    copy->getData().pose_data.clear();
    copy->getData().tcp.setName("other");
    EXPECT_EQ(3u, original->getData().pose_data.size());
    EXPECT_STREQ("gripper", original->getData().tcp.name);
}

// The name field has 32 bytes including the terminator, so 31 characters is the longest name.
// Longer ones are refused rather than cut, and the result of setName tells the caller. Work
// objects follow the same limit.
TEST(Tool, NamesUpToThirtyOneCharactersFitWhole) {
    Tool t;
    const std::string fits(31, 'a');
    ASSERT_TRUE(t.setName(fits));
    EXPECT_EQ(fits, std::string(t.name));
    // With 31 characters at indexes 0 to 30, the terminator sits in the last byte, index 31.
    EXPECT_EQ('\0', t.name[31]);
    EXPECT_FALSE(t.setName(std::string(32, 'b'))) << "32 characters leave no room for the terminator";
    EXPECT_EQ(fits, std::string(t.name)) << "a refused name leaves the field as it was";
    Wobj w;
    EXPECT_TRUE(w.setName(fits));
    EXPECT_FALSE(w.setName(std::string(40, 'c')));
}

TEST(Tool, ClearEmptiesNameAndNumbers) {
    Tool t;
    t.setName("x");
    // All six offsets are made non-zero and different from each other, so an entry missed by the
    // clear shows up in the loop below.
    t.bias = {1, 2, 3, 4, 5, 6};
    t.mass = 3;
    t.centroid = {1, 1, 1};
    t.clear();
    EXPECT_EQ('\0', t.name[0]);
    for (double v : t.bias) EXPECT_EQ(0.0, v);
    EXPECT_EQ(0.0, t.mass);
    for (double v : t.centroid) EXPECT_EQ(0.0, v);
}

// A trigger of type 0 prints its type alone. Any other type tried here prints its remaining fields
// too, even those left at zero, such as time:0.000000 in the second text.
TEST(Op, DescriptionOfTheTriggers) {
    Op def;
    EXPECT_EQ("start_op:{type:0},finish_op:{type:0},pause_op:{type:0}", def.getDescribe());
    Op op;
    // The middle trigger is the one set, so the expected text shows the long form between two
    // short ones and pins the separators on both sides.
    op.finish_op.type = 1;
    op.finish_op.io = 3;
    op.finish_op.value = 1.5;
    op.finish_op.dist = 0.25;
    op.finish_op.event = "ev";
    EXPECT_EQ("start_op:{type:0},finish_op:{type:1,io:3,value:1.500000,time:0.000000,dist:0.250000,event:ev},"
              "pause_op:{type:0}",
              op.getDescribe());
}

// --- descriptions --------------------------------------------------------

class MoveDescribeTest : public ::testing::Test {
protected:
    // The progress tail of the descriptions comes from this process-wide record and not from the
    // task. The values 0.5 and 1.25 are exact in binary and print as the digits held in kTail.
    void SetUp() override {
        GlobalValue::s_plan_progress.traj_passed_length = 0.5;
        GlobalValue::s_plan_progress.traj_passed_time = 1.25;
    }
    // The progress record outlives the fixture, so it is put back to zero for the tests that run
    // afterwards.
    void TearDown() override {
        GlobalValue::s_plan_progress.traj_passed_length = 0.0;
        GlobalValue::s_plan_progress.traj_passed_time = 0.0;
    }
};

// The blank at the end belongs to the constant, so expected texts continue directly with the next
// field. The Cartesian replay case spells the triggers out because its text ends without that
// blank.
const char* const kNoOps = "Op:start_op:{type:0},finish_op:{type:0},pause_op:{type:0} ";
// The tail has no leading blank. This is why expected texts join it straight to the field before
// it, as in defined_acc:1traj_passed_length:0.500000.
const char* const kTail = "traj_passed_length:0.500000 traj_passed_time:1.250000";
const char* const kZero6 = "0.000000,0.000000,0.000000,0.000000,0.000000,0.000000";

// While the full description names the class, target and speeds, the interrupt text consists of
// the progress tail alone.
TEST_F(MoveDescribeTest, InterruptTextShowsTheRunningSetPoint) {
    auto t = std::make_shared<MovejTask>();
    EXPECT_EQ(kTail, t->getInterruptDescribe());
}

// A case holds a function that builds its task instead of the task itself, so tasks of different
// classes fit in one table and are made when their case is compared.
struct DescribeCase {
    const char* name;
    std::function<std::shared_ptr<Task>()> make;
    std::string expected;
};

// The record is filled in place and the task is returned as its base type, so getDescribe is
// reached the way a caller without knowledge of the class would reach it. For example,
// made<MovejPoseTask>(fillTool) gives a pose move whose tool is gripper.
template <class T>
std::shared_ptr<Task> made(const std::function<void(MoveData&)>& fill) {
    auto t = std::make_shared<T>();
    fill(t->getData());
    return t;
}

// The offset has values at the third and the last place only, with different signs, so a swapped
// or dropped component changes the expected text.
void fillTool(MoveData& d) {
    d.use_tcp = true;
    d.tcp.setName("gripper");
    d.tcp.bias = {0, 0, 0.1, 0, 0, -1.5};
}

// The three lists belong together by index: rail takes row 0 and speed 0.1, turn takes row 1 and
// speed 0.2. A row has six numbers, of which a scheme block prints the first three, so rail shows
// 1, 2, 3.
void fillTwoSchemes(MoveData& d) {
    d.eaxis_scheme_name = {"rail", "turn"};
    d.eaxis_pos = {MovePose{1, 2, 3, 4, 5, 6}, MovePose{-0.5, 0, 0, 0, 0, 0}};
    d.eaxis_vel = {0.1, 0.2};
}

// Whole strings are compared, so field order, blanks and the places where two fields touch are all
// pinned. A changed separator in a description needs the matching change here.
TEST_F(MoveDescribeTest, TextsByClass) {
    // Joint targets have seven values and poses six, hence the extra zero.
    const std::string zero7 = std::string(kZero6) + ",0.000000";
    const std::vector<DescribeCase> cases = {
        {"joint move: acceleration flag runs into the progress tail",
         [] { return made<MovejTask>([](MoveData& d) { d.vel = 50; d.acc = 100; d.target_pos[0] = -0.1; }); },
         "MovejTask:target_pos:-0.100000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000 vel:50.000000 "
         "acc:100.000000 rad:0.000000 " + std::string(kNoOps) + "defined_acc:1" + kTail},
        {"pose move without tool goes straight to the work-object flag",
         [] { return made<MovelTask>([](MoveData& d) { d.defined_acc = false; }); },
         "MovelTask:target_pose:" + std::string(kZero6) + " vel:0.000000 acc:0.000000 use_tcp:0 use_wobj:0 "
         "rad:0.000000 " + kNoOps + "defined_acc:0" + kTail},
        {"pose move with a tool prints its name and offset",
         [] { return made<MovejPoseTask>(fillTool); },
         "MovejPoseTask:target_pose:" + std::string(kZero6) + " vel:0.000000 acc:0.000000 use_tcp:1 "
         "tcp_name:gripper tcp_bias:0.000000,0.000000,0.100000,0.000000,0.000000,-1.500000 use_wobj:0 "
         "rad:0.000000 " + kNoOps + "defined_acc:1" + kTail},
        {"pose move with a work object prints its name and offset",
         [] {
             // The name and offset are printed because use_wobj is set; with the flag off, as in
             // the case without a tool, the text goes on to the next field.
             return made<MovelTask>([](MoveData& d) {
                 d.use_wobj = true;
                 d.wobj.setName("table");
                 d.wobj.bias = {0.5, 0, 0, 0, 0, 1.0};
             });
         },
         "MovelTask:target_pose:" + std::string(kZero6) + " vel:0.000000 acc:0.000000 use_tcp:0 use_wobj:1 "
         "wobj_name:table wobj_bias:0.500000,0.000000,0.000000,0.000000,0.000000,1.000000 rad:0.000000 " + kNoOps +
             "defined_acc:1" + kTail},
        {"absolute joint move ends with the tool and work-object flags after the tail",
         [] { return made<Movej2Task>([](MoveData&) {}); },
         "Movej2Task:target_pos:" + zero7 + " vel:0.000000 acc:0.000000 rad:0.000000 " + kNoOps +
             "defined_acc:1" + kTail + "use_tcp:0 use_wobj:0 "},
        {"work-object move has a tool block and no work-object block",
         [] { return made<MoveWobjTask>([](MoveData&) {}); },
         "MoveWobjTask:incremental_pose:" + std::string(kZero6) + " vel:0.000000 acc:0.000000 use_tcp:0 "
         "rad:0.000000 " + kNoOps + "defined_acc:1" + kTail},
        {"arc: radius joined to the acceleration flag",
         [] { return made<MoveArcTask>([](MoveData& d) { d.mode = -1; d.circle = true; d.arc_rad = 0.2; }); },
         "MoveArcTask:target_pose:" + std::string(kZero6) + " cross_pose:" + kZero6 +
             " vel:0.000000 acc:0.000000 use_tcp:0 use_wobj:0 rad:0.000000 mode:-1 circle:1 " + kNoOps +
             "defined_acc:1arc_rad:0.200000" + kTail},
        {"spline without way-points", [] { return made<MoveSPLineTask>([](MoveData&) {}); },
         "MoveSpLineTask:pose_data:vel:0.000000 acc:0.000000 use_tcp:0 use_wobj:0 rad:0.000000 " +
             std::string(kNoOps) + "defined_acc:1"},
        {"spline with two way-points",
         [] { return made<MoveSPLineTask>([](MoveData& d) { d.pose_data = {MovePose{1, 0, 0, 0, 0, 0}, MovePose{}}; }); },
         "MoveSpLineTask:pose_data:{1.000000,0.000000,0.000000,0.000000,0.000000,0.000000},{" + std::string(kZero6) +
             "} vel:0.000000 acc:0.000000 use_tcp:0 use_wobj:0 rad:0.000000 " + kNoOps + "defined_acc:1"},
        {"joint replay: a blank before each closing brace",
         [] { return made<MoveTeachReplayTask>([](MoveData& d) { d.joints_data = {MoveJoints{}}; d.mode = 1; }); },
         "MoveTeachReplayTask:joints_data:{" + zero7 + " } vel:0.000000 mode:1 interval:1.000000"},
        {"Cartesian replay: interval runs into the tool flag, no blank after the triggers",
         [] { return made<MoveTeachReplayCartTask>([](MoveData& d) { d.pose_data = {MovePose{}}; }); },
         "MoveTeachReplayCartTask:pose_data:{" + std::string(kZero6) +
             " } vel:0.000000 mode:0 interval:1.000000use_tcp:0 use_wobj:0 rad:0.000000 "
             "Op:start_op:{type:0},finish_op:{type:0},pause_op:{type:0}"},
        {"fixed move with two schemes", [] { return made<MoveFixedTask>([](MoveData& d) { fillTwoSchemes(d); d.timer = 1500; }); },
         "MoveFixedTask:scheme_1:{name:rail target_pos:1.000000,2.000000,3.000000 vel:0.100000} "
         "scheme_2:{name:turn target_pos:-0.500000,0.000000,0.000000 vel:0.200000} use_tcp:0 use_wobj:0 time:1500 " +
             std::string(kNoOps)},
        {"external axes alone without schemes", [] { return made<MoveEAxisTask>([](MoveData&) {}); },
         std::string("MoveEAxisTask:") + kTail},
        {"joint pose move with schemes prints the radius twice",
         [] { return made<MovejPoseEAxisTask>([](MoveData& d) { d.rad = 0.01; }); },
         "MovejPoseEAxisTask:target_pose:" + std::string(kZero6) +
             " vel:0.000000 acc:0.000000 rad:0.010000 use_tcp:0 use_wobj:0 rad:0.010000 " + kNoOps + "defined_acc:1" +
             kTail},
        {"joint move with schemes: the scheme blocks follow the target",
         [] { return made<MovejEAxisTask>(fillTwoSchemes); },
         "MovejEAxisTask:target_pos:" + zero7 +
             " scheme_1:{name:rail target_pos:1.000000,2.000000,3.000000 vel:0.100000} "
             "scheme_2:{name:turn target_pos:-0.500000,0.000000,0.000000 vel:0.200000} "
             "vel:0.000000 acc:0.000000 rad:0.000000 " + kNoOps + "defined_acc:1" + kTail},
        {"tool-frame move with schemes prints the radius once",
         [] { return made<MoveTcpEAxisTask>([](MoveData& d) { d.rad = 0.01; }); },
         "MoveTcpEAxisTask:incremental_pose:" + std::string(kZero6) +
             " vel:0.000000 acc:0.000000 use_tcp:0 rad:0.010000 " + kNoOps + "defined_acc:1" + kTail},
        {"arc with schemes prints the radius twice",
         [] {
             // The scheme lists stay empty, so no scheme block appears between the poses and the
             // speed. The non-zero radius makes both places where it is printed easy to recognise.
             return made<MoveArcEAxisTask>([](MoveData& d) {
                 d.rad = 0.01;
                 d.mode = 1;
                 d.circle = false;
                 d.arc_rad = 0.1;
             });
         },
         "MoveArcEAxisTask:target_pose:" + std::string(kZero6) + " cross_pose:" + kZero6 +
             " vel:0.000000 acc:0.000000 rad:0.010000 use_tcp:0 use_wobj:0 rad:0.010000 mode:1 circle:0 " + kNoOps +
             "defined_acc:1arc_rad:0.100000" + kTail},
        {"spline with schemes names each scheme before the axis way-points",
         [] { return made<MoveSPLineEAxisTask>(fillTwoSchemes); },
         "MoveSpLineEAxisTask:pose_data:scheme_1_name:rail scheme_2_name:turn eaxis_pos_data:vel:0.000000 "
         "acc:0.000000 eaxis_vel:0.100000 use_tcp:0 use_wobj:0 rad:0.000000 " + std::string(kNoOps) + "defined_acc:1"},
        {"single axis with empty lists prints zeros", [] { return made<MoveSingleEAxisTask>([](MoveData&) {}); },
         "MoveSingleEAxisTask:single_eaxis_name: target_eaxis_pos:0.000000 eaxis_vel:0.000000"},
        {"a scheme without its row or speed prints zeros",
         [] { return made<MoveEAxisTask>([](MoveData& d) { d.eaxis_scheme_name = {"rail"}; }); },
         "MoveEAxisTask:scheme_1:{name:rail target_pos:0.000000,0.000000,0.000000 vel:0.000000} " + std::string(kTail)},
    };
    for (const DescribeCase& c : cases) {
        // The case name is the only hint to the failing row, as the loop goes on after a mismatch.
        EXPECT_EQ(c.expected, c.make()->getDescribe()) << c.name;
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
