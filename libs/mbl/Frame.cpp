#include "mbl/Frame.h"

#include <cmath>
#include <cstdint>

namespace v {
namespace mbl {

Frame::Frame(const Matrix4& m)
    : rotation(m.block<3, 3>(0, 0)), position(m.block<3, 1>(0, 3)), homogeneous(m) {}

Frame::Frame(const Rotation& r, const Vector3& p) : rotation(r), position(p) { merge(); }

Frame::Frame(const Rotation& r) : rotation(r) { merge(); }

Frame::Frame(const Vector3& p) : position(p) { merge(); }

Frame Frame::Inverse() const {
    const Matrix3 rt = rotation.matrix.transpose();
    return Frame(Rotation(rt), -(rt * position));
}

Vector3 Frame::operator*(const Vector3& v) const { return rotation.matrix * v + position; }

Vector6 Frame::toCartVector(const RpyType& type) const {
    Vector6 out;
    out[0] = position[0];
    out[1] = position[1];
    out[2] = position[2];
    rotation.toRPY(out[3], out[4], out[5], type);
    return out;
}

Frame Frame::fromCartVector(const Vector6& v, const RpyType& type) {
    return Frame(Rotation::fromRPY(v[3], v[4], v[5], type), Vector3{v[0], v[1], v[2]});
}

Frame Frame::MDH(const double& a, const double& alpha, const double& d, const double& theta0,
                 const double& q, const double& beta) {
    const double th = theta0 + q;
    const double st = std::sin(th), ct = std::cos(th);
    const double sa = std::sin(alpha), ca = std::cos(alpha);
    const double sb = std::sin(beta), cb = std::cos(beta);

    // Ry(beta) * Rx(alpha) * Rz(theta), multiplied out.
    Frame f;
    Matrix3& r = f.rotation.matrix;
    r(0, 0) = cb * ct + sb * sa * st;
    r(0, 1) = -cb * st + sb * sa * ct;
    r(0, 2) = sb * ca;
    r(1, 0) = ca * st;
    r(1, 1) = ca * ct;
    r(1, 2) = -sa;
    r(2, 0) = -sb * ct + cb * sa * st;
    r(2, 1) = sb * st + cb * sa * ct;
    r(2, 2) = cb * ca;
    // Ry(beta) * Rx(alpha) * (a, 0, d): the z translation is along the joint
    // axis and therefore untouched by Rz(theta).
    f.position[0] = cb * a + sb * d * ca;
    f.position[1] = -d * sa;
    f.position[2] = -sb * a + cb * d * ca;
    f.merge();
    return f;
}

Frame Frame::DH(const double& a, const double& alpha, const double& d, const double& theta0,
                const double& q, const double& beta) {
    return MDH(a, alpha, d, theta0, q, beta);
}

void AngularAdjust(double& x) {
    if (x > PIx2 || x < -PIx2) {
        const double turns = std::trunc(x / PIx2);
        if (turns <= static_cast<double>(INT32_MAX) && turns >= static_cast<double>(INT32_MIN)) {
            x = x - static_cast<std::int32_t>(turns) * PIx2;
        } else {
            // Beyond 2^31 turns the whole-turn count no longer fits the
            // integer and the product loses all precision; the remainder
            // is exact instead.
            x = std::fmod(x, PIx2);
        }
    }
    if (x < -PI) {
        x = x + PIx2;
    } else if (x > PI) {
        x = x - PIx2;
    }
}

}  // namespace mbl
}  // namespace v
