/*
 * Checks how a sphere is judged against a plane, a cuboid and a cylinder, using small tables whose
 * expected code and distance can be worked out by hand. Each table goes through expectCases, which
 * puts every row both to the overload for the concrete shape and to the base-class dispatcher. The
 * last two tests call the calculator directly, with shapes it has to refuse and with inputs such
 * as NaN or a zero normal. Every test builds its own shapes, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mbl/Constants.h"
#include "mbl/SpaceShape.h"

namespace {

using namespace v::mbl;

struct Case {
    double cx, cy, cz;  // sphere centre
    // Positive widens the permitted region and negative narrows it: for the plane z = 1, 0.1 moves
    // the limit to 1.1 and -0.2 to 0.8.
    double margin;
    // 0: the sphere lies inside the permitted region; 1: it cuts the boundary; 2: it is outside,
    // or the input was refused, which also sets the distance to 0.
    int code;
    // For codes 0 and 2 this is the clearance from the sphere's surface, not its centre: centre z
    // = 0.5, limit 1 and radius 0.05 give 0.5 - 0.05 = 0.45.
    double distance;
};

Sphere sphereAt(double x, double y, double z, double r) {
    Sphere s;
    s.params[0] = x;
    s.params[1] = y;
    s.params[2] = z;
    s.params[3] = r;
    return s;
}

template <typename Shape>
void expectCases(Shape& shape, double radius, std::initializer_list<Case> cases) {
    SpaceShapeCalculator calc;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cx << " " << c.cy << " " << c.cz << " margin " << c.margin);
        Sphere s = sphereAt(c.cx, c.cy, c.cz, radius);
        // No row expects a negative distance, so a call that leaves this untouched fails the check
        // below.
        double distance = -1;
        EXPECT_EQ(calc.JudgeSpaceShapeRelation(&s, &shape, c.margin, distance), c.code);
        EXPECT_NEAR(distance, c.distance, 1e-12);
        // The dispatcher gives the same answer through the base class.
        double viaBase = -1;
        EXPECT_EQ(calc.JudgeSpaceShapeRelation(static_cast<SpaceShape*>(&s), static_cast<SpaceShape*>(&shape),
                                               c.margin, viaBase),
                  c.code);
        // Exact equality, not a tolerance: the dispatcher has to arrive at the very same double.
        EXPECT_EQ(viaBase, distance);
    }
}

// The plane is Ax + By + Cz + D = 0. E picks the permitted side: 1 for the side that holds the
// origin, -1 for the other.
Plane plane(double A, double B, double C, double D, double E) {
    Plane p;
    p.params[0] = A;
    p.params[1] = B;
    p.params[2] = C;
    p.params[3] = D;
    p.params[4] = E;
    return p;
}

TEST(SpaceShapeTest, ShapeKinds) {
    // A default shape has the same type as a Plane, so the type field alone does not tell the two
    // apart.
    EXPECT_EQ(SpaceShape().type, 0);
    EXPECT_EQ(Plane().type, 0);
    EXPECT_EQ(Cuboid().type, 1);
    EXPECT_EQ(Cylinder().type, 2);
    EXPECT_EQ(Sphere().type, 3);
    EXPECT_EQ(Sphere().params, Vector9());
}

TEST(SpaceShapeTest, SphereAgainstPlane) {
    Plane z1 = plane(0, 0, 1, -1, 1);  // z = 1, origin side permitted
    // When the sphere cuts the plane, the distance is its reach into the permitted side: 0.05 -
    // 0.03 = 0.02 for z = 1.03, but 0.05 + 0.03 = 0.08 for z = 0.97.
    expectCases(z1, 0.05, {
        {0, 0, 0.5, 0, 0, 0.45},
        {0, 0, 1.03, 0, 1, 0.02},
        {0, 0, 0.97, 0, 1, 0.08},
        {0, 0, 1.5, 0, 2, 0.45},
        {0, 0, 1, 0.1, 0, 0.05},   // boundary moved to z = 1.1
        {0, 0, 1.1, -0.2, 2, 0.25}, // narrowed to z = 0.8
        {0, 0, 2, 1.2, 2, 0},      // margin beyond |D|: rejected
    });
    Plane other = plane(0, 0, 1, -1, -1);  // the far side permitted
    expectCases(other, 0.05, {
        {0, 0, 0.5, 0, 2, 0.45},
        {0, 0, 1.5, 0, 0, 0.45},
    });
    // A non-unit normal: distances are along the unit normal.
    Plane scaled = plane(0, 0, 2, -2, 1);
    // 2z - 2 = 0 is again z = 1. Without division by the normal's length 2, the result would be 1
    // - 0.05 = 0.95 instead of 0.45.
    expectCases(scaled, 0.05, {{3, -4, 0.5, 0, 0, 0.45}});
    // Through the origin: never reported outside.
    Plane origin = plane(1, 0, 0, 0, 1);
    // With D = 0 the origin lies on the plane and marks no side, so centres on both sides give
    // code 0 and distance 0.
    expectCases(origin, 0.05, {{-1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}});
}

TEST(SpaceShapeTest, SphereAgainstCuboid) {
    Cuboid unit;
    unit.params[6] = unit.params[7] = unit.params[8] = 1;
    expectCases(unit, 0.05, {
        {0.5, 0.5, 0.5, 0, 0, 0.45},
        {0.5, 0.2, 0.5, 0, 0, 0.15},
        {1.02, 0.5, 0.5, 0, 1, 0.03},
        {1.5, 0.5, 0.5, 0, 2, 0.45},
        {1.5, 2.5, 0.5, 0, 2, 1.45},   // the larger gap of two outside axes
        {1.0, 0.5, 0.5, 0.1, 0, 0.05},  // widened to [-0.1, 1.1]: m = 0.1
        {0.5, 0.5, 0.5, -0.3, 0, 0.15},
        {0.5, 0.5, 0.5, 0.6, 2, 0},    // narrowing margin larger than half an edge: rejected
    });

    // Negative edge: the box spans x in [-1, 0].
    Cuboid neg = unit;
    neg.params[6] = -1;
    // For a box the cutting distance is the radius less the centre's distance from the face, even
    // with the centre inside: x = -0.02 gives 0.1 - 0.02 = 0.08, where a plane would add the two.
    expectCases(neg, 0.1, {{-0.5, 0.5, 0.5, 0, 0, 0.4}, {0.5, 0.5, 0.5, 0, 2, 0.4}, {-0.02, 0.5, 0.5, 0, 1, 0.08}});

    // A turned box: corner (1, 2, 3), Rz(pi/2), so local x runs along world y.
    Cuboid turned;
    turned.params[0] = 1;
    turned.params[1] = 2;
    turned.params[2] = 3;
    turned.params[5] = PI_2;
    turned.params[6] = 2;
    turned.params[7] = 1;
    turned.params[8] = 1;
    // Local (1, 0.5, 0.5) is world (0.5, 3, 3.5); local (1, 0.5, 1.5) is world (0.5, 3, 4.5).
    expectCases(turned, 0.1, {{0.5, 3, 3.5, 0, 0, 0.4}, {0.5, 3, 4.5, 0, 2, 0.4}, {1.5, 3, 3.5, 0, 2, 0.4}});

    // An edge of 1e-5 leaves no usable interior: a sphere centred on the face gets 2 with distance
    // 0 rather than 1, while farther away the gap is still measured.
    Cuboid flat = unit;
    flat.params[8] = 1e-5;
    expectCases(flat, 0.05, {{0.5, 0.5, 0, 0, 2, 0}, {0.5, 0.5, 1, 0, 2, 1 - 1e-5 - 0.05}});
}

TEST(SpaceShapeTest, SphereAgainstCylinder) {
    Cylinder c;
    // Slot 6 is the radius and slot 7 the signed height along the local z axis, starting from the
    // base point.
    c.params[6] = 1;
    c.params[7] = 2;
    expectCases(c, 0.05, {
        {0, 0, 1, 0, 0, 0.95},
        {0, 0, -0.5, 0, 2, 0.45},
        {2, 0, 1, 0, 2, 0.95},
        {0, 0, 1.96, 0, 1, 0.01},
        {0.97, 0, 1, 0, 1, 0.02},
        {0, 0, -0.04, 0.1, 0, 0.01},
        {2, 0, 3, 0, 2, 0.95},    // outside along both: the larger gap
        {0, 0, 1, 1.5, 2, 0},     // margin beyond the radius: rejected
    });
    Cylinder down = c;
    down.params[7] = -2;  // spans z in [-2, 0]
    expectCases(down, 0.05, {{0, 0, -1, 0, 0, 0.95}, {0, 0, 1, 0, 2, 0.95}});

    // Turned by Rx(pi/2): the axis runs along world -y.
    Cylinder turned = c;
    turned.params[3] = PI_2;
    // The last centre is halfway along the axis but 2 away from it, so the radial gap decides: 2 -
    // 1 - 0.05 = 0.95.
    expectCases(turned, 0.05, {{0, -1, 0, 0, 0, 0.95}, {0, 1, 0, 0, 2, 0.95}, {0, -1, 2, 0, 2, 0.95}});
}

TEST(SpaceShapeTest, DispatcherRejectsOtherKinds) {
    SpaceShapeCalculator calc;
    SpaceShape box;
    box.type = 1;  // a plain shape used as a cuboid
    box.params[6] = box.params[7] = box.params[8] = 1;
    Sphere s = sphereAt(0.5, 0.5, 0.5, 0.05);
    double d = -1;
    EXPECT_EQ(calc.JudgeSpaceShapeRelation(&s, &box, 0.0, d), 0);
    EXPECT_NEAR(d, 0.45, 1e-12);

    // Has the sphere's numbers but type 0; the first argument is accepted by its type, not by its
    // parameters.
    SpaceShape notSphere;
    notSphere.params = s.params;
    EXPECT_EQ(calc.JudgeSpaceShapeRelation(&notSphere, &box, 0.0, d), 2);
    EXPECT_EQ(d, 0.0);
    Sphere other;
    // Reset so that the 0.0 expected below has to be written by this call and not left over from
    // the previous one.
    d = -1;
    EXPECT_EQ(calc.JudgeSpaceShapeRelation(static_cast<SpaceShape*>(&s), static_cast<SpaceShape*>(&other), 0.0, d), 2);
    EXPECT_EQ(d, 0.0);
    box.type = 7;
    EXPECT_EQ(calc.JudgeSpaceShapeRelation(&s, &box, 0.0, d), 2);
    EXPECT_EQ(calc.JudgeSpaceShapeRelation(nullptr, &box, 0.0, d), 2);
}

// Comparisons with NaN are false, so a check that only looks for "outside" would fall through to
// "inside". These cases pin the answer to 2.
TEST(SpaceShapeTest, UnusableInputIsNeverReportedInside) {
    SpaceShapeCalculator calc;
    double d = -1;
    const double nan = std::numeric_limits<double>::quiet_NaN();

    Plane noNormal = plane(0, 0, 0, -1, 1);
    Sphere s = sphereAt(0, 0, 0.5, 0.05);
    EXPECT_EQ(calc.JudgeSpaceShapeRelation(&s, &noNormal, 0.0, d), 2);
    EXPECT_EQ(d, 0.0);

    Plane z1 = plane(0, 0, 1, -1, 1);
    // x has no bearing on the height over z = 1, yet a NaN there must still be refused.
    Sphere lost = sphereAt(nan, 0, 0.5, 0.05);
    EXPECT_EQ(calc.JudgeSpaceShapeRelation(&lost, &z1, 0.0, d), 2);
    EXPECT_EQ(calc.JudgeSpaceShapeRelation(&s, &z1, nan, d), 2);

    Cuboid unit;
    unit.params[6] = unit.params[7] = unit.params[8] = 1;
    // Slot 4 is one of the rotation angles; corner and edges stay valid, so only the orientation
    // is unusable.
    unit.params[4] = nan;
    Sphere inBox = sphereAt(0.5, 0.5, 0.5, 0.05);
    EXPECT_EQ(calc.JudgeSpaceShapeRelation(&inBox, &unit, 0.0, d), 2);

    Cylinder c;
    c.params[6] = 1;
    c.params[7] = 2;
    // The centre is well within the cylinder; the radius alone is NaN.
    Sphere inCyl = sphereAt(0, 0, 1, nan);
    EXPECT_EQ(calc.JudgeSpaceShapeRelation(&inCyl, &c, 0.0, d), 2);
}

}  // namespace
