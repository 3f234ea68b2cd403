#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "AllocCounter.h"
#include "kdl/ChainFkSolver.h"
#include "rtl/online/OnlineMovePlanner6.h"
#include "rtl/planner/test/PlannerTestArm.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace plannertest;
using v::mbl::Vector3;
using v::rtl::OnlineMovePlanner6;

constexpr double kCycle = 0.004;
constexpr double kNoBound = std::numeric_limits<double>::infinity();

class OnlineCartesianTest : public ::testing::Test {
protected:
    OnlineCartesianTest() : chain(buildArm()), solver(chain, kCycle), planner(&solver, kCycle) {}

    void SetUp() override {
        TrajPlanLimit limit = roomyLimits();
        limit.tcpSpeedLimit = 250.0;
        for (double& p : limit.postureLimits) p = 20.0;
        planner.setCurTrajLimit(limit);
        v::tpl::VeloScaleInputParams scale;
        scale.userScale = 1.0;
        planner.setCurTrajVeloScale(scale);
        for (int i = 0; i < 6; ++i) planner.feedbackResult.joint_pos[i] = kStartJoints[i];
    }

    // A Cartesian package from the flange pose of the start joints with the
    // given generator velocities (mm/s, deg/s).
    void start(int id, const double (&vel)[6], const Vector6& tool, bool inTcp) {
        startAt(id, vel, tool, inTcp, kStartJoints);
    }
    void startFrom(int id, const double (&vel)[6], const double (&joints)[6], bool inTcp) {
        startAt(id, vel, Vector6(), inTcp, joints);
    }
    void startAt(int id, const double (&vel)[6], const Vector6& tool, bool inTcp, const double (&joints)[6]) {
        trajPlanCoordinate frames;
        frames.toolFrame = tool;
        planner.setCurTrajCoordinate(frames);
        planner.setMoveInTcp(inTcp);
        v::rtl::trajPlanPackage p;
        p.id = id;
        p.path_params.pathType = static_cast<v::tpl::PathType>(v::rtl::ONLINE_PATH_CARTESIAN);
        const Vector6 flange = chainFlangePose(chain, joints);
        for (int i = 0; i < 6; ++i) {
            p.motion_params.input[i].p0 = flange[i];
            p.motion_params.input[i].vmax = vel[i];
            p.motion_params.input[i].amax = 500.0;
            p.motion_params.input[i].jmax = 5000.0;
        }
        planner.setCurTrajInfo(p);
        ASSERT_EQ(planner.init(), 0);
    }

    void run(int cycles) {
        for (int n = 0; n < cycles; ++n) {
            ASSERT_EQ(planner.excute(), 0);
            planner.feedbackResult = planner.execResult;
        }
    }

    // TCP of the set-point's joints with `tool`, straight from the chain
    // (position mm, rotation).
    Frame tcp(const Vector6& tool) const {
        double q[6];
        for (int i = 0; i < 6; ++i) q[i] = planner.execResult.joint_pos[i];
        return tcpAt(q, tool);
    }
    Frame tcpAt(const double (&q)[6], const Vector6& tool) const {
        const Frame f = frameMmDeg(chainFlangePose(chain, q));
        const Frame t = frameMmDeg(tool);
        return Frame(v::mbl::Matrix4(f.homogeneous * t.homogeneous));
    }

    v::kdl::Chain chain;
    v::kdl::Solver6 solver;
    OnlineMovePlanner6 planner;
};

// A direction of the frame expressed in its parent.
Vector3 turn(const Frame& f, const Vector3& v) { return Frame(f.rotation) * v; }

Vector3 unit(double x, double y, double z) {
    Vector3 v;
    v[0] = x;
    v[1] = y;
    v[2] = z;
    return v;
}

