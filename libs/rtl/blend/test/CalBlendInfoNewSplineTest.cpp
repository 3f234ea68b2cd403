#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "BlendCalcFixture.h"
#include "tpl/path/BSplineNew.h"
#include "tpl/path/LineNew.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using blendcalc::kPath;
using blendcalc::Limits;
using blendcalc::radii;
using blendcalc::Segment;
using v::mbl::Vector3;
using v::mbl::Vector6;
using v::tpl::BlendInputParams;
using v::tpl::BSplineNew;
using v::tpl::CalBlendInfoNew;
using v::tpl::PathInputParams;
using v::tpl::VeloScaleInputParams;


// Way point k: position, RPY (5k, -2k, 10k) and external axis 1 at 100 + 7k.
PathInputParams splineRecord(const std::vector<Vector3>& points) {
    PathInputParams in;
    in.pathType = v::tpl::PATH_BSPLINE;
    in.pointsType = 1;
    in.rpyType = 2;
    in.pointCount = static_cast<int32_t>(points.size());
    for (std::size_t k = 0; k < points.size(); ++k) {
        for (int i = 0; i < 3; ++i) in.points[i][k] = points[k][i];
        in.points[3][k] = 5.0 * k;
        in.points[4][k] = -2.0 * k;
        in.points[5][k] = 10.0 * k;
        in.eaxisPoints[1][k] = 100.0 + 7.0 * k;
    }
    return in;
}

// Way points along the unit direction u from p0 at the given distances.
const Vector3 kP0{10.0, -20.0, 5.0};
const Vector3 kU{0.6, 0.8, 0.0};
std::vector<Vector3> straight(const std::vector<double>& at) {
    std::vector<Vector3> p;
    for (double x : at) p.push_back(kP0 + x * kU);
    return p;
}

// A curve that turns and climbs: way points on a helix of radius 60.
std::vector<Vector3> helix() {
    std::vector<Vector3> p;
    for (int k = 0; k < 7; ++k) {
        const double t = 0.35 * k;
        p.push_back(Vector3{60.0 * std::cos(t), 60.0 * std::sin(t), 8.0 * k});
    }
    return p;
}

// The spline sampled densely as a polyline: arc length at every sample.
struct Polyline {
    std::vector<Vector3> points;
    std::vector<double> length;

    explicit Polyline(BSplineNew& path, int samples = 40000) {
        for (int n = 0; n <= samples; ++n) {
            points.push_back(path.pathPoint(static_cast<double>(n) / samples));
            length.push_back(n == 0 ? 0.0 : length.back() + (points[n] - points[n - 1]).norm());
        }
    }
    // Sample nearest to p (a way point of the spline).
    int nearest(const Vector3& p) const {
        int best = 0;
        for (int n = 1; n < static_cast<int>(points.size()); ++n)
            if ((points[n] - p).norm() < (points[best] - p).norm()) best = n;
        return best;
    }
    int atLength(double s) const {
        return static_cast<int>(std::lower_bound(length.begin(), length.end(), s) - length.begin());
    }
    Vector3 pointAt(double s) const {
        const int n = std::max(1, atLength(s));
        const double f = (s - length[n - 1]) / (length[n] - length[n - 1]);
        return points[n - 1] + f * (points[n] - points[n - 1]);
    }
    Vector3 directionAt(int n) const {
        const int a = std::max(0, n - 20), b = std::min(static_cast<int>(points.size()) - 1, n + 20);
        return (points[b] - points[a]).normalized();
    }
};

void expectNear3(const Vector6& got, int from, const Vector3& want, double tol, const char* what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[from + i], want[i], tol) << what << " " << i;
}

// ---- Path coefficients ----

