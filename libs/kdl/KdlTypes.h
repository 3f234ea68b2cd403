#pragma once
// Value types of the kinematics and dynamics library: fixed-size, column-major
// matrices of doubles without alignment requirement, shared with v::mbl.
// Joint vectors have ten entries (the chain's joints first), Jacobians are
// 10 x 10, poses and Cartesian velocities 6-vectors.
#include "common/ArmJoints.h"
#include "mbl/Matrix.h"

namespace v {
namespace kdl {

using Vector3 = mbl::Vector3;
using Vector4 = mbl::Vector4;
using Vector6 = mbl::Vector6;
using Vector7 = mbl::Vector7;
using Vector10 = mbl::Vector10;
using Matrix3 = mbl::Matrix3;
using Matrix4 = mbl::Matrix4;
using Matrix6 = mbl::Matrix6;
using Matrix10 = mbl::Matrix10;
// DH tables: one row [a, alpha, d, theta] per segment, seven rows.
using Matrix74 = mbl::Matrix<7, 4>;

// Widest chain the joint vectors and the solvers' working storage cover.
inline constexpr unsigned int kMaxJoints = v::common::kJointSlots;
static_assert(Vector10::SizeAtCompileTime == v::common::kJointSlots, "a joint vector is a Vector10");

}  // namespace kdl
}  // namespace v