TEST_F(OnlineCartesianTest, TranslationRunsAlongTheUserOrTheToolAxes) {
    Vector6 tool;
    tool[2] = 100.0;
    tool[5] = 90.0;  // tool x is flange y
    struct Case {
        const char* name;
        bool inTcp;
    };
    const Case cases[] = {{"user frame", false}, {"tool frame", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double vel[6] = {40, 0, 0, 0, 0, 0};
        start(c.inTcp ? 2 : 1, vel, tool, c.inTcp);
        const Frame before = tcpAt(kStartJoints, tool);
        run(1);
        const Frame t0 = tcp(tool);
        EXPECT_NEAR((t0.position - before.position).norm() * 1000.0, 0.0, 0.01);
        run(250);  // 1 s: ramp 0.18 s, then 40 mm/s
        const Frame t1 = tcp(tool);
        run(1);
        const Frame t2 = tcp(tool);
        const Vector3 step = (t2.position - t1.position) * 1000.0;
        EXPECT_NEAR(step.norm() / kCycle, 40.0, 0.05);
        const Vector3 dir = step / step.norm();
        const Vector3 expected = c.inTcp ? turn(before, unit(1, 0, 0)) : unit(1, 0, 0);
        EXPECT_NEAR((dir - expected).norm(), 0.0, 1e-4);
        // The orientation stays.
        EXPECT_NEAR((turn(t2, unit(0, 0, 1)) - turn(before, unit(0, 0, 1))).norm(), 0.0, 1e-6);
        planner.setCurTrajStop();
    }
}

TEST_F(OnlineCartesianTest, RotationTurnsAboutTheTcpWhichStaysInPlace) {
    Vector6 tool;
    tool[0] = 50.0;
    tool[2] = 150.0;
    const double vel[6] = {0, 0, 0, 10, 0, 0};
    start(3, vel, tool, false);
    const Frame before = tcpAt(kStartJoints, tool);
    run(250);
    const Frame after = tcp(tool);
    EXPECT_NEAR((after.position - before.position).norm() * 1000.0, 0.0, 1e-3);
    // Turned about the user x axis: R_after = Rx * R_before, so the user x
    // axis seen from the tool is the same before and after, and z turns.
    const Vector3 xBefore = Frame(before.rotation).Inverse() * unit(1, 0, 0);
    const Vector3 xAfter = Frame(after.rotation).Inverse() * unit(1, 0, 0);
    EXPECT_NEAR((xAfter - xBefore).norm(), 0.0, 1e-6);
    const double turned =
        std::acos(std::min(1.0, (turn(after, unit(0, 0, 1))).dot(turn(before, unit(0, 0, 1))))) / v::mbl::deg2rad;
    EXPECT_GT(turned, 5.0);
}

TEST_F(OnlineCartesianTest, TranslationsTakeTheTcpLimitAndRotationsTheOrientationLimits) {
    // TCP limit 250 mm/s, orientation limits 20 deg/s.
    struct Case {
        const char* name;
        int axis;
        double command;
        double expected;
    };
    const Case cases[] = {
        {"y below the TCP limit", 1, 100.0, 100.0},
        {"z below the TCP limit", 2, -120.0, -120.0},
        {"rz above the orientation limit", 5, 60.0, 20.0},
        {"rx below the orientation limit", 3, -15.0, -15.0},
    };
    int id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double vel[6] = {};
        vel[c.axis] = c.command;
        start(++id, vel, Vector6(), false);
        run(300);
        EXPECT_NEAR(planner.armSpeedTo->m_vel[c.axis], c.expected, 1e-6);
        // A package taken while running keeps the same limits.
        v::rtl::trajPlanPackage p;
        p.id = ++id;
        p.path_params.pathType = static_cast<v::tpl::PathType>(v::rtl::ONLINE_PATH_CARTESIAN);
        for (int i = 0; i < 6; ++i) {
            p.motion_params.input[i].amax = 500.0;
            p.motion_params.input[i].jmax = 5000.0;
        }
        p.motion_params.input[c.axis].vmax = -c.command;
        planner.setCurTrajInfo(p);
        run(400);
        EXPECT_NEAR(planner.armSpeedTo->m_vel[c.axis], -c.expected, 1e-6);
        planner.setCurTrajStop();
    }
}

