// Chains of blended Cartesian moves run through the planner cycle by cycle
// as the controller drives them (each next move handed over in its window):
// the flange never runs faster than the programmed path speed, not in a
// corner and not on the move after it, and a corner curve meets an arc
// without a step of its acceleration. Positions come from the chain's own
// forward kinematics (no tool: TCP = flange); speed, acceleration and jerk
// from differencing the 4 ms set-points.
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
using v::mbl::Vector3;

constexpr double kCycle = 0.004;
constexpr int kMaxCycles = 20000;
constexpr double kSpeed = 100.0;        // mm/s, every move
constexpr double kPathAcc = 1000.0;     // mm/s^2
constexpr double kPathJerk = 20000.0;   // mm/s^3
constexpr double kBlendRadius = 20.0;   // mm
constexpr double kCircleRadius = 40.0;  // mm
// Measured on differenced set-points: the speed to rounding, the jerk with
// room for the corner curve's own (geometric) share.
constexpr double kSpeedAllowance = 1.001;
constexpr double kJerkAllowance = 1.5;

struct Move {
    bool arc;
    Vector3 via, target;  // via only for an arc (relative to the start pose)
};

struct ChainCase {
    const char* name;
    std::vector<Move> moves;
};

class CornerSpeed : public PlannerFixture, public ::testing::WithParamInterface<ChainCase> {
protected:
    void SetUp() override {
        PlannerFixture::SetUp();
        startPose = chainFlangePose(chain, kStartJoints);
    }

    Vector3 at(const Vector3& r) const {
        return Vector3{startPose[0] + r[0], startPose[1] + r[1], startPose[2] + r[2]};
    }

    std::unique_ptr<trajPlanPackage> package(int id, const Vector3& from, const Move& m, bool blend) {
        auto p = std::make_unique<trajPlanPackage>();
        p->id = id;
        p->path_params.pathType = m.arc ? v::tpl::PATH_ARC : v::tpl::PATH_LINE;
        p->path_params.pointsType = 1;
        p->path_params.rpyType = 2;
        std::vector<Vector3> points{from};
        if (m.arc) points.push_back(at(m.via));
        points.push_back(at(m.target));
        p->path_params.pointCount = static_cast<int32_t>(points.size());
        for (size_t k = 0; k < points.size(); ++k) {
            for (int c = 0; c < 3; ++c) p->path_params.points[c][k] = points[k][c];
            for (int c = 3; c < 6; ++c) p->path_params.points[c][k] = startPose[c];
        }
        p->motion_params.axis_count = 4;
        fillMotion(p->motion_params, kSpeed, kPathAcc, kPathJerk);
        if (blend) {
            p->blend_params.blendEnabled = true;
            p->blend_params.blendRadius = kBlendRadius;
            p->blend_params.blendRatio = 0.5;
        }
        return p;
    }

    Vector6 startPose;
};

