#pragma once
// The six Cartesian axes: x, y, z and the rotations rx, ry, rz about them.
// The length of every pose (position and RPY angles), twist, wrench and
// per-axis Cartesian record, from the planners up to the channels. The units
// are those of the record that uses it (m or mm, rad or deg, N and N m).
// An int, as the joint count is (ArmJoints.h), so that it compares without
// casts with both int and std::size_t indices.

namespace v::common {

inline constexpr int kCartesianAxes = 6;

// The three translations come first, the three rotations after them.
inline constexpr int kTranslationAxes = 3;
inline constexpr int kFirstRotationAxis = kTranslationAxes;
inline constexpr int kRotationAxes = kCartesianAxes - kFirstRotationAxis;
static_assert(kRotationAxes == kTranslationAxes, "a rotation about each translation axis");

}  // namespace v::common
