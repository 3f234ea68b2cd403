#include "mbl/Rotation.h"

#include <cmath>
#include <utility>

namespace v {
namespace mbl {

namespace {

// Elementary rotation about axis 0 (X), 1 (Y) or 2 (Z); the elements not
// set are the zero matrix's.
Matrix3 elementary(int axis, double t) {
    const double s = std::sin(t);
    const double c = std::cos(t);
    Matrix3 m;
    switch (axis) {
    case 0:
        m(0, 0) = 1.0;
        m(1, 1) = c;
        m(1, 2) = -s;
        m(2, 1) = s;
        m(2, 2) = c;
        break;
    case 1:
        m(0, 0) = c;
        m(0, 2) = s;
        m(1, 1) = 1.0;
        m(2, 0) = -s;
        m(2, 2) = c;
        break;
    default:
        m(0, 0) = c;
        m(0, 1) = -s;
        m(1, 0) = s;
        m(1, 1) = c;
        m(2, 2) = 1.0;
        break;
    }
    return m;
}

// Rz(c) Ry(b) Rx(a) for finite angles, element for element the sums the
// two general products of the elementary matrices form. Those sums start
// from +0 and add their terms in order; a term with an elementary zero is
// +0 or -0 for finite angles, and adding a zero to a sum that started from
// +0 leaves it as it is (such a sum is never -0), so those terms are left
// out, and a product with an elementary one is its other factor.
Matrix3 fixedXyz(double sa, double ca, double sb, double cb, double sc, double cc) {
    // Rz(c) Ry(b); its (2, 1) element is +0.
    const double m00 = 0.0 + cc * cb, m01 = 0.0 + -sc, m02 = 0.0 + cc * sb;
    const double m10 = 0.0 + sc * cb, m11 = 0.0 + cc, m12 = 0.0 + sc * sb;
    const double m20 = 0.0 + -sb, m21 = 0.0, m22 = 0.0 + cb;
    Matrix3 r;
    r(0, 0) = 0.0 + m00;
    r(1, 0) = 0.0 + m10;
    r(2, 0) = 0.0 + m20;
    r(0, 1) = (0.0 + m01 * ca) + m02 * sa;
    r(1, 1) = (0.0 + m11 * ca) + m12 * sa;
    r(2, 1) = (0.0 + m21 * ca) + m22 * sa;
    r(0, 2) = (0.0 + m01 * -sa) + m02 * ca;
    r(1, 2) = (0.0 + m11 * -sa) + m12 * ca;
    r(2, 2) = (0.0 + m21 * -sa) + m22 * ca;
    return r;
}

Matrix3 fixedXyz(double a, double b, double c) {
    return fixedXyz(std::sin(a), std::cos(a), std::sin(b), std::cos(b), std::sin(c), std::cos(c));
}

// Axes of the twelve fixed-axis conventions (the moving ones repeat them).
constexpr int kAxes[12][3] = {
    {0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0},
    {0, 1, 0}, {0, 2, 0}, {1, 0, 1}, {1, 2, 1}, {2, 0, 2}, {2, 1, 2},
};

// The fixed-axis convention that a moving-axis one equals once its first and
// third angles are exchanged.
constexpr int kMovingAsFixed[12] = {5, 3, 4, 1, 2, 0, 6, 7, 8, 9, 10, 11};

constexpr double kGimbalTolerance = 1e-9;

// Angles (a, b, c) of a fixed-axis convention 0..11; r(i, j) is row i, column j.
void fixedAxisAngles(const Matrix3& r, int type, double& a, double& b, double& c) {
    auto hyp = [](double u, double w) { return std::sqrt(u * u + w * w); };
    // b, then the regular (c, a) argument pairs and the degenerate a pair.
    double cy = 0, cx = 0, ay = 0, ax = 0, dy = 0, dx = 0;
    switch (type) {
    case 0:
        b = std::atan2(-r(2, 0), hyp(r(0, 0), r(1, 0)));
        cy = r(1, 0); cx = r(0, 0); ay = r(2, 1); ax = r(2, 2); dy = -r(1, 2); dx = r(1, 1);
        break;
    case 1:
        b = std::atan2(r(1, 0), hyp(r(1, 1), r(1, 2)));
        cy = -r(2, 0); cx = r(0, 0); ay = -r(1, 2); ax = r(1, 1); dy = r(2, 1); dx = r(2, 2);
        break;
    case 2:
        b = std::atan2(r(2, 1), hyp(r(2, 0), r(2, 2)));
        cy = -r(0, 1); cx = r(1, 1); ay = -r(2, 0); ax = r(2, 2); dy = r(0, 2); dx = r(0, 0);
        break;
    case 3:
        b = std::atan2(-r(0, 1), hyp(r(0, 0), r(0, 2)));
        cy = r(2, 1); cx = r(1, 1); ay = r(0, 2); ax = r(0, 0); dy = -r(2, 0); dx = r(2, 2);
        break;
    case 4:
        b = std::atan2(-r(1, 2), hyp(r(0, 2), r(2, 2)));
        cy = r(0, 2); cx = r(2, 2); ay = r(1, 0); ax = r(1, 1); dy = -r(0, 1); dx = r(0, 0);
        break;
    case 5:
        b = std::atan2(r(0, 2), hyp(r(1, 2), r(2, 2)));
        cy = -r(1, 2); cx = r(2, 2); ay = -r(0, 1); ax = r(0, 0); dy = r(1, 0); dx = r(1, 1);
        break;
    case 6:
        b = std::atan2(hyp(r(0, 1), r(0, 2)), r(0, 0));
        cy = r(1, 0); cx = -r(2, 0); ay = r(0, 1); ax = r(0, 2); dy = -r(1, 2); dx = r(1, 1);
        break;
    case 7:
        b = std::atan2(hyp(r(0, 1), r(0, 2)), r(0, 0));
        cy = r(2, 0); cx = r(1, 0); ay = r(0, 2); ax = -r(0, 1); dy = r(2, 1); dx = r(2, 2);
        break;
    case 8:
        b = std::atan2(hyp(r(1, 0), r(1, 2)), r(1, 1));
        cy = r(0, 1); cx = r(2, 1); ay = r(1, 0); ax = -r(1, 2); dy = r(0, 2); dx = r(0, 0);
        break;
    case 9:
        b = std::atan2(hyp(r(1, 0), r(1, 2)), r(1, 1));
        cy = r(2, 1); cx = -r(0, 1); ay = r(1, 2); ax = r(1, 0); dy = -r(2, 0); dx = r(2, 2);
        break;
    case 10:
        b = std::atan2(hyp(r(2, 0), r(2, 1)), r(2, 2));
        cy = r(0, 2); cx = -r(1, 2); ay = r(2, 0); ax = r(2, 1); dy = -r(0, 1); dx = r(0, 0);
        break;
    default:  // 11
        b = std::atan2(hyp(r(2, 0), r(2, 1)), r(2, 2));
        cy = r(1, 2); cx = r(0, 2); ay = r(2, 1); ax = -r(2, 0); dy = r(1, 0); dx = r(1, 1);
        break;
    }

    bool degenerate = false;
    if (type <= 5) {
        if (b > PI_2 - kGimbalTolerance && b < PI_2 + kGimbalTolerance) {
            b = PI_2;
            degenerate = true;
        } else if (b > -PI_2 - kGimbalTolerance && b < -PI_2 + kGimbalTolerance) {
            b = -PI_2;
            degenerate = true;
        }
    } else if (b > -kGimbalTolerance && b < kGimbalTolerance) {
        b = 0.0;
        degenerate = true;
    } else if (b > PI - kGimbalTolerance) {
        // A middle angle of pi is as degenerate as 0: the first and third axes
        // coincide, and the regular formulas would divide by sin(pi) ~ 0 and
        // return angles that do not reproduce the matrix. The second rotation
        // by pi leaves the row the degenerate formula reads unchanged.
        b = PI;
        degenerate = true;
    }

    if (degenerate) {
        c = 0.0;
        a = std::atan2(dy, dx);
        return;
    }
    const double k = type <= 5 ? std::cos(b) : std::sin(b);
    c = std::atan2(cy / k, cx / k);
    a = std::atan2(ay / k, ax / k);
}

}  // namespace

Rotation Rotation::RotX(const double& t) { return Rotation(elementary(0, t)); }
Rotation Rotation::RotY(const double& t) { return Rotation(elementary(1, t)); }
Rotation Rotation::RotZ(const double& t) { return Rotation(elementary(2, t)); }

Rotation Rotation::Identity() {
    static const Rotation identity;  // thread-safe lazy initialisation
    return identity;
}

Rotation Rotation::fromRPY(const double& a, const double& b, const double& c,
                           const RpyType& type) {
    const int t = static_cast<int>(type);
    if (t < 0 || t > 23) return Rotation();
    // The arm's own convention, on every pose the cycles convert.
    if (type == XYZ_FIXED && std::isfinite(a) && std::isfinite(b) && std::isfinite(c))
        return Rotation(fixedXyz(a, b, c));
    const int* axes = kAxes[t % 12];
    const Matrix3 r1 = elementary(axes[0], a);
    const Matrix3 r2 = elementary(axes[1], b);
    const Matrix3 r3 = elementary(axes[2], c);
    if (t < 12) return Rotation((r3 * r2) * r1);
    return Rotation((r1 * r2) * r3);
}

Rotation Rotation::fromFixedXyz(double sa, double ca, double sb, double cb, double sc, double cc) {
    return Rotation(fixedXyz(sa, ca, sb, cb, sc, cc));
}

void Rotation::toRPY(double& a, double& b, double& c, const RpyType& type) const {
    a = b = c = 0.0;
    const int t = static_cast<int>(type);
    if (t < 0 || t > 23) return;
    if (t < 12) {
        fixedAxisAngles(matrix, t, a, b, c);
        return;
    }
    fixedAxisAngles(matrix, kMovingAsFixed[t - 12], a, b, c);
    std::swap(a, c);
}

Rotation Rotation::fromQuaternion(const double& x, const double& y, const double& z,
                                  const double& w) {
    Rotation r;
    Matrix3& m = r.matrix;
    m(0, 0) = w * w + x * x - y * y - z * z;
    m(1, 1) = w * w - x * x + y * y - z * z;
    m(2, 2) = w * w - x * x - y * y + z * z;
    m(1, 0) = 2.0 * (w * z + x * y);
    m(0, 1) = 2.0 * (x * y - w * z);
    m(2, 0) = 2.0 * (x * z - w * y);
    m(0, 2) = 2.0 * (w * y + x * z);
    m(2, 1) = 2.0 * (w * x + y * z);
    m(1, 2) = 2.0 * (y * z - w * x);
    return r;
}

Rotation Rotation::fromQuaternion(const Vector4& q) { return fromQuaternion(q[0], q[1], q[2], q[3]); }

Rotation Rotation::fromAngleAxis(const Vector3& axis, double angle) {
    const double s = std::sin(angle / 2.0);
    const double c = std::cos(angle / 2.0);
    return fromQuaternion(axis[0] * s, axis[1] * s, axis[2] * s, c);
}

void Rotation::toQuaternion(double& x, double& y, double& z, double& w) const {
    const Matrix3& r = matrix;
    const double tr = r(0, 0) + r(1, 1) + r(2, 2);
    if (tr > 0.0) {
        const double s = std::sqrt(tr + 1.0);
        const double f = 0.5 / s;
        w = s / 2.0;
        x = (r(2, 1) - r(1, 2)) * f;
        y = (r(0, 2) - r(2, 0)) * f;
        z = (r(1, 0) - r(0, 1)) * f;
    } else if (r(0, 0) > r(1, 1) && r(0, 0) > r(2, 2)) {
        const double s = std::sqrt(1.0 + r(0, 0) - r(1, 1) - r(2, 2));
        const double f = 0.5 / s;
        x = s / 2.0;
        w = (r(2, 1) - r(1, 2)) * f;
        y = (r(1, 0) + r(0, 1)) * f;
        z = (r(0, 2) + r(2, 0)) * f;
    } else if (r(1, 1) > r(2, 2)) {
        const double s = std::sqrt(1.0 + r(1, 1) - r(0, 0) - r(2, 2));
        const double f = 0.5 / s;
        y = s / 2.0;
        w = (r(0, 2) - r(2, 0)) * f;
        x = (r(1, 0) + r(0, 1)) * f;
        z = (r(2, 1) + r(1, 2)) * f;
    } else {
        const double s = std::sqrt(1.0 + r(2, 2) - r(0, 0) - r(1, 1));
        const double f = 0.5 / s;
        z = s / 2.0;
        w = (r(1, 0) - r(0, 1)) * f;
        x = (r(0, 2) + r(2, 0)) * f;
        y = (r(2, 1) + r(1, 2)) * f;
    }
}

Vector4 Rotation::toQuaternion() const {
    Vector4 q;
    toQuaternion(q[0], q[1], q[2], q[3]);
    return q;
}

void Rotation::QuaterniontoAngleAxis(const Vector4& q, Vector3& axis, double& angle) {
    const Vector3 xyz{q[0], q[1], q[2]};
    const double w = q[3];
    const double n = xyz.norm();
    Vector3 v;
    if (std::fabs(n) >= 1e-10) {
        v = xyz * (2.0 * std::atan2(n, w) / n);
    } else {
        v = xyz * (2.0 * (w < 0.0 ? -1.0 : 1.0));
    }
    angle = v.norm();
    if (std::fabs(angle) >= 1e-10) axis = v / angle;
}

void Rotation::toAngleAxis(Vector3& axis, double& angle) const {
    QuaterniontoAngleAxis(toQuaternion(), axis, angle);
}

Vector4 Rotation::toAngleAxis() const {
    Vector3 axis;
    double angle = 0.0;
    toAngleAxis(axis, angle);
    return Vector4{angle, axis[0], axis[1], axis[2]};
}

}  // namespace mbl
}  // namespace v
