// Spiral packages: the three columns and the spiral's own fields, the
// motion limits with the orientation axes' fallbacks below 1e-4, the
// refusals (after the way-points, before the limits), no blending, the
// trigger operations and the frames the spiral names.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "ParseFixture.h"
#include "control/task/motion/MoveSpiralTask.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace parsetest;
using rc::control::MoveSpiralTask;
using rc::control::Op;

// Compared with path.pathType after a cast to int, so the check rests on the stored number itself.
constexpr int kSpiralPathType = 17;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// googletest builds a new fixture for each TEST_F, but the cases inside one test share the same
// package. What one case writes is still there when the next is parsed, so a case that depends on
// old contents plants them itself.
class ParseSpiralTest : public ParseFixture {
protected:
    ParseSpiralTest() {
        // Differs from the speeds the tests pass in, so an orientation axis that falls back to the
        // default shows up: 0.3 m/s becomes 0.3 * 0.5 * 1000 = 150.
        model.motionPara.position_default_velo = 0.3;
        // The last planned flange pose: column 0 of every Cartesian package.
        const double flange[6] = {0.45, -0.05, 0.52, 3.0, 0.1, -1.2};
        // Metres and radians here, while the parser writes column 0 in mm and degrees. The six
        // values all differ, so two swapped rows cannot pass.
        for (int c = 0; c < 6; ++c) control->out_point.motion.flange_pos(c) = flange[c];
    }

    // Builds a spiral the parser accepts when speed and acceleration are in range; tests then
    // change single fields, so a refusal can be traced to the changed one. Lengths are in m,
    // angles in rad, vel in m/s and acc in m/s^2.
    static std::shared_ptr<MoveSpiralTask> task(double vel, double acc, bool definedAcc) {
        auto t = std::make_shared<MoveSpiralTask>();
        t->center_pose = {0.4, 0.0, 0.5, 3.14, 0.0, 0.0};
        t->target_pose = {0.41, 0.01, 0.52, 3.14, 0.0, 0.5};
        t->rev = 3.5;
        t->axis_length = 0.02;
        t->target_radius = 0.01;
        t->vel = vel;
        t->acc = acc;
        t->defined_acc = definedAcc;
        return t;
    }
    // Plants limits that an accepted spiral would overwrite: it sets axis_count to 4, never 17. A
    // refusal that had already reached the limits would therefore be visible.
    void markMotion() {
        package.motion_params.axis_count = 17;
        for (int i = 0; i < 4; ++i) package.motion_params.input[i].vmax = -1.0;
    }
};

