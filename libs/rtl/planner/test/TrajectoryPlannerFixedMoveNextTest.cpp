// A fixed move handed to the planner as the move after one that may blend:
// no blend kind has it, so the blend is given up with a notice, the running
// move ends at rest on its target and the fixed move then holds the arm
// there for its own time, counted from its own start.
#include <gtest/gtest.h>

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

constexpr double kCycle = 0.004;  // s
constexpr int kMaxCycles = 5000;
// Joint set-points of a held arm: round-off only (deg).
constexpr double kJointTol = 1e-7;
// The blend given up because the pair has no blend kind.
constexpr int kNoticeNoBlendKind = 0xD0410C;
// From the cycle the stay ends in to the one that reports the move
// finished: the end decision of the next cycle asks for the finishing
// stage, entered a cycle later, which reports finished on its second cycle.
constexpr int kEndCycles = 3;

struct Record {
    int execState = 0;
    int errorId = 0;
    int32_t pathType = 0;
    bool stayEnded = false;
    double q[6] = {};
};

class FixedMoveNext : public PlannerFixture {
protected:
    // A fixed move at `joints` as the controller's parser builds it: both
    // way points are the joints, the weld record carries the time.
    static std::unique_ptr<trajPlanPackage> fixedPackage(int id, const double (&joints)[6], double duration) {
        auto p = std::make_unique<trajPlanPackage>();
        p->id = id;
        p->path_params.pathType = v::tpl::PATH_WEAVE_IN_PLACE;
        p->path_params.pointsType = 1;
        p->path_params.pointCount = 2;
        for (int j = 0; j < 6; ++j) {
            p->path_params.points[j][0] = joints[j];
            p->path_params.points[j][1] = joints[j];
        }
        p->path_params.weld.weaveDuration = duration;
        p->motion_params.axis_count = 6;
        fillMotion(p->motion_params, 90.0, 400.0, 4000.0);
        return p;
    }
};

TEST_F(FixedMoveNext, FollowsTheRunningMoveFromItsTargetAndStaysItsWholeTime) {
    struct Case {
        const char* name;
        double duration;  // s
    };
    const Case cases[] = {{"ShortStay", 0.1}, {"StayLongerThanTheMoveBefore", 1.5}};
    const double delta[6] = {25, -10, 10, 0, 5, 0};
    double target[6];
    for (int j = 0; j < 6; ++j) target[j] = kStartJoints[j] + delta[j];
    for (const Case& c : cases) {
        // The first pass writes the one-time notes; the second counts.
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(std::string(c.name) + (pass == 0 ? " (first run)" : ""));
            SetUp();
            auto first = jointPackage(1, delta);
            first->blend_params.blendEnabled = true;
            first->blend_params.blendRadius = 10.0;
            first->blend_params.blendRatio = 0.5;
            auto fixed = fixedPackage(2, target, c.duration);
            startCounted(*first);
            CycleInputs in;
            std::vector<Record> rec;
            rec.reserve(kMaxCycles);
            bool given = false;
            size_t allocations = 0;
            for (int i = 0; i < kMaxCycles && planner->trajActive; ++i) {
                brix::test::ThreadAllocScope scope;
                cycleWith(in);
                Record r;
                r.execState = planner->getCurTrajExecState();
                r.errorId = planner->getErrorID();
                r.pathType = planner->pathInput.pathType;
                r.stayEnded = planner->weaveDone;
                for (int j = 0; j < 6; ++j) r.q[j] = in.out.joint_pos[j];
                handNextInWindow(r.execState, *fixed, given, Shaping::Off);
                allocations += scope.count();
                rec.push_back(r);
            }
            ASSERT_TRUE(given) << "no next-move window";
            ASSERT_FALSE(rec.empty());
            ASSERT_EQ(rec.back().execState, EXEC_FINISHED)
                << "last state " << rec.back().execState << std::hex << " error 0x" << rec.back().errorId;
            if (pass == 1) {
                EXPECT_EQ(allocations, 0u);
            }

            bool noticed = false;
            for (size_t i = 0; i < rec.size(); ++i) {
                ASSERT_NE(rec[i].execState, EXEC_ERROR) << "cycle " << i;
                if (rec[i].errorId != 0) {
                    EXPECT_EQ(rec[i].errorId, kNoticeNoBlendKind) << "cycle " << i;
                    noticed = true;
                }
            }
            EXPECT_TRUE(noticed) << "the blend was not given up";

            // The switch to the fixed move: from then on the arm holds the
            // running move's target, reached at rest.
            size_t switchAt = 0;
            while (switchAt < rec.size() && rec[switchAt].pathType != v::tpl::PATH_WEAVE_IN_PLACE) ++switchAt;
            ASSERT_LT(switchAt, rec.size()) << "the fixed move never became current";
            ASSERT_GT(switchAt, 1u);
            for (int j = 0; j < 6; ++j) {
                EXPECT_NEAR(rec[switchAt - 1].q[j], target[j], 1e-6) << "joint " << j;
                EXPECT_NEAR(rec[switchAt - 2].q[j], target[j], 1e-3) << "joint " << j << " still moving";
            }
            for (size_t i = switchAt; i < rec.size(); ++i)
                for (int j = 0; j < 6; ++j)
                    ASSERT_NEAR(rec[i].q[j], target[j], kJointTol) << "cycle " << i << " joint " << j;

            // The stay ends in its ceil(d / T)-th cycle after the one that
            // switched (as a fixed move started on its own ends in cycle
            // ceil(d / T) + 1 after init), whatever the move before lasted.
            size_t endedAt = switchAt;
            while (endedAt < rec.size() && !rec[endedAt].stayEnded) ++endedAt;
            const size_t stayCycles = static_cast<size_t>(std::ceil(c.duration / kCycle - 1e-9));
            EXPECT_EQ(endedAt, switchAt + stayCycles);
            EXPECT_EQ(rec.size() - 1, endedAt + kEndCycles);
        }
    }
}

// The blended switch never takes a fixed move: nothing blends into one.
TEST_F(FixedMoveNext, BlendedSwitchRefusesAFixedMoveAndLeavesTheRunningMove) {
    const double delta[6] = {20, 0, 0, 0, 0, 0};
    auto pkg = jointPackage(1, delta);
    planner->setCurTrajCoordinate(trajPlanCoordinate());
    planner->setCurTrajInfo(*pkg);
    planner->init();
    auto fixed = fixedPackage(2, kStartJoints, 0.5);
    planner->nextPathInput = fixed->path_params;
    planner->nextMotionInput = fixed->motion_params;
    planner->execState = EXEC_RUNNING;
    planner->errorId = 0;
    planner->gotoNextTarget();
    EXPECT_EQ(planner->execState, EXEC_ERROR);
    EXPECT_EQ(planner->errorId, kErrPathTypeUnsupported);
    EXPECT_EQ(planner->pathInput.pathType, v::tpl::PATH_JOINT2);
    EXPECT_EQ(planner->pathInput.points[0][1], kStartJoints[0] + delta[0]);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
