/*
 * Turns poses into rigid transforms and back, composes and inverts them, and loads points into the
 * primitives' input in their units.
 */
#include "control/task/calc/PathCalcGeometry.h"

#include <algorithm>
#include <cmath>

#include "common/CartesianAxes.h"
#include "mbl/Rotation.h"

namespace rc::control::pathcalc {

namespace {
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;
// The mode words every path calculation hands the primitives.
constexpr std::int32_t kPointsType = 1;
constexpr std::int32_t kRpyType = 2;
}  // namespace

Rigid rigidOf(const Pose& pose) {
    Rigid t;
    t.r = v::mbl::Rotation::fromRPY(pose[3], pose[4], pose[5], v::mbl::XYZ_FIXED).matrix;
    t.p = v::mbl::Vector3{pose[0], pose[1], pose[2]};
    return t;
}

Pose poseOf(const Rigid& t) {
    Pose pose{t.p[0], t.p[1], t.p[2], 0, 0, 0};
    // The convention must match the one in rigidOf, or a pose sent through both would come back
    // with other angles.
    v::mbl::Rotation(t.r).toRPY(pose[3], pose[4], pose[5], v::mbl::XYZ_FIXED);
    return pose;
}

Rigid operator*(const Rigid& a, const Rigid& b) {
    Rigid t;
    t.r = a.r * b.r;
    // b's origin is turned by a before a's is added, so the product applies b first, then a.
    t.p = a.r * b.p + a.p;
    return t;
}

Rigid inverse(const Rigid& t) {
    Rigid i;
    // The transpose is the inverse only while r is a pure rotation.
    i.r = t.r.transpose();
    i.p = -(i.r * t.p);
    return i;
}

v::mbl::Matrix3 rotZ(double angle) { return v::mbl::Rotation::RotZ(angle).matrix; }
v::mbl::Matrix3 rotX(double angle) { return v::mbl::Rotation::RotX(angle).matrix; }

void fillPathInput(v::tpl::PathInputParams& in, const std::vector<Pose>& points, std::size_t count,
                   v::tpl::PathType kind) {
    // Copying stops at the vector's end, but pointCount keeps the requested number: 2 points with
    // count 3 fill two columns and report 3.
    fillPathInput(in, points.data(), std::min(count, points.size()), kind);
    in.pointCount = static_cast<std::int32_t>(count);
}

void fillPathInput(v::tpl::PathInputParams& in, const Pose* points, std::size_t count, v::tpl::PathType kind) {
    in.clear();
    for (std::size_t k = 0; k < count; ++k) {
        // Storage is by coordinate, then point; 0.5 m becomes 500.
        for (std::size_t c = 0; c < kTranslationAxes; ++c) in.points[c][k] = points[k][c] * v::mbl::m2mm;
        for (std::size_t c = kFirstRotationAxis; c < kCartesianAxes; ++c)
            in.points[c][k] = points[k][c] * v::mbl::rad2deg;
    }
    in.pathType = kind;
    in.pointsType = kPointsType;
    in.rpyType = kRpyType;
    in.pointCount = static_cast<std::int32_t>(count);
}

}  // namespace rc::control::pathcalc