TEST(SplineCoefficients, LengthOfTheSplineAndItsResult) {
    Segment<BSplineNew> seg(splineRecord(helix()));
    auto& calc = *seg.calc;
    calc.pathIn = seg.path->m_pathInput;
    calc.calPathCoeffs(CalBlendInfoNew::TAIL_BLEND);
    EXPECT_EQ(calc.errorCode, 0);
    EXPECT_EQ(calc.bSplinePath, seg.path.get());
    EXPECT_EQ(calc.bSplineOut, seg.path->m_result);
    const Polyline line(*seg.path);
    EXPECT_NEAR(calc.pathCoeffs[0], line.length.back(), 1e-4);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(calc.pathCoeffs[i], 0.0) << i;
    EXPECT_EQ(calc.pathAxisCount, 4);
    EXPECT_EQ(calc.blendAxisCount, 19);
}

TEST(SplineCoefficients, FailingSplineGivesTheSplineCodeOfTheCalculation) {
    // Two way points on top of each other: no curve.
    PathInputParams in = splineRecord({kP0, kP0, kP0 + Vector3{10, 0, 0}});
    Segment<BSplineNew> seg(in);
    ASSERT_NE(seg.path->getError(), 0);
    const CalBlendInfoNew::ErrorMask masks[] = {CalBlendInfoNew::BLEND_PATH, CalBlendInfoNew::HEAD_BLEND,
                                                CalBlendInfoNew::TAIL_BLEND, CalBlendInfoNew::TAIL_LEAD_AXIS};
    const int32_t codes[] = {0xD00141, 0xD01141, 0xD02141, 0xD03141};
    for (int m = 0; m < 4; ++m) {
        seg.calc->pathIn = in;
        seg.calc->calPathCoeffs(masks[m]);
        EXPECT_EQ(seg.calc->errorCode, codes[m]) << m;
    }
}

// ---- Head side ----

struct HeadSplineCase {
    std::string name;
    std::vector<double> at;  // way points along a straight line
    double requested;
    unsigned wayPoint;  // expected head way point (from the start)
    double distance;    // expected distance from the end
    int32_t code;
};

class HeadSpline : public ::testing::TestWithParam<HeadSplineCase> {};

TEST_P(HeadSpline, LeavesAtTheFirstWayPointBeyondTheBlendDistance) {
    const HeadSplineCase& c = GetParam();
    PathInputParams in = splineRecord(straight(c.at));
    Segment<BSplineNew> seg(in);
    ASSERT_EQ(seg.path->getError(), 0);
    auto& calc = *seg.calc;
    calc.preCalHeadTrajInfo(in, radii(0.0, c.requested), VeloScaleInputParams(), blendcalc::pathLeads());
    EXPECT_EQ(calc.errorCode, c.code);
    EXPECT_EQ(calc.blendOut.failed, c.code != 0);
    if (c.code != 0) {
        EXPECT_EQ(calc.blendOut.blendPointDistance, 0.0);
        return;
    }
    const unsigned n = static_cast<unsigned>(c.at.size());
    EXPECT_NEAR(calc.blendOut.blendPointDistance, c.distance, 1e-6);
    EXPECT_EQ(calc.blendOut.headPointIndex, n - 1 - c.wayPoint);
    expectNear3(calc.blendOut.headPose, 0, kP0 + c.at[c.wayPoint] * kU, 1e-9, "point");
    // The way point's own orientation and external values.
    EXPECT_EQ(calc.blendOut.headPose[3], 5.0 * c.wayPoint);
    EXPECT_EQ(calc.blendOut.headPose[5], 10.0 * c.wayPoint);
    EXPECT_EQ(calc.blendOut.headJoint[1], 100.0 + 7.0 * c.wayPoint);
    expectNear3(calc.blendOut.headTangent, 0, kU, 1e-9, "tangent");
    // A straight spline has no radius of curvature.
    EXPECT_EQ(calc.blendOut.pathRadius, -1.0);
    // The spline's own law runs into the blend at its top speed.
    EXPECT_EQ(calc.blendOut.leadAxis, 0u);
    EXPECT_EQ(calc.blendOut.blendVelLow[0], kPath.vmax);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeadSpline,
    ::testing::Values(HeadSplineCase{"UnevenSpacing", {0, 10, 25, 45, 70, 100}, 40.0, 3, 55.0, 0},
                      // 45 would reach the start; the first span stays out of reach.
                      HeadSplineCase{"FirstSpanKept", {0, 60, 70, 80, 90, 100}, 45.0, 1, 40.0, 0},
                      HeadSplineCase{"TwoPointsHaveNoWayPointToLeaveAt", {0, 100}, 20.0, 0, 0.0, 0xD01144},
                      HeadSplineCase{"TooShortToBlend", {0, 10, 25, 45, 70, 100}, 0.3, 0, 0.0, 0xD01144},
                      HeadSplineCase{"NoBlendRequested", {0, 10, 25, 45, 70, 100}, 0.01, 0, 0.0, 0xD01145}),
    [](const auto& info) { return info.param.name; });

