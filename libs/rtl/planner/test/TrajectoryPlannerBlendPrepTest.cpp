// Blend preparation while the next move is pending: the head side on the
// running move, the tail side on the next one, the checks that refuse a
// pair, and the tail computed again later. Expected points come from the
// geometry of the moves (straight lines, forward kinematics of the chain),
// never from the planner's own output.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "AllocCounter.h"
#include "PlannerTestArm.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace plannertest;
using v::mbl::Vector3;

constexpr double kCycle = 0.004;
constexpr int kMaxCycles = 3000;
constexpr double kTol = 1e-6;

// The two lines of the corner: the first along x, the next along y from
// the corner.
constexpr double kFirstLength = 120.0;
constexpr double kNextLength = 120.0;
constexpr double kRadius = 10.0;
constexpr double kWindowRatio = 0.3;

Vector6 offsetPose(const Vector6& p, double dx, double dy, double dz) {
    Vector6 out = p;
    out[0] += dx;
    out[1] += dy;
    out[2] += dz;
    return out;
}

void expectPosition(const Vector6& actual, const Vector6& expected, double tol, const char* what) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(actual[c], expected[c], tol) << what << " " << c;
}

Vector6 keyRow(const double (&table)[kKeyPoints][kJointSlots], int row) {
    Vector6 p;
    for (int c = 0; c < 6; ++c) p[c] = table[row][c];
    return p;
}

Vector6 wayPointOf(const PathInputParams& path, int k) {
    Vector6 p;
    for (int c = 0; c < 6; ++c) p[c] = path.points[c][k];
    return p;
}

class BlendPrep : public PlannerFixture {
protected:
    void cycle() {
        planner->setCurTrajLimit(roomyLimits());
        planner->setCurTrajVeloScale(v::tpl::VeloScaleInputParams());
        planner->setCurTrajCmd(v::tpl::CmdInputParams());
        planner->excute();
    }

    // Runs `first` until its next-move window opens; false if it never does.
    bool runToWindow(trajPlanPackage& first, double radius) {
        first.blend_params.blendEnabled = true;
        first.blend_params.blendRadius = radius;
        first.blend_params.blendRatio = kWindowRatio;
        start(first);
        for (int i = 0; i < kMaxCycles; ++i) {
            cycle();
            const int s = planner->getCurTrajExecState();
            if (s == EXEC_BLEND_WINDOW) return true;
            if (s == EXEC_ERROR || s == EXEC_FINISHED) return false;
        }
        return false;
    }

    void giveNext(trajPlanPackage& next) {
        planner->setCurTrajCoordinate(trajPlanCoordinate());
        planner->setCurTrajInfo(next);
    }

    // The first line (start pose + kFirstLength along x) in its window and
    // a next move given: a line by `nextStep` from the corner, of type
    // `nextType`; the next package's own start is left wrong on purpose.
    void lineCorner(double radius, const Vector6& nextStep, int32_t nextType = v::tpl::PATH_LINE) {
        const double along[3] = {kFirstLength, 0.0, 0.0};
        auto first = linePackage(1, along);
        start_ = wayPointOf(first->path_params, 0);
        corner_ = wayPointOf(first->path_params, 1);
        ASSERT_TRUE(runToWindow(*first, radius));
        const double none[3] = {0.0, 0.0, 0.0};
        auto next = linePackage(2, none);
        next->path_params.pathType = static_cast<v::tpl::PathType>(nextType);
        for (int c = 0; c < 6; ++c) {
            next->path_params.points[c][0] = -1.0;
            next->path_params.points[c][1] = nextType == v::tpl::PATH_LINE_TCP ? nextStep[c] : corner_[c] + nextStep[c];
        }
        nextTarget_ = wayPointOf(next->path_params, 1);
        giveNext(*next);
        ASSERT_EQ(planner->blendPrepState, 3);
    }

    static Vector6 step(double x, double y, double z) {
        Vector6 s;
        s[0] = x;
        s[1] = y;
        s[2] = z;
        return s;
    }

