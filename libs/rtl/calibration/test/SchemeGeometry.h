#pragma once
// Hand-written geometry for the external-axis scheme tests: rotations,
// turning a point about a line, signed angles and frame products, written
// apart from the solver so that expected values do not come from it.
#include <cmath>

#include "mbl/Frame.h"
#include "mbl/Matrix.h"
#include "mbl/Constants.h"

namespace schemetest {

using v::mbl::Frame;
using v::mbl::Matrix3;
using v::mbl::Vector3;

// R = Rz(c) Ry(b) Rx(a), radians.
inline Matrix3 rzyx(double a, double b, double c) {
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    const double cc = std::cos(c), sc = std::sin(c);
    return Matrix3{cc * cb, cc * sb * sa - sc * ca, cc * sb * ca + sc * sa,
                   sc * cb, sc * sb * sa + cc * ca, sc * sb * ca - cc * sa,
                   -sb,     cb * sa,                cb * ca};
}

// p turned by angle (rad) about the line through c along the unit vector k,
// right-handed.
inline Vector3 turnAbout(const Vector3& p, const Vector3& c, const Vector3& k, double angle) {
    const Vector3 v = p - c;
    const double co = std::cos(angle), si = std::sin(angle);
    return c + v * co + k.cross(v) * si + k * (k.dot(v) * (1.0 - co));
}

// Signed angle (deg) from u to w about the unit vector n (both normal to it).
inline double signedAngle(const Vector3& u, const Vector3& w, const Vector3& n) {
    return std::atan2(u.cross(w).dot(n), u.dot(w)) / v::mbl::deg2rad;
}

inline double distanceToLine(const Vector3& p, const Vector3& c, const Vector3& k) {
    return (p - c).cross(k).norm() / k.norm();
}

// Left frame outermost.
inline Frame compose(const Frame& a, const Frame& b) {
    const Matrix3 r = a.rotation.matrix * b.rotation.matrix;
    return Frame(v::mbl::Rotation(r), a.rotation.matrix * b.position + a.position);
}

inline Vector3 column(const Frame& f, int c) { return f.rotation.matrix.col(c); }

}  // namespace schemetest
