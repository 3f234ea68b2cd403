#include "mbl/Frame.h"

#include <cmath>
#include <cstdint>
#include <cstring>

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

bool Frame::identityKeeps() const {
    // On the bits, in integer steps the compiler runs on several elements
    // at once: an exponent of all ones (an infinity or a NaN) carries into the
    // top bit when one more is added to it, and x = b ^ sign is 0 for -0
    // alone, the one value whose (x - 1) & ~x has the top bit set.
    constexpr std::uint64_t kExponent = 0x7ff0000000000000u;
    constexpr std::uint64_t kExponentOne = 0x0010000000000000u;
    constexpr std::uint64_t kSign = 0x8000000000000000u;
    std::uint64_t bits[16];
    static_assert(sizeof bits == sizeof homogeneous, "a 4 x 4 matrix of doubles");
    std::memcpy(bits, &homogeneous, sizeof bits);
    std::uint64_t bad = 0;
    for (std::uint64_t b : bits) {
        const std::uint64_t x = b ^ kSign;
        bad |= ((b & kExponent) + kExponentOne) | ((x - 1) & ~x);
    }
    return (bad & kSign) == 0;
}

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