    // Path speed of the running segment's lead axis, as the segment reports it.
    double leadSpeed() {
        v::tpl::SingleInterpOutput lead;
        planner->curTraj->getCurLeadAxisInterpValues(&lead);
        return std::fabs(lead.velocity);
    }

    Vector6 start_;
    Vector6 corner_;
    Vector6 nextTarget_;
};

// ---- a line into a line: both sides prepared ----

TEST_F(BlendPrep, LineIntoLineStartsTheNextLineOnTheCornerAndPlacesBothBlendPoints) {
    lineCorner(kRadius, step(0, kNextLength, 0));
    planner->preCalcTailBlendInfo();

    ASSERT_EQ(planner->blendPrepState, 4) << std::hex << planner->errorId;
    EXPECT_EQ(planner->blendCancelReason, 0);
    EXPECT_TRUE(planner->headPrepared);
    EXPECT_TRUE(planner->tailPathPrepared);
    // Line into line is blend kind 1, everywhere it is kept.
    EXPECT_EQ(planner->blendType, 1);
    EXPECT_EQ(planner->keyBlendType, 1);
    EXPECT_EQ(planner->headBlendInput.blendType, 1);
    EXPECT_EQ(planner->blendInput.blendType, 1);

    // The next line starts exactly on the corner, also as the reference
    // pose in m and rad.
    const Vector6 wp0 = wayPointOf(planner->nextPathInput, 0);
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(wp0[c], corner_[c], kTol) << c;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(planner->nextStartTcpPose[c], corner_[c] / 1000.0, 1e-9) << c;
    for (int c = 3; c < 6; ++c) EXPECT_NEAR(planner->nextStartTcpPose[c], corner_[c] * v::mbl::deg2rad, 1e-9) << c;
    EXPECT_EQ(planner->nextPath, planner->linePathB.get());

    // Head point the radius before the corner on the first line, tail point
    // the radius after it on the next one; the tail side got the radius.
    EXPECT_NEAR(planner->tailBlendInput.blendSpec, kRadius, kTol);
    expectPosition(planner->headBlendOutput.headPose, offsetPose(corner_, -kRadius, 0, 0), 1e-6, "head");
    expectPosition(planner->tailBlendOutput.tailPose, offsetPose(corner_, 0, kRadius, 0), 1e-6, "tail");
    EXPECT_FALSE(planner->tailBlendOutput.failed);

    // Key points of the next move in both tables.
    expectPosition(keyRow(planner->curKeyPoses, 4), corner_, kTol, "cur row 4");
    expectPosition(keyRow(planner->curKeyPoses, 6), nextTarget_, kTol, "cur row 6");
    expectPosition(keyRow(planner->nextKeyPoses, 0), corner_, kTol, "next row 0");
    expectPosition(keyRow(planner->nextKeyPoses, 2), nextTarget_, kTol, "next row 2");

    // Results copied out of the tail record.
    EXPECT_EQ(planner->preparedTailSpeed, planner->tailBlendOutput.blendVelLow[0]);
    EXPECT_GT(planner->preparedTailSpeed, 0.0);
    EXPECT_EQ(planner->nextLeadAxis, planner->tailBlendOutput.leadAxis);
    EXPECT_EQ(planner->remainLeadLengthCopy, planner->tailBlendOutput.remainLeadLength);
    for (int i = 0; i < kJointSlots; ++i) {
        EXPECT_EQ(planner->tailAxisRatio[i], planner->tailBlendOutput.axisRatioLow[i]) << i;
        EXPECT_EQ(planner->tailAxisRatio[kJointSlots + i], planner->tailBlendOutput.axisRatioHigh[i]) << i;
    }

    // Once prepared, a further call changes nothing.
    const Vector6 tail = planner->tailBlendOutput.tailPose;
    planner->preCalcTailBlendInfo();
    EXPECT_EQ(planner->blendPrepState, 4);
    for (int c = 0; c < 6; ++c) EXPECT_EQ(planner->tailBlendOutput.tailPose[c], tail[c]);
}

