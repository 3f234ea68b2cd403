/*
 * Table-driven checks of how a jog request becomes a robot jog. applyJogEnable writes the kind of
 * jog, its reference and its steps into a JogData; applyJogCommand then picks one axis from the
 * direction list and says whether to stop, queue or both. The third test carries that JogData on
 * through jogArgs and fillJog into a MoveJogTask, so enable has to run before command. The last
 * test covers choosing an error code for a jog that failed.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "control/channels/srci/robot/JogRequests.h"
#include "mbl/Constants.h"

namespace {

using srci::api::JogCommand;
using srci::api::JogParameters;
using srci::api::MotionErrorCode;
using srci::robot::JogData;
using srci::robot::JogFlags;

using v::mbl::PI;

struct EnableCase {
    const char* name;
    std::int32_t typeBefore;
    JogParameters p;  // jogMode, frameNo, toolNo, linearStep (mm), angularStep (deg)
    std::int32_t type, reference;
    double linear, angular;  // m, rad
    // Expected return value of applyJogEnable: true in the Cartesian rows (type 1), false in the
    // joint rows (type 2).
    bool frames;
    // Derived from the JogData, not from the requested mode: mode 7 on a kept joint jog reads back
    // as 2, on a kept Cartesian jog as 0.
    std::uint8_t activeMode;
};

TEST(JogRequestsTest, EnableSetsTheKindOfJogAndItsSteps) {
    const EnableCase cases[] = {
        {"user frame", 2, {0, 3, 4, 5.0, 10.0}, 1, 3, 0.005, 10.0 * PI / 180.0, true, 0},
        {"tool", 2, {1, 0, 1, 0.0, 0.0}, 1, 2, 0.0, 0.0, true, 1},
        {"joint", 1, {2, 0, 0, 5.0, 90.0}, 2, 0, 0.0, PI / 2.0, false, 2},
        {"other mode keeps a Cartesian jog", 1, {7, 0, 0, 2.0, 1.0}, 1, 0, 0.002, PI / 180.0, true, 0},
        {"other mode, Cartesian without a linear step", 1, {7, 0, 0, 0.0, 1.0}, 1, 0, 0.0, PI / 180.0, true, 0},
        {"other mode keeps a joint jog", 2, {7, 0, 0, 2.0, 1.0}, 2, 0, 0.0, PI / 180.0, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JogData d;
        d.type = c.typeBefore;
        // The step values and both flags start dirty, so a row passes only if enable overwrites
        // them. The tool row, for example, must end with steps of 0.0, not the leftover 1.0.
        d.useStep = true;
        d.linearStep = 1.0;
        d.angularStep = 1.0;
        JogFlags f;
        f.inError = true;
        EXPECT_EQ(srci::robot::applyJogEnable(d, f, c.p), c.frames);
        EXPECT_EQ(d.type, c.type);
        EXPECT_EQ(d.reference, c.reference);
        // Steps arrive in mm and degrees: 5.0 mm gives 0.005 m, 10 degrees about 0.1745 rad. The
        // joint rows expect a linear step of 0 although the request carries 5.0 or 2.0 mm.
        EXPECT_NEAR(d.linearStep, c.linear, 1e-15);
        EXPECT_NEAR(d.angularStep, c.angular, 1e-15);
        EXPECT_FALSE(d.useStep);
        EXPECT_FALSE(f.inError);
        EXPECT_EQ(srci::robot::activeJogMode(d), c.activeMode);
    }
}

struct CommandCase {
    const char* name;
    std::int32_t type;
    double linear, angular;
    JogCommand dirs;
    bool inMotion;
    bool stopOnly, stopFirst, queue;
    // Zero-based index of the first non-zero direction, and its sign. {0, 1, 1} gives axis 1,
    // direction 1; the third entry is ignored.
    std::int32_t axis, direction;
    bool useStep;
    // A queued jog keeps only the step that fits its axis: from 0.01 m and 0.1 rad, x keeps 0.01
    // and 0.0, rz keeps 0.0 and 0.1. A command without a direction leaves both as they were.
    double linearAfter, angularAfter;
};

TEST(JogRequestsTest, CommandPicksTheFirstAxisAndItsStep) {
    const CommandCase cases[] = {
        {"no direction stops", 1, 0.01, 0.1, {}, false, true, false, false, 0, 1, false, 0.01, 0.1},
        {"Cartesian x uses the linear step", 1, 0.01, 0.1, {1}, false, false, false, true, 0, 1, true, 0.01, 0.0},
        {"Cartesian rz uses the angular step", 1, 0.01, 0.1, {0, 0, 0, 0, 0, -1}, false, false, false, true, 5, -1,
         true, 0.0, 0.1},
        {"Cartesian y without a step", 1, 0.0, 0.1, {0, -1}, false, false, false, true, 1, -1, false, 0.0, 0.0},
        {"joint 1 uses the angular step", 2, 0.01, 0.1, {0, 1, 1}, false, false, false, true, 1, 1, true, 0.0, 0.1},
        {"joint 4 continuous", 2, 0.01, 0.0, {0, 0, 0, 1}, false, false, false, true, 3, 1, false, 0.0, 0.0},
        {"external axes are not jogged here", 2, 0.0, 0.0, {0, 0, 0, 0, 0, 0, 1}, false, true, false, false, 0, 1,
         false, 0.0, 0.0},
        {"moving arm is stopped first", 2, 0.0, 0.1, {-1}, true, false, true, true, 0, -1, true, 0.0, 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JogData d;
        d.type = c.type;
        d.linearStep = c.linear;
        d.angularStep = c.angular;
        JogFlags f;
        // Set beforehand so that the stop-only rows prove it gets cleared; the rows that queue a
        // jog expect it to be true afterwards.
        f.distanceReached = true;
        const auto step = srci::robot::applyJogCommand(d, f, c.dirs, c.inMotion);
        EXPECT_EQ(step.stopOnly, c.stopOnly);
        // stopFirst comes together with queueJog: a moving arm is stopped and the new jog still
        // follows, unlike stopOnly, where nothing is queued.
        EXPECT_EQ(step.stopFirst, c.stopFirst);
        EXPECT_EQ(step.queueJog, c.queue);
        EXPECT_EQ(d.axis, c.axis);
        EXPECT_EQ(d.direction, c.direction);
        EXPECT_EQ(d.useStep, c.useStep);
        EXPECT_DOUBLE_EQ(d.linearStep, c.linearAfter);
        EXPECT_DOUBLE_EQ(d.angularStep, c.angularAfter);
        EXPECT_EQ(f.distanceReached, !c.stopOnly);
    }
}

// The data block after an enable and a command, through the move
// operation's jog check into the task: every field as the block holds it,
// and the speed 0 the service's rules would refuse.
TEST(JogRequestsTest, TheDataBlockPassesTheJogOperationAtSpeedZero) {
    const struct {
        const char* name;
        JogParameters p;
        JogCommand dirs;
        std::int32_t type, reference, axis, direction;
        bool useStep;
        double joint, cart;  // rad, m
    } cases[] = {
        {"stepped joint jog of joint 2, minus", {2, 0, 0, 0.0, 5.0}, {0, -1, 0, 0, 0, 0}, 2, 0, 1, -1, true,
         5.0 * PI / 180.0, 0.0},
        {"Cartesian jog in the tool along z", {1, 0, 0, 4.0, 0.0}, {0, 0, 1, 0, 0, 0}, 1, 2, 2, 1, true, 0.0, 0.004},
        {"unstepped Cartesian jog about rx in the user frame", {0, 0, 0, 0.0, 0.0}, {0, 0, 0, 1, 0, 0}, 1, 3, 3, 1,
         false, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JogData d;
        JogFlags f;
        srci::robot::applyJogEnable(d, f, c.p);
        ASSERT_TRUE(srci::robot::applyJogCommand(d, f, c.dirs, false).queueJog);
        rc::control::MoveJogTask task;
        // An empty reason means the operation accepted the arguments; the task's fields are worth
        // comparing only then, hence the ASSERT.
        ASSERT_TRUE(rc::control::fillJog(srci::robot::jogArgs(d), srci::robot::jogRules(), task).reason.empty());
        EXPECT_EQ(task.jog_type, c.type);
        EXPECT_EQ(task.jog_coordinate, c.reference);
        EXPECT_EQ(task.axis_num, c.axis);
        EXPECT_EQ(task.jog_direction, c.direction);
        EXPECT_EQ(task.use_step, c.useStep);
        EXPECT_DOUBLE_EQ(task.step_jointValue, c.joint);
        EXPECT_DOUBLE_EQ(task.step_cartvalue, c.cart);
        EXPECT_EQ(task.vel, 0.0);

        // The same arguments go in again and only the rules differ, so the refusal, which names
        // the speed, can come from nothing else.
        rc::control::MoveJogTask service;
        const rc::control::OperationRefusal refusal =
            rc::control::fillJog(srci::robot::jogArgs(d), rc::control::JogRules::forService(), service);
        EXPECT_EQ(refusal.argument, rc::control::kJogSpeed);
        EXPECT_EQ(refusal.reason, "Parameter mismatch");
    }
}

// A known code in the text outranks the collision flag: 0x00030002 with collision set still gives
// TargetNotReachable, and it is found without brackets too. The flag decides only when the text's
// code is not one of these, and with neither the result is MotionError.
TEST(JogRequestsTest, FailedJogCodesComeFromTheErrorText) {
    const struct {
        const char* text;
        bool collision;
        MotionErrorCode code;
    } cases[] = {
        {"[0x00030001]Joint:limit", false, MotionErrorCode::TargetNotReachable},
        {"drive 0x00030002 out of range", true, MotionErrorCode::TargetNotReachable},
        {"[0x13050007]Soft limit", true, MotionErrorCode::SoftwareLimitsReached},
        {"[0x00B10001]Other", true, MotionErrorCode::CollisionDetected},
        {"", false, MotionErrorCode::MotionError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(srci::robot::jogErrorCode(c.text, c.collision), c.code);
    }
}

}  // namespace
