/*
 * Checks the cubic B-spline path in its two modes, interpolation through the way-points and a
 * least-squares fit. Most cases go through build(), which hands a recorded input to
 * setPathInputParams() and then runs calParams(); queries make sense after that second call. The
 * tests then compare curve queries with independent values such as chord parameters, finite
 * differences, polylines and circles, and read the knot and control-point arrays directly. The
 * later cases cover refused input, what survives a failed computation, parameter limits and heap
 * use.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "SplineTestPoints.h"
#include "tpl/path/BSplineNew.h"
#include "tpl/path/CubicBSplineBasis.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using namespace v::tpl;
using v::mbl::Vector3;
namespace err = bspline_path_error;

using v::mbl::PI;

using splinetest::Points;
using splinetest::chordParams;
using splinetest::expectVec;
using splinetest::record;

// Way-point sets of the interpolation cases.
Points line2() { return {Vector3{0, 0, 0}, Vector3{300, 0, 0}}; }
Points bend3() { return {Vector3{0, 0, 0}, Vector3{100, 50, 0}, Vector3{180, 0, 20}}; }
Points zigzag4() { return {Vector3{0, 0, 0}, Vector3{40, 30, 0}, Vector3{90, -10, 5}, Vector3{120, 20, 40}}; }
// The x steps are equal but the y and z steps are not, so the chord lengths still vary from point
// to point.
Points wave(int count, double step) {
    Points p;
    for (int k = 0; k < count; ++k) {
        const double x = step * k;
        p.push_back(Vector3{x, 30.0 * std::sin(0.07 * x), 10.0 * std::cos(0.03 * x)});
    }
    return p;
}
// Uneven spacing along a helix: the chord-length parameters differ from a
// uniform grid.
Points helix(int count) {
    // The sine term changes the angle by far less than 0.05 per step, so the angle keeps growing
    // and neighbouring points never coincide.
    Points p;
    for (int k = 0; k < count; ++k) {
        const double a = 0.05 * k + 0.01 * std::sin(0.7 * k);
        p.push_back(Vector3{200.0 * std::cos(a), 200.0 * std::sin(a), 0.8 * k});
    }
    return p;
}
// Both ends of the arc are included, hence the division by count - 1, which needs a count of at
// least 2. With 37 points over PI the step is 5 degrees. The centre is moved to (10, -5, 7) so
// that nothing depends on a curve about the origin.
Points circle(int count, double radius, double arc) {
    Points p;
    for (int k = 0; k < count; ++k) {
        const double a = arc * k / (count - 1);
        p.push_back(Vector3{radius * std::cos(a) + 10.0, radius * std::sin(a) - 5.0, 7.0});
    }
    return p;
}

// Arc length as a polyline through many curve points.
double polylineLength(BSplineNew& s, double u0, double u1, int steps) {
    // Chords cut corners, so apart from rounding the sum approaches the arc length from below;
    // more steps narrow the gap.
    double length = 0.0;
    Vector3 prev = s.pathPoint(u0);
    for (int i = 1; i <= steps; ++i) {
        const Vector3 next = s.pathPoint(u0 + (u1 - u0) * i / steps);
        length += (next - prev).norm();
        prev = next;
    }
    return length;
}

// The check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
// After a failed computation the caller therefore still gets the object and its test runs on.
std::unique_ptr<BSplineNew> build(const Points& p, PathType type = PATH_BSPLINE) {
    auto s = std::make_unique<BSplineNew>();
    s->setPathInputParams(record(p, type));
    EXPECT_EQ(s->calParams(), 0);
    return s;
}

// Holds a function rather than the points, so the static table stores just pointers and each test
// generates its own set when it runs.
struct CurveCase {
    const char* name;
    Points (*points)();
};

// Wrappers without arguments, since the table's function pointer type takes none.
Points wave10() { return wave(10, 25.0); }
Points helix500() { return helix(500); }

// The sizes run from 2 points, where there is no inner knot, to 500, the largest count accepted:
// 501 is refused further down.
const CurveCase kCurves[] = {
    {"TwoPoints", line2},  {"ThreePoints", bend3},          {"FourPoints", zigzag4},
    {"TenPoints", wave10}, {"FiveHundredPoints", helix500},
};

class BSplineInterpolation : public ::testing::TestWithParam<CurveCase> {};

// Two end conditions add two control points to the n interpolation points, and a cubic needs four
// more knots than control points. Three points thus give 5 control points and 9 knots. The first
// chord parameter sits at knot index 3, so m_knots[k + 3] belongs to point k.
TEST_P(BSplineInterpolation, PassesThroughEveryPointAtItsChordParameter) {
    const Points p = GetParam().points();
    auto s = build(p);
    const std::vector<double> u = chordParams(p);
    ASSERT_EQ(s->m_ctrlCount, p.size() + 2);
    ASSERT_EQ(s->m_knotCount, p.size() + 6);
    for (size_t k = 0; k < p.size(); ++k) {
        // The tolerance grows with the distance from the origin, as rounding does; the added 1.0
        // keeps it above zero for a point at the origin.
        const double scale = 1e-9 * (1.0 + p[k].norm());
        EXPECT_NEAR(s->m_knots[k + 3], u[k], 1e-12) << "knot of point " << k;
        expectVec(s->pathPoint(u[k]), p[k], scale, "C(ubar) at point " + std::to_string(k));
        // The cast picks the overload that takes a way-point index; a plain floating-point
        // argument would be read as a curve parameter.
        expectVec(s->pathPoint(static_cast<unsigned>(k)), p[k], scale,
                  "pathPoint(k=" + std::to_string(k) + ")");
    }
    // The end is the last way-point exactly, also beyond the parameter range.
    EXPECT_EQ(s->pathPoint(1.0), p.back());
    // A parameter above 1 is clamped to the end point and records no error, unlike a negative one.
    EXPECT_EQ(s->pathPoint(1.5), p.back());
    EXPECT_EQ(s->getError(), 0);
}

// Evaluating a cubic piece at its own border needs the span index to be forced: DersBasisFuns()
// takes it as an argument, so the same u can be evaluated with the piece to the left and the piece
// to the right. Two way-points give 8 knots and the loop body never runs.
TEST_P(BSplineInterpolation, FirstAndSecondDerivativesAreContinuousAtInnerKnots) {
    const Points p = GetParam().points();
    auto s = build(p);
    // Left and right limits: the polynomial pieces of the spans meeting at
    // knot U[i], evaluated exactly there.
    for (unsigned i = 4; i + 4 < s->m_knotCount; ++i) {
        const double u = s->m_knots[i];
        Vector3 left[3], right[3];
        const v::mbl::Matrix4 dl = s->DersBasisFuns(u, static_cast<int>(i) - 1, 2);
        const v::mbl::Matrix4 dr = s->DersBasisFuns(u, static_cast<int>(i), 2);
        for (int order = 0; order < 3; ++order)
            for (int j = 0; j < 4; ++j) {
                // Span s uses control points s - 3 to s. The left piece is span i - 1 and starts
                // at i - 4, the right piece is span i and starts at i - 3; at knot 4 that means
                // control points 0 to 3 against 1 to 4.
                const int l = static_cast<int>(i) - 4 + j, r = static_cast<int>(i) - 3 + j;
                left[order] += dl(order, j) * Vector3{s->m_ctrlX[l], s->m_ctrlY[l], s->m_ctrlZ[l]};
                right[order] += dr(order, j) * Vector3{s->m_ctrlX[r], s->m_ctrlY[r], s->m_ctrlZ[r]};
            }
        // Derivatives with respect to a parameter squeezed into 0 to 1 become large when there are
        // many points, so the tolerance follows their size.
        const double scale = 1e-7 * (1.0 + right[2].norm() + right[1].norm());
        for (int order = 0; order < 3; ++order)
            expectVec(left[order], right[order], scale,
                      "order " + std::to_string(order) + " at knot " + std::to_string(i));
    }
}

TEST_P(BSplineInterpolation, DerivativesMatchFiniteDifferences) {
    const Points p = GetParam().points();
    auto s = build(p);
    const double h = 1e-7;
    // Inside spans, clear of knots, so that the differences stay on one
    // polynomial piece.
    for (unsigned i = 3; i + 4 < s->m_knotCount + 0u && i < 40; ++i) {
        // Index 3 is the first span of non-zero length, and the loop condition ends at the last
        // one. The cap of 40 keeps the 500-point case short.
        const double a = s->m_knots[i], b = s->m_knots[i + 1];
        for (double f : {0.3, 0.71}) {
            const double u = a + f * (b - a);
            // The step is at most a tenth of the span. With f = 0.3 and 0.71 the samples stay
            // between 0.2 and 0.81 of the span, clear of both knots.
            const double hh = std::min(h, 0.1 * (b - a));
            const Vector3 d1 = (s->pathPoint(u + hh) - s->pathPoint(u - hh)) / (2.0 * hh);
            // Differencing the tangent instead of the points twice divides the rounding error by
            // the step once, not by its square.
            const Vector3 d2 = (s->pathTangent(u + hh) - s->pathTangent(u - hh)) / (2.0 * hh);
            const Vector3 t = s->pathTangent(u), n = s->pathNormal(u);
            expectVec(t, d1, 1e-5 * (1.0 + t.norm()), "tangent at " + std::to_string(u));
            expectVec(n, d2, 1e-5 * (1.0 + n.norm()), "second derivative at " + std::to_string(u));
            Vector3 c, w1, w2;
            // PathWhole() delivers point and both derivatives in one call and must agree with the
            // three separate queries.
            ASSERT_EQ(s->PathWhole(u, c, w1, w2), 0);
            expectVec(c, s->pathPoint(u), 1e-9 * (1.0 + c.norm()), "PathWhole point");
            expectVec(w1, t, 1e-9 * (1.0 + t.norm()), "PathWhole tangent");
            expectVec(w2, n, 1e-9 * (1.0 + n.norm()), "PathWhole second derivative");
        }
    }
}

TEST_P(BSplineInterpolation, SpanLengthsMatchAPolylineThroughTheCurve) {
    const Points p = GetParam().points();
    auto s = build(p);
    const BSplineOutputParams* out = static_cast<BSplineOutputParams*>(s->getResult());
    EXPECT_EQ(out->pointCount, static_cast<int>(p.size()));
    double sum = 0.0;
    // One span lies between each pair of neighbouring way-points, so n points give n - 1 lengths.
    const unsigned spans = static_cast<unsigned>(p.size()) - 1;
    for (unsigned k = 0; k < spans; ++k) {
        // Span k runs from knot k + 3 to knot k + 4, the same offset by which way-point k is found
        // in the knot array.
        const double want = polylineLength(*s, s->m_knots[k + 3], s->m_knots[k + 4], 2000);
        EXPECT_NEAR(out->segmentLength[k], want, 1e-4 + 1e-6 * want) << "span " << k;
        EXPECT_EQ(s->pathIndexLength(k), out->segmentLength[k]);
        sum += out->segmentLength[k];
    }
    EXPECT_NEAR(out->totalLength, sum, 1e-9 * (1.0 + sum));
    // With 500 points, 20000 chords would leave only about 40 for each span, so the comparison
    // over the whole curve is limited to the short sets.
    if (spans < 20) {
        EXPECT_NEAR(s->Length(), polylineLength(*s, 0.0, 1.0, 20000), 1e-3);
    }
    // Entries past the last span must read zero. ASSERT stops at the first wrong one instead of
    // reporting the rest of the array.
    for (unsigned k = spans; k < BSplineOutputParams::kMaxSegments; ++k)
        ASSERT_EQ(out->segmentLength[k], 0.0);
}

INSTANTIATE_TEST_SUITE_P(Curves, BSplineInterpolation, ::testing::ValuesIn(kCurves),
                         [](const ::testing::TestParamInfo<CurveCase>& i) {
                             // The name becomes part of the test name, where GoogleTest accepts
                             // only letters, digits and underscores; names in the table must
                             // therefore have no spaces and must differ.
                             return std::string(i.param.name);
                         });

// The end tangents follow the chord, so the inner control points lie at thirds of the segment: 300
// / 3 = 100 and 200. The speed is then constant and u = 0.5 is the middle. A straight curve has no
// finite radius, which Radius() reports as -1 without recording an error.
TEST(BSplinePath, TwoPointsGiveTheStraightSegment) {
    auto s = build(line2());
    const double want[4] = {0.0, 100.0, 200.0, 300.0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(s->m_ctrlX[i], want[i], 1e-12);
        EXPECT_EQ(s->m_ctrlY[i], 0.0);
        EXPECT_EQ(s->m_ctrlZ[i], 0.0);
    }
    expectVec(s->pathPoint(0.5), Vector3{150, 0, 0}, 1e-9, "middle");
    const BSplineOutputParams* out = static_cast<BSplineOutputParams*>(s->getResult());
    EXPECT_NEAR(out->segmentLength[0], 300.0, 1e-6);
    EXPECT_NEAR(out->totalLength, 300.0, 1e-6);
    EXPECT_EQ(s->Radius(0.5), -1.0);
    EXPECT_EQ(s->getError(), 0);
    EXPECT_EQ(s->Curvature(0.5), -1.0);
}

TEST(BSplinePath, RadiusOnPointsOfACircleIsTheCircleRadius) {
    struct Case {
        const char* name;
        double radius;
        int points;
        double arc;
    };
    // The three cases vary radius, point count and arc, yet neighbouring points are 5 degrees
    // apart in each, for example 360 / 72 for the full circle.
    const Case cases[] = {{"HalfCircle", 100.0, 37, PI},
                          {"FullCircle", 250.0, 73, 2.0 * PI},
                          {"QuarterSmall", 5.0, 19, 0.5 * PI}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Points p = circle(c.points, c.radius, c.arc);
        auto s = build(p);
        const std::vector<double> u = chordParams(p);
        // Away from the ends: the chord-direction end tangents bend the
        // curve off the circle, a disturbance that fades within a few spans.
        for (int k = 7; k + 8 < c.points; ++k) {
            // The same radius is asked for by parameter, by way-point index and half way between
            // two points, where the curve is not tied to the circle by an interpolation condition.
            EXPECT_NEAR(s->Radius(u[k]), c.radius, 2e-3 * c.radius) << "point " << k;
            EXPECT_NEAR(s->Radius(static_cast<unsigned>(k)), c.radius, 2e-3 * c.radius) << "point " << k;
            EXPECT_NEAR(s->Curvature(u[k]), 1.0 / c.radius, 2e-3 / c.radius);
            const double mid = 0.5 * (u[k] + u[k + 1]);
            EXPECT_NEAR(s->Radius(mid), c.radius, 2e-3 * c.radius) << "between " << k << " and " << k + 1;
        }
        // The search covers the whole parameter range, including the disturbed ends, so its result
        // is only bounded loosely instead of being compared with the circle radius.
        double uMin = -1.0;
        const double rMin = s->EstiMinRadius(uMin);
        EXPECT_GT(rMin, 0.0);
        EXPECT_LT(rMin, 1.5 * c.radius);
        EXPECT_GE(uMin, 0.0);
        EXPECT_LE(uMin, 1.0);
        // The arc length of a circle arc.
        EXPECT_NEAR(s->Length(), c.radius * c.arc, 1e-3 * c.radius * c.arc);
    }
}

TEST(BSplinePath, EstimatedMinimumRadiusFindsTheSharpCorner) {
    // A long straight run with one tight bend in the middle.
    Points p;
    for (int k = 0; k < 6; ++k) p.push_back(Vector3{50.0 * k, 0, 0});
    p.push_back(Vector3{260, 10, 0});
    // The second run goes up at x = 265, at right angles to the first, so the turn is concentrated
    // around the single point (260, 10).
    for (int k = 0; k < 6; ++k) p.push_back(Vector3{260.0 + 5.0, 10.0 + 50.0 * (k + 1), 0});
    auto s = build(p);
    double u = -1.0;
    const double r = s->EstiMinRadius(u);
    // Sampled densely, the smallest radius lies near the bend.
    double best = 1e300, bestU = 0.0;
    for (int i = 1; i < 20000; ++i) {
        const double x = i / 20000.0;
        const double ri = s->Radius(x);
        // Radius() returns -1 where the curve is straight; without the test for a positive value
        // such a sample would win the search for the minimum.
        if (ri > 0.0 && ri < best) {
            best = ri;
            bestU = x;
        }
    }
    // The estimate is held to a coarse standard: within 0.1 of the densely sampled parameter and
    // below ten times the sampled radius.
    EXPECT_NEAR(u, bestU, 0.1);
    EXPECT_LT(r, 10.0 * best);
    EXPECT_GT(r, 0.0);
}

TEST(BSplinePath, SpanSearch) {
    auto s = build(wave(6, 20.0));
    // A parameter equal to a knot belongs to the span that starts there. Six points give 8 control
    // points, so the loop covers spans 3 to 7.
    for (unsigned i = 3; i < s->m_ctrlCount; ++i) EXPECT_EQ(s->WhichSpan(s->m_knots[i]), static_cast<int>(i));
    // No span starts at the end of the range, so u = 1 is assigned to the last span of non-zero
    // length, 8 - 1 = 7 here.
    EXPECT_EQ(s->WhichSpan(1.0), static_cast<int>(s->m_ctrlCount) - 1);
    EXPECT_EQ(s->WhichSpan(0.0), 3);
    const double mid = 0.5 * (s->m_knots[5] + s->m_knots[6]);
    EXPECT_EQ(s->WhichSpan(mid), 5);
    // Just below a knot, within the snap band, the span starting there.
    EXPECT_EQ(s->WhichSpan(s->m_knots[6] - 1e-8), 6);
    // This distance is outside the snap band, so the two checks together place the band's width
    // between 1e-8 and 1e-4.
    EXPECT_EQ(s->WhichSpan(s->m_knots[6] - 1e-4), 5);
}

// The four basis functions that are non-zero on a span add up to 1 at each parameter, which forces
// their first and second derivatives to add up to 0. Row 0 of DersBasisFuns() holds the values
// themselves and must match BasisFuns(). The tolerances widen with the order because the summed
// terms grow.
TEST(BSplinePath, BasisFunctionsAreAPartitionOfUnity) {
    auto s = build(helix(30));
    for (int i = 1; i < 100; ++i) {
        const double u = i / 100.0;
        const int span = s->WhichSpan(u);
        const v::mbl::Vector4 N = s->BasisFuns(span, u);
        const v::mbl::Matrix4 D = s->DersBasisFuns(u, span, 2);
        double sum = 0.0, d1 = 0.0, d2 = 0.0;
        for (int j = 0; j < 4; ++j) {
            EXPECT_GE(N[j], -1e-15);
            EXPECT_NEAR(D(0, j), N[j], 1e-12);
            sum += N[j];
            d1 += D(1, j);
            d2 += D(2, j);
        }
        EXPECT_NEAR(sum, 1.0, 1e-12);
        EXPECT_NEAR(d1, 0.0, 1e-9);
        EXPECT_NEAR(d2, 0.0, 1e-6);
    }
}

// ---- least-squares mode ----

Points noisyWave(int count) {
    // The faster cosine rides on the slow wave, so a curve with about a third as many control
    // points as data points is left with residuals to minimise.
    Points p;
    for (int k = 0; k < count; ++k)
        p.push_back(Vector3{12.0 * k, 40.0 * std::sin(0.2 * k) + 3.0 * std::cos(1.7 * k), 0.5 * k});
    return p;
}

TEST(BSplineFit, ControlPointCountFollowsThePointCount) {
    struct Case {
        int points;
        unsigned ctrl;
    };
    // The expected counts equal a third of the point count rounded up: 21 / 3 = 7, while 22 / 3 =
    // 7.33 gives 8.
    for (const Case& c : {Case{20, 7}, Case{21, 7}, Case{22, 8}, Case{35, 12}, Case{50, 17}}) {
        SCOPED_TRACE(c.points);
        auto s = build(noisyWave(c.points), PATH_BSPLINE_APPROX);
        EXPECT_EQ(s->m_ctrlCount, c.ctrl);
        EXPECT_EQ(s->m_knotCount, c.ctrl + 4);
        // Four equal knots at either end make the curve start and finish on its first and last
        // control points.
        for (unsigned i = 0; i < 4; ++i) {
            EXPECT_EQ(s->m_knots[i], 0.0);
            EXPECT_EQ(s->m_knots[s->m_knotCount - 1 - i], 1.0);
        }
        for (unsigned i = 1; i < s->m_knotCount; ++i) EXPECT_GE(s->m_knots[i], s->m_knots[i - 1]);
    }
    // 22 points, 8 control points: the inner knots lie at j * 22 / 5 way-point
    // steps (4.4, 8.8, 13.2, 17.6), interpolated between the parameters.
    const Points p = noisyWave(22);
    const std::vector<double> u = chordParams(p);
    auto s = build(p, PATH_BSPLINE_APPROX);
    // The whole part of each position selects the upper parameter and the fraction is its weight.
    // For 4.4 the parameters are u[3] and u[4] with weights 0.6 and 0.4; for 13.2 they are u[12]
    // and u[13] with 0.8 and 0.2.
    const double want[4] = {0.6 * u[3] + 0.4 * u[4], 0.2 * u[7] + 0.8 * u[8], 0.8 * u[12] + 0.2 * u[13],
                            0.4 * u[16] + 0.6 * u[17]};
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(s->m_knots[4 + j], want[j], 1e-12) << "inner knot " << j;
}

TEST(BSplineFit, InterpolatesTheEndsAndMinimisesTheSquaredError) {
    for (int count : {20, 33, 50}) {
        SCOPED_TRACE(count);
        const Points p = noisyWave(count);
        auto s = build(p, PATH_BSPLINE_APPROX);
        expectVec(s->pathPoint(0.0), p.front(), 1e-9, "start");
        expectVec(s->pathPoint(1.0), p.back(), 1e-9, "end");
        // Normal equations: the residuals at the inner points are orthogonal
        // to every free basis function.
        const std::vector<double> u = chordParams(p);
        // Control points 0 and h are fixed by the end points, so the sums for indices 1 to h - 1
        // are the ones that have to vanish.
        const unsigned h = s->m_ctrlCount - 1;
        std::vector<Vector3> normal(h + 1);
        for (int k = 1; k + 1 < count; ++k) {
            const Vector3 r = s->pathPoint(u[k]) - p[k];
            const int span = s->WhichSpan(u[k]);
            const v::mbl::Vector4 N = s->BasisFuns(span, u[k]);
            // Each residual touches just the four basis functions of its span, so its contribution
            // is added at control indices span - 3 to span.
            for (int j = 0; j < 4; ++j) normal[span - 3 + j] += N[j] * r;
        }
        for (unsigned j = 1; j < h; ++j)
            expectVec(normal[j], Vector3(), 1e-8, "normal equation " + std::to_string(j));
    }
    // A straight row of points is fitted by the straight line.
    Points line;
    // The points are multiples of (3, 2, -1). Checking y and z as ratios of x tests the line
    // alone, regardless of how fast the curve runs along it.
    for (int k = 0; k < 25; ++k) line.push_back(Vector3{3.0 * k, 2.0 * k, -1.0 * k});
    auto s = build(line, PATH_BSPLINE_APPROX);
    for (int i = 0; i <= 50; ++i) {
        const Vector3 c = s->pathPoint(i / 50.0);
        EXPECT_NEAR(c[1], 2.0 / 3.0 * c[0], 1e-9);
        EXPECT_NEAR(c[2], -1.0 / 3.0 * c[0], 1e-9);
    }
}

// ---- errors ----

TEST(BSplinePath, RefusesUnusableInput) {
    Points shortChord = line2();
    // The inserted points are 0.0009 and 0.0011 from the start, one on each side of the shortest
    // chord that is accepted.
    shortChord.insert(shortChord.begin() + 1, Vector3{0.0009, 0, 0});
    Points okChord = line2();
    okChord.insert(okChord.begin() + 1, Vector3{0.0011, 0, 0});
    Points duplicate = wave(8, 10.0);
    duplicate[4] = duplicate[3];
    Points nan = wave(5, 10.0);
    // A NaN coordinate makes the adjoining chord lengths NaN, and a comparison such as length <
    // limit is false for NaN. Refusing this input therefore depends on how the length check is
    // phrased.
    nan[2][1] = std::nan("");
    Points inf = wave(5, 10.0);
    inf[4][0] = HUGE_VAL;
    struct Case {
        const char* name;
        Points points;
        PathType type;
        int32_t code;
    };
    // The counts sit one step outside the accepted ranges: 1 and 501 for interpolation, 19 and 51
    // for the fit. Counts 2, 500, 20 and 50 are computed successfully in other tests.
    const Case cases[] = {
        {"OnePoint", Points{Vector3{1, 2, 3}}, PATH_BSPLINE, err::kBadPointCount},
        {"FiveHundredOnePoints", helix(501), PATH_BSPLINE, err::kBadPointCount},
        {"FitOfNineteen", noisyWave(19), PATH_BSPLINE_APPROX, err::kBadFitPointCount},
        {"FitOfFiftyOne", noisyWave(51), PATH_BSPLINE_APPROX, err::kBadFitPointCount},
        {"ChordBelowOneMicron", shortChord, PATH_BSPLINE, err::kShortChord},
        {"ChordAboveOneMicron", okChord, PATH_BSPLINE, 0},
        {"DuplicatePoint", duplicate, PATH_BSPLINE, err::kShortChord},
        {"DuplicatePointInAFit",
         [] {
             Points p = noisyWave(20);
             p[7] = p[6];
             return p;
         }(),
         PATH_BSPLINE_APPROX, err::kShortChord},
        {"NotANumber", nan, PATH_BSPLINE, err::kShortChord},
        {"Infinite", inf, PATH_BSPLINE, err::kShortChord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case keeps an error code from being carried into the next one.
        BSplineNew s;
        s.setPathInputParams(record(c.points, c.type));
        EXPECT_EQ(s.calParams(), c.code);
        EXPECT_EQ(s.getError(), c.code);
    }
}

// A refused input updates the result record, with the new point count and zero lengths, but leaves
// the knot and control-point arrays as the last good computation filled them.
TEST(BSplinePath, AFailedComputationKeepsThePreviousCurve) {
    const Points good = bend3();
    auto s = build(good);
    const Vector3 before = s->pathPoint(0.3);
    Points dup = wave(6, 10.0);
    dup[2] = dup[1];
    s->setPathInputParams(record(dup));
    EXPECT_EQ(s->calParams(), err::kShortChord);
    const BSplineOutputParams* out = static_cast<BSplineOutputParams*>(s->getResult());
    EXPECT_EQ(out->pointCount, 6);
    EXPECT_EQ(out->totalLength, 0.0);
    EXPECT_EQ(out->segmentLength[0], 0.0);
    EXPECT_EQ(s->m_knots[4], chordParams(good)[1]);
    // The old knots and control points still give the old curve.
    s->m_ctrlCount = 5;
    s->m_knotCount = 9;
    s->m_pointCount = 3;
    expectVec(s->pathPoint(0.3), before, 1e-12, "old curve");
}

TEST(BSplineFit, RankDeficientFitIsRefusedNotPutAtTheOrigin) {
    // The last chord dwarfs the others: every inner point crowds into the
    // first span, and the control points of the last spans are not
    // determined by any point.
    Points p;
    for (int k = 0; k < 19; ++k) p.push_back(Vector3{1.0 * k, 0.1 * k * k, 0});
    // The other chords add up to less than 51, so after division by a total of about 1e9 the inner
    // parameters stay below roughly 5.1e-8. Each chord is at least 1 long, so the length check
    // passes and the problem shows up in the solve.
    p.push_back(Vector3{1e9, 0, 0});
    auto s = build(bend3());
    const Vector3 before = s->pathPoint(0.4);
    s->setPathInputParams(record(p, PATH_BSPLINE_APPROX));
    EXPECT_EQ(s->calParams(), err::kSingularFit);
    EXPECT_EQ(s->getError(), err::kSingularFit);
    s->m_ctrlCount = 5;
    s->m_knotCount = 9;
    expectVec(s->pathPoint(0.4), before, 1e-12, "old curve kept");
}

TEST(BSplinePath, TridiagonalSolveDetectsAZeroPivot) {
    // Both matrices with a zero pivot are invertible, with determinants -2 and -1. They are
    // refused because the elimination keeps the row order, so false means that this method cannot
    // go on, not that no solution exists.
    struct Case {
        const char* name;
        double sub[2], diag[3], sup[2], rhs[3];
        bool ok;
        double x[3];
    };
    // [2 1 0; 1 2 1; 0 1 2] x = (4, 8, 8) -> x = (1, 2, 3).
    const Case cases[] = {
        {"Regular", {1, 1}, {2, 2, 2}, {1, 1}, {4, 8, 8}, true, {1, 2, 3}},
        {"ZeroFirstPivot", {1, 1}, {0, 2, 2}, {1, 1}, {1, 1, 1}, false, {}},
        // [1 1 0; 1 1 1; 0 1 2]: the second pivot vanishes after elimination.
        {"ZeroPivotAfterElimination", {1, 1}, {1, 1, 2}, {1, 1}, {1, 2, 3}, false, {}},
        {"NotANumber", {1, 1}, {2, std::nan(""), 2}, {1, 1}, {1, 1, 1}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The solver takes diag and rhs as writable arrays and leaves the solution in rhs, so it
        // works on copies of the constant case data.
        double diag[3] = {c.diag[0], c.diag[1], c.diag[2]};
        double rhs[3] = {c.rhs[0], c.rhs[1], c.rhs[2]};
        // For the regular case the pivots become 2, 1.5 and 4/3 and the right side 4, 6 and 4.
        // Substituting backwards gives 4 / (4/3) = 3, (6 - 3) / 1.5 = 2 and (4 - 2) / 2 = 1.
        EXPECT_EQ(CubicBSplineBasis::solveTridiagonal(c.sub, diag, c.sup, rhs, 3, 1, 3), c.ok);
        if (c.ok) {
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(rhs[i], c.x[i], 1e-12);
        }
    }
}

TEST(BSplinePath, ParameterRangeErrors) {
    auto s = build(zigzag4());
    s->m_error = 0;
    // There is no tolerance below zero: even -1e-9 yields the zero vector and an error code.
    EXPECT_EQ(s->pathPoint(-1e-9), Vector3());
    EXPECT_EQ(s->getError(), err::kPointBadParam);
    EXPECT_EQ(s->pathTangent(-0.1), Vector3());
    EXPECT_EQ(s->getError(), err::kTangentBadParam);
    EXPECT_EQ(s->pathNormal(-0.1), Vector3());
    EXPECT_EQ(s->getError(), err::kNormalBadParam);
    // A successful tangent query sets the code back to 0, so the error of an earlier query has to
    // be read before the next one.
    s->pathTangent(0.5);
    EXPECT_EQ(s->getError(), 0);

    // Radius() allows a small overshoot past 1: 5e-10 is accepted and 2e-9 is refused.
    EXPECT_GT(s->Radius(1.0000000005), 0.0);
    EXPECT_EQ(s->getError(), 0);
    EXPECT_EQ(s->Radius(1.000000002), -1.0);
    EXPECT_EQ(s->getError(), err::kRadiusBadParam);
    EXPECT_EQ(s->Radius(-0.01), -1.0);

    Vector3 c{9, 9, 9}, d1{9, 9, 9}, d2{9, 9, 9};
    s->m_error = 0;
    EXPECT_EQ(s->PathWhole(1.0000000005, c, d1, d2), 0);
    // Evaluated on the last span: the end point plus 5e-10 of the tangent.
    expectVec(c, zigzag4().back(), 1e-6, "end by PathWhole");
    // The outputs are filled with a recognisable value first, which shows that a refused call
    // leaves them untouched.
    const Vector3 keep{7, 7, 7};
    c = d1 = d2 = keep;
    EXPECT_EQ(s->PathWhole(-0.1, c, d1, d2), err::kWholeBadParam);
    EXPECT_EQ(s->PathWhole(1.01, c, d1, d2), err::kWholeBadParam);
    EXPECT_EQ(c, keep);
    EXPECT_EQ(d1, keep);
    EXPECT_EQ(d2, keep);

    s->m_error = 0;
    // The two length queries report a bad range differently: getLength() returns 0 and records
    // nothing, while Length() returns -1 and sets a code. Swapped limits are valid for getLength()
    // and give the negative length.
    EXPECT_EQ(s->getLength(0.2, 1.1), 0.0);
    EXPECT_EQ(s->getError(), 0);
    EXPECT_EQ(s->Length(0.2, 1.1), -1.0);
    EXPECT_EQ(s->getError(), spline_error::kLengthOutOfRange);
    const double forward = s->getLength(0.2, 0.6);
    EXPECT_GT(forward, 0.0);
    EXPECT_NEAR(s->getLength(0.6, 0.2), -forward, 1e-6);
}

TEST(BSplinePath, QueriesAndRecomputationAllocateNothing) {
    BSplineNew s;
    // Both inputs are built and the first curve is computed before counting starts, so allocations
    // made by this preparation do not enter the count.
    const PathInputParams in = record(helix(500));
    const PathInputParams fit = record(noisyWave(50), PATH_BSPLINE_APPROX);
    s.setPathInputParams(in);
    ASSERT_EQ(s.calParams(), 0);
    brix::test::ThreadAllocScope scope;
    double sink = 0.0;
    for (int i = 0; i <= 200; ++i) {
        const double u = i / 200.0;
        Vector3 c, d1, d2;
        sink += s.pathPoint(u)[0] + s.pathTangent(u)[1] + s.pathNormal(u)[2];
        sink += s.PathWhole(u, c, d1, d2) + s.Radius(u) + s.Curvature(u);
    }
    sink += s.Length(0.1, 0.2) + s.pathIndexLength(3);
    ASSERT_EQ(s.calParams(), 0);
    // Changing from 500 interpolated points to a 50-point fit on the same object must not allocate
    // either, so a change of mode has to manage with the storage already there.
    s.setPathInputParams(fit);
    ASSERT_EQ(s.calParams(), 0);
    double u = 0.0;
    sink += s.EstiMinRadius(u);
    EXPECT_EQ(scope.count(), 0u);
    // Using the sum ties the query results to a check, and a NaN or infinity from one of them
    // would make it fail.
    EXPECT_TRUE(std::isfinite(sink));
}

}}  // namespace BRIX_UNITY_ID, namespace