TEST_F(BlendPrep, RadiusIsCorrectedAgainstTheLinesAndDoubledOnASecondAttempt) {
    struct Case {
        const char* name;
        double radius;
        bool secondAttempt;
        // < 0: capped at half what is left of the running line.
        double distance;
    };
    const Case cases[] = {
        {"SmallRadiusStays", 4.0, false, 4.0},
        {"LongRadiusIsCappedAtHalfTheRemainingLine", 80.0, false, -1.0},
        {"SecondAttemptDoublesIt", 8.0, true, 16.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        lineCorner(c.radius, step(0, kNextLength, 0));
        // The running line's start follows the arm every cycle: a line blends
        // over at most half of what is left of it, less 0.01.
        double expected = c.distance;
        if (expected < 0.0) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) {
                const double d = corner_[k] - planner->pathInput.points[k][0];
                sum += d * d;
            }
            expected = 0.5 * std::sqrt(sum) - 0.01;
            ASSERT_LT(expected, c.radius);
            ASSERT_GT(expected, kRadius);
        }
        planner->preCalcTailBlendInfo();
        ASSERT_EQ(planner->blendPrepState, 4) << std::hex << planner->errorId;
        if (c.secondAttempt) {
            // What the pre-Bezier plan leaves for a retry with twice the radius.
            planner->blendPrepState = 3;
            planner->headPrepared = false;
            planner->tailPathPrepared = false;
            planner->blendRadiusDoubled = true;
            planner->preCalcTailBlendInfo();
            ASSERT_EQ(planner->blendPrepState, 4) << std::hex << planner->errorId;
        }
        expectPosition(planner->headBlendOutput.headPose, offsetPose(corner_, -expected, 0, 0), 1e-6, "head");
        expectPosition(planner->tailBlendOutput.tailPose, offsetPose(corner_, 0, expected, 0), 1e-6, "tail");
    }
}

TEST_F(BlendPrep, RelativeNextLineKeepsZeroStartAndItsTailIsTurnedIntoTheUserFrame) {
    // 30, 40, 0 mm in the tool frame at the corner: 50 mm long.
    lineCorner(kRadius, step(30, 40, 0), v::tpl::PATH_LINE_TCP);
    planner->preCalcTailBlendInfo();
    ASSERT_EQ(planner->blendPrepState, 4) << std::hex << planner->errorId;

    for (int c = 0; c < 6; ++c) EXPECT_EQ(planner->nextPathInput.points[c][0], 0.0) << c;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(planner->nextStartTcpPose[c], corner_[c] / 1000.0, 1e-9) << c;

    // The tail point: the radius along the tool-frame direction (0.6, 0.8,
    // 0), carried by the corner's frame.
    const Frame cornerFrame = frameMmDeg(corner_);
    const Vector3 local{0.6 * kRadius / 1000.0, 0.8 * kRadius / 1000.0, 0.0};
    const Vector3 world = cornerFrame * local;
    Vector6 expected;
    for (int c = 0; c < 3; ++c) expected[c] = world[c] * 1000.0;
    expectPosition(planner->tailBlendOutput.tailPose, expected, 1e-6, "tail");
    // The tangent turned the same way.
    const Vector3 dir = Frame(cornerFrame.rotation) * Vector3{0.6, 0.8, 0.0};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(planner->tailBlendOutput.tailTangent[c], dir[c], 1e-9) << c;
}

// ---- a joint move into a line ----

