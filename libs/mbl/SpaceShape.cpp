/*
 * Classifies a sphere against a plane, cuboid or cylinder changed by a margin, and gives a
 * distance along with the relation code. A public overload checks the pointers, and in the general
 * case the type tag, then hands over to one routine per shape. For the two solids that routine
 * adjusts the signed lengths, moves the sphere's centre into the adjusted shape's own frame and
 * judges each direction separately; the plane needs only a signed distance. No state is kept
 * between calls, and refused input leaves by one common exit.
 */
#include "mbl/SpaceShape.h"

#include <algorithm>
#include <cmath>

#include "mbl/Frame.h"

namespace v {
namespace mbl {

namespace {

constexpr double kSlack = 1e-4;  // absorbs floating-point error
// These values go back to callers unchanged as the relation codes, so renumbering them changes the
// public result.
constexpr int kInside = 0;
constexpr int kCrossing = 1;
constexpr int kOutside = 2;

int reject(double& distance) {
    // The distance is written even on refusal, so the caller's variable never keeps a stale value.
    distance = 0.0;
    return kOutside;
}

// A zone check on a NaN would fall through every comparison and report
// "inside"; non-finite inputs are refused as outside instead.
template <int N>
bool finite(const Vector<N>& v, int count) {
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Class of one axis of a box spanning [0, L] (or [L, 0]) for a sphere of
// radius r whose centre lies at u on that axis.
int axisClass(double u, double L, double r) {
    // Comparisons are strict, so a sphere that exactly touches a face is crossing. With L = 10 and
    // r = 1, u = 5 is inside, 9 and 10.5 are crossing, 11.5 is outside.
    if (L > kSlack) {
        if (L - r > u && u > r) return kInside;
        if (u > L + r || u < -r) return kOutside;
        return kCrossing;
    }
    if (L < -kSlack) {
        if (u < -r && u > L + r) return kInside;
        if (u < L - r || u > r) return kOutside;
        return kCrossing;
    }
    // An edge no longer than the slack has no usable direction and counts as outside wherever the
    // sphere is.
    return kOutside;
}

// Widens a signed length by the margin t on both ends; delta is how far the
// origin moves along the axis.
void widen(double L, double t, double& widened, double& delta) {
    // L = 10 with t = 1 gives 12 and delta -1, so the axis spans -1 to 11; L = -10 gives -12 and
    // delta 1, from 1 to -11. A negative t shrinks the edge the same way.
    if (L > 0.0) {
        widened = L + 2.0 * t;
        delta = -t;
    } else {
        widened = L - 2.0 * t;
        delta = t;
    }
}

// The sphere's centre in the frame of the pose params[0..5] moved by offset
// along its own axes.
Vector3 centreInShapeFrame(const SpaceShape& sphere, const SpaceShape& shape, const Vector3& offset) {
    const Vector6 pose{shape.params[0], shape.params[1], shape.params[2],
                       shape.params[3], shape.params[4], shape.params[5]};
    const Frame frame = Frame::fromCartVector(pose, XYZ_FIXED);
    // The offset is given along the shape's axes, so it has to pass through the frame before it
    // can serve as an origin in the base frame. The rotation stays as it is.
    const Frame widened(frame.rotation, frame * offset);
    // A rigid motion keeps lengths, so the sphere's radius can be used in the shape's frame
    // without conversion.
    return widened.Inverse() * Vector3{sphere.params[0], sphere.params[1], sphere.params[2]};
}

int spherePlane(const SpaceShape& sphere, const SpaceShape& plane, double t, double& distance) {
    if (!finite(sphere.params, 4) || !finite(plane.params, 5) || !std::isfinite(t)) return reject(distance);
    const double A = plane.params[0], B = plane.params[1], C = plane.params[2];
    const double D = plane.params[3], E = plane.params[4];
    const double r = sphere.params[3];
    // Keeps D + tt from taking the opposite sign of D by more than the slack, so the origin stays
    // on the side that w is computed from.
    if (std::fabs(t) - kSlack > std::fabs(D)) return reject(distance);
    const double n = std::sqrt(A * A + B * B + C * C);
    // A plane without a normal has no sides.
    if (!(n > 0.0)) return reject(distance);
    const double w = (D / n) * E;
    // The sign of t is chosen so that a positive margin enlarges the permitted side: away from the
    // origin for E > 0, towards it for E < 0.
    const double tt = w > 0.0 ? t : -t;
    const double s = (A * sphere.params[0] + B * sphere.params[1] + C * sphere.params[2] + D + tt) / n;
    // Crossing is settled before the side. The slack lets a sphere that only touches the plane go
    // on to the side test.
    if (r - kSlack > std::fabs(s)) {
        distance = std::fabs(r - s);
        return kCrossing;
    }
    // s and w share a sign on the permitted side. For C = 1, D = -2, E = 1, no margin and a sphere
    // of radius 0.5 at the origin, w = -2, s = -2 and k = 4: inside, distance 1.5.
    const double k = s * w;
    if (k > kSlack) {
        distance = std::fabs(s) - r;
        return kInside;
    }
    if (k < -kSlack) {
        distance = std::fabs(s) - r;
        return kOutside;
    }
    distance = 0.0;
    return kInside;
}

int sphereCuboid(const SpaceShape& sphere, const SpaceShape& cuboid, double t, double& distance) {
    if (!finite(sphere.params, 4) || !finite(cuboid.params, 9) || !std::isfinite(t)) return reject(distance);
    const double r = sphere.params[3];
    double L[3], delta[3];
    for (int i = 0; i < 3; ++i) {
        // A negative margin takes 2|t| off the edge. This bound stops the edge from turning round
        // by more than the slack, and axisClass reports what is left within the slack as outside.
        if (2.0 * std::fabs(t) - kSlack > std::fabs(cuboid.params[6 + i])) return reject(distance);
        widen(cuboid.params[6 + i], t, L[i], delta[i]);
    }
    const Vector3 u = centreInShapeFrame(sphere, cuboid, Vector3{delta[0], delta[1], delta[2]});

    int cls[3];
    double m[3];
    bool anyOutside = false, allInside = true;
    for (int i = 0; i < 3; ++i) {
        cls[i] = axisClass(u[i], L[i], r);
        // Distance from the centre to the nearer of the two faces on this axis, whichever side of
        // them it lies.
        m[i] = std::min(std::fabs(u[i]), std::fabs(u[i] - L[i]));
        anyOutside = anyOutside || cls[i] == kOutside;
        allInside = allInside && cls[i] == kInside;
    }
    if (anyOutside) {
        // One separated axis is enough. With edges of 10 and r = 1, a centre at (13, 14, 5) has
        // gaps 2 and 3 and gives 3, not the diagonal. Starting at 0 keeps the result from going
        // negative when a flat edge caused the outside class.
        double d = 0.0;
        for (int i = 0; i < 3; ++i)
            if (cls[i] == kOutside) d = std::max(d, m[i] - r);
        distance = d;
        return kOutside;
    }
    if (allInside) {
        distance = std::min({m[0] - r, m[1] - r, m[2] - r});
        return kInside;
    }
    // Only crossing axes count here. With L = 10, r = 1 and u = 9.5 the nearer face is 0.5 away,
    // so the sphere reaches 0.5 past it.
    double d = 0.0;
    for (int i = 0; i < 3; ++i)
        if (cls[i] == kCrossing) d = std::max(d, std::fabs(r - m[i]));
    distance = d;
    return kCrossing;
}

int sphereCylinder(const SpaceShape& sphere, const SpaceShape& cylinder, double t, double& distance) {
    if (!finite(sphere.params, 4) || !finite(cylinder.params, 8) || !std::isfinite(t)) return reject(distance);
    const double r = sphere.params[3];
    const double R = cylinder.params[6], h = cylinder.params[7];
    // The second test keeps R + t from falling below zero by more than the slack, and also refuses
    // a negative radius beyond it.
    if (2.0 * std::fabs(t) - kSlack > std::fabs(h) || std::fabs(t) - kSlack > R) return reject(distance);
    double hw, delta;
    widen(h, t, hw, delta);
    const double Rw = R + t;
    // The radius grows evenly around the axis, so only the end face moves the origin.
    const Vector3 u = centreInShapeFrame(sphere, cylinder, Vector3{0.0, 0.0, delta});
    const double rho = std::sqrt(u[0] * u[0] + u[1] * u[1]);
    const double z = u[2];

    const int radial = Rw - r > rho ? kInside : (rho > Rw + r ? kOutside : kCrossing);
    const int axial = axisClass(z, hw, r);
    const double m = std::min(std::fabs(z), std::fabs(z - hw));
    const double d = std::fabs(Rw - rho);

    if (axial == kOutside) {
        // With Rw = 5, hw = 10, r = 1, rho = 7 and z = 13 the gaps are 1 and 2, giving 2. A radial
        // direction that is not outside adds nothing.
        distance = std::max(radial == kOutside ? rho - Rw - r : 0.0, m - r);
        return kOutside;
    }
    if (radial == kInside && axial == kInside) {
        distance = std::min(Rw - rho - r, m - r);
        return kInside;
    }
    // The axial direction is known not to be outside by now, so the radial gap alone is the
    // distance.
    if (radial == kOutside) {
        distance = rho - Rw - r;
        return kOutside;
    }
    distance = std::max(radial == kCrossing ? std::fabs(r - d) : 0.0, axial == kCrossing ? std::fabs(r - m) : 0.0);
    return kCrossing;
}

}  // namespace

// The typed overloads choose the routine from the argument types and do not read the type field;
// only the SpaceShape overload dispatches on it.
int SpaceShapeCalculator::JudgeSpaceShapeRelation(Sphere* sphere, Plane* plane, const double& margin,
                                                  double& distance) {
    if (sphere == nullptr || plane == nullptr) return reject(distance);
    return spherePlane(*sphere, *plane, margin, distance);
}

int SpaceShapeCalculator::JudgeSpaceShapeRelation(Sphere* sphere, Cuboid* cuboid, const double& margin,
                                                  double& distance) {
    if (sphere == nullptr || cuboid == nullptr) return reject(distance);
    return sphereCuboid(*sphere, *cuboid, margin, distance);
}

int SpaceShapeCalculator::JudgeSpaceShapeRelation(Sphere* sphere, Cylinder* cylinder, const double& margin,
                                                  double& distance) {
    if (sphere == nullptr || cylinder == nullptr) return reject(distance);
    return sphereCylinder(*sphere, *cylinder, margin, distance);
}

int SpaceShapeCalculator::JudgeSpaceShapeRelation(SpaceShape* sphere, SpaceShape* shape, const double& margin,
                                                  double& distance) {
    // The tag is checked before any parameter is read, because the layout of params depends on it.
    // A second sphere as the shape ends in the default branch.
    if (sphere == nullptr || shape == nullptr || sphere->type != 3) return reject(distance);
    switch (shape->type) {
    case 0:
        return spherePlane(*sphere, *shape, margin, distance);
    case 1:
        return sphereCuboid(*sphere, *shape, margin, distance);
    case 2:
        return sphereCylinder(*sphere, *shape, margin, distance);
    default:
        return reject(distance);
    }
}

}  // namespace mbl
}  // namespace v
