// Arc and full-circle packages: the three columns, the arc value and its
// orientation mode, the limits and blend shared with the linear move, and
// the refusals, including arcs whose three points fix no circle.
//
// The last planned point is the flange at (500, 100, 600) mm with no tool or
// work object, so the start TCP is that point. The via and target points lie
// on the circle about (450, 100, 600) mm of radius 50 mm.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ParseFixture.h"
#include "control/task/motion/MoveTasks.h"
#include "kdl/Solver6.h"
#include "kdl/test/IkArms.h"

namespace {

using namespace parsetest;
using rc::control::GlobalValue;
using rc::control::MoveArcTask;
using rc::control::MovePose;
using rc::control::Task;

// The limit checks must refuse this value although each ordered comparison with NaN is false, so a
// test written as "too low or too high" would let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// With the start at (0.5, 0.1) m these two make a half circle: the via lies 50 mm from the centre
// in +y, the target 50 mm in -x, opposite the start. The last three values are angles in radians.
const MovePose kVia{0.45, 0.15, 0.6, 3.0, -0.2, 1.2};
const MovePose kTarget{0.4, 0.1, 0.6, 2.9, -0.1, 1.4};

// Lends control a solver for the test arm while a test runs and sets the flange the arcs start
// from. A test alters what task() returns, hands it with the package to parseMoveArc, and reads
// the result from the package, the error list and the queued operations.
class ParseArcTest : public ParseFixture {
protected:
    ParseArcTest() : chain(iktest::build(iktest::armA())), arm(chain, 0.004) {
        saved = control->solver;
        control->solver = &arm;
        v::kdl::Solver6::setSingularParameter(v::mbl::Vector2{0.005, 0.05}, v::mbl::Vector2{10 * v::mbl::deg2rad, 15 * v::mbl::deg2rad},
                                              v::mbl::Vector2{10 * v::mbl::deg2rad, 15 * v::mbl::deg2rad});
        // Metres and radians, as the planner holds them; the package has the same point in mm and
        // degrees, so 0.5 here is expected as 500 in column 0.
        control->out_point.motion.flange_pos = v::mbl::Vector6{0.5, 0.1, 0.6, 3.1, 0.05, -0.4};
    }
    // The old pointer goes back before arm is destroyed, since members outlive the destructor's
    // body; control is never left pointing to a dead solver.
    ~ParseArcTest() override { control->solver = saved; }

    // A valid half circle by default, so a test sets just the field it is about. With defined_acc
    // off the acceleration given here is the one that counts, and a radius of 0 means no blending.
    std::shared_ptr<MoveArcTask> task(double vel = 0.1, double acc = 1.0, double rad = 0.0) {
        auto t = std::make_shared<MoveArcTask>();
        auto& d = t->getData();
        d.cross_pose = kVia;
        d.target_pose = kTarget;
        d.vel = vel;
        d.acc = acc;
        d.rad = rad;
        d.defined_acc = false;
        return t;
    }