TEST_F(OnlineCartesianTest, JointSpeedLimitLowersTheCartesianSpeed) {
    TrajPlanLimit limit = roomyLimits();
    limit.tcpSpeedLimit = 1000.0;
    for (double& p : limit.postureLimits) p = 90.0;
    for (int j = 0; j < 6; ++j) limit.jointLimit.jointSpeedLimit[j] = 8.0;
    planner.setCurTrajLimit(limit);
    const double vel[6] = {0, 200, 0, 0, 0, 0};
    start(20, vel, Vector6(), false);
    double previous[6];
    for (int i = 0; i < 6; ++i) previous[i] = kStartJoints[i];
    double fastest = 0.0;
    for (int n = 0; n < 750; ++n) {
        ASSERT_EQ(planner.excute(), 0);
        planner.feedbackResult = planner.execResult;
        for (int i = 0; i < 6; ++i) {
            const double q = planner.execResult.joint_pos[i];
            if (n >= 500) fastest = std::max(fastest, std::fabs(q - previous[i]) / kCycle);
            previous[i] = q;
        }
    }
    EXPECT_LT(planner.speedFactor, 0.5);
    EXPECT_EQ(planner.appliedSpeedFactor, planner.speedFactor);
    EXPECT_LE(fastest, 8.0 * 1.01);
    EXPECT_GT(fastest, 8.0 * 0.5);
}

TEST_F(OnlineCartesianTest, PositionerCarriesTheUserFrameOnlyWhenConfigured) {
    // A one-axis turntable (revolute about its z, 200 mm out along x) at
    // angle 30 deg, its base 600 mm along y; the user frame 100 mm along x
    // on it. Every scheme slot has such a solver.
    v::kdl::Chain table;
    table.addSegment(v::kdl::Segment(0.2, 0, 0, 0, 0, 0.2, 0, 0, 0, 0, v::kdl::Segment::DHModified,
                                     v::kdl::Joint(v::kdl::Joint::Revolute, 7.0, -7.0)));
    struct Case {
        const char* name;
        int install;  // of the configured scheme 0
        bool carried;
    };
    const Case cases[] = {
        {"scheme 0 is a positioner", v::tpl::EAXIS_INSTALL_INDEPENDENT, true},
        {"scheme 0 is a rail; the free slots are no positioner", v::tpl::EAXIS_INSTALL_SERIAL, false},
    };
    int id = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnlineMovePlanner6 p(&solver, kCycle);
        for (auto& fk : p.eaxisFkPosSolver) fk = std::make_shared<v::kdl::ChainFKSolverPos>(table, kCycle);
        p.setCurTrajLimit(roomyLimits());
        trajPlanCoordinate frames;
        frames.userFrame[0] = 100.0;
        frames.eaxisUser = true;
        p.setCurTrajCoordinate(frames);
        v::rtl::trajPlanPackage pkg;
        pkg.id = ++id;
        pkg.path_params.pathType = static_cast<v::tpl::PathType>(v::rtl::ONLINE_PATH_CARTESIAN);
        const Vector6 flange = chainFlangePose(chain, kStartJoints);
        for (int i = 0; i < 6; ++i) {
            pkg.motion_params.input[i].p0 = flange[i];
            pkg.motion_params.input[i].amax = 500.0;
            pkg.motion_params.input[i].jmax = 5000.0;
        }
        pkg.eaxis_scheme_count = 1;
        pkg.eaxis_schemes[0].install = c.install;
        pkg.eaxis_schemes[0].base[1] = 600.0;
        for (auto& a : pkg.eaxis_schemes[0].axes) {
            a.axisType = 1;
            a.motion.amax = 500.0;
            a.motion.jmax = 5000.0;
        }
        pkg.eaxis_schemes[0].axes[0].motion.p0 = 30.0;
        p.setCurTrajInfo(pkg);
        ASSERT_EQ(p.init(), 0);
        // Carried: B * Trans(200 x) * Rz(30) * Trans(100 x).
        const double carried[6] = {200.0 + 100.0 * std::cos(30 * v::mbl::deg2rad), 600.0 + 100.0 * std::sin(30 * v::mbl::deg2rad), 0, 0, 0,
                                   30.0};
        const double fixed[6] = {100.0, 0, 0, 0, 0, 0};
        for (int k = 0; k < 6; ++k) {
            EXPECT_NEAR(p.trajCoordinate[v::rtl::TRAJ_FRAME_USER][k], c.carried ? carried[k] : fixed[k], 1e-9) << k;
        }
    }
}

