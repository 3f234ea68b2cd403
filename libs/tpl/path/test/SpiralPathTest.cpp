#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "tpl/path/Spiral.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::tpl;
using v::mbl::Vector3;

using v::mbl::PI;
using v::mbl::deg2rad;

struct Pose {
    double v[6];
};

// R = Rz(c) * Ry(b) * Rx(a), angles in deg, row-major, written out here so
// that the expected points do not go through the library's conversions.
struct Rot {
    double m[3][3];
    Vector3 apply(const Vector3& p) const {
        return {m[0][0] * p[0] + m[0][1] * p[1] + m[0][2] * p[2], m[1][0] * p[0] + m[1][1] * p[1] + m[1][2] * p[2],
                m[2][0] * p[0] + m[2][1] * p[1] + m[2][2] * p[2]};
    }
    Vector3 applyTransposed(const Vector3& p) const {
        return {m[0][0] * p[0] + m[1][0] * p[1] + m[2][0] * p[2], m[0][1] * p[0] + m[1][1] * p[1] + m[2][1] * p[2],
                m[0][2] * p[0] + m[1][2] * p[1] + m[2][2] * p[2]};
    }
};

Rot rpy(const Pose& p) {
    const double ca = std::cos(p.v[3] * deg2rad), sa = std::sin(p.v[3] * deg2rad);
    const double cb = std::cos(p.v[4] * deg2rad), sb = std::sin(p.v[4] * deg2rad);
    const double cc = std::cos(p.v[5] * deg2rad), sc = std::sin(p.v[5] * deg2rad);
    return {{{cc * cb, cc * sb * sa - sc * ca, cc * sb * ca + sc * sa},
             {sc * cb, sc * sb * sa + cc * ca, sc * sb * ca - cc * sa},
             {-sb, cb * sa, cb * ca}}};
}

Vector3 position(const Pose& p) { return {p.v[0], p.v[1], p.v[2]}; }

void expectVec(const Vector3& got, const Vector3& want, double tol) {
    EXPECT_NEAR(got[0], want[0], tol);
    EXPECT_NEAR(got[1], want[1], tol);
    EXPECT_NEAR(got[2], want[2], tol);
}

struct SpiralShape {
    Pose centre;
    Pose start;
    double rev;
    double rise;       // mm
    double endRadius;  // mm
    bool mode = false;
    Pose target = {};
};

// The spiral a setup describes, written from its definition: radius and
// rise grow linearly with the turn parameter g (0 .. turns), the angle by
// 2 pi per turn, about the centre frame's z axis.
struct Curve {
    Curve(const SpiralShape& s, double turns_, double endRadius_, double rise_)
        : R(rpy(s.centre)), c(position(s.centre)), turns(turns_), r1(endRadius_), h(rise_) {
        const Vector3 q0 = R.applyTransposed(position(s.start) - c);
        r0 = std::hypot(q0[0], q0[1]);
        z0 = q0[2];
        a0 = std::atan2(q0[1], q0[0]);
    }
    double radius(double g) const { return r0 + (r1 - r0) * g / turns; }
    Vector3 point(double g) const {
        const double r = radius(g), phi = a0 + 2 * PI * g;
        return c + R.apply(Vector3{r * std::cos(phi), r * std::sin(phi), z0 + h * g / turns});
    }
    // Path parameter of turn g: the helix of g turns whose radius is the
    // mean of the radii at 0 and g.
    double parameter(double g) const {
        const double around = PI * g * (r0 + radius(g)), up = h * g / turns;
        return std::sqrt(around * around + up * up);
    }
    // True arc length up to turn g by Simpson's rule over |dP/dg|.
    double arcLength(double g, int n = 4000) const {
        auto speed = [&](double x) {
            const double tangential = 2 * PI * radius(x), radial = (r1 - r0) / turns, up = h / turns;
            return std::sqrt(tangential * tangential + radial * radial + up * up);
        };
        const double step = g / n;
        double sum = speed(0) + speed(g);
        for (int k = 1; k < n; ++k) sum += (k % 2 ? 4 : 2) * speed(k * step);
        return std::fabs(sum * step / 3);
    }

