// The kinematics requests every channel builds through one operation: which
// values reach the calculation task (the call's, or the arm's present tool,
// work object and joints for what it leaves empty), which lists are refused
// and with which field, and where the two channels' rules differ: the work
// object an empty list stands for, and whether numbers no arm has are
// refused here or left to the task's own check at submission.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/calc/KinematicsOperations.h"

namespace rc::control {
namespace {

using Pose = CalKineTask::Pose;
using List = std::vector<double>;

// The four lists have the six values the builders expect on a six-joint arm, and no two are alike,
// so a task field filled from the wrong list shows up as a mismatch.
const List kJoints{0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
const List kPose{0.4, 0.1, 0.3, 3.1, 0.0, 1.5};
const List kTool{0.01, 0.02, 0.15, 0.0, 0.1, 0.2};
const List kWobj{0.6, -0.1, 0.05, 0.0, 0.0, 0.7};
// What the snapshot holds (exact in float).
const Pose kActiveTool{0.0, 0.0, 0.25, 0.0, 0.0, 0.5};
// These values go into the snapshot as float and are compared as double with exact equality. Sums
// of powers of two such as 0.125 or 0.75 survive that trip; 0.1 would come back as about
// 0.1000000015 and fail. The two work objects also differ from each other, so a test can tell
// which one a rule picked.
const Pose kUserFrame{0.5, -0.25, 0.125, 0.0, 0.0, 1.0};
const Pose kCarriedWobj{1.5, 0.75, -0.5, 0.0, 0.25, -1.0};
// Seven slots because the task's joint field has seven; the last stays 0.0, as a six-joint arm
// leaves it unused.
const std::array<double, 7> kStanding{0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 0.0};

FloatPose floats(const Pose& p) {
    FloatPose f{};
    for (std::size_t i = 0; i < 6; ++i) f[i] = static_cast<float>(p[i]);
    return f;
}
// Reads six elements without checking the length, so the list passed in must have at least six.
Pose pose(const List& l) { return {l[0], l[1], l[2], l[3], l[4], l[5]}; }
// Pads with zeros to the task's seven slots: six joints give a seventh value of 0.0. A list longer
// than seven would write past the array.
std::array<double, 7> joints(const List& l) {
    std::array<double, 7> q{};
    for (std::size_t j = 0; j < l.size(); ++j) q[j] = l[j];
    return q;
}

// Works on process-wide state, the joint count and the status snapshot, so each test gets a known
// arm and the previous values are put back afterwards.
class KinematicsOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedJoints_ = GlobalValue::s_joint_count.load();
        GlobalValue::s_joint_count = 6;
        // The lock lasts to the end of SetUp, so saving, clearing and refilling the block happen
        // as one step for other users of the mutex.
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        DataBlock& d = StatusSnapshot::s_data_block;
        saved_ = d;
        // Start from a default block, so values left by earlier code cannot pass for the ones
        // filled in below.
        d = DataBlock();
        d.toolOffset = floats(kActiveTool);
        d.wobjOffset = floats(kUserFrame);
        d.activeWobjOffset = floats(kCarriedWobj);
        for (std::size_t j = 0; j < 6; ++j) d.joints[j].position = static_cast<float>(kStanding[j]);
    }
    void TearDown() override {
        // The tests may change the joint count in their bodies, so it is restored here instead of
        // at the end of each test.
        GlobalValue::s_joint_count = savedJoints_;
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        StatusSnapshot::s_data_block = saved_;
    }