TEST(HeadSpline, CurvedSplineLeavesAtAWayPointWithItsTangentAndRadius) {
    const std::vector<Vector3> points = helix();
    PathInputParams in = splineRecord(points);
    Segment<BSplineNew> seg(in);
    auto& calc = *seg.calc;
    calc.preCalHeadTrajInfo(in, radii(0.0, 50.0), VeloScaleInputParams(), blendcalc::pathLeads());
    ASSERT_EQ(calc.errorCode, 0);

    // Span lengths of the densely sampled curve, counted from the end.
    const Polyline line(*seg.path);
    const int n = static_cast<int>(points.size());
    std::vector<int> sample(n);
    for (int k = 0; k < n; ++k) sample[k] = line.nearest(points[k]);
    double c = 0.0;
    int k = 0;
    while (!(c > 50.0)) {
        ++k;
        c = line.length.back() - line.length[sample[n - 1 - k]];
    }
    const int i = n - 1 - k;
    EXPECT_EQ(calc.blendOut.headPointIndex, static_cast<uint32_t>(k));
    EXPECT_NEAR(calc.blendOut.blendPointDistance, c, 1e-3);
    expectNear3(calc.blendOut.headPose, 0, points[i], 1e-9, "point");
    expectNear3(calc.blendOut.headTangent, 0, line.directionAt(sample[i]), 1e-4, "tangent");
    // Radius of the circle through three close samples around the point.
    const Vector3 a = line.points[sample[i] - 20], b = line.points[sample[i]], d = line.points[sample[i] + 20];
    const double R = (a - b).norm() * (b - d).norm() * (d - a).norm() / (2.0 * (b - a).cross(d - a).norm());
    EXPECT_NEAR(calc.blendOut.pathRadius, R, 1e-3 * R);
}

// ---- Tail side ----

struct TailSplineCase {
    std::string name;
    std::vector<double> at;
    double requested;
    double distance;
    int32_t code;
};

class TailSpline : public ::testing::TestWithParam<TailSplineCase> {};

