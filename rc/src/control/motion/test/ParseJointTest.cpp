/*
 * Drives the controller's two joint-move parsers, parseMoveJoint and parseMoveJoint2, with
 * hand-built tasks and checks what they leave in the shared package. The first takes speed and
 * acceleration as percentages of the model's joint limits, the second takes them in rad/s and
 * rad/s², and both fill the package in degrees. Control, model and package persist from one parse
 * to the next within a test, so cases that look for leftovers plant them first. A refusal shows up
 * as a return code together with a recorded error. The last tests follow trigger operations into
 * their queue and scheme records through a parse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ParseFixture.h"
#include "control/task/motion/MoveTasks.h"

namespace {

using namespace parsetest;
using rc::control::Movej2Task;
using rc::control::MovejTask;
using rc::control::Op;

class ParseJointTest : public ParseFixture {
protected:
    // Speed and acceleration are percentages, so 50 means half of a joint's model limit. The
    // radius reaches the blend parameters without conversion. The seventh target value stays 0,
    // and the tests compare the first six.
    std::shared_ptr<MovejTask> percentTask(double vel, double acc, double rad) {
        auto t = std::make_shared<MovejTask>();
        auto& d = t->getData();
        d.target_pos = {0.5, 0.4, -0.3, 0.2, -0.1, 1.0, 0.0};
        d.vel = vel;
        d.acc = acc;
        d.rad = rad;
        d.defined_acc = false;
        return t;
    }
    // Takes radians per second and a radius in metres. With definedAcc set, the parser plans with
    // each joint's default acceleration from the model, but acc still has to be valid, as
    // AbsoluteRefusals shows with 0.0.
    std::shared_ptr<Movej2Task> absoluteTask(double vel, double acc, double rad, bool definedAcc) {
        auto t = std::make_shared<Movej2Task>();
        auto& d = t->getData();
        d.target_pos = {-0.5, 0.25, 0.75, -1.0, 1.25, -1.5, 0.0};
        d.vel = vel;
        d.acc = acc;
        d.rad = rad;
        d.defined_acc = definedAcc;
        return t;
    }
    // Marks the motion part so that a refusal can be seen to leave it alone.
    void markMotion() {
        package.motion_params.axis_count = 17;
        // An accepted move has a vmax of at least 0.01 deg/s and 6 axes, so neither -1.0 nor 17
        // can be mistaken for a parse result.
        for (int i = 0; i < 6; ++i) package.motion_params.input[i].vmax = -1.0;
    }
    void expectMotionUntouched() {
        EXPECT_EQ(17, package.motion_params.axis_count);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(-1.0, package.motion_params.input[i].vmax) << i;
    }
};

TEST_F(ParseJointTest, PercentMoveFillsPathLimitsAndBlend) {
    struct Case {
        const char* name;
        double vel, acc, rad;
        bool blend;
    };
    // Blending starts strictly above a radius of 0.00001: that value leaves it off, 0.00002 turns
    // it on. The largest radius here, 49.999, lies just under the 50 that PercentRefusals expects
    // to be refused.
    const std::vector<Case> cases = {
        {"full speed", 100, 100, 0.0, false},
        {"half speed", 50, 20, 0.02, true},
        {"radius just above the blend floor", 10, 10, 0.00002, true},
        {"radius at the blend floor", 10, 10, 0.00001, false},
        {"radius below the bound", 10, 10, 49.999, true},
    };
    const auto& j = model.motionPara.joint_para;
    for (const Case& c : cases) {
        const int before = package.id;
        package.path_params.row(0)[7] = 99.0;  // a leftover of a longer path
        ASSERT_EQ(0, control->parseMoveJoint(percentTask(c.vel, c.acc, c.rad), package)) << c.name;
        EXPECT_EQ(before + 1, package.id) << c.name;
        const auto& path = package.path_params;
        EXPECT_EQ(v::tpl::PATH_JOINT, path.pathType) << c.name;
        EXPECT_EQ(2, path.pointCount) << c.name;
        EXPECT_EQ(1, path.pointsType) << c.name;
        EXPECT_EQ(0, path.rpyType) << c.name;
        // The two points use columns 0 and 1. Column 7 goes back to zero because the parser wipes
        // the path before it writes, so old points cannot linger behind a short path.
        EXPECT_EQ(0.0, path.row(0)[7]) << c.name << ": the path is cleared";
        const double start[6] = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
        const double target[6] = {0.5, 0.4, -0.3, 0.2, -0.1, 1.0};
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(start[i] * v::mbl::rad2deg, path.row(i)[0], 1e-12) << c.name << " joint " << i;
            EXPECT_NEAR(target[i] * v::mbl::rad2deg, path.row(i)[1], 1e-12) << c.name << " joint " << i;
            const auto& in = package.motion_params.input[i];
            // At 50 percent, a limit of 2 rad/s gives 1 rad/s, written as 57.3 deg/s. The jerk
            // takes neither percentage and keeps the full model value.
            EXPECT_NEAR(c.vel / 100 * j.joint_default_velo[i] * v::mbl::rad2deg, in.vmax, 1e-9) << c.name << i;
            EXPECT_NEAR(c.acc / 100 * j.joint_default_acc[i] * v::mbl::rad2deg, in.amax, 1e-9) << c.name << i;
            EXPECT_NEAR(j.joint_default_jerk[i] * v::mbl::rad2deg, in.jmax, 1e-9) << c.name << i;
        }
        EXPECT_EQ(6, package.motion_params.axis_count) << c.name;
        EXPECT_EQ(c.rad, package.blend_params.blendRadius) << c.name << ": passed on unchanged";
        EXPECT_EQ(c.blend, package.blend_params.blendEnabled) << c.name;
        EXPECT_EQ(0.375, package.blend_params.blendRatio) << c.name;
        EXPECT_EQ(0, package.eaxis_scheme_count) << c.name;
    }
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(ParseJointTest, PercentValuesOutsideTheBoundsFallBackToTheFullLimit) {
    const auto& j = model.motionPara.joint_para;
    // 1e-4 % of 2 rad/s is 2e-6 rad/s, far below 0.01 deg/s: the slowest
    // speed, never the full one; acceleration 0 takes the full limit.
    for (const double tiny : {1e-4, 1e-300}) {
        // Even 1e-300 is above zero and is therefore accepted and raised to 0.01 deg/s, whereas
        // exactly 0.0 is refused in PercentRefusals. An acceleration of 0 is no error for this
        // parser, unlike for parseMoveJoint2.
        ASSERT_EQ(0, control->parseMoveJoint(percentTask(tiny, 0.0, 0.0), package)) << tiny;
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(0.01, package.motion_params.input[i].vmax, 1e-12) << tiny << " joint " << i;
            EXPECT_NEAR(j.joint_default_acc[i] * v::mbl::rad2deg, package.motion_params.input[i].amax, 1e-9) << i;
        }
    }
    // A joint limit above 500 deg/s: the full-speed value is out of bounds
    // and falls back to the limit itself, not to 500 deg/s.
    model.motionPara.joint_para.joint_default_velo[2] = 10.0;  // 573 deg/s
    ASSERT_EQ(0, control->parseMoveJoint(percentTask(100, -5, 0.0), package));
    EXPECT_NEAR(10.0 * v::mbl::rad2deg, package.motion_params.input[2].vmax, 1e-9);
    EXPECT_NEAR(j.joint_default_acc[2] * v::mbl::rad2deg, package.motion_params.input[2].amax, 1e-9) << "negative acc";
}

TEST_F(ParseJointTest, PercentRefusals) {
    struct Case {
        const char* name;
        double vel, rad;
        int code;
        const char* detail;
    };
    // NaN compares false with everything, so a check of the form vel <= 0 || vel > 100 would let
    // it pass. The range check has to be written so that NaN fails it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"zero speed", 0.0, 0.0, kSingleMoveCode, "Invalid velocity setting parameter"},
        {"speed above 100", 100.0001, 0.0, kSingleMoveCode, "Invalid velocity setting parameter"},
        {"speed not a number", nan, 0.0, kSingleMoveCode, "Invalid velocity setting parameter"},
        {"radius at the bound", 50, 50.0, kBlendMoveCode, "Invalid blend radius setting parameter"},
        {"negative radius", 50, -0.001, kBlendMoveCode, "Invalid blend radius setting parameter"},
    };
    for (const Case& c : cases) {
        markMotion();
        Op op;
        // Without a trigger in the task, the empty queue checked below would prove nothing.
        op.start_op.type = 1;
        auto task = percentTask(c.vel, 50, c.rad);
        task->getData().op = op;
        EXPECT_EQ(c.code, control->parseMoveJoint(task, package)) << c.name;
        const rc::control::RCError e = onlyError();
        EXPECT_STREQ(c.detail, e.detail) << c.name;
        EXPECT_EQ(rc::control::RCError::STOP, e.event) << c.name;
        EXPECT_TRUE(e.window) << c.name;
        EXPECT_TRUE(e.record) << c.name;
        EXPECT_EQ(0, drainOps()) << c.name << ": a refused move queues no operations";
        // A refused speed must leave the motion part alone. For a refused radius the test makes no
        // such demand, which is also why the markers are set again for each case.
        if (c.code == kSingleMoveCode) expectMotionUntouched();
    }
}

TEST_F(ParseJointTest, AbsoluteMoveUsesOneSpeedForAllJoints) {
    const auto& j = model.motionPara.joint_para;
    struct Case {
        const char* name;
        double vel, acc, rad;
        bool definedAcc;
    };
    // Both speed bounds are inclusive: 500 deg/s is about 8.727 rad/s, and 0.01 deg/s about
    // 0.000175 rad/s. AbsoluteRefusals steps just past them.
    const std::vector<Case> cases = {
        {"upper speed bound", 500 * v::mbl::deg2rad, 2.0, 0.02, false},
        {"lower speed bound", 0.01 * v::mbl::deg2rad, 0.01 * v::mbl::deg2rad, 0.0, false},
        {"user acceleration switch", 1.0, 3.0, 1.5, true},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(0, control->parseMoveJoint2(absoluteTask(c.vel, c.acc, c.rad, c.definedAcc), package)) << c.name;
        EXPECT_EQ(v::tpl::PATH_JOINT2, package.path_params.pathType) << c.name;
        EXPECT_EQ(2, package.path_params.pointCount) << c.name;
        for (int i = 0; i < 6; ++i) {
            const auto& in = package.motion_params.input[i];
            EXPECT_NEAR(c.vel * v::mbl::rad2deg, in.vmax, 1e-9) << c.name << i;
            // In the switch case the task's 3.0 is dropped and amax comes joint by joint from the
            // model. Otherwise one value serves all six, such as 2.0 rad/s², written as 114.6
            // deg/s².
            const double a = c.definedAcc ? j.joint_default_acc[i] : c.acc;
            EXPECT_NEAR(a * v::mbl::rad2deg, in.amax, 1e-9) << c.name << i;
            EXPECT_NEAR(j.joint_default_jerk[i] * v::mbl::rad2deg, in.jmax, 1e-9) << c.name << i;
        }
        EXPECT_NEAR(c.rad * 1000, package.blend_params.blendRadius, 1e-9) << c.name << ": metres to mm";
        EXPECT_EQ(c.rad > 0, package.blend_params.blendEnabled) << c.name;
        const double target[6] = {-0.5, 0.25, 0.75, -1.0, 1.25, -1.5};
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(target[i] * v::mbl::rad2deg, package.path_params.row(i)[1], 1e-12) << c.name;
    }
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(ParseJointTest, AbsoluteRefusals) {
    struct Case {
        const char* name;
        double vel, acc, rad;
        bool definedAcc;
        int code;
        const char* detail;
    };
    // Large enough to change 8.727 in a double, where neighbouring values lie about 1.8e-15 apart,
    // yet small enough to pin down the bound itself.
    const double hair = 1e-12;
    const std::vector<Case> cases = {
        {"speed a hair above 500 deg/s", 500 * v::mbl::deg2rad + hair, 1, 0, false, kSingleMoveCode,
         "Invalid velocity setting parameter"},
        {"speed below 0.01 deg/s", 0.01 * v::mbl::deg2rad - hair, 1, 0, false, kSingleMoveCode,
         "Invalid velocity setting parameter"},
        {"no acceleration, even with the switch", 1.0, 0.0, 0, true, kSingleMoveCode,
         "Invalid acceleration setting parameter"},
        {"negative radius", 1.0, 1.0, -0.001, false, kBlendMoveCode, "Invalid blend radius setting parameter"},
    };
    for (const Case& c : cases) {
        // The third case shows that the given acceleration is judged even when the switch would
        // replace it: 0.0 is refused although the model value would have been used.
        EXPECT_EQ(c.code, control->parseMoveJoint2(absoluteTask(c.vel, c.acc, c.rad, c.definedAcc), package))
            << c.name;
        EXPECT_STREQ(c.detail, onlyError().detail) << c.name;
    }
    // No upper bound on the radius of the absolute move.
    EXPECT_EQ(0, control->parseMoveJoint2(absoluteTask(1.0, 1.0, 50.0, false), package));
    EXPECT_NEAR(50000.0, package.blend_params.blendRadius, 1e-9);
}

TEST_F(ParseJointTest, TriggerOperationsAreHandedOverUnlessARecoveryIsHeld) {
    Op op;
    op.start_op.type = 1;
    op.start_op.io = 3;
    op.start_op.time = 200;
    auto task = percentTask(50, 50, 0);
    task->getData().op = op;
    // Two leftover entries give the emptiness check below something to prove: the parse has to
    // clear the list.
    control->op_list.resize(2);

    ASSERT_EQ(0, control->parseMoveJoint(task, package));
    Op queued;
    ASSERT_TRUE(control->op_queue.dequeue(queued));
    EXPECT_EQ(op.getDescribe(), queued.getDescribe());
    EXPECT_FALSE(control->op_queue.dequeue(queued)) << "one operation set per move";
    EXPECT_TRUE(control->op_list.empty());

    // The recovery slots are filled one at a time, with a task other than the one parsed, so a
    // task merely being present in either slot holds the triggers back. The parse itself still
    // succeeds.
    for (int which = 0; which < 2; ++which) {
        auto held = percentTask(50, 50, 0);
        if (which == 0)
            control->recovery_task = held;
        else
            control->recovery_move_task = held;
        ASSERT_EQ(0, control->parseMoveJoint(task, package));
        EXPECT_EQ(0, drainOps()) << "recovery slot " << which;
        control->recovery_task.reset();
        control->recovery_move_task.reset();
    }
}

// A move whose triggers cannot be queued is refused before it reaches a
// planner: it would otherwise run without them.
TEST_F(ParseJointTest, AFullTriggerRingRefusesTheMove) {
    Op op;
    op.start_op.type = 1;
    op.start_op.io = 3;
    // Fills the ring to its stated capacity. enqueue takes an rvalue, hence a fresh copy per pass,
    // and the assertion makes sure that the refusal below meets a full ring.
    for (std::size_t k = 0; k < rc::control::MoveControlNew::kOpQueueCells; ++k) {
        Op filler = op;
        ASSERT_TRUE(control->op_queue.enqueue(std::move(filler))) << k;
    }
    auto task = percentTask(50, 50, 0);
    task->getData().op = op;
    EXPECT_EQ(kSingleMoveCode, control->parseMoveJoint(task, package));
    EXPECT_STREQ("Trigger operation queue full", onlyError().detail);
    // Getting the filler count back shows that the refused move neither added nor displaced a
    // trigger. Draining also makes the room that the second parse needs.
    EXPECT_EQ(static_cast<int>(rc::control::MoveControlNew::kOpQueueCells), drainOps()) << "the queued triggers stay as they were";
    // With room again the same move is taken.
    EXPECT_EQ(0, control->parseMoveJoint(task, package));
}

TEST_F(ParseJointTest, SchemeRecordsAreClearedAndNothingIsMoved) {
    package.eaxis_scheme_count = 2;
    package.eaxis_scheme_used[1] = true;
    package.eaxis_schemes[0].name = "rail";
    package.eaxis_schemes[0].dof = 2;
    ASSERT_EQ(0, control->parseMoveJoint(percentTask(50, 50, 0), package));
    EXPECT_EQ(0, package.eaxis_scheme_count);
    // All three slots are checked in spite of the zero count, because a stale flag or name in a
    // slot would not show in eaxis_scheme_count.
    for (int s = 0; s < 3; ++s) {
        EXPECT_FALSE(package.eaxis_scheme_used[s]) << s;
        EXPECT_TRUE(package.eaxis_schemes[s].name.empty()) << s;
        EXPECT_EQ(0, package.eaxis_schemes[s].dof) << s;
    }
}

}  // namespace
