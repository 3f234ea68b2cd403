#pragma once
// Rigid pose value type. Lengths carry the caller's unit, angles are radians.
#include "mbl/Constants.h"
#include "mbl/Matrix.h"
#include "mbl/Rotation.h"

namespace v {
namespace mbl {

// A pose held three ways: rotation R, position p and the homogeneous matrix
// [R p; 0 0 0 1]. Frames compose by multiplying their homogeneous matrices
// and building a Frame from the product. Whoever writes rotation or position
// directly calls merge() before homogeneous is read again.
class Frame {
public:
    // Inline, as merge: the solvers build and fill a frame per call.
    Frame() : homogeneous(Matrix4::Identity()) {}
    // Keeps m verbatim in homogeneous, even a bottom row other than (0 0 0 1).
    explicit Frame(const Matrix4& m);
    Frame(const Rotation& r, const Vector3& p);
    explicit Frame(const Rotation& r);
    explicit Frame(const Vector3& p);
    Frame(const Frame&) = default;
    Frame& operator=(const Frame&) = default;
    virtual ~Frame() = default;

    // Rebuilds homogeneous from rotation and position.
    void merge() {
        homogeneous.setBlock(0, 0, rotation.matrix);
        homogeneous.setBlock(0, 3, position);
        homogeneous(3, 0) = 0.0;
        homogeneous(3, 1) = 0.0;
        homogeneous(3, 2) = 0.0;
        homogeneous(3, 3) = 1.0;
    }

    Frame Inverse() const;
    // Whether the identity's product with this frame, on either side and
    // each element summed from +0, gives it back to the bit: every element
    // finite and none -0 (x plus terms of +-0 is x but for x = -0, and
    // 0 * inf is NaN).
    bool identityKeeps() const;
    // The point v of this frame expressed in the parent frame: R * v + p.
    Vector3 operator*(const Vector3& v) const;

    // [x, y, z, a, b, c] with the angles of the given convention.
    Vector6 toCartVector(const RpyType& type) const;
    static Frame fromCartVector(const Vector6& v, const RpyType& type);

    // Modified Denavit-Hartenberg link frame with a parallel-axis twist:
    // RotY(beta) * RotX(alpha) * TransX(a) * RotZ(theta0 + q) * TransZ(d).
    // A prismatic joint passes d + q as d and 0 as q.
    static Frame MDH(const double& a, const double& alpha, const double& d,
                     const double& theta0, const double& q, const double& beta);
    // Same parameters and the very same frame as MDH: the arm's chains are all
    // modified-DH, and a segment marked standard-DH must not silently move
    // the tool somewhere else.
    static Frame DH(const double& a, const double& alpha, const double& d,
                    const double& theta0, const double& q, const double& beta);

    Rotation rotation;
    Vector3 position;
    Matrix4 homogeneous;
};

// Wraps an angle in place into [-pi, pi]; pi and -pi stay as they are.
void AngularAdjust(double& x);

}  // namespace mbl
}  // namespace v
