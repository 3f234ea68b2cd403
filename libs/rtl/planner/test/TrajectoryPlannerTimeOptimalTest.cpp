/*
 * Tests time-optimal motion at three levels: single steps of the speed tracker, the joint speed
 * and torque constraints, and whole moves run through the planner. The tracker and constraint
 * tests feed fixed numbers and compare with closed forms or with a finite difference of the flange
 * pose. The move tests set the option switches, start a package and then call the planner once per
 * cycle, reading its public state and results after each call. Several of them also count the
 * cycles in which the tracker drove the lead, so that a move that never entered tracking cannot
 * pass by default.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "AllocCounter.h"
#include "PlannerTestArm.h"
#include "rtl/planner/OptMotionConstraintCalc.h"
#include "rtl/planner/OptSpeedTracker.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace plannertest;
using v::rtl::OptMotionConstraintCalc;
using v::rtl::OptSpeedTracker;

// Time step shared by the tracker steps and the difference quotients; it equals the 0.004 given to
// the solvers. Speeds derived from positions are wrong if it differs from the planner's cycle.
constexpr double kCycle = 0.004;

// ---- the speed tracker ----

struct TrackerCase {
    const char* name;
    // Tracker memory before the step.
    bool initialised;
    // Where limit and prevLimit are equal the limit has no rate, which leaves the terms in speed
    // error and acceleration.
    double cmdVel, cmdAcc, prevLimit;
    // Step inputs.
    double limit, accLimit, jerkLimit, leadVel;
    // Expected jerk command and acceleration after the step.
    double jerk, acc;
};

// The expected jerk is 2500 * (limit - v) - 240 * a plus a term for the rate of the limit, clamped
// to the jerk bound. The acceleration is then integrated over dt and clamped to its own bound.
TEST(OptSpeedTrackerStep, PdLawOnSpeedAndLimitRateWithinTheJerkAndAccelerationBounds) {
    const double dt = kCycle;
    // In the "acceleration held" row the jerk is 240 * -45 + 25000 = 14200, which would give 45 +
    // 0.004 * 14200 = 101.8. The acceleration stops at 50 while cmdJerk still reports 14200, so
    // the reported jerk is the one before the acceleration clamp.
    const TrackerCase cases[] = {
        // e = 0, constant limit: u = -240 a.
        {"acceleration decays on a steady limit", true, 500.0, 50.0, 500.0, 500.0, 1e4, 1e5, 500.0, -240.0 * 50.0,
         50.0 - dt * 240.0 * 50.0},
        // Limit 10 above, a = 0: u = 2500 * 10 = 25000.
        {"speed error below the jerk bound", true, 490.0, 0.0, 500.0, 500.0, 1e4, 3e4, 490.0, 25000.0, dt * 25000.0},
        {"speed error clamped to the jerk bound", true, 490.0, 0.0, 500.0, 500.0, 1e4, 2e4, 490.0, 2e4, dt * 2e4},
        {"acceleration held at its bound", true, 490.0, 45.0, 500.0, 500.0, 50.0, 3e4, 490.0,
         std::min(3e4, 240.0 * -45.0 + 25000.0), 50.0},
        // Limit 10 below, a = 0: u = -25000, the command turns negative.
        {"limit below: slows down", true, 510.0, 0.0, 500.0, 500.0, 1e4, 3e4, 510.0, -25000.0, -dt * 25000.0},
        // After a reset the lead's own speed counts and the limit rises from 0.
        {"first step: rate of the whole limit", false, 0.0, 0.0, 0.0, 100.0, 1e4, 5e4, 100.0, 5e4, dt * 5e4},
    };
    for (const TrackerCase& c : cases) {
        SCOPED_TRACE(c.name);
        OptSpeedTracker t;
        t.initialised = c.initialised;
        t.cmdVel = c.cmdVel;
        t.cmdAcc = c.cmdAcc;
        t.prevLimit = c.prevLimit;
        t.limitHistory = true;
        // The lead enters with zero acceleration even where cmdAcc is not zero. The first row
        // expects 50 - 48 = 2, so the step starts from the tracker's remembered acceleration and
        // not from the lead's.
        OptSpeedTracker::Lead lead{10.0, c.leadVel, 0.0, 0.0};
        t.step(c.limit, c.accLimit, c.jerkLimit, dt, lead);
        EXPECT_NEAR(t.cmdJerk, c.jerk, 1e-9);
        EXPECT_NEAR(lead.acc, c.acc, 1e-9);
        // Only the uninitialised row tells the two sources apart: cmdVel is 0 and the lead runs at
        // 100, so the result must be 100 + 0.004 * 200 = 100.8. The other rows pass equal speeds.
        const double v0 = c.initialised ? c.cmdVel : c.leadVel;
        EXPECT_NEAR(lead.vel, v0 + dt * c.acc, 1e-9);
        // The position advances with the speed after the step, not the one before it, so the order
        // of the two integrations matters.
        EXPECT_NEAR(lead.pos, 10.0 + dt * lead.vel, 1e-9);
        EXPECT_LE(std::fabs(lead.acc), c.accLimit + 1e-12);
    }
}

// With no speed error, no acceleration and an unchanged limit, each term of the law is exactly
// zero. That is why the first three checks compare exactly; only the position moves, from 5 to
// 6.2.
TEST(OptSpeedTrackerStep, SettledStateCommandsNothingAndKeepsItsAcceleration) {
    OptSpeedTracker t;
    t.initialised = true;
    t.cmdVel = 300.0;
    t.cmdAcc = 0.0;
    t.prevLimit = 300.0;
    OptSpeedTracker::Lead lead{5.0, 300.0, 0.0, 0.0};
    t.step(300.0, 1e3, 1e4, kCycle, lead);
    EXPECT_EQ(t.cmdJerk, 0.0);
    EXPECT_EQ(lead.acc, 0.0);
    EXPECT_EQ(lead.vel, 300.0);
    EXPECT_NEAR(lead.pos, 5.0 + kCycle * 300.0, 1e-12);
}

// Starts from a default tracker and a default lead. The first speed error of 400 asks for far more
// than the jerk bound, so the run begins saturated: the acceleration may grow by at most 40000 *
// 0.004 = 160 per cycle and needs 13 cycles to reach 2000.
TEST(OptSpeedTrackerStep, ReachesAStepLimitWithoutBreakingItsBounds) {
    // A speed step from 0 to 400 with A = 2000 and J = 40000: differenced
    // acceleration and jerk stay in bounds and the speed settles at the limit.
    const double A = 2000.0, J = 40000.0;
    OptSpeedTracker t;
    OptSpeedTracker::Lead lead;
    // Starting at zero makes the first cycle count too: its jump from rest must already respect
    // the jerk bound.
    double prevAcc = 0.0;
    for (int k = 0; k < 500; ++k) {
        t.step(400.0, A, J, kCycle, lead);
        EXPECT_LE(std::fabs(lead.acc), A + 1e-9) << k;
        EXPECT_LE(std::fabs(lead.acc - prevAcc) / kCycle, J * (1 + 1e-9)) << k;
        prevAcc = lead.acc;
    }
    EXPECT_NEAR(lead.vel, 400.0, 0.5);
}

// ---- the constraints ----

// A solver whose dynamics is a diagonal mass per joint plus a constant
// gravity torque: tau = m * qdd + g.
class DiagonalDynamicsSolver : public v::kdl::Solver6 {
public:
    // The array references accept only arrays of exactly six values, and the values are copied, so
    // the caller's arrays need not outlive the solver.
    DiagonalDynamicsSolver(const v::kdl::Chain& chain, const double (&m)[6], const double (&g)[6])
        : v::kdl::Solver6(chain, 0.004) {
        for (int i = 0; i < 6; ++i) {
            mass[i] = m[i];
            grav[i] = g[i];
        }
    }
    // Position, speed and the gravity vector are ignored; gravity enters only through grav. The
    // fixture's g therefore has no influence on results obtained with this solver.
    int idyChainTorque(const Vector6& /*q*/, const Vector6& /*qd*/, const Vector6& qdd, const Vector6& /*acc*/,
                       const Vector6& /*add*/, v::mbl::Vector3& /*g*/, Vector6& tau) override {
        for (int i = 0; i < 6; ++i) tau[i] = mass[i] * qdd[i] + grav[i];
        return 0;
    }
    double mass[6];
    double grav[6];
};

