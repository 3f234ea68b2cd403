/*
 * Checks parseMovel and parseMoveTcp, which turn a Cartesian target into a two-point path in
 * millimetres and degrees plus limits for four motion axes. The fixture plugs its own kinematics
 * solver into the controller, because a program move with a reference posture has its arm
 * configuration compared with that of the last planned joints. Where the start matters, a test
 * sets the planned pose or joints in out_point first, then parses and reads the package. Static
 * flags in GlobalValue also steer the parse, so state set in one case can reach the next.
 */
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
using rc::control::MovelTask;
using rc::control::MoveTcpTask;
using rc::control::Task;

class ParseLinearTest : public ParseFixture {
protected:
    ParseLinearTest() : chain(iktest::build(iktest::armA())), arm(chain, 0.004) {
        saved = control->solver;
        control->solver = &arm;
        // A static call: the thresholds belong to Solver6 as a whole, not to arm, and are set
        // again for each test so that no earlier setting carries over.
        v::kdl::Solver6::setSingularParameter(v::mbl::Vector2{0.005, 0.05}, v::mbl::Vector2{10 * v::mbl::deg2rad, 15 * v::mbl::deg2rad},
                                              v::mbl::Vector2{10 * v::mbl::deg2rad, 15 * v::mbl::deg2rad});
    }
    ~ParseLinearTest() override {
        // The destructor body runs before the members are destroyed, so the controller lets go of
        // arm while it still exists.
        control->solver = saved;
        // ReferenceConfigurationOfProgramMoves ends with this flag set; being static, it would
        // reach the tests that follow.
        GlobalValue::s_data_robot.conveyorTrackingActive = false;
    }

    // Speed, acceleration and radius are based on metres, the pose on metres and radians. With
    // MoveTcpTask the same pose numbers stand for an increment.
    template <class T>
    std::shared_ptr<T> task(double vel, double acc, double rad) {
        auto t = std::make_shared<T>();
        auto& d = t->getData();
        d.target_pose = {0.4, -0.1, 0.3, 3.0, -0.2, 1.2};
        d.vel = vel;
        d.acc = acc;
        d.rad = rad;
        d.defined_acc = false;
        return t;
    }

    void setLastPlanned(const double (&q)[6]) {
        for (int i = 0; i < 6; ++i) control->out_point.motion.joint_pos(i) = q[i];
    }

    // Must stay ahead of arm: members are built in declaration order, and arm takes the chain in
    // its constructor.
    v::kdl::Chain chain;
    v::kdl::Solver6 arm;
    v::kdl::RobotSolver* saved = nullptr;
};