    int savedJoints_ = 0;
    DataBlock saved_;
};

// Each row gives the call's four lists (joints, pose, tool, work object) and the exact fields the
// built task must hold. An empty list in the row means the expected value comes from the snapshot
// constants.
TEST_F(KinematicsOperationsTest, TheTaskHoldsTheCallsValuesOrThePresentOnesForWhatItLeavesEmpty) {
    struct Case {
        const char* name;
        bool inverse;
        bool script;
        KinematicsArgs args;
        std::array<double, 7> joint;
        Pose cartesian;
        Pose tool;
        Pose wobj;
    } const cases[] = {
        {"forward, every frame given", false, false, {kJoints, {}, kTool, kWobj}, joints(kJoints), {}, pose(kTool),
         pose(kWobj)},
        // The rules differ only in the work object an empty list stands for.
        {"forward, active frames, service", false, false, {kJoints, {}, {}, {}}, joints(kJoints), {}, kActiveTool,
         kUserFrame},
        {"forward, active frames, script", false, true, {kJoints, {}, {}, {}}, joints(kJoints), {}, kActiveTool,
         kCarriedWobj},
        {"inverse, seeded where the arm stands", true, false, {{}, kPose, kTool, {}}, kStanding, pose(kPose),
         pose(kTool), kUserFrame},
        {"inverse, seeded by the call", true, true, {kJoints, kPose, {}, kWobj}, joints(kJoints), pose(kPose),
         kActiveTool, pose(kWobj)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KinematicsRules rules = c.script ? KinematicsRules::forScript() : KinematicsRules::forService();
        const Built<CalKineTask> b = c.inverse ? inverseKinematics(c.args, rules) : forwardKinematics(c.args, rules);
        // This has to be an ASSERT: the lines below dereference b.task, which a refused request
        // does not provide.
        ASSERT_TRUE(b.ok()) << b.refusal.reason;
        EXPECT_EQ(b.task->type, c.inverse ? CalKineTask::kInverse : CalKineTask::kForward);
        // Exact comparison over all seven slots, so it also checks that the unused seventh joint
        // is zero.
        EXPECT_EQ(b.task->joint, c.joint);
        // The forward rows leave the expected pose empty, so they check that the task's pose stays
        // all zeros when it is not an input.
        EXPECT_EQ(b.task->cartesian, c.cartesian);
        EXPECT_EQ(b.task->tcp, c.tool);
        EXPECT_EQ(b.task->wobj, c.wobj);
    }
}

// Runs each bad list under both rule sets. The field reported must be the same for both; what
// differs is the text, detailed for the service and one fixed phrase for a script.
TEST_F(KinematicsOperationsTest, ListsOfAnotherLengthAreRefusedByTheirFieldOnEveryChannel) {
    const List five{0, 0, 0, 0, 0};
    const List seven{0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        bool inverse;
        KinematicsArgs args;
        // The field the refusal must point at, so that the caller can tell which of the four lists
        // was wrong.
        int argument;
        const char* service;  // the service's reason; a script's is "Parameter mismatch"
    } const cases[] = {
        {"forward: 5 joints on 6", false, {five, {}, {}, {}}, kKineJoints,
         "joints_position has 5 values, not the arm's 6 joints"},
        {"forward: 7 joints on 6", false, {seven, {}, {}, {}}, kKineJoints,
         "joints_position has 7 values, not the arm's 6 joints"},
        {"forward: no joints", false, {{}, {}, {}, {}}, kKineJoints,
         "joints_position has 0 values, not the arm's 6 joints"},
        {"forward: 5-value tool", false, {kJoints, {}, five, {}}, kKineTool,
         "tool has 5 values, neither 0 (the active one) nor 6"},
        {"forward: 7-value wobj", false, {kJoints, {}, {}, seven}, kKineWobj,
         "wobj has 7 values, neither 0 (the active one) nor 6"},
        {"inverse: 5-value pose", true, {{}, five, {}, {}}, kKinePose,
         "p has 5 values, not 6"},
        {"inverse: no pose", true, {{}, {}, {}, {}}, kKinePose,
         "p has 0 values, not 6"},
        {"inverse: 5-value seed", true, {five, kPose, {}, {}}, kKineJoints,
         "q_near has 5 values, neither 0 (where the arm stands) nor the arm's 6 joints"},
        {"inverse: 1-value tool", true, {{}, kPose, {0.1}, {}}, kKineTool,
         "tool has 1 values, neither 0 (the active one) nor 6"},
        {"inverse: 5-value wobj", true, {kJoints, kPose, {}, five}, kKineWobj,
         "wobj has 5 values, neither 0 (the active one) nor 6"},
    };
    for (const bool script : {false, true}) {
        const KinematicsRules rules = script ? KinematicsRules::forScript() : KinematicsRules::forService();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (script ? " (script)" : " (service)"));
            const Built<CalKineTask> b = c.inverse ? inverseKinematics(c.args, rules) : forwardKinematics(c.args, rules);
            EXPECT_FALSE(b.ok());
            EXPECT_EQ(b.refusal.argument, c.argument);
            EXPECT_EQ(b.refusal.reason, script ? std::string("Parameter mismatch") : std::string(c.service));
        }
    }
    // An arm whose joint count the task's field cannot hold takes no joint
    // list at all, and its seed is never read from the snapshot.
    for (const int n : {0, 8}) {
        // 0 and 8 lie on either side of the 1 to 7 joints that the seven-slot field can hold.
        GlobalValue::s_joint_count = n;
        EXPECT_EQ(kinematicsJoints(), 0u) << n;
        // The same six-value list is accepted while the count is 6, so the refusal here comes from
        // the count and not from the list.
        EXPECT_FALSE(forwardKinematics({kJoints, {}, {}, {}}, KinematicsRules::forService()).ok()) << n;
        // An empty seed normally means the joints where the arm stands. With an unusable count it
        // must be refused, as there is no valid number of joints to read.
        EXPECT_FALSE(inverseKinematics({{}, kPose, {}, {}}, KinematicsRules::forScript()).ok()) << n;
    }
    // Seven joints fill the field exactly. The seven-value list refused above on six joints is now
    // the right length, which shows that the check follows the current count.
    GlobalValue::s_joint_count = 7;
    EXPECT_TRUE(forwardKinematics({seven, {}, {}, {}}, KinematicsRules::forService()).ok());
}