// Supplies one arm, a real solver and inputs that each test narrows to the quantity it checks.
// GoogleTest builds a new fixture for each test, so changes to limits or inputs do not leak into
// the next one.
class OptConstraints : public ::testing::Test {
protected:
    OptConstraints() : chain(buildArm()), solver(chain, 0.004) {
        for (int j = 0; j < 6; ++j) {
            // The three limits differ on purpose of telling them apart: the torque test below
            // works with 300, the value of maxDec, and 800 would give other numbers.
            joint.maxVel[j] = 180.0;
            joint.maxAcc[j] = 800.0;
            joint.maxDec[j] = 300.0;
            in.q[j] = kStartJoints[j];
        }
        // Large enough not to bind, so the joint limits decide unless a test lowers a Cartesian
        // limit itself.
        cart.maxLinVel = 1e6;
        cart.maxAngAcc = 1e6;
    }
    // Must stay declared before solver, which is constructed from it; members are initialised in
    // declaration order, whatever the initialiser list says.
    v::kdl::Chain chain;
    v::kdl::Solver6 solver;
    v::tpl::MaxJointMotion joint;
    v::tpl::MaxCartMotion cart;
    OptMotionConstraintCalc::Input in;
    v::mbl::Vector3 g{0.0, 0.0, -9.8};
    v::tpl::optMotionConstraints out;
};

