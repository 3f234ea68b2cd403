#pragma once
// A pose as the records, tasks and controllers keep it: six plain numbers
// [x, y, z, rx, ry, rz], the angles fixed-axis XYZ (R = Rz Ry Rx), lengths in
// the caller's unit; and the frame it stands for. Inline, allocation free:
// the arm cycle converts with them every tick.
#include <array>

#include "mbl/Constants.h"
#include "mbl/Frame.h"
#include "mbl/Lengths.h"

namespace v {
namespace mbl {

using PoseArray = std::array<double, 6>;

inline Vector6 vectorOf(const PoseArray& p) { return Vector6{p[0], p[1], p[2], p[3], p[4], p[5]}; }

inline PoseArray arrayOf(const Vector6& v) { return {v[0], v[1], v[2], v[3], v[4], v[5]}; }

inline Frame frameOf(const PoseArray& pose) { return Frame::fromCartVector(vectorOf(pose), XYZ_FIXED); }

inline PoseArray poseOf(const Frame& f) { return arrayOf(f.toCartVector(XYZ_FIXED)); }

// a then b: the frame b given in a, expressed in a's parent.
inline Frame product(const Frame& a, const Frame& b) { return Frame(a.homogeneous * b.homogeneous); }

// m, rad to mm, deg, the units of the kinematics solvers' plain operations,
// and back.
inline Vector6 toMmDeg(const PoseArray& p) {
    return Vector6{p[0] * m2mm, p[1] * m2mm, p[2] * m2mm, p[3] * rad2deg, p[4] * rad2deg, p[5] * rad2deg};
}

inline PoseArray toMRad(const Vector6& v) {
    return {v[0] / m2mm, v[1] / m2mm, v[2] / m2mm, v[3] * deg2rad, v[4] * deg2rad, v[5] * deg2rad};
}

}  // namespace mbl
}  // namespace v