    Rot R;
    Vector3 c;
    double turns, r1, h, r0 = 0, z0 = 0, a0 = 0;
};

class SpiralPath : public ::testing::Test {
protected:
    int plan(const SpiralShape& s) {
        auto in = std::make_unique<PathInputParams>();
        in->pathType = PATH_SPIRAL;
        in->pointsType = 1;
        in->pointCount = 3;
        for (int c = 0; c < 6; ++c) {
            in->points[c][0] = s.start.v[c];
            in->points[c][1] = s.centre.v[c];
            in->points[c][2] = s.target.v[c];
        }
        in->spiralRev = s.rev;
        in->spiralAxisLength = s.rise;
        in->spiralTargetRadius = s.endRadius;
        in->spiralMode = s.mode;
        spiral.reset();
        spiral.setPathInputParams(*in);
        return spiral.calParams();
    }
    const SpiralOutputParams& result() { return *dynamic_cast<SpiralOutputParams*>(spiral.getResult()); }

    Spiral spiral;
};

const Pose kOrigin = {{0, 0, 0, 0, 0, 0}};
// Centre turned 90 deg about x: its z axis is the world's -y axis. The start
// point lies at (30, 40, 5) in the centre frame.
const Pose kTurnedCentre = {{100, 200, 300, 90, 0, 0}};
const Pose kTurnedStart = {{130, 195, 340, 10, 20, 30}};
// Centre turned about all three axes; the start is some point off the axis.
const Pose kTiltedCentre = {{-20, 35, 410, 25, -40, 70}};
const Pose kTiltedStart = {{10, 20, 400, 0, 0, 0}};

Pose at(double x, double y, double z) { return {{x, y, z, 0, 0, 0}}; }
Pose polar(double r, double deg, double z = 0) { return at(r * std::cos(deg * deg2rad), r * std::sin(deg * deg2rad), z); }

TEST_F(SpiralPath, Geometry) {
    struct Case {
        const char* name;
        SpiralShape setup;
        int code;
        double turns, startAngle, endAngle, startRadius, endRadius, rise;
        Pose base;
    };
    const double a34 = std::atan2(40.0, 30.0);
    const Case cases[] = {
        {"inward, counter-clockwise", {kOrigin, at(50, 0, 0), 2, 0, 10}, 0, 2, 0, 0, 50, 10, 0, kOrigin},
        {"inward, clockwise", {kOrigin, at(50, 0, 0), -2, 0, 10}, 0, -2, 0, 0, 50, 10, 0, kOrigin},
        {"turned centre, rising", {kTurnedCentre, kTurnedStart, 3, 15, 20}, 0, 3, a34, 0, 50, 20, 15,
         {{100, 195, 300, 90, 0, 0}}},
        {"start on the axis", {at(10, 20, 30), at(10, 20, 30), 1, 0, 5}, 0, 1, 0, 0, 0, 5, 0, at(10, 20, 30)},
        {"start within the axis band keeps its radius", {at(10, 20, 30), at(10.009, 20.009, 33), 1, 0, 5}, 0, 1, 0,
         0, 0.009 * std::sqrt(2.0), 5, 0, at(10, 20, 33)},
        {"start just outside the axis band", {at(10, 20, 30), at(10, 20.011, 30), 1, 0, 5}, 0, 1, PI / 2, 0, 0.011, 5,
         0, at(10, 20, 30)},
        {"target a quarter turn ahead", {kOrigin, at(50, 0, 0), 2.2, 0, 0, true, polar(20, 90, 12)}, 0, 2.25, 0,
         PI / 2, 50, 20, 12, kOrigin},
        {"target a quarter turn behind", {kOrigin, at(50, 0, 0), 2.9, 0, 0, true, polar(20, -90)}, 0, 2.75, 0,
         -PI / 2, 50, 20, 0, kOrigin},
        {"one more turn is nearer", {kOrigin, at(50, 0, 0), 2.4, 0, 0, true, polar(20, -170)}, 0,
         2.0 - 170.0 / 360.0 + 1.0, 0, -170 * deg2rad, 50, 20, 0, kOrigin},
        {"start at 90 deg, target at 0 deg", {kOrigin, polar(40, 90), 1, 0, 0, true, polar(40, 0, -8)}, 0, 0.75,
         PI / 2, 0, 40, 40, -8, kOrigin},
        {"equally near: one turn fewer", {kOrigin, at(50, 0, 0), 2.5, 0, 0, true, at(30, 0, 0)}, 0, 2, 0, 0, 50, 30,
         0, kOrigin},
        {"no turns, same radius, no rise", {kOrigin, at(50, 0, 0), 0, 0, 50}, spiral_error::kTooShort, 0, 0, 0, 50,
         50, 0, kOrigin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plan(c.setup), c.code);
        EXPECT_EQ(spiral.getError(), c.code);
        const SpiralOutputParams& r = result();
        EXPECT_EQ(r.requestedTurns, c.setup.rev);
        EXPECT_NEAR(r.turns, c.turns, 1e-12);
        EXPECT_NEAR(r.startAngle, c.startAngle, 1e-12);
        EXPECT_NEAR(r.endAngle, c.endAngle, 1e-12);
        EXPECT_NEAR(r.startRadius, c.startRadius, 1e-9);
        EXPECT_NEAR(r.endRadius, c.endRadius, 1e-9);
        EXPECT_NEAR(r.axisLength, c.rise, 1e-9);
        const double around = PI * c.turns * (c.startRadius + c.endRadius);
        const double length = c.code == 0 ? std::sqrt(around * around + c.rise * c.rise) : 0.0;
        EXPECT_NEAR(r.length, length, 1e-9);
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(r.basePose[i], c.base.v[i], 1e-9) << i;
            EXPECT_EQ(r.centerPose[i], c.setup.centre.v[i]) << i;
        }
        for (int i = 0; i < 3; ++i) EXPECT_EQ(r.startPoint[i], c.setup.start.v[i]) << i;
    }
}

