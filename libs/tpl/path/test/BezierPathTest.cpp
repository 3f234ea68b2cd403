/*
 * Checks the quintic corner curve, which is defined by position, first and second derivative at
 * both ends. The fixture's plan() loads the end states and computes the curve, and the queries are
 * then compared with Reference, which builds the same polynomial from Bernstein control points and
 * so shares no coefficients with the tested class. Error codes stay set after a later success
 * until reset() is called, so tests that read several codes reset the curve in between.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "AllocCounter.h"
#include "tpl/path/BezierNew.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::tpl;
using v::mbl::Vector3;

// With a tolerance of 0.0 the components must be equal, which some tests use to show that a value
// did not change at all.
void expectVec(const Vector3& got, const Vector3& want, double tol, const char* what) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tol) << what << " component " << k;
}

// End conditions of one corner curve.
struct Ends {
    // Position, first and second derivative with respect to the curve parameter, at u = 0 for
    // suffix 0 and at u = 1 for suffix 1. The derivatives are not per unit of time or length, so
    // the size of t0 and t1 shapes the curve too.
    Vector3 p0, t0, a0, p1, t1, a1;
};

// The curve in Bernstein form, built from the control-point rule for
// prescribed end derivatives and evaluated without the power basis.
struct Reference {
    explicit Reference(const Ends& e) {
        q[0] = e.p0;
        q[1] = e.p0 + e.t0 / 5.0;
        // Follows from B'(0) = 5 (q1 - q0) and B''(0) = 20 (q2 - 2 q1 + q0), solved for q2. For
        // the right-angle corner, t0 = (14, 0, 0) and a0 = (0, 5, 0) give q1 = (2.8, 0, 0) and q2
        // = (5.6, 0.25, 0).
        q[2] = e.p0 + 2.0 * e.t0 / 5.0 + e.a0 / 20.0;
        // The same rule seen from the far end: the tangent terms change sign, while the second
        // derivative keeps its sign.
        q[3] = e.p1 - 2.0 * e.t1 / 5.0 + e.a1 / 20.0;
        q[4] = e.p1 - e.t1 / 5.0;
        q[5] = e.p1;
    }
    // de Casteljau on the control polygon (valid outside [0, 1] too).
    static Vector3 casteljau(Vector3 pts[], int n, double u) {
        // Works in place, so callers pass a scratch copy. Going upwards in i is required: pts[i +
        // 1] must still hold the previous round's value when pts[i] is replaced. Here n is the
        // number of control points, one more than the degree.
        for (int r = 1; r < n; ++r)
            for (int i = 0; i < n - r; ++i) pts[i] = (1.0 - u) * pts[i] + u * pts[i + 1];
        return pts[0];
    }
    Vector3 point(double u) const {
        Vector3 p[6];
        for (int i = 0; i < 6; ++i) p[i] = q[i];
        return casteljau(p, 6, u);
    }
    // Hodograph: a quartic with control points 5 (Q[i+1] - Q[i]).
    Vector3 tangent(double u) const {
        Vector3 p[5];
        for (int i = 0; i < 5; ++i) p[i] = 5.0 * (q[i + 1] - q[i]);
        return casteljau(p, 5, u);
    }
    Vector3 second(double u) const {
        Vector3 p[4];
        // Differencing twice lowers the degree from 5 to 3 and brings in the factor 5 * 4 = 20.
        for (int i = 0; i < 4; ++i) p[i] = 20.0 * (q[i + 2] - 2.0 * q[i + 1] + q[i]);
        return casteljau(p, 4, u);
    }
    double radius(double u) const {
        const Vector3 d1 = tangent(u), d2 = second(u);
        const double w = d1.cross(d2).norm();
        // A vanishing cross product means no bend at this parameter. The -1 follows the convention
        // of the tested Radius() and also avoids dividing by zero.
        if (w <= 1e-6) return -1.0;
        return std::pow(d1.norm(), 3) / w;
    }
    // Composite Simpson on |B'(u)| with many panels.
    double length() const {
        const int n = 20000;
        const double h = 1.0 / n;
        double s = tangent(0.0).norm() + tangent(1.0).norm();
        // Simpson's rule weights odd nodes by 4 and even inner nodes by 2, and needs an even
        // number of panels.
        for (int i = 1; i < n; ++i) s += (i % 2 ? 4.0 : 2.0) * tangent(i * h).norm();
        return s * h / 3.0;
    }
    Vector3 q[6];
};

std::unique_ptr<PathInputParams> record(const Ends& e) {
    auto in = std::make_unique<PathInputParams>();
    in->pathType = PATH_BEZIER;
    in->pointsType = 1;
    in->pointCount = 2;
    for (int c = 0; c < 3; ++c) {
        // The first index is the coordinate and the second the end of the curve, 0 for the start
        // and 1 for the finish.
        in->points[c][0] = e.p0[c];
        in->points[c][1] = e.p1[c];
        in->endTangents[c][0] = e.t0[c];
        in->endTangents[c][1] = e.t1[c];
        in->endNormals[c][0] = e.a0[c];
        in->endNormals[c][1] = e.a1[c];
    }
    // Orientation rows play no part in the geometry.
    in->points[3][1] = 45.0;
    in->endTangents[3][0] = 99.0;
    return in;
}

class BezierPath : public ::testing::Test {
protected:
    // Returns the code of this computation alone; getError() can still show an older one.
    int plan(const Ends& e) {
        curve.setPathInputParams(*record(e));
        return curve.calParams();
    }
    double length() { return dynamic_cast<BezierOutputParams*>(curve.getResult())->length; }

    BezierNew curve;
};

struct NamedEnds {
    const char* name;
    Ends e;
};

// Other tests pick curves from this table by index, so new entries belong at the end. The names go
// to SCOPED_TRACE and may contain spaces.
const NamedEnds kCurves[] = {
    {"right-angle corner in the xy plane",
     {{0, 0, 0}, {14, 0, 0}, {0, 5, 0}, {10, 10, 0}, {0, 14, 0}, {-5, 0, 0}}},
    {"twisted corner in space", {{1, 2, 3}, {3, -2, 5}, {10, -3, 4}, {-4, 6, 9}, {-1, 7, 2}, {-6, 2, 8}}},
    {"reversing corner", {{0, 0, 0}, {50, 0, 0}, {0, 0, 0}, {0, 20, 0}, {-50, 0, 0}, {0, 0, 0}}},
    {"long shallow corner", {{100, -50, 400}, {300, 10, 0}, {0, 40, 0}, {400, 0, 400}, {290, 60, 0}, {0, 0, 0}}},
};

TEST_F(BezierPath, MatchesEndStatesAndTheBernsteinCurve) {
    for (const NamedEnds& c : kCurves) {
        SCOPED_TRACE(c.name);
        const Reference ref(c.e);
        ASSERT_EQ(plan(c.e), 0);
        const double tol = 1e-9;
        expectVec(curve.pathPoint(0.0), c.e.p0, tol, "P(0)");
        expectVec(curve.pathPoint(1.0), c.e.p1, tol, "P(1)");
        expectVec(curve.pathTangent(0.0), c.e.t0, tol, "P'(0)");
        expectVec(curve.pathTangent(1.0), c.e.t1, tol, "P'(1)");
        expectVec(curve.pathNormal(0.0), c.e.a0, tol, "P''(0)");
        expectVec(curve.pathNormal(1.0), c.e.a1, tol, "P''(1)");
        // The value 1.2 lies past the end on purpose: the polynomial is continued there, neither
        // clamped nor refused.
        for (double u : {0.1, 0.37, 0.5, 0.81, 1.2}) {
            expectVec(curve.pathPoint(u), ref.point(u), 1e-9, "P(u)");
            expectVec(curve.pathTangent(u), ref.tangent(u), 1e-9, "P'(u)");
            expectVec(curve.pathNormal(u), ref.second(u), 1e-9, "P''(u)");
        }
        EXPECT_EQ(curve.getError(), 0);
    }
}

// Point, tangent and normal are the power basis with std::pow's powers of
// u, to the bit, whatever parameters came before (repeated, alternating,
// new) and on a curve planned again.
TEST_F(BezierPath, EvaluationIsThePowerBasisToTheBitInAnyOrderOfParameters) {
    const double us[] = {0.3, 0.7, 0.3, 0.3, 0.9, 0.7, 0.0, 0.25, 1.2, 0.9, 0.3};
    // Comparing bytes is stricter than ==, since it also tells 0.0 from -0.0.
    auto same = [](const Vector3& a, const Vector3& b) { return std::memcmp(a.data(), b.data(), sizeof(double) * 3) == 0; };
    for (const NamedEnds& c : {kCurves[1], kCurves[3]}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(plan(c.e), 0);
        const Vector3* k = curve.m_coeffs;
        for (double u : us) {
            SCOPED_TRACE(u);
            // Floating-point sums and products depend on grouping, so these expressions fix both
            // the order of the terms and the use of u * u for the square but std::pow for higher
            // powers. Rearranging them can change the last bit and fail the test.
            const Vector3 point = k[0] + k[1] * u + k[2] * (u * u) + k[3] * std::pow(u, 3) +
                                  k[4] * std::pow(u, 4) + k[5] * std::pow(u, 5);
            const Vector3 tangent = k[1] + 2.0 * u * k[2] + 3.0 * (u * u) * k[3] + 4.0 * std::pow(u, 3) * k[4] +
                                    5.0 * std::pow(u, 4) * k[5];
            const Vector3 normal = 2.0 * k[2] + 6.0 * u * k[3] + 12.0 * (u * u) * k[4] + 20.0 * std::pow(u, 3) * k[5];
            EXPECT_TRUE(same(curve.pathNormal(u), normal));
            EXPECT_TRUE(same(curve.pathPoint(u), point));
            EXPECT_TRUE(same(curve.pathTangent(u), tangent));
        }
    }
}

TEST_F(BezierPath, LengthAgreesWithSimpsonOnTheHodograph) {
    for (const NamedEnds& c : kCurves) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(plan(c.e), 0);
        const Reference ref(c.e);
        const double want = ref.length();
        EXPECT_NEAR(length(), want, 1e-4);
        EXPECT_NEAR(curve.Length(), want, 1e-4);
        // Pieces add up to the whole; a range outside [0, 1] has none.
        EXPECT_NEAR(curve.getLength(0.0, 0.3) + curve.getLength(0.3, 1.0), want, 2e-4);
        // An out-of-range limit gives zero for the whole request; the part that lies inside the
        // range is not returned.
        EXPECT_EQ(curve.getLength(-0.1, 0.5), 0.0);
        EXPECT_EQ(curve.getLength(0.5, 1.1), 0.0);
    }
}

TEST_F(BezierPath, TangentsAlongTheChordGiveTheStraightLine) {
    const Vector3 p0{5, -3, 2}, p1{35, 37, 2};
    // The chord is (30, 40, 0) with length 50. With both tangents equal to it and zero second
    // derivatives, the six control points are evenly spaced along the line, and the quintic
    // reduces to p0 + u d.
    const Vector3 d = p1 - p0;
    ASSERT_EQ(plan({p0, d, {}, p1, d, {}}), 0);
    for (double u : {0.0, 0.25, 0.5, 0.9, 1.0}) {
        expectVec(curve.pathPoint(u), p0 + u * d, 1e-9, "P(u)");
        expectVec(curve.pathTangent(u), d, 1e-9, "P'(u)");
    }
    EXPECT_NEAR(length(), 50.0, 1e-5);
    // A straight curve has no radius anywhere, and -1 wins no search.
    double uMin = -7.0;
    EXPECT_EQ(curve.Radius(0.3), -1.0);
    EXPECT_EQ(curve.EstiMinRadius(uMin), -1.0);
    EXPECT_EQ(uMin, -7.0);
}

TEST_F(BezierPath, RefusesDegenerateEnds) {
    struct Case {
        const char* name;
        Ends e;
        int code;
    };
    // A tangent of length 1 is long enough to pass, so each case fails for the one reason in its
    // name.
    const Vector3 x{1, 0, 0};
    const Case cases[] = {
        {"points 0.0009 mm apart", {{0, 0, 0}, x, {}, {0.0009, 0, 0}, x, {}}, bezier_path_error::kShortChord},
        {"coincident points", {{3, 3, 3}, x, {}, {3, 3, 3}, x, {}}, bezier_path_error::kShortChord},
        {"start tangent 0.0009 long", {{0, 0, 0}, {0, 0.0009, 0}, {}, {10, 0, 0}, x, {}},
         bezier_path_error::kShortTangent},
        {"end tangent zero", {{0, 0, 0}, x, {}, {10, 0, 0}, {}, {}}, bezier_path_error::kShortTangent},
    };
    const Ends good = kCurves[0].e;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a valid curve, which provides the length and midpoint to compare
        // with after the refusal.
        ASSERT_EQ(plan(good), 0);
        const double before = length();
        const Vector3 mid = curve.pathPoint(0.5);
        EXPECT_EQ(plan(c.e), c.code);
        EXPECT_EQ(curve.getError(), c.code);
        // The previous curve stays in force.
        EXPECT_EQ(length(), before);
        expectVec(curve.pathPoint(0.5), mid, 0.0, "P(0.5)");
        // A later success does not clear the code.
        EXPECT_EQ(plan(good), 0);
        EXPECT_EQ(curve.getError(), c.code);
        // Without this reset the stored code would be carried over into the next case.
        curve.reset();
        EXPECT_EQ(curve.getError(), 0);
    }
}

TEST_F(BezierPath, NegativeParametersAreRefusedPerQuery) {
    ASSERT_EQ(plan(kCurves[1].e), 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        // A member pointer lets one loop drive the three queries, which share this signature.
        Vector3 (BezierNew::*query)(double const&);
        double u;
        int code;
    };
    const Case cases[] = {
        {"point", &BezierNew::pathPoint, -0.01, bezier_path_error::kShortChord},
        {"tangent", &BezierNew::pathTangent, -0.01, bezier_path_error::kTangentBadParam},
        {"second derivative", &BezierNew::pathNormal, -1e-12, bezier_path_error::kNormalBadParam},
        {"point at NaN", &BezierNew::pathPoint, nan, bezier_path_error::kShortChord},
    };
    // A refused point query reports kShortChord, the code that planning uses for ends too close
    // together, so the code alone does not tell the two apart. The -1e-12 case shows that there is
    // no tolerance below zero, and NaN, for which u < 0 is false, must be refused as well.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        curve.reset();
        expectVec((curve.*c.query)(c.u), Vector3(), 0.0, "value");
        EXPECT_EQ(curve.getError(), c.code);
    }
}

TEST_F(BezierPath, ChordStepMeetsTheRequestedChord) {
    ASSERT_EQ(plan(kCurves[0].e), 0);
    const Reference ref(kCurves[0].e);
    struct Case {
        const char* name;
        double uPrev, v, dt;
    };
    const Case cases[] = {
        {"slow at the start", 0.0, 50.0, 0.004},
        {"fast half way", 0.5, 800.0, 0.004},
        {"long step near the end", 0.9, 300.0, 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The caller's first guess: one chord along the tangent at uPrev.
        const double u = c.uPrev + c.v * c.dt / ref.tangent(c.uPrev).norm();
        // The result is a correction to be added to the guess u, not a new parameter and not a
        // step from uPrev.
        const double du = curve.calUd(c.uPrev, u, c.v, c.dt);
        const double chord = (ref.point(u + du) - ref.point(c.uPrev)).norm();
        // Second-order expansion about the guess: the error is of third order
        // in the correction.
        EXPECT_NEAR(chord, c.v * c.dt, 1e-3 * c.v * c.dt);
    }
    // The current chord already has the requested length and the tangent
    // points away from the previous point: no further step.
    const double uPrev = 0.4, u = 0.42;
    const double chord = (curve.pathPoint(u) - curve.pathPoint(uPrev)).norm();
    // Passing the chord as speed with a time of 1 makes the requested length equal to the present
    // one, so the correction has to vanish.
    EXPECT_NEAR(curve.calUd(uPrev, u, chord, 1.0), 0.0, 1e-12);
}

TEST_F(BezierPath, SmallestRadiusBySampling) {
    // Symmetric about u = 0.5: the tightest bend lies in the middle, which no
    // sample beats, so uMin stays.
    const Ends uTurn{{0, 0, 0}, {50, 0, 0}, {0, 100, 0}, {0, 20, 0}, {-50, 0, 0}, {0, -100, 0}};
    ASSERT_EQ(plan(uTurn), 0);
    const Reference sym(uTurn);
    // The value lies outside the parameter range, so it reveals whether the search wrote to uMin
    // at all.
    double uMin = -7.0;
    const double r = curve.EstiMinRadius(uMin);
    EXPECT_NEAR(r, sym.radius(0.5), 1e-9);
    EXPECT_EQ(uMin, -7.0);
    for (int i = 0; i < 20; ++i) EXPECT_GE(sym.radius(0.05 * i), r - 1e-9);

    // Asymmetric: the smallest sample wins and reports its u.
    const Ends e = kCurves[1].e;
    ASSERT_EQ(plan(e), 0);
    const Reference ref(e);
    // Repeats the search on the reference: start from the radius at 0.5, then let samples at 0,
    // 0.05 up to 0.95 replace it if they are smaller. The parameter is set only when a sample
    // wins.
    double want = ref.radius(0.5), wantU = -7.0;
    for (int i = 0; i < 20; ++i) {
        if (ref.radius(0.05 * i) < want) {
            want = ref.radius(0.05 * i);
            wantU = 0.05 * i;
        }
    }
    uMin = -7.0;
    EXPECT_NEAR(curve.EstiMinRadius(uMin), want, 1e-6 * want);
    EXPECT_NEAR(uMin, wantU, 1e-12);
    // Guards the test itself: if no sample beat the middle on this curve, the reporting of u would
    // go unchecked.
    EXPECT_NE(wantU, -7.0);
}

TEST_F(BezierPath, EvaluationAllocatesNothing) {
    ASSERT_EQ(plan(kCurves[1].e), 0);
    double sink = 0.0;
    // Counting starts after planning, so the evaluation calls alone are measured.
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 100; ++i) {
        const double u = 0.01 * i;
        sink += curve.pathPoint(u)[0] + curve.pathTangent(u)[1] + curve.pathNormal(u)[2];
        sink += curve.calUd(u, u + 0.005, 300.0, 0.004);
        // The upper limit is held at 1 because rounding in the sum could push it just past the
        // end, where getLength() returns 0 without integrating.
        sink += curve.getLength(u, std::min(1.0, u + 0.01));
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