TEST_F(ParseLinearTest, LinearAndToolMovesFillPosesLimitsAndBlend) {
    struct Case {
        const char* name;
        bool tcp;
        double vel, acc, rad;
        bool definedAcc;
    };
    const std::vector<Case> cases = {
        {"linear at the speed bound", false, 5.0, 2.0, 0.05, false},
        {"linear at the lowest speed", false, 1e-5, 1e-5, 0.0, false},
        {"linear with the user acceleration switch", false, 0.25, 3.0, 0.0, true},
        {"tool increment", true, 0.1, 0.5, 0.01, false},
    };
    const auto& mp = model.motionPara;
    control->out_point.motion.flange_pos = v::mbl::Vector6{0.5, 0.1, 0.6, 3.1, 0.05, -0.4};
    for (const Case& c : cases) {
        int rc = -1;
        if (c.tcp) {
            auto t = task<MoveTcpTask>(c.vel, c.acc, c.rad);
            t->getData().defined_acc = c.definedAcc;
            rc = control->parseMoveTcp(t, package);
        } else {
            auto t = task<MovelTask>(c.vel, c.acc, c.rad);
            t->getData().defined_acc = c.definedAcc;
            rc = control->parseMovel(t, package);
        }
        ASSERT_EQ(0, rc) << c.name;
        const auto& path = package.path_params;
        EXPECT_EQ(c.tcp ? v::tpl::PATH_LINE_TCP : v::tpl::PATH_LINE, path.pathType) << c.name;
        EXPECT_EQ(2, path.pointCount) << c.name;
        EXPECT_EQ(1, path.pointsType) << c.name;
        EXPECT_EQ(2, path.rpyType) << c.name;
        const double start[6] = {500, 100, 600, 3.1 * v::mbl::rad2deg, 0.05 * v::mbl::rad2deg, -0.4 * v::mbl::rad2deg};
        // The tool move is expected to carry the same numbers: 0.4 m becomes 400, not 900, so the
        // increment is stored as given and not added to the start pose.
        const double target[6] = {400, -100, 300, 3.0 * v::mbl::rad2deg, -0.2 * v::mbl::rad2deg, 1.2 * v::mbl::rad2deg};
        for (int k = 0; k < 6; ++k) {
            EXPECT_NEAR(start[k], path.row(k)[0], 1e-9) << c.name << " value " << k;
            EXPECT_NEAR(target[k], path.row(k)[1], 1e-9) << c.name << " value " << k;
        }
        const auto& in = package.motion_params.input;
        EXPECT_EQ(4, package.motion_params.axis_count) << c.name;
        const double a = c.definedAcc ? mp.position_default_acc : c.acc;
        EXPECT_NEAR(c.vel * 1000, in[0].vmax, 1e-9) << c.name;
        EXPECT_NEAR(a * 1000, in[0].amax, 1e-9) << c.name;
        EXPECT_NEAR(15.0 * 1000, in[0].jmax, 1e-9) << c.name;
        // Axes 1 to 3 get a half of axis 0's speed, a quarter of its acceleration and an eighth of
        // its jerk. For 5 m/s and 2 m/s² that is 2500, 500 and 1875 beside 5000, 2000 and 15000.
        for (int i = 1; i < 4; ++i) {
            EXPECT_NEAR(c.vel * 0.5 * 1000, in[i].vmax, 1e-9) << c.name << i;
            EXPECT_NEAR(a * 0.25 * 1000, in[i].amax, 1e-9) << c.name << i;
            EXPECT_NEAR(15.0 * 0.125 * 1000, in[i].jmax, 1e-9) << c.name << i;
            EXPECT_EQ(0.0, in[i].p0) << c.name << ": start states stay zero";
        }
        EXPECT_NEAR(c.rad * 1000, package.blend_params.blendRadius, 1e-9) << c.name;
        EXPECT_EQ(c.rad > 0, package.blend_params.blendEnabled) << c.name;
        EXPECT_EQ(0.375, package.blend_params.blendRatio) << c.name;
    }
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(ParseLinearTest, Refusals) {
    for (const CartesianRefusal& c : cartesianRefusals()) {
        auto t = task<MovelTask>(c.vel, c.acc, c.rad);
        t->getData().defined_acc = c.definedAcc;
        // Gives the refused move a trigger, which drainOps would count if it were handed over.
        t->getData().op.finish_op.type = 1;
        EXPECT_EQ(c.code, control->parseMovel(t, package)) << c.name;
        const rc::control::RCError e = onlyError();
        EXPECT_STREQ(c.detail, e.detail) << c.name;
        EXPECT_TRUE(e.window) << c.name;
        EXPECT_EQ(0, drainOps()) << c.name;
    }
}

TEST_F(ParseLinearTest, WeldSettingsFollowTheCombinedMotionSwitch) {
    package.path_params.weld.amplitude = 7.0;
    // Three different values tell the outcomes apart: 7.0 would be the leftover in the package,
    // 0.5 is the stored setting and 0.0 a cleared path.
    control->weld_params.amplitude = 0.5;
    ASSERT_EQ(0, control->parseMovel(task<MovelTask>(0.1, 1, 0), package));
    EXPECT_EQ(0.0, package.path_params.weld.amplitude) << "off: cleared with the path";
    control->switchCombinMotion(true);
    ASSERT_EQ(0, control->parseMoveTcp(task<MoveTcpTask>(0.1, 1, 0), package));
    EXPECT_EQ(0.5, package.path_params.weld.amplitude) << "on: the stored settings";
}

TEST_F(ParseLinearTest, ReferenceConfigurationOfProgramMoves) {
    const double clear[6] = {0.3, -0.6, 1.2, -0.4, 0.9, 0.2};
    setLastPlanned(clear);
    v::mbl::Vector6 q{0.3, -0.6, 1.2, -0.4, 0.9, 0.2};
    // The wrist turned over: joint 5 mirrored, joints 4 and 6 half a turn on.
    v::mbl::Vector6 flipped{0.3, -0.6, 1.2, -0.4 + v::mbl::PI, -0.9, 0.2 + v::mbl::PI};
    bool s1, e1, w1, s2, e2, w2;
    // The joints go in as degrees, and the three flags describe the arm's branch. The assertion
    // below needs just the wrist flag to differ.
    arm.cal_jointspace(q * v::mbl::rad2deg, s1, e1, w1);
    arm.cal_jointspace(flipped * v::mbl::rad2deg, s2, e2, w2);
    ASSERT_NE(w1, w2) << "the test's q_near must lie on the other wrist branch";

    struct Case {
        const char* name;
        Task::SourceFrom source;
        bool useQNear;
        bool qnearConf;
        bool conveyor;
        bool refused;
    };
    // The refusal needs four conditions at once: a program source, a given q_near, the
    // configuration check switched on and no conveyor tracking. The first case meets them all, and
    // each later one drops a single condition.
    const std::vector<Case> cases = {
        {"program move on the other branch", Task::Program, true, true, false, true},
        {"from the RPC service", Task::Rpc, true, true, false, false},
        {"q_near not given", Task::Program, false, true, false, false},
        {"configuration check switched off", Task::Program, true, false, false, false},
        {"during conveyor tracking", Task::Program, true, true, true, false},
    };
    for (const Case& c : cases) {
        auto t = task<MovelTask>(0.1, 1, 0);
        auto& d = t->getData();
        d.use_q_near = c.useQNear;
        for (int i = 0; i < 6; ++i) d.q_near[i] = flipped(i);
        t->source = c.source;
        model.motionPara.qnear_conf = c.qnearConf;
        GlobalValue::s_data_robot.conveyorTrackingActive = c.conveyor;
        const int before = package.id;
        package.path_params.pointCount = 77;
        const int rc = control->parseMovel(t, package);
        // The id advances on a refusal too, so counting packages by id includes moves that were
        // turned down at this check.
        EXPECT_EQ(before + 1, package.id) << c.name;
        if (c.refused) {
            EXPECT_EQ(kSingleMoveCode, rc) << c.name;
            const rc::control::RCError e = onlyError();
            EXPECT_STREQ("Kinematics solution between current joint position and reference joint position not same",
                         e.detail)
                << c.name;
            // Unlike the parameter refusals above, this one is reported with window off.
            EXPECT_FALSE(e.window) << c.name;
            EXPECT_EQ(77, package.path_params.pointCount) << c.name << ": the path is not touched";
        } else {
            EXPECT_EQ(0, rc) << c.name;
        }
    }
    model.motionPara.qnear_conf = true;
}

TEST_F(ParseLinearTest, ProgramMoveFromAWristSingularityIsRefused) {
    // Joint 5 at 0.01 rad, about 0.57 degrees, leaves the wrist almost straight. Since q_near gets
    // 1.0 for that joint, the refusal has to come from the last planned joints and not from the
    // reference.
    const double singular[6] = {0.3, -0.6, 1.2, -0.4, 0.01, 0.2};
    setLastPlanned(singular);
    auto t = task<MovelTask>(0.1, 1, 0);
    t->getData().use_q_near = true;
    for (int i = 0; i < 6; ++i) t->getData().q_near[i] = singular[i];
    t->getData().q_near[4] = 1.0;  // far from any singularity
    t->source = Task::Program;
    EXPECT_EQ(kSingleMoveCode, control->parseMovel(t, package));
    EXPECT_STREQ("0x11000004", onlyError().detail) << "the untranslated kinematics code";
}

TEST_F(ParseLinearTest, WorkObjectOnASchemeFlag) {
    GlobalValue::s_isEaxisUser = true;
    auto t = task<MovelTask>(0.1, 1, 0);
    ASSERT_EQ(0, control->parseMovel(t, package));
    EXPECT_TRUE(GlobalValue::s_isEaxisUser) << "a move without its own work object keeps the flag";
    ASSERT_EQ(0, control->parseMoveTcp(task<MoveTcpTask>(0.1, 1, 0), package));
    EXPECT_TRUE(GlobalValue::s_isEaxisUser) << "the tool move never changes it";
    // The flag has stayed true through two parses. Now the move brings its own work object, so
    // parseMovel decides the flag anew from the name, and without a matching scheme it becomes
    // false.
    t->getData().use_wobj = true;
    t->getData().wobj.setName("Wobjbasedonrail");
    ASSERT_EQ(0, control->parseMovel(t, package));
    EXPECT_FALSE(GlobalValue::s_isEaxisUser) << "no configured scheme carries the named work object";
}

}  // namespace