TEST_P(TailSpline, PointTheBlendDistanceAlongTheSpline) {
    const TailSplineCase& c = GetParam();
    PathInputParams in = splineRecord(straight(c.at));
    Segment<BSplineNew> seg(in);
    auto& calc = *seg.calc;
    calc.preCalTailTrajInfo(in, radii(c.requested, 0.0), VeloScaleInputParams(), blendcalc::pathLeads(), false, 1e6);
    EXPECT_EQ(calc.errorCode, c.code);
    EXPECT_EQ(calc.blendOut.failed, c.code != 0);
    if (c.code != 0) {
        EXPECT_EQ(calc.blendOut.blendPointDistance, 0.0);
        return;
    }
    EXPECT_NEAR(calc.blendOut.blendPointDistance, c.distance, 1e-12);
    EXPECT_NEAR(calc.blendIn.blendSpec, c.distance, 1e-12);
    expectNear3(calc.blendOut.tailPose, 0, kP0 + c.distance * kU, 1e-6, "point");
    expectNear3(calc.blendOut.tailTangent, 0, kU, 1e-9, "tangent");
    // External axis 1 runs linearly over the span the point lies in.
    std::size_t span = 0;
    while (c.at[span + 1] <= c.distance) ++span;
    const double f = (c.distance - c.at[span]) / (c.at[span + 1] - c.at[span]);
    EXPECT_NEAR(calc.blendOut.tailJoint[1], 100.0 + 7.0 * (span + f), 1e-6);
    // The way-points behind the tail point are dropped from the next move.
    EXPECT_EQ(calc.blendOut.tailPointIndex, span);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TailSpline,
    ::testing::Values(TailSplineCase{"WithinTheSecondSpan", {0, 10, 25, 45, 70, 100}, 20.0, 20.0, 0},
                      TailSplineCase{"HalfTheSplineAtMost", {0, 10, 25, 45, 70, 100}, 80.0, 49.99, 0},
                      TailSplineCase{"OnAWayPoint", {0, 10, 25, 45, 70, 100}, 25.0, 25.0, 0},
                      TailSplineCase{"TooShortToBlend", {0, 0.9}, 5.0, 0.0, 0xD02144},
                      TailSplineCase{"NoBlendRequested", {0, 10, 25, 45, 70, 100}, 0.0, 0.0, 0xD02145}),
    [](const auto& info) { return info.param.name; });

TEST(TailSpline, CurvedSplinePointAtTheArcLength) {
    PathInputParams in = splineRecord(helix());
    Segment<BSplineNew> seg(in);
    auto& calc = *seg.calc;
    calc.preCalTailTrajInfo(in, radii(37.5, 0.0), VeloScaleInputParams(), blendcalc::pathLeads(), false, 1e6);
    ASSERT_EQ(calc.errorCode, 0);
    const Polyline line(*seg.path);
    const Vector3 tail = line.pointAt(37.5);
    expectNear3(calc.blendOut.tailPose, 0, tail, 1e-4, "point");
    // The next move is laid anew through the tail point and the way-points
    // still ahead of it: the blend arrives along that spline's start, not
    // along the spline given (whose direction there differs), so that the
    // path does not kink at the tail point.
    const std::vector<Vector3> wayPoints = helix();
    std::size_t span = 0;
    while (line.length[line.nearest(wayPoints[span + 1])] <= 37.5) ++span;
    EXPECT_EQ(calc.blendOut.tailPointIndex, span);
    std::vector<Vector3> ahead{tail};
    ahead.insert(ahead.end(), wayPoints.begin() + static_cast<long>(span) + 1, wayPoints.end());
    PathInputParams restartedIn = splineRecord(ahead);
    BSplineNew restarted;
    restarted.setPathInputParams(restartedIn);
    ASSERT_EQ(restarted.calParams(), 0);
    const Polyline next(restarted);
    const Vector3 start = (next.points[1] - next.points[0]).normalized();
    expectNear3(calc.blendOut.tailTangent, 0, start, 1e-4, "tangent");
    EXPECT_GT((start - line.directionAt(line.atLength(37.5))).norm(), 1e-3);
    // The normal is a unit vector across the tangent.
    const Vector3 n{calc.blendOut.tailNormal[0], calc.blendOut.tailNormal[1], calc.blendOut.tailNormal[2]};
    EXPECT_NEAR(n.norm(), 1.0, 1e-12);
    // The start orientation.
    EXPECT_EQ(calc.blendOut.tailPose[3], 0.0);
}

