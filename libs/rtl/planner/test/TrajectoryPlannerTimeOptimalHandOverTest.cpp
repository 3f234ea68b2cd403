// Where a time-optimal move changes hands: the speed tracker gives the lead
// axis back to the segment's own law before the target, and the move comes
// to rest on its target, where the next move starts. The lead is measured
// from the set-points alone: the TCP's travel along the line, or the joint
// that moves furthest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "PlannerTestArm.h"
#include "rtl/planner/TrajectoryPlanner.h"

// Its own namespace: the names below stay clear of the other files of a
// unity batch.
namespace time_optimal_hand_over {

using namespace plannertest;

constexpr double kStep = 0.004;
constexpr int kCycleLimit = 5000;

// The move's jerk as the test's packages and fixture give it: the line's
// path jerk (mm/s^3) and the joint's default jerk (deg/s^3).
constexpr double kLineJerk = 20000.0;
constexpr double kJointJerk = 4000.0;
// Jerk measured through the set-points' rounding.
constexpr double kJerkShare = 1.0 + 1e-3;

const double kLineOffset[3] = {-150.0, 250.0, -100.0};
const double kJointDelta[6] = {40, -25, 30, 20, -35, 45};
constexpr int kJointLead = 5;  // the joint that moves furthest

struct SetPoint {
    double q[6];
    double tcp[3];
    int optState;
    int execState;
};

// The jerk that takes (p, v, a) to p1 in one step of constant jerk.
double stepJerk(double p, double v, double a, double p1) {
    return 6.0 * (p1 - p - v * kStep - a * kStep * kStep / 2.0) / (kStep * kStep * kStep);
}

// Third difference of four positions, a jerk.
double thirdDifference(const std::vector<double>& s, std::size_t k) {
    return (s[k] - 3.0 * s[k - 1] + 3.0 * s[k - 2] - s[k - 3]) / (kStep * kStep * kStep);
}

class TimeOptimalHandOver : public PlannerFixture {
protected:
    void SetUp() override {
        PlannerFixture::SetUp();
        limits = roomyLimits();
        limits.tcpSpeedLimit = 2000.0;
        planner->setCurTrajLimit(limits);
        planner->optOn = true;
    }

    // Runs the started move to its end; false when it did not end in time.
    bool runToEnd(std::vector<SetPoint>& out) {
        for (int k = 0; k < kCycleLimit; ++k) {
            planner->setCurTrajCmd(v::tpl::CmdInputParams());
            planner->excute();
            if (planner->execState == EXEC_ERROR) return false;
            SetPoint s;
            for (int j = 0; j < 6; ++j) s.q[j] = planner->execResult.joint_pos[j];
            for (int c = 0; c < 3; ++c) s.tcp[c] = planner->execResult.tcp_pos[c];
            s.optState = planner->optState;
            s.execState = planner->execState;
            out.push_back(s);
            if (planner->execState == EXEC_FINISHED) return true;
        }
        return false;
    }

    // The lead's position at every set-point.
    static std::vector<double> leadOf(const std::vector<SetPoint>& s, bool line) {
        const double len = std::sqrt(kLineOffset[0] * kLineOffset[0] + kLineOffset[1] * kLineOffset[1] +
                                     kLineOffset[2] * kLineOffset[2]);
        std::vector<double> lead;
        for (const SetPoint& p : s) {
            double d = 0.0;
            if (line) {
                for (int c = 0; c < 3; ++c) d += (p.tcp[c] - s.front().tcp[c]) * kLineOffset[c] / len;
            } else {
                d = p.q[kJointLead];
            }
            lead.push_back(d);
        }
        return lead;
    }