TEST_F(BlendPrep, JointMoveIntoLineStartsTheLineOnTheJointTargetWithARadiusFromThePercent) {
    const double delta[6] = {20, -10, 10, 0, 0, 0};
    auto first = jointPackage(1, delta);
    first->path_params.pathType = v::tpl::PATH_JOINT;
    // 30 percent of the joint move.
    ASSERT_TRUE(runToWindow(*first, 30.0));
    double target[6];
    for (int j = 0; j < 6; ++j) target[j] = kStartJoints[j] + delta[j];
    const Vector6 corner = chainFlangePose(chain, target);

    const double none[3] = {0.0, 0.0, 0.0};
    auto next = linePackage(2, none);
    constexpr double kRise = 80.0;
    for (int c = 0; c < 6; ++c) next->path_params.points[c][1] = corner[c] + (c == 2 ? kRise : 0.0);
    giveNext(*next);
    ASSERT_EQ(planner->blendPrepState, 3);
    planner->preCalcTailBlendInfo();
    ASSERT_EQ(planner->blendPrepState, 4) << std::hex << planner->errorId;
    EXPECT_EQ(planner->blendType, 10);

    // The line starts on the forward kinematics of the joint target.
    const Vector6 wp0 = wayPointOf(planner->nextPathInput, 0);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(wp0[c], corner[c], 1e-6) << c;
    for (int c = 3; c < 6; ++c) EXPECT_NEAR(std::remainder(wp0[c] - corner[c], 360.0), 0.0, 1e-6) << c;

    // 30 percent is the ratio 0.3: the head leaves the joint move 0.3 of
    // the way back from its target, and the line is blended over 0.3 of
    // its length.
    EXPECT_NEAR(planner->headBlendInput.blendRadius, 0.3, 1e-12);
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(planner->headBlendOutput.headPose[j], target[j] - 0.3 * delta[j], 1e-6) << j;
    EXPECT_NEAR(planner->tailBlendInput.blendSpec, 0.3 * kRise, 1e-6);
    expectPosition(planner->tailBlendOutput.tailPose, offsetPose(corner, 0, 0, 0.3 * kRise), 1e-6, "tail");
}

// ---- the head side alone ----

TEST_F(BlendPrep, JointPercentBecomesARatioBetweenATenthAndAHalf) {
    struct Case {
        const char* name;
        double percent;
        double ratio;
    };
    const Case cases[] = {{"Thirty", 30.0, 0.3}, {"FiveIsRaised", 5.0, 0.1}, {"EightyIsCapped", 80.0, 0.5}};
    const double delta[6] = {20, -10, 10, 0, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto first = jointPackage(1, delta);
        first->path_params.pathType = v::tpl::PATH_JOINT;
        start(*first);
        // Nothing travelled yet: no lateness check.
        planner->blendPrepState = 4;
        planner->distanceGone = 0.0;
        planner->headBlendInput.blendRadius = c.percent;
        planner->preCalcHeadBlendInfo();
        ASSERT_EQ(planner->blendPrepState, 4) << std::hex << planner->errorId;
        EXPECT_NEAR(planner->headBlendInput.blendRadius, c.ratio, 1e-12);
        EXPECT_NEAR(planner->tailBlendInput.blendSpec, c.ratio, 1e-12);
        for (int j = 0; j < 6; ++j)
            EXPECT_NEAR(planner->headBlendOutput.headPose[j], kStartJoints[j] + delta[j] * (1.0 - c.ratio), 1e-6) << j;
    }
}