TEST(TailSplineMotion, EntrySpeedStopsInWhatIsLeft) {
    // 100 mm, axis 0 at 100 mm/s^2 and 1000 mm/s^3: the rest-to-rest law
    // peaks at the speed from which it stops in half the spline.
    const Limits slow{200.0, 100.0, 1000.0};
    PathInputParams in = splineRecord(straight({0, 10, 25, 45, 70, 100}));
    Segment<BSplineNew> seg(in);
    auto& calc = *seg.calc;
    calc.preCalTailTrajInfo(in, radii(20.0, 0.0), VeloScaleInputParams(), blendcalc::pathLeads(slow), false, 0.0);
    ASSERT_EQ(calc.errorCode, 0);
    const double peak = blendcalc::stoppingSpeed(50.0, slow.amax, slow.jmax);
    const double rest = 100.0 - 20.0 - peak * calc.cycleTime;
    const double v = std::min(blendcalc::stoppingSpeed(rest, slow.amax, slow.jmax), slow.vmax);
    EXPECT_NEAR(calc.blendOut.blendVelLow[0], v, 1e-6);
    for (int i = 1; i < 10; ++i) EXPECT_EQ(calc.blendOut.blendVelLow[i], 0.0) << i;
    EXPECT_EQ(calc.blendOut.blendVelHigh, v::mbl::Vector10());
    EXPECT_EQ(calc.blendOut.blendAccLow, v::mbl::Vector10());
    EXPECT_EQ(calc.blendOut.leadAxis, 0u);
}

// ---- Corner ----

TEST(SplineCorner, SplineIntoALine) {
    // The spline ends where a line along its end direction begins: the
    // blend leaves the spline at a way point and joins the line r after
    // the corner.
    const double r = 35.0;
    const std::vector<double> at{0, 10, 25, 45, 70, 100};
    PathInputParams splineIn = splineRecord(straight(at));
    const Vector3 corner = kP0 + 100.0 * kU;
    const Vector3 lineEnd = corner + Vector3{0.0, 0.0, 80.0};
    const auto lineIn = blendcalc::twoPoints(v::tpl::PATH_LINE, {corner[0], corner[1], corner[2], 0, 0, 0},
                                             {lineEnd[0], lineEnd[1], lineEnd[2], 0, 0, 0});
    Segment<BSplineNew> head(splineIn);
    Segment<v::tpl::LineNew> tail(lineIn);
    head.calc->preCalHeadTrajInfo(splineIn, radii(0.0, r), VeloScaleInputParams(), blendcalc::pathLeads());
    tail.calc->preCalTailTrajInfo(lineIn, radii(r, 0.0), VeloScaleInputParams(), blendcalc::pathLeads(), false, 1e6);
    ASSERT_EQ(head.calc->errorCode, 0);
    ASSERT_EQ(tail.calc->errorCode, 0);
    // From the end: 30 to way point 4, 55 to way point 3 (the first beyond r).
    expectNear3(head.calc->blendOut.headPose, 0, kP0 + 45.0 * kU, 1e-9, "head");
    EXPECT_NEAR(head.calc->blendOut.blendPointDistance, 55.0, 1e-6);
    expectNear3(tail.calc->blendOut.tailPose, 0, corner + Vector3{0.0, 0.0, r}, 1e-9, "tail");
    expectNear3(tail.calc->blendOut.tailTangent, 0, Vector3{0, 0, 1}, 1e-12, "tail tangent");
}

// ---- Memory ----

TEST(SplineSteps, CalculationsAllocateNothing) {
    PathInputParams in = splineRecord(helix());
    Segment<BSplineNew> head(in), tail(in);
    const auto motion = blendcalc::pathLeads();
    const VeloScaleInputParams scale;
    const BlendInputParams headBlend = radii(0.0, 50.0), tailBlend = radii(30.0, 0.0);
    brix::test::ThreadAllocScope scope;
    head.calc->preCalHeadTrajInfo(in, headBlend, scale, motion);
    tail.calc->preCalTailTrajInfo(in, tailBlend, scale, motion, false, 1e6);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(head.calc->errorCode, 0);
    EXPECT_EQ(tail.calc->errorCode, 0);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
