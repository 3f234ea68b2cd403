#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "AllocCounter.h"
#include "PlannerTestArm.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace plannertest;

constexpr double kCycle = 0.004;
constexpr int kMaxCycles = 3000;
// The protective pause comes this many cycles into the line (at cruise).
constexpr int kPauseAt = 150;
// mm/s: the speed of a protective stop's tests on the arm; the joint rates
// of the pose then rule the joint jerk and the path's curvature adds little.
constexpr double kLineSpeed = 100.0;

// A line stopped by a protective pause, cycle by cycle: the joint
// set-points the planner sends and its state.
class ProtectiveRamp : public PlannerFixture {
protected:
    struct Record {
        int execState = 0;
        TrajPlanResult point;
    };

    std::vector<Record> run(const v::tpl::ProtectedStopInputParams& stop, int pauseAt) {
        std::vector<Record> out;
        out.reserve(kMaxCycles);
        for (int i = 0; i < kMaxCycles; ++i) {
            planner->setCurTrajLimit(roomyLimits());
            planner->setCurTrajVeloScale(v::tpl::VeloScaleInputParams());
            planner->setCurTrajProtectedStopParams(stop);
            v::tpl::CmdInputParams cmd;
            if (i >= pauseAt) cmd.cmd = v::tpl::CMD_PROTECTIVE_PAUSE;
            planner->setCurTrajCmd(cmd);
            {
                brix::test::ThreadAllocScope scope;
                planner->excute();
                allocations += scope.count();
            }
            Record r;
            r.execState = planner->getCurTrajExecState();
            planner->getCurTrajExecResult(&r.point);
            out.push_back(r);
            if (r.execState == EXEC_PAUSED || r.execState == EXEC_FINISHED || r.execState == EXEC_ERROR) break;
        }
        return out;
    }

    // Largest |k-th difference| / cycle^k of a joint's set-points from
    // record `from` on.
    static double maxDifference(const std::vector<Record>& rec, size_t from, int joint, int order) {
        std::vector<double> d;
        for (size_t i = from; i < rec.size(); ++i) d.push_back(rec[i].point.joint_pos[joint]);
        for (int k = 0; k < order && !d.empty(); ++k) {
            for (size_t i = 0; i + 1 < d.size(); ++i) d[i] = (d[i + 1] - d[i]) / kCycle;
            d.pop_back();
        }
        double m = 0.0;
        for (double x : d) m = std::max(m, std::fabs(x));
        return m;
    }

    // Allocations of the planning cycles of the last runs.
    std::size_t allocations = 0;

    static double tcpSpeed(const Record& r) {
        const Vector6& v = r.point.tcp_vel;
        return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    }

    std::unique_ptr<trajPlanPackage> line() {
        const double offset[3] = {200.0, 100.0, -60.0};
        auto pkg = linePackage(1, offset);
        fillMotion(pkg->motion_params, kLineSpeed, 2000.0, 40000.0);
        return pkg;
    }
};

// Joint jerk and acceleration limits of the stop ramp, each a multiple of
// what the line's own law asks of the joints (measured on a run without a
// stop), so that the line itself keeps them.
struct RampCase {
    const char* name;
    double cartJerk, cartDecel;  // mm/s^3, mm/s^2: the TCP values of the record
    double jointShare;           // joint limits = share x the free run's largest
    // The TCP values fit the joints: the ramp is theirs, and its duration
    // follows from them.
    bool cartesianRules;
};

TEST_F(ProtectiveRamp, StopRampKeepsEveryJointWithinItsProtectiveLimits) {
    const RampCase cases[] = {
        // TCP values that at this pose ask several times what the joints may
        // do: the ramp must give way to the joints.
        {"TCP ramp far steeper than the joints allow", 1.0e6, 20000.0, 1.5, false},
        // Joint limits far above anything the TCP ramp asks: the ramp is the
        // TCP one.
        {"TCP ramp well within the joints", 100000.0, 4000.0, 1000.0, true},
    };
    // Free run: what the line's own law asks of each joint.
    start(*line());
    const std::vector<Record> free = run(v::tpl::ProtectedStopInputParams(), kMaxCycles);
    ASSERT_EQ(free.back().execState, EXEC_FINISHED);
    double freeJerk[6], freeAcc[6];
    for (int j = 0; j < 6; ++j) {
        freeJerk[j] = maxDifference(free, 0, j, 3);
        freeAcc[j] = maxDifference(free, 0, j, 2);
    }

    for (const RampCase& c : cases) {
        SCOPED_TRACE(c.name);
        v::tpl::ProtectedStopInputParams stop;
        stop.stopTimeLimit = 100.0;  // budgets that never slow the line down
        stop.stopDistanceLimit = 1.0e6;
        stop.stopJerk = c.cartJerk;
        stop.stopDecel = c.cartDecel;
        for (int j = 0; j < 6; ++j) {
            stop.jointStopJerk[j] = c.jointShare * freeJerk[j];
            stop.jointStopDecel[j] = c.jointShare * freeAcc[j];
        }
        SetUp();
        // Given before the move starts, as the arm cycle does.
        planner->setCurTrajProtectedStopParams(stop);
        start(*line());
        allocations = 0;
        const std::vector<Record> rec = run(stop, kPauseAt);
        EXPECT_EQ(allocations, 0u) << "the planning cycles allocated";
        ASSERT_EQ(rec.back().execState, EXEC_PAUSED);
        ASSERT_GT(rec.size(), static_cast<size_t>(kPauseAt + 3));
        const double v0 = tcpSpeed(rec[kPauseAt - 1]);
        ASSERT_GT(v0, 0.9 * kLineSpeed) << "the line was not moving when the stop came";

        // From two cycles before the stop on, the differences see the ramp's
        // start; the planned line before it keeps its limits by the free run.
        const size_t from = kPauseAt - 3;
        for (int j = 0; j < 6; ++j) {
            EXPECT_LE(maxDifference(rec, from, j, 3), stop.jointStopJerk[j] * (1.0 + 1e-6)) << "jerk of joint " << j;
            EXPECT_LE(maxDifference(rec, from, j, 2), stop.jointStopDecel[j] * (1.0 + 1e-6)) << "acc of joint " << j;
        }
        // Rest: the last set-points hold still.
        for (int j = 0; j < 6; ++j)
            EXPECT_NEAR(rec.back().point.joint_pos[j], rec[rec.size() - 2].point.joint_pos[j], 1e-9) << j;

        if (c.cartesianRules) {
            // A jerk-limited stop from v0 with A and J: v0/A + A/J when A is
            // reached (else 2 sqrt(v0/J)).
            const double A = c.cartDecel, J = c.cartJerk;
            const double T = v0 > A * A / J ? v0 / A + A / J : 2.0 * std::sqrt(v0 / J);
            size_t restAt = rec.size() - 1;
            while (restAt > kPauseAt && tcpSpeed(rec[restAt - 1]) < 1e-6) --restAt;
            EXPECT_NEAR((static_cast<double>(restAt) - kPauseAt) * kCycle, T, 3 * kCycle);
        }
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