// A Cartesian jog that turns a joint towards a bound comes to rest before
// it on its own, along its line, and finishes as a stop ends it. The stop
// begins where the end of a stop begun a cycle later would come within one
// cycle's travel of the bound, and ends one travel short of that end: the
// joint rests between one and two cycles' travel before the bound (a
// cycle's travel at speed where it rests: for the turn about the tool's z
// axis the rotation's own, 20 deg/s x 4 ms, and for the line from the
// kinematics there; 1 % given for the joint's rate changing along the
// stop's way), never past it.
// Without the bound the same jog runs past it; a bound far away changes no
// set-point. A joint on its bound stays there when the jog asks outward
// and turns away when the jog asks inward.
TEST_F(OnlineCartesianTest, AJogTowardsAJointBoundComesToRestBeforeIt) {
    struct Case {
        const char* name;
        int axis;        // of the generator: x, y, z, rx, ry, rz
        double speed;    // mm/s or deg/s
        bool inTcp;
        int joint;       // the joint the jog turns most
        double boundAt;  // deg from its start, the way it turns
        double step;     // its step per cycle at speed, when known (deg)
    };
    const Case cases[] = {
        {"about the tool z axis", 5, 20.0, true, 5, 10.03, 20.0 * kCycle},
        {"along the user y axis", 1, 100.0, false, -1, 5.0, 0.0},
    };
    constexpr int kCycles = 750;  // 3 s
    int id = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double vel[6] = {};
        vel[c.axis] = c.speed;
        // Joint `joint` bounded at `at` the way it turns (none for -1).
        const auto bounded = [this](int joint, double sign, double at) {
            OnlineMovePlanner6::JointBounds lo{}, hi{};
            lo.fill(-kNoBound);
            hi.fill(kNoBound);
            if (joint >= 0) (sign > 0.0 ? hi : lo)[joint] = at;
            planner.setJointBounds(lo, hi);
        };
        const auto restart = [&] {
            for (int i = 0; i < 6; ++i) planner.feedbackResult.joint_pos[i] = kStartJoints[i];
        };
        // Unbounded: the jog's joints.
        bounded(-1, 0.0, 0.0);
        restart();
        start(++id, vel, Vector6(), c.inTcp);
        std::vector<std::array<double, 6>> unbounded;
        for (int n = 0; n < kCycles; ++n) {
            ASSERT_EQ(planner.excute(), 0);
            planner.feedbackResult = planner.execResult;
            std::array<double, 6> q{};
            for (int i = 0; i < 6; ++i) q[i] = planner.execResult.joint_pos[i];
            unbounded.push_back(q);
        }
        planner.setCurTrajStop();
        run(200);
        const auto turned = [&](int i) { return std::fabs(unbounded.back()[i] - kStartJoints[i]); };
        int joint = c.joint;
        if (joint < 0) {
            joint = 0;
            for (int i = 1; i < 6; ++i)
                if (turned(i) > turned(joint)) joint = i;
        }
        const double sign = unbounded.back()[joint] > kStartJoints[joint] ? 1.0 : -1.0;
        const double bound = kStartJoints[joint] + sign * c.boundAt;
        EXPECT_GT(sign * (unbounded.back()[joint] - bound), 0.0) << "without the bound the jog runs past it";

        // A bound far away: the same set-points.
        bounded(joint, sign, kStartJoints[joint] + sign * 170.0);
        restart();
        start(++id, vel, Vector6(), c.inTcp);
        for (int n = 0; n < kCycles; ++n) {
            ASSERT_EQ(planner.excute(), 0);
            planner.feedbackResult = planner.execResult;
            for (int i = 0; i < 6; ++i) ASSERT_EQ(planner.execResult.joint_pos[i], unbounded[n][i]) << "cycle " << n;
        }
        planner.setCurTrajStop();
        run(200);

        // The bound: at rest before it, finished.
        bounded(joint, sign, bound);
        restart();
        start(++id, vel, Vector6(), c.inTcp);
        const Frame tcp0 = tcpAt(kStartJoints, Vector6());
        double largest = 0.0, previous = kStartJoints[joint];
        int n = 0;
        {
            brix::test::ThreadAllocScope scope;
            for (; n < kCycles && planner.execState != v::rtl::EXEC_FINISHED; ++n) {
                ASSERT_EQ(planner.excute(), 0);
                planner.feedbackResult = planner.execResult;
                const double q = planner.execResult.joint_pos[joint];
                EXPECT_LE(sign * (q - bound), 0.0) << "cycle " << n;
                largest = std::max(largest, std::fabs(q - previous));
                previous = q;
            }
            EXPECT_EQ(scope.count(), 0u) << "allocations in bounded cycles";
        }
        ASSERT_EQ(planner.execState, v::rtl::EXEC_FINISHED) << "the jog came to rest and finished on its own";
        EXPECT_FALSE(planner.moveActive);
        if (c.step > 0.0) { EXPECT_NEAR(largest, c.step, 1e-6) << "one cycle's travel"; }
        const double rest = planner.execResult.joint_pos[joint];
        // The joint's travel in a cycle at speed where it rests: the
        // rotation's own, or for the line the inverse kinematics of the
        // flange pose one cycle's translation on (no tool, the user frame
        // the base's).
        double travel = c.step;
        if (c.axis < 3) {
            Vector6 here, on;
            double at[6];
            for (int i = 0; i < 6; ++i) here[i] = at[i] = planner.execResult.joint_pos[i];
            Vector6 pose = chainFlangePose(chain, at);
            pose[c.axis] += c.speed * kCycle;
            ASSERT_EQ(solver.ik(here, pose, true, on, false), 0);
            travel = std::fabs(on[joint] - here[joint]);
        }
        const double left = sign * (bound - rest);
        std::printf("%s: at rest %.6f deg before the bound, a cycle's travel there %.6f deg\n", c.name, left,
                    travel);
        EXPECT_LE(left, 2.0 * travel * 1.01) << "at rest " << left << " deg before the bound";
        EXPECT_GE(left, travel * 0.99) << "the cycle's margin kept";
        // Along its line: the TCP moved only along or about the jogged axis.
        const Frame tcp1 = tcp(Vector6());
        if (c.axis < 3) {
            const Vector3 moved = (tcp1.position - tcp0.position) * 1000.0;
            const Vector3 dir = c.inTcp ? turn(tcp0, unit(c.axis == 0, c.axis == 1, c.axis == 2))
                                        : unit(c.axis == 0, c.axis == 1, c.axis == 2);
            EXPECT_NEAR((moved - dir * moved.dot(dir)).norm(), 0.0, 1e-6) << "mm off the line";
            EXPECT_GT(moved.norm(), 1.0);
        } else {
            EXPECT_NEAR((tcp1.position - tcp0.position).norm() * 1000.0, 0.0, 1e-6) << "the TCP stayed";
        }

        // On the bound: asked outward it stays, asked inward it turns away.
        double at[6];
        for (int i = 0; i < 6; ++i) at[i] = planner.execResult.joint_pos[i];
        bounded(joint, sign, rest);
        for (double direction : {1.0, -1.0}) {
            SCOPED_TRACE(direction > 0 ? "outward from the bound" : "inward from the bound");
            for (int i = 0; i < 6; ++i) planner.feedbackResult.joint_pos[i] = at[i];
            double v2[6] = {};
            v2[c.axis] = direction * c.speed;
            startFrom(++id, v2, at, c.inTcp);
            double farthest = 0.0;
            for (int k = 0; k < 100 && planner.execState != v::rtl::EXEC_FINISHED; ++k) {
                ASSERT_EQ(planner.excute(), 0);
                planner.feedbackResult = planner.execResult;
                const double moved = sign * (planner.execResult.joint_pos[joint] - rest);
                EXPECT_LE(moved, 1e-9) << "cycle " << k;
                farthest = std::min(farthest, moved);
            }
            if (direction > 0) {
                EXPECT_EQ(planner.execState, v::rtl::EXEC_FINISHED);
                EXPECT_GT(farthest, -1e-9) << "unmoved";
            } else {
                EXPECT_LT(farthest, -10.0 * largest) << "turned away from the bound";
            }
            planner.setCurTrajStop();
            run(200);
        }
        bounded(-1, 0.0, 0.0);
    }
}

TEST_F(OnlineCartesianTest, CartesianCyclesAllocateNothing) {
    planner.vibrationFreq[0] = planner.vibrationFreq[1] = 40.0;
    planner.vibrationDamping[0] = planner.vibrationDamping[1] = 0.1;
    const double vel[6] = {20, -10, 5, 3, 0, -4};
    start(6, vel, Vector6(), true);
    EXPECT_TRUE(planner.armVibration->shapingEnabled);
    run(10);
    brix::test::ThreadAllocScope scope;
    run(200);
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
