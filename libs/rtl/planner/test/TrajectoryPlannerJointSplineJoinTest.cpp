// Two joint splines handed one after the other, the second in the first
// one's next-move window: the planner runs the rest of the first and the
// whole second as one spline from the present set-point, switches to the
// second move once the first one's points are passed, and never stops in
// between; a join the segment could not plan is given up with a notice and
// the second spline starts where the first one ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "PlannerTestArm.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace plannertest;

constexpr double kCycle = 0.004;
constexpr int kMaxCycles = 20000;
// Per-joint speed and acceleration limits of both splines (deg/s, deg/s^2).
constexpr double kSplineSpeed = 30.0;
constexpr double kSplineAcc = 400.0;
// Lead joint step between neighbouring points (deg): a span of
// kLeadStep / kSplineSpeed = 1/60 s, over four cycles, so that the point
// reached does not move on in the two cycles between the window and the
// join.
constexpr double kLeadStep = 0.5;
// The other joints follow the lead by these shares.
constexpr double kShares[6] = {1.0, -0.5, 0.4, 0.3, -0.2, 0.1};
// Way points the joint-spline segment plans at most (one span law more
// than points in a pool of 500).
constexpr int kSegmentCapacity = 499;
// A joint slower than this (deg/s) is at rest: the set-points reach a
// spline's end with the last cycle's step of a law that ends at rest.
constexpr double kRestSpeed = 0.1;
// The given-up join's notice (the next path cannot be used).
constexpr int kNoticeJoinGivenUp = 0xD04118;

struct Record {
    int execState = 0;
    int errorId = 0;
    int stage = 0;
    int passed = 0;
    int switchIndex = 0;
    int pointCount = 0;
    double q[6] = {};
};

class JointSplineJoin : public PlannerFixture {
protected:
    // `count` points from `from`, every joint stepping its share of
    // kLeadStep per point (the lead is joint 0), blending over `radius`
    // points.
    static std::unique_ptr<trajPlanPackage> splinePackage(int id, const double (&from)[6], int count, double radius) {
        auto p = std::make_unique<trajPlanPackage>();
        p->id = id;
        p->path_params.pathType = v::tpl::PATH_JOINT_SPLINE;
        p->path_params.pointsType = 1;
        p->path_params.pointCount = count;
        for (int k = 0; k < count; ++k)
            for (int j = 0; j < 6; ++j) p->path_params.points[j][k] = from[j] + k * kShares[j] * kLeadStep;
        p->motion_params.axis_count = 6;
        fillMotion(p->motion_params, kSplineSpeed, kSplineAcc, 4000.0);
        p->blend_params.blendEnabled = true;
        p->blend_params.blendRadius = radius;
        p->blend_params.blendSpec = radius;
        p->blend_params.blendRatio = 0.5;
        return p;
    }

    static void lastPoint(const trajPlanPackage& p, double (&out)[6]) {
        for (int j = 0; j < 6; ++j) out[j] = p.path_params.points[j][p.path_params.pointCount - 1];
    }

    Record cycle() {
        planner->setCurTrajLimit(roomyLimits());
        v::tpl::VeloScaleInputParams scale;
        planner->setCurTrajVeloScale(scale);
        planner->setCurTrajCmd(v::tpl::CmdInputParams());
        planner->excute();
        Record r;
        r.execState = planner->getCurTrajExecState();
        r.errorId = planner->getErrorID();
        r.stage = planner->blendStage;
        r.passed = planner->sJointTo->getPassedNrofpoints();
        r.switchIndex = planner->splineSwitchIndex;
        r.pointCount = planner->pathInput.pointCount;
        TrajPlanResult out;
        planner->getCurTrajExecResult(&out);
        for (int j = 0; j < 6; ++j) r.q[j] = out.joint_pos[j];
        return r;
    }
};

// Largest joint speed between two records (deg/s).
double jointSpeed(const Record& a, const Record& b) {
    double v = 0.0;
    for (int j = 0; j < 6; ++j) v = std::max(v, std::fabs(b.q[j] - a.q[j]) / kCycle);
    return v;
}