TEST_P(CornerSpeed, KeepsToTheProgrammedSpeedAndThePathJerkThroughEveryCorner) {
    const ChainCase& c = GetParam();
    std::vector<std::unique_ptr<trajPlanPackage>> moves;
    Vector3 from = at(Vector3{0, 0, 0});
    for (size_t m = 0; m < c.moves.size(); ++m) {
        moves.push_back(package(static_cast<int>(m) + 1, from, c.moves[m], m + 1 < c.moves.size()));
        from = at(c.moves[m].target);
    }
    start(*moves[0]);
    size_t handed = 1;
    std::vector<Vector6> fk;
    fk.reserve(kMaxCycles);
    int state = 0;
    int corners = 0;
    bool inBlend = false;
    std::size_t allocations = 0;
    for (int i = 0; i < kMaxCycles; ++i) {
        TrajPlanResult r;
        {
            brix::test::ThreadAllocScope scope;
            planner->setCurTrajLimit(roomyLimits());
            v::tpl::CmdInputParams cmd;
            cmd.cmd = v::tpl::CMD_RUN;
            planner->setCurTrajCmd(cmd);
            planner->excute();
            planner->getCurTrajExecResult(&r);
            allocations += scope.count();
        }
        state = planner->getCurTrajExecState();
        ASSERT_NE(state, EXEC_ERROR) << std::hex << planner->getErrorID();
        const bool blending = planner->getTrajOriginBlendStageStatus() == STAGE_BLEND;
        if (blending && !inBlend) ++corners;
        inBlend = blending;
        double joints[6];
        for (int j = 0; j < 6; ++j) joints[j] = r.joint_pos[j];
        fk.push_back(chainFlangePose(chain, joints));
        if (state == EXEC_FINISHED) break;
        if (state == EXEC_BLEND_WINDOW && handed < moves.size()) {
            planner->setCurTrajCoordinate(trajPlanCoordinate());
            planner->setCurTrajInfo(*moves[handed]);
            ++handed;
        }
    }
    ASSERT_EQ(state, EXEC_FINISHED);
    EXPECT_EQ(handed, moves.size());
    // Every corner was blended (not given up, which would stop at it).
    EXPECT_EQ(corners, static_cast<int>(moves.size()) - 1);
    EXPECT_EQ(allocations, 0u) << "allocations in the planning cycles";
    const Vector3 goal = at(c.moves.back().target);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(fk.back()[k], goal[k], 1e-3) << k;

    // Finite differences of the 4 ms set-points: speed, acceleration vector
    // and jerk vector of the flange.
    auto diff = [](const Vector3& p, const Vector3& q) { return Vector3{(p - q) / kCycle}; };
    std::vector<Vector3> vel(fk.size(), Vector3::Zero()), acc(fk.size(), Vector3::Zero());
    double fastest = 0.0;
    double jerkiest = 0.0;
    size_t fastAt = 0, jerkAt = 0;
    for (size_t i = 1; i < fk.size(); ++i) {
        vel[i] = diff(Vector3{fk[i][0], fk[i][1], fk[i][2]}, Vector3{fk[i - 1][0], fk[i - 1][1], fk[i - 1][2]});
        if (vel[i].norm() > fastest) {
            fastest = vel[i].norm();
            fastAt = i;
        }
        if (i >= 2) acc[i] = diff(vel[i], vel[i - 1]);
        if (i >= 3 && diff(acc[i], acc[i - 1]).norm() > jerkiest) {
            jerkiest = diff(acc[i], acc[i - 1]).norm();
            jerkAt = i;
        }
    }
    // Never faster than programmed: not in a corner, not on the move after
    // it. The allowance covers rounding only.
    EXPECT_LE(fastest, kSpeed * kSpeedAllowance) << "at cycle " << fastAt << " of " << fk.size();
    // The path law keeps its jerk bound; a corner curve that meets its
    // moves with their own curvature adds little to it. One that meets an
    // arc of radius R with the curvature 1 / d of its blend distance d
    // instead steps the centripetal acceleration by v^2 |1/d - 1/R| within
    // one cycle: 100^2 x (1/20 - 1/40) / 0.004 = 62500 mm/s^3, three times
    // the bound.
    EXPECT_LE(jerkiest, kJerkAllowance * kPathJerk) << "at cycle " << jerkAt << " of " << fk.size();
}

INSTANTIATE_TEST_SUITE_P(
    Chains, CornerSpeed,
    ::testing::Values(
        ChainCase{"ThreeLines", {{false, {}, {-80, 0, 0}}, {false, {}, {-80, 80, 0}}, {false, {}, {-20, 80, -40}}}},
        ChainCase{"LineArcLine",
                  {{false, {}, {-60, 0, 0}},
                   {true, {-60 + kCircleRadius, -kCircleRadius, 0}, {-60 + 2 * kCircleRadius, 0, 0}},
                   {false, {}, {-60 + 2 * kCircleRadius + 50, 0, 0}}}}),
    [](const ::testing::TestParamInfo<ChainCase>& i) { return std::string(i.param.name); });

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
