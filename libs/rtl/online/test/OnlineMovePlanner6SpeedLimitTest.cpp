/*
 * Drives the online planner with a modelled six-joint arm and recomputes flange and TCP from the
 * joint set-points through the kinematic chain, so that the planner's own figures have something
 * to be compared with. The fixture owns the chain and solver; each test builds its own planner on
 * that solver. Limits, frames, override and package go in first, init follows, and excute then
 * runs once per 4 ms cycle, leaving the set-point in execResult. The checks cover the TCP speed
 * limit, the reported poses, an arm compensating a moving rail, and heap use.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "AllocCounter.h"
#include "kdl/ChainFkSolver.h"
#include "rtl/online/OnlineMovePlanner6.h"
#include "rtl/planner/test/PlannerTestArm.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace plannertest;
using v::rtl::OnlineMovePlanner6;

constexpr double kCycle = 0.004;

// TCP position (mm) of joints (deg) with a tool, straight from the chain.
v::mbl::Vector3 tcpOf(const v::kdl::Chain& chain, const double (&q)[6], const Vector6& tool) {
    // The frame works in metres, so the tool offset goes in divided by 1000 and the result comes
    // back to mm. The tool's rotation is left out because it turns the TCP without moving it.
    v::mbl::Vector3 offset;
    for (int c = 0; c < 3; ++c) offset[c] = tool[c] / 1000.0;
    return frameMmDeg(chainFlangePose(chain, q)) * offset * 1000.0;
}

class OnlineSpeedLimitTest : public ::testing::Test {
protected:
    OnlineSpeedLimitTest() : chain(buildArm()), solver(chain, kCycle) {}

    // Jogs `joint` at `velocity` deg/s with a TCP limit and tool; returns
    // the largest TCP speed (finite differences of the set-points) over
    // the last second of a 3 s jog.
    double jog(int joint, double velocity, double tcpLimit, const Vector6& tool, OnlineMovePlanner6& planner) {
        TrajPlanLimit limit = roomyLimits();
        limit.tcpSpeedLimit = tcpLimit;
        planner.setCurTrajLimit(limit);
        trajPlanCoordinate frames;
        frames.toolFrame = tool;
        planner.setCurTrajCoordinate(frames);
        v::tpl::VeloScaleInputParams scale;
        scale.userScale = 1.0;
        planner.setCurTrajVeloScale(scale);
        v::rtl::trajPlanPackage p;
        p.id = 1;
        p.path_params.pathType = static_cast<v::tpl::PathType>(v::rtl::ONLINE_PATH_JOINT);
        // Package start and feedback both get the same joints, so the move begins where the arm
        // stands.
        for (int i = 0; i < 6; ++i) {
            p.motion_params.input[i].p0 = kStartJoints[i];
            p.motion_params.input[i].amax = 300.0;
            p.motion_params.input[i].jmax = 3000.0;
            planner.feedbackResult.joint_pos[i] = kStartJoints[i];
        }
        // The other five joints keep the default vmax; the one jogged joint is what moves the TCP.
        p.motion_params.input[joint].vmax = velocity;
        planner.setCurTrajInfo(p);
        EXPECT_EQ(planner.init(), 0);
        double fastest = 0.0;
        v::mbl::Vector3 previous;
        const int cycles = static_cast<int>(3.0 / kCycle);
        for (int n = 0; n < cycles; ++n) {
            EXPECT_EQ(planner.excute(), 0);
            double q[6];
            for (int i = 0; i < 6; ++i) q[i] = planner.execResult.joint_pos[i];
            const v::mbl::Vector3 tcp = tcpOf(chain, q, tool);
            // 3 s make 750 cycles and the last second 250, so differences are taken for n = 501 to
            // 749. The ramp-up is left out, and previous has long been filled by then.
            if (n > cycles - static_cast<int>(1.0 / kCycle)) fastest = std::max(fastest, (tcp - previous).norm() / kCycle);
            previous = tcp;
        }
        return fastest;
    }

    // The solver is built from the chain in the constructor, and members are initialised in
    // declaration order, so chain has to stay above solver.
    v::kdl::Chain chain;
    v::kdl::Solver6 solver;
};

TEST_F(OnlineSpeedLimitTest, JointJogKeepsTheTcpBelowItsLimit) {
    struct Case {
        const char* name;
        int joint;
        double velocity;
        double tcpLimit;
        double toolX;
        bool reduced;
    };
    const Case cases[] = {
        // The tool carries the TCP 300 mm off the wrist axis: turning joint
        // 6 moves the TCP fast while the flange hardly moves.
        {"slow limit, wrist jog with a long tool", 5, 30.0, 5.0, 300.0, true},
        {"limit between 10 and 20", 5, 30.0, 15.0, 300.0, true},
        {"limit 100", 0, 60.0, 100.0, 0.0, true},
        {"limit 250", 0, 60.0, 250.0, 100.0, true},
        {"far from the limit", 0, 5.0, 1000.0, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh planner per case, so a speed factor lowered by one case does not carry over into
        // the next.
        OnlineMovePlanner6 planner(&solver, kCycle);
        Vector6 tool;
        tool[0] = c.toolX;
        // With the 300 mm tool, 30 deg/s is 0.524 rad/s and would move the TCP at about 157 mm/s,
        // far above limits of 5 and 15.
        const double fastest = jog(c.joint, c.velocity, c.tcpLimit, tool, planner);
        EXPECT_LE(fastest, c.tcpLimit);
        if (c.reduced) {
            EXPECT_LT(planner.speedFactor, 1.0);
            // Both factors agree once the reduction has settled, so the jog runs at the factor
            // that was worked out.
            EXPECT_EQ(planner.appliedSpeedFactor, planner.speedFactor);
        } else {
            EXPECT_EQ(planner.speedFactor, 1.0);
        }
        // The limit slows the jog down; it neither ends nor pauses it.
        EXPECT_EQ(planner.execState, v::rtl::EXEC_RUNNING);
    }
}

TEST_F(OnlineSpeedLimitTest, SetPointCarriesFlangeAndTcpOfItsJoints) {
    OnlineMovePlanner6 planner(&solver, kCycle);
    Vector6 tool;
    tool[2] = 120.0;
    jog(2, 20.0, 1000.0, tool, planner);
    double q[6];
    // jog leaves the last set-point in execResult, so pose and joints compared here belong to the
    // same cycle.
    for (int i = 0; i < 6; ++i) q[i] = planner.execResult.joint_pos[i];
    const Vector6 flange = chainFlangePose(chain, q);
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(planner.execResult.flange_pos[c], flange[c], 1e-6) << c;
    const v::mbl::Vector3 tcp = tcpOf(chain, q, tool);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(planner.execResult.tcp_pos[c], tcp[c], 1e-6) << c;
    for (int c = 0; c < 6; ++c) EXPECT_EQ(planner.execResult.tool_frame[c], tool[c]) << c;
}

TEST_F(OnlineSpeedLimitTest, LinkedRailJogHoldsTheTcpInTheWorld) {
    // A rail along the robot base's x (prismatic along the scheme's z, the
    // scheme base turned 90 deg about y) carries the arm; the arm follows
    // so that the TCP stays where it was.
    v::kdl::Chain rail;
    rail.addSegment(v::kdl::Segment(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, v::kdl::Segment::DHModified,
                                    v::kdl::Joint(v::kdl::Joint::Prismatic, 10.0, -10.0)));
    OnlineMovePlanner6 planner(&solver, kCycle);
    // Index 0 ties this forward solver to scheme 0, the one whose state is read back below.
    planner.eaxisFkPosSolver[0] = std::make_shared<v::kdl::ChainFKSolverPos>(rail, kCycle);
    TrajPlanLimit limit = roomyLimits();
    limit.eaxisLimit[0].speed[0] = 100.0;
    planner.setCurTrajLimit(limit);
    Vector6 tool;
    tool[2] = 80.0;
    trajPlanCoordinate frames;
    frames.toolFrame = tool;
    planner.setCurTrajCoordinate(frames);
    v::tpl::VeloScaleInputParams scale;
    scale.userScale = 1.0;
    planner.setCurTrajVeloScale(scale);
    v::rtl::trajPlanPackage p;
    p.id = 1;
    p.path_params.pathType = static_cast<v::tpl::PathType>(v::rtl::ONLINE_PATH_EAXIS_JOG);
    p.eaxis_jog_axis = 1;
    p.eaxis_scheme_count = 1;
    p.eaxis_schemes[0].install = v::tpl::EAXIS_INSTALL_SERIAL;
    p.eaxis_schemes[0].base[4] = 90.0;
    for (v::tpl::EAxisSchemeAxis& axis : p.eaxis_schemes[0].axes) {
        axis.motion.amax = 500.0;
        axis.motion.jmax = 5000.0;
    }
    // One axis of the scheme gets a speed; the loop above gave the limits to each of its axes.
    p.eaxis_schemes[0].axes[0].motion.vmax = 20.0;
    for (int i = 0; i < 6; ++i) p.motion_params.input[i].p0 = kStartJoints[i];
    planner.setCurTrajInfo(p);
    // The previous set-point: the arm at its start joints, the rail at 0.
    for (int i = 0; i < 6; ++i) planner.feedbackResult.joint_pos[i] = kStartJoints[i];
    planner.feedbackResult.flange_pos = chainFlangePose(chain, kStartJoints);
    planner.feedbackResult.tool_frame = tool;
    ASSERT_EQ(planner.init(), 0);
    const v::mbl::Vector3 start = tcpOf(chain, kStartJoints, tool);
    for (int n = 0; n < 250; ++n) {
        ASSERT_EQ(planner.excute(), 0);
        planner.feedbackResult = planner.execResult;
        double q[6];
        for (int i = 0; i < 6; ++i) q[i] = planner.execResult.joint_pos[i];
        // tcpOf gives the TCP relative to the robot base, which rides on the rail. Adding the rail
        // travel to x gives the world position: with the rail at 10 mm, the arm must hold the TCP
        // 10 mm further back in x.
        v::mbl::Vector3 world = tcpOf(chain, q, tool);
        world[0] += planner.execResult.eaxis_states[0].pos[0];
        ASSERT_NEAR((world - start).norm(), 0.0, 1e-6) << "cycle " << n;
    }
    EXPECT_NEAR(planner.execResult.eaxis_states[0].vel[0], 20.0, 1e-6);
    // 250 cycles are 1 s. Reaching 20 mm/s at a jerk of 5000 takes about 2 sqrt(20 / 5000) = 0.13
    // s, so the rail should be near 18.7 mm; 10 mm proves that it really travelled.
    EXPECT_GT(planner.execResult.eaxis_states[0].pos[0], 10.0);
    EXPECT_NEAR(planner.execResult.base_frame[0], planner.execResult.eaxis_states[0].pos[0], 1e-9);
}

TEST_F(OnlineSpeedLimitTest, LimitedCyclesAllocateNothing) {
    OnlineMovePlanner6 planner(&solver, kCycle);
    Vector6 tool;
    tool[0] = 300.0;
    jog(5, 30.0, 5.0, tool, planner);  // warms every path up
    brix::test::ThreadAllocScope scope;
    // The planner still holds the reduced speed from the jog, so the counted cycles include the
    // work of the TCP limit.
    for (int n = 0; n < 100; ++n) planner.excute();
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
