/*
 * Tests the online planner without an arm model: joint jogs, external-axis jogs, and the commands
 * and overrides that act on them while they run. A package, the limits, the override and the
 * command are handed over by setters, init starts the move, and each excute produces one
 * set-point. The fixture's cycle helper feeds that set-point back as the next cycle's feedback, as
 * a controller would. Most motion checks collect positions in a Trace and hold its finite
 * differences against the speed, acceleration and jerk limits, so a jump at any hand-over shows up
 * as a broken limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "kdl/Chain.h"
#include "kdl/ChainFkSolver.h"
#include "rtl/online/OnlineMovePlanner6.h"
#include "rtl/planner/trajPlanPackage.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::rtl::OnlineMovePlanner6;
using v::rtl::TrajPlanResult;

constexpr double kCycle = 0.004;
constexpr double kJointSpeedLimit = 150.0;  // deg/s
constexpr double kAcc = 400.0;              // deg/s^2
// With these two values a speed change up to 400^2 / 4000 = 40 deg/s does not reach full
// acceleration, and building up full acceleration takes 400 / 4000 = 0.1 s. The time bounds in the
// tests rest on both.
constexpr double kJerk = 4000.0;            // deg/s^3

// One axis of a package: start position, commanded velocity.
struct AxisCommand {
    double start;
    double velocity;
};

// Global because the recorder is passed as a plain function pointer, which cannot carry state of
// its own.
std::vector<int> g_checkpoints;
void recordCheckpoint(int channel, int code) {
    // Codes beyond the reserved capacity are dropped, so push_back does not reallocate inside a
    // planner cycle. A test has to reserve first; with no capacity nothing is recorded.
    if (channel == v::rtl::kOnlineCheckpointChannel && g_checkpoints.size() < g_checkpoints.capacity()) {
        g_checkpoints.push_back(code);
    }
}

// Motion of one value over the cycles, and its differences.
struct Trace {
    std::vector<double> pos;
    double maxVelDiff = 0.0;  // largest |difference of pos| / cycle
    double maxAccDiff = 0.0;
    double maxJerkDiff = 0.0;
    // n positions give n - 1 speeds, n - 2 accelerations and n - 3 jerks; a trace too short for
    // one of them leaves that maximum as it was. The maxima are not reset, so check is meant to
    // run once, when the trace is complete.
    void check() {
        const std::size_t n = pos.size();
        std::vector<double> v, a;
        for (std::size_t k = 1; k < n; ++k) v.push_back((pos[k] - pos[k - 1]) / kCycle);
        for (std::size_t k = 1; k < v.size(); ++k) a.push_back((v[k] - v[k - 1]) / kCycle);
        for (double x : v) maxVelDiff = std::max(maxVelDiff, std::fabs(x));
        for (double x : a) maxAccDiff = std::max(maxAccDiff, std::fabs(x));
        for (std::size_t k = 1; k < a.size(); ++k) maxJerkDiff = std::max(maxJerkDiff, std::fabs(a[k] - a[k - 1]) / kCycle);
    }
};

// Base frame 5 mm along x, turned 30 deg about z.
void trajPlanCoordinateFrames(OnlineMovePlanner6& planner) {
    v::rtl::trajPlanCoordinate frames;
    frames.baseFrame[0] = 5.0;
    frames.baseFrame[5] = 30.0;
    planner.setCurTrajCoordinate(frames);
}

// Holds one planner with limits, full override and a run command already set, so that a test has
// only to supply a package and call init. Tests that loop over cases with differing settings build
// a local planner and borrow these limits.
class OnlineMovePlanner6Test : public ::testing::Test {
protected:
    void SetUp() override {
        v::rtl::TrajPlanLimit limit;
        for (int i = 0; i < 6; ++i) {
            limit.jointLimit.jointSpeedLimit[i] = kJointSpeedLimit;
            limit.jointLimit.jointAccLimit[i] = 1000.0;
        }
        limit.tcpSpeedLimit = 250.0;
        for (int k = 0; k < v::rtl::kEAxisLimitSchemes; ++k) {
            for (int j = 0; j < 3; ++j) limit.eaxisLimit[k].speed[j] = 100.0;
        }
        for (int m = 0; m < v::rtl::kVirtualEAxisLimitSchemes; ++m) limit.virtualEAxisLimit[m].speed[0] = 100.0;
        planner.setCurTrajLimit(limit);
        setOverride(1.0);
        command(v::tpl::CMD_RUN);
    }

    // May be called between cycles: the running move takes up the new ratio without a new package
    // or init.
    void setOverride(double ratio) {
        v::tpl::VeloScaleInputParams scale;
        scale.userScale = ratio;
        planner.setCurTrajVeloScale(scale);
    }
    void command(int cmd) {
        v::tpl::CmdInputParams c;
        c.cmd = cmd;
        planner.setCurTrajCmd(c);
    }

    // A joint package (path type 19) of six axes.
    void jointPackage(int id, const std::vector<AxisCommand>& axes, double duration) {
        v::rtl::trajPlanPackage p;
        p.id = id;
        p.path_params.pathType = static_cast<v::tpl::PathType>(v::rtl::ONLINE_PATH_JOINT);
        for (int i = 0; i < 6; ++i) {
            v::tpl::SingleMotionInput& in = p.motion_params.input[i];
            // Joints beyond the end of the list start at 0 and get no speed, so {{0, 50}} jogs
            // joint 1 and leaves five joints at rest.
            in.p0 = i < static_cast<int>(axes.size()) ? axes[i].start : 0.0;
            in.vmax = i < static_cast<int>(axes.size()) ? axes[i].velocity : 0.0;
            in.amax = kAcc;
            in.jmax = kJerk;
        }
        // The first input carries the duration of the whole move, in seconds; 0 means that the
        // move runs until something stops it.
        p.motion_params.input[0].T = duration;
        planner.setCurTrajInfo(p);
    }

    // An external-axis jog package (path type 22): `schemes` schemes of
    // three axes, `virtualSchemes` one-axis virtual schemes.
    void eaxisPackage(int id, int schemes, const std::vector<double>& eaxisVel, int virtualSchemes,
                      const std::vector<double>& virtualVel, double duration) {
        v::rtl::trajPlanPackage p;
        p.id = id;
        p.path_params.pathType = static_cast<v::tpl::PathType>(v::rtl::ONLINE_PATH_EAXIS_JOG);
        // Distinct arm positions of 10 to 60 deg, so that a joint which moves or gets swapped with
        // another is noticed.
        for (int i = 0; i < 6; ++i) p.motion_params.input[i].p0 = 10.0 * (i + 1);
        p.motion_params.input[0].T = duration;
        p.eaxis_scheme_count = schemes;
        for (int k = 0; k < schemes; ++k) {
            for (int j = 0; j < 3; ++j) {
                v::tpl::EAxisSchemeAxis& a = p.eaxis_schemes[k].axes[j];
                a.axisType = k % 2;
                // The start tells scheme and axis apart: scheme 2 axis 1 starts at 201. The speeds
                // are laid out flat in the same order, so eaxisVel needs 3 * schemes entries, and
                // index 5 is scheme 1 axis 2.
                a.motion.p0 = 100.0 * k + j;
                a.motion.vmax = eaxisVel[3 * k + j];
                a.motion.amax = kAcc;
                a.motion.jmax = kJerk;
            }
        }
        p.online_eaxis_scheme_count = virtualSchemes;
        // virtualVel needs one entry per virtual scheme. The starts are 0, -5, -10 and so on.
        for (int m = 0; m < virtualSchemes; ++m) {
            v::tpl::EAxisSchemeAxis& a = p.online_eaxis_schemes[m].axes[0];
            a.motion.p0 = -5.0 * m;
            a.motion.vmax = virtualVel[m];
            a.motion.amax = kAcc;
            a.motion.jmax = kJerk;
        }
        planner.setCurTrajInfo(p);
    }

    // One controller cycle; returns the set-point.
    TrajPlanResult cycle() {
        EXPECT_EQ(planner.excute(), 0);
        TrajPlanResult out;
        planner.getCurTrajExecResult(&out);
        // The set-point becomes the feedback of the next cycle, as if the machine had followed it
        // exactly.
        planner.feedbackResult = out;
        return out;
    }

    // Runs until the exec state is `state` (at most `limit` cycles), adding
    // joint `joint` to `trace`; returns the cycles run.
    int runUntil(int state, int limit, Trace* trace = nullptr, int joint = 0) {
        // The state is looked at after a cycle has run, so at least one cycle passes even if the
        // planner is already in that state.
        for (int n = 1; n <= limit; ++n) {
            const TrajPlanResult out = cycle();
            if (trace) trace->pos.push_back(out.joint_pos[joint]);
            if (planner.execState == state) return n;
        }
        // Reports the failure but lets the caller go on; the returned limit then makes the
        // callers' time checks fail as well where they have one below it.
        ADD_FAILURE() << "state " << state << " not reached in " << limit << " cycles";
        return limit;
    }

    // Without a solver joint and external-axis jogs still work, while a Cartesian speed move is
    // refused.
    OnlineMovePlanner6 planner{nullptr, kCycle};
};

// Limits hold on the finite differences of the set-points; the differences
// of a jerk-limited law sampled every cycle stay within a small margin.
void expectWithinLimits(Trace& t, double vel) {
    // check fills the maxima, which is why the trace is taken by non-const reference. The margins
    // allow 408 deg/s^2 and 4200 deg/s^3.
    t.check();
    EXPECT_LE(t.maxVelDiff, vel * 1.001 + 1e-9);
    EXPECT_LE(t.maxAccDiff, kAcc * 1.02);
    EXPECT_LE(t.maxJerkDiff, kJerk * 1.05);
}

TEST_F(OnlineMovePlanner6Test, SpeedMoveRampsRunsItsDurationAndStopsWithinTheLimits) {
    struct Case {
        const char* name;
        double velocity;
        double override;
    };
    const Case cases[] = {
        {"full override, positive", 60.0, 1.0},
        {"half override, negative", -80.0, 0.5},
        {"command above the joint limit is held to it", 200.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnlineMovePlanner6 p(nullptr, kCycle);
        p.setCurTrajLimit(planner.trajLimit);
        v::tpl::VeloScaleInputParams scale;
        scale.userScale = c.override;
        p.setCurTrajVeloScale(scale);
        v::rtl::trajPlanPackage pkg;
        pkg.id = 7;
        pkg.path_params.pathType = static_cast<v::tpl::PathType>(v::rtl::ONLINE_PATH_JOINT);
        for (int i = 0; i < 6; ++i) {
            pkg.motion_params.input[i].p0 = 5.0;
            pkg.motion_params.input[i].amax = kAcc;
            pkg.motion_params.input[i].jmax = kJerk;
        }
        pkg.motion_params.input[1].vmax = c.velocity;
        pkg.motion_params.input[0].T = 0.5;
        p.setCurTrajInfo(pkg);
        ASSERT_EQ(p.init(), 0);
        EXPECT_EQ(p.execState, v::rtl::EXEC_IDLE);
        // The override applies before the joint limit, and the sign is kept: 60 stays 60, -80 at
        // half override becomes -40, and 200 is cut to 150.
        const double expected = std::copysign(std::min(std::fabs(c.velocity * c.override), kJointSpeedLimit), c.velocity);
        Trace t;
        double atSpeedTime = 0.0;
        int n = 0;
        // The count of 2000 cycles, or 8 s, merely keeps a move that fails to end from hanging the
        // test.
        for (; n < 2000 && p.moveActive; ++n) {
            ASSERT_EQ(p.excute(), 0);
            t.pos.push_back(p.execResult.joint_pos[1]);
            if (std::fabs(p.execResult.joint_vel[1] - expected) < 1e-6) atSpeedTime += kCycle;
            // The last cycle clears moveActive and reports the end, so the running state is
            // expected only before that.
            if (p.moveActive) {
                EXPECT_EQ(p.execState, v::rtl::EXEC_RUNNING);
            }
            EXPECT_EQ(p.execResult.joint_pos[0], 5.0);  // other joints still
        }
        EXPECT_EQ(p.execState, v::rtl::EXEC_FINISHED);
        EXPECT_EQ(p.execResult.joint_vel[1], 0.0);
        EXPECT_EQ(p.execResult.joint_acc[1], 0.0);
        // Ramp time to the speed is |v| / a + a / j at most.
        const double ramp = std::fabs(expected) / kAcc + kAcc / kJerk;
        // The lower bound lets the ramp-up come out of the half second. For 60 deg/s the ramp is
        // 0.15 + 0.1 = 0.25 s, so the time at speed must lie between 0.24 and 0.51 s.
        EXPECT_GT(atSpeedTime, 0.5 - ramp - 0.01);
        EXPECT_LT(atSpeedTime, 0.5 + 0.01);
        expectWithinLimits(t, std::fabs(expected));
    }
}

TEST_F(OnlineMovePlanner6Test, NewPackageRetargetsFromTheCurrentStateWithoutAJump) {
    jointPackage(1, {{0, 50}, {0, 0}, {0, -30}}, 0.0);
    ASSERT_EQ(planner.init(), 0);
    // Each trace runs on across both packages, so a discontinuity at the change would appear in
    // its differences.
    Trace t0, t2;
    for (int n = 0; n < 100; ++n) {
        const TrajPlanResult out = cycle();
        t0.pos.push_back(out.joint_pos[0]);
        t2.pos.push_back(out.joint_pos[2]);
    }
    // 100 cycles are 0.4 s, and the ramp to 50 deg/s needs at most 0.125 + 0.1 s, so the joint is
    // cruising when the next package arrives.
    EXPECT_NEAR(planner.execResult.joint_vel[0], 50.0, 1e-6);
    EXPECT_GT(planner.moveElapsed, 0.3);
    // New id: joint 1 reverses, joint 3 stops; the start positions of the
    // package are not jumped to.
    jointPackage(2, {{123, -40}, {0, 0}, {77, 0}}, 0.0);
    // No init here: excute itself notices the new id. Joint 1 stands near 14 deg, so jumping to
    // the package's 123 would mean over 27000 deg/s in one cycle.
    const TrajPlanResult first = cycle();
    t0.pos.push_back(first.joint_pos[0]);
    t2.pos.push_back(first.joint_pos[2]);
    // The elapsed time starts again with the new package, so its duration would be counted from
    // the change.
    EXPECT_NEAR(planner.moveElapsed, kCycle, 1e-12);
    EXPECT_EQ(planner.movePackageId, 2);
    for (int n = 0; n < 300; ++n) {
        const TrajPlanResult out = cycle();
        t0.pos.push_back(out.joint_pos[0]);
        t2.pos.push_back(out.joint_pos[2]);
    }
    EXPECT_NEAR(planner.execResult.joint_vel[0], -40.0, 1e-6);
    EXPECT_NEAR(planner.execResult.joint_vel[2], 0.0, 1e-6);
    EXPECT_EQ(planner.execState, v::rtl::EXEC_RUNNING);
    expectWithinLimits(t0, 50.0);
    expectWithinLimits(t2, 30.0);
}

TEST_F(OnlineMovePlanner6Test, PauseHoldsAndResumeReturnsToThePrePauseSpeed) {
    jointPackage(3, {{0, 0}, {0, 0}, {0, 0}, {10, 45}}, 0.0);
    ASSERT_EQ(planner.init(), 0);
    Trace t;
    // 80 cycles are 0.32 s, more than the 0.21 s ramp to 45 deg/s, so the pause catches the joint
    // at full speed.
    for (int n = 0; n < 80; ++n) t.pos.push_back(cycle().joint_pos[3]);
    command(v::tpl::CMD_PAUSE);
    runUntil(v::rtl::EXEC_PAUSED, 500, &t, 3);
    // A pause keeps the move alive; without that there would be nothing for the resume to
    // continue.
    EXPECT_TRUE(planner.moveActive);
    EXPECT_EQ(planner.execResult.joint_vel[3], 0.0);
    const double pausedAt = planner.execResult.joint_pos[3];
    for (int n = 0; n < 20; ++n) {
        t.pos.push_back(cycle().joint_pos[3]);
        EXPECT_EQ(planner.execState, v::rtl::EXEC_PAUSED);
        // Compared exactly: while paused the set-point must not creep at all.
        EXPECT_EQ(planner.execResult.joint_pos[3], pausedAt);
    }
    planner.speedFactor = 0.5;  // a resume starts with the factors back at 1
    command(v::tpl::CMD_RESUME);
    t.pos.push_back(cycle().joint_pos[3]);
    EXPECT_EQ(planner.execState, v::rtl::EXEC_RUNNING);
    EXPECT_EQ(planner.speedFactor, 1.0);
    EXPECT_EQ(planner.appliedSpeedFactor, 1.0);
    for (int n = 0; n < 200; ++n) t.pos.push_back(cycle().joint_pos[3]);
    // The resume has no new package, so the speed must come from the one that was paused.
    EXPECT_NEAR(planner.execResult.joint_vel[3], 45.0, 1e-6);
    expectWithinLimits(t, 45.0);
}

TEST_F(OnlineMovePlanner6Test, StopBringsTheJogToRestWithinTheLimitsAndEndsTheMove) {
    struct Case {
        const char* name;
        int cmd;
        int endState;
    };
    const Case cases[] = {
        {"stop", v::tpl::CMD_STOP, v::rtl::EXEC_FINISHED},
        {"pause under protective stop", v::tpl::CMD_PROTECTIVE_PAUSE, v::rtl::EXEC_PAUSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The command of the previous case stays in force until replaced, and a jog needs the run
        // command to start.
        command(v::tpl::CMD_RUN);
        // Adding the command to the id gives each case a package id of its own.
        jointPackage(10 + c.cmd, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {-20, -120}}, 0.0);
        ASSERT_EQ(planner.init(), 0);
        Trace t;
        // 0.6 s, longer than the ramp of at most 0.3 + 0.1 s, so the command arrives at 120 deg/s.
        for (int n = 0; n < 150; ++n) t.pos.push_back(cycle().joint_pos[5]);
        command(c.cmd);
        const int cycles = runUntil(c.endState, 500, &t, 5);
        // Braking from 120 deg/s takes about v/a + a/j.
        EXPECT_LT(cycles * kCycle, 120.0 / kAcc + kAcc / kJerk + 0.1);
        EXPECT_EQ(planner.execResult.joint_vel[5], 0.0);
        // A stop finishes the move for good, whereas a protective pause leaves it active.
        EXPECT_EQ(planner.moveActive, c.endState != v::rtl::EXEC_FINISHED);
        expectWithinLimits(t, 120.0);
        if (c.endState == v::rtl::EXEC_FINISHED) {
            // Nothing happens after the end.
            const double at = planner.execResult.joint_pos[5];
            cycle();
            EXPECT_EQ(planner.execResult.joint_pos[5], at);
        }
        planner.setCurTrajStop();
    }
}

// A joint move towards a bound (a continuous joint jog) comes to rest on
// its own and finishes, as a stop ends it: between one and two cycles'
// travel before the bound and never past it. It starts braking where the
// jerk-limited stop's way, v sqrt(v / J) below v = A^2 / J and v^2 / 2A +
// v A / 2J above, and one cycle's travel are what is left (within a
// cycle's travel v T more); one still
// accelerating stops too, and one at rest on its bound asked outward does
// not move. A bound behind the joint holds nothing back.
TEST_F(OnlineMovePlanner6Test, AJointMoveTowardsABoundComesToRestBeforeIt) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double start, velocity;  // deg, deg/s
        double low, high;        // deg
        bool cruises;            // at its speed when it must brake
    };
    const Case cases[] = {
        {"at a speed below A^2 / J", 0.0, 30.0, -inf, 20.0, true},
        {"at a speed above A^2 / J", 0.0, 120.0, -inf, 60.0, true},
        {"towards the lower bound", 10.0, -80.0, -40.0, inf, true},
        {"still accelerating", 0.0, 120.0, -inf, 3.0, false},
        {"at rest on the bound, asked outward", 10.0, 50.0, -inf, 10.0, false},
    };
    // Both branches meet at 40 deg/s, where each gives 4 deg. For the speeds used here the way is
    // 2.6 deg from 30, 12 deg from 80 and 24 deg from 120 deg/s.
    const auto stopWay = [](double v) {
        return v <= kAcc * kAcc / kJerk ? v * std::sqrt(v / kJerk) : v * v / (2.0 * kAcc) + v * kAcc / (2.0 * kJerk);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnlineMovePlanner6 p(nullptr, kCycle);
        p.setCurTrajLimit(planner.trajLimit);
        v::tpl::VeloScaleInputParams scale;
        scale.userScale = 1.0;
        p.setCurTrajVeloScale(scale);
        OnlineMovePlanner6::JointBounds low{}, high{};
        // An infinite bound leaves a joint free, so joint 3 alone is restricted, and in each case
        // on one side.
        low.fill(-inf);
        high.fill(inf);
        low[2] = c.low;
        high[2] = c.high;
        p.setJointBounds(low, high);
        v::rtl::trajPlanPackage pkg;
        pkg.id = 30;
        pkg.path_params.pathType = static_cast<v::tpl::PathType>(v::rtl::ONLINE_PATH_JOINT);
        for (int i = 0; i < 6; ++i) {
            pkg.motion_params.input[i].p0 = i == 2 ? c.start : 0.0;
            pkg.motion_params.input[i].amax = kAcc;
            pkg.motion_params.input[i].jmax = kJerk;
        }
        pkg.motion_params.input[2].vmax = c.velocity;
        pkg.motion_params.input[0].T = 0.0;  // until stopped
        p.setCurTrajInfo(pkg);
        ASSERT_EQ(p.init(), 0);
        // Multiplying by the sign lets one set of checks serve both directions. Towards the lower
        // bound of -40, a joint at -39 gives -1 * (-39 + 40) = -1, which is still inside.
        const double sign = c.velocity > 0.0 ? 1.0 : -1.0;
        const double bound = sign > 0.0 ? c.high : c.low;
        const double speed = std::fabs(c.velocity);
        // The start position goes in first, so it is checked against the bound too and the first
        // step can be measured.
        std::vector<double> q{c.start};
        int n = 0;
        for (; n < 5000 && p.moveActive; ++n) {
            ASSERT_EQ(p.excute(), 0);
            q.push_back(p.execResult.joint_pos[2]);
        }
        ASSERT_FALSE(p.moveActive) << "the move ran on";
        EXPECT_EQ(p.execState, v::rtl::EXEC_FINISHED);
        EXPECT_EQ(p.execResult.joint_vel[2], 0.0);
        // No tolerance here: passing the bound even by rounding counts as a failure.
        for (std::size_t k = 0; k < q.size(); ++k) EXPECT_LE(sign * (q[k] - bound), 0.0) << "cycle " << k;
        const double left = sign * (bound - q.back());
        // Two cycles' travel at most: v T each, with the jerk limit's rise.
        const double travel = speed * kCycle + kJerk * kCycle * kCycle * kCycle / 6.0;
        EXPECT_LE(left, 2.0 * travel + 1e-9) << "at rest " << left << " deg before the bound";
        // And the one cycle's margin kept, where the joint cruised into it.
        if (c.cruises) { EXPECT_GE(left, speed * kCycle - 1e-9) << "at rest " << left << " deg before the bound"; }
        if (c.start == bound) {
            // A joint already on its bound must not even twitch, so each position has to equal the
            // start exactly.
            for (double x : q) EXPECT_EQ(x, c.start);
        }
        // A joint that has not reached its speed has no steady stretch to measure the braking
        // point from.
        if (!c.cruises) continue;
        // The first cycle slower than the one before: where the brake began.
        std::size_t brake = 2;
        while (brake < q.size() && std::fabs(q[brake] - q[brake - 1]) >= std::fabs(q[brake - 1] - q[brake - 2]) - 1e-9)
            ++brake;
        ASSERT_LT(brake, q.size());
        // q[brake - 1] is the last position reached at full speed. From 30 deg/s the way left
        // there must lie between 2.60 + 0.12 and 2.60 + 0.36 deg.
        const double way = sign * (bound - q[brake - 1]);
        EXPECT_GE(way, stopWay(speed) + speed * kCycle - 1e-6);
        EXPECT_LE(way, stopWay(speed) + 3.0 * speed * kCycle);
    }
    // A bound behind the joint: the move runs at its speed.
    OnlineMovePlanner6::JointBounds low{}, high{};
    low.fill(-inf);
    high.fill(inf);
    // Stopping from 60 deg/s takes 7.5 deg, far more than the 0.5 deg to this bound, so a check
    // that ignored the direction of travel would brake the jog.
    low[2] = -0.5;
    planner.setJointBounds(low, high);
    jointPackage(31, {{0, 0}, {0, 0}, {0, 60}}, 0.0);
    ASSERT_EQ(planner.init(), 0);
    for (int k = 0; k < 200; ++k) cycle();
    EXPECT_EQ(planner.execState, v::rtl::EXEC_RUNNING);
    EXPECT_NEAR(planner.execResult.joint_vel[2], 60.0, 1e-6);
}

TEST_F(OnlineMovePlanner6Test, OverrideToZeroHoldsAndAPositiveOverrideContinues) {
    jointPackage(4, {{0, 100}}, 3.0);
    ASSERT_EQ(planner.init(), 0);
    // After 0.4 s the joint is past its ramp of at most 0.35 s and runs at 100 deg/s.
    for (int n = 0; n < 100; ++n) cycle();
    // Changes of 0.0001 or less do not re-plan.
    setOverride(1.0 - 0.00009);
    cycle();
    EXPECT_EQ(planner.moveSpeedScale, 1.0);
    // The target of the last accepted request shows that the generator was not given 99.991 deg/s
    // instead.
    EXPECT_NEAR(planner.armSpeedTo->acceptedRequest().targetVel[0], 100.0, 1e-12);

    setOverride(0.0);
    // The flag is set by the setter itself, before any cycle has run.
    EXPECT_TRUE(planner.veloScaleInvalid);
    const int toRest = runUntil(v::rtl::EXEC_HELD, 500);
    EXPECT_LT(toRest * kCycle, 100.0 / kAcc + kAcc / kJerk + 0.1);
    const double heldAt = planner.execResult.joint_pos[0];
    const double elapsed = planner.moveElapsed;
    for (int n = 0; n < 25; ++n) {
        cycle();
        EXPECT_EQ(planner.execState, v::rtl::EXEC_HELD);
        EXPECT_EQ(planner.execResult.joint_pos[0], heldAt);
    }
    // Holding does not stop the clock: 25 cycles add 0.1 s to the elapsed time although the joint
    // stands still.
    EXPECT_NEAR(planner.moveElapsed, elapsed + 25 * kCycle, 1e-9);

    setOverride(0.3);
    for (int n = 0; n < 150; ++n) cycle();
    EXPECT_EQ(planner.execState, v::rtl::EXEC_RUNNING);
    // 0.3 of the commanded 100 deg/s; the same package goes on without a resume or a new init.
    EXPECT_NEAR(planner.execResult.joint_vel[0], 30.0, 1e-6);

    // Held again until the duration runs out: the move then ends.
    setOverride(0.0);
    runUntil(v::rtl::EXEC_HELD, 500);
    // Time spent held counts towards the 3 s, so the end comes within one full duration of cycles
    // from here.
    runUntil(v::rtl::EXEC_FINISHED, static_cast<int>(3.0 / kCycle));
    EXPECT_FALSE(planner.moveActive);
    EXPECT_GE(planner.moveElapsed, 3.0 - 1e-9);
}

TEST_F(OnlineMovePlanner6Test, UnsupportedPathTypesAreRefused) {
    struct Case {
        const char* name;
        int type;
    };
    const Case cases[] = {
        {"spiral", 17},
        {"timed joint replay", 20},
        {"none", 0},
        {"Cartesian speed move without an arm model", 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int type = c.type;
        v::rtl::trajPlanPackage p;
        p.id = 100 + type;
        p.path_params.pathType = static_cast<v::tpl::PathType>(type);
        planner.setCurTrajInfo(p);
        // The refusal comes from init, so a caller learns of it before any cycle runs.
        EXPECT_EQ(planner.init(), v::rtl::kOnlineUnsupportedPath);
        EXPECT_FALSE(planner.moveActive);
        // After a refused init a cycle is harmless: it returns 0 and the planner stays idle rather
        // than in error.
        EXPECT_EQ(planner.excute(), 0);
        EXPECT_EQ(planner.execState, v::rtl::EXEC_IDLE);
    }
}

TEST_F(OnlineMovePlanner6Test, ExternalAxisJogMovesTheJoggedAxesAndHoldsTheArm) {
    // Scheme 1 axis 2 and virtual scheme 3 jog; everything else stays.
    std::vector<double> eaxisVel(9, 0.0);
    eaxisVel[5] = -25.0;
    std::vector<double> virtualVel(4, 0.0);
    virtualVel[3] = 40.0;
    eaxisPackage(5, 3, eaxisVel, 4, virtualVel, 0.0);
    ASSERT_EQ(planner.init(), 0);
    Trace t;
    for (int n = 0; n < 200; ++n) {
        const TrajPlanResult out = cycle();
        t.pos.push_back(out.eaxis_states[1].pos[2]);
        // Exact comparison: the arm is held on its package positions, not planned again to nearly
        // the same values.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(out.joint_pos[i], 10.0 * (i + 1));
        EXPECT_EQ(out.eaxis_states[0].pos[0], 0.0);
        EXPECT_EQ(out.eaxis_states[2].pos[1], 201.0);
        EXPECT_EQ(out.virtual_eaxis_states[1].pos[0], -5.0);
    }
    EXPECT_NEAR(planner.execResult.eaxis_states[1].vel[2], -25.0, 1e-6);
    // The axis type from the package comes back with the state; odd schemes were given type 1.
    EXPECT_EQ(planner.execResult.eaxis_states[1].axis_type[2], 1);
    EXPECT_NEAR(planner.execResult.virtual_eaxis_states[3].vel[0], 40.0, 1e-6);
    expectWithinLimits(t, 25.0);

    // The override reaches the jogged axes too: zero brings them to rest.
    setOverride(0.0);
    for (int n = 0; n < 200; ++n) cycle();
    EXPECT_EQ(planner.execResult.eaxis_states[1].vel[2], 0.0);
    EXPECT_EQ(planner.execResult.virtual_eaxis_states[3].vel[0], 0.0);
    EXPECT_FALSE(planner.moveActive);  // no duration: the jog ends at rest
}

TEST_F(OnlineMovePlanner6Test, ResumeKeepsEveryExternalAxisWhereItStopped) {
    // Scheme 2 (axes 6 to 8 of the generator) is the jogged one.
    std::vector<double> eaxisVel(9, 0.0);
    eaxisVel[7] = 30.0;
    eaxisPackage(6, 3, eaxisVel, 0, {}, 0.0);
    ASSERT_EQ(planner.init(), 0);
    Trace t;
    // 0.4 s at up to 30, so the axis is well away from its start of 201 when it is paused.
    for (int n = 0; n < 100; ++n) t.pos.push_back(cycle().eaxis_states[2].pos[1]);
    command(v::tpl::CMD_PAUSE);
    for (int n = 0; n < 500 && planner.execState != v::rtl::EXEC_PAUSED; ++n) {
        t.pos.push_back(cycle().eaxis_states[2].pos[1]);
    }
    ASSERT_EQ(planner.execState, v::rtl::EXEC_PAUSED);
    const double pausedAt = planner.execResult.eaxis_states[2].pos[1];
    // Makes sure that the axis has left its start; otherwise the check after the resume would
    // prove nothing.
    EXPECT_GT(pausedAt, 201.0 + 1.0);
    command(v::tpl::CMD_RESUME);
    for (int n = 0; n < 150; ++n) {
        const TrajPlanResult out = cycle();
        t.pos.push_back(out.eaxis_states[2].pos[1]);
        // Resuming from the package's start would throw the axis back to 201 and fail here in the
        // first cycle.
        EXPECT_GE(out.eaxis_states[2].pos[1], pausedAt);
    }
    EXPECT_NEAR(planner.execResult.eaxis_states[2].vel[1], 30.0, 1e-6);
    expectWithinLimits(t, 30.0);
}

TEST_F(OnlineMovePlanner6Test, ShapedMoveEndsOnlyAfterTheShapedOutputHasSettled) {
    // Frequencies are angular, 2 pi times 5 and 8, and are set before init, which builds the
    // shaping from them.
    planner.vibrationFreq[0] = 2.0 * 3.14159265358979323846 * 5.0;
    planner.vibrationFreq[1] = 2.0 * 3.14159265358979323846 * 8.0;
    planner.vibrationDamping[0] = 0.05;
    planner.vibrationDamping[1] = 0.05;
    jointPackage(8, {{0, 0}, {3, 40}}, 0.3);
    ASSERT_EQ(planner.init(), 0);
    EXPECT_TRUE(planner.armVibration->shapingEnabled);
    int cycles = 0;
    // The first cycle in which the generator itself is finished; -1 means not yet. What the shaper
    // still has to put out comes after it.
    int restAt = -1;
    double generatorEnd = 0.0;
    while (planner.moveActive && cycles < 2000) {
        cycle();
        ++cycles;
        if (restAt < 0 && planner.armSpeedTo->m_finished) {
            restAt = cycles;
            generatorEnd = planner.armSpeedTo->m_pos[1];
        }
        if (planner.moveActive) {
            // The generator being done is not the end: the finished state must wait until the
            // delayed output has come to rest too.
            EXPECT_NE(planner.execState, v::rtl::EXEC_FINISHED);
        }
    }
    ASSERT_GT(restAt, 0);
    EXPECT_EQ(planner.execState, v::rtl::EXEC_FINISHED);
    // The shaped set-point lags the generator and ends where it ended.
    EXPECT_NEAR(planner.execResult.joint_pos[1], generatorEnd, 1e-6);
    const int delayCycles = static_cast<int>(std::lround(planner.armVibration->shaperDelay / kCycle));
    // The wait after the generator's rest must be at least the shaper delay, give or take one
    // cycle of rounding, and at most the full delay time plus two cycles.
    EXPECT_GE(cycles - restAt, delayCycles - 1);
    EXPECT_LE((cycles - restAt) * kCycle, planner.armVibration->getDelayTime() + 2 * kCycle);
}

TEST_F(OnlineMovePlanner6Test, GeneratorErrorIsReportedWithItsCheckpoint) {
    jointPackage(9, {{0, 10}}, 0.0);
    // Changed in the planner's own copy after the package was set. init still succeeds, since the
    // limit is first judged when excute plans.
    planner.motionInput.input[0].amax = 0.0;  // no usable acceleration limit
    planner.motionInput.input[1].amax = 0.0;
    ASSERT_EQ(planner.init(), 0);
    // clear keeps the capacity, and reserve makes sure of room for 16 codes, without which the
    // recorder drops them.
    g_checkpoints.clear();
    g_checkpoints.reserve(16);
    // Installed after init, so the list holds the codes of the one failing cycle.
    OnlineMovePlanner6::setCheckpointRecorder(&recordCheckpoint);
    EXPECT_EQ(planner.excute(), v::tpl::online_speed_to_error::kInvalidLimit);
    // The recorder belongs to the class, not to one planner, so it is removed before other tests
    // run.
    OnlineMovePlanner6::setCheckpointRecorder(nullptr);
    EXPECT_EQ(planner.errorId, v::tpl::online_speed_to_error::kInvalidLimit);
    EXPECT_EQ(planner.execState, v::rtl::EXEC_ERROR);
    // An error ends the cycle early: neither the IK codes nor the done code follow.
    EXPECT_EQ(g_checkpoints, (std::vector<int>{v::rtl::ONLINE_CP_EXCUTE_ENTER, v::rtl::ONLINE_CP_ARM_ERROR}));
}

TEST_F(OnlineMovePlanner6Test, CheckpointsOfANormalCycle) {
    g_checkpoints.clear();
    g_checkpoints.reserve(16);
    // Installed before init this time, so its enter and done codes lead the list. The IK pair
    // appears for a joint jog as well.
    OnlineMovePlanner6::setCheckpointRecorder(&recordCheckpoint);
    jointPackage(11, {{0, 10}}, 0.0);
    planner.init();
    planner.excute();
    OnlineMovePlanner6::setCheckpointRecorder(nullptr);
    EXPECT_EQ(g_checkpoints,
              (std::vector<int>{v::rtl::ONLINE_CP_INIT_ENTER, v::rtl::ONLINE_CP_INIT_DONE, v::rtl::ONLINE_CP_EXCUTE_ENTER,
                                v::rtl::ONLINE_CP_IK_ENTER, v::rtl::ONLINE_CP_IK_DONE, v::rtl::ONLINE_CP_EXCUTE_DONE}));
}

TEST_F(OnlineMovePlanner6Test, PackageOfAnotherKindEndsTheRunningMoveAtRest) {
    jointPackage(14, {{0, 0}, {0, 60}}, 0.0);
    ASSERT_EQ(planner.init(), 0);
    Trace t;
    for (int n = 0; n < 100; ++n) t.pos.push_back(cycle().joint_pos[1]);
    // An external-axis jog arrives while the joint jog runs: its axes are
    // not taken as joint targets; the joint jog brakes and ends.
    std::vector<double> eaxisVel(3, 0.0);
    eaxisVel[0] = 10.0;
    eaxisPackage(15, 1, eaxisVel, 0, {}, 0.0);
    // The jog has no duration of its own, so what ends it is the package of another kind. From 60
    // deg/s that takes about 0.25 s, well within 500 cycles.
    for (int n = 0; n < 500 && planner.moveActive; ++n) t.pos.push_back(cycle().joint_pos[1]);
    EXPECT_EQ(planner.execState, v::rtl::EXEC_FINISHED);
    EXPECT_EQ(planner.execResult.joint_vel[1], 0.0);
    expectWithinLimits(t, 60.0);
    // The new package then starts with its own init.
    ASSERT_EQ(planner.init(), 0);
    // 0.4 s is ample for a ramp to 10, which takes about 0.1 s.
    for (int n = 0; n < 100; ++n) cycle();
    EXPECT_NEAR(planner.execResult.eaxis_states[0].vel[0], 10.0, 1e-6);
}

TEST_F(OnlineMovePlanner6Test, RailMovesTheBaseFrameOfTheSetPoint) {
    // A linear rail: one prismatic axis along the scheme's z, the scheme
    // base turned 90 deg about y so that the rail runs along the robot
    // base's x. Standing at 250 mm, the base frame is carried 250 mm along x.
    v::kdl::Chain rail;
    rail.addSegment(v::kdl::Segment(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, v::kdl::Segment::DHModified,
                                    v::kdl::Joint(v::kdl::Joint::Prismatic, 10.0, -10.0)));
    planner.eaxisFkPosSolver[0] = std::make_shared<v::kdl::ChainFKSolverPos>(rail, kCycle);
    trajPlanCoordinateFrames(planner);
    std::vector<double> eaxisVel(3, 0.0);
    eaxisPackage(13, 1, eaxisVel, 0, {}, 0.0);
    // These edits go to the planner's own scheme parameters, so they must come after the package
    // is set, which fills them, and before init.
    planner.eaxisSchemeParams[0].install = v::tpl::EAXIS_INSTALL_SERIAL;
    planner.eaxisSchemeParams[0].base[4] = 90.0;
    planner.eaxisSchemeParams[0].axes[0].motion.p0 = 250.0;
    planner.eaxisSchemeParams[0].axes[0].axisType = 0;
    ASSERT_EQ(planner.init(), 0);
    const TrajPlanResult out = cycle();
    // The rail shift is applied in the robot base, outside the turned frame: x is 250 + 5 and the
    // 30 deg stay. Applied inside the turned frame it would give x = 5 + 250 cos 30 = 221.5 and a
    // y of 125.
    const double expected[6] = {250.0 + 5.0, 0, 0, 0, 0, 30.0};
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(out.base_frame[c], expected[c], 1e-9) << c;
    // The configured frame keeps its 5 mm, so the rail travel is not added a second time in the
    // next cycle.
    EXPECT_NEAR(planner.trajCoordinate[v::rtl::TRAJ_FRAME_BASE][0], 5.0, 1e-12);
}

TEST_F(OnlineMovePlanner6Test, PlanningCyclesAllocateNothing) {
    // Shaping is switched on so that its code is counted as well.
    planner.vibrationFreq[0] = planner.vibrationFreq[1] = 30.0;
    planner.vibrationDamping[0] = planner.vibrationDamping[1] = 0.1;
    jointPackage(12, {{0, 30}, {0, -30}}, 0.0);
    ASSERT_EQ(planner.init(), 0);
    // Declared before the scope and reused, so that building the result is not counted.
    TrajPlanResult out;
    brix::test::ThreadAllocScope scope;
    for (int n = 0; n < 600; ++n) {
        // The events are spaced so that each takes effect while planning goes on: a slower
        // override, a pause of 0.6 s, the resume, a halved speed factor and the stop. The setters
        // run inside the scope and must not allocate either.
        if (n == 100) setOverride(0.4);
        if (n == 200) command(v::tpl::CMD_PAUSE);
        if (n == 350) command(v::tpl::CMD_RESUME);
        if (n == 450) planner.speedFactor = 0.5;
        if (n == 500) command(v::tpl::CMD_STOP);
        planner.excute();
        planner.getCurTrajExecResult(&out);
        planner.feedbackResult = out;
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
