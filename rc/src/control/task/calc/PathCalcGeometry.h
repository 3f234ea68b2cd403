#pragma once
// What the path calculation tasks share: their poses as rigid transforms
// (metres, R = Rz Ry Rx) and the path input they hand the path primitives
// (millimetres and degrees, the mode words every calculation sets).
//
// Plain functions on values; no state, no allocation.
#include <array>
#include <cstddef>
#include <vector>

#include "common/CartesianAxes.h"
#include "mbl/Matrix.h"
#include "tpl/path/PathInputParams.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"

namespace rc::control::pathcalc {

using Pose = std::array<double, v::common::kCartesianAxes>;

struct Rigid {
    v::mbl::Matrix3 r = v::mbl::Matrix3::Identity();
    v::mbl::Vector3 p;
};

Rigid rigidOf(const Pose& pose);
Pose poseOf(const Rigid& t);
Rigid operator*(const Rigid& a, const Rigid& b);
Rigid inverse(const Rigid& t);
v::mbl::Matrix3 rotZ(double angle);
v::mbl::Matrix3 rotX(double angle);

// The first `count` points into `in` (which is cleared first) as a path of
// `kind`.
void fillPathInput(v::tpl::PathInputParams& in, const std::vector<Pose>& points, std::size_t count,
                   v::tpl::PathType kind);
void fillPathInput(v::tpl::PathInputParams& in, const Pose* points, std::size_t count, v::tpl::PathType kind);

}  // namespace rc::control::pathcalc
