#pragma once
// Simple volumes in the robot's base frame and where a sphere stands
// relative to them. Lengths carry the caller's unit, angles are radians.
#include "mbl/Matrix.h"

namespace v {
namespace mbl {

// type: 0 plane, 1 cuboid, 2 cylinder, 3 sphere. params by type:
//   plane:    A, B, C, D, E  (A x + B y + C z + D = 0; E > 0 permits the
//             side of the base origin, E < 0 the other side)
//   cuboid:   x, y, z, a, b, c (corner pose, RpyType 0), Lx, Ly, Lz (signed edges)
//   cylinder: x, y, z, a, b, c (end-face centre pose, RpyType 0), R, h (signed height)
//   sphere:   cx, cy, cz, r
// The calculator dispatches on type, not on the dynamic class.
class SpaceShape {
public:
    SpaceShape() = default;
    SpaceShape(const SpaceShape&) = default;
    SpaceShape& operator=(const SpaceShape&) = default;
    virtual ~SpaceShape() = default;

    int type = 0;
    Vector9 params;

protected:
    explicit SpaceShape(int t) : type(t) {}
};

class Plane : public SpaceShape {
public:
    Plane() : SpaceShape(0) {}
    ~Plane() override = default;
};

class Cuboid : public SpaceShape {
public:
    Cuboid() : SpaceShape(1) {}
    ~Cuboid() override = default;
};

class Cylinder : public SpaceShape {
public:
    Cylinder() : SpaceShape(2) {}
    ~Cylinder() override = default;
};

class Sphere : public SpaceShape {
public:
    Sphere() : SpaceShape(3) {}
    ~Sphere() override = default;
};

// Relation codes: 0 the sphere is entirely inside the shape widened by the
// margin (for a plane: entirely on the permitted side), 1 it crosses the
// boundary, 2 it is entirely outside (other side), and every rejected input.
// The distance is the clearance to the nearest face for 0, the largest gap
// along one axis of the shape for 2, and how far the sphere reaches across
// the boundary for 1.
class SpaceShapeCalculator {
public:
    SpaceShapeCalculator() = default;
    virtual ~SpaceShapeCalculator() = default;

    int JudgeSpaceShapeRelation(Sphere* sphere, Plane* plane, const double& margin, double& distance);
    int JudgeSpaceShapeRelation(Sphere* sphere, Cuboid* cuboid, const double& margin, double& distance);
    int JudgeSpaceShapeRelation(Sphere* sphere, Cylinder* cylinder, const double& margin, double& distance);
    // Sphere (type 3) against a plane, cuboid or cylinder (type 0, 1, 2).
    int JudgeSpaceShapeRelation(SpaceShape* sphere, SpaceShape* shape, const double& margin, double& distance);
};

}  // namespace mbl
}  // namespace v
