/*
 * Both offsets come from one relative transform, frame 2 seen in frame 1: the tool form writes it
 * out unchanged, while the work-object form first turns its two vectors by R1.
 */
#include "control/task/motion/RelativeMoveBias.h"

#include "common/CartesianAxes.h"
#include "mbl/Rotation.h"

namespace rc::control {

namespace {

using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;
using v::mbl::Matrix3;
using v::mbl::Vector3;

Matrix3 rotationOf(const BiasPose& p) { return v::mbl::Rotation::fromRPY(p[3], p[4], p[5], v::mbl::XYZ_FIXED).matrix; }

Vector3 positionOf(const BiasPose& p) { return Vector3{p[0], p[1], p[2]}; }

// Frame 2 in frame 1: the inverse of frame 1 times frame 2.
struct Relative {
    Vector3 d;       // R1^T (t2 - t1)
    Vector3 angles;  // RPY of R1^T R2
};

Relative relativeOf(const BiasPose& p1, const BiasPose& p2) {
    // A rotation matrix's transpose is its inverse, so no general matrix inversion is needed.
    const Matrix3 r1t = rotationOf(p1).transpose();
    Relative rel;
    rel.d = r1t * (positionOf(p2) - positionOf(p1));
    v::mbl::Rotation(r1t * rotationOf(p2)).toRPY(rel.angles[0], rel.angles[1], rel.angles[2], v::mbl::XYZ_FIXED);
    return rel;
}

void write(const Vector3& position, const Vector3& angles, BiasPose& out) {
    for (int i = 0; i < kTranslationAxes; ++i) {
        out[static_cast<std::size_t>(i)] = position[i];
        out[static_cast<std::size_t>(kFirstRotationAxis + i)] = angles[i];
    }
}

}  // namespace

// The poses are taken by value, so out may be the same array as p1 or p2.
void calculateTcpBias(BiasPose p1, BiasPose p2, BiasPose& out) {
    const Relative rel = relativeOf(p1, p2);
    write(rel.d, rel.angles, out);
}

void calculateWobjBias(BiasPose p1, BiasPose p2, BiasPose& out) {
    const Relative rel = relativeOf(p1, p2);
    const Matrix3 r1 = rotationOf(p1);
    // R1 cancels the R1^T inside rel.d. With p1 at (0.1, 0, 0) turned pi/2 about z and p2 at (0.1,
    // 0.2, 0), d is (0.2, 0, 0) and comes back as (0, 0.2, 0).
    write(r1 * rel.d, r1 * rel.angles, out);
}

}  // namespace rc::control
