#pragma once
// Orientation value type and the system's three-angle conventions.
#include "mbl/Constants.h"
#include "mbl/Matrix.h"

namespace v {
namespace mbl {

// The 24 three-angle conventions. Angles a, b, c turn about the first, second
// and third named axis. Fixed (world) axes: R = R3(c) * R2(b) * R1(a);
// moving (body) axes: R = R1(a) * R2(b) * R3(c). Value 0 is the system's pose
// convention R = Rz(c) * Ry(b) * Rx(a). Any int is representable; values
// outside 0..23 are rejected by the conversions (identity, or zero angles).
enum RpyType : int {
    XYZ_FIXED = 0,
    XZY_FIXED = 1,
    YXZ_FIXED = 2,
    YZX_FIXED = 3,
    ZXY_FIXED = 4,
    ZYX_FIXED = 5,
    XYX_FIXED = 6,
    XZX_FIXED = 7,
    YXY_FIXED = 8,
    YZY_FIXED = 9,
    ZXZ_FIXED = 10,
    ZYZ_FIXED = 11,
    XYZ_MOVING = 12,
    XZY_MOVING = 13,
    YXZ_MOVING = 14,
    YZX_MOVING = 15,
    ZXY_MOVING = 16,
    ZYX_MOVING = 17,
    XYX_MOVING = 18,
    XZX_MOVING = 19,
    YXY_MOVING = 20,
    YZY_MOVING = 21,
    ZXZ_MOVING = 22,
    ZYZ_MOVING = 23,
};

// A 3x3 rotation matrix (column-major). Orthonormality is not enforced: every
// operation uses the matrix as it is.
class Rotation {
public:
    Rotation() : matrix(Matrix3::Identity()) {}
    explicit Rotation(const Matrix3& m) : matrix(m) {}
    Rotation(const Rotation&) = default;
    Rotation& operator=(const Rotation&) = default;
    virtual ~Rotation() = default;

    static Rotation RotX(const double& t);
    static Rotation RotY(const double& t);
    static Rotation RotZ(const double& t);
    static Rotation Identity();

    static Rotation fromRPY(const double& a, const double& b, const double& c,
                            const RpyType& type);
    // fromRPY(a, b, c, XYZ_FIXED) of finite angles from their sines and
    // cosines as std::sin and std::cos give them, for a caller that has some
    // of them already: the same bits.
    static Rotation fromFixedXyz(double sa, double ca, double sb, double cb, double sc, double cc);
    // Quaternion [x, y, z, w], not normalised: a quaternion of length n gives
    // the rotation matrix scaled by n^2.
    static Rotation fromQuaternion(const double& x, const double& y, const double& z,
                                   const double& w);
    static Rotation fromQuaternion(const Vector4& q);
    // The axis is not normalised: a non-unit axis gives a non-orthonormal matrix.
    static Rotation fromAngleAxis(const Vector3& axis, double angle);
    // Rotation angle in [0, 2*pi) and unit axis of q = [x, y, z, w]; for an
    // angle below 1e-10 the axis keeps the caller's value.
    static void QuaterniontoAngleAxis(const Vector4& q, Vector3& axis, double& angle);

    void toRPY(double& a, double& b, double& c, const RpyType& type) const;
    void toQuaternion(double& x, double& y, double& z, double& w) const;
    Vector4 toQuaternion() const;
    void toAngleAxis(Vector3& axis, double& angle) const;
    // [angle, axis x, axis y, axis z]; the axis is zero for a null rotation.
    Vector4 toAngleAxis() const;

    Matrix3 matrix;
};

}  // namespace mbl
}  // namespace v