// The lists here have valid lengths, so only their values can cause a refusal. Each row is built
// under both rule sets to show where the check happens: at building for scripts, in the task for
// the service.
TEST_F(KinematicsOperationsTest, ScriptsRefuseNumbersNoArmHasWhereTheServiceLeavesThemToTheTask) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        bool inverse;
        KinematicsArgs args;
        int argument;  // the first field holding the fault
    } const cases[] = {
        {"a NaN joint", false, {{0, 0, nan, 0, 0, 0}, {}, {}, {}}, kKineJoints},
        {"an infinite seed", true, {{inf, 0, 0, 0, 0, 0}, kPose, {}, {}}, kKineJoints},
        {"a NaN pose angle", true, {{}, {0.3, 0.1, 0.5, nan, 0, 0}, {}, {}}, kKinePose},
        // The model's frames lie within bounds::kFrameLengthMax (10 m).
        {"a tool 11 m out", false, {kJoints, {}, {11, 0, 0, 0, 0, 0}, {}}, kKineTool},
        {"a wobj angle -inf", true, {{}, kPose, {}, {0, 0, 0, -inf, 0, 0}}, kKineWobj},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One builder for both rule sets keeps the arguments identical, so a different outcome can
        // come only from the rules.
        const auto build = [&](const KinematicsRules& r) {
            return c.inverse ? inverseKinematics(c.args, r) : forwardKinematics(c.args, r);
        };
        const Built<CalKineTask> script = build(KinematicsRules::forScript());
        EXPECT_FALSE(script.ok());
        EXPECT_EQ(script.refusal.argument, c.argument);
        EXPECT_EQ(script.refusal.reason, "Parameter mismatch");
        const Built<CalKineTask> service = build(KinematicsRules::forService());
        // The service must still hand over a task, which the next line dereferences to show that
        // the task itself finds the values unusable.
        ASSERT_TRUE(service.ok());
        EXPECT_FALSE(service.task->valuesUsable()) << "the task's own check at submission refuses it";
    }
    // A frame at the bound itself is one the model takes.
    EXPECT_TRUE(forwardKinematics({kJoints, {}, {10, 0, 0, 0, 0, 0}, {}}, KinematicsRules::forScript()).ok());
}

}  // namespace
}  // namespace rc::control
