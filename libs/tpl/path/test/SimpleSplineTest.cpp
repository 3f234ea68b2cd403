/*
 * Checks SimpleSpline, a cubic curve over u = 0 to 1 through three to five way-points. Way-points
 * go through record() into setPath, then calParams works out knots and control points, and only
 * after that are points, derivatives, radius and length queried. The expected values come from
 * outside the class: chord lengths, finite differences, a circle and the BSplineNew path on the
 * same points. The error tests rely on state kept in the object, since m_error and the last
 * computed curve outlive a refused call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "SplineTestPoints.h"
#include "tpl/path/BSplineNew.h"
#include "tpl/path/SimpleSpline.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::tpl;
using v::mbl::Vector3;
using splinetest::Points;
using splinetest::chordParams;
using splinetest::expectVec;
using splinetest::record;

struct SplineCase {
    // Becomes part of the generated test name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    Points points;
};

class SimpleSplineCurve : public ::testing::TestWithParam<SplineCase> {};

TEST_P(SimpleSplineCurve, InterpolatesWithContinuousDerivatives) {
    const Points& p = GetParam().points;
    auto s = std::make_unique<SimpleSpline>();
    ASSERT_EQ(s->setPath(record(p)), 0);
    ASSERT_EQ(s->calParams(), 0);
    const std::vector<double> u = chordParams(p);
    for (size_t k = 0; k < p.size(); ++k) {
        // The way-point parameters start at index 3 of the knot array, so way-point 1 sits at knot
        // 4.
        EXPECT_NEAR(s->m_knots[k + 3], u[k], 1e-12);
        expectVec(s->pathPoint(u[k]), p[k], 1e-9, "point " + std::to_string(k));
    }
    Vector3 c, d1, d2;
    ASSERT_EQ(s->PathWhole(1.0, c, d1, d2), 0);
    expectVec(c, p.back(), 1e-9, "end by PathWhole");
    // The end derivative points along the last chord: the end control
    // point lies a third back along it.
    const Vector3 chord = p.back() - p[p.size() - 2];
    // Divided by both lengths, the cross product is the sine of the angle between them, so the
    // bound works for any size of chord. It is also zero for opposite vectors, which the dot
    // product below rules out.
    EXPECT_NEAR(d1.cross(chord).norm(), 0.0, 1e-6 * d1.norm() * chord.norm());
    EXPECT_GT(d1.dot(chord), 0.0);
    // Derivatives against differences of the curve, and left/right limits
    // at the inner knots.
    const double h = 1e-6;
    // Samples run from 0.025 to 0.975, so x - h and x + h stay inside the curve's range.
    for (int i = 1; i < 40; ++i) {
        const double x = i / 40.0;
        bool nearKnot = false;
        // The margin of 2e-6 is twice h, which keeps both difference points on the same polynomial
        // piece as x.
        for (unsigned k = 0; k < s->m_knotCount; ++k)
            nearKnot = nearKnot || std::fabs(s->m_knots[k] - x) < 2e-6;
        if (nearKnot) continue;
        ASSERT_EQ(s->PathWhole(x, c, d1, d2), 0);
        expectVec(c, s->pathPoint(x), 1e-9, "point");
        expectVec(d1, (s->pathPoint(x + h) - s->pathPoint(x - h)) / (2 * h), 1e-4, "first derivative");
        expectVec(d2, (s->pathTangent(x + h) - s->pathTangent(x - h)) / (2 * h), 1e-3, "second derivative");
        // pathNormal is the plain second derivative, not a unit vector.
        expectVec(s->pathNormal(x), d2, 1e-9, "pathNormal");
    }
    // Visits the inner knots only, starting at index 4, the second way-point.
    for (unsigned i = 4; i + 4 < s->m_knotCount; ++i) {
        const double x = s->m_knots[i];
        // Span i - 1 is the piece that ends at this knot and span i the one that starts there;
        // evaluating both at the same x gives the left and right limits.
        const v::mbl::Matrix4 dl = s->DersBasisFuns(x, static_cast<int>(i) - 1, 2);
        const v::mbl::Matrix4 dr = s->DersBasisFuns(x, static_cast<int>(i), 2);
        for (int order = 0; order < 3; ++order) {
            Vector3 left, right;
            for (int j = 0; j < 4; ++j) {
                // A cubic span n uses control points n - 3 to n. At i = 4 the left piece takes 0
                // to 3 and the right piece 1 to 4.
                const int l = static_cast<int>(i) - 4 + j, r = static_cast<int>(i) - 3 + j;
                left += dl(order, j) * Vector3{s->m_ctrlX[l], s->m_ctrlY[l], s->m_ctrlZ[l]};
                right += dr(order, j) * Vector3{s->m_ctrlX[r], s->m_ctrlY[r], s->m_ctrlZ[r]};
            }
            expectVec(left, right, 1e-7 * (1.0 + right.norm()), "order " + std::to_string(order));
        }
    }
    // The same curve as the interpolating B-spline path on these points.
    auto full = std::make_unique<BSplineNew>();
    full->setPathInputParams(record(p));
    ASSERT_EQ(full->calParams(), 0);
    for (unsigned i = 0; i < s->m_ctrlCount; ++i) {
        EXPECT_NEAR(s->m_ctrlX[i], full->m_ctrlX[i], 1e-9) << i;
        EXPECT_NEAR(s->m_ctrlY[i], full->m_ctrlY[i], 1e-9) << i;
        EXPECT_NEAR(s->m_ctrlZ[i], full->m_ctrlZ[i], 1e-9) << i;
    }
    const BSplineOutputParams* out = static_cast<BSplineOutputParams*>(s->getResult());
    EXPECT_EQ(out->pointCount, static_cast<int>(p.size()));
    // calParams leaves the lengths in the result at zero; the length comes from Length().
    EXPECT_EQ(out->totalLength, 0.0);
    EXPECT_EQ(out->segmentLength[0], 0.0);
}

// Three to five points is the whole accepted range, as Errors shows two and six being refused. The
// chords are unequal, so the knots are not evenly spaced: in the first case they measure about
// 111.8 and 96.4, which puts the middle point at u = 0.537.
INSTANTIATE_TEST_SUITE_P(
    Points, SimpleSplineCurve,
    ::testing::Values(
        SplineCase{"Three", {Vector3{0, 0, 0}, Vector3{100, 50, 0}, Vector3{180, 0, 20}}},
        SplineCase{"Four", {Vector3{0, 0, 0}, Vector3{40, 30, 0}, Vector3{90, -10, 5}, Vector3{120, 20, 40}}},
        SplineCase{"Five",
                   {Vector3{500, 0, 300}, Vector3{503, 1, 301}, Vector3{507, 3, 301.5}, Vector3{512, 6, 301},
                    Vector3{518, 8, 300}}}),
    [](const ::testing::TestParamInfo<SplineCase>& i) { return std::string(i.param.name); });

TEST(SimpleSpline, RadiusLengthAndTheSplineLayerQueries) {
    Points p;
    // Equal steps of 0.2 rad give equal chords, so the way-points sit at u = 0, 0.25, 0.5, 0.75
    // and 1.
    for (int k = 0; k < 5; ++k) p.push_back(Vector3{50.0 * std::cos(0.2 * k), 50.0 * std::sin(0.2 * k), 0});
    SimpleSpline s;
    ASSERT_EQ(s.setPath(record(p)), 0);
    ASSERT_EQ(s.calParams(), 0);
    // Radius |C'|^3 / |C' x C''| from differences of the curve points.
    // Off the knots (the middle point sits at u = 0.5), where C''' jumps.
    for (double x : {0.1, 0.37, 0.77}) {
        const double h = 1e-4;
        const Vector3 a = s.pathPoint(x - h), b = s.pathPoint(x), c = s.pathPoint(x + h);
        const Vector3 d1 = (c - a) / (2 * h), d2 = (c - 2.0 * b + a) / (h * h);
        const double want = std::pow(d1.norm(), 3) / d1.cross(d2).norm();
        EXPECT_NEAR(s.Radius(x), want, 1e-4 * want) << x;
        EXPECT_NEAR(s.Curvature(x), 1.0 / want, 1e-4 / want) << x;
    }
    // The curve stays close to the circle it samples (the chord-direction
    // end tangents pull it in by a few tenths).
    for (int i = 0; i <= 20; ++i) EXPECT_NEAR(s.pathPoint(i / 20.0).norm(), 50.0, 0.25) << i;
    // Close to the 0.8 rad arc of radius 50.
    EXPECT_NEAR(s.Length(), 40.0, 0.05);
    EXPECT_NEAR(s.getLength(0.0, 1.0), s.Length(), 1e-9);
    // Cleared by hand so that the check after the next call shows getLength returning 0 for a
    // range past the end without raising an error. Length, in contrast, returns -1 and sets the
    // error.
    s.m_error = 0;
    EXPECT_EQ(s.getLength(0.2, 1.1), 0.0);
    EXPECT_EQ(s.getError(), 0);
    EXPECT_EQ(s.Length(-0.1, 0.5), -1.0);
    EXPECT_EQ(s.getError(), 1);
    s.m_error = 0;
    // An overshoot of 2e-9 is refused here, whereas PathWhole in Errors accepts 5e-10.
    EXPECT_EQ(s.Radius(1.000000002), -1.0);
    EXPECT_EQ(s.getError(), 1);
}

TEST(SimpleSpline, Errors) {
    const Points five{Vector3{0, 0, 0}, Vector3{10, 0, 0}, Vector3{20, 5, 0}, Vector3{30, 5, 5},
                      Vector3{40, 0, 0}};
    SimpleSpline s;
    ASSERT_EQ(s.setPath(record(five)), 0);
    ASSERT_EQ(s.calParams(), 0);
    struct CountCase {
        const char* name;
        int count;
    };
    for (const CountCase& c : {CountCase{"Two", 2}, CountCase{"Six", 6}}) {
        SCOPED_TRACE(c.name);
        Points q(static_cast<size_t>(c.count));
        // y = 7 differs from the 0 held for way-point 1, so a refused setPath that had already
        // copied points would show up below.
        for (int k = 0; k < c.count; ++k) q[static_cast<size_t>(k)] = Vector3{1.0 * k, 7, 7};
        EXPECT_EQ(s.setPath(record(q)), 1);
        EXPECT_EQ(s.getError(), 1);
        EXPECT_EQ(s.m_pointCount, 5u);
        EXPECT_EQ(s.m_pointY[1], 0.0);
    }

    // The sevens are markers: a refused PathWhole must leave all three outputs as they were.
    Vector3 c{7, 7, 7}, d1{7, 7, 7}, d2{7, 7, 7};
    EXPECT_EQ(s.PathWhole(1.0000000005, c, d1, d2), 0);
    // The refused setPath left the error at 1, so a 0 here means that a successful query resets
    // it.
    EXPECT_EQ(s.getError(), 0);
    expectVec(c, five.back(), 1e-6, "just beyond the end");
    c = d1 = d2 = Vector3{7, 7, 7};
    EXPECT_EQ(s.PathWhole(-0.1, c, d1, d2), 1);
    EXPECT_EQ(s.getError(), 1);
    EXPECT_EQ(c, (Vector3{7, 7, 7}));
    EXPECT_EQ(d1, (Vector3{7, 7, 7}));
    EXPECT_EQ(d2, (Vector3{7, 7, 7}));
    EXPECT_EQ(s.pathPoint(-0.1), Vector3());
    EXPECT_EQ(s.pathTangent(-0.1), Vector3());
    EXPECT_EQ(s.pathNormal(-0.1), Vector3());
    EXPECT_EQ(s.getError(), 1);

    // Coincident neighbours have no chord-length parameter: refused, and the
    // curve computed before stays.
    const Vector3 before = s.pathPoint(0.4);
    Points dup = five;
    dup[3] = dup[2];
    // setPath accepts these points because their count is valid; the repeated point is only
    // refused by calParams. From here the object holds new way-points but still the old curve.
    ASSERT_EQ(s.setPath(record(dup)), 0);
    EXPECT_EQ(s.calParams(), 1);
    EXPECT_EQ(s.getError(), 1);
    EXPECT_EQ(s.pathPoint(0.4), before);
    Points nan = five;
    // One NaN coordinate makes both chords at that point NaN, and ordered comparisons with NaN are
    // false, so a check for chords that are too short does not catch it by itself.
    nan[1][2] = std::nan("");
    ASSERT_EQ(s.setPath(record(nan)), 0);
    EXPECT_EQ(s.calParams(), 1);
}

TEST(SimpleSpline, FitAndQueriesAllocateNothing) {
    SimpleSpline s;
    // Built before the counting scope opens, because the point list is a std::vector and
    // allocates.
    const PathInputParams in = record(
        {Vector3{0, 0, 0}, Vector3{10, 1, 0}, Vector3{20, 4, 1}, Vector3{30, 9, 1}, Vector3{40, 16, 0}});
    brix::test::ThreadAllocScope scope;
    ASSERT_EQ(s.setPath(in), 0);
    ASSERT_EQ(s.calParams(), 0);
    Vector3 c, d1, d2;
    ASSERT_EQ(s.PathWhole(1.0, c, d1, d2), 0);
    const double r = s.Radius(0.3) + s.Length();
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(std::isfinite(r));
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