// The scale is the smallest maxVel / |qd| over the moving joints. In the second row the ratios are
// 180 / 60 = 3 and 20 / 10 = 2, so joint 2 binds and the whole velocity is doubled, which keeps
// its direction.
TEST_F(OptConstraints, SpeedScalesThePresentDirectionUpToTheFirstBindingJoint) {
    struct Case {
        const char* name;
        double qd[6];
        double maxVel[6];
        double scale;  // expected
    } cases[] = {
        {"at rest: the limits, scale 1", {0, 0, 0, 0, 0, 0}, {180, 170, 160, 150, 140, 130}, 1.0},
        {"60 of 180 and 10 of 20: twice", {60, 10, 0, 0, 0, 0}, {180, 20, 180, 180, 180, 180}, 2.0},
        {"backwards counts by magnitude", {-30, 0, 0, 0, 0, 45}, {180, 180, 180, 180, 180, 90}, 2.0},
        {"below the rest floor ignored", {1e-7, 0, 5, 0, 0, 0}, {1e-3, 180, 100, 180, 180, 180}, 20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool atRest = true;
        for (int j = 0; j < 6; ++j) {
            in.qd[j] = c.qd[j];
            joint.maxVel[j] = c.maxVel[j];
            // An all-zero velocity has no direction to scale, so the expected result switches to
            // the joint limits themselves, with scale 1.
            atRest = atRest && c.qd[j] == 0.0;
        }
        in.pathType = v::tpl::PATH_JOINT2;
        OptMotionConstraintCalc::compute(solver, nullptr, joint, cart, g, in, out);
        EXPECT_NEAR(out.veloScale, c.scale, 1e-12);
        for (int j = 0; j < 6; ++j) EXPECT_NEAR(out.jointVel[j], atRest ? c.maxVel[j] : c.scale * c.qd[j], 1e-9) << j;
        if (atRest) {
            for (int j = 0; j < 6; ++j) EXPECT_EQ(out.jointAccA[j], 0.0) << "no acceleration bound at rest";
        }
    }
}

TEST_F(OptConstraints, ElbowMarginAndTcpCapOfJointMovesOnly) {
    // Above 150 the limit used is 10 lower, and from 150 down it is used unchanged. The step is
    // not monotonic: 151 gives 141, less than the 150 that 150 gives.
    struct Elbow {
        double limit, used;
    } elbows[] = {{160.0, 150.0}, {150.0, 150.0}, {151.0, 141.0}, {100.0, 100.0}};
    for (const Elbow& e : elbows) EXPECT_EQ(OptMotionConstraintCalc::elbowLimitUsed(e.limit), e.used) << e.limit;

    // The TCP speed of the scaled joint velocity, computed here from the
    // flange poses one small step apart (finite difference).
    const double qd[6] = {20, 10, -15, 5, 8, 3};
    for (int j = 0; j < 6; ++j) in.qd[j] = qd[j];
    // Joint 1 binds first: 180 / 20 = 9, while the next fastest joint would allow 180 / 15 = 12.
    const double k = 180.0 / 20.0;
    const double h = 1e-6;
    double qa[6], qb[6];
    for (int j = 0; j < 6; ++j) {
        qa[j] = kStartJoints[j];
        // Moves the joints along the scaled velocity for a time h, so that dividing the flange
        // displacement by h gives the TCP speed.
        qb[j] = kStartJoints[j] + h * k * qd[j];
    }
    const Vector6 pa = chainFlangePose(chain, qa), pb = chainFlangePose(chain, qb);
    const double tcpSpeed = std::sqrt((pb[0] - pa[0]) * (pb[0] - pa[0]) + (pb[1] - pa[1]) * (pb[1] - pa[1]) +
                                      (pb[2] - pa[2]) * (pb[2] - pa[2])) /
                            h;
    // Half the speed the joint limits allow, so the cap must bind and the joint move is expected
    // at a factor of 0.5.
    const double cap = tcpSpeed / 2.0;
    struct Case {
        const char* name;
        int32_t pathType;
        double factor;  // of the joint-limit scaling
    } cases[] = {
        {"joint move capped at the TCP limit", v::tpl::PATH_JOINT2, cap / tcpSpeed},
        {"Cartesian move keeps the joint-limit speed", v::tpl::PATH_LINE, 1.0},
    };
    // The same cap applies to both rows, so the path type alone makes the difference in the
    // result.
    cart.maxLinVel = cap;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        in.pathType = c.pathType;
        OptMotionConstraintCalc::compute(solver, nullptr, joint, cart, g, in, out);
        // The tolerance is wider than in the other constraint tests because the cap comes from a
        // finite difference.
        for (int j = 0; j < 6; ++j) EXPECT_NEAR(out.jointVel[j], c.factor * k * qd[j], 1e-3) << j;
        // The stored TCP velocity is the one before the cap.
        EXPECT_NEAR(std::sqrt(out.cartVel[0] * out.cartVel[0] + out.cartVel[1] * out.cartVel[1] +
                              out.cartVel[2] * out.cartVel[2]),
                    tcpSpeed, 1e-3 * tcpSpeed);
    }
}