TEST_F(ParseSpiralTest, ColumnsAndSpiralFields) {
    struct Case {
        const char* name;
        std::int32_t mode;
        double rev, axisLength, radius;
        bool spiralMode;
    };
    // The expected flag is false for mode 0 and true for both non-zero modes. The negative rise in
    // the last case shows that the sign survives scaling: -0.015 m becomes -15 mm.
    const std::vector<Case> cases = {
        {"radius and rise given, mode 0", 0, 3.5, 0.02, 0.01, false},
        {"any other mode ends at the target", 2, 1.0, 0.0, 0.0, true},
        {"a negative mode too", -3, 0.25, -0.015, 0.04, true},
    };
    for (const Case& c : cases) {
        auto t = task(0.1, 1.0, false);
        t->mode = c.mode;
        t->rev = c.rev;
        t->axis_length = c.axisLength;
        t->target_radius = c.radius;
        // The package id runs on from case to case, so the check is relative: one parse raises it
        // by one.
        const int before = package.id;
        package.path_params.row(0)[3] = 7.0;  // a leftover of a longer path
        // Fatal on purpose: after a failed parse the checks below would read what an earlier case
        // left behind.
        ASSERT_EQ(0, control->parseMoveSpiral(t, package)) << c.name;
        const auto& path = package.path_params;
        EXPECT_EQ(before + 1, package.id) << c.name;
        EXPECT_EQ(kSpiralPathType, static_cast<int>(path.pathType)) << c.name;
        EXPECT_EQ(3, path.pointCount) << c.name;
        EXPECT_EQ(1, path.pointsType) << c.name;
        EXPECT_EQ(0, path.rpyType) << c.name << ": the spiral keeps RPY type 0";
        EXPECT_EQ(0.0, path.row(0)[3]) << c.name << ": the path is cleared";
        // Expected columns in mm and degrees, worked out from the constructor and task(): 0.45 m
        // gives 450, and 3.0 rad gives about 171.887 degrees.
        const double flange[6] = {450, -50, 520, 3.0 * v::mbl::rad2deg, 0.1 * v::mbl::rad2deg, -1.2 * v::mbl::rad2deg};
        const double centre[6] = {400, 0, 500, 3.14 * v::mbl::rad2deg, 0, 0};
        const double target[6] = {410, 10, 520, 3.14 * v::mbl::rad2deg, 0, 0.5 * v::mbl::rad2deg};
        // Rows 0 to 2 hold the position and rows 3 to 5 the angles; columns 0, 1 and 2 are start,
        // centre and target.
        for (int r = 0; r < 6; ++r) {
            EXPECT_NEAR(flange[r], path.row(r)[0], 1e-9) << c.name << " row " << r;
            EXPECT_NEAR(centre[r], path.row(r)[1], 1e-9) << c.name << " row " << r;
            EXPECT_NEAR(target[r], path.row(r)[2], 1e-9) << c.name << " row " << r;
        }
        // Revolutions are not scaled, so they must match exactly; the two lengths are multiplied
        // by 1000 and get a tolerance.
        EXPECT_EQ(c.rev, path.spiralRev) << c.name << ": revolutions unchanged";
        EXPECT_NEAR(c.axisLength * 1000, path.spiralAxisLength, 1e-12) << c.name;
        EXPECT_NEAR(c.radius * 1000, path.spiralTargetRadius, 1e-12) << c.name;
        EXPECT_EQ(c.spiralMode, path.spiralMode) << c.name;
        EXPECT_EQ(0, path.weld.weaveType) << c.name << ": no weld record";
    }
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(ParseSpiralTest, LimitsAndTheOrientationFallbacks) {
    const auto& p = model.motionPara;
    struct Case {
        const char* name;
        double vel, acc;
        bool definedAcc;
        // expected: speed and acceleration the path axis and the orientation axes use (m/s, m/s^2)
        double pathVel, pathAcc, oriVel, oriAcc;
    };
    // The fallback compares strictly: 5e-5 is replaced for the orientation axes, 1e-4 is not. The
    // path axis keeps even the tiny value, so 5e-5 m/s is written as 0.05 mm/s. With definedAcc
    // set, the task's 3.0 is ignored and the default of 1.5 applies to the path axis as well.
    const std::vector<Case> cases = {
        {"usable speed and acceleration", 0.1, 1.0, false, 0.1, 1.0, 0.1, 1.0},
        {"speed below 1e-4: orientation at the default speed", 5e-5, 1.0, false, 5e-5, 1.0, 0.3, 1.0},
        {"speed at 1e-4 is used as it is", 1e-4, 1.0, false, 1e-4, 1.0, 1e-4, 1.0},
        {"acceleration below 1e-4: orientation at the default", 0.1, 5e-5, false, 0.1, 5e-5, 0.1, 1.5},
        {"user acceleration switch: default acceleration on every axis", 0.1, 3.0, true, 0.1, 1.5, 0.1, 1.5},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(0, control->parseMoveSpiral(task(c.vel, c.acc, c.definedAcc), package)) << c.name;
        const auto& m = package.motion_params;
        EXPECT_EQ(4, m.axis_count) << c.name;
        EXPECT_NEAR(c.pathVel * 1000, m.input[0].vmax, 1e-9) << c.name;
        EXPECT_NEAR(c.pathAcc * 1000, m.input[0].amax, 1e-9) << c.name;
        EXPECT_NEAR(p.position_default_jerk * 1000, m.input[0].jmax, 1e-9) << c.name;
        // Axes 1 to 3 are the orientation axes, with fixed fractions of the path values: half the
        // speed, a quarter of the acceleration and an eighth of the jerk. In the first case 0.1
        // m/s gives 50, 1.0 m/s^2 gives 250, and the jerk is 15 * 0.125 * 1000 = 1875.
        for (int i = 1; i < 4; ++i) {
            EXPECT_NEAR(c.oriVel * 0.5 * 1000, m.input[i].vmax, 1e-9) << c.name << " axis " << i;
            EXPECT_NEAR(c.oriAcc * 0.25 * 1000, m.input[i].amax, 1e-9) << c.name << " axis " << i;
            EXPECT_NEAR(15.0 * 0.125 * 1000, m.input[i].jmax, 1e-9) << c.name << " axis " << i;
        }
    }
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(ParseSpiralTest, RefusalsComeAfterTheWayPointsAndBeforeTheLimits) {
    struct Case {
        const char* name;
        double vel, acc;
        double centreX, rev;
        const char* detail;
    };
    // These bounds lie below the 1e-4 fallback: 5e-5 m/s is still accepted, 9e-6 is refused. NaN
    // needs its own cases because every ordered comparison with it is false, so a plain range test
    // written as "too small or too large" would let it through.
    const std::vector<Case> cases = {
        {"speed above 5 m/s", 6.0, 1.0, 0.4, 3.5, "Invalid velocity setting parameter"},
        {"speed below 1e-5 m/s", 9e-6, 1.0, 0.4, 3.5, "Invalid velocity setting parameter"},
        {"speed not a number", kNaN, 1.0, 0.4, 3.5, "Invalid velocity setting parameter"},
        {"acceleration below 1e-5", 0.1, 0.0, 0.4, 3.5, "Invalid acceleration setting parameter"},
        {"centre holding no number", 0.1, 1.0, kNaN, 3.5, "Invalid target pose parameter"},
        {"revolutions holding no number", 0.1, 1.0, 0.4, kNaN, "Invalid target pose parameter"},
    };
    for (const Case& c : cases) {
        // Planted again for each case, since the package is shared between them.
        markMotion();
        auto t = task(c.vel, c.acc, false);
        t->center_pose[0] = c.centreX;
        t->rev = c.rev;
        // Gives the task a trigger, so that the empty queue checked below means it was held back
        // and not that there was none.
        t->op.start_op.type = 1;
        EXPECT_EQ(kSingleMoveCode, control->parseMoveSpiral(t, package)) << c.name;
        const rc::control::RCError e = onlyError();
        EXPECT_STREQ(c.detail, e.detail) << c.name;
        EXPECT_STREQ("Single move error", e.message) << c.name;
        EXPECT_EQ(rc::control::RCError::STOP, e.event) << c.name;
        EXPECT_EQ(0, drainOps()) << c.name << ": a refused spiral queues no operations";
        // 17 is the value from markMotion(); limits written by the parser would leave 4.
        EXPECT_EQ(17, package.motion_params.axis_count) << c.name << ": the previous limits stay";
        EXPECT_EQ(kSpiralPathType, static_cast<int>(package.path_params.pathType)) << c.name;
        // Row 2, column 2 is the target's z, 0.52 m. The cases put NaN into the centre's x or the
        // revolutions only, so this cell is a finite number in all of them.
        EXPECT_NEAR(520, package.path_params.row(2)[2], 1e-9) << c.name << ": the way-points are written";
    }
}

TEST_F(ParseSpiralTest, NeverBlendsAndHandsOverItsTriggers) {
    package.blend_params.blendEnabled = true;
    package.blend_params.blendRadius = 25.0;
    package.blend_params.blendRatio = 0.6;
    // Stands for the per-point triggers of an earlier move. A spiral has none of its own, so the
    // parse must empty the list.
    control->op_list.resize(3);
    auto t = task(0.1, 1.0, false);
    t->op.finish_op.type = 1;
    t->op.finish_op.io = 4;
    ASSERT_EQ(0, control->parseMoveSpiral(t, package));
    EXPECT_FALSE(package.blend_params.blendEnabled) << "a blend left by the previous move must not blend the spiral";
    EXPECT_EQ(0.0, package.blend_params.blendRadius);
    EXPECT_EQ(0.6, package.blend_params.blendRatio) << "the blend-ahead setting is left alone";
    Op queued;
    // Takes the queued trigger out, which also leaves the queue empty for the recovery check
    // further down.
    ASSERT_TRUE(control->op_queue.dequeue(queued));
    EXPECT_EQ(t->op.getDescribe(), queued.getDescribe());
    EXPECT_TRUE(control->op_list.empty());

    // A non-null recovery task is what holds the triggers back; the parse itself still succeeds
    // and returns 0.
    control->recovery_move_task = t;
    ASSERT_EQ(0, control->parseMoveSpiral(t, package));
    EXPECT_EQ(0, drainOps()) << "nothing queued while a recovery is held";
    control->recovery_move_task.reset();
}

TEST_F(ParseSpiralTest, FramesAreTheSpiralsOwn) {
    struct Case {
        const char* name;
        bool useTcp, useWobj;
    };
    const std::vector<Case> cases = {
        {"own tool and work object", true, true},
        {"neither flag: the records still come from the task", false, false},
    };
    for (const Case& c : cases) {
        auto t = task(0.1, 1.0, false);
        t->use_tcp = c.useTcp;
        t->tool.setName("torch");
        t->tool.bias = {0, 0, 0.25, 0, 0, 0};
        t->use_wobj = c.useWobj;
        t->wobj.setName("fixture");
        t->wobj.bias = {0.3, 0, 0, 0, 0, 0.5};
        // Each flag starts as the opposite of the expected result, so a call that left one
        // untouched would fail the checks.
        bool wobjSet = !c.useWobj, toolSet = !c.useTcp, eaxisUser = true;
        rc::control::Wobj wobj;
        rc::control::Tool tool;
        // A static shared by the whole process; set here so that the result does not depend on an
        // earlier test or case.
        rc::control::GlobalValue::s_isEaxisUser = false;
        control->parseMoveCoordinate(t, wobjSet, wobj, toolSet, tool, eaxisUser);
        EXPECT_EQ(c.useTcp, toolSet) << c.name;
        EXPECT_EQ(c.useWobj, wobjSet) << c.name;
        // Names and offsets are expected in both cases: the flags report whether the task brings
        // its own frames, but do not decide whether the records are filled.
        EXPECT_STREQ("torch", tool.name) << c.name;
        EXPECT_EQ(0.25, tool.bias[2]) << c.name;
        EXPECT_STREQ("fixture", wobj.name) << c.name;
        EXPECT_EQ(0.5, wobj.bias[5]) << c.name;
        EXPECT_FALSE(eaxisUser) << c.name;
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
