/*
 * Checks ArcNew against circles whose centre, plane and angles are chosen first, so the expected
 * values come from the construction and not from a second solver. The fixture fills a path record,
 * hands it to the arc and plans; the tests then read the planned geometry and query points,
 * directions and speeds along it. They cover ordinary and nearly closed arcs, a given arc angle,
 * refused way points, a preset centre, error codes, and the absence of heap allocations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "AllocCounter.h"
#include "tpl/path/ArcNew.h"

namespace {

using namespace v::tpl;
using v::mbl::Vector3;

const double kPi = std::acos(-1.0);

// A tolerance of 0 demands exact equality; the tests use it for values that must be copied through
// or be exactly zero.
void expectVec(const Vector3& got, const Vector3& want, double tol) {
    EXPECT_NEAR(got[0], want[0], tol);
    EXPECT_NEAR(got[1], want[1], tol);
    EXPECT_NEAR(got[2], want[2], tol);
}

Vector3 unit(const Vector3& v) { return v / v.norm(); }

// A circle described by its own centre, plane basis (u, w, orthonormal) and
// radius: test points are placed at chosen angles, so centre, normal and
// angles are known without solving anything.
struct Circle {
    Vector3 centre, u, w;
    double r;
    // The angle runs from u towards w, so a growing angle turns about +normal(). This is what lets
    // a test read the sense of travel from the order of its angles.
    Vector3 at(double a) const { return centre + r * std::cos(a) * u + r * std::sin(a) * w; }
    Vector3 normal() const { return u.cross(w); }
};

// Orthonormal basis of a tilted plane.
Circle tilted(const Vector3& centre, double r) {
    // The two directions are perpendicular (2 + 2 - 4 = 0), and their cross product, the normal,
    // is (-2, 2, -1) / 3. No axis of the plane lines up with a base axis, so swapped or dropped
    // components show up.
    const Vector3 u = unit(Vector3{1, 2, 2});
    const Vector3 w = unit(Vector3{2, 1, -2});
    return Circle{centre, u, w, r};
}

class ArcPath : public ::testing::Test {
protected:
    ArcPath() : in(std::make_unique<PathInputParams>()) {
        in->pathType = PATH_ARC;
        in->pointsType = 1;
        in->pointCount = 3;
    }
    void setPoints(const Vector3& p0, const Vector3& p1, const Vector3& p2) {
        const Vector3 p[3] = {p0, p1, p2};
        // The record stores coordinates in rows and way points in columns, hence points[i][k]
        // against p[k][i].
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 3; ++i) in->points[i][k] = p[k][i];
        // Orientation columns play no part in the geometry.
        in->points[5][2] = 45.0;
    }
    int plan(const Vector3& p0, const Vector3& p1, const Vector3& p2, PathType type = PATH_ARC,
             double arcAngle = 0.0) {
        setPoints(p0, p1, p2);
        in->pathType = type;
        in->arcAngle = arcAngle;
        // The record must be complete before it is handed over. PresetCentre expects this call to
        // drop a centre set earlier, so a test that wants one cannot use plan and has to set it
        // between this call and calParams.
        arc.setPathInputParams(*in);
        return arc.calParams();
    }
    // The worked example: a half circle of radius 100 about (100, 0, 0),
    // travelled clockwise seen from +z.
    int planHalfCircle(PathType type = PATH_ARC, double arcAngle = 0.0) {
        // The via point sits a quarter turn after the start, so the expected angles are pi / 2 and
        // pi and the lengths 157.08 and 314.16 mm.
        return plan({0, 0, 0}, {100, 100, 0}, {200, 0, 0}, type, arcAngle);
    }
    const ArcOutputParams& result() { return *dynamic_cast<ArcOutputParams*>(arc.getResult()); }
    Vector3 axis(int j) { return Vector3{result().frame(0, j), result().frame(1, j), result().frame(2, j)}; }

    std::unique_ptr<PathInputParams> in;
    ArcNew arc;
};

TEST_F(ArcPath, CircleThroughThreePoints) {
    struct Case {
        const char* name;
        Circle circle;
        // Angles of start, via and end on the circle (rad); increasing runs
        // about +normal, decreasing about -normal.
        double a0, a1, a2;
    };
    // With u along x and w along y the normal is +z, so the clockwise row must produce a frame
    // whose z axis is -z.
    const Circle flat{{100, 0, 0}, {1, 0, 0}, {0, 1, 0}, 100.0};
    const Case cases[] = {
        {"quarter in the xy plane", flat, 0.0, 0.3, kPi / 2},
        {"half circle clockwise", flat, kPi, kPi / 2, 0.0},
        {"300 degrees, via before the half", flat, 0.2, 1.0, 0.2 + 300.0 * kPi / 180.0},
        {"300 degrees, via after the half", flat, 0.2, 4.5, 0.2 + 300.0 * kPi / 180.0},
        {"359 degrees", flat, 0.0, kPi, 359.0 * kPi / 180.0},
        {"tilted plane far from the origin", tilted({2500, -1800, 900}, 37.5), 1.0, 1.7, 2.9},
        {"tilted plane, reflex and clockwise", tilted({-300, 400, 50}, 250.0), 2.0, -1.0, 2.0 - 4.0},
        {"small circle", tilted({10, 20, 30}, 0.5), 0.0, 1.0, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vector3 p0 = c.circle.at(c.a0), p1 = c.circle.at(c.a1), p2 = c.circle.at(c.a2);
        ASSERT_EQ(plan(p0, p1, p2), 0);
        EXPECT_EQ(arc.getError(), 0);
        const ArcOutputParams& r = result();
        // Rounding grows with the size of the coordinates, so the bound follows the centre's
        // distance from the origin: about 3.2e-6 for the centre (2500, -1800, 900), against
        // 1.01e-7 for the flat circle.
        const double tol = 1e-9 * (1.0 + c.circle.centre.norm());
        expectVec(r.center, c.circle.centre, tol);
        EXPECT_NEAR(r.radius, c.circle.r, tol);
        const bool ccw = c.a2 > c.a0;
        // The frame's z axis follows the sense of travel, so the arc angle stays positive in both
        // directions.
        const Vector3 z = ccw ? c.circle.normal() : -1.0 * c.circle.normal();
        expectVec(axis(0), (p0 - c.circle.centre) / c.circle.r, 1e-9);
        expectVec(axis(2), z, 1e-9);
        // Together with the x and z checks this pins down a right-handed frame.
        expectVec(axis(1), z.cross(axis(0)), 1e-9);
        expectVec(Vector3{r.frame(0, 3), r.frame(1, 3), r.frame(2, 3)}, c.circle.centre, tol);
        EXPECT_EQ(r.frame(3, 3), 1.0);
        // invFrame undoes frame.
        const v::mbl::Matrix4 id = r.invFrame * r.frame;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) EXPECT_NEAR(id(i, j), i == j ? 1.0 : 0.0, 1e-9) << i << "," << j;

        // The plain difference is the swept angle because each row keeps the via angle between
        // start and end and the sweep under one turn. The reflex row goes from 2 through -1 to -2,
        // which is 4 rad travelled and 3 rad to the via point.
        const double angle = std::fabs(c.a2 - c.a0);
        const double via = std::fabs(c.a1 - c.a0);
        EXPECT_NEAR(r.angle, angle, 1e-9);
        EXPECT_NEAR(r.viaAngle, via, 1e-9);
        EXPECT_NEAR(r.angleDeg, angle * 180.0 / kPi, 1e-7);
        EXPECT_NEAR(r.length, angle * c.circle.r, 1e-7);
        EXPECT_NEAR(r.halfLength, angle * c.circle.r / 2, 1e-7);
        EXPECT_NEAR(r.viaLength, via * c.circle.r, 1e-7);
        expectVec(r.startPoint, p0, 0);
        expectVec(r.viaPoint, p1, 0);
        expectVec(r.endPoint, p2, 0);
        expectVec(arc.pathPoint(r.viaLength), p1, tol);
        expectVec(arc.pathPoint(r.length), p2, tol);
    }
}

TEST_F(ArcPath, FullCircleAndGivenAngle) {
    struct Case {
        const char* name;
        PathType type;
        double arcAngle;
        double angle;
        Vector3 end;
    };
    // The end point at a given angle, on the example circle: start (0,0,0)
    // seen from the centre (100,0,0) is -x, travel runs about -z.
    const auto onExample = [](double a) { return Vector3{100 - 100 * std::cos(a), 100 * std::sin(a), 0}; };
    // A given angle takes over the end of the arc, while the three points still fix its circle:
    // 7.5 rad at radius 100 gives a length of 750 mm, although the third way point lies only
    // 314.16 mm along.
    const Case cases[] = {
        {"three points", PATH_ARC, 0.0, kPi, {200, 0, 0}},
        {"full circle ends at its start", PATH_FULL_CIRCLE, 0.0, 2 * kPi, {0, 0, 0}},
        {"full circle ignores a given angle", PATH_FULL_CIRCLE, 1.0, 2 * kPi, {0, 0, 0}},
        {"quarter given: ends at the via point", PATH_ARC, kPi / 2, kPi / 2, {100, 100, 0}},
        {"just at the smallest given angle", PATH_ARC, 0.001, 0.001, onExample(0.001)},
        {"below the smallest given angle: the end point decides", PATH_ARC, 0.0005, kPi, {200, 0, 0}},
        {"more than a turn", PATH_ARC, 7.5, 7.5, onExample(7.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(planHalfCircle(c.type, c.arcAngle), 0);
        const ArcOutputParams& r = result();
        EXPECT_NEAR(r.angle, c.angle, 1e-12);
        EXPECT_NEAR(r.length, 100 * c.angle, 1e-9);
        EXPECT_NEAR(r.halfLength, 50 * c.angle, 1e-9);
        // The via point belongs to the circle and not to the sweep, so its angle and length stay
        // the same in each row, even where the arc ends before reaching it.
        EXPECT_NEAR(r.viaAngle, kPi / 2, 1e-12);
        EXPECT_NEAR(r.viaLength, 50 * kPi, 1e-9);
        // The result must hold the end actually reached, which differs from the third way point
        // when the angle or the full circle decides.
        expectVec(r.endPoint, c.end, 1e-9);
        expectVec(arc.pathPoint(r.length), c.end, 1e-9);
        expectVec(axis(2), {0, 0, -1}, 1e-12);
    }
}

TEST_F(ArcPath, DegeneratePointsAreRefused) {
    struct Case {
        const char* name;
        Vector3 p0, p1, p2;
        PathType type;
        int code;
    };
    // Via point at height h above the middle of a 200 mm chord: the sine of
    // the angle at the start is h / sqrt(100^2 + h^2).
    const auto via = [](double sine) { return Vector3{100, 100 * sine / std::sqrt(1 - sine * sine), 0}; };
    // The two sine rows straddle the collinearity bound of 0.02: they place the via point about
    // 1.99 mm and 2.01 mm above the chord, and the second must still plan.
    const Case cases[] = {
        {"end on start", {0, 0, 0}, {100, 100, 0}, {0, 0, 0}, PATH_ARC, arc_error::kPointsTooClose},
        {"end on start, full circle", {0, 0, 0}, {100, 100, 0}, {0, 0, 0.0005}, PATH_FULL_CIRCLE,
         arc_error::kPointsTooClose},
        {"via on start", {5, 5, 5}, {5, 5, 5.0009}, {200, 0, 0}, PATH_ARC, arc_error::kPointsTooClose},
        {"via on end", {0, 0, 0}, {200, 0, 0.0009}, {200, 0, 0}, PATH_ARC, arc_error::kPointsTooClose},
        {"on a line", {0, 0, 0}, {50, 50, 50}, {100, 100, 100}, PATH_ARC, arc_error::kCollinear},
        {"via beyond the end on the line", {0, 0, 0}, {300, 0, 0}, {200, 0, 0}, PATH_ARC, arc_error::kCollinear},
        {"sine just below the bound", {0, 0, 0}, via(0.0199), {200, 0, 0}, PATH_ARC, arc_error::kCollinear},
        {"sine just above the bound", {0, 0, 0}, via(0.0201), {200, 0, 0}, PATH_ARC, 0},
        // Chords of hundredths of a millimetre: the centre system is too
        // ill-conditioned (4 |n|^2 = 1.6e-7).
        {"tiny chords", {0, 0, 0}, {0.01, 0.01, 0}, {0.02, 0, 0}, PATH_ARC, arc_error::kNoCenter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A good arc first: a failed one keeps its frame and radius.
        ASSERT_EQ(planHalfCircle(), 0);
        EXPECT_EQ(plan(c.p0, c.p1, c.p2, c.type), c.code);
        EXPECT_EQ(arc.getError(), c.code);
        // The accepted row has a real radius and length, so the checks for a refused arc do not
        // apply to it.
        if (c.code == 0) continue;
        const ArcOutputParams& r = result();
        expectVec(r.startPoint, c.p0, 0);
        expectVec(r.viaPoint, c.p1, 0);
        expectVec(r.endPoint, c.p2, 0);
        // These must be 0 and not the half circle's 100, pi and 314.16, so that a refused plan
        // cannot pass for the previous arc.
        EXPECT_EQ(r.radius, 0.0);
        EXPECT_EQ(r.angle, 0.0);
        EXPECT_EQ(r.length, 0.0);
        // The frame, in contrast, is expected to survive: its origin is still the half circle's
        // centre.
        EXPECT_EQ(r.frame(0, 3), 100.0);
    }
}

TEST_F(ArcPath, PresetCentre) {
    struct Case {
        const char* name;
        Vector3 preset;
        bool resetAfter;
        Vector3 centre;
        double radius;
        Vector3 x;
    };
    // The arc lies in the plane z = 0, so projection just removes the preset's z. The radius is
    // then the distance from that centre to the start at the origin: 110 for (110, 0, -3), and
    // 104.40 for (100, 30, 0).
    const Case cases[] = {
        {"projected onto the plane", {100, 0, 5}, false, {100, 0, 0}, 100.0, {-1, 0, 0}},
        {"moved within the plane", {110, 0, -3}, false, {110, 0, 0}, 110.0, {-1, 0, 0}},
        {"off to the side", {100, 30, 0}, false, {100, 30, 0}, std::hypot(100.0, 30.0),
         unit(Vector3{-100, -30, 0})},
        {"too close to the base origin: ignored", {0.5, 0, 0}, false, {100, 0, 0}, 100.0, {-1, 0, 0}},
        {"dropped by new path input", {110, 0, 0}, true, {100, 0, 0}, 100.0, {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setPoints({0, 0, 0}, {100, 100, 0}, {200, 0, 0});
        in->pathType = PATH_ARC;
        in->arcAngle = 0.0;
        arc.setPathInputParams(*in);
        arc.setCircleCenter(c.preset);
        // Handing over the record again after the preset must bring back the three-point centre.
        if (c.resetAfter) arc.setPathInputParams(*in);
        ASSERT_EQ(arc.calParams(), 0);
        const ArcOutputParams& r = result();
        expectVec(r.center, c.centre, 1e-9);
        EXPECT_NEAR(r.radius, c.radius, 1e-9);
        expectVec(axis(0), c.x, 1e-12);
        expectVec(axis(2), {0, 0, -1}, 1e-12);
        expectVec(axis(1), Vector3{0, 0, -1}.cross(c.x), 1e-12);
        // Angles and lengths stay those of the three-point circle.
        EXPECT_NEAR(r.angle, kPi, 1e-12);
        EXPECT_NEAR(r.length, 100 * kPi, 1e-9);
        EXPECT_NEAR(r.viaLength, 50 * kPi, 1e-9);
        // The frame's x axis points from the used centre to the start and the radius is that same
        // distance, so length 0 lands on the start whichever centre is in use.
        expectVec(arc.pathPoint(0.0), {0, 0, 0}, 1e-9);
    }
}

TEST_F(ArcPath, PointsTangentsAndSpeeds) {
    const Circle c = tilted({400, -200, 700}, 80.0);
    const double a0 = 0.4, a1 = 2.0, a2 = 5.5;
    ASSERT_EQ(plan(c.at(a0), c.at(a1), c.at(a2)), 0);
    const double len = result().length;
    // The list goes past both ends on purpose: point queries extrapolate along the circle. At
    // radius 80, s = -10 is the angle 0.4 - 0.125 = 0.275.
    for (double s : {-10.0, 0.0, 17.0, 0.5 * len, len, len + 25.0}) {
        SCOPED_TRACE(s);
        const double a = a0 + s / c.r;
        const Vector3 p = arc.pathPoint(s);
        expectVec(p, c.at(a), 1e-9);
        EXPECT_NEAR((p - c.centre).norm(), c.r, 1e-9);
        // Direction of travel from a central difference of the points.
        const double h = 1e-4;
        // On a circle the chord between s - h and s + h is parallel to the tangent at s, so the
        // difference carries rounding error but no truncation error.
        const Vector3 t = unit(arc.pathPoint(s + h) - arc.pathPoint(s - h));
        expectVec(arc.pathTangent(p, 1), t, 1e-7);
        expectVec(arc.pathNormal(p), (c.centre - p) / c.r, 1e-12);
        // Off the circle the directions still refer to its centre.
        const Vector3 outside = c.centre + 2.0 * (p - c.centre);
        expectVec(arc.pathNormal(outside), (c.centre - p) / c.r, 1e-12);
        expectVec(arc.pathTangent(outside, 0), t, 1e-7);
        // Speed and acceleration refuse a negative length, as QueryErrorsAndLengthShares checks,
        // so there is no direction to compare.
        if (s < 0) continue;
        expectVec(arc.pathVelo(s, 250.0), 250.0 * t, 1e-5);
        EXPECT_EQ(arc.getError(), 0);
        // Tangential only: the path speed does not add a centripetal term.
        expectVec(arc.pathAcc(s, 250.0, -40.0), -40.0 * t, 1e-5);
        expectVec(arc.pathAcc(s, 0.0, -40.0), -40.0 * t, 1e-5);
    }
    // At the centre no direction exists.
    expectVec(arc.pathNormal(c.centre), {0, 0, 0}, 0);
    expectVec(arc.pathTangent(c.centre, 1), {0, 0, 0}, 0);
}

TEST_F(ArcPath, ArcLengthMatchesThePolyline) {
    const Circle c = tilted({-50, 60, 10}, 42.0);
    ASSERT_EQ(plan(c.at(0.1), c.at(3.0), c.at(4.9)), 0);
    const double len = result().length;
    // Chords of the polygon through the path's own points.
    const int n = 20000;
    double sum = 0.0;
    Vector3 prev = arc.pathPoint(0.0);
    for (int k = 1; k <= n; ++k) {
        // The product is formed in double before the division, so k / n is not cut to an integer
        // and the last step ends at len.
        const Vector3 p = arc.pathPoint(len * k / n);
        sum += (p - prev).norm();
        prev = p;
    }
    // A polygon is shorter than its arc by about len * step^2 / 24. With steps of 4.8 / 20000 =
    // 2.4e-4 rad that is 4.8e-7 mm, inside the bound; half as many steps would miss by 1.9e-6 and
    // fail.
    EXPECT_NEAR(sum, len, 1e-6);
    EXPECT_NEAR(len, 42.0 * 4.8, 1e-9);
}

TEST_F(ArcPath, QueryErrorsAndLengthShares) {
    ASSERT_EQ(planHalfCircle(), 0);
    struct SpeedCase {
        const char* name;
        double s, ds;
    };
    const SpeedCase speeds[] = {
        {"negative arc length", -1.0, 10.0},
        {"negative path speed", 5.0, -0.5},
        {"both fine", 5.0, 10.0},
    };
    for (const SpeedCase& c : speeds) {
        SCOPED_TRACE(c.name);
        const bool bad = c.s < 0 || c.ds < 0;
        const Vector3 v = arc.pathVelo(c.s, c.ds);
        // The code has to be read before the next query, since pathAcc reports the same bad input
        // under a code of its own.
        EXPECT_EQ(arc.getError(), bad ? arc_error::kNegativeVelo : 0);
        if (bad) expectVec(v, {0, 0, 0}, 0);
        const Vector3 a = arc.pathAcc(c.s, c.ds, 3.0);
        EXPECT_EQ(arc.getError(), bad ? arc_error::kNegativeAcc : 0);
        if (bad) expectVec(a, {0, 0, 0}, 0);
        // A point query clears the code again.
        arc.pathPoint(c.s);
        EXPECT_EQ(arc.getError(), 0);
    }
    struct ShareCase {
        double u0, u1, share;
    };
    // Reversed parameters give a negative length: 0.7 to 0.2 is -0.5 * 314.16 = -157.08 mm. A
    // range that leaves [0, 1] at either end counts as 0.
    const ShareCase shares[] = {{0.2, 0.7, 0.5}, {0.0, 1.0, 1.0}, {0.7, 0.2, -0.5},
                                {-0.1, 0.5, 0.0}, {0.5, 1.01, 0.0}};
    for (const ShareCase& c : shares) EXPECT_NEAR(arc.getLength(c.u0, c.u1), c.share * 100 * kPi, 1e-9);
}

TEST_F(ArcPath, PlanningAndQueriesAllocateNothing) {
    // The record is filled and handed over before the scope opens, so the count covers just
    // planning and queries.
    setPoints({0, 0, 0}, {100, 100, 0}, {200, 0, 0});
    arc.setPathInputParams(*in);
    double sink = 0.0;
    brix::test::ThreadAllocScope scope;
    // A preset centre off the plane makes the counted planning go through the projection as well.
    arc.setCircleCenter({100, 0, 3});
    sink += arc.calParams();
    for (int k = 0; k < 100; ++k) {
        const double s = 3.0 * k;
        const Vector3 p = arc.pathPoint(s);
        // Summing the results keeps the calls from being dropped as unused, and the final check
        // confirms that they were finite.
        sink += p[0] + arc.pathVelo(s, 10.0)[1] + arc.pathAcc(s, 10.0, 1.0)[2];
        sink += arc.pathTangent(p, 1)[0] + arc.pathNormal(p)[1] + arc.getLength(0.1, 0.2);
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