TEST_F(SpiralPath, LengthAgainstTheArcLength) {
    // The path length is the helix of the mean radius: exact for a constant
    // radius; a changing radius adds its radial part, at most |dr| over the
    // whole spiral.
    struct Case {
        const char* name;
        SpiralShape setup;
        double slack;
    };
    const Case cases[] = {
        {"helix", {kTiltedCentre, kTiltedStart, 4, 120, -1}, 0},
        {"planar, inwards", {kOrigin, at(50, 0, 0), 2, 0, 10}, 40},
        {"planar, outwards, clockwise", {kTurnedCentre, kTurnedStart, -3.5, 0, 95}, 45},
        {"planar, to the centre", {kOrigin, at(0, -25, 0), 1.25, 0, 0}, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpiralShape s = c.setup;
        if (s.endRadius < 0) s.endRadius = Curve(s, 1, 0, 0).r0;  // the start's own radius
        ASSERT_EQ(plan(s), 0);
        const Curve curve(s, s.rev, s.endRadius, s.rise);
        const double arc = curve.arcLength(s.rev);
        if (c.slack == 0) {
            EXPECT_NEAR(result().length, arc, 1e-9 * arc);
        } else {
            EXPECT_LE(result().length, arc + 1e-9);
            EXPECT_LE(arc, result().length + c.slack);
        }
        // The points run along that curve: their polyline is as long as it.
        const int n = 4000;
        double polyline = 0;
        Vector3 last = spiral.pathPoint(0.0, true);
        for (int k = 1; k <= n; ++k) {
            const Vector3 p = spiral.pathPoint(result().length * k / n, true);
            polyline += (p - last).norm();
            last = p;
        }
        EXPECT_NEAR(polyline, arc, 1e-4 * arc);
    }
}

TEST_F(SpiralPath, PointsFollowTheClosedForm) {
    struct Case {
        const char* name;
        SpiralShape setup;
        double turns, endRadius, rise;
    };
    const Case cases[] = {
        {"inward, counter-clockwise", {kOrigin, at(50, 0, 0), 2, 0, 10}, 2, 10, 0},
        {"inward, clockwise", {kOrigin, at(50, 0, 0), -2, 0, 10}, -2, 10, 0},
        {"turned centre, rising", {kTurnedCentre, kTurnedStart, 3, 15, 20}, 3, 20, 15},
        {"tilted centre, outwards, falling, clockwise", {kTiltedCentre, kTiltedStart, -1.7, -60, 80}, -1.7, 80, -60},
        {"to a target", {kTiltedCentre, kTiltedStart, 2.2, 0, 0, true, {{-20, 35, 410, 0, 0, 0}}}, 0, 0, 0},
        {"from the axis outwards", {kOrigin, kOrigin, 3, 10, 30}, 3, 30, 10},
    };
    const double shares[] = {0, 0.004, 0.1, 0.25, 0.37, 0.5, 0.81, 0.93, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(plan(c.setup), 0);
        // With a target the spiral's end values come from the planned result,
        // checked in Geometry.
        const Curve curve(c.setup, c.setup.mode ? result().turns : c.turns,
                          c.setup.mode ? result().endRadius : c.endRadius, c.setup.mode ? result().axisLength : c.rise);
        if (c.setup.mode) {
            // The target lies at the end (its z on the centre's axis line).
            expectVec(curve.point(curve.turns), position(c.setup.target), 1e-9);
        }
        EXPECT_NEAR(curve.parameter(curve.turns), result().length, 1e-9);
        // The warm search stops within a micrometre of the length; its point
        // is the closed form's at the turn it found.
        auto expectWarm = [&](const Vector3& p, double s) {
            expectVec(p, curve.point(spiral.m_lastTurn), 1e-9);
            EXPECT_NEAR(curve.parameter(spiral.m_lastTurn), s, 1e-3);
        };
        for (double share : shares) {
            SCOPED_TRACE(share);
            const double g = share * curve.turns;
            const double s = curve.parameter(g);
            expectVec(spiral.pathPoint(s), curve.point(g), 1e-5);
            expectWarm(spiral.pathPoint(s, false), s);
        }
        // Successive growing lengths with the warm search.
        spiral.pathPoint(0.0, false);
        for (double share : shares) {
            SCOPED_TRACE(share);
            const double s = curve.parameter(share * curve.turns);
            expectWarm(spiral.pathPoint(s, true), s);
        }
        // A length found after a longer one still gives its own point.
        const double back = curve.parameter(0.3 * curve.turns);
        expectWarm(spiral.pathPoint(back, true), back);
        // Beyond the end the full search extrapolates; the warm one stops at
        // the last turn. (A spiral that ends on its axis has no length beyond
        // its end: its mean radius shrinks from there on.)
        const double beyond = 1.2 * curve.turns;
        if (curve.parameter(beyond) > result().length + 1) {
            expectVec(spiral.pathPoint(curve.parameter(beyond)), curve.point(beyond), 1e-5);
            expectVec(spiral.pathPoint(curve.parameter(beyond), true), curve.point(curve.turns), 1e-9);
            EXPECT_EQ(spiral.m_lastTurn, curve.turns);
        }
    }
}

TEST_F(SpiralPath, EndOfTheSpiral) {
    // The example spiral: start 50 mm out on x, two turns in to 10 mm.
    ASSERT_EQ(plan({kOrigin, at(50, 0, 0), 2, 0, 10}), 0);
    const double length = PI * 2 * 60;
    // Within 0.1 mm of the end, the end itself.
    for (double s : {length, length - 0.09, length + 0.09}) expectVec(spiral.pathPoint(s), {10, 0, 0}, 1e-9);
    // Within a micrometre for the warm search.
    expectVec(spiral.pathPoint(length - 0.0009, true), {10, 0, 0}, 1e-9);
    expectVec(spiral.pathPoint(0.0), {50, 0, 0}, 1e-5);
    expectVec(spiral.pathPoint(0.0, true), {50, 0, 0}, 1e-3);
    // Half way the spiral has turned once, radius 30.
    expectVec(spiral.pathPoint(PI * 1 * 80), {30, 0, 0}, 1e-5);
    // A quarter turn (radius 45): +y counter-clockwise, -y clockwise.
    const double quarter = PI * 0.25 * (50 + 45);
    expectVec(spiral.pathPoint(quarter), {0, 45, 0}, 1e-5);
    ASSERT_EQ(plan({kOrigin, at(50, 0, 0), -2, 0, 10}), 0);
    expectVec(spiral.pathPoint(quarter), {0, -45, 0}, 1e-5);
}

TEST_F(SpiralPath, QueriesOutsideTheSpiral) {
    ASSERT_EQ(plan({kOrigin, at(50, 0, 0), 2, 0, 10}), 0);
    spiral.pathPoint(100.0, true);
    const double lastTurn = spiral.m_lastTurn;
    struct Case {
        const char* name;
        Vector3 (*query)(Spiral&);
        int code;
    };
    const Case cases[] = {
        {"negative length", [](Spiral& sp) { return sp.pathPoint(-0.001); }, spiral_error::kNegativeLength},
        {"negative length, warm", [](Spiral& sp) { return sp.pathPoint(-5.0, true); }, spiral_error::kNegativeLength},
        {"negative path speed", [](Spiral& sp) { return sp.pathVelo(10.0, -1.0); }, spiral_error::kNegativeSpeed},
        {"path speed", [](Spiral& sp) { return sp.pathVelo(10.0, 1.0); }, 0},
        {"path acceleration", [](Spiral& sp) { return sp.pathAcc(10.0, 1.0, 2.0); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spiral.m_error = 0x12345;
        expectVec(c.query(spiral), {0, 0, 0}, 0);
        EXPECT_EQ(spiral.getError(), c.code);
    }
    EXPECT_EQ(spiral.m_lastTurn, lastTurn) << "a refused query keeps the warm start";
    EXPECT_EQ(spiral.getLength(0.0, 1.0), 0.0);

    // Far beyond the end both searches give up after their iterations with a
    // finite point.
    const Vector3 far = spiral.pathPoint(1e9);
    EXPECT_TRUE(far.allFinite());
    EXPECT_EQ(spiral.getError(), 0);
    expectVec(spiral.pathPoint(1e9, true), {10, 0, 0}, 1e-9);
}

TEST_F(SpiralPath, ARiseWithoutTurns) {
    struct Case {
        const char* name;
        SpiralShape setup;
        int code;
        double s;
        Vector3 point;
    };
    const Case cases[] = {
        // Length 30 (the rise); half way the radius is half way from 50 to 10.
        {"half way", {kOrigin, at(50, 0, 0), 0, 30, 10}, 0, 15, {30, 0, 15}},
        {"the end", {kOrigin, at(50, 0, 0), 0, 30, 10}, 0, 30, {10, 0, 30}},
        {"downwards, turned centre", {kTurnedCentre, kTurnedStart, 0, -10, 50}, 0, 10, {130, 205, 340}},
        {"nothing to run", {kOrigin, at(50, 0, 0), 0, 0, 10}, spiral_error::kTooShort, 7, {50, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plan(c.setup), c.code);
        expectVec(spiral.pathPoint(c.s), c.point, 1e-9);
        expectVec(spiral.pathPoint(c.s, true), c.point, 1e-9);
        EXPECT_EQ(spiral.m_lastTurn, 0.0);
    }
}

TEST_F(SpiralPath, PlanningAndPointsAllocateNothing) {
    const SpiralShape s{kTiltedCentre, kTiltedStart, 2.2, 0, 0, true, {{-20, 35, 410, 0, 0, 0}}};
    plan(s);
    brix::test::ThreadAllocScope scope;
    spiral.calParams();
    const double length = result().length;
    for (int k = 0; k <= 200; ++k) {
        spiral.pathPoint(length * k / 200, true);
        spiral.pathPoint(length * k / 200);
    }
    spiral.pathPoint(-1.0);
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
