#pragma once
// Unit conversion between the planners (millimetres, degrees) and the tasks,
// set-points and drives (metres, radians). Stateless inline helpers; safe
// from any thread, and they neither allocate nor block.
#include <cmath>

#include "common/CartesianAxes.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "mbl/Matrix.h"

namespace v {
namespace rtl {

constexpr double kMetreToMillimetre = v::mbl::m2mm;
constexpr double kMillimetreToMetre = v::mbl::mm2m;
constexpr double kRadToDeg = v::mbl::rad2deg;
constexpr double kDegToRad = v::mbl::deg2rad;

// Axis type of an external axis: linear, every other value rotary.
constexpr int kLinearAxisType = 0;

// Position of the first angle in a Cartesian vector x, y, z, rx, ry, rz.
constexpr int kFirstAngle = v::common::kFirstRotationAxis;
constexpr int kPoseSize = v::common::kCartesianAxes;

// The length of three entries from `first`: the position part of a pose, a
// Cartesian velocity or an acceleration (any of the planner's vectors).
template <typename V>
inline double norm3(const V& v, int first = 0) {
    return std::sqrt(v[first] * v[first] + v[first + 1] * v[first + 1] + v[first + 2] * v[first + 2]);
}

inline double lengthToPlanner(double metres) { return metres * kMetreToMillimetre; }
inline double lengthFromPlanner(double millimetres) { return millimetres * kMillimetreToMetre; }
inline double angleToPlanner(double radians) { return radians * kRadToDeg; }
inline double angleFromPlanner(double degrees) { return degrees * kDegToRad; }

inline double eaxisToPlanner(double value, int axisType) {
    return axisType == kLinearAxisType ? lengthToPlanner(value) : angleToPlanner(value);
}
inline double eaxisFromPlanner(double value, int axisType) {
    return axisType == kLinearAxisType ? lengthFromPlanner(value) : angleFromPlanner(value);
}

// x, y, z scale as lengths, rx, ry, rz as angles; the same factors serve a
// pose, its velocity and its acceleration. in and out may be the same.
inline void poseToPlanner(const double* in, double* out) {
    for (int i = 0; i < kFirstAngle; ++i) out[i] = lengthToPlanner(in[i]);
    for (int i = kFirstAngle; i < kPoseSize; ++i) out[i] = angleToPlanner(in[i]);
}
inline void poseFromPlanner(const double* in, double* out) {
    for (int i = 0; i < kFirstAngle; ++i) out[i] = lengthFromPlanner(in[i]);
    for (int i = kFirstAngle; i < kPoseSize; ++i) out[i] = angleFromPlanner(in[i]);
}
inline v::mbl::Vector6 poseToPlanner(const v::mbl::Vector6& in) {
    v::mbl::Vector6 out;
    poseToPlanner(in.data(), out.data());
    return out;
}
inline v::mbl::Vector6 poseFromPlanner(const v::mbl::Vector6& in) {
    v::mbl::Vector6 out;
    poseFromPlanner(in.data(), out.data());
    return out;
}

}  // namespace rtl
}  // namespace v
