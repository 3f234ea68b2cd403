/*
 * Checks the state of CalBlendInfoNew outside the blend itself: start values, what reset clears
 * and keeps, the path coefficients, the error codes and the small orientation and tangent helpers.
 * The coefficient tests copy a move into pathIn, point segPath at a path object already computed
 * from the same move, call calPathCoeffs with a mask naming the calculation, and read pathCoeffs.
 * Slot 0 holds a line's length and slots 1 to 3 its orientation change, slots 0 to 5 a joint
 * move's travel, and slots 10 to 18 the external axes. The order matters: a path must have its
 * inputs and be computed before the calculator reads it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "BlendCalcFixture.h"
#include "HandRotation.h"
#include "rtl/blend/CalBlendInfoNew.h"
#include "tpl/path/ArcNew.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::mbl::Vector10;
using v::mbl::Vector3;
using blendcalc::twoPoints;
using v::mbl::Vector6;
using v::tpl::CalBlendInfoNew;
using v::tpl::JointNew;
using v::tpl::LineNew;
using v::tpl::PathInputParams;
using v::tpl::PathType;

// A fresh calculator for six arm joints, in its start state and not yet tied to a path.
std::unique_ptr<CalBlendInfoNew> calculator() { return std::make_unique<CalBlendInfoNew>(6); }

// The calculator with its copy of the move's path and the path object the
// planner computed from the same record.
struct LineSegment {
    // Declared before the calculator and so destroyed after it, which keeps the raw segPath
    // pointer valid for the calculator's whole life.
    std::unique_ptr<LineNew> path = std::make_unique<LineNew>();
    std::unique_ptr<CalBlendInfoNew> calc = calculator();

    explicit LineSegment(const PathInputParams& in) {
        path->setPathInputParams(in);
        path->calParams();
        // The calculator has its own copy of the record beside the pointer to the path. The two
        // must describe the same move, since the calculator reads both.
        calc->pathIn = in;
        calc->segPath = path.get();
    }
};

// The same pairing for joint moves. Ownership is the same too: the struct owns the path and the
// calculator just points to it.
struct JointSegment {
    std::unique_ptr<JointNew> path = std::make_unique<JointNew>();
    std::unique_ptr<CalBlendInfoNew> calc = calculator();

    explicit JointSegment(const PathInputParams& in) {
        path->setPathInputParams(in);
        path->calParams();
        calc->pathIn = in;
        calc->segPath = path.get();
    }
};

// RPY change from a to b in a's frame, by hand.
Vector3 changeInStartFrame(const Vector3& a, const Vector3& b) {
    // The transposed start rotation times the goal rotation gives the turn as seen from the start.
    // Subtracting the angles would be right only in special cases, such as turns about one shared
    // axis.
    return hand::rpyOf(hand::mul(hand::transposed(hand::rpyRot(a)), hand::rpyRot(b)));
}

// Output and planner objects exist from construction, so later steps need not create them, while
// the pointers to the segment's path stay null until a path is assigned and a calculation picks
// its kind.
TEST(CalBlendInfoNew, ConstructedWithItsObjectsAndStartValues) {
    const auto calc = calculator();
    EXPECT_NE(calc->oriPath, nullptr);
    EXPECT_NE(calc->lineOut, nullptr);
    EXPECT_NE(calc->arcOut, nullptr);
    EXPECT_NE(calc->jointOut, nullptr);
    EXPECT_NE(calc->blendPlanner, nullptr);
    EXPECT_NE(calc->blendInterp, nullptr);
    EXPECT_NE(calc->doubleS, nullptr);
    // Asserted rather than expected, because the next line reads through the pointer.
    ASSERT_NE(calc->oriOut, nullptr);
    EXPECT_EQ(calc->oriOut->oriLength, 0.0);
    EXPECT_EQ(calc->segPath, nullptr);
    EXPECT_EQ(calc->linePath, nullptr);
    EXPECT_EQ(calc->arcPath, nullptr);
    EXPECT_EQ(calc->jointPath, nullptr);
    EXPECT_EQ(calc->bSplinePath, nullptr);
    EXPECT_NE(calc->ownBSpline, nullptr);
    ASSERT_NE(calc->bSplineOut, nullptr);
    EXPECT_EQ(calc->bSplineOut->totalLength, 0.0);
    EXPECT_EQ(calc->blendIn.blendSpec, 0.0);
    EXPECT_EQ(calc->blendIn.blendRadius, 0.0);
    EXPECT_EQ(calc->blendIn.blendLevel, 1);
    // Scales and ratios start at 1.0, the neutral factor, where most other numbers start at 0.
    for (double s : calc->veloScaleIn) EXPECT_EQ(s, 1.0);
    EXPECT_EQ(calc->blendOut.timeScale, 1.0);
    EXPECT_FALSE(calc->blendOut.failed);
    EXPECT_EQ(calc->unitTol, 0.01);
    EXPECT_EQ(calc->leadAxis, 0u);
    EXPECT_FALSE(calc->leadAxisFixed);
    EXPECT_EQ(calc->calcPhase, 0);
    EXPECT_EQ(calc->errorCode, 0);
    EXPECT_EQ(calc->pathAxisCount, 9);
    EXPECT_EQ(calc->blendAxisCount, 9);
    EXPECT_EQ(calc->cycleTime, 0.004);
    EXPECT_EQ(calc->ratioA, 1.0);
    EXPECT_EQ(calc->ratioB, 1.0);
    EXPECT_FALSE(calc->postureOpt);
    EXPECT_EQ(calc->axisCount, 6);
}

// Every field checked afterwards is first given a value other than its start value, so a field
// that reset forgets, or clears without being meant to, shows up.
TEST(CalBlendInfoNew, ResetClearsTheCalculationAndKeepsInputsLimitsAndPoses) {
    auto calc = calculator();
    calc->setLeadAxis(3);
    calc->setPostureOpt(true);
    // Sets both blend points in one call, yet reset treats them differently: A is cleared and B
    // survives.
    calc->setBlendPointValue(Vector10{1, 2, 3}, Vector10{4, 5, 6});
    calc->setHeadTcpPos(Vector6{10, 20, 30, 1, 2, 3});
    calc->setTailTcpPos(Vector6{40, 50, 60, 4, 5, 6});
    calc->jointMax.maxVel[0] = 180.0;
    calc->cartMax[0] = 1000.0;
    calc->pathIn = twoPoints(v::tpl::PATH_LINE, {0, 0, 0}, {100, 0, 0});
    calc->motionOut.output[2].remain_time = 3.0;
    calc->interpIn.input[1].p1 = 5.0;
    calc->pointParams[2] = 7.0;
    calc->headSamples.jointPoints[0][4] = 9.0;
    calc->tailSamples.eAxisAcc[1] = 9.0;
    calc->blendOut.headPose[0] = 11.0;
    calc->blendOut.axisRatioHigh[0] = 0.5;
    calc->blendOut.remainLeadTime = 0.25;
    calc->blendOut.failed = true;
    calc->cycleTime = 0.008;
    calc->calcPhase = 2;
    calc->errorCode = 0xD01111;
    calc->savedVmax = 1.0;
    calc->savedAmax = 2.0;
    // Slot 25 lies beyond the external axes at 10 to 18, so this also shows that the clearing
    // covers more than the slots the coefficient step fills.
    calc->pathCoeffs[25] = 1.0;
    calc->axisRatios[19] = 1.0;
    calc->ratioA = 0.5;
    calc->ratioB = 0.5;
    calc->pathAxisCount = 6;
    calc->blendAxisCount = 19;

    calc->reset();

    EXPECT_EQ(calc->leadAxis, 0u);
    EXPECT_FALSE(calc->leadAxisFixed);
    EXPECT_FALSE(calc->postureOpt);
    EXPECT_EQ(calc->blendPointA, Vector10());
    EXPECT_EQ(calc->motionOut.output[2].remain_time, 0.0);
    EXPECT_EQ(calc->interpIn.input[1].p1, 0.0);
    EXPECT_EQ(calc->pointParams[2], 0.0);
    EXPECT_EQ(calc->headSamples.jointPoints[0][4], 0.0);
    EXPECT_EQ(calc->tailSamples.eAxisAcc[1], 0.0);
    EXPECT_EQ(calc->blendOut.headPose[0], 0.0);
    // blendOut is cleared in part only. Poses and the failed flag go back, while axisRatioHigh and
    // remainLeadTime, checked further down, keep their values.
    EXPECT_FALSE(calc->blendOut.failed);
    EXPECT_EQ(calc->cycleTime, 0.004);
    EXPECT_EQ(calc->calcPhase, 0);
    EXPECT_EQ(calc->errorCode, 0);
    EXPECT_EQ(calc->savedVmax, 0.0);
    EXPECT_EQ(calc->savedAmax, 0.0);
    EXPECT_EQ(calc->pathCoeffs[25], 0.0);
    EXPECT_EQ(calc->axisRatios[19], 0.0);
    // Back to the neutral factor 1.0, not to 0. ratioA is not touched and keeps its 0.5.
    EXPECT_EQ(calc->ratioB, 1.0);

    // Kept.
    EXPECT_EQ(calc->blendPointB, (Vector10{4, 5, 6}));
    EXPECT_EQ(calc->headTcpPos, (Vector6{10, 20, 30, 1, 2, 3}));
    EXPECT_EQ(calc->tailTcpPos, (Vector6{40, 50, 60, 4, 5, 6}));
    EXPECT_EQ(calc->jointMax.maxVel[0], 180.0);
    EXPECT_EQ(calc->cartMax[0], 1000.0);
    // Points are stored by coordinate first and way point second, so this is x of the second
    // point.
    EXPECT_EQ(calc->pathIn.points[0][1], 100.0);
    EXPECT_EQ(calc->blendOut.axisRatioHigh[0], 0.5);
    EXPECT_EQ(calc->blendOut.remainLeadTime, 0.25);
    EXPECT_EQ(calc->ratioA, 0.5);
    // The axis counts outlive a reset, so a caller that needs fresh ones has to run a calculation
    // that sets them.
    EXPECT_EQ(calc->pathAxisCount, 6);
    EXPECT_EQ(calc->blendAxisCount, 19);
}

// Each setter must reach its own pose and keep the order of the six values; the second pose is the
// first reversed, which exposes a mix-up of either kind.
TEST(CalBlendInfoNew, PosesAreSetThroughTheVirtualSetters) {
    auto calc = calculator();
    CalBlendInfoNew& base = *calc;
    base.setHeadTcpPos(Vector6{1, 2, 3, 4, 5, 6});
    base.setTailTcpPos(Vector6{6, 5, 4, 3, 2, 1});
    EXPECT_EQ(calc->headTcpPos, (Vector6{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(calc->tailTcpPos, (Vector6{6, 5, 4, 3, 2, 1}));
}

// The getters are swapped against the storage: asking for the head joint returns tailSamples, and
// asking for the tail joint returns headSamples. A caller that reads the fields directly must keep
// this in mind.
TEST(CalBlendInfoNew, JointSampleGettersCrossOver) {
    auto calc = calculator();
    calc->headSamples.jointPoints[2][4] = 1.5;
    calc->tailSamples.jointPoints[2][4] = -2.5;
    EXPECT_EQ(calc->preInterpHeadJoint().jointPoints[2][4], -2.5);
    EXPECT_EQ(calc->preInterpTailJoint().jointPoints[2][4], 1.5);
}

// ---- Path coefficients of line segments ----

struct LineCase {
    const char* name;
    PathType type;
    std::vector<double> from, to;  // x, y, z, rx, ry, rz
    double length;                 // by hand
    // For a line given in the tool frame, the goal angles already are the change from the start,
    // so no rotation is taken out of them.
    bool toolFrame;                // the change is the goal itself
};

class CalBlendInfoNewLine : public ::testing::TestWithParam<LineCase> {};

// Runs the coefficient step on line moves and checks the slots it fills, the slots it leaves at
// zero and the axis counts it sets.
TEST_P(CalBlendInfoNewLine, LengthOrientationChangeAndCounts) {
    const LineCase& c = GetParam();
    LineSegment seg(twoPoints(c.type, c.from, c.to));
    seg.calc->calPathCoeffs(CalBlendInfoNew::HEAD_BLEND);

    EXPECT_EQ(seg.calc->errorCode, 0);
    EXPECT_EQ(seg.calc->calcPhase, 1);
    // The typed pointer refers to the segment's own path object, not to a copy, so the path has to
    // outlive the calculator's use of it.
    EXPECT_EQ(seg.calc->linePath, seg.path.get());
    EXPECT_NEAR(seg.calc->pathCoeffs[0], c.length, 1e-9);
    EXPECT_NEAR(seg.calc->lineOut->length, c.length, 1e-9);
    const Vector3 a{c.from[3], c.from[4], c.from[5]}, b{c.to[3], c.to[4], c.to[5]};
    const Vector3 change = c.toolFrame ? b : changeInStartFrame(a, b);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(seg.calc->pathCoeffs[1 + i], change[i], 1e-9) << i;
    // Zero from slot 4 on also covers the external axes at 10 to 18, which do not travel in these
    // moves.
    for (int i = 4; i < 40; ++i) EXPECT_EQ(seg.calc->pathCoeffs[i], 0.0) << i;
    // Four path axes are the length and the three orientation components. The blend count of 19
    // must also reach the motion planner's input, or the two would work on different numbers of
    // axes.
    EXPECT_EQ(seg.calc->pathAxisCount, 4);
    EXPECT_EQ(seg.calc->blendAxisCount, 19);
    EXPECT_EQ(seg.calc->motionIn.axis_count, 19);
    EXPECT_EQ(seg.calc->oriOut, seg.calc->oriPath->m_plans[0]);
}

// The lengths are easy to verify: in ThreeFourTwelve the offsets 30, 40 and 120 give the square
// root of 900 + 1600 + 14400, which is 130. The last line moves only 0.5, to show that a short
// path with a large turn still keeps its length.
INSTANTIATE_TEST_SUITE_P(
    Cases, CalBlendInfoNewLine,
    ::testing::Values(
        LineCase{"StraightWithoutTurn", v::tpl::PATH_LINE, {0, 0, 0, 180, 0, 0}, {100, 0, 0, 180, 0, 0}, 100.0, false},
        LineCase{"ThreeFourTwelve", v::tpl::PATH_LINE, {10, 20, 30, 0, 0, 0}, {40, 60, 150, 0, 0, 30}, 130.0, false},
        // Rx(-30) Rz(90) Rx(30): the yaw turn seen from a rolled start.
        LineCase{"TurnSeenFromARolledStart", v::tpl::PATH_LINE, {0, 0, 0, 30, 0, 0}, {0, 0, 50, 30, 0, 90}, 50.0, false},
        LineCase{"TurnOfEveryAngle", v::tpl::PATH_LINE, {5, 5, 5, 10, -20, 30}, {5, 5, 5.5, 25, 10, -40}, 0.5, false},
        LineCase{"ToolFrameLine", v::tpl::PATH_LINE_TCP, {0, 0, 0, 0, 0, 0}, {0, 0, 20, 10, -5, 20}, 20.0, true}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

// The line of 0.0005 makes the path object report kTooShort, yet the calculator stores no code and
// a length of 0. A nonzero path error alone therefore does not stop the step; the class of the
// code matters.
TEST(CalBlendInfoNew, TooShortALineIsAWarningNotAFailure) {
    LineSegment seg(twoPoints(v::tpl::PATH_LINE, {1, 1, 1, 0, 0, 0}, {1, 1, 1.0005, 0, 0, 0}));
    ASSERT_EQ(seg.path->getError(), v::tpl::line_error::kTooShort);
    seg.calc->calPathCoeffs(CalBlendInfoNew::TAIL_BLEND);
    EXPECT_EQ(seg.calc->errorCode, 0);
    EXPECT_EQ(seg.calc->pathCoeffs[0], 0.0);
}

// ---- Path coefficients of joint segments ----

struct JointCase {
    const char* name;
    PathType type;
    std::vector<double> from, to;
};

class CalBlendInfoNewJoint : public ::testing::TestWithParam<JointCase> {};

// The coefficients of a joint move are goal minus start for each arm joint, with the sign kept.
// Exact comparison works because the test performs the same subtraction.
TEST_P(CalBlendInfoNewJoint, SignedJointTravelAndCounts) {
    const JointCase& c = GetParam();
    JointSegment seg(twoPoints(c.type, c.from, c.to));
    seg.calc->calPathCoeffs(CalBlendInfoNew::TAIL_BLEND);

    EXPECT_EQ(seg.calc->errorCode, 0);
    EXPECT_EQ(seg.calc->jointPath, seg.path.get());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(seg.calc->pathCoeffs[i], c.to[i] - c.from[i]) << i;
    // Only the six arm joints: a seventh value in the way points is no axis
    // of the blend motion.
    for (int i = 6; i < 40; ++i) EXPECT_EQ(seg.calc->pathCoeffs[i], 0.0) << i;
    // The joint result is carried over into the calculator's own jointOut, so later steps can read
    // the largest travel there.
    EXPECT_EQ(seg.calc->jointOut->maxDelta, seg.path->m_result->maxDelta);
    EXPECT_EQ(seg.calc->pathAxisCount, 6);
    EXPECT_EQ(seg.calc->blendAxisCount, 19);
    EXPECT_EQ(seg.calc->motionIn.axis_count, 19);
}

// SecondForm passes seven values per point. The seventh would travel 70 - 7 = 63, which must not
// turn up in slot 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, CalBlendInfoNewJoint,
    ::testing::Values(JointCase{"Deltas", v::tpl::PATH_JOINT, {0, 0, 0, 0, 0, 0}, {10, -20, 0, 0, 5, 0}},
                      JointCase{"FromAPose", v::tpl::PATH_JOINT, {-30, 45, 90, 10, -60, 170}, {-10, 25, 90, 10, -55, 170}},
                      JointCase{"SecondForm", v::tpl::PATH_JOINT2, {1, 2, 3, 4, 5, 6, 7}, {-1, -2, -3, -4, -5, -6, 70}}),
    [](const ::testing::TestParamInfo<JointCase>& i) { return std::string(i.param.name); });

// ---- External-axis travel ----

struct EAxisCase {
    const char* name;
    PathType type;
    int pointCount;
    int last;  // way point the travel runs to; -1: none
};

// Fills the external axes with values that tell the way points apart, then checks which point each
// path kind takes as the end of the travel.
class CalBlendInfoNewEAxis : public ::testing::TestWithParam<EAxisCase> {};

TEST_P(CalBlendInfoNewEAxis, TravelOfTheNineExternalAxes) {
    const EAxisCase& c = GetParam();
    auto calc = calculator();
    LineNew line;
    v::tpl::ArcNew arc;  // a half circle through (50, 50, 0)
    PathInputParams in = twoPoints(c.type, {0, 0, 0, 0, 0, 0}, {100, 0, 0, 0, 0, 0});
    in.pointCount = c.pointCount;
    const bool isArc = c.type == v::tpl::PATH_ARC || c.type == v::tpl::PATH_FULL_CIRCLE;
    // Replaces the straight move with the points (0, 0), (50, 50) and (100, 0), since an arc needs
    // three points that are not on one line.
    if (isArc) {
        in.points[0][1] = 50.0;
        in.points[1][1] = 50.0;
        in.points[0][2] = 100.0;
    }
    // Axis k starts at 10k, is at 10k + 100 in the second point and at 3k in the third. Travel to
    // the second point is thus 100 for every axis, and to the third -7k, for example -56 for k =
    // 8. Using the wrong end point cannot give the right numbers.
    for (int k = 0; k < 10; ++k)
        for (int p = 0; p < 3; ++p) in.eaxisPoints[k][p] = 10.0 * k + (p == 1 ? 100.0 : 0.0) + (p == 2 ? -7.0 * k : 0.0);
    // The cast gives both branches the common base type; without it the conditional would have two
    // unrelated reference types and would not compile.
    v::tpl::PathBaseNew& path = isArc ? static_cast<v::tpl::PathBaseNew&>(arc) : line;
    path.setPathInputParams(in);
    path.calParams();
    calc->pathIn = in;
    calc->segPath = &path;
    calc->calPathCoeffs(CalBlendInfoNew::BLEND_PATH);
    EXPECT_EQ(calc->errorCode, 0);
    for (int k = 0; k < 9; ++k) {
        // A last of -1 stands for kinds whose external axes get no travel even though the way
        // points hold different values.
        const double want = c.last < 0 ? 0.0 : in.eaxisPoints[k][c.last] - in.eaxisPoints[k][0];
        EXPECT_EQ(calc->pathCoeffs[10 + k], want) << k;
    }
    // The tenth axis was filled as well, with a travel of its own, but the calculator handles
    // nine, so slot 19 stays 0.
    EXPECT_EQ(calc->pathCoeffs[19], 0.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CalBlendInfoNewEAxis,
                         ::testing::Values(EAxisCase{"Line", v::tpl::PATH_LINE, 2, 1},
                                           EAxisCase{"ArcThroughThreePoints", v::tpl::PATH_ARC, 3, 2},
                                           EAxisCase{"SecondFormArc", v::tpl::PATH_FULL_CIRCLE, 3, -1},
                                           EAxisCase{"Spiral", v::tpl::PATH_SPIRAL, 2, 1}),
                         [](const ::testing::TestParamInfo<EAxisCase>& i) { return std::string(i.param.name); });

// The counts are written only by the kinds that have a case, whereas the coefficients are cleared
// on each calculation. A reader of the counts may therefore see those of an earlier move.
TEST(CalBlendInfoNew, KindWithoutACaseKeepsTheCountsOfTheLastCalculation) {
    auto calc = calculator();
    calc->calPathCoeffs(CalBlendInfoNew::HEAD_BLEND);  // no path type yet
    EXPECT_EQ(calc->pathAxisCount, 9);
    EXPECT_EQ(calc->blendAxisCount, 9);

    JointNew joint;
    const PathInputParams jointMove = twoPoints(v::tpl::PATH_JOINT, {0, 0, 0, 0, 0, 0}, {10, 10, 10, 10, 10, 10});
    joint.setPathInputParams(jointMove);
    joint.calParams();
    calc->pathIn = jointMove;
    calc->segPath = &joint;
    calc->calPathCoeffs(CalBlendInfoNew::HEAD_BLEND);
    // Makes sure there is something to clear; otherwise the zeros checked after the spiral would
    // prove nothing.
    ASSERT_EQ(calc->pathCoeffs[0], 10.0);

    PathInputParams spiral = twoPoints(v::tpl::PATH_SPIRAL, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0});
    calc->pathIn = spiral;
    calc->calPathCoeffs(CalBlendInfoNew::HEAD_BLEND);
    EXPECT_EQ(calc->errorCode, 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(calc->pathCoeffs[i], 0.0) << i;
    // Still the joint move's 6 and 19, not the 9 and 9 of a fresh calculator.
    EXPECT_EQ(calc->pathAxisCount, 6);
    EXPECT_EQ(calc->blendAxisCount, 19);
}

// ---- Failures ----

// The codes of a failing path object, by kind and calculation, as the
// calculator's error table gives them.
struct FailCase {
    // One failing path: whether it is a line or a joint move, the calculation it fails in, and the
    // code expected for that pair.
    const char* name;
    bool line;
    CalBlendInfoNew::ErrorMask mask;
    int32_t code;
};

class CalBlendInfoNewPathFailure : public ::testing::TestWithParam<FailCase> {};

// Gives the calculator a path object that carries an error and checks how that error is
// translated. The path's own code is not passed on; the stored one depends on the path kind and
// the mask.
TEST_P(CalBlendInfoNewPathFailure, GivesTheCodeOfTheKindAndCalculation) {
    const FailCase& c = GetParam();
    auto calc = calculator();
    LineNew line;
    JointNew joint;
    if (c.line) {
        calc->pathIn = twoPoints(v::tpl::PATH_LINE, {0, 0, 0, 0, 0, 0}, {100, 0, 0, 0, 0, 0});
        line.setPathInputParams(calc->pathIn);
        line.calParams();
        // The line itself is planned without trouble. The negative speed then sets its error
        // afterwards, so the calculator meets a complete path whose error code alone says that it
        // failed.
        line.pathVelo(10.0, -1.0);  // leaves the line's error code set
        ASSERT_EQ(line.getError(), v::tpl::line_error::kNegativeSpeed);
        calc->segPath = &line;
    } else {
        calc->pathIn = twoPoints(v::tpl::PATH_JOINT, {0, 0, 0, 0, 0, 0}, {0, 30, 0, 0, 0, 0});
        joint.setPathInputParams(calc->pathIn);
        joint.calParams();
        // Written straight into the path object after a successful calculation, so the error code
        // is the one thing that differs from a good joint move.
        joint.m_error = 0x10202510;  // an error-class code of the joint path
        calc->segPath = &joint;
    }
    calc->calPathCoeffs(c.mask);
    // The class of the code sits in its sixth hex digit: 0xD01131 shifted right by 20 bits leaves
    // 0xD, whichever kind and calculation failed.
    EXPECT_EQ(calc->errorCode, c.code);
    // A notice: the blend is given up, not the move.
    EXPECT_EQ((calc->errorCode >> 20) & 0xF, 0xD);
    // The step ends before the external axes.
    EXPECT_EQ(calc->pathCoeffs[10], 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalBlendInfoNewPathFailure,
    ::testing::Values(FailCase{"LineBlendPath", true, CalBlendInfoNew::BLEND_PATH, 0xD00111},
                      FailCase{"LineHead", true, CalBlendInfoNew::HEAD_BLEND, 0xD01111},
                      FailCase{"LineTail", true, CalBlendInfoNew::TAIL_BLEND, 0xD21111},
                      FailCase{"LineTailLeadAxis", true, CalBlendInfoNew::TAIL_LEAD_AXIS, 0xD03111},
                      FailCase{"JointBlendPath", false, CalBlendInfoNew::BLEND_PATH, 0xD00131},
                      FailCase{"JointHead", false, CalBlendInfoNew::HEAD_BLEND, 0xD01131},
                      FailCase{"JointTail", false, CalBlendInfoNew::TAIL_BLEND, 0xD02131},
                      FailCase{"JointTailLeadAxis", false, CalBlendInfoNew::TAIL_LEAD_AXIS, 0xD03131}),
    [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });

// The parameter is just the mask; the move and its orientation failure are the same in all runs.
class CalBlendInfoNewOrientationFailure : public ::testing::TestWithParam<CalBlendInfoNew::ErrorMask> {};

// Unlike path failures, an orientation failure does not depend on the mask: all four calculations
// store 0xD00151.
TEST_P(CalBlendInfoNewOrientationFailure, CarriesTheSameCodeForEveryCalculation) {
    PathInputParams in = twoPoints(v::tpl::PATH_LINE, {0, 0, 0, 0, 0, 0}, {100, 0, 0, 0, 0, 90});
    in.pointsType = 0;  // the orientation plan refuses it; the line does not read it
    LineSegment seg(in);
    // Confirms that the line itself is fine, so the code below can come only from the orientation
    // plan.
    ASSERT_EQ(seg.path->getError(), 0);
    seg.calc->pathIn.pointsType = 0;
    seg.calc->calPathCoeffs(GetParam());
    EXPECT_EQ(seg.calc->errorCode, 0xD00151);
    // The length is stored before the orientation is planned, so it stays in slot 0 although the
    // step failed. Filled coefficients are no sign of success.
    EXPECT_EQ(seg.calc->pathCoeffs[0], 100.0);
}

INSTANTIATE_TEST_SUITE_P(Masks, CalBlendInfoNewOrientationFailure,
                         ::testing::Values(CalBlendInfoNew::BLEND_PATH, CalBlendInfoNew::HEAD_BLEND,
                                           CalBlendInfoNew::TAIL_BLEND, CalBlendInfoNew::TAIL_LEAD_AXIS));

// setLeadAxis sets the index and also marks it as fixed. Axis 3 is used because 0 is the start
// value and would not show whether the index was cleared.
TEST(CalBlendInfoNew, ResetAfterAFixedLeadAxisFreesIt) {
    auto calc = calculator();
    calc->setLeadAxis(3);
    EXPECT_EQ(calc->leadAxis, 3u);
    EXPECT_TRUE(calc->leadAxisFixed);
    calc->reset();
    EXPECT_EQ(calc->leadAxis, 0u);
    EXPECT_FALSE(calc->leadAxisFixed);
}

// ---- Tangents ----

// A spline path that answers fixed, unnormalised vectors.
class FixedSpline : public v::tpl::BSplineNew {
public:
    int calParams() override { return 0; }
    v::tpl::PathOutputParams* getResult() override { return &result; }
    // Above 0.5 the vector has length 5, so the caller has to normalise it to (0.6, 0.8, 0). At or
    // below 0.5 it is the zero vector, which has no direction.
    Vector3 pathTangent(double const& u) override { return u > 0.5 ? Vector3{3, 4, 0} : Vector3(); }
    Vector3 pathNormal(double const& u) override { return u > 0.5 ? Vector3{0, 0, -2} : Vector3(); }
    v::tpl::PathOutputParams result;
};

// The path type, the curve parameter to ask for, and the vectors the caller should hold
// afterwards.
struct TangentCase {
    const char* name;
    PathType type;
    double at;
    Vector3 tangent, normal;  // expected; {9,9,9} means left unchanged
};

class CalBlendInfoNewTangent : public ::testing::TestWithParam<TangentCase> {};

// Checks that unit vectors are written for spline types and that for other types the caller's
// variables are left alone, even with a spline attached.
TEST_P(CalBlendInfoNewTangent, UnitVectorsOnSplinesOthersUnchanged) {
    const TangentCase& c = GetParam();
    auto calc = calculator();
    FixedSpline spline;
    // Only the path type decides; the spline view is what a spline
    // calculation leaves behind.
    calc->pathIn.pathType = c.type;
    calc->bSplinePath = &spline;
    // The nines are a marker no case can produce as a unit vector, so an untouched output is easy
    // to tell from a written one. A caller that passes uninitialised vectors for a line gets them
    // back as they were.
    Vector3 tangent{9, 9, 9}, normal{9, 9, 9};
    // The curve parameter travels in the first component of the vector; the test leaves the other
    // two at 0.
    calc->updateHeadBlendtangent(Vector3{c.at, 0, 0}, tangent, normal);
    EXPECT_EQ(tangent, c.tangent);
    EXPECT_EQ(normal, c.normal);
}

// The last case asks at 0.2, where the spline has no direction. The result must remain the zero
// vector, not the invalid numbers a division by its length of 0 would give.
INSTANTIATE_TEST_SUITE_P(
    Cases, CalBlendInfoNewTangent,
    ::testing::Values(TangentCase{"Line", v::tpl::PATH_LINE, 0.8, Vector3{9, 9, 9}, Vector3{9, 9, 9}},
                      TangentCase{"JointMove", v::tpl::PATH_JOINT, 0.8, Vector3{9, 9, 9}, Vector3{9, 9, 9}},
                      TangentCase{"BSpline", v::tpl::PATH_BSPLINE, 0.8, Vector3{0.6, 0.8, 0}, Vector3{0, 0, -1}},
                      TangentCase{"SecondFormSpline", PathType(29), 0.8, Vector3{0.6, 0.8, 0}, Vector3{0, 0, -1}},
                      TangentCase{"BSplineWithoutDirection", v::tpl::PATH_BSPLINE, 0.2, Vector3(), Vector3()}),
    [](const ::testing::TestParamInfo<TangentCase>& i) { return std::string(i.param.name); });

// ---- Orientation along an arc ----

struct ArcOriCase {
    // A start orientation in RPY degrees, an axis and an angle in degrees to turn it by.
    const char* name;
    Vector3 startRpy;
    Vector3 axis;  // the arc frame's z axis, unit
    double angle;
};

class CalBlendInfoNewArcOrientation : public ::testing::TestWithParam<ArcOriCase> {};

// The orientation along an arc is the start orientation turned about the z axis of the arc frame.
// The test plans a real arc for the start orientation and then replaces the frame to try arbitrary
// axes.
TEST_P(CalBlendInfoNewArcOrientation, StartTurnedAboutTheArcAxis) {
    const ArcOriCase& c = GetParam();
    auto calc = calculator();
    // The orientation plan of an arc move from its start orientation.
    PathInputParams in;
    in.pathType = v::tpl::PATH_ARC;
    in.pointsType = 1;
    in.pointCount = 3;
    // All three points share the start orientation, so the plan adds no turn of its own and the
    // result depends on the axis and the angle alone.
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < 3; ++i) in.points[3 + i][p] = c.startRpy[i];
    in.points[0][1] = 10.0;
    in.points[1][1] = 10.0;
    in.points[0][2] = 20.0;
    v::tpl::ArcNew arc;
    arc.setPathInputParams(in);
    arc.calParams();
    calc->pathIn = in;
    calc->segPath = &arc;
    // Has to run before the orientation query, since it plans the start orientation; the frame is
    // replaced after it so that the step cannot overwrite the test's values.
    calc->calPathCoeffs(CalBlendInfoNew::HEAD_BLEND);
    ASSERT_EQ(calc->errorCode, 0);

    // An arc frame whose z axis is the given axis, centre away from 0.
    const Vector3 z = c.axis;
    // The helper must not be parallel to z, or the cross product below would be zero and could not
    // be normalised. For the axis (1, 0, 0) the test picks y; for the slanted axis, with an x of
    // about 0.577, it stays with x.
    const Vector3 helper = std::fabs(z[0]) < 0.9 ? Vector3{1, 0, 0} : Vector3{0, 1, 0};
    const Vector3 y = z.cross(helper).normalized();
    // With y and z perpendicular and of length 1, this x needs no normalising and makes the frame
    // right-handed, as a rotation matrix must be.
    const Vector3 x = y.cross(z);
    auto& f = calc->arcOut->frame;
    f = v::mbl::Matrix4::Identity();
    for (int i = 0; i < 3; ++i) {
        f(i, 0) = x[i];
        f(i, 1) = y[i];
        f(i, 2) = z[i];
    }
    // An arbitrary centre: turning an orientation must not depend on where the arc lies, so these
    // offsets must not show in the result.
    f(0, 3) = 250.0;
    f(1, 3) = -40.0;
    f(2, 3) = 600.0;

    Vector3 rpy;
    calc->calcArcOriInformation(c.angle, rpy);
    // The turn multiplies from the left because the axis is given in the base frame. In the other
    // order it would be taken in the start frame and differ for slanted starts.
    const Vector3 want = hand::rpyOf(hand::mul(hand::aboutAxis(c.axis, c.angle), hand::rpyRot(c.startRpy)));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rpy[i], want[i], 1e-9) << i;
}

// Scales (1, -1, 1) to length 1, as the axis has to be a unit vector.
const double kInvSqrt3 = 1.0 / std::sqrt(3.0);

INSTANTIATE_TEST_SUITE_P(
    Cases, CalBlendInfoNewArcOrientation,
    ::testing::Values(ArcOriCase{"NoTurnGivesTheStart", Vector3{10, 20, 30}, Vector3{0, 0, 1}, 0.0},
                      ArcOriCase{"QuarterTurnAboutZ", Vector3{0, 0, 0}, Vector3{0, 0, 1}, 90.0},
                      ArcOriCase{"AboutX", Vector3{180, 0, 45}, Vector3{1, 0, 0}, -60.0},
                      ArcOriCase{"AboutASlantedAxis", Vector3{10, 20, 30}, Vector3{kInvSqrt3, -kInvSqrt3, kInvSqrt3}, 35.0}),
    [](const ::testing::TestParamInfo<ArcOriCase>& i) { return std::string(i.param.name); });

// ---- Memory ----

TEST(CalBlendInfoNew, CoefficientStepsAllocateNothing) {
    LineSegment line(twoPoints(v::tpl::PATH_LINE, {0, 0, 0, 0, 0, 0}, {100, 50, 0, 10, 20, 30}));
    JointSegment joint(twoPoints(v::tpl::PATH_JOINT, {0, 0, 0, 0, 0, 0}, {10, -20, 0, 0, 5, 0}));
    Vector3 rpy, tangent, normal;
    // Opened after both segments are built, because constructing the calculators and paths does
    // allocate.
    brix::test::ThreadAllocScope scope;
    // Repeating reset and calculation covers reuse as well as the first run: memory taken again
    // after a reset would be counted here.
    for (int n = 0; n < 10; ++n) {
        line.calc->reset();
        line.calc->calPathCoeffs(CalBlendInfoNew::TAIL_BLEND);
        line.calc->updateHeadBlendtangent(Vector3(), tangent, normal);
        // Called on a line move just to count allocations. The arc result object and its frame
        // exist from construction, and the angles returned are not checked.
        line.calc->calcArcOriInformation(15.0, rpy);
        joint.calc->reset();
        joint.calc->calPathCoeffs(CalBlendInfoNew::HEAD_BLEND);
        (void)joint.calc->preInterpTailJoint();
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