TEST_F(BlendPrep, LateNextMoveIsRefusedAndABlendThatShouldHaveBegunIsShortened) {
    struct Case {
        const char* name;
        // Distance travelled as: the line's length less this less the next
        // four cycles of travel (negative: fewer than four cycles left);
        // < -1000: nothing travelled, on a line too short even for four
        // cycles.
        double leftBeyondFourCycles;
        double radius;
        bool refused;
        double headDistance;
    };
    const Case cases[] = {
        {"EnoughLeftKeepsTheRadius", 30.0, kRadius, false, kRadius},
        {"ShouldHaveBegunStartsAfterFourCycles", 3.0, kRadius, false, 3.0},
        {"FewerThanFourCyclesLeft", -0.5, kRadius, true, 0.0},
        {"NothingTravelledIsNeverLate", -2000.0, 30.0, false, 30.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        lineCorner(c.radius, step(0, kNextLength, 0));
        const double w = 4.0 * kCycle * leadSpeed();
        ASSERT_GT(w, 0.0);
        const bool nothingTravelled = c.leftBeyondFourCycles < -1000.0;
        planner->curPathLength = nothingTravelled ? 0.5 * w : kFirstLength;
        planner->distanceGone = nothingTravelled ? 0.0 : kFirstLength - w - c.leftBeyondFourCycles;
        planner->errorId = 0;
        planner->preCalcTailBlendInfo();
        if (c.refused) {
            EXPECT_EQ(planner->blendPrepState, 0);
            EXPECT_EQ(planner->blendCancelReason, kCancelNextTooLate);
            EXPECT_EQ(planner->errorId, kNoticeWindowMissed);
            std::string name;
            planner->checkBlendCancelInfo(name);
            EXPECT_EQ(name, "ReceiveNextTrajTooLate");
            continue;
        }
        ASSERT_EQ(planner->blendPrepState, 4) << std::hex << planner->errorId;
        EXPECT_NEAR(planner->headBlendInput.blendRadius, c.headDistance, 1e-9);
        expectPosition(planner->headBlendOutput.headPose, offsetPose(corner_, -c.headDistance, 0, 0), 1e-6, "head");
        if (c.headDistance != c.radius) {
            // The shortened head point is also the key point of the head.
            expectPosition(keyRow(planner->curKeyPoses, 1), offsetPose(corner_, -c.headDistance, 0, 0), 1e-9, "row 1");
        }
    }
}

TEST_F(BlendPrep, HeadIsLeftAloneWithoutAPreparationOrForASplineBlend) {
    struct Case {
        const char* name;
        int32_t state;
        int32_t pathType;
        bool splineBlend;
    };
    const Case cases[] = {
        {"NoPreparation", 0, v::tpl::PATH_LINE, false},
        {"SplineWithSplineBlend", 4, v::tpl::PATH_BSPLINE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        planner->blendPrepState = c.state;
        planner->pathInput.pathType = static_cast<v::tpl::PathType>(c.pathType);
        planner->blendInput.blendOption = c.splineBlend;
        planner->headBlendInput.blendRadius = 7.0;
        planner->headBlendInput.blendSpec = 3.0;
        planner->headBlendOutput.headPose[0] = 99.0;
        planner->preCalcHeadBlendInfo();
        EXPECT_EQ(planner->blendPrepState, c.state);
        EXPECT_EQ(planner->headBlendInput.blendRadius, 7.0);
        EXPECT_EQ(planner->headBlendInput.blendSpec, 3.0);
        EXPECT_EQ(planner->headBlendOutput.headPose[0], 99.0);
    }
}

TEST_F(BlendPrep, LineIntoJointMoveTakesTheTailFromTheFittedJointPoints) {
    lineCorner(kRadius, step(0, kNextLength, 0));
    planner->nextPathInput.pathType = v::tpl::PATH_JOINT;
    for (int j = 0; j < 6; ++j) planner->nextPathInput.points[j][1] = kStartJoints[j] + 10.0;
    planner->preCalcTailBlendInfo();
    EXPECT_EQ(planner->blendPrepState, 4);
    EXPECT_EQ(planner->errorId, 0) << std::hex << planner->errorId;
    // The tail point is the tool pose of the last fitted joint point, here
    // straight from the arm's chain.
    double q[6];
    for (int j = 0; j < 6; ++j) q[j] = planner->tailFitPoints.jointPoints[j][JointSplineFittingNew::kBlendPoint];
    const Vector6 pose = chainFlangePose(chain, q);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(planner->tailBlendOutput.tailPose[c], pose[c], 1e-6) << c;
    // A unit tangent along the tool path.
    double n = 0.0;
    for (int c = 0; c < 3; ++c) n += planner->tailBlendOutput.tailTangent[c] * planner->tailBlendOutput.tailTangent[c];
    EXPECT_NEAR(n, 1.0, 1e-9);
}

TEST_F(BlendPrep, TimeOptimalPairPlansTheTailFromTheArmsStateAtTheTailPoint) {
    // The same corner prepared with and without the time-optimal re-plan:
    // the blend path is the same, the joint state the constraints were
    // taken at is the tail point itself, and the tail is not slower.
    struct Case {
        const char* name;
        bool jointNext;
    } cases[] = {{"line into line", false}, {"line into joint move", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double plainSpeed = 0.0;
        Vector6 plainTail;
        for (bool optimal : {false, true}) {
            lineCorner(kRadius, step(0, kNextLength, 0));
            if (c.jointNext) {
                planner->nextPathInput.pathType = v::tpl::PATH_JOINT;
                for (int j = 0; j < 6; ++j) planner->nextPathInput.points[j][1] = kStartJoints[j] + 10.0;
            }
            planner->optReplanOnce = optimal;
            planner->preCalcTailBlendInfo();
            ASSERT_EQ(planner->blendPrepState, 4) << std::hex << planner->errorId;
            ASSERT_FALSE(planner->tailBlendOutput.failed);
            if (!optimal) {
                plainSpeed = planner->preparedTailSpeed;
                plainTail = planner->tailBlendOutput.tailPose;
                continue;
            }
            EXPECT_GE(planner->preparedTailSpeed, plainSpeed * (1.0 - 1e-9));
            double q[6];
            for (int j = 0; j < 6; ++j) q[j] = planner->tailOptState.joint_pos[j];
            if (c.jointNext) {
                // A joint-space tail: the joints the calculator put at the
                // blend point, on the straight joint line of the next move.
                const auto& pts = planner->nextPathInput.points;
                const double share = (q[0] - pts[0][0]) / (pts[0][1] - pts[0][0]);
                EXPECT_GT(share, 0.0);
                EXPECT_LT(share, 1.0);
                for (int j = 1; j < 6; ++j)
                    EXPECT_NEAR(q[j], pts[j][0] + (pts[j][1] - pts[j][0]) * share, 1e-9) << j;
            } else {
                for (int k = 0; k < 6; ++k)
                    EXPECT_NEAR(planner->tailBlendOutput.tailPose[k], plainTail[k], 1e-9) << k;
                // A Cartesian tail: the solved joints put the flange on the
                // tail point.
                const Vector6 pose = chainFlangePose(chain, q);
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(pose[k], plainTail[k], 1e-6) << k;
                EXPECT_EQ(planner->tailBlendOutput.leadAxis, 0u);
            }
        }
        planner->optReplanOnce = false;
    }
}

// ---- pairs that do not blend ----

struct RefusalCase {
    const char* name;
    void (*arrange)(TrajectoryPlanner& p, const Vector6& start);
    int32_t reason;
    int32_t notice;
};

class BlendPrepRefusal : public BlendPrep, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(BlendPrepRefusal, GivesTheBlendUpWithItsReason) {
    const RefusalCase& c = GetParam();
    lineCorner(kRadius, step(0, kNextLength, 0));
    c.arrange(*planner, start_);
    planner->preCalcTailBlendInfo();
    EXPECT_EQ(planner->blendPrepState, 0);
    EXPECT_EQ(planner->blendPrepEvent, PREP_EVENT_CANCEL);
    EXPECT_EQ(planner->blendCancelReason, c.reason);
    EXPECT_EQ(planner->errorId, c.notice) << std::hex << planner->errorId;
    EXPECT_NE(planner->execState, EXEC_ERROR);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, BlendPrepRefusal,
    ::testing::Values(
        RefusalCase{"JointMoveWithExternalAxes",
                    [](TrajectoryPlanner& p, const Vector6&) {
                        p.nextPathInput.pathType = v::tpl::PATH_JOINT2;
                        p.nextPathInput.eaxisMove = true;
                    },
                    14, 0xD04108},
        RefusalCase{"JointMoveIntoAWeave",
                    [](TrajectoryPlanner& p, const Vector6&) {
                        p.nextPathInput.pathType = v::tpl::PATH_JOINT;
                        p.nextPathInput.weld.weaveType = 1;
                    },
                    14, 0xD04108},
        RefusalCase{"SplineWithoutConstantSpeed",
                    [](TrajectoryPlanner& p, const Vector6&) {
                        p.nextPathInput.pathType = v::tpl::PATH_BSPLINE;
                        p.nextPathInput.pointCount = 5;
                        p.nextBlendInput.speedFlag = false;
                    },
                    17, 0xD04115},
        RefusalCase{"SplineOfTwoPoints",
                    [](TrajectoryPlanner& p, const Vector6&) {
                        p.nextPathInput.pathType = v::tpl::PATH_BSPLINE;
                        p.nextPathInput.pointCount = 2;
                        p.nextBlendInput.speedFlag = true;
                    },
                    17, 0xD04115},
        RefusalCase{"NextMoveWeaves",
                    [](TrajectoryPlanner& p, const Vector6&) {
                        p.nextPathInput.weld.weaveType = 1;
                        p.nextPathInput.weld.frequency = 2.0;
                    },
                    5, 0xD04119},
        RefusalCase{"RunningMoveWeavesAndTheNextDoesNot", [](TrajectoryPlanner& p, const Vector6&) { p.weaveOn = true; },
                    5, 0xD04119},
        RefusalCase{"LineTooShortForTheLeastRadius",
                    // A radius above the least one is kept only on a line
                    // at least that long.
                    [](TrajectoryPlanner& p, const Vector6&) {
                        p.minBlendRadius = 100.0;
                        p.headBlendInput.blendRadius = 200.0;
                    },
                    3, 0xD04103},
        RefusalCase{"ExternalAxisChecksDiffer",
                    [](TrajectoryPlanner& p, const Vector6&) { p.nextEAxisSpeedCheck = true; }, 15, 0xD04109},
        RefusalCase{"NoBlendKindForThePair",
                    [](TrajectoryPlanner& p, const Vector6&) { p.nextPathInput.pathType = v::tpl::PATH_SPIRAL; }, 5,
                    0xD0410C},
        RefusalCase{"StraightBackLeavesNoBlendPath",
                    // Head and tail point fall together.
                    [](TrajectoryPlanner& p, const Vector6& start) {
                        for (int c = 0; c < 6; ++c) p.nextPathInput.points[c][1] = start[c];
                    },
                    7, 0xD04107}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(BlendPrep, OnlyAPendingNextMoveIsPrepared) {
    lineCorner(kRadius, step(0, kNextLength, 0));
    planner->blendPrepState = 2;
    planner->preCalcTailBlendInfo();
    EXPECT_EQ(planner->blendPrepState, 2);
    EXPECT_FALSE(planner->headPrepared);
    EXPECT_FALSE(planner->tailPathPrepared);
    EXPECT_EQ(planner->blendCancelReason, 0);
    EXPECT_EQ(planner->errorId, 0);
}

// ---- the tail again, later ----

TEST_F(BlendPrep, TailRecomputedAfterASpeedChangeEntersAtThePreparedPathSpeed) {
    struct Case {
        const char* name;
        double userScale;
        double preparedSpeed;
    };
    // The calculator scales the given speed by the user ratio again, so the
    // tail enters at the prepared path speed whatever the ratio.
    const Case cases[] = {{"FullSpeed", 1.0, 40.0}, {"HalfSpeed", 0.5, 40.0}, {"SlowTail", 0.25, 12.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        lineCorner(kRadius, step(0, kNextLength, 0));
        planner->preCalcTailBlendInfo();
        ASSERT_EQ(planner->blendPrepState, 4) << std::hex << planner->errorId;
        planner->veloScaleInput.userScale = c.userScale;
        planner->preparedTailSpeed = c.preparedSpeed;
        planner->errorId = 0;
        planner->reCalcTailBlendInfo();
        EXPECT_EQ(planner->errorId, 0) << std::hex << planner->errorId;
        EXPECT_EQ(planner->blendPrepState, 4);
        EXPECT_FALSE(planner->tailBlendOutput.failed);
        EXPECT_NEAR(planner->tailBlendOutput.blendVelLow[0], c.preparedSpeed, 1e-6);
        EXPECT_EQ(planner->tailBlendOutput.blendAccLow[0], 0.0);
        expectPosition(planner->tailBlendOutput.tailPose, offsetPose(corner_, 0, kRadius, 0), 1e-6, "tail");
        // The tail path is the next line from the corner.
        expectPosition(wayPointOf(planner->tailPathInput, 0), corner_, kTol, "tail path start");
        expectPosition(wayPointOf(planner->tailPathInput, 1), nextTarget_, kTol, "tail path end");
        EXPECT_EQ(planner->nextLeadAxis, planner->tailBlendOutput.leadAxis);
    }
}

TEST_F(BlendPrep, TailIsRecomputedOnlyBeforeTheBlendOfAPreparedPair) {
    struct Case {
        const char* name;
        int32_t stage;
        int32_t state;
    };
    const Case cases[] = {{"DuringTheBlend", STAGE_BLEND, 4}, {"BeforeTheNextMove", STAGE_NO_BLEND, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        lineCorner(kRadius, step(0, kNextLength, 0));
        planner->preCalcTailBlendInfo();
        ASSERT_EQ(planner->blendPrepState, 4);
        planner->blendStage = c.stage;
        planner->blendPrepState = c.state;
        planner->tailBlendOutput.blendVelLow[0] = 123.0;
        planner->tailPathInput.points[0][0] = -7.0;
        planner->reCalcTailBlendInfo();
        EXPECT_EQ(planner->tailBlendOutput.blendVelLow[0], 123.0);
        EXPECT_EQ(planner->tailPathInput.points[0][0], -7.0);
        EXPECT_EQ(planner->blendPrepState, c.state);
    }
}

TEST_F(BlendPrep, RecomputedRelativeLineStaysRelativeToItsReference) {
    lineCorner(kRadius, step(30, 40, 0), v::tpl::PATH_LINE_TCP);
    planner->preCalcTailBlendInfo();
    ASSERT_EQ(planner->blendPrepState, 4) << std::hex << planner->errorId;
    planner->preparedTailSpeed = 40.0;
    planner->reCalcTailBlendInfo();
    ASSERT_FALSE(planner->tailBlendOutput.failed) << std::hex << planner->errorId;
    // Both moves share their frames: the reference is the corner itself.
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(planner->tailStartTcpPose[c], planner->nextStartTcpPose[c], 1e-9) << c;
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(planner->tailPathInput.points[c][0], 0.0, 1e-9) << c;
    const double rel[6] = {30, 40, 0, 0, 0, 0};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(planner->tailPathInput.points[c][1], rel[c], 1e-6) << c;
    for (int c = 3; c < 6; ++c)
        EXPECT_NEAR(std::remainder(planner->tailPathInput.points[c][1] - rel[c], 360.0), 0.0, 1e-6) << c;
    // The tail point in the user frame, as prepared.
    const Vector3 world = frameMmDeg(corner_) * Vector3{0.6 * kRadius / 1000.0, 0.8 * kRadius / 1000.0, 0.0};
    Vector6 expected;
    for (int c = 0; c < 3; ++c) expected[c] = world[c] * 1000.0;
    expectPosition(planner->tailBlendOutput.tailPose, expected, 1e-6, "tail");
}

// ---- nothing allocated on the planning thread ----

TEST_F(BlendPrep, PreparationAndRecomputationAllocateNothing) {
    // A first corner writes the one-time notes.
    lineCorner(kRadius, step(0, kNextLength, 0));
    planner->preCalcTailBlendInfo();
    planner->reCalcTailBlendInfo();

    for (bool optimal : {false, true}) {
        SCOPED_TRACE(optimal ? "time-optimal pair" : "plain pair");
        SetUp();
        lineCorner(kRadius, step(0, kNextLength, 0));
        planner->optReplanOnce = optimal;
        std::size_t allocations = 0;
        {
            brix::test::ThreadAllocScope scope;
            planner->preCalcTailBlendInfo();
            planner->reCalcTailBlendInfo();
            allocations = scope.count();
        }
        ASSERT_EQ(planner->blendPrepState, 4);
        EXPECT_EQ(allocations, 0u);
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