    // chain must stay declared before arm, which is constructed from it: members are initialised
    // in the order of declaration, not of the initialiser list.
    v::kdl::Chain chain;
    v::kdl::Solver6 arm;
    v::kdl::RobotSolver* saved = nullptr;
};

// The path table has a row for each pose component and a column for each point. The cases also fix
// how arc value and mode interact: 0.5 turns mode 0 into 1 but leaves 2 alone, while 0.001 counts
// as no value, so mode 3 stays and the angle is 0.
TEST_F(ParseArcTest, ColumnsPathKindAndArcValue) {
    struct Case {
        const char* name;
        bool circle;
        std::int8_t mode;
        double arcRad;
        v::tpl::PathType type;
        int oriMode;
        double angle;
    };
    const std::vector<Case> cases = {
        {"arc", false, 0, 0.0, v::tpl::PATH_ARC, 0, 0.0},
        {"full circle", true, 0, 0.0, v::tpl::PATH_FULL_CIRCLE, 0, 0.0},
        {"central angle without a mode takes mode 1", false, 0, 0.5, v::tpl::PATH_ARC, 1, 0.5},
        {"central angle keeps mode 2", false, 2, 0.5, v::tpl::PATH_ARC, 2, 0.5},
        {"an arc value of exactly 0.001 is none", false, 3, 0.001, v::tpl::PATH_ARC, 3, 0.0},
        {"a negative mode stays negative", false, -2, 0.0, v::tpl::PATH_ARC, -2, 0.0},
    };
    for (const Case& c : cases) {
        auto t = task();
        t->getData().circle = c.circle;
        t->getData().mode = c.mode;
        t->getData().arc_rad = c.arcRad;
        package.path_params.arcAngle = 9.0;  // a previous move's value
        ASSERT_EQ(0, control->parseMoveArc(t, package)) << c.name;
        const auto& path = package.path_params;
        EXPECT_EQ(c.type, path.pathType) << c.name;
        EXPECT_EQ(3, path.pointCount) << c.name;
        EXPECT_EQ(1, path.pointsType) << c.name;
        EXPECT_EQ(2, path.rpyType) << c.name;
        EXPECT_EQ(c.oriMode, path.arcOriMode) << c.name;
        // An exact comparison against the 9.0 stored before the call: where the move has no arc
        // value, the parser has to write 0 rather than leave the field alone.
        EXPECT_EQ(c.angle, path.arcAngle) << c.name;
        const double start[6] = {500, 100, 600, 3.1 * v::mbl::rad2deg, 0.05 * v::mbl::rad2deg, -0.4 * v::mbl::rad2deg};
        for (int k = 0; k < 6; ++k) {
            // Rows 0 to 2 are in mm, rows 3 to 5 in degrees: the via's 0.45 m becomes 450, its 1.2
            // rad about 68.75.
            const double unit = k < 3 ? 1000.0 : v::mbl::rad2deg;
            EXPECT_NEAR(start[k], path.row(k)[0], 1e-9) << c.name << " start " << k;
            EXPECT_NEAR(kVia[k] * unit, path.row(k)[1], 1e-9) << c.name << " via " << k;
            EXPECT_NEAR(kTarget[k] * unit, path.row(k)[2], 1e-9) << c.name << " target " << k;
            // Column 3 is the first one beyond pointCount and has to read as zero.
            EXPECT_EQ(0.0, path.row(k)[3]) << c.name << " past the target " << k;
        }
    }
    EXPECT_TRUE(drainErrors().empty());
}

// The values sit at the edges of what is accepted: 5 m/s exactly, and a blend just under the 50 m
// that is refused. Speed 5 and acceleration 2 give 5000 and 2000 on axis 0, but 2500 and 500 on
// axes 1 to 3.
TEST_F(ParseArcTest, LimitsBlendAndWeldAsTheLinearMove) {
    struct Case {
        const char* name;
        double vel, acc, rad;
        bool definedAcc;
        bool combined;
    };
    const std::vector<Case> cases = {
        {"at the speed bound", 5.0, 2.0, 0.05, false, false},
        {"at the lowest speed", 1e-5, 1e-5, 0.0, false, true},
        {"user acceleration switch", 0.25, 3.0, 49.999, true, false},
    };
    // Set once for all cases, yet expected in the package only while combined motion is on. The
    // last case follows one that had it on, so it also shows that the package's amplitude goes
    // back to 0.
    control->weld_params.amplitude = 0.5;
    const auto& mp = model.motionPara;
    for (const Case& c : cases) {
        auto t = task(c.vel, c.acc, c.rad);
        t->getData().defined_acc = c.definedAcc;
        control->switchCombinMotion(c.combined);
        ASSERT_EQ(0, control->parseMoveArc(t, package)) << c.name;
        const auto& in = package.motion_params.input;
        EXPECT_EQ(4, package.motion_params.axis_count) << c.name;
        // The switch makes the model's default replace the task's acceleration, so the 3.0 of the
        // last case must not show up in any limit.
        const double a = c.definedAcc ? mp.position_default_acc : c.acc;
        EXPECT_NEAR(c.vel * 1000, in[0].vmax, 1e-9) << c.name;
        EXPECT_NEAR(a * 1000, in[0].amax, 1e-9) << c.name;
        for (int i = 1; i < 4; ++i) {
            EXPECT_NEAR(c.vel * 0.5 * 1000, in[i].vmax, 1e-9) << c.name << i;
            EXPECT_NEAR(a * 0.25 * 1000, in[i].amax, 1e-9) << c.name << i;
            // Speed, acceleration and jerk shrink by 0.5, 0.25 and 0.125, the first three powers
            // of one half. The jerk limit is therefore 1875 whatever the task asks for.
            EXPECT_NEAR(15.0 * 0.125 * 1000, in[i].jmax, 1e-9) << c.name << i;
        }
        EXPECT_NEAR(c.rad * 1000, package.blend_params.blendRadius, 1e-9) << c.name;
        EXPECT_EQ(c.rad > 0, package.blend_params.blendEnabled) << c.name;
        EXPECT_EQ(0.375, package.blend_params.blendRatio) << c.name;
        EXPECT_EQ(c.combined ? 0.5 : 0.0, package.path_params.weld.amplitude) << c.name;
        EXPECT_EQ(1, drainOps()) << c.name;
    }
    control->switchCombinMotion(false);
    EXPECT_TRUE(drainErrors().empty());
}

// Each row breaks one rule and leaves the rest valid, so the code and detail can be tied to that
// rule. A bad blend radius has its own code; speed, acceleration, pose and arc value share the
// other.
TEST_F(ParseArcTest, Refusals) {
    struct Case {
        const char* name;
        MovePose via, target;
        double vel, acc, rad, arcRad;
        int code;
        const char* detail;
    };
    const char* const badPose = "Invalid target pose parameter";
    const char* const badSpeed = "Invalid velocity setting parameter";
    const char* const badAcc = "Invalid acceleration setting parameter";
    const char* const badBlend = "Invalid blend radius setting parameter";
    // Distinct points are not enough. In the last row the via is 50 mm along the chord but just
    // 0.44 mm off it, and that is refused with the same detail as points that coincide.
    const std::vector<Case> cases = {
        {"speed above 5 m/s", kVia, kTarget, 5.000001, 1, 0, 0, kSingleMoveCode, badSpeed},
        {"zero speed", kVia, kTarget, 0.0, 1, 0, 0, kSingleMoveCode, badSpeed},
        {"NaN speed", kVia, kTarget, kNaN, 1, 0, 0, kSingleMoveCode, badSpeed},
        {"zero acceleration", kVia, kTarget, 0.1, 0, 0, 0, kSingleMoveCode, badAcc},
        {"blend of 50 m", kVia, kTarget, 0.1, 1, 50, 0, kBlendMoveCode, badBlend},
        {"negative blend", kVia, kTarget, 0.1, 1, -0.001, 0, kBlendMoveCode, badBlend},
        {"NaN in the via pose", {0.45, kNaN, 0.6, 0, 0, 0}, kTarget, 0.1, 1, 0, 0, kSingleMoveCode, badPose},
        {"infinite target angle", kVia, {0.4, 0.1, 0.6, 0, kInf, 0}, 0.1, 1, 0, 0, kSingleMoveCode, badPose},
        {"NaN arc value", kVia, kTarget, 0.1, 1, 0, kNaN, kSingleMoveCode, badPose},
        {"via on the target", kTarget, kTarget, 0.1, 1, 0, 0, kSingleMoveCode, badPose},
        {"via on the start", {0.5, 0.1, 0.6, 0, 0, 0}, kTarget, 0.1, 1, 0, 0, kSingleMoveCode, badPose},
        {"three points on one line", {0.45, 0.1, 0.6, 0, 0, 0}, kTarget, 0.1, 1, 0, 0, kSingleMoveCode, badPose},
        // Chord sine at the start sin(0.5 deg) = 0.0087, below the circle's 0.02.
        {"three points nearly on one line",
         {0.45, 0.1 + 0.05 * std::tan(0.5 * v::mbl::deg2rad), 0.6, 0, 0, 0}, kTarget, 0.1, 1, 0, 0, kSingleMoveCode, badPose},
    };
    for (const Case& c : cases) {
        auto t = task(c.vel, c.acc, c.rad);
        auto& d = t->getData();
        d.cross_pose = c.via;
        d.target_pose = c.target;
        d.arc_rad = c.arcRad;
        // The task carries a finish operation, so the zero from drainOps below shows that a
        // refused move queues nothing.
        d.op.finish_op.type = 1;
        EXPECT_EQ(c.code, control->parseMoveArc(t, package)) << c.name;
        const rc::control::RCError e = onlyError();
        EXPECT_STREQ(c.code == kBlendMoveCode ? "Blend move error" : "Single move error", e.message) << c.name;
        EXPECT_STREQ(c.detail, e.detail) << c.name;
        EXPECT_TRUE(e.window) << c.name;
        EXPECT_EQ(0, drainOps()) << c.name;
    }
}

TEST_F(ParseArcTest, ACircleThroughTheSameThreePointsStillNeedsThemDistinct) {
    // The full circle ends where it starts, but its via and target still fix
    // the circle.
    auto t = task();
    t->getData().circle = true;
    // The midpoint between the start at x = 500 mm and the target at 400 mm, so the three points
    // are distinct but on one line. Asking for a full circle does not lift the refusal.
    t->getData().cross_pose = {0.45, 0.1, 0.6, 0, 0, 0};
    EXPECT_EQ(kSingleMoveCode, control->parseMoveArc(t, package));
    EXPECT_STREQ("Invalid target pose parameter", onlyError().detail);
}

TEST_F(ParseArcTest, StartPointTestIsLeftToThePlannerWhenTheMoveNamesItsFrames) {
    // In the last planned frames the three points lie on one line; a move in
    // a work object of its own may well make a circle of them, which only the
    // planner can tell.
    auto t = task();
    t->getData().cross_pose = {0.45, 0.1, 0.6, 0, 0, 0};
    // This is what separates the move from the refused one with the same via: once it names a work
    // object, the collinear points pass here with code 0.
    t->getData().use_wobj = true;
    t->getData().wobj.setName("table");
    t->getData().wobj.bias = {0.0, 0.0, 0.0, 0.3, 0.0, 0.0};
    EXPECT_EQ(0, control->parseMoveArc(t, package));
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(ParseArcTest, ProgramArcFromAWristSingularityIsRefusedBeforeThePathIsTouched) {
    const double singular[6] = {0.3, -0.6, 1.2, -0.4, 0.01, 0.2};
    for (int i = 0; i < 6; ++i) control->out_point.motion.joint_pos(i) = singular[i];
    auto t = task();
    t->getData().use_q_near = true;
    for (int i = 0; i < 6; ++i) t->getData().q_near[i] = singular[i];
    // q_near repeats the last planned joints except for joint 5, which is 0.01 there and 1.0 here.
    // The refusal still comes, so a reference well away from the singularity does not prevent it.
    t->getData().q_near[4] = 1.0;
    t->source = Task::Program;
    package.path_params.pointCount = 77;
    EXPECT_EQ(kSingleMoveCode, control->parseMoveArc(t, package));
    const rc::control::RCError e = onlyError();
    // Unlike the refusals above, the detail is a number in text form and the window flag is off.
    EXPECT_STREQ("0x11000004", e.detail);
    EXPECT_FALSE(e.window);
    // Has to be read before the second parse, which succeeds and writes its own point count over
    // the marker.
    EXPECT_EQ(77, package.path_params.pointCount);
    t->source = Task::Rpc;
    EXPECT_EQ(0, control->parseMoveArc(t, package)) << "only program moves are checked";
}

TEST_F(ParseArcTest, WorkObjectFlag) {
    // The flag is static and outlives a single parse. Starting from true lets the first move show
    // that it stays untouched without a work object, and the second that this work object clears
    // it.
    GlobalValue::s_isEaxisUser = true;
    auto t = task();
    ASSERT_EQ(0, control->parseMoveArc(t, package));
    EXPECT_TRUE(GlobalValue::s_isEaxisUser);
    t->getData().use_wobj = true;
    t->getData().wobj.setName("Wobjbasedonrail");
    ASSERT_EQ(0, control->parseMoveArc(t, package));
    EXPECT_FALSE(GlobalValue::s_isEaxisUser);
}

}  // namespace
