/*
 * Runs the joint-move parsers that take a Cartesian target and compares the package they fill with
 * joint angles known beforehand. The target pose is worked out from kGoal by forward kinematics
 * written out here, independent of the solver, then expressed in the work object; a parser that
 * applies every frame correctly must bring back kGoal. The fixture puts its own solver into the
 * shared control object and takes it out again at the end. A parse also leaves its tool and work
 * object in the model, so the order of parses within a test matters.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ParseFixture.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "control/task/motion/MoveTasks.h"
#include "kdl/Solver6.h"
#include "kdl/test/IkArms.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace parsetest;
using Pose = std::array<double, 6>;

// ---- Homogeneous transforms written out for the test ----
struct T4 {
    // Indexed row first: the rotation fills rows and columns 0 to 2, the translation is column 3,
    // and the last row stays 0 0 0 1.
    double m[4][4];
};

T4 identity() {
    T4 t{};
    for (int i = 0; i < 4; ++i) t.m[i][i] = 1;
    return t;
}
T4 mul(const T4& a, const T4& b) {
    // Has to start at zero, because the innermost loop adds into each cell.
    T4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}
T4 rotX(double t) {
    T4 r = identity();
    r.m[1][1] = std::cos(t), r.m[1][2] = -std::sin(t), r.m[2][1] = std::sin(t), r.m[2][2] = std::cos(t);
    return r;
}
T4 rotY(double t) {
    T4 r = identity();
    r.m[0][0] = std::cos(t), r.m[0][2] = std::sin(t), r.m[2][0] = -std::sin(t), r.m[2][2] = std::cos(t);
    return r;
}
T4 rotZ(double t) {
    T4 r = identity();
    r.m[0][0] = std::cos(t), r.m[0][1] = -std::sin(t), r.m[1][0] = std::sin(t), r.m[1][1] = std::cos(t);
    return r;
}
T4 trans(double x, double y, double z) {
    T4 r = identity();
    r.m[0][3] = x, r.m[1][3] = y, r.m[2][3] = z;
    return r;
}
// x, y, z, then R = Rz Ry Rx.
T4 fromPose(const Pose& p) {
    // The rightmost factor acts first: a point is turned about the fixed x, y and z axes in that
    // order, then shifted.
    return mul(trans(p[0], p[1], p[2]), mul(rotZ(p[5]), mul(rotY(p[4]), rotX(p[3]))));
}
// Valid for rigid transforms alone: the rotation is inverted by transposing it and the shift
// becomes -R^T t, with no general matrix inversion. For a pure shift (0.2, -0.1, 0.05) the result
// is the shift (-0.2, 0.1, -0.05).
T4 inverse(const T4& a) {
    T4 r = identity();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[j][i];
    for (int i = 0; i < 3; ++i) {
        r.m[i][3] = 0;
        for (int k = 0; k < 3; ++k) r.m[i][3] -= a.m[k][i] * a.m[k][3];
    }
    return r;
}
Pose toPose(const T4& t) {
    // With R = Rz Ry Rx, m[2][0] is -sin(ry) and the hypot is |cos(ry)|, so ry comes out within
    // -pi/2 to pi/2. At either end cos(ry) is 0 and the other two angles are no longer determined,
    // so test poses have to stay away from there.
    const double ry = std::atan2(-t.m[2][0], std::hypot(t.m[0][0], t.m[1][0]));
    return {t.m[0][3], t.m[1][3], t.m[2][3], std::atan2(t.m[2][1], t.m[2][2]), ry, std::atan2(t.m[1][0], t.m[0][0])};
}

// Flange of the test arm: modified DH, a link per row
// RotX(alpha) TransX(a) RotZ(theta0 + q) TransZ(d).
T4 flange(const v::kdl::DHTable6& dh, const double (&q)[6]) {
    // Column 0 of the table is a, 1 is alpha, 2 is d and 3 is theta0. Multiplying each link on the
    // right carries the frame from the base out to the flange.
    T4 f = identity();
    for (int i = 0; i < 6; ++i)
        f = mul(f, mul(mul(rotX(dh(i, 1)), trans(dh(i, 0), 0, 0)), mul(rotZ(dh(i, 3) + q[i]), trans(0, 0, dh(i, 2)))));
    return f;
}

// Radians. These must equal the joints the fixture holds as last planned, since
// expectGoalInPackage looks for them in the package's first column.
const double kStart[6] = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
const double kGoal[6] = {0.8, -1.2, 1.5, -1.0, 1.2, 0.4};
const Pose kTaskTool{0.01, 0.0, 0.12, 0.0, 0.0, 0.2};
const Pose kTaskWobj{0.2, -0.1, 0.05, 0.0, 0.0, 0.5};
// Like the tool and the work object, the base is both shifted and turned, so leaving any one of
// the three out of the chain changes the solved joints.
const Pose kBase{0.0, 0.0, 0.1, 0.0, 0.0, 0.1};

// Sets the current link table equal to the nominal one and the current twist to twist0, so that
// the solver's arm is the one flange() computes from the nominal table alone.
iktest::ArmTables exactArm() {
    iktest::ArmTables t = iktest::armA();
    t.current = t.nominal;
    t.twist = t.twist0;
    return t;
}

class ParsePoseTest : public ParseFixture {
protected:
    // Members are initialised in the order they are declared: tables, then the chain built from
    // them, then the solver built on the chain. Reordering the declarations would hand over
    // objects not yet constructed.
    ParsePoseTest() : tables(exactArm()), chain(iktest::build(tables)), arm(chain, 0.004) {
        saved = control->solver;
        control->solver = &arm;
        state.baseFrame = kBase;
    }
    // Runs before the member arm is destroyed, so control is not left pointing at a dead solver.
    ~ParsePoseTest() override { control->solver = saved; }

    // The TCP pose in the work object that puts the arm at kGoal.
    Pose goalInWobj(const Pose& tool, const Pose& wobj) const {
        // Read from the right: tool centre in the flange, flange in the base, base in the world,
        // and last the world seen from the work object.
        return toPose(mul(mul(mul(inverse(fromPose(wobj)), fromPose(kBase)), flange(tables.nominal, kGoal)),
                          fromPose(tool)));
    }

    // Builds a move that is accepted as it stands; tests then spoil single fields. The units of
    // vel and acc depend on T: percent for MovejPoseTask and MovejPoseEAxisTask, rad/s and rad/s²
    // for the two MovejPose2 kinds.
    template <class T>
    std::shared_ptr<T> task(double vel, double acc, double rad) {
        auto t = std::make_shared<T>();
        auto& d = t->getData();
        d.target_pose = goalInWobj(kTaskTool, kTaskWobj);
        d.vel = vel;
        d.acc = acc;
        d.rad = rad;
        d.defined_acc = false;
        d.use_tcp = true;
        d.tcp.setName("probe");
        d.tcp.bias = kTaskTool;
        d.tcp.mass = 0.8;
        d.tcp.centroid = {0.0, 0.01, 0.05};
        d.use_wobj = true;
        d.wobj.setName("fixture");
        d.wobj.bias = kTaskWobj;
        d.use_q_near = true;
        // The hint lies 0.05 rad (about 2.9 deg) off the goal on each joint: near enough to point
        // at the wanted arm configuration, too far to pass the 1e-6 deg check if it were copied
        // instead of solved.
        for (int i = 0; i < 6; ++i) d.q_near[i] = kGoal[i] + 0.05;
        return t;
    }

    // Column 0 of the path table is the start and column 1 the target, both in degrees. The start
    // is just converted, hence 1e-12; the target went through the inverse kinematics, hence 1e-6.
    void expectGoalInPackage(const char* what) {
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(kStart[i] * v::mbl::rad2deg, package.path_params.row(i)[0], 1e-12) << what << " joint " << i;
            EXPECT_NEAR(kGoal[i] * v::mbl::rad2deg, package.path_params.row(i)[1], 1e-6) << what << " joint " << i;
        }
    }

    iktest::ArmTables tables;
    v::kdl::Chain chain;
    v::kdl::Solver6 arm;
    v::kdl::RobotSolver* saved = nullptr;
};

// Guards the other tests: if flange() and the solver disagreed on the arm, every target made by
// goalInWobj would be wrong and the failures would seem to be the parsers'.
TEST_F(ParsePoseTest, TestArmMatchesTheHandWrittenKinematics) {
    v::mbl::Vector6 q, pose;
    for (int i = 0; i < 6; ++i) q(i) = kGoal[i];
    arm.fk_standard_unit(q, pose);
    const Pose want = toPose(flange(tables.nominal, kGoal));
    for (int i = 0; i < 6; ++i) ASSERT_NEAR(want[i], pose(i), 1e-9) << i;
    // The goal must lie clear of every singularity band for the solution to be exact.
    v::mbl::Vector6 goalDeg;
    for (int i = 0; i < 6; ++i) goalDeg(i) = kGoal[i] * v::mbl::rad2deg;
    ASSERT_EQ(0, arm.checkSingular(goalDeg));
}

TEST_F(ParsePoseTest, TargetIsSolvedThroughTheMoveFrames) {
    struct Case {
        const char* name;
        int kind;  // 0 percent, 1 absolute, 2 percent with external axes, 3 absolute with external axes
        v::tpl::PathType pathType;
    };
    const std::vector<Case> cases = {
        {"percent", 0, v::tpl::PATH_JOINT},
        {"absolute", 1, v::tpl::PATH_JOINT2},
        {"percent with external axes", 2, v::tpl::PATH_JOINT2},
        {"absolute with external axes", 3, v::tpl::PATH_JOINT2},
    };
    const auto& j = model.motionPara.joint_para;
    for (const Case& c : cases) {
        int rc = -1;
        switch (c.kind) {
            case 0: rc = control->parseMoveJPose(task<rc::control::MovejPoseTask>(40, 60, 0.01), package); break;
            case 1: rc = control->parseMoveJPose2(task<rc::control::MovejPose2Task>(1.0, 2.0, 0.01), package); break;
            case 2:
                rc = control->parseMoveJPoseEAxis(task<rc::control::MovejPoseEAxisTask>(40, 60, 0.01), package);
                break;
            default:
                rc = control->parseMoveJPose2EAxis(task<rc::control::MovejPose2EAxisTask>(1.0, 2.0, 0.01), package);
                break;
        }
        ASSERT_EQ(0, rc) << c.name;
        EXPECT_EQ(c.pathType, package.path_params.pathType) << c.name;
        EXPECT_EQ(2, package.path_params.pointCount) << c.name;
        EXPECT_EQ(c.kind >= 2, package.path_params.eaxisMove) << c.name;
        expectGoalInPackage(c.name);
        for (int i = 0; i < 6; ++i) {
            const bool percent = c.kind == 0 || c.kind == 2;
            // 40 percent of the joint's default speed, or the given 1.0 rad/s for all joints
            // alike; the package holds the latter as about 57.3 deg/s.
            const double v = percent ? 0.40 * j.joint_default_velo[i] : 1.0;
            const double a = percent ? 0.60 * j.joint_default_acc[i] : 2.0;
            EXPECT_NEAR(v * v::mbl::rad2deg, package.motion_params.input[i].vmax, 1e-9) << c.name << i;
            EXPECT_NEAR(a * v::mbl::rad2deg, package.motion_params.input[i].amax, 1e-9) << c.name << i;
        }
        // The plain percent move hands the radius on as given, 0.01; the other three scale it by
        // 1000, giving 10.
        EXPECT_NEAR(c.kind == 0 ? 0.01 : 10.0, package.blend_params.blendRadius, 1e-12) << c.name;
        EXPECT_TRUE(package.blend_params.blendEnabled) << c.name;
        // Each accepted move queues its own operation once. Draining here also empties the queue
        // for the next case.
        EXPECT_EQ(1, drainOps()) << c.name;
    }
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(ParsePoseTest, NamedToolAndWorkObjectBecomeTheModelsCurrentOnes) {
    ASSERT_EQ(0, control->parseMoveJPose(task<rc::control::MovejPoseTask>(40, 60, 0), package));
    // rec refers to what the reader gives access to, so the reader is kept in a variable of its
    // own for as long as rec is used.
    const auto reader = model.coordinate.read();
    const auto& rec = *reader;
    EXPECT_EQ("probe", rec.tool.coordinate.name);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(kTaskTool[i], rec.tool.coordinate.pose[i]);
    EXPECT_EQ(0.8, rec.tool.payload.mass);
    EXPECT_EQ(0.05, rec.tool.payload.cog(2));
    EXPECT_EQ("fixture", rec.coordinates[0].name);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(kTaskWobj[i], rec.coordinates[0].pose[i]);

    // A later move naming neither plans in the frames left in force.
    auto plain = task<rc::control::MovejPoseTask>(40, 60, 0);
    plain->getData().use_tcp = false;
    plain->getData().use_wobj = false;
    // task() filled in the name "fixture", and clearing the flag leaves it in the data, so the
    // name is blanked as well.
    plain->getData().wobj.name[0] = '\0';
    ASSERT_EQ(0, control->parseMoveJPose(plain, package));
    // The target was computed with kTaskTool and kTaskWobj, so kGoal comes back only if the parser
    // takes both from the model.
    expectGoalInPackage("frames in force");
}

TEST_F(ParsePoseTest, WorldAndBaseWorkObjectsAreUsedAsGivenAndNotStored) {
    for (const char* name : {"world", "base"}) {
        auto t = task<rc::control::MovejPose2Task>(1.0, 2.0, 0);
        // Differs from kTaskWobj, so planning in any other work object would miss kGoal; the
        // target is recomputed to match it.
        const Pose wobj{0.1, 0.1, 0.0, 0.0, 0.0, -0.3};
        t->getData().wobj.setName(name);
        t->getData().wobj.bias = wobj;
        t->getData().target_pose = goalInWobj(kTaskTool, wobj);
        // A marker set anew for each name, so that an overwritten record shows.
        model.coordinate.update([&](auto& r) { r.coordinates[0].name = "kept"; });
        ASSERT_EQ(0, control->parseMoveJPose2(t, package)) << name;
        expectGoalInPackage(name);
        EXPECT_EQ("kept", model.coordinate->coordinates[0].name) << name;
    }
    // "World" is an ordinary name: it is stored as the current work object.
    auto t = task<rc::control::MovejPose2Task>(1.0, 2.0, 0);
    t->getData().wobj.setName("World");
    ASSERT_EQ(0, control->parseMoveJPose2(t, package));
    EXPECT_EQ("World", model.coordinate->coordinates[0].name);
}

// Each case spoils one thing in an otherwise valid move and expects the return code, a single
// error record and an empty operation queue. The window flag is false for the percent move with
// external axes and true for the other kinds.
TEST_F(ParsePoseTest, Refusals) {
    struct Case {
        const char* name;
        int kind;
        double vel, acc, rad;
        bool unreachable;
        int code;
        const char* detail;
        bool window;
    };
    const std::vector<Case> cases = {
        {"unreachable, percent", 0, 40, 60, 0, true, kSingleMoveCode, "Invalid target pose parameter,0x", true},
        {"unreachable, percent with external axes", 2, 40, 60, 0, true, kSingleMoveCode,
         "Invalid target pose parameter", false},
        {"unreachable, absolute with external axes", 3, 1, 2, 0, true, kSingleMoveCode,
         "Invalid target pose parameter", true},
        {"percent speed 0", 0, 0, 60, 0, false, kSingleMoveCode, "Invalid velocity setting parameter", true},
        {"percent speed 100.5", 0, 100.5, 60, 0, false, kSingleMoveCode, "Invalid velocity setting parameter", true},
        {"percent with external axes, speed 0", 2, 0, 60, 0, false, kSingleMoveCode,
         "Invalid velocity setting parameter", false},
        {"absolute acceleration 0", 1, 1, 0, 0, false, kSingleMoveCode, "Invalid acceleration setting parameter",
         true},
        {"percent radius 50", 0, 40, 60, 50, false, kBlendMoveCode, "Invalid blend radius setting parameter", true},
        {"absolute radius below 0", 1, 1, 2, -0.1, false, kBlendMoveCode, "Invalid blend radius setting parameter",
         true},
    };
    for (const Case& c : cases) {
        int rc = -1;
        auto prepare = [&](auto t) {
            // x = 5 m puts the target out of the arm's reach. The task is shared, so the change is
            // made in the very object that is returned.
            if (c.unreachable) t->getData().target_pose[0] = 5.0;
            return t;
        };
        switch (c.kind) {
            case 0: rc = control->parseMoveJPose(prepare(task<rc::control::MovejPoseTask>(c.vel, c.acc, c.rad)), package); break;
            case 1: rc = control->parseMoveJPose2(prepare(task<rc::control::MovejPose2Task>(c.vel, c.acc, c.rad)), package); break;
            case 2:
                rc = control->parseMoveJPoseEAxis(prepare(task<rc::control::MovejPoseEAxisTask>(c.vel, c.acc, c.rad)),
                                                  package);
                break;
            default:
                rc = control->parseMoveJPose2EAxis(
                    prepare(task<rc::control::MovejPose2EAxisTask>(c.vel, c.acc, c.rad)), package);
                break;
        }
        EXPECT_EQ(c.code, rc) << c.name;
        const rc::control::RCError e = onlyError();
        // Compared over the expected length only, since an unreachable pose has the solver's code
        // appended after the text.
        EXPECT_EQ(0, std::strncmp(c.detail, e.detail, std::strlen(c.detail))) << c.name << ": " << e.detail;
        EXPECT_EQ(c.window, e.window) << c.name;
        EXPECT_EQ(0, drainOps()) << c.name;
    }
    // No bound on the absolute radius.
    ASSERT_EQ(0, control->parseMoveJPose2(task<rc::control::MovejPose2Task>(1, 2, 50), package));
    // 50 m is stored as 50000 mm, while the percent move refuses the same number.
    EXPECT_NEAR(50000.0, package.blend_params.blendRadius, 1e-9);
}

TEST_F(ParsePoseTest, NoOperationsDuringARecovery) {
    control->recovery_move_task = std::make_shared<rc::control::MovejTask>();
    // Three default entries, so that the emptying of the list can be observed.
    control->op_list.resize(3);
    ASSERT_EQ(0, control->parseMoveJPose(task<rc::control::MovejPoseTask>(40, 60, 0), package));
    EXPECT_EQ(0, drainOps());
    EXPECT_TRUE(control->op_list.empty()) << "the per-way-point list is emptied all the same";
    control->recovery_move_task.reset();
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
