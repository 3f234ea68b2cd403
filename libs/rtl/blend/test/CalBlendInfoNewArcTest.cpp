/*
 * Checks the arc blend calculation against circle geometry worked out independently from a centre,
 * a radius and two axes. A typical test turns a Circle into a path record, wraps it in a Segment,
 * runs one of the preCal calls or calHeadTrajBlendPath, and compares the resulting pose, tangent,
 * rates and error code with the Circle's own formulas. Head tests measure the blend distance back
 * from the arc's end, tail tests forward from its start, and the both-points tests do the two in
 * one call. A few tests drive the inner steps directly; these must fill the calculation's input
 * members first and run calPathCoeffs before the step under test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "BlendCalcFixture.h"
#include "HandRotation.h"
#include "tpl/path/ArcNew.h"
#include "tpl/path/LineNew.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using blendcalc::kPath;
using blendcalc::radii;
using blendcalc::Segment;
using v::mbl::Vector3;
using v::mbl::Vector6;
using v::tpl::ArcNew;
using v::tpl::BlendInputParams;
using v::tpl::CalBlendInfoNew;
using v::tpl::PathInputParams;
using v::tpl::PathType;
using v::tpl::VeloScaleInputParams;


// A circle written out by hand: centre, radius, and the unit axes X (towards
// the start point) and Y (the direction of travel at the start) of its
// plane. Angles in degrees from X.
struct Circle {
    // X and Y must be unit vectors at right angles, otherwise point() traces an ellipse and the
    // tangent and normal below lose their unit length.
    Vector3 centre;
    double radius;
    Vector3 X, Y;

    // Axis of the circle. By the right-hand rule a positive turn about it carries X towards Y, so
    // it matches the direction of travel.
    Vector3 Z() const { return X.cross(Y); }
    Vector3 point(double deg) const {
        const double t = deg * v::mbl::deg2rad;
        return centre + radius * (std::cos(t) * X + std::sin(t) * Y);
    }
    // Arc length s from the start point.
    Vector3 pointAt(double s) const { return point(s / radius / v::mbl::deg2rad); }
    // Derivative of pointAt by arc length. The radius cancels against the 1 / radius of the angle,
    // which leaves a unit vector whatever the size of the circle.
    Vector3 tangentAt(double s) const {
        const double t = s / radius;
        return -std::sin(t) * X + std::cos(t) * Y;
    }
    // Points from the circle towards its centre, so the blend results are expected to use the
    // inward normal.
    Vector3 normalAt(double s) const {
        const double t = s / radius;
        return -(std::cos(t) * X + std::sin(t) * Y);
    }
};

// A flat circle and one tilted 30 deg out of the xy plane.
const Circle kFlat{Vector3{100.0, -50.0, 200.0}, 100.0, Vector3{1, 0, 0}, Vector3{0, 1, 0}};
// A circle of 1 mm: less than 1 mm of arc on either side of its middle.
const Circle kSmall{Vector3{5.0, 5.0, 5.0}, 1.0, Vector3{0, 0, 1}, Vector3{1, 0, 0}};
// Must stay above kTilted: constants at namespace scope that need computing at start-up are set in
// the order they are written.
const double kTilt = 30.0 * v::mbl::deg2rad;
// X and Y stay orthonormal for any tilt: their dot product is -0.48 cos + 0.48 cos = 0, and Y has
// squared length (0.64 + 0.36) cos² + sin² = 1.
const Circle kTilted{Vector3{-20.0, 40.0, 300.0}, 80.0, Vector3{0.6, 0.8, 0.0},
                     Vector3{-0.8 * std::cos(kTilt), 0.6 * std::cos(kTilt), std::sin(kTilt)}};

// The arc's record: start, via and end at the given angles, with an RPY at
// each way point and external axis 1 running from 10 to 40 (or to 10 + 30 x
// 2 at the end).
PathInputParams arcRecord(const Circle& c, PathType type, double viaDeg, double endDeg, const Vector3& rpyStart,
                          const Vector3& rpyEnd) {
    PathInputParams in;
    in.pathType = type;
    in.pointsType = 1;
    in.rpyType = 2;
    in.pointCount = 3;
    // The third point is the arc's end for PATH_ARC. For PATH_FULL_CIRCLE it only helps to fix the
    // circle, since the path runs on round to the first point.
    const Vector3 p[3] = {c.point(0.0), c.point(viaDeg), c.point(endDeg)};
    // The via point repeats the start orientation, so an orientation change between start and end
    // appears in the last column alone.
    const Vector3 r[3] = {rpyStart, rpyStart, rpyEnd};
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i) {
            // Rows are components and columns are way points: rows 0 to 2 hold the position, rows
            // 3 to 5 the RPY angles.
            in.points[i][k] = p[k][i];
            in.points[3 + i][k] = r[k][i];
        }
    }
    in.eaxisPoints[1][0] = 10.0;
    // Always the middle value, even where the via angle is not half the end angle. Tests with an
    // uneven via point therefore show whether the external axis runs straight from start to end or
    // bends at the via point.
    in.eaxisPoints[1][1] = 25.0;
    in.eaxisPoints[1][2] = 40.0;
    return in;
}

// The start orientation carried about the circle's axis by the arc angle of
// arc length s.
Vector3 carried(const Circle& c, const Vector3& start, double s) {
    // The turn multiplies from the left because the circle's axis is given in the same frame as
    // the points. From the right it would turn about the tool's own axes instead. The arc length
    // becomes degrees here: 40 mm on the 100 mm circle is 0.4 rad, or 22.92 deg.
    return hand::rpyOf(hand::mul(hand::aboutAxis(c.Z(), s / c.radius / v::mbl::deg2rad), hand::rpyRot(start)));
}

// Compares three consecutive components of a pose or tangent, starting at index from: 0 for the
// position part, 3 for the RPY part.
void expectNear3(const Vector6& got, int from, const Vector3& want, double tol, const char* what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[from + i], want[i], tol) << what << " " << i;
}

const Vector3 kRpyA{10.0, -20.0, 30.0};
const Vector3 kRpyB{25.0, 5.0, 60.0};

// ---- Path coefficients ----

TEST(ArcCoefficients, LengthRadiusAndExternalTravelOfTheArc) {
    struct Case {
        const char* name;
        PathType type;
        double endDeg;
        double length;      // by hand
        double externalEnd;  // external axis 1 at the end
    };
    // For the 80 mm circle the lengths are 167.55 mm for 120 deg and 502.65 mm for the full turn.
    // The full circle ignores endDeg for its length and returns to its start, so its external axis
    // ends at 10 again, with no travel, although the record's last column says 40.
    const Case cases[] = {{"ThreePointArc", v::tpl::PATH_ARC, 120.0, kTilted.radius * 120.0 * v::mbl::deg2rad, 40.0},
                          {"FullCircle", v::tpl::PATH_FULL_CIRCLE, 120.0, kTilted.radius * 2.0 * v::mbl::PI, 10.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Segment<ArcNew> seg(arcRecord(kTilted, c.type, 60.0, c.endDeg, kRpyA, kRpyA));
        auto& calc = *seg.calc;
        // calPathCoeffs takes the record from pathIn. The preCal calls receive it as an argument,
        // so a test that skips them has to set it by hand.
        calc.pathIn = seg.path->m_pathInput;
        calc.calPathCoeffs(CalBlendInfoNew::HEAD_BLEND);
        EXPECT_EQ(calc.errorCode, 0);
        EXPECT_EQ(calc.arcPath, seg.path.get());
        EXPECT_NEAR(calc.pathCoeffs[0], c.length, 1e-9);
        EXPECT_NEAR(calc.blendOut.pathRadius, kTilted.radius, 1e-9);
        // Entry 11 holds the travel of external axis 1, not its end position: 30 for the arc and 0
        // for the full circle.
        EXPECT_NEAR(calc.pathCoeffs[11], c.externalEnd - 10.0, 1e-12);
        EXPECT_EQ(calc.pathAxisCount, 4);
        EXPECT_EQ(calc.blendAxisCount, 19);
    }
}

struct PathFailCase {
    const char* name;
    bool collinear;  // else a line object handed in for the arc
    CalBlendInfoNew::ErrorMask mask;
    int32_t code;
};

// An arc record that cannot be matched to a usable arc must end in the arc code of the side being
// calculated, 0xD01121 for the head and 0xD02121 for the tail, with the failed flag set.
class ArcPathFailure : public ::testing::TestWithParam<PathFailCase> {};

TEST_P(ArcPathFailure, GivesTheArcCodeOfTheCalculation) {
    const PathFailCase& c = GetParam();
    PathInputParams in = arcRecord(kFlat, v::tpl::PATH_ARC, 60.0, 120.0, kRpyA, kRpyA);
    if (c.collinear) {
        // Three points on one line: no circle.
        for (int k = 0; k < 3; ++k) {
            // Gives (0, 0, 0), (10, 0, 0) and (20, 0, 0): distinct points, so the failure comes
            // from their lying in a line and not from a repeated point.
            in.points[0][k] = 10.0 * k;
            in.points[1][k] = 0.0;
            in.points[2][k] = 0.0;
        }
    }
    Segment<ArcNew> seg(in);
    v::tpl::LineNew line;
    line.setPathInputParams(in);
    line.calParams();
    auto& calc = *seg.calc;
    // The record still says PATH_ARC while the path object is a line, so the calculation has to
    // notice that the two do not belong together. The line has been fully set up before, which
    // leaves its type as the only thing wrong with it.
    if (!c.collinear) calc.segPath = &line;
    if (c.mask == CalBlendInfoNew::HEAD_BLEND)
        calc.preCalHeadTrajInfo(in, radii(0.0, 20.0), VeloScaleInputParams(), blendcalc::pathLeads());
    else
        calc.preCalTailTrajInfo(in, radii(20.0, 0.0), VeloScaleInputParams(), blendcalc::pathLeads(), false, 1e6);
    EXPECT_EQ(calc.errorCode, c.code);
    EXPECT_TRUE(calc.blendOut.failed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArcPathFailure,
    ::testing::Values(PathFailCase{"CollinearHead", true, CalBlendInfoNew::HEAD_BLEND, 0xD01121},
                      PathFailCase{"CollinearTail", true, CalBlendInfoNew::TAIL_BLEND, 0xD02121},
                      PathFailCase{"OtherPathObject", false, CalBlendInfoNew::HEAD_BLEND, 0xD01121}),
    [](const auto& info) { return std::string(info.param.name); });

// The calculation is built alone here, without a Segment to supply a path object. The path type in
// the record then decides the code, so the codes are listed in full and not derived from one
// another; the one for a line does not follow the 0xD02 pattern of the rest.
TEST(ArcCoefficients, MissingPathObjectGivesTheKindCodeNotACrash) {
    struct Case {
        const char* name;
        PathType type;
        int32_t code;
    };
    const Case cases[] = {{"Arc", v::tpl::PATH_ARC, 0xD02121},
                          {"FullCircle", v::tpl::PATH_FULL_CIRCLE, 0xD02121},
                          {"BSpline", v::tpl::PATH_BSPLINE, 0xD02141},
                          {"Line", v::tpl::PATH_LINE, 0xD21111},
                          {"Joint", v::tpl::PATH_JOINT, 0xD02131}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalBlendInfoNew calc(6);
        PathInputParams in = arcRecord(kFlat, c.type, 60.0, 120.0, kRpyA, kRpyA);
        calc.preCalTailTrajInfo(in, radii(20.0, 0.0), VeloScaleInputParams(), blendcalc::pathLeads(), false, 1e6);
        EXPECT_EQ(calc.errorCode, c.code);
        EXPECT_TRUE(calc.blendOut.failed);
    }
}

// ---- Tangent at a point ----

TEST(ArcTangent, UnitTangentAndNormalOfTheCircle) {
    // 200 deg on the 80 mm circle is 279.25 mm, so the longest sample, 270 mm, is still on the
    // arc. The samples at 170 and 270 mm lie on either side of half a turn (251.33 mm), where a
    // direction derived from the chord or the smaller angle would turn round.
    Segment<ArcNew> seg(arcRecord(kTilted, v::tpl::PATH_ARC, 100.0, 200.0, kRpyA, kRpyA));
    auto& calc = *seg.calc;
    calc.pathIn = seg.path->m_pathInput;
    calc.calPathCoeffs(CalBlendInfoNew::BLEND_PATH);
    ASSERT_EQ(calc.errorCode, 0);
    for (double s : {0.0, 50.0, 170.0, 270.0}) {
        // Filled with 9 so that an output left unwritten fails the comparison.
        Vector3 t{9, 9, 9}, n{9, 9, 9};
        // Takes a position and not an arc length, so the tangent has to be found from where the
        // point lies relative to the circle's centre and plane.
        calc.updateHeadBlendtangent(kTilted.pointAt(s), t, n);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(t[i], kTilted.tangentAt(s)[i], 1e-12) << s;
            EXPECT_NEAR(n[i], kTilted.normalAt(s)[i], 1e-12) << s;
        }
    }
}

// ---- Head side ----

struct HeadArcCase {
    // When code is not zero, distance is not compared with anything and the failure branch of the
    // test applies.
    std::string name;
    const Circle* circle;
    PathType type;
    double viaDeg, endDeg;
    double requested;
    double distance;  // expected blend distance along the arc
    int32_t code;
};

class HeadArc : public ::testing::TestWithParam<HeadArcCase> {};

TEST_P(HeadArc, PointOnTheCircleTheBlendDistanceBeforeTheEnd) {
    const HeadArcCase& c = GetParam();
    const Circle& circle = *c.circle;
    Segment<ArcNew> seg(arcRecord(circle, c.type, c.viaDeg, c.endDeg, kRpyA, kRpyA));
    auto& calc = *seg.calc;
    calc.preCalHeadTrajInfo(seg.path->m_pathInput, radii(0.0, c.requested), VeloScaleInputParams(), blendcalc::pathLeads());
    EXPECT_EQ(calc.errorCode, c.code);
    EXPECT_EQ(calc.blendOut.failed, c.code != 0);
    // The full circle has the length of a whole turn whatever endDeg says.
    const double L = circle.radius * (c.type == v::tpl::PATH_FULL_CIRCLE ? 360.0 : c.endDeg) * v::mbl::deg2rad;
    if (c.code != 0) {
        EXPECT_EQ(calc.blendOut.blendPointDistance, 0.0);
        // The arc's end point, for the full circle its start.
        expectNear3(calc.blendOut.headPose, 0, c.type == v::tpl::PATH_FULL_CIRCLE ? circle.point(0) : circle.point(c.endDeg),
                    1e-9, "end");
        EXPECT_EQ(calc.blendOut.headTangent, Vector6());
        return;
    }
    // The head blend starts the blend distance before the end. For QuarterCircle, L = 157.08 mm
    // and the distance is 30 mm, so the point lies at s = 127.08 mm.
    const double s = L - c.distance;
    EXPECT_NEAR(calc.blendOut.blendPointDistance, c.distance, 1e-9);
    // The input copy held by the calculation is overwritten with the distance really used. In
    // FullCircleUpToTheViaPoint a request of 200 becomes 83.78.
    EXPECT_NEAR(calc.blendIn.blendRadius, c.distance, 1e-9);
    EXPECT_NEAR(calc.pointParams[0], s, 1e-9);
    // On the circle, s along it from the start, tangent to it there.
    expectNear3(calc.blendOut.headPose, 0, circle.pointAt(s), 1e-9, "point");
    expectNear3(calc.blendOut.headTangent, 0, circle.tangentAt(s), 1e-9, "tangent");
    expectNear3(calc.blendOut.headNormal, 0, circle.normalAt(s), 1e-9, "normal");
    // A straight run over the whole length: QuarterCircle gives 10 + 30 x 127.08 / 157.08 = 34.27.
    // TiltedBeyondHalfATurn has its via point at 40 % of the arc, so bending there to the record's
    // 25 would give about 35.70 and not the expected 34.84.
    const double ext = c.type == v::tpl::PATH_FULL_CIRCLE ? 10.0 : 10.0 + 30.0 * s / L;
    EXPECT_NEAR(calc.blendOut.headJoint[1], ext, 1e-9);
    // The path leads at its top speed.
    EXPECT_EQ(calc.blendOut.leadAxis, 0u);
    EXPECT_NEAR(calc.blendOut.blendVelLow[0], kPath.vmax, 1e-6);
}

// On the full circle the limit is the arc length from the start to the via point, 83.78 mm, which
// is then measured back from the end and puts the blend point at 300 deg. RadiusLargerThanTheArc
// asks for 200 mm on 157.08 mm and fails instead of being shortened. Requests of 0.3 and 0.01 mm
// fail with different codes: the first counts as a blend that is too short, the second as no blend
// at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeadArc,
    ::testing::Values(HeadArcCase{"QuarterCircle", &kFlat, v::tpl::PATH_ARC, 45.0, 90.0, 30.0, 30.0, 0},
                      HeadArcCase{"TiltedBeyondHalfATurn", &kTilted, v::tpl::PATH_ARC, 100.0, 250.0, 60.0, 60.0, 0},
                      // The requested distance is not shortened on a three-point arc.
                      HeadArcCase{"LongerThanHalfTheArc", &kFlat, v::tpl::PATH_ARC, 45.0, 90.0, 120.0, 120.0, 0},
                      HeadArcCase{"FullCircleUpToTheViaPoint", &kTilted, v::tpl::PATH_FULL_CIRCLE, 60.0, 180.0, 200.0,
                                  kTilted.radius * 60.0 * v::mbl::deg2rad, 0},
                      HeadArcCase{"RadiusLargerThanTheArc", &kFlat, v::tpl::PATH_ARC, 45.0, 90.0, 200.0, 0.0, 0xD01123},
                      HeadArcCase{"TooShortToBlend", &kFlat, v::tpl::PATH_ARC, 45.0, 90.0, 0.3, 0.0, 0xD01123},
                      HeadArcCase{"NoBlendRequested", &kFlat, v::tpl::PATH_ARC, 45.0, 90.0, 0.01, 0.0, 0xD01125}),
    [](const auto& info) { return info.param.name; });

struct OriCase {
    // Shared by the head and tail orientation tests. A set posture flag takes precedence over mode
    // in the expected values: with mode 0 it gives the result of mode 2.
    std::string name;
    int mode;
    bool posture;
};

class HeadArcOrientation : public ::testing::TestWithParam<OriCase> {};

TEST_P(HeadArcOrientation, PoseAndRatesByTheArcOrientationMode) {
    const OriCase& c = GetParam();
    const Circle& circle = kTilted;
    PathInputParams in = arcRecord(circle, v::tpl::PATH_ARC, 90.0, 180.0, kRpyA, kRpyB);
    // Set before the Segment is built, so the path object and the calculation see the same mode.
    in.arcOriMode = c.mode;
    Segment<ArcNew> seg(in);
    auto& calc = *seg.calc;
    calc.setPostureOpt(c.posture);
    calc.preCalHeadTrajInfo(in, radii(0.0, 40.0), VeloScaleInputParams(), blendcalc::pathLeads());
    ASSERT_EQ(calc.errorCode, 0);

    // Half a turn of the 80 mm circle is 251.33 mm, which puts the head point at s = 211.33 mm.
    const double L = circle.radius * v::mbl::PI;
    const double s = L - 40.0;
    const double v = kPath.vmax;
    const double T = calc.cycleTime;
    // Rotation from the start to the end orientation, seen in the start frame, as RPY angles.
    // Subtracting the two RPY triples component by component would describe a different rotation.
    const Vector3 delta = hand::rpyOf(hand::mul(hand::transposed(hand::rpyRot(kRpyA)), hand::rpyRot(kRpyB)));
    Vector3 pose, rate;
    if (c.posture || c.mode >= 2) {
        // Carried round the circle's axis by s / R radians.
        pose = carried(circle, kRpyA, s);
        // The expected rate is the change over the last cycle, a backward difference, and not the
        // exact derivative. The calculation is compared with that same step of T x v mm.
        rate = (carried(circle, kRpyA, s) - carried(circle, kRpyA, s - T * v)) / T;
    } else if (c.mode == 1) {
        pose = kRpyA;
        rate = Vector3::Zero();
    } else {
        pose = hand::rpyAlong(kRpyA, delta, s / L);
        // A step in mm of arc. RPY angles do not change evenly along the interpolated turn, so the
        // slope is taken numerically on both sides of s; multiplying by v turns degrees per mm
        // into degrees per second.
        const double h = 1e-4;
        rate = (hand::rpyAlong(kRpyA, delta, (s + h) / L) - hand::rpyAlong(kRpyA, delta, (s - h) / L)) / (2 * h) * v;
    }
    expectNear3(calc.blendOut.headPose, 3, pose, 1e-6, "rpy");
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(calc.blendOut.blendVelLow[1 + i], rate[i], 1e-4) << i;
    expectNear3(calc.blendOut.headPose, 0, circle.pointAt(s), 1e-9, "point");
}

INSTANTIATE_TEST_SUITE_P(Modes, HeadArcOrientation,
                         ::testing::Values(OriCase{"Interpolated", 0, false}, OriCase{"HeldAtTheStart", 1, false},
                                           OriCase{"CarriedByTheCircle", 2, false},
                                           OriCase{"HigherModeCarriedToo", 3, false},
                                           OriCase{"PostureOptionCarries", 0, true}),
                         [](const auto& info) { return info.param.name; });

TEST(HeadArcLaw, TinyRadiusStopsTheLawStep) {
    Segment<ArcNew> seg(arcRecord(kFlat, v::tpl::PATH_ARC, 45.0, 90.0, kRpyA, kRpyA));
    auto& calc = *seg.calc;
    calc.pathIn = seg.path->m_pathInput;
    calc.calPathCoeffs(CalBlendInfoNew::HEAD_BLEND);
    ASSERT_EQ(calc.errorCode, 0);
    // Shrunk only after calPathCoeffs has succeeded with the true 100 mm, so the error can come
    // from the motion law step alone. The code is the one also given when no blend is requested.
    calc.arcOut->radius = 0.0005;
    calc.setHeadMotionLaw(CalBlendInfoNew::HEAD_BLEND);
    EXPECT_EQ(calc.errorCode, 0xD01125);
}

TEST(HeadArcLaw, SpeedRatioScalesWithoutTheStartSpeedFloor) {
    Segment<ArcNew> seg(arcRecord(kFlat, v::tpl::PATH_ARC, 45.0, 90.0, kRpyA, kRpyA));
    auto& calc = *seg.calc;
    auto motion = blendcalc::pathLeads();
    // The start speed lies above the scaled limit of 100 on purpose: a lower bound at v0 would
    // give 150, and an end speed left alone would stay at 190.
    motion.input[0].v0 = 150.0;
    motion.input[0].v1 = 190.0;
    calc.pathIn = seg.path->m_pathInput;
    calc.motionIn = motion;
    // Written straight into the member because no preCal call runs here. It has to be in place
    // before setHeadMotionLaw, which applies it to motionIn; entry 0 belongs to the path.
    calc.veloScaleIn[0] = 0.5;
    calc.calPathCoeffs(CalBlendInfoNew::HEAD_BLEND);
    calc.setHeadMotionLaw(CalBlendInfoNew::HEAD_BLEND);
    ASSERT_EQ(calc.errorCode, 0);
    // 200 x 0.5, not raised to the start speed; the end speed follows.
    EXPECT_NEAR(calc.motionIn.input[0].vmax, 100.0, 1e-12);
    EXPECT_NEAR(calc.motionIn.input[0].v1, 100.0, 1e-12);
    // The law's end position is the full arc length, 157.08 mm for this quarter circle, and not
    // the blend point.
    EXPECT_NEAR(calc.motionIn.input[0].p1, kFlat.radius * v::mbl::PI / 2.0, 1e-9);
}

// ---- Tail side ----

struct TailArcCase {
    std::string name;
    const Circle* circle;
    double viaDeg, endDeg;
    double requested;
    double distance;
    int32_t code;
};

class TailArc : public ::testing::TestWithParam<TailArcCase> {};

TEST_P(TailArc, PointOnTheCircleTheBlendDistanceFromTheStart) {
    const TailArcCase& c = GetParam();
    const Circle& circle = *c.circle;
    Segment<ArcNew> seg(arcRecord(circle, v::tpl::PATH_ARC, c.viaDeg, c.endDeg, kRpyA, kRpyA));
    auto& calc = *seg.calc;
    calc.preCalTailTrajInfo(seg.path->m_pathInput, radii(c.requested, 0.0), VeloScaleInputParams(), blendcalc::pathLeads(),
                            false, 1e6);
    EXPECT_EQ(calc.errorCode, c.code);
    EXPECT_EQ(calc.blendOut.failed, c.code != 0);
    const double L = circle.radius * c.endDeg * v::mbl::deg2rad;
    if (c.code != 0) {
        EXPECT_EQ(calc.blendOut.blendPointDistance, 0.0);
        return;
    }
    // Measured from the start, so d is at once the blend distance and the arc length of the tail
    // point, with no subtraction from L as on the head side.
    const double d = c.distance;
    EXPECT_NEAR(calc.blendOut.blendPointDistance, d, 1e-9);
    // blendSpec is the start side's counterpart of blendRadius and likewise ends up with the
    // shortened distance, for example 17.45 for a request of 30 in HalfTheArcAtMost.
    EXPECT_NEAR(calc.blendIn.blendSpec, d, 1e-9);
    expectNear3(calc.blendOut.tailPose, 0, circle.pointAt(d), 1e-9, "point");
    expectNear3(calc.blendOut.tailTangent, 0, circle.tangentAt(d), 1e-9, "tangent");
    expectNear3(calc.blendOut.tailNormal, 0, circle.normalAt(d), 1e-9, "normal");
    EXPECT_NEAR(calc.blendOut.tailJoint[1], 10.0 + 30.0 * d / L, 1e-9);
    // Entry speed: what still stops in the rest of the arc, capped at vmax.
    const double v = std::min(blendcalc::stoppingSpeed(L - d, kPath.amax, kPath.jmax), kPath.vmax);
    EXPECT_NEAR(calc.blendOut.blendVelLow[0], v, 1e-6);
    EXPECT_NEAR(calc.blendOut.remainLeadLength, L - d, 1e-9);
    // External axis 1 follows at its rate per mm of arc.
    EXPECT_NEAR(calc.blendOut.blendVelHigh[1], 30.0 / L * v, 1e-6);
}

// Arc length from the start to a via point at 10 deg on the flat circle, 17.45 mm.
const double kViaLength10 = kFlat.radius * 10.0 * v::mbl::deg2rad;

// The smaller of two limits applies. HalfTheArcAtMost has its via point at 26.18 mm, so half the
// arc, 17.45 mm, is tighter. In BeforeTheViaPoint half the arc is 104.72 mm, so the via point
// decides: 17.45 - 0.8 = 16.65 mm. ViaPointWithinACycle has the via point at 0.52 mm, less than
// the 0.8 mm covered in one cycle, which leaves no room and gives a code of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, TailArc,
    ::testing::Values(TailArcCase{"QuarterCircle", &kFlat, 45.0, 90.0, 30.0, 30.0, 0},
                      TailArcCase{"TiltedAndShort", &kTilted, 20.0, 40.0, 20.0, 20.0, 0},
                      // Half of 20 deg of a 100 mm circle (17.45 mm).
                      TailArcCase{"HalfTheArcAtMost", &kFlat, 15.0, 20.0, 30.0, kFlat.radius * 10.0 * v::mbl::deg2rad, 0},
                      // Up to a cycle at 200 mm/s before the via point at 10 deg.
                      TailArcCase{"BeforeTheViaPoint", &kFlat, 10.0, 120.0, 30.0, kViaLength10 - 0.004 * 200.0, 0},
                      TailArcCase{"ViaPointWithinACycle", &kFlat, 0.3, 90.0, 30.0, 0.0, 0xD02124},
                      TailArcCase{"TooShortToBlend", &kFlat, 45.0, 90.0, 0.3, 0.0, 0xD02123},
                      TailArcCase{"NoBlendRequested", &kFlat, 45.0, 90.0, 0.0, 0.0, 0xD02125}),
    [](const auto& info) { return info.param.name; });

class TailArcOrientation : public ::testing::TestWithParam<OriCase> {};

TEST_P(TailArcOrientation, PoseAndRatesByTheArcOrientationMode) {
    const OriCase& c = GetParam();
    const Circle& circle = kFlat;
    PathInputParams in = arcRecord(circle, v::tpl::PATH_ARC, 90.0, 180.0, kRpyA, kRpyB);
    in.arcOriMode = c.mode;
    Segment<ArcNew> seg(in);
    auto& calc = *seg.calc;
    calc.setPostureOpt(c.posture);
    // The entry speed is given: 120 mm/s x the ratio 0.5.
    VeloScaleInputParams scale;
    scale.userScale = 0.5;
    // With the flag true the last argument supplies the entry speed. Its sign is dropped: -120 at
    // a ratio of 0.5 is expected to come out as +60.
    calc.preCalTailTrajInfo(in, radii(40.0, 0.0), scale, blendcalc::pathLeads(), true, -120.0);
    ASSERT_EQ(calc.errorCode, 0);
    const double d = 40.0, v = 60.0, T = calc.cycleTime;
    const double L = circle.radius * v::mbl::PI;
    // The interpolated mode re-derives the path speed from the rest of its
    // plan (next test).
    if (c.posture || c.mode != 0) {
        EXPECT_NEAR(calc.blendOut.blendVelLow[0], v, 1e-9);
    }
    const Vector3 delta = hand::rpyOf(hand::mul(hand::transposed(hand::rpyRot(kRpyA)), hand::rpyRot(kRpyB)));
    Vector3 pose;
    if (c.posture || c.mode >= 2) {
        pose = carried(circle, kRpyA, d);
        // The same backward difference over one cycle as on the head side, here at the reduced
        // speed of 60 mm/s.
        const Vector3 rate = (carried(circle, kRpyA, d) - carried(circle, kRpyA, d - T * v)) / T;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(calc.blendOut.blendVelLow[1 + i], rate[i], 1e-9) << i;
    } else if (c.mode == 1) {
        pose = kRpyA;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(calc.blendOut.blendVelLow[1 + i], 0.0) << i;
    } else {
        // The tail point lies at 40 / 314.16 = 0.127 of the turn from kRpyA to kRpyB.
        pose = hand::rpyAlong(kRpyA, delta, d / L);
    }
    expectNear3(calc.blendOut.tailPose, 3, pose, 1e-6, "rpy");
    // The TCP record keeps the orientation rates of an arc, no linear part.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(calc.tailTcpVelo[i], 0.0);
        // Compared exactly: the TCP record must hold the very same rates as blendVelLow, not a
        // second calculation of them.
        EXPECT_EQ(calc.tailTcpVelo[3 + i], calc.blendOut.blendVelLow[1 + i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TailArcOrientation,
                         ::testing::Values(OriCase{"Interpolated", 0, false}, OriCase{"HeldAtTheStart", 1, false},
                                           OriCase{"CarriedByTheCircle", 2, false},
                                           OriCase{"PostureOptionCarries", 0, true}),
                         [](const auto& info) { return info.param.name; });

TEST(TailArcOrientation, CarriedRateAcrossTheYawTurnOfHalfACircle) {
    // Yaw 179.5 deg carried about z passes +-180 in the last cycle before
    // the tail point: the rate is the turn, v / R, not a jump of 360 deg.
    PathInputParams in = arcRecord(kFlat, v::tpl::PATH_ARC, 90.0, 180.0, Vector3{0, 0, 179.5}, Vector3{0, 0, 179.5});
    in.arcOriMode = 2;
    Segment<ArcNew> seg(in);
    auto& calc = *seg.calc;
    // 1 mm on the 100 mm circle is 0.573 deg, so the yaw reaches 180.073 and is reported as
    // -179.927. One cycle earlier it was still just below +180, and a plain difference would be
    // close to -360 deg within a single cycle.
    calc.preCalTailTrajInfo(in, radii(1.0, 0.0), VeloScaleInputParams(), blendcalc::pathLeads(), true, 60.0);
    ASSERT_EQ(calc.errorCode, 0);
    // Makes sure the yaw has really wrapped. Without this the rate check could pass on a case that
    // never crosses the limit.
    ASSERT_LT(calc.blendOut.tailPose[5], -179.0);
    EXPECT_NEAR(calc.blendOut.blendVelLow[1], 0.0, 1e-9);
    EXPECT_NEAR(calc.blendOut.blendVelLow[2], 0.0, 1e-9);
    // 60 mm/s on a radius of 100 mm is 0.6 rad/s, or 34.38 deg/s.
    EXPECT_NEAR(calc.blendOut.blendVelLow[3], 60.0 / kFlat.radius / v::mbl::deg2rad, 1e-6);
}

TEST(TailArcOrientation, InterpolatedRatesFollowTheRestOfTheArcPlannedFromTheTailPoint) {
    // Orientation mode 0: the blend hands over into the orientation plan
    // from the tail point to the arc's goal orientation, at the path speed
    // whose dominant orientation component matches the entry state's.
    const Circle& circle = kFlat;
    PathInputParams in = arcRecord(circle, v::tpl::PATH_ARC, 90.0, 180.0, kRpyA, kRpyB);
    Segment<ArcNew> seg(in);
    auto& calc = *seg.calc;
    calc.preCalTailTrajInfo(in, radii(40.0, 0.0), VeloScaleInputParams(), blendcalc::pathLeads(), true, 100.0);
    ASSERT_EQ(calc.errorCode, 0);
    // h is a step in the fraction of a turn here, not in mm as in the head test, so the slopes
    // below are divided by a length to become rates per mm.
    const double d = 40.0, v = 100.0, h = 1e-5;
    const double L = circle.radius * v::mbl::PI;
    const Vector3 delta = hand::rpyOf(hand::mul(hand::transposed(hand::rpyRot(kRpyA)), hand::rpyRot(kRpyB)));
    const Vector3 tail = hand::rpyAlong(kRpyA, delta, d / L);
    expectNear3(calc.blendOut.tailPose, 3, tail, 1e-6, "rpy");
    const hand::M3 tailRot = hand::rpyRot(tail);
    // Turning rate of the original plan, start to goal, at the tail point: the slope over the
    // fraction, divided by L for a rate per mm and multiplied by v for a rate per second. It is
    // expressed in the tail frame because rest is given in that frame as well, and the two are
    // divided by each other below.
    const Vector3 wOld = hand::inFrame(
        tailRot,
        hand::angularRate([&](double f) { return hand::mul(hand::rpyRot(kRpyA), hand::rpyRot(f * delta)); }, d / L, h) / L *
            v);
    // What remains to be turned from the tail orientation to the goal, spread over the remaining L
    // - d of the arc.
    const Vector3 rest = hand::rpyOf(hand::mul(hand::transposed(tailRot), hand::rpyRot(kRpyB)));
    // Finds the component of rest with the largest magnitude; on a tie the lower index stays.
    // Dividing by the largest one keeps the quotient for s well away from a division by nearly
    // zero.
    int m = 0;
    for (int i = 1; i < 3; ++i)
        if (std::abs(rest[i]) > std::abs(rest[m])) m = i;
    // rest[m] / (L - d) is the new plan's turn per mm, so the quotient is the path speed at which
    // the new plan turns about component m as fast as the old one did. This is why the reported
    // path speed can differ from the 100 mm/s passed in.
    const double s = wOld[m] / (rest[m] / (L - d));
    EXPECT_NEAR(calc.blendOut.blendVelLow[0], s, 1e-4);
    // Steps to both sides of the tail point, with the negative fraction extending the new plan
    // backwards, so the slope is centred on the tail orientation itself.
    const Vector3 ahead = hand::rpyAlong(tail, rest, h);
    const Vector3 behind = hand::rpyAlong(tail, rest, -h);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(calc.blendOut.blendVelLow[1 + i], (ahead[i] - behind[i]) / (2 * h) / (L - d) * s, 1e-4) << i;
}

// ---- Both points of an arc ----

struct BothCase {
    std::string name;
    const Circle* circle;
    PathType type;
    double viaDeg, endDeg;
    double startRadius, endRadius;
    double startDistance, endDistance;  // 0: that side's end point
    int32_t code;
};

class BothPointsArc : public ::testing::TestWithParam<BothCase> {};

TEST_P(BothPointsArc, StartAndEndSidePointsOnTheCircle) {
    const BothCase& c = GetParam();
    const Circle& circle = *c.circle;
    PathInputParams in = arcRecord(circle, c.type, c.viaDeg, c.endDeg, kRpyA, kRpyB);
    Segment<ArcNew> seg(in);
    auto& calc = *seg.calc;
    // One call fills the tail results for the start side and the head results for the end side. It
    // receives no speeds or motion limits, so only geometry and rates per mm are checked
    // afterwards.
    calc.calHeadTrajBlendPath(in, radii(c.startRadius, c.endRadius));
    EXPECT_EQ(calc.errorCode, c.code);
    EXPECT_EQ(calc.blendOut.failed, c.code != 0);
    if (c.code != 0) return;
    const double L = circle.radius * (c.type == v::tpl::PATH_FULL_CIRCLE ? 360.0 : c.endDeg) * v::mbl::deg2rad;
    // A distance of 0 makes the tail point the arc's start and the head point its end.
    const double tailAt = c.startDistance;
    const double headAt = L - c.endDistance;
    expectNear3(calc.blendOut.tailPose, 0, circle.pointAt(tailAt), 1e-9, "tail");
    expectNear3(calc.blendOut.headPose, 0, circle.pointAt(headAt), 1e-9, "head");
    // Tangent and distance are compared only for a side that has a blend; without one, just the
    // end point's pose and external axis are checked.
    if (c.startDistance > 0) {
        expectNear3(calc.blendOut.tailTangent, 0, circle.tangentAt(tailAt), 1e-9, "tail tangent");
        EXPECT_NEAR(calc.blendIn.blendSpec, c.startDistance, 1e-9);
    }
    if (c.endDistance > 0) {
        expectNear3(calc.blendOut.headTangent, 0, circle.tangentAt(headAt), 1e-9, "head tangent");
        EXPECT_NEAR(calc.blendIn.blendRadius, c.endDistance, 1e-9);
    }
    // With two blend points in play, blendPointDistance reports the end side; the start side's
    // distance is found in blendSpec.
    EXPECT_NEAR(calc.blendOut.blendPointDistance, c.endDistance, 1e-9);
    const double ext = c.type == v::tpl::PATH_FULL_CIRCLE ? 0.0 : 30.0;
    EXPECT_NEAR(calc.blendOut.tailJoint[1], 10.0 + ext * tailAt / L, 1e-9);
    EXPECT_NEAR(calc.blendOut.headJoint[1], 10.0 + ext * headAt / L, 1e-9);
    // Rates per mm of arc: the start tangent, the orientation change per mm
    // about the plan's axis, the external travel per mm.
    expectNear3(Vector6{calc.pathRateCoeffs[0], calc.pathRateCoeffs[1], calc.pathRateCoeffs[2], 0, 0, 0}, 0,
                circle.tangentAt(0.0), 1e-9, "rate");
    const Vector3 delta = hand::rpyOf(hand::mul(hand::transposed(hand::rpyRot(kRpyA)), hand::rpyRot(kRpyB)));
    // A full circle comes back to its start orientation, so nothing is turned although the record
    // ends at kRpyB. Both branches are converted to Vector3 because the conditional operator needs
    // one common type.
    const Vector3 perMm = c.type == v::tpl::PATH_FULL_CIRCLE ? Vector3(Vector3::Zero()) : Vector3(delta / L);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(calc.pathRateCoeffs[3 + i], perMm[i], 1e-9) << i;
    EXPECT_NEAR(calc.pathRateCoeffs[11], ext / L, 1e-12);
}

// The gap kept before the via point is a fixed 1 mm here, where the tail calculation uses a
// cycle's travel. ClampedBeforeTheViaPoint gives 27.93 - 1 = 26.93 mm at the start and half the
// arc, 125.66 mm, at the end. The two failing cases have less than 1 mm to the via point: 0.87 mm
// from the start on the flat circle, and 40 deg of the 1 mm circle, 0.70 mm, before the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, BothPointsArc,
    ::testing::Values(BothCase{"BothSides", &kFlat, v::tpl::PATH_ARC, 90.0, 180.0, 20.0, 30.0, 20.0, 30.0, 0},
                      // Up to 1 mm before the via point at 20 deg on the start
                      // side, half the arc on the end side.
                      BothCase{"ClampedBeforeTheViaPoint", &kTilted, v::tpl::PATH_ARC, 20.0, 180.0, 50.0, 200.0,
                               kTilted.radius * 20.0 * v::mbl::deg2rad - 1.0, kTilted.radius * 90.0 * v::mbl::deg2rad, 0},
                      BothCase{"NoBlendEitherSide", &kFlat, v::tpl::PATH_ARC, 90.0, 180.0, 0.0, 0.0, 0.0, 0.0, 0},
                      BothCase{"FullCircle", &kTilted, v::tpl::PATH_FULL_CIRCLE, 120.0, 240.0, 10.0, 10.0, 10.0, 10.0, 0},
                      BothCase{"StartViaPointTooClose", &kFlat, v::tpl::PATH_ARC, 0.5, 90.0, 5.0, 0.0, 0, 0, 0xD00124},
                      BothCase{"EndViaPointTooClose", &kSmall, v::tpl::PATH_ARC, 60.0, 100.0, 0.0, 5.0, 0, 0, 0xD00124}),
    [](const auto& info) { return info.param.name; });

// ---- Corners ----

// Head point on the move before a corner and tail point on the move after
// it, each at the blend distance from the corner along its own path.
TEST(ArcCorners, BlendPointsOnBothSidesOfTheCorner) {
    const double r = 25.0;
    // A line along +x ending where the flat circle starts (its tangent
    // there is +y), an arc from it, a second arc continuing the circle.
    const Vector3 corner = kFlat.point(0.0);
    const Vector3 lineFrom = corner - Vector3{100.0, 0.0, 0.0};
    auto lineRecord = [](const Vector3& a, const Vector3& b) {
        return blendcalc::twoPoints(v::tpl::PATH_LINE, {a[0], a[1], a[2], kRpyA[0], kRpyA[1], kRpyA[2]},
                                    {b[0], b[1], b[2], kRpyA[0], kRpyA[1], kRpyA[2]});
    };
    const PathInputParams arcIn = arcRecord(kFlat, v::tpl::PATH_ARC, 45.0, 90.0, kRpyA, kRpyA);
    const Vector3 arcEnd = kFlat.point(90.0);
    // The second arc: the same circle from 90 to 180 deg.
    const Circle second{kFlat.centre, kFlat.radius, kFlat.Y, -kFlat.X};
    const PathInputParams arc2In = arcRecord(second, v::tpl::PATH_ARC, 45.0, 90.0, kRpyA, kRpyA);

    // arc tells which of the two path objects built in the loop fits the record.
    struct Side {
        PathInputParams in;
        bool arc;
    };
    struct Case {
        const char* name;
        Side before, after;
        Vector3 headPoint, headTangent, tailPoint, tailTangent;
    };
    // Arc length of the head point on the first arc: 157.08 - 25 = 132.08 mm.
    const double s = kFlat.radius * v::mbl::PI / 2.0 - r;
    const Case cases[] = {
        {"LineIntoArc", {lineRecord(lineFrom, corner), false}, {arcIn, true}, corner - Vector3{r, 0, 0},
         Vector3{1, 0, 0}, kFlat.pointAt(r), kFlat.tangentAt(r)},
        {"ArcIntoLine", {arcIn, true}, {lineRecord(arcEnd, arcEnd + Vector3{-100.0, 0.0, 0.0}), false},
         kFlat.pointAt(s), kFlat.tangentAt(s), arcEnd - Vector3{r, 0, 0}, Vector3{-1, 0, 0}},
        {"ArcIntoArc", {arcIn, true}, {arc2In, true}, kFlat.pointAt(s), kFlat.tangentAt(s), second.pointAt(r),
         second.tangentAt(r)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Arc and line segments are both built from the same record, and the reference below picks
        // the one that fits. They are locals of the loop body, so head and tail stay valid to its
        // end.
        Segment<ArcNew> headArc(c.before.in);
        Segment<v::tpl::LineNew> headLine(c.before.in);
        CalBlendInfoNew& head = c.before.arc ? *headArc.calc : *headLine.calc;
        head.preCalHeadTrajInfo(c.before.in, radii(0.0, r), VeloScaleInputParams(), blendcalc::pathLeads());
        ASSERT_EQ(head.errorCode, 0);
        Segment<ArcNew> tailArc(c.after.in);
        Segment<v::tpl::LineNew> tailLine(c.after.in);
        CalBlendInfoNew& tail = c.after.arc ? *tailArc.calc : *tailLine.calc;
        // The tail calculation gets the record after the corner and its radius in the start place,
        // while the head calculation gets the record before it and the radius in the end place.
        tail.preCalTailTrajInfo(c.after.in, radii(r, 0.0), VeloScaleInputParams(), blendcalc::pathLeads(), false, 1e6);
        ASSERT_EQ(tail.errorCode, 0);

        expectNear3(head.blendOut.headPose, 0, c.headPoint, 1e-9, "head");
        expectNear3(head.blendOut.headTangent, 0, c.headTangent, 1e-9, "head tangent");
        expectNear3(tail.blendOut.tailPose, 0, c.tailPoint, 1e-9, "tail");
        expectNear3(tail.blendOut.tailTangent, 0, c.tailTangent, 1e-9, "tail tangent");
        EXPECT_NEAR(head.blendOut.blendPointDistance, r, 1e-9);
        EXPECT_NEAR(tail.blendOut.blendPointDistance, r, 1e-9);
    }
}

// ---- Memory ----

TEST(ArcSteps, CalculationsAllocateNothing) {
    PathInputParams in = arcRecord(kTilted, v::tpl::PATH_ARC, 90.0, 180.0, kRpyA, kRpyB);
    // Built before the counting starts, since setting up the path objects and calculations may
    // allocate; only the calculation calls themselves must not. The motion, scale and blend inputs
    // are prepared early for the same reason.
    Segment<ArcNew> head(in), tail(in), both(in);
    in.arcOriMode = 2;
    const auto motion = blendcalc::pathLeads();
    const VeloScaleInputParams scale;
    const BlendInputParams headBlend = radii(0.0, 30.0), tailBlend = radii(30.0, 0.0), bothBlend = radii(20.0, 20.0);
    Vector3 t, n;
    // Counting begins here, so anything that may allocate has to stay above this line or below the
    // check of the count.
    brix::test::ThreadAllocScope scope;
    head.calc->preCalHeadTrajInfo(in, headBlend, scale, motion);
    tail.calc->preCalTailTrajInfo(in, tailBlend, scale, motion, false, 1e6);
    both.calc->calHeadTrajBlendPath(in, bothBlend);
    both.calc->updateHeadBlendtangent(kTilted.pointAt(10.0), t, n);
    EXPECT_EQ(scope.count(), 0u);
    // A calculation that stopped early on an error could also pass the allocation check, so the
    // codes confirm that the three calls ran through.
    EXPECT_EQ(head.calc->errorCode, 0);
    EXPECT_EQ(tail.calc->errorCode, 0);
    EXPECT_EQ(both.calc->errorCode, 0);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