    TrajPlanLimit limits;
};

TEST_F(TimeOptimalHandOver, TheSegmentLawTakesTheTrackedStateOnAndKeepsTheJerkLimit) {
    struct Case {
        const char* name;
        bool line;
        double jerk;
    } cases[] = {{"line", true, kLineJerk}, {"joint move", false, kJointJerk}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto p = c.line ? linePackage(1, kLineOffset) : jointPackage(1, kJointDelta);
        start(*p);
        std::vector<SetPoint> s;
        ASSERT_TRUE(runToEnd(s));
        const std::vector<double> lead = leadOf(s, c.line);

        // The last tracked set-point: the cycle whose tracker step gave the
        // lead back (its own set-point is still the tracker's).
        std::size_t h = 0;
        for (std::size_t k = 1; k < s.size() && h == 0; ++k)
            if (s[k - 1].optState == TrajectoryPlanner::OPT_TRACKING &&
                s[k].optState == TrajectoryPlanner::OPT_HANDED_BACK)
                h = k;
        ASSERT_GT(h, 3u) << "the tracker never gave the lead back";
        ASSERT_LT(h + 8, s.size());

        // The tracker's state there: it moves the lead by its new speed
        // each step and changes that speed by its acceleration.
        const double v = (lead[h] - lead[h - 1]) / kStep;
        const double a = (v - (lead[h - 1] - lead[h - 2]) / kStep) / kStep;
        ASSERT_GT(a, 0.0) << "handed over while still speeding up";
        // The law's first step from that state, and every step of the law
        // after it, within the move's jerk.
        EXPECT_LE(std::fabs(stepJerk(lead[h], v, a, lead[h + 1])), c.jerk * kJerkShare);
        for (std::size_t k = h + 3; k < s.size(); ++k)
            EXPECT_LE(std::fabs(thirdDifference(lead, k)), c.jerk * kJerkShare) << "set-point " << k;

        // Joint speeds by differencing inside their limits all along (the
        // allowance of a one-cycle difference).
        for (std::size_t k = 1; k < s.size(); ++k)
            for (int j = 0; j < 6; ++j)
                EXPECT_LE(std::fabs(s[k].q[j] - s[k - 1].q[j]) / kStep,
                          limits.jointLimit.jointSpeedLimit[j] * 1.01)
                    << "set-point " << k << " joint " << j;

        // On the target, at rest.
        const SetPoint& last = s.back();
        for (int j = 0; j < 6; ++j) EXPECT_EQ(last.q[j], s[s.size() - 2].q[j]) << j;
        if (c.line) {
            const Vector6 end = chainFlangePose(chain, last.q);
            const Vector6 from = chainFlangePose(chain, kStartJoints);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(end[k], from[k] + kLineOffset[k], 1e-3) << k;
        } else {
            for (int j = 0; j < 6; ++j) EXPECT_NEAR(last.q[j], kStartJoints[j] + kJointDelta[j], 1e-6) << j;
        }
    }
}

TEST_F(TimeOptimalHandOver, AMoveThatAsksForABlendEndsAtRestAndTheNextStartsFromThere) {
    // Two time-optimal joint moves, the first asking for a blend: it never
    // opens the next-move window, so the next is started once it has ended,
    // from where it stands, as the controller starts it.
    auto first = jointPackage(1, kJointDelta);
    first->blend_params.blendEnabled = true;
    first->blend_params.blendRadius = 10.0;
    first->blend_params.blendRatio = 0.5;
    start(*first);
    std::vector<SetPoint> s;
    ASSERT_TRUE(runToEnd(s));
    for (const SetPoint& p : s) EXPECT_NE(p.execState, EXEC_BLEND_WINDOW);
    const std::size_t firstEnd = s.size();
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(s.back().q[j], kStartJoints[j] + kJointDelta[j], 1e-6) << j;

    const double back[6] = {-40, 25, -30, -20, 35, -45};
    auto second = jointPackage(2, back);
    for (int j = 0; j < 6; ++j) {
        second->path_params.points[j][0] = s.back().q[j];
        second->path_params.points[j][1] = s.back().q[j] + back[j];
        planner->startState.joint_pos[j] = s.back().q[j];
    }
    start(*second);
    ASSERT_TRUE(runToEnd(s));
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(s.back().q[j], kStartJoints[j], 1e-6) << j;

    // Across the junction every joint goes on from rest: the first move's
    // last set-points stand still, and the second's first step is its law's
    // start from rest at no more than the jerk that starts the move
    // (J dt^3 / 6), with no step in speed or acceleration up to it.
    for (int j = 0; j < 6; ++j) {
        std::vector<double> q;
        for (const SetPoint& p : s) q.push_back(p.q[j]);
        EXPECT_EQ(q[firstEnd - 1], q[firstEnd - 2]) << j;
        EXPECT_LE(std::fabs(q[firstEnd] - q[firstEnd - 1]), kJointJerk * kStep * kStep * kStep / 6.0 * kJerkShare)
            << j;
        for (std::size_t k = firstEnd - 2; k <= firstEnd; ++k)
            EXPECT_LE(std::fabs(thirdDifference(q, k)), kJointJerk * kJerkShare) << "set-point " << k << " joint " << j;
    }
}

}  // namespace time_optimal_hand_over