// The factor s is where tau0 + s * (tauD - tau0) first meets +T or -T. For a torque going from 10
// to 30 with T = 100 that is 90 / 20 = 4.5; going from 10 to -10 it is 110 / 20 = 5.5, because the
// torque has to cross zero first.
TEST_F(OptConstraints, TorqueFactorIsTheSmallestHeadroomOverTorqueChange) {
    struct Case {
        const char* name;
        double tau0[6], tauD[6], limit[6];
        bool found;
        double s;
    } cases[] = {
        {"rising torque: (T - tau0) / change", {10, 0, 0, 0, 0, 0}, {30, 0, 0, 0, 0, 0}, {100, 1, 1, 1, 1, 1}, true,
         90.0 / 20.0},
        {"falling torque: (T + tau0) / change", {10, 0, 0, 0, 0, 0}, {-10, 0, 0, 0, 0, 0}, {100, 1, 1, 1, 1, 1}, true,
         110.0 / 20.0},
        {"smallest of two joints", {0, 0, 0, 0, 0, 0}, {10, 0, 5, 0, 0, 0}, {100, 100, 20, 100, 100, 100}, true, 4.0},
        {"no joint changes: no factor", {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, {9, 9, 9, 9, 9, 9}, false, 0.0},
        {"a joint at its limit gives way to the next", {100, 0, 0, 0, 0, 0}, {110, 10, 0, 0, 0, 0},
         {100, 50, 1, 1, 1, 1}, true, 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vector6 t0, tD;
        for (int j = 0; j < 6; ++j) {
            t0[j] = c.tau0[j];
            tD[j] = c.tauD[j];
        }
        // Preset to true so that the row without any torque change passes only if the call itself
        // writes false.
        bool found = true;
        const double s = OptMotionConstraintCalc::torqueFactor(t0, tD, c.limit, found);
        EXPECT_EQ(found, c.found);
        // The returned factor is compared only when one was found; otherwise it carries no
        // expectation.
        if (c.found) {
            EXPECT_NEAR(s, c.s, 1e-12);
        }
    }
}

// Checks the joint acceleration first for a joint move with gravity, then for Cartesian paths
// without it.
TEST_F(OptConstraints, JointMoveAccelerationMeetsTheTorqueLimitAndCurvedPathsUseHalf) {
    const double m[6] = {2.0, 3.0, 1.5, 0.5, 0.4, 0.2};
    const double grav[6] = {0.0, 40.0, -20.0, 0.0, 0.0, 0.0};
    DiagonalDynamicsSolver dyn(chain, m, grav);
    const double qdd[6] = {100, -50, 80, 0, 20, 0};
    for (int j = 0; j < 6; ++j) {
        // The joints must be moving: at rest compute gives a zero acceleration bound, as the speed
        // test expects.
        in.qd[j] = 10.0;
        in.qdd[j] = qdd[j];
    }
    // The lead joint has qdd = 100, so normalising to a lead acceleration of 100 leaves qdd
    // unchanged and d equals qdd.
    in.leadAxis = 0;
    in.pathType = v::tpl::PATH_JOINT2;
    OptMotionConstraintCalc::compute(dyn, nullptr, joint, cart, g, in, out);
    // Closed form: d = qdd / |qdd_lead| * 100; torque m d + g reaches +-T.
    double s = 1e300;
    for (int j = 0; j < 6; ++j) {
        const double d = qdd[j] / 100.0 * 100.0;
        // Joints 4 and 6 have no acceleration and would divide by zero; they cannot limit the
        // factor.
        if (std::fabs(m[j] * d) <= 1e-6) continue;
        const double bound = m[j] * d > 0 ? 300.0 - grav[j] : 300.0 + grav[j];
        // Joint 1 gives 300 / 200 = 1.5, joint 2 gives 340 / 150 = 2.27 and joint 3 gives 320 /
        // 120 = 2.67. Joint 1 decides, so its acceleration becomes 150 and its torque 2 * 150 =
        // 300.
        s = std::min(s, bound / std::fabs(m[j] * d));
    }
    for (int j = 0; j < 6; ++j) {
        EXPECT_NEAR(out.jointAccA[j], s * qdd[j], 1e-9) << j;
        EXPECT_EQ(out.jointAccB[j], out.jointAccA[j]) << j;
    }
    // The most loaded joint sits on its torque limit.
    double worst = 0.0;
    for (int j = 0; j < 6; ++j) worst = std::max(worst, std::fabs(m[j] * out.jointAccA[j] + grav[j]));
    EXPECT_NEAR(worst, 300.0, 1e-9);

    // Without gravity the factor is linear in the torque limit: a B-spline
    // (curved Cartesian path) gets half of what a line gets.
    const double none[6] = {0, 0, 0, 0, 0, 0};
    DiagonalDynamicsSolver flat(chain, m, none);
    // With the joint accelerations cleared, the direction for the next two calls has to come from
    // cartAcc.
    for (int j = 0; j < 6; ++j) in.qdd[j] = 0.0;
    in.cartAcc = Vector6{300.0, -200.0, 100.0, 0, 0, 0};
    in.pathType = v::tpl::PATH_LINE;
    OptMotionConstraintCalc::compute(flat, nullptr, joint, cart, g, in, out);
    // A copy is needed, because the next compute writes its result into the same out.
    const v::mbl::Vector10 line = out.jointAccA;
    in.pathType = v::tpl::PATH_BSPLINE;
    OptMotionConstraintCalc::compute(flat, nullptr, joint, cart, g, in, out);
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(out.jointAccA[j], 0.5 * line[j], 1e-9 * (1 + std::fabs(line[j]))) << j;
}

// ---- whole moves, cycle by cycle ----

struct Sample {
    // State recorded after one planner cycle; speeds are later obtained by differencing
    // neighbouring samples.
    double q[6];
    double qd[6];
    double pos[3];
    int optState;
};

// Runs packages through the planner with wide limits, so that a test can tighten just the one it
// is about. The member limits is the test's own copy: after a change it has to be passed to the
// planner again.
class TimeOptimalMove : public PlannerFixture {
protected:
    void SetUp() override {
        // The base set-up has to come first, since the planner is used right after it.
        PlannerFixture::SetUp();
        limits = roomyLimits();
        limits.tcpSpeedLimit = 2000.0;
        planner->setCurTrajLimit(limits);
    }

    // Runs the move to its end; false when it did not end in time.
    bool run(const trajPlanPackage& p, bool opt, bool accOpt, std::vector<Sample>& out, double userScale = 1.0,
             double limitScale = 1.0) {
        // Both switches are set before start and stay set on the planner after the run, so a later
        // start in the same test inherits them.
        planner->optOn = opt;
        planner->accOptOn = accOpt;
        v::tpl::VeloScaleInputParams scale;
        scale.userScale = userScale;
        planner->setCurTrajVeloScale(scale);
        start(p);
        out.clear();
        out.reserve(kMaxCycles);
        for (int k = 0; k < kMaxCycles; ++k) {
            planner->setCurTrajVeloScale(scale);
            planner->setCurTrajCmd(v::tpl::CmdInputParams());
            // Written after the setter, so that this cycle runs with the requested limitScale
            // whatever the setter stores there.
            planner->veloScaleInput.limitScale = limitScale;
            planner->excute();
            // An execution error also returns false, and the failing cycle is not recorded.
            if (planner->execState == EXEC_ERROR) return false;
            Sample s;
            for (int j = 0; j < 6; ++j) {
                s.q[j] = planner->execResult.joint_pos[j];
                s.qd[j] = planner->execResult.joint_vel[j];
            }
            for (int c = 0; c < 3; ++c) s.pos[c] = planner->execResult.tcp_pos[c];
            s.optState = planner->optState;
            // The sample is stored before the finish check, so out.back() is the state at the end
            // of the move.
            out.push_back(s);
            if (planner->execState == EXEC_FINISHED) return true;
        }
        return false;
    }

    // Needs k >= 1: it differences against the previous sample, and k - 1 would wrap around at
    // zero.
    static double speedAt(const std::vector<Sample>& s, std::size_t k) {
        double d = 0.0;
        for (int c = 0; c < 3; ++c) d += (s[k].pos[c] - s[k - 1].pos[c]) * (s[k].pos[c] - s[k - 1].pos[c]);
        return std::sqrt(d) / kCycle;
    }

    static constexpr int kMaxCycles = 5000;
    TrajPlanLimit limits;
};

// Each case runs the same package twice, first with both options off as the reference and then
// with one option on.
TEST_F(TimeOptimalMove, LineAndJointMovesReachTheirTargetsWithinLimitsAndNoSlower) {
    const double lineOffset[3] = {-150.0, 250.0, -100.0};
    const double jointDelta[6] = {40, -25, 30, 20, -35, 45};
    struct Case {
        const char* name;
        bool joint;
        bool opt, accOpt;
    } cases[] = {
        {"line, time-optimal", false, true, false},
        {"line, acceleration-optimal", false, false, true},
        {"joint move, time-optimal", true, true, false},
        {"joint move, acceleration-optimal", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = c.joint ? jointPackage(1, jointDelta) : linePackage(1, lineOffset);
        std::vector<Sample> normal, optimal;
        ASSERT_TRUE(run(*p, false, false, normal));
        ASSERT_TRUE(run(*p, c.opt, c.accOpt, optimal));
        bool tracked = false;
        // Without this check a move that silently used normal planning would pass, since equal
        // durations satisfy the comparison below.
        for (const Sample& s : optimal) tracked = tracked || s.optState == TrajectoryPlanner::OPT_TRACKING;
        EXPECT_TRUE(tracked) << "the tracker drove the move";
        // One sample is taken per cycle, so comparing sizes compares durations.
        EXPECT_LE(optimal.size(), normal.size());
        // Target reached: the last joints are the normal move's last joints.
        for (int j = 0; j < 6; ++j) EXPECT_NEAR(optimal.back().q[j], normal.back().q[j], 1e-3) << j;
        // Joint speeds by differencing stay inside their limits (a small
        // allowance for the one-cycle difference).
        for (std::size_t k = 1; k < optimal.size(); ++k)
            for (int j = 0; j < 6; ++j)
                EXPECT_LE(std::fabs(optimal[k].q[j] - optimal[k - 1].q[j]) / kCycle,
                          limits.jointLimit.jointSpeedLimit[j] * 1.01)
                    << "cycle " << k << " joint " << j;
    }
}

// Steps the planner directly instead of using run, because the checks need the lead's speed and
// acceleration and the bounds last given to the tracker, which Sample does not hold.
TEST_F(TimeOptimalMove, LeadAccelerationAndJerkStayWithinTheTrackerBounds) {
    const double lineOffset[3] = {-150.0, 250.0, -100.0};
    auto p = linePackage(1, lineOffset);
    std::vector<Sample> s;
    planner->optOn = true;
    start(*p);
    std::vector<double> vel, acc;
    std::vector<double> accBound, jerkBound;
    std::vector<int> states;
    for (int k = 0; k < kMaxCycles && planner->execState != EXEC_FINISHED; ++k) {
        planner->setCurTrajCmd(v::tpl::CmdInputParams());
        planner->excute();
        ASSERT_NE(planner->execState, EXEC_ERROR);
        states.push_back(planner->optState);
        vel.push_back(planner->optLimitValue);
        acc.push_back(planner->optLeadAcc);
        accBound.push_back(std::max(planner->optSpeedTracker.last.accLimit, 0.0));
        jerkBound.push_back(planner->optSpeedTracker.last.jerkLimit);
    }
    ASSERT_EQ(planner->execState, EXEC_FINISHED);
    int tracked = 0;
    // Starts at 2 because the jerk check looks two cycles back.
    for (std::size_t k = 2; k < states.size(); ++k) {
        // A difference is meaningful only if the tracker produced both speeds; a pair across a
        // change of state is skipped.
        if (states[k] != TrajectoryPlanner::OPT_TRACKING || states[k - 1] != TrajectoryPlanner::OPT_TRACKING) continue;
        ++tracked;
        const double a = (vel[k] - vel[k - 1]) / kCycle;
        EXPECT_NEAR(a, acc[k], 1e-6) << k;
        EXPECT_LE(std::fabs(a), accBound[k] + 1e-6) << k;
        // The jerk is checked only from the third tracked cycle in a row, which leaves out the
        // pair that begins with the tracker's first cycle.
        if (states[k - 2] == TrajectoryPlanner::OPT_TRACKING) {
            EXPECT_LE(std::fabs(acc[k] - acc[k - 1]) / kCycle, jerkBound[k] * (1 + 1e-9)) << k;
        }
    }
    EXPECT_GT(tracked, 10);
}

// Start and end differ only in joint 1, from -60 to 60 degrees, so the line is a chord around the
// base axis. Its middle lies at cos 60 = 0.5 of the end radius, where the same TCP speed needs a
// much faster joint 1.
TEST_F(TimeOptimalMove, SpeedDropsWhereAJointLimitBindsAndRisesAfter) {
    // A line whose middle passes close to the base axis: joint 1 must turn
    // fast there, so its speed limit binds in the middle.
    const double start[6] = {-60, -100, 110, -100, -90, 0};
    for (int j = 0; j < 6; ++j) planner->startState.joint_pos[j] = start[j];
    const Vector6 a = chainFlangePose(chain, start);
    const double end[6] = {60, -100, 110, -100, -90, 0};
    const Vector6 b = chainFlangePose(chain, end);
    auto p = linePackage(1, {0, 0, 0});
    // Only the position changes between the two points; both carry the start orientation, so the
    // wrist has no reorientation to add to the joint speeds.
    for (int c = 0; c < 6; ++c) {
        p->path_params.points[c][0] = a[c];
        p->path_params.points[c][1] = c < 3 ? b[c] : a[c];
    }
    limits.jointLimit.jointSpeedLimit[0] = 40.0;
    planner->setCurTrajLimit(limits);
    std::vector<Sample> s;
    ASSERT_TRUE(run(*p, true, false, s));
    // Distance of each sample's TCP from the base axis; the slowest tracked
    // speed lies near the closest approach and both ends are faster.
    std::size_t closest = 1;
    double best = 1e300;
    // Finds the sample nearest the base axis by its horizontal distance, which splits the move
    // into the parts before and after the dip.
    for (std::size_t k = 1; k < s.size(); ++k) {
        const double r = std::hypot(s[k].pos[0], s[k].pos[1]);
        if (r < best) {
            best = r;
            closest = k;
        }
    }
    double before = 0.0, after = 0.0;
    for (std::size_t k = 1; k < closest; ++k) before = std::max(before, speedAt(s, k));
    for (std::size_t k = closest + 1; k < s.size(); ++k) after = std::max(after, speedAt(s, k));
    const double middle = speedAt(s, closest);
    // The middle must be at least 10 percent slower than the peak on either side, so small ripples
    // do not count as a drop.
    EXPECT_LT(middle, 0.9 * before);
    EXPECT_LT(middle, 0.9 * after);
    for (std::size_t k = 1; k < s.size(); ++k) EXPECT_LE(std::fabs(s[k].q[0] - s[k - 1].q[0]) / kCycle, 40.0 * 1.01) << k;
}

// The ratio is the smallest of the three scales and 1, but never below kMinSpeedRatio. With 0.8,
// 0.9 and 0.6 it is 0.6; with 1.5, 2.0 and 1.5 it stays at 1.
TEST_F(TimeOptimalMove, SpeedRatiosBoundTheTrackedLead) {
    struct RatioCase {
        const char* name;
        double user, limit, applied;
        double expected;
    } ratios[] = {
        {"nothing scaled", 1.0, 1.0, 1.0, 1.0},
        {"protective stop at 30 %", 1.0, 0.3, 1.0, 0.3},
        {"user at 50 %", 0.5, 1.0, 0.5, 0.5},
        {"applied below both", 0.8, 0.9, 0.6, 0.6},
        {"above 1 never raises", 1.5, 2.0, 1.5, 1.0},
        {"zero kept at the smallest ratio", 1.0, 0.0, 1.0, TrajectoryPlanner::kMinSpeedRatio},
    };
    for (const RatioCase& c : ratios) {
        planner->veloScaleInput.userScale = c.user;
        planner->veloScaleInput.limitScale = c.limit;
        planner->veloScaleInput.appliedScale = c.applied;
        EXPECT_DOUBLE_EQ(planner->optSpeedRatio(), c.expected) << c.name;
    }

    // A protective-stop ratio that arrives while the tracker drives the
    // lead: the limit it tracks drops to that share of the free limit.
    const double lineOffset[3] = {-150.0, 250.0, -100.0};
    auto p = linePackage(1, lineOffset);
    planner->optOn = true;
    // Clears the scales left by the last table row, whose limitScale is 0, before the move starts.
    planner->veloScaleInput = v::tpl::VeloScaleInputParams();
    start(*p);
    int k = 0;
    for (; k < kMaxCycles && planner->optState != TrajectoryPlanner::OPT_TRACKING; ++k) {
        planner->setCurTrajCmd(v::tpl::CmdInputParams());
        planner->excute();
    }
    for (int n = 0; n < 3; ++n) {
        planner->setCurTrajCmd(v::tpl::CmdInputParams());
        planner->excute();
    }
    ASSERT_EQ(planner->optState, TrajectoryPlanner::OPT_TRACKING);
    // With nothing scaled, the limit of the last step is the free limit, which serves as the
    // reference for the reduced one.
    const double free = planner->optSpeedTracker.prevLimit;
    planner->veloScaleInput.limitScale = 0.3;
    // Calls the planning step directly, so that exactly one step runs with the new ratio. The 2
    // percent tolerance leaves room for the free limit changing as the lead moves on.
    planner->excuteTimeOptimalPathPlan();
    EXPECT_NEAR(planner->optSpeedTracker.last.limit, 0.3 * free, 0.02 * free);

    // At a user ratio of 30 % the tracked lead keeps every joint at no more
    // than 30 % of its speed limit: the share of the fastest joint, by
    // differencing, is the share of the free speed the TCP runs at.
    std::vector<Sample> s;
    ASSERT_TRUE(run(*p, true, false, s, 0.3));
    int tracked = 0;
    for (std::size_t m = 1; m < s.size(); ++m) {
        if (s[m].optState != TrajectoryPlanner::OPT_TRACKING) continue;
        ++tracked;
        // The largest share over the joints is the one that counts: a slow joint says nothing
        // about the speed limit.
        double share = 0.0;
        for (int j = 0; j < 6; ++j)
            share = std::max(share, std::fabs(s[m].q[j] - s[m - 1].q[j]) / kCycle /
                                        limits.jointLimit.jointSpeedLimit[j]);
        EXPECT_LE(share, 0.3 * 1.03) << "cycle " << m;
    }
    EXPECT_GT(tracked, 50);
}

// Runs the move once undisturbed for its end position, then again with a pause and a resume in
// between, and compares the order of planner states and the final joints.
TEST_F(TimeOptimalMove, PauseHandsBackStopsAndResumeTracksAgainToTheTarget) {
    const double lineOffset[3] = {-150.0, 250.0, -100.0};
    auto p = linePackage(1, lineOffset);
    std::vector<Sample> reference;
    ASSERT_TRUE(run(*p, true, false, reference));

    planner->optOn = true;
    start(*p);
    // The resume command is given for a single cycle and then replaced by run. The cycle counts
    // are upper bounds, since the loop also ends when the move finishes.
    struct Phase {
        const char* name;
        int32_t cmd;
        int cycles;
    } phases[] = {{"run", v::tpl::CMD_RUN, 30}, {"pause", v::tpl::CMD_PAUSE, 300}, {"resume", v::tpl::CMD_RESUME, 1},
                  {"run on", v::tpl::CMD_RUN, 3000}};
    std::vector<int> statesSeen;
    double prev[3] = {};
    bool pausedAtRest = false;
    bool trackedAfterResume = false;
    for (const Phase& ph : phases) {
        SCOPED_TRACE(ph.name);
        for (int k = 0; k < ph.cycles && planner->execState != EXEC_FINISHED; ++k) {
            v::tpl::CmdInputParams cmd;
            cmd.cmd = ph.cmd;
            planner->setCurTrajCmd(cmd);
            planner->excute();
            ASSERT_NE(planner->execState, EXEC_ERROR);
            const int st = planner->optState;
            // Records only changes of state, so the list can be compared with the expected order
            // regardless of how long each state lasts.
            if (statesSeen.empty() || statesSeen.back() != st) statesSeen.push_back(st);
            double step = 0.0;
            for (int c = 0; c < 3; ++c) {
                step += (planner->execResult.tcp_pos[c] - prev[c]) * (planner->execResult.tcp_pos[c] - prev[c]);
                prev[c] = planner->execResult.tcp_pos[c];
            }
            // Being in the paused state is not enough; the TCP must also have stopped moving
            // between two cycles.
            if (st == TrajectoryPlanner::OPT_PAUSED && std::sqrt(step) < 1e-6) pausedAtRest = true;
            if (ph.cmd == v::tpl::CMD_RUN && pausedAtRest && st == TrajectoryPlanner::OPT_TRACKING)
                trackedAfterResume = true;
        }
    }
    ASSERT_EQ(planner->execState, EXEC_FINISHED);
    // Tracking, handed back by the pause, paused at rest, resuming, tracking.
    const std::vector<int> expected = {TrajectoryPlanner::OPT_TRACKING, TrajectoryPlanner::OPT_HANDED_BACK,
                                       TrajectoryPlanner::OPT_PAUSED, TrajectoryPlanner::OPT_RESUMING,
                                       TrajectoryPlanner::OPT_TRACKING};
    // Guards the indexing in the loop below. Only the beginning of the sequence is compared, so
    // further states towards the end of the move are allowed.
    ASSERT_GE(statesSeen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(statesSeen[i], expected[i]) << i;
    EXPECT_TRUE(pausedAtRest);
    EXPECT_TRUE(trackedAfterResume);
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(planner->execResult.joint_pos[j], reference.back().q[j], 1e-3) << j;
}

TEST_F(TimeOptimalMove, WithoutTheTimeOptionASpeedPastTheProgrammedOneGivesTheMotionBack) {
    // From a tracked, accelerating state: the speed the lead reaches once its
    // acceleration has ramped to zero at 0.9 J is v + a^2 / (1.8 J).
    const double lineOffset[3] = {-150.0, 250.0, -100.0};
    auto p = linePackage(1, lineOffset);
    struct Case {
        const char* name;
        bool opt;
        double vmaxOverPeak;  // programmed speed / that peak speed
        int expected;
    } cases[] = {
        {"acceleration option, programmed speed below the peak", false, 0.95, -1},
        {"acceleration option, programmed speed above the peak", false, 1.05, 0},
        {"time option ignores the programmed speed", true, 0.95, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        planner->optOn = c.opt;
        // Exactly one of the two options is on in each case.
        planner->accOptOn = !c.opt;
        start(*p);
        for (int k = 0; k < 25; ++k) {
            planner->setCurTrajCmd(v::tpl::CmdInputParams());
            planner->excute();
        }
        // The prediction below holds only for a tracked lead that is still accelerating, so the
        // case stops here otherwise.
        ASSERT_EQ(planner->optState, TrajectoryPlanner::OPT_TRACKING);
        ASSERT_GT(planner->optLeadAcc, 0.0);
        // Predict this step's state with a copy of the tracker, then set the
        // programmed speed around its peak.
        OptSpeedTracker probe = planner->optSpeedTracker;
        // The remembered acceleration and the initialised flag are taken from optTracker, while
        // the rest of the memory comes from the copied optSpeedTracker. Stepping the copy leaves
        // the planner's own state untouched for the real step.
        probe.cmdAcc = planner->optTracker.cmdAcc;
        probe.initialised = planner->optTracker.initialised;
        OptSpeedTracker::Lead lead{planner->optLeadPos, planner->optLimitValue, planner->optLeadAcc, 0.0};
        const double J = std::fabs(planner->motionInput.input[0].jmax);
        // The previous step's limit stands in for the one the planner will compute itself; the 5
        // percent margins around the peak absorb the small difference.
        const double V = planner->optSpeedTracker.prevLimit;
        const double A = std::fabs(planner->optConstraints.cartAccA[0]) > 0.0
                             ? std::sqrt(planner->optConstraints.cartAccA[0] * planner->optConstraints.cartAccA[0] +
                                         planner->optConstraints.cartAccA[1] * planner->optConstraints.cartAccA[1] +
                                         planner->optConstraints.cartAccA[2] * planner->optConstraints.cartAccA[2])
                             : 0.0;
        probe.step(V, A, J, kCycle, lead);
        const double peak = lead.vel + lead.acc * lead.acc / (2.0 * 0.9 * J);
        planner->motionInput.input[0].vmax = c.vmaxOverPeak * peak;
        // Cleared so that the flag checked afterwards can only come from this one call.
        planner->optLimitHit = false;
        const int r = planner->excuteTimeOptimalPathPlan();
        EXPECT_EQ(r, c.expected);
        // The flag has to agree with the return value: set when the motion is given back with -1,
        // clear when the step returns 0.
        EXPECT_EQ(planner->optLimitHit, c.expected != 0);
    }
}

TEST_F(TimeOptimalMove, TrackedCyclesAllocateNothing) {
    const double lineOffset[3] = {-150.0, 250.0, -100.0};
    auto p = linePackage(1, lineOffset);
    planner->optOn = true;
    start(*p);
    // Warm-up: first cycles fill the once-only texts.
    for (int k = 0; k < 5; ++k) {
        planner->setCurTrajCmd(v::tpl::CmdInputParams());
        planner->excute();
    }
    int tracked = 0;
    // Created after the warm-up so that those allocations are not counted. From here on
    // allocations made by the loop itself would count as well, which is why it only keeps an
    // integer.
    brix::test::ThreadAllocScope scope;
    for (int k = 0; k < 200 && planner->execState != EXEC_FINISHED; ++k) {
        planner->setCurTrajCmd(v::tpl::CmdInputParams());
        planner->excute();
        if (planner->optState == TrajectoryPlanner::OPT_TRACKING) ++tracked;
    }
    EXPECT_EQ(scope.count(), 0u);
    // Shows that the measured stretch contained tracked cycles; a count of zero allocations would
    // otherwise prove nothing about them.
    EXPECT_GT(tracked, 0);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