TEST_F(JointSplineJoin, RunsBothSplinesAsOneWithoutStopping) {
    struct Case {
        const char* name;
        int firstCount;
        int secondCount;  // 0: chosen so that the joined spline holds `joinedTarget` points
        int joinedTarget;
        double radius;      // points, as given
        double window;      // points before the end where the window opens (the radius as given)
        bool joins;
        bool atSpeed;  // the window opens while the first spline still cruises
    };
    const Case cases[] = {
        // The window opens once the point reached is past the count less
        // the radius.
        {"LongSplinesJoinFortyPointsBeforeTheEnd", 150, 150, 0, 40.0, 40.0, true, true},
        {"MediumSplinesJoinTwelvePointsBeforeTheEnd", 60, 40, 0, 12.0, 12.0, true, true},
        // A next spline of one or two points after its start: what is left
        // at the switch is too short for a spline of its own.
        {"NextSplineOfOnePoint", 150, 2, 0, 40.0, 40.0, true, true},
        {"NextSplineOfTwoPoints", 150, 3, 0, 40.0, 40.0, true, true},
        // A radius of one point opens the window in the last span, where
        // only the present set-point is left of the running spline.
        {"RadiusOfOnePointJoinsInTheLastSpan", 40, 60, 0, 1.0, 1.0, true, false},
        // The joined spline fills the segment exactly, or would hold one
        // point more than it can plan: the blend is given up.
        {"JoinedSplineFillsTheSegment", 120, 0, kSegmentCapacity, 10.0, 10.0, true, true},
        {"JoinedSplineOnePointTooManyIsGivenUp", 120, 0, kSegmentCapacity + 1, 10.0, 10.0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto first = splinePackage(1, kStartJoints, c.firstCount, c.radius);
        double firstEnd[6];
        lastPoint(*first, firstEnd);
        std::unique_ptr<trajPlanPackage> second;
        start(*first);

        std::vector<Record> rec;
        rec.reserve(kMaxCycles);
        Record before;
        for (int j = 0; j < 6; ++j) before.q[j] = kStartJoints[j];
        rec.push_back(before);
        int windowPassed = -1;
        int joinCycle = -1;
        int passedBeforeJoin = -1;
        double joinStart[6] = {};
        std::vector<int> notices;
        for (int i = 0; i < kMaxCycles && planner->trajActive; ++i) {
            const Record r = cycle();
            if (r.errorId != 0) notices.push_back(r.errorId);
            ASSERT_NE(r.execState, EXEC_ERROR) << "cycle " << i << std::hex << " error 0x" << r.errorId;
            if (joinCycle < 0 && r.stage == STAGE_BLEND) {
                joinCycle = static_cast<int>(rec.size());
                passedBeforeJoin = rec.back().passed;
                for (int j = 0; j < 6; ++j) joinStart[j] = rec.back().q[j];
                // The joined table as the segment planned it. In its last
                // span (the point reached is the count) nothing of the
                // running spline is left but the present set-point.
                const int rest = c.firstCount - std::min(passedBeforeJoin, c.firstCount - 1);
                const int nextCount = second->path_params.pointCount;
                EXPECT_EQ(r.pointCount, rest + nextCount - 1);
                EXPECT_EQ(planner->sJointTo->getNrofpoints(), rest + nextCount - 1);
                EXPECT_EQ(r.switchIndex, rest);
                for (int j = 0; j < 6; ++j) {
                    EXPECT_NEAR(planner->sJointTo->wayPoints[j][0], joinStart[j], 1e-9) << j;
                    for (int k = 1; k < rest; ++k)
                        ASSERT_EQ(planner->sJointTo->wayPoints[j][k],
                                  first->path_params.points[j][c.firstCount - rest + k])
                            << "joint " << j << " point " << k;
                    for (int k = rest; k < rest + nextCount - 1; ++k)
                        ASSERT_EQ(planner->sJointTo->wayPoints[j][k], second->path_params.points[j][k - rest + 1])
                            << "joint " << j << " point " << k;
                }
            }
            rec.push_back(r);
            if (!second && r.execState == EXEC_BLEND_WINDOW) {
                windowPassed = r.passed;
                int count = c.secondCount;
                // The point reached stays put until the join (spans of
                // four cycles), so the joined count is known here.
                if (count == 0) count = c.joinedTarget - (c.firstCount - windowPassed) + 1;
                second = splinePackage(2, firstEnd, count, c.radius);
                handNext(*second, Shaping::Off);
            }
        }
        ASSERT_TRUE(second) << "no next-move window";
        ASSERT_EQ(rec.back().execState, EXEC_FINISHED);
        EXPECT_GT(windowPassed, c.firstCount - c.window);
        EXPECT_LE(windowPassed, c.firstCount - c.window + 1);

        // Both splines end on the second one's last point.
        double secondEnd[6];
        lastPoint(*second, secondEnd);
        for (int j = 0; j < 6; ++j) EXPECT_NEAR(rec.back().q[j], secondEnd[j], 1e-6) << j;

        if (!c.joins) {
            EXPECT_LT(joinCycle, 0) << "the too long spline ran joined";
            ASSERT_FALSE(notices.empty());
            EXPECT_EQ(notices.front(), kNoticeJoinGivenUp);
            // The first spline ends at rest on its target, and the second
            // starts from there.
            bool restedOnFirstEnd = false;
            for (size_t i = 1; i + 1 < rec.size(); ++i) {
                double gap = 0.0;
                for (int j = 0; j < 6; ++j) gap = std::max(gap, std::fabs(rec[i].q[j] - firstEnd[j]));
                if (gap < 1e-6 && jointSpeed(rec[i - 1], rec[i]) < kRestSpeed &&
                    jointSpeed(rec[i], rec[i + 1]) < kRestSpeed)
                    restedOnFirstEnd = true;
            }
            EXPECT_TRUE(restedOnFirstEnd);
            continue;
        }

        ASSERT_GT(joinCycle, 0) << "the splines were not joined";
        EXPECT_TRUE(notices.empty()) << std::hex << (notices.empty() ? 0 : notices.front());
        EXPECT_EQ(passedBeforeJoin, windowPassed);

        // The switch: the first cycle of the joined spline whose point
        // reached is the switch index asks for it, the next one makes the
        // rest of the joined spline the second move.
        int switchCycle = -1;
        for (int i = joinCycle; i + 1 < static_cast<int>(rec.size()); ++i) {
            if (rec[i].stage == STAGE_BLEND && rec[i + 1].stage == STAGE_NO_BLEND) {
                switchCycle = i + 1;
                break;
            }
        }
        ASSERT_GT(switchCycle, joinCycle);
        // Neither the join nor the switch starts its plan from rest while
        // the arm moves: around both the set-points change speed under the
        // splines' acceleration.
        for (int at : {joinCycle, switchCycle}) {
            for (int i = std::max(at - 3, 1); i + 1 < static_cast<int>(rec.size()) && i <= at + 3; ++i) {
                for (int j = 0; j < 6; ++j) {
                    const double acc = std::fabs(rec[i + 1].q[j] - 2 * rec[i].q[j] + rec[i - 1].q[j]) / (kCycle * kCycle);
                    EXPECT_LE(acc, kSplineAcc * (1 + 1e-6)) << "joint " << j << " cycle " << i << " of the plan at " << at;
                }
            }
        }
        const int index = rec[joinCycle].switchIndex;
        EXPECT_GE(rec[switchCycle - 1].passed, index);
        if (switchCycle - 2 >= joinCycle) {
            EXPECT_LT(rec[switchCycle - 2].passed, index);
        }
        // What is left: the present set-point, then the points after the
        // one reached, but always the last one; two points get the one half
        // way between them (a spline needs three).
        const int joined = rec[joinCycle].pointCount;
        const int left = joined - std::min(rec[switchCycle - 1].passed, joined - 2);
        EXPECT_EQ(rec[switchCycle].pointCount, left == 2 ? 3 : left);

        // No stop, from the first move to the last: the lead joint advances
        // every cycle, and, when the join comes while the first spline
        // cruises, once up to speed it never slows below a fifth of its
        // limit. Each new plan (the join, the switch) times its first span
        // as if it were to end at rest, so the lead slows there for a few
        // cycles, but it keeps going.
        const int settle = static_cast<int>(std::ceil(kSplineSpeed / kSplineAcc / kCycle)) + 5;
        int lastMove = static_cast<int>(rec.size()) - 1;
        while (lastMove > 1 && jointSpeed(rec[lastMove - 1], rec[lastMove]) == 0.0) --lastMove;
        double slowest = kSplineSpeed;
        for (int i = 2; i <= lastMove; ++i) {
            ASSERT_GT(rec[i].q[0], rec[i - 1].q[0]) << "lead joint stands or backs at cycle " << i;
            if (i >= settle && i <= lastMove - settle) slowest = std::min(slowest, jointSpeed(rec[i - 1], rec[i]));
        }
        if (c.atSpeed) {
            EXPECT_GE(slowest, 0.2 * kSplineSpeed);
        }
    }
}

TEST_F(JointSplineJoin, JoiningAndSwitchingAllocateNothing) {
    auto first = splinePackage(1, kStartJoints, 60, 20.0);
    double firstEnd[6];
    lastPoint(*first, firstEnd);
    auto second = splinePackage(2, firstEnd, 40, 20.0);
    // One run first: the one-time notes are written.
    for (int pass = 0; pass < 2; ++pass) {
        SetUp();
        startCounted(*first);
        CycleInputs in;
        bool given = false;
        bool joined = false;
        brix::test::ThreadAllocScope scope;
        runWhileActive(kMaxCycles, in, [&] {
            joined = joined || planner->blendStage == STAGE_BLEND;
            handNextInWindow(planner->getCurTrajExecState(), *second, given, Shaping::Off);
        });
        if (pass == 1) {
            EXPECT_EQ(scope.count(), 0u);
        }
        EXPECT_TRUE(joined);
        EXPECT_EQ(planner->getCurTrajExecState(), EXEC_FINISHED);
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
